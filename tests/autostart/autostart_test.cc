// The whole machine with genuine ROMs: disks served by the kernal traps, autostart typing
// LOAD and RUN, programs on images made by cc1541.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>

#include "attach.h"
#include "autostart.h"
#include "c64_harness.h"
#include "c64/cart/c64cart.h"
#include "arch/unix/gp2x/gp2x.h"
#include "diskimage/diskimage.h"
#include "fsdevice/fsdevice.h"
#include "c64/c64mem.h"
#include "c64/c64rom.h"
#include "kbdbuf.h"
#include "machine.h"
#include "mem.h"
#include "resources.h"
#include "serial/serial.h"
#include "tape/tape.h"
#include "testfiles.h"
#include "vdrive/diskfixture.h"
#include "vdrive/vdrive.h"

using namespace disktest;

namespace {

// A PAL C64 frame: 312 raster lines of 63 cycles, 312 * 63 = 19656.
const CLOCK frame_cycles = 19656;

// Brings up the one machine that the tests of this process share, on the first call. The two
// statics keep the outcome, so a later test gets the same machine with whatever resources, disks
// and settings the earlier tests left; that is why tests put back what they change.
bool disk_units_ready(std::string *why)
{
    static bool done = false, ok = false;
    if (done) {
        return ok;
    }
    // Set before the work starts: a setup that fails halfway is not run a second time over the
    // parts already initialised, and later calls return the false still held in ok.
    done = true;
    machine_bus_init();
    if (!harness_machine(why)) {
        return false;
    }
    // The resource calls come first because the settings below name resources that have to exist
    // by then.
    file_system_resources_init();
    fsdevice_resources_init();
    resources_set_string("FSDevice8Dir", ".");
    fsdevice_init();
    autostart_resources_init();
    disk_image_init();
    vdrive_init();
    if (serial_init(c64_serial_traps) < 0) {
        *why = "serial traps";
        return false;
    }
    serial_trap_init(0xa4);
    serial_iec_bus_init();
    file_system_init();
    // With u = 8 the names become FileSystemDevice8 and AttachDevice8Readonly. The units are
    // writable because tests here save to their disks; the write-protect test switches unit 8 over
    // for itself.
    for (int u = 8; u <= 11; u++) {
        resources_set_int_sprintf("FileSystemDevice%d", 1, u);
        resources_set_int_sprintf("AttachDevice%dReadonly", 0, u);
    }
    // The warp tests rely on this: autostart turns WarpMode on by itself and has to put it back
    // afterwards.
    resources_set_int("AutostartWarp", 1);
    resources_set_int("AutostartRunWithColon", 0);
    // 0xd1 and 0xd3 are the kernal's zero page cells for the screen line pointer and the cursor
    // column, which ready_prompt() reads too.
    autostart_init(2955744, 1, 0xcc, 0xd1, 0xd3, 0xd5);
    ok = true;
    return true;
}

// Has to stand in the test body itself: GTEST_SKIP returns from the function it is written in. It
// also declares why, so a scope can use it once.
#define NEED_MACHINE()                                  \
    std::string why;                                    \
    if (!disk_units_ready(&why)) {                      \
        GTEST_SKIP() << "no machine: " << why;          \
    }

// The tool's name has to be a string literal, since the message is built by joining it to the next
// literal.
#define NEED_TOOL(t)                                                        \
    if (!have_tool(t)) {                                                    \
        GTEST_SKIP() << t " is not installed (scripts/install-deps.sh)";   \
    }

// Builds the path without looking at the file; callers test it with access() and skip when the
// cc65 program was not built.
std::string prg(const char *name)
{
    return std::string(VIZO_PRG_DIR) + "/autostart/" + name;
}

// Runs from power-up with the per-frame autostart step until done() holds or the
// frame limit is reached; yields the frame count.
int run_frames(int max_frames, const std::function<bool()> &done)
{
    int frames = 0;
    bool finished = false;
    // One step per frame is laid out in advance: frame 1 at cycle 19656, frame 2 at 39312 and so
    // on. The steps run inside harness_powerup_and_run() below, so the references they capture are
    // still alive; f is captured by value because the loop goes on changing it.
    std::vector<harness_step> steps;
    for (int f = 1; f <= max_frames; f++) {
        steps.push_back({(CLOCK)f * frame_cycles, [&, f] {
                             if (finished) {
                                 return;
                             }
                             // Autostart moves before the condition is asked, so done() sees the
                             // state this frame's step has just produced. Once it has returned
                             // true it is not called again, which lets callers pass functions with
                             // side effects.
                             autostart_advance();
                             if (done()) {
                                 finished = true;
                                 frames = f;
                             }
                         }});
    }
    // Stop soon after the condition holds: steps after it do nothing, so keep runs short.
    CLOCK stop = (CLOCK)max_frames * frame_cycles + 1;
    // The stop lies one cycle past the last step: for 600 frames the step is at 11793600 and the
    // stop at 11793601, so the last frame still gets its turn.
    harness_powerup_and_run(-1, stop, steps);
    // A hit gives at least 1 and a limit reached gives -1, so callers test for > 0.
    return finished ? frames : -1;
}

// Makes dir/disk.d64 with one program on it. The paths and the name go to the shell in single
// quotes and must not contain one. The tool's output is dropped and its result is not looked at,
// so a failure shows up when the image is used.
std::string make_d64(const TempDir &dir, const std::string &file, const std::string &name)
{
    std::string img = dir / "disk.d64";
    run("cd '" + dir.path + "' && cc1541 -n 'test' -i 'vz' -f '" + name + "' -w '" + file +
        "' disk.d64 >/dev/null 2>&1");
    return img;
}

// Reads unit 8's status message straight from the virtual drive, without the emulated kernal,
// stopping at the end of the message or after 64 bytes.
std::string channel15(void)
{
    vdrive_t *vd = file_system_get_vdrive(8);
    std::string s;
    for (int i = 0; i < 64; i++) {
        BYTE b;
        int st = vdrive_iec_read(vd, &b, 15);
        // The byte that arrives together with SERIAL_EOF is still part of the message, the closing
        // carriage return, so it is added before the status is tested.
        s += (char)b;
        if (st == SERIAL_EOF) {
            break;
        }
    }
    return s;
}

} // namespace

