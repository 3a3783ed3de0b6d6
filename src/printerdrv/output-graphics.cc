/*
 * output-graphics.cc - the "graphics" output: dot rows ('*' a dot, other
 * characters paper, byte 10 ends a row) collected into BMP pages.
 *
 * Pages are named after the slot's text device plus a page number, "01"
 * first; the numbers go on across opens within one run ("99", "100", ...).
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "arch/unix/gp2x/ui.h"
#include "gfxoutputdrv/gfxoutput.h"
#include "lib.h"
#include "log.h"
#include "printerdrv/printer-parts.h"
#include "resources.h"
#include "screenshot.h"

namespace {

// Collects printer dots into one row buffer per slot and writes each finished row to a BMP page.
// Opening a slot only prepares its buffer and page geometry; the page itself is opened when its
// first row ends. A full page is closed at once, and closing the slot pads an unfinished one with
// blank rows. The image driver gets its pixels through a callback that reads the slot's row
// buffer, so it has to convert a row during the write call, before the buffer is wiped.
struct output_gfx_t {
    gfxoutputdrv_t *gfxoutputdrv = nullptr;
    screenshot_t screenshot{};
    std::vector<BYTE> line;
    std::string filename;
    bool isopen = false;
    unsigned int line_pos = 0;
    unsigned int line_no = 0;
    unsigned int page_no = 0;
};

output_gfx_t output_gfx[PRINTER_SLOTS];

// The callback receives no slot number, so it finds the slot by comparing addresses with the
// screenshot embedded in each array element. The driver must therefore be given that very object,
// not a copy; an unknown one is ignored.
void output_graphics_line_data(screenshot_t *screenshot, BYTE *data, unsigned int row, int mode)
{
    (void)row;
    const output_gfx_t *o = nullptr;
    for (const output_gfx_t &g : output_gfx) {
        if (&g.screenshot == screenshot) {
            o = &g;
        }
    }
    if (o == nullptr) {
        return;
    }
    const palette_entry_t *dot = &screenshot->palette->entries[0];
    const palette_entry_t *paper = &screenshot->palette->entries[1];
    unsigned int w = screenshot->width;
    switch (mode) {
        case SCREENSHOT_MODE_PALETTE:
            for (unsigned int i = 0; i < w; i++) {
                // This mode stores palette entry numbers, 0 for a dot and 1 for paper, the same
                // two entries the RGB modes take their colours from.
                data[i] = o->line[i] == '*' ? 0 : 1;
            }
            break;
        case SCREENSHOT_MODE_RGB32:
        case SCREENSHOT_MODE_RGB24: {
            // At step 4, column 2 fills bytes 8 to 10 and clears byte 11; at step 3 it fills bytes
            // 6 to 8.
            unsigned int step = mode == SCREENSHOT_MODE_RGB32 ? 4 : 3;
            for (unsigned int i = 0; i < w; i++) {
                const palette_entry_t *e = o->line[i] == '*' ? dot : paper;
                data[step * i] = e->red;
                data[step * i + 1] = e->green;
                data[step * i + 2] = e->blue;
                if (step == 4) {
                    data[step * i + 3] = 0;
                }
            }
            break;
        }
        default:
            log_error(LOG_DISCARD, "Invalid mode %i.", mode);
            break;
    }
}

std::string page_base(unsigned int prnr)
{
    static const char *const dev_setting[PRINTER_SLOTS] = {
        "Printer4TextDevice", "Printer5TextDevice", "PrinterUserportTextDevice"
    };
    int dev = 0;
    const char *name = nullptr;
    if (resources_get_int(dev_setting[prnr], &dev) == 0) {
        // The slot's setting counts from 0 but the device names count from 1, so value 0 reads
        // PrinterTextDevice1. A missing or empty name falls back to "prngfx".
        resources_get_string_sprintf("PrinterTextDevice%d", &name, dev + 1);
    }
    return name != nullptr && name[0] != 0 ? name : "prngfx";
}

void output_graphics_close(unsigned int prnr);

int output_graphics_open(unsigned int prnr, output_parameter_t *p)
{
    output_gfx_t &o = output_gfx[prnr];
    if (o.isopen) {
        /* A page left open by an earlier open is finished first. */
        output_graphics_close(prnr);
    }
    // The old page has to be finished before this point, since closing it still uses the slot's
    // previous driver, geometry and file name.
    o.gfxoutputdrv = gfxoutput_get_driver("BMP");
    // Two palette entries are required because the line callback uses entries 0 and 1, and a zero
    // width would leave no cell for a byte to go into.
    if (o.gfxoutputdrv == nullptr || p->maxcol == 0 || p->palette == nullptr
        || p->palette->num_entries < 2) {
        return -1;
    }
    o.filename = page_base(prnr);
    o.screenshot = screenshot_t{};
    o.screenshot.width = p->maxcol;
    o.screenshot.height = p->maxrow;
    o.screenshot.dpi_x = p->dpi_x;
    o.screenshot.dpi_y = p->dpi_y;
    o.screenshot.palette = p->palette;
    o.screenshot.y_offset = 0;
    o.screenshot.convert_line = output_graphics_line_data;
    o.line.assign(p->maxcol, ' ');
    o.isopen = false;
    o.line_pos = 0;
    o.line_no = 0;
    return 0;
}

