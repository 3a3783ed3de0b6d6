/*
 * Register reads, peeks and the interrupt latch of the VIC-II, driven by
 * cycle scripts (stores and reads at exact clocks, PAL timing).
 */
#include <gtest/gtest.h>

#include "resources.h"
#include "vicii/vicii.h"
#include "vicii/viciitypes.h"
#include "vicii_harness.h"

using namespace vicii_test;

namespace {

// reg is the offset from $D000. read is what the CPU gets over the bus and peek what vicii_peek()
// returns; they differ for some registers, as with $D020, where $FE reads as $FE but peeks as $0E.
struct readback_case {
    WORD reg;
    BYTE stored;
    BYTE read;
    BYTE peek;
};

/* Unused bits read as 1; the peek shows the chip's own table. */
const readback_case readback_cases[] = {
    { 0x00, 0x5a, 0x5a, 0x5a },
    { 0x10, 0x81, 0x81, 0x81 },
    { 0x15, 0x00, 0x00, 0x00 },
    { 0x16, 0x08, 0xc8, 0xc8 },
    { 0x16, 0xf7, 0xf7, 0xf7 },
    { 0x17, 0xa5, 0xa5, 0xa5 },
    { 0x18, 0x14, 0x15, 0x15 },
    { 0x1a, 0xf0, 0xf0, 0xf0 },
    { 0x1b, 0x3c, 0x3c, 0x3c },
    { 0x20, 0xfe, 0xfe, 0x0e },
    { 0x21, 0x06, 0xf6, 0x06 },
    { 0x24, 0x19, 0xf9, 0x09 },
    { 0x25, 0xf3, 0xf3, 0xf3 },
    { 0x2e, 0x17, 0xf7, 0xf7 },
    { 0x2f, 0x00, 0xff, 0xff },
    { 0x30, 0x12, 0xff, 0xff },
    { 0x3a, 0x12, 0xff, 0x00 },
    { 0x3f, 0x12, 0xff, 0xfc },
    { 0x13, 0x55, 0x00, 0x00 },
    { 0x14, 0x55, 0x00, 0x00 },
};

// Each row starts from power-up, so no earlier store can influence it. Storing $08 in $D016 reads
// back $C8 because bits 6 and 7 are unused, while stores to the light pen registers $D013 and
// $D014 leave them at 0.
TEST(ViciiRegisters, ReadBackTable)
{
    for (const readback_case &c : readback_cases) {
        power_up();
        CLOCK t = clk_of(0, 10, 20);
        store_at(t, 0xd000 + c.reg, c.stored);
        EXPECT_EQ(read_at(t + 10, 0xd000 + c.reg), c.read) << "register $" << std::hex << c.reg;
        EXPECT_EQ(vicii_peek(0xd000 + c.reg), c.peek) << "register $" << std::hex << c.reg;
        /* The registers repeat every 64 bytes up to $D3FF. */
        EXPECT_EQ(read_at(t + 20, 0xd3c0 + c.reg), c.read) << "mirror of $" << std::hex << c.reg;
    }
}

TEST(ViciiRegisters, RasterCounterReads)
{
    power_up();
    store_at(clk_of(0, 5, 10), 0xd011, 0x1b);
    struct {
        unsigned int line, cycle;
        BYTE d011, d012;
    } cases[] = {
        { 20, 30, 0x1b, 20 },
        { 300, 5, 0x9b, 300 & 0xff },
        { 311, 62, 0x9b, 0x37 },
        /* Cycle 0 of line 0 still reads as the last line of the frame. */
        { 0, 0, 0x9b, 0x37 },
        { 0, 1, 0x1b, 0x00 },
    };
    unsigned int frame = 1;
    for (const auto &c : cases) {
        CLOCK t = clk_of(frame++, c.line, c.cycle);
        EXPECT_EQ(read_at(t, 0xd011), c.d011) << "line " << c.line << " cycle " << c.cycle;
        EXPECT_EQ(read_at(t + (CLOCK)vicii.cycles_per_line * vicii.screen_height, 0xd012), c.d012)
            << "line " << c.line << " cycle " << c.cycle;
        frame++;
    }
}

// The collision masks and latch bits are planted directly in the chip state, so no sprites need
// drawing. The peeks come first: the reads after them still find the full values, which shows that
// a peek does not clear.
TEST(ViciiRegisters, CollisionRegistersClearOnRead)
{
    power_up();
    vicii.sprite_sprite_collisions = 0x81;
    vicii.sprite_background_collisions = 0x42;
    vicii.irq_status |= 0x06;
    CLOCK t = clk_of(0, 20, 20);
    EXPECT_EQ(vicii_peek(0xd01e), 0x81);
    EXPECT_EQ(vicii_peek(0xd01f), 0x42);
    EXPECT_EQ(read_at(t, 0xd01e), 0x81);
    EXPECT_EQ(read_at(t + 10, 0xd01e), 0x00);
    EXPECT_EQ(read_at(t + 20, 0xd01f), 0x42);
    EXPECT_EQ(read_at(t + 30, 0xd01f), 0x00);
    /* The latch keeps both flags until each is acknowledged with a 1. */
    EXPECT_EQ(read_at(t + 31, 0xd019) & 0x06, 0x06) << "reading $D01E/$D01F leaves $D019 alone";
    store_at(t + 32, 0xd019, 0x04);
    EXPECT_EQ(read_at(t + 33, 0xd019) & 0x06, 0x02);
    store_at(t + 34, 0xd019, 0x02);
    EXPECT_EQ(read_at(t + 35, 0xd019) & 0x06, 0x00);

    /* With the check switched off the register reads 0 but still clears. */
    resources_set_int("VICIICheckSsColl", 0);
    vicii.sprite_sprite_collisions = 0x11;
    EXPECT_EQ(read_at(t + 40, 0xd01e), 0x00);
    EXPECT_EQ(vicii_peek(0xd01e), 0x00);
    // The setting lasts for the whole process and power_up() does not restore it, so it must be
    // switched back on for later tests.
    resources_set_int("VICIICheckSsColl", 1);
}

TEST(ViciiInterrupts, RasterCompareMatchCycle)
{
    struct {
        unsigned int line;
        unsigned int frame, cycle; /* expected match */
    } cases[] = {
        { 0, 1, 1 },
        { 1, 1, 0 },
        { 100, 0, 0 },
        { 255, 0, 0 },
        { 256, 0, 0 },
        { 311, 0, 0 },
    };
    for (const auto &c : cases) {
        power_up();
        CLOCK t = clk_of(0, 10, 20);
        store_at(t, 0xd01a, 0x01);
        store_at(t + 8, 0xd019, 0x0f);
        store_at(t + 16, 0xd012, (BYTE)(c.line & 0xff));
        store_at(t + 24, 0xd011, (BYTE)(0x1b | ((c.line & 0x100) >> 1)));
        // Between the two stores the compare line is a mix of new low byte and old bit 8. This
        // acknowledge drops anything latched so far, so only the final line can raise the IRQ.
        store_at(t + 32, 0xd019, 0x0f);
        ASSERT_FALSE(irq_asserted()) << "line " << c.line;
        CLOCK expect = clk_of(c.frame, c.line, c.cycle);
        // Checking one clock before and then at the expected clock pins the match to a single
        // cycle. $F1 is the IRQ bit, the three unused bits and the raster flag.
        run_to(expect - 1);
        EXPECT_FALSE(irq_asserted()) << "line " << c.line;
        run_to(expect);
        EXPECT_TRUE(irq_asserted()) << "line " << c.line;
        EXPECT_EQ(irq_clk(), expect) << "line " << c.line;
        EXPECT_EQ(vicii_peek(0xd019), 0xf1) << "line " << c.line;
    }
}

TEST(ViciiInterrupts, CompareLineOutsideFrameNeverMatches)
{
    power_up();
    CLOCK t = clk_of(0, 10, 20);
    store_at(t, 0xd01a, 0x01);
    store_at(t + 8, 0xd012, 0x40);
    store_at(t + 16, 0xd011, 0x9b); /* line $140 = 320 */
    store_at(t + 24, 0xd019, 0x0f);
    run_to(clk_of(2, 100, 0));
    EXPECT_FALSE(irq_asserted());
    EXPECT_EQ(vicii_peek(0xd019) & 0x01, 0x00);
    /* A valid line re-arms the compare. */
    store_at(clk_of(2, 100, 10), 0xd011, 0x1b); /* line $40 = 64 */
    run_to(clk_of(3, 64, 0));
    EXPECT_TRUE(irq_asserted());
    EXPECT_EQ(irq_clk(), clk_of(3, 64, 0));
}

/* Stores to $D012 around the cycle where the compare matches. */
TEST(ViciiInterrupts, CompareWritesInTheMatchCycle)
{
    // Writing the current line raises the flag in the cycle after the store: cycle 30 gives 31. In
    // the last row 101 is not the current line, but a read-modify-write instruction first writes
    // back the old value, 100, which matches. A store in match cycle 0 comes too late to prevent
    // the match.
    struct {
        const char *what;
        unsigned int old_line;
        unsigned int line, cycle; /* bus cycle of the store */
        BYTE value;
        bool rmw;
        bool raised;
        unsigned int raised_line, raised_cycle; /* clock the flag carries */
    } cases[] = {
        { "current line written", 200, 100, 30, 100, false, true, 100, 31 },
        { "future line written", 200, 100, 30, 120, false, false, 0, 0 },
        { "moved away as it matches", 100, 100, 0, 150, false, true, 100, 0 },
        { "moved away a cycle later", 100, 100, 1, 150, false, true, 100, 0 },
        { "rmw, same bit 8", 200, 100, 30, 101, true, true, 100, 32 },
    };
    for (const auto &c : cases) {
        power_up();
        store_at(clk_of(0, 10, 20), 0xd01a, 0x01);
        store_at(clk_of(0, 10, 30), 0xd012, (BYTE)c.old_line);
        store_at(clk_of(0, 10, 40), 0xd019, 0x0f);
        CLOCK bus = clk_of(0, c.line, c.cycle);
        if (c.rmw) {
            rmw_store_at(bus, 0xd012, c.value);
        } else {
            store_at(bus, 0xd012, c.value);
        }
        if (c.raised) {
            EXPECT_TRUE(irq_asserted()) << c.what;
            EXPECT_EQ(irq_clk(), clk_of(0, c.raised_line, c.raised_cycle)) << c.what;
        } else {
            EXPECT_FALSE(irq_asserted()) << c.what;
        }
        /* The compare follows the new line from now on. */
        store_at(bus + 20, 0xd019, 0x0f);
        unsigned int next = c.value;
        unsigned int frame = next > c.line ? 0 : 1;
        run_to(clk_of(frame, next, 0) - 1);
        EXPECT_FALSE(irq_asserted()) << c.what;
        run_to(clk_of(frame, next, 0));
        EXPECT_TRUE(irq_asserted()) << c.what;
    }
}

TEST(ViciiInterrupts, ReadOfD019InTheMatchingInstruction)
{
    power_up();
    store_at(clk_of(0, 10, 20), 0xd01a, 0x01);
    store_at(clk_of(0, 10, 30), 0xd012, 100);
    store_at(clk_of(0, 10, 40), 0xd019, 0x0f);
    /* The instruction started before the match; its read comes after it. */
    EXPECT_EQ(read_at(clk_of(0, 100, 2), 0xd019), 0xf1);
    store_at(clk_of(0, 100, 20), 0xd01a, 0x00);
    store_at(clk_of(0, 100, 30), 0xd019, 0x0f);
    store_at(clk_of(0, 100, 40), 0xd012, 200);
    // With the raster interrupt disabled the flag still latches, but bit 7 stays clear: $71
    // instead of $F1.
    EXPECT_EQ(read_at(clk_of(0, 200, 1), 0xd019), 0x71);
}

// The final write has low bits $03 + 1 = $04, which alone would acknowledge neither flag. Bits 0
// and 1 go because the instruction first writes back the value it read. The light pen flag was not
// in that value, so it survives and keeps the IRQ asserted.
TEST(ViciiInterrupts, ReadModifyWriteAcknowledgesWhatWasRead)
{
    power_up();
    store_at(clk_of(0, 10, 20), 0xd01a, 0x0f);
    vicii.irq_status |= 0x03;
    BYTE read = read_at(clk_of(0, 20, 10), 0xd019);
    EXPECT_EQ(read & 0x0f, 0x03);
    /* The light pen latches between the read and the write of INC $D019. */
    vicii_trigger_light_pen(clk_of(0, 20, 11));
    rmw_store_at(clk_of(0, 20, 12), 0xd019, (BYTE)(read + 1));
    EXPECT_EQ(vicii_peek(0xd019) & 0x0f, 0x08);
    EXPECT_TRUE(irq_asserted());
}

// The X position is halved and wraps at 504 pixels, 63 cycles of 8: cycle 0 gives (0 - 104 + 504)
// / 2 + 2 = 202, cycle 30 gives 70. The trigger takes its own clock, so the CPU clock need not be
// there.
TEST(ViciiLightPen, LatchesOncePerFrame)
{
    power_up();
    vicii_trigger_light_pen(clk_of(0, 100, 0));
    EXPECT_EQ(vicii_peek(0xd013), (0 - 104 + 504) / 2 + 2);
    EXPECT_EQ(vicii_peek(0xd014), 100);
    vicii_trigger_light_pen(clk_of(0, 120, 30));
    EXPECT_EQ(vicii_peek(0xd014), 100) << "only the first trigger of a frame latches";
    // Running into the next frame frees the latch; without it the third trigger would be ignored
    // like the second.
    run_to(clk_of(1, 1, 0));
    vicii_trigger_light_pen(clk_of(1, 50, 30));
    EXPECT_EQ(vicii_peek(0xd013), (30 * 8 - 104) / 2 + 2);
    EXPECT_EQ(vicii_peek(0xd014), 50);
    EXPECT_EQ(vicii_peek(0xd019) & 0x08, 0x08);
}

}
