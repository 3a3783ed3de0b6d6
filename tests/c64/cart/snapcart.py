#!/usr/bin/env python3
"""A cartridge and a RAM expansion resume from a snapshot in a fresh process.

    snapcart.py <vizo> <rom dir> <fixture dir> cart|ramcart|keybuf

cart:

The first run starts banktext.crt, stops in its display loop, selects
bank 2 through the bank register, writes a mark on the screen and dumps a
snapshot from the monitor.  Fresh runs then autostart the snapshot (alone,
with -cartcrt of the same image, with -cartcrt of another one) and stop
after one pass of the loop: the first screen row shows bank 2's text,
$8000 reads bank 2's bytes and the mark is there.  Last, with the image
deleted the snapshot is refused with a message naming the file.

ramcart: the first run switches a 128 KB RamCart on, stops at the
prompt, selects bank 1 and page 5 and writes four bytes into the window;
a fresh run without -ramcart autostarts the snapshot and finds the unit
on, its registers and the bytes in the window.

keybuf: a snapshot taken at the prompt, autostarted with -keybuf, takes
the typed command: "POKE53280,2" turns the border red.
"""
import os
import shutil
import subprocess
import sys
import tempfile

BANK2_ROW = ">C:0400 02 01 0e 0b  20 32"
BANK2_ROM = ">C:8000 b2 b3 b4 b5  b6 b7 b8 b9"
MARK = ">C:0450 0d 01 12 0b"


def run(vizo, roms, cwd, args, commands, frames=300):
    env = dict(os.environ, VIZO_HW="headless", VIZO_HW_FRAMES=str(frames))
    out = subprocess.run([vizo, "-warp", "-directory", roms] + args, cwd=cwd, env=env,
                         input="".join(c + "\n" for c in commands).encode(),
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=110)
    return out.returncode, out.stdout.decode(errors="replace")


def ramcart(vizo, roms):
    with tempfile.TemporaryDirectory() as d:
        run(vizo, roms, d, ["-ramcart", "-initbreak", "0xe5cd"],
            ["> de01 01", "> de00 05", "> df00 11 22 33 44", 'dump "r.sna"', "quit"], frames=400)
        if not os.path.exists(os.path.join(d, "r.sna")):
            print("FAIL: no snapshot written")
            return 1
        rc, log = run(vizo, roms, d, ["-initbreak", "0xe5cd", "r.sna"], ["m de00 de01", "m df00 df03", "quit"],
                      frames=400)
        at = log.find(">C:de00 ")
        regs = log[at:].split()[1:3] if at >= 0 else []
        window = ">C:df00 11 22 33 44" in log
        # $DE01 of a 128 KB unit: the bank in bit 0, bits 6-1 from the bus.
        if rc != 0 or not window or len(regs) != 2 or regs[0] != "05" or not int(regs[1], 16) & 1:
            print(log)
            print("FAIL: the RamCart did not come back with its registers and RAM")
            return 1
    print("all runs checked")
    return 0


def keybuf(vizo, roms):
    with tempfile.TemporaryDirectory() as d:
        run(vizo, roms, d, ["-initbreak", "0xe5cd"], ['dump "ready.sna"', "quit"], frames=400)
        if not os.path.exists(os.path.join(d, "ready.sna")):
            print("FAIL: no snapshot written")
            return 1
        shot = os.path.join(d, "shot.png")
        env = dict(os.environ, VIZO_HW="headless", VIZO_HW_FRAMES="150", VIZO_HW_SHOT=shot)
        out = subprocess.run([vizo, "-directory", roms, "-keybuf", "poke53280,2\\0d", "ready.sna"], cwd=d,
                             env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=110)
        log = out.stdout.decode(errors="replace")
        if out.returncode != 0 or not os.path.exists(shot):
            print(log)
            return 1
        ppm = subprocess.run(["pngtopnm", shot], stdout=subprocess.PIPE, check=True).stdout
        fields = ppm.split(maxsplit=4)
        o = (4 * int(fields[1]) + 160) * 3
        r, g, b = fields[4][o], fields[4][o + 1], fields[4][o + 2]
        if not (r > 60 and r > g + 20 and r > b + 20):
            print(log)
            print("FAIL: border pixel", r, g, b, "is not red")
            return 1
    print("all runs checked")
    return 0


def main():
    vizo, roms, fixtures, what = sys.argv[1:5]
    if not os.path.exists(os.path.join(roms, "kernal")):
        print("SKIP: ROM images missing in", roms)
        return 77
    if what == "ramcart":
        return ramcart(vizo, roms)
    if what == "keybuf":
        return keybuf(vizo, roms)
    failures = 0
    with tempfile.TemporaryDirectory() as d:
        shutil.copy(os.path.join(fixtures, "banktext.crt"), os.path.join(d, "game.crt"))
        shutil.copy(os.path.join(fixtures, "cart8.crt"), os.path.join(d, "other.crt"))
        rc, log = run(vizo, roms, d, ["-cartcrt", "game.crt", "-initbreak", "0xc000"],
                      ["> de00 02", "> 0450 0d 01 12 0b", 'dump "s.sna"', "quit"])
        if not os.path.exists(os.path.join(d, "s.sna")):
            print(log)
            print("FAIL: no snapshot written")
            return 1
        check = ["m 0400 0405", "m 8000 8007", "m 0450 0453", "quit"]
        for args, extra in ((["s.sna"], None),
                            (["-cartcrt", "game.crt", "s.sna"], None),
                            (["-cartcrt", "other.crt", "s.sna"],
                             "The snapshot replaces the attached cartridge `%s/other.crt'." % d)):
            rc, log = run(vizo, roms, d, ["-initbreak", "0xc00e"] + args, check)
            want = [BANK2_ROW, BANK2_ROM, MARK] + ([extra] if extra else [])
            missing = [w for w in want if w not in log]
            if rc != 0 or missing:
                print(log)
                print("FAIL:", " ".join(args), "misses", missing, "exit", rc)
                failures += 1
        os.remove(os.path.join(d, "game.crt"))
        rc, log = run(vizo, roms, d, ["s.sna"], [], frames=60)
        refusal = "Cartridge image `%s/game.crt' of the snapshot not found." % d
        at = log.find(refusal)
        if rc != 0 or at < 0 or "Main CPU: RESET." not in log[at:]:
            print(log)
            print("FAIL: the snapshot of a deleted image was not refused with a reset")
            failures += 1
    print("all runs checked" if not failures else "%d runs failed" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
