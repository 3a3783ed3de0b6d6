/*
 * vicii.cc - VIC-II state, timing, line alarm, catch-up and memory pointers.
 */
#include "vicii/vicii.h"

#include <cstring>

#include "alarm.h"
#include "clkguard.h"
#include "lib.h"
#include "log.h"
#include "maincpu.h"
#include "resources.h"
#include "vicii/viciitypes.h"
#include "vicii/vicii-machine.h"
#include "video/video.h"

// Shared by the whole chip emulation, the sprite code included. The external entry points test its
// initialized flag, because they may be called before vicii_init has finished.
vicii_t vicii;

static BYTE *old_screen_ptr;
static BYTE *old_bitmap_low_ptr;
static BYTE *old_bitmap_high_ptr;
static BYTE *old_chargen_ptr;
static int old_vbank_p1 = -1;
// -1 matches no bank address, so the first comparison sees a change.
static int old_vbank_p2 = -1;

int vicii_raster_line_of(CLOCK clk)
{
    return (int)((clk / (CLOCK)vicii.cycles_per_line) % vicii.screen_height);
}

int vicii_raster_cycle_of(CLOCK clk)
{
    return (int)(clk % (CLOCK)vicii.cycles_per_line);
}

/* ------------------------------------------------------------------ */
/* Timing */

struct vicii_border_row {
    // Border widths in pixels, then the first and last displayed line, both inclusive. last may
    // exceed the number of lines in a frame; the display then continues at the top of the next
    // one.
    int left, right, first, last;
};

/* [standard][border mode]: PAL, NTSC, old NTSC. */
static const vicii_border_row vicii_borders[3][3] = {
    { { 32, 32, 16, 287 }, { 48, 36, 8, 300 }, { 136, 48, 0, 311 } },
    { { 32, 32, 28, 274 }, { 56, 44, 30, 271 }, { 136, 64, 20, 282 } },
    { { 32, 32, 28, 274 }, { 56, 44, 30, 271 }, { 136, 56, 20, 281 } },
};

// Fills in the line and frame dimensions that the rest of the code derives its positions from. It
// has to run before vicii_init, which builds the raster geometry from these values.
void vicii_timing_set(struct machine_timing_s *machine_timing, int border_mode)
{
    (void)machine_timing;
    int standard = -1;
    if (resources_get_int("MachineVideoStandard", &standard) < 0) {
        standard = -1;
    }
    if (border_mode < 0 || border_mode > 2) {
        border_mode = 0;
    }
    int idx;
    switch (standard) {
    case -2:
        idx = 1;
        vicii.screen_height = VICII_NTSC_SCREEN_LINES;
        vicii.cycles_per_line = VICII_NTSC_CYCLES_PER_LINE;
        vicii.sprite_fetch_cycle = 55;
        break;
    case -3:
        idx = 2;
        vicii.screen_height = VICII_NTSCOLD_SCREEN_LINES;
        vicii.cycles_per_line = VICII_NTSCOLD_CYCLES_PER_LINE;
        vicii.sprite_fetch_cycle = 54;
        break;
    // A failed resource lookup leaves -1 and ends up here too, so PAL is the fallback.
    default:
        idx = 0;
        vicii.screen_height = VICII_PAL_SCREEN_LINES;
        vicii.cycles_per_line = VICII_PAL_CYCLES_PER_LINE;
        vicii.sprite_fetch_cycle = 54;
        break;
    }
    // The draw alarm falls on the end of the line, when all its cycles are over.
    vicii.draw_cycle = vicii.cycles_per_line;
    // Eight pixels per cycle: 63 cycles give 504.
    vicii.sprite_wrap_x = vicii.cycles_per_line * 8;
    const vicii_border_row &b = vicii_borders[idx][border_mode];
    vicii.screen_leftborderwidth = b.left;
    vicii.screen_rightborderwidth = b.right;
    vicii.first_displayed_line = b.first;
    vicii.last_displayed_line = b.last;
    vicii.first_dma_line = VICII_FIRST_DMA_LINE;
    vicii.last_dma_line = VICII_LAST_DMA_LINE;
    vicii.row_25_start_line = VICII_25ROW_START_LINE;
    vicii.row_25_stop_line = VICII_25ROW_STOP_LINE;
    vicii.row_24_start_line = VICII_24ROW_START_LINE;
    vicii.row_24_stop_line = VICII_24ROW_STOP_LINE;

    // Comes last because the buffer size depends on sprite_wrap_x.
    vicii_sprites_init_sprline();
}

