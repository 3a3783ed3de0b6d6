/*
 * video-internal.h - helpers shared by the video layer's own files.
 */
#ifndef VIZO_VIDEO_INTERNAL_H
#define VIZO_VIDEO_INTERNAL_H

#include "main.h"
#include "video/video.h"

/* (value + bri) * con through the gamma curve; 0 for non-positive input. */
float video_gamma(float value, float gamma, float bri, float con);


/* Frame-buffer height for the renderers' clamp at the bottom edge. */
void video_render_set_source_height(int height);

/* Renders with the never-selected PAL colour-pair variant of the 2x2 renderer. */
void video_render_2x2_pairs(video_render_config_t *config, const BYTE *src, BYTE *trg,
                            int width, int height, int xs, int ys, int xt, int yt,
                            int pitchs, int pitcht, int depth);

/* PAL emulation into packed YUV: format 0 UYVY, 1 YUY2, 2 YVYU; single or double size. */
void video_render_pal_yuv(video_render_config_t *config, int format, int double_size,
                          const BYTE *src, BYTE *trg, int width, int height, int xs, int ys,
                          int xt, int yt, int pitchs, int pitcht, viewport_t *viewport);

#endif
