// The menu as a user works it: the program headless in a temporary
// directory, steered by a button script, its LCD read back from PNG shots.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "program_run.h"

namespace {

const std::string media = test_media("real");
const std::string marker_prg = VIZO_PRG_DIR "/arch/unix/gp2x_menu/menumark.prg";

/* Button presses and host keys, one event a frame (or menu step). */
struct Script {
    // Frame number of the next event.
    long f;
    std::string text;

    explicit Script(long start) : f(start) {}
    Script &at(const std::string &cmd)
    {
        // The number moves on after each event, so no two events share a frame: from 200,
        // press("B") writes "200 down B" and "201 up B" and leaves f at 202.
        text += std::to_string(f++) + " " + cmd + "\n";
        return *this;
    }
    Script &press(const char *button, int times = 1)
    {
        for (int i = 0; i < times; i++) {
            at(std::string("down ") + button);
            at(std::string("up ") + button);
        }
        return *this;
    }
    Script &wait(long frames)
    {
        // Writes nothing; the gap appears as a jump in the next event's number.
        f += frames;
        return *this;
    }
    Script &shot(const std::string &file)
    {
        return at("shot " + file);
    }
    /* A host key down for one frame only. */
    Script &tap(const std::string &name)
    {
        return at("key " + name + " down").at("key " + name + " up");
    }
    Script &key(const std::string &name, bool shift = false)
    {
        // Shift goes down a step before the key and comes up after it, so the key is never seen
        // without it. A plain key takes 4 frames and a shifted one 8, which makes "HELLO" 20
        // frames long.
        if (shift) {
            at("key Left Shift down").wait(1);
        }
        at("key " + name + " down").wait(1).at("key " + name + " up").wait(1);
        if (shift) {
            at("key Left Shift up").wait(1);
        }
        return *this;
    }
    /* Types capitals, digits, punctuation and Return (\n) on the host's US
       layout through the symbolic keymap. */
    Script &type(const std::string &s)
    {
        // The two strings pair up by position: '"' is Shift with ''', '$' is Shift with '4', ':'
        // is Shift with ';'. A further shifted character has to be added to both, or it is sent as
        // a key name of its own.
        const std::string shifted = "\"$():", base = "'490;";
        for (char c : s) {
            size_t k = shifted.find(c);
            if (k != std::string::npos) {
                key(std::string(1, base[k]), true);
            } else if (c == ' ') {
                key("Space");
            } else if (c == '\n') {
                key("Return");
            } else {
                key(std::string(1, c));
            }
        }
        return *this;
    }
};

/* The 26 rows as drawn. */
const char *const rows[26] = {
    "Autostart image...", "Browse d64...", "Attach unit8...", "Attach unit9...",
    "Attach cartridge...", "Detach cartridge", "Cartridge freeze", "Datasette play",
    "Datasette stop", "Reset machine", "Datasette record", "Datasette rew/ff",
    "Save snapshot", "Keymapping", "GP2X Joystick in port", "USB Joystick 1 in port",
    "USB Joystick 2 in port", "Frameskip", "Warp mode", "True drive emulation", "Virtual devices",
    "SID engine", "Display scaling", "Display centred", "CPU speed", "Exit Vizo",
};

/* Frames until the READY. prompt takes keys. */
const long boot_frames = 200;

// Adds to ProgramRun what the menu tests share: a settings folder, a scripted run that ends with
// quit, a stricter message check and a disk holding the marker program. The tests build a Script,
// run it, and then judge the output text, the exit status and the pictures the script asked for.
class MenuRun : public ProgramRun {
protected:
    void SetUp() override
    {
        ProgramRun::SetUp();
        // A skip or fatal failure in the base class only returns from its own SetUp, so it has to
        // be looked for here before the directory is used.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        // Made before the program starts, so that ".vizo" is in the file requester from the first
        // run; the DOWN counts in the tests include it.
        mkdir((dir + "/.vizo").c_str(), 0755);
    }
    /* Runs the program with the script; its exit status. */
    int run(const Script &s, const std::string &args = "-warp", const std::string &shot = "end.png")
    {
        // The quit event is added to the file and not to the script, so one Script can be run
        // several times. The stream is a temporary that closes at the end of this statement,
        // before the program opens the file.
        std::ofstream(dir + "/script.txt") << s.text << s.f + 1 << " quit\n";
        // The single quotes keep the shell from replacing $$ with its process number. The caller's
        // arguments come last, after this -directory.
        return run_program("VIZO_HW_SCRIPT=script.txt VIZO_HW_SHOT=" + shot, "-directory '" + roms + ":$$' " + args);
    }
    /* The messages at the top of the LCD, and no "Cannot" line below them. */
    void expect_messages(const Lcd &lcd, const std::vector<std::string> &messages)
    {
        // Hides the base class's check and carries on from the y it returns, so a message too many
        // fails the test as well as a missing one.
        int y = ProgramRun::expect_messages(lcd, messages);
        EXPECT_EQ(lcd.text(0, y, 40).find("Cannot"), std::string::npos);
    }
    bool copy(const std::string &from, const std::string &to)
    {
        // The target is relative to the test's directory, and a folder named in it must exist
        // already, as cp does not create one.
        return std::system(("cp '" + from + "' '" + dir + "/" + to + "'").c_str()) == 0;
    }
    bool make_marker_disk()
    {
        // False for a missing program or tool lets the tests skip instead of failing.
        if (!exists(marker_prg) || !have_tool("cc1541")) {
            return false;
        }
        // Runs inside the test's directory so that marker.d64 lands where the program starts. The
        // disk's name, 'marker', is what a directory listing shows later.
        std::string cmd = "cd '" + dir + "' && cc1541 -q -n 'marker' -i 'mk' -f 'menumark' -w '"
                          + marker_prg + "' marker.d64 > /dev/null";
        return std::system(cmd.c_str()) == 0;
    }
    /* The file requester's row of an entry: its index in the sorted list. */
    static Script &open_menu(Script &s)
    {
        // SELECT also leaves the menu, so this must only be called while the machine is running.
        // The script comes back by reference for chaining.
        return s.press("SELECT");
    }
};

TEST_F(MenuRun, AutostartFromTheRequester)
{
    // The disk must exist before the run, since the requester lists the directory while the script
    // plays.
    if (!make_marker_disk()) {
        GTEST_SKIP() << "cc1541 or the marker program is missing";
    }
    Script s(boot_frames);
    // The cursor starts on row 0, so B alone opens the autostart requester. The menu's picture is
    // taken before that press.
    open_menu(s).shot("menu.png").press("B").shot("req.png");
    /* ".", "..", ".vizo", "err.txt", "marker.d64" */
    s.press("DOWN", 4).press("B").wait(600);
    ASSERT_EQ(run(s), 0) << err;

    Lcd menu = shot("menu.png");
    // Labels start at x = 32. Values start at x = 200 on rows 11 and 21 to 24 and at 224
    // elsewhere, so a label may span (200 - 32) / 8 = 21 cells or 24 before it would run into its
    // value.
    for (int r = 0; r < 26; r++) {
        EXPECT_EQ(menu.text(32, 16 + 8 * r, r == 11 || (r >= 21 && r <= 24) ? 21 : 24), rows[r]) << "row " << r;
    }
    struct Value {
        int row, x;
        const char *text;
    } values[] = { { 11, 200, "000" }, { 14, 224, "2" }, { 17, 224, "auto" }, { 18, 224, "On" }, { 19, 224, "On" },
                   { 20, 224, "On" }, { 21, 200, "Sorvu" }, { 22, 200, "1:1" },
                   { 23, 200, "on" }, { 24, 200, "650mhz" } };
    for (const Value &v : values) {
        EXPECT_EQ(menu.text(v.x, 16 + 8 * v.row, 8), v.text) << "row " << v.row;
    }
    /* the cursor row on the highlight, all others on the background */
    unsigned int bg = menu.cell_bg(32, 16 + 8);
    // Row 1 supplies the plain background, which the cursor on row 0 must differ from.
    EXPECT_NE(menu.cell_bg(32, 16), bg);
    for (int r = 1; r < 26; r++) {
        EXPECT_EQ(menu.cell_bg(40, 16 + 8 * r), bg) << "row " << r;
    }

    Lcd req = shot("req.png");
    EXPECT_EQ(req.text(32, 8, 24), "B=load/browse, Y=unzip");
    EXPECT_EQ(req.text(32, 16, 8), ".");
    // menu.png is listed because its shot came before the requester opened; req.png is absent
    // because the list was already read when that shot was taken.
    const char *const listed[] = { ".", "..", ".vizo", "err.txt", "marker.d64", "menu.png",
                                   "out.txt", "script.txt" };
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(req.text(80, 24 + 8 * i, 24), listed[i]) << i;
        // The first three entries are folders and carry the mark; the column is blank for files.
        EXPECT_EQ(req.text(32, 24 + 8 * i, 5), i < 3 ? "<DIR>" : "") << i;
    }
    // The row after the eighth entry must be empty, so an unexpected file in the directory fails
    // here.
    EXPECT_EQ(req.text(32, 24 + 8 * 8, 30), "");

