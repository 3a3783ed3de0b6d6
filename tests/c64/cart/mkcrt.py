#!/usr/bin/env python3
"""Cartridge fixtures from the ld65 binaries.

CRT layout: a 64-byte header ("C64 CARTRIDGE   ", header length $40,
version $0100, hardware type, EXROM and GAME lines, 32-byte name), then
CHIP packets ("CHIP", packet length, chip type, bank, load address, data
size, data); every number big-endian.

    mkcrt.py <directory of the ld65 binaries> <output directory>

Writes cart8/cart16/ultimax .crt, the raw images with (.prg) and without
(.bin) a load address, freeze_1.crt (an Action Replay with the freeze
stub in bank 0), ef_write.crt and ef_read.crt (EasyFlash with the boot
program efprog), and bank_<type>.crt: the bank probe in bank 0 with
its step table at $8400, and the byte at $1FF0 of every 8 KB bank set to
the bank's marker (ROML bank k: k, ROMH bank k: $80 + k); banktext.crt
(type 19, three banks: the bank display program in bank 0; banks 1 and 2
start with the eight bytes $B0 + k, $B1 + k, ...; every bank holds
"BANK k" in screen codes at $0100).
"""
import os
import struct
import sys


def crt_header(hwtype, exrom, game, name):
    name = name.encode("ascii")[:32].ljust(32, b"\0")
    return (b"C64 CARTRIDGE   " + struct.pack(">IHHBB", 0x40, 0x0100, hwtype, exrom, game)
            + b"\0" * 6 + name)


def chip(bank, load, data, chip_type=0):
    return b"CHIP" + struct.pack(">IHHHH", 0x10 + len(data), chip_type, bank, load, len(data)) + data


def marked(marker, base=None):
    data = bytearray(base if base is not None else bytes(0x2000))
    data[0x1FF0] = marker
    return bytes(data)


# ---------------------------------------------------------------------------
# Bank probe steps.  rec(lo, hi): expected bytes at $9FF0 and $BFF0; None
# for $BFF0 means BASIC or another area the probe does not judge.
RAM = 0xEE
ANY = None


def store(addr, value):
    return ("w", addr, value)


def read(addr):
    return ("r", addr)


def rec(lo, hi=ANY):
    return ("c", lo, hi)


def step_table(steps):
    out = bytearray()
    for s in steps:
        if s[0] == "w":
            out += bytes([1, s[1] & 0xFF, s[1] >> 8, s[2], 0, 0])
        elif s[0] == "r":
            out += bytes([2, s[1] & 0xFF, s[1] >> 8, 0, 0, 0])
        else:
            hi = 0 if s[2] is None else s[2]
            flags = 0 if s[2] is None else 1
            out += bytes([3, flags, 0, 0, s[1], hi])
    out += bytes(6)
    assert len(out) <= 0xC00
    return bytes(out)


def probe_bank0(probe, steps, marker=0):
    data = bytearray(probe)
    table = step_table(steps)
    data[0x400:0x400 + len(table)] = table
    data[0x1FF0] = marker
    return bytes(data)


