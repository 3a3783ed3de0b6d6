/*
 * vicii-snapshot.cc - the "VIC-II" snapshot module.
 *
 * One field list serves the writer and the reader. The reader takes the
 * whole module in first, checks it, and only then rebuilds the chip's state
 * (alarms, pointers, sprites, display window) from the stored registers.
 */
#include <cstdint>
#include <cstring>

#include "alarm.h"
#include "interrupt.h"
#include "log.h"
#include "maincpu.h"
#include "mem.h"
#include "raster/raster.h"
#include "snapshot.h"
#include "vicii/vicii-machine.h"
#include "vicii/vicii.h"
#include "vicii/viciitypes.h"

// Saves the VIC-II state to a snapshot module and restores it from one. Writing runs from capture,
// which copies the live chip into a vicii_snapshot_data, to transfer, which sends the fields out;
// reading runs through transfer, check and apply in that order. The CPU clock must already hold
// its snapshot value when the module is read, because check compares the raster position with
// maincpu_clk and apply computes the alarm times from it. vicii_snapshot_prepare cancels the
// pending alarms, and apply sets them again.
static const char snap_module_name[] = "VIC-II";
// A field added at the end of the module needs a higher minor number and a test for it in
// transfer, as the phi2 fields have. The reader refuses any version above these numbers.
#define SNAP_MAJOR 1
#define SNAP_MINOR 1

