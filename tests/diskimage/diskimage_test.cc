/*
 * Checks the disk image layer through its public calls, first on geometry alone and then on files.
 * The geometry test needs no file: it compares sector counts, block numbers and speed zones with
 * fixed tables. The others write a file into a temporary directory, open it with open_image, read
 * or write sectors by track and sector, and close it with close_image before comparing the file's
 * bytes. Each test builds its own files, so they share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "diskimage/diskimage.h"
#include "lib.h"
#include "vdrive/diskfixture.h"

using namespace disktest;

namespace {

// Builds a file-backed image and opens it. The device, the media and the name have to be set
// before disk_image_open, which works from them. If opening fails, the media and the image are
// released here and nullptr is returned, so a caller passes only non-null results to close_image.
disk_image_t *open_image(const std::string &name, unsigned read_only = 0)
{
    disk_image_t *image = disk_image_create();
    image->device = DISK_DEVICE_FILE;
    image->read_only = read_only;
    image->gcr = nullptr;
    disk_image_media_create(image);
    disk_image_name_set(image, lib_stralloc(name.c_str()));
    if (disk_image_open(image) < 0) {
        disk_image_media_destroy(image);
        disk_image_destroy(image);
        return nullptr;
    }
    return image;
}

// Undoes open_image in reverse order; the image must be non-null and is gone afterwards.
void close_image(disk_image_t *image)
{
    disk_image_close(image);
    disk_image_media_destroy(image);
    disk_image_destroy(image);
}

} // namespace

TEST(DiskImageGeometry, SectorsPerTrackAndBlockNumbers)
{
    // The rows sit on both sides of each zone border. A track outside the format, such as 0 or 43
    // on a 1541, gives 0 sectors rather than an error. On a 1571 the count starts over at track
    // 36, so track 53 has 19 sectors like track 18.
    struct Spt {
        unsigned format, track, sectors;
    } spt[] = {
        {1541, 1, 21},  {1541, 17, 21}, {1541, 18, 19}, {1541, 24, 19}, {1541, 25, 18},
        {1541, 30, 18}, {1541, 31, 17}, {1541, 42, 17}, {1541, 43, 0},  {1541, 0, 0},
        {0, 35, 17},    {1571, 36, 21}, {1571, 53, 19}, {1571, 70, 17}, {1571, 71, 0},
        {2040, 18, 20}, {2040, 24, 20}, {2040, 36, 0},  {8050, 39, 29}, {8050, 40, 27},
        {8050, 54, 25}, {8050, 65, 23}, {8250, 77, 23}, {1581, 1, 0},   {100, 1, 0},
    };
    for (const auto &c : spt) {
        EXPECT_EQ(disk_image_sector_per_track(c.format, c.track), c.sectors)
            << c.format << " track " << c.track;
    }

    // Block numbers count sectors from track 1 sector 0. Track 18 sector 0 of a 1541 is 17 * 21 =
    // 357, and track 80 sector 39 of a 1581 is 79 * 40 + 39 = 3199. The image's own track count
    // sets the limit: track 36 is -1 with 35 tracks but 683 with 40.
    struct Block {
        unsigned type, tracks, track, sector;
        int block;
    } blocks[] = {
        {1541, 35, 1, 0, 0},     {1541, 35, 18, 0, 357},  {1541, 35, 35, 16, 682},
        {1541, 35, 36, 0, -1},   {1541, 40, 36, 0, 683},  {1541, 40, 41, 0, -1},
        {1541, 42, 42, 16, 801}, {0, 35, 36, 0, -1},      {1541, 35, 17, 21, -1},
        {1541, 35, 0, 0, -1},
        {1541, 35, 43, 0, -1},   {0, 35, 18, 1, 358},     {1571, 70, 36, 0, 683},
        {1571, 70, 70, 16, 1365}, {1571, 70, 71, 0, -1},  {1581, 80, 80, 39, 3199},
        {1581, 80, 1, 40, -1},   {2040, 35, 18, 19, 376}, {2040, 35, 35, 16, 689},
        {8050, 77, 77, 22, 2082}, {8050, 77, 39, 29, -1}, {8250, 154, 78, 0, 2083},
        {8250, 154, 154, 22, 4165}, {8250, 154, 155, 0, -1},
    };
    for (const auto &c : blocks) {
        // No file is opened: the check gets by with device, type and tracks, and all other fields
        // stay zero.
        disk_image_t image{};
        image.device = DISK_DEVICE_FILE;
        image.type = c.type;
        image.tracks = c.tracks;
        EXPECT_EQ(disk_image_check_sector(&image, c.track, c.sector), c.block)
            << c.type << " " << c.track << "/" << c.sector;
    }
    // The speed map counts tracks from 0, so argument 16 is track 17, the last one in zone 3, and
    // 17 is track 18 in zone 2.
    EXPECT_EQ(disk_image_speed_map_1541(16), 3u);
    EXPECT_EQ(disk_image_speed_map_1541(17), 2u);
    EXPECT_EQ(disk_image_speed_map_1541(29), 1u);
    EXPECT_EQ(disk_image_speed_map_1541(30), 0u);
    EXPECT_EQ(disk_image_speed_map_1571(35), 3u);
    EXPECT_EQ(disk_image_speed_map_1571(69), 0u);
}

TEST(DiskImageProbe, FileSizesAndHeadersDecideTheType)
{
    TempDir dir;
    // Sizes are whole 256-byte blocks, or 257 bytes a block when an error byte per block follows
    // the data: 1366 * 257 = 351062 for a D71. One byte too many, as in d64-bad, makes the open
    // fail. The j64 rows add a 64-byte header, whose track count must be acceptable too: 35 passes
    // and 43 does not.
    struct Case {
        const char *what;
        long size;
        bool j64_header;
        int j64_tracks;
        bool ok;
        unsigned type, tracks;
        bool errors;
    } cases[] = {
        {"d64-35", 683 * 256, false, 0, true, 1541, 35, false},
        {"d64-35-err", 683 * 257, false, 0, true, 1541, 35, true},
        {"d64-40", 768 * 256, false, 0, true, 1541, 40, false},
        {"d64-42", 802 * 256, false, 0, true, 1541, 42, false},
        {"d64-bad", 683 * 256 + 1, false, 0, false, 0, 0, false},
        {"d67", 176640, false, 0, true, 2040, 35, false},
        {"d71", 349696, false, 0, true, 1571, 70, false},
        {"d71-err", 351062, false, 0, true, 1571, 70, true},
        {"d81", 819200, false, 0, true, 1581, 80, false},
        {"d80", 533248, false, 0, true, 8050, 77, false},
        {"d82", 1066496, false, 0, true, 8250, 154, false},
        {"j64", 64 + 174848, true, 35, true, 0, 35, false},
        {"j64-43", 64 + 174848, true, 43, false, 0, 0, false},
    };
    for (const auto &c : cases) {
        Bytes data((size_t)c.size, 0);
        if (c.j64_header) {
            // The last of these eight bytes is the track count; the rest of the header stays zero.
            const BYTE h[8] = {0x43, 0x15, 0x41, 0x64, 1, 2, 1, (BYTE)c.j64_tracks};
            memcpy(data.data(), h, 8);
        }
        std::string name = dir / c.what;
        write_file(name, data);
        disk_image_t *image = open_image(name);
        EXPECT_EQ(image != nullptr, c.ok) << c.what;
        if (image == nullptr) {
            // A failed open has already released everything, so there is nothing to close.
            continue;
        }
        EXPECT_EQ(image->type, c.type) << c.what;
        EXPECT_EQ(image->tracks, c.tracks) << c.what;
        EXPECT_EQ(image->media.fsimage->error_info != nullptr, c.errors) << c.what;
        EXPECT_EQ(image->read_only, 0u) << c.what;
        close_image(image);
    }
}

TEST(DiskImageSectors, ErrorBytesBecomeDosErrorsAndDataIsStillDelivered)
{
    TempDir dir;
    Bytes data(683 * 257, 0);
    // Marks every block so that a read can be told apart: the first byte is the low byte of the
    // block number and the last is 0x5a.
    for (unsigned b = 0; b < 683; b++) {
        data[b * 256] = (BYTE)b;
        data[b * 256 + 255] = 0x5a;
    }
    struct Case {
        unsigned track, sector;
        BYTE error_byte;
        int result;
    } cases[] = {
        {1, 0, 0, 0},   {1, 1, 1, 0},   {1, 2, 2, 20},  {1, 3, 3, 21},  {1, 4, 4, 22},
        {1, 5, 5, 23},  {1, 6, 6, 0},   {1, 7, 7, 25},  {1, 8, 8, 26},  {1, 9, 9, 27},
        {1, 10, 10, 28}, {1, 11, 11, 29}, {1, 12, 12, 0}, {1, 13, 15, 74}, {1, 14, 16, 24},
        {1, 15, 17, 0},
    };
    for (const auto &c : cases) {
        int block = (int)c.sector; // track 1
        // The error bytes follow the 683 data blocks, one per block in block order. Blocks without
        // a row keep 0, which reads as no error.
        data[683 * 256 + block] = c.error_byte;
    }
    std::string name = dir / "err.d64";
    write_file(name, data);
    disk_image_t *image = open_image(name);
    ASSERT_NE(image, nullptr);
    for (const auto &c : cases) {
        // The buffer is checked even when the result is an error code, because the data has to
        // arrive along with the error.
        BYTE buf[256] = {0};
        EXPECT_EQ(disk_image_read_sector(image, buf, c.track, c.sector), c.result)
            << "error byte " << (int)c.error_byte;
        EXPECT_EQ(buf[0], (BYTE)c.sector);
        EXPECT_EQ(buf[255], 0x5a);
    }
    BYTE buf[256];
    // Track 18 has sectors 0 to 18, so 19 is refused with 66, illegal track or sector.
    EXPECT_EQ(disk_image_read_sector(image, buf, 18, 19), 66);
    /* Track 36 of this 35-track image would be the error bytes. */
    EXPECT_EQ(disk_image_read_sector(image, buf, 36, 0), 66);
    memset(buf, 0xee, sizeof buf);
    EXPECT_EQ(disk_image_write_sector(image, buf, 36, 0), -1);
    close_image(image);
    // Read after the close, this shows that the refused write did not spill into the error bytes.
    EXPECT_EQ(read_file(name), data);
}

