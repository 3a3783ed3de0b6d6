/*
 * Starts the built program as a child process in a scratch folder and judges it by its exit
 * status, its two output streams and the files it leaves there. The child reads its settings, ROMs
 * and images relative to that folder, so a test fills the folder first and calls run() afterwards.
 * Runs that get as far as the emulated machine are steered through environment variables: a frame
 * limit, or a script of key presses that leaves through the menu so that the settings are saved.
 * Several tests then start the program a second time in the same folder, or read the saved
 * settings back, to see what lasted from the first run.
 */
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
#include "lcd.h"
#include "testfiles.h"

namespace {

// The child changes folder before execv, so a relative build folder here would be looked up inside
// the test's own folder.
const std::string program = VIZO_BUILD_DIR "/vizo";

// A child ended by a signal has the negated signal number as its status, such as -9 after SIGKILL,
// which keeps it apart from the exit codes 0 to 255. The initial -1 is what the caller sees when
// the pipes cannot be made.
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
    // From here two processes run the same code. The child leaves through execv or _exit, because
    // a plain return would carry on with the remaining tests in a second copy of the test program.
    pid_t pid = fork();
    if (pid == 0) {
        // _exit skips the exit handlers and stdio buffers copied from the parent, which would
        // otherwise print pending test output twice. Status 99 means the folder could not be
        // entered, 98 that the program could not be executed.
        if (chdir(dir.c_str()) != 0) {
            _exit(99);
        }
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        close(out_pipe[0]);
        close(err_pipe[0]);
        // The pointers borrow the text of program and args, which outlives the execv call. The
        // const_cast is there because execv takes pointers to non-const char.
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(program.c_str()));
        for (const std::string &a : args) {
            argv.push_back(const_cast<char *>(a.c_str()));
        }
        // execv finds the end of the list by this null pointer.
        argv.push_back(nullptr);
        /* the shut-down order runs at every end: nothing may leak */
        setenv("ASAN_OPTIONS", VIZO_LEAK_ASAN, 1);
        setenv("LSAN_OPTIONS", VIZO_LEAK_LSAN, 1);
        // The caller's variables are set last, so they win over the sanitizer options above.
        // putenv stores the pointer itself and not a copy, which works because env stays alive
        // until execv replaces the process.
        for (const std::string &e : env) {
            putenv(const_cast<char *>(e.c_str()));
        }
        // execv returns only when it fails, so the next line is reached just in that case.
        execv(program.c_str(), argv.data());
        _exit(98);
    }
    // The parent has to give up its copies of the write ends. While one stays open, read never
    // reports the end of the stream and the loop below would run until its time limit.
    close(out_pipe[1]);
    close(err_pipe[1]);
    Outcome r;
    bool signalled = false;
    // Entry 0 is standard output and entry 1 standard error. Both are read in one loop, since a
    // child that fills one pipe while the parent waits on the other would block for good.
    struct pollfd fds[2] = { { out_pipe[0], POLLIN, 0 }, { err_pipe[0], POLLIN, 0 } };
    int open_fds = 2;
    int waited_ms = 0;
    while (open_fds > 0 && waited_ms < 30000) {
        int n = poll(fds, 2, 100);
        if (n == 0) {
            // Only a poll that times out adds to the count, so 300 silent slices of 100 ms use up
            // the 30000.
            waited_ms += 100;
            continue;
        }
        for (int i = 0; i < 2; i++) {
            // POLLHUP is accepted too, because a closed pipe may report it without POLLIN. Data
            // still in the pipe is read first, 4096 bytes a round, and the end shows up as a read
            // of 0.
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP))) {
                char buf[4096];
                ssize_t got = read(fds[i].fd, buf, sizeof buf);
                if (got <= 0) {
                    close(fds[i].fd);
                    // poll ignores an entry with a negative descriptor, and the clean-up at the
                    // end uses the same mark to avoid closing it twice.
                    fds[i].fd = -1;
                    open_fds--;
                } else {
                    (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(got));
                }
            }
        }
        // The search covers the whole output so far, so a text split between two reads is still
        // found. The flag keeps the signal to a single one although the text stays in the output.
        if (signo != 0 && !signalled && !wait_for.empty() && r.out.find(wait_for) != std::string::npos) {
            kill(pid, signo);
            signalled = true;
        }
    }
    // A stream still open here means the time limit was reached. Without the kill, waitpid would
    // wait for a child that may not end.
    if (open_fds > 0) {
        kill(pid, SIGKILL);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // An exit code has 8 bits, so a program that ends with -1 appears as 255. One ended by SIGTERM
    // gives -15.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    for (struct pollfd &f : fds) {
        if (f.fd >= 0) {
            close(f.fd);
        }
    }
    return r;
}

