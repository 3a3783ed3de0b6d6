/*
 * raster-cache.cc - line cache: per-line record of what was drawn, the
 * redraw decision, the minor-change path with sprites, the cache fill
 * helpers of the mode functions, and the sprite status.
 */
#include <cstdint>
#include <cstring>

#include "lib.h"
#include "raster/raster.h"
#include "raster/raster-internal.h"

/* ---- Entries ---- */

void raster_sprite_cache_init(raster_sprite_cache_t *sc)
{
    // A zeroed entry has visible clear, so fill_sprite_cache reports a change the first time the
    // sprite shows up, whatever its other fields hold.
    std::memset(sc, 0, sizeof(*sc));
}

// The entry comes back zeroed and belongs to the caller, who has to free it.
raster_sprite_cache_t *raster_sprite_cache_new(void)
{
    raster_sprite_cache_t *sc = (raster_sprite_cache_t *)lib_malloc(sizeof(raster_sprite_cache_t));
    raster_sprite_cache_init(sc);
    return sc;
}

// Prepares one line entry in place. The entry is overwritten without looking at its old contents,
// so a mask it still owns must have been freed by raster_cache_destroy first. The mask exists only
// when a sprite status is given.
void raster_cache_new(raster_cache_t *cache, raster_sprite_status_t *status)
{
    std::memset(cache, 0, sizeof(*cache));
    if (status != nullptr) {
        for (unsigned int i = 0; i < RASTER_CACHE_MAX_SPRITES; i++) {
            status->cache_init_func(&cache->sprites[i]);
        }
        cache->gfx_msk = (BYTE *)lib_calloc(RASTER_GFX_MSK_SIZE, 1);
    }
    // The zeroed fields describe nothing that was drawn, so the first cached pass over this line
    // has to take the full redraw path.
    cache->is_dirty = 1;
}

void raster_cache_destroy(raster_cache_t *cache, raster_sprite_status_t *status)
{
    // Pass a status here exactly when raster_cache_new was given one, otherwise the mask is not
    // released. The entry itself is not freed, since it is an element of the per-line array.
    if (status != nullptr) {
        lib_free(cache->gfx_msk);
        cache->gfx_msk = nullptr;
    }
}

// Resizes only the array, and keeps room for one entry when the height is 0. Added entries hold no
// usable state until raster_cache_new has run on them, and the masks of entries about to be cut
// off must be freed beforehand.
void raster_cache_realloc(raster_cache_t **cache, unsigned int screen_height)
{
    *cache = (raster_cache_t *)lib_realloc(*cache, sizeof(raster_cache_t) * (screen_height ? screen_height : 1));
}

/* ---- Fill helpers ---- */

/* Compares fresh values fresh(i) with the cache and stores them; the
   changed columns are merged into *xs..*xe. */
template <typename Fresh, typename Differs, typename Store>
static inline int cache_fill(unsigned int length, unsigned int *xs, unsigned int *xe, int no_check,
                             Fresh fresh, Differs differs, Store store)
{
    // An unconditional fill replaces the caller's span instead of merging into it. The length must
    // be at least 1 here, because length - 1 is unsigned.
    if (no_check) {
        for (unsigned int i = 0; i < length; i++) {
            store(i, fresh(i));
        }
        *xs = 0;
        *xe = length - 1;
        return 1;
    }
    // Looks for the first differing column without writing. If there is none, the function returns
    // 0 and leaves *xs and *xe alone, so an empty span set up by the caller stays empty.
    unsigned int i = 0;
    while (i < length && !differs(i, fresh(i))) {
        i++;
    }
    if (i == length) {
        return 0;
    }
    if (i < *xs) {
        *xs = i;
    }
    // Starting from the usual empty span of 40 and 0 with a length of 40, differences in columns 5
    // and 9 give *xs = 5 and *xe = 9. A second fill for the same line can only widen that.
    unsigned int last = i;
    // Resumes at i and not at i + 1, since the first differing column has been found but not
    // stored yet.
    for (; i < length; i++) {
        auto v = fresh(i);
        if (differs(i, v)) {
            store(i, v);
            last = i;
        }
    }
    if (last > *xe) {
        *xe = last;
    }
    return 1;
}

