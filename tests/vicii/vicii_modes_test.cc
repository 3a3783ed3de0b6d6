/*
 * Pictures drawn by the VIC-II through the raster engine, compared with a
 * reference written from the published rules of each display mode.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "maincpu.h"
#include "raster/raster.h"
#include "video/video.h"
#include "vicii/vicii.h"
#include "vicii/viciitypes.h"
#include "vicii_harness.h"

using namespace vicii_test;

namespace {

const WORD screen_base = 0x0400;
const WORD charset_base = 0x2000;
const WORD bitmap_base = 0x2000;

BYTE pixel(unsigned int line, int x)
{
    const draw_buffer_t *db = vicii.raster.canvas->draw_buffer;
    int col = (int)vicii.raster.geometry->extra_offscreen_border_left + x;
    return db->draw_buffer[line * db->draw_buffer_pitch + col];
}

void fill_memory(unsigned int seed)
{
    srand(seed);
    for (int i = 0; i < 0x400; i++) {
        ram()[screen_base + i] = (BYTE)rand();
        color_ram()[i] = (BYTE)(rand() & 0x0f);
    }
    for (int i = 0; i < 0x2000; i++) {
        ram()[charset_base + i] = (BYTE)rand();
    }
    ram()[0x3fff] = 0x5a;
    ram()[0x39ff] = 0xa5;
}

struct colours {
    BYTE border = 14, bg0 = 6, bg1 = 2, bg2 = 5, bg3 = 7;
};

/* The published pixel rule of each display mode for pixel x (0-319) of
   text-window line y (0-199). */
int reference_pixel(int mode, const colours &k, int y, int x)
{
    int col = x / 8, bit = 7 - x % 8, row = y / 8, rc = y % 8;
    BYTE vb = ram()[screen_base + row * 40 + col];
    BYTE cb = color_ram()[row * 40 + col] & 0x0f;
    bool ecm = mode & 4;
    BYTE glyph = ram()[charset_base + (ecm ? vb & 0x3f : vb) * 8 + rc];
    unsigned int a = (unsigned int)(row * 40 + col) * 8 + rc;
    if (ecm) {
        a &= ~0x600u;
    }
    BYTE bitmap = ram()[bitmap_base + a];
    int pair_shift = 6 - 2 * ((x % 8) / 2);
    switch (mode) {
    case 0:
        return (glyph >> bit) & 1 ? cb : k.bg0;
    case 1:
        if (cb & 8) {
            int v = (glyph >> pair_shift) & 3;
            int c[4] = { k.bg0, k.bg1, k.bg2, cb & 7 };
            return c[v];
        }
        return (glyph >> bit) & 1 ? (cb & 7) : k.bg0;
    case 2:
        return (bitmap >> bit) & 1 ? vb >> 4 : vb & 15;
    case 3: {
        int v = (bitmap >> pair_shift) & 3;
        int c[4] = { k.bg0, vb >> 4, vb & 15, cb };
        return c[v];
    }
    case 4: {
        int bg[4] = { k.bg0, k.bg1, k.bg2, k.bg3 };
        return (glyph >> bit) & 1 ? cb : bg[vb >> 6];
    }
    default:
        return 0;
    }
}

void set_colours(CLOCK t, const colours &k)
{
    store_at(t, 0xd020, k.border);
    store_at(t + 8, 0xd021, k.bg0);
    store_at(t + 16, 0xd022, k.bg1);
    store_at(t + 24, 0xd023, k.bg2);
    store_at(t + 32, 0xd024, k.bg3);
}

/* Sets the mode in frame 0 and lets frame 1 be drawn. */
void draw_frame_in_mode(int mode, BYTE yscroll, const colours &k)
{
    power_up();
    fill_memory(1234 + mode);
    set_colours(clk_of(0, 5, 10), k);
    store_at(clk_of(0, 6, 10), 0xd018, 0x18); /* screen $0400, chars/bitmap $2000 */
    store_at(clk_of(0, 6, 20), 0xd016, (BYTE)(0x08 | ((mode & 1) << 4)));
    store_at(clk_of(0, 6, 30), 0xd011, (BYTE)(0x18 | yscroll | ((mode & 6) << 4)));
    run_to(clk_of(2, 0, 5));
}

TEST(ViciiModes, EveryModeMatchesTheReference)
{
    colours k;
    for (int mode = 0; mode < 8; mode++) {
        draw_frame_in_mode(mode, 3, k);
        int lb = vicii.screen_leftborderwidth;
        int bad = 0;
        for (int y = 0; y < 200 && bad < 5; y++) {
            for (int x = 0; x < 320 && bad < 5; x++) {
                int want = reference_pixel(mode, k, y, x);
                int got = pixel(51 + y, lb + x);
                if (got != want) {
                    ADD_FAILURE() << "mode " << mode << " line " << 51 + y << " x " << x
                                  << ": got " << got << " want " << want;
                    bad++;
                }
            }
        }
        /* The border around the window. */
        EXPECT_EQ(pixel(50, lb + 100), k.border) << "mode " << mode;
        EXPECT_EQ(pixel(251, lb + 100), k.border) << "mode " << mode;
        EXPECT_EQ(pixel(100, lb - 1), k.border) << "mode " << mode;
        EXPECT_EQ(pixel(100, lb + 320), k.border) << "mode " << mode;
    }
}

