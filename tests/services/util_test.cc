/*
 * Exercises the file, path, string and byte-order helpers against real files in scratch
 * directories. Most tests run a table of inputs and expected results through one helper, with
 * SCOPED_TRACE or a message naming the row that fails. Data comes from a repeatable byte pattern,
 * so skipped, repeated or untouched bytes can be told apart. Strings the helpers allocate belong
 * to the test, which copies them and frees them, mostly through a small wrapper. The last test
 * replaces files through symbolic links and compares folder listings taken before and after.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "arch/unix/archdep.h"
#include "ioutil.h"
#include "lib.h"
#include "testdir.h"
#include "util.h"

namespace {

// Takes ownership of s: the text is copied and the original freed, so a result can be compared
// within one expression. Null becomes "(null)", which makes a failed expectation readable.
std::string take(char *s)
{
    std::string r = s != nullptr ? s : "(null)";
    lib_free(s);
    return r;
}

// With seed 3 the bytes run 3, 10, 17 and so on, and repeat after 256. Data loaded from offset 2
// therefore starts with 17 instead of 3.
std::string pattern(size_t n, int seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) {
        s[i] = static_cast<char>((i * 7 + static_cast<size_t>(seed)) & 0xff);
    }
    return s;
}

} // namespace

TEST(FileLoad, SizesSkipAndRepeat)
{
    TestDir dir;
    struct Row {
        size_t file_size;
        size_t dest_size;
        unsigned int flags;
        int result;
        size_t skipped;      /* leading bytes of the file not loaded */
        size_t copies;       /* whole copies expected in dest */
    };
    // An address is skipped only if the flag is set and the length has the two extra bytes: 8194
    // mod 4 is 2. Repeating makes whole copies only, so 3000 bytes go twice into 8192 and fill
    // 6000.
    const Row rows[] = {
        { 8192, 8192, 0, 0, 0, 1 },
        { 8194, 8192, LOAD_FLAG_SKIP_ADDRESS, 0, 2, 1 },
        { 8194, 8192, 0, -1, 0, 0 },
        { 8192, 8192, LOAD_FLAG_SKIP_ADDRESS, 0, 0, 1 },     /* length mod 4 == 0: no address */
        { 4096, 16384, LOAD_FLAG_REPEAT, 0, 0, 4 },
        { 3000, 8192, LOAD_FLAG_REPEAT, 0, 0, 2 },           /* 2192 bytes stay untouched */
        { 4096, 8192, 0, -1, 0, 0 },                         /* short without repeat */
        { 9000, 8192, LOAD_FLAG_REPEAT, -1, 0, 0 },          /* too long */
        { 0, 8192, LOAD_FLAG_REPEAT, -1, 0, 0 },             /* empty file */
        { 100, 0, LOAD_FLAG_REPEAT, -1, 0, 0 },
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.file_size << " bytes into " << r.dest_size << " flags " << r.flags);
        std::string data = pattern(r.file_size, 3);
        dir.write("f.bin", data);
        // One byte more than the loader is told about, as a guard against writing past the end. It
        // also gives the row with size 0 a real buffer.
        std::vector<BYTE> dest(r.dest_size + 1, 0xee);
        int rc = util_file_load(dir.file("f.bin").c_str(), dest.data(), r.dest_size, r.flags);
        ASSERT_EQ(rc, r.result);
        if (rc < 0) {
            continue;
        }
        // The length of one copy, without the skipped address: 8194 - 2 = 8192.
        size_t len = r.file_size - r.skipped;
        for (size_t c = 0; c < r.copies; c++) {
            ASSERT_EQ(0, std::memcmp(dest.data() + c * len, data.data() + r.skipped, len)) << "copy " << c;
        }
        // The upper bound includes dest_size itself, which is the guard byte. For 3000 bytes into
        // 8192 the check runs from 6000 to 8192.
        for (size_t i = r.copies * len; i <= r.dest_size; i++) {
            ASSERT_EQ(dest[i], 0xee) << "byte " << i << " was touched";
        }
    }
    BYTE b[4];
    EXPECT_EQ(util_file_load("", b, 4, 0), -1);
    EXPECT_EQ(util_file_load(nullptr, b, 4, 0), -1);
    EXPECT_EQ(util_file_load(dir.file("missing").c_str(), b, 4, 0), -1);
}