// Follows the message about a wrong option or value on standard error. Surplus arguments are
// reported without it, as the rows of CommandLineErrorsBailOut show.
const char *const bail_out = "Error parsing command-line options, bailing out. For help use '-help'\n";


// stat follows links and accepts folders, so a dangling link counts as absent.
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
    // The results are ignored on purpose of repeat calls: a test may call this again on the same
    // folder to add a ROM, and mkdir then fails because the folder exists.
    mkdir(dir.file(".vizo").c_str(), 0700);
    mkdir(dir.file(".vizo/C64").c_str(), 0700);
    for (const std::string &rom : roms) {
        // Checked one at a time, so the ROMs before the missing one have already been copied when
        // this returns.
        std::string why = test_missing_roms({ rom });
        if (!why.empty()) {
            return why;
        }
        // The quotes keep paths with spaces in one piece. The slash at the end makes cp fail if
        // the folder is not there, instead of creating a file named C64.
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

// Writes the script that exit_from_menu names. SELECT is pressed at 200 and released at 201, 25
// presses of DOWN take 202 to 251, B follows at 252 and 253, and quit stands at 352. The text in
// first_lines goes in front, so its numbers should lie below 200 to keep the script in rising
// order.
void write_exit_script(const TestDir &dir, const std::string &first_lines = "")
{
    std::string script = first_lines + "200 down SELECT\n201 up SELECT\n";
    int f = 202;
    for (int i = 0; i < 25; i++, f += 2) {
        script += std::to_string(f) + " down DOWN\n" + std::to_string(f + 1) + " up DOWN\n";
    }
    script += std::to_string(f) + " down B\n" + std::to_string(f + 1) + " up B\n";
    script += std::to_string(f + 100) + " quit\n";
    dir.write("exit.txt", script);
}

// For runs judged by their messages and exit status: the frame limit ends them, so they need no
// script.
const std::vector<std::string> headless_run = { "VIZO_HW=headless", "VIZO_HW_FRAMES=100" };

} // namespace

