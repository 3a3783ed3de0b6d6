// The program as a user starts it on packed and archived programs and on
// damaged P00 files: headless in a temporary folder, its LCD read back from
// the picture at the end (the C64 screen through the chargen, a refusal
// through the front end's font).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <cstring>

#include <sys/wait.h>
#include <unistd.h>

#include "program_run.h"
#include "services/unwritable_dir.h"

namespace {

class PackedPrograms : public ProgramRun {
protected:
    void SetUp() override
    {
        ProgramRun::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        NEED_MEDIA("real/captain-ko.prg");
        for (const char *tool : { "gzip", "bzip2", "zip", "unzip" }) {
            if (!have_tool(tool)) {
                GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh)";
            }
        }
        /* the game as a P00 file: "C64File", 0, the 16-byte name, 0, record size 0 */
        std::string game = slurp(test_media("real/captain-ko.prg"));
        std::string header("C64File\0CAPTAIN-KO", 18);
        header.resize(26, '\0');
        std::ofstream(dir + "/CAPTAINK.P00", std::ios::binary) << header << game;
        std::ofstream(dir + "/notes.txt") << "no program here\n";
        ASSERT_EQ(sh("cp '" + test_media("real/captain-ko.prg") + "' . && chmod u+w captain-ko.prg && "
                     "gzip -c captain-ko.prg > captain-ko.prg.gz && bzip2 -c captain-ko.prg > captain-ko.prg.bz2 && "
                     "zip -q captain-ko.zip captain-ko.prg && zip -q captain-p00.zip CAPTAINK.P00 && "
                     "zip -q notes.zip notes.txt && head -c 1000 captain-ko.prg.gz > cut.prg.gz && "
                     "rm captain-ko.prg CAPTAINK.P00"),
                  0);
    }
    /* Runs the program on file for some frames with its factory settings
       (a fresh folder: no settings file) and the options; the exit status. */
    int run(const std::string &file, long frames, const std::string &options = "")
    {
        unlink((dir + "/shot.png").c_str());
        return run_program("VIZO_HW_FRAMES=" + std::to_string(frames) + " VIZO_HW_SHOT=shot.png",
                           "-directory '" + roms + "' " + options + " '" + file + "'");
    }
    Lcd shot()
    {
        return ProgramRun::shot("shot.png");
    }
    static int count(const std::string &text, const std::string &what)
    {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
            n++;
        }
        return n;
    }
    /* Every packed form of the game, started in one PRG mode, shows its
       first question as the plain file does. */
    void start_all_in_mode(int mode)
    {
        for (const char *file : { "captain-ko.prg.gz", "captain-ko.prg.bz2", "captain-ko.zip", "captain-p00.zip" }) {
            SCOPED_TRACE(std::string(file) + " in mode " + std::to_string(mode));
            ASSERT_EQ(run(file, 400, "-autostartprgmode " + std::to_string(mode)), 0) << err;
            Lcd lcd = shot();
            EXPECT_GE(lcd.find_c64(chargen, "WHAT IS YOUR NAME?"), 0) << out;
            EXPECT_NE(out.find("recognized as program/p00 file."), std::string::npos) << out;
            EXPECT_EQ(err.find("ui_error"), std::string::npos) << err;
            EXPECT_EQ(out.find("(null)"), std::string::npos) << out;
            /* the unpacked copies are gone */
            EXPECT_NE(sh("ls vizo*.tmp >/dev/null 2>&1"), 0);
        }
    }
};

TEST_F(PackedPrograms, StartThroughTheHostFolder)
{
    start_all_in_mode(0);
}

TEST_F(PackedPrograms, StartByRamInjection)
{
    start_all_in_mode(1);
}

TEST_F(PackedPrograms, StartThroughTheAutostartDisk)
{
    start_all_in_mode(2);
}

/* Damaged P00 files and packed files with nothing valid inside are refused
   with their reason on the LCD and on standard error; nothing is reset,
   typed or run, and warp is never switched on. */
