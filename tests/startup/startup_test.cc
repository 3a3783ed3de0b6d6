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
        int signo = 0)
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
    Outcome r = run(args, dir.path(), "Main CPU: starting at ($FFFC).\n", SIGTERM);
    if (!have_roms && r.out.find("Main CPU: starting at ($FFFC).\n") == std::string::npos) {
        GTEST_SKIP() << missing << " (the machine does not start without it)";
    }
    ASSERT_NE(r.out.find("Main CPU: starting at ($FFFC).\n"), std::string::npos) << r.out << r.err;
    size_t sig = r.out.find("Received signal 15.\n");
    size_t exiting = r.out.find("\nExiting...\n");
    ASSERT_NE(sig, std::string::npos) << r.out;
    ASSERT_NE(exiting, std::string::npos) << r.out;
    EXPECT_LT(sig, exiting);
    EXPECT_EQ(r.status, 255);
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
