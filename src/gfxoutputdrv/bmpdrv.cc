/*
 * bmpdrv.cc - uncompressed Windows bitmap writer (1, 4, 8 or 24 bits per
 * pixel). The picture is kept in memory and written bottom row first at close.
 */
#include <cstdio>
#include <cstring>

#include "gfxoutputdrv/gfxoutput.h"
#include "lib.h"
#include "util.h"

// Turns the lines delivered by screenshot->convert_line into bitmap rows. Open picks the depth
// from the palette size, writes the headers and colour table, and allocates the buffers; write
// converts one line and packs it into its row; close writes the pixel block and frees everything.
// The state hangs off screenshot->gfxoutputdrv_data, so write and close need a successful open
// before them. Save runs the whole sequence.
typedef struct bmpdrv_data_s {
    FILE *fd;
    char *ext_filename;
    BYTE *data;
    BYTE *bmp_data;
    int line;
    unsigned int bpp;
} bmpdrv_data_t;

// Rows are padded to a multiple of four bytes, as the format requires. Ten pixels at 4 bpp need
// (40 + 7) / 8 = 5 bytes, which rounds up to 8.
static unsigned int bmp_row_length(const screenshot_t *s, unsigned int bpp)
{
    unsigned int bytes = (s->width * bpp + 7) / 8;
    return (bytes + 3) & ~3u;
}

static void put_le16(BYTE *p, unsigned int v)
{
    p[0] = (BYTE)v;
    p[1] = (BYTE)(v >> 8);
}

static void put_le32(BYTE *p, DWORD v)
{
    p[0] = (BYTE)v;
    p[1] = (BYTE)(v >> 8);
    p[2] = (BYTE)(v >> 16);
    p[3] = (BYTE)(v >> 24);
}

// Integer form of dpi / 0.0254, since 10000 / 254 equals 5000 / 127. For 96 dpi, 960000 >> 1 is
// 480000, and 480000 / 127 gives 3779.
static DWORD pixels_per_metre(unsigned int dpi)
{
    return ((DWORD)(dpi * 10000) >> 1) / 127;
}

// Does not close the file, so callers must fclose it first when it is open.
static void bmpdrv_release(screenshot_t *screenshot)
{
    bmpdrv_data_t *sdata = (bmpdrv_data_t *)screenshot->gfxoutputdrv_data;
    lib_free(sdata->data);
    lib_free(sdata->bmp_data);
    lib_free(sdata->ext_filename);
    lib_free(sdata);
    screenshot->gfxoutputdrv_data = nullptr;
}

static int bmpdrv_open(screenshot_t *screenshot, const char *filename)
{
    bmpdrv_data_t *sdata = (bmpdrv_data_t *)lib_calloc(1, sizeof(bmpdrv_data_t));
    screenshot->gfxoutputdrv_data = sdata;

    unsigned int n = screenshot->palette->num_entries;
    // Smallest depth that can index every palette entry: 16 colours give 4, 17 give 8. Above 256
    // the pixels carry their own colour and no table is written.
    sdata->bpp = n <= 2 ? 1 : n <= 16 ? 4 : n <= 256 ? 8 : 24;

    sdata->ext_filename = util_add_extension_const(filename, "bmp");
    sdata->fd = std::fopen(sdata->ext_filename, "wb");
    if (sdata->fd == nullptr) {
        bmpdrv_release(screenshot);
        return -1;
    }

    unsigned int palette_bytes = sdata->bpp == 24 ? 0 : 4 * n;
    unsigned int row = bmp_row_length(screenshot, sdata->bpp);
    BYTE header[54];
    std::memset(header, 0, sizeof(header));
    header[0] = 'B';
    header[1] = 'M';
    put_le32(header + 2, 54 + palette_bytes + screenshot->height * row);
    // Offset of the pixel data; with 16 colours it is 54 + 64 = 118.
    put_le32(header + 10, 54 + palette_bytes);
    put_le32(header + 14, 40);
    put_le32(header + 18, screenshot->width);
    // A positive height tells readers that the bottom row comes first, which must match the row
    // order in bmpdrv_write.
    put_le32(header + 22, screenshot->height);
    put_le16(header + 26, 1);
    put_le16(header + 28, sdata->bpp);
    put_le32(header + 38, pixels_per_metre(screenshot->dpi_x));
    put_le32(header + 42, pixels_per_metre(screenshot->dpi_y));
    put_le32(header + 46, sdata->bpp == 24 ? 0 : n);
    put_le32(header + 50, sdata->bpp == 24 ? 0 : n);

    int ok = std::fwrite(header, sizeof(header), 1, sdata->fd) == 1;
    if (ok && palette_bytes > 0) {
        BYTE *pal = (BYTE *)lib_calloc(palette_bytes, 1);
        for (unsigned int i = 0; i < n; i++) {
            // Table entries are blue, green, red and a fourth byte that stays zero.
            pal[4 * i] = screenshot->palette->entries[i].blue;
            pal[4 * i + 1] = screenshot->palette->entries[i].green;
            pal[4 * i + 2] = screenshot->palette->entries[i].red;
        }
        ok = std::fwrite(pal, palette_bytes, 1, sdata->fd) == 1;
        lib_free(pal);
    }
    if (!ok) {
        std::fclose(sdata->fd);
        bmpdrv_release(screenshot);
        return -1;
    }

    sdata->data = (BYTE *)lib_calloc(screenshot->width * 3 + 8, 1);
    // Has to start zeroed: the 1 and 4 bpp packers only OR bits in, and the padding at the end of
    // a row is never written.
    sdata->bmp_data = (BYTE *)lib_calloc((size_t)screenshot->height * row + 1, 1);
    sdata->line = 0;
    return 0;
}

