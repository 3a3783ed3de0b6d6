/*
 * raster-line.cc - the line driver: draws one raster line into the frame
 * buffer, replaying the changes recorded during the line at their positions.
 */
#include <cstring>

#include "raster/raster.h"
#include "raster/raster-internal.h"

// In the idle state video_mode is ignored but kept, so it applies again once the state ends.
int raster_line_get_real_mode(raster_t *raster)
{
    return raster->draw_idle_state ? (int)raster->modes->idle_mode : raster->video_mode;
}

static inline const raster_modes_def_t *real_mode_def(raster_t *raster)
{
    return &raster->modes->modes[raster_line_get_real_mode(raster)];
}

static inline void fill_span(raster_t *raster, int start, int end, int color)
{
    // Both ends are inclusive and an empty span is allowed: a left border with display_xstart 0
    // arrives as 0..-1. Without the test the negative length would become a huge size.
    if (end >= start) {
        std::memset(raster->draw_buffer_ptr + start, color, (size_t)(end - start + 1));
    }
}

void raster_line_fill_xsmooth_region(raster_t *raster)
{
    // When the graphics are shifted right, the pixels they leave free must be filled. With xsmooth
    // 3 these are the first three from gfx_position.x.
    if (raster->xsmooth > 0) {
        std::memset(raster->draw_buffer_ptr + raster->geometry->gfx_position.x,
                    raster->xsmooth_color, (size_t)raster->xsmooth);
    }
}

void raster_line_draw_blank(raster_t *raster, int start, int end)
{
    // Does not look at border_disable; callers that must respect it test it themselves.
    fill_span(raster, start, end, (int)raster->border_color);
}

void raster_line_draw_borders(raster_t *raster)
{
    if (raster->border_disable) {
        return;
    }
    int width = (int)raster->geometry->screen_size.width;
    if (!raster->open_left_border) {
        // The display window runs from display_xstart to display_xstop - 1, so the left border
        // ends one pixel before the first and the right border begins at the second.
        fill_span(raster, 0, raster->display_xstart - 1, (int)raster->border_color);
    }
    if (!raster->open_right_border) {
        fill_span(raster, raster->display_xstop, width - 1, (int)raster->border_color);
    }
}

static inline int line_is_displayed(const geometry_t *g, unsigned int line)
{
    if (line >= g->first_displayed_line && line <= g->last_displayed_line) {
        return 1;
    }
    return g->last_displayed_line >= g->screen_size.height
           && line <= g->last_displayed_line - g->screen_size.height;
}

static inline void add_whole_line(raster_t *raster)
{
    raster_canvas_update_area_add_line(raster, raster->current_line, 0,
                                       raster->geometry->screen_size.width - 1);
}

/* Sprites are still drawn (invisibly) on lines that are not shown, so that
   sprite-sprite collisions are detected. */
static void draw_sprites_for_collisions(raster_t *raster)
{
    raster_sprite_status_t *s = raster->sprite_status;
    if (s != nullptr && s->draw_function != nullptr) {
        // The pixels go to a scratch line, so the frame buffer is untouched. The left margin
        // leaves room for sprites that start before column 0.
        s->draw_function(raster->fake_draw_buffer_line
                         + raster->geometry->extra_offscreen_border_left,
                         raster->zero_gfx_msk);
    }
}

/* Fine-scroll gap and open side borders of a line drawn in full. */
void raster_line_fill_background_regions(raster_t *raster)
{
    const geometry_t *g = raster->geometry;
    int color = raster->draw_idle_state ? raster->idle_background_color : raster->xsmooth_color;

    raster_line_fill_xsmooth_region(raster);
    if (raster->open_left_border || raster->border_disable) {
        // Includes the gap filled just above, so in the idle state the gap takes the idle colour
        // too. With the graphics at 32 and xsmooth 3 this fills 0..34.
        fill_span(raster, 0, (int)g->gfx_position.x + raster->xsmooth - 1, color);
    }
    if (raster->open_right_border || raster->border_disable) {
        int start = (int)(g->gfx_position.x + g->gfx_size.width) + raster->xsmooth;
        int end = (int)g->screen_size.width - 1;
        if (!raster->can_disable_border || end - start + 1 > 0) {
            fill_span(raster, start, end, color);
        }
    }
}

