/*
 * Raster engine driven by a small synthetic video chip: a 4 x 2 character
 * text mode, an idle mode, one 24-pixel sprite with background collisions,
 * mid-line colour changes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "raster/raster.h"
#include "video/video.h"

namespace {

/* Geometry of the toy chip */
constexpr unsigned int kW = 64, kH = 40, kGfxX = 16, kGfxY = 8, kCols = 4, kRows = 2;
constexpr unsigned int kFirst = 4, kLast = 35, kExtraL = 8, kExtraR = 8;

// One refresh request: xs and ys count from the draw buffer's edge, so xs includes the left extra
// border, while xi and yi are the canvas position. For x 32 the tests expect xs 40 and xi 32.
struct refresh_call {
    unsigned int xs, ys, xi, yi, w, h;
};
// Shared by all tests in the program and not cleared by toy_init, so a test that counts refreshes
// must clear it first.
std::vector<refresh_call> refreshes;

// The drawing callbacks take no context argument, so they all reach the chip through this one
// global. They read the row copies in vbuf and cbuf, which toy_line fills, not screen and colors.
struct toy_chip {
    raster_t raster;
    BYTE screen[kRows][kCols];
    BYTE colors[kRows][kCols];
    BYTE chargen[256 * 8];
    BYTE vbuf[kCols];
    BYTE cbuf[kCols];
    int background;
    /* sprite 0 */
    DWORD sprite_row;
    int sprite_on;
    // One entry for each emulated line, in order; run_workload moves them out after each frame.
    std::vector<int> collisions;
} toy;

BYTE glyph(BYTE code, unsigned int y) { return toy.chargen[8 * code + y]; }

// Bit 7 is the leftmost pixel. line points at x 0, past the left extra border, so column 2 starts
// at x 16 + 16 = 32.
inline void put_cell(BYTE *line, unsigned int c, BYTE g, BYTE fg, BYTE bg)
{
    for (int b = 0; b < 8; b++) {
        line[kGfxX + 8 * c + b] = (g & (0x80 >> b)) ? fg : bg;
    }
}

void text_draw_line(void)
{
    raster_t *r = &toy.raster;
    for (unsigned int c = 0; c < kCols; c++) {
        BYTE g = glyph(toy.vbuf[c], r->ycounter);
        put_cell(r->draw_buffer_ptr, c, g, toy.cbuf[c], (BYTE)r->background_color);
        // The glyph row doubles as the foreground mask, one byte per column, which
        // sprite_draw_span tests for collisions.
        r->gfx_msk[c] = g;
    }
}

// Brings the line's cache up to date and reports in xs and xe which columns must be redrawn; a
// return of 0 means the cache already matches.
int text_fill_cache(raster_cache_t *cache, unsigned int *xs, unsigned int *xe, int rr)
{
    raster_t *r = &toy.raster;
    int changed = 0;
    if (cache->background_data[0] != (BYTE)r->background_color || rr) {
        cache->background_data[0] = (BYTE)r->background_color;
        *xs = 0;
        *xe = kCols - 1;
        // The background shows in every cell, so a new colour makes the whole line stale; setting
        // rr passes that on to both fills below.
        rr = 1;
        changed = 1;
    }
    // What is stored is the glyph's pixel row, not the character code, since text_draw_line_cached
    // plots it without looking at chargen.
    changed |= raster_cache_data_fill_text(cache->foreground_data, toy.vbuf, toy.chargen,
                                           r->ycounter, kCols, xs, xe, rr);
    // Both fills must run even if the first found a change, as each one stores its own data and
    // may widen the span.
    changed |= raster_cache_data_fill(cache->color_data_1, toy.cbuf, kCols, xs, xe, rr);
    return changed;
}

