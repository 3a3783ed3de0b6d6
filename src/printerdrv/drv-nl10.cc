/*
 * drv-nl10.cc - the "nl10" printer driver: a Star NL-10 with its Commodore
 * interface, drawn into a 145 x 2432 pixel band (300 dpi) and handed out
 * row by row, 3172 rows a page.
 *
 * Two command sets: Commodore mode (after reset) and escape-code mode
 * (Star/Epson codes); escape sequences work in both. Dots outside the band
 * are dropped; a macro or quote-mode string never replays another one.
 */
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "lib.h"
#include "log.h"
#include "palette.h"
#include "printerdrv/printer-parts.h"
#include "sysfile.h"

namespace {

// Interprets printer codes for each slot and draws the result as pixels into a band that starts at
// the current print line. print_char takes each byte: it sends graphics data to draw_graphics,
// expands quoted control codes, keeps the margins, and stores the rest in esc for handle and
// handle_esc, which act once a sequence is complete. Drawing advances pos_x; linefeed and formfeed
// push band rows to the output and count them against the page. The ROM, glyph tables and palette
// are shared by the slots, and drv_nl10_init must load them before printing.
constexpr int kBandRows = 145;
// The default margins are 16 and 2416, so 2400 pixels hold 80 characters of 30. The 16 spare
// columns on each side take dots that spread beyond a margin.
constexpr int kBandCols = 2432;
constexpr int kPageRows = 3172;
constexpr int kRomSize = 0x8000;
// 200 draft glyphs of 12 bytes end at ROM offset 2400, where the NLQ data read by build_nlq_tables
// begins. A draft glyph is an attribute byte and 11 columns; an NLQ glyph is an attribute byte and
// two sets of 23 columns, 47 bytes.
constexpr int kNlqGlyphs = 200;
constexpr int kNlqSize = 47;
constexpr int kDraftSize = 12;

// The bit positions matter: print_glyph masks with 0xf8 to keep bits 3 to 7, from M_DOUBLE to
// M_SUB. M_DOUBLE_LINE lasts until the next carriage return, while M_DOUBLE stays until a code
// clears it.
enum : int {
    M_NLQ = 0x1,
    M_ELITE = 0x2,
    M_CONDENSED = 0x4,
    M_DOUBLE = 0x8,
    M_DOUBLE_LINE = 0x10,
    M_UNDERLINE = 0x20,
    M_SUPER = 0x40,
    M_SUB = 0x80,
    M_ITALIC = 0x100,
    M_DSTRIKE = 0x200,
    M_EMPH = 0x400,
    M_PROP = 0x800,
    M_DOWNLOAD = 0x1000,
    M_ESCMODE = 0x2000,
    M_LOWER = 0x4000,
    M_REVERSE = 0x8000,
    M_QUOTE = 0x10000,
    M_SLASHZERO = 0x20000,
};

struct nl10_t {
    BYTE esc[60];
    // Number of bytes held of an unfinished sequence; 0 means that the next byte starts a new
    // command.
    BYTE esc_ctr;
    std::vector<BYTE> line;
    // Both tab lists end at the first zero. The 41st byte keeps that zero behind a full list of 40
    // stops.
    BYTE htabs[41];
    BYTE vtabs[41];
    BYTE macro[16];
    BYTE mapping[256];
    std::vector<BYTE> char_ram;
    std::vector<BYTE> char_ram_nlq;
    BYTE expand;
    BYTE expand_half;
    int marg_l, marg_r, marg_t, marg_b;
    int mapping_intl_id;
    // pos_x is the pixel column. pos_y counts line spacing units, and pos_y_pix counts the rows
    // already written on this page.
    int pos_x, pos_y, pos_y_pix;
    int col_nr, line_nr;
    int isopen;
    int mode;
    // gfx_mode 0 is text. Modes 1 to 6 take the next gfx_count bytes as raw dots; modes with bit 7
    // set are the Commodore ones, which stay on until a control code ends them. Mode 0x82 uses
    // gfx_count as a column counter instead.
    int gfx_mode, gfx_count;
    int linespace;
    int dl_code;
    bool replaying;
};

nl10_t drv_nl10[PRINTER_SLOTS];
std::array<BYTE, kRomSize> rom;
std::vector<BYTE> drv_nl10_charset_nlq;
std::vector<BYTE> drv_nl10_charset_nlq_italic;
palette_t *palette;
log_t nl10_log = LOG_PLAIN;

BYTE drv_nl10_charset_mapping[3][256];

/* National replacements at codes $23 $24 $40 $5B $5C $5D $7B $7C $7D $7E $DB $DC $DD $DE. */
const BYTE intl_codes[14] = { 0x23, 0x24, 0x40, 0x5b, 0x5c, 0x5d, 0x7b,
                              0x7c, 0x7d, 0x7e, 0xdb, 0xdc, 0xdd, 0xde };
const BYTE drv_nl10_charset_mapping_intl[3][8][14] = {
    {
        { 0x23, 0x24, 0x40, 0x5b, 0x5c, 0x5d, 0x7b, 0x7c, 0x7d, 0x7e, 0x81, 0x82, 0x83, 0x84 },
        { 0x23, 0x24, 0x40, 0x5b, 0x5c, 0x5d, 0x7b, 0x7c, 0x7d, 0x7e, 0x7b, 0x7c, 0x7d, 0x7e },
        { 0x23, 0x24, 0x10, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x11, 0x1a, 0x1b, 0x1c, 0x11 },
        { 0x23, 0x24, 0x40, 0x12, 0x14, 0x0d, 0x13, 0x15, 0x0e, 0x7e, 0x13, 0x15, 0x0e, 0x7e },
        { 0x23, 0x24, 0x00, 0x05, 0x0f, 0x10, 0x1e, 0x02, 0x01, 0x16, 0x1e, 0x02, 0x01, 0x16 },
        { 0x23, 0x0b, 0x1d, 0x17, 0x18, 0x0d, 0x1a, 0x1b, 0x0e, 0x1c, 0x1a, 0x1b, 0x0e, 0x1c },
        { 0x23, 0x24, 0x40, 0x05, 0x5c, 0x1e, 0x00, 0x03, 0x01, 0x04, 0x00, 0x03, 0x01, 0x04 },
        { 0x0c, 0x24, 0x40, 0x07, 0x09, 0x08, 0x16, 0x0a, 0x7d, 0x7e, 0x16, 0x0a, 0x7d, 0x7e },
    },
    {
        { 0x23, 0x24, 0x40, 0x5b, 0x06, 0x5d, 0xa1, 0xa2, 0xa3, 0xa4, 0xa1, 0xa2, 0xa3, 0xa4 },
        { 0x23, 0x24, 0x40, 0x5b, 0x5c, 0x5d, 0xa1, 0xa2, 0xa3, 0xa4, 0xa1, 0xa2, 0xa3, 0xa4 },
        { 0x23, 0x24, 0x10, 0x17, 0x18, 0x19, 0xa1, 0xa2, 0xa3, 0xa4, 0xa1, 0xa2, 0xa3, 0xa4 },
        { 0x23, 0x24, 0x40, 0x12, 0x14, 0x0d, 0xa1, 0xa2, 0xa3, 0xa4, 0xa1, 0xa2, 0xa3, 0xa4 },
        { 0x23, 0x24, 0x00, 0x05, 0x0f, 0x10, 0xa1, 0xa2, 0xa3, 0xa4, 0xa1, 0xa2, 0xa3, 0xa4 },
        { 0x23, 0x0b, 0x1d, 0x17, 0x18, 0x0d, 0xa1, 0xa2, 0xa3, 0xa4, 0xa1, 0xa2, 0xa3, 0xa4 },
        { 0x23, 0x24, 0x40, 0x05, 0x5c, 0x1e, 0xa1, 0xa2, 0xa3, 0xa4, 0xa1, 0xa2, 0xa3, 0xa4 },
        { 0x0c, 0x24, 0x40, 0x07, 0x09, 0x08, 0xa1, 0xa2, 0xa3, 0xa4, 0xa1, 0xa2, 0xa3, 0xa4 },
    },
    {
        { 0x23, 0x24, 0x40, 0x5b, 0x06, 0x5d, 0x81, 0x82, 0x83, 0x84, 0x81, 0x82, 0x83, 0x84 },
        { 0x23, 0x24, 0x40, 0x5b, 0x5c, 0x5d, 0x7b, 0x7c, 0x7d, 0x7e, 0x7b, 0x7c, 0x7d, 0x7e },
        { 0x23, 0x24, 0x10, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x11, 0x1a, 0x1b, 0x1c, 0x11 },
        { 0x23, 0x24, 0x40, 0x12, 0x14, 0x0d, 0x13, 0x15, 0x0e, 0x7e, 0x13, 0x15, 0x0e, 0x7e },
        { 0x23, 0x24, 0x00, 0x05, 0x0f, 0x10, 0x1e, 0x02, 0x01, 0x16, 0x1e, 0x02, 0x01, 0x16 },
        { 0x23, 0x0b, 0x1d, 0x17, 0x18, 0x0d, 0x1a, 0x1b, 0x0e, 0x1c, 0x1a, 0x1b, 0x0e, 0x1c },
        { 0x23, 0x24, 0x40, 0x05, 0x5c, 0x1e, 0x00, 0x03, 0x01, 0x04, 0x00, 0x03, 0x01, 0x04 },
        { 0x0c, 0x24, 0x40, 0x07, 0x09, 0x08, 0x16, 0x0a, 0x7d, 0x7e, 0x16, 0x0a, 0x7d, 0x7e },
    },
};

constexpr BYTE kNone = 255;

// Maps a character code to a glyph number for escape-code mode; kNone marks codes without a glyph.
// The single exceptions must be tested before the ranges around them: 0xa9 gives 0xc7, not 0xa9 +
// 6. Codes 0xe1 to 0xfe mostly repeat 0xa1 to 0xbe, since 0xe1 - 58 and 0xa1 + 6 are both 0xa7.
BYTE base_glyph_escape(int c)
{
    if (c < 0x20 || (c >= 0x80 && c <= 0x9f)) return kNone;
    if (c <= 0x7e) return (BYTE)c;
    if (c == 0x7f || c == 0xa0 || c == 0xe0) return 0x20;
    if (c == 0xa9 || c == 0xe9) return 0xc7;
    if (c <= 0xbf) return (BYTE)(c + 6);
    if (c == 0xc0) return 0x86;
    if (c <= 0xda) return (BYTE)(c - 128);
    if (c <= 0xdf) return (BYTE)(c - 90);
    if (c == 0xff) return 0x84;
    return (BYTE)(c - 58);
}

// The same for Commodore mode with capitals and graphics. The graphics at 0x61 and 0xc1 share a
// glyph: 0x61 + 38 and 0xc1 - 58 are both 0x87.
BYTE base_glyph_upper(int c)
{
    if (c < 0x20 || (c >= 0x80 && c <= 0x9f)) return kNone;
    if (c == 0x5c) return 6;
    if (c <= 0x5d) return (BYTE)c;
    if (c <= 0x5f) return (BYTE)(c + 33);
    if (c <= 0x7f) return (BYTE)(c + 38);
    if (c == 0xa0 || c == 0xe0) return 0x20;
    if (c <= 0xbf) return (BYTE)(c + 6);
    if (c == 0xff) return 0xa4;
    return (BYTE)(c - 58);
}

// The same for Commodore mode with small letters. The letter cases trade places, so 0x41 gives
// glyph 0x61 and 0x61 gives 0x41; codes outside 0x20 to 0x7f follow the escape-mode table.
BYTE base_glyph_lower(int c)
{
    if (c < 0x20 || c > 0x7f) return base_glyph_escape(c);
    if (c <= 0x40 || c == 0x5b || c == 0x5d) return (BYTE)c;
    if (c <= 0x5a) return (BYTE)(c + 32);
    if (c == 0x5c) return 6;
    if (c <= 0x5f) return (BYTE)(c + 33);
    if (c == 0x60) return 0x86;
    if (c <= 0x7a) return (BYTE)(c - 32);
    return (BYTE)(c + 6);
}

void build_base_mappings()
{
    for (int c = 0; c < 256; c++) {
        drv_nl10_charset_mapping[0][c] = base_glyph_escape(c);
        drv_nl10_charset_mapping[1][c] = base_glyph_upper(c);
        drv_nl10_charset_mapping[2][c] = base_glyph_lower(c);
    }
}

// Rebuilds the slot's code-to-glyph table from the mode bits, so it must run again after
// M_ESCMODE, M_LOWER or M_SLASHZERO changes. Escape-code mode takes precedence over M_LOWER.
// variant is remembered so that such a rebuild keeps the national set.
void init_mapping(nl10_t &nl, int variant)
{
    int t = (nl.mode & M_ESCMODE) ? 0 : (nl.mode & M_LOWER) ? 2 : 1;
    nl.mapping_intl_id = variant;
    std::memcpy(nl.mapping, drv_nl10_charset_mapping[t], 256);
    for (int i = 0; i < 14; i++) {
        // The national glyphs overwrite entries of the base table and so must come after the copy.
        // With table 0 and variant 7, code 0x23 becomes glyph 0x0c.
        nl.mapping[intl_codes[i]] = drv_nl10_charset_mapping_intl[t][variant & 7][i];
    }
    if (nl.mode & M_SLASHZERO) {
        nl.mapping[0x30] = 0x1f;
    }
}

/* ---- page model ---- */

void set_px(nl10_t &nl, int x, int y)
{
    if (x >= 0 && x < kBandCols && y >= 0 && y < kBandRows) {
        nl.line[(size_t)y * kBandCols + (size_t)x] = 1;
    }
}

// A dot three pixels wide and high, centred on x. draw_block covers x and x + 1 instead and is
// thus centred half a pixel further right; the glyph code uses it for columns that fall between
// two pixels.
void draw_plus(nl10_t &nl, int x, int y)
{
    set_px(nl, x, y);
    set_px(nl, x - 1, y + 1);
    set_px(nl, x, y + 1);
    set_px(nl, x + 1, y + 1);
    set_px(nl, x, y + 2);
}

void draw_block(nl10_t &nl, int x, int y)
{
    for (int r = 0; r < 3; r++) {
        set_px(nl, x, y + r);
        set_px(nl, x + 1, y + r);
    }
}

void output_blank_row(unsigned int prnr)
{
    output_select_putc(prnr, 10);
}

void output_band_row(nl10_t &nl, unsigned int prnr, int row)
{
    const BYTE *p = &nl.line[(size_t)row * kBandCols];
    for (int x = 0; x < kBandCols; x++) {
        output_select_putc(prnr, p[x] ? '*' : ' ');
    }
    output_select_putc(prnr, 10);
}

// Writes the top row of the band and moves the rest up by one. A page is 2 blank rows, 3168 band
// rows and 2 blank rows, 3172 together; the count passes kPageRows - 3 = 3169 after the last band
// row.
void emit_row(nl10_t &nl, unsigned int prnr)
{
    while (nl.pos_y_pix < 2) {
        output_blank_row(prnr);
        nl.pos_y_pix++;
    }
    output_band_row(nl, prnr, 0);
    // Source and target overlap, which memmove allows and memcpy does not. The freed bottom row
    // must be cleared, or old dots would show up again.
    std::memmove(nl.line.data(), nl.line.data() + kBandCols, (size_t)(kBandRows - 1) * kBandCols);
    std::memset(nl.line.data() + (size_t)(kBandRows - 1) * kBandCols, 0, kBandCols);
    nl.pos_y_pix++;
    if (nl.pos_y_pix > kPageRows - 3) {
        while (nl.pos_y_pix < kPageRows) {
            output_blank_row(prnr);
            nl.pos_y_pix++;
        }
        nl.pos_y_pix = 0;
        nl.line_nr = 0;
        nl.pos_y = 0;
    }
}

// Three spacing units make four pixel rows, written as 1, 2 and 1. The default of 36 units thus
// moves the paper 48 rows, and 21 units move it 28. pos_y keeps the phase, so that rounding does
// not add up over several feeds.
void linefeed(nl10_t &nl, unsigned int prnr)
{
    for (int u = 0; u < nl.linespace; u++) {
        int rows = (nl.pos_y % 3 == 1) ? 2 : 1;
        nl.pos_y++;
        for (int i = 0; i < rows; i++) {
            emit_row(nl, prnr);
        }
    }
    nl.line_nr++;
}

// Writes out the whole band first, because dots below the current line may still be waiting in it,
// and then blank rows to the end of the page.
void formfeed(nl10_t &nl, unsigned int prnr)
{
    for (int r = 0; r < kBandRows; r++) {
        output_band_row(nl, prnr, r);
    }
    std::fill(nl.line.begin(), nl.line.end(), BYTE(0));
    /* The band can run past the page end; padding fills that page too. */
    int written = nl.pos_y_pix + kBandRows;
    // At row 3100 the band brings the count to 3245, which is 73 rows into the next page, so 3099
    // rows follow. The outer modulo turns a full 3172 into 0 when the band ends exactly with the
    // page.
    for (int pad = (kPageRows - written % kPageRows) % kPageRows; pad > 0; pad--) {
        output_blank_row(prnr);
    }
    nl.pos_y_pix = 0;
    nl.line_nr = 1;
    nl.pos_y = 0;
}

void reset(nl10_t &nl)
{
    /* A BYTE value (not an int) lets the library fill with one memset. */
    std::fill(nl.line.begin(), nl.line.end(), BYTE(0));
    nl.linespace = 36;
    nl.marg_r = 2416;
    nl.marg_l = 16;
    nl.pos_x = 16;
    nl.line_nr = 1;
    nl.mode = 0;
    nl.gfx_mode = 0;
    nl.col_nr = 0;
    nl.expand = 1;
    nl.marg_t = nl.marg_b = 0;
    std::memset(nl.vtabs, 0, sizeof nl.vtabs);
    // Stops stand at 8, 16 and so on up to 248. The next value, 256, becomes 0 in a BYTE and ends
    // the list there.
    for (int i = 0; i < 40; i++) {
        nl.htabs[i] = (BYTE)(8 * (i + 1));
    }
    nl.htabs[40] = 0;
}

void hard_reset(nl10_t &nl)
{
    reset(nl);
    std::fill(nl.char_ram.begin(), nl.char_ram.end(), BYTE(0));
    std::fill(nl.char_ram_nlq.begin(), nl.char_ram_nlq.end(), BYTE(0));
}

/* ---- glyphs ---- */

const BYTE *get_char_data(const nl10_t &nl, int c)
{
    // The mapping yields glyph numbers, but download glyphs are indexed by the character code
    // itself, less 32. A null result means that nothing is drawn and the width is 0.
    BYTE g = nl.mapping[c];
    if (g == kNone) {
        return nullptr;
    }
    // The download memories hold 96 glyphs, codes 32 to 127; other codes come from the ROM even in
    // download mode.
    bool download = (nl.mode & M_DOWNLOAD) && c >= 32 && c <= 127;
    if (nl.mode & M_NLQ) {
        if (download) {
            return &nl.char_ram_nlq[(size_t)(c - 32) * kNlqSize];
        }
        if (g >= kNlqGlyphs) {
            return nullptr;
        }
        const std::vector<BYTE> &t = (nl.mode & M_ITALIC) ? drv_nl10_charset_nlq_italic
                                                          : drv_nl10_charset_nlq;
        return &t[(size_t)g * kNlqSize];
    }
    if (download) {
        return &nl.char_ram[(size_t)(c - 32) * kDraftSize];
    }
    return &rom[(size_t)g * kDraftSize];
}

// Width in pixels at 300 dpi, as a double because condensed characters are 17.5 wide. Pica is 30,
// or 80 characters in 2400 pixels; elite is 25, or 96 characters. print_char uses it for wrapping,
// and the tab and margin commands use it through space_width.
double get_char_width(const nl10_t &nl, int c, bool no_prop)
{
    const BYTE *data = get_char_data(nl, c);
    if (data == nullptr) {
        return 0;
    }
    double w;
    if (nl.mode & M_NLQ) {
        w = 30;
    } else if (nl.mode & M_ELITE) {
        w = (nl.mode & M_CONDENSED) ? 15 : 25;
    } else if (nl.mode & M_CONDENSED) {
        w = 17.5;
    } else {
        w = 30;
    }
    if (!(nl.mode & M_NLQ) && (nl.mode & M_PROP) && !no_prop) {
        // The attribute byte holds the first column in bits 4 to 6 and the end column in bits 0 to
        // 3. For 0 and 10 in pica, this gives 30 / 11 * 10 + 1, about 28 pixels.
        int first = (data[0] >> 4) & 7;
        int last = data[0] & 15;
        w = w / 11 * (last - first) + 1;
    }
    // The two double-width flags together still double only once, as in width_h.
    if (nl.mode & (M_DOUBLE | M_DOUBLE_LINE)) {
        w *= 2;
    }
    return w * nl.expand;
}

// Ignores proportional spacing, so that tab stops and margins stay on a fixed grid.
double space_width(const nl10_t &nl)
{
    return get_char_width(nl, 32, true);
}

int width_h(const nl10_t &nl)
{
    return nl.expand * ((nl.mode & (M_DOUBLE | M_DOUBLE_LINE)) ? 2 : 1);
}

// Draws the dots column by column and moves pos_x along, then closes the character with a gap. The
// tallest case sets the band height: with expand 4, dot row 8 and the double-strike offset, y is 4
// * (4 * 8 + 3) + 2 = 142, and the dot reaches row 144, the last of 145.
void draw_char_draft(nl10_t &nl, const BYTE *data)
{
    int h = width_h(nl);
    // Super- and subscript halve the row distance from 4 to 2 pixels; subscript starts 16 rows
    // lower.
    int s = (nl.mode & (M_SUPER | M_SUB)) ? 2 : 4;
    int o = (nl.mode & M_SUB) ? 16 : 0;
    bool condensed = (nl.mode & M_CONDENSED) && !(nl.mode & (M_EMPH | M_DSTRIKE));
    bool elite = (nl.mode & M_ELITE) != 0;
    int emph_passes = (nl.mode & M_EMPH) ? 2 : 1;
    int dstrike_passes = (nl.mode & M_DSTRIKE) ? 2 : 1;
    // With attribute bit 7 clear, the glyph sits one dot row lower, in rows 1 to 8.
    int lift = (data[0] & 0x80) ? 0 : 1;
    int c0 = 0, c1 = 11;
    if (nl.mode & M_PROP) {
        c0 = (data[0] >> 4) & 7;
        c1 = std::min(data[0] & 15, 11);
    }
    // expand_half 1 draws only the upper four pins and 2 only the lower four, at the height they
    // have in the full glyph.
    int r0 = nl.expand_half == 2 ? 4 : 0;
    int r1 = nl.expand_half == 1 ? 4 : 8;
    int start = nl.pos_x;
    for (int col = c0; col < c1; col++) {
        BYTE bits = data[1 + col];
        for (int r = r0; r < r1; r++) {
            if (!(bits & (0x80 >> r))) {
                continue;
            }
            int ri = r + lift;
            for (int e = 0; e < emph_passes; e++) {
                for (int d = 0; d < dstrike_passes; d++) {
                    for (int i = 0; i < nl.expand; i++) {
                        // The underline drawn at the end occupies this row, so the glyph's own
                        // dots are left out there.
                        if ((nl.mode & M_UNDERLINE) && ri == 8 && i == 0) {
                            continue;
                        }
                        int y = s * (nl.expand * ri + i) + o + 2 * d;
                        for (int k = 0; k < h; k++) {
                            bool odd = ((col + e) & 1) != 0;
                            if (condensed) {
                                if (h == 1 && odd) {
                                    draw_block(nl, nl.pos_x - 1 + e, y);
                                } else {
                                    draw_plus(nl, nl.pos_x + 2 * e + 3 * k, y);
                                }
                            } else if (elite) {
                                draw_plus(nl, nl.pos_x + 3 * e + 4 * k, y);
                            } else if (h == 1 && odd) {
                                // Pica columns are 2.5 pixels apart. Even columns fall on whole
                                // pixels; odd ones fall between two and take the two-pixel block.
                                // The emphasized pass shifts by one column, hence col + e.
                                draw_block(nl, nl.pos_x + 2 * e, y);
                            } else {
                                draw_plus(nl, nl.pos_x + 3 * e + 5 * k, y);
                            }
                        }
                    }
                }
            }
        }
        bool even = (col & 1) == 0;
        if (condensed) {
            nl.pos_x += h == 1 ? (even ? 2 : 1) : 3 * (h / 2);
        } else if (elite) {
            nl.pos_x += 2 * h;
        } else {
            // Eleven columns step 2 and 3 in turn, 6 * 2 + 5 * 3 = 27, and the gap below adds 3 to
            // make the 30 pixels of get_char_width. Double width makes it 11 * 5 + 5 = 60.
            nl.pos_x += h == 1 ? (even ? 2 : 3) : 5 * (h / 2);
        }
    }
    if (condensed) {
        // Columns take 17 pixels at single width, and six characters in ten get one more,
        // depending on col_nr. Ten characters then fill 176 pixels, close to the nominal 17.5
        // each.
        nl.pos_x += h / 2 + (((nl.col_nr - nl.col_nr / 5) & 1) == 0 ? h : 0);
    } else if (elite) {
        nl.pos_x += 3 * h;
    } else {
        nl.pos_x += 3 * h - h / 2;
    }
    if (nl.mode & M_UNDERLINE) {
        for (int x = start; x < nl.pos_x; x++) {
            // The test uses the page column, not the offset in the character, so the dotted
            // underline runs on evenly from one character to the next.
            if ((x & 3) == 1) {
                draw_block(nl, x, 8 * nl.expand * s + o);
            }
        }
    }
}

// NLQ glyphs have 23 columns and 16 rows at half the draft row distance, 2 pixels. Width follows
// only the double and expand settings; elite and condensed have no effect here.
void draw_char_nlq(nl10_t &nl, const BYTE *data)
{
    int h = width_h(nl);
    int lift = (data[0] & 0x80) ? 0 : 1;
    int r0 = nl.expand_half == 2 ? 8 : 0;
    int r1 = nl.expand_half == 1 ? 8 : 16;
    int start = nl.pos_x;
    for (int m = 0; m < 23; m++) {
        for (int l = 0; l < h; l++) {
            int x = nl.pos_x - h / 2 + l;
            for (int row = r0; row < r1; row++) {
                // Even rows come from the first set of 23 bytes and odd rows from the second; bit
                // 7 is the top of each set.
                BYTE bits = (row & 1) ? data[24 + m] : data[1 + m];
                if (!(bits & (1 << (7 - row / 2)))) {
                    continue;
                }
                int ry = row + lift;
                for (int n = 0; n < nl.expand; n++) {
                    if ((nl.mode & M_UNDERLINE) && ry == 16 && n == 0) {
                        continue;
                    }
                    int y = 2 * (ry * nl.expand + n);
                    if (h == 1 && (m & 2) == 0) {
                        draw_block(nl, x, y);
                    } else {
                        draw_plus(nl, x, y);
                    }
                }
            }
            // One step in four is 2 pixels wide. At single width, 23 columns give 23 + 6 = 29, and
            // the closing gap makes 30; double width gives 46 + 12 + 2 = 60.
            nl.pos_x += ((l + h * m) % 4 == 1) ? 2 : 1;
        }
    }
    nl.pos_x += h;
    if (nl.mode & M_UNDERLINE) {
        for (int x = start; x < nl.pos_x; x++) {
            if ((x & 3) == 2) {
                draw_block(nl, x - 1, 32 * nl.expand);
            }
        }
    }
}

// Draws the background of the character and leaves the glyph white, in the upper seven dot rows.
// Each dot also blanks the column after it, which keeps thin strokes from being swallowed by the
// dots beside them.
void draw_char_reverse(nl10_t &nl, const BYTE *data)
{
    int h = width_h(nl);
    for (int j = 0; j < 12; j++) {
        // The twelfth column has no byte in the 12-byte glyph; it stands for the gap between
        // characters, so reversed text joins into a solid bar.
        BYTE own = j < 11 ? data[j + 1] : 0;
        BYTE prev = j > 0 ? data[j] : 0;
        for (int cp = 0; cp < h; cp++) {
            for (int p = 7; p >= 1; p--) {
                if ((own | prev) & (1 << p)) {
                    continue;
                }
                int y = 4 * (7 - p);
                if ((j & 1) == 0) {
                    draw_plus(nl, nl.pos_x, y);
                } else {
                    draw_block(nl, nl.pos_x, y);
                }
            }
            // Steps of 2 and 3 pixels take turns: 12 columns at single width make 30 pixels, the
            // same as a normal pica character.
            nl.pos_x += ((cp + h * j) & 1) ? 3 : 2;
        }
    }
}

// Draws one column of bit-image data and moves pos_x. The column counter c sets the phase of
// uneven steps: in modes 1 to 6 it counts down to the end, in mode 0x82 it counts up.
void draw_graphics(nl10_t &nl, BYTE b)
{
    int c = nl.gfx_count;
    int mode = nl.gfx_mode;
    bool cbm = (mode & 0x80) != 0;
    if (mode == 0xc1) {
        b = (BYTE)~b;
    }
    // Commodore graphics have seven pins with bit 0 on top; escape-code graphics have eight with
    // bit 7 on top.
    int pins = cbm ? 7 : 8;
    int x = nl.pos_x;
    int adv = 0;
    for (int k = 0; k < pins; k++) {
        bool on = cbm ? ((b >> k) & 1) : ((b >> (7 - k)) & 1);
        if (!on) {
            continue;
        }
        int y = 4 * k;
        switch (mode) {
            case 1: case 0x81: case 0xc1: draw_plus(nl, x, y); break;
            case 2: if (c % 2 == 0) draw_block(nl, x, y); else draw_plus(nl, x, y); break;
            case 3: if (c % 4 == 0) draw_block(nl, x, y); else draw_plus(nl, x, y); break;
            case 4: if (c % 4 == 3) draw_block(nl, x, y); else draw_plus(nl, x, y); break;
            case 5:
                draw_plus(nl, x, y);
                if (c % 6 == 0) draw_plus(nl, x + 1, y);
                break;
            case 6: if (c % 3 == 2) draw_plus(nl, x, y); else draw_block(nl, x, y); break;
            case 0x82: if (c & 1) draw_plus(nl, x, y); else draw_block(nl, x, y); break;
            default: break;
        }
    }
    // Uneven steps approximate densities that do not divide 300 dpi. Mode 2 alternates 3 and 2 for
    // 120 dpi, mode 3 takes 2, 1, 1, 1 for 240, and mode 6 takes 4, 3, 3 for 90.
    switch (mode) {
        case 1: case 0x81: case 0xc1: adv = 5; break;
        case 2: adv = c % 2 == 0 ? 3 : 2; break;
        case 3: adv = c % 4 == 0 ? 2 : 1; break;
        case 4: adv = c % 4 == 0 ? 3 : 4; break;
        case 5: adv = c % 6 == 0 ? 5 : 4; break;
        case 6: adv = c % 3 == 0 ? 4 : 3; break;
        case 0x82: adv = (c & 1) ? 2 : 3; nl.gfx_count++; break;
        default: break;
    }
    nl.pos_x += adv;
}

/* ---- command interpreter ---- */

void print_char(nl10_t &nl, unsigned int prnr, BYTE b);

// Sends stored bytes through print_char as if the computer had sent them, up to the end byte or n
// bytes. The flag makes a nested call return at once; without it, a macro that calls itself would
// recurse without end.
void replay(nl10_t &nl, unsigned int prnr, const BYTE *bytes, size_t n, BYTE end)
{
    if (nl.replaying) {
        return;
    }
    nl.replaying = true;
    for (size_t i = 0; i < n && bytes[i] != end; i++) {
        print_char(nl, prnr, bytes[i]);
    }
    nl.replaying = false;
}

// Switch parameters may be the number or the digit, 1 or '1'. Other values give -1, and
// set_mode_bit then leaves the mode as it is.
int onoff(BYTE v)
{
    if (v == 0 || v == 48) return 0;
    if (v == 1 || v == 49) return 1;
    return -1;
}

void set_mode_bit(nl10_t &nl, int bit, BYTE v)
{
    int on = onoff(v);
    if (on == 1) {
        nl.mode |= bit;
    } else if (on == 0) {
        nl.mode &= ~bit;
    }
}

/* Collects increasing tab stops from esc[2] on; true once the list is complete. */
bool collect_tabs(nl10_t &nl, int held, BYTE *tabs)
{
    int k = held - 1;
    BYTE b = nl.esc[k];
    int count;
    // A value not greater than the one before ends the list and is not stored itself. 27 68 10 20
    // 0 arrives with k = 4 and stores two stops; a zero as the first value clears the list. The
    // 40th stop also ends it, without waiting for a terminator.
    if (k == 2 ? b == 0 : b <= nl.esc[k - 1]) {
        count = k - 2;
    } else if (k - 1 >= 40) {
        count = k - 1;
    } else {
        return false;
    }
    // Clearing the whole array first leaves the zero that marks the end behind the copied stops.
    std::memset(tabs, 0, 41);
    std::memcpy(tabs, &nl.esc[2], (size_t)count);
    return true;
}

void vertical_tab(nl10_t &nl, unsigned int prnr)
{
    // Returns the first stop below line above, or -1. A stop that does not increase ends the
    // search.
    auto find_stop = [&nl](int above) -> int {
        int prev = -1;
        for (int i = 0; i < 40 && nl.vtabs[i] != 0; i++) {
            if (nl.vtabs[i] <= prev) {
                break;
            }
            prev = nl.vtabs[i];
            if (nl.vtabs[i] > above) {
                return nl.vtabs[i];
            }
        }
        return -1;
    };
    int stop = find_stop(nl.line_nr);
    // With no stop left on this page, the search starts over on the next one, below the top
    // margin. With no stops set at all, a vertical tab is therefore a plain form feed.
    if (stop < 0) {
        formfeed(nl, prnr);
        stop = find_stop(nl.marg_t);
    }
    if (stop >= 0) {
        while (nl.line_nr < stop) {
            linefeed(nl, prnr);
        }
    }
}

// Moves to the first stop right of pos_x and left of the right margin; when there is none, pos_x
// stays. In pica, stop 8 with the default margin lies at 16 + 8 * 30 = 256.
void horizontal_tab(nl10_t &nl)
{
    double sw = space_width(nl);
    for (int i = 0; i < 41 && nl.htabs[i] != 0; i++) {
        int p = nl.marg_l + (int)(sw * nl.htabs[i]);
        if (p > nl.pos_x && p < nl.marg_r) {
            nl.pos_x = p;
            return;
        }
    }
}

/* Draft download glyph: a dot that stands in the same row of the column
   before is removed (the print head cannot fire a pin twice in a row). */
void store_download(nl10_t &nl, int code, const BYTE *src, bool nlq)
{
    BYTE a = src[0];
    BYTE glyph[kNlqSize] = { 0 };
    int ncols = nlq ? 23 : 11;
    if (!nlq) {
        unsigned int end = a & 15, first = (a >> 4) & 7;
        // The end column of a draft glyph must be 4 to 11. A rejected attribute byte is replaced
        // by first 0 and end 10, and bit 7, the vertical position, is kept.
        if (end < 4 || end > 11) {
            log_warning(nl10_log, "Illegal prop-end value: %u\n", end);
            a = (a & 0x80) ? 0x8a : 0x0a;
        } else if (end - first <= 3) {
            log_warning(nl10_log, "Illegal character width: (s=%u, e=%u)\n", first, end);
            a = (a & 0x80) ? 0x8a : 0x0a;
        }
    }
    glyph[0] = a;
    for (int half = 0; half < (nlq ? 2 : 1); half++) {
        int base = 1 + half * 23;
        for (int i = 0; i < ncols; i++) {
            BYTE v = src[base + i];
            if (i > 0) {
                // The comparison is with the column already cleaned, not with the source, so dots
                // in three successive columns become dot, gap, dot. The first column of each NLQ
                // half has nothing to compare with.
                BYTE clash = (BYTE)(v & glyph[base + i - 1]);
                for (int bit = 0; bit < 8; bit++) {
                    if (clash & (1 << bit)) {
                        log_warning(nl10_log, "Illegal dot col=%u, row=%u\n",
                                    (unsigned int)(base + i), (unsigned int)bit + 1);
                    }
                }
                v = (BYTE)(v & ~clash);
            }
            glyph[base + i] = v;
        }
    }
    if (code < 32 || code > 127) {
        return;
    }
    if (nlq) {
        std::memcpy(&nl.char_ram_nlq[(size_t)(code - 32) * kNlqSize], glyph, kNlqSize);
    } else {
        std::memcpy(&nl.char_ram[(size_t)(code - 32) * kDraftSize], glyph, kDraftSize);
    }
}

void start_graphics(nl10_t &nl, int gmode, int count)
{
    // A count of 0 must leave graphics off, or the next text byte would be taken as dots. The same
    // happens for a gmode of 0.
    nl.gfx_mode = count > 0 ? gmode : 0;
    nl.gfx_count = count;
}

/* Escape sequence; held = bytes collected including the 27. */
void handle_esc(nl10_t &nl, unsigned int prnr, int held)
{
    // While bytes are missing, need() stores the count and the caller returns, which keeps the
    // sequence in esc. The next byte enters at the top again, so a case must change nothing before
    // its need() has passed.
    auto need = [&](int n) {
        if (held < n) {
            nl.esc_ctr = (BYTE)held;
            return false;
        }
        return true;
    };
    if (!need(2)) {
        return;
    }
    const BYTE *e = nl.esc;
    int cmd = e[1];
    double sw = space_width(nl);
    switch (cmd) {
        case 10:
            log_warning(nl10_log, "Command 'reverse paper one line' (%i %i) not implemented.", 27, cmd);
            break;
        case 12:
            log_warning(nl10_log, "Command 'reverse paper to top of page' (%i %i) not implemented.", 27, cmd);
            break;
        case 15: nl.mode |= M_DOUBLE; break;
        case 16:
            if (!need(4)) return;
            // The two bytes are a dot column of 5 pixels, high byte first, limited to 479; the
            // furthest position is 479 * 5 + 16 = 2411.
            nl.pos_x = std::min(e[2] * 256 + e[3], 479) * 5 + 16;
            break;
        case 18:
            if (!(nl.mode & M_ESCMODE)) {
                nl.gfx_mode = 0xc1;
            }
            break;
        case 25:
            if (!need(3)) return;
            log_warning(nl10_log, "Command 'auto-feed mode control' (%i %i %i) not implemented.", 27, cmd, e[2]);
            break;
        case 33: {
            if (!need(3)) return;
            BYTE n = e[2];
            nl.mode &= ~(M_ELITE | M_CONDENSED | M_DOUBLE | M_UNDERLINE);
            if (n & 1) nl.mode |= M_ELITE;
            if (n & 2) nl.mode |= M_PROP;
            if (n & 4) nl.mode |= M_CONDENSED;
            if (n & 8) nl.mode |= M_EMPH;
            if (n & 16) nl.mode |= M_DSTRIKE;
            if (n & 32) nl.mode |= M_DOUBLE;
            if (n & 128) nl.mode |= M_UNDERLINE;
            break;
        }
        case 37:
            if (!need(4)) return;
            if (e[3] == 0) {
                set_mode_bit(nl, M_DOWNLOAD, e[2]);
            }
            break;
        case 38: {
            if (!need(5)) return;
            bool nlq = (nl.mode & M_NLQ) != 0;
            int len = nlq ? kNlqSize : kDraftSize;
            // The five header bytes stay in esc while each glyph is collected behind them from
            // esc[5] on. After a glyph is stored, esc_ctr goes back to 5 for the next code. An NLQ
            // glyph needs 5 + 47 = 52 bytes, which fits the 60 of esc.
            if (held == 5) {
                nl.dl_code = e[3];
                if (nl.dl_code > e[4]) {
                    break;
                }
                nl.esc_ctr = 5;
                return;
            }
            if (held < 5 + len) {
                nl.esc_ctr = (BYTE)held;
                return;
            }
            store_download(nl, nl.dl_code, &e[5], nlq);
            // dl_code is an int, so a range that ends at 255 still finishes when it reaches 256.
            nl.dl_code++;
            if (nl.dl_code <= e[4]) {
                nl.esc_ctr = 5;
                return;
            }
            break;
        }
        case 42: {
            if (!need(5)) return;
            int m = e[2];
            // Modes 3 to 6 keep their number, 1 and 2 share a density, and values above 6 give 0,
            // which start_graphics treats as text.
            int g = m == 0 ? 1 : (m <= 2 ? 2 : (m <= 6 ? m : 0));
            start_graphics(nl, g, e[3] + 256 * e[4]);
            break;
        }
        case 43: {
            if (!need(3)) return;
            if (e[2] == 1) {
                // The sequence must be closed before the replay, because the replayed bytes are
                // themselves collected in esc.
                nl.esc_ctr = 0;
                BYTE m[16];
                // The replay reads a copy, since a macro may contain a new definition that
                // overwrites nl.macro.
                std::memcpy(m, nl.macro, sizeof m);
                replay(nl, prnr, m, sizeof m, 30);
                return;
            }
            // A definition ends with byte 30 or after 16 bytes. All 16 are copied in either case;
            // bytes behind the 30 are harmless leftovers, because replay stops there.
            if (e[held - 1] != 30 && held - 2 < 16) {
                nl.esc_ctr = (BYTE)held;
                return;
            }
            std::memcpy(nl.macro, &e[2], 16);
            break;
        }
        case 45: if (!need(3)) return; set_mode_bit(nl, M_UNDERLINE, e[2]); break;
        case 48: nl.linespace = 27; break;
        case 49: nl.linespace = 21; break;
        case 50: nl.linespace = 36; break;
        case 51: if (!need(3)) return; nl.linespace = e[2]; break;
        case 52: nl.mode |= M_ITALIC; break;
        case 53: nl.mode &= ~M_ITALIC; break;
        case 58:
            if (!need(5)) return;
            // Copies the ROM characters into both download memories through the current mapping,
            // so that single characters can then be redefined while the rest still print.
            if (e[2] == 0 && e[3] == 0 && e[4] == 0) {
                for (int c = 32; c < 128; c++) {
                    BYTE g = nl.mapping[c];
                    if (g == kNone) {
                        continue;
                    }
                    std::memcpy(&nl.char_ram[(size_t)(c - 32) * kDraftSize],
                                &rom[(size_t)g * kDraftSize], kDraftSize);
                    if (g < kNlqGlyphs) {
                        std::memcpy(&nl.char_ram_nlq[(size_t)(c - 32) * kNlqSize],
                                    &drv_nl10_charset_nlq[(size_t)g * kNlqSize], kNlqSize);
                    }
                }
            }
            break;
        case 64: reset(nl); break;
        // The parameter counts in steps of three units: 12 gives the default spacing of 36.
        case 65: if (!need(3)) return; nl.linespace = 3 * e[2]; break;
        case 66:
        case 68:
            if (!need(3)) return;
            if (!collect_tabs(nl, held, cmd == 66 ? nl.vtabs : nl.htabs)) {
                nl.esc_ctr = (BYTE)held;
                return;
            }
            break;
        case 67:
            if (!need(3)) return;
            // A zero announces a further byte with the length in inches, so it is awaited;
            // otherwise that byte would print as text.
            if (e[2] != 0) {
                log_warning(nl10_log, "Command 'set page length to n lines' (%i %i %i) not implemented.", 27, cmd, e[2]);
            } else {
                if (!need(4)) return;
                log_warning(nl10_log, "Command 'set page length to n inches' (%i %i %i %i) not implemented.", 27, cmd, e[2], e[3]);
            }
            break;
        case 69: nl.mode |= M_EMPH; break;
        case 70: nl.mode &= ~M_EMPH; break;
        case 71: nl.mode |= M_DSTRIKE; break;
        case 72: nl.mode &= ~M_DSTRIKE; break;
        case 74: {
            if (!need(3)) return;
            // The feed applies to this one command, so the normal line spacing is put back.
            int keep = nl.linespace;
            nl.linespace = e[2];
            linefeed(nl, prnr);
            nl.linespace = keep;
            break;
        }
        case 75: if (!need(4)) return; start_graphics(nl, 1, e[2] + 256 * e[3]); break;
        case 76:
        case 89: if (!need(4)) return; start_graphics(nl, 2, e[2] + 256 * e[3]); break;
        case 90: if (!need(4)) return; start_graphics(nl, 3, e[2] + 256 * e[3]); break;
        case 77: nl.mode |= M_ELITE; break;
        case 80: nl.mode &= ~M_ELITE; break;
        case 78: if (!need(3)) return; nl.marg_b = e[2]; break;
        case 79: nl.marg_t = nl.marg_b = 0; break;
        // In pica, column 80 gives 80 * 30 + 16 = 2416, which is also the upper limit. The margin
        // is stored in pixels, so a later change of pitch does not move it.
        case 81: if (!need(3)) return; nl.marg_r = std::min((int)(sw * e[2]) + 16, 2416); break;
        case 82:
            if (!need(3)) return;
            if (e[2] <= 7) {
                init_mapping(nl, e[2]);
            }
            break;
        case 83: {
            if (!need(3)) return;
            int on = onoff(e[2]);
            if (on == 0) {
                nl.mode = (nl.mode | M_SUPER) & ~M_SUB;
            } else if (on == 1) {
                nl.mode = (nl.mode | M_SUB) & ~M_SUPER;
            }
            break;
        }
        case 84: nl.mode &= ~(M_SUPER | M_SUB); break;
        case 87: if (!need(3)) return; set_mode_bit(nl, M_DOUBLE, e[2]); break;
        case 93:
            if (!need(3)) return;
            set_mode_bit(nl, M_ESCMODE, e[2]);
            init_mapping(nl, nl.mapping_intl_id);
            break;
        case 97:
            if (!need(3)) return;
            log_warning(nl10_log, "Command 'set horizontal alignment' (%i %i %i) not implemented.", 27, cmd, e[2]);
            break;
        case 104: {
            if (!need(3)) return;
            // Pairs of size factor and half: 5, for example, gives a factor of 2 with only the
            // upper... lower four pins drawn.
            static const BYTE ex[7][2] = { { 1, 0 }, { 2, 0 }, { 4, 0 }, { 2, 1 },
                                           { 4, 1 }, { 2, 2 }, { 4, 2 } };
            if (e[2] <= 6) {
                nl.expand = ex[e[2]][0];
                nl.expand_half = ex[e[2]][1];
            }
            break;
        }
        case 108: if (!need(3)) return; nl.marg_l = (int)(sw * e[2]) + 16; break;
        case 112: if (!need(3)) return; set_mode_bit(nl, M_PROP, e[2]); break;
        case 114: if (!need(3)) return; nl.marg_t = e[2]; break;
        case 120: if (!need(3)) return; set_mode_bit(nl, M_NLQ, e[2]); break;
        case 126:
            if (!need(3)) return;
            set_mode_bit(nl, M_SLASHZERO, e[2]);
            init_mapping(nl, nl.mapping_intl_id);
            break;
        default:
            log_warning(nl10_log, "Unsupported escape-sequence: %i %i", 27, cmd);
            break;
    }
    nl.esc_ctr = 0;
}

// Draws one character and counts it in col_nr. A quotation mark toggles M_QUOTE before drawing, so
// the bytes after it are the first to be treated as quoted.
void print_glyph(nl10_t &nl, BYTE b)
{
    if (b == 34) {
        nl.mode ^= M_QUOTE;
    }
    if (nl.mode & M_NLQ) {
        if (nl.mode & (M_SUPER | M_SUB)) {
            int keep = nl.mode;
            // Small script is drawn with draft glyphs. The mask drops M_NLQ before get_char_data
            // runs, so that it returns the 12-byte layout that draw_char_draft reads; the full
            // mode is put back afterwards.
            nl.mode &= 0xf8;
            const BYTE *d = get_char_data(nl, b);
            if (d != nullptr) {
                draw_char_draft(nl, d);
            }
            nl.mode = keep;
        } else {
            const BYTE *d = get_char_data(nl, b);
            if (d != nullptr) {
                draw_char_nlq(nl, d);
            }
        }
    } else {
        const BYTE *d = get_char_data(nl, b);
        if (d != nullptr) {
            if (nl.mode & M_REVERSE) {
                draw_char_reverse(nl, d);
            } else {
                draw_char_draft(nl, d);
            }
        }
    }
    nl.col_nr++;
}

void handle(nl10_t &nl, unsigned int prnr)
{
    // Dispatch goes by the first byte in esc, also when later bytes of the sequence arrive. A case
    // that needs more stores held in esc_ctr and returns; the others fall through to the reset at
    // the end.
    int held = nl.esc_ctr + 1;
    BYTE c = nl.esc[0];
    bool esc_mode = (nl.mode & M_ESCMODE) != 0;
    bool cbm_gfx = (nl.gfx_mode & 0x80) != 0;
    switch (c) {
        case 0: case 7: break;
        case 8:
            if (esc_mode) {
                nl.pos_x -= (int)space_width(nl);
            } else {
                // 21 units are 28 pixel rows, exactly seven pins of 4 rows, so graphics lines join
                // without a gap.
                nl.linespace = 21;
                nl.gfx_mode = 0x81;
            }
            break;
        case 9:
            if (esc_mode) {
                horizontal_tab(nl);
            } else {
                nl.linespace = 21;
                nl.gfx_mode = 0x82;
                nl.gfx_count = 0;
            }
            break;
        case 10: linefeed(nl, prnr); break;
        case 11: vertical_tab(nl, prnr); break;
        case 12: formfeed(nl, prnr); break;
        case 13:
            linefeed(nl, prnr);
            nl.col_nr = 0;
            nl.mode &= ~(M_DOUBLE_LINE | M_QUOTE);
            nl.pos_x = nl.marg_l;
            break;
        case 14:
        case 15:
            if (esc_mode) {
                nl.mode |= c == 14 ? M_DOUBLE_LINE : M_CONDENSED;
            } else {
                if (c == 14) {
                    nl.mode |= M_DOUBLE;
                } else {
                    nl.mode &= ~M_DOUBLE;
                }
                if (cbm_gfx) {
                    // Leaving Commodore graphics brings back text spacing, as the graphics codes
                    // had set it to 21.
                    nl.linespace = 36;
                    nl.gfx_mode = 0;
                }
            }
            break;
        case 16: {
            if (held < 3) {
                nl.esc_ctr = (BYTE)held;
                return;
            }
            auto digit = [](BYTE v) { return v >= '0' && v <= '9' ? v - '0' : 0; };
            // The two digits are a character column in pica: '1' '2' gives 12 * 30 + 16 = 376.
            // Other characters count as 0.
            int pos = std::min(digit(nl.esc[1]) * 10 + digit(nl.esc[2]), 79);
            nl.pos_x = pos * 30 + 16;
            break;
        }
        case 17: nl.mode |= M_LOWER; init_mapping(nl, nl.mapping_intl_id); break;
        case 18:
            if (esc_mode) {
                nl.mode &= ~M_ELITE;
            } else {
                nl.mode |= M_REVERSE;
            }
            break;
        case 19: if (!esc_mode) nl.marg_t = nl.marg_b = 0; break;
        case 20: if (esc_mode) nl.mode |= M_DOUBLE | M_DOUBLE_LINE; break;
        case 26:
            if (held < 3) {
                nl.esc_ctr = (BYTE)held;
                return;
            }
            // The repeated byte draws only in a Commodore graphics mode and with bit 7 set;
            // otherwise the three bytes are dropped.
            if (cbm_gfx && (nl.esc[2] & 0x80)) {
                for (int i = 0; i < nl.esc[1]; i++) {
                    draw_graphics(nl, nl.esc[2]);
                }
            }
            break;
        case 27: handle_esc(nl, prnr, held); return;
        case 145: nl.mode &= ~M_LOWER; init_mapping(nl, nl.mapping_intl_id); break;
        case 146: nl.mode &= ~M_REVERSE; break;
        case 147: if (!esc_mode) nl.marg_b = 6; break;
        default: print_glyph(nl, c); break;
    }
    nl.esc_ctr = 0;
}

void print_char(nl10_t &nl, unsigned int prnr, BYTE b)
{
    if (nl.gfx_mode != 0) {
        // Escape-code graphics take each byte as dots, even 27 or 13, until the count runs out.
        // They must therefore be tested before anything else looks at the byte.
        if (!(nl.gfx_mode & 0x80)) {
            draw_graphics(nl, b);
            if (--nl.gfx_count <= 0) {
                nl.gfx_mode = 0;
            }
            return;
        }
        // In Commodore graphics, bit 7 marks dots and the other bytes stay commands. The esc_ctr
        // test leaves parameters alone, such as the data byte of a repeat, which has bit 7 set
        // too.
        if ((b & 0x80) && nl.esc_ctr == 0) {
            draw_graphics(nl, b);
            return;
        }
    }
    if ((nl.mode & M_QUOTE) && nl.esc_ctr == 0) {
        int at = -1;
        // Inside quotes, control codes print as text held in the ROM. Code 13 is left out, so that
        // a carriage return still ends the line and the quote.
        if (b >= 1 && b <= 31 && b != 13) {
            // The two ranges share one table of two-byte entries: code 31 is at 17098 and code 128
            // follows at 17100.
            at = 17036 + 2 * b;
        } else if (b >= 128 && b <= 159) {
            at = 16844 + 2 * b;
        }
        if (at >= 0) {
            // Pointers have the high byte first; masking its top bit turns the address into an
            // offset in the 32 KB ROM. A zero entry has no text, and the code is then handled
            // normally.
            int ptr = ((rom[(size_t)at] & 0x7f) << 8) | rom[(size_t)at + 1];
            if (ptr != 0) {
                replay(nl, prnr, &rom[(size_t)ptr], (size_t)(kRomSize - ptr), 0xff);
                return;
            }
        }
    }
    while (nl.line_nr <= nl.marg_t) {
        linefeed(nl, prnr);
    }
    nl.pos_x = std::max(nl.pos_x, nl.marg_l);
    // The 80th pica character starts at 2386 and ends at exactly 2416, which still fits. Codes
    // without a glyph have width 0, so a carriage return after a full line causes no extra feed.
    if (nl.pos_x + get_char_width(nl, b, false) > nl.marg_r) {
        linefeed(nl, prnr);
        nl.pos_x = nl.marg_l;
        nl.col_nr = 0;
    }
    /* No line height (line spacing 0): no bottom margin to test. */
    int line_height = nl.linespace * 4 / 3;
    // With 36 units a line is 48 rows, so a page has 3168 / 48 = 66 lines; a bottom margin of 6
    // starts a new page once line_nr passes 60.
    if (nl.marg_b > 0 && line_height > 0 && nl.line_nr > 3168 / line_height - nl.marg_b) {
        formfeed(nl, prnr);
    }
    // Keeps the store below inside esc, whose last index is 59.
    if (nl.esc_ctr > 59) {
        log_warning(nl10_log, "ESC counter overflow");
        nl.esc_ctr = 0;
    }
    nl.esc[nl.esc_ctr] = b;
    handle(nl, prnr);
}

/* ---- driver entry points ---- */

int drv_nl10_open(unsigned int prnr, unsigned int secondary)
{
    nl10_t &nl = drv_nl10[prnr];
    int r = 0;
    // The output can still be open from an earlier channel, because drv_nl10_close leaves it so.
    // The page position is then kept, and printing goes on where it stopped.
    if (!output_select_is_open(prnr)) {
        nl.isopen = 1;
        nl.pos_y = nl.pos_y_pix = 0;
        output_parameter_t p = { kBandCols, kPageRows, 300, 300, palette };
        r = output_select_open(prnr, &p);
        nl.isopen = r >= 0;
    }
    if (secondary == 7) {
        nl.mode |= M_LOWER;
    } else {
        nl.mode &= ~M_LOWER;
    }
    init_mapping(nl, nl.mapping_intl_id);
    return r;
}

// Does nothing, so that a page can be built up over several channels. The output is closed by
// driver_select_suspend or by drv_nl10_shutdown.
void drv_nl10_close(unsigned int prnr, unsigned int secondary)
{
    (void)prnr; (void)secondary;
}

int drv_nl10_putc(unsigned int prnr, unsigned int secondary, BYTE b)
{
    (void)secondary;
    print_char(drv_nl10[prnr], prnr, b);
    return 0;
}

int drv_nl10_getc(unsigned int prnr, unsigned int secondary, BYTE *b)
{
    (void)prnr; (void)secondary;
    *b = 0x80;
    return 0x80;
}

int drv_nl10_flush(unsigned int prnr, unsigned int secondary)
{
    (void)prnr; (void)secondary;
    return 0;
}

int drv_nl10_formfeed(unsigned int prnr)
{
    // With no open output there is no page to finish.
    if (output_select_is_open(prnr)) {
        formfeed(drv_nl10[prnr], prnr);
    }
    return 0;
}

// Gathers the NLQ glyphs into 47-byte records and must run after the ROM is loaded. Glyphs 0 to
// 128 lie in the ROM in four blocks of 129 * 24 = 3096 bytes: normal and italic first halves, then
// normal and italic second halves.
void build_nlq_tables()
{
    drv_nl10_charset_nlq.assign((size_t)kNlqGlyphs * kNlqSize, 0);
    drv_nl10_charset_nlq_italic.assign((size_t)kNlqGlyphs * kNlqSize, 0);
    for (int g = 0; g <= 128; g++) {
        BYTE *n = &drv_nl10_charset_nlq[(size_t)g * kNlqSize];
        BYTE *it = &drv_nl10_charset_nlq_italic[(size_t)g * kNlqSize];
        size_t at = 2400 + 24 * (size_t)g;
        std::memcpy(n, &rom[at], 24);
        // 6193 is two blocks plus one: the second half has its own leading byte, which is skipped.
        std::memcpy(n + 24, &rom[at + 6193], 23);
        std::memcpy(it, &rom[at + 3096], 24);
        std::memcpy(it + 24, &rom[at + 9289], 23);
    }
    for (int g = 129; g < kNlqGlyphs; g++) {
        const BYTE *d = &rom[(size_t)g * kDraftSize];
        BYTE *n = &drv_nl10_charset_nlq[(size_t)g * kNlqSize];
        n[0] = (d[0] & 0x80) ? 0xff : 0;
        for (int j = 1; j < kDraftSize; j++) {
            // Glyphs from 129 on are made from draft ones: each column goes to every second NLQ
            // column, and to both row sets, so a dot covers two of the finer rows.
            n[1 + 2 * (j - 1)] = d[j];
            n[24 + 2 * (j - 1)] = d[j];
        }
        std::memcpy(&drv_nl10_charset_nlq_italic[(size_t)g * kNlqSize], n, kNlqSize);
    }
}

} // namespace

