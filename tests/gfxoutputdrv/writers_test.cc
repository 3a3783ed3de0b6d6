/*
 * Picture writers: every format written from one synthetic frame buffer is
 * read back by independent tools and must show the same pixels; encoder
 * details; failed writes are reported.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gfxoutputdrv/gfxoutput.h"
#include "palette.h"
#include "screenshot.h"

namespace {

/* Synthetic chip: screen 102 x 30 (written as 100 wide), 6 pixels of extra
   border on the left, lines 3..22 displayed. */
constexpr unsigned int kScreenW = 102, kScreenH = 30, kExtraLeft = 6, kFbW = kScreenW + kExtraLeft + 4;
// Both ends are included, so 22 - 3 + 1 = 20 lines are written.
constexpr unsigned int kFirst = 3, kLast = 22;

// Pixels and palette behind every fake screenshot. make_frame fills both and expected_rgb reads
// the same data, so make_frame has to run before a picture is written or compared.
struct fake_frame {
    std::vector<BYTE> fb;
    palette_t *palette = nullptr;
} frame;

} // namespace

/* Stands in for machine_screenshot (linked with --wrap). */
extern "C" int __wrap__Z18machine_screenshotP12screenshot_sP14video_canvas_s(screenshot_t *s,
                                                                          struct video_canvas_s *canvas)
{
    // A null canvas plays the part of a chip that cannot give its geometry; FailedWriteIsReported
    // relies on this.
    if (canvas == nullptr) {
        return -1;
    }
    s->max_width = kScreenW;
    s->max_height = kScreenH;
    s->x_offset = kExtraLeft;
    s->first_displayed_line = kFirst;
    s->last_displayed_line = kLast;
    s->size_width = 1;
    s->size_height = 1;
    s->dpi_x = 100;
    s->dpi_y = 100;
    // The buffer and palette are lent, not copied: the next make_frame replaces both, so a
    // screenshot_t filled here must not be used after it.
    s->draw_buffer = frame.fb.data();
    s->draw_buffer_line_size = kFbW;
    s->palette = frame.palette;
    return 0;
}

namespace {

video_canvas_s *fake_canvas() { return reinterpret_cast<video_canvas_s *>(&frame); }

// The folder stays between runs, so a test that checks for a file's existence must remove the old
// one first.
std::string tmpdir()
{
    std::string d = std::string(VIZO_BUILD_DIR) + "/tmp_writers_test";
    std::filesystem::create_directories(d);
    return d;
}

// Builds a frame for a palette of the given size. The whole buffer is filled, borders and
// undisplayed lines included, so a writer that starts at the wrong column or line picks up
// different pixels.
void make_frame(unsigned int colors)
{
    frame.fb.assign((size_t)kFbW * kScreenH, 0);
    for (unsigned int y = 0; y < kScreenH; y++) {
        for (unsigned int x = 0; x < kFbW; x++) {
            /* diagonal bands, runs of varied length, and a few values beyond the palette */
            unsigned int v = ((x / 3) + y * 5 + (x * y) % 7) % (colors + 2);
            // With 16 colors the remainder runs from 0 to 17, so 16 and 17 fall outside the
            // palette. The sum is at most 37 + 145 + 6 = 188, so it fits a BYTE even for 256 or
            // 300 colors.
            frame.fb[(size_t)y * kFbW + x] = (BYTE)v;
        }
    }
    palette_free(frame.palette);
    frame.palette = palette_create(colors, nullptr);
    for (unsigned int i = 0; i < colors; i++) {
        // Entry 1 becomes 48, 35, 53. The factor 37 is odd, so no red value repeats within 256
        // entries and a wrong index shows up as a wrong color.
        palette_set_entry(frame.palette, i, (i * 37 + 11) & 0xff, (i * 91 + 200) & 0xff,
                          (i * 53) & 0xff, 0);
    }
}

/* What a viewer must show: RGB rows of the displayed lines. */
std::vector<BYTE> expected_rgb(unsigned int *w, unsigned int *h)
{
    *w = kScreenW & ~3u;
    *h = kLast - kFirst + 1;
    // 102 is rounded down to a multiple of 4, giving 100 columns; with 20 lines the result holds
    // 100 * 20 * 3 = 6000 bytes.
    std::vector<BYTE> out;
    for (unsigned int y = kFirst; y <= kLast; y++) {
        for (unsigned int x = 0; x < *w; x++) {
            BYTE v = frame.fb[(size_t)y * kFbW + kExtraLeft + x];
            // Values beyond the palette must come out as entry 0, the rule the writers are held
            // to.
            if (v >= frame.palette->num_entries) {
                v = 0;
            }
            const palette_entry_t &e = frame.palette->entries[v];
            out.push_back(e.red);
            out.push_back(e.green);
            out.push_back(e.blue);
        }
    }
    return out;
}

// Returns what the command prints, zero bytes included. The exit status is dropped, so a tool that
// fails shows up only as empty or short output.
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
        out.append(buf, n);
    }
    pclose(p);
    return out;
}

