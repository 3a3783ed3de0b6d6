/*
 * Software renderers and viewport placement.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "video/video.h"

namespace {

// Ties a canvas to a frame buffer held in a vector. The canvas only borrows the pixels, so the
// vector must not be resized while the fixture lives; the tests change bytes in place.
struct canvas_fixture {
    video_canvas_t *canvas;
    std::vector<BYTE> fb;

    canvas_fixture(unsigned int w, unsigned int h)
    {
        canvas = video_canvas_init();
        fb.assign((size_t)w * h, 0);
        canvas->draw_buffer->draw_buffer = fb.data();
        canvas->draw_buffer->draw_buffer_width = w;
        canvas->draw_buffer->draw_buffer_height = h;
        // The pitch equals the width, so rows follow each other without padding. A read past the
        // end of the last row, or before the first, leaves the allocation.
        canvas->draw_buffer->draw_buffer_pitch = w;
        for (int i = 0; i < 256; i++) {
            // Colour i becomes a pixel whose four bytes are all i, for example 0x02020202 for 2.
            // Expected values then do not depend on byte order, and 255 still fits in 32 bits.
            video_render_setphysicalcolor(canvas->videoconfig, i, 0x01010101u * (DWORD)i, 32);
        }
    }
    ~canvas_fixture()
    {
        // The pixels belong to fb, which is destroyed after this body ends. Taking the pointer
        // back first keeps the canvas shutdown away from memory it does not own.
        canvas->draw_buffer->draw_buffer = nullptr;
        video_canvas_shutdown(canvas);
    }
    BYTE &at(unsigned int x, unsigned int y) { return fb[(size_t)y * canvas->draw_buffer->draw_buffer_width + x]; }
};

// Here w is the row length of the target in pixels, not the width drawn: the first test draws up
// to 8 pixels into rows of 10.
DWORD px(const std::vector<DWORD> &t, int w, int x, int y) { return t[(size_t)y * w + x]; }

} // namespace

TEST(Renderers, Plain2x2AndDoubleScan)
{
    canvas_fixture f(4, 3);
    for (unsigned int y = 0; y < 3; y++) {
        for (unsigned int x = 0; x < 4; x++) {
            // Gives the twelve source pixels the distinct values 1 to 12. None is 0, so a blank
            // line cannot be mistaken for a picture line.
            f.at(x, y) = (BYTE)(1 + x + 4 * y);
        }
    }
    video_render_2x2_init();
    video_render_pal_init();
    video_render_config_t *cfg = f.canvas->videoconfig;
    cfg->rendermode = VIDEO_RENDER_RGB_2X2;
    struct Case {
        int doublescan;
        int xt, yt, w, h;
    };
    for (const Case &c : { Case{ 0, 0, 0, 8, 6 }, Case{ 1, 0, 0, 8, 6 }, Case{ 0, 1, 0, 5, 2 } }) {
        cfg->doublescan = c.doublescan;
        // The target is larger than any of the pictures and filled with a marker, which reveals
        // writes outside the requested area. Its 10 pixels of 4 bytes make the pitch of 40 passed
        // below.
        std::vector<DWORD> t(10 * 8, 0xdeadbeef);
        video_canvas_render(f.canvas, (BYTE *)t.data(), c.w, c.h, 0, 0, c.xt, c.yt, 40, 32);
        for (int j = 0; j < c.h; j++) {
            for (int i = 0; i < c.w; i++) {
                // An odd target column starts in the middle of a doubled pixel. With xt 1 the
                // columns 0 to 4 show source pixels 0, 1, 1, 2, 2, so the first one is a single
                // column wide.
                int sx = (i + (c.xt & 1)) / 2;
                // Without double scan the even rows are blank and the odd rows carry the picture.
                // At i 3, j 1 with xt 1 the source pixel is 2, so 0x03030303 is wanted; double
                // scan repeats the source line on both rows.
                DWORD want = (!(j & 1) && !c.doublescan) ? 0 : 0x01010101u * (DWORD)(1 + sx + 4 * (j / 2));
                EXPECT_EQ(want, px(t, 10, c.xt + i, c.yt + j)) << "scan " << c.doublescan << " xt " << c.xt
                                                              << " at " << i << "," << j;
            }
        }
        EXPECT_EQ(0xdeadbeefu, px(t, 10, c.xt + c.w, 0)) << "nothing beyond the width";
    }
    std::vector<DWORD> t(16, 0x55);
    // A width of 0 with a height of 2 must return without touching the buffer, whose first pixel
    // is checked.
    video_canvas_render(f.canvas, (BYTE *)t.data(), 0, 2, 0, 0, 0, 0, 16, 32);
    EXPECT_EQ(0x55u, t[0]) << "width 0 renders nothing";
}

TEST(Renderers, Scale2xRoundsDiagonalsKeepsFlatAreas)
{
    canvas_fixture f(4, 4);
    /* a diagonal step: colour 1 below the diagonal, 2 above */
    for (unsigned int y = 0; y < 4; y++) {
        for (unsigned int x = 0; x < 4; x++) {
            // Puts 2 on the diagonal itself and above it, and 1 below, so the edge runs through
            // the frame as a staircase.
            f.at(x, y) = x >= y ? 2 : 1;
        }
    }
    video_render_2x2_init();
    video_render_config_t *cfg = f.canvas->videoconfig;
    cfg->rendermode = VIDEO_RENDER_RGB_2X2;
    cfg->scale2x = 1;
    std::vector<DWORD> t(8 * 8, 0);
    video_canvas_render(f.canvas, (BYTE *)t.data(), 8, 8, 0, 0, 0, 0, 32, 32);
    /* pixel (1,2) has 1 left and 1 below, 2 above and right: lower-left becomes 1 */
    EXPECT_EQ(0x01010101u, px(t, 8, 2, 5));
    // Source pixel (1,2) is 1 and covers columns 2 to 3 and rows 4 to 5 of the output. Its upper
    // and right neighbours are both 2, so its upper right quarter takes 2, where plain doubling
    // would leave 1.
    EXPECT_EQ(0x02020202u, px(t, 8, 3, 4));
    /* flat interior stays */
    EXPECT_EQ(0x02020202u, px(t, 8, 7, 0));
    // Output corner (0,7) belongs to source (0,3), deep in the area of 1, just as (7,0) belongs to
    // source (3,0) in the area of 2.
    EXPECT_EQ(0x01010101u, px(t, 8, 0, 7));
}

