// The RAM expansions' image files and the settings that name them, as a
// user meets them: the program headless in a temporary folder. An image
// that does not fit its unit is never written, whichever way it is named;
// a setting refused while the machine runs keeps its value and the device
// it drives; "Exit Vizo" saves only what was taken.
#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "program_run.h"

namespace {

struct Unit {
    const char *name;
    const char *option;  /* its switch; the image option adds "image" */
    const char *setting; /* its enable setting; the name adds "filename" */
    const char *what;    /* its word in the LCD's message */
    int kb;
    size_t wrong;        /* the size of the image that does not fit */
};

const Unit units[] = {
    { "REU", "-reu", "REU", "REU", 512, 174848 },
    { "GeoRAM", "-georam", "GEORAM", "GEORAM", 512, 100 },
    { "RamCart", "-ramcart", "RAMCART", "RAMCART", 128, 40000 },
    { "DQBB", "-dqbb", "DQBB", "DQBB", 16, 100 },
    { "DQBBEmpty", "-dqbb", "DQBB", "DQBB", 16, 0 },
    { "DQBBLonger", "-dqbb", "DQBB", "DQBB", 16, 174848 },
    { "Plus60K", "-plus60k", "PLUS60K", "PLUS60K", 60, 40000 },
    { "Plus256K", "-plus256k", "PLUS256K", "PLUS256K", 256, 0 },
    { "C64_256K", "-256k", "C64_256K", "256K", 256, 100 },
};

/* Bytes no unit writes: a zeroed RAM differs from them everywhere. */
std::string pattern(size_t size, int seed)
{
    std::string s(size, '\0');
    for (size_t i = 0; i < size; i++) {
        s[i] = (char)(0x81 + seed + i * 7 + i / 251);
        if (s[i] == 0) {
            s[i] = 1;
        }
    }
    return s;
}

/* At the prompt, the menu opened and its last row, "Exit Vizo", chosen. */
std::string exit_script(void)
{
    std::string s = "200 down SELECT\n201 up SELECT\n";
    int f = 202;
    for (int i = 0; i < 25; i++, f += 2) {
        s += std::to_string(f) + " down DOWN\n" + std::to_string(f + 1) + " up DOWN\n";
    }
    s += std::to_string(f) + " down B\n" + std::to_string(f + 1) + " up B\n";
    s += std::to_string(f + 30) + " quit\n";
    return s;
}

void PrintTo(const Unit &u, std::ostream *os)
{
    *os << u.option << ", " << u.wrong << " bytes";
}

class RamImageFiles : public ProgramRun {
protected:
    void SetUp() override
    {
        ProgramRun::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        mkdir((dir + "/.vizo").c_str(), 0755);
        std::ofstream(dir + "/exit.txt") << exit_script();
    }
    void write(const std::string &name, const std::string &bytes) const
    {
        std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
    }
    /* Monitor commands at the READY prompt; then the run goes on. */
    int run_monitor(const std::string &env, const std::string &args, const std::string &commands)
    {
        write("commands.txt", commands + "x\n");
        return run_program(env, "-warp -directory '" + roms + "' -initbreak 0xe5cd " + args, "commands.txt");
    }
    /* What the monitor printed after each prompt. */
    static std::vector<std::string> said(const std::string &text)
    {
        std::vector<std::string> parts;
        size_t at = text.find("(C:$");
        while (at != std::string::npos) {
            size_t start = text.find(") ", at) + 2;
            size_t next = text.find("(C:$", start);
            parts.push_back(text.substr(start, next == std::string::npos ? std::string::npos : next - start));
            at = next;
        }
        return parts;
    }
};

class WrongSizeImage : public RamImageFiles, public ::testing::WithParamInterface<Unit> {};

} // namespace

