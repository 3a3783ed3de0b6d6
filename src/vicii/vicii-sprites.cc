/*
 * vicii-sprites.cc - VIC-II sprite drawing and collisions.
 *
 * Sprites are drawn after the graphics of a line, lower numbers on top.
 * sprline holds, per pixel of the line, the sprites that already have a
 * pixel there: it gives both priority among sprites and the sprite-sprite
 * collisions. A sprite pixel over a foreground mask bit collides with the
 * background whether it is drawn or not.
 */
#include <cstring>

#include "lib.h"
#include "raster/raster.h"
#include "vicii/viciitypes.h"

// Holds sprite_wrap_x entries, one per pixel of a whole line. Entry 0 stands for x = left border -
// 136, the leftmost pixel that draw_all_sprites covers, and bit n of an entry belongs to sprite n.
static BYTE *sprline;
static int sprline_size;

int vicii_sprite_offset(void)
{
    // Sprite X 24 lies on the first pixel of the display window: with a left border of 32 the
    // offset is 8, and 24 + 8 = 32.
    return vicii.screen_leftborderwidth - 24;
}

// Takes its size from sprite_wrap_x, so vicii_timing_set calls it after setting that value, again
// on each timing change.
void vicii_sprites_init_sprline(void)
{
    lib_free(sprline);
    sprline_size = vicii.sprite_wrap_x;
    sprline = (BYTE *)lib_calloc(1, (size_t)sprline_size);
}

void vicii_sprites_reset_sprline(void)
{
    // The buffer is NULL before the first timing setup and after shutdown.
    if (sprline) {
        memset(sprline, 0, (size_t)sprline_size);
    }
}

void vicii_sprites_shutdown(void)
{
    lib_free(sprline);
    sprline = NULL;
}

// Also empties the per-line collision masks. The draw alarm calls this before it emulates a line,
// so what it finds there afterwards came from that line.
void vicii_sprites_reset_xshift(void)
{
    raster_sprite_status_t *ss = vicii.raster.sprite_status;
    for (unsigned int i = 0; i < VICII_NUM_SPRITES; i++) {
        ss->sprites[i].x_shift = 0;
        ss->sprites[i].x_shift_sum = 0;
        ss->sprites[i].mc_bug = 0;
    }
    ss->sprite_sprite_collisions = 0;
    ss->sprite_background_collisions = 0;
}

static inline int floor_div8(int v)
{
    // Plain division rounds towards zero, which would put pixels left of the window into cell 0.
    // Here -1 and -8 give -1, and -9 gives -2.
    return v >= 0 ? v / 8 : -((7 - v) / 8);
}

static inline int fg_bit(const BYTE *gfx_msk, int x)
{
    int rel = x - vicii.screen_leftborderwidth - vicii.raster.sprite_xsmooth;
    int cell = floor_div8(rel);
    // Byte 25 of the mask is the first text column, and the bytes before it cover the left border.
    // For rel = -1 the cell is -1, so byte 24 is read at bit 0, its rightmost pixel.
    int idx = 25 + cell;
    if (idx < 0 || idx >= RASTER_GFX_MSK_SIZE) {
        return 0;
    }
    return (gfx_msk[idx] >> (7 - (rel - cell * 8))) & 1;
}

/* Value of $3FFF as seen in the cycle of sprite n's fetch: the newest
   logged CPU write not after that cycle, else the byte in memory. */
static BYTE idle_3fff_value(unsigned int n)
{
    // Fetches start at cycle 57, two cycles per sprite, and run over the line end: with 63 cycles
    // sprite 0 gives 57 and sprite 3 gives 0.
    int f = (int)((2 * n + 57) % (unsigned int)vicii.cycles_per_line);
    unsigned int line = vicii.raster.current_line;
    for (int pass = 0; pass < 2; pass++) {
        const idle_3fff_t *log = pass == 0 ? vicii.idle_3fff : vicii.idle_3fff_old;
        unsigned int num = pass == 0 ? vicii.num_idle_3fff : vicii.num_idle_3fff_old;
        for (int i = (int)num - 1; i >= 0; i--) {
            CLOCK clk = log[i].cycle;
            unsigned int l = (unsigned int)((clk / (CLOCK)vicii.cycles_per_line) % vicii.screen_height);
            int cyc = (int)(clk % (CLOCK)vicii.cycles_per_line);
            if (l <= line && cyc <= f) {
                return log[i].value;
            }
        }
    }
    return vicii.ram_base_phi2[vicii.vbank_phi2 + 0x3fff];
}