// Redraws only the reported columns and takes everything from the cache. The cells and mask bytes
// outside the span stay as an earlier draw left them.
void text_draw_line_cached(raster_cache_t *cache, unsigned int xs, unsigned int xe)
{
    raster_t *r = &toy.raster;
    for (unsigned int c = xs; c <= xe && c < kCols; c++) {
        BYTE g = cache->foreground_data[c];
        put_cell(r->draw_buffer_ptr, c, g, cache->color_data_1[c], cache->background_data[0]);
        cache->gfx_msk[c] = g;
    }
}

void text_draw_background(unsigned int start, unsigned int end)
{
    // start and end are pixels and both are included, hence the + 1.
    std::memset(toy.raster.draw_buffer_ptr + start, (int)toy.raster.background_color, end - start + 1);
}

// Unlike the background function, this one counts in character columns. It writes only the set
// pixels, so background pieces of different colours already drawn on the line stay visible between
// them.
void text_draw_foreground(unsigned int start, unsigned int end)
{
    raster_t *r = &toy.raster;
    for (unsigned int c = start; c <= end && c < kCols; c++) {
        BYTE g = glyph(toy.vbuf[c], r->ycounter);
        for (int b = 0; b < 8; b++) {
            if (g & (0x80 >> b)) {
                r->draw_buffer_ptr[kGfxX + 8 * c + b] = toy.cbuf[c];
            }
        }
        r->gfx_msk[c] = g;
    }
}

int idle_fill_cache(raster_cache_t *cache, unsigned int *xs, unsigned int *xe, int rr)
{
    if (cache->background_data[0] != (BYTE)toy.raster.idle_background_color || rr) {
        cache->background_data[0] = (BYTE)toy.raster.idle_background_color;
        *xs = 0;
        *xe = kCols - 1;
        return 1;
    }
    return 0;
}

void idle_draw_line_cached(raster_cache_t *cache, unsigned int, unsigned int)
{
    // The line has a single colour, so the reported span is ignored and all 32 pixels are filled
    // again.
    std::memset(toy.raster.draw_buffer_ptr + kGfxX, cache->background_data[0], kCols * 8);
    // An empty mask keeps sprites from colliding with text that an earlier draw left in this cache
    // entry.
    std::memset(cache->gfx_msk, 0, kCols);
}

void idle_draw_line(void)
{
    std::memset(toy.raster.draw_buffer_ptr + kGfxX, toy.raster.idle_background_color, kCols * 8);
    std::memset(toy.raster.gfx_msk, 0, kCols);
}

void idle_draw_background(unsigned int start, unsigned int end)
{
    std::memset(toy.raster.draw_buffer_ptr + start, toy.raster.idle_background_color, end - start + 1);
}

void idle_draw_foreground(unsigned int, unsigned int) {}

/* One 24-pixel sprite; its pixels hit the foreground mask for collisions. */
void sprite_draw_span(BYTE *line, BYTE *msk, int xs, int xe)
{
    raster_sprite_status_t *s = toy.raster.sprite_status;
    if (!(s->dma_msk & 1)) {
        return;
    }
    const raster_sprite_t *sp = &s->sprites[0];
    DWORD data = s->sprite_data[0];
    // An expanded sprite shows each data bit twice: pixels 4 and 5 both come from bit 2 below.
    int w = sp->x_expanded ? 48 : 24;
    for (int i = 0; i < w; i++) {
        int x = sp->x + i;
        int bit = sp->x_expanded ? i / 2 : i;
        // Bit 23 of the data is the leftmost pixel. The span includes both ends, so a line drawn
        // in pieces needs pieces that do not overlap.
        if (x < xs || x > xe || !(data & (0x800000u >> bit))) {
            continue;
        }
        int gx = x - (int)kGfxX;
        // For x 37, gx is 21, which is byte 2 of the mask and bit 0x80 >> 5 = 0x04. Sprite pixels
        // over the border have no mask byte and cannot collide.
        if (gx >= 0 && gx < (int)(kCols * 8) && (msk[gx / 8] & (0x80 >> (gx % 8)))) {
            // The collision is noted before the priority is looked at, so a sprite behind the text
            // collides too, although its pixel is not drawn.
            s->sprite_background_collisions |= 1;
            if (sp->in_background) {
                continue;
            }
        }
        line[x] = (BYTE)sp->color;
    }
}