static void handle_visible_line_without_cache(raster_t *raster)
{
    const geometry_t *g = raster->geometry;
    raster_sprite_status_t *s = raster->sprite_status;

    // Drawn from back to front: background, graphics, sprites, then the borders over everything
    // that must not show.
    raster_line_fill_background_regions(raster);
    real_mode_def(raster)->draw_line();
    if (s != nullptr && s->draw_function != nullptr) {
        s->draw_function(raster->draw_buffer_ptr, raster->gfx_msk);
    }
    raster_line_draw_borders(raster);

    raster_cache_t *cache = &raster->cache[raster->current_line];
    // The entry serves only to tell whether the area outside the graphics is still right. If so,
    // just the graphics area is reported. An active sprite rules this out, because it can reach
    // into open borders.
    if (!raster->dont_cache && (s == nullptr || s->dma_msk == 0) && !cache->is_dirty
        && !cache->blank && cache->border_color == raster->border_color
        && cache->open_right_border == raster->open_right_border
        && cache->open_left_border == raster->open_left_border
        && cache->idle_background_color == (BYTE)raster->idle_background_color
        && cache->xsmooth_color == (BYTE)raster->xsmooth_color) {
        raster_canvas_update_area_add_line(raster, raster->current_line, g->gfx_position.x,
                                           g->gfx_position.x + g->gfx_size.width - 1);
    } else {
        cache->border_color = raster->border_color;
        // When an open border is recorded here, raster_handle_visible_line_with_cache does a full
        // redraw once the borders are closed again.
        cache->open_right_border = raster->open_right_border;
        cache->open_left_border = raster->open_left_border;
        cache->idle_background_color = (BYTE)raster->idle_background_color;
        cache->xsmooth_color = (BYTE)raster->xsmooth_color;
        cache->is_dirty = 0;
        cache->blank = 0;
        add_whole_line(raster);
    }
}

/* Walks one positional list: draws the span before each action with the
   state in force there, then applies the action. */
template <typename Span, typename AfterAction>
static inline int walk_changes(raster_changes_t *list, unsigned int *index, int x, int limit,
                               Span span, AfterAction after)
{
    // From x = 0, actions at 10, 10 and 25 give the spans 0..9 and 10..24 and the result 25; the
    // second action at 10 draws nothing. The caller draws from the returned x to the end. The
    // index is left at the first action beyond limit, so another walk can go on from there.
    for (; *index < list->count && list->actions[*index].where <= limit; (*index)++) {
        int where = list->actions[*index].where;
        if (where > x) {
            span(x, where - 1);
            x = where;
        }
        // Applied after the span is drawn, since the pixels left of the position still belong to
        // the old state.
        raster_changes_apply(list, *index);
        after();
    }
    return x;
}

