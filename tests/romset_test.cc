/*
 * ROM sets: ROM-set files and archives against a small settings registry.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "lib.h"
#include "resources.h"
#include "romset.h"
#include "sysfile.h"
#include "util.h"

namespace fs = std::filesystem;

namespace {

// Runs the ROM-set code on real files in a temporary directory, with a registry that holds two ROM
// names and two membership flags. The string setters record their calls in set_calls, so a test
// can see which settings a load or a select applied, and in which order. The fixture registers the
// resources before it sets the defaults, and empties the archive afterwards. Tests write small
// archive or set files, load them and compare listings, return values and recorded calls.
char *kernal_name = nullptr;
char *basic_name = nullptr;
int romset_kernal = 0;
int romset_basic = 0;
std::vector<std::string> set_calls;

int set_kernal(const char *v, void *)
{
    // The call is recorded even when the value equals the present one, which lets the tests count
    // repeated selections. v must not be null, as it is appended to a std::string.
    set_calls.push_back(std::string("KernalName=") + v);
    util_string_set(&kernal_name, v);
    return 0;
}

int set_basic(const char *v, void *)
{
    set_calls.push_back(std::string("BasicName=") + v);
    util_string_set(&basic_name, v);
    return 0;
}

// One setter serves both flags: the last column of test_ints passes the address of the flag as p.
int set_flag(int v, void *p)
{
    *static_cast<int *>(p) = v;
    return 0;
}

const resource_string_t test_strings[] = {
    { "KernalName", "kernal", RES_EVENT_NO, nullptr, &kernal_name, set_kernal, nullptr },
    { "BasicName", "basic", RES_EVENT_NO, nullptr, &basic_name, set_basic, nullptr },
    RESOURCE_STRING_LIST_END
};

// The flags start unequal, kernal 1 and basic 0, so a saved set file shows whether each flag is
// obeyed.
const resource_int_t test_ints[] = {
    { "RomsetKernalName", 1, RES_EVENT_NO, nullptr, &romset_kernal, set_flag, &romset_kernal },
    { "RomsetBasicName", 0, RES_EVENT_NO, nullptr, &romset_basic, set_flag, &romset_basic },
    RESOURCE_INT_LIST_END
};

// The null pointer ends the list. NoSuchRom is not registered by the fixture, and the expected
// archive texts have no line for it.
const char *list[] = { "KernalName", "BasicName", "NoSuchRom", nullptr };

class Romset : public ::testing::Test {
protected:
    // The working directory changes first because the tests use relative file names. The string
    // and integer tables are registered before resources_set_defaults so that their factory
    // values, such as "kernal", are the ones in force.
    void SetUp() override
    {
        old_cwd = fs::current_path();
        // mkdtemp replaces the X's in place, so the template has to be a writable array.
        char tmpl[] = "/tmp/romsettestXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        fs::current_path(dir);
        resources_init("C64");
        sysfile_resources_init();
        sysfile_init("C64");
        ASSERT_EQ(resources_register_string(test_strings), 0);
        ASSERT_EQ(resources_register_int(test_ints), 0);
        ASSERT_EQ(romset_resources_init(), 0);
        resources_set_defaults();
        romset_init();
        // Drops whatever the defaults recorded, so a test starts with an empty log.
        set_calls.clear();
    }
    void TearDown() override
    {
        // The archive outlives the fixture object, and the tests count sets from zero.
        romset_archive_clear();
        // Leaves the temporary directory before it is removed.
        fs::current_path(old_cwd);
        fs::remove_all(dir);
    }
    static void write(const char *name, const std::string &text)
    {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement and can be loaded at once.
        std::ofstream(name) << text;
    }
    static std::string read(const std::string &name)
    {
        // A missing file also reads as an empty string; a test for an empty file must check
        // separately that it exists.
        std::ifstream f(name);
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }
    fs::path old_cwd;
    fs::path dir;
};

TEST_F(Romset, ArchiveRoundTripAndSelection)
{
    // A new item takes the values in force at that moment, so changing KernalName between the two
    // creations makes the sets differ.
    resources_set_string("KernalName", "jiffy");
    ASSERT_EQ(romset_archive_item_create("fast", list), 0);
    resources_set_string("KernalName", "kernal");
    ASSERT_EQ(romset_archive_item_create("stock", list), 0);
    ASSERT_EQ(romset_archive_get_number(), 2);

    const std::string expect = "fast\n{\n\tKernalName=\"jiffy\"\n\tBasicName=\"basic\"\n}\n"
                               "stock\n{\n\tKernalName=\"kernal\"\n\tBasicName=\"basic\"\n}\n";
    char *text = romset_archive_list();
    EXPECT_EQ(std::string(text), expect);
    lib_free(text);

    // The name has no extension; the file appears as sets.kra.
    ASSERT_EQ(romset_archive_save("sets"), 0);
    EXPECT_EQ(read("sets.kra"), expect);
    romset_archive_clear();
    EXPECT_EQ(romset_archive_get_number(), 0);

    set_calls.clear();
    ASSERT_EQ(romset_archive_load("sets.kra", 1), 0);
    EXPECT_EQ(romset_archive_get_number(), 2);
    // Items are numbered from 0, so with two sets index 2 is the first one past the end and gives
    // null.
    EXPECT_STREQ(romset_archive_get_item(1), "stock");
    EXPECT_EQ(romset_archive_get_item(2), nullptr);
    /* autostart selects the first set of the file */
    EXPECT_EQ(set_calls, (std::vector<std::string> { "KernalName=jiffy", "BasicName=basic" }));

    EXPECT_EQ(romset_archive_item_select("nope"), -1);
    // Deleting the first set moves "stock" down to index 0. A second delete of the same name finds
    // nothing.
    EXPECT_EQ(romset_archive_item_delete("fast"), 0);
    EXPECT_STREQ(romset_archive_get_item(0), "stock");
    EXPECT_EQ(romset_archive_item_delete("fast"), -1);
}