void vicii_set_geometry(void)
{
    unsigned int width = vicii.screen_leftborderwidth + VICII_SCREEN_WIDTH
                         + vicii.screen_rightborderwidth;
    unsigned int height = vicii.last_displayed_line - vicii.first_displayed_line + 1;

    // The last two arguments extend the visible width to the full line that sprites are drawn on.
    // For borders of 32 and wrap 504 they are 104 and 16: pixels -104 to 399 around a visible
    // width of 384, the same range draw_all_sprites uses.
    raster_set_geometry(&vicii.raster, width, height, width, vicii.screen_height,
                        VICII_SCREEN_WIDTH, VICII_SCREEN_HEIGHT,
                        VICII_SCREEN_TEXTCOLS, VICII_SCREEN_TEXTLINES,
                        vicii.screen_leftborderwidth, VICII_25ROW_START_LINE, 0,
                        vicii.first_displayed_line, vicii.last_displayed_line,
                        136 - vicii.screen_leftborderwidth,
                        vicii.sprite_wrap_x - vicii.screen_rightborderwidth - 456);
}

// Before vicii_init has finished there is no raster to resize, so just the numbers are stored;
// vicii_init applies them itself.
void vicii_change_timing(struct machine_timing_s *machine_timing, int border_mode)
{
    vicii_timing_set(machine_timing, border_mode);
    if (vicii.initialized) {
        vicii_set_geometry();
        raster_mode_change();
    }
}

/* ------------------------------------------------------------------ */
/* Life cycle */

/* "Never" (CLOCK_MAX) stays never when the clocks are rebased. */
static inline void rebase(CLOCK *clk, CLOCK sub)
{
    if (*clk != CLOCK_MAX) {
        *clk -= sub;
    }
}

// The CPU clock is reduced by sub, so stored times must drop by the same amount, or the
// comparisons in vicii_handle_pending_alarms would be off by it.
static void clk_overflow_callback(CLOCK sub, void *data)
{
    (void)data;
    rebase(&vicii.sprite_fetch_clk, sub);
    rebase(&vicii.raster_irq_clk, sub);
    rebase(&vicii.last_emulate_line_clk, sub);
    rebase(&vicii.fetch_clk, sub);
    rebase(&vicii.draw_clk, sub);
}

// Builds the chip in dependency order and returns NULL if the raster or the palette cannot be set
// up. The alarms must exist before vicii_powerup, whose reset arms them, and the sprite status
// before vicii_sprites_init.
struct raster_s *vicii_init(int model)
{
    vicii.viciie = model == 1;
    vicii.viciidtv = model == 2;
    vicii.log = log_open(model == 1 ? "VIC-IIe" : model == 2 ? "VIC-II DTV" : "VIC-II");

    vicii_irq_init();
    vicii_fetch_init();
    vicii.raster_draw_alarm = alarm_new(maincpu_alarm_context, "VicIIRasterDraw",
                                        vicii_raster_draw_alarm_handler, NULL);

    video_color_set_canvas(vicii.raster.canvas);

    raster_sprite_status_new(&vicii.raster, VICII_NUM_SPRITES, vicii_sprite_offset());
    raster_line_changes_sprite_init(&vicii.raster);

    if (raster_init(&vicii.raster, VICII_NUM_VMODES) < 0) {
        return NULL;
    }
    raster_modes_set_idle_mode(vicii.raster.modes, VICII_IDLE_MODE);
    resources_touch("VICIIVideoCache");

    vicii_set_geometry();

    if (vicii_color_update_palette(vicii.raster.canvas) < 0) {
        log_error(vicii.log, "Cannot load palette.");
        return NULL;
    }

    raster_set_title(&vicii.raster, "C64");
    if (raster_realize(&vicii.raster) < 0) {
        return NULL;
    }

    vicii.raster.display_ystart = VICII_25ROW_START_LINE;
    vicii.raster.display_ystop = VICII_25ROW_STOP_LINE;
    vicii.raster.display_xstart = vicii.screen_leftborderwidth;
    vicii.raster.display_xstop = vicii.screen_leftborderwidth + VICII_SCREEN_WIDTH;

    vicii_powerup();

    vicii.video_mode = -1;
    vicii_update_video_mode(0);
    // Cycle 0 lies before the first text column, so the pointers are written directly instead of
    // being queued.
    vicii_update_memory_ptrs(0);

    vicii_draw_init();
    vicii_sprites_init();

    vicii.num_idle_3fff = 0;
    vicii.num_idle_3fff_old = 0;
    // Two logs of equal size, read by the sprite code when it needs the $3FFF byte and freed in
    // vicii_shutdown.
    vicii.idle_3fff = (idle_3fff_t *)lib_malloc(sizeof(idle_3fff_t) * VICII_IDLE_3FFF_ENTRIES);
    vicii.idle_3fff_old = (idle_3fff_t *)lib_malloc(sizeof(idle_3fff_t) * VICII_IDLE_3FFF_ENTRIES);

    // Set after everything the external entry points touch has been created; from here on they
    // act.
    vicii.initialized = 1;
    vicii.buf_offset = 0;
    clk_guard_add_callback(maincpu_clk_guard, clk_overflow_callback, NULL);

    return &vicii.raster;
}

