/*
 * vicii-fetch.cc - VIC-II memory fetches: bad lines, sprite DMA and the
 * cycles they take from the CPU.
 *
 * One alarm walks the fetch events of a line: the matrix decision at cycle
 * 11, the sprite-DMA check, then one event per block of sprite fetches.
 * Lines without sprites outside the DMA range cost nothing: the matrix
 * event jumps straight to the next possible bad line.
 */
#include <array>
#include <cstring>

#include "alarm.h"
#include "interrupt.h"
#include "maincpu.h"
#include "vicii/vicii-machine.h"
#include "raster/raster.h"
#include "vicii/vicii.h"
#include "vicii/viciitypes.h"

/* Sprite DMA blocks: sprites at most two numbers apart share one block of
   bus hand-over (3 cycles) plus 2 cycles per sprite slot. */
static constexpr std::array<std::array<vicii_sprites_fetch_t, 4>, 256> make_fetch_table()
{
    // One row per DMA mask, so the blocks of a line are found by indexing. Blocks start at least
    // three sprites apart, which allows three at most (0, 3, 6), and the fourth entry leaves room
    // for the end mark.
    std::array<std::array<vicii_sprites_fetch_t, 4>, 256> t{};
    for (int mask = 0; mask < 256; mask++) {
        int n = 0;
        int first = -1, last = -1;
        for (int s = 0; s < 8; s++) {
            if (!(mask & (1 << s))) {
                continue;
            }
            // A gap of one idle sprite lasts 2 cycles, less than the 3 needed to hand the bus
            // over, so the block goes on. Mask 0x05 gives one block of 9 cycles; mask 0x09 gives
            // two blocks of 5, at cycles 0 and 6.
            if (first >= 0 && s - last <= 2) {
                last = s;
                continue;
            }
            if (first >= 0) {
                // The length is 3 + 2 * (last - first + 1), written as 2 * (last - first) + 5. The
                // start cycle is relative to sprite_fetch_clk.
                t[mask][n++] = { 2 * first, 2 * (last - first) + 5, (unsigned)first,
                                 (unsigned)last };
            }
            first = last = s;
        }
        if (first >= 0) {
            t[mask][n++] = { 2 * first, 2 * (last - first) + 5, (unsigned)first, (unsigned)last };
        }
        // A cycle of -1 ends the row, and for mask 0 it is the first entry. The handlers test for
        // it before they use a block.
        t[mask][n] = { -1, -1, 0, 0 };
    }
    return t;
}

static constexpr auto fetch_table = make_fetch_table();

const vicii_sprites_fetch_t vicii_sprites_fetch_table[256][4] = {
#define ROW(m) { fetch_table[m][0], fetch_table[m][1], fetch_table[m][2], fetch_table[m][3] }
#define ROW8(m) ROW(m), ROW(m + 1), ROW(m + 2), ROW(m + 3), ROW(m + 4), ROW(m + 5), ROW(m + 6), ROW(m + 7)
#define ROW64(m) ROW8(m), ROW8(m + 8), ROW8(m + 16), ROW8(m + 24), ROW8(m + 32), ROW8(m + 40), \
                 ROW8(m + 48), ROW8(m + 56)
    ROW64(0), ROW64(64), ROW64(128), ROW64(192)
#undef ROW64
#undef ROW8
#undef ROW
};

const int vicii_sprites_crunch_table[64] = {
    1, 4, 3, 4, 1, 0, -1, 0, 1, 4, 3, 4, 1, 8, 7, 8,
    1, 4, 3, 4, 1, 0, -1, 0, 1, 4, 3, 4, 1, -8, -9, -8,
    1, 4, 3, 4, 1, 0, -1, 0, 1, 4, 3, 4, 1, 8, 7, 8,
    1, 4, 3, 4, 1, 0, -1, 0, 1, 4, 3, 4, 1, -40, -41, 0
};

// First and last clock at which the latest instruction writes. The 6510 can't be halted during a
// write, so these cycles shorten what a fetch steals.
static CLOCK last_opcode_first_write_clk;
static CLOCK last_opcode_last_write_clk;

// Rounds down to a multiple of the line length: with 63 cycles per line, clock 200 gives 189.
static inline CLOCK line_start_of(CLOCK clk)
{
    return clk - (clk % (CLOCK)vicii.cycles_per_line);
}

static inline int sprites_active(void)
{
    raster_sprite_status_t *ss = vicii.raster.sprite_status;
    // A sprite that was switched off can still have DMA running, so both masks count.
    return ss->visible_msk != 0 || ss->dma_msk != 0;
}