// The length of files past 2 and 4 GB (sparse: nothing is written), from
// any position, which stays where it was; such a file is no ROM image.
TEST(FileLoad, LengthPastTwoAndFourGigabytes)
{
    TestDir dir;
    // Cut to 32 bits, the last two sizes would read as 100 and 8192. The former would then pass as
    // a small file to repeat, the latter as an exact fit for the buffer below.
    for (uint64_t size : {0x80000000ull + 100, 0x100000000ull + 100, 0x100000000ull + 8192}) {
        SCOPED_TRACE(size);
        dir.write("big.bin", "");
        ASSERT_EQ(truncate(dir.file("big.bin").c_str(), (off_t)size), 0);
        FILE *f = std::fopen(dir.file("big.bin").c_str(), "rb");
        ASSERT_NE(f, nullptr);
        // A position other than the start or the end shows that measuring the length puts the file
        // pointer back.
        ASSERT_EQ(std::fseek(f, 10, SEEK_SET), 0);
        EXPECT_EQ(util_file_length(f), size);
        EXPECT_EQ(std::ftell(f), 10);
        std::fclose(f);
        BYTE rom[8192];
        EXPECT_EQ(util_file_load(dir.file("big.bin").c_str(), rom, sizeof rom, 0), -1);
        EXPECT_EQ(util_file_load(dir.file("big.bin").c_str(), rom, sizeof rom, LOAD_FLAG_REPEAT), -1);
    }
}

TEST(Crc32, KnownValueAndTheGzipTrailer)
{
    EXPECT_EQ(crc32_buf("abc", 3), 0x352441C2u);
    EXPECT_EQ(crc32_buf("", 0), 0u);

    TestDir dir;
    dir.write("data.bin", pattern(100000, 11));
    // archdep_spawn() takes the address of the output file name, so the name is a heap string of
    // its own. "-c" makes gzip write to its standard output, which ends up in that file.
    char *gz = lib_stralloc(dir.file("data.gz").c_str());
    std::string src = dir.file("data.bin");
    char *argv[] = { const_cast<char *>("gzip"), const_cast<char *>("-c"), src.data(), nullptr };
    int rc = archdep_spawn("gzip", argv, &gz, nullptr);
    lib_free(gz);
    if (rc != 0) {
        GTEST_SKIP() << "gzip is not available (status " << rc << ")";
    }
    std::string packed = dir.read("data.gz");
    ASSERT_GE(packed.size(), 8u);
    // A gzip file ends with the CRC-32 and then the length of the unpacked data, four bytes each,
    // low byte first. The checksum thus starts eight bytes before the end and gives a reference
    // computed by another program.
    DWORD trailer = util_le_buf_to_dword(reinterpret_cast<const BYTE *>(packed.data() + packed.size() - 8));
    EXPECT_EQ(crc32_file(dir.file("data.bin").c_str()), trailer);
    // A missing file and an empty one both give 0, so a caller cannot tell them apart by the
    // checksum.
    EXPECT_EQ(crc32_file(dir.file("missing").c_str()), 0u);
    dir.write("empty", "");
    EXPECT_EQ(crc32_file(dir.file("empty").c_str()), 0u);
}

TEST(FindPath, NormalisesPathsAndSearchesTheList)
{
    char *cwd = ioutil_current_dir();
    ASSERT_NE(cwd, nullptr);
    std::string here = cwd;
    lib_free(cwd);

    struct Row {
        const char *cmd;
        std::string expected;
    };
    // A null path list means the name is only normalised, with the current folder put before a
    // relative one. "/a/./b/../../c/" loses "./", then "b/..", then "a/..", leaving "/c/". At the
    // root ".." has nothing to remove, and a final "." or ".." without a slash after it stays.
    const Row rows[] = {
        { "a/./b/../c", here + "/a/c" },
        { "/x//y///z", "/x/y/z" },
        { "/../../a", "/a" },
        { "/a/b/..", "/a/b/.." },
        { "/a/b/.", "/a/b/." },
        { "/a/./b/../../c/", "/c/" },
    };
    for (const Row &r : rows) {
        EXPECT_EQ(take(findpath(r.cmd, nullptr, 0)), r.expected) << r.cmd;
    }

    TestDir dir;
    mkdir(dir.file("one").c_str(), 0755);
    mkdir(dir.file("two").c_str(), 0755);
    dir.write("two/rom", "x");
    // Only the second entry holds the file, so the search has to go past the first. That entry
    // ends in a slash, yet the result must not contain a double one.
    std::string list = dir.file("one") + ":" + dir.file("two") + "/";
    EXPECT_EQ(take(findpath("rom", list.c_str(), IOUTIL_ACCESS_R_OK)), dir.file("two") + "/rom");
    EXPECT_EQ(findpath("nothing", list.c_str(), IOUTIL_ACCESS_R_OK), nullptr);
    EXPECT_EQ(findpath("rom", nullptr, IOUTIL_ACCESS_R_OK), nullptr);
}

