/*
 * vicii-mem.cc - VIC-II register reads and stores, display mode, VIC bank stores.
 *
 * Register accesses catch the chip up first; most stores become change
 * records of the raster engine at the pixel or column of the write cycle.
 */
#include "alarm.h"
#include "maincpu.h"
#include "raster/raster.h"
#include "vicii/vicii.h"
#include "vicii/viciitypes.h"

// Bits that vicii_peek ORs into a register in its default case. vicii_read does not use the table;
// it sets the fixed bits in its own cases, so the two must be kept in step.
static const BYTE unused_bits_in_registers[VICII_NUM_REGS] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, /* $00-$07 */
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, /* $08-$0F */
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xc0, 0x00, /* $10-$17 */
    0x01, 0x70, 0xf0, 0x00, 0x00, 0x00, 0x00, 0x00, /* $18-$1F */
    0x00, 0x00, 0x00, 0x00, 0x00, 0xf0, 0xf0, 0xf0, /* $20-$27 */
    0xf0, 0xf0, 0xf0, 0xf0, 0xf0, 0xf0, 0xf0, 0xff, /* $28-$2F */
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00, 0x00, /* $30-$37 */
    0x00, 0xf0, 0x00, 0x00, 0x80, 0x00, 0xff, 0xfc, /* $38-$3F */
    0xf8, 0x00, 0x00, 0x00, 0x80, 0xc0, 0x00, 0x00, /* $40-$47 */
    0xf0, 0x00, 0x00, 0xc0, 0x00, 0xc0, 0x00, 0xf0  /* $48-$4F */
};

static inline int vicii_cycle(void)
{
    return vicii_raster_cycle_of(maincpu_clk);
}

/* Raster X of cycle c, with the register's own pixel offset. */
static inline int raster_x_of(int c, int delta)
{
    // With delta 136, cycle 17 lands exactly on the left edge of the 40-column window, since 17 *
    // 8 = 136. Other deltas move the effect by single pixels: 135 is one pixel further right, 130
    // six.
    return vicii.screen_leftborderwidth + c * 8 - delta;
}

static inline CLOCK line_start_clk(void)
{
    return maincpu_clk - (maincpu_clk % (CLOCK)vicii.cycles_per_line);
}

/* Raster line for register reads: cycle 0 of line 0 still counts as the last line. */
static unsigned int vicii_read_raster_y(void)
{
    unsigned int y = vicii_raster_line_of(maincpu_clk);
    if (y == 0 && vicii_cycle() == 0) {
        y = vicii.screen_height - 1;
    }
    return y;
}

// True when the compare has matched on the current line but its alarm has not run yet; the handler
// would have moved raster_irq_clk a frame ahead.
static int raster_irq_matched_unserved(void)
{
    return (unsigned int)vicii_raster_line_of(maincpu_clk) == vicii.raster_irq_line
           && vicii.raster_irq_clk != CLOCK_MAX && maincpu_clk >= vicii.raster_irq_clk;
}

static BYTE d019_value(void)
{
    // The match is shown in the value read without touching irq_status, so the handler still
    // latches it later. Bit 7 is added only if the raster interrupt is enabled.
    if (raster_irq_matched_unserved()) {
        return (BYTE)(vicii.irq_status | ((vicii.regs[0x1a] & 1) ? 0xf1 : 0x71));
    }
    return (BYTE)(vicii.irq_status | 0x70);
}

// The registers repeat every 64 bytes. Alarms are served first so that the latch, collisions and
// light pen are up to date. The $D019 value goes into last_read because d019_store needs it for
// read-modify-write instructions.
BYTE vicii_read(WORD addr)
{
    vicii_handle_pending_alarms(0);
    int r = addr & 0x3f;
    BYTE value;

    switch (r) {
    case 0x11:
        value = (BYTE)((vicii.regs[0x11] & 0x7f) | ((vicii_read_raster_y() & 0x100) >> 1));
        vicii.last_read = value;
        return value;
    case 0x12:
        value = (BYTE)(vicii_read_raster_y() & 0xff);
        vicii.last_read = value;
        return value;
    case 0x13:
        return (BYTE)vicii.light_pen.x;
    case 0x14:
        return (BYTE)vicii.light_pen.y;
    case 0x16:
        return (BYTE)((vicii.regs[r] & 0x3f) | 0xc0);
    case 0x18:
        return (BYTE)(vicii.regs[r] | 0x01);
    case 0x19:
        value = d019_value();
        vicii.last_read = value;
        return value;
    case 0x1a:
    case 0x20: case 0x21: case 0x22: case 0x23: case 0x24: case 0x25: case 0x26:
    case 0x27: case 0x28: case 0x29: case 0x2a: case 0x2b: case 0x2c: case 0x2d:
    case 0x2e:
        return (BYTE)((vicii.regs[r] & 0x0f) | 0xf0);
    /* Reading clears the collision bits, not the latch in $D019: that is
       acknowledged only by writing 1 to its bits. */
    case 0x1e:
        if (vicii_resources.sprite_sprite_collisions_enabled) {
            value = vicii.sprite_sprite_collisions;
            vicii.regs[r] = value;
        } else {
            value = 0;
        }
        // Cleared even when collisions are switched off, so hits gathered meanwhile do not show up
        // once they are enabled again.
        vicii.sprite_sprite_collisions = 0;
        return value;
    case 0x1f:
        if (vicii_resources.sprite_background_collisions_enabled) {
            value = vicii.sprite_background_collisions;
            vicii.regs[r] = value;
        } else {
            value = 0;
        }
        vicii.sprite_background_collisions = 0;
        return value;
    default:
        if (r >= 0x2f) {
            return 0xff;
        }
        return (BYTE)vicii.regs[r];
    }
}