TEST(ViciiModes, IdleStateBeforeTheFirstBadLine)
{
    /* YSCROLL 7: lines 51-54 lie in the window before the first bad line. */
    struct {
        int mode;
        std::function<int(int)> expect; /* pixel x of the 320 */
    } cases[] = {
        { 0, [](int x) { return (0x5a >> (7 - x % 8)) & 1 ? 0 : 6; } },
        { 3, [](int x) { return ((0x5a >> (6 - 2 * ((x % 8) / 2))) & 3) ? 0 : 6; } },
        { 4, [](int x) { return (0xa5 >> (7 - x % 8)) & 1 ? 0 : 6; } },
        { 2, [](int) { return 0; } },
        { 7, [](int) { return 0; } },
    };
    colours k;
    for (const auto &c : cases) {
        draw_frame_in_mode(c.mode, 7, k);
        int lb = vicii.screen_leftborderwidth;
        for (unsigned int line = 51; line <= 54; line++) {
            for (int x = 0; x < 320; x += 3) {
                ASSERT_EQ(pixel(line, lb + x), c.expect(x))
                    << "mode " << c.mode << " line " << line << " x " << x;
            }
        }
    }
}

TEST(ViciiModes, FineScrollShiftsThePicture)
{
    colours k;
    power_up();
    fill_memory(77);
    set_colours(clk_of(0, 5, 10), k);
    store_at(clk_of(0, 6, 10), 0xd018, 0x18);
    store_at(clk_of(0, 6, 20), 0xd016, 0x0b); /* XSCROLL 3 */
    store_at(clk_of(0, 6, 30), 0xd011, 0x1d); /* YSCROLL 5 */
    run_to(clk_of(2, 0, 5));
    int lb = vicii.screen_leftborderwidth;
    /* Row 0 starts at line 53 and x = lb + 3; the gap left of it is background. */
    for (int y = 0; y < 8; y++) {
        EXPECT_EQ(pixel(53 + y, lb + 1), k.bg0);
        for (int x = 0; x < 300; x++) {
            ASSERT_EQ(pixel(53 + y, lb + 3 + x), reference_pixel(0, k, y, x))
                << "line " << 53 + y << " x " << x;
        }
    }
}

TEST(ViciiModes, MidLineBorderColourChange)
{
    colours k;
    power_up();
    fill_memory(5);
    set_colours(clk_of(0, 5, 10), k);
    store_at(clk_of(0, 6, 30), 0xd011, 0x0b); /* display off: all border */
    /* A write whose cycle is 30 changes the border from raster x lb + 30*8 - 136. */
    store_at(clk_of(1, 100, 29), 0xd020, 1);
    run_to(clk_of(1, 102, 0));
    int lb = vicii.screen_leftborderwidth;
    int x = lb + 30 * 8 - 136;
    EXPECT_EQ(pixel(100, x - 2), k.border);
    EXPECT_EQ(pixel(100, x + 1), 1);
    EXPECT_EQ(pixel(101, 0), 1);
}

/* Flexible line distance: YSCROLL is kept one line ahead of the raster, so
   no bad line occurs until the writes stop and the text starts lower. */
TEST(ViciiModes, YscrollAheadOfTheRasterMovesTheTextDown)
{
    colours k;
    power_up();
    fill_memory(31);
    ram()[0x3fff] = 0x00;
    set_colours(clk_of(0, 5, 10), k);
    store_at(clk_of(0, 6, 10), 0xd018, 0x18);
    store_at(clk_of(0, 6, 20), 0xd016, 0x08);
    store_at(clk_of(0, 6, 30), 0xd011, 0x1b);
    for (unsigned int frame = 1; frame <= 2; frame++) {
        store_at(clk_of(frame, 40, 10), 0xd011, 0x18 | ((47 + 1) & 7));
        for (unsigned int line = 47; line <= 79; line++) {
            store_at(clk_of(frame, line, 59), 0xd011, (BYTE)(0x18 | ((line + 2) & 7)));
        }
        store_at(clk_of(frame, 270, 10), 0xd011, 0x1b);
    }
    run_to(clk_of(3, 0, 5));
    int lb = vicii.screen_leftborderwidth;
    for (unsigned int line = 51; line <= 80; line++) {
        for (int x = 0; x < 320; x += 5) {
            ASSERT_EQ(pixel(line, lb + x), k.bg0) << "line " << line << " x " << x;
        }
    }
    /* Row 0 of the text from line 81 on. */
    for (int y = 0; y < 16; y++) {
        for (int x = 0; x < 320; x++) {
            ASSERT_EQ(pixel(81 + y, lb + x), reference_pixel(0, k, y, x)) << "line " << 81 + y << " x " << x;
        }
    }
}

