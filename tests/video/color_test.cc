/*
 * Colour pipeline: the palette computed from the VIC-II colour model, the
 * renderer tables, and palette files.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "log.h"
#include "palette.h"
#include "video/video.h"

namespace {

/* The VIC-II colour model with the new luminances: luminance, angle, direction. */
const video_cbm_color_t vic_colors[16] = {
    { 0, -45, 0, "Black" },       { 256, 157.5, 0, "White" },
    { 74, 112.5, 1, "Red" },      { 163, 112.5, -1, "Cyan" },
    { 92, -135, -1, "Purple" },   { 128, -135, 1, "Green" },
    { 56, 0, 1, "Blue" },         { 199, 0, -1, "Yellow" },
    { 92, -45, -1, "Orange" },    { 56, 157.5, 1, "Brown" },
    { 128, 112.5, 1, "Light Red" }, { 74, 112.5, 0, "Dark Grey" },
    { 117, -135, 0, "Medium Grey" }, { 199, -135, 1, "Light Green" },
    { 117, 0, 1, "Light Blue" },  { 163, 0, 0, "Light Grey" },
};
// The 48.0f and -4.5f are the saturation and phase that the first test also passes to ref_color as
// literals. Change both places together, or the two sides of the comparison no longer describe one
// model.
const video_cbm_palette_t vic_model = { 16, vic_colors, 48.0f, -4.5f };

void factory_settings()
{
    // Assigning the whole struct drops whatever an earlier test left in this global, so the
    // palettes start from the same values. No field is named, so the positions matter; ref_curve
    // and ref_color repeat the gamma of 880 and some of the 1000s as constants of their own and
    // must follow a change here.
    video_resources = { 1000, 1000, 1000, 880, 1000, 0, 667, 500, 1250, 750 };
}

/* Independent formulation of the colour model to RGB, straight from the
   hardware description: chroma vector of length S at angle (phase + angle),
   scaled to Cb/Cr, then YCbCr -> RGB and the display curve. */
struct rgb { int r, g, b; };

// Adds brightness, scales by contrast, then bends the result by 255^0.12 * v^0.88. The first
// factor pins the top of the range: 255 stays 255, while 128 comes out near 139.
float ref_curve(float v)
{
    const float gam = 880 / 1000.0f, bri = (float)(1000 - 1000) * 0.128f, con = 1.0f;
    float x = (v + bri) * con;
    // A negative base with the exponent 0.88 would make std::pow return NaN, and converting NaN to
    // int in ref_channel is undefined. Values at or below zero therefore end here as black.
    if (x <= 0.0f) {
        return 0.0f;
    }
    double p = std::pow(255.0, (double)(1.0f - gam)) * std::pow((double)x, (double)gam);
    return (float)p;
}

int ref_channel(float v)
{
    // The cast truncates instead of rounding. White has luminance 256, which the curve turns into
    // about 255.88 and the cast into 255; rounding here would shift channels by one and break the
    // exact comparison.
    int c = (int)ref_curve(v);
    return c < 0 ? 0 : (c > 255 ? 255 : c);
}

// Blue (luminance 56, angle 0, direction 1) shows the path: the phase of -4.5 degrees gives cb of
// about 97.0 and cr of about -4.3, hence r 51.7, g 39.2 and b 153.0 before the curve. A direction
// of 0 skips the chroma, so the angle stored with a grey has no effect.
rgb ref_color(const video_cbm_color_t &c, float sat_model, float phase)
{
    float y = c.luminance;
    float cb = 0.0f, cr = 0.0f;
    if (c.direction != 0) {
        double rad = (double)(phase + c.angle) * (3.14159265358979323846 / 180.0);
        // Dividing by 0.493111 and 0.877283 undoes the usual U and V scaling, which leaves plain
        // B-Y and R-Y differences. That is why blue and red below are just the difference plus
        // luminance.
        cb = (float)((double)sat_model * std::cos(rad)) / 0.493111f;
        cr = (float)((double)sat_model * std::sin(rad)) / 0.877283f;
        // Negating both parts turns the vector by 180 degrees. Blue and Yellow share angle 0 and
        // differ in direction, so they land on opposite hues.
        if (c.direction < 0) {
            cb = -cb;
            cr = -cr;
        }
    }
    // The tint setting of 1000 is the neutral middle: 1000 / 40 - 25 is 0, so nothing is added to
    // cr.
    const float sat = 1.0f, tin = 1000 / 40.0f - 25.0f;
    float cbs = cb * sat, crs = (cr + tin) * sat;
    float r = crs + y;
    // The brackets fix the order of the float additions. Float addition is not associative, so
    // regrouping the terms can change the last bit and, after truncation, a whole channel step.
    float g = (cbs * -0.19519264f + y) + crs * -0.5095466f;
    float b = cbs + y;
    return { ref_channel(r), ref_channel(g), ref_channel(b) };
}

