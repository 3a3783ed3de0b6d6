/*
 * The tape unit in the whole machine: T64 loads served by the kernal tape
 * traps, real TAPs played by the datasette into the kernal's own tape code,
 * SAVE recorded into a TAP, snapshots and histories carrying the tape.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "autostart.h"
#include "c64/c64mem.h"
#include "c64_harness.h"
#include "datasette.h"
#include "diskimage/diskimage.h"
#include "imagecontents/imagecontents.h"
#include "interrupt.h"
#include "machine.h"
#include "maincpu.h"
#include "resources.h"
#include "services/testdir.h"
#include "tape/tap.h"
#include "tape/tape.h"
#include "tapemachine.h"
#include "tapfixture.h"

using namespace tapfix;

namespace {

// Drives the emulated C64 from power-up and judges the tape unit by what ends up on the screen, in
// RAM and in files. run_steps asks a condition once per step of 19656 cycles, which is 312 lines
// of 63 cycles. The conditions read the kernal's zero page through ready_prompt and fill its
// keyboard buffer through type_now and typist. Those that pass through stages keep a phase
// variable outside the call, since one call sees a single moment. The trap test calls the tape
// traps directly instead, with the zero page set by hand. The tests share one machine, so they
// detach their image before they end.
constexpr CLOCK step_cycles = 19656;

/* Runs from power-up (the frame hook advances autostart) until done()
   holds or the step limit is reached; the number of steps, or -1. */
int run_steps(int standard, int max_steps, const std::function<bool()> &done)
{
    // Once done() has held, this flag keeps it from being called again, so a condition with side
    // effects such as typing is not run a further time.
    bool finished = false;
    int steps_taken = -1;
    std::vector<harness_step> steps;
    for (int f = 1; f <= max_steps; f++) {
        steps.push_back({(CLOCK)f * step_cycles, [&, f] {
                             if (finished) {
                                 return;
                             }
                             if (done()) {
                                 finished = true;
                                 steps_taken = f;
                                 // Leaves harness_powerup_and_run early. The thrown number itself
                                 // is ignored: the catch below is empty and the result travels in
                                 // steps_taken, which stays -1 when no step succeeds.
                                 throw f;
                             }
                         }});
    }
    try {
        // The extra cycle puts the end of the run behind the last step: with 1500 steps that step
        // falls on clock 29484000 and the run lasts to 29484001.
        harness_powerup_and_run(standard, (CLOCK)max_steps * step_cycles + 1, steps);
    } catch (int) {
    }
    return steps_taken;
}

// True when the kernal waits at the start of a line right below "READY.". $c6 counts the keys
// still in the buffer, $d3 is the cursor column and $d1/$d2 point to the screen line of the
// cursor. Typed keys that are not yet taken make it false, so an old prompt does not count as the
// answer to a new command.
bool ready_prompt()
{
    unsigned line = mem_ram[0xd1] | (mem_ram[0xd2] << 8);
    // The cursor must be on the second row or lower, because the comparison below reads the 40
    // bytes before its line, and above the first row there is no screen memory.
    if (mem_ram[0xc6] != 0 || mem_ram[0xd3] != 0 || line < 0x0400 + 40) {
        return false;
    }
    // Screen codes, not PETSCII: R is 18, E is 5, A is 1, D is 4, Y is 25 and the full stop is 46.
    static const BYTE ready[6] = {18, 5, 1, 4, 25, 46};
    return std::memcmp(&mem_ram[line - 40], ready, 6) == 0;
}

// Puts text straight into the kernal's buffer at $277 and sets its count in $c6. Keys already
// waiting are overwritten, and text beyond ten characters is dropped, so longer input has to go
// through typist.
void type_now(const std::string &text)
{
    size_t n = std::min<size_t>(text.size(), 10);
    std::memcpy(&mem_ram[0x277], text.data(), n);
    mem_ram[0xc6] = (BYTE)n;
}

std::vector<BYTE> ram(unsigned start, unsigned n)
{
    return std::vector<BYTE>(mem_ram + start, mem_ram + start + n);
}

/* After autostart has typed RUN and the prompt is back, LIST the program. */
bool listed(int *phase, const char *line)
{
    if (*phase == 0) {
        if (autostart_get_state() == AUTOSTART_DONE && ready_prompt()) {
            type_now("LIST 10\r");
            *phase = 1;
        }
        return false;
    }
    return ready_prompt() && harness_screen_contains(line);
}

} // namespace