static inline DWORD row_of(const DWORD *rows, unsigned int n)
{
    // Reading bytes keeps the result independent of the host's byte order. The first byte lands in
    // bits 23-16, so bit 23 is the leftmost pixel; the fourth byte of the slot is ignored.
    const BYTE *b = (const BYTE *)&rows[n];
    return ((DWORD)b[0] << 16) | ((DWORD)b[1] << 8) | b[2];
}

// The widest row is an expanded sprite with the multicolour shift, 25 * 2 = 50 pixels; the cut
// tail ends at most 7 pixels later, so 58 entries are enough.
enum { MAX_SPRITE_PIXELS = 50 + 8 };

/* Pixel colours of one sprite row (-1: transparent), with the tail of the
   right-edge cut; tail pixels of a multicolour cut are always in front and
   do not collide with the background. */
struct sprite_pixels {
    int colour[MAX_SPRITE_PIXELS];
    bool tail_front[MAX_SPRITE_PIXELS];
    int count;
};

/* Pair value of multicolour pixel i. With the multicolour shift (mc_bug >= 2,
   a $D01C change inside the sprite) the pairs are formed one data bit later:
   the row becomes 25 bits with a 0 in front and starts one pixel (two when
   expanded) later. */
static inline int mc_pair_value(DWORD row, int i, int scale, int shifted)
{
    int pw = 2 * scale;
    if (!shifted) {
        // Unexpanded pixel 5 belongs to pair 2, so the row is shifted by 18 and bits 19-18 give
        // the value.
        return (int)((row >> (22 - 2 * (i / pw))) & 3);
    }
    if (i < scale) {
        return 0;
    }
    int pair = (i - scale) / pw;
    // Position 24 is the 0 put in front, so pair 0 consists of that 0 and bit 23, and pair 1 of
    // bits 22 and 21.
    int hi_pos = 24 - 2 * pair;
    int lo_pos = hi_pos - 1;
    int hi = hi_pos <= 23 ? (int)((row >> hi_pos) & 1) : 0;
    int lo = lo_pos >= 0 ? (int)((row >> lo_pos) & 1) : 0;
    return (hi << 1) | lo;
}