/* 38 columns selected in cycle 56 misses the right border: it stays open
   for the rest of the line and the left border of the next line. */
TEST(ViciiModes, RightBorderOpenedInCycle56)
{
    colours k;
    power_up();
    fill_memory(8);
    set_colours(clk_of(0, 5, 10), k);
    store_at(clk_of(0, 6, 10), 0xd018, 0x18);
    store_at(clk_of(0, 6, 20), 0xd016, 0x08);
    store_at(clk_of(0, 6, 30), 0xd011, 0x1b);
    store_at(clk_of(1, 100, 55), 0xd016, 0x00);
    store_at(clk_of(1, 100, 60), 0xd016, 0x08);
    /* The same stores one cycle late leave the border closed. */
    store_at(clk_of(1, 110, 56), 0xd016, 0x00);
    store_at(clk_of(1, 110, 61), 0xd016, 0x08);
    run_to(clk_of(1, 120, 0));
    int lb = vicii.screen_leftborderwidth;
    EXPECT_EQ(pixel(100, lb + 330), k.bg0);
    EXPECT_EQ(pixel(99, lb + 330), k.border);
    EXPECT_EQ(pixel(101, 5), k.bg0) << "the next line's left border is open too";
    EXPECT_EQ(pixel(101, lb + 330), k.border);
    EXPECT_EQ(pixel(102, 5), k.border);
    EXPECT_EQ(pixel(110, lb + 330), k.border);
    EXPECT_EQ(pixel(111, 5), k.border);
}

/* Lines with a register change in mid-line are drawn in spans: the part
   left of the change with the old state, the rest with the new. */
TEST(ViciiModes, MidLineChangesAreDrawnFromTheirPosition)
{
    colours k;
    const unsigned int line = 100; /* row 6, line 1 of the characters */
    const int y = (int)line - 51;
    struct {
        const char *what;
        WORD reg;
        BYTE from, to;
        /* expected pixel x of the 320 */
        std::function<int(int)> expect;
    } cases[] = {
        { "background colour at cycle 30", 0xd021, 6, 2,
          [&](int x) {
              colours now = k;
              if (x >= 30 * 8 - 136) {
                  now.bg0 = 2;
              }
              return reference_pixel(0, now, y, x);
          } },
        { "extended colour off at cycle 30", 0xd011, 0x5b, 0x1b,
          [&](int x) {
              int col = x / 8;
              if (col < 14) {
                  return reference_pixel(4, k, y, x);
              }
              if (col >= 16) {
                  return reference_pixel(0, k, y, x);
              }
              /* The two columns after the switch still use the 6-bit glyph. */
              BYTE vb = ram()[screen_base + (y / 8) * 40 + col];
              BYTE cb = color_ram()[(y / 8) * 40 + col] & 0x0f;
              BYTE glyph = ram()[charset_base + (vb & 0x3f) * 8 + y % 8];
              return (int)((glyph >> (7 - x % 8)) & 1 ? cb : k.bg0);
          } },
    };
    for (const auto &c : cases) {
        power_up();
        fill_memory(55);
        set_colours(clk_of(0, 5, 10), k);
        store_at(clk_of(0, 6, 10), 0xd018, 0x18);
        store_at(clk_of(0, 6, 20), 0xd016, 0x08);
        store_at(clk_of(0, 6, 30), 0xd011, 0x1b);
        store_at(clk_of(0, 7, 30), c.reg, c.from);
        store_at(clk_of(1, line, 29), c.reg, c.to);
        run_to(clk_of(1, line + 1, 5));
        int lb = vicii.screen_leftborderwidth;
        int bad = 0;
        for (int x = 0; x < 320 && bad < 5; x++) {
            if (pixel(line, lb + x) != c.expect(x)) {
                ADD_FAILURE() << c.what << ": x " << x << " is " << (int)pixel(line, lb + x)
                              << ", want " << c.expect(x);
                bad++;
            }
        }
    }
}

/* A VIC bank switch in idle state shows the new bank's $3FFF byte from
   character column cycle - 15 on. */
TEST(ViciiModes, IdleByteFollowsABankSwitch)
{
    colours k;
    draw_frame_in_mode(0, 7, k); /* lines 51-54 idle; $3FFF = $5A */
    ram()[0x7fff] = 0x0f;
    CLOCK t = clk_of(2, 52, 34);
    run_to(t - 3);
    maincpu_clk = t + 1; /* the CIA 2 store in cycle 35 */
    vicii_set_vbank(1);
    run_to(clk_of(2, 54, 0));
    int lb = vicii.screen_leftborderwidth;
    for (int x = 0; x < 320; x++) {
        BYTE p = x / 8 < 35 - 15 ? 0x5a : 0x0f;
        int want = (p >> (7 - x % 8)) & 1 ? 0 : k.bg0;
        ASSERT_EQ(pixel(52, lb + x), want) << "x " << x;
        want = (0x0f >> (7 - x % 8)) & 1 ? 0 : k.bg0;
        ASSERT_EQ(pixel(53, lb + x), want) << "next line, x " << x;
    }
    vicii_set_vbank(0);
}

}
