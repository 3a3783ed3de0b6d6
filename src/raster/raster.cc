/*
 * raster.cc - raster engine life cycle, geometry and frame buffer.
 */
#include "raster/raster.h"

#include <cstring>

#include "lib.h"
#include "log.h"
#include "screenshot.h"
#include "video/video.h"
#include "video/video-internal.h"

// Builds, resizes and tears down a raster and its frame buffer, and keeps a linked list of
// realized rasters so that a video mode change can reach them. The canvas has to be attached
// first; then raster_init creates the modes and change lists, raster_set_geometry sizes the line
// cache and the buffer, and raster_realize obtains the final canvas and lists the raster.
// raster_shutdown undoes this, with the canvas destroyed after the things that depend on it. The
// screen height in the geometry doubles as the number of line cache entries.
typedef struct raster_list_s {
    raster_t *raster;
    struct raster_list_s *next;
} raster_list_t;

static raster_list_t *ActiveRasters = nullptr;

// Walks the address of the link rather than the node, so an empty list and an append at the tail
// are the same case. A raster already listed is left alone, so realizing it twice does not make
// raster_mode_change visit it twice.
static void raster_list_append(raster_t *raster)
{
    raster_list_t **pp = &ActiveRasters;
    while (*pp != nullptr) {
        if ((*pp)->raster == raster) {
            return;
        }
        pp = &(*pp)->next;
    }
    raster_list_t *node = (raster_list_t *)lib_malloc(sizeof(raster_list_t));
    node->raster = raster;
    node->next = nullptr;
    *pp = node;
}

// Unlinks through the address of the link, so the head needs no special case. A raster that was
// not realized is not found and nothing happens.
static void raster_list_remove(raster_t *raster)
{
    raster_list_t **pp = &ActiveRasters;
    while (*pp != nullptr) {
        if ((*pp)->raster == raster) {
            raster_list_t *node = *pp;
            *pp = node->next;
            lib_free(node);
            return;
        }
        pp = &(*pp)->next;
    }
}

void raster_changes_flush(raster_t *raster)
{
    /* Applied, not dropped: the chip computed these values (pointers into
       the memory it reads among them) and does not queue them again. */
    raster_changes_all_t *c = raster->changes;
    raster_changes_apply_all(&c->background);
    raster_changes_apply_all(&c->foreground);
    raster_changes_apply_all(&c->border);
    raster_changes_apply_all(&c->sprites);
    // Applied last, so a variable queued both for this line and for the next one ends up with the
    // next line's value.
    raster_changes_apply_all(&c->next_line);
    c->have_on_this_line = 0;
}

void raster_reset(raster_t *raster)
{
    // Must come first: a change still queued would otherwise overwrite the values set below when
    // it is applied later.
    raster_changes_flush(raster);

    raster->last_video_mode = -1;
    raster->video_mode = 0;
    raster->current_line = 0;
    raster->xsmooth = 0;
    raster->ysmooth = 0;
    raster->sprite_xsmooth = 0;
    raster->xsmooth_shift_left = 0;
    raster->xsmooth_shift_right = 0;
    raster->sprite_xsmooth_shift_right = 0;
    raster->skip_frame = 0;
    raster->blank_off = 0;
    raster->blank_enabled = 0;
    raster->blank_this_line = 0;
    raster->open_right_border = 0;
    raster->open_left_border = 0;
    raster->border_disable = 0;
    raster->blank = 0;
    raster->draw_idle_state = 0;
    raster->ycounter = 0;
}