// Draws the line in four passes over its full width: background, foreground, sprites and border.
// Each pass replays its own list from the left, so a change that matters to several layers has to
// be recorded in each of their lists.
static void handle_visible_line_with_changes(raster_t *raster)
{
    const geometry_t *g = raster->geometry;
    raster_changes_all_t *changes = raster->changes;
    raster_sprite_status_t *s = raster->sprite_status;
    int width = (int)g->screen_size.width;
    unsigned int i;
    int x;
    auto nothing = [] {};

    /* Background */
    {
        int saved_idle = raster->draw_idle_state;
        int saved_mode = raster->video_mode;
        i = 0;
        x = walk_changes(&changes->background, &i, 0, INT32_MAX,
                         [&](int a, int b) { real_mode_def(raster)->draw_background(a, b); },
                         nothing);
        if (x <= width - 1) {
            real_mode_def(raster)->draw_background(x, width - 1);
        }
        // The foreground pass must start with the mode in force at the beginning of the line. It
        // reaches later mode changes through its own list.
        raster->draw_idle_state = saved_idle;
        raster->video_mode = saved_mode;
    }

    /* Foreground */
    {
        i = 0;
        // Positions in this list are text columns, whereas the other lists use pixels.
        x = walk_changes(&changes->foreground, &i, 0, INT32_MAX,
                         [&](int a, int b) { real_mode_def(raster)->draw_foreground(a, b); },
                         [&] { raster->xsmooth_shift_left = 0; });
        if (x <= (int)g->text_size.width - 1) {
            real_mode_def(raster)->draw_foreground(x, g->text_size.width - 1);
        }
        // The shift must not carry over into the next line.
        raster->xsmooth_shift_left = 0;
    }

    /* Sprites */
    {
        int have_partial = s != nullptr && s->draw_partial_function != nullptr;
        auto sprite_span = [&](int a, int b) {
            if (have_partial) {
                BYTE *msk = raster->sprite_xsmooth_shift_right > 0 ? raster->zero_gfx_msk
                                                                   : raster->gfx_msk;
                s->draw_partial_function(raster->draw_buffer_ptr, msk, a, b);
            }
            // The shift counts for a single span only; the next one uses the line's graphics mask
            // again unless an action sets it anew.
            raster->sprite_xsmooth_shift_right = 0;
        };
        i = 0;
        // Sprites may lie partly outside the screen, so this pass also covers the offscreen
        // margins on both sides. Actions at negative positions are valid here.
        x = walk_changes(&changes->sprites, &i, -(int)g->extra_offscreen_border_left, INT32_MAX,
                         sprite_span, nothing);
        int last = width + (int)g->extra_offscreen_border_right - 1;
        if (x <= last) {
            sprite_span(x, last);
        }
    }

    /* Border */
    raster_changes_t *border = &changes->border;
    auto border_span = [&](int a, int b) {
        // Read again for every span, so an action that alters the flag takes effect from its own
        // position on.
        if (!raster->border_disable) {
            raster_line_draw_blank(raster, a, b);
        }
    };
    // A blank line has no display window, so border colour runs across the full width. Blank lines
    // reach this point when border_disable sent them past the blank branch of raster_line_emulate.
    if (raster->can_disable_border && (raster->blank_this_line || raster->blank_enabled)
        && !raster->open_left_border) {
        i = 0;
        x = walk_changes(border, &i, 0, INT32_MAX, border_span, nothing);
        if (!raster->border_disable) {
            raster_line_draw_blank(raster, x, width - 1);
        }
    } else {
        int xstop = raster->display_xstart - 1;
        i = 0;
        if (!raster->open_left_border) {
            x = walk_changes(border, &i, 0, xstop, border_span, nothing);
            if (x <= xstop && !raster->border_disable) {
                raster_line_draw_blank(raster, x, xstop);
            }
        } else {
            // An open left border draws nothing, but its actions must still take effect before the
            // right side is drawn.
            for (; i < border->count && border->actions[i].where <= xstop; i++) {
                raster_changes_apply(border, i);
            }
        }
        if (raster->open_right_border) {
            // Starts again at the first action, so those of the left side are applied twice. This
            // needs actions that simply set a value.
            for (unsigned int j = 0; j < border->count; j++) {
                raster_changes_apply(border, j);
            }
        } else {
            /* display_xstop may be moved by an action of this group */
            for (; i < border->count && border->actions[i].where <= raster->display_xstop; i++) {
                // Actions inside the display window change the state without drawing, as the
                // border is not visible there.
                raster_changes_apply(border, i);
            }
            // With display_xstop 350, width 384 and colour changes at 100 and 360, the first was
            // applied silently, 350..359 is drawn in its colour and 360..383 in the second.
            x = walk_changes(border, &i, raster->display_xstop, INT32_MAX, border_span, nothing);
            if (!raster->border_disable) {
                raster_line_draw_blank(raster, x, width - 1);
            }
        }
    }

    // walk_changes leaves the actions in place, so the lists have to be emptied before the next
    // line records its own.
    raster_changes_remove_all(&changes->background);
    raster_changes_remove_all(&changes->foreground);
    raster_changes_remove_all(&changes->border);
    raster_changes_remove_all(&changes->sprites);
    changes->have_on_this_line = 0;
    // The line holds several states at once, which an entry cannot describe, so the next cached
    // pass must redraw it in full.
    raster->cache[raster->current_line].is_dirty = 1;
    add_whole_line(raster);
}

