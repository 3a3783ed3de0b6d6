#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

#include "charset.h"
#include "fsdevice/fsdevice.h"
#include "resources.h"
#include "services/testdir.h"
#include "services/unwritable_dir.h"
#include "vdrive/vdrive.h"

namespace {

std::set<std::string> names_in(const std::string &dir)
{
    std::set<std::string> out;
    DIR *d = opendir(dir.c_str());
    for (dirent *e; d != nullptr && (e = readdir(d)) != nullptr;) {
        out.insert(e->d_name);
    }
    if (d != nullptr) {
        closedir(d);
    }
    return out;
}

std::string cwd()
{
    char buf[PATH_MAX];
    return getcwd(buf, sizeof(buf)) != nullptr ? buf : "";
}

/* One unit of the host-directory drive, driven channel by channel. */
class FsUnit : public testing::Test {
protected:
    TestDir top;
    std::string root;
    vdrive_t vd{};

    void SetUp() override
    {
        resources_init("C64");
        ASSERT_EQ(fsdevice_resources_init(), 0);
        ASSERT_EQ(resources_set_defaults(), 0);
        fsdevice_init();
        root = top.file("root");
        mkdir(root.c_str(), 0755);
        for (unsigned u = 8; u <= 11; u++) {
            resources_set_string_sprintf("FSDevice%iDir", root.c_str(), (int)u);
        }
        vd.unit = 8;
        fsdevice_error(&vd, 0);
    }
    void TearDown() override
    {
        fsdevice_shutdown();
        fsdevice_resources_shutdown();
        resources_shutdown();
    }

    int open(const std::string &name, unsigned secondary)
    {
        return fsdevice_open(&vd, (const BYTE *)name.data(), (unsigned)name.size(), secondary,
                             nullptr);
    }
    /* Reads to the end; returns the bytes, status of the last in *st. */
    std::string read_all(unsigned secondary, int *st = nullptr)
    {
        std::string out;
        for (int n = 0; n < 100000; n++) {
            BYTE b;
            int s = fsdevice_read(&vd, &b, secondary);
            if (s == SERIAL_ERROR) {
                if (st != nullptr) {
                    *st = s;
                }
                return out;
            }
            out += (char)b;
            if (s == SERIAL_EOF) {
                if (st != nullptr) {
                    *st = s;
                }
                return out;
            }
        }
        return out;
    }
    int save(const std::string &name, const std::string &data, unsigned secondary = 1)
    {
        int st = open(name, secondary);
        if (st != SERIAL_OK) {
            return st;
        }
        for (char c : data) {
            fsdevice_write(&vd, (BYTE)c, secondary);
        }
        return fsdevice_close(&vd, secondary);
    }
    std::string load(const std::string &name, unsigned secondary = 0)
    {
        if (open(name, secondary) != SERIAL_OK) {
            return "<error>";
        }
        std::string out = read_all(secondary);
        fsdevice_close(&vd, secondary);
        return out;
    }
    std::string message()
    {
        return read_all(15);
    }
    std::string command(const std::string &cmd)
    {
        open(cmd, 15);
        fsdevice_flush(&vd, 15);
        return message();
    }
    /* The listing as text lines: blocks, then the line's bytes. */
    std::vector<std::string> listing(const std::string &name = "$")
    {
        std::vector<std::string> lines;
        if (open(name, 0) != SERIAL_OK) {
            return lines;
        }
        std::string raw = read_all(0);
        fsdevice_close(&vd, 0);
        size_t p = 2;
        while (p + 4 <= raw.size()) {
            unsigned blocks = (BYTE)raw[p + 2] | ((BYTE)raw[p + 3] << 8);
            size_t end = raw.find('\0', p + 4);
            if (end == std::string::npos) {
                break;
            }
            lines.push_back(std::to_string(blocks) + "|" + raw.substr(p + 4, end - p - 4));
            p = end + 1;
            if (raw.compare(p - 1, 3, std::string(3, '\0')) == 0) {
                break;
            }
        }
        return lines;
    }
};

} // namespace

