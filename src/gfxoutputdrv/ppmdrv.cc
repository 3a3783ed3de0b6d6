/*
 * ppmdrv.cc - plain-text portable pixmap (P3) writer.
 */
#include <cstdio>

#include "gfxoutputdrv/gfxoutput.h"
#include "lib.h"
#include "util.h"

// Writes a picture as text, one pixel per output line. Open writes the header, write converts a
// line to RGB and prints it, and close shuts the file and frees the state. That state lives in
// screenshot->gfxoutputdrv_data from a successful open until close. Save steps sdata->line from 0
// to the height.
typedef struct ppmdrv_data_s {
    FILE *fd;
    char *ext_filename;
    BYTE *data;
    unsigned int line;
} ppmdrv_data_t;

// Does not close the file; callers do that first, as the record holds its only pointer.
static void ppmdrv_release(screenshot_t *screenshot)
{
    ppmdrv_data_t *sdata = (ppmdrv_data_t *)screenshot->gfxoutputdrv_data;
    lib_free(sdata->data);
    lib_free(sdata->ext_filename);
    lib_free(sdata);
    screenshot->gfxoutputdrv_data = nullptr;
}

static int ppmdrv_open(screenshot_t *screenshot, const char *filename)
{
    ppmdrv_data_t *sdata = (ppmdrv_data_t *)lib_calloc(1, sizeof(ppmdrv_data_t));
    screenshot->gfxoutputdrv_data = sdata;
    sdata->line = 0;
    sdata->ext_filename = util_add_extension_const(filename, "ppm");
    sdata->fd = std::fopen(sdata->ext_filename, "wb");
    if (sdata->fd == nullptr) {
        ppmdrv_release(screenshot);
        return -1;
    }
    // Magic, comment, size, then the maximum sample value, which is 255 because samples are bytes.
    if (std::fprintf(sdata->fd, "P3\n") < 0
        || std::fprintf(sdata->fd, "# Vizo generated PPM screenshot\n") < 0
        || std::fprintf(sdata->fd, "%d %d\n", (int)screenshot->width, (int)screenshot->height) < 0
        || std::fprintf(sdata->fd, "255\n") < 0) {
        std::fclose(sdata->fd);
        ppmdrv_release(screenshot);
        return -1;
    }
    sdata->data = (BYTE *)lib_calloc(3 * (size_t)screenshot->width + 1, 1);
    return 0;
}

static int ppmdrv_write(screenshot_t *screenshot)
{
    ppmdrv_data_t *sdata = (ppmdrv_data_t *)screenshot->gfxoutputdrv_data;
    screenshot->convert_line(screenshot, sdata->data, sdata->line, SCREENSHOT_MODE_RGB24);
    for (unsigned int i = 0; i < screenshot->width; i++) {
        // Padding to three digits makes each pixel 12 bytes including the newline, so 320 by 200
        // pixels take 768000 bytes after the header.
        if (std::fprintf(sdata->fd, "%3d %3d %3d\n", sdata->data[3 * i], sdata->data[3 * i + 1],
                         sdata->data[3 * i + 2]) < 0) {
            return -1;
        }
    }
    return 0;
}

static int ppmdrv_close(screenshot_t *screenshot)
{
    ppmdrv_data_t *sdata = (ppmdrv_data_t *)screenshot->gfxoutputdrv_data;
    // Text still in the stdio buffer is written here, so a full disk may show up only now.
    int rc = std::fclose(sdata->fd) != 0 ? -1 : 0;
    ppmdrv_release(screenshot);
    return rc;
}

static int ppmdrv_save(screenshot_t *screenshot, const char *filename)
{
    if (ppmdrv_open(screenshot, filename) < 0) {
        return -1;
    }
    int rc = 0;
    ppmdrv_data_t *sdata = (ppmdrv_data_t *)screenshot->gfxoutputdrv_data;
    for (sdata->line = 0; sdata->line < screenshot->height; sdata->line++) {
        if (ppmdrv_write(screenshot) < 0) {
            rc = -1;
            break;
        }
    }
    // Also needed after a failed write, to close the file and free the state; either failure makes
    // the result -1.
    if (ppmdrv_close(screenshot) < 0) {
        rc = -1;
    }
    return rc;
}

static gfxoutputdrv_t ppm_drv = {
    "PPM", "PPM screenshot", "ppm", nullptr,
    ppmdrv_open, ppmdrv_close, ppmdrv_write, ppmdrv_save,
    nullptr, nullptr, nullptr, nullptr
};

void gfxoutput_init_ppm(void)
{
    gfxoutput_register(&ppm_drv);
}