static void handle_blank_line_cached(raster_t *raster)
{
    raster_cache_t *cache = &raster->cache[raster->current_line];
    // A line already blank in the same colour needs no drawing and is not reported. Setting blank
    // below also makes the visible path redraw fully when the line is shown again.
    if (raster->dont_cache || cache->is_dirty || cache->border_color != raster->border_color
        || !cache->blank) {
        cache->border_color = raster->border_color;
        cache->blank = 1;
        cache->is_dirty = 0;
        raster_line_draw_blank(raster, 0, (int)raster->geometry->screen_size.width - 1);
        add_whole_line(raster);
    }
}

static void handle_blank_line(raster_t *raster)
{
    raster_changes_all_t *changes = raster->changes;
    int width = (int)raster->geometry->screen_size.width;

    if (changes->have_on_this_line) {
        // Nothing of these layers is seen on a blank line, but later lines depend on the values,
        // so the actions are applied without drawing.
        raster_changes_apply_all(&changes->background);
        raster_changes_apply_all(&changes->foreground);
        raster_changes_apply_all(&changes->sprites);
        if (changes->border.count == 0) {
            handle_blank_line_cached(raster);
        } else {
            raster_changes_t *border = &changes->border;
            int x = 0;
            for (unsigned int i = 0; i < border->count; i++) {
                int where = border->actions[i].where;
                if (where > x) {
                    // The span includes the position of the action itself; the next span starts
                    // there and paints over that pixel.
                    raster_line_draw_blank(raster, x, where < width ? where : width - 1);
                    x = where;
                }
                raster_changes_apply(border, i);
            }
            if (width - 1 > x) {
                raster_line_draw_blank(raster, x, width - 1);
            }
            raster_changes_remove_all(border);
            raster_cache_t *cache = &raster->cache[raster->current_line];
            // No single colour fits this line. The value 255 makes handle_blank_line_cached find a
            // mismatch with a lower border colour and repaint.
            cache->border_color = 255;
            cache->blank = 1;
            add_whole_line(raster);
        }
    } else {
        handle_blank_line_cached(raster);
    }
    changes->have_on_this_line = 0;
}

/* A shown line of a frame that will not be presented, with no sprite on it:
   nothing a program can see depends on its pixels (no sprite, no
   collision), so only the changes of the line take effect as drawing would
   apply them.  The frame buffer line and its cache entry stay as they were,
   so the cache still describes the buffer for the next drawn frame. */
static void skip_visible_line(raster_t *raster, int blank)
{
    raster_changes_all_t *changes = raster->changes;
    if (changes->have_on_this_line) {
        if (blank) {
            raster_changes_apply_all(&changes->background);
            raster_changes_apply_all(&changes->foreground);
            raster_changes_apply_all(&changes->sprites);
            raster_changes_apply_all(&changes->border);
        } else {
            // Follows the list order and the save and restore of handle_visible_line_with_changes,
            // so that the next line starts from the same state as after real drawing. Changes to
            // that function must be repeated here.
            int saved_idle = raster->draw_idle_state;
            int saved_mode = raster->video_mode;
            raster_changes_apply_all(&changes->background);
            raster->draw_idle_state = saved_idle;
            raster->video_mode = saved_mode;
            raster->xsmooth_shift_right = 0;
            raster_changes_apply_all(&changes->foreground);
            raster->xsmooth_shift_left = 0;
            raster_changes_apply_all(&changes->sprites);
            raster->sprite_xsmooth_shift_right = 0;
            raster_changes_apply_all(&changes->border);
        }
        changes->have_on_this_line = 0;
    }
}

static void apply_positional_changes(raster_t *raster)
{
    // Used for lines outside the displayed range, where the actions count only for their effect on
    // later lines.
    raster_changes_all_t *changes = raster->changes;
    raster_changes_apply_all(&changes->background);
    raster_changes_apply_all(&changes->foreground);
    raster_changes_apply_all(&changes->border);
    raster_changes_apply_all(&changes->sprites);
    changes->have_on_this_line = 0;
}