void sprite_draw(BYTE *line, BYTE *msk)
{
    // The range is -8 to 71, the extra borders included. Negative x is needed: the workload first
    // shows the sprite at x -5.
    sprite_draw_span(line, msk, -(int)kExtraL, (int)(kW + kExtraR) - 1);
}

void sprite_cache(raster_cache_t *cache)
{
    // A line taken from the cache may not run the sprite drawing again, so the collisions kept
    // with it have to be merged in here, or the cached run would lose them.
    toy.raster.sprite_status->sprite_background_collisions |= cache->sprite_background_collisions;
}

// Builds the chip afresh, screen, colours and font included, so that two runs start from the same
// state. first and last are the range of lines kept in the buffer.
void toy_init(int cache_enabled, unsigned int first = kFirst, unsigned int last = kLast)
{
    std::memset(&toy.raster, 0, sizeof(toy.raster));
    raster_t *r = &toy.raster;
    r->canvas = video_canvas_init();
    raster_sprite_status_new(r, 8, 0);
    raster_line_changes_sprite_init(r);
    raster_init(r, 2);
    raster_modes_set_idle_mode(r->modes, 1);
    raster_set_geometry(r, kW, kH, kW, kH, kCols * 8, kRows * 8, kCols, kRows, kGfxX, kGfxY, 0,
                        first, last, kExtraL, kExtraR);
    ASSERT_EQ(0, raster_realize(r));
    // Mode 0 is text and matches the video_mode zeroed above; mode 1 must stay the number given to
    // raster_modes_set_idle_mode.
    raster_modes_set(r->modes, 0, text_fill_cache, text_draw_line_cached, text_draw_line,
                     text_draw_background, text_draw_foreground);
    raster_modes_set(r->modes, 1, idle_fill_cache, idle_draw_line_cached, idle_draw_line,
                     idle_draw_background, idle_draw_foreground);
    raster_sprite_status_set_draw_function(r->sprite_status, sprite_draw);
    raster_sprite_status_set_draw_partial_function(r->sprite_status, sprite_draw_span);
    raster_sprite_status_set_cache_function(r->sprite_status, sprite_cache);
    raster_enable_cache(r, cache_enabled);
    r->display_ystart = kGfxY;
    r->display_ystop = kGfxY + kRows * 8;
    r->display_xstart = (int)kGfxX;
    r->display_xstop = (int)(kGfxX + kCols * 8);
    r->blank_enabled = 1;
    for (int i = 0; i < 256 * 8; i++) {
        toy.chargen[i] = (BYTE)(i * 73 + (i >> 3) * 17);
    }
    for (unsigned int y = 0; y < kRows; y++) {
        for (unsigned int c = 0; c < kCols; c++) {
            // Codes run from 1 to 8, so each cell starts with a different glyph: row 1, column 2
            // holds 7.
            toy.screen[y][c] = (BYTE)(y * kCols + c + 1);
            toy.colors[y][c] = (BYTE)(2 + c);
        }
    }
    toy.background = 6;
    r->background_color = 6;
    r->border_color = 14;
    r->idle_background_color = 0;
    toy.sprite_on = 0;
    toy.collisions.clear();
}

void toy_shutdown()
{
    raster_t *r = &toy.raster;
    // Fetched first, so that the last call does not depend on what raster_shutdown leaves in the
    // raster.
    video_canvas_t *canvas = r->canvas;
    raster_shutdown(r);
    raster_sprite_status_destroy(r);
    video_canvas_shutdown(canvas);
}

