/*
 * screenshot.h - saving the current frame through a picture writer.
 */
#ifndef VIZO_SCREENSHOT_H
#define VIZO_SCREENSHOT_H

#include "types.h"
#include "palette.h"

/* Describes one frame to a picture writer: where its pixels lie, how they are scaled and how to
   fetch a line in one of three formats. The functions below fill such a record for a single save
   or for each frame of a recording. */
struct video_canvas_s;

/* Line conversion modes */
#define SCREENSHOT_MODE_PALETTE 0   /* palette indices, 1 byte per pixel */
#define SCREENSHOT_MODE_RGB32   1   /* red, green, blue, 0 */
#define SCREENSHOT_MODE_RGB24   2   /* red, green, blue */

typedef struct screenshot_s {
    struct video_canvas_s *canvas;
    palette_t *palette;
    /* Maps a draw buffer value to a palette index; allocated and freed around each save or record
       call. */
    BYTE *color_map;
    BYTE *draw_buffer;
    unsigned int draw_buffer_line_size;
    /* Set by the save core from max_width, rounded down to a multiple of four. */
    unsigned int width;
    unsigned int height;
    unsigned int max_width;
    unsigned int max_height;
    unsigned int first_displayed_line;
    /* Inclusive, so the height is last minus first plus one. */
    unsigned int last_displayed_line;
    unsigned int x_offset;
    unsigned int y_offset;
    /* Buffer bytes per picture pixel across, with size_height as the matching number of rows. */
    unsigned int size_width;
    unsigned int size_height;
    unsigned int dpi_x;
    unsigned int dpi_y;
    unsigned int first_displayed_col;
    /* Here line counts from 0 at the first displayed line and must be below height. */
    void (*convert_line)(struct screenshot_s *screenshot, BYTE *data, unsigned int line, int mode);
    void *gfxoutputdrv_data;
} screenshot_t;

int screenshot_init(void);
void screenshot_shutdown(void);
int screenshot_save(const char *drvname, const char *filename, struct video_canvas_s *canvas);
int screenshot_record(void);
void screenshot_stop_recording(void);
int screenshot_is_recording(void);
void screenshot_prepare_reopen(void);
void screenshot_try_reopen(void);

#endif
