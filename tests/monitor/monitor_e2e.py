#!/usr/bin/env python3
"""End-to-end runs of the machine-code monitor: the program headless in
warp, monitor commands piped into its standard input.

usage: monitor_e2e.py GROUP VIZO ROMDIR PRGDIR
Exit 77 (skipped) when a ROM, a tool or a fixture is missing."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

GROUP, VIZO, ROMS, PRG = sys.argv[1:5]
FAILS = []


def skip(why):
    print("SKIP: " + why)
    sys.exit(77)


def check(cond, what, out=""):
    if not cond:
        FAILS.append(what)
        print("FAIL: " + what)
        if out:
            print(out[-4000:])


def reset_vector():
    path = os.path.join(ROMS, "kernal")
    if not os.path.exists(path):
        skip("ROM kernal missing in VIZO_ROMS=" + ROMS)
    data = open(path, "rb").read()
    return data[0x1ffc] | (data[0x1ffd] << 8)


def run(stdin, args=(), frames=60, cwd=None, initbreak=True):
    env = dict(os.environ, VIZO_HW="headless", VIZO_HW_FRAMES=str(frames))
    cmd = [VIZO, "-warp", "-directory", ROMS]
    if initbreak:
        cmd += ["-initbreak", "0x%04x" % reset_vector()]
    cmd += list(args)
    p = subprocess.run(cmd, input=stdin.encode("latin-1"), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       env=env, cwd=cwd, timeout=240)
    return p.returncode, p.stdout.decode("latin-1")


def prompts(out):
    return re.findall(r"\(C:\$([0-9a-f]{4})\) ", out)


def section(out, start, end):
    i = out.find(start)
    j = out.find(end, i + len(start)) if i >= 0 else -1
    return out[i:j] if i >= 0 and j >= 0 else ""


# ---------------------------------------------------------------- session
def group_session():
    rv = reset_vector()
    rc, out = run("r\nz\n\nm 0400 040f\nx\n")
    check(rc == 0, "session ends with status 0 at the frame limit", out)
    check("BREAK: 1 C:$%04x   enabled" % rv in out, "initial breakpoint line", out)
    check(re.search(r"#1 \(Break\) \.C:%04x " % rv, out) is not None, "break report", out)
    check(re.search(r"\*\* Monitor \d{3} \d{3}\n", out) is not None, "entry banner with raster position", out)
    check("(C:$%04x) " % rv in out, "first prompt at the reset vector", out)
    # z, then the empty line steps again: two different instructions after the break
    steps = re.findall(r"\n\.C:([0-9a-f]{4})   ", out)
    check(len(steps) >= 2 and steps[0] != steps[1] and steps[0] != "%04x" % rv,
          "z and the repeated line each step one instruction", out)
    check(">C:0400 " in out, "memory display", out)
    check(out.count("** Monitor") == 3, "entered three times (break, two steps)", out)

    # stdin closed early: the monitor leaves once and is not re-entered
    rc, out = run("z\n", frames=60)
    check(rc == 0, "closed input ends normally", out)
    check(out.count("** Monitor") == 2, "closed input: no repeated entries", out)
    check(out.count("the console input has ended") == 1, "end of input logged once", out)

    # help, errors, expressions
    rc, out = run("help\nhelp z\nhelp nosuch\n"
                  "enable $1\np (1\nbreak 1000 if .a ==\nload 1000\n"
                  "m 10000\nm 1000\ncommand 1\nm .nolabel\nload \"x\"\nsave \"x\" 0\n"
                  "p 1 + 2 * 3\np 1+2\np 7 / 0\nx\n")
    golden = open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "help.txt")).read()
    check(golden in out, "help listing matches the golden text", out)
    check("\nSyntax: step [<count>]\nAbbreviation: z\n" in out, "help z", out)
    check("Command `nosuch' unknown.\n" in out, "help of an unknown command", out)
    errors = [
        ("Checkpoint number expected:", "enable $1", 7),
        ("')' expected:", "p (1", 4),
        ("Compare operation missing an operand:", "break 1000 if .a ==", 19),
        ("Expecting a filename:", "load 1000", 5),
        ("Address too large:", "m 10000", 2),
        ("Expecting a string.", "command 1", 9),
        ("Found an undefined label.", "m .nolabel", 2),
        ("Expecting a device number.", "load \"x\"", 8),
        ("Expecting an address.", "save \"x\" 0", 10),
        ("Unexpected token:", "p 1+2", 3),
    ]
    for text, line, col in errors:
        want = "ERROR -- %s\n  %s\n%s  ^\n" % (text, line, " " * col)
        check(want in out, "error report for %r" % line, out)
    check("\t7\n" in out, "p 1 + 2 * 3 prints 7", out)
    check("\t1\n" in out, "division by 0 yields 1", out)


# ------------------------------------------------------------- settings
def group_settings():
    # resourceset, then resourceget: what each prints and the value it leaves
    # (the run starts in warp, at 100 % speed).
    cases = [
        ('"WarpMode" "abc"', "Failed.\n", "WarpMode=1"),
        ('"Speed" "12x"', "Failed.\n", "Speed=100"),
        ('"Speed" ""', "Failed.\n", "Speed=100"),
        ('"Speed" "99999999999"', "Failed.\n", "Speed=100"),
        ('"Speed" "-1"', "Failed.\n", "Speed=100"),
        ('"Speed" "50"', "", "Speed=50"),
        # numbers read as the settings file reads them: blanks around, a sign
        ('"Speed" "60 "', "", "Speed=60"),
        ('"Speed" " 70"', "", "Speed=70"),
        ('"Speed" "+80"', "", "Speed=80"),
        ('"Speed" "5 0"', "Failed.\n", "Speed=80"),
        ('"Speed" "50"', "", "Speed=50"),
        ('"WarpMode" "0"', "", "WarpMode=0"),
        ('"AutostartPrgDiskImage" "12x"', "", 'AutostartPrgDiskImage="12x"'),
        ('"AutostartPrgDiskImage" ""', "", 'AutostartPrgDiskImage=""'),
        ('"NoSuchSetting" "1"', 'Unknown resource "NoSuchSetting".\n', None),
    ]
    script = ""
    for args, _, _ in cases:
        name = args.split('" "')[0] + '"'
        script += "resourceset %s\nresourceget %s\n" % (args, name)
    rc, out = run(script + "x\n")
    check(rc == 0, "settings session ends normally", out)
    # what each command printed, in order: the text after its prompt
    said = re.split(r"\(C:\$[0-9a-f]{4}\) ", out)[1:]
    check(len(said) >= 2 * len(cases), "a prompt for every command", out)
    for i, (args, printed, line) in enumerate(cases):
        if 2 * i + 1 >= len(said):
            break
        check(said[2 * i] == printed, "resourceset %s prints %r (%r)" % (args, printed, said[2 * i]), out)
        if line is not None:
            check(said[2 * i + 1] == line + "\n", "then %s (%r)" % (line, said[2 * i + 1]), out)

    # the keymap index taken is the one shown; a refused one leaves it
    rc, out = run('resourceset "KeymapIndex" "1"\nresourceget "KeymapIndex"\n'
                  'resourceset "KeymapIndex" "3"\nresourceget "KeymapIndex"\nx\n')
    got = re.findall(r"(?m)(?:^|\) )KeymapIndex=(.*)$", out)
    check(got == ["1", "1"] and out.count("Failed.\n") == 1 and "gp2x_pos.kkm'." in out,
          "KeymapIndex 1 taken, 3 refused (%r)" % got, out)

    # the border mode option takes the mode's number or name
    for form, mode in (("normal", 0), ("full", 1), ("2", 2)):
        rc, out = run('resourceget "VICIIBorderMode"\nx\n', args=["-VICIIborders", form], frames=5)
        check(rc == 0 and "VICIIBorderMode=%d\n" % mode in out, "-VICIIborders %s is mode %d" % (form, mode), out)


# --------------------------------------------------- refused file names
def exit_script(path, first, before=()):
    """The lines BEFORE, then the menu opened at refresh FIRST and its last
    row, "Exit Vizo", chosen."""
    lines = list(before) + ["%d down SELECT" % first, "%d up SELECT" % (first + 1)]
    f = first + 2
    for _ in range(25):
        lines += ["%d down DOWN" % f, "%d up DOWN" % (f + 1)]
        f += 2
    lines += ["%d down B" % f, "%d up B" % (f + 1), "%d quit" % (f + 100)]
    open(path, "w").write("\n".join(lines) + "\n")


READY_LOOP = 0xe5cd   # the KERNAL's wait for a key, reached once READY. is on the screen


def ready_on_screen(out):
    """Screen codes of row 5 (READY.) as the monitor shows them."""
    return re.search(r">C:04c8 12 05 01 04\s+19 2e", out) is not None


def group_refused():
    drive_reset_vector()   # skips without the 1541-II's DOS
    # A file-name setting whose file does not load is refused and keeps the
    # name it had; the machine, the drive and the keyboard keep what they run.
    names = ["KernalName", "BasicName", "ChargenName", "DosName1541ii", "DosName2031", "DriveProfDOS1571Name",
             "VICIIPaletteFile", "KeymapSymFile"]
    # (what the monitor prints, the command, the ROM file whose first 16 bytes it shows)
    rom_bytes = [(">C:e000", "m e000 e00f", "kernal"), (">C:a000", "m a000 a00f", "basic"),
                 (">8:c000", "m 8:c000 c00f", "d1541II")]
    script = ""
    for n in names:
        script += 'resourceget "%s"\nresourceset "%s" "12x"\nresourceget "%s"\n' % (n, n, n)
    # a palette file taken while the internal palette shows refuses the switch to it
    script += ('resourceset "VICIIExternalPalette" "0"\nresourceset "VICIIPaletteFile" "nopal"\n'
               'resourceset "VICIIExternalPalette" "1"\nresourceget "VICIIExternalPalette"\n')
    for _, command, _ in rom_bytes:
        script += command + "\n"
    script += "del\nbreak %04x\nx\nm 04c8 04cd\ndel\nx\n" % READY_LOOP
    args = ["-truedrive", "-drive8type", "1542", "-VICIIextpal"]
    tmp = tempfile.mkdtemp()
    try:
        # a key typed at READY. goes through the keymap kept
        exit_script(os.path.join(tmp, "exit.txt"), 400, ["300 key A down", "304 key A up", "360 shot typed.png"])
        os.environ["VIZO_HW_SCRIPT"] = os.path.join(tmp, "exit.txt")
        try:
            rc, out = run(script, args=args, frames=3000, cwd=tmp)
        finally:
            del os.environ["VIZO_HW_SCRIPT"]
        check(rc == 0, "the run ends through Exit (%d)" % rc, out)
        for n in names:
            got = re.findall(r"(?m)(?:^|\) )%s=(.*)$" % n, out)
            check(len(got) == 2 and got[0] == got[1] and got[0] != '"12x"',
                  "%s refused: the value stays as it was (%r)" % (n, got), out)
        check(out.count("Failed.\n") == len(names) + 1, "each refusal prints Failed.", out)
        check(re.search(r"(?m)(?:^|\) )VICIIExternalPalette=0$", out) is not None,
              "the external palette that does not load stays off", out)
        for shows, _, rom in rom_bytes:
            want = open(os.path.join(ROMS, rom), "rb").read()[:16]
            m = re.search(re.escape(shows) + r"((?:\s+[0-9a-f]{2}){16})", out)
            shown = bytes(int(x, 16) for x in m.group(1).split()) if m else b""
            check(shown == want, "%s still shows the old %s (%r)" % (shows, rom, shown), out)
        check(ready_on_screen(out), "the machine boots to READY. on the old ROMs", out)
        shot = os.path.join(tmp, "typed.png")
        if shutil.which("pngtopnm") is None:
            print("pngtopnm missing: the typed key is not read off the LCD")
        else:
            ppm = subprocess.run(["pngtopnm", shot], stdout=subprocess.PIPE).stdout
            open(os.path.join(tmp, "typed.ppm"), "wb").write(ppm)
            text = subprocess.run([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                                                               "autostart", "screen_text.py"),
                                   os.path.join(tmp, "typed.ppm"), os.path.join(ROMS, "chargen")],
                                  stdout=subprocess.PIPE).stdout.decode("latin-1")
            check("READY.\nA" in text, "the key typed after the refused keymap shows", text)
        saved = open(os.path.join(tmp, ".vizo", "ridori")).read() if os.path.exists(
            os.path.join(tmp, ".vizo", "ridori")) else ""
        check(saved != "" and "12x" not in saved, "Exit saved no refused value", saved or out)
        # the next start, on the saved settings, runs
        rc, out = run("m 04c8 04cd\ndel\nx\n", args=["-initbreak", "0x%04x" % READY_LOOP], frames=400,
                      cwd=tmp, initbreak=False)
        check(rc == 0 and ready_on_screen(out), "the next start runs to READY. (%d)" % rc, out)
    finally:
        shutil.rmtree(tmp)


# ------------------------------------------------------------ assembler
def group_assembler():
    for tool in ("ca65", "ld65", "da65"):
        if shutil.which(tool) is None:
            skip(tool + " missing")
    sizes = {"imp": 1, "acc": 1, "imm": 2, "zp": 2, "zpx": 2, "zpy": 2, "abs": 3, "abx": 3, "aby": 3,
             "ind": 3, "izx": 2, "izy": 2, "rel": 2}
    legal = {
        "adc": "imm zp zpx abs abx aby izx izy", "and": "imm zp zpx abs abx aby izx izy",
        "asl": "acc zp zpx abs abx", "bit": "zp abs", "cmp": "imm zp zpx abs abx aby izx izy",
        "cpx": "imm zp abs", "cpy": "imm zp abs", "dec": "zp zpx abs abx",
        "eor": "imm zp zpx abs abx aby izx izy", "inc": "zp zpx abs abx", "jmp": "abs ind", "jsr": "abs",
        "lda": "imm zp zpx abs abx aby izx izy", "ldx": "imm zp zpy abs aby", "ldy": "imm zp zpx abs abx",
        "lsr": "acc zp zpx abs abx", "ora": "imm zp zpx abs abx aby izx izy", "rol": "acc zp zpx abs abx",
        "ror": "acc zp zpx abs abx", "sbc": "imm zp zpx abs abx aby izx izy",
        "sta": "zp zpx abs abx aby izx izy", "stx": "zp zpy abs", "sty": "zp zpx abs",
    }
    for m in "brk clc cld cli clv dex dey inx iny nop pha php pla plp rti rts sec sed sei tax tay tsx txa txs tya".split():
        legal[m] = "imp"
    for m in "bcc bcs beq bmi bne bpl bvc bvs".split():
        legal[m] = "rel"
    lines = []
    pc = 0x1000
    n = 0
    for m in sorted(legal):
        for mode in legal[m].split():
            n += 1
            v8 = (n * 7) & 0xff
            v16 = 0x100 + n * 37
            operand = {"imp": "", "acc": " a", "imm": " #$%02x" % v8, "zp": " $%02x" % v8,
                       "zpx": " $%02x,x" % v8, "zpy": " $%02x,y" % v8, "abs": " $%04x" % v16,
                       "abx": " $%04x,x" % v16, "aby": " $%04x,y" % v16, "ind": " ($%04x)" % v16,
                       "izx": " ($%02x,x)" % v8, "izy": " ($%02x),y" % v8,
                       "rel": " $%04x" % (pc + 2 * (n & 1))}[mode]
            lines.append(m + operand)
            pc += sizes[mode]
    end = pc - 1
    tmp = tempfile.mkdtemp()
    try:
        src = os.path.join(tmp, "ops.s")
        with open(src, "w") as f:
            f.write("        .setcpu \"6502\"\n        .org $1000\n")
            for l in lines:
                f.write("        " + l + "\n")
        cfg = os.path.join(tmp, "ops.cfg")
        with open(cfg, "w") as f:
            f.write("MEMORY { M: start = $1000, size = $1000, file = %O; }\nSEGMENTS { CODE: load = M; }\n")
        subprocess.run(["ca65", "-o", os.path.join(tmp, "ops.o"), src], check=True)
        subprocess.run(["ld65", "-C", cfg, "-o", os.path.join(tmp, "ref.bin"), os.path.join(tmp, "ops.o")],
                       check=True)
        ref = open(os.path.join(tmp, "ref.bin"), "rb").read()
        script = "a 1000\n" + "\n".join(lines) + "\n\nbsave \"mon.bin\" 0 1000 %04x\n" % end
        script += "bload \"ref.bin\" 0 2000\nd 2000 %04x\n" % (0x2000 + len(ref) - 1)
        # edge table
        script += ("f 3000 306f 0\na 3000 lda $10\n\na 3010 jmp $10\n\na 3020 lda $10,y\n\na 3030 lda #$100\n\n"
                   "a 3040 beq $3040\n\na 3050 beq $30d2\n\na 3060 noop : noop #$00 : noop $10 : asl\n"
                   "m 3000 306f\nx\n")
        rc, out = run(script, cwd=tmp)
        got = open(os.path.join(tmp, "mon.bin"), "rb").read() if os.path.exists(os.path.join(tmp, "mon.bin")) else b""
        firstdiff = next((i for i in range(min(len(got), len(ref))) if got[i] != ref[i]), None)
        check(got == ref, "assembled bytes equal ld65's (%d opcodes, %d/%d bytes, first difference at %r)"
              % (len(lines), len(got), len(ref), firstdiff), section(out, "a 1000", "bsave") or out[:3000])
        # disassembly against da65 (the monitor shows the copy at $2000)
        da = subprocess.run(["da65", "--cpu", "6502", "--start-addr", "0x2000", os.path.join(tmp, "ref.bin")],
                            stdout=subprocess.PIPE, check=True).stdout.decode()
        want = []
        for l in da.splitlines():
            l = l.split(";")[0].strip()
            if not l or l.startswith(".") or l.endswith(":") or "=" in l:
                continue
            l = re.sub(r"^L[0-9A-F]{4}:\s*", "", l)
            l = re.sub(r"\bL([0-9A-F]{4})\b", r"$\1", l)
            want.append(" ".join(l.lower().split()))
        have = [" ".join(m.lower().split()) for m in re.findall(r"\.C:2[0-9a-f]{3}   (?:[0-9A-F]{2} ){1,3}\s*(.*)", out)]
        mism = [(w, h) for w, h in zip(want, have) if w != h]
        check(len(have) >= len(want) and not mism, "disassembly equals da65 (%d lines)" % len(want),
              "\n".join("%s | %s" % x for x in mism[:10]))
        mem = section(out, ">C:3000", "(C:$")
        rows = {int(a, 16): b.split() for a, b in re.findall(r">C:(30[0-6]0) ((?:\s*[0-9a-f]{2}){16})", mem)}
        check(rows.get(0x3000, [])[:2] == ["a5", "10"], "LDA $10 is A5 10", mem)
        check(rows.get(0x3010, [])[:3] == ["4c", "10", "00"], "JMP $10 is 4C 10 00", mem)
        check(rows.get(0x3020, [])[:1] == ["00"] and rows.get(0x3030, [])[:1] == ["00"],
              "LDA $10,Y and LDA #$100 write nothing", mem)
        check(out.count("Instruction not valid.\n") >= 2, "invalid instructions reported", out)
        check(rows.get(0x3040, [])[:2] == ["f0", "fe"], "self-branch is F0 FE", mem)
        check("Branch offset too large.\n" in out and rows.get(0x3050, [])[:1] == ["00"], "130 ahead is too far", mem)
        check(rows.get(0x3060, [])[:6] == ["1a", "80", "00", "04", "10", "0a"], "NOOP forms and ASL A", mem)
    finally:
        shutil.rmtree(tmp)


# ----------------------------------------------------------- checkpoints
def fixture():
    p = os.path.join(PRG, "monitor", "montest.prg")
    if not os.path.exists(p):
        skip("montest.prg missing (cc65 not installed?)")
    return p


def raster(out_part):
    m = re.search(r"\.;[0-9a-f]{4} (?:[0-9a-f]{2} ){6}[01]{8} (\d{3}) (\d{3})", out_part)
    return (int(m.group(1)), int(m.group(2))) if m else None


def group_checkpoints():
    prg = fixture()
    A, B, AFTER, SUB, ILOOP = 0xC020, 0xC02F, 0xC032, 0xC038, 0xC128
    # checkpoint 1 is the initial breakpoint at the reset vector
    script = ("load \"%s\" 0\nbreak %04x\nbreak %04x\ng c000\nr\nwatch store 0400 07e7\nx\ndel 4\nx\nr\n"
              % (prg, A, B)
              + "del\nuntil %04x\nbreak\n" % SUB
              + "del\nbreak %04x\nx\nm 0401 0401\nignore 6\nx\nm 0401 0401\n" % AFTER
              + "del\ntrace %04x\nbreak %04x\nx\ncond 8 if .a == $33 || ( .x != 0 )\n" % (AFTER, AFTER)
              + "del\nbreak 1000\nbreak 1100\nbreak 0f00 2000\n> 1000 ea 4c 00 10\ng 1000\n"
              + "del\nbreak 1000\ncommand 12 \"del\"\nx\nbreak\n"
              + "break %04x\ng %04x\nn\nn\n" % (B, A)
              + "del\nbreak %04x\ng c100\n" % ILOOP + "del\n" + "n\n" * 120 + "x\n")
    rc, out = run(script, frames=120)
    check(rc == 0, "checkpoint session ends normally", out)
    ra = raster(section(out, "#2 (Break)", "#4 (Watch-store)"))
    rb = raster(section(out, "#3 (Break)", "Deleting all"))
    check(ra is not None and rb is not None and (rb[0] - ra[0]) * 63 + rb[1] - ra[1] == 21,
          "raster difference between the two breaks is 21 cycles (%r %r)" % (ra, rb), out)
    check(re.search(r"#4 \(Watch-store\) \.C:c026 ", out) is not None, "store watch stops after the store", out)
    seg = section(out, "UNTIL: 5 C:$%04x   enabled" % SUB, "BREAK: 6")
    check("#5 (Break) .C:%04x" % SUB in seg and "No breakpoints are set" in seg, "until stops once", seg or out)
    seg = section(out, "BREAK: 6", "TRACE:")
    vals = re.findall(r">C:0401 ([0-9a-f]{2})", seg)
    check(len(vals) == 2 and (int(vals[1], 16) - int(vals[0], 16)) & 0xff == 2, "ignore 1 skips one crossing", seg)
    check("Ignoring the next 1 crossings of breakpoint #6\n" in out, "ignore message", out)
    seg = section(out, "TRACE: 7", "Deleting all")
    check("#7 (Trace) .C:%04x" % AFTER in seg and "#8 (Break) .C:%04x" % AFTER in seg,
          "break and trace at one address both print", seg or out)
    check("Setting breakpoint 8 condition to: .A == 51 || ( .X != 0 )\n" in out, "condition printed", out)
    seg = section(out, "BREAK: 11 C:$0f00-$2000", "Deleting all")
    check("#9 (Break) .C:1000" in seg and "#11 (Break) .C:1000" in seg and "#10 (" not in seg,
          "all covering checkpoints tested", seg or out)
    seg = section(out, "BREAK: 12 C:$1000", "BREAK: 13")
    check("Executing: del\n" in seg and "#12 (Break)" in seg and "No breakpoints are set" in seg,
          "a checkpoint command deletes checkpoints", seg or out)
    seg = section(out, "#13 (Break)", "Deleting all")
    check(re.search(r"\n\.C:%04x   " % AFTER, seg) is not None, "next steps over the JSR", seg or out)
    tail = out[out.rfind("#14 (Break)"):]
    stops = [int(a, 16) for a in re.findall(r"\n\.C:([0-9a-f]{4})   ", tail)]
    check(len(stops) >= 120 and all(ILOOP <= a < ILOOP + 5 for a in stops), "next steps over IRQs", tail[:3000])


# ---------------------------------------------------------------- resume
def clocks(out):
    """(address, raster position in cycles) of every breakpoint stop followed by `r`."""
    stops = []
    for m in re.finditer(r"#\d+ \(Break\) \.C:([0-9a-f]{4}) [^#]*?\n\.;[0-9a-f]{4} (?:[0-9a-f]{2} ){6}[01]{8} (\d{3}) (\d{3})",
                         out, re.S):
        stops.append((int(m.group(1), 16), int(m.group(2)) * 63 + int(m.group(3))))
    return stops


def group_resume():
    # INC $C100 (6 cycles), then a JMP onto the next breakpoint. A register
    # changed at the first stop is taken once: the INC runs once and the
    # machine stops at $C003. A goto onto a breakpoint stops there at once.
    script = ("a c000 inc $c100\njmp $c003\n\n> c100 00\nbreak c000\nbreak c003\ng c000\nr\n"
              "r a = 1\nx\nr\nm c100 c100\n"
              "g c000\nr\nm c100 c100\nx\nr\nm c100 c100\ndel\nx\n")
    rc, out = run(script)
    check(rc == 0, "resume session ends normally", out)
    stops = clocks(out)
    check([a for a, _ in stops] == [0xc000, 0xc003, 0xc000, 0xc003],
          "stops at $C000, $C003, the goto target $C000, $C003 (%r)" % stops, out)
    vals = re.findall(r">C:c100 ([0-9a-f]{2})", out)
    check(vals == ["01", "01", "02"], "each INC runs once (%r)" % vals, out)
    check(re.search(r"\.;c003 01 ", out) is not None, "A changed in the monitor is kept", out)
    if len(stops) == 4:
        d = [stops[i + 1][1] - stops[i][1] for i in range(3)]
        check(d == [6, 0, 6], "cycles between the stops: INC, nothing for the goto, INC (%r)" % d, out)


# ---------------------------------------------------------- memory, files
def group_memory_files():
    tmp = tempfile.mkdtemp()
    try:
        open(os.path.join(tmp, "prog.prg"), "wb").write(bytes([0x01, 0x08]) + bytes(range(10, 60)))
        script = ("f 1000 100f 0\nf 1000 1004 1 2\nm 1000 1004\n> 1100 $1234\nm 1100 1101\n"
                  "f 1200 12ff 0\n> 1200 1 2 3 4 5 6 7 8\nt 1200 12fe 1201\nm 1200 120f\n"
                  "> 1300 11 22 33 44 11 99 33\nh 1300 1306 11 xx 33\n~ +300\n"
                  "f 1400 1407 5 zz\nf 1400 1401 7\nm 1400 1401\n"
                  "f 1500 15ff 0\n" + "> 1500 " + " ".join(["1"] * 257) + "\nm 1500 1500\n"
                  "save \"s.prg\" 0 1000 100f\nbsave \"b.bin\" 0 1000 100f\n"
                  "bload \"s.prg\" 0 2000\nload \"s.prg\" 0 3000\n> 2b 01 08\nload \"prog.prg\" 0\nm 002b 002e\n"
                  "m 2000 200f\nm 3000 300f\nx\n")
        rc, out = run(script, cwd=tmp)
        check(">C:1000 01 02 01 02  01 " in out, "fill repeats the data", out)
        check(">C:1100 34 12 " in out, "> writes a word low byte first", out)
        check(">C:1200 01 01 02 03  04 05 06 07  08 00" in out, "move copies without smearing", out)
        check("1300\n1304\n" in out and "1302\n" not in section(out, "h 1300", "+300"), "hunt with wildcard", out)
        check("+300\n$012c\n0454\n" in out and "1 00101100\n" in out, "~ +300", out)
        check(">C:1400 07 07 " in out, "a failed line's data never reach the next fill", out)
        check("Data list too long.\n" in out and ">C:1500 00 " in out, "over-long data list writes nothing", out)
        s = open(os.path.join(tmp, "s.prg"), "rb").read()
        b = open(os.path.join(tmp, "b.bin"), "rb").read()
        check(s == bytes([0, 0x10, 1, 2, 1, 2, 1]) + bytes(11) and b == s[2:], "save and bsave files", repr((s, b)))
        check(re.search(r">C:2000 00 10 01 02", out) is not None, "bload keeps the address bytes", out)
        check(re.search(r">C:3000 01 02 01 02", out) is not None, "load at a given address", out)
        check(re.search(r">C:002b 01 08 33 08 ", out) is not None, "a $0801 load sets the BASIC pointers", out)
    finally:
        shutil.rmtree(tmp)


def group_disk():
    if shutil.which("cc1541") is None:
        skip("cc1541 missing")
    tmp = tempfile.mkdtemp()
    try:
        data = bytes([0x00, 0xc0]) + bytes((i * 3) & 0xff for i in range(300))
        open(os.path.join(tmp, "f.prg"), "wb").write(data)
        subprocess.run(["cc1541", "-n", "mon", "-i", "mt", "-f", "f", "-w", "f.prg", "t.d64"], cwd=tmp,
                       check=True, stdout=subprocess.DEVNULL)
        script = ("attach \"t.d64\" 8\nload \"F\" 8\nm c12a c12b\nbr +18 0\nbr +18 0 4000\nm 4000 40ff\n"
                  "@s:F\nattach \"nosuch.d64\" 8\nattach \"x\" 7\nx\n")
        bam = open(os.path.join(tmp, "t.d64"), "rb").read()[0x16500:0x16600]
        rc, out = run(script, cwd=tmp)
        check(re.search(r"to C12C \(12c bytes\)", out) is not None, "load through unit 8 stores the last byte", out)
        check(re.search(r">C:c12a %02x %02x" % (data[-2], data[-1]), out) is not None, "last bytes loaded", out)
        rows = re.findall(r">00([0-9a-f]{2})((?:\s+[0-9a-f]{2})+)", out)
        shown = b"".join(bytes(int(x, 16) for x in r[1].split()) for r in rows[:16])
        check(len(shown) == 256 and shown == bam, "block read shows the BAM", out)
        mem = b"".join(bytes(int(x, 16) for x in r.split()[:16])
                       for r in re.findall(r">C:40[0-9a-f]{2} ((?:\s*[0-9a-f]{2}){16})", out))
        check(len(mem) == 256 and mem == bam, "block read to memory", out)
        listing = subprocess.run(["cc1541", "t.d64"], cwd=tmp, stdout=subprocess.PIPE).stdout.decode("latin-1")
        check('"f"' not in listing.lower(), "@s:F scratched the file", listing)
        check("Failed.\n" in out and "Unknown device 7.\n" in out, "attach failures", out)
    finally:
        shutil.rmtree(tmp)


def group_labels():
    tmp = tempfile.mkdtemp()
    try:
        with open(os.path.join(tmp, "evil.lbl"), "w") as f:
            f.write("al c:1000 .ok\nbsave \"pwned\" 0 0 ff\nquit\n")
        for i in range(9):
            with open(os.path.join(tmp, "p%d.txt" % i), "w") as f:
                f.write("p +%d\npb \"p%d.txt\"\n" % (i, i + 1))
        with open(os.path.join(tmp, "crlf.txt"), "w") as f:
            f.write("p +41\r\np +42")
        script = ("al c:1000 .start\nal c:1000 .loop\nal 10:0500 .ten\nal 11:0600 .eleven\nal c:ffd2 .chrout\n"
                  "sl \"c.lbl\"\ndev 10:\nsl \"10.lbl\"\ndev 11:\nsl \"11.lbl\"\ndev c:\n"
                  "dl .start\ndl .loop\ndl .chrout\ndl 10:.ten\ndl 11:.eleven\nshl\n"
                  "ll \"c.lbl\"\nll \"10.lbl\"\nll \"11.lbl\"\nshl\nshl 10:\nshl 11:\n"
                  "ll \"evil.lbl\"\n"
                  "> 8:0300 20 d2 ff\nd 8:0300 0302\n"
                  "pb \"p0.txt\"\npb \"crlf.txt\"\n"
                  "record \"rec.txt\"\np +5\nstop\np +6\nx\n")
        rc, out = run(script, cwd=tmp, args=["-truedrive", "-drive8type", "1542"])
        check("Warning: label(s) for address $1000 already exist.\n" in out, "second label warns", out)
        lst = section(out, "ll \"11.lbl\"", "Not a label") or out
        check("$1000 .start\n$1000 .loop\n" in out, "labels reloaded in reversed order", out)
        check("$0500 .ten\n" in out and "$0600 .eleven\n" in out, "labels of units 10 and 11 round-trip", out)
        check(open(os.path.join(tmp, "10.lbl")).read() == "al 10:0500 .ten\n", "label file format", out)
        check(not os.path.exists(os.path.join(tmp, "pwned")) and rc == 0, "a label file runs no other command", out)
        check(".8:0300   20 D2 FF   JSR .chrout" in out, "computer label in drive disassembly", out)
        check("\t8\n" not in out and "\t7\n" in out and "Playback for `p8.txt' failed (recursion > 8).\n" in out,
              "ninth nested playback refused", out)
        check("\t41\n\t42\n" in out, "CRLF command file, last line whole", out)
        rec = open(os.path.join(tmp, "rec.txt")).read()
        check(rec == "p +5\nstop\n", "recording up to stop", rec)
    finally:
        shutil.rmtree(tmp)


def drive_reset_vector():
    rom = os.path.join(ROMS, "d1541II")
    if not os.path.exists(rom):
        skip("ROM d1541II missing in VIZO_ROMS=" + ROMS)
    data = open(rom, "rb").read()
    return data[-4] | (data[-3] << 8)


def group_drive():
    vec = drive_reset_vector()
    lo, hi = vec & 0xff, vec >> 8
    script = ("m 8:fffc fffd\n> 8:0300 ea\nm 8:0300 0300\ndev 10:\ndev 8:\ncpu z80\n"
              "break 8:%04x\nreset 8\nx\n" % vec)
    rc, out = run(script, args=["-truedrive", "-drive8type", "1542"], frames=60)
    check(re.search(r">8:fffc %02x %02x" % (lo, hi), out) is not None, "drive ROM vector", out)
    check(">8:0300 ea" in out, "drive RAM write reads back", out)
    check("(10:$" in out, "dev 10: changes the prompt", out)
    check("This device (Disk8) supports the following CPU types: 6502\n" in out, "cpu z80", out)
    check("(8:$%04x) " % vec in out, "drive break after reset 8", out)


def group_drive_resume():
    # The same as the computer's resume on drive 8, stopped at its reset: a
    # goto onto a breakpoint stops there before the INC at it runs.
    vec = drive_reset_vector()
    script = ("break 8:%04x\nx\na 8:0500 inc $0600\njmp $0503\n\n> 8:0600 00\nbreak 8:0500\nbreak 8:0503\n"
              "g 8:0500\nm 8:0600 0600\nx\nm 8:0600 0600\ng 8:0500\nm 8:0600 0600\nx\nm 8:0600 0600\ndel\nx\n" % vec)
    rc, out = run(script, args=["-truedrive", "-drive8type", "1542"], frames=60)
    check(rc == 0, "drive resume session ends normally", out)
    stops = [int(a, 16) for a in re.findall(r"#\d+ \(Break\) \.8:([0-9a-f]{4}) ", out)]
    check(stops == [vec, 0x0500, 0x0503, 0x0500, 0x0503],
          "stops at the reset, the goto target $0500, $0503, $0500, $0503 (%r)" % stops, out)
    vals = re.findall(r">8:0600 ([0-9a-f]{2})", out)
    check(vals == ["00", "01", "01", "02"], "each INC runs once, none before a goto's stop (%r)" % vals, out)


GROUPS = {"session": group_session, "settings": group_settings, "refused": group_refused, "resume": group_resume, "assembler": group_assembler, "checkpoints": group_checkpoints,
          "memory": group_memory_files, "disk": group_disk, "labels": group_labels, "drive": group_drive,
          "drive_resume": group_drive_resume}
GROUPS[GROUP]()
sys.exit(1 if FAILS else 0)
