#!/usr/bin/env bash
# Autostarts the marker program from a cc1541 disk with build/vizo headless and
# checks the red border it sets and which drive served unit 8.
#   marker_load.sh VIZO MARKER_PRG ROM_DIR with|without-dos1541 true|fallback|virtual [OPTION...]
# true: the drive's own DOS; fallback: the virtual drive, with the line naming
# the missing ROM; virtual: the virtual drive without that line.
# The ROM folder of the run holds kernal, basic, chargen and d1541II, and with
# "with-dos1541" a 1541 DOS ROM (the 1541-II image under that name); dos1571
# too for a run with a 1571.
set -u
vizo=$1 marker=$2 roms=$3 dos=$4 expect=$5
shift 5
for f in kernal basic chargen d1541II; do
    [ -f "$roms/$f" ] || { echo "ROM $f missing in VIZO_ROMS=$roms"; exit 77; }
done
d=$(mktemp -d)
trap 'rm -rf "$d"' EXIT
mkdir "$d/roms"
cp "$roms/kernal" "$roms/basic" "$roms/chargen" "$roms/d1541II" "$d/roms/"
if [[ " $* " == *" 1571 "* ]]; then
    [ -f "$roms/dos1571" ] || { echo "ROM dos1571 missing in VIZO_ROMS=$roms"; exit 77; }
    cp "$roms/dos1571" "$d/roms/"
fi
[ "$dos" = with-dos1541 ] && cp "$roms/d1541II" "$d/roms/dos1541"
cc1541 -n test -i vz -f marker -w "$marker" "$d/m.d64" >/dev/null 2>&1 || { echo "cc1541 failed"; exit 1; }
cd "$d"
VIZO_HW=headless VIZO_HW_FRAMES=400 VIZO_HW_SHOT="$d/shot.png" timeout 170 \
    "$vizo" -warp -directory "$d/roms" "$@" m.d64 >log 2>&1 || { cat log; exit 1; }
fail() { echo "$1"; cat log; exit 1; }
warned=0 ran=0
grep -q "DOS ROM \`dos1541' of the 1541 not found; the virtual drive serves the unit." log && warned=1
grep -q 'Drive 8: RESET.' log && ran=1
grep -q 'AUTOSTART: Error' log && fail "autostart gave up"
case $expect in
    true) [ $ran = 1 ] && [ $warned = 0 ] || fail "unit 8 was not served by the true drive" ;;
    fallback) [ $ran = 0 ] && [ $warned = 1 ] || fail "unit 8 did not fall back to the virtual drive" ;;
    virtual) [ $ran = 0 ] && [ $warned = 0 ] || fail "unit 8 was not served by the virtual drive" ;;
esac
pngtopnm shot.png > shot.ppm || exit 1
python3 -c "
import sys
d = open('shot.ppm', 'rb').read()
f = d.split(maxsplit=4)
w = int(f[1]); px = f[4]; o = (4 * w + 160) * 3
r, g, b = px[o], px[o + 1], px[o + 2]
print('border pixel', r, g, b)
sys.exit(0 if r > 80 and r > g + 30 and r > b + 30 else 1)" || fail "no red border"