TEST(Startup, HelpListsTheOptionsInRegistrationOrderAndShutsDown)
{
    TestDir dir;
    Outcome r = run({ "-help" }, dir.path());
    EXPECT_EQ(r.status, 0);
    // rfind with position 0 tries a match at the very start and nowhere else, which makes this a
    // test for the beginning of the output.
    EXPECT_EQ(r.out.rfind("\nAvailable command-line options:\n\n-logfile <name>\n\tSpecify log file name\n"
                          "-help\n\tShow a list of the available options and exit normally\n-?\n",
                          0),
              0u)
        << r.out;
    size_t last = 0;
    // The newline in front of each pattern ties it to the start of a line, so an option named
    // inside another one's help text does not count.
    for (const char *opt : { "\n-logfile ", "\n-help\n", "\n-console\n", "\n-default\n", "\n-config <filename>\n",
                             "\n-autostart <name>\n", "\n-8 <name>\n\tAttach <name> as a disk image in drive #8\n",
                             "\n-11 <name>\n", "\n-directory <path>\n\tDefine search path to locate system files\n" }) {
        size_t at = r.out.find(opt);
        // This has to come before the order check: npos is the largest size_t, so a missing option
        // would pass as coming later.
        ASSERT_NE(at, std::string::npos) << opt;
        EXPECT_GT(at, last) << opt << " out of order";
        last = at;
    }
    // The expected ending is 15 characters long: three newlines, the ten of "Exiting..." and two
    // more newlines.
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
    // One plain argument is accepted, so with "a" and "b" the complaint names b, and "-autostart
    // x.d64" already takes that place from y.d64. After "--" words count as plain arguments even
    // with a dash, which leaves -y as the surplus one. The value rows sit just outside what is
    // valid, such as 65536, or have a valid start and a bad tail, such as 2x and 0x1g.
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
        /* a border mode by number or name; an address 0 to 65535, "0x" hexadecimal */
        { { "-VICIIborders", "abc" }, std::string("Argument 'abc' not valid for option `-VICIIborders'.\n") + bail_out },
        { { "-VICIIborders", "Debug" }, std::string("Argument 'Debug' not valid for option `-VICIIborders'.\n") + bail_out },
        { { "-VICIIborders", "3" }, std::string("Argument '3' not valid for option `-VICIIborders'.\n") + bail_out },
        { { "-initbreak", "fce2" }, std::string("Argument 'fce2' not valid for option `-initbreak'.\n") + bail_out },
        { { "-initbreak", "65536" }, std::string("Argument '65536' not valid for option `-initbreak'.\n") + bail_out },
        { { "-initbreak", "0x1g" }, std::string("Argument '0x1g' not valid for option `-initbreak'.\n") + bail_out },
    };
    for (const Row &row : rows) {
        std::string trace;
        for (const std::string &a : row.args) {
            trace += a + " ";
        }
        SCOPED_TRACE(trace);
        Outcome r = run(row.args, dir.path());
        // The program ends by itself with 255. A crash would give a negative status here, so this
        // also tells an orderly refusal from an abort.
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
    // Without the ROMs the program is started all the same, and the test is skipped only if the
    // CPU's start message does not appear.
    bool have_roms = missing.empty();
    if (have_roms) {
        args.push_back("-directory");
        args.push_back(roms);
    }
    /* Ctrl-C and kill ask for the end: an orderly one is a success. */
    for (int signo : { SIGTERM, SIGINT }) {
        SCOPED_TRACE(signo);
        // The signal goes out once the CPU reports its start, so it reaches a running machine and
        // not the set-up before it.
        Outcome r = run(args, dir.path(), "Main CPU: starting at ($FFFC).\n", signo);
        if (!have_roms && r.out.find("Main CPU: starting at ($FFFC).\n") == std::string::npos) {
            GTEST_SKIP() << missing << " (the machine does not start without it)";
        }
        ASSERT_NE(r.out.find("Main CPU: starting at ($FFFC).\n"), std::string::npos) << r.out << r.err;
        // Both messages must exist before their positions are compared, as a missing one would be
        // npos and could pass the comparison.
        size_t sig = r.out.find("Received signal " + std::to_string(signo) + ".\n");
        size_t exiting = r.out.find("\nExiting...\n");
        ASSERT_NE(sig, std::string::npos) << r.out;
        ASSERT_NE(exiting, std::string::npos) << r.out;
        EXPECT_LT(sig, exiting);
        // A program that left the signal to its default action would show up as -15 or -2.
        EXPECT_EQ(r.status, 0);
    }
}

TEST(Startup, SettingsFileIsReadAndTheCommandLineOverridesIt)
{
    TestDir dir;
    ASSERT_EQ(mkdir(dir.file(".vizo").c_str(), 0700), 0);
    // The log file name serves as the probe because its effect can be seen with "-help" alone,
    // without ROMs: the shut-down message lands in the file that was named last.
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
        // Two rows share from-config.log, so a log left by the earlier row would let the later one
        // pass without writing anything.
        std::remove(dir.file(row.log_file).c_str());
        Outcome r = run(row.args, dir.path());
        EXPECT_EQ(r.status, 0);
        std::string log = dir.read(row.log_file);
        EXPECT_NE(log.find("\nExiting..."), std::string::npos) << row.log_file << ": " << log;
    }
    /* "-logfile" switches the stream after the file's value took effect. */
    Outcome r = run({ "-logfile", "cmdline.log", "-help" }, dir.path());
    // The settings file in .vizo still names from-file.log in this run, so the message in
    // cmdline.log shows that the option won.
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(dir.read("cmdline.log").find("Exiting..."), std::string::npos);
}

