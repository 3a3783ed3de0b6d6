/*
 * raster-changes.cc - the five change lists, the mode table and the
 * update area of the frame buffer.
 */
#include <cstring>

#include "lib.h"
#include "log.h"
#include "raster/raster.h"
#include "video/video.h"
#include "video/video-internal.h"

/* ---- Change lists ---- */

void raster_changes_init(raster_t *raster)
{
    // Zeroed memory means five empty lists and a warning not yet given.
    raster->changes = (raster_changes_all_t *)lib_calloc(1, sizeof(raster_changes_all_t));
}

void raster_changes_shutdown(raster_t *raster)
{
    lib_free(raster->changes);
    raster->changes = nullptr;
}

void raster_changes_overflow(raster_t *raster)
{
    // The flag is not cleared here, so a program that keeps overflowing the list does not flood
    // the log. Nothing is applied by this function; that is left to the caller.
    if (!raster->changes->overflow_warned) {
        raster->changes->overflow_warned = 1;
        log_warning(LOG_PLAIN, "Raster change list full: applying changes at once.");
    }
}

// Inserts by position, because walk_changes draws from left to right and needs ascending order.
// When the list is full it returns -1 and changes nothing, so the caller still has the change to
// deal with.
int raster_changes_add_sorted_int(raster_changes_t *changes, int where, int *ptr, int value)
{
    if (changes->count >= RASTER_CHANGES_MAX) {
        return -1;
    }
    unsigned int pos = changes->count;
    // The strict comparison puts a new action behind those at the same position: adding 20 to 10,
    // 20, 20, 30 gives index 3. The later write is thus applied last and wins.
    while (pos > 0 && changes->actions[pos - 1].where > where) {
        pos--;
    }
    // The ranges overlap, hence memmove. For an append the size is 0.
    std::memmove(&changes->actions[pos + 1], &changes->actions[pos],
                 (changes->count - pos) * sizeof(raster_changes_action_t));
    raster_changes_action_t *a = &changes->actions[pos];
    a->where = where;
    a->type = RASTER_CHANGES_TYPE_INT;
    // Only the address is kept, so the target must still exist when the line is replayed.
    a->value.integer.oldp = ptr;
    a->value.integer.newone = value;
    changes->count++;
    return 0;
}

/* ---- Modes ---- */

raster_modes_t *raster_modes_new(unsigned int num_modes)
{
    raster_modes_t *modes = (raster_modes_t *)lib_malloc(sizeof(raster_modes_t));
    raster_modes_init(modes, num_modes);
    return modes;
}

void raster_modes_init(raster_modes_t *modes, unsigned int num_modes)
{
    modes->num_modes = num_modes;
    // At least one slot is allocated, so the idle mode 0 set below has an entry even for an empty
    // table. Slots start with null functions and must be filled by raster_modes_set before a line
    // uses them.
    modes->modes = (raster_modes_def_t *)lib_calloc(num_modes ? num_modes : 1,
                                                    sizeof(raster_modes_def_t));
    modes->idle_mode = 0;
}

void raster_modes_set(raster_modes_t *modes, unsigned int num_mode,
                      raster_modes_fill_cache_function_t fill_cache,
                      raster_modes_draw_line_cached_function_t draw_line_cached,
                      raster_modes_draw_line_function_t draw_line,
                      raster_modes_draw_background_function_t draw_background,
                      raster_modes_draw_foreground_function_t draw_foreground)
{
    // The index is not checked and must be below num_modes.
    raster_modes_def_t *m = &modes->modes[num_mode];
    m->fill_cache = fill_cache;
    m->draw_line_cached = draw_line_cached;
    m->draw_line = draw_line;
    m->draw_background = draw_background;
    m->draw_foreground = draw_foreground;
}

int raster_modes_set_idle_mode(raster_modes_t *modes, unsigned int num_mode)
{
    // Refused here because the line code later indexes the table with idle_mode without checking
    // it.
    if (num_mode >= modes->num_modes) {
        return -1;
    }
    modes->idle_mode = num_mode;
    return 0;
}