TEST(Renderers, NeighbourReadsClampedAtFrameBufferEdges)
{
    /* The whole frame buffer, tightly allocated: the sanitizer sees any read
       outside. Reads clamped at the edges see the edge pixels again, so the
       picture equals that of the same frame inside a larger buffer whose
       margin repeats the edge pixels. */
    const unsigned int w = 13, h = 5, m = 4;
    canvas_fixture f(w, h);
    canvas_fixture big(w + 2 * m, h + 2 * m);
    for (unsigned int i = 0; i < w * h; i++) {
        // Rows are 13 wide and the colours repeat after 16, so the rows start with 0, 13, 10, 7
        // and 4. Neighbours differ in both directions, and a read from the wrong row or column
        // shows up.
        f.fb[i] = (BYTE)(i % 16);
    }
    for (unsigned int y = 0; y < h + 2 * m; y++) {
        for (unsigned int x = 0; x < w + 2 * m; x++) {
            // The left margin is tested first because x is unsigned and x - m would wrap below m.
            // With m 4 and w 13, columns 0 to 4 map to 0, 16 maps to 12, and 17 to 20 stay on 12.
            unsigned int sx = x < m ? 0 : x - m >= w ? w - 1 : x - m;
            unsigned int sy = y < m ? 0 : y - m >= h ? h - 1 : y - m;
            big.at(x, y) = f.at(sx, sy);
        }
    }
    video_render_2x2_init();
    video_render_pal_init();
    video_resources.delayloop_emulation = 1;
    video_resources.pal_scanlineshade = 667;
    video_resources.pal_oddlines_offset = 750;
    /* Grey levels out, and luma and chroma tables in which every colour
       and each neighbour counts. */
    video_resources.color_gamma = 1000;
    video_resources.color_contrast = 1000;
    video_resources.color_brightness = 1000;
    for (unsigned int k = 0; k < 256; k++) {
        video_render_setrawrgb(k, k << 16, k << 8, k);
    }
    // Comes after the gamma, contrast and brightness settings and the raw colour entries above,
    // since the tables used for drawing are calculated from them.
    video_calc_gammatable();
    for (canvas_fixture *cf : { &f, &big }) {
        video_render_color_tables_t *t = &cf->canvas->videoconfig->color_tables;
        for (int i = 0; i < 16; i++) {
            // Small side weights and a large centre keep the sum in range: a flat area of colour i
            // adds up to 2i + 12i + 2i = 16i, at most 240 for colour 15.
            t->ytablel[i] = (2 * i) << 16;
            t->ytableh[i] = (12 * i) << 16;
            // 5 and 7 share no factor with 16, so each formula gives the sixteen colours sixteen
            // different values from -8 to 7. Colour 3, for example, gets 7 here and -3 in crtable.
            t->cbtable[i] = ((5 * i) % 16 - 8) << 10;
            t->crtable[i] = ((7 * i) % 16 - 8) << 10;
            t->cbtable_odd[i] = -t->cbtable[i];
            t->crtable_odd[i] = -t->crtable[i];
        }
    }
    f.canvas->viewport->first_line = 0;
    f.canvas->viewport->last_line = h - 1;
    big.canvas->viewport->first_line = m;
    big.canvas->viewport->last_line = m + h - 1;
    struct Case {
        int rendermode, scale2x, depth, tw, th;
    };
    for (const Case &c : { Case{ VIDEO_RENDER_PAL_1X1, 0, 32, (int)w, (int)h },
                           Case{ VIDEO_RENDER_PAL_1X1, 0, 16, (int)w, (int)h },
                           Case{ VIDEO_RENDER_PAL_2X2, 0, 24, 2 * (int)w, 2 * (int)h },
                           Case{ VIDEO_RENDER_PAL_2X2, 0, 32, 2 * (int)w, 2 * (int)h },
                           Case{ VIDEO_RENDER_RGB_2X2, 1, 8, 2 * (int)w, 2 * (int)h } }) {
        SCOPED_TRACE("render mode " + std::to_string(c.rendermode) + ", depth " + std::to_string(c.depth));
        int bpp = c.depth / 8;
        std::vector<BYTE> tight((size_t)c.tw * c.th * bpp, 0), framed(tight.size(), 0);
        for (canvas_fixture *cf : { &f, &big }) {
            cf->canvas->videoconfig->rendermode = c.rendermode;
            cf->canvas->videoconfig->scale2x = c.scale2x;
        }
        video_canvas_render(f.canvas, tight.data(), c.tw, c.th, 0, 0, 0, 0, c.tw * bpp, c.depth);
        // Starts at (m, m), where the copied frame begins. The margin of 4 is even, so lines keep
        // their parity and the even and odd chroma tables apply to the same picture lines in both
        // canvases.
        video_canvas_render(big.canvas, framed.data(), c.tw, c.th, m, m, 0, 0, c.tw * bpp, c.depth);
        // Two untouched buffers would also compare equal, so at least one byte other than 0 is
        // required first.
        EXPECT_NE(std::count(tight.begin(), tight.end(), 0), (long)tight.size()) << "a picture was drawn";
        size_t at = 0;
        while (at < tight.size() && tight[at] == framed[at]) {
            at++;
        }
        // The offset is turned into a pixel for the message: byte 57 at 4 bytes per pixel and 13
        // pixels per row is pixel 14, that is column 1 of row 1.
        EXPECT_EQ(at, tight.size()) << "first difference at pixel " << at / bpp % c.tw << ","
                                    << at / bpp / c.tw;
    }
    // The setting is global, so it is switched off again for the tests that run later in this
    // program.
    video_resources.delayloop_emulation = 0;
}