TEST(Autostart, DiskImageProgramShowsItsMarker)
{
    NEED_MACHINE();
    NEED_TOOL("cc1541");
    if (access(prg("marker.prg").c_str(), R_OK) != 0) {
        GTEST_SKIP() << "cc65 test program missing";
    }
    TempDir dir;
    std::string img = make_d64(dir, prg("marker.prg"), "marker");
    // This only arms the autostart; the machine is powered up and the typing takes place in
    // run_frames().
    ASSERT_EQ(autostart_autodetect(img.c_str(), nullptr, 0, AUTOSTART_MODE_RUN), 0);
    int frames = run_frames(600, [] { return harness_screen_contains("VIZO MARKER OK"); });
    EXPECT_GT(frames, 0) << harness_screen_row(0) << "\n" << harness_screen_row(5);
    // The VIC's colour registers have four bits; the upper half of the byte read is not part of
    // the colour.
    EXPECT_EQ(mem_read(0xd020) & 0x0f, 2);
    EXPECT_EQ(autostart_get_state(), AUTOSTART_DONE);
    // With neither a name nor a directory number given, the program asked for is "*", the first on
    // the disk.
    EXPECT_TRUE(harness_screen_contains("LOAD\"*\",8,1:"));
    file_system_detach_disk(8);
}

/* Autostart has ended: *warp gets the warp setting then, and warp goes on
   again so that the rest of the run does not wait for real time. */
static bool ended(int *warp)
{
    int s = autostart_get_state();
    if (s != AUTOSTART_DONE && s != AUTOSTART_ERROR) {
        return false;
    }
    // Read before the next line overwrites it; the other way round the test would see its own 1
    // instead of what autostart restored.
    resources_get_int("WarpMode", warp);
    resources_set_int("WarpMode", 1);
    return true;
}

// Runs a load that fails and one that succeeds from the same image. Both have to end with WarpMode
// at the 0 it had before, and the failed one must not go on to type RUN.
TEST(Autostart, WarpGoesBackOffWhenTheLoadFindsNothing)
{
    NEED_MACHINE();
    NEED_TOOL("cc1541");
    if (access(prg("marker.prg").c_str(), R_OK) != 0) {
        GTEST_SKIP() << "cc65 test program missing";
    }
    TempDir dir;
    std::string img = make_d64(dir, prg("marker.prg"), "marker");
    const struct {
        const char *program;
        int state;
    } cases[] = {
        { "NOSUCH", AUTOSTART_ERROR },
        { nullptr, AUTOSTART_DONE },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.program != nullptr ? c.program : "*");
        // Needed on each turn, as ended() left warp on after the case before; starting from 1, a
        // restored setting would look the same as one left on.
        resources_set_int("WarpMode", 0);
        ASSERT_EQ(autostart_autodetect(img.c_str(), c.program, 0, AUTOSTART_MODE_RUN), 0);
        int warp = -1;
        // No frame has run yet: warp has to be on as soon as autostart_autodetect() returns.
        resources_get_int("WarpMode", &warp);
        EXPECT_EQ(warp, 1) << "warp is on while loading";
        EXPECT_GT(run_frames(600, [&] { return ended(&warp); }), 0);
        EXPECT_EQ(autostart_get_state(), c.state);
        EXPECT_EQ(warp, 0);
        if (c.state == AUTOSTART_ERROR) {
            /* the error stays the last line above the prompt: nothing was RUN */
            EXPECT_TRUE(harness_screen_contains("?FILE NOT FOUND  ERROR"));
            for (int row = 0; row < 25; row++) {
                // A typed RUN stands at the left edge with blanks after it, so the first four
                // characters of a row are enough to find it.
                EXPECT_NE(harness_screen_row(row).substr(0, 4), "RUN ") << row;
            }
        }
    }
    /* a new autostart while one is under way: warp is back off after it */
    resources_set_int("WarpMode", 0);
    ASSERT_EQ(autostart_autodetect(img.c_str(), "NOSUCH", 0, AUTOSTART_MODE_RUN), 0);
    // Here WarpMode is already 1 through the first autostart. Were that taken for the user's
    // setting, warp would stay on at the end; the 0 from before the first call has to survive.
    ASSERT_EQ(autostart_autodetect(img.c_str(), nullptr, 0, AUTOSTART_MODE_RUN), 0);
    int warp = -1;
    EXPECT_GT(run_frames(600, [&] { return ended(&warp); }), 0);
    EXPECT_EQ(autostart_get_state(), AUTOSTART_DONE);
    EXPECT_EQ(warp, 0);
    file_system_detach_disk(8);
}