/* First and last index where a and b differ (they do somewhere), eight
   bytes at a time. */
static inline unsigned int first_difference(const BYTE *a, const BYTE *b, unsigned int length)
{
    // With a length of 40 and the first difference at 19, the blocks at 0 and 8 compare equal, the
    // block at 16 does not, and the byte loop walks from 16 to 19. A tail shorter than eight bytes
    // is left entirely to the byte loop.
    unsigned int i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t x, y;
        // Copying into integers avoids unaligned reads, as the two rows may start at any address.
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) {
            break;
        }
    }
    // There is no bounds test here: the loop ends only because the caller has established that the
    // rows differ.
    while (a[i] == b[i]) {
        i++;
    }
    return i;
}

static inline unsigned int last_difference(const BYTE *a, const BYTE *b, unsigned int length)
{
    // Here i is one past the bytes still to be examined. With a length of 40 and the last
    // difference at 19, the blocks 32..39 and 24..31 are equal, so i stops at 24 and the byte loop
    // steps down from 23 to 19. The rows must differ somewhere, or i would run below 0.
    unsigned int i = length;
    for (; i >= 8; i -= 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i - 8, 8);
        std::memcpy(&y, b + i - 8, 8);
        if (x != y) {
            break;
        }
    }
    do {
        i--;
    } while (a[i] == b[i]);
    return i;
}

int raster_cache_data_fill(BYTE *dest, const BYTE *src, unsigned int length,
                           unsigned int *xs, unsigned int *xe, int no_check)
{
    // The generic helper handles the unconditional fill, storing every byte and reporting the full
    // width.
    if (no_check || length == 0) {
        return cache_fill(length, xs, xe, no_check,
                          [&](unsigned int i) { return src[i]; },
                          [&](unsigned int i, BYTE v) { return dest[i] != v; },
                          [&](unsigned int i, BYTE v) { dest[i] = v; });
    }
    /* most lines equal their cache: one block compare */
    if (std::memcmp(dest, src, length) == 0) {
        return 0;
    }
    // The block compare above has proved that the rows differ, which both searches depend on. Keep
    // them behind it.
    unsigned int first = first_difference(dest, src, length);
    unsigned int last = last_difference(dest, src, length);
    // Both ends are inclusive, hence the + 1: columns 5 to 9 copy five bytes. Equal bytes in
    // between are rewritten with the same value, and afterwards dest matches src over the whole
    // length.
    std::memcpy(dest + first, src + first, last - first + 1);
    if (first < *xs) {
        *xs = first;
    }
    if (last > *xe) {
        *xe = last;
    }
    return 1;
}

// Keeps the two halves of each source byte in separate rows, so 0xA7 is stored as 0x0A in dest_hi
// and 0x07 in dest_lo. A change in either half marks the column as changed.
int raster_cache_data_fill_nibbles(BYTE *dest_hi, BYTE *dest_lo, const BYTE *src,
                                   unsigned int length, unsigned int *xs,
                                   unsigned int *xe, int no_check)
{
    return cache_fill(length, xs, xe, no_check,
                      [&](unsigned int i) { return src[i]; },
                      [&](unsigned int i, BYTE v) {
                          return dest_hi[i] != (v >> 4) || dest_lo[i] != (v & 0x0f);
                      },
                      [&](unsigned int i, BYTE v) {
                          dest_hi[i] = (BYTE)(v >> 4);
                          dest_lo[i] = (BYTE)(v & 0x0f);
                      });
}

// The cache holds the fetched pattern bytes, not the character codes. Code 3 with ycounter 5 reads
// char_mem[29]. One compare therefore notices a new code, altered character memory or another
// pattern row, while two codes with the same byte in this row count as unchanged.
int raster_cache_data_fill_text(BYTE *dest, const BYTE *src, const BYTE *char_mem,
                                unsigned int ycounter, unsigned int length,
                                unsigned int *xs, unsigned int *xe, int no_check)
{
    return cache_fill(length, xs, xe, no_check,
                      [&](unsigned int i) { return char_mem[8 * (unsigned int)src[i] + ycounter]; },
                      [&](unsigned int i, BYTE v) { return dest[i] != v; },
                      [&](unsigned int i, BYTE v) { dest[i] = v; });
}

