/*
 * Checks the command line parser against a small option table whose entries either call a
 * recording function or set a resource. The fixture builds the resource registry and the option
 * list afresh for each test, and parse() turns a list of strings into argc and argv, runs the
 * parser and gathers its return code, leftover arguments and standard error. What the parser did
 * shows up in the file-level variables, which the setters and the recorder write and the tests
 * read. The last test stands apart and looks up texts by number, with no fixture.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmdline.h"
#include "lib.h"
#include "resources.h"
#include "translate.h"
#include "util.h"

namespace {

// The tables below hand out the address of this variable and of autostart, so a test can read a
// setting straight from here after a parse.
int drive_type;
char *autostart;
// One entry per call of record(), in call order; SetUp and the row loop empty it.
std::vector<std::string> calls;

int set_drive_type(int v, void *)
{
    drive_type = v;
    return 0;
}
int set_autostart(const char *v, void *)
{
    util_string_set(&autostart, v);
    return 0;
}
// Logs the argument together with the extra pointer as a number, so one function can stand behind
// several options and the log still tells which one ran: -8 with bad gives bad@8. A null parameter
// is logged as (none), and the word bad returns -1 to act out a callback that refuses its
// argument.
int record(const char *param, void *extra)
{
    calls.push_back(std::string(param != nullptr ? param : "(none)") + "@" + std::to_string((long)extra));
    return param != nullptr && std::string(param) == "bad" ? -1 : 0;
}

const resource_int_t ints[] = {
    { "DriveType", 0, RES_EVENT_NO, nullptr, &drive_type, set_drive_type, nullptr },
    RESOURCE_INT_LIST_END
};
const resource_string_t strings[] = {
    { "AutostartName", "", RES_EVENT_NO, nullptr, &autostart, set_autostart, nullptr },
    RESOURCE_STRING_LIST_END
};

// The order matters to HelpTexts, which asks for entries by index and expects the help text in
// this sequence. The names overlap: -autostart is a whole name and also the beginning of two
// longer ones, and one pair differs only in its first character.
const cmdline_option_t options[] = {
    { "-autostart", CALL_FUNCTION, 1, record, (void *)1, nullptr, nullptr,
      USE_PARAM_ID, USE_DESCRIPTION_ID, IDCLS_P_NAME, IDCLS_ATTACH_AND_AUTOSTART, nullptr, nullptr },
    { "-8", CALL_FUNCTION, 1, record, (void *)8, nullptr, nullptr,
      USE_PARAM_STRING, USE_DESCRIPTION_STRING, 0, 0, "<name>", "Attach <name> as a disk image in drive #8" },
    { "-autostartwithcolon", SET_RESOURCE, 0, nullptr, nullptr, "DriveType", (resource_value_t)1,
      USE_PARAM_STRING, USE_DESCRIPTION_STRING, 0, 0, nullptr, "With colon" },
    { "+autostartwithcolon", SET_RESOURCE, 0, nullptr, nullptr, "DriveType", (resource_value_t)0,
      USE_PARAM_STRING, USE_DESCRIPTION_STRING, 0, 0, nullptr, "Without colon" },
    { "-autostartprgmode", SET_RESOURCE, 1, nullptr, nullptr, "DriveType", nullptr,
      USE_PARAM_STRING, USE_DESCRIPTION_STRING, 0, 0, "<mode>", "Mode" },
    { "-name", SET_RESOURCE, 1, nullptr, nullptr, "AutostartName", nullptr,
      USE_PARAM_STRING, USE_DESCRIPTION_ID, 0, IDCLS_UNUSED, nullptr, nullptr },
    { "-flag", CALL_FUNCTION, 0, record, (void *)5, nullptr, nullptr,
      USE_PARAM_STRING, USE_DESCRIPTION_STRING, 0, 0, nullptr, "A switch" },
    CMDLINE_LIST_END
};

// Kept apart from options so that the count of 7 in HelpTexts holds. Both entries set the same
// resource as -autostartprgmode and differ from it in their parameter text: <0-8> goes with a
// refused 9 and <percent> with a refused -50, while <mode> lets -3 through.
const cmdline_option_t ranged_options[] = {
    { "-range", SET_RESOURCE, 1, nullptr, nullptr, "DriveType", nullptr,
      USE_PARAM_STRING, USE_DESCRIPTION_STRING, 0, 0, "<0-8>", "A ranged number" },
    { "-percent", SET_RESOURCE, 1, nullptr, nullptr, "DriveType", nullptr,
      USE_PARAM_STRING, USE_DESCRIPTION_STRING, 0, 0, "<percent>", "A percentage" },
    CMDLINE_LIST_END
};

struct Parsed {
    int rc;
    // Filled only when rc is 0; after a failed parse it stays empty.
    std::vector<std::string> left;
    std::string err;
};

Parsed parse(std::vector<std::string> args)
{
    // The program name goes in before the pointers are taken, since an insertion moves the strings
    // and would leave earlier pointers stale.
    args.insert(args.begin(), "vizo");
    std::vector<char *> argv;
    for (std::string &a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    int argc = static_cast<int>(args.size());
    testing::internal::CaptureStderr();
    Parsed p;
    p.rc = cmdline_parse(&argc, argv.data());
    p.err = testing::internal::GetCapturedStderr();
    // After a successful parse argc counts the leftovers without the program name, hence the <=
    // bound: for "a b" it goes in as 3 and comes back as 2, and argv[1] and argv[2] are collected.
    for (int i = 1; i <= argc && p.rc == 0; i++) {
        p.left.push_back(argv[i]);
    }
    return p;
}

class Options : public testing::Test {
protected:
    // Registration comes before resources_set_defaults(), which then runs the setters and brings
    // drive_type back to 0 whatever the previous test left in it.
    void SetUp() override
    {
        resources_init("C64");
        resources_register_int(ints);
        resources_register_string(strings);
        resources_set_defaults();
        cmdline_init();
        cmdline_register_options(options);
        calls.clear();
    }
    void TearDown() override
    {
        cmdline_shutdown();
        resources_shutdown();
        util_string_set(&autostart, nullptr);
    }
};

} // namespace

TEST_F(Options, PrefixMatchingAndMessages)
{
    struct Row {
        std::vector<std::string> args;
        int rc;
        std::string err;
        std::vector<std::string> calls;
        std::vector<std::string> left;
    };
    // -autos begins three names and is ambiguous, while -autostart fits one name exactly and wins
    // over the longer ones. -autostartw is short for a single name, because the other candidate
    // starts with a plus sign. Parsing ends at the first word that is no option, so "-8 y" after
    // "file" stays in the leftovers.
    const std::vector<Row> rows = {
        { { "-autos", "x" }, -1, "Option '-autos' is ambiguous.\n", {}, {} },
        { { "-autostart", "x.d64" }, 0, "", { "x.d64@1" }, {} },
        { { "-autostartw" }, 0, "", {}, {} },
        { { "-8" }, -1, "Option '-8' requires a parameter.\n", {}, {} },
        { { "-fl" }, 0, "", { "(none)@5" }, {} },
        { { "-badopt" }, -1, "Unknown option '-badopt'.\n", {}, {} },
        { { "-" }, -1, "Invalid option '-'.\n", {}, {} },
        { { "+" }, -1, "Invalid option '+'.\n", {}, {} },
        { { "-8", "bad" }, -1, "Argument 'bad' not valid for option `-8'.\n", { "bad@8" }, {} },
        { { "-8", "-flag" }, 0, "", { "-flag@8" }, {} },   /* the argument is taken as it stands */
        { { "--", "-flag", "b" }, 0, "", {}, { "-flag", "b" } },
        { { "-flag", "file", "-8", "y" }, 0, "", { "(none)@5" }, { "file", "-8", "y" } },
        { { "a", "b" }, 0, "", {}, { "a", "b" } },
    };
    for (const Row &r : rows) {
        // The rows share one SetUp, so the log has to be emptied by hand or a row would see the
        // calls of the rows before it.
        calls.clear();
        Parsed p = parse(r.args);
        std::string trace;
        for (const std::string &a : r.args) {
            trace += a + " ";
        }
        SCOPED_TRACE(trace);
        EXPECT_EQ(p.rc, r.rc);
        EXPECT_EQ(p.err, r.err);
        EXPECT_EQ(calls, r.calls);
        if (r.rc == 0) {
            EXPECT_EQ(p.left, r.left);
        }
    }
}

