/*
 * Runs external converters to turn picture files into RGB pixels, then recognises text by
 * comparing 8x8 cells with known glyph bitmaps. Both loaders go through one PPM reader that fills
 * the size and the pixel buffer, and the matchers look pixels up there, so a load has to succeed
 * before anything is searched. Menu text is matched against gp2x_font, C64 text against a chargen
 * image the caller passes in. Neither needs to know a palette, because the colours are taken from
 * the picture itself.
 */
#include "lcd.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

#include "arch/unix/gp2x/font.h"

std::string slurp(const std::string &path)
{
    // A file that cannot be opened yields an empty string, so callers cannot tell it from an empty
    // file.
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

/* Runs a converter that writes a binary PPM and reads that. */
static bool read_ppm(Lcd &lcd, const std::string &cmd, const std::string &ppm)
{
    // Checked before the file is read, so a PPM left by an earlier call is not taken for this
    // result.
    if (std::system(cmd.c_str()) != 0) {
        return false;
    }
    std::istringstream in(slurp(ppm));
    std::string magic;
    int max = 0;
    in >> magic >> lcd.w >> lcd.h >> max;
    // Exactly one whitespace byte ends the header; skipping more could swallow pixel bytes that
    // look like blanks.
    in.get();
    // A maximum of 255 means one byte a sample, which the size computed below relies on.
    if (magic != "P6" || lcd.w <= 0 || lcd.h <= 0 || max != 255) {
        return false;
    }
    std::vector<unsigned char> &rgb = lcd.rgb;
    rgb.resize((size_t)lcd.w * (size_t)lcd.h * 3);
    in.read(reinterpret_cast<char *>(rgb.data()), (std::streamsize)rgb.size());
    return in.gcount() == (std::streamsize)rgb.size();
}

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool have_tool(const char *name)
{
    std::string cmd = std::string("command -v ") + name + " > /dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

bool Lcd::load(const std::string &png)
{
    std::string ppm = png + ".ppm";
    // The size is compared after reading, so a picture of another size leaves its pixels loaded
    // although the result is false.
    return read_ppm(*this, "pngtopnm '" + png + "' > '" + ppm + "' 2>/dev/null", ppm) && w == 320
           && h == 240;
}

bool Lcd::load_any(const std::string &file)
{
    std::string ppm = file + ".ppm";
    // The depth of 8 bits gives the maximum of 255 that read_ppm insists on.
    return read_ppm(*this, "convert '" + file + "' -depth 8 'ppm:" + ppm + "' 2>/dev/null", ppm);
}

unsigned int Lcd::colour(int x, int y) const
{
    // There is no range check. At width 320, pixel (1, 1) starts at byte (320 + 1) * 3 = 963.
    const unsigned char *p = &rgb[((size_t)y * (size_t)w + (size_t)x) * 3];
    return (unsigned int)(p[0] << 16 | p[1] << 8 | p[2]);
}

namespace {

/* The glyph's character in the lower/upper-case layout. */
char glyph_char(int g)
{
    if (g == 0) {
        return '@';
    }
    if (g >= 1 && g <= 26) {
        return (char)('a' + g - 1);
    }
    if (g >= 65 && g <= 90) {
        return (char)g;
    }
    /* the pound reads as '#', the up arrow as '^', the left arrow as '~' */
    switch (g) {
        case 27:
            return '[';
        case 28:
            return '#';
        case 29:
            return ']';
        case 30:
            return '^';
        case 31:
            return '~';
        case 93:
            return '|';
        case 100:
            return '_';
        default:
            break;
    }
    if (g >= 32 && g <= 63) {
        return (char)g;
    }
    return '?';
}

} // namespace

/* Glyph g stands at (x, y) in two colours (or one, for a blank cell);
   *bg gets the colour of its clear pixels. */
static bool glyph_at(const Lcd &lcd, int x, int y, int g, unsigned int *bg)
{
    unsigned int want[2] = { 0, 0 };
    bool have[2] = { false, false };
    for (int r = 0; r < 8; r++) {
        for (int c = 0; c < 8; c++) {
            // Bit 7 is the leftmost pixel; the bit picks which of the two colours this pixel must
            // share.
            int set = (gp2x_font[g][r] >> (7 - c)) & 1;
            unsigned int px = lcd.colour(x + c, y + r);
            if (!have[set]) {
                want[set] = px;
                have[set] = true;
            } else if (want[set] != px) {
                return false;
            }
        }
    }
    // A glyph with both set and clear pixels must show two colours, otherwise a plain cell would
    // match every glyph.
    if (have[0] && have[1] && want[0] == want[1]) {
        return false;
    }
    *bg = have[0] ? want[0] : want[1];
    return true;
}

unsigned int Lcd::cell_bg(int x, int y) const
{
    // The top left pixel stands in when no glyph matches.
    unsigned int bg = colour(x, y);
    for (int g = 0; g < 128; g++) {
        if (glyph_at(*this, x, y, g, &bg)) {
            break;
        }
    }
    return bg;
}

std::string Lcd::text(int x, int y, int n) const
{
    std::string s;
    for (int i = 0; i < n && x + 8 * i + 8 <= 320; i++) {
        char found = '?';
        unsigned int bg;
        // A glyph that glyph_char maps to '?' does not end the search, so a later glyph with the
        // same bitmap can still name the cell.
        for (int g = 0; g < 128 && found == '?'; g++) {
            if (glyph_at(*this, x + 8 * i, y, g, &bg)) {
                found = glyph_char(g);
            }
        }
        s += found;
    }
    while (!s.empty() && s.back() == ' ') {
        s.pop_back();
    }
    return s;
}

/* The screen codes stand at pixel (x, y) in one colour on others. */
static bool c64_text_at(const Lcd &lcd, const std::string &chargen, const std::vector<int> &codes,
                        int x, int y)
{
    unsigned int fg = 0;
    bool have_fg = false;
    for (size_t i = 0; i < codes.size(); i++) {
        for (int r = 0; r < 8; r++) {
            unsigned char bits = (unsigned char)chargen[(size_t)codes[i] * 8 + (size_t)r];
            for (int c = 0; c < 8; c++) {
                bool set = (bits >> (7 - c)) & 1;
                unsigned int px = lcd.colour(x + (int)i * 8 + c, y + r);
                // The first set pixel fixes the text colour. Clear pixels before it go unchecked;
                // later ones may have any other colour.
                if (set && !have_fg) {
                    fg = px;
                    have_fg = true;
                } else if (have_fg && set != (px == fg)) {
                    return false;
                }
            }
        }
    }
    // Text without a set pixel, such as blanks alone, is never found.
    return have_fg;
}

static std::vector<int> screen_codes(const std::string &ascii, bool reverse)
{
    std::vector<int> codes;
    for (char ch : ascii) {
        int c = (unsigned char)ch;
        // 'T' becomes 20, or 148 reversed; digits and punctuation keep their ASCII value.
        codes.push_back((c >= 'A' && c <= 'Z' ? c - 'A' + 1 : c == '@' ? 0 : c) + (reverse ? 128 : 0));
    }
    return codes;
}

int Lcd::find_c64(const std::string &chargen, const std::string &ascii, int column,
                  bool reverse) const
{
    std::vector<int> codes = screen_codes(ascii, reverse);
    // 2048 bytes hold 256 characters of 8 rows.
    if (chargen.size() < 2048 || 8 * column + 8 * (int)codes.size() > w) {
        return -1;
    }
    // Every pixel row is tried, not just multiples of 8, and the topmost match wins.
    for (int y = 0; y + 8 <= h; y++) {
        if (c64_text_at(*this, chargen, codes, 8 * column, y)) {
            return y;
        }
    }
    return -1;
}

bool Lcd::find_c64_anywhere(const std::string &chargen, const std::string &ascii) const
{
    std::vector<int> codes = screen_codes(ascii, false);
    if (chargen.size() < 2048) {
        return false;
    }
    for (int y = 0; y + 8 <= h; y++) {
        for (int x = 0; x + 8 * (int)codes.size() <= w; x++) {
            if (c64_text_at(*this, chargen, codes, x, y)) {
                return true;
            }
        }
    }
    return false;
}

std::vector<std::string> message_lines(const std::string &message)
{
    const size_t cols = 40;
    std::vector<std::string> lines;
    std::string line, word;
    std::istringstream words(message);
    while (words >> word) {
        for (char &c : word) {
            c = c == '`' ? '\'' : c;
        }
        if (!line.empty() && line.size() + 1 + word.size() <= cols) {
            line += " " + word;
            continue;
        }
        if (!line.empty()) {
            lines.push_back(line);
        }
        // A word of 90 characters gives two full lines, and its last 10 start the next.
        for (; word.size() > cols; word.erase(0, cols)) {
            lines.push_back(word.substr(0, cols));
        }
        line = word;
    }
    // An empty message still gives one empty line.
    if (!line.empty() || lines.empty()) {
        lines.push_back(line);
    }
    return lines;
}