int raster_cache_data_fill_text_ext(BYTE *dest, BYTE *dest_sel, const BYTE *src,
                                    const BYTE *char_mem, unsigned int ycounter,
                                    unsigned int length, unsigned int *xs,
                                    unsigned int *xe, int no_check)
{
    // The pattern byte and the two top bits of the code are packed into one value so that the
    // compare and the store see both. Code 0xC5 with ycounter 2 reads char_mem[42] for dest and
    // puts 3 into dest_sel, because only the low six bits select the pattern.
    return cache_fill(length, xs, xe, no_check,
                      [&](unsigned int i) {
                          return (unsigned int)char_mem[8 * (src[i] & 0x3f) + ycounter]
                                 | ((unsigned int)(src[i] >> 6) << 8);
                      },
                      [&](unsigned int i, unsigned int v) {
                          return dest[i] != (BYTE)v || dest_sel[i] != (BYTE)(v >> 8);
                      },
                      [&](unsigned int i, unsigned int v) {
                          dest[i] = (BYTE)v;
                          dest_sel[i] = (BYTE)(v >> 8);
                      });
}

static inline BYTE bitmap_byte(const BYTE *low, const BYTE *high, unsigned int a)
{
    // Addresses wrap at 8K, and bit 12 chooses between two separately mapped 4K halves. For
    // example 0x1234 reads high[0x234], and 0x2010 wraps round to low[0x10].
    a &= 0x1fff;
    return (a & 0x1000) ? high[a & 0xfff] : low[a];
}

int raster_cache_data_fill_1fff(BYTE *dest, const BYTE *src_base_low,
                                const BYTE *src_base_high, int memptr,
                                unsigned int ycounter, unsigned int length,
                                unsigned int *xs, unsigned int *xe, int no_check)
{
    // One step of memptr is eight bytes, as is one column. With memptr 1000 and ycounter 3 the
    // base is 8003; column 23 reads address 8187, and column 24 would be 8195, which bitmap_byte
    // wraps to 3.
    unsigned int base = (unsigned int)(8 * memptr) + ycounter;
    return cache_fill(length, xs, xe, no_check,
                      [&](unsigned int i) { return bitmap_byte(src_base_low, src_base_high, base + 8 * i); },
                      [&](unsigned int i, BYTE v) { return dest[i] != v; },
                      [&](unsigned int i, BYTE v) { dest[i] = v; });
}

int raster_cache_data_fill_39ff(BYTE *dest, const BYTE *src_base_low,
                                const BYTE *src_base_high, int memptr,
                                unsigned int ycounter, unsigned int length,
                                unsigned int *xs, unsigned int *xe, int no_check)
{
    unsigned int base = (unsigned int)(8 * memptr) + ycounter;
    return cache_fill(length, xs, xe, no_check,
                      [&](unsigned int i) {
                          // The mask also clears address bits 9 and 10, so different parts of the
                          // bitmap read the same bytes: 0x0640 becomes 0x0040, and 0x1e08 becomes
                          // 0x1808, which is high[0x808].
                          return bitmap_byte(src_base_low, src_base_high, (base + 8 * i) & 0x19ff);
                      },
                      [&](unsigned int i, BYTE v) { return dest[i] != v; },
                      [&](unsigned int i, BYTE v) { dest[i] = v; });
}

/* ---- Sprite part of the cache ---- */

static inline void merge_span(unsigned int *xs, unsigned int *xe, int start, int end)
{
    // Sprite positions can be negative, so the sign is tested before the conversion to unsigned,
    // where -10 would turn into a huge value. A span of -10..13 sets *xs to 0 and raises *xe to at
    // least 13.
    if (start <= 0) {
        *xs = 0;
    } else if ((unsigned int)start < *xs) {
        *xs = (unsigned int)start;
    }
    if (end > 0 && (unsigned int)end > *xe) {
        *xe = (unsigned int)end;
    }
}