int drv_nl10_init_resources(void)
{
    static const driver_select_t nl10 = { "nl10", drv_nl10_open, drv_nl10_close,
                                          drv_nl10_putc, drv_nl10_getc, drv_nl10_flush,
                                          drv_nl10_formfeed };
    driver_select_register(&nl10);
    return 0;
}

int drv_nl10_init(void)
{
    static const char *const names[] = { "Black", "White" };
    static const BYTE signature[20] = { 'S', 'T', 'A', 'R', ' ', 'N', 'L', '-', '1', '0',
                                        'C', ' ', 'V', 'E', 'R', ' ', '1', '.', '1', 0xff };
    nl10_log = log_open("NL10");
    build_base_mappings();
    for (nl10_t &nl : drv_nl10) {
        // The buffers need their size before hard_reset, which only fills what is there.
        nl.line.assign((size_t)kBandRows * kBandCols, 0);
        nl.char_ram.assign((size_t)96 * kDraftSize, 0);
        nl.char_ram_nlq.assign((size_t)96 * kNlqSize, 0);
        nl.esc_ctr = 0;
        nl.expand_half = 0;
        nl.mapping_intl_id = 0;
        nl.pos_y = nl.pos_y_pix = 0;
        nl.replaying = false;
        // Byte 30 ends a macro, so the initial macro is empty.
        std::memset(nl.macro, 30, sizeof nl.macro);
        hard_reset(nl);
        init_mapping(nl, 0);
        nl.isopen = 0;
    }
    // Zeroed tables of full size exist even if a later step fails and returns, so glyph lookups
    // stay in range.
    drv_nl10_charset_nlq.assign((size_t)kNlqGlyphs * kNlqSize, 0);
    drv_nl10_charset_nlq_italic.assign((size_t)kNlqGlyphs * kNlqSize, 0);
    palette_free(palette);
    palette = palette_create(2, names);
    if (palette == nullptr || palette_load("mps803.kpl", palette) < 0) {
        log_error(nl10_log, "Cannot load palette file `%s'.", "mps803.kpl");
        return -1;
    }
    rom.fill(0);
    if (sysfile_load("nl10-cbm", rom.data(), kRomSize, kRomSize) < 0) {
        rom.fill(0);
        log_error(nl10_log, "Could not load NL-10 ROM file '%s'.", "nl10-cbm");
        return -1;
    }
    // A ROM with another signature is used all the same; only a failed load stops the setup.
    if (std::memcmp(&rom[15484], signature, sizeof signature) != 0) {
        log_warning(nl10_log, "Invalid NL-10 ROM file.");
    }
    build_nlq_tables();
    log_message(nl10_log, "Printer driver initialized.");
    return 0;
}

void drv_nl10_reset(void)
{
    for (nl10_t &nl : drv_nl10) {
        // The buffers are empty before drv_nl10_init and after drv_nl10_shutdown, and such slots
        // are skipped.
        if (!nl.line.empty()) {
            hard_reset(nl);
        }
    }
}

void drv_nl10_shutdown(void)
{
    for (unsigned int prnr = 0; prnr < PRINTER_SLOTS; prnr++) {
        nl10_t &nl = drv_nl10[prnr];
        // The last page has to go out before the band is cleared, since formfeed reads its rows.
        // The palette is freed only after the outputs are closed.
        if (nl.isopen && output_select_is_open(prnr)) {
            formfeed(nl, prnr);
            output_select_close(prnr);
        }
        nl.isopen = 0;
        nl.line.clear();
        nl.line.shrink_to_fit();
        nl.char_ram.clear();
        nl.char_ram_nlq.clear();
    }
    palette_free(palette);
    palette = nullptr;
}
