/*
 * Temporary stand-in for the front end's display hooks until the handheld
 * front end exists: the canvas is the display, 320 x 240 at 8 bits.
 */
#include "video/video.h"

// Keeps the video layer running without drawing anything: a canvas is given a fixed size and
// depth, and refreshes, resizes and palette changes are accepted without effect.
void video_arch_canvas_init(video_canvas_t *canvas)
{
    canvas->video_draw_buffer_callback = nullptr;
}

video_canvas_t *video_canvas_create(video_canvas_t *canvas, unsigned int *width,
                                    unsigned int *height, int mapped)
{
    (void)width;
    (void)height;
    (void)mapped;
    // The requested width and height are ignored, so callers must take the real size from the
    // canvas and not from what they asked for.
    canvas->width = 320;
    canvas->height = 240;
    canvas->depth = 8;
    // A palette attached before creation is applied now, once the depth is set.
    if (canvas->palette != nullptr) {
        video_canvas_set_palette(canvas, canvas->palette);
    }
    // This is the caller's own canvas, not a new one, and video_canvas_destroy does not free it.
    return canvas;
}

void video_canvas_refresh(video_canvas_t *canvas, unsigned int xs, unsigned int ys,
                          unsigned int xi, unsigned int yi, unsigned int w, unsigned int h)
{
    (void)canvas; (void)xs; (void)ys; (void)xi; (void)yi; (void)w; (void)h;
}

int video_canvas_set_palette(video_canvas_t *canvas, palette_t *palette)
{
    (void)canvas;
    (void)palette;
    return 0;
}

void video_canvas_resize(video_canvas_t *canvas, unsigned int width, unsigned int height)
{
    (void)canvas; (void)width; (void)height;
}

void video_canvas_destroy(video_canvas_t *canvas)
{
    (void)canvas;
}

int video_arch_resources_init(void)
{
    return 0;
}

void video_arch_resources_shutdown(void)
{
}

int video_init(void)
{
    return 0;
}

void video_shutdown(void)
{
}

int video_init_cmdline_options(void)
{
    return 0;
}

void fullscreen_capability(cap_fullscreen_t *cap_fullscreen)
{
    (void)cap_fullscreen;
}
