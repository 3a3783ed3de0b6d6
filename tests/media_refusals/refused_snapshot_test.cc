// A snapshot refused after it set the cartridge port up, as a user meets
// it: the program resumes it headless, says it cannot, and "Exit Vizo"
// saves the settings a plain run saves. The REU (with its size), GeoRAM,
// MMC64 (with its BIOS file) and the cartridge the snapshot switched on go
// off again; an REU the snapshot switched off and a cartridge it replaced
// come back; so do the drives', the video standard's and the sound's
// settings. An REU image file stays byte for byte as it was, whether the
// REU was off or running.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include <sys/stat.h>

#include "program_run.h"

namespace {

/* A generic 8 KB CRT with no start signature: BASIC starts as without it. */
std::string plain_crt(void)
{
    std::string c = "C64 CARTRIDGE   ";
    c += std::string("\0\0\0\x40\x01\x00\0\0", 8); /* header size, version 1.0, type 0 */
    c += std::string("\0\x01", 2);                 /* EXROM low, GAME high: 8 KB */
    c.resize(64, '\0');
    c += "CHIP";
    c += std::string("\0\0\x20\x10\0\0\0\0\x80\x00\x20\x00", 12); /* ROM, bank 0, $8000, 8 KB */
    c += std::string(0x2000, '\x11');
    return c;
}

class RefusedSnapshot : public ProgramRun {
protected:
    void SetUp() override
    {
        ProgramRun::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        mkdir((dir + "/.vizo").c_str(), 0755);
        std::ofstream(dir + "/bios.bin") << std::string(0x2000, '\x42');
        std::ofstream(dir + "/cart.crt") << plain_crt();
        std::ofstream(dir + "/rom.bin") << std::string(0x2000, '\x22');
        /* at the prompt; the menu's last row, "Exit Vizo" */
        std::string s = "200 down SELECT\n201 up SELECT\n";
        int f = 202;
        for (int i = 0; i < 25; i++, f += 2) {
            s += std::to_string(f) + " down DOWN\n" + std::to_string(f + 1) + " up DOWN\n";
        }
        s += std::to_string(f) + " down B\n" + std::to_string(f + 1) + " up B\n";
        s += std::to_string(f + 30) + " quit\n";
        std::ofstream(dir + "/exit.txt") << s;
    }
    /* A snapshot dumped from the monitor at the prompt of a run with args. */
    bool dump(const std::string &args)
    {
        std::remove((dir + "/s.sna").c_str());
        std::remove((dir + "/.vizo/ridori").c_str());
        std::ofstream(dir + "/dump.txt") << "dump \"s.sna\"\nquit\n";
        run_program("VIZO_HW_FRAMES=250", "-warp -directory '" + roms + "' -initbreak 0xe5cd " + args, "dump.txt");
        return exists(dir + "/s.sna");
    }
    /* bad.sna: that snapshot with a module of an unknown major version,
       read after the port's and the drives'. */
    void dump_refused(const std::string &args)
    {
        ASSERT_TRUE(dump(args)) << out << err;
        std::string snap = slurp(dir + "/s.sna");
        size_t vic = snap.find(std::string("VIC-II\0", 7));
        ASSERT_NE(vic, std::string::npos);
        snap[vic + 16] = 9;
        std::ofstream(dir + "/bad.sna") << snap;
    }
    /* The settings "Exit Vizo" saves after a run with args. */
    std::string saved_after(const std::string &args)
    {
        std::remove((dir + "/.vizo/ridori").c_str());
        EXPECT_EQ(run_program("VIZO_HW_SCRIPT=exit.txt", "-warp -directory '" + roms + "' " + args), 0) << err;
        return slurp(dir + "/.vizo/ridori");
    }
};

/* The lines of b that differ from a. */
std::string differing(const std::string &a, const std::string &b)
{
    std::string diff;
    size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        size_t ei = std::min(a.find('\n', i), a.size()), ej = std::min(b.find('\n', j), b.size());
        std::string la = a.substr(i, ei - i), lb = b.substr(j, ej - j);
        if (la != lb) {
            diff += "  " + la + "  ->  " + lb + "\n";
        }
        i = ei + 1;
        j = ej + 1;
    }
    return diff;
}

} // namespace

