/*
 * The READY. screen after power-up, saved through the writers, against a
 * picture drawn here from screen RAM, colour RAM, the character ROM and
 * the colour model.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "c64/c64mem.h"
#include "c64_harness.h"
#include "gfxoutputdrv/gfxoutput.h"
#include "screenshot.h"
#include "testfiles.h"
#include "vicii/vicii.h"
#include "video/video.h"

namespace {

/* Colour model of the VIC-II (new luminances): luminance, angle, direction. */
const float kModel[16][3] = {
    { 0, -45, 0 },     { 256, 157.5, 0 }, { 74, 112.5, 1 },  { 163, 112.5, -1 },
    { 92, -135, -1 },  { 128, -135, 1 },  { 56, 0, 1 },      { 199, 0, -1 },
    { 92, -45, -1 },   { 56, 157.5, 1 },  { 128, 112.5, 1 }, { 74, 112.5, 0 },
    { 117, -135, 0 },  { 199, -135, 1 },  { 117, 0, 1 },     { 163, 0, 0 },
};

/* Factory settings: saturation, contrast, brightness 1.0, gamma 0.88, no tint. */
int curve(float v)
{
    // A fractional power of a negative number is not a number, and model_rgb can produce negative
    // sums.
    if (v <= 0.0f) {
        return 0;
    }
    // The first factor scales the curve so that 255 stays at the top of the range: 128 becomes
    // 1.944 * 71.5, cut to 139.
    int c = (int)(float)(std::pow(255.0, (double)(1.0f - 0.88f)) * std::pow((double)v, (double)0.88f));
    return c > 255 ? 255 : (c < 0 ? 0 : c);
}

// Luminance gives the grey level, and the angle a colour vector of length 48. Direction 0 leaves
// the colour out, so red, green and blue are equal; -1 turns the vector round by negating both
// parts.
void model_rgb(int i, BYTE rgb[3])
{
    float y = kModel[i][0], cb = 0, cr = 0;
    if (kModel[i][2] != 0) {
        double a = (double)(-4.5f + kModel[i][1]) * (3.14159265358979323846 / 180.0);
        cb = (float)(48.0 * std::cos(a)) / 0.493111f;
        cr = (float)(48.0 * std::sin(a)) / 0.877283f;
        if (kModel[i][2] < 0) {
            cb = -cb;
            cr = -cr;
        }
    }
    rgb[0] = (BYTE)curve(cr + y);
    // The picture is compared byte for byte, so the order of these float sums matters: a small
    // rounding difference can move a truncated component by one.
    rgb[1] = (BYTE)curve((cb * -0.19519264f + y) + cr * -0.5095466f);
    rgb[2] = (BYTE)curve(cb + y);
}

std::vector<BYTE> read_file(const std::string &name)
{
    // A file that cannot be opened gives an empty vector, so callers have to check the size.
    std::ifstream f(name, std::ios::binary);
    return std::vector<BYTE>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::string run(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
        return out;
    }
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) {
        // Appends by length, because picture data contains zero bytes.
        out.append(buf, n);
    }
    pclose(p);
    return out;
}

/* RGB pixels of a picture file through netpbm (P6 output). */
std::vector<BYTE> decode(const char *tool, const std::string &file, unsigned int *w, unsigned int *h)
{
    std::string s = run(std::string(tool) + " < " + file + " 2>/dev/null");
    unsigned int maxval = 0;
    int consumed = 0;
    // %n stores the length of the header and does not count towards the result of 3. On a failed
    // match w and h may be unset, so the caller gives them starting values.
    if (std::sscanf(s.c_str(), "P6 %u %u %u%n", w, h, &maxval, &consumed) != 3) {
        return {};
    }
    // One whitespace byte separates the header from the pixels. It is skipped by hand, as letting
    // sscanf skip white space could swallow pixel bytes that look like it.
    return std::vector<BYTE>(s.begin() + consumed + 1, s.end());
}

} // namespace

