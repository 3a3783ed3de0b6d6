#!/usr/bin/env bash
# build/vizo headless with the kernal traps off and the bit-level device
# answering for unit 8 on the serial lines: autostart loads a real program
# from a disk and from a PRG written to the autostart disk, and runs it.
# The program's title stands on the screen.
#   bit_level_device.sh VIZO ROM_DIR MEDIA_DIR SCREEN_TEXT
set -u
vizo=$1 roms=$2 media=$3 screen_text=$4
for f in kernal basic chargen; do
    [ -f "$roms/$f" ] || { echo "SKIP: ROM $roms/$f missing"; exit 77; }
done
prg="$media/captain-ko.prg"
[ -f "$prg" ] || { echo "SKIP: $prg missing"; exit 77; }
d=$(mktemp -d)
trap 'rm -rf "$d"' EXIT
cd "$d"
cc1541 -n test -i vz -f "captain k.o." -w "$prg" c.d64 >/dev/null 2>&1 || { echo "cc1541 failed"; exit 1; }

fails=0
# name|frames|options|autostart argument|the warp lines autostart logs
while IFS='|' read -r name frames options file warp; do
    [ -n "$name" ] || continue
    VIZO_HW=headless VIZO_HW_FRAMES=$frames VIZO_HW_SHOT="$d/shot.png" timeout 170 \
        "$vizo" -directory "$roms" +virtualdev -iecdevice8 $options "$file" >log 2>&1 \
        || { cat log; exit 1; }
    pngtopnm shot.png >shot.ppm && python3 "$screen_text" shot.ppm "$roms/chargen" >screen || exit 1
    problems=""
    grep -qF 'CAPTAIN K.O.' screen || problems+=" the program's title not on screen;"
    ! grep -qE 'without data|Turned off' log || problems+=" autostart gave up;"
    if [ "$warp" = switched ]; then
        grep -qF 'AUTOSTART: Turning Warp mode off' log || problems+=" warp not back off;"
    else
        ! grep -qF 'AUTOSTART: Turning Warp mode' log || problems+=" autostart switched warp;"
    fi
    if [ -n "$problems" ]; then
        echo "$name:$problems"
        cat screen log
        fails=$((fails + 1))
    fi
done <<EOF
disk, autostart's warp|600||c.d64|switched
program in the autostart disk|600|-autostartprgmode 2 -autostartprgdiskimage $d/auto.d64|$prg|switched
disk, warp of the user's own|400|-warp +autostart-warp|c.d64|kept
EOF
[ $fails = 0 ]
