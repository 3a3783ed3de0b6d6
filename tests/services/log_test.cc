/*
 * Checks the log's line prefixes, its held lines, its channel numbers and the choice of its output
 * stream. Channels are opened by name, and messages go to a file that is read back or to a
 * captured standard output. The log is one state shared by the whole process, so a test that hands
 * it a temporary stream closes the channels and gives it stdout before it closes that stream.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cmdline.h"
#include "log.h"
#include "resources.h"
#include "testdir.h"

namespace {

// Flushes and rewinds before reading, so everything written so far is returned and the stream is
// left at its end. c is an int so that EOF stays distinct from a byte 0xff.
std::string read_stream(FILE *f)
{
    std::fflush(f);
    std::rewind(f);
    std::string s;
    for (int c; (c = std::fgetc(f)) != EOF;) {
        s.push_back(static_cast<char>(c));
    }
    return s;
}

} // namespace

TEST(Log, PrefixesByChannelAndLevel)
{
    FILE *f = std::tmpfile();
    ASSERT_EQ(log_init_with_fd(f), 0);
    log_t sound = log_open("Sound");
    log_t drive = log_open("Drive");
    log_t empty = log_open("");

    struct Row {
        int rc;
        const char *line;
    };
    // The elements of a braced list are evaluated from left to right, so the lines are written in
    // row order before the loop starts. LOG_PLAIN, a channel with an empty name and log_debug()
    // get neither a channel name nor a level word.
    const Row rows[] = {
        { log_warning(sound, "text %d", 1), "Sound: Warning - text 1\n" },
        { log_error(drive, "bad %s", "thing"), "Drive: Error - bad thing\n" },
        { log_message(drive, "ok"), "Drive: ok\n" },
        { log_error(LOG_PLAIN, "plain %.1f", 2.5), "plain 2.5\n" },
        { log_warning(empty, "no name"), "no name\n" },
        { log_debug("debug"), "debug\n" },
    };
    std::string expected;
    for (const Row &r : rows) {
        EXPECT_EQ(r.rc, 0);
        expected += r.line;
    }
    // A discarded message and one to a channel number that was not opened both return -1, and the
    // comparison after them shows that neither reached the file.
    EXPECT_EQ(log_message(LOG_DISCARD, "dropped"), -1);
    EXPECT_EQ(log_message(42, "not open"), -1);
    EXPECT_EQ(read_stream(f), expected);
    log_close_all();
    EXPECT_EQ(log_message(sound, "after close"), -1);
    /* The log keeps its stream: hand it one that outlives this test. */
    log_init_with_fd(stdout);
    std::fclose(f);
}

TEST(Log, HeldLinesAreWrittenInOrderOrDropped)
{
    FILE *f = std::tmpfile();
    ASSERT_EQ(log_init_with_fd(f), 0);
    log_t tape = log_open("Tape");
    // The dropping pass runs first, and the file must end up with a single set of these lines, the
    // one from the second pass.
    for (bool write : { false, true }) {
        log_hold();
        log_message(tape, "one %d", 1);
        log_error(tape, "first `%s'", "a.tap");
        log_error(LOG_PLAIN, "second");
        log_message(tape, "last");
        // Hands back the last error held, without channel or level, whether the lines are written
        // or dropped. The caller frees the text.
        char *error = log_release(write);
        ASSERT_NE(error, nullptr);
        EXPECT_STREQ(error, "second");
        std::free(error);
    }
    log_hold();
    log_message(tape, "no error");
    // With no error among the held lines the result is null. The hold has ended too, so the next
    // message goes straight to the file.
    EXPECT_EQ(log_release(false), nullptr);
    log_message(tape, "after");
    EXPECT_EQ(read_stream(f), "Tape: one 1\nTape: Error - first `a.tap'\nsecond\nTape: last\nTape: after\n");
    log_close_all();
    log_init_with_fd(stdout);
    std::fclose(f);
}

TEST(Log, ChannelSlotsAreReused)
{
    log_t a = log_open("A");
    log_t b = log_open("B");
    log_t c = log_open("C");
    // The numbers follow on only when earlier channels leave no gap, so a test that opens channels
    // should close them again.
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(c, a + 2);
    EXPECT_EQ(log_close(b), 0);
    EXPECT_EQ(log_close(b), -1);
    EXPECT_EQ(log_open("D"), b);
    log_close_all();
}

/* Only a process whose log never had a stream shows this: the check runs
   in a fresh copy of the test program. */
TEST(Log, BeforeTheStreamLinesGoToStandardOutput)
{
    // The child checks its own output and reports by exit status: 0 for a match, 1 after printing
    // the text it got to standard error. A message of two lines is expected to carry the channel
    // and level on both.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            log_t drive = log_open("Drive");
            testing::internal::CaptureStdout();
            log_message(LOG_PLAIN, "\nExiting...");
            log_warning(drive, "one\ntwo");
            log_message(LOG_PLAIN, "float %.2f", 1.5);
            std::string out = testing::internal::GetCapturedStdout();
            const char *expected = "\nExiting...\nDrive: Warning - one\nDrive: Warning - two\nfloat 1.50\n";
            if (out != expected) {
                std::fprintf(stderr, "got \"%s\"", out.c_str());
                std::_Exit(1);
            }
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
}

TEST(Log, UnwritableLogFileKeepsStandardOutput)
{
    resources_init("C64");
    cmdline_init();
    ASSERT_EQ(log_resources_init(), 0);
    ASSERT_EQ(log_cmdline_options_init(), 0);
    ASSERT_EQ(resources_set_defaults(), 0);

    TestDir dir;
    std::string bad = dir.file("no/such/dir/vizo.log");
    char *argv[] = { const_cast<char *>("vizo"), const_cast<char *>("-logfile"), bad.data(), nullptr };
    int argc = 3;
    ASSERT_EQ(resources_set_string("LogFileName", bad.c_str()), 0);
    // The setting is accepted although the directories do not exist; log_init() is the call that
    // reports the failure. The same path on the command line is accepted too, and messages keep
    // going to standard output.
    EXPECT_EQ(log_init(), -1);
    ASSERT_EQ(cmdline_parse(&argc, argv), 0);

    testing::internal::CaptureStdout();
    log_message(LOG_PLAIN, "still here");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "still here\n");

    /* To a file, and back to the default stream. */
    std::string good = dir.file("vizo.log");
    // A changed name takes effect at once, with no further log_init(), and the empty name leads
    // back to standard output.
    ASSERT_EQ(resources_set_string("LogFileName", good.c_str()), 0);
    log_message(LOG_PLAIN, "in the file");
    ASSERT_EQ(resources_set_string("LogFileName", ""), 0);
    testing::internal::CaptureStdout();
    log_message(LOG_PLAIN, "back");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "back\n");
    EXPECT_EQ(dir.read("vizo.log"), "in the file\n");

    // Taken down in the reverse order of the set-up.
    log_resources_shutdown();
    cmdline_shutdown();
    resources_shutdown();
}
