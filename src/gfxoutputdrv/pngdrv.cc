/*
 * pngdrv.cc - true-colour PNG writer (8 bits, RGBA, opaque) through libpng.
 *
 * libpng reports errors by jumping to the return point set in each entry;
 * these functions hold no objects with destructors for that reason.
 */
#include <png.h>
#include <csetjmp>
#include <cstdio>

#include "gfxoutputdrv/gfxoutput.h"
#include "lib.h"
#include "util.h"

// Feeds a picture to libpng row by row. Open creates the libpng structures and the file and writes
// the header chunks, write converts and hands over one line, and close finishes the stream and
// frees everything. The state lives in screenshot->gfxoutputdrv_data from a successful open until
// close. Save steps sdata->line and calls close even after a failed write, because a failing write
// frees nothing.
typedef struct pngdrv_data_s {
    FILE *fd;
    char *ext_filename;
    png_structp png_ptr;
    png_infop info_ptr;
    BYTE *data;
    unsigned int line;
} pngdrv_data_t;

// Leaves the file and the libpng structures alone; callers must have dealt with both, since their
// pointers are lost with the record.
static void pngdrv_release(screenshot_t *screenshot)
{
    pngdrv_data_t *sdata = (pngdrv_data_t *)screenshot->gfxoutputdrv_data;
    lib_free(sdata->data);
    lib_free(sdata->ext_filename);
    lib_free(sdata);
    screenshot->gfxoutputdrv_data = nullptr;
}

/* Destroys the libpng structures, closes the file and releases the record. */
static void pngdrv_abort(screenshot_t *screenshot)
{
    pngdrv_data_t *sdata = (pngdrv_data_t *)screenshot->gfxoutputdrv_data;
    png_destroy_write_struct(&sdata->png_ptr, &sdata->info_ptr);
    if (sdata->fd != nullptr) {
        std::fclose(sdata->fd);
        sdata->fd = nullptr;
    }
    pngdrv_release(screenshot);
}

static int pngdrv_open(screenshot_t *screenshot, const char *filename)
{
    // The zeroed record lets pngdrv_abort see from a null fd that no file was opened.
    pngdrv_data_t *sdata = (pngdrv_data_t *)lib_calloc(1, sizeof(pngdrv_data_t));
    screenshot->gfxoutputdrv_data = sdata;

    sdata->png_ptr = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (sdata->png_ptr == nullptr) {
        pngdrv_release(screenshot);
        return -1;
    }
    sdata->info_ptr = png_create_info_struct(sdata->png_ptr);
    if (sdata->info_ptr == nullptr) {
        png_destroy_write_struct(&sdata->png_ptr, nullptr);
        pngdrv_release(screenshot);
        return -1;
    }
    // The two create calls above report failure by returning null; libpng errors from here on land
    // in this branch, which undoes whatever open has done so far.
    if (setjmp(png_jmpbuf(sdata->png_ptr))) {
        pngdrv_abort(screenshot);
        return -1;
    }
    sdata->ext_filename = util_add_extension_const(filename, "png");
    sdata->fd = std::fopen(sdata->ext_filename, "wb");
    if (sdata->fd == nullptr) {
        png_destroy_write_struct(&sdata->png_ptr, &sdata->info_ptr);
        pngdrv_release(screenshot);
        return -1;
    }
    sdata->data = (BYTE *)lib_calloc(4 * (size_t)screenshot->width + 4, 1);
    png_init_io(sdata->png_ptr, sdata->fd);
    // Level 9 is the strongest and slowest; it affects size and time, not the pixels.
    png_set_compression_level(sdata->png_ptr, 9);
    png_set_IHDR(sdata->png_ptr, sdata->info_ptr, screenshot->width, screenshot->height, 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(sdata->png_ptr, sdata->info_ptr);
    // Makes libpng invert the fourth byte of each pixel, so a 0 in the row buffer is stored as
    // 255, fully opaque. It is set after the header chunks and before the first row, so that it
    // applies to the rows.
    png_set_invert_alpha(sdata->png_ptr);
    return 0;
}

static int pngdrv_write(screenshot_t *screenshot)
{
    pngdrv_data_t *sdata = (pngdrv_data_t *)screenshot->gfxoutputdrv_data;
    // The return point set by pngdrv_open became invalid when that function returned, so a new one
    // is needed before libpng is called again.
    if (setjmp(png_jmpbuf(sdata->png_ptr))) {
        return -1;
    }
    screenshot->convert_line(screenshot, sdata->data, sdata->line, SCREENSHOT_MODE_RGB32);
    png_write_row(sdata->png_ptr, (png_bytep)sdata->data);
    return 0;
}

static int pngdrv_close(screenshot_t *screenshot)
{
    pngdrv_data_t *sdata = (pngdrv_data_t *)screenshot->gfxoutputdrv_data;
    if (setjmp(png_jmpbuf(sdata->png_ptr))) {
        // Frees the state as well, so the caller must not close a second time after -1.
        pngdrv_abort(screenshot);
        return -1;
    }
    png_write_end(sdata->png_ptr, sdata->info_ptr);
    // The structures go before the record, which holds the only pointers to them.
    png_destroy_write_struct(&sdata->png_ptr, &sdata->info_ptr);
    int rc = std::fclose(sdata->fd) != 0 ? -1 : 0;
    sdata->fd = nullptr;
    pngdrv_release(screenshot);
    return rc;
}

static int pngdrv_save(screenshot_t *screenshot, const char *filename)
{
    if (pngdrv_open(screenshot, filename) < 0) {
        return -1;
    }
    int rc = 0;
    pngdrv_data_t *sdata = (pngdrv_data_t *)screenshot->gfxoutputdrv_data;
    for (sdata->line = 0; sdata->line < screenshot->height; sdata->line++) {
        if (pngdrv_write(screenshot) < 0) {
            rc = -1;
            break;
        }
    }
    if (pngdrv_close(screenshot) < 0) {
        rc = -1;
    }
    return rc;
}

static gfxoutputdrv_t png_drv = {
    "PNG", "PNG screenshot", "png", nullptr,
    pngdrv_open, pngdrv_close, pngdrv_write, pngdrv_save,
    nullptr, nullptr, nullptr, nullptr
};

void gfxoutput_init_png(void)
{
    gfxoutput_register(&png_drv);
}