TEST(Startup, DamagedSettingsFileReportsItsBadLinesAndKeepsTheGoodOnes)
{
    TestDir dir;
    /* random bytes with one good line inside, and no section header */
    std::string junk;
    // A fixed seed gives the same bytes in each run, so a failure can be repeated. The unsigned
    // arithmetic wraps around by definition, and the shift by 16 takes middle bits because the
    // lowest bits of such a generator repeat after a few steps.
    unsigned int seed = 12345;
    for (int i = 0; i < 3000; i++) {
        seed = seed * 1103515245u + 12345u;
        char c = (char)(seed >> 16);
        // A '[' in the junk could open a section by chance, and the good line would then belong to
        // that section.
        if (c == '[') {
            c = ']';
        }
        junk += c;
        // The newline in front closes the junk line that is under way, so the setting stands on a
        // line of its own.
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
        // The messages may name a bad line but must not pass its raw bytes on to the terminal.
        // Allowed are newline, tab and the codes 32 to 126. The cast in the failure text shows a
        // byte such as 0xe9 as 233 where char is signed.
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
    // prev is updated in the loop's last clause, after the body, so at a help line it still holds
    // the line before, which names the option.
    for (std::string line; std::getline(lines, line); prev = line) {
        if (!line.empty() && line[0] == '\t') {
            options++;
            // The tab alone makes a length of 1, so a help text needs at least one character more.
            EXPECT_GT(line.size(), 1u) << "no help text for " << prev;
        }
    }
    // Without a lower bound, output with no help lines at all would pass the loop above unnoticed.
    EXPECT_GT(options, 100u);
}

// The first start chooses the drive by options, the second gets no drive option, so a running
// drive there can come only from the saved settings. In between, rows that began without d1541II
// get that ROM.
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
        // A new folder for each row keeps the ROMs and settings of one row out of the next.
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
        // Three outcomes are told apart by drive_rom: the drive's own ROM lets it reset at once,
        // an empty name means no drive ROM at all, and dos1571 is a drive ROM that does not fit
        // the chosen 1542.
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
            // The search starts at the message found above, so the same folder named earlier in
            // the log does not satisfy it.
            EXPECT_NE(first.out.find(dir.path() + "/./.vizo/C64, ", looked), std::string::npos) << first.out;
            ASSERT_EQ(install_roms(dir, { "d1541II" }), "");
        }
        std::string saved = dir.read(".vizo/ridori");
        // Both values are expected in the rows without the ROM as well: falling back to the
        // virtual drive must not overwrite what the user chose, or the second start would have
        // nothing to go by.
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
    // Reading 1.5 as far as its dot would have saved a 1.
    EXPECT_NE(saved.find("\nSidModel=0\n"), std::string::npos) << saved;
}

TEST(UserSettings, RomFolderAsDirectoryKeepsTheProgramsKeymapsAndPalettes)
{
    TestDir dir;
    NEED_ROMS(TEST_MACHINE_ROMS);
    // The keymaps and palettes are expected from the build folder although "-directory" names the
    // ROM folder, so the option must not hide the program's own files.
    const std::string shipped = std::string(VIZO_BUILD_DIR) + "/C64/";
    Outcome r = run({ "-warp", "-directory", test_roms_dir(), "-VICIIextpal" }, dir.path(), "", 0, headless_run);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Keyboard: Loading keymap `" + shipped + "gp2x_sym.kkm'."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Loading palette `" + shipped + "default.kpl'."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Loading palette `" + shipped + "mps803.kpl'."), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Cannot load keymap"), std::string::npos) << r.out;

    /* A keymap that is nowhere is told on the LCD. */
    r = run({ "-warp", "-directory", test_roms_dir(), "-symkeymap", "nosuch.kkm" }, dir.path(), "", 0, headless_run);
    // A missing keymap is an error message and not a reason to stop, unlike the missing kernal ROM
    // in the next test.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("ui_error: Cannot load keymap `nosuch.kkm'.\n"), std::string::npos) << r.err;
}

TEST(UserSettings, RomNamedByAFileInTheCurrentFolder)
{
    TestDir dir;
    NEED_ROMS(TEST_MACHINE_ROMS);
    // The kernal is left out here on purpose, so the copy named my_kernal.rom is the one the
    // machine has to start with.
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
    // The relative entry ./.vizo/C64 is appended to the current folder as it stands, which is why
    // the expected path contains "/./".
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
    // cc1541 puts the program on a new disk image, and gzip then replaces game.d64 by game.d64.gz.
    // If any step of the chain fails, the test is skipped.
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
    // gunzip puts game.d64 back in place of the packed file, and also proves that what was written
    // is a valid gzip file.
    ASSERT_EQ(std::system(("cd '" + dir.path() + "' && gunzip game.d64.gz").c_str()), 0);
    EXPECT_NE(dir.read("game.d64").find("HELLO FROM A SEQ FILE"), std::string::npos);
}

