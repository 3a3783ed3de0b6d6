#!/usr/bin/env bash
# build/vizo headless with factory settings: a real program, a disk made by
# cc1541, a T64 and a cartridge are each autostarted, and no probe that tried
# the file before its own one logs an error.
#   valid_media.sh VIZO ROM_DIR MEDIA_DIR MARKER_PRG
set -u
vizo=$1 roms=$2 media=$3 marker=$4
for f in kernal basic chargen; do
    [ -f "$roms/$f" ] || { echo "SKIP: ROM $roms/$f missing"; exit 77; }
done
for f in captain-ko.prg captain-ko.t64 openroms-extrom_generic_crt.crt; do
    [ -f "$media/$f" ] || { echo "SKIP: $media/$f missing"; exit 77; }
done
d=$(mktemp -d)
trap 'rm -rf "$d"' EXIT
cd "$d"
cc1541 -n test -i vz -f marker -w "$marker" m.d64 >/dev/null 2>&1 || { echo "cc1541 failed"; exit 1; }

fails=0
# file|frames|what autostart recognised|the line that ends it
while IFS='|' read -r file frames kind line; do
    [ -n "$file" ] || continue
    VIZO_HW=headless VIZO_HW_FRAMES=$frames timeout 170 "$vizo" -warp -directory "$roms" "$file" >log 2>&1 \
        || { cat log; exit 1; }
    problems=""
    grep -qF "recognized as $kind" log || problems+=" not recognised as $kind;"
    grep -qF "$line" log || problems+=" no '$line';"
    ! grep -qE 'Tape: Error|Unknown disk image|Cannot open|AUTOSTART: Error|ui_error' log \
        || problems+=" an error was logged;"
    if [ -n "$problems" ]; then
        echo "$file:$problems"
        cat log
        fails=$((fails + 1))
    fi
done <<EOF
$media/captain-ko.prg|300|program/p00 file|AUTOSTART: Starting program.
m.d64|300|disk image|AUTOSTART: Starting program.
$media/captain-ko.t64|600|tape image|AUTOSTART: Starting program.
$media/openroms-extrom_generic_crt.crt|50|cartridge image|Main CPU: RESET.
EOF
[ $fails = 0 ]
