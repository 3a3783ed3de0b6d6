/*
 * Transparent decompression: real gzip, bzip2, zip, tar and lha archives,
 * and recording stand-ins for the programs this machine lacks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "lib.h"
#include "log.h"
#include "services/unwritable_dir.h"
#include "zfile.h"

namespace fs = std::filesystem;

namespace {

// Returns an empty vector for a file that cannot be opened, so a missing file differs from any
// expected content that is not empty.
std::vector<unsigned char> read_all(const std::string &name)
{
    std::ifstream f(name, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Replaces an existing file. The stream closes on return, so a shell command started next sees the
// complete content.
void write_all(const std::string &name, const std::vector<unsigned char> &data)
{
    std::ofstream f(name, std::ios::binary);
    f.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
}

std::string read_stream_text(FILE *f)
{
    std::string out;
    // An int is needed to hold EOF apart from the byte 0xFF; with a char the two could look alike
    // and cut the text short.
    int c;
    while ((c = std::fgetc(f)) != EOF) {
        out += static_cast<char>(c);
    }
    return out;
}

// Reads from the current position to the end and neither rewinds nor closes, so callers can go on
// to seek and write on the same stream.
std::vector<unsigned char> read_stream(FILE *f)
{
    std::vector<unsigned char> out;
    int c;
    while ((c = std::fgetc(f)) != EOF) {
        out.push_back(static_cast<unsigned char>(c));
    }
    return out;
}

// Returns the raw status of std::system, where 0 means that the command ran and succeeded. Callers
// compare with 0 and nothing finer.
int sh(const std::string &cmd)
{
    return std::system(cmd.c_str());
}

// Collects standard output only and drops the exit status. A pipe that cannot be opened gives an
// empty string, which the callers' comparisons then reject.
std::string capture(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) {
        // Appending by length keeps zero bytes, so whole disk images pass through the string
        // intact.
        out.append(buf, n);
    }
    pclose(p);
    return out;
}

// Looks the program up through the shell, and so along the current PATH, including directories a
// test has put in front.
bool have(const char *program)
{
    return sh(std::string("command -v ") + program + " >/dev/null 2>&1") == 0;
}

/* What the log says while fn runs. */
std::string log_of(const std::function<void()> &fn)
{
    FILE *f = std::tmpfile();
    log_init_with_fd(f);
    fn();
    // The log goes back to standard output before f is closed; otherwise later messages would be
    // written to a closed stream.
    log_init_with_fd(stdout);
    std::rewind(f);
    std::string text = read_stream_text(f);
    std::fclose(f);
    return text;
}

/* Every test works in a directory of its own: the copies land in the
   current directory. */
class ZFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Kept so that TearDown can step out of the test directory before deleting it.
        old_cwd = fs::current_path();
        char tmpl[] = "/tmp/zfiletestXXXXXX";
        // mkdtemp writes the final name over the X characters, which is why the template is a
        // local array and not a string literal.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        fs::current_path(dir);
        // A fixed seed gives the same bytes on each run. Random data hardly shrinks, so the packed
        // files stay about as large as the image and can be cut or damaged well inside their
        // streams.
        std::mt19937 rng(64);
        // 683 blocks of 256 bytes, the size of a 35-track D64 image.
        image.resize(174848);
        for (auto &b : image) {
            b = static_cast<unsigned char>(rng());
        }
    }
    void TearDown() override
    {
        // Runs while the test directory is still current, because open copies live there and may
        // have to be packed back or removed. The directory is left next and deleted last.
        zfile_shutdown();
        fs::current_path(old_cwd);
        fs::remove_all(dir);
    }
    /* Names in the working directory that look like our copies. */
    std::vector<std::string> leftovers() const
    {
        std::vector<std::string> out;
        for (const auto &e : fs::directory_iterator(dir)) {
            std::string n = e.path().filename().string();
            // rfind with position 0 is a test for the beginning of the name; a trailing "~" marks
            // a backup. The folder ".vizo" begins with a dot and so does not count.
            if (n.rfind("vizo", 0) == 0 || n.back() == '~') {
                out.push_back(n);
            }
        }
        return out;
    }
    fs::path old_cwd;
    fs::path dir;
    std::vector<unsigned char> image;
};

TEST_F(ZFile, GzipAndBzip2OpenAsTheRawImageAndArePackedBackOnClose)
{
    struct {
        const char *name;
        const char *pack;
        const char *test;
        const char *cat;
    } cases[] = {
        { "game.d64.gz", "gzip -9 -c game.d64 > game.d64.gz", "gzip -t game.d64.gz", "zcat game.d64.gz" },
        { "game.d64.bz2", "bzip2 -c game.d64 > game.d64.bz2", "bzip2 -t game.d64.bz2", "bzcat game.d64.bz2" },
    };
    // Each round opens the packed file twice, first only to read and then to change one byte.
    // Integrity and content are checked with the packers' own tools, independently of the code
    // under test.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        write_all("game.d64", image);
        ASSERT_EQ(sh(c.pack), 0);

        FILE *f = zfile_fopen(c.name, "rb");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(read_stream(f), image);
        EXPECT_EQ(zfile_fclose(f), 0);
        EXPECT_TRUE(leftovers().empty());

        f = zfile_fopen(c.name, "r+b");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fseek(f, 1000, SEEK_SET), 0);
        // XOR with a value other than 0 guarantees a byte different from the old one, whatever the
        // random image holds at offset 1000.
        std::fputc(0xA5 ^ image[1000], f);
        EXPECT_EQ(zfile_fclose(f), 0);
        EXPECT_TRUE(leftovers().empty());

        EXPECT_EQ(sh(std::string(c.test) + " 2>/dev/null"), 0);
        std::vector<unsigned char> changed = image;
        changed[1000] ^= 0xA5;
        // Only offset 1000 may differ from the original, so a copy packed back incompletely or at
        // the wrong place fails here.
        std::string unpacked = capture(c.cat);
        EXPECT_EQ(std::vector<unsigned char>(unpacked.begin(), unpacked.end()), changed);
        fs::remove("game.d64");
        fs::remove(c.name);
    }
}

/* A packed disk named through a link to a file elsewhere, of mode 0640:
   the changes are packed into that file, which keeps its mode; the link
   stays a link and no other file is left in either folder. */