    EXPECT_NE(out.find("Autodetecting image type of `./marker.d64'."), std::string::npos) << out;
    EXPECT_NE(out.find("recognized as disk image"), std::string::npos);
    Lcd end = shot("end.png");
    // The text can only come from the disk's program having run, which shows that autostart went
    // all the way through.
    EXPECT_GE(end.find_c64(chargen, "MENU MARK"), 0) << "the marker is not on the screen";
}

TEST_F(MenuRun, BrowseTypesTheProgramsOwnName)
{
    NEED_MEDIA("real/openroms-testdisk.d64");
    ASSERT_TRUE(copy(media + "/openroms-testdisk.d64", "disk.d64"));
    // Row 1 browses a disk: after the image is picked its directory is shown, and a further B
    // loads the entry under the cursor.
    Script s(boot_frames);
    /* ".", "..", ".vizo", "disk.d64" */
    open_menu(s).press("DOWN").press("B").press("DOWN", 3).press("B").shot("browse.png");
    // LIST is typed after the load has had 900 frames, so that the program itself, and not just
    // the LOAD line, is checked.
    s.press("B").wait(900).shot("loaded.png").type("LIST\n").wait(100);
    ASSERT_EQ(run(s), 0) << err;

    Lcd b = shot("browse.png");
    EXPECT_EQ(b.text(32, 16, 20), "0 \"TEST DISK       \"");
    EXPECT_EQ(b.text(32, 24, 30), "3     \"ROMEO & JULIET  \"  PRG");
    EXPECT_EQ(b.text(32, 32, 30), "1     \"TEST            \"  PRG");
    // The cursor rests on the first entry, so its background differs from that of the second.
    EXPECT_NE(b.cell_bg(32, 24), b.cell_bg(32, 32));

    EXPECT_NE(out.find("Loading program 'ROMEO & JULIET'\n"), std::string::npos) << out;
    Lcd loaded = shot("loaded.png");
    // The listing pads names to 16 characters, while the typed LOAD must carry the 14 of the real
    // name; padding before the closing quote would make this search fail.
    EXPECT_GE(loaded.find_c64(chargen, "LOAD\"ROMEO & JULIET\",8,1:"), 0) << "no unpadded LOAD";
    Lcd end = shot("end.png");
    EXPECT_GE(end.find_c64(chargen, "33 REM"), 0) << "the program is not listed";
}

