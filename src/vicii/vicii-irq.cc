/*
 * vicii-irq.cc - VIC-II interrupt latch, raster compare and light pen.
 *
 * The raster compare is an alarm: it matches at cycle 0 of the compare
 * line, except line 0, which matches at cycle 1.
 */
#include "alarm.h"
#include "interrupt.h"
#include "maincpu.h"
#include "vicii/vicii.h"
#include "vicii/viciitypes.h"

static inline CLOCK frame_cycles(void)
{
    return (CLOCK)vicii.cycles_per_line * vicii.screen_height;
}

// Bit 7 of the latch is derived: it is set while a latched source is also enabled in $1A, and the
// CPU line follows it. Callers change their own bit first and then come here.
static void vicii_irq_set_line_clk(CLOCK mclk)
{
    if (vicii.irq_status & vicii.regs[0x1a]) {
        vicii.irq_status |= 0x80;
        interrupt_set_irq(maincpu_int_status, vicii.int_num, 1, mclk);
    } else {
        vicii.irq_status &= 0x7f;
        interrupt_set_irq(maincpu_int_status, vicii.int_num, 0, mclk);
    }
}

void vicii_irq_set_line(void)
{
    vicii_irq_set_line_clk(maincpu_clk);
}

void vicii_irq_raster_set(CLOCK mclk)
{
    vicii.irq_status |= 0x1;
    vicii_irq_set_line_clk(mclk);
}

void vicii_irq_raster_clear(CLOCK mclk)
{
    vicii.irq_status &= 0xfe;
    vicii_irq_set_line_clk(mclk);
}

void vicii_irq_lightpen_set(CLOCK mclk)
{
    vicii.irq_status |= 0x8;
    vicii_irq_set_line_clk(mclk);
}

void vicii_irq_lightpen_clear(CLOCK mclk)
{
    vicii.irq_status &= 0xf7;
    vicii_irq_set_line_clk(mclk);
}

void vicii_irq_sscoll_set(void)
{
    vicii.irq_status |= 0x4;
    vicii_irq_set_line();
}

void vicii_irq_sbcoll_set(void)
{
    vicii.irq_status |= 0x2;
    vicii_irq_set_line();
}

// Adds a frame to the previous match time, not to the current clock, so a handler that runs late
// does not shift the compare.
void vicii_irq_next_frame(void)
{
    vicii.raster_irq_clk += frame_cycles();
    alarm_set(vicii.raster_irq_alarm, vicii.raster_irq_clk);
}

void vicii_irq_alarm_handler(CLOCK offset, void *data)
{
    (void)offset;
    (void)data;
    // Latch before re-arming: vicii_irq_next_frame overwrites raster_irq_clk, the match time the
    // interrupt has to carry.
    vicii_irq_raster_set(vicii.raster_irq_clk);
    vicii_irq_next_frame();
}

void vicii_irq_set_raster_line(unsigned int line)
{
    if (line == vicii.raster_irq_line && vicii.raster_irq_clk != CLOCK_MAX) {
        return;
    }
    if (line < vicii.screen_height) {
        CLOCK cpl = (CLOCK)vicii.cycles_per_line;
        unsigned int current_line = vicii_raster_line_of(maincpu_clk);
        vicii.raster_irq_clk = cpl * (maincpu_clk / cpl + line - current_line);
        if (line == 0) {
            vicii.raster_irq_clk += 1 + frame_cycles();
        } else if (line <= current_line) {
            vicii.raster_irq_clk += frame_cycles();
        }
        alarm_set(vicii.raster_irq_alarm, vicii.raster_irq_clk);
    } else {
        // A line beyond the frame can't match. CLOCK_MAX marks the compare as disarmed, which the
        // $D019 code tests for.
        vicii.raster_irq_clk = CLOCK_MAX;
        alarm_unset(vicii.raster_irq_alarm);
    }
    vicii.raster_irq_line = line;
}