// The palette returned still belongs to the canvas handed out through canvas_out. The caller ends
// with release(), which disposes of both.
palette_t *factory_palette(video_canvas_t **canvas_out)
{
    factory_settings();
    video_canvas_t *canvas = video_canvas_init();
    video_color_palette_internal(canvas, &vic_model);
    // A fatal ASSERT needs a function returning void, so a failure is only recorded here and the
    // caller has to cope with the pointer it gets.
    EXPECT_EQ(0, video_color_update_palette(canvas));
    *canvas_out = canvas;
    return canvas->palette;
}

void release(video_canvas_t *canvas)
{
    palette_free(canvas->palette);
    // Cleared before the shutdown so that video_canvas_shutdown finds no pointer to the palette
    // just freed.
    canvas->palette = nullptr;
    video_canvas_shutdown(canvas);
}

// Returns the hue in degrees from 0 up to 360. The channels must not all be equal, since d would
// be 0 and the division meaningless; the caller skips greys first. The measured red 104, 55, 43
// gives (55 - 43) / 61 * 60, about 11.8 degrees.
double hue_of(int r, int g, int b)
{
    double rf = r / 255.0, gf = g / 255.0, bf = b / 255.0;
    double mx = std::max({ rf, gf, bf }), mn = std::min({ rf, gf, bf });
    double d = mx - mn;
    double h;
    if (mx == rf) {
        h = std::fmod((gf - bf) / d, 6.0);
    } else if (mx == gf) {
        h = (bf - rf) / d + 2.0;
    } else {
        h = (rf - gf) / d + 4.0;
    }
    h *= 60.0;
    // Reds with more blue than green come out negative from the first branch and are moved up by a
    // full turn.
    return h < 0 ? h + 360.0 : h;
}

} // namespace

TEST(ColorPipeline, FactoryPaletteMatchesModelBitForBit)
{
    video_canvas_t *canvas;
    palette_t *p = factory_palette(&canvas);
    ASSERT_NE(nullptr, p);
    ASSERT_EQ(16u, p->num_entries);
    for (int i = 0; i < 16; i++) {
        // The reference is worked out from the same table but by separate arithmetic, and the
        // channels are compared as integers without tolerance.
        rgb want = ref_color(vic_colors[i], 48.0f, -4.5f);
        EXPECT_EQ(want.r, p->entries[i].red) << "colour " << i;
        EXPECT_EQ(want.g, p->entries[i].green) << "colour " << i;
        EXPECT_EQ(want.b, p->entries[i].blue) << "colour " << i;
    }
    release(canvas);
}