TEST_F(ZFile, PackedBackThroughALinkIntoTheLinkedFileWithItsMode)
{
    struct {
        const char *link;
        const char *target;
        const char *pack;
        const char *cat;
    } cases[] = {
        { "dlink.d64.gz", "other/disk.d64.gz", "gzip -c game.d64 > other/disk.d64.gz", "zcat other/disk.d64.gz" },
        { "dlink.d64.bz2", "other/disk.d64.bz2", "bzip2 -c game.d64 > other/disk.d64.bz2",
          "bzcat other/disk.d64.bz2" },
    };
    // The iteration order of a directory is not specified, so the names are sorted before two
    // listings are compared.
    auto names = [](const fs::path &folder) {
        std::vector<std::string> n;
        for (const auto &e : fs::directory_iterator(folder)) {
            n.push_back(e.path().filename().string());
        }
        std::sort(n.begin(), n.end());
        return n;
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.link);
        fs::create_directory("other");
        write_all("game.d64", image);
        ASSERT_EQ(sh(c.pack), 0);
        // Set explicitly after packing, so the expected mode does not depend on the umask of the
        // run.
        ASSERT_EQ(::chmod(c.target, 0640), 0);
        fs::create_symlink(c.target, c.link);
        // Both listings are taken once the link exists and before the file is opened; they must be
        // the same again after the close.
        const std::vector<std::string> here = names(dir), there = names(dir / "other");

        FILE *f = zfile_fopen(c.link, "r+b");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fseek(f, 2000, SEEK_SET), 0);
        std::fputc(0x5A ^ image[2000], f);
        EXPECT_EQ(zfile_fclose(f), 0);

        EXPECT_TRUE(fs::is_symlink(c.link));
        // The link must still hold the same relative path, not merely lead to a file with the
        // right content.
        EXPECT_EQ(fs::read_symlink(c.link), c.target);
        struct stat st;
        // lstat does not follow links, so a target replaced by a link of its own would not pass as
        // a regular file.
        ASSERT_EQ(::lstat(c.target, &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        std::vector<unsigned char> changed = image;
        changed[2000] ^= 0x5A;
        std::string unpacked = capture(c.cat);
        EXPECT_EQ(std::vector<unsigned char>(unpacked.begin(), unpacked.end()), changed);
        EXPECT_EQ(names(dir), here);
        EXPECT_EQ(names(dir / "other"), there);
        fs::remove_all("other");
        fs::remove(c.link);
    }
}

/* Opened for writing but only read (a directory listing does that): the
   packed file keeps every byte, whatever tool and level packed it. */
TEST_F(ZFile, CopiesOpenedForWritingArePackedBackOnlyWhenChanged)
{
    write_all("game.d64", image);
    // Level 1 is chosen so that packing again at another level would give other bytes and be
    // noticed in the comparison below.
    ASSERT_EQ(sh("gzip -1 -c game.d64 > game.d64.gz && bzip2 -1 -c game.d64 > game.d64.bz2"), 0);
    for (const char *name : { "game.d64.gz", "game.d64.bz2" }) {
        SCOPED_TRACE(name);
        const std::vector<unsigned char> packed = read_all(name);
        FILE *f = zfile_fopen(name, "r+b");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(read_stream(f), image);
        /* The same byte written back over itself is no change either. */
        ASSERT_EQ(std::fseek(f, 7, SEEK_SET), 0);
        // The content is what counts, not the act of writing: this write takes place, yet the
        // packed file has to stay byte for byte the same.
        std::fputc(image[7], f);
        EXPECT_EQ(zfile_fclose(f), 0);
        EXPECT_EQ(read_all(name), packed);
        EXPECT_TRUE(leftovers().empty());
    }
}

/* Bytes after the packed stream would be lost by packing back: such a file
   reads as its stream but is not opened for writing, and stays as it is. */
TEST_F(ZFile, TrailingDataRefusesWritingAndSurvives)
{
    write_all("game.d64", image);
    ASSERT_EQ(sh("gzip -c game.d64 > g.gz && bzip2 -c game.d64 > b.bz2"), 0);
    ASSERT_EQ(sh("cat g.gz > tail.d64.gz && printf 'extra bytes' >> tail.d64.gz"), 0);
    ASSERT_EQ(sh("cat b.bz2 > tail.d64.bz2 && printf 'extra bytes' >> tail.d64.bz2"), 0);
    // Junk between two complete streams: reading must stop after the first one, so the image is
    // expected once and not twice.
    ASSERT_EQ(sh("(cat b.bz2; printf junk; cat b.bz2) > middle.d64.bz2"), 0);
    for (const char *name : { "tail.d64.gz", "tail.d64.bz2", "middle.d64.bz2" }) {
        SCOPED_TRACE(name);
        const std::vector<unsigned char> packed = read_all(name);
        // Cleared so that a value left over from an earlier call cannot pass for the one expected.
        errno = 0;
        EXPECT_EQ(zfile_fopen(name, "r+b"), nullptr);
        EXPECT_EQ(errno, EACCES);
        FILE *f = zfile_fopen(name, "rb");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(read_stream(f), image);
        EXPECT_EQ(zfile_fclose(f), 0);
        EXPECT_EQ(read_all(name), packed);
        EXPECT_TRUE(leftovers().empty());
    }
    /* Two gzip members are one gzip file: both read, and it may be written. */
    ASSERT_EQ(sh("cat g.gz g.gz > two.d64.gz"), 0);
    FILE *f = zfile_fopen("two.d64.gz", "r+b");
    ASSERT_NE(f, nullptr);
    std::vector<unsigned char> twice = image;
    // The second member is read on directly after the first, which makes the expected content
    // 349696 bytes.
    twice.insert(twice.end(), image.begin(), image.end());
    EXPECT_EQ(read_stream(f), twice);
    EXPECT_EQ(zfile_fclose(f), 0);
}

/* A tmpfs of its own under the test directory, unmounted on the way out. */
struct small_mount {
    std::string where;
    // Stays false when the mount fails, for example without root rights. Callers then skip the
    // case, and the destructor does not unmount anything.
    bool ok = false;
    explicit small_mount(const fs::path &dir)
        : where((dir / "mnt").string())
    {
        fs::create_directories(where);
        // 400k holds the packed image of roughly 175 KB, and the rest is filled on purpose when a
        // full file system is wanted.
        ok = sh("mount -t tmpfs -o size=400k tmpfs '" + where + "' 2>/dev/null") == 0;
    }
    ~small_mount()
    {
        if (ok) {
            sh("umount '" + where + "'");
        }
    }
};

/* The changes of a packed image that cannot be packed back are kept in a
   file of their own beside it, or in ./.vizo when its folder takes no more,
   and the user is told where; the packed file stays as it was. */