// Reads without side effects: it serves no alarms, leaves last_read alone and does not clear the
// collision bits, so looking at a register does not disturb the running program.
BYTE vicii_peek(WORD addr)
{
    int r = addr & 0x3f;
    switch (r) {
    case 0x11:
        return (BYTE)((vicii.regs[0x11] & 0x7f) | ((vicii_read_raster_y() & 0x100) >> 1));
    case 0x12:
        return (BYTE)(vicii_read_raster_y() & 0xff);
    case 0x13:
        return (BYTE)vicii.light_pen.x;
    case 0x14:
        return (BYTE)vicii.light_pen.y;
    case 0x19:
        return d019_value();
    case 0x1e:
        return vicii.sprite_sprite_collisions;
    case 0x1f:
        return vicii.sprite_background_collisions;
    case 0x2f:
        return 0xff;
    default:
        return (BYTE)(vicii.regs[r] | unused_bits_in_registers[r]);
    }
}

/* ------------------------------------------------------------------ */
/* Display mode */

void vicii_update_video_mode(unsigned int cycle)
{
    // The three mode bits end up as a number from 0 to 7. $D011 = $3B and $D016 = $18 give ($20 |
    // $10) >> 4 = 3. Both registers must already hold their new values, which is why the callers
    // store them before calling.
    int new_mode = ((vicii.regs[0x11] & 0x60) | (vicii.regs[0x16] & 0x10)) >> 4;
    if (new_mode == vicii.video_mode) {
        return;
    }
    raster_t *raster = &vicii.raster;
    int x = raster_x_of((int)cycle, 136);
    // x comes from the cycle the caller sampled, xl from the clock as it stands now, so they
    // differ if the clock has advanced in between.
    int xl = raster_x_of(vicii_cycle(), 136);
    int bg = vicii.regs[0x21];

    switch (new_mode) {
    case VICII_HIRES_BITMAP_MODE:
        raster_changes_background_add_int(raster, x, &raster->idle_background_color, 0);
        raster_changes_background_add_int(raster, xl, &raster->xsmooth_color,
                                          vicii.background_color_source & 0x0f);
        // The value records where the colour of the smooth scroll gap comes from: 2 is the low
        // nibble of background_color_source, 4 is a background register chosen by its top two
        // bits, 0 is neither. check_lateral_border picks its colour by the same numbers.
        vicii.get_background_from_vbuf = 2;
        // While this is set, d021_store leaves the idle and gap colours alone, so a write to $D021
        // does not replace the black set here.
        vicii.force_black_overscan_background_color = 1;
        break;
    case VICII_EXTENDED_TEXT_MODE:
        raster_changes_background_add_int(raster, x, &raster->idle_background_color, bg);
        // The top two bits of the source select $21 to $24; a source of $C5 gives 3 and so
        // register $24.
        raster_changes_background_add_int(raster, xl, &raster->xsmooth_color,
                                          vicii.regs[0x21 + (vicii.background_color_source >> 6)]);
        vicii.get_background_from_vbuf = 4;
        vicii.force_black_overscan_background_color = 0;
        break;
    case VICII_ILLEGAL_TEXT_MODE:
    case VICII_ILLEGAL_BITMAP_MODE_1:
    case VICII_ILLEGAL_BITMAP_MODE_2:
        raster_changes_background_add_int(raster, x, &raster->idle_background_color, 0);
        raster_changes_background_add_int(raster, xl, &raster->xsmooth_color, 0);
        vicii.get_background_from_vbuf = 0;
        vicii.force_black_overscan_background_color = 1;
        break;
    default:
        raster_changes_background_add_int(raster, x, &raster->idle_background_color, bg);
        raster_changes_background_add_int(raster, xl, &raster->xsmooth_color, bg);
        vicii.get_background_from_vbuf = 0;
        vicii.force_black_overscan_background_color = 0;
        break;
    }

    raster_changes_background_add_int(raster, x, &raster->video_mode, new_mode);

    // Foreground changes are counted in character columns, 16 cycles behind the store. A store at
    // cycle 20 takes effect at column 4; one at cycle 16 or earlier precedes the columns after the
    // first and is applied directly.
    int k = (int)cycle - 16;
    if (k <= 0) {
        raster->last_video_mode = vicii.video_mode;
        raster->video_mode = new_mode;
    } else {
        raster_changes_foreground_add_int(raster, k, &raster->last_video_mode, vicii.video_mode);
        raster_changes_foreground_add_int(raster, k, &raster->video_mode, new_mode);
    }

    if (vicii.idle_data_location != IDLE_NONE) {
        // The idle byte is fetched from a different address when the extended colour bit is set,
        // so a mode change can change the idle pattern too.
        int offs = (vicii.regs[0x11] & 0x40) ? 0x39ff : 0x3fff;
        raster_changes_foreground_add_int(raster, (int)cycle - 15, &vicii.idle_data,
                                          vicii.ram_base_phi2[vicii.vbank_phi2 + offs]);
    }

    // Ends the transition two columns after it began: for cycle 20 the old mode is recorded at
    // column 4 and dropped at column 6.
    raster_changes_foreground_add_int(raster, (int)cycle - 14, &raster->last_video_mode, -1);

    // Updated last, because the lines above still pass the old mode on as last_video_mode.
    vicii.video_mode = new_mode;
}