void vicii_reset(void)
{
    raster_reset(&vicii.raster);
    /* $D011 is cleared below: the display is disabled with it. */
    vicii.raster.blank = 1;

    vicii.last_emulate_line_clk = 0;
    // Keeps the rule draw_clk = last_emulate_line_clk + draw_cycle, which the draw alarm also
    // follows when it schedules the next line.
    vicii.draw_clk = vicii.draw_cycle;
    alarm_set(vicii.raster_draw_alarm, vicii.draw_clk);

    vicii.fetch_clk = VICII_FETCH_CYCLE;
    alarm_set(vicii.raster_fetch_alarm, vicii.fetch_clk);
    vicii.fetch_idx = VICII_FETCH_MATRIX;
    vicii.sprite_fetch_idx = 0;
    vicii.sprite_fetch_msk = 0;
    // CLOCK_MAX means that no sprite fetch is scheduled.
    vicii.sprite_fetch_clk = CLOCK_MAX;

    /* Compare line 0 matches at cycle 1 of line 0, from the first frame on. */
    vicii.raster_irq_line = 0;
    vicii.raster_irq_clk = 1;
    vicii.regs[0x11] = 0;
    vicii.regs[0x12] = 0;
    alarm_set(vicii.raster_irq_alarm, vicii.raster_irq_clk);

    vicii.raster.display_ystart = VICII_25ROW_START_LINE;
    vicii.raster.display_ystop = VICII_25ROW_STOP_LINE;
    vicii.force_display_state = 0;
    vicii.light_pen.triggered = 0;
    vicii.light_pen.x = vicii.light_pen.y = vicii.light_pen.x_extra_bits = 0;
    vicii.regs[0x1a] = 0;
    vicii.store_clk = CLOCK_MAX;

    for (int i = 0x20; i <= 0x24; i++) {
        // The colour registers keep just their low four bits.
        vicii.regs[i] &= 0x0f;
    }
    vicii.extended_lockout = 1;
}

// Clears all registers and counters and selects bank 0 of main RAM, then lets vicii_reset restart
// the timing.
void vicii_powerup(void)
{
    memset(vicii.regs, 0, sizeof(vicii.regs));
    // An all-ones mask and a zero offset pass video addresses through unchanged.
    vicii.vaddr_mask_phi1 = vicii.vaddr_mask_phi2 = 0xffff;
    vicii.vaddr_offset_phi1 = vicii.vaddr_offset_phi2 = 0;
    vicii.ram_base_phi1 = vicii.ram_base_phi2 = mem_ram;
    vicii.sprite_sprite_collisions = vicii.sprite_background_collisions = 0;
    vicii.irq_status = 0;
    vicii.raster_irq_line = 0;
    vicii.raster_irq_clk = 1;
    vicii.allow_bad_lines = 0;
    vicii.fetch_idx = VICII_FETCH_MATRIX;
    vicii.idle_state = 0;
    vicii.force_display_state = 0;
    vicii.memory_fetch_done = 0;
    vicii.memptr = 0;
    vicii.mem_counter = 0;
    vicii.mem_counter_inc = 0;
    vicii.bad_line = 0;
    vicii.ycounter_reset_checked = 0;
    vicii.force_black_overscan_background_color = 0;
    vicii.light_pen.triggered = 0;
    vicii.light_pen.x = vicii.light_pen.y = vicii.light_pen.x_extra_bits = 0;
    vicii.vbank_phi1 = vicii.vbank_phi2 = 0;
    vicii.idle_data = 0;
    vicii.idle_data_location = IDLE_NONE;
    vicii.last_emulate_line_clk = 0;

    vicii_reset();

    vicii.raster.ysmooth = 0;
    vicii.raster.blank = 1;
    // Must follow vicii_reset, which sets the 25 row limits. The cleared $D011 has its row select
    // bit off, which stands for 24 rows.
    vicii.raster.display_ystart = VICII_24ROW_START_LINE;
    vicii.raster.display_ystop = VICII_24ROW_STOP_LINE;
}

void vicii_reset_registers(void)
{
    if (!vicii.initialized) {
        return;
    }
    for (WORD i = 0; i <= 0x3f; i++) {
        // Goes through vicii_store rather than clearing the array, so that each write has its
        // usual side effects.
        vicii_store(i, 0);
    }
    raster_sprite_status_reset(vicii.raster.sprite_status, vicii_sprite_offset());
}

void vicii_shutdown(void)
{
    lib_free(vicii.idle_3fff);
    lib_free(vicii.idle_3fff_old);
    vicii.idle_3fff = vicii.idle_3fff_old = NULL;
    vicii_sprites_shutdown();
    /* The line cache frees its sprite masks through the sprite status. */
    raster_shutdown(&vicii.raster);
    raster_sprite_status_destroy(&vicii.raster);
}

/* ------------------------------------------------------------------ */
/* The line alarm */