TEST(Viewport, PlacementRules)
{
    struct Case {
        const char *what;
        unsigned int cw, ch, gfx_x, gfx_y, first_disp, last_disp;
        unsigned int first_x, first_line, last_line;
    };
    // The last line is the first plus the canvas height minus 1. In the three smaller displays the
    // graphics end up centred: 240 lines leave 20 above the 200 graphics lines, so 51 - 20 = 31,
    // and 340 columns leave 10, so 32 - 10 = 22. With 210 lines the graphics at 12 give 12 - 5 =
    // 7.
    const Case cases[] = {
        { "PAL normal borders", 384, 272, 32, 51, 16, 287, 0, 16, 287 },
        { "as tall as the screen", 384, 312, 32, 51, 16, 287, 0, 0, 311 },
        { "narrow display, fixed graphics area", 320, 240, 32, 51, 16, 287, 32, 31, 270 },
        { "10 lines taller than graphics, gfx y 5", 340, 210, 32, 5, 0, 311, 22, 0, 209 },
        { "10 lines taller than graphics, gfx y 12", 340, 210, 32, 12, 0, 311, 22, 7, 216 },
    };
    for (const Case &c : cases) {
        video_canvas_t *canvas = video_canvas_init();
        geometry_t *g = canvas->geometry;
        g->screen_size = { 384, 312 };
        g->gfx_size = { 320, 200 };
        g->gfx_position = { c.gfx_x, c.gfx_y };
        g->first_displayed_line = c.first_disp;
        g->last_displayed_line = c.last_disp;
        // Canvas size and geometry are filled in before video_viewport_resize, which works out the
        // viewport from them.
        canvas->draw_buffer->canvas_width = c.cw;
        canvas->draw_buffer->canvas_height = c.ch;
        canvas->initialized = 1;
        video_viewport_resize(canvas);
        EXPECT_EQ(c.first_x, canvas->viewport->first_x) << c.what;
        EXPECT_EQ(c.first_line, canvas->viewport->first_line) << c.what;
        EXPECT_EQ(c.last_line, canvas->viewport->last_line) << c.what;
        video_canvas_shutdown(canvas);
    }
}