/* ------------------------------------------------------------------ */
/* Register stores */

static void rearm_sprite_check(void)
{
    // The callers come here at cycle sprite_fetch_cycle + 1, so the new fetch time is the current
    // clock. The sprite DMA check is thus repeated on this same line with the register values just
    // written.
    vicii.fetch_idx = VICII_CHECK_SPRITE_DMA;
    vicii.fetch_clk = line_start_clk() + vicii.sprite_fetch_cycle + 1;
    alarm_set(vicii.raster_fetch_alarm, vicii.fetch_clk);
}

// Handles the 24/25 row bit. The caller must not yet have updated $11 or raster.blank, since both
// are read here as the old state.
static void check_lower_upper_border(BYTE value, unsigned int line, int cycle)
{
    raster_t *raster = &vicii.raster;
    // A store at cycle 0 only moves the start and stop lines. Later in the line the border flag
    // has to be corrected by hand if the line is one of the edges.
    int late = cycle > 0;
    int old = vicii.regs[0x11];

    if ((value ^ old) & 0x08) {
        if (value & 0x08) {
            raster->display_ystart = vicii.row_25_start_line;
            raster->display_ystop = vicii.row_25_stop_line;
            if (line == vicii.row_24_stop_line && late) {
                raster->blank_enabled = 1;
            } else if (!raster->blank && line == vicii.row_24_start_line && late) {
                raster->blank_enabled = 0;
            }
            if (line == vicii.row_25_start_line && late && !raster->blank) {
                raster->blank_enabled = 0;
            }
        } else {
            // Switching to 24 rows between the two stop lines takes no branch that sets
            // blank_enabled. The new stop line has already passed, so the border stays open: the
            // well-known open border trick.
            raster->display_ystart = vicii.row_24_start_line;
            raster->display_ystop = vicii.row_24_stop_line;
            if (!raster->blank && line == vicii.row_25_start_line && late) {
                raster->blank_enabled = 0;
            } else if (line == vicii.row_25_stop_line && late) {
                raster->blank_enabled = 1;
            }
        }
    }
    if (line == raster->display_ystart && late && !raster->blank) {
        raster->blank_off = 1;
    }
}

static void d011_store(BYTE value)
{
    int cycle = vicii_cycle();
    unsigned int line = vicii_raster_line_of(maincpu_clk);

    // The compare keeps its own copy of bit 8 in raster_irq_line, so it can be updated before
    // register $11 changes.
    vicii_irq_check_state(value, 1);

    int old_allow_bad_lines = vicii.allow_bad_lines;
    // Display enable is sampled on the first DMA line. A store at cycle 0 sets or withdraws the
    // permission for bad lines; after that, a store can only grant it, because the next test looks
    // one cycle back and acts on a set bit alone.
    if (line == vicii.first_dma_line && cycle == 0) {
        vicii.allow_bad_lines = (value & 0x10) ? 1 : 0;
    }
    if ((unsigned int)vicii_raster_line_of(maincpu_clk - 1) == vicii.first_dma_line
        && (value & 0x10)) {
        vicii.allow_bad_lines = 1;
    }

    // The bad line condition can only change through the vertical scroll or the permission, and
    // only matters within the DMA lines. The test needs the old ysmooth, so that is updated
    // afterwards.
    if (((value & 7) != vicii.raster.ysmooth
         || vicii.allow_bad_lines != old_allow_bad_lines)
        && line >= vicii.first_dma_line && line <= vicii.last_dma_line) {
        vicii_badline_check_state(value, cycle, line, old_allow_bad_lines);
    }

    vicii.raster.ysmooth = value & 7;

    check_lower_upper_border(value, line, cycle);

    // From here on the new value is visible. The border check above compared it with the old
    // register; the mode update below reads the register itself.
    vicii.regs[0x11] = value;
    vicii.raster.blank = !(value & 0x10);

    vicii_update_video_mode(cycle);
}