bool have(const char *tool)
{
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

/* Pixels of a binary PPM (P6) produced by netpbm. */
std::vector<BYTE> parse_p6(const std::string &s, unsigned int *w, unsigned int *h)
{
    unsigned int maxval = 0;
    int consumed = 0;
    // %n is not counted in the result, so 3 means both sizes and the maximum were read. For
    // "P6\n100 20\n255\n" consumed is 13, and one more byte skips the single whitespace before the
    // pixels.
    if (std::sscanf(s.c_str(), "P6 %u %u %u%n", w, h, &maxval, &consumed) != 3) {
        return {};
    }
    std::string body = s.substr((size_t)consumed + 1);
    return std::vector<BYTE>(body.begin(), body.end());
}

} // namespace

TEST(Writers, AllFormatsShowTheSamePixels)
{
    gfxoutput_early_init();
    make_frame(16);
    std::string dir = tmpdir();
    unsigned int w, h;
    std::vector<BYTE> want = expected_rgb(&w, &h);

    for (const char *fmt : { "BMP", "IFF", "PCX", "PNG", "PPM" }) {
        std::string base = dir + "/shot";
        std::string ext = fmt;
        for (char &c : ext) {
            c = (char)std::tolower(c);
        }
        // Without this a picture left by an earlier run would satisfy the existence check below.
        std::filesystem::remove(base + "." + ext);
        ASSERT_EQ(0, screenshot_save(fmt, base.c_str(), fake_canvas())) << fmt;
        ASSERT_TRUE(std::filesystem::exists(base + "." + ext)) << fmt;
    }

    /* netpbm reads every format */
    const struct { const char *tool, *ext; } netpbm[] = {
        { "bmptopnm", "bmp" }, { "ilbmtoppm", "iff" }, { "pcxtoppm", "pcx" },
        { "pngtopnm", "png" }, { "ppmtoppm", "ppm" },
    };
    // Counts the comparisons really made, since each tool is optional; at zero the test is skipped
    // rather than passed.
    int checked = 0;
    for (const auto &t : netpbm) {
        if (!have(t.tool)) {
            continue;
        }
        unsigned int gw = 0, gh = 0;
        std::vector<BYTE> got = parse_p6(run(std::string(t.tool) + " < " + dir + "/shot." + t.ext
                                             + " 2>/dev/null"), &gw, &gh);
        EXPECT_EQ(w, gw) << t.tool;
        EXPECT_EQ(h, gh) << t.tool;
        EXPECT_TRUE(got == want) << t.tool << " pixels differ";
        checked++;
    }
    /* PIL reads all but ILBM; ImageMagick the same */
    for (const char *ext : { "bmp", "pcx", "png", "ppm" }) {
        if (std::filesystem::exists("/usr/bin/python3")) {
            std::string got = run("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                                  "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert('RGB').tobytes())\" "
                                  + dir + "/shot." + ext + " 2>/dev/null");
            // Empty output is taken as PIL not being installed, so it is neither compared nor
            // counted.
            if (!got.empty()) {
                EXPECT_TRUE(std::vector<BYTE>(got.begin(), got.end()) == want) << "PIL " << ext;
                checked++;
            }
        }
        if (have("convert")) {
            std::string got = run(std::string("convert ") + dir + "/shot." + ext + " -depth 8 rgb:- 2>/dev/null");
            EXPECT_TRUE(std::vector<BYTE>(got.begin(), got.end()) == want) << "ImageMagick " << ext;
            checked++;
        }
    }
    if (checked == 0) {
        GTEST_SKIP() << "no picture tools (netpbm, PIL, ImageMagick) installed";
    }
    if (std::filesystem::exists("/usr/bin/python3")) {
        // getextrema gives one (min, max) pair per channel, and index 3 is alpha; 255 for both
        // means that every pixel is opaque.
        std::string alpha = run("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                                "print(Image.open(sys.argv[1]).getextrema()[3])\" " + dir + "/shot.png 2>/dev/null");
        EXPECT_EQ("(255, 255)\n", alpha) << "PNG pixels opaque";
    }
    gfxoutput_shutdown();
}