/* Emulates one line as the chip would: fetch the row, set sprite DMA, draw. */
template <typename Midline>
void toy_line(unsigned int frame, Midline midline)
{
    raster_t *r = &toy.raster;
    // Read before raster_line_emulate moves current_line on; callers just call toy_line kH times
    // for a frame.
    unsigned int line = r->current_line;
    raster_sprite_status_t *s = r->sprite_status;
    if (line >= kGfxY && line < kGfxY + kRows * 8) {
        unsigned int row = (line - kGfxY) / 8;
        r->ycounter = (line - kGfxY) % 8;
        std::memcpy(toy.vbuf, toy.screen[row], kCols);
        std::memcpy(toy.cbuf, toy.colors[row], kCols);
        r->draw_idle_state = 0;
    } else {
        r->draw_idle_state = 1;
    }
    int sprite_y = 6 + (int)(frame % 7);
    int on = toy.sprite_on && (int)line >= sprite_y && (int)line < sprite_y + 10;
    s->dma_msk = on ? 1 : 0;
    s->new_dma_msk = s->dma_msk;
    s->sprite_data[0] = 0xf0f0f0u ^ (line * 0x010101u) ^ ((frame & 1) ? 0x0f0000u : 0);
    s->sprite_sprite_collisions = 0;
    // Cleared before every line, so the value pushed below belongs to this line alone.
    s->sprite_background_collisions = 0;
    // Has to come before the line is emulated, as the changes it queues are meant for this line.
    midline(line);
    raster_line_emulate(r);
    toy.collisions.push_back(s->sprite_background_collisions);
}

std::vector<BYTE> frame_buffer()
{
    const draw_buffer_t *db = toy.raster.canvas->draw_buffer;
    return std::vector<BYTE>(db->draw_buffer, db->draw_buffer + db->draw_buffer_width * db->draw_buffer_height);
}

/* Workload: scrolling text, colour changes, a moving and expanding sprite
   in front of and behind the text, mid-line border and background changes,
   switches between text and idle. */
void run_workload(std::vector<std::vector<BYTE>> *frames, std::vector<int> *collisions)
{
    raster_t *r = &toy.raster;
    for (unsigned int f = 0; f < 24; f++) {
        if (f % 3 == 1) {
            BYTE first = toy.screen[0][0];
            // Rotates row 0 left by one, so 1 2 3 4 becomes 2 3 4 1.
            std::memmove(&toy.screen[0][0], &toy.screen[0][1], kCols - 1);
            toy.screen[0][kCols - 1] = first;
        }
        if (f % 4 == 2) {
            // With 4 columns f % kCols is 2 whenever this runs, so one cell flips between colours
            // 4 and 1.
            toy.colors[1][f % kCols] ^= 5;
        }
        toy.sprite_on = f >= 3;
        raster_sprite_t *sp = &r->sprite_status->sprites[0];
        // Moves 5 pixels every second frame, from -10 to 45, so the sprite is cut off at both
        // edges, expanded at the right one.
        sp->x = (int)(f / 2 * 5) - 10;
        sp->x_expanded = (f / 6) & 1;
        sp->in_background = (f / 4) & 1;
        sp->color = 1;
        r->idle_background_color = (f >= 12) ? 3 : 0;
        for (unsigned int l = 0; l < kH; l++) {
            toy_line(f, [&](unsigned int line) {
                if (f % 5 == 3 && line == 12) {
                    raster_changes_background_add_int(r, 30, (int *)&r->background_color, 9);
                    // Puts the colour back at x 40, so only x 30 to 39 of this line differ and the
                    // next line starts with 6 again.
                    raster_changes_background_add_int(r, 40, (int *)&r->background_color, 6);
                }
                if (f % 6 == 4 && line == 20) {
                    raster_changes_border_add_int(r, 52, (int *)&r->border_color, 7);
                    raster_changes_next_line_add_int(r, (int *)&r->border_color, 14);
                }
                if (f % 7 == 5 && line == 2) {
                    raster_changes_border_add_int(r, 20, (int *)&r->border_color, 2);
                    raster_changes_next_line_add_int(r, (int *)&r->border_color, 14);
                }
                if (f == 9 && line == 15) {
                    // Writes the text mode's own number, so the picture must not change, but the
                    // line still has a foreground change pending at column 2.
                    raster_changes_foreground_add_int(r, 2, &r->video_mode, 0);
                }
            });
        }
        frames->push_back(frame_buffer());
        collisions->insert(collisions->end(), toy.collisions.begin(), toy.collisions.end());
        toy.collisions.clear();
    }
}

} // namespace