// Fills sp with colours indexed from the sprite's left edge. sxs is the first pixel of the section
// being drawn and serves to place the data bit lost to a mode change.
static void build_pixels(sprite_pixels *sp, const raster_sprite_t *sprite, unsigned int n,
                         DWORD row, int sxs)
{
    raster_sprite_status_t *ss = vicii.raster.sprite_status;
    int w = sprite->x_expanded ? 48 : 24;
    int scale = sprite->x_expanded ? 2 : 1;
    int colours[4] = { -1, (int)ss->mc_sprite_color_1, (int)sprite->color,
                       (int)ss->mc_sprite_color_2 };

    for (int i = 0; i < MAX_SPRITE_PIXELS; i++) {
        sp->colour[i] = -1;
        sp->tail_front[i] = false;
    }

    int wrap = vicii.sprite_wrap_x;
    int lb = vicii.screen_leftborderwidth;
    int xp = ((wrap + sprite->x) % wrap + wrap) % wrap;
    // The cut position moves right by 16 pixels per sprite. With a left border of 32 and a 504
    // pixel line, sprite 0 is cut at 363: starting at 350 it keeps k = 13 pixels, and starting at
    // 363 to 374 it shows nothing.
    int cut_pos = (wrap < 512 ? lb + 331 : lb + 339) + 16 * (int)n;
    int k = w;
    bool cut = cut_pos - w - 1 < xp && xp < cut_pos + 12;
    if (cut) {
        k = cut_pos - xp;
        if (k <= 0) {
            sp->count = 0;
            return;
        }
        if (k > w) {
            k = w;
        }
    }

    if (!sprite->multicolor) {
        for (int i = 0; i < k; i++) {
            int bit = (row >> (23 - i / scale)) & 1;
            sp->colour[i] = bit ? (int)sprite->color : -1;
        }
        sp->count = k;
        // The last pixel before the cut is repeated for 7 more. tail_front stays false here, so
        // this tail follows normal priority and can hit the background.
        if (cut) {
            for (int i = k; i < k + 7 && i < MAX_SPRITE_PIXELS; i++) {
                sp->colour[i] = sp->colour[k - 1];
            }
            sp->count = k + 7 < MAX_SPRITE_PIXELS ? k + 7 : MAX_SPRITE_PIXELS;
        }
        return;
    }

    int pair_width = 2 * scale;
    int shifted = sprite->mc_bug >= 2;
    if (sprite->x_expanded && (sprite->mc_bug & 1)) {
        // Clears one data bit near the start of the drawn section, at two pixels per bit. With
        // mc_bug 3 and sxs 10 the position is 1 + 22 - 5 = 18. The negative branch rounds sxs / 2
        // down.
        int pos = (sprite->mc_bug >> 1) + 22 - (sxs >= 0 ? sxs / 2 : -((1 - sxs) / 2));
        if (pos >= 0 && pos <= 23) {
            row &= ~((DWORD)1 << pos);
        }
    }
    if (shifted) {
        int shifted_width = 25 * scale;
        if (!cut || k > shifted_width) {
            k = shifted_width;
        }
    }
    int last_v = 0;
    for (int i = 0; i < k; i++) {
        sp->colour[i] = colours[mc_pair_value(row, i, scale, shifted)];
    }
    sp->count = k;
    if (cut) {
        int last_pair_start = shifted ? scale + ((k - 1 - scale) / pair_width) * pair_width
                                      : ((k - 1) / pair_width) * pair_width;
        if (last_pair_start < 0) {
            last_pair_start = 0;
        }
        int v = mc_pair_value(row, k - 1, scale, shifted);
        // When the cut leaves just the first pixel of a pair, the low bit of its value is lost: 3
        // becomes 2 and 1 becomes 0, which is transparent. The pair is then recoloured. For k =
        // 13, unexpanded, that is pixel 12.
        bool keep_left_only = sprite->x_expanded ? (k % 4) == 1 : (k % 2) == 1;
        if (keep_left_only) {
            v = (v >> 1) * 2;
            for (int i = last_pair_start; i < k; i++) {
                sp->colour[i] = colours[v];
            }
        }
        last_v = v;
        if (last_v != 0) {
            static const int exp_offset[4] = { 0, 1, 2, 1 };
            // The tail starts on a later pixel when the cut splits a pair. For k = 13, unexpanded,
            // o is 1: pixel 13 stays transparent and 14 to 19 take the colour.
            int o = sprite->x_expanded ? exp_offset[k % 4] : k % 2;
            for (int i = k + o; i < k + 7 && i < MAX_SPRITE_PIXELS; i++) {
                sp->colour[i] = colours[last_v];
                sp->tail_front[i] = true;
            }
        }
        sp->count = k + 7 < MAX_SPRITE_PIXELS ? k + 7 : MAX_SPRITE_PIXELS;
    }
}

