/*
 * vicii-draw.cc - VIC-II display modes.
 *
 * Each mode is one rule that turns a cell's inputs (pattern byte, matrix
 * byte, colour nibble) into 8 pixels and a foreground mask. The whole-line,
 * cached and span functions the raster engine calls are instantiated from
 * those rules, so every mode is written once.
 */
#include <cstdint>
#include <cstring>

#include "raster/raster.h"
#include "vicii/viciitypes.h"

namespace {

/* expand[p]: one byte per pixel, 0xFF where bit (7 - pixel) of p is set. */
uint64_t expand[256];
/* mcmsk[p]: both bits of every pair whose left bit is set. */
BYTE mcmsk[256];

// The multiplication copies the low byte into eight bytes: 6 becomes 0x0606060606060606. Masking
// to 8 bits first keeps higher bits of the colour from spilling into neighbouring pixels.
constexpr uint64_t spread(unsigned int colour)
{
    return (uint64_t)(colour & 0xff) * 0x0101010101010101ull;
}

// Fills both lookup tables. The pixel rules index them without a check, so this must run before a
// line is drawn.
void build_tables()
{
    for (int p = 0; p < 256; p++) {
        uint64_t e = 0;
        for (int i = 0; i < 8; i++) {
            if (p & (0x80 >> i)) {
                // Pixel 0, the leftmost, goes into the lowest byte. On a little-endian host that
                // byte is stored first, so pattern 0x80 sets the first pixel in memory.
                e |= 0xffull << (8 * i);
            }
        }
        expand[p] = e;
        BYTE m = 0;
        for (int pair = 0; pair < 4; pair++) {
            if (p & (0x80 >> (2 * pair))) {
                // Just the left bit of a pair counts: pairs 10 and 11 are foreground, 00 and 01
                // are background. For p = 0x90 the pairs are 10 01 00 00, which gives 0xc0.
                m |= (BYTE)(0xc0 >> (2 * pair));
            }
        }
        mcmsk[p] = m;
    }
}

// memcpy is used because dst moves with the smooth scroll and need not be aligned to 8 bytes.
inline void store8(BYTE *dst, uint64_t px)
{
    memcpy(dst, &px, 8);
}

inline uint64_t load8(const BYTE *src)
{
    uint64_t v;
    memcpy(&v, src, 8);
    return v;
}

inline uint64_t hires(BYTE pattern, unsigned int fg, unsigned int bg)
{
    uint64_t m = expand[pattern];
    // The mask picks a colour per pixel without branching: pattern 0xf0 with fg 1 and bg 6 gives
    // four pixels of 1, then four of 6.
    return (spread(fg) & m) | (spread(bg) & ~m);
}

/* Four pixel pairs coloured by the pair values of pattern. */
inline uint64_t multicolour(BYTE pattern, const unsigned int colours[4])
{
    uint64_t px = 0;
    for (int pair = 0; pair < 4; pair++) {
        // Pairs are read from the left, so pattern 0x1b yields the values 0, 1, 2, 3.
        unsigned int v = (pattern >> (6 - 2 * pair)) & 3;
        // The factor 0x0101 doubles the colour into two neighbouring pixels, and the shift of 16
        // bits per pair moves it into place.
        px |= (uint64_t)(colours[v] & 0xff) * 0x0101ull << (16 * pair);
    }
    return px;
}

/* Everything a cell rule reads besides its own column. */
struct line_colours {
    unsigned int bg;
    // Values of $D022 to $D024, in that order.
    unsigned int ext[3];
};

/* Bitmap byte of column c at address (8 * memptr + RC + 8c) mod $2000. */
inline BYTE bitmap_byte(const BYTE *low, const BYTE *high, int memptr, unsigned int rc, int c,
                        bool ecm)
{
    // The mask makes the fetch wrap inside the 8 KB bitmap. With memptr 1000, rc 7 and c 39 the
    // sum is 8319, which wraps to 127.
    unsigned int a = (unsigned int)(8 * memptr + (int)rc + 8 * c) & 0x1fff;
    if (ecm) {
        return (a & 0x1000) ? high[a & 0x9ff] : low[a & 0x9ff];
    }
    // The two 4 KB halves have separate base pointers, so bit 12 must be removed before indexing
    // the upper one.
    return (a & 0x1000) ? high[a & 0xfff] : low[a];
}

/* Pattern of a cell as the mode fetches it. */
template <int M>
inline BYTE cell_pattern(BYTE vb, int c)
{
    unsigned int rc = vicii.raster.ycounter;
    // M is a template constant, so the choice of mode can be settled at compile time instead of
    // once per cell.
    switch (M) {
    case 0:
    case 1:
        return vicii.chargen_ptr[vb * 8 + rc];
    case 4:
    case 5:
        // The top two bits select the background in extended colour mode, which leaves 64
        // character codes.
        return vicii.chargen_ptr[(vb & 0x3f) * 8 + rc];
    case 2:
    case 3:
        return bitmap_byte(vicii.bitmap_low_ptr, vicii.bitmap_high_ptr, vicii.memptr, rc, c, false);
    default:
        return bitmap_byte(vicii.bitmap_low_ptr, vicii.bitmap_high_ptr, vicii.memptr, rc, c, true);
    }
}

/* The pixel rule of mode M: 8 pixels and the foreground mask of one cell. */
template <int M>
inline uint64_t cell_pixels(BYTE pattern, BYTE vb, BYTE cb, const line_colours &lc, BYTE *mask)
{
    switch (M) {
    case 0:
        *mask = pattern;
        return hires(pattern, cb, lc.bg);
    case 1:
        // Bit 3 of the colour nibble chooses per cell. A nibble of 9 draws multicolour with colour
        // 1 for pair 11; a nibble of 5 draws hires in colour 5.
        if (cb & 8) {
            unsigned int colours[4] = { lc.bg, lc.ext[0], lc.ext[1], (unsigned int)(cb & 7) };
            *mask = mcmsk[pattern];
            return multicolour(pattern, colours);
        }
        *mask = pattern;
        return hires(pattern, cb & 7, lc.bg);
    case 2:
        *mask = pattern;
        return hires(pattern, vb >> 4, vb & 15);
    case 3: {
        // Pair 00 takes the background, 01 the high nibble of the matrix byte, 10 its low nibble
        // and 11 the colour nibble.
        unsigned int colours[4] = { lc.bg, (unsigned int)(vb >> 4), (unsigned int)(vb & 15), cb };
        *mask = mcmsk[pattern];
        return multicolour(pattern, colours);
    }
    case 4: {
        unsigned int sel = vb >> 6;
        *mask = pattern;
        // Selector 0 means the normal background and 1 to 3 mean ext[0] to ext[2]. Matrix byte
        // 0x81 has selector 2, so it shows character 1 on ext[1].
        return hires(pattern, cb, sel ? lc.ext[sel - 1] : lc.bg);
    }
    // Modes 5 to 7 produce colour 0 everywhere, yet the mask still marks the foreground pixels
    // that can't be seen.
    case 5:
        *mask = (cb & 8) ? mcmsk[pattern] : pattern;
        return 0;
    case 6:
        *mask = pattern;
        return 0;
    default:
        *mask = mcmsk[pattern];
        return 0;
    }
}

// Snapshot of the live colours. The cached path builds the same struct from the cache instead, so
// that it draws what was compared.
inline line_colours current_colours()
{
    line_colours lc;
    lc.bg = vicii.raster.background_color;
    lc.ext[0] = (unsigned int)vicii.ext_background_color[0];
    lc.ext[1] = (unsigned int)vicii.ext_background_color[1];
    lc.ext[2] = (unsigned int)vicii.ext_background_color[2];
    return lc;
}

// First pixel of column 0. The smooth scroll is added here, so callers address cell c simply as 8
// * c.
inline BYTE *gfx_start()
{
    return vicii.raster.draw_buffer_ptr + vicii.raster.geometry->gfx_position.x
           + vicii.raster.xsmooth;
}

// Draws a complete line from live state, without a cache. Foreground masks go to raster.gfx_msk,
// at the same 25 + c index that the span functions use.
template <int M>
void draw_line()
{
    line_colours lc = current_colours();
    BYTE *dst = gfx_start();
    for (int c = 0; c < VICII_SCREEN_TEXTCOLS; c++) {
        BYTE vb = vicii.vbuf[c];
        BYTE cb = vicii.cbuf[c];
        store8(dst + 8 * c, cell_pixels<M>(cell_pattern<M>(vb, c), vb, cb, lc,
                                           &vicii.raster.gfx_msk[25 + c]));
    }
}

/* Cache layout for modes 0-7: foreground_data = patterns, color_data_1 =
   matrix bytes, color_data_3 = colour nibbles; keys: background_data[0] =
   background, color_data_2[0..2] = $D022-$D024, chargen_ptr. */
template <int M>
int fill_cache(raster_cache_t *cache, unsigned int *xs, unsigned int *xe, int rr)
{
    // Patterns are fetched before any comparison, so a change in character or bitmap memory is
    // noticed even when the matrix and colours stay the same.
    BYTE patterns[VICII_SCREEN_TEXTCOLS];
    if (M == 0 || M == 1 || M == 4 || M == 5) {
        /* text modes: one character row of the fetched codes */
        const BYTE *row = vicii.chargen_ptr + vicii.raster.ycounter;
        const BYTE *vb = vicii.vbuf;
        const unsigned int code_mask = (M >= 4) ? 0x3f : 0xff;
#pragma GCC unroll 8
        for (int c = 0; c < VICII_SCREEN_TEXTCOLS; c++) {
            patterns[c] = row[(vb[c] & code_mask) * 8];
        }
    } else {
        for (int c = 0; c < VICII_SCREEN_TEXTCOLS; c++) {
            patterns[c] = cell_pattern<M>(vicii.vbuf[c], c);
        }
    }
    line_colours lc = current_colours();
    // These values affect the whole line and not single cells, so one difference is enough to
    // refresh all 40 columns.
    int keys_differ = cache->background_data[0] != (BYTE)lc.bg
                      || cache->color_data_2[0] != (BYTE)lc.ext[0]
                      || cache->color_data_2[1] != (BYTE)lc.ext[1]
                      || cache->color_data_2[2] != (BYTE)lc.ext[2]
                      || cache->chargen_ptr != vicii.chargen_ptr;
    // rr forces the refresh even when the keys match.
    if (rr || keys_differ) {
        cache->background_data[0] = (BYTE)lc.bg;
        cache->color_data_2[0] = (BYTE)lc.ext[0];
        cache->color_data_2[1] = (BYTE)lc.ext[1];
        cache->color_data_2[2] = (BYTE)lc.ext[2];
        cache->chargen_ptr = vicii.chargen_ptr;
        memcpy(cache->foreground_data, patterns, VICII_SCREEN_TEXTCOLS);
        memcpy(cache->color_data_1, vicii.vbuf, VICII_SCREEN_TEXTCOLS);
        memcpy(cache->color_data_3, vicii.cbuf, VICII_SCREEN_TEXTCOLS);
        *xs = 0;
        *xe = VICII_SCREEN_TEXTCOLS - 1;
        return 1;
    }
    // The results are joined with |= so that all three arrays are processed. A short-circuiting ||
    // would skip the later ones once a change was found.
    int changed = raster_cache_data_fill(cache->foreground_data, patterns, VICII_SCREEN_TEXTCOLS,
                                         xs, xe, 0);
    changed |= raster_cache_data_fill(cache->color_data_1, vicii.vbuf, VICII_SCREEN_TEXTCOLS,
                                      xs, xe, 0);
    changed |= raster_cache_data_fill(cache->color_data_3, vicii.cbuf, VICII_SCREEN_TEXTCOLS,
                                      xs, xe, 0);
    return changed;
}

// Redraws columns xs to xe purely from what fill_cache stored. The masks go into the cache's own
// gfx_msk and not into the raster's.
template <int M>
void draw_line_cached(raster_cache_t *cache, unsigned int xs, unsigned int xe)
{
    line_colours lc;
    lc.bg = cache->background_data[0];
    lc.ext[0] = cache->color_data_2[0];
    lc.ext[1] = cache->color_data_2[1];
    lc.ext[2] = cache->color_data_2[2];
    BYTE *dst = gfx_start();
    // The second test clips a range that reaches past the last column.
    for (unsigned int c = xs; c <= xe && c < VICII_SCREEN_TEXTCOLS; c++) {
        store8(dst + 8 * c, cell_pixels<M>(cache->foreground_data[c], cache->color_data_1[c],
                                           cache->color_data_3[c], lc, &cache->gfx_msk[25 + c]));
    }
}

/* Background span of modes 0-7 (line pixels first..last). */
void draw_std_background(unsigned int first, unsigned int last)
{
    raster_t *raster = &vicii.raster;
    int mode = raster->video_mode;
    // The modes 5 to 7 are black whatever the background register holds.
    unsigned int fill = (mode >= 5 && mode <= 7) ? 0 : raster->background_color;
    // gs to ge - 1 is the graphics window after scrolling. Pixels of the span outside it take
    // xsmooth_color instead of the mode's fill.
    int gs = (int)raster->geometry->gfx_position.x + raster->xsmooth;
    int ge = gs + (int)raster->geometry->gfx_size.width;
    BYTE *line = raster->draw_buffer_ptr;
    for (int x = (int)first; x <= (int)last; x++) {
        line[x] = (BYTE)((x < gs || x >= ge) ? raster->xsmooth_color : fill);
    }
    // A pending right shift leaves a strip of s pixels, starting 8 pixels after the span's first
    // one, that needs the background of the cell under it.
    int s = raster->xsmooth_shift_right;
    if (s) {
        // Column at the start of the span: with the graphics at x = 32, a span starting at 72
        // gives k = 5. Division truncates toward zero, so a start up to 7 pixels left of the
        // window also gives 0.
        int k = ((int)first - (int)raster->geometry->gfx_position.x) / 8;
        if (k >= 0 && k <= VICII_SCREEN_TEXTCOLS - 1) {
            BYTE vb = vicii.vbuf[k];
            unsigned int colour;
            switch (mode) {
            // In hires bitmap mode the background is the low nibble of the cell's own matrix byte.
            case 2:
                colour = vb & 15;
                break;
            case 4:
                colour = (vb >> 6) ? (unsigned int)vicii.ext_background_color[(vb >> 6) - 1]
                                   : raster->background_color;
                break;
            case 5:
            case 6:
            case 7:
                colour = 0;
                break;
            default:
                colour = raster->background_color;
                break;
            }
            memset(line + first + 8, (int)colour, (size_t)s);
        }
        // Cleared even if k was out of range, so that one shift affects one span at most.
        raster->xsmooth_shift_right = 0;
    }
}

/* Pattern of a foreground span cell, with the transition rules of a
   mid-line mode switch (last_video_mode names the previous mode). */
template <int M>
inline BYTE span_pattern(BYTE vb, int c)
{
    // After a switch the cell may still be fetched by the address rule of the previous mode, while
    // its colours follow the new one. Switching from mode 2 to mode 0, for example, paints bitmap
    // bytes in text colours.
    int last = vicii.raster.last_video_mode;
    unsigned int rc = vicii.raster.ycounter;
    const BYTE *low = vicii.bitmap_low_ptr, *high = vicii.bitmap_high_ptr;
    switch (M) {
    case 0:
        // Coming from extended colour text, the code is still cut to 6 bits.
        if (last == 4) {
            return vicii.chargen_ptr[(vb & 0x3f) * 8 + rc];
        }
        if (last == 2) {
            return bitmap_byte(low, high, vicii.memptr, rc, c, false);
        }
        return vicii.chargen_ptr[vb * 8 + rc];
    case 1:
        if (last == 3) {
            return bitmap_byte(low, high, vicii.memptr, rc, c, false);
        }
        return vicii.chargen_ptr[vb * 8 + rc];
    case 2:
        if (last == 0) {
            return vicii.chargen_ptr[vb * 8 + rc];
        }
        return bitmap_byte(low, high, vicii.memptr, rc, c, last == 6);
    case 3:
        if (last == 1 || last == 5) {
            return vicii.chargen_ptr[vb * 8 + rc];
        }
        return bitmap_byte(low, high, vicii.memptr, rc, c, last == 7);
    case 4:
        if (last == 6) {
            return bitmap_byte(low, high, vicii.memptr, rc, c, true);
        }
        return vicii.chargen_ptr[(vb & 0x3f) * 8 + rc];
    case 5:
        // Mode 5 fetches the same way whatever mode came before.
        return vicii.chargen_ptr[(vb & 0x3f) * 8 + rc];
    default:
        return bitmap_byte(low, high, vicii.memptr, rc, c, true);
    }
}

/* Paint the set bits of a hires pattern in one colour. */
inline void paint_bits(BYTE *dst, BYTE pattern, unsigned int colour)
{
    // Clear bits keep what is already in the line, so the background span has to be painted first.
    uint64_t m = expand[pattern];
    store8(dst, (load8(dst) & ~m) | (spread(colour) & m));
}

/* Paint multicolour pairs 01/10/11 (00 untouched); the rightmost s pixels
   take the colour the cell's leftmost pixel had before. */
inline BYTE paint_pairs(BYTE *dst, BYTE pattern, const unsigned int colours[4], int s)
{
    // Saved before the loop, as the first pair may overwrite this pixel.
    BYTE before = dst[0];
    for (int pair = 0; pair < 4; pair++) {
        unsigned int v = (pattern >> (6 - 2 * pair)) & 3;
        if (v) {
            dst[2 * pair] = dst[2 * pair + 1] = (BYTE)colours[v];
        }
    }
    BYTE mask = mcmsk[pattern];
    if (s > 0) {
        memset(dst + 8 - s, before, (size_t)s);
        // Clears the mask bits of the s pixels just repainted: with s = 3, 0xff becomes 0xf8.
        mask = (BYTE)((mask >> s) << s);
    }
    return mask;
}

// Paints columns first to last over an already drawn background. Modes 0, 1 and 3 leave background
// pixels alone; modes 2, 5, 6 and 7 store whole cells.
template <int M>
void draw_foreground(unsigned int first, unsigned int last)
{
    raster_t *raster = &vicii.raster;
    int s = raster->xsmooth_shift_left;
    BYTE *base = gfx_start();
    for (unsigned int c = first; c <= last && c < VICII_SCREEN_TEXTCOLS; c++) {
        // buf_offset says at which column the matrix buffer begins to show. With an offset of 10,
        // column 10 uses vbuf[0] and columns 0 to 9 are skipped. The bitmap address below still
        // uses the real column c.
        int idx = (int)c - vicii.buf_offset;
        if (idx < 0) {
            continue;
        }
        BYTE vb = vicii.vbuf[idx];
        BYTE cb = vicii.cbuf[idx];
        BYTE pattern = span_pattern<M>(vb, (int)c);
        BYTE *dst = base + 8 * c;
        BYTE *msk = &raster->gfx_msk[25 + c];
        // Drops the s rightmost pixels from the pattern: 0xff with s = 2 becomes 0xfc.
        BYTE shifted = s > 0 ? (BYTE)((pattern >> s) << s) : pattern;
        switch (M) {
        case 0:
            paint_bits(dst, shifted, cb);
            *msk = shifted;
            break;
        case 1:
            if (cb & 8) {
                // Entry 0 is a filler, since paint_pairs leaves pairs 00 untouched.
                unsigned int colours[4] = { 0, (unsigned int)vicii.ext_background_color[0],
                                            (unsigned int)vicii.ext_background_color[1],
                                            (unsigned int)(cb & 7) };
                *msk = paint_pairs(dst, pattern, colours, s);
            } else {
                paint_bits(dst, shifted, cb & 7);
                *msk = shifted;
            }
            break;
        case 2:
            // Both colours come from the matrix byte, so the cell can be stored whole.
            store8(dst, hires(pattern, vb >> 4, vb & 15));
            *msk = pattern;
            break;
        case 3: {
            unsigned int colours[4] = { 0, (unsigned int)(vb >> 4), (unsigned int)(vb & 15), cb };
            *msk = paint_pairs(dst, pattern, colours, s);
            break;
        }
        case 4:
            // Selector 0 keeps the background span as it is; the others need their own colour laid
            // down before the character bits.
            if (vb >> 6) {
                store8(dst, spread((unsigned int)vicii.ext_background_color[(vb >> 6) - 1]));
            }
            paint_bits(dst, shifted, cb);
            *msk = shifted;
            break;
        case 5:
            store8(dst, 0);
            *msk = (cb & 8) ? mcmsk[pattern] : pattern;
            break;
        case 6:
            store8(dst, 0);
            *msk = pattern;
            break;
        default:
            store8(dst, 0);
            *msk = mcmsk[pattern];
            break;
        }
    }
}

/* ------------------------------------------------------------------ */
/* Idle state */

inline BYTE idle_pattern()
{
    // Blanking replaces the idle byte with 0, which also leaves the foreground mask empty.
    return vicii.raster.blank_enabled ? 0 : (BYTE)vicii.idle_data;
}

// In idle state the matrix byte and colour nibble count as 0, so colours taken from them turn
// black. What remains visible is the background behind clear bits, or pairs 00 in mode 3; mode 2
// takes both colours from the matrix and is black throughout.
inline uint64_t idle_cell(int mode, BYTE p, unsigned int bg, unsigned int idle_bg, BYTE *mask)
{
    switch (mode) {
    case 0:
    case 1:
    case 4:
        *mask = p;
        return hires(p, 0, idle_bg);
    case 3: {
        unsigned int colours[4] = { bg, 0, 0, 0 };
        *mask = mcmsk[p];
        return multicolour(p, colours);
    }
    case 7:
        *mask = mcmsk[p];
        return 0;
    default:
        *mask = p;
        return 0;
    }
}

// Idle lines are registered under a single mode number, so the real video mode is looked up at run
// time here.
void draw_idle()
{
    raster_t *raster = &vicii.raster;
    BYTE p = idle_pattern();
    BYTE *dst = gfx_start();
    for (int c = 0; c < VICII_SCREEN_TEXTCOLS; c++) {
        store8(dst + 8 * c, idle_cell(raster->video_mode, p, raster->background_color,
                                      (unsigned int)raster->idle_background_color,
                                      &raster->gfx_msk[25 + c]));
    }
}

/* Idle cache keys: foreground_data[0] = pattern; color_data_1[0..2] =
   background, idle background, mode. */
int get_idle(raster_cache_t *cache, unsigned int *xs, unsigned int *xe, int rr)
{
    raster_t *raster = &vicii.raster;
    BYTE p = idle_pattern();
    // Every column shows the same byte, so four values describe the whole line. If they all match,
    // 0 is returned and xs and xe are left unset.
    if (!rr && cache->foreground_data[0] == p
        && cache->color_data_1[0] == (BYTE)raster->background_color
        && cache->color_data_1[1] == (BYTE)raster->idle_background_color
        && cache->color_data_1[2] == (BYTE)raster->video_mode) {
        return 0;
    }
    cache->foreground_data[0] = p;
    cache->color_data_1[0] = (BYTE)raster->background_color;
    cache->color_data_1[1] = (BYTE)raster->idle_background_color;
    cache->color_data_1[2] = (BYTE)raster->video_mode;
    *xs = 0;
    *xe = VICII_SCREEN_TEXTCOLS - 1;
    return 1;
}

// The mode comes from the cache as well, so the drawing matches the keys that get_idle stored.
void draw_idle_cached(raster_cache_t *cache, unsigned int xs, unsigned int xe)
{
    BYTE *dst = gfx_start();
    for (unsigned int c = xs; c <= xe && c < VICII_SCREEN_TEXTCOLS; c++) {
        store8(dst + 8 * c, idle_cell(cache->color_data_1[2], cache->foreground_data[0],
                                      cache->color_data_1[0], cache->color_data_1[1],
                                      &cache->gfx_msk[25 + c]));
    }
}

void draw_idle_std_background(unsigned int first, unsigned int last)
{
    // last is inclusive, hence the + 1: a span from 8 to 15 fills 8 bytes.
    memset(vicii.raster.draw_buffer_ptr + first, vicii.raster.idle_background_color,
           (size_t)(last - first + 1));
}

void draw_idle_foreground(unsigned int first, unsigned int last)
{
    raster_t *raster = &vicii.raster;
    BYTE p = idle_pattern();
    int s = raster->xsmooth_shift_left;
    if (s > 0) {
        // Cutting the pattern before the loop also cuts the mask stored for each column.
        p = (BYTE)((p >> s) << s);
    }
    BYTE *base = gfx_start();
    for (unsigned int c = first; c <= last && c < VICII_SCREEN_TEXTCOLS; c++) {
        // Set bits are black; the rest keeps the idle background painted earlier.
        paint_bits(base + 8 * c, p, 0);
        raster->gfx_msk[25 + c] = p;
    }
}

// Ties the functions of one mode to its number. The background function is shared and reads the
// mode at run time, while the others are compiled per mode.
template <int M>
void register_mode()
{
    raster_modes_set(vicii.raster.modes, M, fill_cache<M>, draw_line_cached<M>, draw_line<M>,
                     draw_std_background, draw_foreground<M>);
}

} /* namespace */

void vicii_draw_init(void)
{
    // Tables first, since the functions registered below depend on them.
    build_tables();
    register_mode<0>();
    register_mode<1>();
    register_mode<2>();
    register_mode<3>();
    register_mode<4>();
    // Idle state is handled as a mode of its own, with a cache layout that differs from the other
    // modes.
    raster_modes_set(vicii.raster.modes, VICII_IDLE_MODE, get_idle, draw_idle_cached, draw_idle,
                     draw_idle_std_background, draw_idle_foreground);
    register_mode<5>();
    register_mode<6>();
    register_mode<7>();
}
