// The messages a user reads at the top of the LCD, end to end: the program
// headless in a temporary directory, steered through the monitor on its
// input, the LCD read back from the last picture with the front end's font.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "program_run.h"

namespace {

const std::string cart8 = VIZO_BUILD_DIR "/cartfixtures/cart8.crt";
const std::string banktext = VIZO_BUILD_DIR "/cartfixtures/banktext.crt";

void put(const std::string &path, const std::string &data)
{
    std::ofstream(path, std::ios::binary) << data;
}

std::string le16(unsigned int v)
{
    return std::string{ (char)(v & 0xff), (char)(v >> 8) };
}

std::string le32(unsigned int v)
{
    return le16(v & 0xffff) + le16(v >> 16);
}

/* A T64 holding one small program, a TAP of 2000 short pulses and an
   empty D64: images the machine attaches. */
void make_media(const std::string &dir)
{
    const std::string prg = std::string("\x0b\x08\x0a\x00\x99\x22HI\x22\x00\x00\x00", 12);
    std::string t64 = std::string("C64S tape image file").append(12, '\0') + le16(0x0101) + le16(1) + le16(1)
                      + le16(0) + std::string("TEST").append(20, ' ');
    t64 += std::string("\x01\x82", 2) + le16(0x0801) + le16(0x0801 + (unsigned)prg.size()) + le16(0) + le32(96)
           + le32(0) + std::string("HI").append(14, ' ') + prg;
    put(dir + "/x.t64", t64);
    put(dir + "/x.tap", std::string("C64-TAPE-RAW\x01\x00\x00\x00", 16) + le32(2000) + std::string(2000, '\x30'));
    put(dir + "/x.d64", std::string(174848, '\0'));
}

class MessagesRun : public ProgramRun {
protected:
    unsigned int reset_vector = 0;

    void SetUp() override
    {
        ProgramRun::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        std::string kernal = slurp(roms + "/kernal");
        ASSERT_EQ(kernal.size(), 8192u);
        reset_vector = (unsigned char)kernal[0x1ffc] | ((unsigned char)kernal[0x1ffd] << 8);
        mkdir((dir + "/.vizo").c_str(), 0755);
    }
    /* Runs the program for some frames with the arguments, and with the
       monitor's commands when given (entered at the reset routine); the
       last picture goes to end.png.  Its exit status. */
    int run(const std::string &args, const std::string &commands = "", int frames = 60)
    {
        std::remove((dir + "/end.png").c_str());
        put(dir + "/commands.txt", commands);
        char brk[32];
        std::snprintf(brk, sizeof brk, "-initbreak 0x%04x ", reset_vector);
        return run_program("VIZO_HW_FRAMES=" + std::to_string(frames) + " VIZO_HW_SHOT=end.png",
                           "-warp -directory '" + roms + ":$$' " + (commands.empty() ? "" : brk) + args,
                           "commands.txt");
    }
    Lcd picture()
    {
        return shot("end.png");
    }
    /* The messages at the top of the LCD, each on lines of its own, and
       no other message line below them; each also on standard error. */
    void expect_messages(const std::vector<std::string> &messages)
    {
        Lcd lcd = picture();
        int y = ProgramRun::expect_messages(lcd, messages);
        /* the machine's picture below: no letters of the front end's text */
        std::string below = lcd.text(0, y, 40);
        EXPECT_EQ(below.find_first_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos) << below;
    }
};

TEST_F(MessagesRun, ASnapshotNamesTheImageItNeeds)
{
    if (!exists(cart8) || !exists(banktext)) {
        GTEST_SKIP() << "the cartridge fixtures are not built";
    }
    make_media(dir);
    std::system(("cp '" + cart8 + "' '" + dir + "/game.crt' && cp '" + banktext + "' '" + dir + "/other.crt'").c_str());
    struct Case {
        const char *dumped_with;
        const char *removed;        /* the image gone before the resume */
        const char *resumed_with;
        std::vector<std::string> messages;
        const char *resumed_with_image;
    } cases[] = {
        { "-1 x.t64", "", "",
          { "The snapshot needs its T64 tape image: attach it with -1 FILE.", "Cannot load snapshot file." },
          "-1 x.t64" },
        { "-1 x.tap", "", "",
          { "The snapshot needs its TAP tape image: attach it with -1 FILE.", "Cannot load snapshot file." },
          "-1 x.tap" },
        /* the snapshot resumes, but without the disk */
        { "-9 x.d64", "", "", { "The snapshot needs its disk image in unit 9: attach it with -9 FILE." },
          "-9 x.d64" },
        { "-8 x.d64", "", "", { "The snapshot needs its disk image in unit 8: attach it with -8 FILE." },
          "-8 x.d64" },
        { "-8 x.d64 +truedrive", "", "+truedrive",
          { "The snapshot needs its disk image in unit 8: attach it with -8 FILE." }, "+truedrive -8 x.d64" },
        { "-cartcrt game.crt", "", "-cartcrt other.crt",
          { "The snapshot replaces the attached cartridge `" + dir + "/other.crt'." }, "-cartcrt game.crt" },
        { "-cartcrt game.crt", "", "-cartexpert", { "The snapshot replaces the attached cartridge." }, nullptr },
        { "-cartcrt game.crt", "game.crt", "",
          { "Cartridge image `" + dir + "/game.crt' of the snapshot not found.", "Cannot load snapshot file." },
          nullptr },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.dumped_with) + " / " + c.resumed_with);
        std::remove((dir + "/s.sna").c_str());
        ASSERT_EQ(run(c.dumped_with, "dump \"s.sna\"\nx\n", 30), 0) << err;
        ASSERT_TRUE(exists(dir + "/s.sna")) << out;
        std::string kept = dir + "/kept";
        if (*c.removed != '\0') {
            std::rename((dir + "/" + c.removed).c_str(), kept.c_str());
        }
        EXPECT_EQ(run(std::string(c.resumed_with) + " s.sna"), 0) << err;
        expect_messages(c.messages);
        if (*c.removed != '\0') {
            std::rename(kept.c_str(), (dir + "/" + c.removed).c_str());
        }
        if (c.resumed_with_image != nullptr) {
            EXPECT_EQ(run(std::string(c.resumed_with_image) + " s.sna"), 0) << err;
            expect_messages({});
            EXPECT_EQ(err.find("ui_error: "), std::string::npos) << err;
        }
    }
}