// Compares the sprites of this line with those recorded when it was last drawn, updates the record
// and returns 1 if anything differs. The span is in pixels and covers the places that need
// redrawing. Unlike the fill helpers, it discards whatever the caller had in *xs and *xe and
// starts from an empty span.
static int fill_sprite_cache(raster_t *raster, raster_cache_t *cache,
                             unsigned int *xs, unsigned int *xe)
{
    raster_sprite_status_t *status = raster->sprite_status;
    unsigned int width = raster->geometry->screen_size.width;
    int changed = 0;

    cache->numsprites = status->num_sprites;
    *xs = width;
    *xe = 0;
    /* sprmask holds the sprites the entry shows: none then, none now */
    if (status->dma_msk == 0 && cache->sprmask == 0) {
        return 0;
    }
    // Rebuilt from dma_msk in the loop. A sprite that has gone gets no bit here, and the else
    // branch below clears its visible flag.
    cache->sprmask = 0;

    for (unsigned int i = 0; i < status->num_sprites && i < RASTER_CACHE_MAX_SPRITES; i++) {
        raster_sprite_t *sprite = &status->sprites[i];
        raster_sprite_cache_t *sc = &cache->sprites[i];

        if (status->dma_msk & (1u << i)) {
            int sprite_changed = 0;
            cache->sprmask |= 1u << i;
            int start = sprite->x;
            // The end is inclusive: a sprite at 100 covers 100..123, or 100..147 when expanded.
            int end = sprite->x + (sprite->x_expanded ? 48 : 24) - 1;

            // A moved sprite must be erased at its old place as well, so the span becomes the
            // union of both: from 100 to 110 at normal width gives 100..133.
            if (sprite->x != sc->x) {
                if (sc->visible) {
                    // The record still holds the old width at this point. The update of
                    // sc->x_expanded has to stay below this block.
                    int old_end = sc->x + (sc->x_expanded ? 48 : 24) - 1;
                    if (sc->x < start) {
                        start = sc->x;
                    }
                    if (old_end > end) {
                        end = old_end;
                    }
                }
                sc->x = sprite->x;
                sprite_changed = 1;
            }
            if (!sc->visible) {
                sc->visible = 1;
                sprite_changed = 1;
            }
            if (sc->x_expanded != sprite->x_expanded) {
                sc->x_expanded = sprite->x_expanded;
                sprite_changed = 1;
            }
            if (sc->multicolor != sprite->multicolor) {
                sc->multicolor = sprite->multicolor;
                sprite_changed = 1;
            }
            if (sc->c1 != status->mc_sprite_color_1) {
                sc->c1 = status->mc_sprite_color_1;
                sprite_changed = 1;
            }
            if (sc->c2 != status->mc_sprite_color_2) {
                sc->c2 = status->mc_sprite_color_2;
                sprite_changed = 1;
            }
            if (sc->c3 != sprite->color) {
                sc->c3 = sprite->color;
                sprite_changed = 1;
            }
            if (sc->in_background != sprite->in_background) {
                sc->in_background = sprite->in_background;
                sprite_changed = 1;
            }
            if (sc->data != status->sprite_data[i]) {
                sc->data = status->sprite_data[i];
                sprite_changed = 1;
            }
            if (sprite_changed) {
                // Whatever attribute changed, the full width of the sprite is marked, as no
                // attempt is made to find the pixels affected.
                merge_span(xs, xe, start, end);
                changed = 1;
            }
        } else if (sc->visible) {
            // The sprite was shown last time and is off now. Its recorded position and width tell
            // which pixels must be redrawn without it.
            sc->visible = 0;
            merge_span(xs, xe, sc->x, sc->x + (sc->x_expanded ? 48 : 24) - 1);
            changed = 1;
        }
    }
    // Sprites may reach past the right edge, so the inclusive end is cut to the last screen
    // column.
    if (*xe > width - 1) {
        *xe = width - 1;
    }
    return changed;
}

static void draw_sprites_when_cache_enabled(raster_t *raster, raster_cache_t *cache)
{
    raster_sprite_status_t *status = raster->sprite_status;
    if (status->draw_function == nullptr) {
        return;
    }
    // Uses the mask kept in this line's entry and not the shared raster->gfx_msk, so sprites can
    // be redrawn against graphics that were cached earlier.
    status->draw_function(raster->draw_buffer_ptr, cache->gfx_msk);
    // Recorded after the draw call so that a later frame which leaves the line alone can still
    // report the same collisions.
    cache->sprite_sprite_collisions = status->sprite_sprite_collisions;
    cache->sprite_background_collisions = status->sprite_background_collisions;
}

