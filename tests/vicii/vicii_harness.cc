/*
 * vicii_harness.cc - cycle-script harness for the VIC-II (see the header).
 */
#include "vicii_harness.h"

#include <cstring>

#include "alarm.h"
#include "vicii/vicii-machine.h"
#include "clkguard.h"
#include "interrupt.h"
#include "maincpu.h"
#include "raster/raster.h"
#include "resources.h"
#include "video/video.h"
#include "vicii/vicii.h"
#include "vicii/viciitypes.h"
#include "vsync.h"

namespace vicii_test {

static bool initialized;

/* The video standard the chip reads; the machine owns it in the program. */
static int video_standard = -1;

// The resource system calls this for each new value. It accepts any number, -1 included, and 0
// reports success.
static int set_video_standard(int value, void *param)
{
    (void)param;
    video_standard = value;
    return 0;
}

// The entry with the NULL name ends the table. The second field, -1, is the default that
// resources_set_defaults() applies.
static const resource_int_t standard_resources[] = {
    { "MachineVideoStandard", -1, RES_EVENT_NO, NULL, &video_standard, set_video_standard, NULL },
    { NULL, 0, RES_EVENT_NO, NULL, NULL, NULL, NULL }
};

void init_once()
{
    // The flag is set before the work below, so a setup whose assertion failed is not tried again
    // by the next power_up().
    if (initialized) {
        return;
    }
    initialized = true;

    resources_init("C64");
    resources_register_int(standard_resources);

    // The harness has no CPU loop, so it creates the CPU's alarm context, interrupt status and
    // clock guard itself; run_to() and irq_asserted() depend on them.
    maincpu_alarm_context = alarm_context_new("MainCPU");
    maincpu_int_status = interrupt_cpu_status_new();
    interrupt_cpu_status_init(maincpu_int_status, &last_opcode_info);
    maincpu_clk_guard = clk_guard_new(&maincpu_clk, 0xfff00000);

    /* The colour settings the palette is computed with, at their factory values. */
    ASSERT_EQ(video_resources_pal_init(), 0);
    ASSERT_EQ(vicii_resources_init(), 0);
    ASSERT_EQ(vsync_resources_init(), 0);
    // Defaults come before the explicit values below, which they would otherwise overwrite.
    ASSERT_EQ(resources_set_defaults(), 0);
    /* the pictures are read from the draw buffer: every frame is drawn */
    resources_set_int("RefreshRate", 1);
    resources_set_int("MachineVideoStandard", -1);
    resources_set_int("VICIIBorderMode", 0);
    resources_set_int("VICIICheckSsColl", 1);
    resources_set_int("VICIICheckSbColl", 1);
    resources_set_int("VICIINewLuminances", 1);
    resources_set_int("VICIIVideoCache", 1);

    vicii_set_chargen_addr_options(0x7000, 0x1000);
    vicii_timing_set(NULL, 0);
    ASSERT_NE(vicii_init(0), nullptr);
}

// Every test starts here, and may do so repeatedly in one process. The clock is first moved
// forward to cycle 0 of a later line: with 63 cycles per line, clock 1000 becomes (15 + 2) * 63 =
// 1071.
void power_up()
{
    init_once();
    /* Clear the registers through the store path first, so that what they
       drive (colours, sprite state, display window) follows them; at the
       start of a line every change takes effect at once. */
    maincpu_clk = (maincpu_clk / (CLOCK)vicii.cycles_per_line + 2) * (CLOCK)vicii.cycles_per_line;
    vicii_reset_registers();
    memset(mem_ram, 0, 0x10000);
    memset(mem_color_ram, 0, 0x400);
    // The clock goes back to 0 only after the registers are cleared, and before the interrupt
    // status and the chip are reset, so both restart from clock 0.
    maincpu_clk = 0;
    maincpu_rmw_flag = 0;
    last_opcode_info = 0xea;
    interrupt_cpu_status_reset(maincpu_int_status);
    vicii_powerup();
    vicii_update_memory_ptrs(0);
}

// The next due clock is read again after each dispatch, since a handler may schedule another
// alarm. A handler that takes cycles from the CPU can push maincpu_clk past clk; it is then left
// there, not moved back.
void run_to(CLOCK clk)
{
    while (alarm_context_next_pending_clk(maincpu_alarm_context) <= clk) {
        CLOCK due = alarm_context_next_pending_clk(maincpu_alarm_context);
        if (maincpu_clk < due) {
            maincpu_clk = due;
        }
        maincpu_int_status->num_dma_per_opcode = 0;
        alarm_context_dispatch(maincpu_alarm_context, maincpu_clk);
    }
    if (maincpu_clk < clk) {
        maincpu_clk = clk;
    }
}

// Lines and cycles count from 0. With 63 cycles and 312 lines, clk_of(1, 100, 5) is 19656 + 6300 +
// 5 = 25961.
CLOCK clk_of(unsigned int frame, unsigned int line, unsigned int cycle)
{
    CLOCK cpl = (CLOCK)vicii.cycles_per_line;
    return (CLOCK)frame * cpl * vicii.screen_height + line * cpl + cycle;
}

BYTE read_at(CLOCK bus_clk, WORD addr)
{
    // The opcode fetch is three cycles before the access. Alarms due in the last three cycles stay
    // pending, so the chip's read handler has to account for them itself. bus_clk must be at least
    // 3.
    run_to(bus_clk - 3);
    maincpu_clk = bus_clk;
    return vicii_read(addr);
}

void store_at(CLOCK bus_clk, WORD addr, BYTE value)
{
    run_to(bus_clk - 3);
    // Store handlers see the clock one past the bus cycle, unlike reads. Addresses outside
    // $D000-$D3FF are treated as writes to video memory.
    maincpu_clk = bus_clk + 1;
    if (addr >= 0xd000 && addr < 0xd400) {
        vicii_store(addr, value);
    } else {
        vicii_mem_vbank_store(addr, value);
    }
}

void rmw_store_at(CLOCK bus_clk, WORD addr, BYTE value)
{
    // A six-cycle instruction starts five cycles before its last write. The flag is raised only
    // around the store, so that later plain stores are not taken for read-modify-write ones.
    run_to(bus_clk - 5);
    maincpu_rmw_flag = 1;
    maincpu_clk = bus_clk + 2;
    vicii_store(addr, value);
    maincpu_rmw_flag = 0;
}

std::vector<steal> run_collecting_steals(CLOCK to)
{
    std::vector<steal> steals;
    for (;;) {
        CLOCK due = alarm_context_next_pending_clk(maincpu_alarm_context);
        if (due > to) {
            break;
        }
        if (maincpu_clk < due) {
            maincpu_clk = due;
        }
        CLOCK before = maincpu_clk;
        maincpu_int_status->num_dma_per_opcode = 0;
        alarm_context_dispatch(maincpu_alarm_context, maincpu_clk);
        // Only a dispatch that moved the clock counts as a steal: a jump from 500 to 543 is
        // recorded as { 500, 43 }. A block that runs past `to` is kept whole.
        if (maincpu_clk > before) {
            steals.push_back({ before, maincpu_clk - before });
        }
    }
    if (maincpu_clk < to) {
        maincpu_clk = to;
    }
    return steals;
}

BYTE *ram()
{
    return mem_ram;
}

BYTE *color_ram()
{
    return mem_color_ram;
}

bool irq_asserted()
{
    return interrupt_get_irq(maincpu_int_status, (int)vicii.int_num) != 0;
}

CLOCK irq_clk()
{
    return maincpu_int_status->irq_clk;
}

}