static void d015_store(BYTE value)
{
    int cycle = vicii_cycle();
    raster_sprite_status_t *ss = vicii.raster.sprite_status;

    // Only newly enabled sprites matter: going from $03 to $05 leaves $04. They arrive just as the
    // DMA check has passed, so it is repeated.
    if (cycle == vicii.sprite_fetch_cycle + 1 && (value & ~vicii.regs[0x15])) {
        rearm_sprite_check();
    }

    // With no sprite shown or fetching, the fetch alarm may be set for something later than the
    // next sprite check. The earliest useful check is worked out here; CLOCK_MAX means the present
    // schedule stands.
    if (value != 0 && ss->visible_msk == 0 && ss->dma_msk == 0) {
        CLOCK start = line_start_clk();
        unsigned int line = vicii_raster_line_of(maincpu_clk);
        CLOCK candidate = CLOCK_MAX;
        if (vicii.fetch_idx == VICII_FETCH_MATRIX && vicii.fetch_clk > maincpu_clk
            && cycle >= 12 && cycle <= vicii.sprite_fetch_cycle) {
            candidate = start + vicii.sprite_fetch_cycle;
        } else if (!(line >= vicii.first_dma_line && line <= vicii.last_dma_line - 1)) {
            candidate = start + vicii.sprite_fetch_cycle;
            // This line's check has passed, so the next line's is used. With a fetch cycle of 54
            // and 63 cycles per line, a store at cycle 60 gives 54 + 63 = 117 cycles after the
            // start of this line.
            if (cycle > vicii.sprite_fetch_cycle) {
                candidate += vicii.cycles_per_line;
            }
        }
        // The alarm is only ever moved earlier, so a fetch that is due sooner keeps its place.
        if (candidate < vicii.fetch_clk) {
            vicii.fetch_idx = VICII_CHECK_SPRITE_DMA;
            vicii.fetch_clk = candidate;
            alarm_set(vicii.raster_fetch_alarm, vicii.fetch_clk);
        }
    }

    // Must follow the test above, which relies on the old mask being empty.
    ss->visible_msk = value;
    vicii.regs[0x15] = value;
}

// Handles the 38/40 column bit, whose windows run from L + 7 to L + 311 and from L to L + 320. An
// edge the beam has already passed, after cycle 17 on the left or 56 on the right, changes from
// the next line on. It compares with the old $16, so it must run before the register is stored.
static void check_lateral_border(BYTE value, int cycle)
{
    raster_t *raster = &vicii.raster;
    int L = vicii.screen_leftborderwidth;

    if (!((value ^ vicii.regs[0x16]) & 0x08)) {
        return;
    }
    if (value & 0x08) {
        if (cycle > 17) {
            raster_changes_next_line_add_int(raster, &raster->display_xstart, L);
        } else {
            raster->display_xstart = L;
        }
        if (cycle > 56) {
            raster_changes_next_line_add_int(raster, &raster->display_xstop, L + 320);
        } else {
            raster->display_xstop = L + 320;
        }
        // At this cycle the wider window's left edge has been missed and the narrower one's is no
        // longer in force, so the border stays closed for the whole line.
        if (cycle == 17) {
            raster->blank_this_line = 1;
        }
    } else {
        if (cycle > 17) {
            raster_changes_next_line_add_int(raster, &raster->display_xstart, L + 7);
        } else {
            raster->display_xstart = L + 7;
        }
        if (cycle > 56) {
            raster_changes_next_line_add_int(raster, &raster->display_xstop, L + 311);
        } else {
            raster->display_xstop = L + 311;
        }
        // The narrower window's right edge at L + 311 is already behind the beam, since cycle 56
        // is L + 448 - 136 = L + 312, and the wider one no longer applies. The border therefore
        // stays open, if it was open at all on this line.
        if (cycle == 56
            && (raster->open_left_border
                || (!raster->blank_enabled && raster->current_line != raster->display_ystop))) {
            raster->open_right_border = 1;
            if (vicii.get_background_from_vbuf == 2) {
                // Past the window the gap colour becomes visible, so it is refreshed from the same
                // source that the current mode uses.
                raster_changes_background_add_int(raster, L + 312, &raster->xsmooth_color,
                                                  vicii.background_color_source & 0x0f);
            } else if (vicii.get_background_from_vbuf == 4) {
                raster_changes_background_add_int(
                    raster, L + 312, &raster->xsmooth_color,
                    vicii.regs[0x21 + (vicii.background_color_source >> 6)]);
            }
        }
    }
}

