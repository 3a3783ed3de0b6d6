/*
 * Bus cycles the VIC-II takes from the CPU: bad lines, sprite DMA blocks and
 * bad lines that start in the middle of a line after a $D011 store.
 */
#include <gtest/gtest.h>

#include <vector>

#include "alarm.h"
#include "interrupt.h"
#include "maincpu.h"
#include "vicii/vicii.h"
#include "vicii/viciitypes.h"
#include "vicii_harness.h"

using namespace vicii_test;

namespace {

/* Display on, 25 rows, YSCROLL 3: the first bad line is line 51. */
void display_on()
{
    store_at(clk_of(0, 10, 20), 0xd011, 0x1b);
}

TEST(ViciiFetch, BadLineSteals43CyclesFromCycle11)
{
    power_up();
    display_on();
    std::vector<steal> s = run_collecting_steals(clk_of(0, 60, 0));
    std::vector<steal> expect = { { clk_of(0, 51, 11), 43 }, { clk_of(0, 59, 11), 43 } };
    EXPECT_EQ(s, expect);
}

TEST(ViciiFetch, BadLineLeavesTheLastInstructionsWriteCycles)
{
    power_up();
    display_on();
    run_to(clk_of(0, 51, 10));
    /* INC abs ended at cycle 13: its two write cycles were 11 and 12. */
    last_opcode_info = 0xee;
    ASSERT_EQ(maincpu_num_write_cycles(), 2u);
    // The clock is set by hand to where the instruction would have ended, past the start of the
    // DMA at cycle 11, and the pending alarm is then dispatched late.
    maincpu_clk = clk_of(0, 51, 13);
    maincpu_int_status->num_dma_per_opcode = 0;
    alarm_context_dispatch(maincpu_alarm_context, maincpu_clk);
    // The CPU may finish writes while the bus is being taken over, so the two write cycles come
    // off the 43, leaving 41.
    EXPECT_EQ(maincpu_clk, clk_of(0, 51, 13 + 41));
    // NOP has no write cycles, so later tests do not inherit those of INC.
    last_opcode_info = 0xea;
}

struct sprite_dma_case {
    BYTE mask;
    std::vector<std::pair<unsigned int, CLOCK>> blocks; /* cycle from the check line's start, count */
};

TEST(ViciiFetch, SpriteDmaBlocks)
{
    // A block costs 3 cycles of takeover and 2 per sprite slot, and sprite n has its slot 2 * n
    // cycles after the first. Sprites 0 and 2 keep the bus across the gap: 3 + 3 * 2 = 9. Between
    // 0 and 3 the gap is long enough to release it, so a second block starts at 54 + 6 = 60.
    // Sprite 7 starts at 68, which is already in the next line.
    const sprite_dma_case cases[] = {
        { 0x01, { { 54, 5 } } },
        { 0x03, { { 54, 7 } } },
        { 0x05, { { 54, 9 } } },
        { 0x09, { { 54, 5 }, { 60, 5 } } },
        { 0x80, { { 68, 5 } } },
        { 0xff, { { 54, 19 } } },
    };
    for (const sprite_dma_case &c : cases) {
        power_up();
        for (int n = 0; n < 8; n++) {
            store_at(clk_of(0, 10, 10 + n * 4), (WORD)(0xd001 + 2 * n), 100);
        }
        store_at(clk_of(0, 10, 50), 0xd015, c.mask);
        EXPECT_TRUE(run_collecting_steals(clk_of(0, 100, 53)).empty()) << int(c.mask);
        std::vector<steal> expect;
        for (auto &b : c.blocks) {
            expect.push_back({ clk_of(0, 100, 0) + b.first, b.second });
        }
        EXPECT_EQ(run_collecting_steals(clk_of(0, 101, 40)), expect) << int(c.mask);
        /* The DMA goes on for 21 lines of the sprite. */
        std::vector<steal> rest = run_collecting_steals(clk_of(0, 125, 0));
        // One of the 21 lines was collected above, which leaves 20 with the same number of blocks.
        EXPECT_EQ(rest.size(), 20 * c.blocks.size()) << int(c.mask);
    }
}

TEST(ViciiFetch, YExpandedSpriteFetchesFor42Lines)
{
    power_up();
    store_at(clk_of(0, 10, 10), 0xd001, 100);
    store_at(clk_of(0, 10, 20), 0xd017, 0x01);
    store_at(clk_of(0, 10, 30), 0xd015, 0x01);
    std::vector<steal> s = run_collecting_steals(clk_of(0, 160, 0));
    ASSERT_EQ(s.size(), 42u);
    EXPECT_EQ(s.front().at, clk_of(0, 100, 54));
    EXPECT_EQ(s.back().at, clk_of(0, 141, 54));
}

struct late_bad_line_case {
    const char *what;
    unsigned int cycle;   /* cycle of the store as the chip sees it */
    bool idle;
    CLOCK stolen;
    int first_ff, num_ff; /* columns of bus-takeover bytes */
    // The columns from first_matrix to last_matrix must hold screen bytes counted from
    // matrix_index; a last_matrix of -1 means that no column is checked.
    int first_matrix, last_matrix, matrix_index;
    int buf_offset, mem_counter_inc;
    bool bad_line, force_display;
};

TEST(ViciiFetch, BadLineStartedByD011Store)
{
    // The fetch still ends at cycle 54, so a store seen at cycle 20 costs 34 cycles and one at 12
    // costs 42. From 55 on nothing is stolen. In the idle state the buffer starts at the current
    // column, so the offset is 6 and the counter advances by 40 - 6 = 34.
    const late_bad_line_case cases[] = {
        { "display state, cycle 20", 20, false, 34, 6, 3, 9, 39, 9, 0, 40, true, false },
        { "idle state, cycle 20", 20, true, 34, 0, 3, 3, 33, 3, 6, 34, true, false },
        { "cycle 12", 12, false, 42, 0, 1, 1, 39, 1, 0, 40, true, false },
        { "cycle 55", 55, false, 0, 0, 0, 0, -1, 0, 0, 40, true, false },
        { "cycle 58", 58, false, 0, 0, 0, 0, -1, 0, 0, 40, false, true },
    };
    for (const late_bad_line_case &c : cases) {
        power_up();
        for (int i = 0; i < 1024; i++) {
            // The value i + 1 identifies the matrix index and is never 0 in the first 40 columns,
            // so a fetched byte differs from the cleared buffer.
            ram()[0x0400 + i] = (BYTE)(i + 1);
            color_ram()[i] = (BYTE)(i & 0x0f);
        }
        ram()[0x1000] = 0x37;
        // During the takeover the colour comes from the low nibble of the byte at the program
        // counter: 0x37 gives the 0x07 expected below.
        reg_pc = 0x1000;
        store_at(clk_of(0, 10, 10), 0xd018, 0x14);
        display_on();
        /* The first frame after power-up starts in display state: use the second. */
        run_to(clk_of(1, 52, c.cycle - 4));
        if (c.idle) {
            vicii.idle_state = 1;
        }
        memset(vicii.vbuf, 0, sizeof(vicii.vbuf));
        CLOCK before = clk_of(1, 52, c.cycle);
        store_at(before - 1, 0xd011, 0x1c);
        EXPECT_EQ(maincpu_clk - before, c.stolen) << c.what;
        for (int col = c.first_ff; col < c.first_ff + c.num_ff; col++) {
            EXPECT_EQ(vicii.vbuf[col], 0xff) << c.what << " column " << col;
            EXPECT_EQ(vicii.cbuf[col], 0x07) << c.what << " column " << col;
        }
        for (int col = c.first_matrix; col <= c.last_matrix; col++) {
            int idx = c.matrix_index + (col - c.first_matrix);
            EXPECT_EQ(vicii.vbuf[col], (BYTE)(idx + 1)) << c.what << " column " << col;
        }
        EXPECT_EQ(vicii.buf_offset, c.buf_offset) << c.what;
        EXPECT_EQ(vicii.mem_counter_inc, c.mem_counter_inc) << c.what;
        EXPECT_EQ(vicii.bad_line != 0, c.bad_line) << c.what;
        EXPECT_EQ(vicii.force_display_state != 0, c.force_display) << c.what;
        if (c.bad_line) {
            EXPECT_EQ(vicii.idle_state, 0) << c.what;
        }
        reg_pc = 0;
    }
}

TEST(ViciiFetch, BadLineCancelledBeforeCycle11)
{
    power_up();
    display_on();
    /* YSCROLL 4 from cycle 5 of line 51: no bad line there, the next at 52. */
    store_at(clk_of(0, 51, 4), 0xd011, 0x1c);
    std::vector<steal> s = run_collecting_steals(clk_of(0, 53, 0));
    std::vector<steal> expect = { { clk_of(0, 52, 11), 43 } };
    EXPECT_EQ(s, expect);
}

TEST(ViciiFetch, DisplayEnableDecidedAtLine48)
{
    struct {
        const char *what;
        unsigned int line, cycle;
        bool bad_lines;
    } cases[] = {
        { "set before line 48", 40, 10, true },
        { "set during line 48", 48, 30, true },
        { "set in cycle 0 of line 49", 49, 0, true },
        { "set in line 49", 49, 20, false },
    };
    for (const auto &c : cases) {
        power_up();
        store_at(clk_of(0, c.line, c.cycle) - 1, 0xd011, 0x1b);
        std::vector<steal> s = run_collecting_steals(clk_of(0, 60, 0));
        EXPECT_EQ(!s.empty(), c.bad_lines) << c.what;
    }
}

}
