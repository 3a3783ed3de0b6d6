/*
 * Sprites as drawn into the canvas: position, expansion, multicolour,
 * priority, collisions with their interrupt flags, and the right-edge cut.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "raster/raster.h"
#include "video/video.h"
#include "vicii/vicii.h"
#include "vicii/viciitypes.h"
#include "vicii_harness.h"

using namespace vicii_test;

namespace {

const BYTE bg = 6, border = 14;

BYTE pixel(unsigned int line, int x)
{
    const draw_buffer_t *db = vicii.raster.canvas->draw_buffer;
    int col = (int)vicii.raster.geometry->extra_offscreen_border_left + x;
    return db->draw_buffer[line * db->draw_buffer_pitch + col];
}

struct sprite_def {
    int x, y;
    BYTE colour;
    std::vector<BYTE> rows; /* 3 bytes per row, repeated to 21 rows */
};

/* Text screen of spaces (blank glyph) with the given sprites; sprite n's
   data at $0E00 + 64n. Set up in frame 0, frame 1 is drawn. */
void scene(const std::vector<sprite_def> &sprites, BYTE x_exp = 0, BYTE y_exp = 0, BYTE mc = 0,
           BYTE priority = 0, bool glyph_bar = false, BYTE d011 = 0x1b,
           BYTE d016 = 0x08)
{
    power_up();
    memset(ram() + 0x0400, 0x20, 1000);
    memset(ram() + 0x3000, 0, 0x800);
    if (glyph_bar) {
        /* Character $01: a solid bar in pixels 0-3 of every line. */
        memset(ram() + 0x3008, 0xf0, 8);
        ram()[0x0400] = 0x01;
        color_ram()[0] = 1;
    }
    BYTE enable = 0, msb = 0;
    CLOCK t = clk_of(0, 2, 0);
    for (size_t n = 0; n < sprites.size(); n++) {
        const sprite_def &s = sprites[n];
        for (int r = 0; r < 21; r++) {
            for (int b = 0; b < 3; b++) {
                ram()[0x0e00 + 64 * n + 3 * r + b] = s.rows[(3 * r + b) % s.rows.size()];
            }
        }
        ram()[0x07f8 + n] = (BYTE)(0x38 + n);
        store_at(t += 8, (WORD)(0xd000 + 2 * n), (BYTE)s.x);
        store_at(t += 8, (WORD)(0xd001 + 2 * n), (BYTE)s.y);
        store_at(t += 8, (WORD)(0xd027 + n), s.colour);
        enable |= (BYTE)(1 << n);
        if (s.x & 0x100) {
            msb |= (BYTE)(1 << n);
        }
    }
    store_at(t += 8, 0xd010, msb);
    store_at(t += 8, 0xd017, y_exp);
    store_at(t += 8, 0xd01d, x_exp);
    store_at(t += 8, 0xd01c, mc);
    store_at(t += 8, 0xd01b, priority);
    store_at(t += 8, 0xd025, 10);
    store_at(t += 8, 0xd026, 11);
    store_at(t += 8, 0xd020, border);
    store_at(t += 8, 0xd021, bg);
    store_at(t += 8, 0xd018, 0x1c); /* screen $0400, chars $3000 */
    store_at(t += 8, 0xd016, d016);
    store_at(t += 8, 0xd01a, 0x06);
    store_at(t += 8, 0xd015, enable);
    store_at(clk_of(0, 20, 10), 0xd011, d011);
    run_to(clk_of(1, 0, 10));
    /* The collisions of frame 0 are not wanted: start frame 1 clean. */
    vicii.sprite_sprite_collisions = vicii.sprite_background_collisions = 0;
    vicii.irq_status &= ~0x06;
    run_to(clk_of(2, 0, 5));
}