#include "video/video-internal.h"

TEST(Renderers, PackedYuvByteOrder)
{
    static const video_cbm_color_t colors[2] = { { 128, 0, 0, "Grey" }, { 56, 0, 1, "Blue" } };
    static const video_cbm_palette_t model = { 2, colors, 48.0f, -4.5f };
    video_resources = { 1000, 1000, 1000, 880, 1000, 0, 667, 500, 1250, 750 };
    canvas_fixture f(8, 4);
    video_color_palette_internal(f.canvas, &model);
    ASSERT_EQ(0, video_color_update_palette(f.canvas));
    f.canvas->viewport->first_line = 0;
    f.canvas->viewport->last_line = 3;
    for (int colour = 0; colour < 2; colour++) {
        std::fill(f.fb.begin(), f.fb.end(), (BYTE)colour);
        for (int dsize = 0; dsize < 2; dsize++) {
            // 512 bytes hold the larger picture exactly: 8 rows at the pitch of 64. The smaller
            // one uses 4 rows of 16 bytes, two bytes for each of its 8 pixels.
            BYTE out[3][16 * 8 * 4];
            for (int fmt = 0; fmt < 3; fmt++) {
                std::memset(out[fmt], 0, sizeof(out[fmt]));
                int w = dsize ? 16 : 8, h = dsize ? 8 : 4;
                video_render_pal_yuv(f.canvas->videoconfig, fmt, dsize, f.fb.data(), out[fmt], w, h,
                                     0, 0, 0, 0, 8, dsize ? 64 : 16, f.canvas->viewport);
            }
            /* second line: a full line of the picture in every size */
            const BYTE *u = out[0] + (dsize ? 2 * 64 : 16);
            const BYTE *y = out[1] + (dsize ? 2 * 64 : 16);
            const BYTE *v = out[2] + (dsize ? 2 * 64 : 16);
            // The three formats carry the same samples in different places: format 0 is U Y V Y,
            // format 1 is Y U Y V, and format 2 has V in byte 1 and U in byte 3. Format 0 serves
            // as the reference for the others.
            EXPECT_EQ(u[1], y[0]);  /* Y1 */
            EXPECT_EQ(u[3], y[2]);  /* Y2 */
            EXPECT_EQ(u[0], y[1]);  /* U */
            EXPECT_EQ(u[0], v[3]);
            EXPECT_EQ(u[2], y[3]);  /* V */
            EXPECT_EQ(u[2], v[1]);
            if (colour == 0) {
                // Chroma is stored as an unsigned byte with its zero at 128.
                EXPECT_EQ(128, u[0]) << "grey has no chroma, size " << dsize;
                EXPECT_EQ(128, u[2]);
            } else {
                EXPECT_NE(128, u[0]) << "blue has chroma, size " << dsize;
            }
        }
    }
    palette_free(f.canvas->palette);
    // The fixture is destroyed after this line and shuts the canvas down, so the canvas must no
    // longer point to the freed palette.
    f.canvas->palette = nullptr;
}

