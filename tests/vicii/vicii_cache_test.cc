/*
 * The line cache must not change the picture: the same workload run with
 * the cache off and on gives the same frame buffer and the same collision
 * register values in every frame.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "raster/raster.h"
#include "resources.h"
#include "video/video.h"
#include "vicii/vicii.h"
#include "vicii/viciitypes.h"
#include "vicii_harness.h"

using namespace vicii_test;

namespace {

// What one frame leaves behind: the complete frame buffer and the values read from $D01E (sprite
// to sprite) and $D01F (sprite to background).
struct frame_record {
    std::vector<BYTE> pixels;
    BYTE ss, sb;
};

/* refresh: the pacer's RefreshRate (n: one frame drawn in n); drawn, when
   given, tells which frames were drawn. */
std::vector<frame_record> run_workload(int cache, int refresh = 1, std::vector<bool> *drawn = nullptr)
{
    init_once();
    EXPECT_EQ(resources_set_int("VICIIVideoCache", cache), 0);
    EXPECT_EQ(resources_set_int("RefreshRate", refresh), 0);
    power_up();
    // The fixed seed gives each run the same memory contents. Adding or reordering rand calls
    // changes the picture for all runs alike.
    srand(99);
    for (int i = 0; i < 1000; i++) {
        ram()[0x0400 + i] = (BYTE)(rand() & 0x7f);
        color_ram()[i] = (BYTE)(rand() & 0x0f);
    }
    // With $D018 set to 0x18 this area serves as the character set and, in the bitmap lines of
    // every third frame, as the bitmap.
    for (int i = 0; i < 0x2000; i++) {
        ram()[0x2000 + i] = (BYTE)rand();
    }
    // Data for two sprites. Pointer 0x38 times 64 is 0x0e00, and 0x39 is the 64 bytes after it.
    for (int i = 0; i < 128; i++) {
        ram()[0x0e00 + i] = (BYTE)rand();
    }
    ram()[0x07f8] = 0x38;
    ram()[0x07f9] = 0x39;
    CLOCK t = clk_of(0, 2, 0);
    store_at(t += 8, 0xd018, 0x18);
    store_at(t += 8, 0xd000, 60);
    store_at(t += 8, 0xd001, 80);
    store_at(t += 8, 0xd002, 90);
    store_at(t += 8, 0xd003, 90);
    store_at(t += 8, 0xd027, 1);
    store_at(t += 8, 0xd028, 2);
    store_at(t += 8, 0xd015, 0x03);
    store_at(t += 8, 0xd01b, 0x02);
    store_at(t += 8, 0xd011, 0x1b);

    const draw_buffer_t *db = vicii.raster.canvas->draw_buffer;
    std::vector<frame_record> frames;
    for (unsigned int f = 1; f <= 12; f++) {
        /* Changes between frames, in the lower border. */
        CLOCK u = clk_of(f - 1, 270, 0);
        ram()[0x0400 + 40 * (f % 25) + f] = (BYTE)(f * 7);
        color_ram()[40 * ((f + 5) % 25) + 2 * f] = (BYTE)(f & 15);
        // Sprite 0 moves right with f towards sprite 1 at X 90. It is 24 pixels wide, so at f = 7
        // it covers 67 to 90 and the two begin to overlap. The collision check at the end of the
        // first test depends on this.
        store_at(u += 8, 0xd000, (BYTE)(60 + f));
        store_at(u += 8, 0xd01d, (BYTE)(f & 2));
        store_at(u += 8, 0xd016, (BYTE)(0x08 | (f & 7)));
        store_at(u += 8, 0xd021, (BYTE)(f < 6 ? 6 : 0));
        run_to(clk_of(f, 50, 0));
        if (drawn != nullptr) {
            // Taken inside frame f, so that entry f - 1 describes the same frame as the record
            // pushed below.
            drawn->push_back(vicii.raster.skip_frame == 0);
        }
        /* Mid-frame changes: a border colour in mid-line, a mode switch. */
        store_at(clk_of(f, 100, 30), 0xd020, (BYTE)f);
        store_at(clk_of(f, 101, 40), 0xd020, 14);
        if (f % 3 == 0) {
            // Bit 5 of $D011 turns on bitmap mode for about 20 lines, so cached lines meet a
            // change of mode within the frame and between frames.
            store_at(clk_of(f, 140, 20), 0xd011, 0x3b);
            store_at(clk_of(f, 160, 35), 0xd011, 0x1b);
        }
        // The frame must be finished before its pixels are copied.
        run_to(clk_of(f + 1, 0, 5));
        frame_record r;
        r.pixels.assign(db->draw_buffer, db->draw_buffer + db->draw_buffer_pitch * db->draw_buffer_height);
        // Reading a collision register clears it, so each record holds the collisions gathered
        // since the previous read.
        r.ss = read_at(clk_of(f + 1, 0, 20), 0xd01e);
        r.sb = read_at(clk_of(f + 1, 0, 30), 0xd01f);
        frames.push_back(std::move(r));
    }
    // Resources outlive the run, so the next workload would otherwise start with skipped frames.
    resources_set_int("RefreshRate", 1);
    return frames;
}

