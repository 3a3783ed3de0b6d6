/*
 * Checks access to host files under C64 names, both as raw files and as P00 files, which carry the
 * C64 name in a header. Most tests fill a temporary folder, go through fileio_open, read or write
 * and fileio_close, often by way of save and load, and then look at the bytes on the host.
 * Expected P00 contents are built independently by p00_bytes. Comparing the complete folder
 * listing catches leftover temporaries and files that should have gone.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <dirent.h>
#include <set>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fileio/fileio.h"
#include "lib.h"
#include "services/testdir.h"

namespace {

// Returns a set, so the order in which the folder is read doesn't matter. A folder that can't be
// opened gives an empty set.
std::set<std::string> names_in(const std::string &dir)
{
    std::set<std::string> out;
    DIR *d = opendir(dir.c_str());
    for (dirent *e; d != nullptr && (e = readdir(d)) != nullptr;) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
            out.insert(e->d_name);
        }
    }
    if (d != nullptr) {
        closedir(d);
    }
    return out;
}

// Builds a P00 file: a 26-byte header with the magic at offset 0 and the C64 name at offset 8,
// zeros elsewhere, then the data. The name may have at most 16 characters. Another magic of the
// same length makes a damaged header.
std::string p00_bytes(const char *c64name, const std::string &data, const char *magic = "C64File")
{
    std::string h(26, '\0');
    memcpy(&h[0], magic, strlen(magic));
    memcpy(&h[8], c64name, strlen(c64name));
    return h + data;
}

// The count returned by fileio_write is not looked at: a write that falls short has to show up as
// a failing fileio_close. A false result therefore means that either the open or the close failed.
bool save(const TestDir &d, const char *name, const std::string &data, unsigned format,
          unsigned type = 2)
{
    fileio_info_t *f = fileio_open(name, d.path().c_str(), format, FILE_MODE_WRITE, type);
    if (f == nullptr) {
        return false;
    }
    fileio_write(f, (BYTE *)data.data(), (unsigned)data.size());
    return fileio_close(f) == 0;
}

std::string load(const TestDir &d, const char *name, unsigned format, unsigned *type = nullptr,
                 std::string *c64name = nullptr)
{
    fileio_info_t *f = fileio_open(name, d.path().c_str(), format, FILE_MODE_READ, 2);
    if (f == nullptr) {
        return "<none>";
    }
    std::string out;
    BYTE b;
    while (fileio_read(f, &b, 1) == 1) {
        out += (char)b;
    }
    // Type and name belong to the open file, so they are copied before the close.
    if (type != nullptr) {
        *type = f->type;
    }
    if (c64name != nullptr) {
        *c64name = f->name;
    }
    fileio_close(f);
    return out;
}

} // namespace

// The type picks the extension letter: 1 gives S, 2 P, 3 U and 4 R. A name of up to eight
// characters keeps its blanks as underscores, while a longer one is shortened: hello world loses
// its blank and both o's, which leaves the eight letters HELLWRLD.
TEST(P00Names, NewHostNamesAreMangledAndNumbered)
{
    TestDir d;
    struct Case {
        const char *c64name;
        unsigned type;
        const char *host;
    } cases[] = {
        {"hello world", 2, "HELLWRLD.P00"},
        {"MY GAME", 2, "MY_GAME.P00"},
        {"A-B C", 1, "A_B_C.S00"},
        {"BBBBBBBBBBBBCCCCDDDD", 3, "BBBBBBBB.U00"},  // only the first 16 count
        {"12345678901", 4, "12345678.R00"},
        {"!!!", 2, "_.P00"},
    };
    for (const auto &c : cases) {
        char *host = p00_file_create(c.c64name, d.path().c_str(), c.type);
        ASSERT_NE(host, nullptr) << c.c64name;
        EXPECT_STREQ(host, c.host) << c.c64name;
        // The caller owns the returned name and has to free it.
        lib_free(host);
    }
    // Names already taken move on to P01 ... P99; then there is none.
    for (int n = 0; n < 100; n++) {
        char *host = p00_file_create("hello world", d.path().c_str(), 2);
        ASSERT_NE(host, nullptr) << n;
        char want[16];
        snprintf(want, sizeof(want), "HELLWRLD.P%02d", n);
        EXPECT_STREQ(host, want);
        // Asking for a name doesn't take it: the first case above already got HELLWRLD.P00, and
        // round 0 gets it again. Only the file written here moves the next round on to the next
        // number.
        d.write(host, "");
        lib_free(host);
    }
    EXPECT_EQ(p00_file_create("hello world", d.path().c_str(), 2), nullptr);
}

TEST(P00Files, HeaderNameTypeAndSearch)
{
    TestDir d;
    ASSERT_TRUE(save(d, "MY GAME", "\x01\x08xyz", FILE_FORMAT_P00));
    std::string f = d.read("MY_GAME.P00");
    EXPECT_EQ(f, p00_bytes("MY GAME", "\x01\x08xyz"));
    // A second save with the same name never overwrites the first.
    ASSERT_TRUE(save(d, "MY GAME", "two", FILE_FORMAT_P00));
    EXPECT_EQ(d.read("MY_GAME.P00"), f);
    EXPECT_EQ(d.read("MY_GAME.P01"), p00_bytes("MY GAME", "two"));

    // The host name says nothing about the C64 name, so the search has to read the headers. The
    // letter S gives type 1, although load asks for type 2.
    d.write("OTHER.S05", p00_bytes("TEST FILE", "seq data"));
    // One file has a wrong magic and the next a letter that is no file type; neither may be found
    // as a P00 file.
    d.write("BAD.P00", p00_bytes("BAD", "x", "C64Fil_"));
    d.write("NOTP00.X00", p00_bytes("NOTP00", "x"));
    // A name that fills the 16 characters must come back whole.
    d.write("LONG.P00", p00_bytes("ABCDEFGHIJKLMNOP", "long"));
    // Starts at a value no file here has, so the 1 below must come from the file.
    unsigned type = 9;
    std::string name;
    EXPECT_EQ(load(d, "TEST*", FILE_FORMAT_P00, &type, &name), "seq data");
    EXPECT_EQ(type, 1u);
    EXPECT_EQ(name, "TEST FILE");
    EXPECT_EQ(load(d, "BAD", FILE_FORMAT_P00), "<none>");
    EXPECT_EQ(load(d, "NOTP00", FILE_FORMAT_P00), "<none>");
    EXPECT_EQ(load(d, "ABCDEFGHIJKLMNOP", FILE_FORMAT_P00, nullptr, &name), "long");
    EXPECT_EQ(name.size(), 16u);
    // The raw form is second: a raw file is found when no P00 matches.
    d.write("plain", "raw");
    // The host name is in lower case and the C64 name in upper case, so this also checks the
    // conversion between them.
    EXPECT_EQ(load(d, "PLAIN", FILE_FORMAT_P00 | FILE_FORMAT_RAW), "raw");
    EXPECT_EQ(load(d, "PL*", FILE_FORMAT_RAW), "raw");
    EXPECT_EQ(load(d, "PLAIN", FILE_FORMAT_P00), "<none>");
}

TEST(P00Files, RenameAndScratch)
{
    TestDir d;
    d.write("OTHER.S05", p00_bytes("TEST FILE", "seq data"));
    d.write("B.P00", p00_bytes("B", "b"));
    // The clash is found by the C64 name in the header of B.P00.
    EXPECT_EQ(fileio_rename("TEST FILE", "B", d.path().c_str(), FILE_FORMAT_P00),
              (unsigned)FILE_RESULT_EXISTS);
    EXPECT_EQ(fileio_rename("TEST FILE", "NEW NAME", d.path().c_str(), FILE_FORMAT_P00),
              (unsigned)FILE_RESULT_OK);
    // Renaming rewrites the name in the header and also gives the host file a new name. The type
    // letter S is kept, while the number starts again at 00 instead of 05.
    EXPECT_EQ(d.read("NEW_NAME.S00"), p00_bytes("NEW NAME", "seq data"));
    EXPECT_EQ(names_in(d.path()), (std::set<std::string>{"B.P00", "NEW_NAME.S00"}));
    EXPECT_EQ(fileio_rename("NONE", "X", d.path().c_str(), FILE_FORMAT_P00),
              (unsigned)FILE_RESULT_NOT_FOUND);

    // Raw files: renaming onto an existing name does not replace it.
    d.write("a", "1");
    d.write("b", "2");
    EXPECT_EQ(fileio_rename("A", "B", d.path().c_str(), FILE_FORMAT_RAW),
              (unsigned)FILE_RESULT_EXISTS);
    EXPECT_EQ(d.read("b"), "2");
    EXPECT_EQ(fileio_rename("A", "C", d.path().c_str(), FILE_FORMAT_RAW),
              (unsigned)FILE_RESULT_OK);
    EXPECT_EQ(d.read("c"), "1");

    EXPECT_EQ(fileio_scratch("NEW NAME", d.path().c_str(), FILE_FORMAT_P00 | FILE_FORMAT_RAW),
              (unsigned)FILE_RESULT_SCRATCHED);
    EXPECT_EQ(fileio_scratch("C", d.path().c_str(), FILE_FORMAT_P00 | FILE_FORMAT_RAW),
              (unsigned)FILE_RESULT_SCRATCHED);
    // The second scratch of the same name finds nothing, which shows that the first one really
    // removed the file.
    EXPECT_EQ(fileio_scratch("C", d.path().c_str(), FILE_FORMAT_P00 | FILE_FORMAT_RAW),
              (unsigned)FILE_RESULT_NOT_FOUND);
    EXPECT_EQ(names_in(d.path()), (std::set<std::string>{"B.P00", "b"}));
}

TEST(RawFiles, SaveReplacesTheOldFileOnlyWhenComplete)
{
    TestDir d;
    d.write("game", "old contents");
    ASSERT_TRUE(save(d, "GAME", "new", FILE_FORMAT_RAW));
    EXPECT_EQ(d.read("game"), "new");

    // A write that fails (file size limit) keeps the old file and leaves no temporary.
    pid_t pid = fork();
    // The file size limit is set in a child process, so it can't affect the remaining tests.
    if (pid == 0) {
        // Exceeding the limit raises SIGXFSZ, which would end the child; when it is ignored the
        // write fails with an error instead.
        signal(SIGXFSZ, SIG_IGN);
        // The 5000 bytes below are far beyond the 100 allowed.
        struct rlimit lim = {100, 100};
        setrlimit(RLIMIT_FSIZE, &lim);
        std::string big(5000, 'x');
        // Leaves without running the exit handlers and stream flushes inherited from the parent.
        // Code 3 means that the save reported its failure, 0 that it claimed success.
        _exit(save(d, "GAME", big, FILE_FORMAT_RAW) ? 0 : 3);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(d.read("game"), "new");
    EXPECT_EQ(names_in(d.path()), (std::set<std::string>{"game"}));
}

// A raw file that is a link to a file in a subfolder: the save lands in
// that file, which keeps its mode; the link stays and no temporary is left.
TEST(RawFiles, SaveThroughALinkReplacesTheFileItNames)
{
    TestDir d;
    ASSERT_EQ(mkdir(d.file("sub").c_str(), 0755), 0);
    d.write("sub/game", "old contents");
    // An unusual mode, so that a replacement file made with default permissions would be noticed.
    ASSERT_EQ(chmod(d.file("sub/game").c_str(), 0640), 0);
    // The target is relative to the folder of the link, not to the current directory.
    ASSERT_EQ(symlink("sub/game", d.file("game").c_str()), 0);
    ASSERT_TRUE(save(d, "GAME", "new", FILE_FORMAT_RAW));
    EXPECT_EQ(d.read("sub/game"), "new");
    struct stat st;
    // lstat looks at the link itself, where stat would follow it and hide that it had been
    // replaced by a plain file.
    ASSERT_EQ(lstat(d.file("game").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(lstat(d.file("sub/game").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(names_in(d.path()), (std::set<std::string>{"game", "sub"}));
    EXPECT_EQ(names_in(d.file("sub")), (std::set<std::string>{"game"}));
}

// Files past 2 and 4 GB (sparse: nothing is written) count the bytes left
// to their end in full, raw and behind a P00 header.
TEST(RawFiles, BytesLeftPastTwoAndFourGigabytes)
{
    TestDir d;
    // The sizes lie just past the limits of signed and unsigned 32-bit counts: cut to 32 bits,
    // four_gb + 98 would come out as 98. The P00 case loses the 26-byte header as well as the two
    // address bytes, and 100 - 26 - 2 = 72.
    const uint64_t two_gb = 0x80000000ull, four_gb = 0x100000000ull;
    struct Case {
        const char *name;
        std::string head;
        unsigned int format;
        uint64_t size;
        uint64_t left; // after the load address
    } cases[] = {
        {"two.prg", "\x01\x08", FILE_FORMAT_RAW, two_gb + 100, two_gb + 98},
        {"four.prg", "\x01\x08", FILE_FORMAT_RAW, four_gb + 100, four_gb + 98},
        {"FOUR.P00", p00_bytes("BIG", "\x01\x08"), FILE_FORMAT_P00, four_gb + 100, four_gb + 72},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        d.write(c.name, c.head);
        // Extends the file without writing, so everything behind the head is a hole.
        ASSERT_EQ(truncate(d.file(c.name).c_str(), (off_t)c.size), 0);
        // With FILE_NAME_HOST the name is a complete host path, and no folder is given.
        fileio_info_t *f = fileio_open(d.file(c.name).c_str(), nullptr, c.format,
                                       FILE_MODE_READ | FILE_NAME_HOST, 2);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->format, c.format);
        BYTE address[2];
        ASSERT_EQ(fileio_read(f, address, 2), 2u);
        EXPECT_EQ(fileio_get_bytes_left(f), c.left);
        fileio_close(f);
    }
}

// On request a packed host file reads as the file it holds, a held P00 file
// as P00 (name and type from its header and member name), by C64 name as the
// host-directory drive opens it and by host name as autostart does.
TEST(PackedFiles, ReadAsWhatTheyHoldOnRequest)
{
    for (const char *tool : {"gzip", "bzip2", "zip"}) {
        if (std::system((std::string("command -v ") + tool + " >/dev/null").c_str()) != 0) {
            GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh)";
        }
    }
    TestDir d;
    // The literal is split because a, b and c are hex digits and would otherwise be read as part
    // of the \x08 escape.
    d.write("game.prg", "\x01\x08" "abc");
    d.write("GAME.P00", p00_bytes("MY GAME", "\x01\x08p00"));
    d.write("TEST.S00", p00_bytes("TEST FILE", "seq data"));
    // The length is given because the literal contains a zero byte. Nine bytes have the right
    // magic but are too few for the 26-byte header.
    d.write("cut.p00", std::string("C64File\0C", 9));
    d.write("notes.txt", "hi");
    // In the zip file notes.txt comes before GAME.P00, so that case passes only if the P00 member
    // is preferred to the first one.
    ASSERT_EQ(std::system(("cd '" + d.path() + "' && gzip -c game.prg > game.prg.gz && "
                           "gzip -c GAME.P00 > game.p00.gz && bzip2 -c cut.p00 > cut.p00.bz2 && "
                           "gzip -c TEST.S00 > test.s00.gz && zip -q game.zip notes.txt GAME.P00")
                              .c_str()),
              0);
    // Without FILE_UNPACK the packed bytes themselves are expected.
    const std::string gz = d.read("game.prg.gz");
    struct Case {
        const char *host;
        const char *c64;
        unsigned int unpack;
        std::string data;
        unsigned int format, type;
        const char *name; // null: the name asked for
    } cases[] = {
        {"game.prg.gz", "GAME.PRG.GZ", FILE_UNPACK, "\x01\x08" "abc", FILE_FORMAT_RAW, 2, nullptr},
        {"game.p00.gz", "GAME.P00.GZ", FILE_UNPACK, "\x01\x08p00", FILE_FORMAT_P00, 2, "MY GAME"},
        {"test.s00.gz", "TEST.S00.GZ", FILE_UNPACK, "seq data", FILE_FORMAT_P00, 1, "TEST FILE"},
        {"game.zip", "GAME.ZIP", FILE_UNPACK, "\x01\x08p00", FILE_FORMAT_P00, 2, "MY GAME"},
        // a damaged header: the raw data, as an unpacked P00-named file reads
        {"cut.p00.bz2", "CUT.P00.BZ2", FILE_UNPACK, std::string("C64File\0C", 9), FILE_FORMAT_RAW,
         2, nullptr},
        {"game.prg.gz", "GAME.PRG.GZ", 0, gz, FILE_FORMAT_RAW, 2, nullptr},
    };
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(d.path().c_str()), 0); // the unpacked copies are made here
    for (const Case &c : cases) {
        for (bool by_host : {false, true}) {
            SCOPED_TRACE(std::string(c.host) + (by_host ? " by host name" : " by C64 name")
                         + (c.unpack ? "" : ", not unpacked"));
            std::string host = d.file(c.host);
            fileio_info_t *f =
                by_host ? fileio_open(host.c_str(), nullptr, FILE_FORMAT_P00 | FILE_FORMAT_RAW,
                                      FILE_MODE_READ | FILE_NAME_HOST | c.unpack, 2)
                        : fileio_open(c.c64, d.path().c_str(), FILE_FORMAT_P00 | FILE_FORMAT_RAW,
                                      FILE_MODE_READ | c.unpack, 2);
            ASSERT_NE(f, nullptr);
            // The count must already be that of the unpacked data, without a P00 header, before
            // anything is read.
            EXPECT_EQ(fileio_get_bytes_left(f), c.data.size());
            // One byte more than expected is asked for, so surplus data would show as a longer
            // result; the string is then cut to what was read.
            std::string got(c.data.size() + 1, '\0');
            got.resize(fileio_read(f, (BYTE *)got.data(), (unsigned)got.size()));
            EXPECT_EQ(got, c.data);
            EXPECT_EQ(f->format, c.format);
            EXPECT_EQ(f->type, c.type);
            // A file without a usable header goes by its C64 name, also when it was opened by its
            // host name.
            EXPECT_STREQ(f->name, c.name != nullptr ? c.name : c.c64);
            // The raw file keeps the name of the packed host file, not that of the unpacked copy.
            EXPECT_STREQ(f->rawfile->name, c.host);
            EXPECT_EQ(fileio_close(f), 0);
        }
    }
    ASSERT_EQ(chdir(cwd), 0);
    // nothing left behind by the unpacking
    EXPECT_EQ(names_in(d.path()),
              (std::set<std::string>{"game.prg", "GAME.P00", "TEST.S00", "cut.p00", "notes.txt",
                                     "game.prg.gz", "game.p00.gz", "cut.p00.bz2", "test.s00.gz",
                                     "game.zip"}));
}
