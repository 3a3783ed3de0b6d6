#!/usr/bin/env bash
# Builds the tests (Debug, AddressSanitizer and UBSan) into build-test/ and runs them all.
# VIZO_ROMS, VIZO_MEDIA: the folders of the ROM images and the media the tests
# use (default ../shared/roms and ../shared/media beside the project); a test
# whose file is missing is skipped; after the tests the reasons of the skips
# are listed with their tests, and the last line counts those skips.
# VIZO_JOBS: the parallel build and test jobs (default all cores).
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
# Why the skipped tests were skipped, grouped by reason: the gtest skip
# message, else the line naming a missing file, else the last line the test
# printed.
skip_reasons() {
    awk 'FNR == 1 { file++ }
         file == 1 && /^[ \t]*[0-9]+ - .* \(Skipped\)$/ {
             sub(/^[ \t]*[0-9]+ - /, ""); sub(/ \(Skipped\)$/, ""); skipped[$0] = 1 }
         file == 2 && /^[0-9]+\/[0-9]+ Testing: / {
             name = $0; sub(/^[0-9]+\/[0-9]+ Testing: /, "", name)
             gtest_why = file_why = last = ""; in_out = after_skip = 0 }
         file == 2 && /^Output:$/ { in_out = 1; next }
         file == 2 && in_out && /^<end of output>$/ {
             in_out = 0
             why[name] = gtest_why != "" ? gtest_why : file_why != "" ? file_why : last
             next }
         file == 2 && in_out {
             line = $0; sub(/[ \t\r]+$/, "", line)
             if (after_skip && line != "") { if (gtest_why == "") gtest_why = line; after_skip = 0 }
             if (line ~ /: Skipped$/) { after_skip = 1; next }
             if (line ~ / missing in VIZO_(ROMS|MEDIA)=/ && file_why == "") file_why = line
             if (line != "" && line !~ /^-+$/ && line !~ /^\[/) last = line }
         END {
             for (t in skipped) {
                 r = why[t]
                 printf "%s\t%s\n", r != "" ? r : "no reason printed", t
             }
         }' ctest.log Testing/Temporary/LastTest.log 2>/dev/null | LC_ALL=C sort |
    awk -F '\t' 'NR == 1 { print "Skipped tests, by reason:" }
         function flush() { if (n) printf "  %s (%d):\n%s%s\n", reason, n, body, line }
         $1 != reason { flush(); reason = $1; n = 0; body = ""; line = "   " }
         { if (n && length(line) + length($2) + 2 > 100) { body = body line ",\n"; line = "   " }
           else if (n) line = line ","
           line = line " " $2; n++ }
         END { flush() }'
}
rc=0
ctest --output-on-failure -j "$jobs" --timeout 900 "$@" 2>&1 | tee ctest.log || rc=$?
if [ "$rc" != 0 ]; then
    skip_reasons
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
skip_reasons
files_line
exit "$rc"