namespace {

// The BASIC program in RAM (from $0801 to the end pointer), with its load address.
Bytes basic_program()
{
    // BASIC's zero page pointers, low byte first: $2B/$2C to the start of the program, $2D/$2E to
    // just past its end. Bytes 01 08 give $0801.
    unsigned start = mem_ram[0x2b] | (mem_ram[0x2c] << 8);
    unsigned end = mem_ram[0x2d] | (mem_ram[0x2e] << 8);
    // The load address goes in front so that the result can be compared byte for byte with a PRG
    // file and handed to parse_listing().
    Bytes p{(BYTE)(start & 0xff), (BYTE)(start >> 8)};
    for (unsigned a = start; a < end && a < 0x10000; a++) {
        p.push_back(mem_ram[a]);
    }
    return p;
}

bool ready_prompt()
{
    // "READY." on the line above the cursor, the cursor in column 0, nothing typed ahead.
    unsigned line = mem_ram[0xd1] | (mem_ram[0xd2] << 8);
    // $C6 counts the keys waiting in the buffer and $D3 is the cursor column. A line address below
    // $0428 is the top row of the screen at $0400, which has no row above it to compare.
    if (mem_ram[0xc6] != 0 || mem_ram[0xd3] != 0 || line < 0x0400 + 40) {
        return false;
    }
    // Screen codes, not PETSCII: R is 18, E 5, A 1, D 4, Y 25 and the full stop 46.
    static const BYTE ready[6] = {18, 5, 1, 4, 25, 46};
    return memcmp(&mem_ram[line - 40], ready, 6) == 0;
}

// Types each text at a READY prompt in turn, through the kernal's keyboard buffer;
// done once the last one has been answered.
struct Typist {
    // next is the index of the text to type after the current one, pending the part of the current
    // one not yet put in the buffer, settle the number of frames to let pass before looking for a
    // prompt.
    std::vector<std::string> texts;
    size_t next = 0;
    std::string pending;
    int settle = 0;
    // Called once per frame. It feeds the pending text, waits out settle, waits for READY, then
    // either takes the next text or, with none left, reports the end; so true means that the last
    // text has brought the prompt back.
    bool operator()()
    {
        if (!pending.empty()) {
            if (mem_ram[0xc6] == 0) {
                // The kernal's buffer at $0277 holds 10 keys and is refilled once it has been
                // emptied: a text of 23 characters goes in as 10, 10 and 3.
                size_t n = std::min<size_t>(pending.size(), 10);
                memcpy(&mem_ram[0x277], pending.data(), n);
                mem_ram[0xc6] = (BYTE)n;
                pending.erase(0, n);
            }
            // After the last piece, three more frames have to pass. The old READY. may still be
            // above the cursor when the count falls to 0, before the keys show on the screen, and
            // would be taken for the answer.
            settle = 3;
            return false;
        }
        if (settle > 0) {
            settle--;
            return false;
        }
        if (!ready_prompt()) {
            return false;
        }
        if (next == texts.size()) {
            return true;
        }
        pending = texts[next++];
        return false;
    }
};

// Gives the frame count, or -1 when the last prompt did not come in time. Each call powers the
// machine up again, so texts that depend on one another belong in the same list; memory and screen
// can be read after it returns.
int run_typed(const std::vector<std::string> &texts, int max_frames)
{
    Typist t;
    t.texts = texts;
    return run_frames(max_frames, [&] { return t(); });
}

} // namespace

TEST(SerialTraps, AllKernalTrapsAreInstalled)
{
    NEED_MACHINE();
    // Addresses in the kernal's serial bus routines. With a trap in place the ROM reads as 0x02
    // there, an opcode that jams a real 6502, instead of the kernal's own byte.
    for (WORD a : {0xed24, 0xed37, 0xed41, 0xee14, 0xeea9}) {
        EXPECT_EQ(c64memrom_trap_read(a), 0x02) << std::hex << a;
    }
}

TEST(Autostart, ProgramChosenByItsDirectoryNumber)
{
    NEED_MACHINE();
    NEED_TOOL("cc1541");
    if (access(prg("marker.prg").c_str(), R_OK) != 0) {
        GTEST_SKIP() << "cc65 test program missing";
    }
    TempDir dir;
    std::string img = dir / "two.d64";
    run("cd '" + dir.path + "' && cc1541 -n 'two' -i 'vz' -f 'first' -w '" + prg("big100.prg") +
        "' -f 'marker' -w '" + prg("marker.prg") + "' two.d64 >/dev/null 2>&1");
    // Directory numbers count from 1, so 2 picks the second file. MARKER was put second on
    // purpose: a plain "*" would load the other program.
    ASSERT_EQ(autostart_autodetect(img.c_str(), nullptr, 2, AUTOSTART_MODE_RUN), 0);
    EXPECT_GT(run_frames(600, [] { return harness_screen_contains("VIZO MARKER OK"); }), 0);
    EXPECT_TRUE(harness_screen_contains("LOAD\"MARKER\",8,1:"));
    file_system_detach_disk(8);
}

TEST(Autostart, ProgramFilesInEveryMode)
{
    NEED_MACHINE();
    if (access(prg("marker.prg").c_str(), R_OK) != 0) {
        GTEST_SKIP() << "cc65 test program missing";
    }
    TempDir dir;
    // The same program as a P00 container.
    Bytes p = read_file(prg("marker.prg"));
    // "C64File", NUL, the 16-byte name with its NUL, the record size: 26 bytes.
    Bytes p00(26 + p.size(), 0);
    // Seven characters leave byte 7 as the NUL. The name field is bytes 8 to 24 with its NUL, byte
    // 25 is the record size, 0 for a program, and the program with its load address starts at 26.
    std::memcpy(p00.data(), "C64File", 7);
    std::memcpy(p00.data() + 8, "MARKER", 6);
    std::copy(p.begin(), p.end(), p00.begin() + 26);
    write_file(dir / "MARKER.P00", p00);
    std::string image = dir / "sub/autostart.d64";
    // The folder sub does not exist yet: the disk mode has to create it along with the image.
    resources_set_string("AutostartPrgDiskImage", image.c_str());

    struct Case {
        const char *what;
        int mode;
        std::string file;
    } cases[] = {
        {"injection", AUTOSTART_PRG_MODE_INJECT, prg("marker.prg")},
        {"autostart disk", AUTOSTART_PRG_MODE_DISK, prg("marker.prg")},
        {"P00 by injection", AUTOSTART_PRG_MODE_INJECT, dir / "MARKER.P00"},
        {"P00 on the autostart disk", AUTOSTART_PRG_MODE_DISK, dir / "MARKER.P00"},
    };
    for (const auto &c : cases) {
        resources_set_int("AutostartPrgMode", c.mode);
        ASSERT_EQ(autostart_autodetect(c.file.c_str(), nullptr, 0, AUTOSTART_MODE_RUN), 0)
            << c.what;
        int frames = run_frames(600, [] { return harness_screen_contains("VIZO MARKER OK"); });
        EXPECT_GT(frames, 0) << c.what;
        EXPECT_EQ(mem_read(0xd020) & 0x0f, 2) << c.what;
        file_system_detach_disk(8);
    }
    // Mode 2 left its disk behind with the program on it.
    Drive d(image, 1);
    Bytes got;
    ASSERT_TRUE(d.load("MARKER", got));
    // The last case wrote this disk from the P00 file, so equality also shows that the 26 header
    // bytes were left out and the load address kept.
    EXPECT_EQ(got, p);
    resources_set_int("AutostartPrgMode", AUTOSTART_PRG_MODE_INJECT);

    // A program that would run past $FFFF is refused.
    Bytes big(2 + 0x2000, 0);
    // Load address $F000 with $2000 bytes would end at $10FFF.
    big[0] = 0x00;
    big[1] = 0xf0;
    write_file(dir / "wrap.prg", big);
    EXPECT_EQ(autostart_prg((dir / "wrap.prg").c_str(), AUTOSTART_MODE_RUN), -1);
    // So is one whose end address comes to exactly 4 GB, where a 32-bit sum
    // wraps to 0 (a sparse file: nothing is written).
    Bytes head{0x01, 0x08};
    write_file(dir / "huge.prg", head);
    // The first 2 bytes are the load address. The rest is 0x100000000 - 0x0801 + 1 bytes, so the
    // last one lies at 0x0801 + size - 1 = 0x100000000, which is 0 in 32 bits and would look like
    // a small address.
    std::filesystem::resize_file(dir / "huge.prg", 2 + (0x100000000ull - 0x0801 + 1));
    EXPECT_EQ(autostart_prg((dir / "huge.prg").c_str(), AUTOSTART_MODE_RUN), -1);
}

