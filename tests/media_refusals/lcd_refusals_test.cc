// Media the machine reads but cannot use, as a user meets them: the program
// headless on the command line; the reason stands at the top of the LCD
// (read back with the front end's font) and on standard error.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "lcd.h"
#include "testfiles.h"

namespace {

const std::string program = VIZO_BUILD_DIR "/vizo";
const std::string roms = test_roms_dir();

/* Messages wrap on the LCD, so they are compared without their blanks; the
   front end's font draws ` as '. */
std::string squeezed(const std::string &s)
{
    std::string out;
    for (char c : s) {
        if (!std::isspace((unsigned char)c)) {
            out += c == '`' ? '\'' : c;
        }
    }
    return out;
}

/* The top lines of the LCD, as long as the message would take. */
std::string top_text(const Lcd &lcd, size_t want)
{
    std::string read;
    for (int y = 0; y < 240 && read.size() < want; y += 8) {
        std::string line = squeezed(lcd.text(0, y, 40));
        if (line.empty()) {
            break;
        }
        read += line;
    }
    return read;
}

std::string tap_file(size_t pulse_bytes)
{
    std::string t = "C64-TAPE-RAW";
    t += std::string("\x01\x00\x00\x00", 4);
    t += (char)pulse_bytes;
    t += std::string(3, '\0');
    t += std::string(pulse_bytes, '\x30');
    return t;
}

class LcdRefusal : public ::testing::Test {
protected:
    std::string dir;

    void SetUp() override
    {
        if (access(program.c_str(), X_OK) != 0) {
            GTEST_SKIP() << "the program is not built";
        }
        NEED_ROMS(TEST_MACHINE_ROMS);
        if (std::system("command -v pngtopnm >/dev/null && command -v cc1541 >/dev/null") != 0) {
            GTEST_SKIP() << "pngtopnm (netpbm) or cc1541 is not installed";
        }
        char tmpl[] = "/tmp/vizo-refusal-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override
    {
        if (!dir.empty()) {
            std::system(("rm -rf '" + dir + "'").c_str());
        }
    }
    bool sh(const std::string &cmd)
    {
        return std::system(("cd '" + dir + "' && " + cmd).c_str()) == 0;
    }
    /* Runs the program for a few frames; its standard error. */
    std::string run(const std::string &args, const std::string &shot)
    {
        std::string cmd = "env -u DISPLAY ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 VIZO_HW=headless VIZO_HW_FRAMES=5 "
                          "VIZO_HW_SHOT=" + shot + " timeout 120 '" + program + "' -directory '" + roms
                          + "' " + args + " > out.txt 2> err.txt";
        EXPECT_TRUE(sh(cmd)) << args;
        return slurp(dir + "/err.txt");
    }
    struct Case {
        const char *args;
        std::string message; /* empty: none */
    };
    void expect_on_lcd(const std::vector<Case> &cases)
    {
        int n = 0;
        for (const Case &c : cases) {
            SCOPED_TRACE(c.args);
            std::string shot = "shot" + std::to_string(n++) + ".png";
            std::string err = run(c.args, shot);
            Lcd lcd;
            ASSERT_TRUE(lcd.load(dir + "/" + shot)) << err;
            if (c.message.empty()) {
                EXPECT_EQ(err.find("ui_error:"), std::string::npos) << err;
                EXPECT_EQ(lcd.text(0, 0, 40), "");
                continue;
            }
            EXPECT_NE(err.find("ui_error: " + c.message + "\n"), std::string::npos) << err;
            std::string want = squeezed(c.message);
            EXPECT_EQ(top_text(lcd, want.size()), want) << err;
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
    ASSERT_TRUE(sh("cc1541 -q -n test -i 01 t.d71 >/dev/null && cc1541 -q -n test -i 01 -g c.g64 t.d64 >/dev/null"));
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