TEST(TapeMachine, T64AutostartRunsCaptainKo)
{
    NEED_MACHINE();
    NEED_MEDIA("real/captain-ko.t64", "real/captain-ko.prg");
    std::string t64 = media("captain-ko.t64"), prg = media("captain-ko.prg");
    std::string want = read_file(prg);
    ASSERT_EQ(want.size(), 3891u);
    ASSERT_EQ(autostart_autodetect(t64.c_str(), nullptr, 0, AUTOSTART_MODE_RUN), 0);
    EXPECT_TRUE(tape_image_dev1->read_only);
    bool title = false;
    int f = run_steps(-1, 1500, [&] {
        // Latched, because the title may be gone from the screen by the time the program asks for
        // the name.
        title = title || harness_screen_contains("CAPTAIN K.O.");
        return title && harness_screen_contains("WHAT IS YOUR NAME?");
    });
    EXPECT_GT(f, 0);
    // The file is two bytes of load address and then the program: 3891 - 2 = 3889 bytes, which is
    // 0x1732 - 0x0801.
    EXPECT_EQ(ram(0x0801, 0x1732 - 0x0801), std::vector<BYTE>(want.begin() + 2, want.end()));
    tape_image_detach(1);
}

namespace {

/* Autostarts each tape, then LIST 10 must show its first line and RAM
   must hold the program as it is on the test disk (the test checks that
   the disk and the tapes are there). */
void load_real_tapes(const std::vector<std::pair<const char *, int>> &tapes)
{
    std::string disk = media("openroms-testdisk.d64");
    ASSERT_TRUE(readable(disk)) << disk;
    std::vector<BYTE> want = d64_first_file(disk);
    ASSERT_EQ(want.size(), 702u);
    for (const auto &[file, standard] : tapes) {
        std::string tap = media(file);
        ASSERT_TRUE(readable(tap)) << tap;
        ASSERT_EQ(autostart_autodetect(tap.c_str(), nullptr, 0, AUTOSTART_MODE_RUN), 0) << file;
        EXPECT_TRUE(tape_tap_attched());
        // Both variables start afresh for each tape; a phase left at 1 would skip the LIST and
        // wait for a line that nobody asked for.
        int phase = 0;
        bool found = false;
        EXPECT_GT(run_steps(standard, 4000,
                            [&] {
                                // Remembered from the step in which it was seen, since RUN and
                                // LIST print more lines and can push the message off the screen.
                                found = found || harness_screen_contains("FOUND ROMEO & JULIET");
                                return listed(&phase, "10 REM TWO HOUSEHOLDS,");
                            }),
                  0)
            << file;
        EXPECT_TRUE(found) << file;
        EXPECT_FALSE(harness_screen_contains("ERROR")) << file;
        EXPECT_EQ(ram(0x0801, 702), want) << file;
        tape_image_detach(1);
    }
    // The last tape may have run under standard -2, so the resource is put back to the -1 that the
    // other tests pass.
    resources_set_int("MachineVideoStandard", -1);
}

} // namespace

TEST(TapeMachine, RealTapesLoadThroughTheKernalsOwnTapeCode)
{
    NEED_MACHINE();
    NEED_MEDIA("real/openroms-testdisk.d64", "real/openroms-testtape-c64-pal-normal.tap",
               "real/openroms-testtape-c64-ntsc-normal.tap");
    load_real_tapes({{"openroms-testtape-c64-pal-normal.tap", -1}, {"openroms-testtape-c64-ntsc-normal.tap", -2}});
}

/* The errors tape under the genuine kernal: copy 1 has three damaged bytes
   whose short pulses put the kernal's pulse pairing one step out (a CIA 1
   timer-A timeout at the end of an SS pair comes as an interrupt of its own,
   and the parity edge is then taken for the next byte's marker), so a byte
   read wrong with good parity goes unlogged and copy 2 cannot mend it: ST
   $20, "?LOAD  ERROR". The margins are tens of cycles, not one or two. The
   TAP decoder itself mends all 702 bytes from copy 2 (TapDecoder tests).
   Autostart ends at the error: nothing is RUN. */
TEST(TapeMachine, ErrorsTapeEndsInLoadErrorAndNothingRuns)
{
    NEED_MACHINE();
    NEED_MEDIA("real/openroms-testtape-c64-pal-normal-errors.tap");
    std::string tap = media("openroms-testtape-c64-pal-normal-errors.tap");
    ASSERT_EQ(autostart_autodetect(tap.c_str(), nullptr, 0, AUTOSTART_MODE_RUN), 0);
    int settled = 0;
    EXPECT_GT(run_steps(-1, 4000,
                        [&] {
                            /* a few steps more: a RUN typed would show by then */
                            settled = autostart_get_state() == AUTOSTART_ERROR ? settled + 1 : 0;
                            return settled > 20;
                        }),
              0);
    EXPECT_TRUE(harness_screen_contains("FOUND ROMEO & JULIET"));
    EXPECT_TRUE(harness_screen_contains("?LOAD  ERROR"));
    EXPECT_FALSE(harness_screen_contains("?SYNTAX"));
    for (int row = 0; row < 25; row++) {
        EXPECT_NE(harness_screen_row(row).substr(0, 4), "RUN ") << row;
    }
    EXPECT_TRUE(ready_prompt());
    EXPECT_EQ(mem_ram[0x90] & 0x20, 0x20);
    tape_image_detach(1);
}