TEST(ColorPipeline, HuesNearMeasuredPaletteAndGreysGrey)
{
    /* Published measurements of a PAL VIC-II (6569) */
    static const int measured[16][3] = {
        { 0x00, 0x00, 0x00 }, { 0xff, 0xff, 0xff }, { 0x68, 0x37, 0x2b }, { 0x70, 0xa4, 0xb2 },
        { 0x6f, 0x3d, 0x86 }, { 0x58, 0x8d, 0x43 }, { 0x35, 0x28, 0x79 }, { 0xb8, 0xc7, 0x6f },
        { 0x6f, 0x4f, 0x25 }, { 0x43, 0x39, 0x00 }, { 0x9a, 0x67, 0x59 }, { 0x44, 0x44, 0x44 },
        { 0x6c, 0x6c, 0x6c }, { 0x9a, 0xd2, 0x84 }, { 0x6c, 0x5e, 0xb5 }, { 0x95, 0x95, 0x95 },
    };
    video_canvas_t *canvas;
    palette_t *p = factory_palette(&canvas);
    for (int i = 0; i < 16; i++) {
        const palette_entry_t &e = p->entries[i];
        // Greys are recognised by direction 0, not by angle: White carries 157.5 and is still
        // grey. Skipping them here also keeps hue_of from dividing by zero.
        if (vic_colors[i].direction == 0) {
            EXPECT_EQ(e.red, e.green) << "grey " << i;
            EXPECT_EQ(e.green, e.blue) << "grey " << i;
            continue;
        }
        double h = hue_of(e.red, e.green, e.blue);
        double hm = hue_of(measured[i][0], measured[i][1], measured[i][2]);
        double d = std::fabs(h - hm);
        // Hues lie on a circle, so the shorter way round counts: 355 against 5 differs by 350 one
        // way and 10 the other, and 10 is used.
        d = std::min(d, 360.0 - d);
        EXPECT_LE(d, 10.0) << "colour " << i << " hue " << h << " measured " << hm;
    }
    EXPECT_EQ(0, p->entries[0].red + p->entries[0].green + p->entries[0].blue);
    release(canvas);
}

TEST(ColorPipeline, PalEmulationPairsAndTables)
{
    video_canvas_t *canvas;
    palette_t *plain = factory_palette(&canvas);
    palette_entry_t saved[16];
    // The plain entries are copied out because the next update builds a new set of colours for
    // this canvas, and the test reads canvas->palette again afterwards.
    for (int i = 0; i < 16; i++) {
        saved[i] = plain->entries[i];
    }
    video_resources.delayloop_emulation = 1;
    ASSERT_EQ(0, video_color_update_palette(canvas));
    palette_t *pal = canvas->palette;
    ASSERT_EQ(256u, pal->num_entries);
    for (int i = 0; i < 16; i++) {
        // With emulation on, the palette holds 16 * 16 colour pairs. Entry i * 16 + i pairs a
        // colour with itself, for example 34 for colour 2, and must show the unmixed colour.
        EXPECT_EQ(saved[i].red, pal->entries[i * 16 + i].red);
        EXPECT_EQ(saved[i].green, pal->entries[i * 16 + i].green);
        EXPECT_EQ(saved[i].blue, pal->entries[i * 16 + i].blue);
    }
    /* blur weights with PALBlur 500: 32 at the sides, 191 in the centre */
    const video_render_color_tables_t &t = canvas->videoconfig->color_tables;
    // Colour 1 has luminance 256, held in the table with a further factor of 256 and the blur
    // weight. Two sides and the centre add up to 32 + 191 + 32 = 255.
    EXPECT_EQ(256 * 256 * 32, t.ytablel[1]);
    EXPECT_EQ(256 * 256 * 191, t.ytableh[1]);
    /* greys carry no chroma on even and odd lines */
    for (int i : { 0, 1, 11, 12, 15 }) {
        // These five indices are the entries of vic_colors with direction 0.
        EXPECT_EQ(0, t.cbtable[i]);
        EXPECT_EQ(0, t.crtable[i]);
        EXPECT_EQ(0, t.cbtable_odd[i]);
        EXPECT_EQ(0, t.crtable_odd[i]);
    }
    release(canvas);
}

namespace {

// An existing directory is no error for create_directories, so both palette file tests can share
// it, and repeated runs overwrite the files in it.
std::string tmpdir()
{
    std::string d = std::string(VIZO_BUILD_DIR) + "/tmp_video_test";
    std::filesystem::create_directories(d);
    return d;
}

std::string lines_of(int n, const char *line)
{
    std::string s;
    for (int i = 0; i < n; i++) {
        s += line;
    }
    return s;
}

} // namespace

