/*
 * Checks the registry of named settings: setting and reading by name, defaults, the configuration
 * file, change callbacks and the event form of settings. Two tables tie each name to a variable
 * and a setter in this file, so a test can change a setting through the registry and look at the
 * variable directly. The fixture registers both tables and applies the defaults before each test,
 * and gives it a directory for its files. At the end a replacement for the event recorder collects
 * what the registry sends out, and the test plays those events back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "lib.h"
#include "log.h"
#include "resources.h"
#include "testdir.h"
#include "util.h"

namespace {

int speed, warp, refuse_me;
char *name_value, *path_value;
// Counts refused calls as well, since set_speed() raises it before it looks at the value.
int speed_calls;

// A negative value is refused before anything is stored, so the old speed stays.
int set_speed(int v, void *)
{
    speed_calls++;
    if (v < 0) {
        return -1;
    }
    speed = v;
    return 0;
}
int set_warp(int v, void *)
{
    warp = v;
    return 0;
}
// Accepts only 0. The default 0 in the table below passes, while a default of 1 makes the whole
// run of defaults fail.
int set_refuse(int v, void *)
{
    if (v != 0) {
        return -1;
    }
    refuse_me = v;
    return 0;
}
int set_name(const char *v, void *)
{
    util_string_set(&name_value, v);
    return 0;
}
int set_path(const char *v, void *)
{
    util_string_set(&path_value, v);
    return 0;
}

// The order is also the order of the lines in a saved section, which section() repeats. The three
// entries differ in their event kind: Speed is carried in the event-safe list, WarpMode is forced
// to its strict value 0, and Refuse takes no part.
const resource_int_t ints[] = {
    { "Speed", 100, RES_EVENT_SAME, nullptr, &speed, set_speed, nullptr },
    { "WarpMode", 0, RES_EVENT_STRICT, (resource_value_t)0, &warp, set_warp, nullptr },
    { "Refuse", 0, RES_EVENT_NO, nullptr, &refuse_me, set_refuse, nullptr },
    RESOURCE_INT_LIST_END
};

const resource_string_t strings[] = {
    { "Name", "factory", RES_EVENT_NO, nullptr, &name_value, set_name, nullptr },
    { "Path", "", RES_EVENT_NO, nullptr, &path_value, set_path, nullptr },
    RESOURCE_STRING_LIST_END
};

class Settings : public testing::Test {
protected:
    void SetUp() override
    {
        resources_init("C64");
        ASSERT_EQ(resources_register_int(ints), 0);
        ASSERT_EQ(resources_register_string(strings), 0);
        ASSERT_EQ(resources_set_defaults(), 0);
        // Applying the defaults has already run set_speed(), so the count starts over here.
        speed_calls = 0;
    }
    void TearDown() override
    {
        resources_shutdown();
        util_string_set(&name_value, nullptr);
        util_string_set(&path_value, nullptr);
    }
    // Builds the section that a save should write from the current variables: integers first, then
    // strings in quotes, then a blank line. Refuse is a fixed 0 because its setter allows nothing
    // else. Both strings must be non-null, as they are joined to a std::string.
    std::string section() const
    {
        return "[C64]\nSpeed=" + std::to_string(speed) + "\nWarpMode=" + std::to_string(warp)
               + "\nRefuse=0\nName=\"" + name_value + "\"\nPath=\"" + path_value + "\"\n\n";
    }
    TestDir dir;
};

} // namespace

TEST_F(Settings, SetAndGetByNameIgnoringCase)
{
    EXPECT_EQ(resources_set_int("sPEED", 50), 0);
    EXPECT_EQ(speed, 50);
    EXPECT_EQ(resources_set_int("Speed", 50), 0);
    EXPECT_EQ(speed_calls, 2);               /* the setter runs also for an unchanged value */
    EXPECT_EQ(resources_set_int("Speed", -1), -1);
    EXPECT_EQ(speed, 50);
    // A setter call of the wrong type fails in both directions; a text for an integer has to go
    // through resources_set_value_string().
    EXPECT_EQ(resources_set_int("Name", 1), -1);
    EXPECT_EQ(resources_set_string("Speed", "1"), -1);
    // Leading blanks are skipped and reading stops at the first letter, so this gives 42. Loading
    // from a file is stricter and refuses a value like 50x.
    EXPECT_EQ(resources_set_value_string("Speed", "  42abc"), 0);
    EXPECT_EQ(speed, 42);
    EXPECT_EQ(resources_set_value_string("NAME", "text"), 0);
    EXPECT_STREQ(name_value, "text");

    int v = 0;
    const char *s = nullptr;
    EXPECT_EQ(resources_get_int("speed", &v), 0);
    EXPECT_EQ(v, 42);
    EXPECT_EQ(resources_get_string("name", &s), 0);
    EXPECT_STREQ(s, "text");
    // The default stays available after the value has been changed to another text.
    EXPECT_EQ(resources_get_default_value("Name", &s), 0);
    EXPECT_STREQ(s, "factory");

    // Receives the value after the toggle; -1 is neither of the two possible results.
    int toggled = -1;
    EXPECT_EQ(resources_toggle("WarpMode", &toggled), 0);
    EXPECT_EQ(toggled, 1);
    EXPECT_EQ(warp, 1);
    EXPECT_EQ(resources_query_type("Path"), RES_STRING);
    EXPECT_EQ(resources_query_type("Nothing"), -1);

    // The messages are compared as one text, so the order of these four calls has to match the
    // order of the expected lines.
    testing::internal::CaptureStdout();
    EXPECT_EQ(resources_set_int("Nothing", 1), -1);
    EXPECT_EQ(resources_get_int("Nothing", &v), -1);
    EXPECT_EQ(resources_get_int("Name", &v), -1);
    EXPECT_EQ(resources_toggle("Nothing", nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Trying to assign value to unknown resource `Nothing'.\n"
              "Trying to read value from unknown resource `Nothing'.\n"
              "Unknown resource type for `Name'\n"
              "Trying to toggle boolean value of unknown resource `Nothing'.\n");
}