// Mode 0: the program's own folder serves unit 8; nothing is written there and the
// working directory stays.
TEST(Autostart, ProgramFilesThroughTheirHostFolder)
{
    NEED_MACHINE();
    NEED_TOOL("cbmconvert");
    NEED_MEDIA("real/captain-ko.prg");
    std::string game = test_media("real/captain-ko.prg");
    if (access(prg("marker.prg").c_str(), R_OK) != 0) {
        GTEST_SKIP() << "cc65 test program missing";
    }
    TempDir dir;
    // marker.prg is turned into a P00 file and then removed, so that the second case can find the
    // program in its container alone.
    run("cp '" + game + "' '" + prg("marker.prg") + "' '" + dir.path + "' && cd '" + dir.path +
        "' && cbmconvert -P -n marker.prg >/dev/null 2>&1 && rm marker.prg");
    // The empty time style leaves the times out: names, sizes, modes and owners are compared, and
    // reading a file does not change the listing.
    std::string listed = run("ls -lA --time-style=+ '" + dir.path + "'");
    char before[4096];
    ASSERT_NE(getcwd(before, sizeof(before)), nullptr);
    resources_set_int("AutostartPrgMode", AUTOSTART_PRG_MODE_VFS);
    struct Case {
        std::string file;
        std::vector<std::string> screen;
    } cases[] = {
        {dir / "captain-ko.prg", {"CAPTAIN K.O.", "WHAT IS YOUR NAME?"}},
        {dir / "marker.p00", {"VIZO MARKER OK"}},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(autostart_autodetect(c.file.c_str(), nullptr, 0, AUTOSTART_MODE_RUN), 0)
            << c.file;
        std::vector<std::string> want = c.screen;
        EXPECT_GT(run_frames(900, [&want] {
                      // The texts have to be on the screen together, in the same frame.
                      return std::all_of(want.begin(), want.end(), harness_screen_contains);
                  }),
                  0)
            << c.file << "\n" << harness_screen_row(0) << "\n" << harness_screen_row(1);
    }
    EXPECT_EQ(run("ls -lA --time-style=+ '" + dir.path + "'"), listed);
    char after[4096];
    ASSERT_NE(getcwd(after, sizeof(after)), nullptr);
    EXPECT_STREQ(after, before);
    // This mode pointed unit 8 at the temporary folder, which goes away when the test ends; back
    // to the folder set in disk_units_ready().
    resources_set_string("FSDevice8Dir", ".");
    resources_set_int("AutostartPrgMode", AUTOSTART_PRG_MODE_INJECT);
}

TEST(Autostart, RealImagesStartAndListAsTheToolsSay)
{
    NEED_MACHINE();
    NEED_TOOL("cc1541");
    struct Case {
        const char *file;
        int frames;
    } cases[] = {{"openroms-testdisk.d64", 900}, {"anabasis_en.d64", 3000}};
    for (const auto &c : cases) {
        NEED_MEDIA(std::string("real/") + c.file);
        std::string img = test_media(std::string("real/") + c.file);
        ASSERT_EQ(autostart_autodetect(img.c_str(), nullptr, 0, AUTOSTART_MODE_RUN), 0);
        int settle = 0;
        run_frames(c.frames, [&] {
            // running once RUN was typed and the load returned: give it some frames
            return autostart_get_state() == AUTOSTART_DONE && ++settle > 200;
        });
        EXPECT_EQ(autostart_get_state(), AUTOSTART_DONE) << c.file;
        EXPECT_TRUE(harness_screen_contains("RUN")) << c.file;
        EXPECT_FALSE(harness_screen_contains("ERROR")) << c.file;
        std::string st = channel15();
        // DOS codes below 20 are not errors, such as 00 for OK and 01 for files scratched; atoi()
        // stops at the comma after the code.
        EXPECT_LT(atoi(st.c_str()), 20) << c.file << ": " << st;

        // LOAD"$",8 puts the listing in BASIC memory.
        ASSERT_EQ(file_system_attach_disk(8, img.c_str()), 0);
        // run_typed() starts the machine afresh, so the program that was just running is gone and
        // BASIC memory holds the listing alone.
        EXPECT_GT(run_typed({"LOAD\"$\",8\r"}, 600), 0);
        unsigned ours = 0, theirs = 0;
        auto mine = parse_listing(basic_program(), &ours);
        auto tool = cc1541_listing(img, &theirs);
        EXPECT_EQ(mine, tool) << c.file;
        EXPECT_EQ(ours, theirs) << c.file;
        file_system_detach_disk(8);
    }
}