TEST_F(ZFile, FailedPackBackKeepsTheChangesAndSaysWhere)
{
    // Looked up before PATH is changed, because the script made below must call the real program
    // by its full path and not find itself.
    std::string real_bzip2 = capture("command -v bzip2");
    // The shell's answer ends in a newline, which would break the exec line of the script.
    while (!real_bzip2.empty() && real_bzip2.back() == '\n') {
        real_bzip2.pop_back();
    }
    ASSERT_FALSE(real_bzip2.empty());
    std::vector<unsigned char> changed = image;
    changed[1000] ^= 0xa5;
    struct {
        const char *what;
        const char *archive; /* relative to the test directory */
        const char *kept;
    } cases[] = {
        { "packing tool fails", "game.d64.bz2", "game-unsaved.d64" },
        { "file system full", "mnt/game.d64.gz", ".vizo/game-unsaved.d64" },
        { "file system read-only", "mnt/game.d64.gz", ".vizo/game-unsaved.d64" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The mount lasts for one round. Leaving the round early through continue also destroys it
        // and unmounts the directory.
        std::unique_ptr<small_mount> mnt;
        // Copied into a string, since the pointer from getenv may no longer be good after setenv.
        const std::string old_path = std::getenv("PATH");
        write_all("game.d64", image);
        if (std::string(c.archive).rfind("mnt/", 0) == 0) {
            mnt = std::make_unique<small_mount>(dir);
            if (!mnt->ok) {
                std::printf("skipped \"%s\": no tmpfs can be mounted here\n", c.what);
                continue;
            }
            ASSERT_EQ(sh(std::string("gzip -c game.d64 > ") + c.archive), 0);
            if (std::string(c.what).find("full") != std::string::npos) {
                // Writes until no space is left, so dd is expected to fail and its result is not
                // looked at.
                sh("dd if=/dev/zero of=mnt/filler bs=4k >/dev/null 2>&1");
            }
        } else {
            ASSERT_EQ(sh(std::string("bzip2 -c game.d64 > ") + c.archive), 0);
            /* A bzip2 that unpacks but cannot pack. */
            fs::create_directories("fakebin");
            // With -c as first argument the script fails at once; other calls pass to the real
            // bzip2 with their arguments unchanged. Opening therefore works, and the failure
            // appears only when packing back.
            std::ofstream("fakebin/bzip2") << "#!/bin/sh\n[ \"$1\" = -c ] && exit 1\nexec " << real_bzip2 << " \"$@\"\n";
            fs::permissions("fakebin/bzip2", fs::perms::owner_all);
            setenv("PATH", ((dir / "fakebin").string() + ":" + old_path).c_str(), 1);
        }
        fs::remove("game.d64");
        const std::vector<unsigned char> packed = read_all(c.archive);

        FILE *f = zfile_fopen(c.archive, "r+b");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fseek(f, 1000, SEEK_SET), 0);
        std::fputc(changed[1000], f);
        if (std::string(c.what).find("read-only") != std::string::npos) {
            /* The medium turns read-only while the image is in use. */
            ASSERT_EQ(sh("mount -o remount,ro '" + mnt->where + "'"), 0);
        }
        // The message to the user is expected on standard error, so the capture has to begin
        // before the close that produces it.
        testing::internal::CaptureStderr();
        errno = 0;
        EXPECT_EQ(zfile_fclose(f), -1);
        EXPECT_EQ(errno, EBADF);
        const std::string said = testing::internal::GetCapturedStderr();
        // The normal PATH returns before the checks, so the commands of later rounds use the real
        // tools again.
        setenv("PATH", old_path.c_str(), 1);

        EXPECT_EQ(read_all(c.archive), packed);
        EXPECT_FALSE(fs::exists(std::string(c.archive) + "~"));
        // The kept path is relative to the test directory. For the two mount cases this means
        // ./.vizo there, not a folder on the file system that refused the data.
        EXPECT_EQ(read_all(c.kept), changed);
        EXPECT_NE(said.find("ui_error: Could not save the changes to "), std::string::npos) << said;
        EXPECT_NE(said.find(c.kept), std::string::npos) << said;
        EXPECT_TRUE(leftovers().empty());
        fs::remove_all(".vizo");
        fs::remove(c.kept);
        // Unmounts first; the mount point can only be removed once nothing is mounted on it.
        mnt.reset();
        fs::remove_all("mnt");
    }
}

TEST_F(ZFile, FilesThatAreNotGzipOpenUnchangedAndStayUnpacked)
{
    /* A name that looks gzipped: its last letter is a "z"; files that
       begin 1F 8B without the rest of a gzip header (a program loading at
       $8B1F, data a program wrote, reserved flag bits set). */
    struct {
        const char *name;
        std::vector<unsigned char> data;
    } cases[] = {
        { "x.biz", { 'p', 'l', 'a', 'i', 'n' } },
        { "gz2.prg", { 0x1f, 0x8b, 0xa9, 0x00, 0x8d, 0x20, 0xd0, 0x60 } },
        { "data", { 0x1f, 0x8b, 'H', 'E', 'L', 'L', 'O' } },
        { "flags.prg", { 0x1f, 0x8b, 0x08, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03 } },
        { "two", { 0x1f, 0x8b } },
    };
    // Each file is opened for update, read in full and extended by one byte. Finding that byte at
    // the end of the original data shows that the file itself was opened and was not packed on
    // closing.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        write_all(c.name, c.data);
        FILE *f = zfile_fopen(c.name, "r+b");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(read_stream(f), c.data);
        // C requires a positioning call when an update stream turns from reading to writing, and
        // the end is where the new byte belongs.
        std::fseek(f, 0, SEEK_END);
        std::fputc('!', f);
        EXPECT_EQ(zfile_fclose(f), 0);
        std::vector<unsigned char> expect = c.data;
        expect.push_back('!');
        EXPECT_EQ(read_all(c.name), expect);
        EXPECT_TRUE(leftovers().empty());
    }
}

/* A file packed by its name or gzip header that does not unpack (cut short,
   garbled, past the unpack limit, no stream at all) is never opened as the
   packed bytes, for reading or for writing, and stays as it was. */
TEST_F(ZFile, PackedFilesThatDoNotUnpackAreNeverOpenedAsTheyAre)
{
    if (!have("gzip") || !have("bzip2")) {
        GTEST_SKIP() << "gzip or bzip2 missing";
    }
    write_all("game.d64", image);
    // The damage differs: two files stop after 5000 bytes, one has seven bytes overwritten at
    // offset 90000 with its length kept by notrunc, and one unpacks to 70000000 bytes, above the
    // limit of 64 MB, which is 67108864.
    ASSERT_EQ(sh("gzip -c game.d64 > g.gz && bzip2 -c game.d64 > b.bz2 && "
                 "head -c 5000 g.gz > cut.d64.gz && head -c 5000 b.bz2 > cut.d64.bz2 && "
                 "cp g.gz garbled.d64.gz && printf 'garbled' | dd of=garbled.d64.gz bs=1 seek=90000 conv=notrunc "
                 "2>/dev/null && head -c 70000000 /dev/zero | gzip -c > bomb.d64.gz"),
              0);
    // Plain data under a packed name on this line, a short gzip header followed by nonsense on the
    // next; neither unpacks.
    write_all("plain.prg.gz", { 0x01, 0x08, 0x60 });
    write_all("broken.d6z", { 0x1f, 0x8b, 0x08, 0x00, 'n', 'o', 'p', 'e' });
    struct {
        const char *name;
        int why;
    } cases[] = {
        { "cut.d64.gz", EBADMSG },  { "garbled.d64.gz", EBADMSG }, { "bomb.d64.gz", EFBIG },
        { "plain.prg.gz", EBADMSG }, { "broken.d6z", EBADMSG },    { "cut.d64.bz2", EBADMSG },
    };
    for (const auto &c : cases) {
        const std::vector<unsigned char> packed = read_all(c.name);
        // The refusal must not depend on the access asked for, so reading, updating and appending
        // are tried in turn.
        for (const char *mode : { "rb", "r+b", "a+b" }) {
            SCOPED_TRACE(std::string(c.name) + " " + mode);
            FILE *f = nullptr;
            errno = 0;
            std::string said = log_of([&]() { f = zfile_fopen(c.name, mode); });
            // Saved at once, because the checks and message strings that follow may change errno.
            int why = errno;
            EXPECT_EQ(f, nullptr);
            EXPECT_EQ(why, c.why);
            if (c.why == EFBIG) {
                EXPECT_NE(said.find("Unpacked file larger than 64 MB; refused."), std::string::npos) << said;
            } else {
                EXPECT_NE(said.find(std::string("`") + c.name + "' does not unpack; it is not opened."),
                          std::string::npos)
                    << said;
            }
            EXPECT_EQ(read_all(c.name), packed);
            EXPECT_TRUE(leftovers().empty());
        }
    }
}