// Runs once per raster line: selects the target row, updates the vertical blanking, draws or skips
// the line, then advances the counter and carries state over to the next line. The state changed
// at the end must not move ahead of the drawing, which still reads the values of this line.
void raster_line_emulate(raster_t *raster)
{
    const geometry_t *g = raster->geometry;
    unsigned int line = raster->current_line;
    int displayed = line_is_displayed(g, line);

    if (displayed) {
        unsigned int row = line;
        if (line < g->first_displayed_line && g->last_displayed_line >= g->screen_size.height) {
            row += g->screen_size.height;
        }
        const draw_buffer_t *db = raster->canvas->draw_buffer;
        raster->draw_buffer_ptr = db->draw_buffer + (size_t)row * db->draw_buffer_pitch
                                  + g->extra_offscreen_border_left;
    } else {
        raster->draw_buffer_ptr = raster->fake_draw_buffer_line + g->extra_offscreen_border_left;
    }

    // If blank is set without blank_off, blank_enabled stays as it is and the display does not
    // open at display_ystart.
    if (line == raster->display_ystart && (!raster->blank || raster->blank_off)) {
        raster->blank_enabled = 0;
    }
    // Tested second, so closing wins if both limits are the same line. With limits 51 and 251 the
    // open lines are 51..250, as this line is already blank when drawn.
    if (line == raster->display_ystop) {
        raster->blank_enabled = 1;
    }

    if (!displayed) {
        draw_sprites_for_collisions(raster);
        if (raster->changes->have_on_this_line) {
            apply_positional_changes(raster);
        }
    } else {
        int drawn = 1;
        // Has to match the conditions of the branches below, so that a skipped line has the same
        // effects as a drawn one.
        int blank = !(raster->can_disable_border && raster->border_disable)
                    && (raster->blank_this_line || raster->blank_enabled)
                    && !raster->open_left_border;
        if (raster->skip_frame
            && (raster->sprite_status == nullptr
                || (raster->sprite_status->dma_msk | raster->sprite_status->new_dma_msk) == 0)) {
            skip_visible_line(raster, blank);
            drawn = !blank;
        } else if (raster->can_disable_border && raster->border_disable) {
            if (raster->changes->have_on_this_line) {
                // Recorded changes take precedence over the cache, since an entry can only
                // describe a line with one state throughout.
                handle_visible_line_with_changes(raster);
            } else if (!raster->cache_enabled || raster->open_left_border
                       || raster->open_right_border) {
                handle_visible_line_without_cache(raster);
            } else {
                raster_handle_visible_line_with_cache(raster);
            }
        } else if ((raster->blank_this_line || raster->blank_enabled) && !raster->open_left_border) {
            handle_blank_line(raster);
            // Sprites behind the blanked display can still collide, so they are drawn to the
            // scratch line.
            draw_sprites_for_collisions(raster);
            drawn = 0;
        } else if (raster->changes->have_on_this_line) {
            handle_visible_line_with_changes(raster);
        } else if (!raster->cache_enabled || raster->open_left_border
                   || raster->open_right_border) {
            handle_visible_line_without_cache(raster);
        } else {
            raster_handle_visible_line_with_cache(raster);
        }
        // After an idle line the gap colour of the following lines is the idle colour until
        // something sets it again. Skipped lines must do this too, hence the drawn flag above.
        if (drawn && raster->draw_idle_state) {
            raster->xsmooth_color = raster->idle_background_color;
        }

        raster->num_cached_lines++;
        if (raster->num_cached_lines == g->last_displayed_line - g->first_displayed_line + 1) {
            raster->num_cached_lines = 0;
            raster->dont_cache = 0;
        }
    }

    raster->current_line++;
    if (raster->current_line == g->screen_size.height) {
        raster->current_line = 0;
        if (g->last_displayed_line < g->screen_size.height) {
            raster_canvas_handle_end_of_frame(raster);
        }
    } else if (g->last_displayed_line >= g->screen_size.height
               && raster->current_line == g->last_displayed_line - g->screen_size.height + 1) {
        raster_canvas_handle_end_of_frame(raster);
    }

    // Applied after the counter has advanced and the frame has been presented, so these values are
    // first used by the next line.
    raster_changes_apply_all(&raster->changes->next_line);
    // An opening on the right side continues into the left border of the following line, so the
    // flag is handed on before it is cleared.
    raster->open_left_border = raster->open_right_border;
    raster->open_right_border = 0;
    if (raster->sprite_status != nullptr) {
        // Sprites switched on during this line appear from the next one.
        raster->sprite_status->dma_msk = raster->sprite_status->new_dma_msk;
    }
    raster->blank_this_line = 0;
}