TEST_F(FsUnit, SavedFilesAreP00OrRawAndLoadBack)
{
    const std::string prg("\x01\x08\x00\x00", 4);
    EXPECT_EQ(save("MY GAME", prg), SERIAL_OK);
    std::string header("C64File\0MY GAME", 15);
    header.append(26 - header.size(), '\0');
    EXPECT_EQ(top.read("root/MY_GAME.P00"), header + prg);
    EXPECT_EQ(load("MY GAME"), prg);
    EXPECT_EQ(load("MY*"), prg);

    // Unit 11 saves raw files by default; the host name is the name in ASCII.
    vd.unit = 11;
    EXPECT_EQ(save("RAW GAME", "raw data"), SERIAL_OK);
    EXPECT_EQ(top.read("root/raw game"), "raw data");
    EXPECT_EQ(save("RAW GAME", "replaced"), SERIAL_OK);
    EXPECT_EQ(top.read("root/raw game"), "replaced");
    EXPECT_EQ(load("RAW GAME"), "replaced");
    vd.unit = 8;

    // The last byte carries the end of file; a read past it gives 199.
    top.write("root/three", "abc");
    ASSERT_EQ(open("THREE", 2), SERIAL_OK);
    BYTE b;
    EXPECT_EQ(fsdevice_read(&vd, &b, 2), SERIAL_OK);
    EXPECT_EQ(fsdevice_read(&vd, &b, 2), SERIAL_OK);
    EXPECT_EQ(fsdevice_read(&vd, &b, 2), SERIAL_EOF);
    EXPECT_EQ(b, 'c');
    EXPECT_EQ(fsdevice_read(&vd, &b, 2), SERIAL_EOF);
    EXPECT_EQ(b, 199);
    fsdevice_close(&vd, 2);

    // A save the C64 never closes does not replace the file.
    vd.unit = 11;
    ASSERT_EQ(open("RAW GAME", 1), SERIAL_OK);
    fsdevice_write(&vd, 'x', 1);
    fsdevice_shutdown();
    EXPECT_EQ(top.read("root/raw game"), "replaced");
    for (const auto &n : names_in(root)) {
        EXPECT_NE(n.rfind(".vizo", 0), 0u) << n;
    }
    vd.unit = 8;

    // Appending adds to the end of the file found.
    EXPECT_EQ(save("THREE,S,A", "de", 2), SERIAL_OK);
    EXPECT_EQ(top.read("root/three"), "abcde");
}