/* ------------------------------------------------------------------ */
/* Matrix */

void vicii_fetch_matrix(int offs, int num, int num_0xff, int cycle)
{
    (void)cycle;
    // During the first num_0xff columns the bus has not been handed over yet. The matrix reads as
    // 0xff, and the colour is the low nibble of the byte at the program counter.
    if (num_0xff > 0) {
        int n = num_0xff < num ? num_0xff : num;
        BYTE c = vicii.ram_base_phi2[reg_pc & 0xffff] & 0x0f;
        memset(vicii.vbuf + offs, 0xff, (size_t)n);
        memset(vicii.cbuf + offs, c, (size_t)n);
    }
    if (num_0xff < num) {
        int start = offs + num_0xff;
        int n = num - num_0xff;
        // The matrix and colour RAM wrap at 1 KB. With mem_counter 1000 and 40 columns from 0, the
        // first copy takes 24 bytes at offset 1000 and the second takes 16 from offset 0.
        int s = (vicii.mem_counter + start) & 0x3ff;
        int first_part = s + n > 0x400 ? 0x400 - s : n;
        memcpy(vicii.vbuf + start, vicii.screen_base_phi2 + s, (size_t)first_part);
        memcpy(vicii.cbuf + start, mem_color_ram_vicii + s, (size_t)first_part);
        if (first_part < n) {
            memcpy(vicii.vbuf + start + first_part, vicii.screen_base_phi2, (size_t)(n - first_part));
            memcpy(vicii.cbuf + start + first_part, mem_color_ram_vicii, (size_t)(n - first_part));
        }
        vicii.background_color_source = vicii.vbuf[39];
    } else {
        vicii.background_color_source = 0xff;
    }
    // Runs when the fetch reaches the right end of the row, because the last matrix byte decides
    // the colour beside the graphics.
    if (offs + num >= VICII_SCREEN_TEXTCOLS) {
        // Hires bitmap mode takes the low nibble; extended colour mode uses the top two bits to
        // pick a register, so 0x80 selects regs[0x23]. The change is queued for the next line.
        if (vicii.get_background_from_vbuf == 2) {
            raster_changes_next_line_add_int(&vicii.raster, &vicii.raster.xsmooth_color,
                                             vicii.background_color_source & 0x0f);
        } else if (vicii.get_background_from_vbuf == 4) {
            raster_changes_next_line_add_int(
                &vicii.raster, &vicii.raster.xsmooth_color,
                vicii.regs[0x21 + (vicii.background_color_source >> 6)]);
        }
    }
}

// Makes the matrix decision once per line. memory_fetch_done is 1 after the check and 2 once the
// data has been fetched, whether here or by a $D011 store.
static int do_matrix_fetch(CLOCK sub)
{
    if (vicii.memory_fetch_done) {
        return 0;
    }
    vicii.memory_fetch_done = 1;
    // Reloaded on good lines too, before the bad-line test.
    vicii.mem_counter = vicii.memptr;

    unsigned int line = vicii.raster.current_line;
    // A bad line needs the low three bits of the line number to equal the vertical scroll, inside
    // the DMA range and with bad lines allowed.
    if ((int)(line & 7) == vicii.raster.ysmooth && vicii.allow_bad_lines
        && line >= vicii.first_dma_line && line <= vicii.last_dma_line) {
        vicii_fetch_matrix(0, VICII_SCREEN_TEXTCOLS, 0, VICII_FETCH_CYCLE);
        vicii.raster.draw_idle_state = 0;
        vicii.raster.ycounter = 0;
        vicii.idle_state = 0;
        vicii.idle_data_location = IDLE_NONE;
        vicii.ycounter_reset_checked = 1;
        vicii.memory_fetch_done = 2;
        // 43 cycles are 3 for the bus hand-over and 40 for the columns. Writes still in progress
        // reduce this: with sub = 2 the CPU loses 41.
        dma_maincpu_steal_cycles(vicii.fetch_clk, 43 - (int)sub, (int)sub);
        vicii.bad_line = 1;
        return 1;
    }
    return 0;
}

