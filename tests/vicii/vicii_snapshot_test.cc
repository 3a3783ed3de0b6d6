/*
 * The "VIC-II" snapshot module: a chip saved in the middle of a frame and
 * restored carries on exactly as the original, and bad modules are refused.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "alarm.h"
#include "maincpu.h"
#include "raster/raster.h"
#include "snapshot.h"
#include "video/video.h"
#include "vicii/vicii.h"
#include "vicii/viciitypes.h"
#include "vicii_harness.h"

using namespace vicii_test;

namespace {

// The tag goes into the file name so that each test, and each version inside a test, uses a
// snapshot file of its own in the build directory.
std::string temp_name(const char *tag)
{
    return std::string(VIZO_BUILD_DIR) + "/vicii_snapshot_" + tag + ".vsf";
}

/* A running scene: text, a raster compare, a sprite with DMA going on. */
void scene()
{
    power_up();
    for (int i = 0; i < 1000; i++) {
        ram()[0x0400 + i] = (BYTE)(i * 7);
        color_ram()[i] = (BYTE)(i & 15);
    }
    for (int i = 0; i < 0x800; i++) {
        ram()[0x3000 + i] = (BYTE)(i * 13);
    }
    // Pointer $38 times 64 is $0E00, the block filled next. Its bytes run from $81 to $C0, so no
    // sprite row is empty.
    ram()[0x07f8] = 0x38;
    for (int i = 0; i < 64; i++) {
        ram()[0x0e00 + i] = (BYTE)(0x81 + i);
    }
    CLOCK t = clk_of(0, 2, 0);
    // $1C selects the screen at $0400 and the characters at $3000, the two areas filled above.
    store_at(t += 8, 0xd018, 0x1c);
    store_at(t += 8, 0xd016, 0x08);
    store_at(t += 8, 0xd000, 100);
    store_at(t += 8, 0xd001, 100);
    store_at(t += 8, 0xd015, 0x01);
    store_at(t += 8, 0xd012, 150);
    store_at(t += 8, 0xd01a, 0x01);
    // Bit 7 is clear, so the compare line is 150 and not 256 + 150.
    store_at(t += 8, 0xd011, 0x1b);
}

struct observation {
    std::vector<BYTE> frame;
    BYTE d019, d012, d011;
    CLOCK clk;
};

observation observe_until(CLOCK clk)
{
    run_to(clk);
    observation o;
    o.d019 = vicii_peek(0xd019);
    o.d012 = vicii_peek(0xd012);
    o.d011 = vicii_peek(0xd011);
    o.clk = maincpu_clk;
    const draw_buffer_t *db = vicii.raster.canvas->draw_buffer;
    o.frame.assign(db->draw_buffer + 51 * db->draw_buffer_pitch,
                   db->draw_buffer + 251 * db->draw_buffer_pitch);
    return o;
}

// Returns -1 if the file can't be created, else the result of writing the module. A minor other
// than 1 produces version 1.0 by writing a full module to a side file and copying its leading
// bytes.
int write_snapshot(const std::string &name, int minor = 1)
{
    snapshot_t *s = snapshot_create(name.c_str(), 1, 0, "C64");
    if (s == NULL) {
        return -1;
    }
    int rc;
    if (minor == 1) {
        rc = vicii_snapshot_write_module(s);
    } else {
        /* A module of version 1.0: the same fields without the phi2 pair. */
        std::string tmp = name + ".full";
        snapshot_t *full = snapshot_create(tmp.c_str(), 1, 0, "C64");
        vicii_snapshot_write_module(full);
        snapshot_close(full);
        BYTE maj, min;
        full = snapshot_open(tmp.c_str(), &maj, &min, "C64");
        snapshot_module_t *in = snapshot_module_open(full, "VIC-II", &maj, &min);
        // A 1.1 module has 1229 bytes. Reading only 1223 drops the last 6, which hold the phi2
        // pair.
        std::vector<BYTE> data(1223);
        snapshot_module_read_byte_array(in, data.data(), (unsigned int)data.size());
        snapshot_module_close(in);
        snapshot_close(full);
        remove(tmp.c_str());
        snapshot_module_t *out = snapshot_module_create(s, "VIC-II", 1, 0);
        rc = snapshot_module_write_byte_array(out, data.data(), (unsigned int)data.size());
        snapshot_module_close(out);
    }
    snapshot_close(s);
    return rc;
}

// A file that can't be opened gives -1, the same value the tests expect for a refused module.
int read_snapshot(const std::string &name)
{
    BYTE maj, min;
    snapshot_t *s = snapshot_open(name.c_str(), &maj, &min, "C64");
    if (s == NULL) {
        return -1;
    }
    vicii_snapshot_prepare();
    int rc = vicii_snapshot_read_module(s);
    snapshot_close(s);
    return rc;
}