// The linker's --wrap option sends calls to video_canvas_refresh here. The symbol holds the C++
// mangled name, parameter types included, so it must change along with that function's signature,
// and extern "C" keeps it from being mangled again.
extern "C" void __wrap__Z20video_canvas_refreshP14video_canvas_sjjjjjj(
    video_canvas_t *, unsigned int xs, unsigned int ys, unsigned int xi, unsigned int yi,
    unsigned int w, unsigned int h)
{
    refreshes.push_back({ xs, ys, xi, yi, w, h });
}

TEST(RasterCache, SameFramesWithAndWithoutCache)
{
    // Index 0 is the run without the cache, index 1 the one with it.
    std::vector<std::vector<BYTE>> frames[2];
    std::vector<int> coll[2];
    for (int cache = 0; cache < 2; cache++) {
        toy_init(cache);
        run_workload(&frames[cache], &coll[cache]);
        toy_shutdown();
    }
    ASSERT_EQ(frames[0].size(), frames[1].size());
    for (size_t i = 0; i < frames[0].size(); i++) {
        EXPECT_TRUE(frames[0][i] == frames[1][i]) << "frame " << i;
    }
    EXPECT_TRUE(coll[0] == coll[1]) << "collision sequences differ";
    // Two sequences of nothing but zeros would also compare equal, so at least one collision is
    // required.
    int hits = 0;
    for (int c : coll[1]) {
        hits += c;
    }
    EXPECT_GT(hits, 0) << "the workload must produce collisions";
}

TEST(RasterRefresh, OncePerFrameAndOneCellRectangle)
{
    toy_init(1);
    raster_t *r = &toy.raster;
    auto frame = [&](unsigned int f) {
        for (unsigned int l = 0; l < kH; l++) {
            toy_line(f, [](unsigned int) {});
        }
    };
    refreshes.clear();
    frame(0);   /* first frame: forced repaint, whole canvas */
    frame(0);
    frame(0);   /* nothing changed */
    // A frame without changes still makes its one call.
    ASSERT_EQ(3u, refreshes.size());
    EXPECT_EQ(kW, refreshes[0].w);

    toy.colors[1][2] = 12;  /* one cell: row 1, column 2 */
    frame(0);
    ASSERT_EQ(4u, refreshes.size());
    const refresh_call &rc = refreshes[3];
    EXPECT_EQ(kExtraL + kGfxX + 16, rc.xs);
    EXPECT_EQ(kGfxY + 8, rc.ys);
    EXPECT_EQ(8u, rc.w);
    EXPECT_EQ(8u, rc.h);
    EXPECT_EQ(kGfxX + 16, rc.xi);
    EXPECT_EQ(kGfxY + 8, rc.yi);

    raster_skip_frame(r, 1);
    frame(0);
    EXPECT_EQ(4u, refreshes.size()) << "skipped frames are not refreshed";
    raster_skip_frame(r, 0);
    frame(0);
    EXPECT_EQ(5u, refreshes.size());
    toy_shutdown();
}

