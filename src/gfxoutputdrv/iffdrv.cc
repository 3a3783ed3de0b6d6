/*
 * iffdrv.cc - ILBM writer: 8 uncompressed bitplanes with a 256-colour CMAP.
 */
#include <cstdio>
#include <cstring>

#include "gfxoutputdrv/gfxoutput.h"
#include "lib.h"
#include "log.h"
#include "util.h"

// Writes a picture as an IFF ILBM file, one line at a time. Open builds all chunk headers in a
// single block, with the sizes worked out beforehand so that nothing has to be patched later.
// Write splits a line of palette indices into bitplanes and appends them, and close shuts the file
// and frees the state. The state lives in screenshot->gfxoutputdrv_data from a successful open
// until close, and save moves sdata->line on between writes.
typedef struct iffdrv_data_s {
    FILE *fd;
    char *ext_filename;
    BYTE *data;
    BYTE *iff_data;
    unsigned int line;
    int iff_rowbytes;
} iffdrv_data_t;

// IFF numbers are big-endian: 320 (0x0140) is stored as 01 40.
static void put_be16(BYTE *p, unsigned int v)
{
    p[0] = (BYTE)(v >> 8);
    p[1] = (BYTE)v;
}

static void put_be32(BYTE *p, DWORD v)
{
    p[0] = (BYTE)(v >> 24);
    p[1] = (BYTE)(v >> 16);
    p[2] = (BYTE)(v >> 8);
    p[3] = (BYTE)v;
}

static void iffdrv_release(screenshot_t *screenshot)
{
    iffdrv_data_t *sdata = (iffdrv_data_t *)screenshot->gfxoutputdrv_data;
    lib_free(sdata->data);
    lib_free(sdata->iff_data);
    lib_free(sdata->ext_filename);
    lib_free(sdata);
    screenshot->gfxoutputdrv_data = nullptr;
}

static int iffdrv_open(screenshot_t *screenshot, const char *filename)
{
    // Eight planes can index no more than 256 colours. Tested before anything is allocated, so
    // there is nothing to release here.
    if (screenshot->palette->num_entries > 256) {
        log_error(LOG_PLAIN, "Max 256 colors supported.");
        return -1;
    }
    iffdrv_data_t *sdata = (iffdrv_data_t *)lib_calloc(1, sizeof(iffdrv_data_t));
    screenshot->gfxoutputdrv_data = sdata;
    sdata->line = 0;
    sdata->ext_filename = util_add_extension_const(filename, "iff");
    sdata->fd = std::fopen(sdata->ext_filename, "wb");
    if (sdata->fd == nullptr) {
        iffdrv_release(screenshot);
        return -1;
    }
    // Plane rows are padded to 16 bits: width 320 gives 40 bytes, 321 gives 42.
    sdata->iff_rowbytes = (int)(((screenshot->width + 15) / 16) * 2);
    DWORD body = (DWORD)sdata->iff_rowbytes * 8 * screenshot->height;

    // FORM and its type take 12 bytes, BMHD 8 + 20, CMAP 8 + 768, CAMG 8 + 4 and the BODY head 8,
    // together 836.
    BYTE header[836];
    std::memset(header, 0, sizeof(header));
    std::memcpy(header, "FORM", 4);
    // The FORM size leaves out its own tag and length field: 836 - 8 = 828, plus the body.
    put_be32(header + 4, body + 828);
    std::memcpy(header + 8, "ILBM", 4);
    std::memcpy(header + 12, "BMHD", 4);
    put_be32(header + 16, 20);
    put_be16(header + 20, screenshot->width);
    put_be16(header + 22, screenshot->height);
    // Number of planes. The compression byte at offset 30 stays zero, which marks the body as
    // uncompressed.
    header[28] = 8;
    put_be16(header + 36, screenshot->width);
    put_be16(header + 38, screenshot->height);
    std::memcpy(header + 40, "CMAP", 4);
    put_be32(header + 44, 768);
    for (unsigned int i = 0; i < screenshot->palette->num_entries; i++) {
        header[48 + 3 * i] = screenshot->palette->entries[i].red;
        header[48 + 3 * i + 1] = screenshot->palette->entries[i].green;
        header[48 + 3 * i + 2] = screenshot->palette->entries[i].blue;
    }
    std::memcpy(header + 816, "CAMG", 4);
    put_be32(header + 820, 4);
    std::memcpy(header + 828, "BODY", 4);
    put_be32(header + 832, body);

    if (std::fwrite(header, sizeof(header), 1, sdata->fd) != 1) {
        std::fclose(sdata->fd);
        iffdrv_release(screenshot);
        return -1;
    }
    // One byte per pixel of the padded width, 42 * 8 = 336 for width 321, because iffdrv_write
    // reads eight pixels for each byte it makes.
    sdata->data = (BYTE *)lib_calloc((size_t)sdata->iff_rowbytes * 8, 1);
    sdata->iff_data = (BYTE *)lib_calloc((size_t)sdata->iff_rowbytes, 1);
    return 0;
}

static int iffdrv_write(screenshot_t *screenshot)
{
    iffdrv_data_t *sdata = (iffdrv_data_t *)screenshot->gfxoutputdrv_data;
    screenshot->convert_line(screenshot, sdata->data, sdata->line, SCREENSHOT_MODE_PALETTE);
    unsigned int rowbytes = (unsigned int)sdata->iff_rowbytes;
    // ILBM interleaves by line: all planes of one line come before the next line.
    for (unsigned int plane = 0; plane < 8; plane++) {
        for (unsigned int k = 0; k < rowbytes; k++) {
            BYTE b = 0;
            for (unsigned int bit = 0; bit < 8; bit++) {
                // The leftmost pixel ends up in bit 7. Eight pixels of index 5 give 0xff in planes
                // 0 and 2 and 0x00 in the others.
                b = (BYTE)((b << 1) | ((sdata->data[8 * k + bit] >> plane) & 1));
            }
            sdata->iff_data[k] = b;
        }
        if (std::fwrite(sdata->iff_data, rowbytes, 1, sdata->fd) != 1) {
            return -1;
        }
    }
    return 0;
}

static int iffdrv_close(screenshot_t *screenshot)
{
    iffdrv_data_t *sdata = (iffdrv_data_t *)screenshot->gfxoutputdrv_data;
    int rc = std::fclose(sdata->fd) != 0 ? -1 : 0;
    iffdrv_release(screenshot);
    return rc;
}

static int iffdrv_save(screenshot_t *screenshot, const char *filename)
{
    if (iffdrv_open(screenshot, filename) < 0) {
        return -1;
    }
    int rc = 0;
    iffdrv_data_t *sdata = (iffdrv_data_t *)screenshot->gfxoutputdrv_data;
    for (sdata->line = 0; sdata->line < screenshot->height; sdata->line++) {
        if (iffdrv_write(screenshot) < 0) {
            rc = -1;
            break;
        }
    }
    // Runs after a failed write too, since close is what frees the state.
    if (iffdrv_close(screenshot) < 0) {
        rc = -1;
    }
    return rc;
}

static gfxoutputdrv_t iff_drv = {
    "IFF", "IFF screenshot", "iff", nullptr,
    iffdrv_open, iffdrv_close, iffdrv_write, iffdrv_save,
    nullptr, nullptr, nullptr, nullptr
};

void gfxoutput_init_iff(void)
{
    gfxoutput_register(&iff_drv);
}
