/*
 * Checks how a drive takes a disk image, turns it into a GCR surface and writes changed tracks
 * back. A Slot installs a drive of its own as drive_context[0], which drive_image_attach reaches
 * as unit 8, so the Slot has to exist before the attach. Attaching fills the surface; moving the
 * head with drive_set_half_track selects the track, and drive_gcr_data_writeback stores it in the
 * image if it is marked dirty. The tests then read the surface, the drive's fields or the closed
 * file. Later tests cover error bytes, growth from 35 to 40 tracks and the messages for refused
 * images.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "arch/unix/gp2x/gp2x.h"
#include "diskimage/diskimage.h"
#include "drive/drive.h"
#include "drive/gcr.h"
#include "drive/rotation.h"
#include "lib.h"
#include "vdrive/diskfixture.h"

using namespace disktest;

namespace {

// Opens a writable file image with no surface attached yet. On failure it frees what it made and
// returns nullptr, so every non-null result needs one close_image.
disk_image_t *open_image(const std::string &name)
{
    disk_image_t *image = disk_image_create();
    image->device = DISK_DEVICE_FILE;
    image->read_only = 0;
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

// Closes the file before freeing the image; tests that compare a written file call this first.
void close_image(disk_image_t *image)
{
    disk_image_close(image);
    disk_image_media_destroy(image);
    disk_image_destroy(image);
}

/* Slot 0 as a bare 1541 mechanism with its own surface. */
struct Slot {
    drive_context_t ctx{};
    drive_t drive{};
    // Starts at a value other than 0, so that an attach time of 1000 can be told from a field that
    // was never set.
    CLOCK clk = 1000;
    // The context found at construction, put back by the destructor. Slots may overlap in one
    // scope, since the later one is destroyed first and restores the earlier one.
    drive_context_t *saved;
    // The context and the drive point at members of this object, so it has to stay where it was
    // built. The surface is created before the track sizes are set, because those are stored in
    // it. The head starts on half track 36, which is track 18.
    Slot(unsigned type = DRIVE_TYPE_1541)
    {
        saved = drive_context[0];
        ctx.drive = &drive;
        ctx.clk_ptr = &clk;
        drive.clk = &clk;
        drive.type = type;
        drive.log = LOG_DISCARD;
        drive.gcr = gcr_create_image();
        drive_context[0] = &ctx;
        drive_image_init_track_size_d64(&drive);
        drive_set_half_track(36, &drive);
    }
    ~Slot()
    {
        // Frees the surface together with the Slot, so nothing may use it through an image after
        // that.
        gcr_destroy_image(drive.gcr);
        drive_context[0] = saved;
    }
};

} // namespace

TEST(DriveImage, D64ToGcrAndBackIsByteIdentical)
{
    TempDir dir;
    Bytes a = pattern(D64_FILE_SIZE_35, 5);
    for (size_t i = 0; i < a.size(); i += 97) {
        a[i] = 0xff; /* runs of $FF in the data must not look like SYNC to the search */
    }
    write_file(dir / "a.d64", a);
    // The second image starts as zeros, so whatever matches at the end must have come through the
    // surface.
    write_file(dir / "b.d64", Bytes(D64_FILE_SIZE_35, 0));
    disk_image_t *ia = open_image(dir / "a.d64");
    disk_image_t *ib = open_image(dir / "b.d64");
    ASSERT_NE(ia, nullptr);
    ASSERT_NE(ib, nullptr);

    Slot slot;
    ASSERT_EQ(drive_image_attach(ia, 8), 0);
    EXPECT_EQ(slot.drive.GCR_image_loaded, 1);
    // 0x16500 is 357 * 256, the start of track 18 sector 0; the disk ID is at bytes 162 and 163 of
    // that block.
    EXPECT_EQ(slot.drive.diskID1, a[0x16500 + 162]);
    EXPECT_EQ(slot.drive.diskID2, a[0x16500 + 163]);
    EXPECT_EQ(slot.drive.attach_clk, (CLOCK)1000);
    /* 21 sectors spread over 7692 bytes: sector 5 starts at byte 1831. */
    BYTE hdr[4];
    // The extra 5 skips the SYNC bytes. The decoded group holds the header mark 0x08, a checksum,
    // the sector and the track.
    gcr_convert_GCR_to_4bytes(slot.drive.gcr->data + 1831 + 5, hdr);
    EXPECT_EQ(hdr[0], 0x08);
    EXPECT_EQ(hdr[2], 5);
    EXPECT_EQ(hdr[3], 1);

    // Swaps the image under the loaded surface: it was filled from a.d64, and the writeback now
    // goes to b.d64.
    slot.drive.image = ib;
    for (int t = 1; t <= 35; t++) {
        drive_set_half_track(2 * t, &slot.drive);
        // Nothing was recorded, so the flag is set by hand to make the writeback store the track
        // under the head. Half track 2 * t is whole track t.
        slot.drive.GCR_dirty_track = 1;
        drive_gcr_data_writeback(&slot.drive);
        EXPECT_EQ(slot.drive.GCR_dirty_track, 0);
    }
    close_image(ib);
    close_image(ia);
    EXPECT_TRUE(read_file(dir / "b.d64") == a);
}