TEST(RasterChanges, FullListAppliesAtOnce)
{
    toy_init(1);
    raster_t *r = &toy.raster;
    int target = 0;
    for (int i = 0; i < RASTER_CHANGES_MAX + 10; i++) {
        // The first RASTER_CHANGES_MAX changes are queued and leave target alone; each of the last
        // 10 writes it directly, the final one being RASTER_CHANGES_MAX + 9.
        raster_changes_background_add_int(r, 1 + i % 60, &target, i);
    }
    EXPECT_EQ((unsigned)RASTER_CHANGES_MAX, r->changes->background.count);
    EXPECT_EQ(RASTER_CHANGES_MAX + 9, target) << "overflowing changes are applied at once";
    EXPECT_EQ(1, r->changes->overflow_warned);

    int order = 0;
    raster_changes_t sprites = {};
    for (int where : { 30, 10, 20, 10, 40 }) {
        // The value records the position and the order of arrival: the second 10 arrives with
        // three entries present and becomes 103. It must land after 101, since changes at the same
        // position keep their order.
        raster_changes_add_sorted_int(&sprites, where, &order, where * 10 + (int)sprites.count);
    }
    int expect_where[] = { 10, 10, 20, 30, 40 };
    int expect_value[] = { 101, 103, 202, 300, 404 };
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(expect_where[i], sprites.actions[i].where);
        EXPECT_EQ(expect_value[i], sprites.actions[i].value.integer.newone);
    }
    // The queued entries still point at the local target, so they are dropped without being
    // applied.
    raster_changes_remove_all(&r->changes->background);
    r->changes->have_on_this_line = 0;
    toy_shutdown();
}

TEST(RasterLine, MidLineBorderChangeSplitsTheLine)
{
    toy_init(0);
    raster_t *r = &toy.raster;
    for (unsigned int l = 0; l < kH; l++) {
        toy_line(0, [&](unsigned int line) {
            if (line == 20) {
                // x 56 lies in the right border, which begins at 48, so the split falls between
                // two border pixels.
                raster_changes_border_add_int(r, 56, (int *)&r->border_color, 7);
                raster_changes_next_line_add_int(r, (int *)&r->border_color, 14);
            }
            if (line == 21) {
                raster_changes_background_add_int(r, 0, (int *)&r->background_color, 9);
                raster_changes_background_add_int(r, kW, (int *)&r->background_color, 6);
            }
        });
    }
    const draw_buffer_t *db = r->canvas->draw_buffer;
    const BYTE *l20 = db->draw_buffer + 20 * db->draw_buffer_pitch + kExtraL;
    const BYTE *l21 = db->draw_buffer + 21 * db->draw_buffer_pitch + kExtraL;
    EXPECT_EQ(14, l20[0]);
    EXPECT_EQ(14, l20[55]);
    EXPECT_EQ(7, l20[56]);
    EXPECT_EQ(7, l20[kW - 1]);
    EXPECT_EQ(14, l21[kW - 1]) << "next-line change applied after line 20";
    /* a change at x <= 0 takes effect for the whole line, one beyond its end only after it */
    bool saw_new_background = false;
    for (unsigned int x = kGfxX; x < kGfxX + 32; x++) {
        // One pixel is enough: the text covers part of the background, and its colours, 2 to 5,
        // cannot be mistaken for 9.
        saw_new_background |= l21[x] == 9;
    }
    EXPECT_TRUE(saw_new_background);
    EXPECT_EQ(6u, r->background_color);
    toy_shutdown();
}

TEST(RasterLine, DisplayedRangeWrappingPastLineZero)
{
    /* lines 10 .. kH + 3 are kept: lines 0..3 follow the bottom of the frame */
    toy_init(0, 10, kH + 3);
    raster_t *r = &toy.raster;
    const draw_buffer_t *db = r->canvas->draw_buffer;
    ASSERT_EQ(kH + 4, db->draw_buffer_height);
    toy.sprite_on = 1;
    r->sprite_status->sprites[0].x = 20;
    r->sprite_status->sprites[0].color = 5;
    refreshes.clear();
    size_t calls_at[kH + 8];
    for (unsigned int f = 0; f < 2; f++) {
        for (unsigned int l = 0; l < kH; l++) {
            toy_line(0, [&](unsigned int line) {
                if (line == 2) {
                    raster_changes_border_add_int(r, 1, (int *)&r->border_color, 11);
                    raster_changes_next_line_add_int(r, (int *)&r->border_color, 14);
                }
            });
            calls_at[r->current_line] = refreshes.size();
        }
    }
    /* the frame ends after line 3, not at the wrap to line 0 */
    EXPECT_EQ(calls_at[3] + 1, calls_at[4]);
    EXPECT_EQ(calls_at[1], calls_at[2]);
    EXPECT_EQ(2u, refreshes.size()) << "one refresh per frame";
    /* line 2 is stored in row kH + 2 */
    EXPECT_EQ(11, db->draw_buffer[(kH + 2) * db->draw_buffer_pitch + kExtraL + 5]);
    EXPECT_EQ(14, db->draw_buffer[(kH + 3) * db->draw_buffer_pitch + kExtraL + 5]);
    toy_shutdown();
}

