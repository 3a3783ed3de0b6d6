/*
 * Timing tables of the three video standards and the geometry the chip
 * gives the raster engine in each border mode.
 */
#include <gtest/gtest.h>

#include "alarm.h"
#include "clkguard.h"
#include "interrupt.h"
#include "maincpu.h"
#include "raster/raster.h"
#include "resources.h"
#include "palette.h"
#include "video/video.h"
#include "vicii/vicii.h"
#include "vicii/viciitypes.h"
#include "vicii_harness.h"

using namespace vicii_test;

namespace {

// One row of the table: the inputs are the standard and the border mode, the rest is what the chip
// and the raster geometry must show afterwards.
struct timing_case {
    int standard, border_mode;
    unsigned int lines;
    int cycles, sprite_check, wrap;
    unsigned int canvas_width, canvas_height;
    unsigned int first_line, last_line;
    unsigned int extra_left, extra_right;
};

const timing_case timing_cases[] = {
    { -1, 0, 312, 63, 54, 504, 384, 272, 16, 287, 104, 16 },
    { -1, 1, 312, 63, 54, 504, 404, 293, 8, 300, 88, 12 },
    { -1, 2, 312, 63, 54, 504, 504, 312, 0, 311, 0, 0 },
    { -2, 0, 263, 65, 55, 520, 384, 247, 28, 274, 104, 32 },
    { -2, 2, 263, 65, 55, 520, 520, 263, 20, 282, 0, 0 },
    { -3, 0, 262, 64, 54, 512, 384, 247, 28, 274, 104, 24 },
    { -3, 2, 262, 64, 54, 512, 512, 262, 20, 281, 0, 0 },
    /* Unknown border modes behave as normal. */
    { -1, 7, 312, 63, 54, 504, 384, 272, 16, 287, 104, 16 },
};

TEST(ViciiTiming, StandardsAndBorderModes)
{
    init_once();
    for (const timing_case &c : timing_cases) {
        // The resource chooses the standard, and the call after it passes the border mode, so both
        // are in place before the geometry is read.
        resources_set_int("MachineVideoStandard", c.standard);
        vicii_change_timing(NULL, c.border_mode);
        const geometry_t *g = vicii.raster.geometry;
        const draw_buffer_t *db = vicii.raster.canvas->draw_buffer;
        std::string what = "standard " + std::to_string(c.standard) + " border mode "
                           + std::to_string(c.border_mode);
        EXPECT_EQ(vicii.screen_height, c.lines) << what;
        EXPECT_EQ(vicii.cycles_per_line, c.cycles) << what;
        EXPECT_EQ(vicii.sprite_fetch_cycle, c.sprite_check) << what;
        EXPECT_EQ(vicii.sprite_wrap_x, c.wrap) << what;
        EXPECT_EQ(db->canvas_width, c.canvas_width) << what;
        EXPECT_EQ(db->canvas_height, c.canvas_height) << what;
        EXPECT_EQ(g->screen_size.width, c.canvas_width) << what;
        // The height here is the whole frame, while the width is only that of the canvas.
        EXPECT_EQ(g->screen_size.height, c.lines) << what;
        EXPECT_EQ(g->first_displayed_line, c.first_line) << what;
        EXPECT_EQ(g->last_displayed_line, c.last_line) << what;
        EXPECT_EQ(g->extra_offscreen_border_left, c.extra_left) << what;
        EXPECT_EQ(g->extra_offscreen_border_right, c.extra_right) << what;
        EXPECT_EQ(g->gfx_position.y, 51u) << what;
        // The window starts 136 pixels into the full line. Cutting 104 pixels on the left puts it
        // at 32, and with nothing cut it stays at 136.
        EXPECT_EQ(g->gfx_position.x, 136 - c.extra_left) << what;
    }
    // The chip is shared by the tests of this process, so the default standard and border mode are
    // put back.
    resources_set_int("MachineVideoStandard", -1);
    vicii_change_timing(NULL, 0);
}

TEST(ViciiTiming, NtscFrameEndsAfterTheWrappedLines)
{
    init_once();
    resources_set_int("MachineVideoStandard", -2);
    vicii_change_timing(NULL, 0);
    power_up();
    /* The frame ends after line 274 - 263 = 11 of the next frame has been drawn:
       the light pen latch, cleared at line 0, shows that line 0 still began
       the new frame for the chip. */
    vicii_trigger_light_pen(clk_of(0, 100, 10));
    run_to(clk_of(1, 0, 5));
    vicii_trigger_light_pen(clk_of(1, 0, 20));
    EXPECT_EQ(vicii_peek(0xd014), 0);
    /* The raster reads across the frame's end. */
    EXPECT_EQ(read_at(clk_of(1, 262, 10), 0xd012), 262 & 0xff);
    EXPECT_EQ(read_at(clk_of(1, 262, 20), 0xd011) & 0x80, 0x80);
    EXPECT_EQ(vicii_read_phi1() , vicii_read_phi1_lowlevel());
    // Cycle 63 exists only on lines longer than PAL's 63 cycles, which are numbered 0 to 62.
    run_to(clk_of(2, 3, 63));
    EXPECT_EQ(vicii_read_phi1_lowlevel(), 0x40) << "the extra NTSC cycles drive $40";
    resources_set_int("MachineVideoStandard", -1);
    vicii_change_timing(NULL, 0);
    power_up();
}

TEST(ViciiTiming, Phi1BytesOfTheRefreshCycles)
{
    power_up();
    for (int i = 0; i < 0x100; i++) {
        // Every byte equals the low byte of its address, so the value read tells which address was
        // refreshed.
        ram()[0x3f00 + i] = (BYTE)i;
    }
    // $0B has the display enable bit clear, so no bad lines occur in the frame that is measured.
    store_at(clk_of(0, 3, 10), 0xd011, 0x0b);
    /* Line 0 refreshes $3FFF down to $3FFB; line 1 goes on with $3FFA. */
    const BYTE line0[5] = { 0xff, 0xfe, 0xfd, 0xfc, 0xfb };
    for (int k = 0; k < 5; k++) {
        run_to(clk_of(1, 0, 10 + k));
        EXPECT_EQ(vicii_read_phi1(), line0[k]) << "cycle " << 10 + k;
    }
    run_to(clk_of(1, 1, 10));
    EXPECT_EQ(vicii_read_phi1(), 0xfa);
}

}