TEST_F(Options, SettingsFromOptionsLaterWins)
{
    // DriveType is set to 1 by the first option and to 7 by the last, which is abbreviated here.
    // Options are applied from left to right, so 7 and the second name remain.
    Parsed p = parse({ "-autostartwithcolon", "-name", "first", "-name", "second", "-autostartp", "7" });
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(drive_type, 7);
    EXPECT_STREQ(autostart, "second");
    p = parse({ "+autostartwithcolon" });
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(drive_type, 0);
}

TEST_F(Options, IntegerArgumentsMustBeWholeNumbersInRange)
{
    // Adds to the table from SetUp instead of replacing it, as the rows use options from both.
    cmdline_register_options(ranged_options);
    // A leading blank and a minus sign are accepted, but trailing letters, an empty text and a
    // number too large for a 32-bit int, such as 99999999999, are refused.
    const struct {
        const char *option, *arg;
        bool ok;
        int value;
    } rows[] = {
        { "-autostartprgmode", "42", true, 42 },
        { "-autostartprgmode", " -3", true, -3 },
        { "-autostartprgmode", "abc", false, 0 },
        { "-autostartprgmode", "12x", false, 0 },
        { "-autostartprgmode", "", false, 0 },
        { "-autostartprgmode", "99999999999", false, 0 },
        { "-range", "0", true, 0 },
        { "-range", "8", true, 8 },
        { "-range", "9", false, 0 },
        { "-range", "-1", false, 0 },
        { "-percent", "250", true, 250 },
        { "-percent", "0", true, 0 },
        { "-percent", "-50", false, 0 },
        { "-name", "12x", true, 0 },     /* a string setting takes any text */
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(r.option) + " '" + r.arg + "'");
        // No row sets 1234, so finding it again after a refusal shows that nothing was stored.
        drive_type = 1234;
        Parsed p = parse({ r.option, r.arg });
        if (r.ok) {
            EXPECT_EQ(p.rc, 0);
            EXPECT_EQ(p.err, "");
            if (std::string(r.option) != "-name") {
                EXPECT_EQ(drive_type, r.value);
            }
        } else {
            EXPECT_EQ(p.rc, -1);
            EXPECT_EQ(p.err, std::string("Argument '") + r.arg + "' not valid for option `"
                                 + r.option + "'.\n");
            EXPECT_EQ(drive_type, 1234);   /* the setting is not touched */
        }
    }
}