static void d016_store(BYTE value)
{
    raster_t *raster = &vicii.raster;
    int cycle = vicii_cycle();
    int xs = value & 7;
    int old = vicii.regs[0x16] & 7;
    int x = raster_x_of(cycle, 136);

    // Scrolling back by 5 - 2 = 3 pixels at cycle 30 gives a left shift from column 13, one column
    // before the new scroll value takes over at column 14.
    if (xs < old) {
        if (cycle <= 55) {
            raster_changes_foreground_add_int(raster, cycle - 17, &raster->xsmooth_shift_left,
                                              old - xs);
        }
    } else if (xs > old) {
        // A larger scroll opens a gap of xs - old pixels. Going from 2 to 5 at cycle 30 shifts the
        // background by 3 at L + 104 and marks the sprite pixels from L + 114 up to L + 117.
        raster_changes_background_add_int(raster, x, &raster->xsmooth_shift_right, xs - old);
        raster_changes_sprites_add_int(raster, raster_x_of(cycle, 128) + old,
                                       &raster->sprite_xsmooth_shift_right, 1);
        raster_changes_sprites_add_int(raster, raster_x_of(cycle, 128) + xs,
                                       &raster->sprite_xsmooth_shift_right, 0);
    }
    if (xs != old) {
        raster_changes_foreground_add_int(raster, cycle - 16, &raster->xsmooth, xs);
        raster_changes_sprites_add_int(raster, raster_x_of(cycle, 128) + xs,
                                       &raster->sprite_xsmooth, xs);
    }

    check_lateral_border(value, cycle);

    // Stored between the two calls on purpose: the border check needs the old value, the mode
    // update the new one.
    vicii.regs[0x16] = value;
    vicii_update_video_mode(cycle);
}

static void d017_store(BYTE value)
{
    if (value == vicii.regs[0x17]) {
        return;
    }
    int cycle = vicii_cycle();
    raster_sprite_status_t *ss = vicii.raster.sprite_status;
    for (int i = 0; i < VICII_NUM_SPRITES; i++) {
        raster_sprite_t *sprite = &ss->sprites[i];
        int bit = (value >> i) & 1;
        sprite->y_expanded = bit;
        // Acts on sprites whose expansion is switched off while their flag is clear. Setting the
        // flag ends the line doubling, and the cycle decides how far the data pointer moves.
        if (!bit && !sprite->exp_flag) {
            // At exactly this cycle the pointer update is disturbed, and the step depends on the
            // pointer's low six bits; this is the effect known as sprite crunch. Earlier, or from
            // the sprite fetch on, the step is the normal 3 bytes of a row; in between it is left
            // as it was.
            if (cycle == 15) {
                sprite->memptr_inc = vicii_sprites_crunch_table[sprite->memptr & 63];
            } else if (cycle <= 14 || cycle >= vicii.sprite_fetch_cycle) {
                sprite->memptr_inc = 3;
            }
            sprite->exp_flag = 1;
        }
    }
    vicii.regs[0x17] = value;
}

// Writing 1 to a bit acknowledges it. A raster match whose alarm has not run yet must be settled
// first, or the late alarm would latch it again after the acknowledge.
static void d019_store(BYTE value)
{
    int pending = vicii.raster_irq_clk != CLOCK_MAX && vicii.raster_irq_clk < maincpu_clk
                  && vicii.raster_irq_line < vicii.screen_height;

    if (maincpu_rmw_flag) {
        // The instruction first writes back the value it read, which already acknowledges the bits
        // that were set in it. That value is taken from last_read.
        vicii.irq_status &= ~((vicii.last_read & 0x0f) | 0x80);
        if (pending && vicii.raster_irq_clk < maincpu_clk - 1) {
            // The first write happens at maincpu_clk - 1, so a match at maincpu_clk - 2 came one
            // cycle before it. It is dropped by moving straight to the next frame.
            if (vicii.raster_irq_clk == maincpu_clk - 2) {
                vicii_irq_next_frame();
            } else {
                vicii_irq_alarm_handler(0, NULL);
            }
        }
    }
    // Worked out again because the block above may have moved the match a frame ahead.
    pending = vicii.raster_irq_clk != CLOCK_MAX && vicii.raster_irq_clk < maincpu_clk
              && vicii.raster_irq_line < vicii.screen_height;
    if ((value & 1) && pending) {
        // A match one cycle before the write is acknowledged without raising the line. An older
        // one goes through the handler, so the CPU sees the interrupt at its true time before the
        // latch is cleared below.
        if (vicii.raster_irq_clk == maincpu_clk - 1) {
            vicii_irq_next_frame();
        } else {
            vicii_irq_alarm_handler(0, NULL);
        }
    }
    // Bit 7 is cleared along with the acknowledged sources and then derived again. With $85
    // latched, writing $01 leaves $04; if that source is enabled, the status becomes $84 and the
    // line stays active.
    vicii.irq_status &= ~((value & 0x0f) | 0x80);
    vicii_irq_set_line();
}