TEST(Directory, DirectoriesFirstThenFilesEachSorted)
{
    TestDir dir;
    // Created out of order, and with names in both cases, so that the sorted result cannot come
    // from the order of creation.
    for (const char *d : { "b", "A", "a" }) {
        mkdir(dir.file(d).c_str(), 0755);
    }
    for (const char *f : { "z", "c", "B" }) {
        dir.write(f, "");
    }
    ioutil_dir_t *list = ioutil_opendir(dir.path().c_str());
    ASSERT_NE(list, nullptr);
    std::vector<std::string> names;
    for (char *n; (n = ioutil_readdir(list)) != nullptr;) {
        // The name is copied into a std::string here, so the vector does not depend on the list
        // after it is closed.
        names.push_back(n);
    }
    ioutil_closedir(list);
    // The folder "b" precedes the file "B", which a single sort over all names would not give.
    EXPECT_EQ(names, (std::vector<std::string>{ ".", "..", "A", "a", "b", "B", "c", "z" }));
    EXPECT_EQ(ioutil_opendir(dir.file("missing").c_str()), nullptr);
}

TEST(Strings, OwnedStringsAndExtensions)
{
    char *s = nullptr;
    EXPECT_EQ(util_string_set(&s, "abc"), 0);
    char *before = s;
    // -1 means the string already had this value. The pointer stays the same, so nothing was
    // reallocated.
    EXPECT_EQ(util_string_set(&s, "abc"), -1);
    EXPECT_EQ(s, before);
    EXPECT_EQ(util_string_set(&s, nullptr), 0);
    EXPECT_EQ(s, nullptr);

    struct Ext {
        const char *name;
        const char *expected;
    };
    // The comparison ignores case, so "game.D64" is left alone. A name counts as having the
    // extension only if it is longer than four characters here: "xd64" has four and gets one,
    // "xyd64" has five and does not.
    const Ext ext[] = {
        { "game.D64", "game.D64" },
        { "game", "game.d64" },
        { "d64", "d64.d64" },          /* not longer than the extension plus one */
        { "xd64", "xd64.d64" },        /* only as long as the extension plus one */
        { "xyd64", "xyd64" },          /* no dot needed before it */
    };
    for (const Ext &e : ext) {
        EXPECT_EQ(take(util_add_extension_const(e.name, "d64")), e.expected) << e.name;
    }
    char buf[8] = "abcd";
    util_add_extension_maxpath(buf, "prg", sizeof buf);
    EXPECT_STREQ(buf, "abcd");   /* "abcd.prg" and its terminator need 9 bytes */

    // Each occurrence is replaced, including those at the very start and end.
    EXPECT_EQ(take(util_subst("$$:x:$$", "$$", "/lib")), "/lib:x:/lib");
    // The argument list has no count, so the closing nullptr is what ends it.
    EXPECT_EQ(take(util_concat("a", "b", "c", nullptr)), "abc");

    char *dirpart, *namepart;
    util_fname_split("/usr/lib/rom.bin", &dirpart, &namepart);
    EXPECT_EQ(take(dirpart), "/usr/lib");
    EXPECT_EQ(take(namepart), "rom.bin");
    // Without a slash there is no directory part and dirpart is set to null. The name part is
    // still a new string to free.
    util_fname_split("rom.bin", &dirpart, &namepart);
    EXPECT_EQ(dirpart, nullptr);
    EXPECT_EQ(take(namepart), "rom.bin");
}

