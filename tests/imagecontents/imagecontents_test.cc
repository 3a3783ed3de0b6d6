/*
 * Formats small D64 images, saves files into one of them and checks how its directory comes back
 * as text, as screen codes and by entry number. That image serves twice: it is filled through a
 * drive and listed, then patched on disk so that its directory links to itself and listed again. A
 * second image without files covers the empty listing.
 */
#include <gtest/gtest.h>

#include <string>

#include "imagecontents/imagecontents.h"
#include "lib.h"
#include "vdrive/diskfixture.h"
#include "vdrive/vdrive.h"

using namespace disktest;

TEST(ImageContents, ListingOfAnImageFileAndEntriesByNumber)
{
    TempDir dir;
    std::string img = dir / "l.d64";
    ASSERT_EQ(vdrive_internal_create_format_disk_image(img.c_str(), "LISTED,AB", 1541), 0);
    {
        Drive d(img);
        ASSERT_EQ(d.save("FIRST", pattern(300, 1)), SERIAL_OK);
        ASSERT_EQ(d.save("SECOND,S,W", pattern(10, 1), 2), SERIAL_OK);
        ASSERT_EQ(d.save("THIRD", pattern(1000, 1)), SERIAL_OK);
    }
    image_contents_t *c = diskcontents_filesystem_read(img.c_str());
    ASSERT_NE(c, nullptr);
    // A freshly formatted 1541 disk has 664 free blocks and a block holds 254 data bytes, so 300,
    // 10 and 1000 bytes take 2, 1 and 4 blocks and leave 657.
    EXPECT_EQ(c->blocks_free, 664 - 2 - 1 - 4);
    char *head = image_contents_to_string(c, 1);
    EXPECT_STREQ(head, "0 \"listed          \" ab 2a");
    lib_free(head);
    struct Want {
        const char *line;
    } want[] = {{"2     \"first           \"  prg "},
                {"1     \"second          \"  seq "},
                {"4     \"third           \"  prg "}};
    int i = 0;
    for (auto *f = c->file_list; f != nullptr; f = f->next, i++) {
        ASSERT_LT(i, 3);
        char *s = image_contents_file_to_string(f, 1);
        EXPECT_STREQ(s, want[i].line);
        lib_free(s);
    }
    EXPECT_EQ(i, 3);
    image_contents_screencode_t *sc = image_contents_to_screencode(c);
    int lines = 0;
    for (auto *l = sc; l != nullptr; l = l->next) {
        lines++;
    }
    // The title, three files and the blocks-free line.
    EXPECT_EQ(lines, 5);
    image_contents_screencode_destroy(sc);

    char *first = image_contents_filename_by_number(diskcontents_filesystem_read(img.c_str()), 1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::string(first).substr(0, 6), "FIRST\xa0");
    lib_free(first);
    EXPECT_EQ(image_contents_filename_by_number(diskcontents_filesystem_read(img.c_str()), 0),
              nullptr);
    EXPECT_EQ(image_contents_filename_by_number(diskcontents_filesystem_read(img.c_str()), 4),
              nullptr);
    image_contents_destroy(c);

    // An empty disk, and a directory that loops back on itself.
    std::string empty = dir / "e.d64";
    ASSERT_EQ(vdrive_internal_create_format_disk_image(empty.c_str(), "E", 1541), 0);
    c = diskcontents_filesystem_read(empty.c_str());
    ASSERT_NE(c, nullptr);
    sc = image_contents_to_screencode(c);
    ASSERT_NE(sc->next, nullptr);
    // Screen codes count letters from 1, with $40 added for a capital, so this reads "(Empty
    // image.)".
    EXPECT_EQ(std::string((char *)sc->next->line, sc->next->length),
              std::string("(\x45\x0d\x10\x14\x19 \x09\x0d\x01\x07\x05.)"));
    image_contents_screencode_destroy(sc);
    image_contents_destroy(c);

    Bytes raw = read_file(img);
    // Tracks 1 to 17 hold 21 sectors each, 357 in all, so block 358 is track 18 sector 1, the
    // first directory sector. Its first two bytes link to the next one; 18 and 1 point back to
    // itself.
    raw[358 * 256] = 18;
    raw[358 * 256 + 1] = 1;
    write_file(img, raw);
    c = diskcontents_filesystem_read(img.c_str());
    ASSERT_NE(c, nullptr);
    i = 0;
    for (auto *f = c->file_list; f != nullptr; f = f->next) {
        i++;
    }
    EXPECT_EQ(i, 3);
    image_contents_destroy(c);
}
