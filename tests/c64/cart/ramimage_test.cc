// The RAM units' image files as they are written back: through a link to
// the file it names, which keeps its mode.
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "cart_fixture.h"
#include "resources.h"
#include "services/testdir.h"

using namespace carttest;

/* Each unit with an image loads it through a link at its switch-on and
   writes it back at its switch-off into the file the link names: the link
   stays a link and the file keeps its bytes and its mode 0600. */
TEST(RamImage, EveryUnitWritesThroughALinkAndKeepsTheMode)
{
    NEED_MACHINE();
    struct Unit {
        const char *enable, *file;
        size_t size;
    } units[] = {
        { "REU", "REUfilename", 512 * 1024 },
        { "GEORAM", "GEORAMfilename", 512 * 1024 },
        { "RAMCART", "RAMCARTfilename", 128 * 1024 },
        { "DQBB", "DQBBfilename", 16 * 1024 },
        { "PLUS60K", "PLUS60Kfilename", 60 * 1024 },
        { "PLUS256K", "PLUS256Kfilename", 256 * 1024 },
        { "C64_256K", "C64_256Kfilename", 256 * 1024 },
    };
    for (const Unit &u : units) {
        SCOPED_TRACE(u.enable);
        TestDir dir;
        ASSERT_EQ(mkdir(dir.file("other").c_str(), 0755), 0);
        std::string bytes(u.size, '\0');
        for (size_t i = 0; i < u.size; i++) {
            bytes[i] = static_cast<char>(i * 13 + i / 251);
        }
        dir.write("other/ram.img", bytes);
        ASSERT_EQ(chmod(dir.file("other/ram.img").c_str(), 0600), 0);
        ASSERT_EQ(symlink("other/ram.img", dir.file("link.img").c_str()), 0);
        {
            InDir in(dir.path());
            ASSERT_EQ(resources_set_string(u.file, "link.img"), 0);
            ASSERT_EQ(resources_set_int(u.enable, 1), 0);
            ASSERT_EQ(resources_set_int(u.enable, 0), 0);
            resources_set_string(u.file, "");
        }
        struct stat st;
        ASSERT_EQ(lstat(dir.file("link.img").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link became a file";
        ASSERT_EQ(lstat(dir.file("other/ram.img").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(dir.read("other/ram.img").size(), u.size);
        if (std::string(u.enable) != "PLUS256K" && std::string(u.enable) != "C64_256K") {
            /* the 256 KB units hold the computer's own RAM, which the KERNAL writes */
            EXPECT_EQ(dir.read("other/ram.img"), bytes);
        }
    }
}