static void d01b_store(BYTE value)
{
    if (value == vicii.regs[0x1b]) {
        return;
    }
    int x0 = raster_x_of(vicii_cycle(), 136);
    raster_sprite_status_t *ss = vicii.raster.sprite_status;
    for (int i = 0; i < VICII_NUM_SPRITES; i++) {
        raster_sprite_t *sprite = &ss->sprites[i];
        int bit = (value >> i) & 1;
        // A sprite that starts left of the beam keeps its old priority until the next line; one
        // still to come changes at once.
        if (sprite->x < x0) {
            raster_changes_next_line_add_int(&vicii.raster, &sprite->in_background, bit);
        } else {
            sprite->in_background = bit;
        }
    }
    vicii.regs[0x1b] = value;
}

static void d01c_store(BYTE value)
{
    if (value == vicii.regs[0x1c]) {
        return;
    }
    int L = vicii.screen_leftborderwidth;
    int x0 = raster_x_of(vicii_cycle(), 136);
    raster_sprite_status_t *ss = vicii.raster.sprite_status;
    for (int i = 0; i < VICII_NUM_SPRITES; i++) {
        int bit = (value >> i) & 1;
        if (bit == ((vicii.regs[0x1c] >> i) & 1)) {
            continue;
        }
        raster_sprite_t *sprite = &ss->sprites[i];
        // Built from the position and ninth-bit registers, in raster coordinates.
        int sx = L - 32 + (vicii.regs[2 * i] | (((vicii.regs[0x10] >> i) & 1) << 8));
        int expanded = (vicii.regs[0x1d] >> i) & 1;
        int w = expanded ? 48 : 24;
        // The beam is outside the sprite, so no pixel pair is cut in two and a plain change is
        // enough.
        if (x0 <= sx || x0 > sx + w) {
            raster_changes_sprites_add_int(&vicii.raster, x0 + 6, &sprite->multicolor, bit);
            continue;
        }
        // The switch happens inside the sprite. The delay d and the mc_bug value depend on how the
        // sprite's start lines up with the beam. Switching on an expanded sprite with sx & 3 equal
        // to 3 gives d = 5 and mc_bug = 3; with 0 it gives d = 6 and mc_bug = 2.
        int d, mc_bug;
        if (bit) {
            if (!expanded) {
                d = 6;
                mc_bug = (sx & 1) << 1;
            } else {
                d = 6 - (sx & 1);
                mc_bug = (sx & 1) | (((sx & 1) == ((sx >> 1) & 1)) ? 2 : 0);
            }
        } else {
            if (!expanded) {
                d = 6 + (sx & 1);
            } else {
                d = (sx & 1) ? 7 : 8 - (sx & 2);
            }
            mc_bug = 0;
        }
        raster_changes_sprites_add_int(&vicii.raster, x0 + d, &sprite->mc_bug, mc_bug);
        raster_changes_sprites_add_int(&vicii.raster, x0 + d, &sprite->multicolor, bit);
    }
    // Stored after the loop, which finds the changed sprites by comparing with the old bits.
    vicii.regs[0x1c] = value;
}

static void d01d_store(BYTE value)
{
    if (value == vicii.regs[0x1d]) {
        return;
    }
    int x1 = raster_x_of(vicii_cycle(), 130);
    raster_sprite_status_t *ss = vicii.raster.sprite_status;
    for (int i = 0; i < VICII_NUM_SPRITES; i++) {
        int bit = (value >> i) & 1;
        if (bit == ((vicii.regs[0x1d] >> i) & 1)) {
            continue;
        }
        raster_sprite_t *sprite = &ss->sprites[i];
        raster_changes_sprites_add_int(&vicii.raster, x1, &sprite->x_expanded, bit);
        // The sprite is already being drawn, so its origin is shifted to let the picture continue
        // from the pixel reached. Ten pixels in, expanding adds -10, and the doubled sprite
        // resumes at (10 + 10) / 2 = pixel 10; shrinking adds 5 and resumes at 10 - 5 = pixel 5.
        // The sum lets several switches add up.
        if (x1 > sprite->x) {
            if (bit) {
                sprite->x_shift_sum += sprite->x - x1;
            } else {
                sprite->x_shift_sum += (x1 - sprite->x) / 2;
            }
            raster_changes_sprites_add_int(&vicii.raster, x1, &sprite->x_shift,
                                           sprite->x_shift_sum);
        }
    }
    vicii.regs[0x1d] = value;
}

static void d020_store(BYTE value)
{
    // The upper nibble is taken from the stored register, so writes that differ only there count
    // as no change.
    int v = (vicii.regs[0x20] & 0xf0) | (value & 0x0f);
    if (v == vicii.regs[0x20]) {
        return;
    }
    vicii.regs[0x20] = v;
    raster_changes_border_add_int(&vicii.raster, raster_x_of(vicii_cycle(), 136),
                                  (int *)&vicii.raster.border_color, v);
}