// Each unit with an existing image that does not fit: named on the command line
// before or after the switch, in the settings file after the switch, and set from
// the monitor with the unit on. The machine starts with the unit off and says why,
// or the monitor says "Failed." and the unit keeps its name; the file keeps every
// byte.
TEST_P(WrongSizeImage, IsNeverWritten)
{
    const Unit &u = GetParam();
    const std::string image = std::string(u.option + 1) + "image";
    const std::string file = "mine.bin";
    const std::string bytes = pattern(u.wrong, u.kb);
    const std::string message = "ui_error: The " + std::string(u.what) + " image `" + file + "' holds "
                                + std::to_string(u.wrong) + " bytes, not " + std::to_string(u.kb)
                                + " KB: the " + u.what + " stays off.\n";
    struct Way {
        const char *how;
        std::string args;
        std::string settings;
    };
    const Way ways[] = {
        { "switch first", std::string(u.option) + " -" + image + " " + file, "" },
        { "image first", "-" + image + " " + file + " " + u.option, "" },
        { "settings file", "",
          "[C64]\n" + std::string(u.setting) + "=1\n" + u.setting + "filename=\"" + file + "\"\n" },
    };
    for (const Way &w : ways) {
        SCOPED_TRACE(w.how);
        write(file, bytes);
        std::remove((dir + "/.vizo/ridori").c_str());
        if (!w.settings.empty()) {
            write(".vizo/ridori", w.settings);
        }
        EXPECT_EQ(run_program("VIZO_HW_FRAMES=5", "-directory '" + roms + "' " + w.args), 0) << err;
        EXPECT_NE(err.find(message), std::string::npos) << err;
        EXPECT_TRUE(slurp(dir + "/" + file) == bytes) << "the image changed";
    }
    {
        SCOPED_TRACE("monitor");
        write(file, bytes);
        std::remove((dir + "/.vizo/ridori").c_str());
        const std::string name = "\"" + std::string(u.setting) + "filename\"";
        EXPECT_EQ(run_monitor("VIZO_HW_FRAMES=250", u.option,
                              "resourceset " + name + " \"" + file + "\"\nresourceget " + name
                                  + "\nresourceget \"" + u.setting + "\"\n"),
                  0)
            << err;
        std::vector<std::string> s = said(out);
        ASSERT_GE(s.size(), 3u) << out;
        EXPECT_TRUE(s[0].ends_with("\nFailed.\n") || s[0] == "Failed.\n") << s[0];
        EXPECT_EQ(s[1], std::string(u.setting) + "filename=\"\"\n");
        EXPECT_EQ(s[2], std::string(u.setting) + "=1\n");
        EXPECT_TRUE(slurp(dir + "/" + file) == bytes) << "the image changed";
    }
}

INSTANTIATE_TEST_SUITE_P(RamImageFiles, WrongSizeImage, ::testing::ValuesIn(units),
                         [](const ::testing::TestParamInfo<Unit> &info) { return info.param.name; });

// A 16 KB image is the DQBB's RAM: a byte written through the box's ROML window
// lands in the file at the end of the run, the others stay, and the next run
// reads it back.
TEST_F(RamImageFiles, TheDqbbKeepsItsRamInItsImageFromRunToRun)
{
    const std::string bytes = pattern(16384, 3);
    write("box.bin", bytes);
    /* writable, 8 KB mode; the store goes to $9000, offset $1000 */
    ASSERT_EQ(run_program("VIZO_HW_FRAMES=120",
                          "-warp -directory '" + roms + "' -dqbb -dqbbimage box.bin -keybuf 'poke56832,16:poke36864,123\\0d'"),
              0)
        << err;
    std::string now = slurp(dir + "/box.bin");
    ASSERT_EQ(now.size(), 16384u) << err;
    EXPECT_EQ((unsigned char)now[0x1000], 123);
    now[0x1000] = bytes[0x1000];
    EXPECT_TRUE(now == bytes) << "other bytes changed";

    ASSERT_EQ(run_program("VIZO_HW_FRAMES=120 VIZO_HW_SHOT=box.png",
                          "-warp -directory '" + roms + "' -dqbb -dqbbimage box.bin -keybuf 'print\"at\"peek(36864)\\0d'"),
              0)
        << err;
    Lcd lcd = shot("box.png");
    EXPECT_GE(lcd.find_c64(chargen, "AT 123"), 0) << out;
    EXPECT_EQ(err.find("ui_error"), std::string::npos) << err;
}