TEST(ViciiSprites, PositionAndSize)
{
    const int lb = 32;
    struct {
        const char *what;
        BYTE x_exp, y_exp;
        int width, height;
    } cases[] = {
        { "normal", 0, 0, 24, 21 },
        { "expanded", 1, 1, 48, 42 },
        { "x expanded", 1, 0, 48, 21 },
        { "y expanded", 0, 1, 24, 42 },
    };
    for (const auto &c : cases) {
        /* Left- and rightmost pixel of every row. */
        scene({ { 24, 50, 1, { 0x80, 0x00, 0x01 } } }, c.x_exp, c.y_exp);
        ASSERT_EQ(vicii.screen_leftborderwidth, lb);
        /* X = 24, Y = 50: the top-left pixel is the window's top-left. */
        EXPECT_EQ(pixel(51, lb), 1) << c.what;
        EXPECT_EQ(pixel(51, lb + c.width - 1), 1) << c.what;
        EXPECT_EQ(pixel(51, lb + c.width - 1 - c.width / 24), bg) << c.what;
        EXPECT_EQ(pixel(51, lb + c.width), bg) << c.what;
        EXPECT_EQ(pixel(51 + c.height - 1, lb), 1) << c.what;
        EXPECT_EQ(pixel(51 + c.height, lb), bg) << c.what;
        EXPECT_EQ(pixel(50, lb), border) << c.what;
    }
}

TEST(ViciiSprites, MulticolourPairs)
{
    /* Pairs 00 01 10 11 in the first byte. */
    scene({ { 24, 50, 2, { 0x1b, 0x00, 0x00 } } }, 0, 0, 0x01);
    const int lb = 32;
    int want[8] = { bg, bg, 10, 10, 2, 2, 11, 11 };
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(pixel(60, lb + i), want[i]) << "pixel " << i;
    }
    scene({ { 24, 50, 2, { 0x1b, 0x00, 0x00 } } }, 0x01, 0, 0x01);
    for (int i = 0; i < 16; i++) {
        EXPECT_EQ(pixel(60, lb + i), want[i / 2]) << "expanded pixel " << i;
    }
}

TEST(ViciiSprites, SpriteSpriteCollisionAndPriority)
{
    /* Sprites 0 and 1 overlap by 8 pixels; sprite 0 is on top. */
    scene({ { 24, 50, 1, { 0xff, 0xff, 0xff } }, { 40, 50, 2, { 0xff, 0xff, 0xff } } });
    const int lb = 32;
    EXPECT_EQ(pixel(60, lb + 16), 1);
    EXPECT_EQ(pixel(60, lb + 23), 1);
    EXPECT_EQ(pixel(60, lb + 24), 2);
    EXPECT_EQ(vicii_peek(0xd01e), 0x03);
    EXPECT_EQ(vicii_peek(0xd01f), 0x00);
    EXPECT_EQ(vicii_peek(0xd019) & 0x06, 0x04);
    EXPECT_TRUE(irq_asserted());
}

TEST(ViciiSprites, BackgroundCollisionAndPriority)
{
    const int lb = 32;
    struct {
        const char *what;
        BYTE priority;
        int pixel_on_bar; /* x = lb + 1: bar pixel, sprites 0 and 1 there */
        BYTE ss;
    } cases[] = {
        { "sprite in front", 0x00, 1, 0x03 },
        /* Behind the text sprite 0 is hidden, and it still hides sprite 1. */
        { "sprite behind", 0x01, 1 /* the bar's colour */, 0x03 },
    };
    for (const auto &c : cases) {
        scene({ { 24, 50, 7, { 0xff, 0x00, 0x00 } }, { 24, 50, 2, { 0xff, 0x00, 0x00 } } }, 0, 0,
              0, c.priority, true);
        EXPECT_EQ(pixel(51, lb + 1), c.priority ? 1 : 7) << c.what;
        /* Right of the bar, over background, sprite 0 shows either way. */
        EXPECT_EQ(pixel(51, lb + 5), 7) << c.what;
        EXPECT_EQ(vicii_peek(0xd01f), 0x03) << c.what;
        EXPECT_EQ(vicii_peek(0xd01e), c.ss) << c.what;
        EXPECT_EQ(vicii_peek(0xd019) & 0x06, 0x06) << c.what;
    }
}

TEST(ViciiSprites, TransparentPixelsDoNotCollide)
{
    /* Multicolour pairs 00 over the bar: no collision; hires zero bits neither. */
    scene({ { 24, 50, 7, { 0x00, 0x00, 0x00 } } }, 0, 0, 0, 0, true);
    EXPECT_EQ(vicii_peek(0xd01f), 0x00);
    EXPECT_EQ(vicii_peek(0xd019) & 0x06, 0x00);
}

