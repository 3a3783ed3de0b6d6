#!/usr/bin/env bash
# Seed corpus of every fuzz harness: OUT/HARNESS/ (default build-fuzz/seeds),
# made from the published formats, the Debian image tools and the real media
# (VIZO_MEDIA, default ../shared/media).
#   scripts/fuzz-seeds.sh [OUT] [FUZZ_BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
out=$(realpath -m "${1:-build-fuzz/seeds}")
bld=$(realpath -m "${2:-build-fuzz}")
media=${VIZO_MEDIA:-$src/../shared/media}/real
rm -rf "$out"
for h in disk tape crt psid o65 snapshot event settings keymap palette romset romarchive p00; do
    mkdir -p "$out/$h"
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Small PRG and SEQ files to put on the images.
printf '\x01\x08\x0b\x08\x0a\x00\x99\x22\x48\x49\x22\x00\x00\x00' >"$tmp/hi.prg"
head -c 3000 /dev/urandom >"$tmp/big.prg"
printf 'SOME TEXT\r' >"$tmp/text.seq"

# Disk images: cc1541 D64/D71/D81 (with a REL-less mix of types), the real ones.
if command -v cc1541 >/dev/null; then
    for ext in d64 d71 d81; do
        cc1541 -q -n "fuzz $ext" -i "fz" -f hi -w "$tmp/hi.prg" -f big -w "$tmp/big.prg" \
            -T SEQ -f text -w "$tmp/text.seq" "$out/disk/cc1541.$ext" >/dev/null 2>&1 ||
            cc1541 -n "fuzz $ext" -i "fz" -f hi -w "$tmp/hi.prg" -f big -w "$tmp/big.prg" \
                -T SEQ -f text -w "$tmp/text.seq" "$out/disk/cc1541.$ext" >/dev/null
    done
    cc1541 -n "empty" "$out/disk/empty.d64" >/dev/null