TEST(ViciiSnapshot, RestoredChipCarriesOnLikeTheOriginal)
{
    for (int minor = 1; minor >= 0; minor--) {
        std::string name = temp_name(minor ? "v11" : "v10");
        scene();
        /* In the middle of line 110, with the sprite's DMA running. */
        run_to(clk_of(1, 110, 30));
        CLOCK saved_clk = maincpu_clk;
        ASSERT_EQ(write_snapshot(name, minor), 0);
        // The original runs on past the save first, and its result is what the restored chip must
        // reproduce.
        observation original = observe_until(clk_of(2, 200, 0));

        /* Scramble the chip, go back to the saved clock and restore. */
        scene();
        // Border colour, sprite enable and compare line now differ from the saved ones, so a field
        // that the restore leaves out changes the picture or the flags.
        store_at(clk_of(0, 30, 0), 0xd020, 3);
        store_at(clk_of(0, 30, 8), 0xd015, 0x00);
        store_at(clk_of(0, 30, 16), 0xd012, 10);
        // The module is accepted only at the raster position it was saved at, so the clock must
        // hold the saved value before the read.
        maincpu_clk = saved_clk;
        ASSERT_EQ(read_snapshot(name), 0) << "minor " << minor;
        // Version 1.0 data has no phi2 values, so they must come out equal to the phi1 ones. The
        // scene never separates the two, so the same holds for 1.1.
        EXPECT_EQ(vicii.ram_base_phi2, vicii.ram_base_phi1);
        EXPECT_EQ(vicii.vbank_phi2, vicii.vbank_phi1);
        observation restored = observe_until(clk_of(2, 200, 0));

        EXPECT_EQ(restored.d019, original.d019) << "minor " << minor;
        EXPECT_EQ(restored.d012, original.d012);
        EXPECT_EQ(restored.d011, original.d011);
        EXPECT_TRUE(restored.frame == original.frame) << "minor " << minor;
        remove(name.c_str());
    }
}

TEST(ViciiSnapshot, RefusesAnotherRasterPosition)
{
    std::string name = temp_name("pos");
    scene();
    run_to(clk_of(1, 110, 30));
    ASSERT_EQ(write_snapshot(name), 0);
    maincpu_clk += 1; /* a cycle later */
    EXPECT_EQ(read_snapshot(name), -1);
    // Together with the cycle added before, this makes 63, one whole PAL line. Only the line
    // number is wrong now, so a check of the cycle alone would not notice.
    maincpu_clk += 62; /* the same cycle of the next line */
    EXPECT_EQ(read_snapshot(name), -1);
    remove(name.c_str());
}

TEST(ViciiSnapshot, RefusesNewerVersionsAndCorruptFields)
{
    std::string name = temp_name("bad");
    scene();
    run_to(clk_of(1, 110, 30));
    ASSERT_EQ(write_snapshot(name), 0);
    BYTE maj, min;
    snapshot_t *s = snapshot_open(name.c_str(), &maj, &min, "C64");
    snapshot_module_t *m = snapshot_module_open(s, "VIC-II", &maj, &min);
    std::vector<BYTE> data(1229);
    ASSERT_EQ(snapshot_module_read_byte_array(m, data.data(), (unsigned int)data.size()), 0);
    snapshot_module_close(m);
    snapshot_close(s);

    // Offset 0 means that no byte is changed, so the two version cases carry good data and can
    // only be refused for their version number.
    struct {
        const char *what;
        BYTE major, minor;
        size_t offset; /* byte to corrupt, or 0 */
        BYTE value;
    } cases[] = {
        { "version 1.2", 1, 2, 0, 0 },
        { "version 2.0", 2, 0, 0, 0 },
        { "RAM base outside the machine", 1, 1, 1113, 0x40 },
        { "VIC bank not on a 16K boundary", 1, 1, 1186, 0x12 },
        { "fetch state out of range", 1, 1, 1222, 7 },
    };
    for (const auto &c : cases) {
        // Each case starts from the good data, so corruption never adds up. The clock has not
        // moved since the save, so the raster position can't be the reason for a refusal.
        std::vector<BYTE> bad = data;
        if (c.offset) {
            bad[c.offset] = c.value;
        }
        s = snapshot_create(name.c_str(), 1, 0, "C64");
        m = snapshot_module_create(s, "VIC-II", c.major, c.minor);
        snapshot_module_write_byte_array(m, bad.data(), (unsigned int)bad.size());
        snapshot_module_close(m);
        snapshot_close(s);
        EXPECT_EQ(read_snapshot(name), -1) << c.what;
    }
    remove(name.c_str());
}

}
