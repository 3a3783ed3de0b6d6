#!/usr/bin/env bash
# Builds the program (Release) into build/ and runs it with the given arguments
# in the folder it was called from, so file names, settings and temporary files
# are the caller's. Installing and building report on standard error, so
# standard output is the program's. VIZO_JOBS: the parallel build jobs
# (default all cores).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
jobs=${VIZO_JOBS:-$(nproc)}
(
  cd "$here"
  scripts/install-deps.sh >&2
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVIZO_TESTS=OFF >/dev/null
  cmake --build build --target vizo_program -j "$jobs" >&2
)
exec "$here/build/vizo" "$@"