TEST(Writers, BmpHeaderFollowsPaletteSize)
{
    gfxoutput_early_init();
    std::string dir = tmpdir();
    struct Case {
        unsigned int colors, bpp, palette_bytes;
    };
    // A palette entry takes 4 bytes, so 16 colors need 64. 300 colors do not fit an 8-bit index,
    // so that picture is written as 24-bit without a palette.
    const Case cases[] = { { 2, 1, 8 }, { 16, 4, 64 }, { 256, 8, 1024 }, { 300, 24, 0 } };
    for (const Case &c : cases) {
        make_frame(c.colors);
        std::string base = dir + "/hdr" + std::to_string(c.colors);
        ASSERT_EQ(0, screenshot_save("BMP", base.c_str(), fake_canvas()));
        std::ifstream f(base + ".bmp", std::ios::binary);
        std::vector<BYTE> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        ASSERT_GE(b.size(), 54u);
        auto le32 = [&](int o) { return b[o] | b[o + 1] << 8 | b[o + 2] << 16 | (unsigned)b[o + 3] << 24; };
        // Rows are padded to 4 bytes: 100 pixels at 1 bit take 13 bytes, stored as 16; at 4 bits
        // 50 become 52. The 2-color file is thus 54 + 8 + 20 * 16 = 382 bytes.
        unsigned int row = ((100 * c.bpp + 7) / 8 + 3) & ~3u;
        EXPECT_EQ(c.bpp, (unsigned)(b[28] | b[29] << 8)) << c.colors;
        EXPECT_EQ(54 + c.palette_bytes, le32(10)) << c.colors;
        EXPECT_EQ(54 + c.palette_bytes + 20 * row, le32(2)) << c.colors;
        EXPECT_EQ(b.size(), le32(2)) << c.colors;
        // Resolution is stored in pixels per metre: 100 dpi / 0.0254 is 3937.
        EXPECT_EQ(3937u, le32(38));
        EXPECT_EQ(c.bpp == 24 ? 0u : c.colors, le32(46));
    }
    gfxoutput_shutdown();
}

namespace {

// The line callback has no parameter for test data, so the line to encode is passed through this
// variable.
std::vector<BYTE> pcx_line;

// Ignores the line number and mode, which is enough for pictures one line high. The caller's
// buffer must hold pcx_line.size() bytes, so s.width is set to that size.
void line_from_vector(screenshot_t *, BYTE *data, unsigned int, int)
{
    std::memcpy(data, pcx_line.data(), pcx_line.size());
}

} // namespace