/* Packed files opened from a current folder that takes no copy: the copy
   goes into $TMPDIR and is removed at the close; a changed disk goes back
   into its packed file by its own name. With no folder to take a copy, the
   file is not opened and the log names the cause. */
TEST_F(ZFile, CopiesGoToTheTemporaryFolderWhereTheCurrentOneTakesNone)
{
    if (!have("gzip") || !have("bzip2") || !have("zip") || !have("unzip")) {
        GTEST_SKIP() << "gzip, bzip2, zip or unzip missing";
    }
    write_all("game.d64", image);
    ASSERT_EQ(sh("gzip -c game.d64 > game.d64.gz && bzip2 -c game.d64 > game.d64.bz2 && zip -q game.zip game.d64 "
                 "&& rm game.d64"),
              0);
    const fs::path tmp = dir / "tmp";
    fs::create_directory(tmp);
    // A variable that is not set is different from an empty one, so the pointer is kept for the
    // decision at the end and the text is copied for restoring.
    const char *old_tmpdir = std::getenv("TMPDIR");
    const std::string saved_tmpdir = old_tmpdir != nullptr ? old_tmpdir : "";
    std::vector<unsigned char> changed = image;
    changed[4321] ^= 0x5a;
    int tested = 0;
    for (UnwritableDir::Kind kind : { UnwritableDir::read_only, UnwritableDir::full }) {
        const bool full = kind == UnwritableDir::full;
        SCOPED_TRACE(full ? "current folder full" : "current folder read-only");
        UnwritableDir here((dir / (full ? "full" : "ro")).string(), kind);
        // A kind of folder that cannot be made on this system is passed over. The counter below
        // records whether at least one was tried, and the test counts as skipped if none was.
        if (!here.ok() || !here.seal()) {
            continue;
        }
        tested++;
        fs::current_path(here.path());
        setenv("TMPDIR", tmp.c_str(), 1);
        /* External unpackers need a folder where their copy can be made at
           all; a full one takes an empty file, so only gzip is tried there. */
        std::vector<std::string> names = { "game.d64.gz" };
        if (!full) {
            names.insert(names.end(), { "game.d64.bz2", "game.zip" });
        }
        for (const std::string &name : names) {
            SCOPED_TRACE(name);
            // The current folder has changed, so the packed files are named by their full path.
            const std::string path = (dir / name).string();
            FILE *f = zfile_fopen(path.c_str(), "rb");
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(read_stream(f), image);
            // While the stream is open its copy must lie in the temporary folder; after the close
            // that folder has to be empty again.
            EXPECT_FALSE(fs::is_empty(tmp));
            EXPECT_EQ(zfile_fclose(f), 0);
            EXPECT_TRUE(fs::is_empty(tmp));
            // A zip archive cannot be written back, so it takes part in the reading half only.
            if (name == "game.zip") {
                continue;
            }
            /* Written to and packed back into the file it came from. */
            const std::vector<unsigned char> before = read_all(path);
            f = zfile_fopen(path.c_str(), "r+b");
            ASSERT_NE(f, nullptr);
            ASSERT_EQ(std::fseek(f, 4321, SEEK_SET), 0);
            std::fputc(changed[4321], f);
            EXPECT_EQ(zfile_fclose(f), 0);
            EXPECT_TRUE(fs::is_empty(tmp));
            EXPECT_NE(read_all(path), before);
            f = zfile_fopen(path.c_str(), "rb");
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(read_stream(f), changed);
            EXPECT_EQ(zfile_fclose(f), 0);
            EXPECT_FALSE(fs::exists(path + "~"));
            /* back as it was for the next folder */
            f = zfile_fopen(path.c_str(), "r+b");
            ASSERT_NE(f, nullptr);
            ASSERT_EQ(std::fseek(f, 4321, SEEK_SET), 0);
            // Puts the original byte back. The next folder then starts from an image that again
            // equals the one compared above.
            std::fputc(image[4321], f);
            EXPECT_EQ(zfile_fclose(f), 0);
        }

        /* The temporary folder takes none either: not opened, the cause said. */
        setenv("TMPDIR", here.path().c_str(), 1);
        for (const char *name : { "game.d64.gz", "game.d64.bz2", "game.zip" }) {
            // In the full folder only gzip is tried, as in the first half, because external
            // unpackers can still create an empty file there.
            if (full && std::strcmp(name, "game.d64.gz") != 0) {
                continue;
            }
            const std::string path = (dir / name).string();
            const std::vector<unsigned char> packed = read_all(path);
            for (const char *mode : { "rb", "a+b" }) {
                SCOPED_TRACE(std::string(name) + " " + mode);
                FILE *f = nullptr;
                errno = 0;
                std::string said = log_of([&]() { f = zfile_fopen(path.c_str(), mode); });
                int why = errno;
                EXPECT_EQ(f, nullptr);
                // The expected error comes from the folder helper, so one check serves both the
                // read-only and the full case.
                EXPECT_EQ(why, here.reason());
                EXPECT_NE(said.find("Cannot unpack `" + path + "': " + std::strerror(here.reason()) + "."),
                          std::string::npos)
                    << said;
                EXPECT_EQ(read_all(path), packed);
            }
        }
        // Steps out before the folder object is destroyed at the end of the round, as a current
        // directory could not be cleared away properly.
        fs::current_path(dir);
    }
    if (old_tmpdir != nullptr) {
        setenv("TMPDIR", saved_tmpdir.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
    EXPECT_TRUE(fs::is_empty(tmp));
    if (tested == 0) {
        GTEST_SKIP() << "no folder that takes no file can be made here (root without mount)";
    }
}

// Declared early because the test for full folders builds an lha archive before the definition
// appears further down.
std::vector<unsigned char> make_lzh(const std::string &name, const std::vector<unsigned char> &data);

/* A tmpfs of 64 KB of its own with free_pages pages left (or read-only),
   unmounted on the way out; root only. */
struct tight_mount {
    std::string where;
    bool ok = false;
    // 64 KB are 16 pages of 4 KB, and the filler takes 16 - free_pages of them: 15 for one free
    // page, 16 for none. With 16 nothing is written. The filler must be there before the file
    // system is made read-only.
    tight_mount(const fs::path &path, int free_pages, bool read_only = false)
        : where(path.string())
    {
        fs::create_directories(where);
        ok = sh("mount -t tmpfs -o size=64k tmpfs '" + where + "' 2>/dev/null") == 0;
        if (ok && free_pages < 16) {
            sh("dd if=/dev/zero of='" + where + "/filler' bs=4k count=" + std::to_string(16 - free_pages)
               + " >/dev/null 2>&1");
        }
        if (ok && read_only) {
            ok = sh("mount -o remount,ro '" + where + "'") == 0;
        }
    }
    ~tight_mount()
    {
        // Also tries to unmount when ok is false but the folder exists, since the mount may have
        // worked and only the read-only step failed. A needless attempt only gives an error text,
        // which is discarded.
        if (ok || fs::exists(where)) {
            sh("umount '" + where + "' 2>/dev/null");
        }
    }
    /* Names in it that look like copies. */
    std::vector<std::string> copies() const
    {
        std::vector<std::string> out;
        for (const auto &e : fs::directory_iterator(where)) {
            if (e.path().filename().string().rfind("vizo", 0) == 0) {
                out.push_back(e.path().filename().string());
            }
        }
        return out;
    }
};

/* From a current folder with one free page, each unpacker's copy is made
   whole in $TMPDIR; with the current folder read-only and $TMPDIR full, the
   file is not opened and $TMPDIR's reason is the one given. */
void expect_copies_from_the_temporary_folder(const fs::path &dir, const std::vector<std::string> &names,
                                             const std::function<std::vector<unsigned char>(const std::string &)> &holds)
{
    const char *old_tmpdir = std::getenv("TMPDIR");
    const std::string saved_tmpdir = old_tmpdir != nullptr ? old_tmpdir : "";
    {
        // The three mounts live in this inner block, so they are gone before TMPDIR is restored
        // and before the caller's test directory is deleted.
        tight_mount tight(dir / "tight", 1);
        tight_mount ro(dir / "ro", 16, true);
        tight_mount full(dir / "full", 0);
        // In this helper a fatal failure returns to the calling test and does not end it.
        ASSERT_TRUE(tight.ok && ro.ok && full.ok);
        const fs::path tmp = dir / "tmp";
        fs::create_directory(tmp);
        fs::current_path(tight.where);
        setenv("TMPDIR", tmp.c_str(), 1);
        for (const std::string &name : names) {
            SCOPED_TRACE(name + " from a folder with one free page");
            const std::string path = (dir / name).string();
            FILE *f = zfile_fopen(path.c_str(), "rb");
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(read_stream(f), holds(name));
            // Exactly one file may lie there while the stream is open: the complete copy, with
            // nothing left over from the attempt in the tight folder.
            EXPECT_EQ(std::distance(fs::directory_iterator(tmp), fs::directory_iterator()), 1);
            EXPECT_TRUE(tight.copies().empty());
            EXPECT_EQ(zfile_fclose(f), 0);
            EXPECT_TRUE(fs::is_empty(tmp));
        }
        // The two folders fail for different reasons, read-only and no space. Expecting ENOSPC
        // below therefore shows which of them is reported.
        fs::current_path(ro.where);
        setenv("TMPDIR", full.where.c_str(), 1);
        for (const std::string &name : names) {
            SCOPED_TRACE(name + " with no folder for its copy");
            const std::string path = (dir / name).string();
            FILE *f = nullptr;
            errno = 0;
            std::string said = log_of([&]() { f = zfile_fopen(path.c_str(), "rb"); });
            int why = errno;
            EXPECT_EQ(f, nullptr);
            EXPECT_EQ(why, ENOSPC);
            EXPECT_NE(said.find("Cannot unpack `" + path + "': " + std::strerror(ENOSPC) + "."), std::string::npos)
                << said;
            // The same sentence as in the log can be asked for afterwards by file name. The text
            // returned belongs to the caller, hence the lib_free.
            char *cause = zfile_refusal_cause(path.c_str());
            EXPECT_STREQ(cause, ("Cannot unpack `" + path + "': " + std::strerror(ENOSPC) + ".").c_str());
            lib_free(cause);
            EXPECT_TRUE(full.copies().empty());
        }
        fs::current_path(dir);
    }
    if (old_tmpdir != nullptr) {
        setenv("TMPDIR", saved_tmpdir.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
}

TEST_F(ZFile, CopiesCutShortByAFullFolderAreMadeWholeInTheTemporaryFolder)
{
    if (!have("gzip") || !have("bzip2") || !have("zip") || !have("unzip") || !have("tar")) {
        GTEST_SKIP() << "gzip, bzip2, zip, unzip or tar missing";
    }
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a folder with one free page needs a tmpfs of its own (root)";
    }
    // 20024 bytes need five pages of 4 KB. One free page takes the beginning of the copy and no
    // more, which is the short write wanted here.
    std::vector<unsigned char> prg(image.begin(), image.begin() + 20024);
    write_all("game.prg", prg);
    ASSERT_EQ(sh("gzip -c game.prg > game.prg.gz && bzip2 -c game.prg > game.prg.bz2 && zip -q game.zip game.prg "
                 "&& tar -cf game.tar game.prg && tar -czf game.tgz game.prg"),
              0);
    std::vector<std::string> names = { "game.prg.gz", "game.prg.bz2", "game.zip", "game.tar", "game.tgz" };
    // lha is optional: without it the other five kinds are still tested.
    if (have("lha")) {
        write_all("game.lzh", make_lzh("game.prg", prg));
        names.push_back("game.lzh");
    }
    ASSERT_EQ(sh("rm game.prg"), 0);
    {
        // Tries a mount in a scope of its own, so it is undone before the real ones are made and
        // the test can be skipped cleanly where mounting is refused.
        tight_mount probe(dir / "probe", 16);
        if (!probe.ok) {
            GTEST_SKIP() << "no tmpfs can be mounted here";
        }
    }
    expect_copies_from_the_temporary_folder(dir, names, [&](const std::string &) { return prg; });
}

TEST_F(ZFile, ArchivesYieldTheirImageMember)
{
    if (!have("zip") || !have("unzip") || !have("tar")) {
        GTEST_SKIP() << "zip, unzip or tar missing";
    }
    // The text file goes into the archives first, so the image has to be picked by what it is and
    // not by its position.
    write_all("notes.txt", { 'h', 'i', '\n' });
    // The brackets are pattern characters for unzip: taken as a pattern, a[1].d64 means a1.d64.
    // The member is found only if its name is passed on in escaped form.
    write_all("a[1].d64", image);
    ASSERT_EQ(sh("zip -q both.zip notes.txt 'a[1].d64' && zip -q text.zip notes.txt"), 0);
    ASSERT_EQ(sh("tar -cf both.tar notes.txt 'a[1].d64' && tar -czf both.tgz notes.txt 'a[1].d64'"), 0);

    for (const char *name : { "both.zip", "both.tar", "both.tgz" }) {
        SCOPED_TRACE(name);
        FILE *f = zfile_fopen(name, "rb");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(read_stream(f), image);
        EXPECT_EQ(zfile_fclose(f), 0);
        EXPECT_TRUE(leftovers().empty());
    }

    /* No image member: not opened, not even as the archive itself. */
    for (const char *mode : { "rb", "a+b" }) {
        SCOPED_TRACE(mode);
        const std::vector<unsigned char> zip = read_all("text.zip");
        // The reason is expected in the log, which goes to standard output here, so the capture
        // starts before the open.
        testing::internal::CaptureStdout();
        errno = 0;
        EXPECT_EQ(zfile_fopen("text.zip", mode), nullptr);
        EXPECT_EQ(errno, EBADMSG);
        EXPECT_NE(testing::internal::GetCapturedStdout().find("try_uncompress_archive: no valid file found.\n"),
                  std::string::npos);
        EXPECT_EQ(read_all("text.zip"), zip);
    }

    /* Archives cannot be written back. */
    errno = 0;
    EXPECT_EQ(zfile_fopen("both.zip", "r+b"), nullptr);
    EXPECT_EQ(errno, EACCES);
    EXPECT_TRUE(leftovers().empty());
}

/* A level-0 LZH archive with one stored (-lh0-) member. */
std::vector<unsigned char> make_lzh(const std::string &name, const std::vector<unsigned char> &data)
{
    // CRC-16 with the reflected polynomial 0xA001 and start value 0, taken over the unpacked data
    // and stored low byte first.
    unsigned crc = 0;
    for (unsigned char b : data) {
        crc ^= b;
        for (int i = 0; i < 8; i++) {
            crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
        }
    }
    std::vector<unsigned char> h;
    // Appends the number low byte first: 4096 becomes 00 10 00 00.
    auto put32 = [&h](unsigned v) {
        for (int i = 0; i < 4; i++) {
            h.push_back(static_cast<unsigned char>(v >> (8 * i)));
        }
    };
    const char *method = "-lh0-";
    h.insert(h.end(), method, method + 5);
    // The packed size and the original size are equal because a stored member is not compressed.
    put32(static_cast<unsigned>(data.size()));
    put32(static_cast<unsigned>(data.size()));
    put32(0x5a8c0000); /* DOS time stamp */
    h.push_back(0x20); /* attribute */
    h.push_back(0);    /* header level */
    h.push_back(static_cast<unsigned char>(name.size()));
    h.insert(h.end(), name.begin(), name.end());
    h.push_back(static_cast<unsigned char>(crc));
    h.push_back(static_cast<unsigned char>(crc >> 8));
    // The header checksum is the byte sum of everything collected in h, so it can only be formed
    // once h is complete. Overflow is meant to wrap at 256.
    unsigned char sum = 0;
    for (unsigned char b : h) {
        sum = static_cast<unsigned char>(sum + b);
    }
    std::vector<unsigned char> out;
    // The length leaves out this byte and the checksum. It is 22 plus the name, 30 for disk.d64,
    // and must fit into one byte, which limits the name to 233 characters.
    out.push_back(static_cast<unsigned char>(h.size()));
    out.push_back(sum);
    out.insert(out.end(), h.begin(), h.end());
    out.insert(out.end(), data.begin(), data.end());
    // A header length of 0 marks the end of the archive.
    out.push_back(0);
    return out;
}

TEST_F(ZFile, LhaArchiveThroughTheRealTool)
{
    if (!have("lha")) {
        GTEST_SKIP() << "lha (lhasa) missing";
    }
    // A short member is enough here: the start of the image, 16 blocks of 256 bytes.
    std::vector<unsigned char> small(image.begin(), image.begin() + 4096);
    write_all("disk.lzh", make_lzh("disk.d64", small));
    FILE *f = zfile_fopen("disk.lzh", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_stream(f), small);
    EXPECT_EQ(zfile_fclose(f), 0);
    EXPECT_TRUE(leftovers().empty());
}

/* Stand-ins for zoo, the sibling disk tool and 64tzxtap record their
   argument vectors, so what the program passes is checked exactly. */
class ZFileFakeTools : public ZFile {
protected:
    void SetUp() override
    {
        // The base class goes first, since it creates the directory in which the tools are placed.
        ZFile::SetUp();
        fs::create_directory(dir / "bin");
        // One script serves under three names and decides by the name it was called with. It first
        // logs one line, the tool and each argument in brackets. ZFILE_BOMB then selects 70000000
        // zero bytes, ZFILE_BIG selects 20024 equal letters, and otherwise a short word is given.
        // dorlo writes to its second argument with -zcreate and to its fourth otherwise.
        std::string script = "#!/bin/sh\n"
                             "log=\"$ZFILE_ARGLOG\"\n"
                             "printf '%s' \"$(basename \"$0\")\" >> \"$log\"\n"
                             "for a in \"$@\"; do printf ' [%s]' \"$a\" >> \"$log\"; done\n"
                             "echo >> \"$log\"\n"
                             "if [ -n \"$ZFILE_BOMB\" ]; then case \"$(basename \"$0\")\" in\n"
                             "  64tzxtap) head -c 70000000 /dev/zero ;;\n"
                             "  dorlo) head -c 70000000 /dev/zero > \"$4\" ;;\n"
                             "esac; exit 0; fi\n"
                             "if [ -n \"$ZFILE_BIG\" ]; then big() { head -c 20024 /dev/zero | tr '\\0' \"$1\"; }\n"
                             "case \"$(basename \"$0\")\" in\n"
                             "  zoo) case \"$1\" in lf1q) echo game.d64 ;; xpq) big O ;; esac ;;\n"
                             "  64tzxtap) big T ;;\n"
                             "  dorlo) if [ \"$1\" = -zcreate ]; then big Z > \"$2\"; else big L > \"$4\"; fi ;;\n"
                             "esac; exit 0; fi\n"
                             "case \"$(basename \"$0\")\" in\n"
                             "  zoo) case \"$1\" in lf1q) echo game.d64 ;; xpq) printf ZOODATA ;; esac ;;\n"
                             "  64tzxtap) printf TAPDATA ;;\n"
                             "  dorlo) if [ \"$1\" = -zcreate ]; then printf ZIPIMG > \"$2\"; "
                             "else printf LNXIMG > \"$4\"; fi ;;\n"
                             "esac\n"
                             "exit 0\n";
        for (const char *tool : { "zoo", "dorlo", "64tzxtap" }) {
            fs::path p = dir / "bin" / tool;
            std::ofstream(p) << script;
            fs::permissions(p, fs::perms::owner_all);
        }
        old_path = std::getenv("PATH");
        setenv("PATH", ((dir / "bin").string() + ":" + old_path).c_str(), 1);
        arglog = (dir / "args.log").string();
        setenv("ZFILE_ARGLOG", arglog.c_str(), 1);
    }
    void TearDown() override
    {
        // Restored before the base class deletes the directory, so PATH does not keep naming a
        // folder that is gone.
        setenv("PATH", old_path.c_str(), 1);
        ZFile::TearDown();
    }
    // Gives one string per recorded call in the order made, and an empty list if no tool has run
    // yet.
    std::vector<std::string> calls()
    {
        std::vector<std::string> out;
        std::ifstream f(arglog);
        std::string line;
        while (std::getline(f, line)) {
            out.push_back(line);
        }
        return out;
    }
    std::string old_path;
    std::string arglog;
};

// Leaves out the terminating zero and stops at the first zero byte, so it suits plain text only.
std::vector<unsigned char> bytes(const char *s)
{
    return std::vector<unsigned char>(s, s + std::strlen(s));
}

/* A Zipcode first file: 4 header bytes, then the 21 sectors of track 1
   in the three record forms. */
std::vector<unsigned char> make_zipcode_part()
{
    std::vector<unsigned char> out = { 0xfe, 0x03, 'i', 'd' };
    // Sectors 0 to 20 take the three forms in turn by s % 3. The control byte holds the form in
    // its top two bits and track 1 below them: 0x01 for 256 plain bytes, 0x41 for a single fill
    // byte, 0x81 for run-length data.
    for (int s = 0; s <= 20; s++) {
        if (s % 3 == 0) {
            out.push_back(0x01);
            out.push_back(static_cast<unsigned char>(s));
            for (int i = 0; i < 256; i++) {
                out.push_back(static_cast<unsigned char>(i));
            }
        } else if (s % 3 == 1) {
            out.push_back(0x41);
            out.push_back(static_cast<unsigned char>(s));
            out.push_back(0x00);
        } else {
            /* run-length: marker $FF, 250 x $AA, then 6 literal bytes */
            out.push_back(0x81);
            out.push_back(static_cast<unsigned char>(s));
            // Counts the bytes after the marker: three for the run and six literals. Unpacked they
            // give 250 + 6 = 256, exactly one sector.
            out.push_back(9);
            out.push_back(0xff);
            out.insert(out.end(), { 0xff, 250, 0xaa, 1, 2, 3, 4, 5, 6 });
        }
    }
    return out;
}

TEST_F(ZFileFakeTools, MissingToolsGetTheirExactArgumentVectors)
{
    // A name that starts with a dash would be taken for an option, so the tool must receive it as
    // ./-game.zoo; the log lines below check that.
    write_all("-game.zoo", bytes("zoo"));
    write_all("tape.tzx", bytes("ZXTape!"));
    write_all("1!disk", make_zipcode_part());
    /* Lynx: BASIC stub at $0801, three zero bytes, CR, " 3 " directory blocks. */
    write_all("game.lnx", { 0x01, 0x08, 0x0b, 0x08, 0x0a, 0x00, 0x00, 0x00, 0x0d, ' ', '3', ' ', 0x0d });

    struct {
        const char *name;
        const char *content;
    } cases[] = {
        { "-game.zoo", "ZOODATA" },
        { "tape.tzx", "TAPDATA" },
        { "1!disk", "ZIPIMG" },
        { "game.lnx", "LNXIMG" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FILE *f = zfile_fopen(c.name, "rb");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(read_stream(f), bytes(c.content));
        EXPECT_EQ(zfile_fclose(f), 0);
    }
    std::vector<std::string> log = calls();
    // Four files make five calls, because zoo is asked once for the list of members and once more
    // to extract the one chosen.
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[0], "zoo [lf1q] [./-game.zoo]");
    EXPECT_EQ(log[1], "zoo [xpq] [./-game.zoo] [game.d64]");
    EXPECT_EQ(log[2], "64tzxtap [tape.tzx]");
    // Only the first 16 characters are fixed. The name of the copy follows and changes from run to
    // run, so the input file is searched for separately.
    EXPECT_EQ(log[3].substr(0, 16), "dorlo [-zcreate]");
    EXPECT_NE(log[3].find("[1!disk]"), std::string::npos);
    // The 35 characters compared end inside the type argument, before the parts that are not
    // fixed.
    EXPECT_EQ(log[4].substr(0, 35), "dorlo [-format] [lynximage,00] [j64");
    EXPECT_NE(log[4].find("[-unlynx] [game.lnx]"), std::string::npos);
    EXPECT_TRUE(leftovers().empty());

    /* Kinds that cannot be packed back refuse write opens. */
    for (const char *name : { "1!disk", "game.lnx" }) {
        errno = 0;
        EXPECT_EQ(zfile_fopen(name, "r+b"), nullptr) << name;
        EXPECT_EQ(errno, EACCES) << name;
    }
}

/* The same for the unpackers this machine lacks; each stand-in says it
   worked after a short write, as a real one may. */
TEST_F(ZFileFakeTools, CopiesCutShortByAFullFolderAreMadeWholeInTheTemporaryFolder)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a folder with one free page needs a tmpfs of its own (root)";
    }
    {
        tight_mount probe(dir / "probe", 16);
        if (!probe.ok) {
            GTEST_SKIP() << "no tmpfs can be mounted here";
        }
    }
    write_all("game.zoo", bytes("zoo"));
    write_all("tape.tzx", bytes("ZXTape!"));
    write_all("1!disk", make_zipcode_part());
    write_all("game.lnx", { 0x01, 0x08, 0x0b, 0x08, 0x0a, 0x00, 0x00, 0x00, 0x0d, ' ', '3', ' ', 0x0d });
    const std::map<std::string, char> letter = { { "game.zoo", 'O' }, { "tape.tzx", 'T' }, { "1!disk", 'Z' },
                                                 { "game.lnx", 'L' } };
    // Set for the helper call and removed right after it, as the script would otherwise act
    // differently in later tests.
    setenv("ZFILE_BIG", "1", 1);
    expect_copies_from_the_temporary_folder(dir, { "game.zoo", "tape.tzx", "1!disk", "game.lnx" },
                                            [&](const std::string &name) {
                                                // The helper asks for the expected content by name;
                                                // at() throws for a name missing from the map
                                                // instead of quietly adding it.
                                                return std::vector<unsigned char>(20024, letter.at(name));
                                            });
    unsetenv("ZFILE_BIG");
}

TEST_F(ZFileFakeTools, UnpackersPast64MbAreEndedAndTheirOutputRefused)
{
    /* A packed bomb: more than 64 MB from an unpacker's standard output
       (the TZX converter), from one writing a named file (the Lynx
       unpacker) and from the real bzip2. */
    write_all("tape.tzx", bytes("ZXTape!"));
    write_all("game.lnx", { 0x01, 0x08, 0x0b, 0x08, 0x0a, 0x00, 0x00, 0x00, 0x0d, ' ', '3', ' ', 0x0d });
    std::vector<std::string> names = { "tape.tzx", "game.lnx" };
    if (have("bzip2")) {
        // A run of zeros packs into a tiny file, so the size only shows while it is being
        // unpacked. 70000000 bytes lie above the 67108864 allowed.
        ASSERT_EQ(sh("head -c 70000000 /dev/zero | bzip2 -c > big.d64.bz2"), 0);
        names.push_back("big.d64.bz2");
    }
    setenv("ZFILE_BOMB", "1", 1);
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        FILE *f = nullptr;
        errno = 0;
        std::string said = log_of([&]() { f = zfile_fopen(name.c_str(), "rb"); });
        int why = errno;
        // The refusal has to be logged for all the names, including the one that opens in the end.
        EXPECT_NE(said.find("Unpacked file larger than 64 MB; refused."), std::string::npos) << said;
        if (name == "game.lnx") {
            /* A Lynx file is a C64 program itself: it reads as it is. */
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(read_stream(f), read_all(name));
            EXPECT_EQ(zfile_fclose(f), 0);
        } else {
            /* Packed by its name: never the packed bytes. */
            EXPECT_EQ(f, nullptr);
            EXPECT_EQ(why, EFBIG);
        }
        EXPECT_TRUE(leftovers().empty());
    }
    unsetenv("ZFILE_BOMB");
}