fi
cp "$media"/*.d64 "$out/disk/" 2>/dev/null || true
# A gzip-packed image goes through the unpacking layer.
[ -f "$out/disk/cc1541.d64" ] && gzip -9 -c "$out/disk/cc1541.d64" >"$out/disk/cc1541.d64.gz"

# Tapes: the real TAP and T64 files, a T64 from cbmconvert, a short TAP.
cp "$media"/*.tap "$media"/*.t64 "$out/tape/" 2>/dev/null || true
if command -v cbmconvert >/dev/null; then
    (cd "$tmp" && cp hi.prg "hi" && cbmconvert -t conv.t64 hi >/dev/null 2>&1) &&
        cp "$tmp/conv.t64" "$out/tape/" || true
fi
python3 - "$out" <<'PY'
import struct, sys, os
out = sys.argv[1]
def w(h, n, b):
    open(os.path.join(out, h, n), "wb").write(b)

# TAP version 0 and 1 (long pulse as a zero byte and three bytes).
pulses = bytes([0x30] * 200 + [0x42, 0x56] * 40)
w("tape", "v0.tap", b"C64-TAPE-RAW" + bytes([0, 0, 0, 0]) + struct.pack("<I", len(pulses)) + pulses)
p1 = pulses + b"\0\x00\x10\x00" + pulses
w("tape", "v1.tap", b"C64-TAPE-RAW" + bytes([1, 0, 0, 0]) + struct.pack("<I", len(p1)) + p1)

# Short TAPs holding whole kernal-encoded files (two copies of every block,
# short pilots): the decoder reaches headers and data within a few KB.
S, M, L = 0x30, 0x42, 0x56
def tbyte(b):
    bits = [(b >> i) & 1 for i in range(8)]
    p = 1
    for x in bits:
        p ^= x
    out = [L, M]
    for x in bits + [p]:
        out += [M, S] if x else [S, M]
    return out
def block(data, pilot):
    out = []
    for copy in (0x80, 0):
        out += [S] * (pilot if copy else 79)
        for i in range(9, 0, -1):
            out += tbyte(copy | i)
        x = 0
        for b in data:
            out += tbyte(b)
            x ^= b
        out += tbyte(x) + [L, S]
    return out
def cbm_file(kind, name, start, data):
    end = start + len(data)
    hdr = bytes([kind, start & 255, start >> 8, end & 255, end >> 8]) + name.ljust(16, b" ")
    hdr = hdr.ljust(192, b" ")
    return block(hdr, 1100) + [0] * 2 + block(data, 1100) + [0] * 2
def tap(pulses, version=1):
    # A zero is a gap: 256 units in version 0, a 24-bit cycle count after it in version 1.
    body = bytes(pulses)
    if version == 1:
        body = b"".join(b"\0\x00\x20\x00" if p == 0 else bytes([p]) for p in pulses)
    return b"C64-TAPE-RAW" + bytes([version, 0, 0, 0]) + struct.pack("<I", len(body)) + body
prg = bytes([0x01, 0x08, 0x0b, 0x08, 0x0a, 0x00, 0x99, 0x22, 0x48, 0x49, 0x22, 0x00, 0x00, 0x00])
w("tape", "cbm-one.tap", tap(cbm_file(1, b"HI", 0x0801, prg)))
w("tape", "cbm-two.tap", tap(cbm_file(1, b"ONE", 0x0801, prg) + cbm_file(3, b"TWO", 0xc000, bytes(range(40)))))
w("tape", "cbm-v0.tap", tap(cbm_file(1, b"HI", 0x0801, prg), 0))

# CRT: generic 8K and 16K, Ultimax, a banked one.
def crt(hw, exrom, game, chips):
    h = b"C64 CARTRIDGE   " + struct.pack(">IHHBB", 0x40, 0x0100, hw, exrom, game) + b"\0" * 6
    h += b"FUZZ".ljust(32, b"\0")
    for bank, load, data in chips:
        h += b"CHIP" + struct.pack(">IHHHH", 0x10 + len(data), 0, bank, load, len(data)) + data
    return h
rom = bytes([0x09, 0x80, 0x09, 0x80, 0xc3, 0xc2, 0xcd, 0x38, 0x30]) + bytes(0x2000 - 9)
w("crt", "8k.crt", crt(0, 0, 1, [(0, 0x8000, rom)]))
w("crt", "16k.crt", crt(0, 0, 0, [(0, 0x8000, rom), (0, 0xa000, bytes(0x2000))]))
w("crt", "ultimax.crt", crt(0, 1, 0, [(0, 0xe000, bytes(0x2000))]))
for hw in (1, 3, 4, 5, 10, 15, 17, 19, 32):
    w("crt", "type%d.crt" % hw, crt(hw, 0, 1, [(b, 0x8000, bytes([b]) * 0x2000) for b in range(4)]))

# PSID v1, v2 and an RSID.
def sid(magic, ver, load, init, play, songs, data, flags=0):
    off = 0x76 if ver == 1 else 0x7c
    h = magic + struct.pack(">HHHHHHHI", ver, off, load, init, play, songs, 1, 0)
    h += b"fuzz".ljust(32, b"\0") + b"me".ljust(32, b"\0") + b"2026".ljust(32, b"\0")
    if ver > 1:
        h += struct.pack(">HBBH", flags, 0, 0, 0)
    return h + data
code = bytes([0xa9, 0x0f, 0x8d, 0x18, 0xd4, 0x60, 0x60])
w("psid", "v1.sid", sid(b"PSID", 1, 0x1000, 0x1000, 0x1005, 3, code))
w("psid", "v2.sid", sid(b"PSID", 2, 0, 0x1000, 0x1005, 1, b"\x00\x10" + code, flags=0x14))
w("psid", "rsid.sid", sid(b"RSID", 2, 0, 0x1000, 0, 1, b"\x00\x10" + code))

# P00: "C64File", name, record size, data.
w("p00", "hi.p00", b"C64File\0" + b"HI".ljust(17, b"\0") + b"\0" + b"\x01\x08\x00\x00\x00")
w("p00", "rel.p00", b"C64File\0" + b"DATA".ljust(17, b"\0") + b"\x40" + bytes(range(64)))

# Settings, keymap, palette, ROM set, ROM set archive.
w("settings", "vizorc", b"[C64]\nWarpMode=1\nSidEngine=0\nDirectory=\"/tmp\"\nKeymapIndex=1\n"
  b"MachineVideoStandard=-1\n[Other]\nX=1\n")
w("romset", "set.vrs", b"KernalName=\"kernal\"\nBasicName=\"basic\"\nChargenName=\"chargen\"\n")
w("romarchive", "sets.vra", b"[Default]\nKernalName=\"kernal\"\nBasicName=\"basic\"\n"
  b"[Other]\nChargenName=\"chargen\"\n")
PY
cp "$media"/*.sid "$out/psid/" 2>/dev/null || true
cp "$media"/*.crt "$out/crt/" 2>/dev/null || true
cp "$src"/data/*.kkm "$out/keymap/"
printf '!CLEAR\n!LSHIFT 1 7\n!RSHIFT 6 4\n!VSHIFT RSHIFT\nA 1 2 8\nReturn 0 1 8\n' >"$out/keymap/small.kkm"
cp "$src"/data/*.kpl "$out/palette/"

# o65: the relocatable files ld65 made for the tests, and one made here.
cp "$bld"/prg/c64/psid/*.o65 "$out/o65/" 2>/dev/null || true
if command -v ca65 >/dev/null && command -v ld65 >/dev/null; then
    printf '.segment "CODE"\nstart: lda tab\n jmp start\n.segment "DATA"\ntab: .word start\n' >"$tmp/r.s"
    printf 'FEATURES { }\nMEMORY { RAM: start=$1000, size=$1000, type=rw, file=%%O; }\nSEGMENTS { CODE: load=RAM, type=ro; DATA: load=RAM, type=rw; }\nFORMATS { o65: os=cc65, type=small; }\nFILES { %%O: format=o65; }\n' >"$tmp/r.cfg"
    ca65 -o "$tmp/r.o" "$tmp/r.s" && ld65 -C "$tmp/r.cfg" -o "$out/o65/small.o65" "$tmp/r.o" || true
    ca65 -o "$tmp/d.o" "$src/src/c64/psiddrv.s" &&
        ld65 -C "$src/src/c64/psiddrv.cfg" -o "$out/o65/psiddrv.o65" "$tmp/d.o" || true
fi

# Snapshots and event histories from the machine itself.
# The machine needs its ROMs (VIZO_ROMS); without them these seeds are left out.
if [ -x "$bld/fuzz/fuzz_snapshot" ] && VIZO_FUZZ_MAKE_SEEDS="$tmp" "$bld/fuzz/fuzz_snapshot" >"$tmp/seeds.log" 2>&1; then
    cp "$tmp"/machine*.vsf "$out/snapshot/"
    cp "$tmp"/*.ksf "$out/event/"
elif [ -x "$bld/fuzz/fuzz_snapshot" ]; then
    echo "no machine seeds: $(tail -1 "$tmp/seeds.log")"
fi
for h in "$out"/*; do
    echo "$(basename "$h"): $(ls "$h" | wc -l) seeds"
done