// Returns 1 after setting the alarm, or 0 if the next event is already due and the caller's loop
// must handle it at once.
static int handle_fetch_matrix(CLOCK offset, CLOCK sub, CLOCK *write_offset)
{
    *write_offset = 0;
    int bad_line = do_matrix_fetch(sub);

    if (!sprites_active()) {
        unsigned int line = vicii.raster.current_line;
        CLOCK cpl = (CLOCK)vicii.cycles_per_line;
        // Above the DMA range the event jumps straight to the first line that can be bad.
        if (line < vicii.first_dma_line) {
            vicii.fetch_clk += cpl * (vicii.first_dma_line - line);
        } else if (line < vicii.last_dma_line) {
            vicii.fetch_clk += cpl;
        } else {
            vicii.fetch_clk += cpl * (vicii.first_dma_line + vicii.screen_height - line);
        }
        alarm_set(vicii.raster_fetch_alarm, vicii.fetch_clk);
        return 1;
    }

    vicii.fetch_idx = VICII_CHECK_SPRITE_DMA;
    /* The check of the line this matrix event belongs to. */
    vicii.fetch_clk = line_start_of(vicii.fetch_clk) + vicii.sprite_fetch_cycle;
    // An alarm that came on time can simply be set again. A late one may find the next event
    // already in the past, and then it has to be processed now.
    if (offset == 0 || vicii.fetch_clk > maincpu_clk) {
        alarm_set(vicii.raster_fetch_alarm, vicii.fetch_clk);
        return 1;
    }
    *write_offset = (bad_line && sub == 0) ? 43 : 0;
    return 0;
}

/* ------------------------------------------------------------------ */
/* Sprites */

static void turn_sprite_dma_on(raster_sprite_status_t *ss, unsigned int n)
{
    raster_sprite_t *sprite = &ss->sprites[n];
    ss->new_dma_msk |= (BYTE)(1 << n);
    sprite->dma_flag = 1;
    sprite->memptr = 0;
    // An expanded sprite starts with the flag clear, so its first advance is 0 and the first data
    // row is shown twice.
    sprite->exp_flag = sprite->y_expanded ? 0 : 1;
    sprite->memptr_inc = sprite->exp_flag ? 3 : 0;
}

// Advances the running sprites by one line and starts those whose Y position matches. It changes
// new_dma_msk and leaves dma_msk as it is.
static void check_sprite_dma(void)
{
    raster_sprite_status_t *ss = vicii.raster.sprite_status;
    ss->new_dma_msk = ss->dma_msk;
    int line = (int)(vicii.raster.current_line & 0xff);

    for (unsigned int n = 0; n < VICII_NUM_SPRITES; n++) {
        raster_sprite_t *sprite = &ss->sprites[n];
        int visible = (ss->visible_msk >> n) & 1;
        int y_match = sprite->y == line;
        if (visible && y_match && !sprite->dma_flag) {
            turn_sprite_dma_on(ss, n);
        } else if (sprite->dma_flag) {
            // Uses the step chosen on the previous line, then computes the next. For an expanded
            // sprite the flag toggles and the steps alternate between 0 and 3.
            sprite->memptr = (sprite->memptr + sprite->memptr_inc) & 0x3f;
            if (sprite->y_expanded) {
                sprite->exp_flag = !sprite->exp_flag;
            }
            sprite->memptr_inc = sprite->exp_flag ? 3 : 0;
            // 63 is 21 rows of 3 bytes, the end of the sprite. If the Y position matches on this
            // very line, DMA restarts without a gap.
            if (sprite->memptr == 63) {
                sprite->dma_flag = 0;
                ss->new_dma_msk &= (BYTE) ~(1 << n);
                if (visible && y_match) {
                    turn_sprite_dma_on(ss, n);
                }
            }
        }
    }
}

static void end_sprite_dma_line(void)
{
    unsigned int line = vicii.raster.current_line;
    // Near or inside the DMA range the next line begins with a matrix check. The range is widened
    // by one line so that the check for the first DMA line is scheduled in time.
    if (line >= vicii.first_dma_line - 1 && line <= vicii.last_dma_line + 1) {
        vicii.fetch_idx = VICII_FETCH_MATRIX;
        // Subtracting sprite_fetch_cycle gives the start of this line; adding a line and the fetch
        // cycle gives the matrix event of the next.
        vicii.fetch_clk = vicii.sprite_fetch_clk + vicii.cycles_per_line
                          - vicii.sprite_fetch_cycle + VICII_FETCH_CYCLE;
    } else {
        vicii.fetch_idx = VICII_CHECK_SPRITE_DMA;
        vicii.fetch_clk = vicii.sprite_fetch_clk + vicii.cycles_per_line;
    }
}