TEST_F(FsUnit, TapeImageReadsAsItsFirstProgram)
{
    // A T64 with one program at $0801.
    std::string t64(64 + 32, '\0');
    memcpy(&t64[0], "C64S tape image file", 20);
    t64[32] = 0x01;
    t64[33] = 0x01;
    t64[34] = 1;
    t64[36] = 1;
    memcpy(&t64[40], "TAPE", 4);
    BYTE entry[32] = {1, 0x82, 0x01, 0x08, 0x04, 0x08, 0, 0, 96, 0, 0, 0, 0, 0, 0, 0,
                      'P', 'R', 'O', 'G', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    memcpy(&t64[64], entry, 32);
    top.write("root/game.t64", t64 + "ABC");
    ASSERT_EQ(open("GAME.T64", 0), SERIAL_OK);
    int st = 0;
    EXPECT_EQ(read_all(0, &st), "\x01\x08" "ABC");
    EXPECT_EQ(st, SERIAL_EOF);
    EXPECT_EQ(fsdevice_close(&vd, 0), SERIAL_OK);
}

// A packed file loads as the program it holds, a held P00 file without its
// header; the listing names the packed file by its host name.
TEST_F(FsUnit, PackedFilesLoadAsWhatTheyHold)
{
    if (std::system("command -v gzip >/dev/null && command -v zip >/dev/null") != 0) {
        GTEST_SKIP() << "gzip or zip is not installed (scripts/install-deps.sh)";
    }
    std::string p00("C64File\0MY GAME", 15);
    p00.append(26 - p00.size(), '\0');
    top.write("root/game.prg", "\x01\x08prg");
    top.write("root/GAME.P00", p00 + "\x01\x08p00");
    ASSERT_EQ(std::system(("cd '" + root + "' && gzip game.prg && zip -qm p00.zip GAME.P00").c_str()), 0);
    std::string here = cwd();
    ASSERT_EQ(chdir(root.c_str()), 0); // the unpacked copies are made here
    EXPECT_EQ(load("GAME.PRG.GZ"), "\x01\x08prg");
    EXPECT_EQ(load("P00.ZIP"), "\x01\x08p00");
    EXPECT_EQ(names_in(root), (std::set<std::string>{".", "..", "game.prg.gz", "p00.zip"}));
    std::vector<std::string> l = listing();
    ASSERT_EQ(l.size(), 5u);
    EXPECT_EQ(l[2].substr(0, 18), "1|   \"GAME.PRG.GZ\"");
    EXPECT_EQ(l[3].substr(0, 14), "1|   \"P00.ZIP\"");
    ASSERT_EQ(chdir(here.c_str()), 0);
}

// Appending to a gzip file adds to what it holds and packs it again; an
// archive cannot be packed again and refuses the append, unchanged.
TEST_F(FsUnit, AppendToPackedFileKeepsItPacked)
{
    if (std::system("command -v gzip >/dev/null && command -v zip >/dev/null") != 0) {
        GTEST_SKIP() << "gzip or zip is not installed (scripts/install-deps.sh)";
    }
    top.write("root/game.prg", "\x01\x08prg");
    top.write("root/a.prg", "\x01\x08zip");
    ASSERT_EQ(std::system(("cd '" + root + "' && gzip game.prg && zip -qm a.zip a.prg").c_str()), 0);
    std::string zip = top.read("root/a.zip");
    std::string here = cwd();
    ASSERT_EQ(chdir(root.c_str()), 0);
    EXPECT_EQ(save("GAME.PRG.GZ,P,A", "+more", 2), SERIAL_OK);
    EXPECT_EQ(message(), "00, OK,00,00\r");
    EXPECT_EQ(top.read("root/game.prg.gz").substr(0, 2), "\x1f\x8b");
    EXPECT_EQ(load("GAME.PRG.GZ"), "\x01\x08prg+more");
    EXPECT_EQ(save("A.ZIP,P,A", "+more", 2), SERIAL_ERROR);
    EXPECT_EQ(message(), "26,WRITE PROTECT ON,00,00\r");
    EXPECT_EQ(top.read("root/a.zip"), zip);
    EXPECT_EQ(names_in(root), (std::set<std::string>{".", "..", "game.prg.gz", "a.zip"}));
    ASSERT_EQ(chdir(here.c_str()), 0);
}

// A packed file that does not unpack (cut short, garbled, past the unpack
// limit) is never served or extended as its packed bytes: a LOAD ends with
// a drive error and nothing read, an append is refused with 26 and the file
// keeps every byte.
TEST_F(FsUnit, PackedFilesThatDoNotUnpackAreNotServedRaw)
{
    if (std::system("command -v gzip >/dev/null") != 0) {
        GTEST_SKIP() << "gzip is not installed (scripts/install-deps.sh)";
    }
    std::string prg("\x01\x08", 2);
    for (int i = 0; i < 4000; i++) {
        prg += (char)(i * 7 + i / 13);
    }
    top.write("root/game.prg", prg);
    ASSERT_EQ(std::system(("cd '" + root + "' && gzip game.prg && head -c 300 game.prg.gz > cut.prg.gz && "
                           "cp game.prg.gz garbled.prg.gz && "
                           "printf 'XXXXXXXX' | dd of=garbled.prg.gz bs=1 seek=40 conv=notrunc 2>/dev/null && "
                           "head -c 70000000 /dev/zero | gzip -c > bomb.prg.gz && rm game.prg.gz")
                              .c_str()),
              0);
    struct {
        const char *name;
        const char *error;
    } cases[] = {
        {"CUT.PRG.GZ", "23,READ ERROR,00,00\r"},
        {"GARBLED.PRG.GZ", "23,READ ERROR,00,00\r"},
        {"BOMB.PRG.GZ", "52,FILE TOO LARGE,00,00\r"},
    };
    InDir here(root);
    const std::set<std::string> names = names_in(root);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string host = c.name;
        for (char &ch : host) {
            ch = (char)tolower((unsigned char)ch);
        }
        const std::string packed = top.read("root/" + host);
        EXPECT_EQ(open(c.name, 0), SERIAL_ERROR);
        BYTE b;
        EXPECT_EQ(fsdevice_read(&vd, &b, 0), SERIAL_ERROR);
        fsdevice_close(&vd, 0);
        EXPECT_EQ(message(), c.error);
        EXPECT_EQ(save(std::string(c.name) + ",P,A", "+more", 2), SERIAL_ERROR);
        EXPECT_EQ(message(), "26,WRITE PROTECT ON,00,00\r");
        EXPECT_EQ(top.read("root/" + host), packed);
        EXPECT_EQ(names_in(root), names);
    }
}