void update_cached_sprite_collisions(raster_t *raster)
{
    raster_sprite_status_t *status = raster->sprite_status;
    // The hook is optional. It runs for lines on which nothing had to be redrawn and the draw
    // function was therefore not called.
    if (status->cache_function != nullptr) {
        status->cache_function(&raster->cache[raster->current_line]);
    }
}

static inline const raster_modes_def_t *real_mode_def(raster_t *raster)
{
    return &raster->modes->modes[raster_line_get_real_mode(raster)];
}

// Sprites are compared first because the result goes to fill_cache as its no_check argument: a
// changed sprite forces the graphics beneath it to be redrawn, even if they are the same as
// before. Returns 0 when the line in the frame buffer is still right.
static int update_for_minor_changes_sprite(raster_t *raster, unsigned int *start, unsigned int *end)
{
    raster_cache_t *cache = &raster->cache[raster->current_line];
    raster_sprite_status_t *status = raster->sprite_status;
    const geometry_t *g = raster->geometry;
    // This is the empty span in columns: any column merged in by minimum and maximum replaces both
    // ends.
    unsigned int first = g->text_size.width, last = 0;
    unsigned int sxs, sxe;

    int s = raster->fill_sprite_cache(raster, cache, &sxs, &sxe);
    const raster_modes_def_t *mode = real_mode_def(raster);
    int changed = mode->fill_cache(cache, &first, &last, s);

    if (changed) {
        // The order matters. The graphics and the fine-scroll gap wipe out old sprite pixels, the
        // sprites go on top, and the borders come last to cover what sticks out of the display
        // window.
        mode->draw_line_cached(cache, first, last);
        raster_line_fill_xsmooth_region(raster);
        raster->draw_sprites_when_cache_enabled(raster, cache);
        raster_line_draw_borders(raster);

        // Converts columns to pixels, eight per column. With the graphics at 32, xsmooth 3 and
        // columns 5..9, the span is 75..114.
        int st = (int)g->gfx_position.x + raster->xsmooth + 8 * (int)first;
        int en = (int)g->gfx_position.x + raster->xsmooth + 8 * ((int)last + 1) - 1;
        if (s) {
            if (raster->open_left_border) {
                st = 0;
            }
            if (raster->open_right_border) {
                en = (int)g->screen_size.width - 1;
            }
            // The graphics span says nothing about sprites beside the text area, so it is widened
            // to the sprite span and then cut to the display window.
            if ((int)sxs < st) {
                st = (int)sxs;
            }
            if ((int)sxe > en) {
                en = (int)sxe;
            }
            if (st < raster->display_xstart) {
                st = raster->display_xstart;
            }
            if (en > raster->display_xstop) {
                en = raster->display_xstop;
            }
        }
        *start = st < 0 ? 0 : (unsigned int)st;
        *end = en < 0 ? 0 : (unsigned int)en;
    } else {
        update_cached_sprite_collisions(raster);
    }
    // Without a sprite change the recorded collisions still hold and are handed back to the
    // status. If only the graphics changed, the record was refreshed by the redraw just above.
    if (!s) {
        status->sprite_sprite_collisions = cache->sprite_sprite_collisions;
        status->sprite_background_collisions = cache->sprite_background_collisions;
    }
    return changed;
}

/* Minor-change path of a chip without sprites. */
static int update_for_minor_changes(raster_t *raster, unsigned int *start, unsigned int *end)
{
    raster_cache_t *cache = &raster->cache[raster->current_line];
    const geometry_t *g = raster->geometry;
    unsigned int first = g->text_size.width, last = 0;
    const raster_modes_def_t *mode = real_mode_def(raster);

    // No sprite can force a redraw here, so no_check is 0. When nothing changed, *start and *end
    // are not written and the caller must look at the return value first.
    int changed = mode->fill_cache(cache, &first, &last, 0);
    if (changed) {
        mode->draw_line_cached(cache, first, last);
        raster_line_fill_xsmooth_region(raster);
        raster_line_draw_borders(raster);
        *start = g->gfx_position.x + (unsigned int)raster->xsmooth + 8 * first;
        *end = g->gfx_position.x + (unsigned int)raster->xsmooth + 8 * (last + 1) - 1;
    }
    return changed;
}