static int handle_check_sprite_dma(CLOCK offset)
{
    raster_sprite_status_t *ss = vicii.raster.sprite_status;

    // Double buffer: what was fetched on the previous line becomes the data to display, and the
    // old display buffer receives the coming fetches.
    DWORD *tmp = ss->sprite_data;
    ss->sprite_data = ss->new_sprite_data;
    ss->new_sprite_data = tmp;

    if (sprites_active()) {
        check_sprite_dma();
    }
    if (ss->dma_msk || ss->new_dma_msk) {
        vicii_sprites_reset_sprline();
    }

    // Base for the block cycles in the table, so it must be set before row[0].cycle is added.
    vicii.sprite_fetch_clk = line_start_of(vicii.fetch_clk) + vicii.sprite_fetch_cycle;
    vicii.sprite_fetch_msk = ss->new_dma_msk;

    const vicii_sprites_fetch_t *row = vicii_sprites_fetch_table[vicii.sprite_fetch_msk];
    if (row[0].cycle == -1) {
        end_sprite_dma_line();
    } else {
        vicii.fetch_idx = VICII_FETCH_SPRITE;
        vicii.sprite_fetch_idx = 0;
        vicii.fetch_clk = vicii.sprite_fetch_clk + row[0].cycle;
    }

    // CLOCK_MAX means that no store is pending. A store that comes before the next fetch is
    // written to RAM now, so the fetch can see it. The record is cleared either way.
    if (vicii.store_clk != CLOCK_MAX) {
        if (vicii.store_clk + offset - 3 < vicii.fetch_clk) {
            vicii.ram_base_phi2[vicii.store_addr] = vicii.store_value;
        }
        vicii.store_clk = CLOCK_MAX;
    }

    // The idle bytes recorded so far become the old set before the count restarts at 0. Reversing
    // these steps would copy nothing.
    memcpy(vicii.idle_3fff_old, vicii.idle_3fff, sizeof(idle_3fff_t) * vicii.num_idle_3fff);
    vicii.num_idle_3fff_old = vicii.num_idle_3fff;
    vicii.num_idle_3fff = 0;

    if (offset == 0 || vicii.fetch_clk > maincpu_clk) {
        alarm_set(vicii.raster_fetch_alarm, vicii.fetch_clk);
        return 1;
    }
    return 0;
}

static const BYTE *sprite_source(BYTE *ram_base, int vbank, unsigned int ultimax, WORD mask,
                                 WORD value, int p)
{
    if (ultimax) {
        // In Ultimax mode the top 4 KB of the video bank comes from the upper half of the 8 KB
        // ROMH bank. Pointer 0xc1 reads 64 bytes into that half; lower pointers fall through to
        // RAM.
        if (p >= 0xc0) {
            return romh_banks + (romh_bank << 13) + 0x1000 + (p - 0xc0) * 64;
        }
    } else if ((((p * 64) + vbank) & mask) == value) {
        // The character ROM holds 64 blocks of 64 bytes, so six bits of the pointer are enough.
        return mem_chargen_rom_ptr + (p & 0x3f) * 64;
    }
    return ram_base + vbank + p * 64;
}

