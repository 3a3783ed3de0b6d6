#!/usr/bin/env bash
# Builds the tests (Debug, AddressSanitizer and UBSan) into build-test/ and runs them all.
# VIZO_ROMS, VIZO_MEDIA: the folders of the ROM images and the media the tests
# use (default ../shared/roms and ../shared/media beside the project); a test
# whose file is missing is skipped, and the last line counts those skips.
set -euo pipefail
roms=$(realpath -m "${VIZO_ROMS:-$(dirname "$0")/../shared/roms}")
media=$(realpath -m "${VIZO_MEDIA:-$(dirname "$0")/../shared/media}")
export VIZO_ROMS=$roms VIZO_MEDIA=$media
cd "$(dirname "$0")"
scripts/install-deps.sh
jobs=${VIZO_JOBS:-$(nproc)}
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVIZO_SANITIZE=ON -DVIZO_BENCH=OFF \
    -DVIZO_ROMS="$roms" -DVIZO_MEDIA="$media" >/dev/null
cmake --build build-test -j "$jobs"
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Leak checks (where a test turns them on) skip what the host's libraries keep.
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
cd build-test
# The tests ctest reports skipped whose output names a missing ROM or medium
# (the lines of tests/testfiles.h and tests/need.sh).
files_line() {
    local n
    n=$(awk 'FNR == 1 { file++ }
             file == 1 && /^[ \t]*[0-9]+ - .* \(Skipped\)$/ {
                 sub(/^[ \t]*[0-9]+ - /, ""); sub(/ \(Skipped\)$/, ""); skipped[$0] = 1 }
             file == 2 && /^[0-9]+\/[0-9]+ Testing: / { name = $0; sub(/^[0-9]+\/[0-9]+ Testing: /, "", name) }
             file == 2 && / missing in VIZO_(ROMS|MEDIA)=/ && skipped[name] { counted[name] = 1 }
             END { print length(counted) }' ctest.log Testing/Temporary/LastTest.log 2>/dev/null || echo 0)
    echo "$n tests skipped: ROMs or media missing (VIZO_ROMS=$roms, VIZO_MEDIA=$media)"
}
rc=0
ctest --output-on-failure -j "$jobs" --timeout 900 "$@" 2>&1 | tee ctest.log || rc=$?
if [ "$rc" != 0 ]; then
    files_line
    exit "$rc"
fi
# Afterwards, where clang++ is, a short run of every fuzz harness, four at a
# time: VIZO_FUZZ_CI=SECONDS each (default 15; 0 skips it). A failing input
# fails the suite.
fuzz_secs=${VIZO_FUZZ_CI:-15}
if [ "$fuzz_secs" != 0 ] && command -v clang++ >/dev/null; then
    VIZO_JOBS=$jobs ../bench/fuzz.sh all "$fuzz_secs" || rc=$?
fi
files_line
exit "$rc"