TEST_F(Settings, HashKeysFromLowerCasedNames)
{
    EXPECT_EQ(resources_calc_hash_key(""), 0u);
    EXPECT_EQ(resources_calc_hash_key("a"), 97u);
    // Each further character is shifted one bit more: 97 ^ 196 is 165, which already fits the ten
    // bits of the mask.
    EXPECT_EQ(resources_calc_hash_key("ab"), (97u ^ (98u << 1)) & 0x3ff);
    EXPECT_EQ(resources_calc_hash_key("Sound"), resources_calc_hash_key("sOUND"));
    /* the eleventh character resets the shift */
    unsigned int key = 0;
    const char *name = "abcdefghijkl";
    unsigned int shift = 0;
    for (const char *p = name; *p; p++) {
        unsigned int c = static_cast<unsigned char>(*p);
        // Ten characters use the shifts 0 to 9. The eleventh goes in unshifted and the twelfth is
        // shifted by 1 again.
        if (shift > 9) {
            key ^= c;
            shift = 1;
        } else {
            key ^= c << shift;
            // From shift 3 on, an eight-bit character can reach beyond bit 9, and the bits pushed
            // out come back in at the bottom. For e, 101 at shift 4, 101 << 4 is 1616; its bit 10
            // is lost to the mask, and 101 >> 6 puts a 1 into bit 0 instead.
            if (shift > 2) {
                key ^= c >> (10 - shift);
            }
            shift++;
        }
    }
    // The mask drops whatever the left shifts put above bit 9.
    EXPECT_EQ(resources_calc_hash_key(name), key & 0x3ff);
}

