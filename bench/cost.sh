#!/usr/bin/env bash
# Host instructions per emulated cycle of the whole program, counted by callgrind.
#
# Each figure is the instruction count of a headless run of N refreshes minus that
# of a run of M refreshes, divided by the emulated cycles between them (19656 per
# PAL frame), while the BASIC loop 10 PRINT TI:GOTO 10 runs (or, for the loading
# row, while a 100-block program loads through the true drive).  Instruction
# counts are stable on a shared machine where wall-clock times are not.
#
#   bench/cost.sh [vizo binary]      (default build/vizo, a Release build)
#
# Environment: VIZO_ROMS, the folder of the ROM images kernal, basic and chargen, and
# d1541II for the 1541-II rows (default ../shared/roms beside the project folder);
# COST_ROWS (row names to run, default all: a word of the row names), COST_JOBS
# (parallel valgrind runs, default 4).
set -euo pipefail
cd "$(dirname "$0")/.."
vizo=$(realpath -m "${1:-build/vizo}")
roms=$(realpath -m "${VIZO_ROMS:-../shared/roms}")
jobs=${COST_JOBS:-4}
for tool in valgrind cc1541; do
  command -v "$tool" >/dev/null || { echo "cost.sh: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
[ -x "$vizo" ] || { echo "cost.sh: no program at $vizo (./run.sh -help builds it)" >&2; exit 1; }
for rom in kernal basic chargen; do
  [ -f "$roms/$rom" ] || {
    echo "cost.sh: ROM $rom missing in $roms; give the folder of kernal, basic, chargen" \
      "(and d1541II for the 1541-II rows) with VIZO_ROMS=DIR" >&2
    exit 1
  }
done
if [ ! -f "$roms/d1541II" ] && [ -z "${COST_ROWS:-}" ]; then
  echo "cost.sh: ROM d1541II missing in $roms: the 1541-II rows will fail" >&2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 10 PRINT TI:GOTO 10, and the same with 25000 bytes behind it (100 blocks).
printf '\001\010\017\010\012\000\231\040\124\111\072\211\040\061\060\000\000\000' >"$work/loop.prg"
cp "$work/loop.prg" "$work/big.prg"
head -c 25000 /dev/zero >>"$work/big.prg"
cc1541 -n cost -f loop -w "$work/loop.prg" "$work/loop.d64" >/dev/null
cc1541 -n cost -f big -w "$work/big.prg" "$work/big.d64" >/dev/null

frame=19656
# Autostart's own warp would change the frames per refresh.
drawn="-speed 0 -refresh 1 +autostart-warp"
tde="-truedrive -drive8type 1542"
# name | short run | long run | emulated frames per refresh | options
rows=(
  "factory (Sorvu), every frame drawn|300|500|1|$drawn loop.d64"
  "RuveDED, every frame drawn|300|500|1|$drawn -sidenginemodel 0 loop.d64"
  "sound off, every frame drawn|300|500|1|$drawn +sound loop.d64"
  "warp (frame skipping)|40|60|11|-warp loop.d64"
  "1541-II true drive idle|700|900|1|$drawn $tde loop.d64"
  "1541-II loading 100 blocks|400|600|1|$drawn $tde big.d64"
)

instructions() { # frames options... -> instruction count
  local frames=$1 out
  shift
  out=$(mktemp "$work/cg.XXXXXX")
  (cd "$work" && VIZO_HW=headless VIZO_HW_FRAMES=$frames \
    valgrind --tool=callgrind --callgrind-out-file="$out" \
    "$vizo" -directory "$roms" "$@" >/dev/null 2>&1) || true
  awk '/^(summary|totals):/ { print $2; exit }' "$out"
}

row() { # index -> "name|per cycle" into $work/row.N
  local IFS='|'
  read -r name short long per opts <<<"${rows[$1]}"
  IFS=' '
  read -r -a args <<<"$opts"
  local a b
  a=$(instructions "$short" "${args[@]}")
  b=$(instructions "$long" "${args[@]}")
  if [ -z "$a" ] || [ -z "$b" ]; then
    echo "$name|failed" >"$work/row.$1"
    return
  fi
  echo "$name|$(awk -v a="$a" -v b="$b" -v n=$((long - short)) -v p="$per" -v f=$frame \
    'BEGIN { printf "%.1f", (b - a) / (n * p * f) }')" >"$work/row.$1"
}

running=0
for i in "${!rows[@]}"; do
  if [ -n "${COST_ROWS:-}" ] && ! grep -qiF -- "$COST_ROWS" <<<"${rows[$i]%%|*}"; then
    continue
  fi
  row "$i" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait

# Peak resident memory of the factory run (no valgrind).
rss=$(cd "$work" && VIZO_HW=headless VIZO_HW_FRAMES=300 /usr/bin/time -f %M \
  "$vizo" -directory "$roms" $drawn loop.d64 2>&1 >/dev/null | tail -n 1)

printf '| %-38s | %s |\n' "run" "host instructions per emulated cycle"
printf '|%s|%s|\n' "$(printf -- '-%.0s' {1..40})" "--------------------------------------"
for f in "$work"/row.*; do
  [ -f "$f" ] || continue
  IFS='|' read -r name value <"$f"
  printf '| %-38s | %s |\n' "$name" "$value"
done
printf '| %-38s | %s |\n' "peak resident memory, factory run" "$((rss / 1024)) MB"
