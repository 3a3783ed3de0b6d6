/*
 * video-canvas.cc - canvas life cycle, whole-viewport refresh and the
 * deferred palette hand-over to the platform.
 */
#include "lib.h"
#include "palette.h"
#include "video/video.h"
#include "video/video-internal.h"

// Creates and destroys the canvas record, works out which part of the drawn picture is visible and
// passes palettes on to the platform. A new canvas and its four sub-records start zeroed, so the
// created flag is off and a palette set at that stage is merely stored. A size change enters
// through video_canvas_redraw_size, which records the new size, has video_viewport_resize
// recompute the visible window and then repaints. The viewport written there is what
// video_canvas_refresh_all and the renderer read later.
video_canvas_t *video_canvas_init(void)
{
    video_canvas_t *canvas = (video_canvas_t *)lib_calloc(1, sizeof(video_canvas_t));
    canvas->videoconfig = (video_render_config_t *)lib_calloc(1, sizeof(video_render_config_t));
    canvas->draw_buffer = (draw_buffer_t *)lib_calloc(1, sizeof(draw_buffer_t));
    canvas->viewport = (viewport_t *)lib_calloc(1, sizeof(viewport_t));
    canvas->geometry = (geometry_t *)lib_calloc(1, sizeof(geometry_t));
    video_arch_canvas_init(canvas);
    return canvas;
}

// From here on video_canvas_palette_set hands palettes to the platform and repaints; before this
// call it just stores them.
void video_canvas_create_set(video_canvas_t *canvas)
{
    canvas->created = 1;
}

void video_canvas_refresh_all(video_canvas_t *canvas)
{
    if (video_disabled_mode) {
        return;
    }
    const viewport_t *vp = canvas->viewport;
    const geometry_t *g = canvas->geometry;
    const draw_buffer_t *db = canvas->draw_buffer;

    // The visible width is what remains of the screen right of first_x, cut to the canvas. A
    // 384-pixel screen with first_x 32 leaves 352, and a 320-pixel canvas reduces that to 320.
    unsigned int w = g->screen_size.width - vp->first_x;
    if (db->canvas_width < w) {
        w = db->canvas_width;
    }
    unsigned int h = vp->last_line - vp->first_line + 1;
    if (db->canvas_height < h) {
        h = db->canvas_height;
    }
    // Viewport positions do not count the off-screen margin at the left of the draw buffer, so it
    // is added to the source x alone.
    video_canvas_refresh(canvas, vp->first_x + g->extra_offscreen_border_left, vp->first_line,
                         vp->x_offset, vp->y_offset, w, h);
}

// On success the canvas owns the palette and releases the previous one. On -1 the canvas still
// holds its old palette and the caller keeps ownership of the new one. A null palette changes
// nothing and counts as success.
int video_canvas_palette_set(video_canvas_t *canvas, palette_t *palette)
{
    if (palette == nullptr) {
        return 0;
    }
    palette_t *old = canvas->palette;
    if (canvas->created) {
        if (video_canvas_set_palette(canvas, palette) < 0) {
            return -1;
        }
    }
    canvas->palette = palette;
    // Setting the same palette again must not free it, since it has just been stored as the
    // current one.
    if (old != nullptr && old != palette) {
        palette_free(old);
    }
    if (canvas->created) {
        video_canvas_refresh_all(canvas);
    }
    return 0;
}

// Takes the size in output pixels and stores it in source pixels: with doubling on both axes,
// 768x544 becomes 384x272. An unchanged size skips the viewport and just repaints.
void video_canvas_redraw_size(video_canvas_t *canvas, unsigned int width, unsigned int height)
{
    if (canvas->videoconfig->doublesizex) {
        width >>= 1;
    }
    if (canvas->videoconfig->doublesizey) {
        height >>= 1;
    }
    if (width != canvas->draw_buffer->canvas_width || height != canvas->draw_buffer->canvas_height) {
        canvas->draw_buffer->canvas_width = width;
        canvas->draw_buffer->canvas_height = height;
        video_viewport_resize(canvas);
    }
    video_canvas_refresh_all(canvas);
}

