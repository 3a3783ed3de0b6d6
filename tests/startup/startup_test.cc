#include <gtest/gtest.h>

#include <csignal>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../services/testdir.h"
#include "testfiles.h"

namespace {

const std::string program = VIZO_BUILD_DIR "/vizo";

struct Outcome {
    int status = -1;   /* exit status, or -signal */
    std::string out;
    std::string err;
};

/* Runs the program in dir; when wait_for appears on its standard output,
   sends it signo.  Gives up after 30 seconds. */
Outcome run(const std::vector<std::string> &args, const std::string &dir, const std::string &wait_for = "",
        int signo = 0, const std::vector<std::string> &env = {})
{
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
        return {};
    }
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) {
            _exit(99);
        }
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        close(out_pipe[0]);
        close(err_pipe[0]);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(program.c_str()));
        for (const std::string &a : args) {
            argv.push_back(const_cast<char *>(a.c_str()));
        }
        argv.push_back(nullptr);
        /* the shut-down order runs at every end: nothing may leak */
        setenv("ASAN_OPTIONS", VIZO_LEAK_ASAN, 1);
        setenv("LSAN_OPTIONS", VIZO_LEAK_LSAN, 1);
        for (const std::string &e : env) {
            putenv(const_cast<char *>(e.c_str()));
        }
        execv(program.c_str(), argv.data());
        _exit(98);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    Outcome r;
    bool signalled = false;
    struct pollfd fds[2] = { { out_pipe[0], POLLIN, 0 }, { err_pipe[0], POLLIN, 0 } };
    int open_fds = 2;
    int waited_ms = 0;
    while (open_fds > 0 && waited_ms < 30000) {
        int n = poll(fds, 2, 100);
        if (n == 0) {
            waited_ms += 100;
            continue;
        }
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP))) {
                char buf[4096];
                ssize_t got = read(fds[i].fd, buf, sizeof buf);
                if (got <= 0) {
                    close(fds[i].fd);
                    fds[i].fd = -1;
                    open_fds--;
                } else {
                    (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(got));
                }
            }
        }
        if (signo != 0 && !signalled && !wait_for.empty() && r.out.find(wait_for) != std::string::npos) {
            kill(pid, signo);
            signalled = true;
        }
    }
    if (open_fds > 0) {
        kill(pid, SIGKILL);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    for (struct pollfd &f : fds) {
        if (f.fd >= 0) {
            close(f.fd);
        }
    }
    return r;
}

const char *const bail_out = "Error parsing command-line options, bailing out. For help use '-help'\n";


bool file_exists(const std::string &name)
{
    struct stat st;
    return stat(name.c_str(), &st) == 0;
}

/* The ROM images where the README puts them, ./.vizo/C64 of the folder
   the program starts in.  "" when done, else the skip line of the first
   one missing in the test ROM folder. */
std::string install_roms(const TestDir &dir, const std::vector<std::string> &roms)
{
    mkdir(dir.file(".vizo").c_str(), 0700);
    mkdir(dir.file(".vizo/C64").c_str(), 0700);
    for (const std::string &rom : roms) {
        std::string why = test_missing_roms({ rom });
        if (!why.empty()) {
            return why;
        }
        std::string cmd = "cp '" + test_rom(rom) + "' '" + dir.file(".vizo/C64/") + "'";
        if (std::system(cmd.c_str()) != 0) {
            return "cannot copy " + test_rom(rom);
        }
    }
    return "";
}

/* Headless, the menu opened once the machine is at READY. and "Exit Vizo"
   (its last row) chosen: the settings are saved on the way out. */
const std::vector<std::string> exit_from_menu = { "VIZO_HW=headless", "VIZO_HW_SCRIPT=exit.txt" };