// Installs the sprite versions of the hooks. Until this is called,
// raster_handle_visible_line_with_cache uses the path without sprites.
void raster_line_changes_sprite_init(raster_t *raster)
{
    raster->fill_sprite_cache = fill_sprite_cache;
    raster->line_changes = update_for_minor_changes_sprite;
    raster->draw_sprites_when_cache_enabled = draw_sprites_when_cache_enabled;
}

// Draws the current line, either in full or only where it differs from its cache entry. The entry
// must describe the frame buffer line exactly, so code that draws the line some other way has to
// update the entry or mark it dirty.
void raster_handle_visible_line_with_cache(raster_t *raster)
{
    const geometry_t *g = raster->geometry;
    raster_cache_t *cache = &raster->cache[raster->current_line];
    raster_sprite_status_t *status = raster->sprite_status;
    unsigned int m = (unsigned int)raster_line_get_real_mode(raster);
    int v = (int)raster->current_line - (int)g->gfx_position.y - raster->ysmooth - 1;

    // These are the things fill_cache is not relied on to notice. The open border flags are tested
    // for being set, not for being different, because raster_line_emulate comes here only with
    // both side borders closed. Colours are narrowed to BYTE as in the entry, since a wider value
    // would never compare equal.
    int full = cache->is_dirty || raster->dont_cache || cache->n != v
               || cache->xsmooth != raster->xsmooth || cache->video_mode != m
               || cache->ycounter != raster->ycounter || cache->border_color != raster->border_color
               || cache->display_xstart != raster->display_xstart
               || cache->display_xstop != raster->display_xstop || cache->blank
               || cache->open_right_border || cache->open_left_border
               || cache->xsmooth_color != (BYTE)raster->xsmooth_color
               || cache->idle_background_color != (BYTE)raster->idle_background_color;

    if (full) {
        unsigned int xs, xe;
        cache->n = v;
        cache->xsmooth = raster->xsmooth;
        cache->video_mode = m;
        cache->blank = 0;
        cache->ycounter = raster->ycounter;
        cache->border_color = raster->border_color;
        cache->display_xstart = raster->display_xstart;
        cache->display_xstop = raster->display_xstop;
        cache->open_right_border = raster->open_right_border;
        cache->open_left_border = raster->open_left_border;
        cache->xsmooth_color = (BYTE)raster->xsmooth_color;
        cache->idle_background_color = (BYTE)raster->idle_background_color;

        raster_line_fill_background_regions(raster);
        if (status != nullptr && raster->fill_sprite_cache != nullptr) {
            // The span is not used. The call is needed to bring the sprite record up to date, so
            // that the next frame compares against what is drawn now.
            raster->fill_sprite_cache(raster, cache, &xs, &xe);
        }
        const raster_modes_def_t *mode = &raster->modes->modes[m];
        // Resets the span that fill_sprite_cache left behind; the unconditional fill then supplies
        // the columns for the draw call.
        xs = 0;
        xe = 0;
        mode->fill_cache(cache, &xs, &xe, 1);
        mode->draw_line_cached(cache, xs, xe);
        if (status != nullptr && raster->draw_sprites_when_cache_enabled != nullptr) {
            raster->draw_sprites_when_cache_enabled(raster, cache);
        }
        raster_line_draw_borders(raster);
        raster_canvas_update_area_add_line(raster, raster->current_line, 0,
                                           g->screen_size.width - 1);
    } else {
        unsigned int start = 0, end = 0;
        int changed = (status != nullptr && raster->line_changes != nullptr)
                          ? raster->line_changes(raster, &start, &end)
                          : update_for_minor_changes(raster, &start, &end);
        // Cutting to the display window can leave start beyond end, and then there is nothing to
        // report.
        if (changed && start <= end) {
            raster_canvas_update_area_add_line(raster, raster->current_line, start, end);
        }
    }
    // From here on the entry and the frame buffer line agree, whichever path was taken.
    cache->is_dirty = 0;
}

/* ---- Sprite status ---- */