// Where the current folder has no room for the unpacked copy, it goes to
// $TMPDIR and an append still lands inside the gzip; where no folder takes
// it, the LOAD ends with 70 and the append is refused, the file unchanged.
TEST_F(FsUnit, PackedFilesFromACurrentFolderWithoutRoom)
{
    if (std::system("command -v gzip >/dev/null") != 0) {
        GTEST_SKIP() << "gzip is not installed (scripts/install-deps.sh)";
    }
    /* full for root, of mode 555 for a user */
    auto full = std::make_unique<UnwritableDir>(top.file("full"), UnwritableDir::full);
    if (!full->ok()) {
        full = std::make_unique<UnwritableDir>(top.file("ro"));
    }
    if (!full->ok() || !full->seal()) {
        GTEST_SKIP() << "no folder that takes no file can be made here (root without mount)";
    }
    const std::string tmp = top.file("tmp");
    mkdir(tmp.c_str(), 0755);
    const char *old = getenv("TMPDIR");
    const std::string saved = old != nullptr ? old : "";
    top.write("root/game.prg", "\x01\x08prg");
    ASSERT_EQ(std::system(("cd '" + root + "' && gzip game.prg").c_str()), 0);
    {
        InDir here(full->path());
        setenv("TMPDIR", tmp.c_str(), 1);
        EXPECT_EQ(load("GAME.PRG.GZ"), "\x01\x08prg");
        EXPECT_EQ(save("GAME.PRG.GZ,P,A", "+more", 2), SERIAL_OK);
        EXPECT_EQ(message(), "00, OK,00,00\r");
        EXPECT_EQ(top.read("root/game.prg.gz").substr(0, 2), "\x1f\x8b");
        EXPECT_EQ(load("GAME.PRG.GZ"), "\x01\x08prg+more");
        EXPECT_EQ(names_in(tmp), (std::set<std::string>{".", ".."}));

        setenv("TMPDIR", full->path().c_str(), 1);
        const std::string packed = top.read("root/game.prg.gz");
        EXPECT_EQ(load("GAME.PRG.GZ"), "<error>");
        EXPECT_EQ(message(), "70,NO CHANNEL,00,00\r");
        EXPECT_EQ(save("GAME.PRG.GZ,P,A", "+again", 2), SERIAL_ERROR);
        EXPECT_EQ(message(), "26,WRITE PROTECT ON,00,00\r");
        EXPECT_EQ(top.read("root/game.prg.gz"), packed);
        EXPECT_EQ(names_in(root), (std::set<std::string>{".", "..", "game.prg.gz"}));
    }
    if (old != nullptr) {
        setenv("TMPDIR", saved.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
}

TEST_F(FsUnit, ListingShowsNamesBlocksAndTypes)
{
    std::string p00("C64File\0MY GAME", 15);
    p00.append(26 - p00.size(), '\0');
    top.write("root/GAME.P00", p00 + "data");
    top.write("root/big", std::string(300, 'x'));
    top.write("root/empty", "");
    mkdir((root + "/sub").c_str(), 0755);
    std::vector<std::string> l = listing();
    ASSERT_EQ(l.size(), 7u);
    EXPECT_EQ(l[0].substr(0, 3), "0|\x12");
    EXPECT_NE(l[0].find("\" VIZO "), std::string::npos);
    // Each line is 31 characters and a zero (the text here from the blocks on).
    EXPECT_EQ(l[1].substr(l[1].find('|')), "|  \".\"                DIR   ");
    EXPECT_EQ(l[2].substr(l[2].find('|')), "|  \"SUB\"              DIR   ");
    EXPECT_EQ(l[3], "1|   \"MY GAME\"          PRG  ");
    EXPECT_EQ(l[4], "2|   \"BIG\"              PRG  ");
    EXPECT_EQ(l[5], "0|   \"EMPTY\"           *PRG  ");
    EXPECT_EQ(l[6], "0|BLOCKS FREE.             ");

    // A pattern picks by C64 name; hiding raw files leaves only P00 files.
    l = listing("$MY*");
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[1].substr(0, 14), "1|   \"MY GAME\"");
    resources_set_int("FSDevice8HideCBMFiles", 1);
    l = listing();
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[1].substr(0, 14), "1|   \"MY GAME\"");
    // Hiding is refused while P00 files are not converted.
    resources_set_int("FSDevice8HideCBMFiles", 0);
    resources_set_int("FSDevice8ConvertP00", 0);
    EXPECT_LT(resources_set_int("FSDevice8HideCBMFiles", 1), 0);
}