void write_exit_script(const TestDir &dir)
{
    std::string script = "200 down SELECT\n201 up SELECT\n";
    int f = 202;
    for (int i = 0; i < 25; i++, f += 2) {
        script += std::to_string(f) + " down DOWN\n" + std::to_string(f + 1) + " up DOWN\n";
    }
    script += std::to_string(f) + " down B\n" + std::to_string(f + 1) + " up B\n";
    script += std::to_string(f + 100) + " quit\n";
    dir.write("exit.txt", script);
}

const std::vector<std::string> headless_run = { "VIZO_HW=headless", "VIZO_HW_FRAMES=100" };

} // namespace

TEST(Startup, HelpListsTheOptionsInRegistrationOrderAndShutsDown)
{
    TestDir dir;
    Outcome r = run({ "-help" }, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("\nAvailable command-line options:\n\n-logfile <name>\n\tSpecify log file name\n"
                          "-help\n\tShow a list of the available options and exit normally\n-?\n",
                          0),
              0u)
        << r.out;
    size_t last = 0;
    for (const char *opt : { "\n-logfile ", "\n-help\n", "\n-console\n", "\n-default\n", "\n-config <filename>\n",
                             "\n-autostart <name>\n", "\n-8 <name>\n\tAttach <name> as a disk image in drive #8\n",
                             "\n-11 <name>\n", "\n-directory <path>\n\tDefine search path to locate system files\n" }) {
        size_t at = r.out.find(opt);
        ASSERT_NE(at, std::string::npos) << opt;
        EXPECT_GT(at, last) << opt << " out of order";
        last = at;
    }
    EXPECT_EQ(r.out.substr(r.out.size() - 15), "\n\n\nExiting...\n\n");
    EXPECT_EQ(r.err, "");
}

TEST(Startup, CommandLineErrorsBailOut)
{
    TestDir dir;
    struct Row {
        std::vector<std::string> args;
        std::string err;
    };
    const Row rows[] = {
        { { "-badopt" }, std::string("Unknown option '-badopt'.\n") + bail_out },
        { { "a", "b" }, "Extra arguments on command-line:  b\n" },
        { { "-autostart", "x.d64", "y.d64" }, "Extra arguments on command-line:  y.d64\n" },
        { { "-autos", "x" }, std::string("Option '-autos' is ambiguous.\n") + bail_out },
        { { "-8" }, std::string("Option '-8' requires a parameter.\n") + bail_out },
        { { "-config" }, std::string("Option '-config' requires a parameter.\n") + bail_out },
        { { "--", "-x", "-y" }, "Extra arguments on command-line:  -y\n" },
        { { "-", "x" }, std::string("Invalid option '-'.\n") + bail_out },
        /* SID-player mode registers no attach options */
        { { "-mulo", "-8", "x.d64" }, std::string("Unknown option '-8'.\n") + bail_out },
        /* numbers are whole numbers, the tune's too */
        { { "-mulo", "-tune", "abc", "x.sid" }, std::string("Argument 'abc' not valid for option `-tune'.\n") + bail_out },
        { { "-mulo", "-tune", "2x", "x.sid" }, std::string("Argument '2x' not valid for option `-tune'.\n") + bail_out },
        { { "-speed", "abc" }, std::string("Argument 'abc' not valid for option `-speed'.\n") + bail_out },
    };
    for (const Row &row : rows) {
        std::string trace;
        for (const std::string &a : row.args) {
            trace += a + " ";
        }
        SCOPED_TRACE(trace);
        Outcome r = run(row.args, dir.path());
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err, row.err);
        EXPECT_NE(r.out.find("\nExiting...\n"), std::string::npos) << "the shut-down ran";
    }
}