TEST_F(RefusedSnapshot, ExitSavesTheSettingsOfAPlainRun)
{
    struct Case {
        const char *name;
        std::string dumped;  /* the options of the run that wrote the snapshot */
        std::string resumed; /* those of the run that resumes it */
        const char *image = nullptr; /* an REU image of 256 KB that must stay as it was */
    } cases[] = {
        { "REU of 2 MB", "-reu -reusize 2048", "" },
        { "GeoRAM of 1 MB", "-georam -georamsize 1024", "" },
        { "MMC64 with its BIOS", "-mmc64 -mmc64bios bios.bin", "" },
        { "a cartridge", "-cartcrt cart.crt", "" },
        { "none, resumed with an REU of 1 MB", "", "-reu -reusize 1024" },
        { "a cartridge, resumed with another one", "-cartcrt cart.crt", "-cart8 rom.bin" },
        { "the virtual drives only", "+truedrive", "" },
        { "NTSC", "-ntsc", "" },
        { "the other SID engine", "-sidenginemodel 0", "" },
        { "sound on, resumed with sound off", "", "+sound" },
        { "a 1541-II idling without traps", "-drive8type 1542 -drive8idle 0", "-drive8type 1542" },
        { "REU, resumed with its image set and the REU off", "-reu -reusize 256", "-reuimage reu.img", "reu.img" },
        { "REU, resumed over a running one's image", "-reu -reusize 256", "-reu -reusize 256 -reuimage reu.img",
          "reu.img" },
    };
    const std::string image(256 * 1024, '\x5a');
    std::map<std::string, std::string> plain;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dump_refused(c.dumped);
        if (HasFatalFailure()) {
            return;
        }

        if (c.image != nullptr) {
            std::ofstream(dir + "/" + c.image) << image;
        }
        if (plain.count(c.resumed) == 0) {
            plain[c.resumed] = saved_after(c.resumed);
        }
        if (c.image != nullptr) {
            ASSERT_TRUE(slurp(dir + "/" + c.image) == image) << c.image << " changed by a plain run";
        }
        std::string after = saved_after(c.resumed + " bad.sna");
        EXPECT_NE(err.find("ui_error: Cannot load snapshot file."), std::string::npos) << err;
        ASSERT_NE(plain[c.resumed].find("[C64]"), std::string::npos) << plain[c.resumed];
        EXPECT_EQ(differing(plain[c.resumed], after), "") << "saved after the refusal, against a plain run";
        if (c.image != nullptr) {
            EXPECT_TRUE(slurp(dir + "/" + c.image) == image) << c.image << " changed";
        }
    }
}

/* In the factory set-up unit 8's 1541 has no DOS ROM and the virtual drive
   serves the unit (the host folder without a disk). A refused snapshot of
   a true 1571 leaves it so: the listing loads instead of ending in ?FILE
   NOT FOUND from a 1571 without a disk. */
TEST_F(RefusedSnapshot, UnitsKeepTheDrivesTheirSettingsName)
{
    NEED_ROMS("dos1571");
    dump_refused("-drive8type 1571");
    if (HasFatalFailure()) {
        return;
    }
    /* the factory's ROMs: none for the 1541 */
    ASSERT_EQ(sh("mkdir factory && for r in kernal basic chargen dos1571; do ln -s '" + roms + "'/$r factory/; done"), 0);
    run_program("VIZO_HW_FRAMES=900 VIZO_HW_SHOT=shot.png",
                "-warp -directory '" + dir + "/factory' -keybuf 'load\"$\",8\\0d' bad.sna");
    EXPECT_NE(err.find("ui_error: Cannot load snapshot file."), std::string::npos) << err;
    Lcd lcd = shot("shot.png");
    EXPECT_TRUE(lcd.find_c64_anywhere(chargen, "LOADING")) << err;
    EXPECT_FALSE(lcd.find_c64_anywhere(chargen, "?FILE NOT FOUND")) << err;
}

/* A snapshot with a 128 KB REU or GeoRAM, resumed with an image of
   512 KB named: the unit cannot come on, so the snapshot is refused with
   that cause on the LCD; "Exit Vizo" saves what a plain run saves, and
   the image stays as it was. */
TEST_F(RefusedSnapshot, AnExpansionThatCannotComeOnRefusesItAll)
{
    const struct {
        const char *dumped, *resumed, *cause;
    } cases[] = {
        { "-reusize 128 -reu", "-reuimage pre.img", "Cannot switch on the REU of the snapshot." },
        { "-georamsize 128 -georam", "-georamimage pre.img", "Cannot switch on the GEORAM of the snapshot." },
    };
    const std::string image(512 * 1024, '\x5a');
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dumped);
        ASSERT_TRUE(dump(c.dumped)) << out << err;
        std::ofstream(dir + "/pre.img") << image;
        std::string plain = saved_after(c.resumed);
        ASSERT_NE(plain.find("[C64]"), std::string::npos) << plain;
        std::string after = saved_after(std::string(c.resumed) + " s.sna");
        size_t at = err.find(std::string("ui_error: ") + c.cause + "\n");
        EXPECT_NE(at, std::string::npos) << err;
        EXPECT_NE(err.find("ui_error: Cannot load snapshot file.", at == std::string::npos ? 0 : at), std::string::npos)
            << err;
        EXPECT_EQ(differing(plain, after), "") << "saved after the refusal, against a plain run";
        EXPECT_TRUE(slurp(dir + "/pre.img") == image) << "pre.img changed";
    }
}
