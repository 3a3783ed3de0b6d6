#!/bin/bash
# BASIC print jobs typed into the whole program, headless: text dumps on
# units 4 and 5 and MPS-803 pages from a synthetic character ROM.
# Usage: basic_print.sh PROGRAM ROMDIR KEEPDIR
prog=$1 roms=$2 keep=$3
[ -f "$roms/kernal" ] || { echo "ROM kernal missing in VIZO_ROMS=$roms"; exit 77; }
for t in python3 identify bmptopnm pnmtoplainpnm convert; do
    command -v $t >/dev/null || { echo "SKIP: $t missing"; exit 77; }
done
d=$(mktemp -d); trap 'rm -rf "$d"' EXIT
cd "$d"
run() {
    HOME=$d VIZO_HW=headless VIZO_HW_FRAMES=${FRAMES:-250} timeout 150 "$prog" -warp \
        -directory "$roms:\$\$" "$@" >>log 2>&1 || { cat log; exit 1; }
}
fail() { echo "FAIL: $*"; cat log; exit 1; }

# Two jobs on unit 4 land in one file, one after the other.
run -device4 1 -keybuf 'OPEN4,4:PRINT#4,"HELLO":CLOSE4\0DOPEN4,4:PRINT#4,"WORLD":CLOSE4\0D'
[ "$(od -An -c print.dump | tr -d ' \n')" = 'HELLO\rWORLD\r' ] || fail "unit 4 dump: $(od -c print.dump)"
grep -q 'Auto-opening printer #4.' log || fail "no auto-open"
rm -f print.dump
# Text device 2 is a plain file named "|lpr"; unit 5 prints alike.
run -device4 1 -pr4txtdev 1 -device5 1 \
    -keybuf 'OPEN4,4:PRINT#4,"PIPE":CLOSE4\0DOPEN5,5:PRINT#5,"FIVE":CLOSE5\0D'
[ "$(cat '|lpr')" = "$(printf 'PIPE\r')" ] || fail "|lpr: $(od -c '|lpr')"
[ "$(cat print.dump)" = "$(printf 'FIVE\r')" ] || fail "unit 5 dump: $(od -c print.dump)"
rm -f print.dump '|lpr'

# MPS-803 pages: glyph g row y of the ROM is ((g*7+y)*37+g) & $FC.
mkdir -p .vizo/C64
python3 -c "
import sys
sys.stdout.buffer.write(bytes(((g*7+y)*37+g) & 0xfc for g in range(512) for y in range(7)))" > .vizo/C64/mps803
[ "$(stat -c %s .vizo/C64/mps803)" = 3584 ] || fail "ROM size"
FRAMES=300 run -device4 1 -pr4drv mps803 -pr4output graphics -keybuf \
    'OPEN4,4\0DPRINT#4,"AB"\0DPRINT#4,CHR$(14)"A"CHR$(15)\0DPRINT#4,CHR$(16)"10X"\0DPRINT#4,CHR$(8)CHR$(255)CHR$(15)\0DCLOSE4\0D'
[ -f print.dump01.bmp ] || fail "no page"
[ ! -f print.dump02.bmp ] || fail "a second page"
[ "$(identify -format '%wx%h %k' print.dump01.bmp)" = "480x594 2" ] || \
    fail "geometry: $(identify print.dump01.bmp)"
convert print.dump01.bmp "$keep/printer-mps803-page.png"
bmptopnm print.dump01.bmp 2>/dev/null | pnmtoplainpnm > page.pbm
python3 - page.pbm <<'PY' || fail "page contents"
import sys
tok = open(sys.argv[1]).read().split()
assert tok[0] == 'P1', tok[0]
w, h = int(tok[1]), int(tok[2])
bits = ''.join(tok[3:])
rows = [bits[y * w:(y + 1) * w] for y in range(h)]
def glyph(g, y, c):
    return '1' if ((((g * 7 + y) * 37 + g) & 0xfc) >> (7 - c)) & 1 else '0'
bad = []
for y in range(7):
    want = ''.join(glyph(65, y, c) for c in range(6)) + ''.join(glyph(66, y, c) for c in range(6))
    if rows[y][:12] != want: bad.append(('AB', y))
    want = ''.join(glyph(65, y, c) * 2 for c in range(6))
    if rows[10 + y][:12] != want: bad.append(('double A', y))
    want = ''.join(glyph(88, y, c) for c in range(6))
    if rows[20 + y][60:66] != want or '1' in rows[20 + y][:60]: bad.append(('X at 60', y))
    if rows[30 + y][:2] != '10': bad.append(('dot column', y))
for y in list(range(7, 10)) + list(range(37, h)):
    if '1' in rows[y]: bad.append(('blank', y))
assert not bad, bad
PY
echo "pages and dumps as expected"