TEST(Startup, TerminationSignalShutsDownInOrder)
{
    TestDir dir;
    std::vector<std::string> args = { "-console" };
    const std::string roms = test_roms_dir();
    const std::string missing = test_missing_roms({ TEST_MACHINE_ROMS });
    bool have_roms = missing.empty();
    if (have_roms) {
        args.push_back("-directory");
        args.push_back(roms);
    }
    /* Ctrl-C and kill ask for the end: an orderly one is a success. */
    for (int signo : { SIGTERM, SIGINT }) {
        SCOPED_TRACE(signo);
        Outcome r = run(args, dir.path(), "Main CPU: starting at ($FFFC).\n", signo);
        if (!have_roms && r.out.find("Main CPU: starting at ($FFFC).\n") == std::string::npos) {
            GTEST_SKIP() << missing << " (the machine does not start without it)";
        }
        ASSERT_NE(r.out.find("Main CPU: starting at ($FFFC).\n"), std::string::npos) << r.out << r.err;
        size_t sig = r.out.find("Received signal " + std::to_string(signo) + ".\n");
        size_t exiting = r.out.find("\nExiting...\n");
        ASSERT_NE(sig, std::string::npos) << r.out;
        ASSERT_NE(exiting, std::string::npos) << r.out;
        EXPECT_LT(sig, exiting);
        EXPECT_EQ(r.status, 0);
    }
}

TEST(Startup, SettingsFileIsReadAndTheCommandLineOverridesIt)
{
    TestDir dir;
    ASSERT_EQ(mkdir(dir.file(".vizo").c_str(), 0700), 0);
    dir.write(".vizo/ridori", "[C64]\nLogFileName=\"from-file.log\"\n");
    dir.write("other.cfg", "[C64]\nLogFileName=\"from-config.log\"\n");
    struct Row {
        std::vector<std::string> args;
        const char *log_file;
    };
    const Row rows[] = {
        { { "-help" }, "from-file.log" },
        { { "-config", "other.cfg", "-help" }, "from-config.log" },
        { { "-config", "missing.cfg", "-config", "other.cfg", "-help" }, "from-config.log" },
    };
    for (const Row &row : rows) {
        std::remove(dir.file(row.log_file).c_str());
        Outcome r = run(row.args, dir.path());
        EXPECT_EQ(r.status, 0);
        std::string log = dir.read(row.log_file);
        EXPECT_NE(log.find("\nExiting..."), std::string::npos) << row.log_file << ": " << log;
    }
    /* "-logfile" switches the stream after the file's value took effect. */
    Outcome r = run({ "-logfile", "cmdline.log", "-help" }, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(dir.read("cmdline.log").find("Exiting..."), std::string::npos);
}

TEST(Startup, DamagedSettingsFileReportsItsBadLinesAndKeepsTheGoodOnes)
{
    TestDir dir;
    /* random bytes with one good line inside, and no section header */
    std::string junk;
    unsigned int seed = 12345;
    for (int i = 0; i < 3000; i++) {
        seed = seed * 1103515245u + 12345u;
        char c = (char)(seed >> 16);
        if (c == '[') {
            c = ']';
        }
        junk += c;
        if (i == 1500) {
            junk += "\nLogFileName=\"kept.log\"\n";
        }
    }
    dir.write("junk.cfg", junk);
    /* a section with a broken line before the good one */
    dir.write("broken.cfg", "[C64]\nbroken\nLogFileName=\"kept.log\"\n");
    for (const char *file : { "junk.cfg", "broken.cfg" }) {
        SCOPED_TRACE(file);
        std::remove(dir.file("kept.log").c_str());
        Outcome r = run({ "-config", file, "-help" }, dir.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find(std::string(file) + ": Invalid setting at line "),
                  std::string::npos);
        for (char c : r.out) {
            ASSERT_TRUE(c == '\n' || c == '\t' || ((unsigned char)c >= 32 && (unsigned char)c < 127))
                << "control byte " << (int)(unsigned char)c << " in the messages";
        }
        EXPECT_NE(dir.read("kept.log").find("\nExiting..."), std::string::npos)
            << "the good line was applied and kept";
    }
}

TEST(Startup, EveryOptionHasItsHelpText)
{
    TestDir dir;
    Outcome r = run({ "-help" }, dir.path());
    ASSERT_EQ(r.status, 0);
    size_t options = 0;
    std::string prev;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line); prev = line) {
        if (!line.empty() && line[0] == '\t') {
            options++;
            EXPECT_GT(line.size(), 1u) << "no help text for " << prev;
        }
    }
    EXPECT_GT(options, 100u);
}