namespace {

/* An image file a device reads at start; the 256 KB extensions hold the
   computer's own RAM, which the KERNAL writes, so only their size stays. */
struct DeviceImage {
    const char *name;
    size_t size;
    // When false, the test compares the size and leaves the contents alone.
    bool bytes_kept = true;
};

/* A settings file that switches a device on: the device's lines in the
   order "Exit Vizo" writes them, where the enable has settings of the
   device before or after it, and the other way round. */
struct DeviceSettings {
    // Becomes part of the test's name, where gtest accepts letters, digits and underscores.
    const char *name;
    // These stay in front in both orders; with the reversed order just the device's own lines are
    // turned round.
    std::vector<std::string> context;    /* lines before the device's */
    // The saved file is searched for these exact lines, so quotes and number format must be as the
    // program writes them.
    std::vector<std::string> lines;      /* as saved */
    std::vector<DeviceImage> images;
    std::vector<std::string> log;        /* what the device says as it starts */
    std::vector<std::string> roms = {};  /* beside the machine's */
    // With a null pointer the test looks for READY. on the screen, otherwise for the red border.
    const char *cartridge = nullptr;     /* a fixture that turns the border red */
};

struct DeviceOrder {
    DeviceSettings device;
    bool as_saved;
};

// gtest finds this by the argument's namespace and uses it in failure messages; without it the
// struct would be shown as raw bytes.
void PrintTo(const DeviceOrder &o, std::ostream *os)
{
    *os << o.device.name << (o.as_saved ? ", as saved" : ", reversed");
}

// The order within a row is part of the test. As saved, REU=1 stands between the file name and
// REUsize, so the unit is switched on before its size is read; reversed, the size comes first and
// the file name last. Image sizes must agree with the size settings, as 2048 with 2048 * 1024
// bytes. Addresses are decimal: 54304 is $D420 and 56864 is $DE20.
const DeviceSettings device_settings[] = {
    { "REU", {}, { "REUfilename=\"reu.img\"", "REU=1", "REUsize=2048" }, { { "reu.img", 2048 * 1024 } },
      { "REU: 2048KB unit installed.", "REU: Reading REU image reu.img." } },
    { "GeoRAM", {}, { "GEORAMfilename=\"geo.img\"", "GEORAM=1", "GEORAMsize=1024" }, { { "geo.img", 1024 * 1024 } },
      { "GEORAM: 1024KB unit installed.", "GEORAM: Reading GEORAM image geo.img." } },
    { "RamCart", {}, { "RAMCARTfilename=\"rc.img\"", "RAMCART=1", "RAMCART_RO=1", "RAMCARTsize=64" },
      { { "rc.img", 64 * 1024 } }, { "RAMCART: 64KB unit installed.", "RAMCART: Reading RAMCART image rc.img." } },
    { "Isepic", {}, { "Isepic=1", "IsepicSwitch=1" }, {}, {} },
    { "DQBB", {}, { "DQBBfilename=\"dqbb.img\"", "DQBB=1" }, { { "dqbb.img", 16384 } }, {} },
    { "Plus60K", {}, { "PLUS60Kfilename=\"p60.img\"", "PLUS60K=1", "PLUS60Kbase=53312" }, { { "p60.img", 60 * 1024 } },
      { "PLUS60: PLUS60K expansion installed.", "PLUS60: Reading PLUS60K image p60.img." } },
    { "Plus256K", {}, { "PLUS256Kfilename=\"p256.img\"", "PLUS256K=1" }, { { "p256.img", 256 * 1024, false } },
      { "PLUS256K: PLUS256K hack installed.", "PLUS256K: Reading PLUS256K image p256.img." } },
    { "C64_256K", {}, { "C64_256Kfilename=\"c256.img\"", "C64_256K=1", "C64_256Kbase=57088" },
      { { "c256.img", 256 * 1024, false } }, { "C64_256K: 256K hack installed.", "C64_256K: Reading 256K image c256.img." } },
    { "Digimax", { "SidEngine=0" }, { "DIGIMAX=1", "DIGIMAXbase=56864" }, {}, {} },
    { "SoundExpander", { "SidEngine=0" }, { "SFXSoundExpander=1", "SFXSoundExpanderChip=3812" }, {}, {} },
    { "StereoSid", {}, { "SidStereoAddressStart=54304", "SidStereo=1" }, {}, {} },
    { "RS232", {}, { "Acia1Irq=1", "Acia1Mode=1", "RsUserEnable=1", "RsUserBaud=2400" }, {}, {} },
    { "Printer", {}, { "Printer4TextDevice=1", "Printer4Output=\"text\"", "Printer4Driver=\"ascii\"", "Printer4=1" },
      {}, {} },
    { "Mouse", {}, { "Mouse=1", "Mousetype=1", "Mouseport=2" }, {}, {} },
    { "Drive", {}, { "Drive8Type=1571", "Drive8RAM2000=1", "DriveTrueEmulation=1" }, {}, { "Drive 8: RESET." },
      { "dos1571" } },
    { "Cartridge", {}, { "CartridgeFile=\"cart8.crt\"", "CartridgeType=0" }, {}, {}, {}, "cart8.crt" },
    { "Expert", {}, { "CartridgeType=6", "CartridgeMode=1" }, {}, {} },
    { "MMC64", {}, { "MMC64BIOSfilename=\"bios.bin\"", "MMC64=1", "MMC64_RO=1", "MMC64_flashjumper=1" },
      { { "bios.bin", 8192 } }, {} },
};

std::vector<DeviceOrder> device_orders(void)
{
    std::vector<DeviceOrder> all;
    for (const DeviceSettings &d : device_settings) {
        all.push_back({ d, true });
        all.push_back({ d, false });
    }
    return all;
}

std::string image_bytes(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; i++) {
        // i * 7 alone repeats every 256 bytes, so blocks swapped or written twice could go
        // unnoticed. The second term adds one after each 4099 bytes: byte 0 is 0, while byte 8192
        // is 57344 + 1, which leaves 1 in the low eight bits. The pattern can be computed again
        // for the comparison, so no copy is kept.
        bytes[i] = (char)(i * 7 + i / 4099);
    }
    return bytes;
}