void video_canvas_render(video_canvas_t *canvas, BYTE *trg, int width, int height,
                         int xs, int ys, int xt, int yt, int pitcht, int depth)
{
    // video_render_main has no parameter for the source height, so it has to be set beforehand.
    video_render_set_source_height((int)canvas->draw_buffer->draw_buffer_height);
    video_render_main(canvas->videoconfig, canvas->draw_buffer->draw_buffer, trg, width, height,
                      xs, ys, xt, yt, (int)canvas->draw_buffer->draw_buffer_width, pitcht, depth,
                      canvas->viewport);
}

void video_canvas_shutdown(video_canvas_t *canvas)
{
    if (canvas == nullptr) {
        return;
    }
    lib_free(canvas->videoconfig);
    lib_free(canvas->draw_buffer);
    // The title is reached through the viewport and must be released before it.
    video_viewport_title_free(canvas->viewport);
    lib_free(canvas->viewport);
    lib_free(canvas->geometry);
    lib_free(canvas);
}

/* ---- Viewport ---- */

void video_viewport_get(video_canvas_t *canvas, viewport_t **viewport, geometry_t **geometry)
{
    *viewport = canvas->viewport;
    *geometry = canvas->geometry;
}

// Keeps its own copy of the title. The old copy is freed first, so the argument must not point to
// the title already stored.
void video_viewport_title_set(video_canvas_t *canvas, const char *title)
{
    lib_free(canvas->viewport->title);
    canvas->viewport->title = lib_stralloc(title);
}

void video_viewport_title_free(viewport_t *viewport)
{
    if (viewport != nullptr) {
        lib_free(viewport->title);
        viewport->title = nullptr;
    }
}

void video_viewport_resize(video_canvas_t *canvas)
{
    if (!canvas->initialized) {
        return;
    }
    const geometry_t *g = canvas->geometry;
    viewport_t *vp = canvas->viewport;
    unsigned int width = canvas->draw_buffer->canvas_width;
    unsigned int height = canvas->draw_buffer->canvas_height;
    const rectangle_t *screen = &g->screen_size;
    const rectangle_t *gfx = &g->gfx_size;
    const position_t *gfxpos = &g->gfx_position;

    // A canvas wider than the screen centres it: 400 against 384 gives an x_offset of 8. A
    // narrower one shows a cut-out starting at first_x.
    if (width >= screen->width) {
        vp->x_offset = (width - screen->width) / 2;
        vp->first_x = 0;
    } else {
        vp->x_offset = 0;
        if (g->gfx_area_moves) {
            vp->first_x = (screen->width - width) / 2;
        } else {
            // Keeps the graphics area in view by sharing the surplus between both borders. With
            // graphics at x 32 and 320 wide, a 352-pixel canvas starts at 32 - 16 = 16.
            vp->first_x = gfxpos->x;
            if (width > gfx->width) {
                vp->first_x -= (width - gfx->width) / 2;
            }
        }
    }

    if (height >= screen->height) {
        vp->y_offset = (height - screen->height) / 2;
        vp->first_line = 0;
        vp->last_line = screen->height - 1;
    } else {
        vp->y_offset = 0;
        if (g->gfx_area_moves) {
            vp->first_line = (screen->height - height) / 2;
        } else {
            vp->first_line = gfxpos->y;
            if (height > gfx->height) {
                unsigned int d = height - gfx->height;
                if (d <= gfxpos->y) {
                    vp->first_line = gfxpos->y - d / 2;
                } else {
                    vp->first_line = 0;
                }
            }
        }
        vp->last_line = vp->first_line + height - 1;
    }

    if ((vp->first_line < g->first_displayed_line && vp->last_line < g->last_displayed_line)
        || (vp->first_line > g->first_displayed_line && vp->last_line > g->last_displayed_line)) {
        vp->first_line = g->first_displayed_line;
        unsigned int last = g->first_displayed_line + height - 1;
        vp->last_line = last < g->last_displayed_line ? last : g->last_displayed_line;
    }

    if (!video_disabled_mode) {
        video_canvas_resize(canvas, width, height);
    }
    video_canvas_refresh_all(canvas);
}