// A name or file refused from the monitor while the unit is on with the image the
// settings file names, or the cartridge it names attached: "Failed.", the setting
// shows the old value, the unit is still on and its RAM goes back into its own
// image, the cartridge still answers at $8000, "Exit Vizo" saves the old value and
// the next start runs with it.
TEST_F(RamImageFiles, ARefusedValueKeepsTheSettingAndItsDevice)
{
    struct Case {
        const char *name;
        const char *lines;   /* the settings file's, besides the name's */
        const char *setting;
        const char *kept;    /* the value it keeps */
        const char *refused; /* a file that does not fit, or none */
        size_t kb;           /* the unit's image, 0 for the cartridge */
        const char *enable;
    };
    const Case cases[] = {
        { "REU", "REU=1", "REUfilename", "good.img", "bad.img", 512, "REU" },
        { "GeoRAM", "GEORAM=1", "GEORAMfilename", "good.img", "bad.img", 512, "GEORAM" },
        { "Plus60K", "PLUS60K=1", "PLUS60Kfilename", "good.img", "bad.img", 60, "PLUS60K" },
        /* a generic 8 KB cartridge */
        { "Cartridge", "CartridgeType=-3", "CartridgeFile", "cart.bin", "missing.bin", 0, "CartridgeType" },
    };
    write("cart.bin", std::string(8192, '\xa5'));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string good = c.kb != 0 ? pattern(c.kb * 1024, 5) : "";
        if (c.kb != 0) {
            write("good.img", good);
            write("bad.img", pattern(100, 1));
        }
        const std::string lines = std::string(c.lines) + "\n" + c.setting + "=\"" + c.kept + "\"\n";
        write(".vizo/ridori", "[C64]\n" + lines);
        const std::string setting = std::string("\"") + c.setting + "\"";
        const std::string enable = std::string("\"") + c.enable + "\"";
        EXPECT_EQ(run_monitor("VIZO_HW_SCRIPT=exit.txt", "",
                              "resourceget " + enable + "\nresourceset " + setting + " \"" + c.refused
                                  + "\"\nresourceget " + setting + "\nresourceget " + enable + "\nm 8000 8003\n"),
                  0)
            << err;
        std::vector<std::string> s = said(out);
        ASSERT_GE(s.size(), 5u) << out;
        EXPECT_EQ(s[0], c.lines + std::string("\n")) << "on at the start";
        /* the unit's log lines may come first */
        EXPECT_TRUE(s[1].ends_with("\nFailed.\n") || s[1] == "Failed.\n") << s[1];
        EXPECT_EQ(s[2], std::string(c.setting) + "=\"" + c.kept + "\"\n");
        EXPECT_EQ(s[3], s[0]) << "still on";
        if (c.kb == 0) {
            EXPECT_NE(s[4].find("a5 a5 a5 a5"), std::string::npos) << s[4];
        } else {
            EXPECT_TRUE(slurp(dir + "/good.img") == good) << "the RAM that went into its image changed";
            EXPECT_EQ(slurp(dir + "/bad.img"), pattern(100, 1));
        }
        const std::string saved = slurp(dir + "/.vizo/ridori");
        for (const std::string &line : { std::string(c.lines), std::string(c.setting) + "=\"" + c.kept + "\"" }) {
            EXPECT_NE(saved.find("\n" + line + "\n"), std::string::npos) << line << " not saved";
        }
        EXPECT_EQ(saved.find(c.refused), std::string::npos) << saved;

        /* the next start with the saved settings */
        EXPECT_EQ(run_program("VIZO_HW_FRAMES=100 VIZO_HW_SHOT=next.png", "-warp -directory '" + roms + "'"), 0)
            << err;
        EXPECT_EQ(err.find("ui_error"), std::string::npos) << err;
        EXPECT_GE(shot("next.png").find_c64(chargen, "READY."), 0) << out;
    }
}