class SettingsFileStartsTheDevice : public ::testing::TestWithParam<DeviceOrder> {};

} // namespace

/* Either order starts the machine with the device on as the file names
   it: the device reads its image at the size the file names and writes it
   back whole, and "Exit Vizo" saves every line as it was. */
TEST_P(SettingsFileStartsTheDevice, InEitherOrder)
{
    const DeviceSettings &d = GetParam().device;
    NEED_ROMS(TEST_MACHINE_ROMS);
    TestDir dir;
    std::vector<std::string> roms = { TEST_MACHINE_ROMS };
    roms.insert(roms.end(), d.roms.begin(), d.roms.end());
    const std::string why = install_roms(dir, roms);
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    if (d.cartridge != nullptr) {
        const std::string crt = std::string(VIZO_CART_FIXTURES) + "/" + d.cartridge;
        if (!file_exists(crt)) {
            GTEST_SKIP() << "fixture " << crt << " is missing";
        }
        ASSERT_EQ(std::system(("cp '" + crt + "' '" + dir.path() + "'").c_str()), 0);
    }
    for (const DeviceImage &image : d.images) {
        dir.write(image.name, image_bytes(image.size));
    }
    std::vector<std::string> lines = d.context;
    if (GetParam().as_saved) {
        lines.insert(lines.end(), d.lines.begin(), d.lines.end());
    } else {
        // The reverse iterators turn round the device's lines alone, since the context is already
        // in the list.
        lines.insert(lines.end(), d.lines.rbegin(), d.lines.rend());
    }
    std::string file = "[C64]\n";
    for (const std::string &line : lines) {
        file += line + "\n";
    }
    dir.write(".vizo/ridori", file);
    // The picture is taken at 190, ahead of the SELECT press at 200, so the menu does not cover
    // the start screen.
    write_exit_script(dir, "190 shot start.png\n");

    Outcome r = run({ "-warp" }, dir.path(), "", 0, exit_from_menu);
    ASSERT_EQ(r.status, 0) << file << r.out << r.err;
    // "runtime error" is the wording of the undefined behaviour sanitizer, which can report a
    // problem and let the program go on to exit with 0.
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Cannot assign value to resource"), std::string::npos) << file << r.out;
    for (const std::string &said : d.log) {
        EXPECT_NE(r.out.find(said + "\n"), std::string::npos) << said << "\n" << r.out;
    }
    EXPECT_EQ(r.out.find(" failed."), std::string::npos) << r.out;
    for (const DeviceImage &image : d.images) {
        const std::string now = dir.read(image.name);
        EXPECT_EQ(now.size(), image.size) << image.name;
        EXPECT_TRUE(!image.bytes_kept || now == image_bytes(image.size)) << image.name << " changed";
    }

    Lcd lcd;
    ASSERT_TRUE(lcd.load(dir.file("start.png"))) << r.err;
    if (d.cartridge != nullptr) {
        // The colour is taken apart as red, green and blue bytes from the top down. The check asks
        // for a clear lead of red and not for one exact shade: 0x883932 gives 136, 57 and 50 and
        // passes, while white fails because its parts are equal.
        const unsigned int border = lcd.colour(160, 4);
        const unsigned int red = border >> 16, green = (border >> 8) & 0xff, blue = border & 0xff;
        EXPECT_TRUE(red > 60 && red > green + 20 && red > blue + 20) << std::hex << border;
    } else {
        EXPECT_GE(lcd.find_c64(slurp(test_rom("chargen")), "READY."), 0);
    }

    const std::string saved = dir.read(".vizo/ridori");
    for (const std::string &line : lines) {
        // The newlines at both ends demand a whole line, so REU=1 is not satisfied by a line that
        // merely starts that way.
        EXPECT_NE(saved.find("\n" + line + "\n"), std::string::npos) << line << " not saved";
    }
}