TEST_F(Options, HelpTexts)
{
    ASSERT_EQ(cmdline_get_num_options(), 7);
    EXPECT_STREQ(cmdline_options_get_param(0), "<name>");
    EXPECT_STREQ(cmdline_options_get_description(0), "Attach and autostart tape/disk image <name>");
    EXPECT_STREQ(cmdline_options_get_param(1), "<name>");
    // Entry 5 is -name, whose description is looked up by IDCLS_UNUSED, and that id has no text.
    EXPECT_EQ(cmdline_options_get_description(5), nullptr);
    char *s = cmdline_options_string();
    std::string text = s;
    lib_free(s);
    // Only the part ahead of -autostartprgmode is compared, which covers the first four entries.
    EXPECT_EQ(text.substr(0, text.find("-autostartprgmode")),
              "\n-autostart <name>\n\tAttach and autostart tape/disk image <name>\n"
              "-8 <name>\n\tAttach <name> as a disk image in drive #8\n"
              "-autostartwithcolon\n\tWith colon\n"
              "+autostartwithcolon\n\tWithout colon\n");
}

TEST(Translate, TheTextTable)
{
    EXPECT_EQ(translate_text(IDCLS_UNUSED), nullptr);
    EXPECT_STREQ(translate_text(IDCLS_SHOW_COMMAND_LINE_OPTIONS),
                 "Show a list of the available options and exit normally");
    EXPECT_EQ(translate_text(12345), nullptr);
    // Id 0 yields an error text instead of null and prints a message besides. The capture starts
    // just before the call so that it holds this message alone.
    testing::internal::CaptureStdout();
    EXPECT_STREQ(translate_text(0), "ID 0 translate error");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "TRANSLATE ERROR: ID 0 was requested.\n");
}
