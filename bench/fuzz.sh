#!/usr/bin/env bash
# A fuzz run of one harness: bench/fuzz.sh HARNESS SECONDS [JOBS]
# Builds the clang harnesses into build-fuzz/ (VIZO_FUZZ), makes the seeds,
# fuzzes from seeds + regression inputs + the corpus kept in
# build-fuzz/corpus/HARNESS, and prints executions and coverage. A failing
# input is written to build-fuzz/artifacts/HARNESS/ and the run exits non-zero.
#        bench/fuzz.sh all SECONDS: every harness in turn, four at a time
#        (the short run of the test suite); non-zero when any failed.
# VIZO_JOBS: compile jobs (default 6), and at most that many harnesses at once.
# VIZO_ROMS, VIZO_MEDIA: the ROM images the machine starts with and the media
# of the seeds (default ../shared/roms and ../shared/media); without the ROMs
# "all" reports the run skipped and succeeds.
set -euo pipefail
self=$(realpath "$0")
cd "$(dirname "$self")/.."
src=$PWD
roms=$(realpath -m "${VIZO_ROMS:-$src/../shared/roms}")
media=$(realpath -m "${VIZO_MEDIA:-$src/../shared/media}")
export VIZO_ROMS=$roms VIZO_MEDIA=$media
harnesses="disk tape crt psid o65 snapshot event settings keymap palette romset romarchive p00"
h=${1:?harness: all $harnesses}
secs=${2:-60}
jobs=${3:-1}
build_jobs=${VIZO_JOBS:-6}
bld=$src/build-fuzz
if [ "$h" = all ]; then
    for f in kernal basic chargen; do
        if [ ! -r "$roms/$f" ]; then
            echo "fuzz: skipped, ROM $f missing in VIZO_ROMS=$roms"
            exit 0
        fi
    done
fi
if [ -z "${VIZO_FUZZ_BUILT:-}" ]; then
    CC=clang CXX=clang++ cmake -S . -B "$bld" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVIZO_FUZZ=ON \
        -DVIZO_TESTS=OFF -DVIZO_BENCH=OFF -DVIZO_ROMS="$roms" -DVIZO_MEDIA="$media" >/dev/null
fi
if [ "$h" = all ]; then
    cmake --build "$bld" -j "$build_jobs" >/dev/null
    scripts/fuzz-seeds.sh "$bld/seeds" "$bld" >/dev/null
    # From the seeds and kept inputs only: a corpus grown by long runs takes
    # long to load and its memory counts against the limit.
    rm -rf "$bld/corpus-short"
    export VIZO_FUZZ_CORPUS=$bld/corpus-short VIZO_FUZZ_BUILT=1
    at_once=$((build_jobs < 4 ? build_jobs : 4))
    rc=0
    printf '%s\n' $harnesses | xargs -P "$at_once" -I{} "$self" {} "$secs" >"$bld/run-all.log" 2>&1 || rc=1
    cat "$bld/run-all.log"
    passed=$(grep -c ', exit 0$' "$bld/run-all.log" || true)
    echo "fuzz: $passed passed, $(($(echo $harnesses | wc -w) - passed)) failed"
    exit "$rc"
fi
[ -n "${VIZO_FUZZ_BUILT:-}" ] || cmake --build "$bld" -j "$build_jobs" --target "fuzz_$h" >/dev/null
[ -d "$bld/seeds/$h" ] || scripts/fuzz-seeds.sh "$bld/seeds" "$bld" >/dev/null
corpus=${VIZO_FUZZ_CORPUS:-$bld/corpus}/$h
mkdir -p "$corpus" "$bld/artifacts/$h" "$bld/run/$h"
dict=()
[ -f "fuzz/dict/$h.dict" ] && dict=(-dict="$src/fuzz/dict/$h.dict")
regress=()
[ -d "fuzz/regress/$h" ] && regress=("$src/fuzz/regress/$h")
log=$bld/run/$h.log
# The harness works in its own folder: whatever a hostile input names stays
# there. On a memory file system when there is one: every input is written
# there, and packed ones unpacked.
work=$bld/run/$h
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    work=$(mktemp -d /dev/shm/vizo-fuzz-"$h"-XXXXXX)
    trap 'rm -rf "$work"' EXIT
fi
cd "$work"
set +e
TMPDIR=$work ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$bld/fuzz/fuzz_$h" -max_total_time="$secs" -timeout=5 -rss_limit_mb=512 -max_len=1100000 \
    -print_final_stats=1 -artifact_prefix="$bld/artifacts/$h/" "${dict[@]}" \
    ${jobs:+$([ "$jobs" -gt 1 ] && echo -fork="$jobs")} \
    "$corpus" "$bld/seeds/$h" "${regress[@]}" >"$log" 2>&1
rc=$?
set -e
execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
[ -n "$execs" ] || execs=$(grep -o '#[0-9]*' "$log" | tail -1 | tr -d '#')
cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*')
ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*')
echo "$h: ${secs}s, executions ${execs:-?}, coverage ${cov:-?} edges, ${ft:-?} features, exit $rc"
[ "$rc" -eq 0 ] || { grep -m5 -E 'ERROR|SUMMARY|Test unit written' "$log" || true; echo "log: $log"; }
exit "$rc"
