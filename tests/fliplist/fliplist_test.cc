/*
 * Checks the per-unit rings of disk image names: building them, stepping, removing names, and
 * saving to and loading from a text file. Two small helpers carry the tests: one makes a name the
 * unit's current image and then adds it, the other walks a ring from its head into a vector that
 * can be compared. The rings outlive a test, so each test clears the units it relies on before it
 * adds names.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "fliplist.h"
#include "vdrive/diskfixture.h"

using namespace disktest;

namespace {

std::vector<std::string> ring(unsigned int unit)
{
    std::vector<std::string> names;
    for (fliplist_t e = fliplist_init_iterate(unit); e != nullptr; e = fliplist_next_iterate(unit)) {
        names.push_back(fliplist_get_image(e));
    }
    return names;
}

void add(unsigned int unit, const std::string &name)
{
    fliplist_set_current(unit, name.c_str());
    fliplist_add_image(unit);
}

} // namespace

TEST(Fliplist, SaveThenLoadKeepsEveryRingInOrder)
{
    TempDir dir;
    for (unsigned u = 8; u <= 11; u++) {
        fliplist_clear_list(u);
    }
    // Each new name becomes the head, so adding c, b, a reads back as a, b, c.
    add(8, "c.d64");
    add(8, "b.d64");
    add(8, "a.d64");
    add(9, "two.d64");
    add(9, "one.d64");
    const auto ring8 = ring(8);
    const auto ring9 = ring(9);
    EXPECT_EQ(ring8, (std::vector<std::string>{"a.d64", "b.d64", "c.d64"}));
    std::string file = dir / "list.kfl";
    ASSERT_EQ(fliplist_save_list(FLIPLIST_ALL_UNITS, file.c_str()), 0);
    fliplist_clear_list(8);
    fliplist_clear_list(9);
    ASSERT_EQ(fliplist_load_list(FLIPLIST_ALL_UNITS, file.c_str(), 0), 0);
    EXPECT_EQ(ring(8), ring8);
    EXPECT_EQ(ring(9), ring9);
    EXPECT_TRUE(ring(10).empty());
    // Both calls look from the head a without moving it; the ring closes on itself, so c comes
    // before a.
    EXPECT_STREQ(fliplist_get_next(8), "b.d64");
    EXPECT_STREQ(fliplist_get_prev(8), "c.d64");

    // Removing: a name not in the ring changes nothing; the head goes first.
    fliplist_remove(8, "zzz.d64");
    EXPECT_EQ(ring(8).size(), 3u);
    fliplist_remove(8, "b.d64");
    EXPECT_EQ(ring(8), (std::vector<std::string>{"a.d64", "c.d64"}));
    fliplist_remove(8, nullptr);
    EXPECT_EQ(ring(8), (std::vector<std::string>{"c.d64"}));
    fliplist_remove(8, nullptr);
    EXPECT_TRUE(ring(8).empty());

    // No rings at all: no file is written.
    fliplist_clear_list(9);
    std::string none = dir / "none.kfl";
    EXPECT_EQ(fliplist_save_list(FLIPLIST_ALL_UNITS, none.c_str()), 0);
    EXPECT_NE(access(none.c_str(), F_OK), 0);
}

TEST(Fliplist, ForeignFilesAndMissingUnitLines)
{
    TempDir dir;
    fliplist_clear_list(8);
    add(8, "keep.d64");
    std::string bad = dir / "bad.kfl";
    std::ofstream(bad) << "# Some other list\nx.d64\n";
    EXPECT_EQ(fliplist_load_list(FLIPLIST_ALL_UNITS, bad.c_str(), 0), -1);
    EXPECT_EQ(ring(8), (std::vector<std::string>{"keep.d64"}));
    std::string nounit = dir / "nounit.kfl";
    // With no unit line the names go to unit 8, here in place of keep.d64; blank lines and
    // trailing spaces are dropped.
    std::ofstream(nounit) << "# Vizo fliplist file\n\nfirst.d64   \n\nsecond.d64\n";
    ASSERT_EQ(fliplist_load_list(FLIPLIST_ALL_UNITS, nounit.c_str(), 0), 0);
    EXPECT_EQ(ring(8), (std::vector<std::string>{"first.d64", "second.d64"}));
    EXPECT_EQ(fliplist_load_list(FLIPLIST_ALL_UNITS, (dir / "missing").c_str(), 0), -1);
}
