/*
 * Power-up with the genuine ROMs: the kernal's own start-up reaches the
 * BASIC prompt, detects the video standard, runs the jiffy clock, and
 * typed text reaches BASIC through the keyboard buffer and the matrix.
 */
#include <gtest/gtest.h>

#include "c64/c64mem.h"
#include "c64_harness.h"
#include "kbdbuf.h"
#include "keyboard.h"
#include "machine.h"
#include "maincpu.h"

namespace {

// Start-up is given 2955744 cycles, three seconds at the PAL rate of 985248 a second, before the
// tests look at the screen or type. They hand the harness a stop clock and a list of steps, which
// run while the real main loop does. Results are then read from screen RAM, zero page or the key
// matrix. The machine is shared by the whole process, so tests that change the video standard go
// back to PAL at their end.
const CLOCK boot_cycles = 2955744;

// GTEST_SKIP returns from the function it stands in, so this belongs directly in a test body.
#define NEED_MACHINE()                                   \
    do {                                                 \
        std::string why;                                 \
        if (!harness_machine(&why)) {                    \
            GTEST_SKIP() << why;                         \
        }                                                \
    } while (0)

/* A screen row without its trailing blanks. */
std::string row_text(int row)
{
    // The harness drops the reverse bit, so a blinking cursor on an empty cell reads as a blank
    // and is trimmed too.
    std::string text = harness_screen_row(row);
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

TEST(Boot, PalReachesReadyWithBanner)
{
    NEED_MACHINE();
    harness_powerup_and_run(MACHINE_SYNC_PAL, boot_cycles, {});
    EXPECT_EQ(row_text(1), "    **** COMMODORE 64 BASIC V2 ****");
    EXPECT_EQ(row_text(3), " 64K RAM SYSTEM  38911 BASIC BYTES FREE");
    EXPECT_EQ(row_text(5), "READY.");
    // The colour registers hold four bits and the upper half reads as ones, hence the mask: 14 is
    // the light blue border, 6 the blue background.
    EXPECT_EQ(mem_read(0xd020) & 0x0f, 14);
    EXPECT_EQ(mem_read(0xd021) & 0x0f, 6);
    EXPECT_EQ(mem_ram[0x02a6], 1);
}

TEST(Boot, KernalDetectsTheVideoStandard)
{
    NEED_MACHINE();
    struct standard_case { int standard; int pal_flag; };
    const standard_case cases[] = {
        { MACHINE_SYNC_PAL, 1 }, { MACHINE_SYNC_NTSC, 0 }, { MACHINE_SYNC_NTSCOLD, 0 },
    };
    for (const standard_case &c : cases) {
        harness_powerup_and_run(c.standard, boot_cycles + 400000, {});
        EXPECT_EQ(mem_ram[0x02a6], c.pal_flag) << "standard " << c.standard;
        EXPECT_EQ(row_text(1), "    **** COMMODORE 64 BASIC V2 ****") << c.standard;
        EXPECT_EQ(row_text(5), "READY.") << c.standard;
    }
    // A short PAL run leaves the shared machine in PAL for whichever test comes next.
    harness_powerup_and_run(MACHINE_SYNC_PAL, 100, {});
}

// The kernal keeps the jiffy count in three bytes, highest first: 0, 2, 0x58 gives 600.
unsigned int jiffies(void)
{
    return (unsigned int)((mem_ram[0xa0] << 16) | (mem_ram[0xa1] << 8) | mem_ram[0xa2]);
}

TEST(Boot, JiffyClockAdvancesSixtyTimesASecond)
{
    NEED_MACHINE();
    struct standard_case { int standard; CLOCK cycles_per_sec; };
    const standard_case cases[] = {
        { MACHINE_SYNC_PAL, C64_PAL_CYCLES_PER_SEC },
        { MACHINE_SYNC_NTSC, C64_NTSC_CYCLES_PER_SEC },
        { MACHINE_SYNC_NTSCOLD, C64_NTSCOLD_CYCLES_PER_SEC },
    };
    for (const standard_case &c : cases) {
        unsigned int start = 0, end = 0;
        // Both samples lie well after start-up and exactly ten seconds of the standard's own clock
        // apart, so 600 jiffies are due. One either way is allowed because a sample can fall just
        // before or after a tick.
        CLOCK t0 = boot_cycles + 200000;
        CLOCK t1 = t0 + 10 * c.cycles_per_sec;
        harness_powerup_and_run(c.standard, t1 + 1,
                                { { t0, [&] { start = jiffies(); } },
                                  { t1, [&] { end = jiffies(); } } });
        EXPECT_NEAR((double)(end - start), 600.0, 1.0) << "standard " << c.standard;
    }
    harness_powerup_and_run(MACHINE_SYNC_PAL, 100, {});
}

TEST(Boot, KeyboardBufferTypesACommand)
{
    NEED_MACHINE();
    // 19656 cycles are one PAL frame (312 lines of 63 cycles), so BASIC gets 20 frames to take the
    // line and answer.
    harness_powerup_and_run(MACHINE_SYNC_PAL, boot_cycles + 20 * 19656,
                            { { boot_cycles, [] { kbdbuf_feed("PRINT 6*7\r"); } } });
    EXPECT_EQ(row_text(6), "PRINT 6*7");
    // BASIC prints a positive number with a blank in place of the sign.
    EXPECT_EQ(row_text(7), " 42");
}

/* Matrix positions (row = port A line, column = port B line). */
struct key_pos { int row, col; };
// Covers just the characters of the line typed below; another one gives -1, -1, which is no matrix
// position, so add its case before typing it.
key_pos key_for(char c)
{
    switch (c) {
        case 'P': return { 5, 1 };
        case 'R': return { 2, 1 };
        case 'I': return { 4, 1 };
        case 'N': return { 4, 7 };
        case 'T': return { 2, 6 };
        case ' ': return { 7, 4 };
        case '6': return { 2, 3 };
        case '*': return { 6, 1 };
        case '7': return { 3, 0 };
        case '\r': return { 0, 1 };
        default: return { -1, -1 };
    }
}

TEST(Boot, MatrixTypingWithTheLatchDelay)
{
    NEED_MACHINE();
    // A fixed seed makes the latch delays the same in each run.
    input_latch_seed(2026);
    std::vector<harness_step> steps;
    CLOCK t = boot_cycles;
    const CLOCK hold = 3 * 19656;  /* the kernal scans once a jiffy */
    for (char c : std::string("PRINT 6*7\r")) {
        key_pos k = key_for(c);
        // The position is captured by value, since the step runs long after this loop has moved
        // on.
        steps.push_back({ t, [k] { keyboard_set_keyarr(k.row, k.col, 1); } });
        steps.push_back({ t + hold, [k] { keyboard_set_keyarr(k.row, k.col, 0); } });
        // Three frames down and three up per key: the ten characters take 60 frames. The gap lets
        // the kernal see each key released before the next goes down.
        t += 2 * hold;
    }
    harness_powerup_and_run(MACHINE_SYNC_PAL, t + 20 * 19656, std::move(steps));
    EXPECT_EQ(row_text(6), "PRINT 6*7");
    EXPECT_EQ(row_text(7), " 42");
}

TEST(Boot, LatchDelaysMatrixChanges)
{
    NEED_MACHINE();
    input_latch_seed(7);
    DWORD before = 0, right_after = 0, later = 0;
    harness_powerup_and_run(MACHINE_SYNC_PAL, boot_cycles + 20000,
                            { { boot_cycles, [&] {
                                    // Bit 4 of row 7 is the space key. It must still be clear
                                    // straight after the change and set 16384 cycles later.
                                    before = keyarr[7];
                                    keyboard_set_keyarr(7, 4, 1);
                                    right_after = keyarr[7];
                                } },
                              { boot_cycles + 16384, [&] { later = keyarr[7]; } },
                              { boot_cycles + 16385, [] { keyboard_set_keyarr(7, 4, 0); } } });
    EXPECT_EQ(before & 0x10, 0u);
    EXPECT_EQ(right_after & 0x10, 0u);
    EXPECT_EQ(later & 0x10, 0x10u);
}

TEST(Boot, ABurstOfChangesIsLatchedOnceAfterTheLastDelay)
{
    NEED_MACHINE();
    const CLOCK t = boot_cycles;
    for (unsigned int seed : { 1u, 99u, 12345u }) {
        input_latch_seed(seed);
        // Drawing from the same seed in advance foretells the delays of the run. The first value
        // is thrown away because the second change replaces the first one's delay. With a second
        // value of 5000, both keys appear at t + 5100.
        input_latch_delay();                     /* the first change's delay */
        CLOCK second = input_latch_delay();      /* the one that counts */
        CLOCK live_at = t + 100 + second;
        // The starting values are the opposite of what is expected, so a step that never ran fails
        // the test.
        DWORD before = 0xff, after = 0;
        // Seeding again replays the same delays; nothing may draw one between here and the first
        // key change.
        input_latch_seed(seed);
        harness_powerup_and_run(
            MACHINE_SYNC_PAL, live_at + 100,
            { { t, [] { keyboard_set_keyarr(1, 1, 1); } },
              { t + 100, [] { keyboard_set_keyarr(2, 2, 1); } },
              { live_at - 1, [&] { before = (keyarr[1] & 0x02) | (keyarr[2] & 0x04); } },
              { live_at + 10, [&] {
                    // Ten cycles of slack, as alarms are served between instructions. Bit 1 of row
                    // 1 and bit 2 of row 2 together make 0x06.
                    after = (keyarr[1] & 0x02) | (keyarr[2] & 0x04);
                    keyboard_clear_keymatrix();
                } } });
        EXPECT_EQ(before, 0u) << "seed " << seed;
        EXPECT_EQ(after, 0x06u) << "seed " << seed;
    }
}

TEST(Boot, RunStopRestoreGivesWarmStart)
{
    NEED_MACHINE();
    const CLOCK t = boot_cycles;
    const CLOCK frame = 19656;
    std::vector<harness_step> steps = {
        { t, [] { kbdbuf_feed("10 GOTO 10\rRUN\r"); } },
        { t + 20 * frame, [] { keyboard_set_keyarr(7, 7, 1); } },  /* RUN/STOP held */
    };
    /* An NMI that lands inside the kernal's keyboard scan misses the STOP
       key, as on the real machine; press RESTORE a few times, like a user. */
    for (int i = 0; i < 4; i++) {
        // The presses are 7919 cycles apart, which is no divisor of a frame, so they meet the scan
        // at different points: 0, 7919, 15838 and 4101 cycles into a frame. Each lasts 2000
        // cycles, so its release comes before the next press and the steps stay in clock order.
        CLOCK at = t + 24 * frame + (CLOCK)i * 7919;
        steps.push_back({ at, [] { machine_set_restore_key(1); } });
        steps.push_back({ at + 2000, [] { machine_set_restore_key(0); } });
    }
    steps.push_back({ t + 30 * frame, [] { keyboard_set_keyarr(7, 7, 0); } });
    harness_powerup_and_run(MACHINE_SYNC_PAL, t + 40 * frame, std::move(steps));
    /* Warm start: the screen is cleared and READY. follows a carriage return. */
    EXPECT_EQ(row_text(0), "");
    EXPECT_EQ(row_text(1), "READY.");
    EXPECT_FALSE(harness_screen_contains("BASIC BYTES FREE"));
    EXPECT_FALSE(harness_screen_contains("GOTO"));
}

}  // namespace
