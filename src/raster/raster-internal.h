/*
 * raster-internal.h - shared between the raster engine's own files.
 */
#ifndef VIZO_RASTER_INTERNAL_H
#define VIZO_RASTER_INTERNAL_H

#include "raster/raster.h"

void raster_line_fill_background_regions(raster_t *raster);
void raster_handle_visible_line_with_cache(raster_t *raster);

#endif