TEST(DriveImage, TrackLengthsAndTypePairs)
{
    struct Case {
        unsigned track, size;
    } cases[] = {{1, 7692}, {17, 7692}, {18, 7142}, {24, 7142}, {25, 6666}, {30, 6666},
                 {31, 6250}, {42, 6250}};
    Slot slot;
    for (const auto &c : cases) {
        EXPECT_EQ(slot.drive.gcr->track_size[c.track - 1], c.size) << c.track;
    }
    /* Moving the head keeps its angle: 3846 of 7692 becomes 3125 of 6250. */
    drive_set_half_track(2, &slot.drive);
    slot.drive.GCR_head_offset = 3846;
    drive_set_half_track(62, &slot.drive);
    EXPECT_EQ(slot.drive.GCR_head_offset, 3125u);
    // Positions outside the range are held at its ends: 0 becomes half track 2 and 90 becomes 84.
    drive_set_half_track(0, &slot.drive);
    EXPECT_EQ(slot.drive.current_half_track, 2);
    drive_set_half_track(90, &slot.drive);
    EXPECT_EQ(slot.drive.current_half_track, 84);

    TempDir dir;
    write_file(dir / "a.d64", pattern(D64_FILE_SIZE_35, 1));
    disk_image_t *ia = open_image(dir / "a.d64");
    ASSERT_NE(ia, nullptr);
    // This Slot takes over drive_context[0] from the first one, so the attach to unit 8 now meets
    // a 1581. The refusal must leave no trace: the image stays null and the attach time keeps its
    // initial 0.
    Slot s1581(DRIVE_TYPE_1581);
    EXPECT_EQ(drive_image_attach(ia, 8), -1);
    EXPECT_EQ(s1581.drive.image, nullptr);
    EXPECT_EQ(s1581.drive.attach_clk, (CLOCK)0);
    // Unit 12 is outside the drives that can be attached.
    EXPECT_EQ(drive_image_attach(ia, 12), -1);
    close_image(ia);
}

TEST(DriveImage, ErrorBytesShapeTheSurface)
{
    TempDir dir;
    Bytes d = pattern(D64_FILE_SIZE_35, 9);
    // Error byte 1 means no error. Indexes are block numbers: tracks 1 to 3 have 21 sectors each,
    // so 21 is track 2 sector 0 and 43 is track 3 sector 1.
    Bytes err(683, 1);
    /* Track 1 sector 0: 22 (data ID); track 2: 21 (no SYNC); track 3 sector 1: 23 (checksum). */
    err[0] = 4;
    err[21] = 3;
    err[43] = 5;
    d.insert(d.end(), err.begin(), err.end());
    write_file(dir / "e.d64", d);
    disk_image_t *im = open_image(dir / "e.d64");
    ASSERT_NE(im, nullptr);
    Slot slot;
    ASSERT_EQ(drive_image_attach(im, 8), 0);
    BYTE buf[256];
    BYTE *t1 = slot.drive.gcr->data;
    // Tracks lie NUM_MAX_BYTES_TRACK apart in the surface, however many bytes of each are in use.
    BYTE *t2 = t1 + NUM_MAX_BYTES_TRACK;
    BYTE *t3 = t2 + NUM_MAX_BYTES_TRACK;
    // With error 22 the header is intact and only the data block cannot be found. The next sector
    // on the track still reads.
    EXPECT_NE(gcr_find_sector_header(1, 0, t1, 7692), nullptr);
    EXPECT_EQ(gcr_read_sector(t1, 7692, buf, 1, 0), -1);
    EXPECT_EQ(gcr_read_sector(t1, 7692, buf, 1, 1), 0);
    // One sector marked 21 is enough to blank the whole track.
    for (unsigned i = 0; i < 7692; i++) {
        ASSERT_EQ(t2[i], 0) << i;
    }
    // gcr_read_sector returns the data even though the recorded checksum is wrong.
    ASSERT_EQ(gcr_read_sector(t3, 7692, buf, 3, 1), 0);
    EXPECT_EQ(0, memcmp(buf, d.data() + (42 + 1) * 256, 256));
    close_image(im);
}

