/*
 * testfiles.h - the ROM images and media the tests use but the project does
 * not ship. They live in two folders named when the build is configured:
 * VIZO_ROMS (kernal, basic, chargen, the drive DOS images) and VIZO_MEDIA
 * (real/, cpu/, lorenz/), by default ../shared/roms and ../shared/media
 * beside the project.
 *
 * A test that needs such a file skips, with one line naming the file and
 * the variable, and stops there:
 *
 *     TEST(Tape, LoadsTheRealTape)
 *     {
 *         NEED_ROMS("kernal", "basic", "chargen");
 *         NEED_MEDIA("real/captain-ko.t64");
 *         ...test_media("real/captain-ko.t64")...
 *     }
 *
 * NEED_ROMS and NEED_MEDIA return from the function they are written in,
 * so they belong in the test body (or a fixture's SetUp). A helper that
 * finds a file missing returns the line of test_missing_roms or
 * test_missing_media, and the test body skips with it:
 *
 *     std::string why = machine_up();
 *     if (!why.empty()) {
 *         GTEST_SKIP() << why;
 *     }
 */
#ifndef VIZO_TESTS_TESTFILES_H
#define VIZO_TESTS_TESTFILES_H

#include <initializer_list>
#include <string>

/* The folders, absolute. */
const std::string &test_roms_dir();
const std::string &test_media_dir();

/* A ROM image (kernal, d1541II, ...) and a media file (real/x.d64). */
std::string test_rom(const std::string &name);
std::string test_media(const std::string &name);

/* "" when every file is there to read; else the skip line for the first
   one missing: "ROM kernal missing in VIZO_ROMS=/x/roms",
   "media real/x.d64 missing in VIZO_MEDIA=/x/media". */
std::string test_missing_roms(std::initializer_list<std::string> names);
std::string test_missing_media(std::initializer_list<std::string> names);

/* The three images the C64 starts with. */
#define TEST_MACHINE_ROMS "kernal", "basic", "chargen"

#define NEED_ROMS(...)                                                  \
    do {                                                                \
        const std::string need_why_ = test_missing_roms({ __VA_ARGS__ }); \
        if (!need_why_.empty()) {                                       \
            GTEST_SKIP() << need_why_;                                  \
        }                                                               \
    } while (0)

#define NEED_MEDIA(...)                                                  \
    do {                                                                 \
        const std::string need_why_ = test_missing_media({ __VA_ARGS__ }); \
        if (!need_why_.empty()) {                                        \
            GTEST_SKIP() << need_why_;                                   \
        }                                                                \
    } while (0)

#endif
