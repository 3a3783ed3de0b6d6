/*
 * Runs the host layer against the real system and compares what it leaves behind: exit statuses,
 * files, modes, signal endings and console text. Tests that touch files make a TestDir and step
 * into it with InDir, so relative names such as "./.vizo" or "listing.txt" land there and can be
 * read back through the same object. Strings the layer allocates go through one helper that copies
 * and frees them, and child processes are started through another that builds the argument array.
 * Signal tests run in child processes, because the behaviour under test ends the process.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "arch/unix/archdep.h"
#include "console.h"
#include "lib.h"
#include "resources.h"
#include "../../services/testdir.h"
#include "util.h"

namespace {

// Takes ownership of an allocated string, so a test can compare it without freeing it on every
// path. Null becomes "(null)", since building a std::string from a null pointer is undefined; the
// comparison then simply fails with readable text.
std::string take(char *s)
{
    std::string r = s != nullptr ? s : "(null)";
    lib_free(s);
    return r;
}

// `args` is taken by value because argv needs writable char pointers that stay valid for the whole
// call. `out` works both ways: when it points to null the layer picks a file name and hands it
// back, and when it points to a name that file is used.
int spawn(std::vector<std::string> args, char **out = nullptr, const char *err = nullptr)
{
    std::vector<char *> argv;
    for (std::string &a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    return archdep_spawn(args[0].c_str(), argv.data(), out, err);
}

} // namespace

TEST(Spawn, StatusesAndRedirection)
{
    TestDir dir;
    InDir in(dir.path());
    // Three endings are told apart: 255 for a program that could not be started, the program's own
    // status, and -1 for one killed by a signal ($$ is the shell's own process number).
    EXPECT_EQ(spawn({ "vizo-no-such-program-anywhere" }), 255);
    EXPECT_EQ(spawn({ "sh", "-c", "exit 3" }), 3);
    EXPECT_EQ(spawn({ "sh", "-c", "kill -9 $$" }), -1);

    /* No shell: the argument reaches the program as one word. */
    char *out = nullptr;
    ASSERT_EQ(spawn({ "echo", "two words; $HOME `x`" }, &out, "err.txt"), 0);
    ASSERT_NE(out, nullptr);
    std::string name = take(out);
    EXPECT_EQ(name.rfind("vizo", 0), 0u);
    EXPECT_EQ(dir.read(name), "two words; $HOME `x`\n");

    char *given = lib_stralloc("listing.txt");
    // GNU ls still lists the operands it can reach and ends with 2 for the one it cannot, so a
    // single run fills both files. The name passed in must come back unchanged.
    ASSERT_EQ(spawn({ "ls", "-d", ".", "/no/such/thing" }, &given, "errors.txt"), 2);
    EXPECT_STREQ(given, "listing.txt");
    lib_free(given);
    EXPECT_EQ(dir.read("listing.txt"), ".\n");
    EXPECT_NE(dir.read("errors.txt").find("/no/such/thing"), std::string::npos);

    char *unwritable = lib_stralloc("no/such/dir/out.txt");
    // The capture works on the descriptor, so it also catches a message written by the child
    // before it gives up.
    testing::internal::CaptureStdout();
    EXPECT_EQ(spawn({ "echo", "x" }, &unwritable), 255);
    std::string logged = testing::internal::GetCapturedStdout();
    lib_free(unwritable);
    EXPECT_NE(logged.find("freopen(\"no/such/dir/out.txt\") failed: "), std::string::npos);
}

/* Both outputs arrive whole however the program mixes them, past what a
   pipe holds; a sink that stops taking ends a program that goes on writing
   there, and the run still returns. */