/* A copy names what it holds, so a program or P00 file inside a packed
   file can be told by that name; a plain file has no such name and its
   close is not logged. */
TEST_F(ZFile, CopiesNameWhatTheyHoldAndOnlyTheirCloseIsLogged)
{
    if (!have("gzip") || !have("bzip2") || !have("zip")) {
        GTEST_SKIP() << "gzip, bzip2 or zip missing";
    }
    write_all("game.prg", { 0x01, 0x08, 0x60 });
    write_all("GAME.P00", image);
    write_all("notes.txt", { 'h', 'i', '\n' });
    // The file nosuffix can be recognised by its content alone and keeps its name as member name.
    // The zip has a text file before GAME.P00, so the name reported must be that of the member
    // chosen.
    ASSERT_EQ(sh("gzip -c game.prg > game.prg.gz && bzip2 -c game.prg > GAME.PRG.BZ2 && "
                 "gzip -c game.prg > nosuffix && zip -q p00.zip notes.txt GAME.P00"),
              0);
    struct {
        const char *name;
        const char *member; /* null: read as it is */
    } cases[] = {
        { "game.prg.gz", "game.prg" }, { "GAME.PRG.BZ2", "GAME.PRG" }, { "nosuffix", "nosuffix" },
        { "p00.zip", "GAME.P00" },     { "game.prg", nullptr },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = (dir / c.name).string();
        FILE *f = nullptr;
        std::string said = log_of([&]() {
            f = zfile_fopen(path.c_str(), "rb");
            // Inside the lambda a fatal failure leaves just the lambda, so log_of can still put
            // the log back to standard output.
            ASSERT_NE(f, nullptr);
            const char *member = zfile_member_name(f);
            // EXPECT_STREQ takes two null pointers as equal, so the row for the plain file needs
            // no branch of its own. The name is read before the close, while the stream is still
            // known.
            EXPECT_STREQ(member, c.member);
            EXPECT_EQ(zfile_fclose(f), 0);
        });
        EXPECT_EQ(said.find("(null)"), std::string::npos) << said;
        // Compares two truths: the close is logged exactly when the stream was a copy with a
        // member name.
        EXPECT_EQ(said.find("handle_close") != std::string::npos, c.member != nullptr) << said;
    }
    // A stream that zfile_fopen did not open has no name either.
    EXPECT_EQ(zfile_member_name(stdin), nullptr);
    EXPECT_TRUE(leftovers().empty());
}