static int vicii_line_is_displayed(unsigned int line)
{
    if ((int)line >= vicii.first_displayed_line && (int)line <= vicii.last_displayed_line) {
        return 1;
    }
    return vicii.last_displayed_line >= (int)vicii.screen_height
           && (int)line <= vicii.last_displayed_line - (int)vicii.screen_height;
}

// Finishes one raster line: draws it, steps the video counters and the display or idle state,
// raises collision interrupts and schedules itself for the next line. It can run as an alarm or be
// called directly from the catch-up code, and it does not use offset.
void vicii_raster_draw_alarm_handler(CLOCK offset, void *data)
{
    (void)offset;
    (void)data;

    // Saved before drawing, because the line merges its collisions into these latches. An
    // interrupt is raised further down only if the latch was still empty here.
    BYTE prev_ss = vicii.sprite_sprite_collisions;
    BYTE prev_sb = vicii.sprite_background_collisions;

    // Must be evaluated before raster_line_emulate, so that it judges the line being finished; the
    // later tests read current_line afresh.
    int in_visible_area = vicii_line_is_displayed(vicii.raster.current_line);

    vicii.raster.xsmooth_shift_left = 0;
    vicii_sprites_reset_xshift();

    raster_line_emulate(&vicii.raster);

    int frame_end_in_frame = vicii.last_displayed_line < (int)vicii.screen_height;
    if (vicii.raster.current_line == 0) {
        if (frame_end_in_frame) {
            raster_skip_frame(&vicii.raster, vsync_do_vsync(vicii.raster.canvas,
                                                            vicii.raster.skip_frame));
        }
        // Each frame reads the video matrix from its start again.
        vicii.memptr = 0;
        vicii.mem_counter = 0;
        vicii.light_pen.triggered = 0;
        vicii.raster.blank_off = 0;
    }
    if (!frame_end_in_frame
        && (int)vicii.raster.current_line
               == vicii.last_displayed_line - (int)vicii.screen_height + 1) {
        raster_skip_frame(&vicii.raster, vsync_do_vsync(vicii.raster.canvas,
                                                        vicii.raster.skip_frame));
    }

    if (in_visible_area) {
        if (!vicii.idle_state) {
            // Advances by the columns of the finished line, and by nothing in idle state. The mask
            // keeps the counter within the 1024 matrix positions.
            vicii.mem_counter = (vicii.mem_counter + vicii.mem_counter_inc) & 0x3ff;
        }
        vicii.mem_counter_inc = VICII_SCREEN_TEXTCOLS;
        // After the eighth line of a text row, memptr moves on to the next row and the chip goes
        // idle, unless the next test undoes that.
        if (vicii.raster.ycounter == 7) {
            vicii.memptr = vicii.mem_counter;
            vicii.idle_state = 1;
        }
        // A bad line overrides the idle state just set: from 7 the counter wraps to 0 and a new
        // row begins. Without one it stays at 7 and the state stays idle. Swapping these two steps
        // would lose that.
        if (!vicii.idle_state || vicii.bad_line) {
            vicii.raster.ycounter = (vicii.raster.ycounter + 1) & 7;
            vicii.idle_state = 0;
        }
        // A one-shot request: it applies to this line end and is then cleared.
        if (vicii.force_display_state) {
            vicii.idle_state = 0;
            vicii.force_display_state = 0;
        }
        vicii.bad_line = 0;
        vicii.raster.draw_idle_state = vicii.idle_state;
    }

    vicii.buf_offset = 0;
    vicii.ycounter_reset_checked = 0;
    vicii.memory_fetch_done = 0;

    if (vicii.raster.current_line == vicii.first_dma_line) {
        // Settled once per frame, so a blanked screen at this line means no bad lines until the
        // line comes round again.
        vicii.allow_bad_lines = !vicii.raster.blank;
    }

    raster_sprite_status_t *ss = vicii.raster.sprite_status;
    // Needs both an empty latch before the line and a new hit in it, so further hits raise no
    // interrupt until the latch is empty again.
    if (vicii_resources.sprite_sprite_collisions_enabled && prev_ss == 0
        && ss->sprite_sprite_collisions != 0) {
        vicii_irq_sscoll_set();
    }
    if (vicii_resources.sprite_background_collisions_enabled && prev_sb == 0
        && ss->sprite_background_collisions != 0) {
        vicii_irq_sbcoll_set();
    }

    // Remembers which byte idle lines show as well as its value, so that vicii_update_memory_ptrs
    // can fetch it again after a bank change. Bit 6 of $D011, extended colour mode, selects $39FF.
    if (!vicii.idle_state) {
        vicii.idle_data_location = IDLE_NONE;
    } else if (vicii.regs[0x11] & 0x40) {
        vicii.idle_data_location = IDLE_39FF;
        vicii.idle_data = vicii.ram_base_phi2[vicii.vbank_phi2 + 0x39ff];
    } else {
        vicii.idle_data_location = IDLE_3FFF;
        vicii.idle_data = vicii.ram_base_phi2[vicii.vbank_phi2 + 0x3fff];
    }

    // Counts on from the previous line rather than from the current clock, so a late call does not
    // shift the following lines.
    vicii.last_emulate_line_clk += vicii.cycles_per_line;
    vicii.draw_clk = vicii.last_emulate_line_clk + vicii.draw_cycle;
    alarm_set(vicii.raster_draw_alarm, vicii.draw_clk);
}