TEST_F(Settings, DefaultsStopAtARefusingSetter)
{
    static int later;
    // Bad has a default that set_refuse() turns down. Later comes after it and uses set_warp(), so
    // warp would become 7 if the defaults went on past the refusal.
    static const resource_int_t bad[] = {
        { "Bad", 1, RES_EVENT_NO, nullptr, &refuse_me, set_refuse, nullptr },
        { "Later", 7, RES_EVENT_NO, nullptr, &later, set_warp, nullptr },
        RESOURCE_INT_LIST_END
    };
    later = 0;
    ASSERT_EQ(resources_register_int(bad), 0);
    EXPECT_EQ(resources_set_defaults(), -1);
    EXPECT_EQ(warp, 0);

    // An entry without a setter is turned down at registration, and the message names it.
    static const resource_int_t inconsistent[] = {
        { "NoSetter", 0, RES_EVENT_NO, nullptr, &later, nullptr, nullptr },
        RESOURCE_INT_LIST_END
    };
    testing::internal::CaptureStderr();
    EXPECT_EQ(resources_register_int(inconsistent), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Inconsistent resource declaration 'NoSetter'.\n");
}

TEST_F(Settings, RoundTripThroughAFile)
{
    std::string file = dir.file("ridori");
    // Makes a single line of more than 5000 characters with a blank in the middle, so a reader
    // with a short fixed buffer or one that splits at blanks would fail here.
    std::string long_value(5000, 'q');
    long_value[2500] = ' ';
    ASSERT_EQ(resources_set_int("Speed", 250), 0);
    ASSERT_EQ(resources_set_int("WarpMode", 1), 0);
    ASSERT_EQ(resources_set_string("Name", long_value.c_str()), 0);
    ASSERT_EQ(resources_set_string("Path", "with \"quotes\" inside"), 0);
    ASSERT_EQ(resources_save(file.c_str()), 0);

    // Puts the variables back first, so that the values checked below can only come from the file.
    ASSERT_EQ(resources_set_defaults(), 0);
    ASSERT_EQ(speed, 100);
    ASSERT_EQ(resources_load(file.c_str()), 0);
    EXPECT_EQ(speed, 250);
    EXPECT_EQ(warp, 1);
    EXPECT_EQ(std::string(name_value), long_value);
    EXPECT_STREQ(path_value, "with \"quotes\" inside");
}

TEST_F(Settings, OtherSectionsSurviveAndTheBackupHoldsThePreviousFile)
{
    const std::string before = "[VIC20]\nSpeed=1\nSomething=\"x\"\n\n";
    const std::string after = "[PET]\nModel=8032\n\n[PLUS4]\nRam=64\n";
    // The section to be replaced sits between others and holds a name that is not registered.
    // After the save, Obsolete is gone, the new section stands in the same place and the text
    // around it is unchanged byte for byte.
    const std::string old = before + "[C64]\nSpeed=3\nObsolete=1\n\n" + after;
    dir.write("ridori", old);
    std::string file = dir.file("ridori");

    ASSERT_EQ(resources_set_int("Speed", 77), 0);
    ASSERT_EQ(resources_save(file.c_str()), 0);
    EXPECT_EQ(dir.read("ridori"), before + section() + after);
    EXPECT_EQ(dir.read("ridori~"), old);

    // A second save shows that the backup is replaced each time: it now holds the result of the
    // first save, not the oldest file.
    const std::string first = dir.read("ridori");
    ASSERT_EQ(resources_set_int("Speed", 78), 0);
    ASSERT_EQ(resources_save(file.c_str()), 0);
    EXPECT_EQ(dir.read("ridori~"), first);

    /* No section for this machine: appended after everything. */
    dir.write("other", before);
    ASSERT_EQ(resources_save(dir.file("other").c_str()), 0);
    EXPECT_EQ(dir.read("other"), before + section());

    /* A new file gets no backup. */
    ASSERT_EQ(resources_save(dir.file("fresh").c_str()), 0);
    EXPECT_EQ(dir.read("fresh"), section());
    EXPECT_FALSE(util_file_exists(dir.file("fresh~").c_str()));
}

TEST_F(Settings, ValuesAsTheFileGivesThem)
{
    struct Row {
        const char *line;
        const char *name;
        const char *text;   /* expected string value, or null for an integer */
        int int_value;
        int load_rc;
    };
    // Quotes are taken off only when the value starts with one, so abc" keeps its last character,
    // and a lone quote gives an empty text. Blanks after the equals sign belong to a string. An
    // unknown name is skipped with result 0, whereas a line without an equals sign or with a
    // refused value makes the load return -2.
    const Row rows[] = {
        { "Name=\"abc\"", "Name", "abc", 0, 0 },
        { "Name=\"\"", "Name", "", 0, 0 },
        { "Name=\"", "Name", "", 0, 0 },
        { "Name=abc\"", "Name", "abc\"", 0, 0 },
        { "Name=plain", "Name", "plain", 0, 0 },
        { "Name=", "Name", "", 0, 0 },
        { "Name=  spaced", "Name", "  spaced", 0, 0 },
        { "sPeEd=12", "Speed", nullptr, 12, 0 },
        /* an integer takes a whole number only; otherwise it keeps its value */
        { "Speed=letters", "Speed", nullptr, 42, -2 },
        { "Speed=50x", "Speed", nullptr, 42, -2 },
        { "Speed=", "Speed", nullptr, 42, -2 },
        { "Speed=5 ", "Speed", nullptr, 5, 0 },          /* trailing blanks are trimmed */
        { "Speed=+7", "Speed", nullptr, 7, 0 },
        { "Speed=99999999999", "Speed", nullptr, 42, -2 },
        { "Speed=-5", "Speed", nullptr, 42, -2 },       /* refused by the setter */
        { "Speed =5", "Speed", nullptr, 42, 0 },         /* unknown name "Speed " */
        { "no equals sign", "Speed", nullptr, 42, -2 },
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.line);
        ASSERT_EQ(resources_set_defaults(), 0);
        // 42 differs from the default of 100, so a kept value can be told from one that was reset.
        ASSERT_EQ(resources_set_int("Speed", 42), 0);
        // A line of blanks comes before the tested line and must not count as an error; WarpMode=1
        // comes after it to show that the load carries on.
        dir.write("ridori", std::string("[C64]\n   \n") + r.line + "\nWarpMode=1\n");
        testing::internal::CaptureStdout();
        EXPECT_EQ(resources_load(dir.file("ridori").c_str()), r.load_rc);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(warp, 1) << "the line after it is still applied";
        if (r.text != nullptr) {
            const char *v = nullptr;
            resources_get_string(r.name, &v);
            EXPECT_STREQ(v, r.text);
        } else {
            // No row expects -99, so a getter that writes nothing would be noticed.
            int v = -99;
            resources_get_int(r.name, &v);
            EXPECT_EQ(v, r.int_value);
        }
    }
}

