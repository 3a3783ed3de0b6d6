/*
 * pcxdrv.cc - run-length encoded 8-bit PCX writer with a 256-colour
 * palette trailer.
 */
#include <cstdio>
#include <cstring>

#include "gfxoutputdrv/gfxoutput.h"
#include "lib.h"
#include "log.h"
#include "util.h"

// Writes a picture as a PCX file, one line at a time. Open writes the fixed header, write converts
// a line to palette indices and appends its run-length code, and close adds the palette before
// shutting the file, so a file without close has no colours. The state lives in
// screenshot->gfxoutputdrv_data from a successful open until close. Save steps sdata->line and
// closes even after a failed write.
typedef struct pcxdrv_data_s {
    FILE *fd;
    char *ext_filename;
    BYTE *data;
    BYTE *pcx_data;
    unsigned int line;
} pcxdrv_data_t;

static void put_le16(BYTE *p, unsigned int v)
{
    p[0] = (BYTE)v;
    p[1] = (BYTE)(v >> 8);
}

static void pcxdrv_release(screenshot_t *screenshot)
{
    pcxdrv_data_t *sdata = (pcxdrv_data_t *)screenshot->gfxoutputdrv_data;
    lib_free(sdata->data);
    lib_free(sdata->pcx_data);
    lib_free(sdata->ext_filename);
    lib_free(sdata);
    screenshot->gfxoutputdrv_data = nullptr;
}

static int pcxdrv_open(screenshot_t *screenshot, const char *filename)
{
    // The palette trailer has room for 256 colours. Nothing is allocated yet, so a plain return is
    // enough.
    if (screenshot->palette->num_entries > 256) {
        log_error(LOG_PLAIN, "Max 256 colors supported.");
        return -1;
    }
    pcxdrv_data_t *sdata = (pcxdrv_data_t *)lib_calloc(1, sizeof(pcxdrv_data_t));
    screenshot->gfxoutputdrv_data = sdata;
    sdata->line = 0;
    sdata->ext_filename = util_add_extension_const(filename, "pcx");
    sdata->fd = std::fopen(sdata->ext_filename, "wb");
    if (sdata->fd == nullptr) {
        pcxdrv_release(screenshot);
        return -1;
    }
    BYTE header[128];
    std::memset(header, 0, sizeof(header));
    header[0] = 10;
    header[1] = 5;
    header[2] = 1;
    header[3] = 8;
    // The header holds the last column and row, not the size: 320 by 200 is stored as 319 and 199.
    put_le16(header + 8, screenshot->width - 1);
    put_le16(header + 10, screenshot->height - 1);
    put_le16(header + 12, screenshot->dpi_x);
    put_le16(header + 14, screenshot->dpi_y);
    // One plane of 8-bit indices, so a scan line is as many bytes long as it has pixels.
    header[65] = 1;
    put_le16(header + 66, screenshot->width);
    if (std::fwrite(header, sizeof(header), 1, sdata->fd) != 1) {
        std::fclose(sdata->fd);
        pcxdrv_release(screenshot);
        return -1;
    }
    sdata->data = (BYTE *)lib_calloc(screenshot->width + 1, 1);
    // Worst case is two bytes per pixel, when each is 192 or more and differs from its neighbour.
    sdata->pcx_data = (BYTE *)lib_calloc(2 * (size_t)screenshot->width + 2, 1);
    return 0;
}

// Appends one run and returns the new position. A byte with both top bits set is read as a count,
// so a single value from 192 up needs a count of one: 200 becomes c1 c8, while 100 is just 64.
// Five pixels of value 7 become c5 07. With n = 0 nothing is written, which occurs right after a
// full run was flushed.
static inline unsigned int pcx_emit(BYTE *out, unsigned int pos, BYTE v, unsigned int n)
{
    if (n == 1) {
        if (v >= 192) {
            out[pos++] = 0xc1;
        }
        out[pos++] = v;
    } else if (n >= 2) {
        out[pos++] = (BYTE)(0xc0 + n);
        out[pos++] = v;
    }
    return pos;
}

static int pcxdrv_write(screenshot_t *screenshot)
{
    pcxdrv_data_t *sdata = (pcxdrv_data_t *)screenshot->gfxoutputdrv_data;
    screenshot->convert_line(screenshot, sdata->data, sdata->line, SCREENSHOT_MODE_PALETTE);

    const BYTE *p = sdata->data;
    BYTE *out = sdata->pcx_data;
    unsigned int pos = 0;
    BYTE v = p[0];
    unsigned int n = 1;
    for (unsigned int i = 1; i < screenshot->width; i++) {
        if (p[i] == v) {
            n++;
            // The count has six bits, so 63 is the longest run. It goes out at once and counting
            // restarts with the same value: 70 equal pixels give ff v, then c7 v.
            if (n == 63) {
                out[pos++] = 0xff;
                out[pos++] = v;
                n = 0;
            }
        } else {
            pos = pcx_emit(out, pos, v, n);
            v = p[i];
            n = 1;
        }
    }
    // The last run is still pending here. Flushing it on each line keeps runs from crossing lines.
    pos = pcx_emit(out, pos, v, n);
    if (pos > 0 && std::fwrite(out, pos, 1, sdata->fd) != 1) {
        return -1;
    }
    return 0;
}

static int pcxdrv_close(screenshot_t *screenshot)
{
    pcxdrv_data_t *sdata = (pcxdrv_data_t *)screenshot->gfxoutputdrv_data;
    BYTE trailer[769];
    std::memset(trailer, 0, sizeof(trailer));
    // Marker byte of the palette. Readers look for it 769 bytes before the end of the file, so the
    // trailer must be written last.
    trailer[0] = 12;
    for (unsigned int i = 0; i < screenshot->palette->num_entries && i < 256; i++) {
        trailer[1 + 3 * i] = screenshot->palette->entries[i].red;
        trailer[1 + 3 * i + 1] = screenshot->palette->entries[i].green;
        trailer[1 + 3 * i + 2] = screenshot->palette->entries[i].blue;
    }
    int rc = std::fwrite(trailer, sizeof(trailer), 1, sdata->fd) == 1 ? 0 : -1;
    // Buffered data may fail to reach the disk only now, so this result counts too.
    if (std::fclose(sdata->fd) != 0) {
        rc = -1;
    }
    pcxdrv_release(screenshot);
    return rc;
}

static int pcxdrv_save(screenshot_t *screenshot, const char *filename)
{
    if (pcxdrv_open(screenshot, filename) < 0) {
        return -1;
    }
    int rc = 0;
    pcxdrv_data_t *sdata = (pcxdrv_data_t *)screenshot->gfxoutputdrv_data;
    for (sdata->line = 0; sdata->line < screenshot->height; sdata->line++) {
        if (pcxdrv_write(screenshot) < 0) {
            rc = -1;
            break;
        }
    }
    if (pcxdrv_close(screenshot) < 0) {
        rc = -1;
    }
    return rc;
}

static gfxoutputdrv_t pcx_drv = {
    "PCX", "PCX screenshot", "pcx", nullptr,
    pcxdrv_open, pcxdrv_close, pcxdrv_write, pcxdrv_save,
    nullptr, nullptr, nullptr, nullptr
};

void gfxoutput_init_pcx(void)
{
    gfxoutput_register(&pcx_drv);
}