def banked_crts(probe):
    crts = {}

    def roml_only(hwtype, name, banks, steps, load=0x8000, bank_field=lambda k: k):
        packets = b"".join(chip(bank_field(k), load, probe_bank0(probe, steps) if k == 0 else marked(k))
                           for k in range(banks))
        crts[hwtype] = crt_header(hwtype, 0, 1, name) + packets

    # 5: 64 banks, $DE00 = bank (bit 6 ignored); ROMH shows the ROML bank.
    steps = []
    for k in range(64):
        steps += [store(0xDE00, k | 0x40), rec(k, k)]
    roml_only(5, "TYPE 5", 64, steps)

    # 7: 16 banks; register value v selects ((v >> 2) | (v & 1)) & 15;
    # ROMH shows the image from 128 KB on, which is empty.
    def fold_value(n):
        return ((n >> 1) << 3) | (n & 1)
    steps = []
    for n in range(16):
        steps += [store(0xDE00, fold_value(n)), rec(n, 0)]
    packets = b"".join(chip(fold_value(n), 0x8000, probe_bank0(probe, steps) if n == 0 else marked(n))
                       for n in range(16))
    crts[7] = crt_header(7, 0, 1, "TYPE 7") + packets

    # 15: a store to $DE00 + k selects bank k (the value is ignored).
    steps = []
    for k in range(64):
        steps += [store(0xDE00 + k, 0xFF), rec(k)]
    roml_only(15, "TYPE 15", 64, steps)

    # 17: a read of $DE00 + k selects bank k.
    steps = []
    for k in [1, 2, 3, 15, 0, 7]:
        steps += [read(0xDE00 + k), rec(k)]
    roml_only(17, "TYPE 17", 16, steps)

    # 19: $DE00 = bank, bit 7 switches the ROM off.
    steps = []
    for k in range(64):
        steps += [store(0xDE00, k), rec(k)]
    steps += [store(0xDE00, 0x80), rec(RAM), store(0xDE00, 0x05), rec(5)]
    roml_only(19, "TYPE 19", 64, steps)

    # 8 Super Games and 21 Comal-80: four 16 KB banks.
    def sixteen_k(hwtype, name, steps):
        packets = b""
        for k in range(4):
            low = probe_bank0(probe, steps) if k == 0 else marked(k)
            packets += chip(k, 0x8000, low + marked(0x80 + k))
        crts[hwtype] = crt_header(hwtype, 0, 0, name) + packets

    steps = []
    for k in range(4):
        steps += [store(0xDF00, k), rec(k, 0x80 + k)]
    steps += [store(0xDF00, 0x04), rec(0), store(0xDF00, 0x0D), rec(1),
              store(0xDF00, 0x0C), rec(RAM), store(0xDF00, 0x02), rec(2, 0x82)]
    sixteen_k(8, "SUPER GAMES", steps)

    steps = [rec(0, 0x80)]
    for k in [1, 2, 3, 0]:
        steps += [store(0xDE00, 0x80 + k), rec(k, 0x80 + k)]
    steps += [store(0xDE00, 0x84), rec(0, 0x80), store(0xDE00, 0x42), rec(0, 0x80)]
    sixteen_k(21, "COMAL 80", steps)

    # 24 Dela EP64: t = (v & 3) * 4 + ((v >> 4) & 3) selects bank t - 3.
    def ep64_value(n):
        t = n + 3
        return ((t & 3) << 4) | (t >> 2)
    steps = []
    for n in range(1, 9):
        steps += [store(0xDE00, ep64_value(n)), rec(n)]
    steps += [store(0xDE00, 0x10), rec(0), store(0xDE00, 0x80), rec(RAM), store(0xDE00, 0x11), rec(2)]
    roml_only(24, "DELA EP64", 9, steps)

    # 25 Dela EP7x8: the highest 0 bit of the value is the bank; $FF is off.
    steps = []
    for n in range(8):
        steps += [store(0xDE00, 0xFF & ~(1 << n)), rec(n)]
    steps += [store(0xDE00, 0xFF), rec(RAM), store(0xDE00, 0x00), rec(7)]
    roml_only(25, "DELA EP7X8", 8, steps)

    # 26 Dela EP256: bank 8 * (3 - ((v >> 4) & 3)) + (v & 7) + 1.
    def ep256_value(n):
        m = n - 1
        return ((3 - m // 8) << 4) | (m % 8)
    steps = []
    for n in range(1, 33):
        steps += [store(0xDE00, ep256_value(n)), rec(n)]
    steps += [store(0xDE00, 0x80), rec(RAM), store(0xDE00, 0x30), rec(1)]
    roml_only(26, "DELA EP256", 33, steps)

    # 27 REX EP256: slot 1 holds 32 KB, slot 2 8 KB, slot 3 16 KB, the
    # rest is empty ($FF).  $DFA0 = sub-bank << 4 | slot.
    steps = []
    for n in range(4):
        steps += [store(0xDFA0, (n << 4) | 0), rec(1 + n)]
    steps += [store(0xDFA0, 0x31), rec(5), store(0xDFA0, 0x02), rec(6), store(0xDFA0, 0x12), rec(7),
              store(0xDFA0, 0x32), rec(7), store(0xDFA0, 0x08), rec(7), store(0xDFA0, 0x05), rec(0xFF),
              read(0xDFC0), rec(RAM), read(0xDFE0), rec(0xFF)]
    eproms = [(1, 4), (2, 1), (3, 2)]   # slot field, 8 KB banks
    packets = chip(0, 0x8000, probe_bank0(probe, steps))
    bank = 1
    for field, count in eproms:
        data = b"".join(marked(bank + i) for i in range(count))
        packets += chip(field, 0x8000, data)
        bank += count
    crts[27] = crt_header(27, 0, 1, "REX EP256") + packets

    # 18 Zaxxon: ROMH bank follows bit 12 of the last ROML read.
    steps = [read(0x8000), rec(0, 0x80), read(0x9000), rec(0, 0x81), read(0x8FFF), rec(0, 0x80)]
    crts[18] = (crt_header(18, 0, 0, "ZAXXON") + chip(0, 0x8000, probe_bank0(probe, steps))
                + chip(0, 0xA000, marked(0x80)) + chip(1, 0xA000, marked(0x81)))

    # 22 Structured Basic: $DE00-$DEFF address bits 1-0 pick bank 0, 1, off.
    steps = [read(0xDE02), rec(1), store(0xDE00, 0), rec(0), store(0xDE06, 0), rec(1),
             read(0xDE01), rec(0), read(0xDEFF), rec(RAM), store(0xDE02, 0), rec(1)]
    crts[22] = (crt_header(22, 0, 1, "STRUCTURED BASIC") + chip(0, 0x8000, probe_bank0(probe, steps))
                + chip(1, 0x8000, marked(1)))

    # 23 Ross: 16 KB after reset; a $DE00 read picks bank 1, $DF00 reads
    # switch the cartridge off.
    steps = [rec(0, 0x80), read(0xDE00), rec(1, 0x81), read(0xDF00), rec(RAM)]
    crts[23] = (crt_header(23, 0, 0, "ROSS") + chip(0, 0x8000, probe_bank0(probe, steps) + marked(0x80))
                + chip(1, 0x8000, marked(1) + marked(0x81)))
    return crts


def main():
    src, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)

    def binary(name):
        with open(os.path.join(src, name + ".prg"), "rb") as f:
            return f.read()

    def write(name, data):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)

    cart8, cart16, ultimax = binary("cart8"), binary("cart16"), binary("ultimax")
    assert len(cart8) == 0x2000 and len(cart16) == 0x4000 and len(ultimax) == 0x2000
    write("cart8.crt", crt_header(0, 0, 1, "CART8") + chip(0, 0x8000, cart8))
    write("cart16.crt", crt_header(0, 0, 0, "CART16") + chip(0, 0x8000, cart16))
    write("ultimax.crt", crt_header(0, 1, 0, "ULTIMAX") + chip(0, 0xE000, ultimax))
    write("cart8.bin", cart8)
    write("cart8.prg", b"\x00\x80" + cart8)
    write("cart16.bin", cart16)
    write("cart16.prg", b"\x00\x80" + cart16)
    for hwtype, data in banked_crts(binary("bankprobe")).items():
        write("bank_%d.crt" % hwtype, data)
    # EasyFlash: the boot program in ROMH bank 0 (an $E000 packet), ROML
    # banks 0, 1 and 8 filled with their number; in ef_read.crt ROML bank
    # 0 starts with $77 and the program writes nothing.
    efprog = binary("efprog")
    assert len(efprog) == 0x2000
    for name, first in (("ef_write.crt", 0x00), ("ef_read.crt", 0x77)):
        bank0 = bytes([first]) + bytes(0x1FFF)
        write(name, crt_header(32, 1, 0, "EASYFLASH TEST") + chip(0, 0x8000, bank0, 2)
              + chip(1, 0x8000, bytes([1]) * 0x2000, 2) + chip(8, 0x8000, bytes([8]) * 0x2000, 2)
              + chip(0, 0xE000, efprog, 2))
    # Type 19: bank k's first eight bytes are $B0 + k, $B1 + k, ... (bank 0
    # keeps its start vectors) and its text at $0100 reads "BANK k".
    banktext = binary("banktext")
    assert len(banktext) == 0x2000
    packets = b""
    for k in range(3):
        data = bytearray(banktext if k == 0 else bytes(0x2000))
        if k:
            data[0:8] = bytes(0xB0 + k + i for i in range(8))
        text = ("BANK %d" % k).ljust(40)
        data[0x100:0x128] = bytes(ord(c) & 0x3F for c in text)
        packets += chip(k, 0x8000, bytes(data))
    write("banktext.crt", crt_header(19, 0, 1, "BANK TEXT") + packets)
    # Action Replay: the freeze stub in bank 0, bank k filled with k.
    stub = binary("freezestub")
    assert len(stub) == 0x2000
    write("freeze_1.crt", crt_header(1, 0, 1, "FREEZE STUB") + chip(0, 0x8000, stub)
          + b"".join(chip(k, 0x8000, bytes([k]) * 0x2000) for k in range(1, 4)))


if __name__ == "__main__":
    main()