TEST_F(MenuRun, CancelledAutostartThenAttachOnlyAttaches)
{
    NEED_MEDIA("real/openroms-testdisk.d64");
    ASSERT_TRUE(copy(media + "/openroms-testdisk.d64", "disk.d64"));
    // Rows 2 and 3 attach to units 8 and 9, and each LOAD asks the matching unit for its
    // directory.
    struct Case {
        int row;
        const char *load;
    } cases[] = { { 2, "LOAD\"$\",8\n" }, { 3, "LOAD\"$\",9\n" } };
    for (const Case &c : cases) {
        Script s(boot_frames);
        // B then X opens and cancels the autostart requester. What follows must be a plain attach,
        // so nothing of the cancelled choice may still take effect.
        open_menu(s).press("B").press("X").press("DOWN", c.row).press("B").press("DOWN", 3).press("B");
        s.wait(20).type(c.load).wait(600).type("LIST\n").wait(60);
        ASSERT_EQ(run(s), 0) << err;
        // Autostart prints this word when it examines an image, so its absence shows that the disk
        // was only attached.
        EXPECT_EQ(out.find("Autodetecting"), std::string::npos) << "row " << c.row;
        Lcd end = shot("end.png");
        // LIST shows the disk's name in reverse, after a 0, a blank and a quote, hence column 3.
        EXPECT_GE(end.find_c64(chargen, "TEST DISK", 3, true), 0) << "row " << c.row;
        EXPECT_GE(end.find_c64(chargen, "3    \"ROMEO & JULIET\""), 0) << "row " << c.row;
    }
}

TEST_F(MenuRun, SnapshotsAreNumberedAndLoadAgain)
{
    // The screenshot beside the snapshot is a BMP, which load_any decodes with convert.
    if (!have_tool("convert")) {
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    }
    Script s(boot_frames);
    s.type("HELLO").wait(10);
    // Row 12 is "Save snapshot". HELLO was typed without Return, so it stays on the screen as a
    // mark to look for after loading.
    open_menu(s).press("DOWN", 12).press("B").wait(50);
    ASSERT_EQ(run(s), 0) << err;
    EXPECT_TRUE(exists(dir + "/snapshots/0000.sna"));
    Lcd lcd = shot("end.png");
    EXPECT_GE(lcd.find_c64(chargen, "HELLO"), 0);
    Lcd bmp;
    ASSERT_TRUE(bmp.load_any(dir + "/snapshots/screen0000.bmp"));
    // The BMP need not have the LCD's size or offset, so the text is looked for at any pixel.
    EXPECT_TRUE(bmp.find_c64_anywhere(chargen, "HELLO"));
    EXPECT_TRUE(bmp.find_c64_anywhere(chargen, "READY."));

    /* the lowest free number */
    std::ofstream(dir + "/snapshots/0001.sna") << "x";
    // The same script runs again with 0000 and 0001 taken. The picture has to follow the
    // snapshot's number: screen0001.bmp is free, yet must stay unused.
    ASSERT_EQ(run(s), 0) << err;
    EXPECT_TRUE(exists(dir + "/snapshots/0002.sna"));
    EXPECT_TRUE(exists(dir + "/snapshots/screen0002.bmp"));
    EXPECT_FALSE(exists(dir + "/snapshots/screen0001.bmp"));

    /* ".", "..", ".vizo", "snapshots"; there ".", "..", "0000.sna" */
    Script again(boot_frames);
    // Autostart on row 0 opens the requester; the third DOWN reaches the snapshots folder, and two
    // more inside it reach 0000.sna.
    open_menu(again).press("B").press("DOWN", 3).press("B").press("DOWN", 2).press("B").wait(50);
    ASSERT_EQ(run(again), 0) << err;
    // This script types nothing, so HELLO can only come from the snapshot.
    EXPECT_GE(shot("end.png").find_c64(chargen, "HELLO"), 0) << "the snapshot's screen is not back";
}

/* With the machine's ROMs alone no slot runs a drive; its snapshot still
   loads again, from the command line as a user resumes it. */
TEST_F(MenuRun, SnapshotWithoutDriveRomsLoadsAgain)
{
    mkdir((dir + "/romsonly").c_str(), 0755);
    // The macro expands to a list of names, so the loop copies each ROM the machine needs and no
    // drive ROM.
    for (const char *rom : { TEST_MACHINE_ROMS }) {
        ASSERT_TRUE(copy(roms + "/" + rom, std::string("romsonly/") + rom));
    }
    // The path is relative because the program runs inside the test's directory.
    const std::string only = "-warp -directory ./romsonly";
    Script s(boot_frames);
    s.type("HELLO").wait(10);
    open_menu(s).press("DOWN", 12).press("B").wait(50);
    ASSERT_EQ(run(s, only), 0) << err;
    ASSERT_TRUE(exists(dir + "/snapshots/0000.sna"));
    // Makes sure that the run really had no drive ROM; with one found, the rest would not test
    // this case.
    EXPECT_NE(out.find("No ROM image found at all"), std::string::npos) << out;

    // No events at all: the script file holds only "51 quit", enough frames for the snapshot to
    // load and the screen to be drawn.
    Script resume(50);
    ASSERT_EQ(run(resume, only + " snapshots/0000.sna"), 0) << err;
    EXPECT_NE(out.find("Restoring snapshot."), std::string::npos) << out;
    EXPECT_EQ(err.find("Cannot load snapshot"), std::string::npos) << err;
    EXPECT_GE(shot("end.png").find_c64(chargen, "HELLO"), 0) << "the snapshot's screen is not back";
}

/* A unit the virtual drive serves, also where a true drive has no DOS ROM:
   the menu's snapshot leaves its disk out and names it; given with the
   snapshot, the disk stays in the unit. */