// The last argument names each case after its device and order, such as REU_AsSaved, so one case
// can be picked with a test filter. The names must differ, which holds as long as the table has no
// device name twice.
INSTANTIATE_TEST_SUITE_P(UserSettings, SettingsFileStartsTheDevice, ::testing::ValuesIn(device_orders()),
                         [](const ::testing::TestParamInfo<DeviceOrder> &info) {
                             return std::string(info.param.device.name)
                                    + (info.param.as_saved ? "_AsSaved" : "_Reversed");
                         });

/* The Isepic's switch saved on starts the machine with the switch on and
   no freeze, whichever of the two lines comes first: its RAM answers at
   $DF00 and the NMI vector is the KERNAL's. */
TEST(UserSettings, IsepicSwitchedOnStartsTheSameInEitherOrder)
{
    NEED_ROMS(TEST_MACHINE_ROMS);
    for (const char *file : { "[C64]\nIsepic=1\nIsepicSwitch=1\n", "[C64]\nIsepicSwitch=1\nIsepic=1\n" }) {
        SCOPED_TRACE(file);
        TestDir dir;
        ASSERT_EQ(install_roms(dir, { TEST_MACHINE_ROMS }), "");
        dir.write(".vizo/ridori", file);
        // The typed line stores 123 at $DF00 and reads it back, which works only if RAM answers
        // there. 65530 is $FFFA, the low byte of the NMI vector.
        Outcome r = run({ "-warp", "-keybuf", "poke57088,123:printpeek(57088);peek(65530)\\0d" }, dir.path(), "", 0,
                        { "VIZO_HW=headless", "VIZO_HW_FRAMES=300", "VIZO_HW_SHOT=probe.png" });
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        Lcd lcd;
        ASSERT_TRUE(lcd.load(dir.file("probe.png"))) << r.err;
        // BASIC prints a positive number with a space on each side, hence the two between the
        // values. 67 is $43, the low byte of the KERNAL's NMI entry at $FE43.
        EXPECT_GE(lcd.find_c64(slurp(test_rom("chargen")), " 123  67 "), 0);
    }
}

/* Files kept elsewhere behind links, of modes that keep them private: the
   GeoRAM image, the settings file and a gzipped disk. A POKE into the
   GeoRAM, a SAVE onto the disk and "Exit Vizo" write into the linked
   files, which keep their modes; the links stay links. */