namespace {

/* The module's fields in file order. */
struct vicii_snapshot_data {
    // The member types fix the width of each stored value, so changing one changes the file
    // format. The struct itself is not written as a block, so padding does not reach the file.
    BYTE allow_bad_lines, bad_line, blank_enabled;
    BYTE cbuf[VICII_SCREEN_TEXTCOLS];
    BYTE color_ram[0x400];
    BYTE idle_state, light_pen_triggered, light_pen_x, light_pen_y;
    BYTE vbuf[VICII_SCREEN_TEXTCOLS];
    BYTE new_dma_msk;
    DWORD ram_base_phi1;
    BYTE raster_cycle;
    WORD raster_line;
    BYTE regs[0x40];
    BYTE sprite_background_collisions, dma_msk, sprite_sprite_collisions;
    WORD vbank_phi1, mem_counter;
    BYTE mem_counter_inc;
    WORD memptr;
    BYTE irq_status;
    BYTE sprite[VICII_NUM_SPRITES][3]; /* memptr, memptr_inc, exp_flag */
    DWORD fetch_delta;
    BYTE fetch_idx;
    DWORD ram_base_phi2; /* from minor version 1 on */
    WORD vbank_phi2;
};

// Takes references although it only reads them, so that its calls look the same as the reader's
// and transfer compiles with either.
struct snapshot_writer {
    snapshot_module_t *m;
    int byte(BYTE &v) { return snapshot_module_write_byte(m, v); }
    int word(WORD &v) { return snapshot_module_write_word(m, v); }
    int dword(DWORD &v) { return snapshot_module_write_dword(m, v); }
    int bytes(BYTE *v, unsigned int n) { return snapshot_module_write_byte_array(m, v, n); }
};

struct snapshot_reader {
    snapshot_module_t *m;
    int byte(BYTE &v) { return snapshot_module_read_byte(m, &v); }
    int word(WORD &v) { return snapshot_module_read_word(m, &v); }
    int dword(DWORD &v) { return snapshot_module_read_dword(m, &v); }
    int bytes(BYTE *v, unsigned int n) { return snapshot_module_read_byte_array(m, v, n); }
};

// The order of the calls is the file format. Each || stops at the first failure, so nothing is
// read or written after an error and the result is -1.
template <class IO>
int transfer(IO &io, vicii_snapshot_data &d, int minor)
{
    if (io.byte(d.allow_bad_lines) < 0 || io.byte(d.bad_line) < 0
        || io.byte(d.blank_enabled) < 0 || io.bytes(d.cbuf, sizeof(d.cbuf)) < 0
        || io.bytes(d.color_ram, sizeof(d.color_ram)) < 0 || io.byte(d.idle_state) < 0
        || io.byte(d.light_pen_triggered) < 0 || io.byte(d.light_pen_x) < 0
        || io.byte(d.light_pen_y) < 0 || io.bytes(d.vbuf, sizeof(d.vbuf)) < 0
        || io.byte(d.new_dma_msk) < 0 || io.dword(d.ram_base_phi1) < 0
        || io.byte(d.raster_cycle) < 0 || io.word(d.raster_line) < 0
        || io.bytes(d.regs, sizeof(d.regs)) < 0 || io.byte(d.sprite_background_collisions) < 0
        || io.byte(d.dma_msk) < 0 || io.byte(d.sprite_sprite_collisions) < 0
        || io.word(d.vbank_phi1) < 0 || io.word(d.mem_counter) < 0
        || io.byte(d.mem_counter_inc) < 0 || io.word(d.memptr) < 0
        || io.byte(d.irq_status) < 0) {
        return -1;
    }
    for (int n = 0; n < VICII_NUM_SPRITES; n++) {
        if (io.byte(d.sprite[n][0]) < 0 || io.byte(d.sprite[n][1]) < 0
            || io.byte(d.sprite[n][2]) < 0) {
            return -1;
        }
    }
    if (io.dword(d.fetch_delta) < 0 || io.byte(d.fetch_idx) < 0) {
        return -1;
    }
    // A module of minor version 0 ends before these two fields. The reader leaves them at the
    // zeros set by vicii_snapshot_read_module, and apply uses the phi1 values instead.
    if (minor > 0 && (io.dword(d.ram_base_phi2) < 0 || io.word(d.vbank_phi2) < 0)) {
        return -1;
    }
    return 0;
}

// Position within the line, from 0 to cycles_per_line - 1. With 63 cycles per line, clock 130
// gives 130 % 63 = 4.
inline unsigned int current_cycle()
{
    return (unsigned int)(maincpu_clk % (CLOCK)vicii.cycles_per_line);
}

inline unsigned int current_line()
{
    return (unsigned int)((maincpu_clk / (CLOCK)vicii.cycles_per_line) % vicii.screen_height);
}

/* A RAM expansion that gives the VIC-II its own RAM points it there again
   after the snapshot is read; the module holds the computer's RAM. */
DWORD ram_offset(const BYTE *base)
{
    // Compared as integers because ordering pointers into different objects is not defined in C++.
    // A base outside the 64 KB from mem_ram yields 0, the start of the RAM.
    uintptr_t at = (uintptr_t)base, ram = (uintptr_t)mem_ram;
    if (at < ram || at - ram >= 0x10000) {
        return 0;
    }
    return (DWORD)(at - ram);
}

// Copies the live state without changing it. The casts narrow wider fields to their stored width,
// which is why check masks the raster position before comparing it.
void capture(vicii_snapshot_data &d)
{
    raster_sprite_status_t *ss = vicii.raster.sprite_status;
    memset(&d, 0, sizeof(d));
    d.allow_bad_lines = (BYTE)vicii.allow_bad_lines;
    d.bad_line = (BYTE)vicii.bad_line;
    d.blank_enabled = (BYTE)vicii.raster.blank_enabled;
    memcpy(d.cbuf, vicii.cbuf, sizeof(d.cbuf));
    mem_color_ram_to_snapshot(d.color_ram);
    d.idle_state = (BYTE)vicii.idle_state;
    d.light_pen_triggered = (BYTE)vicii.light_pen.triggered;
    d.light_pen_x = (BYTE)vicii.light_pen.x;
    d.light_pen_y = (BYTE)vicii.light_pen.y;
    memcpy(d.vbuf, vicii.vbuf, sizeof(d.vbuf));
    d.new_dma_msk = ss->new_dma_msk;
    d.ram_base_phi1 = ram_offset(vicii.ram_base_phi1);
    d.raster_cycle = (BYTE)current_cycle();
    d.raster_line = (WORD)current_line();
    for (int i = 0; i < 0x40; i++) {
        d.regs[i] = (BYTE)vicii.regs[i];
    }
    d.sprite_background_collisions = vicii.sprite_background_collisions;
    d.dma_msk = ss->dma_msk;
    d.sprite_sprite_collisions = vicii.sprite_sprite_collisions;
    d.vbank_phi1 = (WORD)vicii.vbank_phi1;
    d.mem_counter = (WORD)vicii.mem_counter;
    d.mem_counter_inc = (BYTE)vicii.mem_counter_inc;
    d.memptr = (WORD)vicii.memptr;
    d.irq_status = (BYTE)vicii.irq_status;
    for (int n = 0; n < VICII_NUM_SPRITES; n++) {
        d.sprite[n][0] = (BYTE)ss->sprites[n].memptr;
        d.sprite[n][1] = (BYTE)ss->sprites[n].memptr_inc;
        d.sprite[n][2] = (BYTE)ss->sprites[n].exp_flag;
    }
    // Stored as a distance from the current clock, so that apply can add it to the clock it finds.
    d.fetch_delta = (DWORD)(vicii.fetch_clk - maincpu_clk);
    d.fetch_idx = (BYTE)vicii.fetch_idx;
    d.ram_base_phi2 = ram_offset(vicii.ram_base_phi2);
    d.vbank_phi2 = (WORD)vicii.vbank_phi2;
}

bool valid_vbank(WORD vbank)
{
    // A bank starts on a 16 KB boundary: 0x4000 and 0xc000 pass, 0x4100 fails.
    return (vbank & 0x3fff) == 0;
}

/* The video standards with their line lengths, frame heights and the
   option that selects each. */
struct video_standard {
    unsigned int cycles_per_line;
    unsigned int lines;
    const char *name;
    const char *option;
};

// Searched in order by name_other_standard, which names the first entry that fits.
const video_standard video_standards[] = {
    { VICII_PAL_CYCLES_PER_LINE, VICII_PAL_SCREEN_LINES, "PAL", "-pal" },
    { VICII_NTSC_CYCLES_PER_LINE, VICII_NTSC_SCREEN_LINES, "NTSC", "-ntsc" },
    { VICII_NTSCOLD_CYCLES_PER_LINE, VICII_NTSCOLD_SCREEN_LINES, "old NTSC", "-ntscold" },
};

/* A raster position that does not fit the clock here: the standard whose
   timing it fits at this clock is named with what to do. */
void name_other_standard(const vicii_snapshot_data &d)
{
    // Only adds a hint to the log; the caller refuses the snapshot whether or not a standard fits.
    for (const video_standard &v : video_standards) {
        if (v.cycles_per_line == (unsigned int)vicii.cycles_per_line) {
            continue;
        }
        CLOCK cycle = maincpu_clk % v.cycles_per_line, line = (maincpu_clk / v.cycles_per_line) % v.lines;
        if (d.raster_cycle == (cycle & 0xff) && d.raster_line == (line & 0xffff)) {
            log_error(vicii.log, "The snapshot was taken with %s timing: resume it with %s.", v.name, v.option);
            return;
        }
    }
}

/* Refuses what this machine cannot have produced. */
int check(const vicii_snapshot_data &d, int minor)
{
    // The position is not restored from the module but follows from the CPU clock, so a difference
    // means that the clock or the line length does not agree with the snapshot. The mask matches
    // the stored byte.
    if (d.raster_cycle != (current_cycle() & 0xff)) {
        log_error(vicii.log, "Not matching raster cycle (%d) in snapshot; should be %d.",
                  d.raster_cycle, (int)current_cycle());
        name_other_standard(d);
        return -1;
    }
    if (d.raster_line != (current_line() & 0xffff)) {
        log_error(vicii.log, "VIC-II: Not matching raster line (%d) in snapshot; should be %d.",
                  d.raster_line, (int)current_line());
        name_other_standard(d);
        return -1;
    }
    // Only offset 0 is accepted, so apply always points the chip at the start of mem_ram. The phi2
    // value counts only if the module holds it.
    if (d.ram_base_phi1 != 0 || (minor > 0 && d.ram_base_phi2 != 0)) {
        log_error(vicii.log, "Invalid RAM base in snapshot.");
        return -1;
    }
    if (!valid_vbank(d.vbank_phi1) || (minor > 0 && !valid_vbank(d.vbank_phi2))) {
        log_error(vicii.log, "Invalid VIC bank in snapshot.");
        return -1;
    }
    /* The next fetch event lies at most a frame and a line ahead. */
    if (d.fetch_idx > VICII_FETCH_SPRITE
        || d.fetch_delta > (DWORD)vicii.cycles_per_line * (DWORD)(vicii.screen_height + 1)) {
        // The index is later cast to vicii_fetch_idx_t, so it must not exceed the last accepted
        // value. The distance is unsigned: a fetch time behind the clock wraps to a huge number
        // and is refused too. With 63 cycles and 312 lines the limit is 63 * 313 = 19719.
        log_error(vicii.log, "Invalid fetch state in snapshot.");
        return -1;
    }
    return 0;
}

// Expects data that check has accepted and cannot fail. The registers go in early, because the
// sprites, the window, the colours and the raster compare are all derived from them further down.
void apply(const vicii_snapshot_data &d, int minor)
{
    raster_t *raster = &vicii.raster;
    raster_sprite_status_t *ss = raster->sprite_status;
    CLOCK cpl = (CLOCK)vicii.cycles_per_line;

    vicii.allow_bad_lines = d.allow_bad_lines;
    vicii.bad_line = d.bad_line;
    raster->blank_enabled = d.blank_enabled;
    memcpy(vicii.cbuf, d.cbuf, sizeof(d.cbuf));
    vicii.idle_state = d.idle_state;
    vicii.light_pen.triggered = d.light_pen_triggered;
    vicii.light_pen.x = d.light_pen_x;
    vicii.light_pen.y = d.light_pen_y;
    memcpy(vicii.vbuf, d.vbuf, sizeof(d.vbuf));
    ss->new_dma_msk = d.new_dma_msk;
    mem_color_ram_from_snapshot(const_cast<BYTE *>(d.color_ram));
    vicii.ram_base_phi1 = mem_ram + d.ram_base_phi1;

    for (int i = 0; i < 0x40; i++) {
        vicii.regs[i] = d.regs[i];
    }
    vicii.sprite_background_collisions = d.sprite_background_collisions;
    ss->dma_msk = d.dma_msk;
    vicii.sprite_sprite_collisions = d.sprite_sprite_collisions;
    vicii.vbank_phi1 = d.vbank_phi1;
    // Ten bits, 0 to 1023, like the memory pointer below; the mask keeps a stored value within the
    // 1 KB video matrix.
    vicii.mem_counter = d.mem_counter & 0x3ff;
    vicii.mem_counter_inc = d.mem_counter_inc;
    vicii.memptr = d.memptr & 0x3ff;
    vicii.irq_status = d.irq_status;
    for (int n = 0; n < VICII_NUM_SPRITES; n++) {
        // Six bits are kept, so the offset stays within 0 to 63.
        ss->sprites[n].memptr = d.sprite[n][0] & 0x3f;
        /* The increment can be negative (sprite crunch). */
        ss->sprites[n].memptr_inc = (SIGNED_CHAR)d.sprite[n][1];
        ss->sprites[n].exp_flag = d.sprite[n][2];
    }

    /* Raster compare: the next match from now, as a write of the line gives. */
    unsigned int line = vicii.regs[0x12] | ((vicii.regs[0x11] & 0x80) << 1);
    // No nine-bit line equals ~0u, so the call below starts from a state that differs from any
    // line it can receive. The line takes bit 8 from register 0x11: 0x9b there with 0x37 in 0x12
    // gives 0x100 + 0x37 = 311.
    vicii.raster_irq_line = ~0u;
    vicii.raster_irq_clk = CLOCK_MAX;
    vicii_irq_set_raster_line(line);

    // Default for modules without phi2 values: both phases use the same RAM and bank. Newer
    // modules replace this near the end.
    vicii.ram_base_phi2 = vicii.ram_base_phi1;
    vicii.vbank_phi2 = vicii.vbank_phi1;
    vicii_update_memory_ptrs(current_cycle());

    for (unsigned int n = 0; n < VICII_NUM_SPRITES; n++) {
        int bit = 1 << n;
        raster_sprite_t *sprite = &ss->sprites[n];
        int x = vicii.regs[2 * n] | ((vicii.regs[0x10] & bit) ? 0x100 : 0);
        // Bit 8 of x comes from register 0x10. For sprite 2, a 0x20 in register 4 with bit 2 set
        // there gives 0x120 = 288.
        vicii_sprites_set_x_position(n, x, -65535);
        sprite->y = vicii.regs[2 * n + 1];
        // The expression yields the sprite's own bit and not 1, for example 4 for sprite 2. The
        // flags below are formed in the same way.
        sprite->x_expanded = bit & vicii.regs[0x1d];
        sprite->y_expanded = bit & vicii.regs[0x17];
        sprite->multicolor = bit & vicii.regs[0x1c];
        sprite->in_background = bit & vicii.regs[0x1b];
        sprite->color = vicii.regs[0x27 + n] & 0x0f;
        sprite->dma_flag = bit & ss->new_dma_msk;
    }

    vicii.sprite_fetch_msk = ss->new_dma_msk;
    // The sprite fetch time of the line before the current one. At clock 130, with 63 cycles per
    // line and a fetch cycle of 54, this is 126 + 54 - 63 = 117.
    vicii.sprite_fetch_clk = (maincpu_clk / cpl) * cpl + vicii.sprite_fetch_cycle - cpl;
    unsigned int idx = 0;
    const vicii_sprites_fetch_t *row = vicii_sprites_fetch_table[vicii.sprite_fetch_msk];
    // Passes over the entries whose fetch ends up no later than the end of the line, so the index
    // rests on the first one beyond it. A negative cycle ends the row early.
    while (idx < 4 && row[idx].cycle >= 0
           && vicii.sprite_fetch_cycle + row[idx].cycle <= vicii.cycles_per_line) {
        idx++;
    }
    vicii.sprite_fetch_idx = idx;

    raster->xsmooth = raster->sprite_xsmooth = vicii.regs[0x16] & 7;
    raster->ysmooth = vicii.regs[0x11] & 7;
    raster->current_line = current_line();
    ss->visible_msk = (BYTE)vicii.regs[0x15];
    raster->border_color = vicii.regs[0x20] & 0x0f;
    raster->background_color = vicii.regs[0x21] & 0x0f;
    for (int i = 0; i < 3; i++) {
        vicii.ext_background_color[i] = vicii.regs[0x22 + i] & 0x0f;
    }
    ss->mc_sprite_color_1 = vicii.regs[0x25] & 0x0f;
    ss->mc_sprite_color_2 = vicii.regs[0x26] & 0x0f;

    raster->blank = !(vicii.regs[0x11] & 0x10);
    if (raster->video_mode >= VICII_ILLEGAL_TEXT_MODE
        && raster->video_mode <= VICII_ILLEGAL_BITMAP_MODE_2) {
        vicii.force_black_overscan_background_color = 1;
        raster->idle_background_color = 0;
    } else {
        vicii.force_black_overscan_background_color = 0;
        raster->idle_background_color = (int)raster->background_color;
    }

    // Bit 3 of register 0x11 selects 25 or 24 text rows, and with them the first and last lines of
    // the window.
    if (vicii.regs[0x11] & 0x08) {
        raster->display_ystart = vicii.row_25_start_line;
        raster->display_ystop = vicii.row_25_stop_line;
    } else {
        raster->display_ystart = vicii.row_24_start_line;
        raster->display_ystop = vicii.row_24_stop_line;
    }
    // Bit 3 of register 0x16 selects 40 or 38 columns. The narrow window is 311 - 7 = 304 pixels
    // wide, 38 columns of 8.
    if (vicii.regs[0x16] & 0x08) {
        raster->display_xstart = vicii.screen_leftborderwidth;
        raster->display_xstop = vicii.screen_leftborderwidth + VICII_SCREEN_WIDTH;
    } else {
        raster->display_xstart = vicii.screen_leftborderwidth + 7;
        raster->display_xstop = vicii.screen_leftborderwidth + 311;
    }

    vicii.memory_fetch_done = 0;
    vicii_update_video_mode(current_cycle());

    // The start of the current line plus the draw cycle. The line before counts as the last one
    // emulated, hence the subtraction of one line length below.
    vicii.draw_clk = maincpu_clk - (maincpu_clk % cpl) + vicii.draw_cycle;
    vicii.last_emulate_line_clk = vicii.draw_clk - cpl;
    alarm_set(vicii.raster_draw_alarm, vicii.draw_clk);

    // Absolute time again: with the clock at 1000 and a stored distance of 50, the alarm is set
    // for 1050.
    vicii.fetch_clk = maincpu_clk + d.fetch_delta;
    vicii.fetch_idx = (vicii_fetch_idx_t)d.fetch_idx;
    alarm_set(vicii.raster_fetch_alarm, vicii.fetch_clk);

    // Bit 7 of the interrupt status tells that the chip is holding its IRQ line active, so the
    // CPU's interrupt state has to show it as well.
    if (vicii.irq_status & 0x80) {
        interrupt_restore_irq(maincpu_int_status, (int)vicii.int_num, 1);
    }

    if (minor > 0) {
        // The memory pointers were computed above with phi2 equal to phi1, so they are computed
        // again once the stored values are in place.
        vicii.ram_base_phi2 = mem_ram + d.ram_base_phi2;
        vicii.vbank_phi2 = d.vbank_phi2;
        vicii_update_memory_ptrs(current_cycle());
    }

    // What was drawn earlier shows the state before the load, so the whole picture has to be drawn
    // anew.
    raster_force_repaint(raster);
}

} /* namespace */