// Needs raster->canvas to be set already. The order matters: raster_reset flushes the change
// lists, so raster_changes_init has to run before it, and the viewport has to be fetched before
// raster_set_canvas_refresh writes to it.
int raster_init(raster_t *raster, unsigned int num_modes)
{
    raster->intialized = 0;
    raster->modes = raster_modes_new(num_modes);
    raster_canvas_init(raster);
    raster_changes_init(raster);
    raster_reset(raster);

    raster->display_ystart = 0;
    raster->display_ystop = 0;
    raster->display_xstart = 0;
    raster->display_xstop = 0;
    // The null makes the first raster_set_geometry allocate the array even if the height does not
    // change.
    raster->cache = nullptr;
    raster->cache_enabled = 0;
    raster->dont_cache = 1;
    raster->num_cached_lines = 0;
    raster->fake_draw_buffer_line = nullptr;
    raster->can_disable_border = 0;
    raster->border_disable = 0;
    raster->border_color = 0;
    raster->background_color = 0;
    raster->idle_background_color = 0;
    raster->xsmooth_color = 0;
    std::memset(raster->gfx_msk, 0, sizeof(raster->gfx_msk));
    std::memset(raster->zero_gfx_msk, 0, sizeof(raster->zero_gfx_msk));

    video_viewport_get(raster->canvas, &raster->viewport, &raster->geometry);
    raster->canvas->initialized = 1;
    raster_set_canvas_refresh(raster, 1);
    return 0;
}

unsigned int raster_calc_frame_buffer_width(raster_t *raster)
{
    const geometry_t *g = raster->geometry;
    return g->extra_offscreen_border_left + g->screen_size.width + g->extra_offscreen_border_right;
}

// Makes the buffer reach the last displayed line even when that lies past the screen height. With
// a height of 312, a last line of 311 gives 312 lines and a last line of 320 gives 321.
static unsigned int raster_calc_frame_buffer_height(raster_t *raster)
{
    const geometry_t *g = raster->geometry;
    if (g->last_displayed_line >= g->screen_size.height) {
        return g->last_displayed_line + 1;
    }
    return g->screen_size.height;
}

// Returns the buffer by the route that raster_realize_frame_buffer used to get it, the canvas
// callback or lib_malloc. Clearing the pointer turns a second call into a no-op.
static void raster_free_frame_buffer(raster_t *raster)
{
    video_canvas_t *canvas = raster->canvas;
    draw_buffer_t *db = canvas->draw_buffer;
    if (db->draw_buffer == nullptr) {
        return;
    }
    if (canvas->video_draw_buffer_callback != nullptr) {
        canvas->video_draw_buffer_callback->draw_buffer_free(canvas, db->draw_buffer);
    } else {
        lib_free(db->draw_buffer);
    }
    db->draw_buffer = nullptr;
}

int raster_realize_frame_buffer(raster_t *raster)
{
    video_canvas_t *canvas = raster->canvas;
    draw_buffer_t *db = canvas->draw_buffer;

    raster_free_frame_buffer(raster);

    unsigned int fb_width = raster_calc_frame_buffer_width(raster);
    unsigned int fb_height = raster_calc_frame_buffer_height(raster);
    unsigned int fb_pitch = fb_width;

    // With a zero width or height no buffer is made; the pointer stays null and the size is still
    // recorded below.
    if (fb_width != 0 && fb_height != 0) {
        video_draw_buffer_callback_t *cb = canvas->video_draw_buffer_callback;
        if (cb != nullptr) {
            // The pitch goes in as the width and the callback may change it. On failure the
            // recorded sizes are left as they were.
            if (cb->draw_buffer_alloc(canvas, &db->draw_buffer, fb_width, fb_height, &fb_pitch) != 0) {
                return -1;
            }
            cb->draw_buffer_clear(canvas, db->draw_buffer, 0, fb_width, fb_height, fb_pitch);
        } else {
            // One spare line follows the picture: 400 by 300 takes 120400 bytes, of which the
            // first 120000 are cleared. The cast makes the product a size_t instead of an unsigned
            // int.
            db->draw_buffer = (BYTE *)lib_malloc((size_t)(fb_height + 1) * fb_width);
            std::memset(db->draw_buffer, 0, (size_t)fb_height * fb_width);
        }
    }
    db->draw_buffer_width = fb_width;
    db->draw_buffer_height = fb_height;
    db->draw_buffer_pitch = fb_pitch;

    lib_free(raster->fake_draw_buffer_line);
    raster->fake_draw_buffer_line = (BYTE *)lib_calloc(fb_width ? fb_width : 1, 1);
    return 0;
}

