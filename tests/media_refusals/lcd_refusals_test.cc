// Media the machine reads but cannot use, as a user meets them: the program
// headless on the command line; the reason stands at the top of the LCD
// (read back with the front end's font) and on standard error.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "program_run.h"
#include "services/unwritable_dir.h"

namespace {

std::string tap_file(size_t pulse_bytes)
{
    std::string t = "C64-TAPE-RAW";
    t += std::string("\x01\x00\x00\x00", 4);
    t += (char)pulse_bytes;
    t += std::string(3, '\0');
    t += std::string(pulse_bytes, '\x30');
    return t;
}

class LcdRefusal : public ProgramRun {
protected:
    void SetUp() override
    {
        ProgramRun::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        if (!have_tool("cc1541")) {
            GTEST_SKIP() << "cc1541 is not installed";
        }
    }
    struct Case {
        const char *args;
        std::string message; /* empty: none */
    };
    /* Each case for a few frames: its message alone at the top of the LCD,
       or no message at all. */
    void expect_on_lcd(const std::vector<Case> &cases, const std::string &env = "")
    {
        int n = 0;
        for (const Case &c : cases) {
            SCOPED_TRACE(c.args);
            std::string name = "shot" + std::to_string(n++) + ".png";
            EXPECT_EQ(run_program("VIZO_HW_FRAMES=5 VIZO_HW_SHOT='" + dir + "/" + name + "' " + env,
                                  "-directory '" + roms + "' " + c.args), 0) << err;
            Lcd lcd = shot(name);
            if (c.message.empty()) {
                EXPECT_EQ(err.find("ui_error:"), std::string::npos) << err;
                EXPECT_EQ(lcd.text(0, 0, 40), "");
                continue;
            }
            int y = expect_messages(lcd, { c.message });
            EXPECT_EQ(lcd.text(0, y, 40).find_first_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos);
        }
    }
};

} // namespace

// A D71 in a 1541-II and a G64 laid out as cc1541 writes it (70 half tracks of at
// most 7692 bytes) in its true drive, autostarted and attached: the virtual drive
// takes the file, the true drive does not, and the LCD says why. A D64 in the
// 1541-II and a D71 in a 1571 are taken without a word.
TEST_F(LcdRefusal, ADiskTheTrueDriveCannotUseNamesTheCause)
{
    NEED_ROMS("d1541II", "dos1571");
    ASSERT_EQ(sh("cc1541 -q -n test -i 01 t.d71 >/dev/null && cc1541 -q -n test -i 01 -g c.g64 t.d64 >/dev/null"), 0);
    const std::string d71 = "Drive 8: the 1541-II takes no D71 image; a 1571 does.";
    const std::string g64 = "Drive 8: `c.g64' has 70 half tracks of 7692 bytes; the drive needs 84 of 7928.";
    expect_on_lcd({
        {"-drive8type 1542 t.d71", d71},
        {"-drive8type 1542 -8 t.d71", d71},
        {"-drive8type 1542 c.g64", g64},
        {"-drive8type 1542 -8 c.g64", g64},
        {"-drive8type 1542 t.d64", ""},
        {"-drive8type 1571 t.d71", ""},
    });
}

// TAP files with a valid header and fewer than three bytes of pulses, autostarted
// and attached to the tape unit: "not a valid tape image" and why.
TEST_F(LcdRefusal, ATapeWithoutPulsesIsNoValidTapeImage)
{
    std::ofstream(dir + "/empty.tap", std::ios::binary) << tap_file(0);
    std::ofstream(dir + "/two.tap", std::ios::binary) << tap_file(2);
    const std::string empty = "`empty.tap' is not a valid tape image: it holds no pulses.";
    const std::string two = "`two.tap' is not a valid tape image: it holds only 2 bytes of pulses.";
    expect_on_lcd({
        {"empty.tap", empty},
        {"-1 empty.tap", empty},
        {"two.tap", two},
        {"-1 two.tap", two},
    });
}

// Files past 4 GB (sparse: nothing is written), autostarted: a program and a
// P00 file are refused with their whole size, a tape as no valid tape image;
// none is cut down to the bytes past the 4 GB.
TEST_F(LcdRefusal, FilesPastFourGigabytesAreRefusedWithTheirSize)
{
    std::ofstream(dir + "/huge.prg", std::ios::binary) << "\x01\x08";
    std::string p00("C64File\0HUGE", 12);
    p00.resize(26, '\0');
    std::ofstream(dir + "/huge.p00", std::ios::binary) << p00 << "\x01\x08";
    std::ofstream(dir + "/huge.tap", std::ios::binary) << tap_file(4);
    ASSERT_EQ(sh("truncate -s 4294967396 huge.prg huge.p00 huge.tap"), 0);
    expect_on_lcd({
        {"huge.prg", "Invalid size of 'huge.prg': 4294967394"},
        {"huge.p00", "Invalid size of 'huge.p00': 4294967368"},
        {"huge.tap", "`huge.tap' is not a valid tape image."},
        {"-1 huge.tap", "`huge.tap' is not a valid tape image."},
    });
}