namespace {

// Clock guard callback: takes the same amount off the pending alarms and the interrupt clocks that
// the guard takes off the CPU clock.
void warp_cpu_clocks(CLOCK sub, void *data)
{
    (void)data;
    alarm_context_time_warp(maincpu_alarm_context, sub, -1);
    interrupt_cpu_status_time_warp(maincpu_int_status, sub, -1);
}

/* Moves every clock of the running chip forward by whole frames, as if it
   had run that long. */
void jump_frames(CLOCK frames)
{
    // Whole frames leave line and cycle unchanged, so all clocks can move by d without disturbing
    // the raster position.
    CLOCK d = frames * (CLOCK)vicii.cycles_per_line * vicii.screen_height;
    maincpu_clk += d;
    alarm_context_time_warp(maincpu_alarm_context, d, 1);
    vicii.fetch_clk += d;
    vicii.draw_clk += d;
    vicii.last_emulate_line_clk += d;
    // CLOCK_MAX stands for no event pending. Adding to it would wrap round to a small clock and
    // make the event look due.
    if (vicii.raster_irq_clk != CLOCK_MAX) {
        vicii.raster_irq_clk += d;
    }
    if (vicii.sprite_fetch_clk != CLOCK_MAX) {
        vicii.sprite_fetch_clk += d;
    }
}

TEST(ViciiTiming, ClockGuardKeepsTheRasterPosition)
{
    power_up();
    static bool registered;
    if (!registered) {
        /* The machine's own callback, registered first, runs last. */
        registered = true;
        clk_guard_add_callback(maincpu_clk_guard, warp_cpu_clocks, NULL);
    }
    CLOCK frame = (CLOCK)vicii.cycles_per_line * vicii.screen_height;
    clk_guard_set_clk_base(maincpu_clk_guard, frame);
    store_at(clk_of(0, 10, 10), 0xd011, 0x1b);
    store_at(clk_of(0, 10, 20), 0xd012, 150);
    store_at(clk_of(0, 10, 30), 0xd01a, 0x01);
    store_at(clk_of(0, 10, 40), 0xd019, 0x0f);
    run_to(clk_of(0, 100, 5));
    // This comes to 218454 frames or 4293931824 cycles, above 0xfff00000 but still below 2^32, so
    // the clock itself does not wrap before the guard is called.
    jump_frames(0xfff00000u / frame + 1);
    CLOCK before = maincpu_clk;
    CLOCK sub = clk_guard_prevent_overflow(maincpu_clk_guard);
    ASSERT_NE(sub, 0u);
    ASSERT_LT(maincpu_clk, before);
    CLOCK line_start = maincpu_clk - maincpu_clk % (CLOCK)vicii.cycles_per_line;
    EXPECT_EQ(read_at(maincpu_clk + 10, 0xd012), 100);
    EXPECT_FALSE(irq_asserted());
    run_to(line_start + 50 * (CLOCK)vicii.cycles_per_line - 1);
    EXPECT_FALSE(irq_asserted());
    run_to(line_start + 50 * (CLOCK)vicii.cycles_per_line);
    EXPECT_TRUE(irq_asserted()) << "the compare still matches at line 150";
    /* Bad lines go on at cycle 11 of lines 155, 163, ... */
    std::vector<steal> s = run_collecting_steals(line_start + 56 * (CLOCK)vicii.cycles_per_line);
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s[0].at, line_start + 55 * (CLOCK)vicii.cycles_per_line + 11);
    EXPECT_EQ(s[0].cycles, 43u);
    clk_guard_set_clk_base(maincpu_clk_guard, 0);
    power_up();
}

}

namespace {

/* The luminance model chosen by "VICIINewLuminances" reaches the palette:
   the old model has red at 56 instead of 74 and cyan at 191 instead of 163. */
TEST(ViciiColours, LuminanceModelSetting)
{
    init_once();
    // The palette pointer is fetched on every call, so a palette replaced by a settings change is
    // seen. The weights add up to 1000, which keeps the sum in integers.
    auto brightness = [](int index) {
        const palette_t *p = vicii.raster.canvas->palette;
        const palette_entry_t &e = p->entries[index];
        return e.red * 299 + e.green * 587 + e.blue * 114;
    };
    ASSERT_EQ(resources_set_int("VICIINewLuminances", 1), 0);
    ASSERT_NE(vicii.raster.canvas->palette, nullptr);
    ASSERT_GE(vicii.raster.canvas->palette->num_entries, 16u);
    int red_new = brightness(2), cyan_new = brightness(3), white_new = brightness(1);
    ASSERT_EQ(resources_set_int("VICIINewLuminances", 0), 0);
    EXPECT_LT(brightness(2), red_new);
    EXPECT_GT(brightness(3), cyan_new);
    EXPECT_EQ(brightness(1), white_new);
    // Switching back must give the first red again, so the setting has to work in both directions.
    ASSERT_EQ(resources_set_int("VICIINewLuminances", 1), 0);
    EXPECT_EQ(brightness(2), red_new);
}

}