TEST(UserSettings, LinkedFilesTakeTheChangesAndKeepTheirModes)
{
    NEED_ROMS(TEST_MACHINE_ROMS);
    TestDir dir;
    ASSERT_EQ(install_roms(dir, { TEST_MACHINE_ROMS }), "");
    const std::string make = "cd '" + dir.path() + "' && mkdir other && cc1541 -n linked -i lk empty.d64 > /dev/null 2>&1"
                             " && gzip -c empty.d64 > other/disk.d64.gz && rm empty.d64";
    if (std::system(make.c_str()) != 0) {
        GTEST_SKIP() << "cc1541 or gzip missing";
    }
    dir.write("other/geo.img", std::string(512 * 1024, '\0'));
    const std::string old_settings = "[C64]\nSpeed=100\n";
    dir.write("other/settings", old_settings);
    struct Linked {
        // "to" is the text stored in the link and "target" the same file seen from the test
        // folder. They differ for the settings, because a relative link is resolved from the
        // folder it lies in, here .vizo.
        const char *link, *to, *target;
        mode_t mode;
    } linked[] = {
        { "link.img", "other/geo.img", "other/geo.img", 0600 },
        { ".vizo/ridori", "../other/settings", "other/settings", 0600 },
        { "dlink.d64.gz", "other/disk.d64.gz", "other/disk.d64.gz", 0640 },
    };
    for (const Linked &l : linked) {
        // Set explicitly, since the mode a new file gets depends on the umask of whoever runs the
        // test.
        ASSERT_EQ(chmod(dir.file(l.target).c_str(), l.mode), 0);
        ASSERT_EQ(symlink(l.to, dir.file(l.link).c_str()), 0);
    }
    // The same key presses as in write_exit_script, but 200 later, which leaves time for the typed
    // POKEs and the SAVE. DOWN takes 402 to 451, B 452 and 453, and quit stands at 552.
    std::string script = "400 down SELECT\n401 up SELECT\n";
    int f = 402;
    for (int i = 0; i < 25; i++, f += 2) {
        script += std::to_string(f) + " down DOWN\n" + std::to_string(f + 1) + " up DOWN\n";
    }
    script += std::to_string(f) + " down B\n" + std::to_string(f + 1) + " up B\n";
    script += std::to_string(f + 100) + " quit\n";
    dir.write("exit.txt", script);

    // The first two POKEs, to $DFFF and $DFFE, select block 0 and page 0 of the GeoRAM, so the 171
    // stored at $DE00 belongs at the first byte of the image. The line "10 rem" gives SAVE a
    // program to write.
    Outcome r = run({ "-warp", "-georam", "-georamimage", "link.img", "-8", "dlink.d64.gz", "-keybuf",
                      "poke57343,0:poke57342,0:poke56832,171\\0d10 rem\\0dsave\"written\",8\\0d" },
                    dir.path(), "", 0, exit_from_menu);
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    for (const Linked &l : linked) {
        SCOPED_TRACE(l.link);
        char to[256] = {};
        // readlink adds no terminating zero, so the buffer starts out zeroed and its last byte is
        // held back. On a regular file the call fails with -1, which shows a link that was
        // replaced.
        EXPECT_GT(readlink(dir.file(l.link).c_str(), to, sizeof to - 1), 0) << "no longer a link";
        EXPECT_STREQ(to, l.to);
        struct stat st;
        // lstat does not follow links, so a target that had itself become a link would be caught
        // by the next check.
        ASSERT_EQ(lstat(dir.file(l.target).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // The mask drops the file type bits and leaves the permissions, including the set-id and
        // sticky bits.
        EXPECT_EQ(st.st_mode & 07777, l.mode);
    }
    const std::string geo = dir.read("other/geo.img");
    ASSERT_EQ(geo.size(), 512u * 1024);
    // Where char is signed, 171 would read as -85, hence the cast. The size check before it makes
    // sure that there is a first byte.
    EXPECT_EQ((unsigned char)geo[0], 171);
    const std::string settings = dir.read("other/settings");
    EXPECT_NE(settings.find("\nGEORAMfilename=\"link.img\"\n"), std::string::npos) << settings;
    // The backup lies beside the link and holds the settings from before the run, while the new
    // ones went through the link into other/settings.
    EXPECT_EQ(dir.read(".vizo/ridori~"), old_settings);
    ASSERT_EQ(std::system(("cd '" + dir.path() + "' && gzip -dc other/disk.d64.gz > disk.d64").c_str()), 0);
    // Letters typed in lower case are stored with the codes of ASCII capitals, so the name appears
    // in the disk image as WRITTEN.
    EXPECT_NE(dir.read("disk.d64").find("WRITTEN"), std::string::npos) << r.out;
}