TEST(TapeMachine, KernalTapeTrapsServeT64Entries)
{
    NEED_MACHINE();
    TestDir dir;
    std::string data = "ABCDEFGHIJ";
    // All three entries point to offset 160, the first byte after the 64-byte header and three
    // 32-byte entries, so they share the same ten bytes and differ in the range they claim.
    std::string img = t64_image(3, 3,
                                {{1, 0x0900, 0x090a, 160, "WHOLE"},
                                 {1, 0x0a00, 0x0a20, 160, "CUT"},
                                 {1, 0xfffc, 0x0004, 160, "WRAPS"}},
                                data);
    dir.write("t.t64", img);
    harness_powerup_and_run(-1, 2000000, {});
    ASSERT_EQ(tape_image_attach(1, dir.file("t.t64").c_str()), 0);
    // st is the status expected in $90 and copied the number of bytes that must arrive. WHOLE
    // claims 0x090a - 0x0900 = 10 bytes and gets them all. CUT claims 32 but the archive holds 10.
    // WRAPS ends below its start, so just the four bytes from $fffc to $ffff are stored.
    struct Case {
        const char *name;
        WORD start, end;
        BYTE st;
        unsigned copied;
    } cases[] = {
        {"WHOLE", 0x0900, 0x090a, 0x40, 10},
        {"CUT", 0x0a00, 0x0a20, 0x10, 10},
        {"WRAPS", 0xfffc, 0x0004, 0x10, 4},
        {"WHOLE", 0x0900, 0x090a, 0x40, 10}, /* wrapped back to the first */
    };
    // $b2/$b3 point to the tape buffer at $033c, where the checks below look for the header that
    // the trap writes.
    mem_ram[0xb2] = 0x3c;
    mem_ram[0xb3] = 0x03;
    for (const auto &c : cases) {
        mem_ram[0xc6] = 0;
        // A status full of set bits shows that the header trap clears it, rather than finding it
        // already zero.
        mem_ram[0x90] = 0x7f;
        ASSERT_EQ(tape_find_header_trap(), 1);
        EXPECT_EQ(mem_ram[0x90], 0);
        EXPECT_EQ(maincpu_regs.p & P_CARRY, 0);
        // Header layout in the buffer: type at $33c, start address at $33d, end address at $33f,
        // both low byte first, and the name from $341.
        EXPECT_EQ(mem_ram[0x33c], 3) << c.name;
        EXPECT_EQ(mem_ram[0x33d] | (mem_ram[0x33e] << 8), c.start) << c.name;
        EXPECT_EQ(mem_ram[0x33f] | (mem_ram[0x340] << 8), c.end) << c.name;
        EXPECT_EQ(std::string((char *)&mem_ram[0x341], std::strlen(c.name)), c.name);
        // Clears the top 16 bytes of RAM, so what is found at $fffc afterwards was put there by
        // this call.
        std::memset(mem_ram + 0xfff0, 0, 16);
        // The receive trap takes its range from $c1/$c2 for the start and $ae/$af for the end, as
        // the kernal would have set them from the header.
        mem_ram[0xc1] = (BYTE)c.start;
        mem_ram[0xc2] = (BYTE)(c.start >> 8);
        mem_ram[0xae] = (BYTE)c.end;
        mem_ram[0xaf] = (BYTE)(c.end >> 8);
        maincpu_regs.x = 14;
        // Carry and interrupt flag are set beforehand so that the check after the call proves the
        // trap cleared both.
        maincpu_regs.p = P_CARRY | P_INTERRUPT;
        ASSERT_EQ(tape_receive_trap(), 1);
        EXPECT_EQ(mem_ram[0x90], c.st) << c.name;
        EXPECT_EQ(maincpu_regs.p & (P_CARRY | P_INTERRUPT), 0);
        EXPECT_EQ(std::string((char *)&mem_ram[c.start], c.copied), data.substr(0, c.copied)) << c.name;
    }
    /* A STOP key waiting in the keyboard buffer answers through the carry. */
    mem_ram[0xc6] = 2;
    mem_ram[0x277] = 'A';
    // 3 is the code of the STOP key. It stands second, behind an 'A', so a trap that looked just
    // at the first key would miss it.
    mem_ram[0x278] = 3;
    tape_find_header_trap();
    EXPECT_EQ(maincpu_regs.p & P_CARRY, P_CARRY);
    mem_ram[0xc6] = 0;
    tape_image_detach(1);
    /* Nothing attached: end of tape. */
    tape_find_header_trap();
    EXPECT_EQ(mem_ram[0x33c], 5);
}