TEST(ZipcodeSector, RecordForms)
{
    std::vector<unsigned char> part = make_zipcode_part();
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    std::fwrite(part.data(), 1, part.size(), f);
    std::rewind(f);
    // Skips the four header bytes, so that reading starts at the first sector record.
    std::fseek(f, 4, SEEK_SET);
    char buf[256];
    for (int s = 0; s <= 20; s++) {
        int sector = -1;
        // Each call takes one record and leaves the file at the next. The records differ in
        // length, so a wrong count in one of them would upset the sectors after it.
        ASSERT_EQ(zipcode_read_sector(f, 1, &sector, buf), 0) << s;
        EXPECT_EQ(sector, s);
        // The first byte is 0 for the plain form, which counts up from 0, 0 for the fill form, and
        // 0xaa where the run begins.
        unsigned char expect0 = (s % 3 == 0) ? 0 : (s % 3 == 1) ? 0 : 0xaa;
        EXPECT_EQ(static_cast<unsigned char>(buf[0]), expect0);
        if (s % 3 == 2) {
            // The last of the six literals must land on the last byte of the sector, which shows
            // that the run had its full length of 250.
            EXPECT_EQ(static_cast<unsigned char>(buf[255]), 6);
        }
    }
    /* Wrong track, and a run that overflows the sector, are refused. */
    std::rewind(f);
    // Returns to the first record, which belongs to track 1, and then asks for track 2.
    std::fseek(f, 4, SEEK_SET);
    int sector;
    EXPECT_NE(zipcode_read_sector(f, 2, &sector, buf), 0);
    std::fclose(f);

    // Six bytes follow the marker and form two runs of 200. The second would end at 400, past the
    // 256 bytes of the sector buffer.
    const unsigned char overflow[] = { 0x81, 0x00, 6, 0xff, 0xff, 200, 1, 0xff, 200, 2 };
    f = tmpfile();
    std::fwrite(overflow, 1, sizeof overflow, f);
    std::rewind(f);
    EXPECT_NE(zipcode_read_sector(f, 1, &sector, buf), 0);
    std::fclose(f);
}