TEST_F(MenuRun, SnapshotOfAVirtualDriveNeedsItsDisk)
{
    if (!make_marker_disk()) {
        GTEST_SKIP() << "cc1541 or the marker program is missing";
    }
    // Two ROM folders: romsonly has no drive ROM, nodos1541 gets the machine's ROMs and below also
    // those of other drives, so that just the 1541's is absent there.
    mkdir((dir + "/romsonly").c_str(), 0755);
    mkdir((dir + "/nodos1541").c_str(), 0755);
    for (const char *rom : { TEST_MACHINE_ROMS }) {
        ASSERT_TRUE(copy(roms + "/" + rom, std::string("romsonly/") + rom));
        ASSERT_TRUE(copy(roms + "/" + rom, std::string("nodos1541/") + rom));
    }
    for (const char *rom : { "d1541II", "dos1571" }) {
        // These ROMs are optional, and a missing one does not stop the test.
        if (exists(roms + "/" + rom)) {
            ASSERT_TRUE(copy(roms + "/" + rom, std::string("nodos1541/") + rom));
        }
    }
    const std::string needs = "The snapshot needs its disk image in unit 8: attach it with -8 FILE.";
    struct Case {
        const char *what;
        const char *args;
    } cases[] = {
        { "no DOS ROM for the 1541", "-warp -directory ./nodos1541" },
        { "no drive ROM at all", "-warp -directory ./romsonly" },
        { "true drives off", "-warp -directory ./nodos1541 +truedrive" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Without this the second case would save as 0001.sna, while the checks below look for
        // 0000.sna.
        std::system(("rm -rf '" + dir + "/snapshots'").c_str());
        Script s(boot_frames);
        open_menu(s).press("DOWN", 12).press("B").wait(50);
        // The snapshot is saved with the disk attached; the two runs after it load that file,
        // first without the disk and then with it.
        ASSERT_EQ(run(s, std::string(c.args) + " -8 marker.d64"), 0) << err;
        ASSERT_TRUE(exists(dir + "/snapshots/0000.sna"));

        Script alone(50);
        ASSERT_EQ(run(alone, std::string(c.args) + " snapshots/0000.sna"), 0) << err;
        EXPECT_NE(out.find("Restoring snapshot."), std::string::npos) << out;
        // Nothing is pressed in this run, so the message must still be on the last picture.
        expect_messages(shot("end.png"), { needs });

        Script with(300);
        // The key buffer loads and lists the directory of unit 8, with \0d as Return. 300 frames
        // leave time for it, and the single quotes keep the shell away from the $.
        ASSERT_EQ(run(with, std::string(c.args) + " -8 marker.d64 -keybuf 'load\"$\",8\\0dlist\\0d' snapshots/0000.sna"),
                  0) << err;
        EXPECT_EQ(err.find("ui_error: "), std::string::npos) << err;
        Lcd end = shot("end.png");
        EXPECT_GE(end.find_c64(chargen, "MARKER", 3, true), 0) << "unit 8 does not list marker.d64";
        // The host folder contains "snapshots", so that name in the listing would mean that the
        // unit serves the folder and not the disk image.
        EXPECT_FALSE(end.find_c64_anywhere(chargen, "\"SNAPSHOTS\"")) << "unit 8 lists the host folder";
    }
}

TEST_F(MenuRun, ExitSavesTheSettingsTheNextRunReads)
{
    // A section of another machine with a contrary WarpMode; it must come through the save
    // unchanged.
    std::ofstream(dir + "/.vizo/ridori") << "[C128]\nWarpMode=0\n";
    Script s(boot_frames);
    // Row 17 is Frameskip. Two steps right from "auto" store RefreshRate=2, which the next run's
    // menu shows as "1".
    open_menu(s).press("DOWN", 17).press("RIGHT", 2);
    // Walks rows 18 to 20: warp on, true drive on, virtual devices off. The next statement changes
    // the SID engine on row 21 and goes 4 further down to "Exit Vizo" on row 25.
    s.press("DOWN").press("RIGHT").press("DOWN").press("RIGHT").press("DOWN").press("LEFT");
    s.press("DOWN").press("LEFT").press("DOWN", 4).press("B");
    // The empty arguments replace the default "-warp", so warp mode is set by the menu and the
    // settings file alone.
    ASSERT_EQ(run(s, ""), 0) << err;
    std::string saved = slurp(dir + "/.vizo/ridori");
    EXPECT_NE(saved.find("[C128]\nWarpMode=0\n"), std::string::npos) << saved;
    size_t at = saved.find("[C64]\n");
    ASSERT_NE(at, std::string::npos) << saved;
    // Cuts out the section up to the next header, or to the end of the text if none follows. The
    // added newline lets the last line match a pattern that ends in one.
    std::string c64 = saved.substr(at, saved.find("\n[", at + 1) - at) + "\n";
    // The newlines on both sides make each pattern a whole line, so "RefreshRate=2" cannot match
    // "RefreshRate=25".
    for (const char *line : { "\nRefreshRate=2\n", "\nWarpMode=1\n", "\nDriveTrueEmulation=1\n",
                              "\nVirtualDevices=0\n", "\nSidEngine=0\n" }) {
        EXPECT_NE(c64.find(line), std::string::npos) << line << " not in\n" << c64;
    }

    // A fresh script without any changes: what the menu shows now was read from the saved file.
    Script next(boot_frames);
    open_menu(next).shot("menu.png");
    ASSERT_EQ(run(next, ""), 0) << err;
    Lcd menu = shot("menu.png");
    struct Value {
        int row, x;
        const char *text;
    } values[] = { { 17, 224, "1" }, { 18, 224, "On" }, { 19, 224, "On" }, { 20, 224, "Off" },
                   { 21, 200, "RuveDED" } };
    for (const Value &v : values) {
        EXPECT_EQ(menu.text(v.x, 16 + 8 * v.row, 8), v.text) << "row " << v.row;
    }

    /* another settings file */
    Script leave(boot_frames);
    open_menu(leave).press("DOWN", 25).press("B");
    // With another file named, the settings go there, and the default file must keep the text
    // saved before.
    ASSERT_EQ(run(leave, "-config x.cfg"), 0) << err;
    EXPECT_NE(slurp(dir + "/x.cfg").find("\nWarpMode=0\n"), std::string::npos) << slurp(dir + "/x.cfg");
    EXPECT_EQ(slurp(dir + "/.vizo/ridori"), saved);

    /* nowhere to write: .vizo is a file */
    std::system(("rm -rf '" + dir + "/.vizo' && echo x > '" + dir + "/.vizo'").c_str());
    // A failed save turns the exit status into 1, but the program still ends in order, as the
    // "Exiting..." line shows.
    EXPECT_EQ(run(leave, "-warp"), 1);
    EXPECT_NE(err.find("ui_error: Cannot save settings to `./.vizo/ridori': Not a directory.\n"),
              std::string::npos) << err;
    EXPECT_NE(out.find("Exiting..."), std::string::npos);
}

TEST_F(MenuRun, JoystickPortAndReset)
{
    Script s(boot_frames);
    // The loop prints the two joystick registers over and over: 56321 is port 1 and 56320 is port
    // 2.
    s.type("10 PRINT PEEK(56321),PEEK(56320):GOTO 10\nRUN\n").wait(20);
    // Row 14 starts at port 2, and LEFT moves it to 1. SELECT then leaves the menu so that the
    // loop runs on.
    open_menu(s).press("DOWN", 14).press("LEFT").shot("port.png").press("SELECT");
    // The direction is held across the shot, so the numbers printed last are those read with UP
    // pressed.
    s.at("down UP").wait(20).shot("up.png").at("up UP").wait(5);
    // The menu opens with the cursor still on row 14, so 5 up is row 9, "Reset machine".
    open_menu(s).press("UP", 5).press("B").wait(250);
    ASSERT_EQ(run(s), 0) << err;
    EXPECT_EQ(shot("port.png").text(224, 16 + 8 * 14, 4), "1");
    Lcd up = shot("up.png");
    // UP pulls bit 0 low: 255 - 1 = 254. BASIC prints a blank before a positive number.
    int y = up.find_c64(chargen, " 254");
    EXPECT_GE(y, 0) << "UP does not reach port 1";
    // The comma in PRINT moves the second value to column 10; 127 there means that port 2 sees no
    // movement.
    EXPECT_NE(up.find_c64(chargen, " 127", 10), -1);
    Lcd end = shot("end.png");
    EXPECT_GE(end.find_c64(chargen, "    **** COMMODORE 64 BASIC V2 ****"), 0) << "no power-up banner";
    // The reset must also have stopped the loop, or 254 could still be on the screen.
    EXPECT_EQ(end.find_c64(chargen, " 254"), -1);
}

TEST_F(MenuRun, ErrorsShowOnTheLcdUntilAButtonIsPressed)
{
    // The text is no disk image, so attaching has to fail.
    std::ofstream(dir + "/bad.d64") << "not a disk image";
    Script s(boot_frames);
    /* ".", "..", ".vizo", "bad.d64" */
    open_menu(s).press("DOWN", 2).press("B").press("DOWN", 3).press("B").wait(5).shot("error.png");
    // A press takes the message away, and the second picture is taken 5 frames later.
    s.press("R").wait(5).shot("gone.png");
    ASSERT_EQ(run(s), 0) << err;
    EXPECT_NE(err.find("ui_error: Cannot attach `./bad.d64' to unit 8."), std::string::npos) << err;
    // Standard error has the backquote as written, while the LCD shows it as a plain quote.
    EXPECT_EQ(shot("error.png").text(0, 0, 40), "Cannot attach './bad.d64' to unit 8.");
    EXPECT_EQ(shot("gone.png").text(0, 0, 40).find("Cannot"), std::string::npos);
}

// The menu's attach rows name why a packed file gives nothing to attach, as
// autostart and the command line do.
TEST_F(MenuRun, AttachRowsNameWhyAPackedFileGivesNothing)
{
    // Both files are there in each case, so that the sorted positions, 3 for the cartridge and 4
    // for the disk, hold for both.
    std::ofstream(dir + "/cut.crt.gz") << "not packed at all";
    std::ofstream(dir + "/cut.d64.gz") << "not packed at all";
    struct {
        int row;  /* "Attach unit8...", "Attach cartridge..." */
        int file; /* ".", "..", ".vizo", "cut.crt.gz", "cut.d64.gz" */
        const char *name;
    } cases[] = { { 2, 4, "cut.d64.gz" }, { 4, 3, "cut.crt.gz" } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Script s(boot_frames);
        open_menu(s).press("DOWN", c.row).press("B").press("DOWN", c.file).press("B").wait(5).shot("error.png");
        ASSERT_EQ(run(s), 0) << err;
        expect_messages(shot("error.png"), { std::string("`./") + c.name + "' is not a valid packed file." });
    }
}

TEST_F(MenuRun, CartridgeAttachKeepsTheMenuAndDetachBringsBasicBack)
{
    const std::string crt = VIZO_BUILD_DIR "/cartfixtures/cart8.crt";
    if (!exists(crt)) {
        GTEST_SKIP() << "the cartridge fixture " << crt << " is not built";
    }
    ASSERT_TRUE(copy(crt, "cart8.crt"));
    Script s(boot_frames);
    /* ".", "..", ".vizo", "cart8.crt" */
    open_menu(s).press("DOWN", 4).press("B").press("DOWN", 3).press("B").wait(2).shot("menu.png");
    // The menu's picture was taken before this SELECT, with the cartridge already attached, so it
    // shows whether the attach left the menu open.
    s.press("SELECT").wait(150).shot("cart.png");
    // The cursor is still on row 4, so a single DOWN reaches "Detach cartridge". The 250 frames
    // give BASIC time to come up again.
    open_menu(s).press("DOWN").press("B").press("SELECT").wait(250);
    ASSERT_EQ(run(s), 0) << err;
    Lcd menu = shot("menu.png");
    EXPECT_EQ(menu.text(32, 16 + 8 * 4, 24), "Attach cartridge...");
    EXPECT_EQ(menu.text(32, 16 + 8 * 25, 24), "Exit Vizo");
    EXPECT_GE(shot("cart.png").find_c64(chargen, "CART8 OK"), 0) << "the cartridge did not start";
    Lcd end = shot("end.png");
    EXPECT_EQ(end.find_c64(chargen, "CART8 OK"), -1);
    EXPECT_GE(end.find_c64(chargen, "READY."), 0);
}

TEST_F(MenuRun, AutostartATape)
{
    NEED_MEDIA("real/openroms-testtape-c64-pal-normal.tap");
    const std::string tap = media + "/openroms-testtape-c64-pal-normal.tap";
    ASSERT_TRUE(copy(tap, "a.tap"));
    Script s(boot_frames);
    /* ".", "..", ".vizo", "a.tap" */
    open_menu(s).press("B").press("DOWN", 3).press("B").wait(1500).type("LIST\n").wait(60);
    // Taken now because the later prints may scroll the listing away.
    s.shot("listed.png");
    /* the deck: its counter ran; rewind winds it back to 000 */
    open_menu(s).press("DOWN", 11).shot("deck.png").press("LEFT").press("SELECT").wait(300);
    // The LEFT before this started the rewind, and 300 frames outside the menu let the counter run
    // back before it is read again.
    open_menu(s).shot("rewound.png").press("SELECT");
    /* the play and stop rows press the deck's buttons: the sense line on port bit 4 */
    s.type("PRINT \"S1\";PEEK(1)AND16\n").wait(10);
    // From row 11, 4 up is row 7, "Datasette play"; the single DOWN further on gives row 8,
    // "Datasette stop".
    open_menu(s).press("UP", 4).press("B").press("SELECT");
    s.type("PRINT \"S2\";PEEK(1)AND16\n").wait(10);
    open_menu(s).press("DOWN").press("B").press("SELECT");
    s.type("PRINT \"S3\";PEEK(1)AND16\n").wait(10);
    ASSERT_EQ(run(s), 0) << err;
    Lcd end = shot("end.png");
    // Bit 4 of the port reads 16 while no button is down and 0 while play is pressed, so the three
    // lines stand for before play, during play and after stop.
    for (const char *line : { "S1 16", "S2 0", "S3 16" }) {
        EXPECT_GE(end.find_c64(chargen, line), 0) << line;
    }
    EXPECT_NE(out.find("recognized as tape image"), std::string::npos) << out;
    EXPECT_GE(shot("listed.png").find_c64(chargen, "33 REM"), 0) << "ROMEO & JULIET is not loaded";
    std::string counter = shot("deck.png").text(200, 16 + 8 * 11, 3);
    EXPECT_EQ(counter.size(), 3u);
    // A counter that never moved would make the check for 000 after the rewind meaningless.
    EXPECT_NE(counter, "000");
    EXPECT_EQ(shot("rewound.png").text(200, 16 + 8 * 11, 3), "000");
}

TEST_F(MenuRun, SettingsThatCannotBeSavedSayWhyUntilAButtonIsPressed)
{
    struct Case {
        const char *setup;
        const char *reason;
        bool as_root;           /* root writes into a read-only folder anyway */
    } cases[] = {
        { "rm -rf .vizo && echo x > .vizo", "Not a directory", true },
        { "mkdir -p .vizo/ridori", "Is a directory", true },
        { "chmod 555 .vizo", "Permission denied", false },
    };
    for (const Case &c : cases) {
        // Permission bits do not hold root back, so this case could not fail as expected.
        if (!c.as_root && geteuid() == 0) {
            continue;
        }
        SCOPED_TRACE(c.reason);
        // Write permission comes back first, because a case may leave .vizo read-only. Old
        // pictures go as well, or the check that after.png is missing would see one from an
        // earlier case. The case's own setup runs last, on the fresh folder.
        std::system(("cd '" + dir + "' && chmod -R u+w . && rm -rf .vizo snapshots *.png && mkdir .vizo && "
                     + c.setup).c_str());
        Script s(boot_frames);
        // Exit is chosen, then two pictures 100 frames apart show that the message waits for a
        // button instead of timing out.
        open_menu(s).press("DOWN", 25).press("B").wait(5).shot("said.png").wait(100).shot("still.png");
        s.press("A").wait(10).shot("after.png").wait(50);
        // The final picture gets a name of its own, apart from those the script takes.
        ASSERT_EQ(run(s, "-warp", "last.png"), 1) << err;
        const std::string shown = std::string("Cannot save settings to './.vizo/ridori': ") + c.reason + ".";
        EXPECT_NE(err.find("ui_error: Cannot save settings to `./.vizo/ridori': " + std::string(c.reason)
                           + ".\n"),
                  std::string::npos) << err;
        expect_messages(shot("said.png"), { shown });
        expect_messages(shot("still.png"), { shown });
        /* the press ends the run: no later picture, the orderly end's own one shows the message */
        EXPECT_FALSE(exists(dir + "/after.png"));
        expect_messages(shot("last.png"), { shown });
        EXPECT_NE(out.find("Exiting..."), std::string::npos);
        // A failed save must not leave a copy of the old settings behind.
        EXPECT_FALSE(exists(dir + "/.vizo/ridori~")) << "a backup of what was not saved over";
    }
}

/* A settings file that is there but may not be read: the start says so
   with the reason, and "Exit Vizo" leaves it as it was, says why and ends
   with status 1. Root reads every file, so the program then runs as
   nobody, who owns the file. */
TEST_F(MenuRun, ASettingsFileThatCannotBeReadIsSaidAtTheStartAndKept)
{
    const bool root = geteuid() == 0;
    if (root) {
        // 65534 is the user and group the program runs as. The trial with "true" finds out whether
        // switching works here at all.
        run_as = "setpriv --reuid=65534 --regid=65534 --clear-groups";
        if (sh(run_as + " true") != 0) {
            GTEST_SKIP() << "cannot run the program as user 65534 (setpriv)";
        }
    }
    // Mode 0200 allows writing but not reading, so a save could wipe settings that were never
    // read; mode 0000 allows neither. The two end with different messages. The third case repeats
    // the first for a file named with -config.
    struct Case {
        const char *file;
        const char *args;
        mode_t mode;
        const char *at_exit;
    } cases[] = {
        { ".vizo/ridori", "", 0200, "Settings not saved over unreadable" },
        { ".vizo/ridori", "", 0000, "Cannot save settings to" },
        { "mine.cfg", "-config mine.cfg", 0200, "Settings not saved over unreadable" },
    };
    const std::string old = "[C64]\nSpeed=50\n";
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.mode));
        // The files of the previous case may be unreadable, so the modes are reset before they are
        // removed.
        ASSERT_EQ(sh("chmod -R u+rw . && rm -rf .vizo mine.cfg* *.png && mkdir .vizo"), 0);
        // Written before the mode changes, and the stream closes with this statement, so the text
        // is complete by then.
        std::ofstream(dir + "/" + c.file) << old;
        ASSERT_EQ(chmod((dir + "/" + c.file).c_str(), c.mode), 0);
        if (root) {
            // The program now runs as another user, who must own the file and be able to write its
            // output in this directory.
            ASSERT_EQ(sh("chown -R 65534:65534 ."), 0);
        }
        Script s(100);
        // Taken before any button is pressed, so the message must come from the start itself.
        s.shot("start.png").wait(100);
        open_menu(s).press("DOWN", 25).press("B").wait(5).shot("said.png");
        s.press("A").wait(10);
        ASSERT_EQ(run(s, std::string("-warp ") + c.args, "last.png"), 1) << err;
        // Messages name the default file with "./" in front and a file from -config just as it was
        // given.
        const std::string name = std::string(c.args).empty() ? "./.vizo/ridori" : c.file;
        expect_messages(shot("start.png"), { "Cannot read settings from `" + name + "': Permission denied." });
        expect_messages(shot("said.png"), { std::string(c.at_exit) + " `" + name + "': Permission denied." });

        struct stat st;
        ASSERT_EQ(stat((dir + "/" + c.file).c_str(), &st), 0);
        // The mask drops the file type bits and leaves the permissions. This has to come before
        // the chmod below, which changes them.
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        // Makes the file readable for the comparison of its text.
        ASSERT_EQ(chmod((dir + "/" + c.file).c_str(), 0600), 0);
        EXPECT_EQ(slurp(dir + "/" + c.file), old);
        EXPECT_FALSE(exists(dir + "/" + c.file + "~"));
    }
}