TEST(TapeMachine, TruncatedT64EntryEndsInLoadError)
{
    NEED_MACHINE();
    TestDir dir;
    // The entry claims 0x0900 - 0x0801 = 255 bytes from offset 96, right behind the header and its
    // one entry, but two bytes are all the archive has there.
    dir.write("cut.t64", t64_image(1, 1, {{1, 0x0801, 0x0900, 96, "CUT"}}, "\x01\x08"));
    ASSERT_EQ(autostart_autodetect(dir.file("cut.t64").c_str(), nullptr, 0, AUTOSTART_MODE_LOAD), 0);
    EXPECT_GT(run_steps(-1, 1500, [] { return harness_screen_contains("LOAD  ERROR"); }), 0);
    EXPECT_EQ(mem_ram[0x90] & 0x10, 0x10);
    tape_image_detach(1);
}

namespace {

void press(int command)
{
    // The handler is a lambda without captures, as a plain function pointer needs, so the command
    // reaches it through this static. A second press before the trap has run would replace the
    // first command.
    static int pending;
    pending = command;
    interrupt_maincpu_trigger_trap([](WORD, void *) { datasette_control(pending); }, nullptr);
}

/* Types text through the kernal's ten-byte keyboard buffer as it empties. */
struct typist {
    std::string left;
    // Call it once per step. It refills the buffer when the kernal has emptied it, and returns
    // true when the last key has been taken too, so the call that types the last piece still
    // returns false. The 28 characters of the SAVE test go in as 10, 10 and 8.
    bool operator()()
    {
        if (!left.empty() && mem_ram[0xc6] == 0) {
            type_now(left.substr(0, 10));
            left.erase(0, std::min<size_t>(left.size(), 10));
        }
        return left.empty() && mem_ram[0xc6] == 0;
    }
};

} // namespace

TEST(TapeMachine, SaveRecordsIntoANewTapThatLoadsAgain)
{
    NEED_MACHINE();
    TestDir dir;
    std::string name = dir.file("new.tap");
    ASSERT_EQ(cbmimage_create_image(name.c_str(), DISK_IMAGE_TYPE_TAP), 0);
    ASSERT_EQ(tape_image_attach(1, name.c_str()), 0);
    int phase = 0;
    typist keys{"10 PRINT\"TAPE OK\"\rSAVE\"T\",1\r"};
    int f = run_steps(-1, 3000, [&] {
        switch (phase) {
            case 0:
                if (ready_prompt()) {
                    // RECORD goes down before SAVE is typed, so the kernal finds a key pressed on
                    // the deck and need not ask for one.
                    press(DATASETTE_CONTROL_RECORD);
                    phase = 1;
                }
                return false;
            case 1:
                if (keys()) {
                    phase = 2;
                }
                return false;
            default:
                return harness_screen_contains("SAVING T") && ready_prompt();
        }
    });
    EXPECT_GT(f, 0);
    // The file is examined after the detach, when the recording is over; the size field in bytes
    // 16 to 19 must then cover everything behind the 20-byte header.
    tape_image_detach(1);

    std::string bytes = dir.read("new.tap");
    ASSERT_GT(bytes.size(), 20000u);
    DWORD size = (BYTE)bytes[16] | ((BYTE)bytes[17] << 8) | ((BYTE)bytes[18] << 16) | ((DWORD)(BYTE)bytes[19] << 24);
    EXPECT_EQ(size, bytes.size() - 20);
    size_t off_target = 0, pulses_seen = 0;
    for (size_t i = 20; i < bytes.size(); i++) {
        int b = (BYTE)bytes[i];
        if (b == 0) {
            // In this TAP a zero byte starts a long pause whose length is in the next three bytes.
            // Skipping them here, with the loop's own step, keeps length bytes from being judged
            // as pulses.
            i += 3;
            continue;
        }
        pulses_seen++;
        // The three CBM pulse lengths in units of 8 cycles, each with 4 units, or 32 cycles, of
        // play either way. The windows 0x2c-0x34, 0x3e-0x46 and 0x52-0x5a do not overlap.
        if (std::abs(b - 0x30) > 4 && std::abs(b - 0x42) > 4 && std::abs(b - 0x56) > 4) {
            off_target++;
        }
    }
    EXPECT_GT(pulses_seen, 20000u);
    EXPECT_EQ(off_target, 0u);

    image_contents_t *c = tapecontents_read(name.c_str());
    ASSERT_NE(c, nullptr);
    ASSERT_NE(c->file_list, nullptr);
    EXPECT_EQ(std::string((char *)c->file_list->name, 1), "T");
    image_contents_destroy(c);
    tape_image_t *t = tape_internal_open_tape_image(name.c_str(), 1);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(tape_seek_to_next_file(t, 0), 0);
    EXPECT_EQ(tape_get_current_file_record(t)->start_addr, 0x0801);
    tape_internal_close_tape_image(t);

    ASSERT_EQ(autostart_autodetect(name.c_str(), nullptr, 0, AUTOSTART_MODE_RUN), 0);
    EXPECT_GT(run_steps(-1, 3000, [] { return harness_screen_contains("TAPE OK"); }), 0);
    tape_image_detach(1);
}

