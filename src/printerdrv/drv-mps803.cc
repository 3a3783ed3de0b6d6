/*
 * drv-mps803.cc - the "mps803" printer driver: the Commodore MPS-803
 * dot-matrix printer with its 512-glyph character ROM and bit-image mode.
 *
 * A print line is 480 dot columns by 7 dot rows; each finished line goes
 * to the output as 7 rows of '*' and ' ' (each ended by byte 10), plus
 * three blank rows of line spacing outside bit-image mode. Dots that fall
 * past column 479 are dropped.
 */
#include <array>
#include <cstring>

#include "log.h"
#include "palette.h"
#include "printerdrv/printer-parts.h"
#include "sysfile.h"

namespace {

// Turns each slot's byte stream into dots in a line buffer and writes finished lines as text rows.
// mps_putc is the state machine: it first completes pending parameters, then takes dot columns in
// bit-image mode, then control codes, and last draws glyphs from the charset. The state in
// drv_mps803 outlives open and close, while charset and palette are shared by the slots.
// print_line does not erase the dots, so its callers follow it with clear_line.
constexpr int kCols = 480;
constexpr int kRows = 7;
// Each glyph has 7 row bytes and the business set starts at glyph 256, so the last byte print_char
// can read is (255 + 256) * 7 + 6 = 3583, the end of the array.
constexpr int kCharsetSize = 512 * 7;

enum : int {
    MPS_REVERSE = 1,
    MPS_BUSINESS = 2,
    MPS_GRAPHICS = 4,
    MPS_DOUBLE = 8,
    MPS_REPEAT = 16,
    MPS_ESC = 32,
};

// bitcnt counts the dot columns since bit-image mode or a repeat began, and repeatn is how many
// further copies end_graphics makes of them. tab counts the parameter bytes still awaited; tabc
// collects them.
struct mps_t {
    BYTE line[kCols][kRows];
    int bitcnt;
    int repeatn;
    int pos;
    int tab;
    BYTE tabc[3];
    int mode;
};

mps_t drv_mps803[PRINTER_SLOTS];
std::array<BYTE, kCharsetSize> charset;
palette_t *palette;
log_t drv803_log = LOG_PLAIN;

void set_dot(mps_t &p, int col, int row, int on)
{
    if (col >= 0 && col < kCols) {
        p.line[col][row] = (BYTE)(on ? 1 : 0);
    }
}

int get_dot(const mps_t &p, int col, int row)
{
    return col >= 0 && col < kCols ? p.line[col][row] : 0;
}

void print_line(mps_t &p, unsigned int prnr)
{
    char row_text[kCols + 1];
    for (int r = 0; r < kRows; r++) {
        for (int c = 0; c < kCols; c++) {
            row_text[c] = p.line[c][r] ? '*' : ' ';
        }
        for (int c = 0; c < kCols; c++) {
            output_select_putc(prnr, (BYTE)row_text[c]);
        }
        output_select_putc(prnr, 10);
    }
    // Bit-image lines leave out the spacing, so that the dot rows of successive lines touch.
    if (!(p.mode & MPS_GRAPHICS)) {
        for (int i = 0; i < 3; i++) {
            output_select_putc(prnr, 10);
        }
    }
    p.pos = 0;
}

void clear_line(mps_t &p)
{
    std::memset(p.line, 0, sizeof p.line);
}

void print_char(mps_t &p, int c)
{
    if (p.mode & MPS_BUSINESS) {
        c += 256;
    }
    for (int y = 0; y < kRows; y++) {
        BYTE row = charset[(size_t)c * 7 + (size_t)y];
        for (int x = 0; x < 6; x++) {
            // Bit 7 is the leftmost dot and the two lowest bits are unused. Six columns a
            // character give 480 / 6 = 80 characters a line.
            int on = (row >> (7 - x)) & 1;
            if (p.mode & MPS_REVERSE) {
                on = !on;
            }
            if (p.mode & MPS_DOUBLE) {
                set_dot(p, p.pos + 2 * x, y, on);
                set_dot(p, p.pos + 2 * x + 1, y, on);
            } else {
                set_dot(p, p.pos + x, y, on);
            }
        }
    }
    p.pos += (p.mode & MPS_DOUBLE) ? 12 : 6;
}

void end_graphics(mps_t &p)
{
    if (!(p.mode & MPS_GRAPHICS)) {
        return;
    }
    if (p.repeatn != 0) {
        // The columns to repeat are already drawn once and end at pos. With bitcnt 2 and repeatn
        // 3, the pair at pos - 2 is copied three times and pos grows by 6.
        int start = p.pos - p.bitcnt;
        for (int n = 0; n < p.repeatn; n++) {
            for (int i = 0; i < p.bitcnt; i++) {
                for (int y = 0; y < kRows; y++) {
                    set_dot(p, p.pos + i, y, get_dot(p, start + i, y));
                }
            }
            p.pos += p.bitcnt;
        }
    }
    p.mode &= ~MPS_GRAPHICS;
}

// Stops at the first non-digit: '1' '2' gives 12, while '5' and a space give 5.
int decimal_tab(const BYTE *t)
{
    int v = 0;
    for (int i = 0; i < 2 && t[i] >= '0' && t[i] <= '9'; i++) {
        v = v * 10 + (t[i] - '0');
    }
    return v;
}

void mps_putc(mps_t &p, unsigned int prnr, BYTE b)
{
    // A full line is printed only when another byte arrives, before that byte is looked at.
    if (p.pos > kCols - 1) {
        print_line(p, prnr);
        clear_line(p);
    }
    // Parameters are taken before control codes are decoded, so the value 13 can be part of a
    // position. After ESC the two bytes form a dot column, 1 and 4 giving 260; otherwise they are
    // digits, '1' '2' giving 12 * 6 = 72.
    if (p.tab > 0) {
        p.tabc[2 - p.tab] = b;
        if (--p.tab == 0) {
            if (p.mode & MPS_ESC) {
                p.pos = p.tabc[0] * 256 + p.tabc[1];
            } else {
                p.pos = decimal_tab(p.tabc) * 6;
            }
            p.mode &= ~MPS_ESC;
        }
        return;
    }
    // ESC matters only directly before 16; another byte cancels it and is then handled as usual.
    if ((p.mode & MPS_ESC) && b != 16) {
        p.mode &= ~MPS_ESC;
    }
    if (p.mode & MPS_REPEAT) {
        p.repeatn = b;
        p.mode &= ~MPS_REPEAT;
        return;
    }
    if ((p.mode & MPS_GRAPHICS) && (b & 0x80)) {
        for (int y = 0; y < kRows; y++) {
            set_dot(p, p.pos, y, (b >> (6 - y)) & 1);
        }
        p.pos++;
        p.bitcnt++;
        return;
    }
    switch (b) {
        case 8: p.mode |= MPS_GRAPHICS; p.bitcnt = 0; return;
        case 10: print_line(p, prnr); clear_line(p); return;
        case 13:
            p.pos = 0;
            p.mode &= ~MPS_BUSINESS;
            print_line(p, prnr);
            clear_line(p);
            return;
        case 14: p.mode |= MPS_DOUBLE; end_graphics(p); return;
        case 15: p.mode &= ~MPS_DOUBLE; end_graphics(p); return;
        case 16: p.tab = 2; return;
        case 17: p.mode &= ~MPS_BUSINESS; return;
        case 18: p.mode |= MPS_REVERSE; return;
        case 26: p.mode |= MPS_REPEAT; p.bitcnt = 0; p.repeatn = 0; return;
        case 27: p.mode |= MPS_ESC; return;
        case 145: p.mode |= MPS_BUSINESS; return;
        case 146: p.mode &= ~MPS_REVERSE; return;
        default: break;
    }
    if (!(p.mode & MPS_GRAPHICS)) {
        print_char(p, b);
    }
}

int drv_mps803_open(unsigned int prnr, unsigned int secondary)
{
    if (secondary == 7) {
        drv_mps803[prnr].mode |= MPS_BUSINESS;
    }
    output_parameter_t par = { kCols, 594, 72, 72, palette };
    return output_select_open(prnr, &par);
}

void drv_mps803_close(unsigned int prnr, unsigned int secondary)
{
    (void)secondary;
    output_select_close(prnr);
}

int drv_mps803_putc(unsigned int prnr, unsigned int secondary, BYTE b)
{
    (void)secondary;
    mps_putc(drv_mps803[prnr], prnr, b);
    return 0;
}

int drv_mps803_getc(unsigned int prnr, unsigned int secondary, BYTE *b)
{
    (void)secondary;
    return output_select_getc(prnr, b);
}

int drv_mps803_flush(unsigned int prnr, unsigned int secondary)
{
    (void)secondary;
    return output_select_flush(prnr);
}

int drv_mps803_formfeed(unsigned int prnr)
{
    (void)prnr;
    return 0;
}

} // namespace