TEST_F(ZFile, CloseActionRemovesTheNamedFileAndShutdownPacksBackOpenCopies)
{
    write_all("gone.d64", image);
    FILE *f = zfile_fopen("gone.d64", "rb");
    ASSERT_NE(f, nullptr);
    // The action is registered while the file is open and carried out by the close. A name that is
    // not open is answered with -1.
    EXPECT_EQ(zfile_close_action("gone.d64", ZFILE_DEL, nullptr), 0);
    EXPECT_EQ(zfile_close_action("other.d64", ZFILE_DEL, nullptr), -1);
    EXPECT_EQ(zfile_fclose(f), 0);
    EXPECT_FALSE(fs::exists("gone.d64"));

    /* A gzip copy still open for writing at shut-down goes back into its file. */
    write_all("kept.d64", image);
    // gzip without -c replaces kept.d64 by kept.d64.gz, so the raw image is no longer there to be
    // read by mistake.
    ASSERT_EQ(sh("gzip -9 kept.d64"), 0);
    f = zfile_fopen("kept.d64.gz", "r+b");
    ASSERT_NE(f, nullptr);
    // Inverting the bits makes sure that the first byte changes. The stream is not closed or
    // flushed here; the shutdown has to take care of the pending byte.
    std::fputc(image[0] ^ 0xff, f);
    zfile_shutdown();
    EXPECT_TRUE(leftovers().empty());
    std::string unpacked = capture("zcat kept.d64.gz");
    ASSERT_EQ(unpacked.size(), image.size());
    EXPECT_EQ(static_cast<unsigned char>(unpacked[0]), image[0] ^ 0xff);
    // By now the copy has been packed back and removed, so the stream itself is closed with the
    // plain library call.
    std::fclose(f);
}

} /* namespace */