TEST_F(MessagesRun, MonitorWritesThatFailSayWhy)
{
    ASSERT_EQ(run("", "screenshot \"/nonexist/dir/x.bmp\"\ndump \"/nonexist/dir/x.sna\"\nx\n"), 0) << err;
    const std::vector<std::string> said = {
        "Cannot write screenshot `/nonexist/dir/x.bmp': No such file or directory.",
        "Cannot write snapshot file `/nonexist/dir/x.sna': No such file or directory.",
    };
    expect_messages(said);
    for (const std::string &m : said) {
        EXPECT_NE(out.find(m + "\n"), std::string::npos) << out;
    }
    EXPECT_EQ(out.find("Failed."), std::string::npos) << out;
}

TEST_F(MessagesRun, LinesBreakAtSpacesAndOnlyAWordLongerThanALineIsCut)
{
    const std::string longer(60, 'b');
    ASSERT_EQ(run("-8 a-rather-long-disk-image-name.d64 -9 " + longer + ".d64"), 0) << err;
    const std::vector<std::string> lines = {
        "Cannot open",
        "'a-rather-long-disk-image-name.d64'.",
        "Cannot open",
        "'" + longer.substr(0, 39),
        longer.substr(39) + ".d64'.",
    };
    Lcd lcd = picture();
    for (size_t i = 0; i < lines.size(); i++) {
        EXPECT_EQ(lcd.text(0, 8 * (int)i, 40), lines[i]) << "line " << i;
    }
    expect_messages({ "Cannot open `a-rather-long-disk-image-name.d64'.", "Cannot open `" + longer + ".d64'." });
}

TEST_F(MessagesRun, TheOldestMessagesGoWhenTheirLinesFillTheScreen)
{
    /* Five messages of seven lines each: the first goes, the other four
       fill 28 of the 30 lines. */
    std::vector<std::string> names, messages;
    std::string args;
    const char *const units[] = { "-8", "-9", "-10", "-11", "-1" };
    for (int i = 0; i < 5; i++) {
        names.push_back(std::string(200, (char)('c' + i)) + (i < 4 ? ".d64" : ".tap"));
        messages.push_back("Cannot open `" + names.back() + "'.");
        args += std::string(units[i]) + " " + names.back() + " ";
        ASSERT_EQ(message_lines(messages.back()).size(), 7u);
    }
    ASSERT_EQ(run(args), 0) << err;
    for (const std::string &m : messages) {
        EXPECT_NE(err.find("ui_error: " + m + "\n"), std::string::npos) << err;
    }
    messages.erase(messages.begin());
    expect_messages(messages);
}

} // namespace