TEST(DriveImage, WritesBeyondThe35TracksFollowTheExtendPolicy)
{
    // When the policy forbids extending, the image keeps 35 tracks and the track stays dirty
    // because it was not stored. The other two policies end with 40 tracks and a clean track.
    struct Case {
        int policy;
        unsigned tracks_after;
        int dirty_after;
    } cases[] = {{DRIVE_EXTEND_NEVER, 35, 1}, {DRIVE_EXTEND_ASK, 40, 0}, {DRIVE_EXTEND_ACCESS, 40, 0}};
    for (const auto &c : cases) {
        TempDir dir;
        write_file(dir / "x.d64", pattern(D64_FILE_SIZE_35, 2));
        disk_image_t *im = open_image(dir / "x.d64");
        ASSERT_NE(im, nullptr);
        Slot slot;
        slot.drive.extend_image_policy = c.policy;
        ASSERT_EQ(drive_image_attach(im, 8), 0);
        /* Record track 36 into the surface as a formatting DOS would. */
        drive_set_half_track(72, &slot.drive);
        // The block is the data mark 7, then 256 data bytes, their XOR checksum at 257 and two
        // zero bytes.
        BYTE block[260] = {7};
        for (unsigned s = 0; s < 17; s++) {
            BYTE chk = 0;
            for (int i = 0; i < 256; i++) {
                block[1 + i] = (BYTE)(s + i);
                chk ^= block[1 + i];
            }
            block[257] = chk;
            // An encoded sector takes 360 bytes, so 17 of them use 17 * 360 = 6120 of the track's
            // 6250 bytes.
            gcr_convert_sector_to_GCR(block, slot.drive.GCR_track_start_ptr + s * 360, 36, s,
                                      slot.drive.diskID1, slot.drive.diskID2, 0);
        }
        slot.drive.GCR_dirty_track = 1;
        drive_gcr_data_writeback(&slot.drive);
        EXPECT_EQ(im->tracks, c.tracks_after) << c.policy;
        EXPECT_EQ(slot.drive.GCR_dirty_track, c.dirty_after) << c.policy;
        close_image(im);
        Bytes f = read_file(dir / "x.d64");
        if (c.tracks_after == 40) {
            ASSERT_GE(f.size(), (size_t)D64_FILE_SIZE_35 + 17 * 256);
            // Byte i of sector s was recorded as s + i, so byte 5 of sector 3 has to be 8.
            EXPECT_EQ(f[D64_FILE_SIZE_35 + 3 * 256 + 5], (BYTE)(3 + 5));
        } else {
            EXPECT_EQ(f.size(), (size_t)D64_FILE_SIZE_35);
        }
    }
}

TEST(DriveImage, ExtendingA35TrackD64KeepsItsErrorBytes)
{
    TempDir dir;
    Bytes d = pattern(D64_FILE_SIZE_35, 4);
    Bytes errors(683, 1);
    errors[0] = 5;   /* 1/0: 23, checksum error in data block */
    errors[682] = 2; /* 35/16: 20, header block not found */
    d.insert(d.end(), errors.begin(), errors.end());
    write_file(dir / "e.d64", d);
    disk_image_t *im = open_image(dir / "e.d64");
    ASSERT_NE(im, nullptr);
    Slot slot;
    ASSERT_EQ(drive_image_attach(im, 8), 0);
    // Extends directly, without going through a dirty track and the policy.
    drive_extend_disk_image(&slot.drive);
    EXPECT_EQ(im->tracks, 40u);
    BYTE buf[256];
    EXPECT_EQ(disk_image_read_sector(im, buf, 1, 0), 23);
    EXPECT_EQ(disk_image_read_sector(im, buf, 36, 0), 0);
    close_image(im);

    Bytes f = read_file(dir / "e.d64");
    // Five more tracks of 17 sectors add 85 blocks, from 683 to 768. The error bytes have to move
    // from 683 * 256 to 768 * 256 to make room, and the new blocks get zeros as data and 1 as
    // error byte.
    ASSERT_EQ(f.size(), 768u * 256 + 768);
    EXPECT_EQ(0, memcmp(f.data(), d.data(), D64_FILE_SIZE_35));
    EXPECT_EQ(Bytes(f.begin() + 683 * 256, f.begin() + 768 * 256), Bytes(85 * 256, 0));
    EXPECT_EQ(Bytes(f.begin() + 768 * 256, f.begin() + 768 * 256 + 683), errors);
    EXPECT_EQ(Bytes(f.begin() + 768 * 256 + 683, f.end()), Bytes(85, 1));

    /* Opened again, the image is a 40-track D64 with its error bytes. */
    im = open_image(dir / "e.d64");
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(im->tracks, 40u);
    EXPECT_EQ(disk_image_read_sector(im, buf, 35, 16), 20);
    close_image(im);
}