TEST_F(PackedPrograms, DamagedP00AndEmptyPackedFilesAreRefusedWithTheirReason)
{
    std::ofstream(dir + "/short.p00", std::ios::binary) << "C64";
    std::ofstream(dir + "/cut.p01", std::ios::binary) << std::string("C64File\0C", 9);
    std::ofstream(dir + "/zero.p00", std::ios::binary) << std::string("\0\0\xa9\x02\x8d\x20\xd0\x60", 8);
    struct Case {
        const char *file;
        const char *reason;
    } cases[] = {
        { "short.p00", "`short.p00' is not a valid P00 file." },
        { "cut.p01", "`cut.p01' is not a valid P00 file." },
        { "zero.p00", "`zero.p00' is not a valid P00 file." },
        { "notes.zip", "`notes.zip' is not a valid packed file." },
        { "cut.prg.gz", "`cut.prg.gz' is not a valid packed file." },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_EQ(run(c.file, 200), 0) << err;
        Lcd lcd = shot();
        expect_messages(lcd, { c.reason });
        EXPECT_GE(lcd.find_c64(chargen, "READY."), 0);
        EXPECT_EQ(lcd.find_c64(chargen, "LOAD"), -1);
        EXPECT_EQ(lcd.find_c64(chargen, "RUN"), -1);
        for (const char *line : { "Resetting the machine", "Turning Warp mode on", "recognized as", "Injecting",
                                  "Starting program", "Running program" }) {
            EXPECT_EQ(out.find(line), std::string::npos) << line << "\n" << out;
        }
        EXPECT_LE(count(out, "Main CPU: RESET."), 1) << out;
    }
}

/* Started from a folder that takes no file (as a user: mode 555), a packed
   program and a packed disk run: their copies go to $TMPDIR and are gone
   at the end. With $TMPDIR taking none either, the LCD names the cause. */
TEST_F(PackedPrograms, RunFromAFolderThatCannotBeWritten)
{
    std::vector<std::string> files = { "captain-ko.prg.gz", "captain-ko.zip" };
    if (have_tool("cc1541")) {
        ASSERT_EQ(sh("gunzip -c captain-ko.prg.gz > captain-ko && cc1541 -n game -i vz -f captain-ko -w captain-ko "
                     "captain.d64 >/dev/null 2>&1 && gzip captain.d64 && rm captain-ko"),
                  0);
        files.push_back("captain.d64.gz");
    }
    UnwritableDir ro(dir + "/ro");
    if (!ro.ok()) {
        GTEST_SKIP() << "no folder that takes no file can be made here (root without mount)";
    }
    for (const std::string &file : files) {
        ASSERT_EQ(sh("cp '" + file + "' ro/"), 0);
    }
    ASSERT_TRUE(ro.seal());
    ASSERT_EQ(sh("mkdir tmp"), 0);
    /* the program runs in ro/, its picture and output land beside it */
    auto run_in_ro = [&](const std::string &file, const std::string &tmpdir) {
        unlink((dir + "/shot.png").c_str());
        return run_program("VIZO_HW_FRAMES=400 VIZO_HW_SHOT=../shot.png TMPDIR='" + tmpdir + "' env -C ro",
                           "-directory '" + roms + "' '" + file + "'");
    };
    for (const std::string &file : files) {
        SCOPED_TRACE(file);
        ASSERT_EQ(run_in_ro(file, dir + "/tmp"), 0) << err;
        Lcd lcd = shot();
        EXPECT_GE(lcd.find_c64(chargen, "WHAT IS YOUR NAME?"), 0) << out << err;
        EXPECT_EQ(err.find("ui_error"), std::string::npos) << err;
        EXPECT_EQ(out.find("Cannot unpack"), std::string::npos) << out;
        EXPECT_EQ(sh("[ -z \"$(ls -A tmp)\" ]"), 0);
    }
    const std::string cause = std::strerror(ro.reason());
    for (const std::string &file : files) {
        SCOPED_TRACE(file + " with no folder for its copy");
        ASSERT_EQ(run_in_ro(file, dir + "/ro"), 0) << err;
        Lcd lcd = shot();
        expect_messages(lcd, { "Cannot unpack `" + file + "': " + cause + "." });
        EXPECT_GE(lcd.find_c64(chargen, "READY."), 0);
        EXPECT_EQ(lcd.find_c64(chargen, "LOAD"), -1);
        EXPECT_EQ(err.find("not a valid"), std::string::npos) << err;
        EXPECT_EQ(err.find("Unknown disk image"), std::string::npos) << err;
    }
    EXPECT_EQ(sh("[ -z \"$(ls -A tmp)\" ]"), 0);
}

} // namespace