TEST_F(MenuRun, SnapshotAndScreenshotWritesThatFailSayWhy)
{
    // A plain file in the folder's place makes both writes fail with the same reason.
    std::ofstream(dir + "/snapshots") << "a file, not a folder";
    Script s(boot_frames);
    open_menu(s).press("DOWN", 12).press("B").wait(10).shot("said.png").wait(50).shot("still.png");
    s.press("R").wait(5).shot("gone.png");
    ASSERT_EQ(run(s), 0) << err;
    const std::string bmp = "Cannot write screenshot `./snapshots/screen0000.bmp': Not a directory.";
    const std::string sna = "Cannot write snapshot file `./snapshots/0000.sna': Not a directory.";
    EXPECT_NE(err.find("ui_error: " + bmp + "\n"), std::string::npos) << err;
    EXPECT_NE(err.find("ui_error: " + sna + "\n"), std::string::npos) << err;
    // Standard error keeps the backquote and the LCD shows a quote, so the expected text is
    // converted for the pictures.
    auto lcd_text = [](std::string m) {
        for (char &ch : m) {
            ch = ch == '`' ? '\'' : ch;
        }
        return m;
    };
    // Both messages stand on the LCD together, the screenshot's above the snapshot's.
    expect_messages(shot("said.png"), { lcd_text(bmp), lcd_text(sna) });
    expect_messages(shot("still.png"), { lcd_text(bmp), lcd_text(sna) });
    // One press clears both, so no message is expected here.
    expect_messages(shot("gone.png"), {});
}

