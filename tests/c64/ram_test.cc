/*
 * RAM power-up pattern and the emulator identification block.
 */
#include <gtest/gtest.h>

#include <vector>

#include "c64/emuid.h"
#include "c64_harness.h"
#include "ram.h"
#include "resources.h"

namespace {

// Checks the RAM power-up fill and the identification block by reading single bytes at chosen
// offsets. Each pattern row sets three resources, fills a 64K buffer with ram_init and compares
// the listed bytes. Resources and the block's flip byte keep their state between calls, so the
// tests set them back at the end.
struct pattern_case {
    int start, value_invert, pattern_invert;
    std::vector<std::pair<unsigned int, BYTE>> bytes; /* offset, expected */
};

TEST(RamPattern, Table)
{
    harness_registry();
    // The value flips every value_invert bytes and again every pattern_invert bytes; 0 means no
    // flip. In the last row, offset 8 has an even value step but a flipped pattern, giving $FF,
    // and at 12 both flips cancel to 0. Equal intervals, as in the 16/16 row, cancel everywhere.
    const pattern_case cases[] = {
        { 0, 64, 0, { { 0, 0x00 }, { 63, 0x00 }, { 64, 0xff }, { 127, 0xff }, { 128, 0x00 } } },
        { 0x12, 0, 0, { { 0, 0x12 }, { 100, 0x12 }, { 65535, 0x12 } } },
        { 0x0f, 1, 0, { { 0, 0x0f }, { 1, 0xf0 }, { 2, 0x0f }, { 65535, 0xf0 } } },
        { 0x33, 16, 16, { { 0, 0x33 }, { 16, 0x33 }, { 40000, 0x33 } } },
        { 0, 4, 8, { { 0, 0 }, { 4, 0xff }, { 8, 0xff }, { 12, 0 }, { 16, 0 }, { 20, 0xff } } },
    };
    std::vector<BYTE> ram(65536);
    for (const pattern_case &c : cases) {
        resources_set_int("RAMInitStartValue", c.start);
        resources_set_int("RAMInitValueInvert", c.value_invert);
        resources_set_int("RAMInitPatternInvert", c.pattern_invert);
        ram_init(ram.data(), 65536);
        for (auto [offset, want] : c.bytes) {
            EXPECT_EQ(ram[offset], want) << "start " << c.start << " inv " << c.value_invert
                                         << "/" << c.pattern_invert << " at " << offset;
        }
    }
    // The last row already left the start value at 0, so only the intervals need resetting.
    resources_set_int("RAMInitValueInvert", 64);
    resources_set_int("RAMInitPatternInvert", 0);
}

TEST(RamPattern, StartValueIsClamped)
{
    harness_registry();
    int v;
    resources_set_int("RAMInitStartValue", 300);
    resources_get_int("RAMInitStartValue", &v);
    EXPECT_EQ(v, 255);
    resources_set_int("RAMInitStartValue", -5);
    resources_get_int("RAMInitStartValue", &v);
    EXPECT_EQ(v, 0);
}

TEST(EmuId, BlockContents)
{
    static const char text[]
        = "VIZO 1.6  C64 EMULATOR/IDENTIFICATION AREA/DFA0-DFFF/VERSION AT DFFC/ID AT DFFE/FLIP DFFF";
    for (unsigned int i = 0; i < 89; i++) {
        ASSERT_EQ(emuid_read((WORD)i), (BYTE)text[i]) << i;
    }
    EXPECT_EQ(emuid_read(89), 0);
    EXPECT_EQ(emuid_read(91), 0);
    EXPECT_EQ(emuid_read(92), 1);
    EXPECT_EQ(emuid_read(93), 1);
    EXPECT_EQ(emuid_read(94), 0x4b);
    EXPECT_EQ(emuid_read(94), 0x4b);
    BYTE first = emuid_read(95);
    // Every read of offset 95 flips it, so each result is stored once before comparing.
    BYTE second = emuid_read(95);
    EXPECT_EQ(first, 0xaa);
    EXPECT_EQ(second, 0x55);
    // Offset 191 must act as 95, as the block repeats every 96 bytes, and must share its flip
    // state.
    EXPECT_EQ(emuid_read(95 + 96), 0xaa);
    // A fourth read, so that the next one gives $AA again.
    emuid_read(95);
}

}  // namespace