int write_row(output_gfx_t &o)
{
    o.gfxoutputdrv->write(&o.screenshot);
    std::fill(o.line.begin(), o.line.end(), ' ');
    o.line_pos = 0;
    o.line_no++;
    return 0;
}

int close_page(output_gfx_t &o)
{
    o.isopen = false;
    if (o.gfxoutputdrv->close(&o.screenshot) < 0) {
        ui_error("Cannot write printer page %s%02u.bmp: %s.", o.filename.c_str(), o.page_no,
                 std::strerror(errno));
        return -1;
    }
    return 0;
}

int output_graphics_putc(unsigned int prnr, BYTE b)
{
    output_gfx_t &o = output_gfx[prnr];
    if (o.line.empty() || o.gfxoutputdrv == nullptr) {
        return -1;
    }
    if (b != 10) {
        o.line[o.line_pos] = b;
        // The position stops at the last column. With 480 columns, byte 481 and later ones of the
        // same row overwrite cell 479, so the index never leaves the buffer.
        if (o.line_pos < o.line.size() - 1) {
            o.line_pos++;
        }
        return 0;
    }
    // The page is opened at a row end, not when the slot opens, so a page filled exactly does not
    // start an empty one. With a height of 3, seven rows give two full pages and a third holding
    // one row, which the close pads.
    if (!o.isopen) {
        o.page_no++;
        char *name = lib_msprintf("%s%02u", o.filename.c_str(), o.page_no);
        int r = o.gfxoutputdrv->open(&o.screenshot, name);
        if (r < 0) {
            ui_error("Cannot open printer page %s.bmp: %s.", name, std::strerror(errno));
        }
        lib_free(name);
        if (r < 0) {
            return -1;
        }
        o.isopen = true;
        o.line_no = 0;
    }
    write_row(o);
    if (o.line_no >= o.screenshot.height) {
        return close_page(o);
    }
    return 0;
}

void output_graphics_close(unsigned int prnr)
{
    output_gfx_t &o = output_gfx[prnr];
    if (o.isopen) {
        // An open page has room for at least one more row, because a full one is closed as soon as
        // its last row is written. This row carries the dots still waiting for their byte 10.
        write_row(o);
        while (o.line_no < o.screenshot.height) {
            write_row(o);
        }
        close_page(o);
    }
    o.filename.clear();
}

int output_graphics_getc(unsigned int prnr, BYTE *b)
{
    (void)prnr; (void)b;
    return 0;
}

int output_graphics_flush(unsigned int prnr)
{
    (void)prnr;
    return 0;
}

} // namespace

int output_graphics_init_resources(void)
{
    static const output_select_t graphics = { "graphics", output_graphics_open,
                                              output_graphics_close, output_graphics_putc,
                                              output_graphics_getc, output_graphics_flush };
    output_select_register(&graphics);
    return 0;
}

int output_graphics_init_cmdline_options(void)
{
    return 0;
}

void output_graphics_init(void)
{
    for (output_gfx_t &o : output_gfx) {
        // An empty row buffer makes output_graphics_putc return -1 until the slot is opened.
        o.line.clear();
        o.filename.clear();
        o.line_pos = 0;
    }
}

void output_graphics_reset(void)
{
}

void output_graphics_shutdown(void)
{
    for (unsigned int i = 0; i < PRINTER_SLOTS; i++) {
        // Closing comes before the buffer is released because padding an open page still writes
        // rows from it.
        output_graphics_close(i);
        output_gfx[i].line.clear();
        output_gfx[i].line.shrink_to_fit();
    }
}
