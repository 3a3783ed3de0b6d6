/*
 * gfxoutput.h - registry of picture writers (BMP, IFF, PCX, PNG, PPM).
 */
#ifndef VIZO_GFXOUTPUT_H
#define VIZO_GFXOUTPUT_H

#include "screenshot.h"

/* Defines the table of functions through which a picture writer is used, and the registry that
   finds one by name. Open, write and close handle a picture in steps, while save does all of it in
   one call; between the steps the driver keeps its state in the screenshot. */
typedef struct gfxoutputdrv_codec_s {
    int id;
    const char *name;
} gfxoutputdrv_codec_t;

typedef struct gfxoutputdrv_format_s {
    const char *name;
    gfxoutputdrv_codec_t *audio_codecs;
    gfxoutputdrv_codec_t *video_codecs;
} gfxoutputdrv_format_t;

typedef struct gfxoutputdrv_s {
    const char *name;
    const char *displayname;
    const char *default_extension;
    gfxoutputdrv_format_t *formatlist;
    int (*open)(screenshot_t *screenshot, const char *filename);
    /* Releases the driver's state even when it returns -1, so it must not be called again after a
       failure. */
    int (*close)(screenshot_t *screenshot);
    int (*write)(screenshot_t *screenshot);
    int (*save)(screenshot_t *screenshot, const char *filename);
    int (*record)(screenshot_t *screenshot);
    void (*shutdown)(void);
    int (*resources_init)(void);
    int (*cmdline_options_init)(void);
} gfxoutputdrv_t;

int gfxoutput_early_init(void);
int gfxoutput_init(void);
void gfxoutput_shutdown(void);
int gfxoutput_resources_init(void);
int gfxoutput_cmdline_options_init(void);
/* Stores the pointer itself, so the record must outlive the registry. */
int gfxoutput_register(gfxoutputdrv_t *drv);
int gfxoutput_num_drivers(void);
gfxoutputdrv_t *gfxoutput_drivers_iter_init(void);
gfxoutputdrv_t *gfxoutput_drivers_iter_next(void);
gfxoutputdrv_t *gfxoutput_get_driver(const char *drvname);

void gfxoutput_init_bmp(void);
void gfxoutput_init_iff(void);
void gfxoutput_init_pcx(void);
void gfxoutput_init_png(void);
void gfxoutput_init_ppm(void);

#endif