/* ------------------------------------------------------------------ */
/* Catch-up */

void vicii_handle_pending_alarms(int num_write_cycles)
{
    // Runs the fetch and draw work that is due before the CPU access. 0 stands for a read; for a
    // store, num_write_cycles is the number of cycles the clock has already moved past its start.
    if ((CLOCK)num_write_cycles > maincpu_clk) {
        /* A store at the very start of time: nothing lies before it. */
        num_write_cycles = (int)maincpu_clk;
    }
    if (num_write_cycles != 0) {
        // The clock is set back for the duration of the loop, since the handlers may look at it,
        // and restored below. Every exit from the loop must reach that restore.
        maincpu_clk -= num_write_cycles;
        for (;;) {
            int fetched = 0;
            // For a store, a fetch due exactly at the set-back clock stays pending, while a draw
            // due then is run. For a read, both are run.
            if (vicii.fetch_clk < maincpu_clk) {
                vicii_fetch_alarm_handler(0, NULL);
                fetched = 1;
            }
            if (vicii.draw_clk <= maincpu_clk) {
                vicii_raster_draw_alarm_handler(maincpu_clk - vicii.draw_clk, NULL);
                // A finished line schedules the next one, whose fetch may be due already, so both
                // tests start over.
                continue;
            }
            if (!fetched) {
                break;
            }
        }
        maincpu_clk += num_write_cycles;
    } else {
        for (;;) {
            int fetched = 0;
            if (vicii.fetch_clk <= maincpu_clk) {
                vicii_fetch_alarm_handler(0, NULL);
                fetched = 1;
            }
            if (vicii.draw_clk <= maincpu_clk) {
                vicii_raster_draw_alarm_handler(0, NULL);
                continue;
            }
            if (!fetched) {
                break;
            }
        }
    }
}

void vicii_handle_pending_alarms_external(int num_write_cycles)
{
    if (vicii.initialized) {
        vicii_handle_pending_alarms(num_write_cycles);
    }
}

void vicii_handle_pending_alarms_external_write(void)
{
    if (vicii.initialized) {
        // One write cycle for a plain store, two when the read-modify-write flag is 1.
        vicii_handle_pending_alarms(maincpu_rmw_flag + 1);
    }
}

/* ------------------------------------------------------------------ */
/* Memory pointers */

static inline BYTE *romh_upper(WORD addr)
{
    // Each bank has 8 KiB, and the chip sees its upper half. Address $3C00 becomes offset $1C00
    // within the bank.
    return romh_banks + (romh_bank << 13) + (addr & 0xfff) + 0x1000;
}