TEST(Renderers, PalUniformFieldsShowThePaletteColour)
{
    /* The VIC-II colour model with the new luminances */
    static const video_cbm_color_t colors[16] = {
        { 0, -45, 0, "" }, { 256, 157.5, 0, "" }, { 74, 112.5, 1, "" }, { 163, 112.5, -1, "" },
        { 92, -135, -1, "" }, { 128, -135, 1, "" }, { 56, 0, 1, "" }, { 199, 0, -1, "" },
        { 92, -45, -1, "" }, { 56, 157.5, 1, "" }, { 128, 112.5, 1, "" }, { 74, 112.5, 0, "" },
        { 117, -135, 0, "" }, { 199, -135, 1, "" }, { 117, 0, 1, "" }, { 163, 0, 0, "" },
    };
    static const video_cbm_palette_t model = { 16, colors, 48.0f, -4.5f };
    /* 0x00RRGGBB display pixels */
    for (unsigned int i = 0; i < 256; i++) {
        video_render_setrawrgb(i, i << 16, i << 8, i);
    }
    // Supplies the top byte that the raw colours above leave at 0; the check on 0xff000000 below
    // relies on it.
    video_render_setrawalpha(0xff000000u);
    /* odd-line phase 1000 turns the odd-line carrier by exactly 180 degrees and
       offset 1000 weights both lines alike: a uniform field shows its colour */
    video_resources = { 1000, 1000, 1000, 880, 1000, 1, 1000, 500, 1000, 1000 };
    // The raw tables are prepared after the colour entries, the alpha value and the settings are
    // in place, and before the palette update and the first drawing.
    video_render_initraw();
    video_render_pal_init();

    const unsigned int w = 12, h = 6;
    canvas_fixture f(w, h);
    video_color_palette_internal(f.canvas, &model);
    ASSERT_EQ(0, video_color_update_palette(f.canvas));
    /* the plain colours: a PAL palette holds them on its diagonal */
    ASSERT_EQ(256u, f.canvas->palette->num_entries);
    f.canvas->viewport->first_line = 0;
    f.canvas->viewport->last_line = h - 1;

    for (int rmode : { VIDEO_RENDER_PAL_1X1, VIDEO_RENDER_PAL_2X2 }) {
        f.canvas->videoconfig->rendermode = rmode;
        int scale = rmode == VIDEO_RENDER_PAL_2X2 ? 2 : 1;
        for (int c = 0; c < 16; c++) {
            std::fill(f.fb.begin(), f.fb.end(), (BYTE)c);
            std::vector<DWORD> t((size_t)w * scale * h * scale, 0);
            video_canvas_render(f.canvas, (BYTE *)t.data(), (int)w * scale, (int)h * scale, 0, 0, 0,
                                0, (int)(w * scale * 4), 32);
            const palette_entry_t &e = f.canvas->palette->entries[c * 16 + c];
            // Takes source pixel (3,2) in either mode: index 2 * 12 + 3 = 27 at single size, and
            // row 4, column 6, index 102, at double size. It lies away from the edges of the 12 by
            // 6 field.
            DWORD p = t[(size_t)(2 * scale) * w * scale + 3 * scale];
            EXPECT_EQ(0xff000000u, p & 0xff000000u);
            // The renderer adds up table values while the palette entry is calculated directly, so
            // a difference of up to 3 steps per channel is accepted.
            EXPECT_NEAR(e.red, (int)((p >> 16) & 0xff), 3) << "mode " << rmode << " colour " << c;
            EXPECT_NEAR(e.green, (int)((p >> 8) & 0xff), 3) << "mode " << rmode << " colour " << c;
            EXPECT_NEAR(e.blue, (int)(p & 0xff), 3) << "mode " << rmode << " colour " << c;
        }
    }
    palette_free(f.canvas->palette);
    f.canvas->palette = nullptr;
    video_resources.delayloop_emulation = 0;
}
