/*
 * Temporary stand-in until the machine fills screenshot geometry from the
 * VIC-II's raster.
 */
#include "screenshot.h"

struct video_canvas_s;

int machine_screenshot(screenshot_t *screenshot, struct video_canvas_s *canvas)
{
    (void)screenshot;
    (void)canvas;
    return -1;
}