// Works out where screen, characters and bitmap lie, from $D018, the banks and the cartridge
// mapping, then makes the result valid from the given cycle: at once before the first text column,
// from the matching column within the text area, or from the next line after it.
void vicii_update_memory_ptrs(unsigned int cycle)
{
    int r = vicii.regs[0x18];
    BYTE *char_base;
    BYTE *bitmap_low_base;
    BYTE *bitmap_high_base;

    // Bits 1-3 of $D018 select the character base: $15 gives $1000. Of these, bit 3 also chooses
    // the bitmap half of the bank, so $18 gives $2000 for both.
    WORD tmp = (WORD)(((((r & 0x0e) << 10) + vicii.vbank_phi1) & vicii.vaddr_mask_phi1)
                      | vicii.vaddr_offset_phi1);
    WORD bitmap_bank = tmp & 0xe000;
    bitmap_low_base = vicii.ram_base_phi1 + bitmap_bank;

    // The upper four bits select the screen in 1 KiB steps: $15 gives $0400. Both screen pointers
    // start from this address, so the phi2 bank determines the phi1 one too.
    WORD screen_addr = (WORD)(((((r & 0xf0) << 6) + vicii.vbank_phi2) & vicii.vaddr_mask_phi2)
                              | vicii.vaddr_offset_phi2);

    if (cart_ultimax_phi2) {
        // In Ultimax mode the top 4 KiB of each 16 KiB bank come from the cartridge.
        if ((screen_addr & 0x3fff) >= 0x3000) {
            vicii.screen_base_phi2 = romh_upper(screen_addr);
        } else {
            vicii.screen_base_phi2 = vicii.ram_base_phi2 + screen_addr;
        }
    } else if ((screen_addr & vicii.vaddr_chargen_mask_phi2) == vicii.vaddr_chargen_value_phi2) {
        vicii.screen_base_phi2 = mem_chargen_rom_ptr + (screen_addr & 0xc00);
    } else {
        vicii.screen_base_phi2 = vicii.ram_base_phi2 + screen_addr;
    }

    if (cart_ultimax_phi1) {
        vicii.screen_base_phi1 = (screen_addr & 0x3fff) < 0x3000
                                 ? vicii.ram_base_phi1 + screen_addr : romh_upper(screen_addr);
        char_base = (tmp & 0x3fff) < 0x3000 ? vicii.ram_base_phi1 + tmp : romh_upper(tmp);
        bitmap_high_base = (((bitmap_bank + 0x1000) & 0x3fff) >= 0x3000)
                           ? romh_banks + (romh_bank << 13) + 0x1000
                           : bitmap_low_base + 0x1000;
    } else {
        WORD m1 = vicii.vaddr_chargen_mask_phi1, v1 = vicii.vaddr_chargen_value_phi1;
        vicii.screen_base_phi1 = (screen_addr & m1) == v1
                                 ? mem_chargen_rom_ptr + (screen_addr & 0xc00)
                                 : vicii.ram_base_phi1 + screen_addr;
        // Bit 11 picks one of the two 2 KiB character sets in the ROM.
        char_base = (tmp & m1) == v1 ? mem_chargen_rom_ptr + (tmp & 0x800)
                                     : vicii.ram_base_phi1 + tmp;
        // The upper 4 KiB of the bitmap have their own pointer, since they can be mapped apart
        // from the lower ones: for a bitmap at $0000 they start at $1000, where the character ROM
        // may appear.
        bitmap_high_base = (((bitmap_bank + 0x1000) & m1) == v1) ? mem_chargen_rom_ptr
                                                                 : bitmap_low_base + 0x1000;
    }

    // Cycle 15 is text column 0, so columns 0 to 39 are cycles 15 to 54.
    int c = (int)cycle - 15;

    // An idle line shows a byte from the phi2 bank, so a bank change has to replace it, with the
    // same timing rule as the pointers.
    if (vicii.idle_data_location != IDLE_NONE && old_vbank_p2 != vicii.vbank_phi2) {
        int value = vicii.ram_base_phi2[vicii.vbank_phi2
                                        + (vicii.idle_data_location == IDLE_39FF ? 0x39ff : 0x3fff)];
        if (c <= 0) {
            vicii.idle_data = value;
        } else if (c < VICII_SCREEN_TEXTCOLS) {
            raster_changes_foreground_add_int(&vicii.raster, c, &vicii.idle_data, value);
        } else {
            raster_changes_next_line_add_int(&vicii.raster, &vicii.idle_data, value);
        }
    }

    BYTE *new_screen = vicii.screen_base_phi2;
    // Before the first column nothing of the line depends on the pointers yet, so they can be
    // written directly. The clock test makes sure that the line's own draw is still to come.
    if (c <= 0 && maincpu_clk < vicii.draw_clk) {
        vicii.screen_ptr = old_screen_ptr = new_screen;
        vicii.bitmap_low_ptr = old_bitmap_low_ptr = bitmap_low_base;
        vicii.bitmap_high_ptr = old_bitmap_high_ptr = bitmap_high_base;
        vicii.chargen_ptr = old_chargen_ptr = char_base;
    } else if (c > VICII_SCREEN_TEXTCOLS - 1) {
        if (old_screen_ptr != new_screen) {
            raster_changes_next_line_add_ptr(&vicii.raster, (void **)&vicii.screen_ptr, new_screen);
        }
        if (old_bitmap_low_ptr != bitmap_low_base) {
            raster_changes_next_line_add_ptr(&vicii.raster, (void **)&vicii.bitmap_low_ptr,
                                             bitmap_low_base);
        }
        if (old_bitmap_high_ptr != bitmap_high_base) {
            raster_changes_next_line_add_ptr(&vicii.raster, (void **)&vicii.bitmap_high_ptr,
                                             bitmap_high_base);
        }
        if (old_chargen_ptr != char_base) {
            raster_changes_next_line_add_ptr(&vicii.raster, (void **)&vicii.chargen_ptr, char_base);
        }
    } else {
        // Queued for column c, so the part of the line to its left is still drawn with the old
        // pointer. Comparing against the last computed value avoids entries for unchanged
        // pointers.
        if (old_screen_ptr != new_screen) {
            raster_changes_foreground_add_ptr(&vicii.raster, c, (void **)&vicii.screen_ptr,
                                              new_screen);
        }
        if (old_bitmap_low_ptr != bitmap_low_base) {
            raster_changes_foreground_add_ptr(&vicii.raster, c, (void **)&vicii.bitmap_low_ptr,
                                              bitmap_low_base);
        }
        if (old_bitmap_high_ptr != bitmap_high_base) {
            raster_changes_foreground_add_ptr(&vicii.raster, c, (void **)&vicii.bitmap_high_ptr,
                                              bitmap_high_base);
        }
        if (old_chargen_ptr != char_base) {
            raster_changes_foreground_add_ptr(&vicii.raster, c, (void **)&vicii.chargen_ptr,
                                              char_base);
        }
    }
    // Record the newest targets even if they are still queued; otherwise a second change in the
    // same line would be compared against an outdated pointer.
    old_screen_ptr = new_screen;
    old_bitmap_low_ptr = bitmap_low_base;
    old_bitmap_high_ptr = bitmap_high_base;
    old_chargen_ptr = char_base;
    old_vbank_p1 = vicii.vbank_phi1;
    old_vbank_p2 = vicii.vbank_phi2;
}

