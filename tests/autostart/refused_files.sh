#!/usr/bin/env bash
# build/vizo headless with factory settings on files that are no medium and on
# missing ones: each is refused with its reason on the LCD ("ui_error: " on
# standard error), only the probe of the file's own kind logs, nothing is reset
# or typed and warp is never switched on. The picture of one such run shows the
# machine at READY. with nothing loaded.
#   refused_files.sh VIZO ROM_DIR SCREEN_TEXT
set -u
vizo=$1 roms=$2 screen_text=$3
for f in kernal basic chargen; do
    [ -f "$roms/$f" ] || { echo "SKIP: ROM $roms/$f missing"; exit 77; }
done
d=$(mktemp -d)
trap 'rm -rf "$d"' EXIT
cd "$d"
python3 - <<'EOF'
import random
random.seed(34)
junk = bytes([0xab, 0xd3]) + bytes(random.randrange(256) for _ in range(4998))
for ext in ['crt', 'tap', 't64', 'sid', 'g64', 'd64', 'd71', 'd81', 'sna', 'gz']:
    open('bad.' + ext, 'wb').write(junk)
open('empty', 'wb').close()
open('two.prg', 'wb').write(b'\x01\x08')
open('wrap.prg', 'wb').write(b'\x00\xf0' + bytes(0x1001))
EOF
mkdir x.d64

# The error lines of the three probes that log one; a case names the one it may show.
probes='Tape: Error|Unknown disk image|is not a valid CRT file'
fails=0
while IFS='|' read -r args probe reason; do
    [ -n "$args" ] || continue
    VIZO_HW=headless VIZO_HW_FRAMES=5 timeout 60 "$vizo" -directory "$roms" $args >log 2>&1
    rc=$?
    problems=""
    [ $rc = 0 ] || problems+=" exit status $rc;"
    grep -qxF "ui_error: $reason" log || problems+=" reason not shown;"
    ! grep -qE "recognized as|Resetting the machine|Turning Warp mode on" log || problems+=" autostarted;"
    [ "$(grep -c 'Main CPU: RESET.' log)" -le 1 ] || problems+=" reset again;"
    if [ "$probe" = - ]; then
        ! grep -qE "$probes" log || problems+=" a probe logged;"
    else
        ! grep -E "$probes" log | grep -vqE "$probe" || problems+=" another probe logged;"
        grep -qE "$probe" log || problems+=" its probe did not log;"
    fi
    if [ -n "$problems" ]; then
        echo "$args:$problems"
        cat log
        fails=$((fails + 1))
    fi
done <<'EOF'
bad.crt|is not a valid CRT file|`bad.crt' is not a valid CRT file.
bad.tap|Tape: Error|`bad.tap' is not a valid tape image.
bad.t64|Tape: Error|`bad.t64' is not a valid tape image.
bad.sid|-|`bad.sid' is not a valid PSID file.
bad.g64|Unknown disk image|Unknown disk image `bad.g64'.
bad.d64|Unknown disk image|Unknown disk image `bad.d64'.
bad.d71|Unknown disk image|Unknown disk image `bad.d71'.
bad.d81|Unknown disk image|Unknown disk image `bad.d81'.
bad.sna|-|`bad.sna' is not a valid snapshot file.
bad.gz|-|`bad.gz' is not a valid packed file.
empty|-|Cannot read start address from 'empty'
two.prg|-|Invalid size of 'two.prg': 0
wrap.prg|-|Invalid size of 'wrap.prg': 4097
x.d64|-|`x.d64' is a folder, not a file.
nosuchfile.d64|-|Cannot open `nosuchfile.d64'.
-8 nosuch.d64|-|Cannot open `nosuch.d64'.
-1 nosuch.tap|Tape: Error|Cannot open `nosuch.tap'.
EOF

# As a user sees it: READY., nothing typed after it.
VIZO_HW=headless VIZO_HW_FRAMES=150 VIZO_HW_SHOT="$d/shot.png" timeout 60 \
    "$vizo" -warp -directory "$roms" bad.crt >log 2>&1 || { cat log; exit 1; }
pngtopnm shot.png >shot.ppm && python3 "$screen_text" shot.ppm "$roms/chargen" >screen || exit 1
if ! grep -qx 'READY.' screen || grep -qE 'LOAD|RUN|ERROR' screen; then
    echo "bad.crt: the screen is not the plain READY. prompt"
    cat screen
    fails=$((fails + 1))
fi
[ $fails = 0 ]