TEST(SerialTraps, SaveOfATypedProgramExtractsIdentically)
{
    NEED_MACHINE();
    NEED_TOOL("cbmconvert");
    TempDir dir;
    std::string img = dir / "save.d64";
    ASSERT_EQ(vdrive_internal_create_format_disk_image(img.c_str(), "SAVES,01", 1541), 0);
    ASSERT_EQ(file_system_attach_disk(8, img.c_str()), 0);
    // Numbered lines bring no prompt: the whole program and the SAVE go as one text.
    std::string text;
    for (int i = 1; i <= 12; i++) {
        text += std::to_string(i * 10) + " PRINT \"THIS IS LINE NUMBER " + std::to_string(i) +
                " OF A TYPED PROGRAM TO SAVE\"\r";
    }
    text += "SAVE\"HELLO\",8\r";
    ASSERT_GT(run_typed({text}, 1500), 0);
    Bytes program = basic_program();
    // More than 508 bytes, two blocks of 254, means at least three blocks; the check of the block
    // order at the end follows the chain that far.
    EXPECT_GT(program.size(), 508u);
    file_system_detach_disk(8);

    std::string out = dir / "x";
    // The output folder is new and empty, so ls names exactly the file that cbmconvert extracted,
    // whatever suffix the tool gave it.
    run("mkdir -p '" + out + "' && cd '" + out + "' && cbmconvert -N -d ../save.d64 >/dev/null 2>&1");
    std::string name = run("ls '" + out + "'");
    while (!name.empty() && (name.back() == '\n')) {
        name.pop_back();
    }
    EXPECT_EQ(read_file(out + "/" + name), program) << name;
    unsigned free_blocks = 0;
    auto list = cc1541_listing(img, &free_blocks);
    ASSERT_EQ(list.size(), 1u);
    // Rounded up to whole blocks of 254 data bytes: 508 bytes give 761 / 254 = 2, and 509 give 762
    // / 254 = 3. A blank 1541 disk has 664 blocks free.
    unsigned blocks = (unsigned)(program.size() + 253) / 254;
    EXPECT_EQ(list[0].blocks, blocks);
    EXPECT_EQ(free_blocks, 664 - blocks);
    // The drive's own block order: 17/0, 17/10, 17/20 ...
    Bytes raw = read_file(img);
    // Tracks 1 to 17 have 21 sectors each, so track 18 starts at sector 357 of the image and track
    // 17 at 336. The first two bytes of a block are the track and sector of the next one.
    unsigned first = 357 - 21;
    EXPECT_EQ(raw[first * 256], 17);
    EXPECT_EQ(raw[first * 256 + 1], 10);
    EXPECT_EQ(raw[(first + 10) * 256], 17);
    EXPECT_EQ(raw[(first + 10) * 256 + 1], 20);
}

TEST(SerialTraps, CbmFileCallsAndDosAnswers)
{
    NEED_MACHINE();
    if (access(prg("seqfile.prg").c_str(), R_OK) != 0) {
        GTEST_SKIP() << "cc65 test program missing";
    }
    TempDir dir;
    std::string img = dir / "seq.d64";
    ASSERT_EQ(vdrive_internal_create_format_disk_image(img.c_str(), "SEQ,01", 1541), 0);
    // The program goes on by injection; the data disk is unit 8.
    resources_set_int("AutostartPrgMode", AUTOSTART_PRG_MODE_INJECT);
    ASSERT_EQ(autostart_autodetect(prg("seqfile.prg").c_str(), nullptr, 0, AUTOSTART_MODE_RUN), 0);
    // Attached after the autostart is armed and before a frame has run, so the disk is in unit 8
    // by the time the program opens its files.
    ASSERT_EQ(file_system_attach_disk(8, img.c_str()), 0);
    EXPECT_GT(run_frames(900, [] { return harness_screen_contains("DONE"); }), 0);
    EXPECT_TRUE(harness_screen_contains("SEQ OK"));
    EXPECT_TRUE(harness_screen_contains("ST 63,FILE EXISTS,00,00"));
    EXPECT_TRUE(harness_screen_contains("ST 00, OK,00,00"));
    file_system_detach_disk(8);
    Drive d(img, 1);
    Bytes got;
    ASSERT_TRUE(d.load("DATA", got, 2));
    // The file holds nothing but the last contents written.
    EXPECT_EQ(std::string(got.begin(), got.end()), "NEW");

    // The same program on a write-protected disk.
    resources_set_int("AttachDevice8Readonly", 1);
    ASSERT_EQ(autostart_autodetect(prg("seqfile.prg").c_str(), nullptr, 0, AUTOSTART_MODE_RUN), 0);
    ASSERT_EQ(file_system_attach_disk(8, img.c_str()), 0);
    EXPECT_GT(run_frames(900, [] { return harness_screen_contains("DONE"); }), 0);
    EXPECT_TRUE(harness_screen_contains("ST 26,WRITE PROTECT ON,00,00"));
    file_system_detach_disk(8);
    resources_set_int("AttachDevice8Readonly", 0);
}