// A RAM expansion's image that does not fit the unit, given before or after the
// switch: the machine starts with the unit off and the LCD says why. An image of
// the unit's size is taken without a word.
TEST_F(LcdRefusal, ARamExpansionImageThatDoesNotFitKeepsTheUnitOff)
{
    std::ofstream(dir + "/one.img", std::ios::binary) << std::string(1024 * 1024, '\x55');
    ASSERT_EQ(sh("mkdir folder.img"), 0);
    const std::string reu = "The REU image `one.img' holds 1048576 bytes, not 512 KB: the REU stays off.";
    expect_on_lcd({
        {"-reu -reuimage one.img", reu},
        {"-reuimage one.img -reu", reu},
        {"-reu -reuimage one.img -reusize 1024", ""},
        {"-georam -georamimage folder.img", "Cannot use the GEORAM image `folder.img': Is a directory; the GEORAM stays off."},
        {"-ramcart -ramcartimage one.img", "The RAMCART image `one.img' holds 1048576 bytes, not 128 KB: the RAMCART stays off."},
    });
}

// A packed file that gives nothing to use shows the same cause whichever way
// it comes in (autostart, a disk unit, the tape unit): past the 64 MB limit,
// data that does not unpack, and no folder for its copy (the current folder
// and $TMPDIR taking no file).
TEST_F(LcdRefusal, APackedFileNamesItsCauseWhicheverWayItComesIn)
{
    for (const char *tool : { "gzip", "tar" }) {
        if (!have_tool(tool)) {
            GTEST_SKIP() << tool << " is not installed";
        }
    }
    std::ofstream(dir + "/t.tap", std::ios::binary) << tap_file(200);
    ASSERT_EQ(sh("cc1541 -q -n test -i 01 a.d64 >/dev/null && gzip a.d64 t.tap && "
                 "head -c 120 a.d64.gz > cut.d64.gz && head -c 30 t.tap.gz > cut.tap.gz && "
                 "head -c 70000000 /dev/zero > big.prg && tar -czf big.tgz big.prg && gzip big.prg && "
                 "cp big.prg.gz big.d64.gz && cp big.prg.gz big.tap.gz"),
              0);
    const std::string limit = "Unpacked file larger than 64 MB; refused.";
    const std::string cut_disk = "`cut.d64.gz' is not a valid packed file.";
    const std::string cut_tape = "`cut.tap.gz' is not a valid packed file.";
    expect_on_lcd({
        {"big.prg.gz", limit},
        {"big.tgz", limit},
        {"big.d64.gz", limit},
        {"-8 big.d64.gz", limit},
        {"big.tap.gz", limit},
        {"-1 big.tap.gz", limit},
        {"cut.d64.gz", cut_disk},
        {"-9 cut.d64.gz", cut_disk},
        {"cut.tap.gz", cut_tape},
        {"-1 cut.tap.gz", cut_tape},
    });

    UnwritableDir ro(dir + "/ro");
    if (!ro.ok()) {
        GTEST_SKIP() << "no folder that takes no file can be made here (root without mount)";
    }
    ASSERT_EQ(sh("cp a.d64.gz t.tap.gz ro/"), 0);
    ASSERT_TRUE(ro.seal());
    const std::string cause = std::string(": ") + std::strerror(ro.reason()) + ".";
    expect_on_lcd({
        {"a.d64.gz", "Cannot unpack `a.d64.gz'" + cause},
        {"-8 a.d64.gz", "Cannot unpack `a.d64.gz'" + cause},
        {"-11 a.d64.gz", "Cannot unpack `a.d64.gz'" + cause},
        {"t.tap.gz", "Cannot unpack `t.tap.gz'" + cause},
        {"-1 t.tap.gz", "Cannot unpack `t.tap.gz'" + cause},
    }, "TMPDIR='" + ro.path() + "' env -C ro");
}

// A program that loads at $8B1F begins 1F 8B like a gzip: it is started as
// the program it is.
TEST_F(LcdRefusal, AProgramBeginningLikeAGzipStarts)
{
    std::ofstream(dir + "/gz2.prg", std::ios::binary) << std::string("\x1f\x8b\xa9\x00\x8d\x20\xd0\x60", 8);
    expect_on_lcd({{"gz2.prg", ""}});
    EXPECT_NE(out.find("recognized as program/p00 file."), std::string::npos) << out;
}