TEST(Strings, NumberParsing)
{
    struct Row {
        const char *text;
        int base;
        int rc;
        long value;
        size_t consumed;
    };
    // Blanks may stand between sign and digits, and they count as consumed: "-  42" uses five
    // characters. Parsing stops at the first character that is no digit in the base, so "FfG"
    // gives 255 after two. A sign alone, or no digit at all, is an error.
    const Row rows[] = {
        { "123x", 10, 0, 123, 3 },
        { "-  42", 10, 0, -42, 5 },
        { "ff", 16, 0, 255, 2 },
        { "FfG", 16, 0, 255, 2 },
        { "g1", 16, -1, 0, 0 },
        { "xyz", 10, -1, 0, 0 },
        { "+", 10, -1, 0, 0 },
    };
    for (const Row &r : rows) {
        const char *end = nullptr;
        long v = 0;
        ASSERT_EQ(util_string_to_long(r.text, &end, r.base, &v), r.rc) << r.text;
        // On failure neither the value nor the end pointer is checked.
        if (r.rc == 0) {
            EXPECT_EQ(v, r.value) << r.text;
            EXPECT_EQ(static_cast<size_t>(end - r.text), r.consumed) << r.text;
        }
    }
}

TEST(Bytes, OrderAndLines)
{
    const BYTE b[4] = { 0x12, 0x34, 0x56, 0x78 };
    EXPECT_EQ(util_be_buf_to_dword(b), 0x12345678u);
    EXPECT_EQ(util_le_buf_to_dword(b), 0x78563412u);
    BYTE out[4];
    util_dword_to_le_buf(out, 0x78563412u);
    EXPECT_EQ(0, std::memcmp(out, b, 4));
    // Stores 0x12 and then 0x34, which read back low byte first give 0x3412. Only the first two
    // bytes of out change.
    util_word_to_be_buf(out, 0x1234);
    EXPECT_EQ(util_le_buf_to_word(out), 0x3412);

    TestDir dir;
    // The first line has blanks and a carriage return to be trimmed, the second is blank, the
    // third is longer than the buffer, and the last has no newline.
    dir.write("lines", "  key=value  \r\n    \n" + std::string(20, 'y') + "\nlast");
    FILE *f = std::fopen(dir.file("lines").c_str(), "r");
    char buf[16];
    EXPECT_EQ(util_get_line(buf, sizeof buf, f), 9);
    EXPECT_STREQ(buf, "key=value");
    // A blank line returns 0, while the end of the file returns -1, so a reading loop must test
    // for a negative value.
    EXPECT_EQ(util_get_line(buf, sizeof buf, f), 0);
    EXPECT_STREQ(buf, "");
    // The 20 characters do not fit into 16 bytes with the terminator: 15 come first and the
    // remaining 5 with the next call.
    EXPECT_EQ(util_get_line(buf, sizeof buf, f), 15);   /* long line in pieces */
    EXPECT_EQ(util_get_line(buf, sizeof buf, f), 5);
    EXPECT_EQ(util_get_line(buf, sizeof buf, f), 4);
    EXPECT_STREQ(buf, "last");
    EXPECT_EQ(util_get_line(buf, sizeof buf, f), -1);
    std::fclose(f);
}

namespace {

/* Names in a folder, "." and ".." left out, sorted. */
std::vector<std::string> names_in(const std::string &path)
{
    std::vector<std::string> names;
    ioutil_dir_t *list = ioutil_opendir(path.c_str());
    // A folder that cannot be opened yields an empty list.
    for (char *n; list != nullptr && (n = ioutil_readdir(list)) != nullptr;) {
        if (std::strcmp(n, ".") != 0 && std::strcmp(n, "..") != 0) {
            names.push_back(n);
        }
    }
    ioutil_closedir(list);
    // Directories come first from ioutil_readdir(), so the names are sorted again to give one
    // plain order for comparison.
    std::sort(names.begin(), names.end());
    return names;
}

std::string link_text(const std::string &path)
{
    char buf[4096];
    ssize_t n = readlink(path.c_str(), buf, sizeof buf);
    // readlink() adds no terminator, so the length must be passed along. Anything that is not a
    // link gives an empty string.
    return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
}

} // namespace