void raster_sprite_reset(raster_sprite_t *sprite, int sprite_offset)
{
    sprite->x = sprite_offset;
    sprite->y = 0;
    sprite->x_expanded = 0;
    sprite->y_expanded = 0;
    sprite->multicolor = 0;
    sprite->in_background = 0;
    sprite->color = 0;
    sprite->memptr = 0;
    sprite->memptr_inc = 0;
    sprite->exp_flag = 0;
    sprite->dma_flag = 0;
}

void raster_sprite_status_reset(raster_sprite_status_t *status, int sprite_offset)
{
    status->visible_msk = 0;
    status->dma_msk = 0;
    // Both masks must be cleared: raster_line_emulate copies new_dma_msk into dma_msk after each
    // line, so a leftover bit would bring a sprite back.
    status->new_dma_msk = 0;
    status->mc_sprite_color_1 = 0;
    status->mc_sprite_color_2 = 0;
    if (status->num_sprites > 0) {
        std::memset(status->sprite_data_1, 0, sizeof(DWORD) * status->num_sprites);
        std::memset(status->sprite_data_2, 0, sizeof(DWORD) * status->num_sprites);
    }
    // Gives the two pointers separate buffers again, whatever they pointed to before.
    // fill_sprite_cache compares only against sprite_data.
    status->sprite_data = status->sprite_data_1;
    status->new_sprite_data = status->sprite_data_2;
    for (unsigned int i = 0; i < status->num_sprites; i++) {
        raster_sprite_reset(&status->sprites[i], sprite_offset);
    }
}

// Any earlier status must be destroyed first, as the pointer in the raster is simply replaced.
// Zeroed memory leaves the three drawing hooks null, which the line code takes as not installed.
void raster_sprite_status_new(raster_t *raster, unsigned int num_sprites, int sprite_offset)
{
    raster_sprite_status_t *s = (raster_sprite_status_t *)lib_calloc(1, sizeof(raster_sprite_status_t));
    s->num_sprites = num_sprites;
    // raster_cache_new calls this for each sprite slot, so it has to be set before any line entry
    // is created with this status.
    s->cache_init_func = raster_sprite_cache_init;
    if (num_sprites > 0) {
        s->sprites = (raster_sprite_t *)lib_calloc(num_sprites, sizeof(raster_sprite_t));
        s->sprite_data_1 = (DWORD *)lib_calloc(num_sprites, sizeof(DWORD));
        s->sprite_data_2 = (DWORD *)lib_calloc(num_sprites, sizeof(DWORD));
    }
    raster->sprite_status = s;
    // Must come after the allocations, as the reset clears both data buffers and walks the sprite
    // array.
    raster_sprite_status_reset(s, sprite_offset);
}

void raster_sprite_status_set_draw_function(raster_sprite_status_t *status,
                                            raster_sprite_status_draw_function_t f)
{
    // A null function is allowed and means that no sprites are drawn and no collisions are
    // recorded in the line cache.
    status->draw_function = f;
}

void raster_sprite_status_set_cache_function(raster_sprite_status_t *status,
                                             raster_sprite_status_cache_function_t f)
{
    // Called through update_cached_sprite_collisions with the entry of the current line.
    status->cache_function = f;
}

void raster_sprite_status_set_draw_partial_function(raster_sprite_status_t *status,
                                                    raster_sprite_status_draw_partial_function_t f)
{
    // Used only for lines with recorded changes, where sprites are drawn span by span. While it is
    // null, such lines show no sprites.
    status->draw_partial_function = f;
}

// Free the masks of the line entries before this call: raster_cache_destroy releases them only
// when it is given a status.
void raster_sprite_status_destroy(raster_t *raster)
{
    raster_sprite_status_t *s = raster->sprite_status;
    if (s == nullptr) {
        return;
    }
    // Mirrors the condition in raster_sprite_status_new, which allocates the three arrays only for
    // a non-zero count.
    if (s->num_sprites > 0) {
        lib_free(s->sprites);
        lib_free(s->sprite_data_1);
        lib_free(s->sprite_data_2);
    }
    lib_free(s);
    // Makes a second call return at once and lets the line code see that there are no sprites.
    raster->sprite_status = nullptr;
}
