/*
 * The 6510 processor port: pins, pull-ups, datasette sense, the slow decay
 * of the unconnected bits 6 and 7, and the RAM cell under $00/$01.
 */
#include <gtest/gtest.h>

#include "c64/c64mem.h"
#include "c64_harness.h"
#include "maincpu.h"
#include "vicii/vicii.h"

namespace {

// The fixture gives each port test the same start: a fixed clock, because the decay is measured
// against maincpu_clk, then no tape button sensed, then freshly initialised memory. Without a
// usable machine the tests are skipped, not failed.
class Pport : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        if (!harness_machine(&why)) {
            GTEST_SKIP() << why;
        }
        maincpu_clk = 1000;
        mem_set_tape_sense(0);
        mem_initialize_memory();
    }
};

TEST_F(Pport, AfterResetInputsReadPullUpsAndConfigurationIsSeven)
{
    // With every line an input, bits 0 to 4 read high, giving $1F. The tape sense pulls bit 4 low,
    // giving $0F.
    EXPECT_EQ(zero_read(0x00), 0x00);
    EXPECT_EQ(zero_read(0x01), 0x1f);
    EXPECT_EQ(mem_config, 7);
    mem_set_tape_sense(1);
    EXPECT_EQ(zero_read(0x01), 0x0f);
    mem_set_tape_sense(0);
}

TEST_F(Pport, DirectionAndDataSelectTheConfiguration)
{
    // The configuration is the low three bits of data with input bits counted as 1: direction $2F
    // and data $35 give 5. The rows run in order on one port, and the last two read bit 3 as the
    // earlier rows left it.
    struct port_case { BYTE dir, data; int config; BYTE read; };
    const port_case cases[] = {
        { 0x2f, 0x37, 7, 0x37 },  /* the kernal's setting */
        { 0x2f, 0x35, 5, 0x35 },
        { 0x2f, 0x34, 4, 0x34 },
        { 0x2f, 0x30, 0, 0x30 },
        { 0x2f, 0x33, 3, 0x33 },
        { 0x07, 0x00, 0, 0x10 },  /* inputs: bit 4 pulled up, bit 5 reads 0, bit 3 as last driven */
        { 0x00, 0x00, 7, 0x17 },  /* inputs count as 1 */
    };
    for (const port_case &c : cases) {
        zero_store(0x00, c.dir);
        zero_store(0x01, c.data);
        EXPECT_EQ(mem_config, c.config) << std::hex << (int)c.dir << " " << (int)c.data;
        // Bits 6 and 7 are masked out because their value depends on the decay time.
        EXPECT_EQ(zero_read(0x01) & 0x3f, c.read & 0x3f) << std::hex << (int)c.dir << " " << (int)c.data;
        EXPECT_EQ(mem_read_tab_ptr, mem_read_tab[c.config]);
    }
}

TEST_F(Pport, Bits6And7FadeAfterTheirDecayTime)
{
    // Bits 6 and 7 are first driven high as outputs; turning them into inputs at clock c starts
    // the decay. They must still read high exactly C64_PPORT_FALLOFF_CYCLES later and low one
    // cycle after that.
    zero_store(0x00, 0xff);
    zero_store(0x01, 0xff);
    CLOCK c = maincpu_clk;
    zero_store(0x00, 0x3f);

    maincpu_clk = c + C64_PPORT_FALLOFF_CYCLES;
    EXPECT_EQ(zero_read(0x01) & 0xc0, 0xc0);
    maincpu_clk = c + C64_PPORT_FALLOFF_CYCLES + 1;
    EXPECT_EQ(zero_read(0x01) & 0xc0, 0x00);

    /* Making them outputs again before the time is up cancels the decay. */
    maincpu_clk = c;
    zero_store(0x00, 0xff);
    zero_store(0x01, 0xff);
    zero_store(0x00, 0x3f);
    maincpu_clk = c + 1000;
    zero_store(0x00, 0xff);
    // This is well past the first deadline, so a decay left running would show as zeros.
    maincpu_clk = c + 2 * C64_PPORT_FALLOFF_CYCLES;
    EXPECT_EQ(zero_read(0x01) & 0xc0, 0xc0);
}

TEST_F(Pport, PortWritesLeaveThePhi1ByteInTheRamUnderneath)
{
    mem_ram[0x00] = 0x5a;
    mem_ram[0x01] = 0xa5;
    zero_store(0x00, 0x2f);
    zero_store(0x01, 0x37);
    EXPECT_EQ(mem_ram[0x00], vicii_read_phi1_lowlevel());
    EXPECT_EQ(mem_ram[0x01], vicii_read_phi1_lowlevel());
    // If the bus byte happened to be $37, the checks above could not tell it from the stored
    // value.
    EXPECT_NE(mem_ram[0x01], 0x37);

    zero_store(0x02, 0x99);
    EXPECT_EQ(mem_ram[0x02], 0x99);
    EXPECT_EQ(zero_read(0x02), 0x99);
}

TEST_F(Pport, ColorRamUpperNibbleIsTheBusByte)
{
    // Only $C of the stored $5C survives; the upper half of a read comes from the bus.
    colorram_store(0xd800, 0x5c);
    BYTE v = colorram_read(0xd800);
    EXPECT_EQ(v & 0x0f, 0x0c);
    EXPECT_EQ(v & 0xf0, vicii_read_phi1() & 0xf0);
}

}  // namespace
