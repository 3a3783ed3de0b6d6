/*
 * Checks how system files such as ROM images and keymaps are located by name and loaded into a
 * buffer. The fixture brings up the resources, the command line and the sysfile module afresh for
 * each test. A test then points the "Directory" resource at folders inside its scratch directory,
 * writes files there, and compares return codes, paths and printed messages. Searches follow the
 * value "Directory" has at the time of the call, so it is set before each group of lookups. Paths
 * and texts handed back are heap strings that the test releases with lib_free().
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>

#include "arch/unix/archdep.h"
#include "cmdline.h"
#include "lib.h"
#include "resources.h"
#include "sysfile.h"
#include "testdir.h"

namespace {

class SystemFiles : public testing::Test {
protected:
    void SetUp() override
    {
        // Resources and command line come up first because sysfile registers its own entries with
        // them. The defaults are set last, once those entries exist.
        resources_init("C64");
        cmdline_init();
        sysfile_init("C64");
        ASSERT_EQ(sysfile_resources_init(), 0);
        ASSERT_EQ(sysfile_cmdline_options_init(), 0);
        ASSERT_EQ(resources_set_defaults(), 0);
    }
    void TearDown() override
    {
        // The reverse direction: sysfile goes down while the resource and command line modules it
        // registered with are still up.
        sysfile_shutdown();
        sysfile_resources_shutdown();
        cmdline_shutdown();
        resources_shutdown();
    }
    // As a member it outlives TearDown(), so the folder is removed only after the modules are shut
    // down.
    TestDir dir;
};

// Since 13 is odd, the values repeat only after 256 bytes. Byte 0 is 1 and byte 2 is 27, so a load
// that wrongly keeps or drops two leading bytes shows up in the comparison.
std::string bytes(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) {
        s[i] = static_cast<char>(i * 13 + 1);
    }
    return s;
}

} // namespace

TEST_F(SystemFiles, RomSizesAndMessages)
{
    ASSERT_EQ(resources_set_string("Directory", dir.path().c_str()), 0);
    struct Row {
        size_t size;
        int minsize;
        int rc;
        size_t dest_offset;  /* where the data lands */
        size_t file_offset;  /* first file byte loaded */
        std::string message;
    };
    // The buffer is 8192 bytes in each row. An image of 4096 bytes is placed at its upper end,
    // offset 4096, while 8194 bytes lose the first two and 8193 bytes lose the last one. 100 bytes
    // are below the minimum of 4096 and fail.
    const Row rows[] = {
        { 8192, 8192, 8192, 0, 0, "" },
        { 8194, 8192, 8192, 0, 2, "ROM `%s': two bytes too large - removing assumed start address.\n" },
        { 8193, 8192, 8192, 0, 0, "ROM `%s': long file, discarding end.\n" },
        { 4096, 4096, 4096, 4096, 0, "" },
        { 100, 4096, -1, 0, 0, "ROM %s: short file.\n" },
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.size);
        std::string name = "rom" + std::to_string(r.size);
        std::string data = bytes(r.size);
        dir.write(name, data);
        std::string full = dir.file(name);
        // The filler 0xaa shows later whether the part below a short image was left alone.
        std::vector<BYTE> dest(8192, 0xaa);

        testing::internal::CaptureStdout();
        int rc = sysfile_load(name.c_str(), dest.data(), r.minsize, 8192);
        std::string out = testing::internal::GetCapturedStdout();

        EXPECT_EQ(rc, r.rc);
        std::string expected = "Loading system file `" + full + "'.\n";
        if (!r.message.empty()) {
            std::string m = r.message;
            // Each message holds one "%s", which takes the full path and not the bare name passed
            // to the call.
            m.replace(m.find("%s"), 2, full);
            expected += m;
        }
        EXPECT_EQ(out, expected);
        // On success rc is the number of bytes loaded, so it also gives the length to compare.
        // After a failure the buffer's contents are not checked.
        if (rc > 0) {
            EXPECT_EQ(std::string(dest.begin() + static_cast<long>(r.dest_offset),
                                  dest.begin() + static_cast<long>(r.dest_offset) + rc),
                      data.substr(r.file_offset, static_cast<size_t>(rc)));
            for (size_t i = 0; i < r.dest_offset; i++) {
                ASSERT_EQ(dest[i], 0xaa);
            }
        }
    }
    BYTE b[4];
    EXPECT_EQ(sysfile_load("absent", b, 4, 4), -1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(sysfile_open("", nullptr, "rb"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Missing name for system file.\n");
}

TEST_F(SystemFiles, DefaultPathFindsTheHomeDirectoryAndExpandsRelativeEntries)
{
    // Leaves the scratch folder again at the end of the test body, before the fixture removes it.
    InDir in(dir.path());
    ASSERT_EQ(mkdir(".vizo", 0700), 0);
    ASSERT_EQ(mkdir(".vizo/C64", 0700), 0);
    dir.write(".vizo/C64/kernal", "k");
    // "$$" stands for the default path. Its entry is relative here, so the current folder is put
    // in front and the "./" stays visible in the result.
    ASSERT_EQ(resources_set_string("Directory", "$$"), 0);

    char *full = nullptr;
    ASSERT_EQ(sysfile_locate("kernal", &full), 0);
    EXPECT_EQ(std::string(full), dir.path() + "/./.vizo/C64/kernal");
    lib_free(full);

    ASSERT_EQ(mkdir("roms", 0700), 0);
    dir.write("roms/basic", "b");
    ASSERT_EQ(resources_set_string("Directory", "roms"), 0);
    ASSERT_EQ(sysfile_locate("basic", &full), 0);
    EXPECT_EQ(std::string(full), dir.path() + "/roms/basic");
    lib_free(full);
    // "roms" has replaced the default path, so the kernal found above is out of reach. A null
    // second argument asks only whether the file exists.
    EXPECT_EQ(sysfile_locate("kernal", nullptr), -1);

    /* A name with "/" bypasses the path. */
    ASSERT_EQ(sysfile_locate(".vizo/C64/kernal", &full), 0);
    EXPECT_EQ(std::string(full), dir.path() + "/.vizo/C64/kernal");
    lib_free(full);
}

TEST_F(SystemFiles, PlainNamesAlsoInTheCurrentFolderAndTheProgramsOwnFilesLast)
{
    /* The program as if started from the build folder, where the build
       copies its keymaps and palettes into C64/. */
    std::string program = VIZO_BUILD_DIR "/vizo";
    // argv points into the string's own buffer, so program has to stay alive and unchanged while
    // argv is in use.
    char *argv[] = { program.data(), nullptr };
    int argc = 1;
    // archdep is taken down and started again to pick up the new argv[0], and sysfile_init()
    // follows so that it runs with that program location in place.
    archdep_shutdown();
    archdep_init(&argc, argv);
    sysfile_init("C64");

    InDir in(dir.path());
    ASSERT_EQ(mkdir("roms", 0700), 0);
    ASSERT_EQ(mkdir("kernal", 0700), 0); /* a folder is no ROM */
    dir.write("mine.rom", "m");
    dir.write("both.rom", "here");
    dir.write("roms/both.rom", "path");
    ASSERT_EQ(resources_set_string("Directory", "roms"), 0);

    struct Row {
        const char *name;
        std::string found; /* empty: not found */
    };
    // The order shown is search path, current folder, then the program's folder. "both.rom" exists
    // in the first two and comes from roms/, while the folder named "kernal" is passed over.
    const Row rows[] = {
        { "mine.rom", dir.path() + "/mine.rom" },
        { "both.rom", dir.path() + "/roms/both.rom" }, /* the search path first */
        { "kernal", "" },
        { "gp2x_sym.kkm", VIZO_BUILD_DIR "/C64/gp2x_sym.kkm" },
        { "default.kpl", VIZO_BUILD_DIR "/C64/default.kpl" },
        { "nosuch.kkm", "" },
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        char *full = nullptr;
        int rc = sysfile_locate(r.name, &full);
        EXPECT_EQ(rc, r.found.empty() ? -1 : 0);
        // A failed lookup must leave full null, which is turned into the empty string that marks
        // "not found" in the table.
        EXPECT_EQ(full != nullptr ? std::string(full) : std::string(), r.found);
        lib_free(full);
    }

    /* A keymap of the user's in the search path wins over the program's. */
    dir.write("roms/gp2x_sym.kkm", "# mine\n");
    // This file is written only after the table has run, because the row for the same name expects
    // the copy in the build folder.
    char *full = nullptr;
    ASSERT_EQ(sysfile_locate("gp2x_sym.kkm", &full), 0);
    EXPECT_EQ(std::string(full), dir.path() + "/roms/gp2x_sym.kkm");
    lib_free(full);

    char *text = sysfile_search_text("kernal");
    EXPECT_EQ(std::string(text), "Looked for `kernal' in " + dir.path() + "/roms, the current folder " + dir.path()
                                     + "; ROM images belong in ./.vizo/C64/.");
    lib_free(text);
    // A name with a slash is looked up in one place only, so the text gives a single path.
    // "sub/.." cancels out even though no folder "sub" exists.
    text = sysfile_search_text("sub/../x.rom");
    EXPECT_EQ(std::string(text), "Looked for `" + dir.path() + "/x.rom'; ROM images belong in ./.vizo/C64/.");
    lib_free(text);
    archdep_shutdown();
}
