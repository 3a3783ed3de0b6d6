#!/usr/bin/env bash
# Builds the tests (Debug, AddressSanitizer and UBSan) into build-test/ and runs them all.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
jobs=${VIZO_JOBS:-$(nproc)}
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVIZO_SANITIZE=ON -DVIZO_BENCH=OFF >/dev/null
cmake --build build-test -j "$jobs"
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Leak checks (where a test turns them on) skip what the host's libraries keep.
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
cd build-test
ctest --output-on-failure -j "$jobs" --timeout 900 "$@"
# Afterwards, where clang++ is, a short run of every fuzz harness, four at a
# time: VIZO_FUZZ_CI=SECONDS each (default 15; 0 skips it). A failing input
# fails the suite.
fuzz_secs=${VIZO_FUZZ_CI:-15}
if [ "$fuzz_secs" != 0 ] && command -v clang++ >/dev/null; then
  VIZO_JOBS=$jobs ../bench/fuzz.sh all "$fuzz_secs"
fi