static void d021_store(BYTE value)
{
    int v = (vicii.regs[0x21] & 0xf0) | (value & 0x0f);
    if (v == vicii.regs[0x21]) {
        return;
    }
    raster_t *raster = &vicii.raster;
    int x = raster_x_of(vicii_cycle(), 136);
    // Modes that force black keep their idle and gap colours, but background_color itself still
    // follows the register.
    if (!vicii.force_black_overscan_background_color) {
        raster_changes_background_add_int(raster, x, &raster->idle_background_color, v);
        raster_changes_background_add_int(raster, x, &raster->xsmooth_color, v);
    }
    raster_changes_background_add_int(raster, x, (int *)&raster->background_color, v);
    vicii.regs[0x21] = v;
}

static void ext_background_store(int r, BYTE value)
{
    int v = (vicii.regs[r] & 0xf0) | (value & 0x0f);
    if (v == vicii.regs[r]) {
        return;
    }
    int cycle = vicii_cycle();
    // Stored before the mode test because the gap colour lookup reads the registers and may pick
    // this very one.
    vicii.regs[r] = v;
    if (vicii.video_mode == VICII_EXTENDED_TEXT_MODE) {
        raster_changes_background_add_int(&vicii.raster, raster_x_of(cycle, 136),
                                          &vicii.raster.xsmooth_color,
                                          vicii.regs[0x21 + (vicii.background_color_source >> 6)]);
    }
    // Up to cycle 16 the colour can be set directly; later, columns still to be drawn with the old
    // colour need a change record.
    if (cycle <= 16) {
        vicii.ext_background_color[r - 0x22] = v;
    } else {
        raster_changes_foreground_add_int(&vicii.raster, cycle - 16,
                                          &vicii.ext_background_color[r - 0x22], v);
    }
}

// Due alarms, and then a due line draw, are served before anything changes, so earlier output uses
// the old register values. The cycle is read only after that, to match the clock the handlers
// below see.
void vicii_store(WORD addr, BYTE value)
{
    vicii_handle_pending_alarms_external_write();
    if (vicii.draw_clk <= maincpu_clk) {
        vicii_raster_draw_alarm_handler(maincpu_clk - vicii.draw_clk, NULL);
    }

    int r = addr & 0x3f;
    int cycle = vicii_cycle();
    raster_sprite_status_t *ss = vicii.raster.sprite_status;

    switch (r) {
    case 0x00: case 0x02: case 0x04: case 0x06:
    case 0x08: case 0x0a: case 0x0c: case 0x0e: {
        if (value == vicii.regs[r]) {
            break;
        }
        vicii.regs[r] = value;
        int n = r >> 1;
        // The ninth position bit comes from $10: a low byte of $40 with the sprite's bit set gives
        // $140, or 320.
        int x = value | (((vicii.regs[0x10] >> n) & 1) << 8);
        vicii_sprites_set_x_position(n, x, raster_x_of(cycle, 136));
        break;
    }
    case 0x01: case 0x03: case 0x05: case 0x07:
    case 0x09: case 0x0b: case 0x0d: case 0x0f:
        if (value == vicii.regs[r]) {
            break;
        }
        // A sprite whose new Y equals the low byte of this line would be missed, as the check has
        // just run, so it is repeated.
        if (cycle == vicii.sprite_fetch_cycle + 1
            && value == (vicii_raster_line_of(maincpu_clk) & 0xff)) {
            rearm_sprite_check();
        }
        ss->sprites[r >> 1].y = value;
        vicii.regs[r] = value;
        break;
    case 0x10:
        if (value == vicii.regs[r]) {
            break;
        }
        vicii.regs[r] = value;
        // One write carries the ninth bit of each sprite, so the positions are rebuilt together.
        for (int n = 0; n < VICII_NUM_SPRITES; n++) {
            int x = vicii.regs[2 * n] | (((value >> n) & 1) << 8);
            vicii_sprites_set_x_position(n, x, raster_x_of(cycle, 136));
        }
        break;
    case 0x11:
        // Not skipped for an unchanged value: storing the same display enable bit on the first DMA
        // line can still grant bad lines.
        d011_store(value);
        break;
    case 0x12:
        if (value == vicii.regs[r]) {
            break;
        }
        // The register keeps the compare value, while reads of $12 return the current line.
        vicii.regs[r] = value;
        vicii_irq_check_state(value, 0);
        break;
    case 0x15:
        d015_store(value);
        break;
    case 0x16:
        d016_store(value);
        break;
    case 0x17:
        d017_store(value);
        break;
    case 0x18:
        if (value == vicii.regs[r]) {
            break;
        }
        vicii.regs[r] = value;
        vicii_update_memory_ptrs(cycle);
        break;
    case 0x19:
        d019_store(value);
        break;
    case 0x1a:
        // Only the four enable bits are kept. Enabling a source that is already latched raises the
        // interrupt at once, because the line is evaluated again here.
        vicii.regs[r] = value & 0x0f;
        vicii_irq_set_line();
        break;
    case 0x1b:
        d01b_store(value);
        break;
    case 0x1c:
        d01c_store(value);
        break;
    case 0x1d:
        d01d_store(value);
        break;
    case 0x20:
        d020_store(value);
        break;
    case 0x21:
        d021_store(value);
        break;
    case 0x22: case 0x23: case 0x24:
        ext_background_store(r, value);
        break;
    case 0x25: case 0x26: {
        // Unlike $20 to $24, these are kept without the upper nibble, so the comparison must use
        // the masked value.
        int v = value & 0x0f;
        if (v == vicii.regs[r]) {
            break;
        }
        unsigned int *target = r == 0x25 ? &ss->mc_sprite_color_1 : &ss->mc_sprite_color_2;
        raster_changes_sprites_add_int(&vicii.raster, raster_x_of(cycle, 135), (int *)target, v);
        vicii.regs[r] = v;
        break;
    }
    case 0x27: case 0x28: case 0x29: case 0x2a:
    case 0x2b: case 0x2c: case 0x2d: case 0x2e: {
        int v = value & 0x0f;
        if (v == vicii.regs[r]) {
            break;
        }
        raster_changes_sprites_add_int(&vicii.raster, raster_x_of(cycle, 135),
                                       (int *)&ss->sprites[r - 0x27].color, v);
        vicii.regs[r] = v;
        break;
    }
    default:
        /* $13, $14, $1E, $1F and $2F-$3F ignore stores on this chip. */
        break;
    }
}