TEST_F(FsUnit, CommandsAndTheirAnswers)
{
    top.write("root/old", "1");
    top.write("root/other", "2");
    struct Case {
        const char *cmd;
        const char *answer;
    } cases[] = {
        {"R:NEW=OLD", "00, OK,00,00\r"},
        {"R:NEW=OTHER", "63,FILE EXISTS,00,00\r"},
        {"R:X=MISSING", "62,FILE NOT FOUND,00,00\r"},
        {"R:X", "30,SYNTAX ERROR,00,00\r"},
        {"S:NEW", "01,FILES SCRATCHED,00,00\r"},
        {"S:NEW", "62,FILE NOT FOUND,00,00\r"},
        {"MD:DIR", "00, OK,00,00\r"},
        {"MD:DIR", "63,FILE EXISTS,00,00\r"},
        {"CD:DIR", "00, OK,00,00\r"},
        {"CD:NONE", "62,FILE NOT FOUND,00,00\r"},
        {"CD\x5f", "00, OK,00,00\r"},
        {"/:SUB2,1234,C", "00, OK,00,00\r"},
        {"RD:SUB2", "00, OK,00,00\r"},
        {"UI", "73,VIZO FS DRIVER V2.0,00,00\r"},
        {"I:", "00, OK,00,00\r"},
        {"X", "30,SYNTAX ERROR,00,00\r"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(command(c.cmd), c.answer) << c.cmd;
    }
    EXPECT_EQ(names_in(root), (std::set<std::string>{".", "..", "dir", "other"}));

    // cd moves the unit's folder, not the process's.
    std::string before = cwd();
    EXPECT_EQ(command("CD:DIR"), "00, OK,00,00\r");
    EXPECT_EQ(save("INSIDE", "in"), SERIAL_OK);
    EXPECT_EQ(cwd(), before);
    EXPECT_EQ(top.read("root/dir/INSIDE.P00").substr(26), "in");
    EXPECT_EQ(command("CD\x5f"), "00, OK,00,00\r");
    EXPECT_EQ(load("INSIDE"), "<error>");
    EXPECT_EQ(message(), "62,FILE NOT FOUND,00,00\r");

    // Opening answers.
    EXPECT_EQ(open("A*", 1), SERIAL_ERROR);
    EXPECT_EQ(message(), "33,SYNTAX ERROR,00,00\r");
    EXPECT_EQ(open("$", 2), SERIAL_ERROR);
    EXPECT_EQ(message(), "60,WRITE FILE OPEN,00,00\r");
    EXPECT_EQ(message(), "00, OK,00,00\r");
}

TEST_F(FsUnit, NothingOutsideTheRootIsReached)
{
    top.write("secret", "outside");
    top.write("x", "outside x");
    mkdir((root + "/sub").c_str(), 0755);
    ASSERT_EQ(symlink((top.path() + "/secret").c_str(), (root + "/link").c_str()), 0);
    ASSERT_EQ(symlink(top.path().c_str(), (root + "/updir").c_str()), 0);
    auto outside = names_in(top.path());
    std::string before = cwd();
    // C64 names in PETSCII: upper case here is lower case on the host.
    const char *names[] = {"../X", "/ETC/PASSWD", "A/../../X", "SUB/../../X", "LINK",
                           "UPDIR/X", "UPDIR/SECRET"};
    for (const char *n : names) {
        EXPECT_EQ(load(n, 2), "<error>") << n;
        EXPECT_EQ(message(), "62,FILE NOT FOUND,00,00\r") << n;
        EXPECT_EQ(load(n, 0), "<error>") << n;
        EXPECT_EQ(message(), "62,FILE NOT FOUND,00,00\r") << n;
        EXPECT_EQ(save(n, "overwritten"), SERIAL_ERROR) << n;
        EXPECT_EQ(message(), "62,FILE NOT FOUND,00,00\r") << n;
        EXPECT_EQ(save(std::string(n) + ",S,A", "more", 2), SERIAL_ERROR) << n;
        EXPECT_EQ(message(), "62,FILE NOT FOUND,00,00\r") << n;
    }
    vd.unit = 11; // raw saves
    EXPECT_EQ(save("LINK", "overwritten"), SERIAL_ERROR);
    EXPECT_EQ(message(), "62,FILE NOT FOUND,00,00\r");
    vd.unit = 8;
    const char *cmds[] = {"CD:..", "CD\x5f", "CD:../", "CD:/TMP", "CD:UPDIR", "MD:../X",
                          "MD:UPDIR/NEW", "RD:../X", "RD:UPDIR", "S:../X", "S:LINK",
                          "R:../X=Y", "R:Y=../X", "/:..", "/:../X,1234,C"};
    for (const char *c : cmds) {
        EXPECT_EQ(command(c), "62,FILE NOT FOUND,00,00\r") << c;
    }
    const char *dirs[] = {"$../", "$/", "$/ETC", "$UPDIR", "$../*", "$SUB/../../*"};
    for (const char *d : dirs) {
        EXPECT_TRUE(listing(d).empty()) << d;
        EXPECT_EQ(message(), "62,FILE NOT FOUND,00,00\r") << d;
    }
    // The root listing shows neither the parent nor where the links lead.
    for (const auto &line : listing()) {
        EXPECT_EQ(line.find("\"..\""), std::string::npos) << line;
        EXPECT_EQ(line.find("LINK"), std::string::npos) << line;
    }
    EXPECT_EQ(names_in(top.path()), outside);
    EXPECT_EQ(top.read("secret"), "outside");
    EXPECT_EQ(top.read("x"), "outside x");
    EXPECT_EQ(cwd(), before);
}

// A file that begins 1F 8B without the rest of a gzip header is the plain
// file it is named as: a program loading at $8B1F loads from unit 8, and a
// raw file a program writes on unit 11 starting CHR$(31);CHR$(139) takes an
// append and reads back whole.
TEST_F(FsUnit, FilesBeginningLikeAGzipAreThePlainFilesTheyAreNamed)
{
    const std::string prg("\x1f\x8b\xa9\x00\x8d\x20\xd0\x60", 8);
    top.write("root/gz2.prg", prg);
    InDir here(root);
    EXPECT_EQ(load("GZ2.PRG"), prg);
    EXPECT_EQ(message(), "00, OK,00,00\r");

    vd.unit = 11;
    EXPECT_EQ(save("DATA,S,W", "\x1f\x8bHELLO\r", 2), SERIAL_OK);
    EXPECT_EQ(save("DATA,S,A", "MORE\r", 2), SERIAL_OK);
    EXPECT_EQ(message(), "00, OK,00,00\r");
    ASSERT_EQ(open("DATA,S,R", 2), SERIAL_OK);
    int st = 0;
    EXPECT_EQ(read_all(2, &st), "\x1f\x8bHELLO\rMORE\r");
    EXPECT_EQ(st, SERIAL_EOF);
    fsdevice_close(&vd, 2);
    EXPECT_EQ(message(), "00, OK,00,00\r");
    EXPECT_EQ(top.read("root/data"), "\x1f\x8bHELLO\rMORE\r");
    vd.unit = 8;
}