void vicii_irq_check_state(BYTE value, unsigned int high)
{
    unsigned int old_raster_irq_line = vicii.raster_irq_line;
    unsigned int line;
    CLOCK t = maincpu_clk;

    if (high) {
        line = (old_raster_irq_line & 0xff) | ((value & 0x80) << 1);
    } else {
        line = value | (old_raster_irq_line & 0x100);
    }
    if (line == old_raster_irq_line) {
        return;
    }

    // Kept because re-arming overwrites it, and a match still owed on the old line needs its own
    // time.
    CLOCK old_clk = vicii.raster_irq_clk;
    vicii_irq_set_raster_line(line);

    // The compare has moved by now in either case; only the immediate triggers below depend on the
    // raster interrupt being enabled.
    if (!(vicii.regs[0x1a] & 0x1)) {
        return;
    }

    unsigned int n = vicii_raster_line_of(t);
    CLOCK line_start = t - (t % (CLOCK)vicii.cycles_per_line);
    enum { TRIGGER_NONE, TRIGGER_NOW, TRIGGER_LATE } trigger = TRIGGER_NONE;
    int check_current = 1;

    // The handler moves the match time on by a frame, so an old time still on this line means that
    // match was not served yet.
    if (old_clk == line_start + (n == 0 ? 1 : 0)) {
        trigger = TRIGGER_LATE;
    }

    // A read-modify-write instruction stores the value it read one cycle before its result.
    // Reading $D011 or $D012 gives the current line, so that first store can briefly make the
    // compare equal to it, provided the half not written (keep_mask) agrees. At cycle 0 the first
    // store fell on the previous line, p.
    if (maincpu_rmw_flag) {
        int at_cycle_0 = vicii_raster_cycle_of(t) == 0;
        unsigned int p = n == 0 ? vicii.screen_height - 1 : n - 1;
        unsigned int keep_mask = high ? 0xff : 0x100;
        if (at_cycle_0 && (!high || (n & 0xff) == 0)) {
            if (p != old_raster_irq_line
                && (old_raster_irq_line & keep_mask) == (p & keep_mask)) {
                trigger = TRIGGER_NOW;
            }
        } else {
            if (n != old_raster_irq_line
                && (old_raster_irq_line & keep_mask) == (n & keep_mask)) {
                trigger = TRIGGER_NOW;
            }
            if (n == old_raster_irq_line) {
                check_current = 0;
            }
        }
    }

    // Re-arming put a compare on the current line a frame away, so this match is raised here.
    if (check_current && line == n && n != old_raster_irq_line) {
        trigger = TRIGGER_NOW;
    }

    if (trigger == TRIGGER_NOW) {
        vicii_irq_raster_set(maincpu_clk);
    } else if (trigger == TRIGGER_LATE) {
        vicii_irq_raster_set(old_clk);
    }
}

void vicii_irq_init(void)
{
    vicii.int_num = interrupt_cpu_status_int_new(maincpu_int_status, "VICII");
    vicii.raster_irq_alarm = alarm_new(maincpu_alarm_context, "VicIIRasterIrq",
                                       vicii_irq_alarm_handler, NULL);
}

/* ------------------------------------------------------------------ */
/* Light pen */

void vicii_trigger_light_pen(CLOCK mclk)
{
    if (vicii.light_pen.triggered) {
        return;
    }
    vicii.light_pen.triggered = 1;

    // Cycle 20 gives 160 - 104 = 56, latched as 56 / 2 + 2 = 30 plus the extra bits. Early cycles
    // go negative and wrap to the end of the line.
    int x = vicii_raster_cycle_of(mclk) * 8 - 104;
    if (x < 0) {
        x += vicii.sprite_wrap_x;
    }
    vicii.light_pen.x = vicii.light_pen.x_extra_bits + x / 2 + 2;
    vicii.light_pen.x_extra_bits = 0;
    vicii.light_pen.y = vicii_raster_line_of(mclk);

    vicii_irq_lightpen_set(mclk);
}

CLOCK vicii_lightpen_timing(int x, int y)
{
    x += 128 - vicii.screen_leftborderwidth;
    if (x <= 103) {
        return 0;
    }
    // The clock resolves 8 pixels and the latch 2, so the remainder travels separately. An
    // adjusted x of 213 gives cycle 26 and extra bits 2; vicii_trigger_light_pen adds them once
    // and clears them.
    vicii.light_pen.x_extra_bits = (x >> 1) & 3;
    /* The latched line counts from the start of the frame. */
    CLOCK cpl = (CLOCK)vicii.cycles_per_line;
    CLOCK frame_start = (maincpu_clk / frame_cycles()) * frame_cycles();
    return frame_start + cpl * (CLOCK)(y + vicii.first_displayed_line) + (CLOCK)(x >> 3);
}