TEST(RasterRefresh, PalEmulationWidensTheRectangle)
{
    toy_init(1);
    auto frame = [&]() {
        for (unsigned int l = 0; l < kH; l++) {
            toy_line(0, [](unsigned int) {});
        }
    };
    frame();
    // The first frame is a forced full repaint; after the second, only the cell changed below is
    // left to refresh.
    frame();
    video_resources.delayloop_emulation = 1;
    toy.colors[0][0] = 12;  /* top-left cell of the graphics */
    refreshes.clear();
    frame();
    // Reset before the checks, because a failing ASSERT leaves the test at once and the setting is
    // global.
    video_resources.delayloop_emulation = 0;
    ASSERT_EQ(1u, refreshes.size());
    // The 8 x 8 cell grows by 4 pixels on the left and right and by one line above and below,
    // which gives 16 x 10.
    EXPECT_EQ(kExtraL + kGfxX - 4, refreshes[0].xs);
    EXPECT_EQ(kGfxY - 1, refreshes[0].ys);
    EXPECT_EQ(16u, refreshes[0].w);
    EXPECT_EQ(10u, refreshes[0].h);
    toy_shutdown();
}

TEST(RasterCache, DataFillReportsTheChangedColumnsAndStoresThem)
{
    // A span of 40 to 0 is empty, its start being past its end. Otherwise the result must cover
    // both the old span and the changes: 10 to 30 with column 20 changed stays as it is, and 5 to
    // 6 with 0, 15 and 39 grows to 0 to 39.
    struct {
        std::vector<unsigned int> changed; /* columns that differ */
        unsigned int xs_in, xe_in;         /* span already collected */
        int result;
        unsigned int xs, xe;
    } rows[] = {
        { {}, 40, 0, 0, 40, 0 },
        { { 0 }, 40, 0, 1, 0, 0 },
        { { 7 }, 40, 0, 1, 7, 7 },
        { { 8, 9 }, 40, 0, 1, 8, 9 },
        { { 39 }, 40, 0, 1, 39, 39 },
        { { 3, 36 }, 40, 0, 1, 3, 36 },
        { { 20 }, 10, 30, 1, 10, 30 },
        { { 0, 15, 39 }, 5, 6, 1, 0, 39 },
    };
    for (const auto &r : rows) {
        BYTE cache[40], fresh[40];
        for (int i = 0; i < 40; i++) {
            cache[i] = fresh[i] = (BYTE)(i * 37 + 1);
        }
        for (unsigned int c : r.changed) {
            // XOR with a nonzero value makes the byte differ whatever it was.
            fresh[c] ^= 0x5a;
        }
        unsigned int xs = r.xs_in, xe = r.xe_in;
        SCOPED_TRACE(r.changed.empty() ? -1 : (int)r.changed[0]);
        EXPECT_EQ(raster_cache_data_fill(cache, fresh, 40, &xs, &xe, 0), r.result);
        EXPECT_EQ(xs, r.xs);
        EXPECT_EQ(xe, r.xe);
        // Every changed column must have been stored, also those between the first and the last.
        EXPECT_EQ(std::memcmp(cache, fresh, 40), 0);
    }
}