TEST(DiskImageSectors, WritesReachTheFileUnlessReadOnly)
{
    TempDir dir;
    std::string name = dir / "w.d64";
    write_file(name, Bytes(174848, 0));
    BYTE block[256];
    for (int i = 0; i < 256; i++) {
        block[i] = (BYTE)(255 - i);
    }
    {
        disk_image_t *ro = open_image(name, 1);
        ASSERT_NE(ro, nullptr);
        // The read-only flag alone makes this write fail; the same block goes through on the
        // writable image below.
        EXPECT_EQ(disk_image_write_sector(ro, block, 18, 0), -1);
        close_image(ro);
        EXPECT_EQ(read_file(name), Bytes(174848, 0));
    }
    disk_image_t *rw = open_image(name);
    ASSERT_NE(rw, nullptr);
    EXPECT_EQ(disk_image_write_sector(rw, block, 18, 0), 0);
    EXPECT_EQ(disk_image_write_sector(rw, block, 18, 19), -1);
    BYTE in[256];
    EXPECT_EQ(disk_image_read_sector(rw, in, 36, 0), 66); // beyond the image's 35 tracks
    EXPECT_EQ(disk_image_write_sector(rw, block, 36, 0), -1);
    close_image(rw);
    Bytes file = read_file(name);
    // Track 18 sector 0 is block 357, so its data starts at byte 357 * 256 = 91392 of the file.
    EXPECT_EQ(memcmp(file.data() + 357 * 256, block, 256), 0);

    /* A real drive behind the host library takes no blocks: the write fails. */
    disk_image_t real{};
    real.device = DISK_DEVICE_REAL;
    EXPECT_EQ(disk_image_write_sector(&real, block, 18, 0), -1);
}