// Call before the clock and the chip state are replaced, so that no alarm remains set for a time
// on the old clock. CLOCK_MAX marks each event as not due.
void vicii_snapshot_prepare(void)
{
    vicii.fetch_clk = CLOCK_MAX;
    vicii.draw_clk = CLOCK_MAX;
    vicii.raster_irq_clk = CLOCK_MAX;
    alarm_unset(vicii.raster_fetch_alarm);
    alarm_unset(vicii.raster_draw_alarm);
    alarm_unset(vicii.raster_irq_alarm);
}

int vicii_snapshot_write_module(struct snapshot_s *s)
{
    snapshot_module_t *m = snapshot_module_create(s, snap_module_name, SNAP_MAJOR, SNAP_MINOR);
    if (m == NULL) {
        return -1;
    }
    vicii_snapshot_data d;
    capture(d);
    snapshot_writer w{ m };
    if (transfer(w, d, SNAP_MINOR) < 0) {
        snapshot_module_close(m);
        return -1;
    }
    // The result of closing is passed on, so an error at that point also counts as a failed write.
    return snapshot_module_close(m);
}

int vicii_snapshot_read_module(struct snapshot_s *s)
{
    BYTE major, minor;
    snapshot_module_t *m = snapshot_module_open(s, snap_module_name, &major, &minor);
    if (m == NULL) {
        return -1;
    }
    // Either number above the supported one is refused: 1.2 fails, while 1.0 is read without the
    // phi2 fields.
    if (major > SNAP_MAJOR || minor > SNAP_MINOR) {
        log_error(vicii.log, "Snapshot module version (%d.%d) newer than %d.%d.", major, minor,
                  SNAP_MAJOR, SNAP_MINOR);
        snapshot_module_close(m);
        return -1;
    }
    vicii_snapshot_data d;
    // Gives fields that an older module does not contain a defined value.
    memset(&d, 0, sizeof(d));
    snapshot_reader r{ m };
    if (transfer(r, d, minor) < 0 || check(d, minor) < 0) {
        snapshot_module_close(m);
        return -1;
    }
    // Reached only after the whole module has been read and checked, so a refused snapshot leaves
    // the chip state untouched.
    apply(d, minor);
    snapshot_module_close(m);
    return 0;
}