/* A file replaced by a new copy: through every link to the file it names,
   which takes the data and keeps its mode, group and owner; the links stay
   links and nothing else is left in either folder. */
TEST(ReplaceFile, WritesTheLinkedFileAndKeepsItsModeAndOwner)
{
    struct Link {
        const char *name;
        const char *to; /* "@x": the absolute path of x in the folder */
    };
    // The last two fields are set only where a new file is expected: added_in is the folder it
    // appears in, "" being the scratch folder itself, and added is its name.
    struct Case {
        const char *what;
        std::vector<Link> links;
        const char *old_file; /* null: none yet */
        mode_t mode;          /* of the old file; of a new one: 0666 less the umask */
        const char *name;     /* replaced */
        const char *target;   /* where the data lands */
        const char *added_in = nullptr; /* the folder of a new file */
        const char *added = nullptr;
    } cases[] = {
        { "plain 0600", {}, "f", 0600, "f", "f" },
        { "plain 0640", {}, "f", 0640, "f", "f" },
        { "relative link into another folder", { { "link.img", "other/geo.img" } }, "other/geo.img", 0600,
          "link.img", "other/geo.img" },
        { "absolute link to a relative link",
          { { "a", "@other/b" }, { "other/b", "../deep/c" } }, "deep/c", 0640, "a", "deep/c" },
        { "new file", {}, nullptr, 0644, "n", "n", "", "n" },
        { "dangling link", { { "d", "other/new.img" } }, nullptr, 0644, "d", "other/new.img", "other", "new.img" },
    };
    const bool root = geteuid() == 0;
    // Fixes the mode of new files at 0666 less 022, which is 0644, whatever umask the tests were
    // started with. The old value is put back at the end.
    mode_t mask = umask(022);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TestDir dir;
        mkdir(dir.file("other").c_str(), 0755);
        mkdir(dir.file("deep").c_str(), 0755);
        for (const Link &l : c.links) {
            std::string to = l.to[0] == '@' ? dir.file(l.to + 1) : l.to;
            ASSERT_EQ(symlink(to.c_str(), dir.file(l.name).c_str()), 0);
        }
        /* root gives the old file to another user and group */
        const uid_t uid = root ? 65534 : geteuid();
        const gid_t gid = root ? 65534 : getegid();
        if (c.old_file != nullptr) {
            dir.write(c.old_file, "old contents");
            // The file was created with a mode that depends on the umask, so the mode of the case
            // is set explicitly.
            ASSERT_EQ(chmod(dir.file(c.old_file).c_str(), c.mode), 0);
            ASSERT_EQ(chown(dir.file(c.old_file).c_str(), uid, gid), 0);
        }
        // Taken after the links and the old file exist, so any later difference comes from the
        // replacement.
        std::vector<std::vector<std::string>> before;
        for (const char *folder : { "", "other", "deep" }) {
            before.push_back(names_in(dir.file(folder)));
        }

        const std::string data = pattern(70000, 3);
        ASSERT_EQ(ioutil_replace_file(dir.file(c.name).c_str(), data.data(), data.size()), 0) << strerror(errno);

        EXPECT_EQ(dir.read(c.target), data);
        struct stat st;
        // lstat() does not follow links, so a target that had itself become a link would fail the
        // check for a regular file.
        ASSERT_EQ(lstat(dir.file(c.target).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        if (c.old_file != nullptr) {
            EXPECT_EQ(st.st_uid, uid);
            EXPECT_EQ(st.st_gid, gid);
        }
        for (const Link &l : c.links) {
            std::string to = l.to[0] == '@' ? dir.file(l.to + 1) : l.to;
            EXPECT_EQ(link_text(dir.file(l.name)), to) << l.name << " is no longer the link";
        }
        size_t k = 0;
        for (const char *folder : { "", "other", "deep" }) {
            // The folders are visited in the same order as when before was filled, so k picks the
            // matching list. A temporary file left behind would appear as an extra name.
            std::vector<std::string> want = before[k++];
            if (c.added_in != nullptr && std::strcmp(c.added_in, folder) == 0) {
                want.push_back(c.added);
                std::sort(want.begin(), want.end());
            }
            EXPECT_EQ(names_in(dir.file(folder)), want) << "in folder '" << folder << "'";
        }
    }
    umask(mask);
}
