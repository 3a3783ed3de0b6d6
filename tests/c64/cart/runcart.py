#!/usr/bin/env python3
"""Runs build/vizo headless with a cartridge and checks the border colour
of the last picture.

    runcart.py <vizo> <rom dir> <fixture dir> red|green|blue|grey [--config TYPE FILE]
               [--script FILE] <vizo arguments...>

--config writes a settings file holding only CartridgeType and CartridgeFile;
--script runs the buttons of a VIZO_HW_SCRIPT file (the picture is taken at
its end).
"""
import os
import subprocess
import sys
import tempfile


def main():
    vizo, roms, fixtures, colour = sys.argv[1:5]
    args = sys.argv[5:]
    if not os.path.exists(os.path.join(roms, "kernal")):
        print("ROM kernal missing in VIZO_ROMS=" + roms)
        return 77
    with tempfile.TemporaryDirectory() as d:
        shot = os.path.join(d, "shot.png")
        if args[:1] == ["--config"]:
            config = os.path.join(d, "ridori")
            with open(config, "w") as f:
                f.write('[C64]\nCartridgeType=%s\nCartridgeFile="%s"\n' % (args[1], args[2]))
            args = ["-config", config] + args[3:]
        env = dict(os.environ, VIZO_HW="headless", VIZO_HW_FRAMES="150", VIZO_HW_SHOT=shot)
        if args[:1] == ["--script"]:
            env["VIZO_HW_SCRIPT"] = args[1]
            env["VIZO_HW_FRAMES"] = "400"
            args = args[2:]
        run = subprocess.run([vizo, "-warp", "-directory", roms] + args, cwd=fixtures, env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=110)
        if run.returncode != 0 or not os.path.exists(shot):
            print(run.stdout.decode(errors="replace"))
            return 1
        ppm = subprocess.run(["pngtopnm", shot], stdout=subprocess.PIPE, check=True).stdout
        fields = ppm.split(maxsplit=4)
        width = int(fields[1])
        o = (4 * width + 160) * 3
        r, g, b = fields[4][o], fields[4][o + 1], fields[4][o + 2]
        print("border pixel", r, g, b)
        if colour == "grey":
            if min(r, g, b) > 100 and max(r, g, b) - min(r, g, b) < 20:
                return 0
            print(run.stdout.decode(errors="replace"))
            return 1
        channel = {"red": r, "green": g, "blue": b}[colour]
        others = [v for k, v in (("red", r), ("green", g), ("blue", b)) if k != colour]
        # Blue must not be the KERNAL's light blue.
        if channel > 60 and all(channel > v + 20 for v in others) and (colour != "blue" or r < 90):
            return 0
        print(run.stdout.decode(errors="replace"))
        return 1


if __name__ == "__main__":
    sys.exit(main())