int drv_mps803_init_resources(void)
{
    static const driver_select_t mps803 = { "mps803", drv_mps803_open, drv_mps803_close,
                                            drv_mps803_putc, drv_mps803_getc,
                                            drv_mps803_flush, drv_mps803_formfeed };
    driver_select_register(&mps803);
    return 0;
}

int drv_mps803_init(void)
{
    static const char *const names[] = { "Black", "White" };
    drv803_log = log_open("MPS-803");
    for (mps_t &p : drv_mps803) {
        std::memset(&p, 0, sizeof p);
    }
    charset.fill(0);
    // A missing charset is not fatal: the glyph rows read as zero and bit-image printing still
    // works. A palette failure below does return -1.
    if (sysfile_load("mps803", charset.data(), kCharsetSize, kCharsetSize) < 0) {
        log_error(drv803_log, "Could not load MPS-803 charset '%s'.", "mps803");
        charset.fill(0);
    }
    palette_free(palette);
    palette = palette_create(2, names);
    if (palette == nullptr) {
        return -1;
    }
    if (palette_load("mps803.kpl", palette) < 0) {
        log_error(drv803_log, "Cannot load palette file `%s'.", "mps803.kpl");
        return -1;
    }
    return 0;
}

void drv_mps803_shutdown(void)
{
    palette_free(palette);
    palette = nullptr;
}

palette_t *drv_mps803_palette(void)
{
    return palette;
}