TEST_F(MenuRun, MessagesAndTheRequestersTitleGoAtTheNextPressInTheMenu)
{
    // Any content that is no cartridge will do, as the test needs a refused attach.
    std::ofstream(dir + "/x.png") << "not a cartridge";
    Script s(boot_frames);
    /* ".", "..", ".vizo", "err.txt", "out.txt", "script.txt", "x.png"; the
       requester cancelled, then a refused cartridge */
    open_menu(s).press("DOWN", 4).press("B").shot("req.png").press("X").shot("cancelled.png");
    // The DOWN after the error picture is the press that must clear the message, and it moves the
    // cursor as well.
    s.press("B").press("DOWN", 6).press("B").wait(2).shot("error.png").press("DOWN").shot("next.png");
    ASSERT_EQ(run(s), 0) << err;
    EXPECT_EQ(shot("req.png").text(32, 8, 24), "B=load/browse, Y=unzip");
    // Cancelling has to take the requester's title line off the menu.
    EXPECT_EQ(shot("cancelled.png").text(32, 8, 24).find("load"), std::string::npos);
    Lcd error = shot("error.png");
    expect_messages(error, { "Cannot attach cartridge './x.png'." });
    EXPECT_EQ(error.text(32, 8, 24).find("load"), std::string::npos);
    Lcd next = shot("next.png");
    expect_messages(next, {});
    // Rows 4 and 5 are read again to make sure that the menu itself is still drawn once the
    // message has gone.
    EXPECT_EQ(next.text(32, 16 + 8 * 4, 24), "Attach cartridge...");
    EXPECT_EQ(next.text(32, 16 + 8 * 5, 24), "Detach cartridge");
}