TEST(DiskImageCreate, EmptyImagesOfEveryTypeProbeBack)
{
    TempDir dir;
    // Each size is the block count times 256, for example 690 * 256 = 176640 for type 2040; type 0
    // has 64 header bytes in front of the 683 blocks.
    struct Case {
        unsigned type;
        long size;
        unsigned tracks;
    } cases[] = {
        {0, 64 + 174848, 35}, {1541, 174848, 35}, {1571, 349696, 70}, {1581, 819200, 80},
        {2040, 176640, 35},   {8050, 533248, 77}, {8250, 1066496, 154},
    };
    for (const auto &c : cases) {
        std::string name = dir / ("new" + std::to_string(c.type));
        ASSERT_EQ(cbmimage_create_image(name.c_str(), c.type), 0);
        EXPECT_EQ((long)read_file(name).size(), c.size);
        // Opening the new file sends it through the probe, so creation and probing must agree on
        // type and tracks.
        disk_image_t *image = open_image(name);
        ASSERT_NE(image, nullptr) << c.type;
        EXPECT_EQ(image->type, c.type);
        EXPECT_EQ(image->tracks, c.tracks);
        close_image(image);
    }
    std::string bad = dir / "missing/sub/x.d64";
    EXPECT_EQ(cbmimage_create_image(bad.c_str(), 1541), -1);
    // Type 7 is not a known image type. The call must fail without leaving a file behind, which
    // the next line checks.
    EXPECT_EQ(cbmimage_create_image((dir / "x.g").c_str(), 7), -1);
    EXPECT_EQ(access((dir / "x.g").c_str(), F_OK), -1);
}
