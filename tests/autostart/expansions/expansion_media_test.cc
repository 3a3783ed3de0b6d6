// Every RAM expansion beside the virtual devices, as a user meets them: the
// program headless in a temporary folder, the C64 screen read back from the
// picture at the end. A virtual drive lists a D64, a host folder on unit 8
// lists its files, a program autostarts from its own folder and a T64
// autostarts, each with the expansion on.
#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <string>

#include "program_run.h"

namespace {

struct Expansion {
    const char *name;
    const char *options;
    const char *installed; /* its line in the log, or nothing */
};

const Expansion expansions[] = {
    { "REU", "-reu", "REU: 512KB unit installed." },
    { "GeoRAM", "-georam", "GEORAM: 512KB unit installed." },
    { "RamCart", "-ramcart", "RAMCART: 128KB unit installed." },
    { "DQBB", "-dqbb", "" },
    { "Isepic", "-isepic", "" },
    { "MMC64", "-mmc64 -mmc64bios bios.bin", "" },
    { "Plus60K", "-plus60k", "PLUS60: PLUS60K expansion installed." },
    { "Plus256K", "-plus256k", "PLUS256K: PLUS256K hack installed." },
    { "C64_256K", "-256k", "C64_256K: 256K hack installed." },
};

void PrintTo(const Expansion &e, std::ostream *os)
{
    *os << e.options;
}

class ExpansionMedia : public ProgramRun, public ::testing::WithParamInterface<Expansion> {
protected:
    void SetUp() override
    {
        ProgramRun::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        NEED_MEDIA("real/anabasis_en.d64", "real/captain-ko.prg", "real/captain-ko.t64");
        /* an 8 KB BIOS without a CBM80 signature: the KERNAL starts BASIC */
        std::ofstream(dir + "/bios.bin", std::ios::binary) << std::string(8192, '\xff');
        ASSERT_EQ(sh("mkdir host && cp '" + test_media("real/captain-ko.prg") + "' host/hello.prg && cp '"
                     + test_media("real/anabasis_en.d64") + "' '" + test_media("real/captain-ko.prg") + "' '"
                     + test_media("real/captain-ko.t64") + "' . && chmod u+w *.d64 *.prg *.t64"),
                  0);
    }
    /* The program for some frames with the expansion and the options; the
       C64 screen at the end. */
    Lcd run(const std::string &what, long frames, const std::string &options)
    {
        std::string name = what + ".png";
        EXPECT_EQ(run_program("VIZO_HW_FRAMES=" + std::to_string(frames) + " VIZO_HW_SHOT=" + name,
                              "-warp -directory '" + roms + "' " + GetParam().options + " " + options),
                  0)
            << err;
        return shot(name);
    }
    void expect_no_load_error(const Lcd &lcd)
    {
        EXPECT_NE(out.find(GetParam().installed), std::string::npos) << out;
        for (const char *error : { "?DEVICE NOT PRESENT", "?FILE NOT FOUND", "?LOAD" }) {
            EXPECT_EQ(lcd.find_c64(chargen, error), -1) << error << "\n" << out;
        }
        EXPECT_EQ(err.find("ui_error"), std::string::npos) << err;
    }
};

TEST_P(ExpansionMedia, VirtualDevicesServeTheMachine)
{
    {
        SCOPED_TRACE("a D64 listed by the virtual drive");
        Lcd lcd = run("d64", 60, "+truedrive -8 anabasis_en.d64 -keybuf 'load\"$\",8\\0dlist\\0d'");
        /* the end of the listing */
        EXPECT_GE(lcd.find_c64(chargen, "\"TEST2\"", 5), 0) << out;
        EXPECT_TRUE(lcd.find_c64_anywhere(chargen, " BLOCKS FREE.")) << out;
        expect_no_load_error(lcd);
    }
    {
        SCOPED_TRACE("a host folder listed on unit 8");
        Lcd lcd = run("folder", 30, "+truedrive -fs8 host -keybuf 'load\"$\",8\\0dlist\\0d'");
        EXPECT_GE(lcd.find_c64(chargen, "\"HELLO.PRG\"", 5), 0) << out;
        EXPECT_TRUE(lcd.find_c64_anywhere(chargen, " BLOCKS FREE.")) << out;
        expect_no_load_error(lcd);
    }
    for (const char *file : { "captain-ko.prg", "captain-ko.t64" }) {
        SCOPED_TRACE(std::string(file) + " autostarted");
        Lcd lcd = run(file, 120, "-autostartprgmode 0 " + std::string(file));
        EXPECT_GE(lcd.find_c64(chargen, "WHAT IS YOUR NAME?"), 0) << out;
        EXPECT_NE(out.find("AUTOSTART: Starting program."), std::string::npos) << out;
        expect_no_load_error(lcd);
    }
}

INSTANTIATE_TEST_SUITE_P(Expansions, ExpansionMedia, ::testing::ValuesIn(expansions),
                         [](const ::testing::TestParamInfo<Expansion> &info) { return info.param.name; });

} // namespace