void raster_modes_shutdown(raster_modes_t *modes)
{
    // Frees the table only. A structure obtained from raster_modes_new remains to be freed by its
    // owner.
    lib_free(modes->modes);
    modes->modes = nullptr;
}

/* ---- Update area ---- */

void raster_canvas_init(raster_t *raster)
{
    raster->update_area = (raster_canvas_area_t *)lib_calloc(1, sizeof(raster_canvas_area_t));
    // Emptiness needs its own flag, since all coordinates at 0 would describe a real pixel.
    raster->update_area->is_null = 1;
}

void raster_canvas_shutdown(raster_t *raster)
{
    lib_free(raster->update_area);
    raster->update_area = nullptr;
}

void raster_canvas_update_area_add_line(raster_t *raster, unsigned int line,
                                        unsigned int xs, unsigned int xe)
{
    const geometry_t *g = raster->geometry;
    raster_canvas_area_t *a = raster->update_area;
    unsigned int y = line;
    if (line < g->first_displayed_line && g->last_displayed_line >= g->screen_size.height) {
        y += g->screen_size.height;
    }
    if (a->is_null) {
        a->xs = xs;
        a->xe = xe;
        a->ys = y;
        a->ye = y;
        a->is_null = 0;
    } else {
        if (xs < a->xs) {
            a->xs = xs;
        }
        if (xe > a->xe) {
            a->xe = xe;
        }
        if (y < a->ys) {
            a->ys = y;
        }
        if (y > a->ye) {
            a->ye = y;
        }
    }
}

void raster_canvas_handle_end_of_frame(raster_t *raster)
{
    // Returning here keeps the collected area, so what was drawn in a frame that is not shown is
    // still presented later.
    if (video_disabled_mode || raster->skip_frame || !raster->viewport->update_canvas) {
        return;
    }
    video_canvas_t *canvas = raster->canvas;
    if (raster->dont_cache) {
        video_canvas_refresh_all(canvas);
        return;
    }

    const viewport_t *vp = raster->viewport;
    raster_canvas_area_t *a = raster->update_area;
    int x = (int)a->xs;
    int y = (int)a->ys;
    // Both ends are inclusive, hence the + 1.
    int w = (int)(a->xe - a->xs + 1);
    int h = (int)(a->ye - a->ys + 1);
    int xx = x - (int)vp->first_x;
    int yy = y - (int)vp->first_line;

    // Grows the area by four pixels on each side and one line above and below, so 75..114 becomes
    // 71..118. The source and the viewport coordinates have to move together.
    if (video_render_get_fake_pal_state()) {
        x -= 4;
        xx -= 4;
        w += 8;
        y -= 1;
        yy -= 1;
        h += 2;
    }
    // Cuts off the part left of the viewport: with xx = -6 the source moves right by 6 and the
    // width shrinks by 6.
    if (xx < 0) {
        x -= xx;
        w += xx;
        xx = 0;
    }
    if (yy < 0) {
        y -= yy;
        h += yy;
        yy = 0;
    }
    int xi = xx + (int)vp->x_offset;
    int yi = yy + (int)vp->y_offset;
    int cw = (int)canvas->draw_buffer->canvas_width;
    int ch = (int)canvas->draw_buffer->canvas_height;

    if (yi <= ch && xi <= cw) {
        int rw = w < cw - xi ? w : cw - xi;
        int rh = h < ch - yi ? h : ch - yi;
        // An area wholly left of or above the viewport has a negative size after the clipping
        // above.
        if (rw < 0) {
            rw = 0;
        }
        if (rh < 0) {
            rh = 0;
        }
        // The source position includes the offscreen margin of the frame buffer, just as
        // draw_buffer_ptr does; the canvas position does not.
        video_canvas_refresh(canvas, (unsigned int)x + raster->geometry->extra_offscreen_border_left,
                             (unsigned int)y, (unsigned int)xi, (unsigned int)yi,
                             (unsigned int)rw, (unsigned int)rh);
    }
    a->is_null = 1;
}