// Draws pixels sxs to sxe, both inclusive and counted from the sprite's left edge, which lies at p
// in line coordinates. p is negative for a copy that wrapped round from the right.
static void draw_sprite_partial(BYTE *line_ptr, BYTE *gfx_msk, int sxs, int sxe,
                                raster_sprite_status_t *ss, unsigned int n, int p)
{
    raster_sprite_t *sprite = &ss->sprites[n];
    int lb = vicii.screen_leftborderwidth;
    DWORD row;

    // The start position decides which fetch supplies the row. With a left border of 32, sprite 0
    // uses the current data below 364 and the new data from 375 on. In between it keeps the
    // current data or, if its DMA was off, shows FF, the logged $3FFF byte and FF.
    if (p < lb + 332) {
        if (!(ss->dma_msk & (1 << n))) {
            return;
        }
        row = row_of(ss->sprite_data, n);
    } else {
        if (!(ss->new_dma_msk & (1 << n))) {
            return;
        }
        if (p > lb + 16 * (int)n + 342) {
            row = row_of(ss->new_sprite_data, n);
        } else if (!(ss->dma_msk & (1 << n))) {
            row = 0xff00ffu | ((DWORD)idle_3fff_value(n) << 8);
        } else {
            row = row_of(ss->sprite_data, n);
        }
    }

    sprite_pixels sp;
    build_pixels(&sp, sprite, n, row, sxs);

    int from = sxs > 0 ? sxs : 0;
    int to = sxe < sp.count - 1 ? sxe : sp.count - 1;
    BYTE bit = (BYTE)(1 << n);
    BYTE collected = 0;
    // x can be negative here, down to -104 with a left border of 32, so line_ptr needs valid
    // memory in front of it.
    int line_first = lb - 136;

    for (int i = from; i <= to; i++) {
        int colour = sp.colour[i];
        if (colour < 0) {
            continue;
        }
        int x = p + i;
        int idx = x - line_first;
        if (idx < 0 || idx >= sprline_size) {
            continue;
        }
        int fg = fg_bit(gfx_msk, x);
        if (fg && !sp.tail_front[i]) {
            ss->sprite_background_collisions |= bit;
        }
        BYTE before = sprline[idx];
        collected |= before;
        sprline[idx] = before | bit;
        // before is nonzero even if the lower sprite's pixel was hidden behind the graphics. That
        // hidden pixel still blocks higher-numbered sprites, and the graphics stay visible.
        if (before == 0 && (!sprite->in_background || !fg || sp.tail_front[i])) {
            line_ptr[x] = (BYTE)colour;
        }
    }
    if (collected) {
        // Both partners are reported: sprite 2 drawn over sprite 0 collects 1 and adds 4, giving
        // 5.
        ss->sprite_sprite_collisions |= (BYTE)(collected | bit);
    }
}

static void draw_all_sprites_partial(BYTE *line_ptr, BYTE *gfx_msk, int xs, int xe)
{
    raster_sprite_status_t *ss = vicii.raster.sprite_status;
    if (!(ss->dma_msk | ss->new_dma_msk)) {
        return;
    }
    int wrap = vicii.sprite_wrap_x;
    for (unsigned int n = 0; n < VICII_NUM_SPRITES; n++) {
        raster_sprite_t *sprite = &ss->sprites[n];
        // x equal to the wrap value marks a sprite that does not appear, as set by
        // vicii_sprites_set_x_position.
        if (sprite->x < wrap) {
            int p = sprite->x + sprite->x_shift;
            int sxs = xs - p;
            int sxe = xe - p;
            int width = sprite->x_expanded ? 48 : 24;
            if (sprite->mc_bug >= 2) {
                width += sprite->x_expanded ? 2 : 1;
            }
            // Leaves room for the 7 tail pixels of a right-edge cut.
            int bound = width + 7;
            if (sxe >= 0 && sxs < bound) {
                draw_sprite_partial(line_ptr, gfx_msk, sxs, sxe, ss, n, p);
            }
            // A second copy, one line width to the left, shows what ran past the line end. With
            // wrap 504 and the section -104 to 399, a sprite at 390 draws its pixels 0-9 on the
            // right, and here pixels 10 onwards from -104.
            if (sxe + wrap >= 0 && sxs + wrap < bound) {
                draw_sprite_partial(line_ptr, gfx_msk, sxs + wrap, sxe + wrap, ss, n, p - wrap);
            }
        }
        // The shift holds for one section; a later section of the same line starts without it.
        sprite->mc_bug = 0;
    }
    vicii.sprite_sprite_collisions |= ss->sprite_sprite_collisions;
    vicii.sprite_background_collisions |= ss->sprite_background_collisions;
}