TEST_F(MenuRun, RunStopTapsBreakAPrintLoopEveryTime)
{
    /* every frame drawn and polled, as fast as the host runs: each statement
       prints a line and scrolls the screen, about four interrupts long */
    Script s(250);
    const int taps = 6;
    // Each round taps Escape for one frame, waits for the break to be printed, takes a picture and
    // starts the program again for the next round.
    for (int i = 0; i < taps; i++) {
        /* a different moment of the statement each time */
        s.wait(i).tap("Escape").wait(25).shot("stop" + std::to_string(i) + ".png");
        s.type("RUN\n").wait(30);
    }
    ASSERT_EQ(run(s, "-speed 0 -refresh 1 -keybuf '5 printchr$(147)\\0d10 printpeek(56320)peek(56321):goto10\\0drun\\0d'"), 0)
        << err;
    for (int i = 0; i < taps; i++) {
        Lcd lcd = shot("stop" + std::to_string(i) + ".png");
        EXPECT_GE(lcd.find_c64(chargen, "BREAK IN 10"), 0) << "tap " << i << " was lost";
    }
}

TEST_F(MenuRun, AStartThatFailsWritesNoPicture)
{
    Script s(1);
    s.shot("first.png");
    // The start fails on the missing kernal, so neither the script's shot at frame 1 nor the final
    // picture may be written.
    EXPECT_NE(run(s, "-kernal no-such-kernal"), 0);
    EXPECT_FALSE(exists(dir + "/end.png"));
    EXPECT_FALSE(exists(dir + "/first.png"));
    EXPECT_NE(out.find("no-such-kernal"), std::string::npos) << out;
}