TEST(SerialTraps, CommandChannelAnswersAsBasicReadsIt)
{
    NEED_MACHINE();
    TempDir dir;
    std::string img = dir / "cmd.d64";
    ASSERT_EQ(vdrive_internal_create_format_disk_image(img.c_str(), "CMD,01", 1541), 0);
    {
        // The inner block ends this Drive before the same file is attached to unit 8.
        Drive d(img);
        ASSERT_EQ(d.save("BAD", pattern(300, 1)), SERIAL_OK);
    }
    // The power-on message is still unread when the first command arrives.
    ASSERT_EQ(file_system_attach_disk(8, img.c_str()), 0);
    // INPUT# is refused in direct mode, so the commands are typed as a numbered line and RUN, in
    // one text because a numbered line brings no prompt. PRINT puts a blank or a sign before a
    // number and a blank after it, hence the two blanks between 1 and 0 in the text looked for.
    EXPECT_GT(run_typed({"1OPEN15,8,15,\"S:A\":INPUT#15,E,E$,T,S:PRINTE;E$;T;S:CLOSE15\rRUN\r"}, 900), 0);
    auto screen = [] {
        std::string text;
        for (int r = 0; r < 14; r++) {
            text += harness_screen_row(r) + "\n";
        }
        return text;
    };
    EXPECT_TRUE(harness_screen_contains(" 62 FILE NOT FOUND 1  0")) << screen();
    // BASIC gives this error when INPUT# reads text into a number, as it would if the answer did
    // not start cleanly with its code.
    EXPECT_FALSE(harness_screen_contains("?FILE DATA"));

    // M-R reads the DOS ROM of the drive (here the 1541-II image as the 1541's).
    resources_set_string("DosName1541", "d1541II");
    // M-R takes the address low byte first and then a count: 255 * 256 + 252 is $FFFC, the reset
    // vector, 2 bytes. The answer 160, 234 is $EAA0, the reset routine of the 1541's DOS.
    EXPECT_GT(run_typed({"1OPEN15,8,15,\"M-R\"+CHR$(252)+CHR$(255)+CHR$(2)\r"
                         "2GET#15,A$,B$:PRINTASC(A$);ASC(B$):CLOSE15\rRUN\r"}, 900), 0);
    EXPECT_TRUE(harness_screen_contains(" 160  234")) << screen();
    resources_set_string("DosName1541", "dos1541");
    file_system_detach_disk(8);

    // A block with an error byte: the LOAD fails and channel 15 says why.
    Bytes raw = read_file(img);
    // 683 sectors of 256 bytes: a 35 track image that carries no error bytes yet.
    ASSERT_EQ(raw.size(), 683u * 256);
    // Sector 358 is track 18, sector 1, where the directory starts. In its first entry byte 2 is
    // the file type and bytes 3 and 4 are the track and sector of the file's first block.
    unsigned t = raw[358 * 256 + 3], sec = raw[358 * 256 + 4];
    disk_image_t geometry{};
    geometry.type = 1541;
    geometry.tracks = 35;
    // One byte per sector is appended to the image, in the order of the sectors. 1 stands for a
    // good sector and 5 for the fault that DOS reports as error 23; it is put on the first block
    // of BAD.
    Bytes errors(683, 1);
    errors[disk_image_check_sector(&geometry, t, sec)] = 5;
    raw.insert(raw.end(), errors.begin(), errors.end());
    std::string err = dir / "err.d64";
    write_file(err, raw);
    ASSERT_EQ(file_system_attach_disk(8, err.c_str()), 0);
    // Both texts go in one call: a second call would power the machine up again between the failed
    // LOAD and the program that asks for its reason.
    EXPECT_GT(run_typed({"LOAD\"BAD\",8\r",
                         "1OPEN15,8,15:INPUT#15,E,E$,T,S:PRINTE;E$;T;S:CLOSE15\rRUN\r"},
                        900),
              0);
    char want[40];
    snprintf(want, sizeof want, " 23 READ ERROR %u  %u", t, sec);
    EXPECT_TRUE(harness_screen_contains(want)) << want << "\n" << screen();
    file_system_detach_disk(8);
}

// A cc65 program makes a REL file through the kernal's own calls on a D64 and a D81.
TEST(SerialTraps, RelFileWrittenByAProgram)
{
    NEED_MACHINE();
    if (access(prg("relfile.prg").c_str(), R_OK) != 0) {
        GTEST_SKIP() << "cc65 test program missing";
    }
    struct Case {
        unsigned type;
        const char *file;
        // 100 records of 100 bytes are 10000 bytes, 40 blocks of 254. A side sector makes 41 on
        // the 1541, and the 1581 adds a super side sector for 42.
        unsigned blocks;
    } cases[] = {
        {1541, "rel.d64", 41},
        {1581, "rel.d81", 42},
    };
    for (const auto &c : cases) {
        TempDir dir;
        std::string img = dir / c.file;
        ASSERT_EQ(vdrive_internal_create_format_disk_image(img.c_str(), "REL,01", c.type), 0);
        {
            Drive d(img);
            // The program starts from the same disk on which it then makes its REL file.
            ASSERT_EQ(d.save("RELFILE", read_file(prg("relfile.prg"))), SERIAL_OK);
        }
        ASSERT_EQ(autostart_autodetect(img.c_str(), "RELFILE", 0, AUTOSTART_MODE_RUN), 0);
        EXPECT_GT(run_frames(900, [] { return harness_screen_contains("REL DONE"); }), 0)
            << c.file << "\n" << harness_screen_row(3) << "\n" << harness_screen_row(4);
        EXPECT_TRUE(harness_screen_contains("ST 00, OK,00,00")) << c.file;
        EXPECT_TRUE(harness_screen_contains("ST 50,RECORD NOT RESENT,00,00")) << c.file;
        EXPECT_TRUE(harness_screen_contains("REC2 RECORD 2")) << c.file;
        EXPECT_TRUE(harness_screen_contains("REC50 1 255")) << c.file;
        file_system_detach_disk(8);

        Drive d(img);
        vdrive_dir_find_first_slot(d.vd, "R", 1, 0);
        BYTE *e = vdrive_dir_find_next_slot(d.vd);
        ASSERT_NE(e, nullptr) << c.file;
        // Bit 7 marks a properly closed file and type 4 is REL.
        EXPECT_EQ(e[SLOT_TYPE_OFFSET], 0x84);
        EXPECT_EQ(e[SLOT_RECORD_LENGTH], 100);
        EXPECT_EQ(e[SLOT_NR_BLOCKS], c.blocks) << c.file;
        if (have_tool("cbmconvert")) {
            run("cd '" + dir.path + "' && cbmconvert -P -d " + c.file + " >/dev/null 2>&1");
            Bytes r00 = read_file(dir / "r.r00");
            // The container has 26 header bytes followed by the records at their full length, 100
            // of 100 bytes.
            ASSERT_GE(r00.size(), 26u + 100 * 100) << c.file;
            for (unsigned r = 1; r <= 3; r++) {
                std::string want = "RECORD " + std::to_string(r);
                // Record r starts at 26 + (r - 1) * 100, so record 2 is at byte 126.
                EXPECT_EQ(std::string(r00.begin() + 26 + (r - 1) * 100,
                                      r00.begin() + 26 + (r - 1) * 100 + 8),
                          want)
                    << c.file;
            }
            // Record 50 was not filled by the program: an empty record starts with 0xff, the 255
            // that the program printed for it above.
            EXPECT_EQ(r00[26 + 49 * 100], 0xff);
            // Record 100, the last, at byte 26 + 9900.
            EXPECT_EQ(std::string(r00.begin() + 26 + 99 * 100, r00.begin() + 26 + 99 * 100 + 4),
                      "LAST");
        }
    }
}