static void draw_all_sprites(BYTE *line_ptr, BYTE *gfx_msk)
{
    int lb = vicii.screen_leftborderwidth;
    // The range spans exactly 8 * cycles_per_line pixels, the size of sprline: -104 to 399 for 63
    // cycles and a left border of 32.
    draw_all_sprites_partial(line_ptr, gfx_msk, lb - 136, lb + 8 * vicii.cycles_per_line - 137);
}

// Takes the masks stored in the cache entry and merges them into the same latches that drawing
// uses.
static void update_cached_sprite_collisions_vicii(raster_cache_t *cache)
{
    vicii.sprite_sprite_collisions |= cache->sprite_sprite_collisions;
    vicii.sprite_background_collisions |= cache->sprite_background_collisions;
}

// Needs the sprite status to exist, so vicii_init calls it after raster_sprite_status_new.
void vicii_sprites_init(void)
{
    raster_sprite_status_t *ss = vicii.raster.sprite_status;
    raster_sprite_status_set_draw_function(ss, draw_all_sprites);
    raster_sprite_status_set_cache_function(ss, update_cached_sprite_collisions_vicii);
    raster_sprite_status_set_draw_partial_function(ss, draw_all_sprites_partial);
}

/* ------------------------------------------------------------------ */
/* X position writes */

static inline int rel_pos(int v, int r, int wrap)
{
    // Distance from r to v going right, from 0 to wrap - 1. For v = 30, r = 374 and wrap = 504 it
    // is 160.
    return ((v - r) % wrap + wrap) % wrap;
}

// Compares old position, new position and beam as distances from r, the point where the sprite's
// next row starts to count. The move takes effect in the current line if the beam allows it, and
// is queued for r in either case.
void vicii_sprites_set_x_position(unsigned int num, int new_x, int raster_x)
{
    raster_sprite_t *sprite = &vicii.raster.sprite_status->sprites[num];
    int wrap = vicii.sprite_wrap_x;
    int lb = vicii.screen_leftborderwidth;

    if (wrap > 512 && new_x >= 392) {
        new_x += wrap - 512;
    }
    int nx = new_x + lb - 24;
    int r = lb + 16 * (int)num + 342;
    int new_rel = rel_pos(nx, r, wrap);
    // A sprite that is switched off counts as farther away than any real position.
    int old_rel = sprite->x == wrap ? wrap : rel_pos(sprite->x, r, wrap);
    int now = rel_pos(raster_x + 8, r, wrap);
    int t = raster_x + 8;

    // Positions past the line's last pixel belong to its left end. With wrap 504 and a left border
    // of 32, new_x = 400 gives 408 and becomes -96, while new_x from 504 on is never reached and
    // becomes wrap.
    if (nx >= wrap + lb - 136) {
        nx = nx >= wrap + lb - 24 ? wrap : nx - wrap;
    }

    if (old_rel > new_rel) {
        if (new_rel >= now) {
            if (nx >= t) {
                sprite->x = nx;
            }
        } else if (old_rel >= now) {
            // The beam is past the new position but not the old one, so the sprite starts at
            // neither in this line. Example with r = 374, wrap = 504 and t = 100: now is 230, a
            // move from 200 (330) to 50 (180) ends here.
            sprite->x = wrap;
        } else if (nx > t && sprite->x > t) {
            sprite->x = nx;
        }
    } else {
        if (old_rel >= now) {
            if (nx >= t) {
                sprite->x = nx;
            }
        } else if (new_rel <= now && sprite->x > t && nx > t) {
            sprite->x = nx;
        }
    }
    raster_changes_sprites_add_int(&vicii.raster, r, &sprite->x, nx);
}
