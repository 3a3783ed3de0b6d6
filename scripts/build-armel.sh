#!/usr/bin/env bash
# Builds the program for the handheld (armel: ARMv5TE, soft-float, Release)
# into build-armel/vizo, installing the cross toolchain, qemu-arm and the
# armel libraries first (scripts/install-deps.sh --armel). Run it on the
# build machine with
#   qemu-arm -L /usr/arm-linux-gnueabi build-armel/vizo [options] [file]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --armel
# the toolchain file counts only at the first configure: no warning at later ones
cmake --no-warn-unused-cli -S . -B build-armel -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/armel.cmake \
    -DCMAKE_BUILD_TYPE=Release -DVIZO_TESTS=OFF -DVIZO_BENCH=OFF >/dev/null
cmake --build build-armel -j "${VIZO_JOBS:-$(nproc)}" --target vizo_program