TEST(Spawn, PipedOutputReachesTheSinks)
{
    // Context shared by both sinks. With the default `stop_after` the output sink keeps accepting
    // data; with 1 it refuses as soon as the first byte has arrived.
    struct taken {
        std::string out, err;
        size_t stop_after = SIZE_MAX;
    };
    auto to_out = [](const void *data, size_t n, void *context) {
        taken *t = static_cast<taken *>(context);
        t->out.append(static_cast<const char *>(data), n);
        return t->out.size() < t->stop_after;
    };
    auto to_err = [](const void *data, size_t n, void *context) {
        static_cast<taken *>(context)->err.append(static_cast<const char *>(data), n);
        return true;
    };
    auto run = [&](std::vector<std::string> args, taken *t) {
        std::vector<char *> argv;
        for (std::string &a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        return archdep_spawn_piped(args[0].c_str(), argv.data(), to_out, to_err, t);
    };
    taken t;
    EXPECT_EQ(run({ "vizo-no-such-program-anywhere" }, &t), 255);
    EXPECT_EQ(run({ "sh", "-c", "exit 3" }, &t), 3);
    // `t` served both runs, so neither added any output, and the next run starts from empty
    // strings.
    EXPECT_EQ(t.out + t.err, "");

    /* 200 KB on each stream, in turns of 20 KB */
    EXPECT_EQ(run({ "sh", "-c",
                    "for i in 1 2 3 4 5 6 7 8 9 10; do head -c 20000 /dev/zero | tr '\\0' o; "
                    "head -c 20000 /dev/zero | tr '\\0' e >&2; done" },
                  &t),
              0);
    // 10 rounds of 20000 bytes make 200000 per stream, more than the 64 KiB a Linux pipe holds by
    // default. Draining one stream to its end before reading the other would leave the child
    // blocked on the full one.
    EXPECT_EQ(t.out, std::string(200000, 'o'));
    EXPECT_EQ(t.err, std::string(200000, 'e'));

    taken stop;
    stop.stop_after = 1;
    // `exec` replaces the shell with yes, so the status is that of the writer itself and not a
    // shell's translation of it. Only a lower bound on the size is checked, since the first chunk
    // may be of any length.
    EXPECT_EQ(run({ "sh", "-c", "exec yes" }, &stop), -1);
    EXPECT_GE(stop.out.size(), 1u);
}

TEST(TemporaryFiles, DistinctNamesCreatedExclusively)
{
    TestDir dir;
    InDir in(dir.path());
    // The number follows the four letters of "vizo" and std::stoi stops at the dot: after
    // "vizo12.tmp" the occupied name is "vizo13.tmp".
    std::string n1 = take(archdep_tmpnam());
    EXPECT_EQ(n1.find('/'), std::string::npos);
    /* Someone else's file with the next name: it is skipped, never opened. */
    std::string taken = "vizo" + std::to_string(std::stoi(n1.substr(4)) + 1) + ".tmp";
    dir.write(taken, "theirs");
    char *n2 = nullptr;
    FILE *f = archdep_mkstemp_fd(&n2, "w+");
    ASSERT_NE(f, nullptr);
    std::string name2 = take(n2);
    EXPECT_NE(name2, n1);
    EXPECT_NE(name2, taken);
    EXPECT_EQ(dir.read(taken), "theirs");
    struct stat st;
    ASSERT_EQ(stat(name2.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::fclose(f);
}

TEST(Paths, HomeDirectoryAndDefaultNames)
{
    TestDir dir;
    InDir in(dir.path());
    EXPECT_STREQ(archdep_home_path(), ".");
    EXPECT_EQ(take(archdep_default_resource_file_name()), "./.vizo/ridori");
    EXPECT_EQ(take(archdep_default_fliplist_file_name()), "./.vizo/fliplist-C64.kfl");
    EXPECT_EQ(take(archdep_default_autostart_disk_image_file_name()), "./.vizo/autostart-C64.d64");
    EXPECT_EQ(take(archdep_make_backup_filename("ridori")), "ridori~");
    EXPECT_EQ(archdep_path_is_relative("a/b"), 1);
    EXPECT_EQ(archdep_path_is_relative("/a"), 0);
    EXPECT_EQ(archdep_path_is_relative(nullptr), 0);
    char *p = nullptr;
    archdep_expand_path(&p, "x.d64");
    char cwd[4096];
    // Compared with getcwd and not with dir.path(), as the two differ when the temporary folder is
    // reached through a symbolic link.
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(take(p), std::string(cwd) + "/x.d64");

    /* Saving the settings the first time creates ".vizo" private. */
    struct stat st;
    // The directory must not exist yet: building the default names above has not made it, and the
    // mode checked below is then the one the save gave it.
    ASSERT_NE(stat(".vizo", &st), 0);
    resources_init("C64");
    ASSERT_EQ(resources_save(nullptr), 0);
    resources_shutdown();
    ASSERT_EQ(stat(".vizo", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(dir.read(".vizo/ridori"), "[C64]\n\n");
}

TEST(Paths, BootPathOfARelativeProgramName)
{
    TestDir dir;
    InDir in(dir.path());
    // Only the directory is made, no program file in it. The boot path drops the file name and
    // folds "bin/..", so "./bin/../bin/vizo" gives "<cwd>/bin".
    ASSERT_EQ(mkdir("bin", 0755), 0);
    char arg0[] = "./bin/../bin/vizo";
    char *argv[] = { arg0, nullptr };
    int argc = 1;
    archdep_init(&argc, argv);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(std::string(archdep_boot_path()), std::string(cwd) + "/bin");
    EXPECT_EQ(take(archdep_program_name()), "vizo");
    std::string def = archdep_default_sysfile_pathlist("C64");
    // The colons pin whole entries and their order: the user's directory comes directly before the
    // one beside the program.
    EXPECT_NE(def.find(":./.vizo/C64:" + std::string(cwd) + "/bin/C64:"), std::string::npos);
    EXPECT_NE(def.find("/DRIVES:"), std::string::npos);
    // "/PRINTER" is 8 characters long, so this is the very end of the list.
    EXPECT_EQ(def.substr(def.size() - 8), "/PRINTER");
    archdep_shutdown();
}

TEST(Signals, FaultEndsAtOnceWithTheMessage)
{
    // The last argument is matched against standard error only, and an empty pattern accepts
    // anything there. The text on standard output therefore needs the fork below.
    EXPECT_EXIT(
        {
            signals_init(0);
            std::raise(SIGSEGV);
        },
        testing::ExitedWithCode(255), "");
    /* The message goes to standard output; check it through a pipe. */
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    if (child == 0) {
        dup2(fds[1], STDOUT_FILENO);
        signals_init(0);
        std::raise(SIGBUS);
        // Reached only if the handler returns; status 0 would then fail the check for 255.
        _exit(0);
    }
    // While the parent keeps its own write end open, a child that dies silently would leave the
    // read below waiting for ever.
    close(fds[1]);
    char buf[64] = {};
    ssize_t n = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_GT(n, 0);
    EXPECT_EQ(std::string(buf), "Received signal " + std::to_string(SIGBUS) + ".\n");
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 255);
}

TEST(Signals, InterruptIsActedUponAtTheSafePoint)
{
    /* A request to end is a success; a hang-up is not. */
    const struct {
        int signo;
        int status;
    } rows[] = { { SIGTERM, 0 }, { SIGINT, 0 }, { SIGHUP, 255 } };
    // _Exit(3) differs from both expected statuses, so a signals_check that returned would show up
    // as a failure.
    for (const auto &r : rows) {
        SCOPED_TRACE(r.signo);
        EXPECT_EXIT(
            {
                signals_init(0);
                std::raise(r.signo);
                std::printf("still running\n");
                std::fflush(stdout);
                signals_check();
                std::printf("not reached\n");
                std::fflush(stdout);
                std::_Exit(3);
            },
            testing::ExitedWithCode(r.status), "");
    }
}

TEST(Console, ReadsLinesAndEmptyAtTheEnd)
{
    TestDir dir;
    dir.write("in", "r 1000\r\nx");
    FILE *in = std::fopen(dir.file("in").c_str(), "r");
    console_t *c = console_open("monitor");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->console_xres, 80u);
    EXPECT_EQ(c->console_yres, 25u);
    mon_input = in;
    testing::internal::CaptureStdout();
    // The line end is cut off whether it is CR LF or missing altogether, as after "x". At the end
    // of input the result is an empty string and not null.
    EXPECT_EQ(take(console_in(c, "(C:$e5cf) ")), "r 1000");
    EXPECT_EQ(take(console_in(c, "> ")), "x");
    EXPECT_EQ(take(console_in(c, "> ")), "");
    // Each call writes its prompt, including the one that finds no more input, hence "> " twice.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "(C:$e5cf) > > ");
    console_close(c);
    std::fclose(in);
}

TEST(Paths, GzipNames)
{
    struct Row {
        const char *name;
        int gzip;
    };
    const Row rows[] = {
        { "game.d64.gz", 1 }, { "GAME.D64.GZ", 1 }, { "game.z", 1 }, { "game.Z", 1 },
        { "game.d6z", 1 }, { "game.D6Z", 1 }, { "game.d64", 0 }, { "game.zip", 0 },
        { "gz", 0 }, { "game.tgz", 1 },
    };
    // No such files exist: the answer comes from the name alone, without regard to case. "gz" has
    // no dot and so no extension.
    for (const Row &r : rows) {
        EXPECT_EQ(archdep_file_is_gzip(r.name), r.gzip) << r.name;
    }
}

/* Sizes past 2 and 4 GiB come out whole (sparse files, no disk space),
   a folder is one, a missing name gives -1 with both zero. */
TEST(Stat, SizesPastFourGigabytesFoldersAndMissingNames)
{
    TestDir dir;
    struct Row {
        const char *name;
        uint64_t size;
    };
    // Sizes that break in narrow types: 3 GiB is negative as a signed 32-bit number, 4 GiB is cut
    // to 0 in 32 bits, and the last one would come out as 1073741825.
    const Row rows[] = {
        { "empty", 0 },
        { "three-gib", 3ull << 30 },
        { "four-gib", 4ull << 30 },
        { "five-gib-and-one", (5ull << 30) + 1 },
    };
    for (const Row &r : rows) {
        dir.write(r.name, "");
        ASSERT_EQ(truncate(dir.file(r.name).c_str(), (off_t)r.size), 0) << r.name;
        // Both start at the wrong value, so a call that leaves them untouched fails.
        uint64_t len = 1;
        unsigned int isdir = 1;
        EXPECT_EQ(archdep_stat(dir.file(r.name).c_str(), &len, &isdir), 0) << r.name;
        EXPECT_EQ(len, r.size) << r.name;
        EXPECT_EQ(isdir, 0u) << r.name;
    }
    uint64_t len = 1;
    unsigned int isdir = 0;
    EXPECT_EQ(archdep_stat(dir.path().c_str(), &len, &isdir), 0);
    EXPECT_EQ(isdir, 1u);
    len = isdir = 1;
    EXPECT_EQ(archdep_stat(dir.file("missing").c_str(), &len, &isdir), -1);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(isdir, 0u);
}