TEST(ViciiSprites, RightEdgeCutLeavesATail)
{
    /* Sprite 0 at X = 345 reaches its cut position 10 pixels in: the 7 pixels
       after that copy pixel 9 and collide with sprite 1 placed there. */
    struct {
        const char *what;
        BYTE row0_byte1;
        bool collision;
    } cases[] = {
        { "last kept pixel set", 0x40, true },
        { "last kept pixel clear", 0x00, false },
    };
    for (const auto &c : cases) {
        scene({ { 345, 50, 1, { 0x00, c.row0_byte1, 0x00 } }, { 345 + 12, 50, 2, { 0x80, 0, 0 } } });
        EXPECT_EQ(vicii_peek(0xd01e), c.collision ? 0x03 : 0x00) << c.what;
    }
}

TEST(ViciiSprites, CollisionRegistersAccumulateUntilRead)
{
    scene({ { 24, 50, 1, { 0xff, 0xff, 0xff } }, { 40, 50, 2, { 0xff, 0xff, 0xff } } });
    EXPECT_EQ(read_at(clk_of(2, 10, 10), 0xd01e), 0x03);
    EXPECT_EQ(read_at(clk_of(2, 10, 20), 0xd01e), 0x00);
    /* The next frame collides again and raises the flag again. */
    store_at(clk_of(2, 10, 30), 0xd019, 0x0f);
    run_to(clk_of(3, 0, 5));
    EXPECT_EQ(vicii_peek(0xd01e), 0x03);
    EXPECT_EQ(vicii_peek(0xd019) & 0x04, 0x04);
}

TEST(ViciiSprites, IllegalModeIsBlackButMasksAndCollides)
{
    const int lb = 32;
    struct {
        const char *what;
        BYTE priority;
        int pixel0, pixel4;
    } cases[] = {
        { "sprite in front", 0x00, 7, 7 },
        { "sprite behind", 0x01, 0, 7 },
    };
    for (const auto &c : cases) {
        /* ECM + MCM (mode 5): character $01 is a bar in pixels 0-3. */
        scene({ { 24, 50, 7, { 0xff, 0x00, 0x00 } } }, 0, 0, 0, c.priority, true, 0x5b, 0x18);
        EXPECT_EQ(pixel(51, lb + 0), c.pixel0) << c.what;
        EXPECT_EQ(pixel(51, lb + 4), c.pixel4) << c.what;
        EXPECT_EQ(pixel(51, lb + 12), 0) << c.what << ": the graphics are black";
        EXPECT_EQ(vicii_peek(0xd01f), 0x01) << c.what;
    }
}

TEST(ViciiSprites, MulticolourSwitchInsideAnExpandedSpriteAtAnOddX)
{
    /* Sprite 0, x-expanded, data $55 in every byte, at an X with X mod 4 = 1:
       in hires each data bit is 2 pixels, background or colour 2; in
       multicolour every pair is 01 (colour 10). $D01C set on line 60 in
       cycle c, whose raster x is 8c - 104 in the frame where the sprite
       starts at X, takes effect 5 pixels later, at sprite pixel s. From
       there the pairs are multicolour, and the data bit right of the one
       under pixel s reads as 0: that pair (s..s+3) is 00, transparent. */
    const int lb = 32, line = 60;
    for (int X : { 25, 29 }) {
        for (int c = 17; c <= 21; c++) {
            SCOPED_TRACE("X " + std::to_string(X) + ", cycle " + std::to_string(c));
            scene({ { X, 50, 2, { 0x55, 0x55, 0x55 } } }, 0x01);
            store_at(clk_of(2, line, c), 0xd01c, 0x01);
            run_to(clk_of(2, line + 2, 5));
            int s = 8 * c - 104 + 5 - X;
            int cleared = 1 + s / 2;
            for (int i = 0; i < 48; i++) {
                int want = (i / 2) % 2 ? 2 : bg;
                if (i >= s) {
                    want = 2 * (i / 4) + 1 == cleared ? bg : 10;
                }
                EXPECT_EQ(pixel(line, lb + X - 24 + i), want) << "pixel " << i << ", multicolour from " << s;
            }
            /* the next line is multicolour from its start */
            EXPECT_EQ(pixel(line + 1, lb + X - 24), 10);
        }
    }
}

}