TEST(TapeMachine, SaveWithAT64AttachedSaysOnceThatItCannotRecord)
{
    NEED_MACHINE();
    TestDir dir;
    dir.write("a.t64", t64_image(1, 1, {{1, 0x0801, 0x0803, 96, "A"}}, "xx"));
    ASSERT_EQ(tape_image_attach(1, dir.file("a.t64").c_str()), 0);
    // Empties the stream before descriptor 2 changes, so earlier output goes where it belongs; the
    // second flush, before dup2, gets the message into the file.
    std::fflush(stderr);
    int saved = dup(2);
    FILE *err = std::freopen(dir.file("err").c_str(), "w", stderr);
    ASSERT_NE(err, nullptr);
    // Each command with its return is exactly ten characters, so typist hands over one whole SAVE
    // at a time.
    typist keys{"SAVE\"X\",1\rSAVE\"Y\",1\r"};
    int typed = 0;
    int steps = run_steps(-1, 2000, [&] {
        if (typed == 0 && ready_prompt()) {
            typed = 1;
        }
        return typed == 1 && keys() && ready_prompt() && harness_screen_contains("SAVING Y");
    });
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    EXPECT_GT(steps, 0);
    std::string said = dir.read("err");
    size_t first = said.find("A T64 image cannot record.");
    EXPECT_NE(first, std::string::npos) << said;
    // If the message is missing altogether, first + 1 wraps to 0 and this search finds nothing
    // either, so the check above is the one that fails.
    EXPECT_EQ(said.find("A T64 image cannot record.", first + 1), std::string::npos) << said;
    tape_image_detach(1);
}

TEST(TapeMachine, ASecondTapeReplacesTheFirstOnlyOnceItOpened)
{
    NEED_MACHINE();
    TestDir dir;
    dir.write("a.tap", tap_image({0x30, 0x30, 0x30, 0x30}));
    dir.write("b.t64", t64_image(1, 1, {{1, 0x0801, 0x0803, 96, "B"}}, "xx"));
    // 13 bytes, which is shorter than the 20-byte TAP header, so opening it must fail and leave
    // the first tape in place.
    dir.write("bad.tap", "C64-TAPE-RAW\x01");
    ASSERT_EQ(tape_image_attach(1, dir.file("a.tap").c_str()), 0);
    EXPECT_TRUE(tape_tap_attched());
    // 0x20 is the ROM's own JSR at this address, while 0x02 is the opcode that marks a trap put in
    // its place.
    EXPECT_EQ(c64memrom_trap_read(0xf72f), 0x20) << "the tape traps are out while a TAP plays";
    EXPECT_EQ(tape_image_attach(1, dir.file("bad.tap").c_str()), -1);
    EXPECT_EQ(std::string(tape_get_file_name()), dir.file("a.tap"));
    // The image is a good one and is accepted for unit 1 just below, so it is the unit number that
    // is refused here.
    EXPECT_EQ(tape_image_attach(2, dir.file("b.t64").c_str()), -1);
    ASSERT_EQ(tape_image_attach(1, dir.file("b.t64").c_str()), 0);
    EXPECT_FALSE(tape_tap_attched());
    EXPECT_TRUE(tape_image_dev1->read_only);
    EXPECT_EQ(c64memrom_trap_read(0xf72f), 0x02) << "and back in with a T64";
    EXPECT_EQ(tape_image_detach(1), 0);
    EXPECT_EQ(std::string(tape_get_file_name()), "");
    EXPECT_EQ(tape_image_detach(1), 0) << "nothing attached";
}