void raster_set_geometry(raster_t *raster,
                         unsigned int canvas_width, unsigned int canvas_height,
                         unsigned int screen_width, unsigned int screen_height,
                         unsigned int gfx_width, unsigned int gfx_height,
                         unsigned int text_width, unsigned int text_height,
                         unsigned int gfx_position_x, unsigned int gfx_position_y,
                         int gfx_area_moves,
                         unsigned int first_displayed_line, unsigned int last_displayed_line,
                         unsigned int extra_offscreen_border_left,
                         unsigned int extra_offscreen_border_right)
{
    geometry_t *g = raster->geometry;

    // Runs before the new height is stored, since the old one tells how many entries to destroy.
    // Going from 312 to 263 lines destroys 312 entries, resizes the array and sets up 263 afresh.
    if (g->screen_size.height != screen_height || raster->cache == nullptr) {
        if (raster->cache != nullptr) {
            for (unsigned int i = 0; i < g->screen_size.height; i++) {
                raster_cache_destroy(&raster->cache[i], raster->sprite_status);
            }
        }
        raster_cache_realloc(&raster->cache, screen_height);
        for (unsigned int i = 0; i < screen_height; i++) {
            raster_cache_new(&raster->cache[i], raster->sprite_status);
        }
    }

    // Stored before the buffer is rebuilt, because the height calculation reads
    // last_displayed_line.
    g->first_displayed_line = first_displayed_line;
    g->last_displayed_line = last_displayed_line;

    if (g->screen_size.width != screen_width || g->screen_size.height != screen_height
        || g->extra_offscreen_border_left != extra_offscreen_border_left
        || g->extra_offscreen_border_right != extra_offscreen_border_right) {
        g->screen_size.width = screen_width;
        g->screen_size.height = screen_height;
        g->extra_offscreen_border_left = extra_offscreen_border_left;
        g->extra_offscreen_border_right = extra_offscreen_border_right;
        raster_realize_frame_buffer(raster);
    }

    g->gfx_area_moves = gfx_area_moves;
    g->gfx_size.width = gfx_width;
    g->gfx_size.height = gfx_height;
    g->text_size.width = text_width;
    g->text_size.height = text_height;
    g->gfx_position.x = gfx_position_x;
    g->gfx_position.y = gfx_position_y;

    raster->canvas->draw_buffer->canvas_width = canvas_width;
    raster->canvas->draw_buffer->canvas_height = canvas_height;
}

int raster_realize(raster_t *raster)
{
    raster->intialized = 1;

    if (!video_disabled_mode) {
        video_canvas_t *canvas = raster->canvas;
        video_canvas_t *new_canvas = video_canvas_create(canvas,
                                                         &canvas->draw_buffer->canvas_width,
                                                         &canvas->draw_buffer->canvas_height, 1);
        if (new_canvas == nullptr) {
            return -1;
        }
        // The created canvas may be another object than the one passed in, so the steps below go
        // through raster->canvas.
        raster->canvas = new_canvas;
        video_canvas_create_set(new_canvas);
    }

    if (raster_realize_frame_buffer(raster) < 0) {
        return -1;
    }
    video_viewport_resize(raster->canvas);
    video_canvas_refresh_all(raster->canvas);
    // Reached only when the steps above succeeded, so raster_mode_change does not visit a raster
    // that failed here.
    raster_list_append(raster);
    return 0;
}

// Frees in order of dependence: the frame buffer may need the canvas callback, and the cache
// entries need the geometry for their count and the sprite status as an argument. The canvas
// therefore goes after them.
void raster_shutdown(raster_t *raster)
{
    if (raster->canvas != nullptr) {
        raster_free_frame_buffer(raster);
    }
    if (raster->cache != nullptr && raster->geometry != nullptr) {
        for (unsigned int i = 0; i < raster->geometry->screen_size.height; i++) {
            raster_cache_destroy(&raster->cache[i], raster->sprite_status);
        }
    }
    lib_free(raster->cache);
    raster->cache = nullptr;
    if (raster->modes != nullptr) {
        raster_modes_shutdown(raster->modes);
        lib_free(raster->modes);
        raster->modes = nullptr;
    }
    raster_changes_shutdown(raster);
    lib_free(raster->fake_draw_buffer_line);
    raster->fake_draw_buffer_line = nullptr;
    raster_canvas_shutdown(raster);
    if (raster->raster_resource_chip != nullptr) {
        raster_resources_chip_shutdown(raster);
    }
    if (raster->canvas != nullptr) {
        video_color_palette_free(raster->canvas->palette);
        raster->canvas->palette = nullptr;
        video_canvas_destroy(raster->canvas);
    }
    raster_list_remove(raster);
}