TEST(ReadyScreen, SavedPictureMatchesReference)
{
    std::string why;
    /* the writers are registered by the start-up code before the machine exists */
    if (gfxoutput_num_drivers() == 0) {
        gfxoutput_early_init();
    }
    if (!harness_machine(&why)) {
        GTEST_SKIP() << why;
    }
    std::vector<BYTE> chargen = read_file(test_rom("chargen"));
    // One character set is 256 glyphs of 8 bytes, so the highest index used below is 8 * 255 + 7 =
    // 2047.
    ASSERT_GE(chargen.size(), 2048u);
    if (std::system("command -v pngtopnm >/dev/null 2>&1 && command -v bmptopnm >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "netpbm (pngtopnm, bmptopnm) not installed";
    }
    harness_powerup_and_run(-1, 3 * 985248, {});
    ASSERT_TRUE(harness_screen_contains("READY."));

    std::string dir = std::string(VIZO_BUILD_DIR) + "/tmp_ready_screen";
    std::filesystem::create_directories(dir);
    video_canvas_s *canvas = vicii_get_canvas();
    for (const char *fmt : { "PNG", "BMP", "IFF", "PCX", "PPM" }) {
        // The name is passed without an extension; each writer adds its own, as the table of
        // readers shows.
        ASSERT_EQ(0, screenshot_save(fmt, (dir + "/ready").c_str(), canvas)) << fmt;
    }

    /* PAL, normal borders: 384 x 272 from line 16, text window at 32, 51 */
    const unsigned int W = 384, H = 272, first = 16, gx = 32, gy = 51;
    // Colours take the low four bits; the VIC-II returns ones in the upper bits of these
    // registers.
    int border = vicii_peek(0xd020) & 15, background = vicii_peek(0xd021) & 15;
    BYTE pal[16][3];
    for (int i = 0; i < 16; i++) {
        model_rgb(i, pal[i]);
    }
    // The KERNAL keeps the cursor column in 0xd3 and the row in 0xd6. A logical line can span two
    // screen rows, so the column is reduced to 0 to 39.
    int cur_col = mem_ram[0xd3] % 40, cur_row = mem_ram[0xd6];
    auto reference = [&](bool flip_cursor) {
        std::vector<BYTE> img;
        for (unsigned int y = 0; y < H; y++) {
            unsigned int line = first + y;
            for (unsigned int x = 0; x < W; x++) {
                int colour = border;
                if (line >= gy && line < gy + 200 && x >= gx && x < gx + 320) {
                    unsigned int row = (line - gy) / 8, col = (x - gx) / 8;
                    BYTE code = mem_ram[0x0400 + 40 * row + col];
                    int fg = mem_color_ram[40 * row + col] & 15;
                    if (flip_cursor && (int)row == cur_row && (int)col == cur_col) {
                        code ^= 0x80;   /* the cursor blinked after the frame was drawn */
                    }
                    BYTE glyph = chargen[8 * code + (line - gy) % 8];
                    colour = (glyph & (0x80 >> ((x - gx) % 8))) ? fg : background;
                }
                // Writes red, green and blue in the order of P6 pixels, so the result compares
                // directly with decode.
                img.insert(img.end(), pal[colour], pal[colour] + 3);
            }
        }
        return img;
    };
    // Memory is read after the run, when the cursor may have changed since the last drawn frame,
    // so both states are prepared.
    std::vector<BYTE> ref = reference(false), ref_blink = reference(true);

    const std::pair<const char *, const char *> readers[] = {
        { "pngtopnm", "/ready.png" }, { "bmptopnm", "/ready.bmp" }, { "ilbmtoppm", "/ready.iff" },
        { "pcxtoppm", "/ready.pcx" }, { "ppmtoppm", "/ready.ppm" },
    };
    for (const auto &f : readers) {
        unsigned int w = 0, h = 0;
        // If the tool fails, got is empty and the checks fail for this format, but the loop goes
        // on to the others.
        std::vector<BYTE> got = decode(f.first, dir + f.second, &w, &h);
        EXPECT_EQ(W, w) << f.second;
        EXPECT_EQ(H, h) << f.second;
        EXPECT_TRUE(got == ref || got == ref_blink) << f.second << " differs from the reference";
    }
}
