#include "lcd.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "arch/unix/gp2x/font.h"

std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool Lcd::load(const std::string &png)
{
    std::string ppm = png + ".ppm";
    std::string cmd = "pngtopnm '" + png + "' > '" + ppm + "' 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) {
        return false;
    }
    std::istringstream in(slurp(ppm));
    std::string magic;
    int w = 0, h = 0, max = 0;
    in >> magic >> w >> h >> max;
    in.get();
    if (magic != "P6" || w != 320 || h != 240 || max != 255) {
        return false;
    }
    rgb.resize(320 * 240 * 3);
    in.read(reinterpret_cast<char *>(rgb.data()), (std::streamsize)rgb.size());
    return in.gcount() == (std::streamsize)rgb.size();
}

unsigned int Lcd::colour(int x, int y) const
{
    const unsigned char *p = &rgb[(size_t)(y * 320 + x) * 3];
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
    if (g >= 27 && g <= 63) {
        return g == 28 ? '#' : g == 30 ? '^' : g == 31 ? '_' : (char)g;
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
    if (have[0] && have[1] && want[0] == want[1]) {
        return false;
    }
    *bg = have[0] ? want[0] : want[1];
    return true;
}

unsigned int Lcd::cell_bg(int x, int y) const
{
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

int Lcd::find_c64(const std::string &chargen, const std::string &ascii, int column,
                  bool reverse) const
{
    std::vector<int> codes;
    for (char ch : ascii) {
        int c = (unsigned char)ch;
        codes.push_back((c >= 'A' && c <= 'Z' ? c - 'A' + 1 : c == '@' ? 0 : c) + (reverse ? 128 : 0));
    }
    if (chargen.size() < 2048) {
        return -1;
    }
    for (int y = 0; y + 8 <= 240; y++) {
        unsigned int fg = 0;
        bool have_fg = false;
        bool all = true;
        for (size_t i = 0; i < codes.size() && all; i++) {
            for (int r = 0; r < 8 && all; r++) {
                unsigned char bits = (unsigned char)chargen[(size_t)codes[i] * 8 + (size_t)r];
                for (int c = 0; c < 8 && all; c++) {
                    bool set = (bits >> (7 - c)) & 1;
                    unsigned int px = colour(8 * column + (int)i * 8 + c, y + r);
                    if (set) {
                        if (!have_fg) {
                            fg = px;
                            have_fg = true;
                        }
                        all = px == fg;
                    } else {
                        all = !have_fg || px != fg;
                    }
                }
            }
        }
        if (all && have_fg) {
            return y;
        }
    }
    return -1;
}