TEST_F(Romset, ArchiveMergeRulesAndParseErrors)
{
    write("a.kra", "# comment\n\n  abcd\n{\n\tKernalName=\"one\"\n}\n");
    // "abc" is a prefix of "abcd", so the two stay separate only if whole names are compared.
    // Loading this file twice must still leave two sets.
    write("b.kra", "abc\n{ ignored\n  KernalName=\"two\"\n  Bogus=\"x\"\n  noequals\n}\n");
    ASSERT_EQ(romset_archive_load("a.kra", 0), 0);
    ASSERT_EQ(romset_archive_load("b.kra", 0), 0);
    ASSERT_EQ(romset_archive_load("b.kra", 0), 0);
    ASSERT_EQ(romset_archive_get_number(), 2);
    EXPECT_STREQ(romset_archive_get_item(0), "abcd");
    EXPECT_STREQ(romset_archive_get_item(1), "abc");
    char *text = romset_archive_list();
    // The listing uses one tab per item whatever the indentation of the source, and drops the text
    // after the brace. Items that cannot be applied are still kept.
    EXPECT_EQ(std::string(text), "abcd\n{\n\tKernalName=\"one\"\n}\nabc\n{\n\tKernalName=\"two\"\n\tBogus=\"x\"\n"
                                 "\tnoequals\n}\n");
    lib_free(text);

    /* Unknown settings and items without "=" are skipped on select. */
    set_calls.clear();
    EXPECT_EQ(romset_archive_item_select("abc"), 0);
    EXPECT_EQ(set_calls, (std::vector<std::string> { "KernalName=two" }));

    /* An item line past the length limit is refused; the rest loads. */
    write("long.kra", "l\n{\n\tKernalName=\"" + std::string(300, 'k') + "\"\n\tBasicName=\"b\"\n}\n");
    ASSERT_EQ(romset_archive_load("long.kra", 0), 0);
    set_calls.clear();
    EXPECT_EQ(romset_archive_item_select("l"), 0);
    EXPECT_EQ(set_calls, (std::vector<std::string> { "BasicName=b" }));

    // The three files lack, in turn, the opening brace, the closing brace, and everything after
    // the name.
    write("bad1.kra", "x\nKernalName=\"a\"\n");
    write("bad2.kra", "y\n{\n\tKernalName=\"a\"\n");
    write("bad3.kra", "z\n");
    for (const char *name : { "bad1.kra", "bad2.kra", "bad3.kra" }) {
        EXPECT_EQ(romset_archive_load(name, 0), -1) << name;
    }
    EXPECT_EQ(romset_archive_load("missing.kra", 0), -1);
}

TEST_F(Romset, RomsetFilesFollowTheMembershipFlags)
{
    ASSERT_EQ(romset_file_save("one", list), 0);
    EXPECT_EQ(read("one.krs"), "KernalName=\"kernal\"\n");

    resources_set_int("RomsetKernalName", 0);
    // An extension in upper case is accepted as it stands, so no second one is added.
    ASSERT_EQ(romset_file_save("empty.KRS", list), 0);
    EXPECT_TRUE(fs::exists("empty.KRS"));
    EXPECT_EQ(read("empty.KRS"), "");

    write("load.krs", "KernalName=\"custom\"\nWhatever=1\nbroken line\n[C64]\nBasicName=\"never\"\n");
    set_calls.clear();
    testing::internal::CaptureStdout();
    // The result is 1 because of the faulty lines, yet the valid first line has taken effect.
    EXPECT_EQ(romset_file_load("./load.krs"), 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(set_calls, (std::vector<std::string> { "KernalName=custom" }));
    /* lines counted from 0 */
    EXPECT_NE(out.find("./load.krs: Unknown setting at line 1.\n"), std::string::npos) << out;
    EXPECT_NE(out.find("./load.krs: Invalid setting at line 2.\n"), std::string::npos) << out;
    EXPECT_EQ(romset_file_load(nullptr), -1);
    EXPECT_EQ(romset_file_load("missing.krs"), -1);
}

TEST_F(Romset, ActiveArchiveSettingSelectsOnChangeOnly)
{
    write("a.kra", "mine\n{\n\tKernalName=\"k2\"\n}\n");
    ASSERT_EQ(romset_archive_load("a.kra", 0), 0);
    set_calls.clear();
    resources_set_string("RomsetArchiveActive", "mine");
    EXPECT_EQ(set_calls, (std::vector<std::string> { "KernalName=k2" }));
    set_calls.clear();
    // Setting the same name again must not run the setters a second time.
    resources_set_string("RomsetArchiveActive", "mine");
    EXPECT_TRUE(set_calls.empty());
    EXPECT_EQ(resources_set_int("RomsetSourceFile", 2), -1);
}

} /* namespace */