// Both frames must have the same size, as the length of the first one bounds the loop.
size_t differing_pixels(const frame_record &a, const frame_record &b)
{
    size_t diff = 0;
    for (size_t i = 0; i < a.pixels.size(); i++) {
        diff += a.pixels[i] != b.pixels[i];
    }
    return diff;
}

TEST(ViciiCache, CacheOnAndOffDrawTheSame)
{
    std::vector<frame_record> off = run_workload(0);
    std::vector<frame_record> on = run_workload(1);
    ASSERT_EQ(off.size(), on.size());
    for (size_t f = 0; f < off.size(); f++) {
        EXPECT_EQ(off[f].ss, on[f].ss) << "frame " << f;
        EXPECT_EQ(off[f].sb, on[f].sb) << "frame " << f;
        size_t diff = 0, first = 0;
        // Counts here instead of calling differing_pixels, because the message also needs the
        // first differing index, which is split into row and column by the pitch.
        for (size_t i = 0; i < off[f].pixels.size(); i++) {
            if (off[f].pixels[i] != on[f].pixels[i]) {
                if (!diff) {
                    first = i;
                }
                diff++;
            }
        }
        EXPECT_EQ(diff, 0u) << "frame " << f << ", first at row "
                            << first / vicii.raster.canvas->draw_buffer->draw_buffer_pitch
                            << " col " << first % vicii.raster.canvas->draw_buffer->draw_buffer_pitch;
    }
    // Guards against an empty comparison: without collisions the register checks above would pass
    // with zeros on both sides.
    EXPECT_NE(off.back().ss | off.back().sb, 0) << "the workload should make sprites collide";
}

/* Frames the pacer skips are not drawn where no sprite is, yet the
   collisions are those of drawn frames and every drawn frame is whole. */
TEST(ViciiCache, SkippedFramesKeepCollisionsAndTheNextDrawnFrameIsWhole)
{
    for (int cache : { 0, 1 }) {
        SCOPED_TRACE(cache ? "cache on" : "cache off");
        // The reference run uses the same cache setting and draws each frame, so differences can
        // come only from skipping.
        std::vector<frame_record> all = run_workload(cache);
        std::vector<bool> drawn;
        std::vector<frame_record> some = run_workload(cache, 3, &drawn);
        ASSERT_EQ(all.size(), some.size());
        int skipped = 0;
        for (size_t f = 0; f < all.size(); f++) {
            EXPECT_EQ(all[f].ss, some[f].ss) << "frame " << f;
            EXPECT_EQ(all[f].sb, some[f].sb) << "frame " << f;
            // A skipped frame leaves its pixels incomplete, so just its collision values are
            // compared.
            if (drawn[f]) {
                EXPECT_EQ(differing_pixels(all[f], some[f]), 0u) << "frame " << f;
            } else {
                skipped++;
            }
        }
        // At one drawn frame in three, about 8 of the 12 are skipped. The lower bound leaves room
        // for where the pacer starts, yet fails if nothing is skipped.
        EXPECT_GE(skipped, 6);
    }
}

}