TEST(SerialTraps, EmptyUnitIsNotPresent)
{
    NEED_MACHINE();
    // Units 8-11 without an image serve a host folder; unit 12 has no device at all.
    file_system_detach_disk(-1);
    int fr = run_typed({"LOAD\"X\",12\r"}, 600);
    // The prompt has to come back as well: a LOAD that hangs on the bus gives -1 here.
    EXPECT_GT(fr, 0);
    EXPECT_TRUE(harness_screen_contains("?DEVICE NOT PRESENT  ERROR"));
}

TEST(SerialTraps, TrueDriveEmulationLeavesUnit8ToTheKernal)
{
    NEED_MACHINE();
    TempDir dir;
    std::string img = dir / "gate.d64";
    ASSERT_EQ(vdrive_internal_create_format_disk_image(img.c_str(), "GATE,01", 1541), 0);
    ASSERT_EQ(file_system_attach_disk(8, img.c_str()), 0);
    // With the gate closed for a unit with a true drive the kernal talks to the bus lines
    // itself: the virtual drive sees nothing of the LOAD and keeps its power-on message.
    serial_trap_truedrive_set(1);
    serial_trap_drivetype_set(8, 1);
    // The frame count is not tested, as the LOAD need not come back to a prompt here; 400 frames
    // are enough to see it start.
    run_typed({"LOAD\"$\",8\r"}, 400);
    EXPECT_TRUE(harness_screen_contains("SEARCHING FOR $"));
    EXPECT_EQ(channel15(), "73,VIRTUAL DRIVE EMULATION V2.2,00,00\r");
    // True drive emulation on, but no drive on unit 8 (no type, or no DOS ROM for it):
    // the traps serve the unit, as with emulation off.
    serial_trap_drivetype_set(8, 0);
    // The order matters: ending on 0 leaves true drive emulation off for the tests that follow.
    for (int tde : {1, 0}) {
        serial_trap_truedrive_set(tde);
        EXPECT_GT(run_typed({"LOAD\"$\",8\r"}, 900), 0) << tde;
        EXPECT_FALSE(harness_screen_contains("?DEVICE NOT PRESENT  ERROR")) << tde;
        unsigned free_blocks = 0;
        // The disk is freshly formatted: a listing without files and with the full 664 blocks
        // free.
        EXPECT_TRUE(parse_listing(basic_program(), &free_blocks).empty()) << tde;
        EXPECT_EQ(free_blocks, 664u) << tde;
    }
    file_system_detach_disk(8);
}