void vicii_update_memory_ptrs_external(void)
{
    if (vicii.initialized) {
        vicii_update_memory_ptrs(vicii_raster_cycle_of(maincpu_clk));
    }
}

// An address reads the character ROM when address & mask equals value. With mask $7000 and value
// $1000 that is $1000-$1FFF and $9000-$9FFF. A value with bits outside the mask never matches and
// so turns the ROM off.
void vicii_set_chargen_addr_options(WORD mask, WORD value)
{
    vicii.vaddr_chargen_mask_phi1 = vicii.vaddr_chargen_mask_phi2 = mask;
    vicii.vaddr_chargen_value_phi1 = vicii.vaddr_chargen_value_phi2 = value;
    vicii_update_memory_ptrs_external();
}

// Affects the character base, the upper bitmap half and the phi1 screen pointer.
void vicii_set_phi1_chargen_addr_options(WORD mask, WORD value)
{
    vicii.vaddr_chargen_mask_phi1 = mask;
    vicii.vaddr_chargen_value_phi1 = value;
    vicii_update_memory_ptrs_external();
}

// Affects the phi2 screen pointer alone.
void vicii_set_phi2_chargen_addr_options(WORD mask, WORD value)
{
    vicii.vaddr_chargen_mask_phi2 = mask;
    vicii.vaddr_chargen_value_phi2 = value;
    vicii_update_memory_ptrs_external();
}

// The mask is applied to bank plus offset, and the fixed bits are then ORed in: $8400 with mask
// $3FFF and offset $4000 becomes $4400.
void vicii_set_phi1_addr_options(WORD mask, WORD offset)
{
    vicii.vaddr_mask_phi1 = mask;
    vicii.vaddr_offset_phi1 = offset;
    vicii_update_memory_ptrs_external();
}

void vicii_set_phi2_addr_options(WORD mask, WORD offset)
{
    vicii.vaddr_mask_phi2 = mask;
    vicii.vaddr_offset_phi2 = offset;
    vicii_update_memory_ptrs_external();
}

// Must run before a bank or base is changed, so that the work up to the write still uses the old
// memory.
static void vicii_bank_catch_up(int run_draw)
{
    vicii_handle_pending_alarms(maincpu_rmw_flag + 1);
    // The catch-up stops at the start of the write, so a line that ends during the write is still
    // pending. It is drawn here, before the bank changes.
    if (run_draw && maincpu_clk >= vicii.draw_clk) {
        vicii_raster_draw_alarm_handler(maincpu_clk - vicii.draw_clk, NULL);
    }
}

void vicii_set_vbank(int num_vbank)
{
    vicii_bank_catch_up(1);
    // Banks are 16 KiB, so bank 3 starts at $C000.
    vicii.vbank_phi1 = vicii.vbank_phi2 = num_vbank << 14;
    vicii_update_memory_ptrs(vicii_raster_cycle_of(maincpu_clk));
}

void vicii_set_phi1_vbank(int num_vbank)
{
    vicii_bank_catch_up(1);
    vicii.vbank_phi1 = num_vbank << 14;
    vicii_update_memory_ptrs(vicii_raster_cycle_of(maincpu_clk));
}

void vicii_set_phi2_vbank(int num_vbank)
{
    vicii_bank_catch_up(1);
    vicii.vbank_phi2 = num_vbank << 14;
    vicii_update_memory_ptrs(vicii_raster_cycle_of(maincpu_clk));
}

void vicii_set_ram_base(BYTE *base)
{
    // Unlike the bank setters, this does not draw a line whose end falls within the write.
    vicii_bank_catch_up(0);
    vicii.ram_base_phi1 = vicii.ram_base_phi2 = base;
    vicii_update_memory_ptrs(vicii_raster_cycle_of(maincpu_clk));
}

// base is the memory to use from now on. The previous block may be freed only after this returns,
// since the pointer change comes first and the flush then settles what was queued.
void vicii_release_ram_base(BYTE *base)
{
    vicii_set_ram_base(base);
    /* the line drawn so far must not read the old memory once it is freed */
    raster_changes_flush(&vicii.raster);
}