TEST_F(MenuRun, HostKeysInTheWindowUnderXvfb)
{
    for (const char *tool : { "xvfb-run", "xdotool", "import", "convert" }) {
        if (!have_tool(tool)) {
            GTEST_SKIP() << tool << " is not installed";
        }
    }
    /* xdotool holds Right Ctrl (fire) with the Left Ctrl it adds, then taps
       Escape three times; the window is photographed at each point */
    std::string cmd = "cd '" + dir + "' && timeout 120 xvfb-run -a -s '-screen 0 640x480x24' bash -c '"
                      "unset VIZO_HW VIZO_HW_SCRIPT VIZO_HW_SHOT VIZO_HW_FRAMES; " + program
                      + " -directory \"" + roms + ":\\$\\$\" -keybuf \"10 printpeek(56320)peek(56321):goto10\\0drun\\0d\""
                      " > out.txt 2> err.txt & p=$!; sleep 6; "
                      "xdotool keydown Control_R; sleep 1.5; import -window root fire.png; xdotool keyup Control_R; "
                      "for i in 1 2 3; do sleep 1.$i; xdotool key Escape; sleep 1; import -window root stop$i.png; "
                      "xdotool type --delay 60 run; xdotool key Return; done; "
                      "kill -TERM $p; wait $p' > /dev/null 2>&1";
    // The result is ignored; the pictures taken inside decide. The command limits itself to 120
    // seconds, and the sleeps before the taps, 1.1, 1.2 and 1.3 seconds, vary the moment of each
    // one.
    std::system(cmd.c_str());
    auto lcd = [&](const std::string &name) {
        Lcd l;
        std::string png = dir + "/" + name;
        // Halving the 640x480 screen gives the 320x240 that load requires.
        if (std::system(("convert '" + png + "' -crop 640x480+0+0 -scale 50% '" + png + ".lcd.png' 2>/dev/null").c_str())
                != 0
            || !l.load(png + ".lcd.png")) {
            // An empty buffer tells the caller that there is no picture.
            l.rgb.clear();
        }
        return l;
    };
    Lcd fire = lcd("fire.png");
    // Without a picture there is nothing to judge, so the test is skipped and the program's error
    // output is given.
    if (fire.rgb.empty()) {
        GTEST_SKIP() << "no picture could be taken of the X server: " << slurp(dir + "/err.txt");
    }
    /* fire pulls $DC00 bit 4; no key of the matrix answers on $DC01 */
    EXPECT_GE(fire.find_c64(chargen, " 111  255"), 0) << "fire is not seen";
    // 223 is 255 - 32, bit 5 pulled low by the Commodore key. Fire alone gives 127 - 16 = 111 in
    // the first column and leaves the second at 255.
    EXPECT_EQ(fire.find_c64(chargen, " 111  223"), -1) << "the Commodore key is down with fire";
    for (int i = 1; i <= 3; i++) {
        Lcd stop = lcd("stop" + std::to_string(i) + ".png");
        EXPECT_GE(stop.find_c64(chargen, "BREAK IN 10"), 0) << "tap " << i << " was lost";
    }
}

} // namespace