TEST(UserSettings, ChosenDriveTypeIsSavedAndRunsOnceItsRomIsThere)
{
    NEED_ROMS(TEST_MACHINE_ROMS, "d1541II", "dos1571");
    struct Row {
        const char *name;
        std::vector<std::string> args;
        std::string drive_rom;  /* the DOS ROM there at the first start */
    };
    const Row rows[] = {
        { "ROM present", { "-drive8type", "1542" }, "d1541II" },
        { "true drives switched on", { "-truedrive", "-drive8type", "1542" }, "d1541II" },
        { "ROM added after the first start", { "-drive8type", "1542" }, "dos1571" },
        { "no drive ROM at all at the first start", { "-drive8type", "1542" }, "" },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TestDir dir;
        const bool rom_at_first_start = row.drive_rom == "d1541II";
        std::vector<std::string> roms = { "kernal", "basic", "chargen" };
        if (!row.drive_rom.empty()) {
            roms.push_back(row.drive_rom);
        }
        const std::string why = install_roms(dir, roms);
        ASSERT_EQ(why, "");
        write_exit_script(dir);
        std::vector<std::string> args = row.args;
        args.push_back("-warp");
        Outcome first = run(args, dir.path(), "", 0, exit_from_menu);
        ASSERT_EQ(first.status, 0) << first.out << first.err;
        ASSERT_NE(first.out.find("Writing configuration file `./.vizo/ridori'."), std::string::npos) << first.out;
        if (rom_at_first_start) {
            EXPECT_NE(first.out.find("Drive 8: RESET."), std::string::npos) << first.out;
        } else if (row.drive_rom.empty()) {
            EXPECT_EQ(first.out.find("Drive 8: RESET."), std::string::npos) << first.out;
            EXPECT_NE(first.out.find("only virtual drives work."), std::string::npos) << first.out;
            ASSERT_EQ(install_roms(dir, { "d1541II" }), "");
        } else {
            EXPECT_EQ(first.out.find("Drive 8: RESET."), std::string::npos) << first.out;
            EXPECT_NE(first.out.find("Unit 8: DOS ROM `d1541II' of the 1542 not found; the virtual drive serves the unit."),
                      std::string::npos)
                << first.out;
            size_t looked = first.out.find("Looked for `d1541II' in ");
            ASSERT_NE(looked, std::string::npos) << first.out;
            EXPECT_NE(first.out.find(dir.path() + "/./.vizo/C64, ", looked), std::string::npos) << first.out;
            ASSERT_EQ(install_roms(dir, { "d1541II" }), "");
        }
        std::string saved = dir.read(".vizo/ridori");
        EXPECT_NE(saved.find("\nDrive8Type=1542\n"), std::string::npos) << saved;
        EXPECT_NE(saved.find("\nDriveTrueEmulation=1\n"), std::string::npos) << saved;

        Outcome again = run({ "-warp" }, dir.path(), "", 0, headless_run);
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_NE(again.out.find("Drive 8: RESET."), std::string::npos) << again.out;
    }
}

TEST(UserSettings, JunkNumbersInTheSettingsFileAreReportedAndKeepTheValue)
{
    TestDir dir;
    NEED_ROMS(TEST_MACHINE_ROMS);
    ASSERT_EQ(install_roms(dir, { TEST_MACHINE_ROMS }), "");
    dir.write(".vizo/ridori", "[C64]\nSpeed=50\nSpeed=abc\nSpeed=50x\nSpeed=-5\nWarpMode=1\nSidModel=1.5\n");
    write_exit_script(dir);
    Outcome r = run({}, dir.path(), "", 0, exit_from_menu);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (int line : { 3, 4, 5, 7 }) {
        EXPECT_NE(r.out.find("./.vizo/ridori: Invalid setting at line " + std::to_string(line) + ".\n"),
                  std::string::npos)
            << line << "\n" << r.out;
    }
    EXPECT_EQ(r.out.find("line 2."), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("line 6."), std::string::npos) << r.out;
    /* The good lines counted and the bad ones changed nothing. */
    std::string saved = dir.read(".vizo/ridori");
    EXPECT_NE(saved.find("\nSpeed=50\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\nWarpMode=1\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\nSidModel=0\n"), std::string::npos) << saved;
}