// Sets the palette again and resizes canvas and viewport for each listed raster. If a palette is
// refused, that raster is skipped without a repaint or resize and the loop goes on with the next
// one.
void raster_mode_change(void)
{
    for (raster_list_t *node = ActiveRasters; node != nullptr; node = node->next) {
        raster_t *raster = node->raster;
        video_canvas_t *canvas = raster->canvas;
        if (!video_disabled_mode && canvas->palette != nullptr) {
            if (video_canvas_set_palette(canvas, canvas->palette) < 0) {
                continue;
            }
        }
        raster_force_repaint(raster);
        video_canvas_resize(canvas, canvas->draw_buffer->canvas_width,
                            canvas->draw_buffer->canvas_height);
        video_viewport_resize(canvas);
    }
}

void raster_skip_frame(raster_t *raster, int skip)
{
    raster->skip_frame = skip;
}

// Draws nothing itself; it resets the count of cached lines and raises dont_cache for the drawing
// code to act on.
void raster_force_repaint(raster_t *raster)
{
    raster->num_cached_lines = 0;
    raster->dont_cache = 1;
}

void raster_enable_cache(raster_t *raster, int enable)
{
    raster->cache_enabled = enable;
    raster_force_repaint(raster);
}

void raster_set_canvas_refresh(raster_t *raster, int enable)
{
    raster->viewport->update_canvas = enable;
}

void raster_set_title(raster_t *raster, const char *name)
{
    char *title = lib_msprintf("Vizo: %s emulator", name);
    video_viewport_title_set(raster->canvas, title);
    lib_free(title);
}

// Describes the picture without copying pixels: draw_buffer and palette point at the canvas's own
// data, so the description goes stale once the frame buffer is rebuilt.
void raster_screenshot(raster_t *raster, screenshot_t *screenshot)
{
    const geometry_t *g = raster->geometry;
    screenshot->max_width = g->screen_size.width;
    screenshot->max_height = g->screen_size.height;
    screenshot->x_offset = g->extra_offscreen_border_left;
    screenshot->first_displayed_line = g->first_displayed_line;
    screenshot->last_displayed_line = g->last_displayed_line;
    screenshot->first_displayed_col = raster->viewport->first_x + g->extra_offscreen_border_left;
    screenshot->size_width = 1;
    screenshot->size_height = 1;
    screenshot->dpi_x = 100;
    screenshot->dpi_y = 100;
    screenshot->draw_buffer = raster->canvas->draw_buffer->draw_buffer;
    screenshot->draw_buffer_line_size = raster->canvas->draw_buffer->draw_buffer_width;
    screenshot->palette = raster->canvas->palette;
}

// Converts the first displayed position to buffer coordinates, then doubles each axis that is
// shown double size. A first_x of 8 with a left border of 32 gives x = 40, or 80 with doublesizex.
void raster_async_refresh(raster_t *raster, canvas_refresh_t *ref)
{
    const video_render_config_t *cfg = raster->canvas->videoconfig;
    ref->draw_buffer = raster->canvas->draw_buffer->draw_buffer;
    ref->draw_buffer_line_size = (int)raster->canvas->draw_buffer->draw_buffer_width;
    ref->x = (int)(raster->viewport->first_x + raster->geometry->extra_offscreen_border_left);
    ref->y = (int)raster->geometry->first_displayed_line;
    if (cfg->doublesizex) {
        ref->x *= 2;
    }
    if (cfg->doublesizey) {
        ref->y *= 2;
    }
}