static int bmpdrv_write(screenshot_t *screenshot)
{
    bmpdrv_data_t *sdata = (bmpdrv_data_t *)screenshot->gfxoutputdrv_data;
    // Calls past the last line do nothing and report success, which keeps the row index inside
    // bmp_data.
    if (sdata->line < 0 || (unsigned int)sdata->line >= screenshot->height) {
        return 0;
    }
    unsigned int row = bmp_row_length(screenshot, sdata->bpp);
    BYTE *dst = sdata->bmp_data + (size_t)(screenshot->height - 1 - (unsigned int)sdata->line) * row;
    const BYTE *p = sdata->data;
    unsigned int w = screenshot->width;

    screenshot->convert_line(screenshot, sdata->data, (unsigned int)sdata->line,
                             sdata->bpp == 24 ? SCREENSHOT_MODE_RGB24 : SCREENSHOT_MODE_PALETTE);
    switch (sdata->bpp) {
        case 1:
            for (unsigned int i = 0; i < w; i++) {
                if (p[i] != 0) {
                    // The leftmost pixel is the top bit: pixel 10 sets 0x80 >> 2 = 0x20 in byte 1.
                    dst[i / 8] |= (BYTE)(0x80 >> (i & 7));
                }
            }
            break;
        case 4:
            for (unsigned int i = 0; i < w; i++) {
                // Even pixels take the high nibble, odd ones the low nibble.
                dst[i / 2] |= (BYTE)((p[i] & 0x0f) << ((i & 1) ? 0 : 4));
            }
            break;
        case 8:
            std::memcpy(dst, p, w);
            break;
        default:
            for (unsigned int i = 0; i < w; i++) {
                // The converted line has red first, the file wants blue first.
                dst[3 * i] = p[3 * i + 2];
                dst[3 * i + 1] = p[3 * i + 1];
                dst[3 * i + 2] = p[3 * i];
            }
            break;
    }
    sdata->line++;
    return 0;
}

static int bmpdrv_close(screenshot_t *screenshot)
{
    bmpdrv_data_t *sdata = (bmpdrv_data_t *)screenshot->gfxoutputdrv_data;
    size_t size = (size_t)screenshot->height * bmp_row_length(screenshot, sdata->bpp);
    int rc = 0;
    // A failed write still falls through to fclose and release, so the state is gone whatever the
    // result.
    if (size > 0 && std::fwrite(sdata->bmp_data, size, 1, sdata->fd) != 1) {
        rc = -1;
    }
    if (std::fclose(sdata->fd) != 0) {
        rc = -1;
    }
    bmpdrv_release(screenshot);
    return rc;
}

static int bmpdrv_save(screenshot_t *screenshot, const char *filename)
{
    if (bmpdrv_open(screenshot, filename) < 0) {
        return -1;
    }
    // bmpdrv_write advances sdata->line itself; this loop only supplies the number of calls.
    for (unsigned int i = 0; i < screenshot->height; i++) {
        bmpdrv_write(screenshot);
    }
    return bmpdrv_close(screenshot);
}

static gfxoutputdrv_t bmp_drv = {
    "BMP", "BMP screenshot", "bmp", nullptr,
    bmpdrv_open, bmpdrv_close, bmpdrv_write, bmpdrv_save,
    nullptr, nullptr, nullptr, nullptr
};

void gfxoutput_init_bmp(void)
{
    gfxoutput_register(&bmp_drv);
}