/* ------------------------------------------------------------------ */
/* Stores into the VIC bank */

static void vicii_local_store_vbank(WORD addr, BYTE value)
{
    // Repeats until neither alarm is due, since serving one can move the clock or make the other
    // due.
    for (;;) {
        int ran = 0;
        // The last cycle before the write. For a read-modify-write instruction it is one cycle
        // earlier, to allow for its first write.
        CLOCK w = maincpu_clk - maincpu_rmw_flag - 1;
        if (w >= vicii.fetch_clk) {
            // The fetch falls on the same cycle as w, so it has to find the new byte already in
            // memory.
            if (w == vicii.fetch_clk) {
                vicii.ram_base_phi2[addr] = value;
            }
            // The sprite fetch gets the time, address and value of the pending store, so it can
            // take account of a byte that is not in memory yet. CLOCK_MAX withdraws the offer once
            // the handler returns.
            if (vicii.fetch_idx == VICII_CHECK_SPRITE_DMA) {
                vicii.store_clk = w;
                vicii.store_addr = addr;
                vicii.store_value = value;
            }
            vicii_fetch_alarm_handler(maincpu_clk - vicii.fetch_clk, NULL);
            vicii.store_clk = CLOCK_MAX;
            w = maincpu_clk - maincpu_rmw_flag - 1;
            ran = 1;
        }
        if (w >= vicii.draw_clk) {
            vicii_raster_draw_alarm_handler(0, NULL);
            ran = 1;
        }
        if (!ran) {
            break;
        }
    }
    // The store itself comes after the loop, once earlier fetches and draws are done. Repeating it
    // for a byte written inside the loop does no harm.
    vicii.ram_base_phi2[addr] = value;
}

void vicii_mem_vbank_store(WORD addr, BYTE value)
{
    vicii_local_store_vbank(addr, value);
}

void vicii_mem_vbank_39xx_store(WORD addr, BYTE value)
{
    vicii_local_store_vbank(addr, value);
    // Only the idle byte currently displayed matters. The mask drops the bank, so $79FF matches as
    // well. The column is taken after the store routine, which may have moved the clock.
    if (vicii.idle_data_location == IDLE_39FF && (addr & 0x3fff) == 0x39ff) {
        raster_changes_foreground_add_int(&vicii.raster, vicii_cycle() - 15, &vicii.idle_data,
                                          value);
    }
}

void vicii_mem_vbank_3fxx_store(WORD addr, BYTE value)
{
    vicii_local_store_vbank(addr, value);
    if ((addr & 0x3fff) == 0x3fff) {
        if (vicii.idle_data_location == IDLE_3FFF) {
            raster_changes_foreground_add_int(&vicii.raster, vicii_cycle() - 15,
                                              &vicii.idle_data, value);
        }
        raster_sprite_status_t *ss = vicii.raster.sprite_status;
        // While sprites are shown or fetching, writes to this byte are logged with their clock, in
        // order. Once the table is full, further ones are not recorded, which keeps the index in
        // range.
        if ((ss->visible_msk || ss->dma_msk) && vicii.num_idle_3fff < VICII_IDLE_3FFF_ENTRIES) {
            vicii.idle_3fff[vicii.num_idle_3fff].cycle = maincpu_clk;
            vicii.idle_3fff[vicii.num_idle_3fff].value = value;
            vicii.num_idle_3fff++;
        }
    }
}