// A file that is no medium is refused before anything runs: its reason is on the LCD,
// only the probe of its own kind has logged, no reset, nothing typed, warp off.
TEST(Autostart, FilesThatAreNoMediumAreRefusedWithTheirReason)
{
    NEED_MACHINE();
    TempDir dir;
    // Read as a program, these bytes would load from $D3AB to $E730, inside memory, so the length
    // alone gives no reason to refuse them: the kind named by the extension has to.
    Bytes junk = pattern(5000, 7);
    junk[0] = 0xab;
    junk[1] = 0xd3;
    for (const char *ext : {"crt", "tap", "t64", "sid", "g64", "d64", "d71", "d81", "sna", "gz"}) {
        write_file(dir / (std::string("bad.") + ext), junk);
    }
    write_file(dir / "empty", {});
    // The 12 byte signature, version 1, three zero bytes and a pulse length of 0: a complete
    // header of 20 bytes with nothing behind it.
    Bytes tap_header = {'C', '6', '4', '-', 'T', 'A', 'P', 'E', '-', 'R', 'A', 'W', 1, 0, 0, 0, 0, 0, 0, 0};
    write_file(dir / "empty.tap", tap_header);
    tap_header.push_back(0x30);
    tap_header.push_back(0x30);
    write_file(dir / "two.tap", tap_header);
    write_file(dir / "two.prg", {0x01, 0x08});
    // From $F000 there is room for $1000 bytes up to $FFFF. This is one more, the 4097 named in
    // the expected message.
    Bytes wrap(2 + 0x1001, 0xea);
    wrap[0] = 0x00;
    wrap[1] = 0xf0;
    write_file(dir / "wrap.prg", wrap);
    std::filesystem::create_directory(dir / "x.d64");
    // P00 files whose header is cut or damaged
    write_file(dir / "short.p00", {'C', '6', '4'});
    write_file(dir / "cut.p01", {'C', '6', '4', 'F', 'i', 'l', 'e', 0, 'C'});
    // A bare program without the C64File signature; only its name says P00.
    write_file(dir / "zero.p00", {0x00, 0x00, 0xa9, 0x02, 0x8d, 0x20, 0xd0, 0x60});

    // The lines a probe logs of a file it refuses.
    const char *disk = "Unknown disk image", *tape = "Tape: Error", *cart = "not a valid CRT file";
    struct Case {
        std::string file;
        std::string reason;
        const char *probe; // the one probe whose lines are logged, or none
    } cases[] = {
        {"bad.crt", "`%s' is not a valid CRT file.", cart},
        {"bad.tap", "`%s' is not a valid tape image.", tape},
        {"bad.t64", "`%s' is not a valid tape image.", tape},
        {"empty.tap", "`%s' is not a valid tape image: it holds no pulses.", tape},
        {"two.tap", "`%s' is not a valid tape image: it holds only 2 bytes of pulses.", tape},
        {"bad.sid", "`%s' is not a valid PSID file.", nullptr},
        {"bad.g64", "Unknown disk image `%s'.", disk},
        {"bad.d64", "Unknown disk image `%s'.", disk},
        {"bad.d71", "Unknown disk image `%s'.", disk},
        {"bad.d81", "Unknown disk image `%s'.", disk},
        {"bad.sna", "`%s' is not a valid snapshot file.", nullptr},
        {"bad.gz", "`%s' is not a valid packed file.", nullptr},
        {"empty", "Cannot read start address from '%s'", nullptr},
        {"two.prg", "Invalid size of '%s': 0", nullptr},
        {"wrap.prg", "Invalid size of '%s': 4097", nullptr},
        {"x.d64", "`%s' is a folder, not a file.", nullptr},
        {"nosuch.d64", "Cannot open `%s'.", nullptr},
        {"short.p00", "`%s' is not a valid P00 file.", nullptr},
        {"cut.p01", "`%s' is not a valid P00 file.", nullptr},
        {"zero.p00", "`%s' is not a valid P00 file.", nullptr},
    };
    // Boots the machine for 150 frames. The cases below run no frames of their own, so what they
    // check comes from the call to autostart_autodetect() alone.
    run_frames(150, [] { return false; });
    for (const auto &c : cases) {
        std::string path = dir / c.file;
        SCOPED_TRACE(c.file);
        resources_set_int("WarpMode", 0);
        int rc = 0;
        std::string log = harness_log_of(
            [&] { rc = autostart_autodetect(path.c_str(), nullptr, 0, AUTOSTART_MODE_RUN); });
        EXPECT_EQ(rc, -1);
        char want[512];
        // The reason is itself the format and takes the path for its one %s.
        snprintf(want, sizeof want, c.reason.c_str(), path.c_str());
        /* messages pile up until a button press: the newest is this file's */
        std::string shown = ui_error_shown();
        // With a single message there is no line break, rfind() gives npos, and npos + 1 is 0: the
        // whole text is compared.
        EXPECT_EQ(shown.substr(shown.rfind('\n') + 1), want);
        EXPECT_EQ(log.find("Resetting the machine"), std::string::npos) << log;
        EXPECT_EQ(log.find("recognized as"), std::string::npos) << log;
        for (const char *line : {disk, tape, cart}) {
            EXPECT_EQ(log.find(line) != std::string::npos, line == c.probe) << line << "\n" << log;
        }
        EXPECT_TRUE(kbdbuf_is_empty());
        int warp = -1;
        resources_get_int("WarpMode", &warp);
        EXPECT_EQ(warp, 0);
        int state = autostart_get_state();
        // Either state means that no autostart is under way; which one depends on whether the file
        // was refused before autostart began.
        EXPECT_TRUE(state == AUTOSTART_ERROR || state == AUTOSTART_NONE) << state;
    }
    // Back on for the tests that follow, which otherwise would wait for real time.
    resources_set_int("WarpMode", 1);
}

// Valid media of every kind are taken, and the probes that tried them first log nothing.
TEST(Autostart, ValidMediaAreTakenWithoutTheOtherProbesErrors)
{
    NEED_MACHINE();
    NEED_TOOL("cc1541");
    if (access(prg("marker.prg").c_str(), R_OK) != 0) {
        GTEST_SKIP() << "cc65 test program missing";
    }
    TempDir dir;
    std::string sna = dir / "state.sna";
    bool written = false;
    // The snapshot is taken from inside a trap around frame 100, when the machine has booted, and
    // the run goes on to frame 120. The flag tells a write that succeeded from a trap that did not
    // come.
    harness_powerup_and_run(-1, 120 * frame_cycles,
                            {harness_in_trap(100 * frame_cycles, [&] {
                                 written = machine_write_snapshot(sna.c_str(), 0, 0, 0) == 0;
                             })});
    ASSERT_TRUE(written);
    // The same program without an extension: its contents alone have to get it recognised.
    write_file(dir / "marker", read_file(prg("marker.prg")));
    NEED_MEDIA("real/captain-ko.t64", "real/openroms-testtape-c64-pal-normal.tap",
               "real/openroms-extrom_generic_crt.crt");
    std::string real = test_media("real/");
    struct Case {
        std::string file;
        const char *kind;
    } cases[] = {
        {prg("marker.prg"), "program/p00 file"},
        {dir / "marker", "program/p00 file"},
        {make_d64(dir, prg("marker.prg"), "marker"), "disk image"},
        {sna, "snapshot image"},
        {real + "captain-ko.t64", "tape image"},
        {real + "openroms-testtape-c64-pal-normal.tap", "tape image"},
        {real + "openroms-extrom_generic_crt.crt", "cartridge image"},
    };
    // Nothing is run here: each file is handed over and the log of that one call shows which kind
    // was recognised and whether another probe complained on the way.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        if (access(c.file.c_str(), R_OK) != 0) {
            GTEST_SKIP() << c.file << " is missing";
        }
        int rc = -1;
        std::string log = harness_log_of(
            [&] { rc = autostart_autodetect(c.file.c_str(), nullptr, 0, AUTOSTART_MODE_RUN); });
        EXPECT_EQ(rc, 0);
        EXPECT_NE(log.find(std::string("recognized as ") + c.kind), std::string::npos) << log;
        EXPECT_EQ(log.find("Error"), std::string::npos) << log;
        EXPECT_EQ(log.find("Unknown disk image"), std::string::npos) << log;
    }
    // The cases leave a cartridge, a tape and a disk in the shared machine; they are taken out for
    // the tests that follow.
    cartridge_detach_image();
    tape_image_detach(1);
    file_system_detach_disk(8);
    resources_set_int("WarpMode", 1);
}