TEST_F(Settings, LoadMessagesAndMissingSections)
{
    std::string file = dir.file("ridori");
    // Section names are matched with their case, unlike setting names, so [c64] counts as missing
    // and gives -3. A file that cannot be opened gives -1.
    dir.write("ridori", "[c64]\nSpeed=1\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(resources_load(file.c_str()), -3);
    EXPECT_EQ(speed, 100);
    EXPECT_EQ(resources_load(dir.file("missing").c_str()), -1);

    dir.write("ridori", "[C64]\nSpeed=5\nbroken\nWho=1\nWarpMode=1x\nSpeed=-5\n[PET]\nSpeed=9\n");
    EXPECT_EQ(resources_load(file.c_str()), -2);
    EXPECT_EQ(speed, 5);
    EXPECT_EQ(warp, 0);
    std::string out = testing::internal::GetCapturedStdout();
    // A search limited to position 0 tests for a prefix. The capture runs since the first load, so
    // the text has to open with the message of that load.
    EXPECT_EQ(out.rfind("Reading configuration file `" + file + "'.\n", 0), 0u);
    EXPECT_NE(out.find(file + ": Invalid setting at line 3.\n"), std::string::npos);
    EXPECT_NE(out.find("Unknown resource `Who'."), std::string::npos);
    EXPECT_NE(out.find(file + ": Unknown setting at line 4.\n"), std::string::npos);
    EXPECT_NE(out.find("Cannot assign value to resource `WarpMode'.\n" + file
                       + ": Invalid setting at line 5.\n"),
              std::string::npos);
    EXPECT_NE(out.find("Cannot assign value to resource `Speed'.\n" + file
                       + ": Invalid setting at line 6.\n"),
              std::string::npos);
}

// The file holds one setting per line, so a value with a line break could not be read back as it
// was. It is refused when set, and the old value stays.
TEST_F(Settings, LineBreaksInStringValuesAreRefused)
{
    testing::internal::CaptureStdout();
    EXPECT_LT(resources_set_string("Name", "two\nlines"), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(name_value, "factory");
}

TEST_F(Settings, WrittenItems)
{
    // The name is written as it was registered, not as the caller spelled it, and the second
    // argument is appended as it stands.
    char *s = resources_write_item_to_string("speed", "\n");
    EXPECT_STREQ(s, "Speed=100\n");
    lib_free(s);
    s = resources_write_item_to_string("Name", ";");
    EXPECT_STREQ(s, "Name=\"factory\";");
    lib_free(s);
    // A null string is written with nothing after the equals sign, while an empty one gets a pair
    // of quotes, as section() shows.
    ASSERT_EQ(resources_set_string("Path", nullptr), 0);
    s = resources_write_item_to_string("Path", "\n");
    EXPECT_STREQ(s, "Path=\n");
    lib_free(s);
    testing::internal::CaptureStdout();
    EXPECT_EQ(resources_write_item_to_string("Nothing", "\n"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Trying to save unknown resource 'Nothing'\n");
}

TEST_F(Settings, EventSafeValuesAndCallbacks)
{
    // Static, because the callback is a lambda without captures, as its use as a plain function
    // pointer demands. The count is set to 0 by hand so that a repeated run of the test starts
    // afresh.
    static int calls;
    static std::string last;
    calls = 0;
    auto cb = [](const char *name, void *) {
        calls++;
        last = name != nullptr ? name : "(all)";
    };
    ASSERT_EQ(resources_register_callback("Speed", cb, nullptr), 0);
    EXPECT_EQ(resources_register_callback("Nothing", cb, nullptr), -1);
    resources_set_int("Speed", 3);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(last, "Speed");
    // The setter refuses this value, so the callback is not run and the count stays at 1.
    resources_set_int("Speed", -3);
    EXPECT_EQ(calls, 1);

    resources_set_int("WarpMode", 1);
    // Only the strict setting is put to its fixed value: WarpMode goes back to 0, while Speed
    // keeps 3.
    ASSERT_EQ(resources_set_event_safe(), 0);
    EXPECT_EQ(warp, 0);
    EXPECT_EQ(speed, 3);

    // An event is the name with its ending zero, followed by the value. Speed takes six bytes, so
    // the number starts at offset 6 with its lowest byte first: 321 is 41 01 00 00 in hex.
    BYTE event[16] = "Speed";
    util_int_to_le_buf4(event + 6, 321);
    EXPECT_EQ(resources_set_value_event(event), 0);
    EXPECT_EQ(speed, 321);
}

namespace {

std::vector<std::pair<unsigned int, std::string>> recorded;

} // namespace

// Named for the GNU linker's --wrap option, which sends calls of the wrapped symbol here. The name
// contains the mangled parameter types, so it has to change along with the signature of the
// wrapped function; extern "C" keeps it from being mangled again. The bytes are copied with their
// length, so zeros inside an event are kept, and a null data pointer gives an empty text.
extern "C" void __wrap__Z20event_record_in_listP18event_list_state_sjPvj(struct event_list_state_s *, unsigned int type,
                                                                         void *data, unsigned int size)
{
    recorded.emplace_back(type, std::string(static_cast<const char *>(data), data != nullptr ? size : 0));
}

TEST_F(Settings, EventSafeListCarriesTheSameRelevantSettings)
{
    // Model shares its variable and setter with Name, so the text is checked through name_value.
    static const resource_string_t same_string[] = {
        { "Model", "6581", RES_EVENT_SAME, nullptr, &name_value, set_name, nullptr },
        RESOURCE_STRING_LIST_END
    };
    ASSERT_EQ(resources_register_string(same_string), 0);
    // Four different bytes, so that the byte order in the event shows.
    ASSERT_EQ(resources_set_int("Speed", 0x01020304), 0);
    ASSERT_EQ(resources_set_string("Model", "8580"), 0);
    recorded.clear();
    resources_get_event_safe_list(nullptr);
    // Speed and Model, the two settings marked RES_EVENT_SAME, and then a closing event of type 0.
    // The strict WarpMode and the settings marked RES_EVENT_NO are left out.
    ASSERT_EQ(recorded.size(), 3u);
    EXPECT_EQ(recorded[0].first, 16u);
    EXPECT_EQ(recorded[0].second, std::string("Speed\0\x04\x03\x02\x01", 10));
    EXPECT_EQ(recorded[1].first, 16u);
    // Five letters, a zero, four digits and a zero make 11 bytes; the ending zero of the text is
    // part of the event.
    EXPECT_EQ(recorded[1].second, std::string("Model\0" "8580\0", 11));
    EXPECT_EQ(recorded[2].first, 0u);

    /* Played back, the events set the values again. */
    ASSERT_EQ(resources_set_defaults(), 0);
    resources_set_value_event(recorded[0].second.data());
    resources_set_value_event(recorded[1].second.data());
    EXPECT_EQ(speed, 0x01020304);
    EXPECT_STREQ(name_value, "8580");
}
