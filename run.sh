#!/usr/bin/env bash
# Builds the program (Release) into build/ and runs it with the given arguments.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVIZO_TESTS=OFF >/dev/null
cmake --build build --target vizo_program
exec build/vizo "$@"