// A running drive that cannot take an image tells the user why: the drive type
// that takes no such image and one that does, or what the G64 holds against the
// layout the drive loads. A slot that does not run stays silent.
TEST(DriveImage, ARunningDriveNamesWhyItRefusesAnImage)
{
    TempDir dir;
    write_file(dir / "a.d64", Bytes(D64_FILE_SIZE_35, 0));
    write_file(dir / "a.d71", Bytes(349696, 0));
    write_file(dir / "a.d81", Bytes(819200, 0));
    // A header and two tables of 70 four-byte entries, all zero, so the file holds no track at
    // all. Only the layout in the header matters for this message.
    Bytes small(12 + 8 * 70, 0);
    std::memcpy(small.data(), "GCR-1541", 8);
    small[9] = 70;
    small[10] = 7692 & 0xff;
    small[11] = 7692 >> 8;
    write_file(dir / "small.g64", small);
    ASSERT_EQ(disk_image_fsimage_create((dir / "full.g64").c_str(), DISK_TYPE_G64), 0);
    ASSERT_EQ(disk_image_fsimage_create((dir / "cut.g64").c_str(), DISK_TYPE_G64), 0);
    {
        /* track 1's record claims 100 bytes */
        std::FILE *f = std::fopen((dir / "cut.g64").c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        BYTE off[4];
        ASSERT_EQ(std::fseek(f, 12, SEEK_SET), 0);
        ASSERT_EQ(std::fread(off, 1, 4, f), 4u);
        long at = off[0] | (off[1] << 8) | (off[2] << 16) | ((long)off[3] << 24);
        ASSERT_EQ(std::fseek(f, at, SEEK_SET), 0);
        // The length is stored low byte first, so 64 00 is 100. The count of 2 is given because
        // the second byte is a zero.
        ASSERT_EQ(std::fwrite("\x64\x00", 1, 2, f), 2u);
        std::fclose(f);
    }
    // enable 0 stands for a slot that does not run: the result is still -1, but the message is
    // empty. An empty message does not imply success, as the D81 in a 1581 shows.
    struct Case {
        const char *file;
        unsigned type;
        unsigned enable;
        int rc;
        std::string message; /* %s: the file; empty: none */
    } cases[] = {
        {"a.d71", DRIVE_TYPE_1541II, 1, -1, "Drive 8: the 1541-II takes no D71 image; a 1571 does."},
        {"a.d71", DRIVE_TYPE_1541, 1, -1, "Drive 8: the 1541 takes no D71 image; a 1571 does."},
        {"a.d81", DRIVE_TYPE_1541, 1, -1, "Drive 8: the 1541 takes no D81 image; a 1581 does."},
        {"a.d64", DRIVE_TYPE_1581, 1, -1, "Drive 8: the 1581 takes no D64 image; a 1541 does."},
        {"a.d71", DRIVE_TYPE_1541II, 0, -1, ""},
        {"a.d71", DRIVE_TYPE_1571, 1, 0, ""},
        {"a.d81", DRIVE_TYPE_1581, 1, -1, ""},
        {"small.g64", DRIVE_TYPE_1541, 1, -1,
         "Drive 8: `%s' has 70 half tracks of 7692 bytes; the drive needs 84 of 7928."},
        {"small.g64", DRIVE_TYPE_1541, 0, -1, ""},
        {"cut.g64", DRIVE_TYPE_1541II, 1, -1, "Drive 8: cannot read the G64 image `%s'."},
        {"full.g64", DRIVE_TYPE_1541II, 1, 0, ""},
    };
    for (const auto &c : cases) {
        std::string path = dir / c.file;
        SCOPED_TRACE(std::string(c.file) + " in " + std::to_string(c.type));
        disk_image_t *image = open_image(path);
        ASSERT_NE(image, nullptr);
        Slot slot(c.type);
        slot.drive.enable = c.enable;
        // Earlier messages stay in this text, so silence is checked as no change against the text
        // before the attach.
        std::string before = ui_error_shown();
        EXPECT_EQ(drive_image_attach(image, 8), c.rc);
        std::string shown = ui_error_shown();
        if (c.message.empty()) {
            EXPECT_EQ(shown, before);
        } else {
            char want[512];
            // The message serves as the format; those without %s simply ignore the path.
            std::snprintf(want, sizeof want, c.message.c_str(), path.c_str());
            // Takes the last line of the text. Without a line break rfind gives npos, and npos + 1
            // is 0, so the whole text is compared.
            EXPECT_EQ(shown.substr(shown.rfind('\n') + 1), want);
        }
        // The image is detached and loses its surface pointer before it is closed; the surface
        // itself belongs to the Slot, which frees it at the end of the pass.
        drive_image_detach(image, 8);
        image->gcr = nullptr;
        close_image(image);
    }
}