TEST(PaletteFile, LoadErrorsAndAcceptedValues)
{
    struct Case {
        const char *what;
        std::string text;
        int rc;
        int red0;               /* red of entry 0 after a successful load */
        const char *message;    /* logged on the "Palette" channel */
    };
    const std::string ok15 = lines_of(15, "01 02 03 0\n");
    const Case cases[] = {
        { "16 valid lines with comments and blanks", "# comment\n\n  FF 00 00 A\n" + ok15, 0, 0xff,
          "Loading palette" },
        { "lower-case digits", lines_of(16, "ff ee dd f\n"), 0, 0xff, "Loading palette" },
        { "17 data lines", lines_of(17, "01 02 03 0\n"), -1, -1, "case.vpl: too many entries, 16 expected." },
        { "15 data lines", ok15, -1, -1, "case.vpl: too few entries, 15 found, 16 expected." },
        { "red 100", "100 00 00 0\n" + ok15, -1, -1, "case.vpl, 1: invalid value 100." },
        { "dither 10", "# c\n00 00 00 10\n" + ok15, -1, -1, "case.vpl, 2: invalid value 10." },
        { "not a number", "00 XX 00 0\n" + ok15, -1, -1, "case.vpl, 1: number expected." },
        { "missing field", "00 00 00\n" + ok15, -1, -1, "case.vpl, 1: number expected." },
        { "comment after the numbers", "00 00 00 0 # x\n" + ok15, -1, -1,
          "case.vpl, 1: garbage at end of line." },
        { "empty file", "", -1, -1, "Could not read from palette file." },
    };
    std::string dir = tmpdir();
    std::string logname = dir + "/palette.log";
    palette_init();
    for (const Case &c : cases) {
        std::string name = dir + "/case.vpl";
        // The unnamed stream is destroyed at the end of this statement, so the text is flushed and
        // the file closed before palette_load opens it.
        std::ofstream(name) << c.text;
        // Mode "w+" empties the log for each row, so a message from an earlier row cannot satisfy
        // the search below.
        FILE *logf = std::fopen(logname.c_str(), "w+");
        ASSERT_NE(nullptr, logf);
        log_init_with_fd(logf);
        palette_t *p = palette_create(16, nullptr);
        // 0x42 occurs in none of the rows. Finding it after a failed load proves that entry 0 was
        // not written before the error was noticed.
        p->entries[0].red = 0x42;
        EXPECT_EQ(c.rc, palette_load(name.c_str(), p)) << c.what;
        EXPECT_EQ(c.rc == 0 ? c.red0 : 0x42, p->entries[0].red) << c.what << " (target untouched on error)";
        palette_free(p);
        // The log is read back through a second handle, which does not see what is still buffered
        // in logf.
        std::fflush(logf);
        std::ifstream in(logname);
        std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(std::string::npos, logged.find(c.message)) << c.what << ": logged " << logged;
        EXPECT_NE(std::string::npos, logged.find("Palette")) << c.what;
    }
}

TEST(PaletteFile, ExtensionAddedWhenMissingAndSaveRoundTrip)
{
    std::string dir = tmpdir();
    palette_t *p = palette_create(2, nullptr);
    palette_set_entry(p, 0, 0x12, 0x34, 0x56, 7);
    palette_set_entry(p, 1, 0xfe, 0xdc, 0xba, 0xf);
    EXPECT_EQ(-1, palette_set_entry(p, 2, 0, 0, 0, 0));
    std::string base = dir + "/roundtrip";
    // A leftover file without extension could be loaded in place of the .kpl one and hide a
    // missing extension rule. Removing a file that does not exist is no error.
    std::filesystem::remove(base);
    ASSERT_EQ(0, palette_save((base + ".kpl").c_str(), p));
    // The target has the same two entries as the saved palette, because a load checks the number
    // of lines against the palette it fills.
    palette_t *q = palette_create(2, nullptr);
    ASSERT_EQ(0, palette_load(base.c_str(), q));
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(p->entries[i].red, q->entries[i].red);
        EXPECT_EQ(p->entries[i].green, q->entries[i].green);
        EXPECT_EQ(p->entries[i].blue, q->entries[i].blue);
        EXPECT_EQ(p->entries[i].dither, q->entries[i].dither);
    }
    EXPECT_EQ(-1, palette_load((dir + "/does-not-exist").c_str(), q));
    palette_free(p);
    palette_free(q);
}
