/*
 * Machine timing: the three standards, refused values, and the monitor's
 * raster position.
 */
#include <gtest/gtest.h>

#include "c64_harness.h"
#include "machine.h"
#include "maincpu.h"
#include "resources.h"

namespace {

// The standards are chosen through the MachineVideoStandard resource and read back from the global
// machine_timing. PAL has to stay last in the table: the refused value -4 must leave it selected,
// and the raster check below counts in PAL lines of 63 cycles.
TEST(MachineTiming, StandardsAndRefusedValues)
{
    harness_registry();
    struct timing_case { int standard; long cps; unsigned int cpl; unsigned int lines; long cpf; };
    const timing_case cases[] = {
        { MACHINE_SYNC_NTSC, 1022730, 65, 263, 17095 },
        { MACHINE_SYNC_NTSCOLD, 1022730, 64, 262, 16768 },
        { MACHINE_SYNC_PAL, 985248, 63, 312, 19656 },
    };
    for (const timing_case &c : cases) {
        ASSERT_EQ(resources_set_int("MachineVideoStandard", c.standard), 0);
        EXPECT_EQ(machine_timing.cycles_per_sec, c.cps);
        EXPECT_EQ(machine_timing.cycles_per_line, c.cpl);
        EXPECT_EQ(machine_timing.screen_lines, c.lines);
        EXPECT_EQ(machine_timing.cycles_per_rfsh, c.cpf);
        EXPECT_DOUBLE_EQ(machine_timing.rfsh_per_sec, (double)c.cps / (double)c.cpf);
    }
    EXPECT_LT(resources_set_int("MachineVideoStandard", -4), 0);
    int standard = 0;
    resources_get_int("MachineVideoStandard", &standard);
    EXPECT_EQ(standard, MACHINE_SYNC_PAL);
    EXPECT_EQ(machine_get_cycles_per_second(), 985248);

    // The clock is a global that other tests in the same process use too, so it is put back at the
    // end.
    CLOCK saved = maincpu_clk;
    maincpu_clk = 63 * 312 * 3 + 63 * 100 + 17;
    unsigned int line, cycle;
    int half;
    machine_get_line_cycle(&line, &cycle, &half);
    EXPECT_EQ(line, 100u);
    EXPECT_EQ(cycle, 17u);
    EXPECT_EQ(half, -1);
    maincpu_clk = saved;
}

}  // namespace