TEST(UserSettings, RomFolderAsDirectoryKeepsTheProgramsKeymapsAndPalettes)
{
    TestDir dir;
    NEED_ROMS(TEST_MACHINE_ROMS);
    const std::string shipped = std::string(VIZO_BUILD_DIR) + "/C64/";
    Outcome r = run({ "-warp", "-directory", test_roms_dir(), "-VICIIextpal" }, dir.path(), "", 0, headless_run);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Keyboard: Loading keymap `" + shipped + "gp2x_sym.kkm'."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Loading palette `" + shipped + "default.kpl'."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Loading palette `" + shipped + "mps803.kpl'."), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Cannot load keymap"), std::string::npos) << r.out;

    /* A keymap that is nowhere is told on the LCD. */
    r = run({ "-warp", "-directory", test_roms_dir(), "-symkeymap", "nosuch.kkm" }, dir.path(), "", 0, headless_run);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("ui_error: Cannot load keymap `nosuch.kkm'.\n"), std::string::npos) << r.err;
}

TEST(UserSettings, RomNamedByAFileInTheCurrentFolder)
{
    TestDir dir;
    NEED_ROMS(TEST_MACHINE_ROMS);
    ASSERT_EQ(install_roms(dir, { "basic", "chargen" }), "");
    ASSERT_EQ(std::system(("cp '" + test_rom("kernal") + "' '" + dir.file("my_kernal.rom") + "'").c_str()), 0);
    Outcome r = run({ "-warp", "-kernal", "my_kernal.rom" }, dir.path(), "", 0, headless_run);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Loading system file `" + dir.file("my_kernal.rom") + "'."), std::string::npos) << r.out;

    /* Not there: the message says where it was looked for and where ROMs go. */
    r = run({ "-warp", "-kernal", "nosuch.rom" }, dir.path(), "", 0, headless_run);
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find("C64MEM: Error - Couldn't load kernal ROM `nosuch.rom'.\n"
                         "C64MEM: Error - Looked for `nosuch.rom' in /"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(dir.path() + "/./.vizo/C64, "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(", the current folder " + dir.path() + "; ROM images belong in ./.vizo/C64/.\n"),
              std::string::npos)
        << r.out;
}

TEST(UserSettings, InterruptWritesTheChangedDiskBackAndEndsWithSuccess)
{
    const std::string seqfile = VIZO_PRG_DIR "/autostart/seqfile.prg";
    TestDir dir;
    NEED_ROMS(TEST_MACHINE_ROMS);
    ASSERT_TRUE(file_exists(seqfile)) << seqfile;
    ASSERT_EQ(install_roms(dir, { TEST_MACHINE_ROMS }), "");
    std::string make = "cd '" + dir.path() + "' && cc1541 -n test -i vz -f seqfile -w '" + seqfile
                       + "' game.d64 > /dev/null 2>&1 && gzip game.d64";
    if (std::system(make.c_str()) != 0) {
        GTEST_SKIP() << "cc1541 or gzip missing";
    }
    /* The program has written its file once it asks to write it again. */
    Outcome r = run({ "-warp", "game.d64.gz" }, dir.path(), "FILE EXISTS", SIGINT, { "VIZO_HW=headless" });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Received signal 2.\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ZFile: compress with zlib: OK."), std::string::npos) << r.out;
    ASSERT_EQ(std::system(("cd '" + dir.path() + "' && gunzip game.d64.gz").c_str()), 0);
    EXPECT_NE(dir.read("game.d64").find("HELLO FROM A SEQ FILE"), std::string::npos);
}