TEST(Writers, PcxRunLengthEncoding)
{
    struct Case {
        std::vector<BYTE> line;
        std::vector<BYTE> encoded;
    };
    // A count byte is 0xc0 plus a run of up to 63. 100 equal bytes split into 63 (0xff) and 37
    // (0xe5). A single byte below 0xc0 stands alone, but 200 or 0xd0 would read as a count and
    // needs 0xc1 before it.
    const Case cases[] = {
        { std::vector<BYTE>(100, 5), { 0xff, 5, 0xe5, 5 } },
        { { 1, 1, 200, 7 }, { 0xc2, 1, 0xc1, 200, 7 } },
        { std::vector<BYTE>(64, 9), { 0xff, 9, 9 } },
        { std::vector<BYTE>(64, 0xd0), { 0xff, 0xd0, 0xc1, 0xd0 } },
    };
    gfxoutput_early_init();
    gfxoutputdrv_t *drv = gfxoutput_get_driver("PCX screenshot");
    ASSERT_NE(nullptr, drv);
    std::string dir = tmpdir();
    palette_t *pal = palette_create(2, nullptr);
    palette_set_entry(pal, 1, 1, 2, 3, 0);
    for (const Case &c : cases) {
        // The driver is called directly, without screenshot_save, so the fields it needs are set
        // by hand here.
        pcx_line = c.line;
        screenshot_t s = {};
        s.width = (unsigned int)c.line.size();
        s.height = 1;
        s.palette = pal;
        s.dpi_x = s.dpi_y = 100;
        s.convert_line = line_from_vector;
        std::string name = dir + "/rle.pcx";
        ASSERT_EQ(0, drv->save(&s, name.c_str()));
        std::ifstream f(name, std::ios::binary);
        std::vector<BYTE> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        // A 128-byte header, the encoded line, then the marker byte 12 and 256 palette entries of
        // 3 bytes: 1 + 768 = 769.
        ASSERT_EQ(128 + c.encoded.size() + 769, b.size());
        EXPECT_TRUE(std::equal(c.encoded.begin(), c.encoded.end(), b.begin() + 128));
        EXPECT_EQ(12, b[128 + c.encoded.size()]);
        EXPECT_EQ(1, b[b.size() - 768 + 3]);  /* second palette colour */
        EXPECT_EQ(0, b[b.size() - 768 + 6]);  /* the rest is zero */
    }
    palette_free(pal);
    EXPECT_EQ(nullptr, gfxoutput_get_driver("pcx"));
    EXPECT_EQ(-1, screenshot_save("GIF", "x", fake_canvas()));
    gfxoutput_shutdown();
}

TEST(Writers, FailedWriteIsReported)
{
    if (!std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "/dev/full is missing";
    }
    gfxoutput_early_init();
    make_frame(16);
    std::string dir = tmpdir();
    for (const char *fmt : { "BMP", "IFF", "PCX", "PNG", "PPM" }) {
        std::string ext = fmt;
        for (char &c : ext) {
            c = (char)std::tolower(c);
        }
        std::string link = dir + "/full." + ext;
        // create_symlink throws if the name exists. remove deletes the link itself, not the device
        // it leads to.
        std::filesystem::remove(link);
        std::filesystem::create_symlink("/dev/full", link);
        // /dev/full opens normally but refuses every write for lack of space. A picture this small
        // can sit in an output buffer until it is flushed or closed, so errors at that point count
        // too. The name already ends in the extension, which must not be added twice, or the link
        // would be missed.
        EXPECT_EQ(-1, screenshot_save(fmt, link.c_str(), fake_canvas())) << fmt;
        std::filesystem::remove(link);
    }
    EXPECT_EQ(-1, screenshot_save("PPM", (dir + "/no/such/dir/x").c_str(), fake_canvas()));
    EXPECT_EQ(-1, screenshot_save("PPM", (dir + "/x").c_str(), nullptr)) << "geometry failure";
    gfxoutput_shutdown();
}