static int handle_fetch_sprite(CLOCK offset, CLOCK sub, CLOCK *write_offset)
{
    raster_sprite_status_t *ss = vicii.raster.sprite_status;
    const vicii_sprites_fetch_t *sf
        = &vicii_sprites_fetch_table[vicii.sprite_fetch_msk][vicii.sprite_fetch_idx];

    for (unsigned int n = sf->first; n <= sf->last; n++) {
        // A sprite without DMA inside a block gets no data, but its two cycles still belong to the
        // block.
        if (!(vicii.sprite_fetch_msk & (1u << n))) {
            continue;
        }
        // The sprite pointers are the last 8 bytes of the 1 KB screen area.
        int p = vicii.screen_base_phi1[0x3f8 + n];
        const BYTE *src1 = sprite_source(vicii.ram_base_phi1, vicii.vbank_phi1, cart_ultimax_phi1,
                                         vicii.vaddr_chargen_mask_phi1,
                                         vicii.vaddr_chargen_value_phi1, p);
        const BYTE *src2 = sprite_source(vicii.ram_base_phi2, vicii.vbank_phi2, cart_ultimax_phi2,
                                         vicii.vaddr_chargen_mask_phi2,
                                         vicii.vaddr_chargen_value_phi2, p);
        int m = ss->sprites[n].memptr;
        BYTE *data = (BYTE *)&ss->new_sprite_data[n];
        // The outer two bytes are fetched in phase 2 and the middle one in phase 1. The phases may
        // see different banks, hence the two sources.
        data[0] = src2[m & 0x3f];
        data[1] = src1[(m + 1) & 0x3f];
        data[2] = src2[(m + 2) & 0x3f];
    }

    dma_maincpu_steal_cycles(vicii.fetch_clk, sf->num - (int)sub, (int)sub);
    *write_offset = sub == 0 ? (CLOCK)sf->num : 0;

    vicii.sprite_fetch_idx++;
    // The end mark keeps sf + 1 inside the row.
    const vicii_sprites_fetch_t *next = sf + 1;
    if (next->cycle == -1) {
        end_sprite_dma_line();
    } else {
        vicii.fetch_clk = vicii.sprite_fetch_clk + next->cycle;
    }

    // Stealing cycles moves the CPU clock and may carry it past the line's draw event. That event
    // is run here so the line is drawn before further fetches.
    if (vicii.draw_clk <= maincpu_clk) {
        vicii_raster_draw_alarm_handler(maincpu_clk - vicii.draw_clk, NULL);
    }

    if (offset == 0 || vicii.fetch_clk > maincpu_clk) {
        alarm_set(vicii.raster_fetch_alarm, vicii.fetch_clk);
        return 1;
    }
    // For the same reason a raster interrupt that has come due is raised before the loop
    // continues.
    if (vicii.raster_irq_clk <= maincpu_clk) {
        vicii_irq_alarm_handler(maincpu_clk - vicii.raster_irq_clk, NULL);
    }
    return 0;
}

// Runs fetch events one after another until a handler has set the alarm for an event still ahead.
// One late call can therefore process several events.
void vicii_fetch_alarm_handler(CLOCK offset, void *data)
{
    (void)data;

    if (offset > 0) {
        switch (last_opcode_info & 0xff) {
        // BRK writes three bytes and then reads the two vector bytes, so its writes lie 5 to 3
        // cycles back.
        case 0:
            last_opcode_first_write_clk = maincpu_clk - 5;
            last_opcode_last_write_clk = maincpu_clk - 3;
            break;
        // JSR pushes two bytes and then reads the high byte of its target.
        case 0x20:
            last_opcode_first_write_clk = maincpu_clk - 3;
            last_opcode_last_write_clk = maincpu_clk - 2;
            break;
        default: {
            // For other opcodes the writes are taken as the final n cycles of the instruction.
            CLOCK n = maincpu_num_write_cycles();
            if (n > 0) {
                last_opcode_first_write_clk = maincpu_clk - n;
                last_opcode_last_write_clk = maincpu_clk - 1;
            } else {
                // With both ends at 0 the window can't contain a fetch clock above 0, so sub stays
                // 0.
                last_opcode_first_write_clk = 0;
                last_opcode_last_write_clk = 0;
            }
            break;
        }
        }
    } else {
        last_opcode_first_write_clk = 0;
        last_opcode_last_write_clk = 0;
    }

    int leave;
    do {
        CLOCK sub = 0;
        if (last_opcode_first_write_clk <= vicii.fetch_clk
            && vicii.fetch_clk <= last_opcode_last_write_clk) {
            // Counts the writes from the fetch clock onward: for writes at clocks 100 and 101, a
            // fetch at 100 gives sub = 2 and one at 101 gives 1.
            sub = last_opcode_last_write_clk - vicii.fetch_clk + 1;
        }
        CLOCK write_offset = 0;
        switch (vicii.fetch_idx) {
        case VICII_FETCH_MATRIX:
            leave = handle_fetch_matrix(offset, sub, &write_offset);
            break;
        case VICII_CHECK_SPRITE_DMA:
            leave = handle_check_sprite_dma(offset);
            break;
        default:
            leave = handle_fetch_sprite(offset, sub, &write_offset);
            break;
        }
        // If the fetch came before the writes, the stolen cycles delay them by the full amount.
        // The window moves along so that the next event in this loop compares against the new
        // times.
        last_opcode_first_write_clk += write_offset;
        last_opcode_last_write_clk += write_offset;
    } while (!leave);
}

void vicii_fetch_init(void)
{
    // Creates the alarm but sets no clock for it.
    vicii.raster_fetch_alarm = alarm_new(maincpu_alarm_context, "VicIIRasterFetch",
                                         vicii_fetch_alarm_handler, NULL);
}

/* ------------------------------------------------------------------ */
/* Bad-line condition changed by a $D011 store in the middle of a line */