void vicii_set_phi1_ram_base(BYTE *base)
{
    vicii_bank_catch_up(0);
    vicii.ram_base_phi1 = base;
    vicii_update_memory_ptrs(vicii_raster_cycle_of(maincpu_clk));
}

void vicii_set_phi2_ram_base(BYTE *base)
{
    vicii_bank_catch_up(0);
    // The phi2 base supplies the phi2 screen data and the idle bytes, including the $3FFF value
    // used for sprites.
    vicii.ram_base_phi2 = base;
    vicii_update_memory_ptrs(vicii_raster_cycle_of(maincpu_clk));
}

/* ------------------------------------------------------------------ */
/* The phi1 byte */

BYTE vicii_read_phi1_lowlevel(void)
{
    // The cycle within the line decides what the chip reads in its own half of the cycle: sprite
    // pointers, refresh, graphics or idle accesses. Nothing is brought up to date here; that is
    // left to the caller.
    int c = vicii_raster_cycle_of(maincpu_clk);
    const BYTE *bank = vicii.ram_base_phi1 + vicii.vbank_phi1;
    int r18 = vicii.regs[0x18];

    auto sprite_ptr = [&](int n) -> BYTE {
        // Sprite pointers are the last eight bytes of the 1 KiB screen block. With $14 in $D018
        // sprite 0 has its pointer at $07F8.
        return bank[((((r18 & 0xf0) << 6) + 0x3f8 + n) & 0xffff)];
    };

    if (c < 10) {
        // Even cycles 0 to 8 read the pointers of sprites 3 to 7; sprites 0 to 2 had theirs at the
        // end of the previous line.
        return (c & 1) ? bank[0x3fff] : sprite_ptr(3 + c / 2);
    }
    if (c < 15) {
        int line = vicii_raster_line_of(maincpu_clk);
        return bank[0x3f00 + (~(5 * line + (c - 10)) & 0xff)];
    }
    if (c < 55) {
        int x = c - 15;
        int rc = (int)vicii.raster.ycounter;
        int v = vicii.vbuf[x];
        // Bitmap offset of the cell's current line: memptr 40, column 3 and row counter 2 give 43
        // * 8 + 2 = 346. Bit 12 then chooses between the two halves.
        int b = (vicii.memptr + x) * 8 + rc;
        switch (vicii.raster.video_mode) {
        case 0:
        case 1:
            return vicii.idle_state ? bank[0x3fff] : vicii.chargen_ptr[v * 8 + rc];
        case 2:
        case 3:
            if (vicii.idle_state) {
                return bank[0x3fff];
            }
            return ((b & 0x1000) ? vicii.bitmap_high_ptr : vicii.bitmap_low_ptr)[b & 0xfff];
        case 4:
        case 5:
            // Extended colour mode uses the top two bits of the character code for the background
            // colour, so 64 characters remain.
            return vicii.idle_state ? bank[0x39ff] : vicii.chargen_ptr[(v & 0x3f) * 8 + rc];
        case 6:
        case 7:
            if (vicii.idle_state) {
                return bank[0x39ff];
            }
            // In modes 6 and 7 address bits 9 and 10 are held at 0: offset $E00 reads $800. The
            // same rule turns the idle address $3FFF into $39FF.
            return ((b & 0x1000) ? vicii.bitmap_high_ptr : vicii.bitmap_low_ptr)[b & 0x9ff];
        default:
            return bank[0x3fff];
        }
    }
    if (c < 57) {
        return bank[0x3fff];
    }
    if (c < 63) {
        return ((c - 57) & 1) ? bank[0x3fff] : sprite_ptr((c - 57) / 2);
    }
    // Reached only on lines with more than 63 cycles.
    return 0x40;
}

BYTE vicii_read_phi1(void)
{
    // Fetches and line ends due up to now must be done first, because the read depends on the row
    // counter, memptr, vbuf and the idle state.
    vicii_handle_pending_alarms(0);
    return vicii_read_phi1_lowlevel();
}

/* ------------------------------------------------------------------ */
/* Canvas forwards and unused family hooks */

struct video_canvas_s *vicii_get_canvas(void)
{
    return vicii.raster.canvas;
}

void vicii_screenshot(struct screenshot_s *screenshot)
{
    raster_screenshot(&vicii.raster, screenshot);
}

void vicii_async_refresh(struct canvas_refresh_s *refresh)
{
    raster_async_refresh(&vicii.raster, refresh);
}

void vicii_set_canvas_refresh(int enable)
{
    raster_set_canvas_refresh(&vicii.raster, enable);
}

void vicii_delay_clk(void)
{
}

static CLOCK vicii_delay_old_clk;

void vicii_delay_oldclk(CLOCK num)
{
    vicii_delay_old_clk += num;
}

int vicii_extended_regs(void)
{
    return 0;
}
