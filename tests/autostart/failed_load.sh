#!/usr/bin/env bash
# build/vizo headless with factory settings: a LOAD that autostart typed and
# that ends in an error ends the autostart. No RUN is typed, warp goes back off
# and the error stays on the screen.
#   failed_load.sh VIZO ROM_DIR MEDIA_DIR MARKER_PRG SCREEN_TEXT
set -u
vizo=$1 roms=$2 media=$3 marker=$4 screen_text=$5
for f in kernal basic chargen; do
    [ -f "$roms/$f" ] || { echo "SKIP: ROM $roms/$f missing"; exit 77; }
done
tape="$media/openroms-testtape-c64-pal-normal-errors.tap"
[ -f "$tape" ] || { echo "SKIP: $tape missing"; exit 77; }
d=$(mktemp -d)
trap 'rm -rf "$d"' EXIT
cd "$d"
cc1541 -n test -i vz -f marker -w "$marker" m.d64 >/dev/null 2>&1 || { echo "cc1541 failed"; exit 1; }

fails=0
# name|frames|options|autostart argument|autostart's line|the error on the screen
while IFS='|' read -r name frames options file line error; do
    [ -n "$name" ] || continue
    if [[ "$options" == *1542* && ! -f "$roms/d1541II" ]]; then
        echo "$name: skipped, no 1541-II ROM"
        continue
    fi
    VIZO_HW=headless VIZO_HW_FRAMES=$frames VIZO_HW_SHOT="$d/shot.png" timeout 170 \
        "$vizo" -directory "$roms" $options -autostart "$file" >log 2>&1 || { cat log; exit 1; }
    pngtopnm shot.png >shot.ppm && python3 "$screen_text" shot.ppm "$roms/chargen" >screen || exit 1
    problems=""
    grep -qF "AUTOSTART: $line" log || problems+=" no '$line';"
    grep -qF 'AUTOSTART: Turning Warp mode on' log || problems+=" warp never on;"
    grep -qF 'AUTOSTART: Turning Warp mode off' log || problems+=" warp not back off;"
    ! grep -qE 'Starting program|Running program' log || problems+=" RUN typed;"
    # The error is the last thing on the screen before the prompt.
    [ "$(grep -v '^$' screen | tail -2 | tr '\n' '|')" = "$error|READY.|" ] || problems+=" error not on screen;"
    if [ -n "$problems" ]; then
        echo "$name:$problems"
        cat screen log
        fails=$((fails + 1))
    fi
done <<EOF
errors tape|500||$tape|The load ended in an error.|?LOAD  ERROR
program not on the disk|300||m.d64:nosuch|Load returned to the prompt without data|?FILE NOT FOUND  ERROR
program not on the disk in a true drive|400|-truedrive -drive8type 1542|m.d64:nosuch|Error - Turned off.|?FILE NOT FOUND  ERROR
EOF
[ $fails = 0 ]