static void switch_to_display_state(int cycle)
{
    // Queues the change at the point the beam has reached: foreground in columns, background in
    // pixels, 8 per cycle. For cycle 20 this is column 5 and 24 pixels past the left border width.
    raster_changes_foreground_add_int(&vicii.raster, cycle - 15, &vicii.raster.draw_idle_state, 0);
    raster_changes_background_add_int(&vicii.raster,
                                      vicii.screen_leftborderwidth + cycle * 8 - 136,
                                      &vicii.raster.draw_idle_state, 0);
    vicii.idle_state = 0;
    vicii.idle_data_location = IDLE_NONE;
}

static void line_becomes_good(int cycle)
{
    // Before the fetch cycle the bad line can still be called off. Later the matrix access has
    // begun, so the flag stays set.
    if (cycle < VICII_FETCH_CYCLE) {
        vicii.bad_line = 0;
    }
    if (cycle > 0) {
        switch_to_display_state(cycle);
        // The row counter is reset once per line, as the flag records.
        if (cycle > 13 && !vicii.ycounter_reset_checked) {
            vicii.raster.ycounter = 0;
            vicii.ycounter_reset_checked = 1;
        }
    }
}

static void line_becomes_bad(int cycle)
{
    // Between the fetch cycle and cycle 53, part of the row can still be read. Earlier stores
    // leave the fetch to the alarm; after cycle 57 just the display state is forced.
    if (cycle >= VICII_FETCH_CYCLE && cycle <= 53) {
        vicii.bad_line = 1;
        if (cycle <= 13) {
            vicii.raster.ycounter = 0;
        }
        // Column reached by the beam. At cycle 20 it is 6, which leaves 34 columns; at cycle 12 it
        // is -2, which gives 42 before the cap.
        int pos = cycle - 14;
        int num_chars = VICII_SCREEN_TEXTCOLS - pos;
        int start_char, num_0xff;

        // Called before num_chars is capped, so hand-over cycles ahead of column 0 are stolen too:
        // a store at cycle 11 costs the full 43.
        dma_maincpu_steal_cycles(maincpu_clk, num_chars, 0);

        if (num_chars > VICII_SCREEN_TEXTCOLS) {
            start_char = 0;
            num_chars = VICII_SCREEN_TEXTCOLS;
            num_0xff = cycle - VICII_FETCH_CYCLE;
            vicii.mem_counter_inc = VICII_SCREEN_TEXTCOLS;
        } else {
            // The bus hand-over takes three cycles, during which the matrix reads as 0xff.
            num_0xff = 3;
            // From idle state the fetch fills the buffer from index 0 and the counter advances
            // just by the columns read, which shifts the rows that follow. In display state the
            // columns keep their normal places.
            if (vicii.idle_state) {
                start_char = 0;
                vicii.mem_counter_inc = num_chars > 0 ? num_chars : 0;
            } else {
                start_char = pos < 39 ? pos : 39;
                vicii.mem_counter_inc = VICII_SCREEN_TEXTCOLS;
            }
        }
        // Tells draw_foreground to begin reading the buffer at this column. This test must come
        // before switch_to_display_state, which clears idle_state.
        if (vicii.idle_state && pos > 0) {
            vicii.buf_offset = pos;
        }
        vicii.mem_counter = vicii.memptr;
        switch_to_display_state(cycle + 1);
        if (num_chars > 0) {
            vicii_fetch_matrix(start_char, num_chars, num_0xff, cycle);
        }
        // Keeps do_matrix_fetch from fetching the same line again.
        vicii.memory_fetch_done = 2;
        vicii.ycounter_reset_checked = 1;
    } else if (cycle > 57) {
        vicii.force_display_state = 1;
        vicii.ycounter_reset_checked = 1;
    } else {
        vicii.bad_line = 1;
        // No columns are read here, so the counter must not advance if the line was idle.
        if (vicii.idle_state) {
            vicii.mem_counter_inc = 0;
        }
        switch_to_display_state(cycle + 1);
        vicii.ycounter_reset_checked = 1;
    }
}

void vicii_badline_check_state(BYTE value, int cycle, unsigned int line, int old_allow_bad_lines)
{
    int was_bad_line = old_allow_bad_lines && (int)(line & 7) == vicii.raster.ysmooth;
    int now_bad_line = vicii.allow_bad_lines && (unsigned int)(value & 7) == (line & 7);

    if (was_bad_line && !now_bad_line) {
        line_becomes_good(cycle);
    } else if (!was_bad_line && now_bad_line) {
        line_becomes_bad(cycle);
    }
}
