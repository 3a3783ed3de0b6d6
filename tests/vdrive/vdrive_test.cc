/*
 * Exercises an emulated disk drive from image creation through the command channel to damaged
 * disks. A test creates or assembles an image in a TempDir, attaches it through the Drive fixture,
 * then saves, loads or sends commands, and checks the outcome against fixed numbers, raw 256-byte
 * blocks of the host file or the answers of cc1541 and cbmconvert. State lives in the image file,
 * so a test that attaches it again or hands it to a tool sees what the earlier steps left there.
 * Order matters within a test: free block counts, status messages and later commands depend on the
 * saves and reads before them.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "diskfixture.h"
#include "vdrive/vdrive.h"
#include "testfiles.h"

using namespace disktest;

namespace {

// EXPECT is used because the ASSERT macros need a void function. A failed creation is therefore
// recorded, but the path is still returned and the caller runs on.
std::string fresh_image(const TempDir &dir, const char *name, unsigned type,
                        const char *header = "TEST,ID")
{
    std::string path = dir / name;
    EXPECT_EQ(vdrive_internal_create_format_disk_image(path.c_str(), header, type), 0);
    return path;
}

// The block number counts from the start of the file, not per track: 357 gives bytes 91392 to
// 91647. The block has to lie inside the image, since the iterators are not checked. The file is
// read anew at each call, so the result shows what is on the host at that moment.
Bytes block_of(const std::string &image, unsigned offset_block)
{
    Bytes f = read_file(image);
    return Bytes(f.begin() + offset_block * 256, f.begin() + offset_block * 256 + 256);
}

std::string lower(std::string s)
{
    for (auto &c : s) {
        c = (char)tolower(c);
    }
    return s;
}

// The file cbmconvert extracted for a name, found without regard to case.
Bytes extracted(const std::string &dir, const std::string &host)
{
    std::string out = run("ls '" + dir + "'");
    size_t pos = 0;
    while (pos < out.size()) {
        size_t nl = out.find('\n', pos);
        std::string f = out.substr(pos, nl - pos);
        pos = nl + 1;
        if (lower(f) == lower(host)) {
            return read_file(dir + "/" + f);
        }
    }
    // No match gives empty bytes, so a file that was not extracted shows up in the caller as a
    // content mismatch.
    return {};
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, which must be the
// test body itself. The argument must be a string literal, because it is joined to the message by
// literal concatenation.
#define NEED_TOOL(t)                                                   \
    if (!have_tool(t)) {                                               \
        GTEST_SKIP() << t " is not installed (scripts/install-deps.sh)"; \
    }

} // namespace

TEST(VdriveFormat, NewDiskHeaderAndFreeBlocksPerFormat)
{
    TempDir dir;
    struct Case {
        const char *file;
        unsigned type;
        // Directory tracks are not counted as free. A 35-track 1541 disk has 683 blocks, and
        // without the 19 of track 18 that leaves 664; the two sides of a 1571 give twice that,
        // 1328.
        unsigned free_blocks;
    } cases[] = {
        {"a.d64", 1541, 664}, {"a.d71", 1571, 1328}, {"a.d81", 1581, 3160},
        {"a.d80", 8050, 2052}, {"a.d82", 8250, 4133}, {"a.d67", 2040, 670},
        {"a.j64", 0, 664},
    };
    for (const auto &c : cases) {
        std::string img = fresh_image(dir, c.file, c.type);
        Drive d(img);
        ASSERT_NE(d.vd, nullptr) << c.file;
        EXPECT_EQ(vdrive_bam_free_block_count(d.vd), c.free_blocks) << c.file;
        // The name and ID sit at different offsets in different formats, so the offsets come from
        // the drive. Comparing five bytes also checks that 0xa0 padding follows the four letters.
        EXPECT_EQ(memcmp(d.vd->bam + d.vd->bam_name, "TEST\xa0", 5), 0) << c.file;
        EXPECT_EQ(memcmp(d.vd->bam + d.vd->bam_id, "ID", 2), 0) << c.file;
    }
    // The 1541 header block as CBM DOS writes it.
    Bytes b = block_of(dir / "a.d64", 357);
    EXPECT_EQ(b[0], 18);
    EXPECT_EQ(b[1], 1);
    EXPECT_EQ(b[2], 0x41);
    EXPECT_EQ(memcmp(&b[144], "TEST\xa0\xa0", 6), 0);
    // The literal is split after \xa0 because a hex escape takes as many hex digits as follow, and
    // "2A" would otherwise become part of it.
    EXPECT_EQ(memcmp(&b[162], "ID\xa0" "2A\xa0", 6), 0);
    // BAM entries take four bytes per track and start at offset 4 for track 1, so track 18 is at
    // 72. Its first byte is the free count: 19 sectors less two gives 17.
    EXPECT_EQ(b[4 * 18], 17); // track 18: header and first directory block in use
    Bytes dir1 = block_of(dir / "a.d64", 358);
    // Link track 0 ends the chain, and the second byte then gives the last used position in the
    // block, here 0xff for a whole block.
    EXPECT_EQ(dir1[0], 0);
    EXPECT_EQ(dir1[1], 0xff);
}

TEST(VdriveFormat, ToolsAcceptTheFormattedDisks)
{
    NEED_TOOL("cc1541");
    TempDir dir;
    struct Case {
        const char *file;
        unsigned type;
        unsigned free_blocks;
    } cases[] = {{"b.d64", 1541, 664}, {"b.d71", 1571, 1328}, {"b.d81", 1581, 3160}};
    for (const auto &c : cases) {
        std::string img = fresh_image(dir, c.file, c.type, "NAME,ID");
        unsigned free_blocks = 0;
        auto list = cc1541_listing(img, &free_blocks);
        EXPECT_TRUE(list.empty()) << c.file;
        EXPECT_EQ(free_blocks, c.free_blocks) << c.file;
        if (c.type == 1541) { // the tool validates only its own 1541 BAM layout
            EXPECT_EQ(run("cc1541 -V '" + img + "' 2>&1").find("ERROR"), std::string::npos)
                << c.file;
        }
    }
}

// Saves one file on an empty disk and follows its links through the raw image, so the allocation
// order is checked as it was written, not as the drive reports it.
TEST(VdriveBam, FirstFileFollowsTheDriveAllocationOrder)
{
    TempDir dir;
    std::string img = fresh_image(dir, "o.d64", 1541);
    Drive d(img);
    // 21 blocks fill track 17; 3 more go on track 16.
    ASSERT_EQ(d.save("BIG", pattern(24 * 254 - 10, 1)), SERIAL_OK);
    // The sectors advance in steps of 10. Past the 21 sectors of the track the step wraps and
    // loses one more: 20 + 10 - 21 - 1 = 8. If the sector reached is taken, the next free one
    // follows, which is why 1 comes after 12.
    const unsigned expect[][2] = {{17, 0},  {17, 10}, {17, 20}, {17, 8},  {17, 18}, {17, 6},
                                  {17, 16}, {17, 4},  {17, 14}, {17, 2},  {17, 12}, {17, 1},
                                  {17, 11}, {17, 3},  {17, 13}, {17, 5},  {17, 15}, {17, 7},
                                  {17, 17}, {17, 9},  {17, 19}, {16, 0},  {16, 10}, {16, 20}};
    // The drive is still attached here, so this also needs save to have put its blocks into the
    // host file by the time it returns.
    Bytes image = read_file(img);
    disk_image_t *di = d.vd->image;
    unsigned t = 17, s = 0;
    for (const auto &e : expect) {
        // The walk must stop at the first difference, because a wrong link would lead the
        // remaining steps through unrelated blocks.
        ASSERT_EQ(t, e[0]);
        ASSERT_EQ(s, e[1]);
        int blk = disk_image_check_sector(di, t, s);
        t = image[(size_t)blk * 256];
        s = image[(size_t)blk * 256 + 1];
    }
    // 24 * 254 - 10 bytes need 24 blocks, so after 24 steps the link just read must be the end
    // mark, track 0.
    EXPECT_EQ(t, 0u);
    EXPECT_EQ(vdrive_bam_free_block_count(d.vd), 664u - 24u);
}

TEST(VdriveFiles, SavedFilesExtractIdenticallyWithCbmconvert)
{
    NEED_TOOL("cbmconvert");
    NEED_TOOL("cc1541");
    TempDir dir;
    std::string img = fresh_image(dir, "s.d64", 1541);
    struct File {
        const char *open_name;
        unsigned secondary;
        size_t size;
        const char *host;
        // The size divided by 254 data bytes, rounded up: 3000 gives 12 and 254 * 30 + 1 gives 31.
        // It is also the second argument of pattern, which must be the same when saving and when
        // comparing.
        unsigned blocks;
        const char *type;
    } files[] = {
        {"HELLO", 1, 500, "HELLO.prg", 2, "prg"},
        {"EXACT", 1, 254, "EXACT.prg", 1, "prg"},
        {"DATA,S,W", 2, 3000, "DATA.seq", 12, "seq"},
        {"LONG NAME 123456", 1, 254 * 30 + 1, "LONG NAME 123456.prg", 31, "prg"},
    };
    {
        // The inner scope ends the drive's life before the external tools open the image.
        Drive d(img);
        for (const auto &f : files) {
            ASSERT_EQ(d.save(f.open_name, pattern(f.size, f.blocks)), SERIAL_OK) << f.open_name;
        }
    }
    std::string out = dir / "x";
    // cbmconvert writes into the current directory, so it is started inside the output directory
    // and reaches the image by a relative path.
    run("mkdir -p '" + out + "' && cd '" + out + "' && cbmconvert -N -d ../s.d64 2>&1");
    unsigned free_blocks = 0;
    auto list = cc1541_listing(img, &free_blocks);
    // The loop below indexes the list by position, so a wrong length has to stop the test. It also
    // relies on the directory listing the files in the order they were saved.
    ASSERT_EQ(list.size(), 4u);
    unsigned used = 0;
    for (size_t i = 0; i < 4; i++) {
        const auto &f = files[i];
        Bytes got = extracted(out, f.host);
        EXPECT_EQ(got, pattern(f.size, f.blocks)) << f.host;
        EXPECT_EQ(list[i].blocks, f.blocks) << f.host;
        EXPECT_EQ(list[i].type, f.type) << f.host;
        used += f.blocks;
    }
    // The four files take 2 + 1 + 12 + 31 = 46 blocks, which leaves 618.
    EXPECT_EQ(free_blocks, 664 - used);
    EXPECT_NE(run("cc1541 -V '" + img + "' 2>&1").find("validation passed"), std::string::npos);
}

TEST(VdriveFiles, FilesWrittenByCc1541ReadBackAndListAlike)
{
    NEED_TOOL("cc1541");
    TempDir dir;
    struct File {
        const char *name;
        const char *type;
        // The sizes give block counts of one, two and three digits (1, 12, 123, 2 and 100), so the
        // listing is compared at different column widths.
        size_t size;
    } files[] = {{"ONE", "PRG", 100},      {"TWELVE", "SEQ", 254 * 12},
                 {"BIGGER", "PRG", 254 * 123 - 3}, {"U", "USR", 300},
                 {"NINETY", "PRG", 254 * 99 + 1}};
    std::string cmd = "cd '" + dir.path + "' && cc1541 -n 'SOME DISK' -i 'XY'";
    for (const auto &f : files) {
        write_file(dir / (std::string(f.name) + ".bin"), pattern(f.size, (unsigned)f.size));
        // cc1541 turns lower-case ASCII into unshifted PETSCII letters
        cmd += " -f '" + lower(f.name) + "' -T " + f.type + " -w '" + f.name + ".bin'";
    }
    run(cmd + " t.d64 >/dev/null 2>&1");
    std::string img = dir / "t.d64";
    Drive d(img, 1);
    ASSERT_NE(d.vd, nullptr);
    for (const auto &f : files) {
        Bytes got;
        ASSERT_TRUE(d.load(f.name, got, 2)) << f.name;
        EXPECT_EQ(got, pattern(f.size, (unsigned)f.size)) << f.name;
    }
    Bytes listing;
    ASSERT_TRUE(d.load("$", listing, 0));
    unsigned ours = 0, theirs = 0;
    auto mine = parse_listing(listing, &ours);
    auto tool = cc1541_listing(img, &theirs);
    EXPECT_EQ(mine, tool);
    EXPECT_EQ(ours, theirs);
    // The listing is a BASIC program: the header line, five files and the closing free-blocks line
    // take 32 bytes each, with the load address counted in the first.
    EXPECT_EQ(listing.size(), 32u * (5 + 2));
    // The "$" line layout: 5 blocks, then three spaces before the quote.
    EXPECT_EQ(memcmp(&listing[32 + 4], "   \"ONE\"", 8), 0);
    // BIGGER is the third file. The offset of 4 skips the line link and the block count; with
    // three digits in 123 one space is left, so digits and spaces together stay at four.
    EXPECT_EQ(memcmp(&listing[32 * 3 + 4], " \"BIGGER\"", 9), 0);
}

TEST(VdriveFiles, RealImagesListAsTheToolsSay)
{
    NEED_TOOL("cc1541");
    for (const char *name : {"anabasis_en.d64", "openroms-testdisk.d64"}) {
        NEED_MEDIA(std::string("real/") + name);
        std::string img = test_media(std::string("real/") + name);
        Drive d(img, 1);
        ASSERT_NE(d.vd, nullptr);
        Bytes listing;
        ASSERT_TRUE(d.load("$", listing, 0));
        unsigned ours = 0, theirs = 0;
        auto mine = parse_listing(listing, &ours);
        auto tool = cc1541_listing(img, &theirs);
        EXPECT_EQ(mine.size(), tool.size()) << name;
        EXPECT_EQ(mine, tool) << name;
        EXPECT_EQ(ours, theirs) << name;
        Bytes prg;
        ASSERT_TRUE(d.load("*", prg, 0)) << name;
        EXPECT_GT(prg.size(), 2u);
        // The first two bytes of a PRG are its load address, low byte first. $0801 is the start of
        // BASIC memory on the C64.
        EXPECT_EQ(prg[0], 0x01);
        EXPECT_EQ(prg[1], 0x08);
    }
}

TEST(VdriveChannels, ExistingNamesReplaceAndWriteProtection)
{
    TempDir dir;
    std::string img = fresh_image(dir, "r.d64", 1541);
    {
        Drive d(img);
        ASSERT_EQ(d.save("FILE", pattern(1000, 1)), SERIAL_OK);
        unsigned free_after_first = vdrive_bam_free_block_count(d.vd);
        EXPECT_EQ(d.save("FILE", pattern(10, 2)), SERIAL_ERROR);
        EXPECT_EQ(d.status(), "63,FILE EXISTS,00,00");
        // Reading the message clears it, so a second read gives OK. A leftover error would
        // otherwise be taken for the result of a later step.
        EXPECT_EQ(d.status(), "00, OK,00,00");
        ASSERT_EQ(d.save("@0:FILE", pattern(2000, 3)), SERIAL_OK);
        // The first file took 4 blocks and the new one takes 8. A difference of 4 shows that the
        // old blocks were freed; had they leaked, it would be 8.
        EXPECT_EQ(vdrive_bam_free_block_count(d.vd), free_after_first - 4);
        Bytes got;
        ASSERT_TRUE(d.load("FILE", got, 0));
        EXPECT_EQ(got, pattern(2000, 3));
        Bytes listing;
        ASSERT_TRUE(d.load("$", listing, 0));
        unsigned free_blocks;
        auto list = parse_listing(listing, &free_blocks);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].blocks, 8u);
        // Appending continues after the last byte.
        ASSERT_EQ(d.save("FILE,P,A", pattern(300, 4), 2), SERIAL_OK);
        ASSERT_TRUE(d.load("FILE", got, 0));
        Bytes want = pattern(2000, 3);
        Bytes more = pattern(300, 4);
        want.insert(want.end(), more.begin(), more.end());
        EXPECT_EQ(got, want);
        EXPECT_EQ(d.open("NOPE", 0), SERIAL_ERROR);
        EXPECT_EQ(d.status(), "62,FILE NOT FOUND,00,00");
    }
    Drive ro(img, 1);
    EXPECT_EQ(ro.save("OTHER", pattern(10, 1)), SERIAL_ERROR);
    EXPECT_EQ(ro.status(), "26,WRITE PROTECT ON,00,00");
    EXPECT_EQ(ro.command("S:FILE"), "26,WRITE PROTECT ON,00,00");
}

TEST(VdriveCommands, MessagesOfTheCommandChannel)
{
    TempDir dir;
    std::string img = fresh_image(dir, "c.d64", 1541);
    Drive d(img);
    for (const char *n : {"FOO1", "FOO2", "FOO3", "BAR"}) {
        ASSERT_EQ(d.save(n, pattern(300, 1)), SERIAL_OK);
    }
    // The commands run in this order on one disk and build on each other. The first S:FOO* removes
    // three files, so the second finds none. BAR becomes BAZ, so R:BAZ=NONE reports the existing
    // target although the source is missing too. B-F gives back the block that B-A took, and the
    // last command makes the COPY loaded below.
    struct Case {
        std::string cmd;
        std::string answer;
    } cases[] = {
        {"I", "00, OK,00,00"},
        {"S:FOO*", "01,FILES SCRATCHED,03,00"},
        {"S:FOO*", "62,FILE NOT FOUND,01,00"},
        {"R:BAZ=BAR", "00, OK,00,00"},
        {"R:BAZ=NONE", "63,FILE EXISTS,00,00"},
        {"R:NEW=NONE", "62,FILE NOT FOUND,00,00"},
        {"XYZ", "31,SYNTAX ERROR,00,00"},
        {std::string(129, 'I'), "32,SYNTAX ERROR,00,00"},
        {"UI+", "00, OK,00,00"},
        {"UI", "73,VIRTUAL DRIVE EMULATION V2.2,00,00"},
        {"M-W", "30,SYNTAX ERROR,00,00"},
        {"B-A 0 18 0", "65,NO BLOCK,00,00"},
        {"B-A 0 1 0", "00, OK,00,00"},
        {"B-F 0 1 0", "00, OK,00,00"},
        {"U5", "74,DRIVE NOT READY,00,00"},
        {"V", "00, OK,00,00"},
        {"C:COPY=BAZ", "00, OK,00,00"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(d.command(c.cmd), c.answer) << c.cmd;
    }
    EXPECT_EQ(d.status(), "00, OK,00,00"); // reading on gives the OK message again
    Bytes a, b;
    ASSERT_TRUE(d.load("COPY", a));
    ASSERT_TRUE(d.load("BAZ", b));
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, pattern(300, 1));

    // An unread error stays when the next command fails too.
    d.command("XYZ");
    // These two calls bypass d.command, which would read the answer and clear it. With the 62
    // still unread, the syntax error of QQ must not replace it.
    vdrive_command_execute(d.vd, (const BYTE *)"S:NOTHING", 9);
    vdrive_command_execute(d.vd, (const BYTE *)"QQ", 2);
    EXPECT_EQ(d.status(), "62,FILE NOT FOUND,01,00");

    // Memory read: RAM reads as zero.
    const BYTE mr[] = {'M', '-', 'R', 0x00, 0x03, 2};
    // Asks for 2 bytes from $0300, with the address low byte first. The length is passed along
    // because the command contains a zero byte.
    vdrive_command_execute(d.vd, mr, 6);
    BYTE x;
    EXPECT_EQ(vdrive_iec_read(d.vd, &x, 15), SERIAL_OK);
    EXPECT_EQ(x, 0);
    // The end is signalled together with the second and last requested byte. After that, channel
    // 15 returns to status messages.
    EXPECT_EQ(vdrive_iec_read(d.vd, &x, 15), SERIAL_EOF);
    EXPECT_EQ(d.status(), "00, OK,00,00");

    // Block buffer and U1 read of the header block.
    ASSERT_EQ(d.open("#", 5), SERIAL_OK);
    // Channel 5, drive 0, track 18, sector 0. The first two bytes read from the channel are then
    // the header's link to 18/1.
    EXPECT_EQ(d.command("U1 5 0 18 0"), "00, OK,00,00");
    BYTE t, s;
    vdrive_iec_read(d.vd, &t, 5);
    vdrive_iec_read(d.vd, &s, 5);
    EXPECT_EQ(t, 18);
    EXPECT_EQ(s, 1);
    vdrive_iec_close(d.vd, 5);
}

TEST(VdriveMalformed, BrokenChainsEndWithoutHanging)
{
    TempDir dir;
    struct Case {
        const char *what;
        // 0 stands for the first block of FILE, whose number is computed below.
        unsigned block;  // block number to patch
        unsigned offset; // byte in it
        BYTE values[2];
    } cases[] = {
        {"self-linked directory", 358, 0, {18, 1}},
        {"directory loop of two", 358, 0, {18, 4}},
        {"self-linked file", 0, 0, {0, 0}}, // filled in below: first file block
        {"bad link", 0, 0, {99, 7}},
        {"last byte 0", 0, 0, {0, 0}},
        {"last byte 1", 0, 0, {0, 1}},
    };
    std::string base = fresh_image(dir, "base.d64", 1541);
    {
        Drive d(base);
        ASSERT_EQ(d.save("FILE", pattern(1000, 1)), SERIAL_OK);
        ASSERT_EQ(d.save("SECOND", pattern(100, 1)), SERIAL_OK);
    }
    Bytes clean = read_file(base);
    // Tracks 1 to 16 hold 21 sectors each, so 17/0 is block 16 * 21 = 336.
    const unsigned file_block = 357 - 21; // 17/0
    for (const auto &c : cases) {
        // Each case patches its own copy, so damage from one case, or from the commands run on it,
        // does not carry over to the next.
        Bytes img = clean;
        unsigned block = c.block ? c.block : file_block;
        BYTE v0 = c.values[0], v1 = c.values[1];
        if (std::string(c.what) == "self-linked file") {
            v0 = 17;
            v1 = 0;
        }
        if (std::string(c.what) == "directory loop of two") {
            // 18/4 links back to 18/1
            img[(357 + 4) * 256] = 18;
            img[(357 + 4) * 256 + 1] = 1;
        }
        img[block * 256 + c.offset] = v0;
        img[block * 256 + c.offset + 1] = v1;
        std::string name = dir / "m.d64";
        write_file(name, img);
        Drive d(name);
        ASSERT_NE(d.vd, nullptr) << c.what;
        Bytes listing, data;
        EXPECT_TRUE(d.load("$", listing, 0)) << c.what;
        unsigned free_blocks;
        auto list = parse_listing(listing, &free_blocks);
        EXPECT_GE(list.size(), 1u) << c.what;
        // The disk holds two files. More entries would mean that a looping directory was listed
        // repeatedly.
        EXPECT_LE(list.size(), 2u) << c.what;
        // The limit of 4 MiB is far above what the image can hold, so reaching it means the chain
        // was followed without end. Whether the load succeeds is left open, as the cases differ in
        // that.
        d.load("FILE", data, 0, 1 << 22);
        EXPECT_LT(data.size(), (size_t)(1 << 22)) << c.what;
        d.command("V");
        d.command("S:NOSUCH");
        EXPECT_GE(d.save("THIRD", pattern(600, 2)), 0) << c.what;
    }
}

TEST(VdriveChannels, HostWriteFailuresAndAFullDiskAreReported)
{
    TempDir dir;
    std::string img = fresh_image(dir, "f.d64", 1541);
    {
        Drive d(img);
        ASSERT_NE(d.vd, nullptr);
        // The host file stops taking writes behind the drive's back.
        fsimage_t *fs = d.vd->image->media.fsimage;
        fclose(fs->fd);
        // The new handle takes the old one's place in the image, so blocks can still be read while
        // writes fail.
        fs->fd = fopen(img.c_str(), "rb");
        EXPECT_EQ(d.save("LOST", pattern(1000, 1)), SERIAL_ERROR);
        // 17/0 is the first block a save takes on an empty disk, so the error must name it.
        EXPECT_EQ(d.status(), "25,WRITE ERROR,17,00");
    }
    {
        // Nothing from the failed save could reach the host file, so the disk is still empty and
        // all 664 blocks are available.
        Drive d(img);
        // 664 blocks of 254 bytes fit; one byte more does not.
        ASSERT_EQ(d.save("ALL", pattern(664 * 254, 2)), SERIAL_OK);
        EXPECT_EQ(vdrive_bam_free_block_count(d.vd), 0u);
        EXPECT_EQ(d.save("MORE", pattern(10, 2)), SERIAL_ERROR);
        EXPECT_EQ(d.status(), "72,DISK FULL,00,00");
        Bytes got;
        ASSERT_TRUE(d.load("ALL", got));
        EXPECT_EQ(got, pattern(664 * 254, 2));
    }
}

TEST(VdriveDirectory, GrowsOnTheDirectoryTrackUntilItIsFull)
{
    TempDir dir;
    std::string img = fresh_image(dir, "d.d64", 1541);
    Drive d(img);
    // A directory block holds eight entries, so the ninth file is the first that needs a second
    // block.
    for (int i = 0; i < 9; i++) {
        ASSERT_EQ(d.save(std::string(1, 'F').append(std::to_string(i)), pattern(10, 1)), SERIAL_OK);
    }
    Bytes raw = read_file(img);
    EXPECT_EQ(raw[358 * 256], 18); // 18/1 now links to 18/4
    EXPECT_EQ(raw[358 * 256 + 1], 4);
    // 18 directory blocks of 8 entries fit on track 18.
    for (int i = 9; i < 144; i++) {
        ASSERT_EQ(d.save(std::string(1, 'F').append(std::to_string(i)), pattern(10, 1)), SERIAL_OK) << i;
    }
    // 520 data blocks are still free here. The save fails because track 18 has no sector left for
    // another directory block.
    EXPECT_EQ(d.save("ONE MORE", pattern(10, 1)), SERIAL_ERROR);
    EXPECT_EQ(d.status(), "72,DISK FULL,00,00");
    Bytes listing;
    ASSERT_TRUE(d.load("$", listing, 0));
    unsigned free_blocks;
    EXPECT_EQ(parse_listing(listing, &free_blocks).size(), 144u);
    EXPECT_EQ(free_blocks, 664u - 144u);
}

TEST(VdriveErrors, SectorErrorsReachChannel15AndTheErrorBytesStay)
{
    TempDir dir;
    std::string base = fresh_image(dir, "e.d64", 1541);
    {
        Drive d(base);
        for (const char *n : {"GOOD", "BAD", "LATE"}) {
            ASSERT_EQ(d.save(n, pattern(300, 1)), SERIAL_OK);
        }
    }
    Bytes img = read_file(base);
    // An image of exactly 683 blocks carries no error bytes yet. The table appended below relies
    // on that, one byte for each block.
    ASSERT_EQ(img.size(), 683u * 256);
    // Nothing is attached to this image. It only supplies the type and track count for turning
    // track and sector into a block number.
    disk_image_t geometry{};
    geometry.type = 1541;
    geometry.tracks = 35;
    auto block = [&](unsigned t, unsigned s) { return disk_image_check_sector(&geometry, t, s); };
    // Directory entries 0-2 of 18/1: first block and the one it links to.
    unsigned first[3][2], second[3][2];
    for (int i = 0; i < 3; i++) {
        // Entries are 32 bytes long, with the track and sector of the first data block at offsets
        // 3 and 4.
        const BYTE *e = &img[358 * 256 + i * 32];
        first[i][0] = e[3];
        first[i][1] = e[4];
        const BYTE *b = &img[block(e[3], e[4]) * 256];
        second[i][0] = b[0];
        second[i][1] = b[1];
    }
    Bytes errors(683, 1);
    errors[block(first[1][0], first[1][1])] = 5;   // BAD: 23 on its first block
    errors[block(second[2][0], second[2][1])] = 9; // LATE: 27 on its second block
    // The directory goes on at "36/0", which in this image is the error table:
    // its first bytes make up a directory block naming a file "A".
    img[358 * 256] = 36;
    // 36/0 would be block 683, and 683 * 256 is the first byte after the disk data, exactly where
    // the table is appended.
    img[358 * 256 + 1] = 0;
    const BYTE entry[32] = {0, 0xff, 0x82, 17, 0, 'A', 0xa0, 0xa0, 0xa0, 0xa0, 0xa0, 0xa0, 0xa0,
                            0xa0, 0xa0, 0xa0, 0xa0, 0xa0, 0xa0, 0xa0, 0xa0};
    // This overwrites the codes of blocks 0 to 31, on tracks 1 and 2. The saved files start at
    // track 17, so their codes stay as set above.
    memcpy(errors.data(), entry, sizeof entry);
    img.insert(img.end(), errors.begin(), errors.end());
    std::string name = dir / "err.d64";
    write_file(name, img);

    Drive d(name);
    ASSERT_NE(d.vd, nullptr);
    char want[64];
    Bytes data;
    EXPECT_FALSE(d.load("BAD", data));
    snprintf(want, sizeof want, "23,READ ERROR,%02u,%02u", first[1][0], first[1][1]);
    EXPECT_EQ(d.status(), want);
    // The load counts as successful although the file is cut short; the failure in the second
    // block is reported by the status alone.
    EXPECT_TRUE(d.load("LATE", data));
    const Bytes whole = pattern(300, 1);
    // The first block's bytes, then the end (the closing byte comes with it).
    ASSERT_GE(data.size(), 254u);
    EXPECT_LE(data.size(), 255u);
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 254), Bytes(whole.begin(), whole.begin() + 254));
    snprintf(want, sizeof want, "27,READ ERROR,%02u,%02u", second[2][0], second[2][1]);
    EXPECT_EQ(d.status(), want);
    EXPECT_TRUE(d.load("GOOD", data));
    EXPECT_EQ(data, pattern(300, 1));
    EXPECT_EQ(d.status(), "00, OK,00,00");

    // Links beyond the image's 35 tracks are illegal: nothing is found there
    // and the error bytes are never written.
    EXPECT_EQ(d.command("S:A"), "62,FILE NOT FOUND,01,00");
    Bytes listing;
    ASSERT_TRUE(d.load("$", listing, 0));
    unsigned free_blocks;
    // A fourth entry would be the "A" from the error table, which means the link to track 36 was
    // followed.
    EXPECT_EQ(parse_listing(listing, &free_blocks).size(), 3u);
    // Had the scratch reached that entry, its type byte in the table would have changed, so the
    // whole file is compared.
    EXPECT_EQ(read_file(name), img);
}
