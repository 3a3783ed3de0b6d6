/*
 * The WD1770 of a 1581 slot driven through its registers with a synthetic
 * D81: status timing, index pulse, sector mapping, multi-sector reads,
 * write track marks and the no-disk case; the 1571's controller leaving
 * the GCR head alone, and its side select.
 */
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "diskimage/diskimage.h"
#include "drive/drive.h"
#include "drive/gcr.h"
#include "drive/iec/iecdrive.h"
#include "drive/iec/wd1770.h"
#include "drive/rotation.h"
#include "drivecpu.h"
#include "iecbus/iecbus.h"
#include "lib.h"
#include "resources.h"
#include "sysfile.h"
#include "testfiles.h"
#include "vdrive/diskfixture.h"

using namespace disktest;

namespace {

const std::string rom_dir = test_roms_dir();

/* Slot 0 a 1581 with a ROM that only loops, slot 1 a 1571 when its ROM is there. */
bool layer_up(TempDir &dir)
{
    static int state = -1;
    if (state >= 0) {
        return state == 1;
    }
    // The code at $8000 jumps to itself and the reset vector at $FFFC points there, so the drive
    // CPU never touches the controller if it runs.
    Bytes rom(0x8000, 0xea);
    rom[0] = 0x4c;
    rom[1] = 0x00;
    rom[2] = 0x80;
    rom[0x7ffc] = 0x00;
    rom[0x7ffd] = 0x80;
    write_file(dir / "loop1581", rom);
    resources_init("C64");
    sysfile_init("C64");
    sysfile_resources_init();
    drive_setup_context();
    if (drive_resources_init() < 0) {
        state = 0;
        return false;
    }
    resources_set_defaults();
    resources_set_string("Directory", rom_dir.c_str());
    resources_set_string("DosName1581", (dir / "loop1581").c_str());
    resources_set_int("Drive8Type", DRIVE_TYPE_1581);
    drivecpu_early_init_all();
    iecbus_init();
    c64iec_init();
    state = drive_init() == 0 ? 1 : 0;
    drive_set_machine_parameter(985248);
    // The result is not checked: without its ROM the 1571 is refused, and the tests that need slot
    // 1 ask for that ROM themselves.
    resources_set_int("Drive9Type", DRIVE_TYPE_1571);
    return state == 1;
}

// A D81 file of 80 tracks x 40 sectors x 256 bytes = 819200 bytes, opened as an image. The data
// member keeps the original contents, so it stays the reference after the controller has written
// to the file. When opening fails the image is freed at once and left null, which the destructor
// respects.
struct D81 {
    disk_image_t *image = nullptr;
    Bytes data;
    explicit D81(const std::string &name) : data(pattern(819200, 81))
    {
        write_file(name, data);
        image = disk_image_create();
        image->device = DISK_DEVICE_FILE;
        image->read_only = 0;
        image->gcr = nullptr;
        disk_image_media_create(image);
        disk_image_name_set(image, lib_stralloc(name.c_str()));
        if (disk_image_open(image) < 0) {
            disk_image_media_destroy(image);
            disk_image_destroy(image);
            image = nullptr;
        }
    }
    ~D81()
    {
        if (image != nullptr) {
            disk_image_close(image);
            disk_image_media_destroy(image);
            disk_image_destroy(image);
        }
    }
    /* Bytes of image track t (1-80), sector s (0-39). */
    const BYTE *sector(unsigned t, unsigned s) const { return data.data() + ((t - 1) * 40 + s) * 256; }
};

// Sets the slot's clock by hand and then reads the status register, so a test can look at an exact
// cycle. The drive CPU is not run to get there.
BYTE status_at(drive_context_t *drv, CLOCK clk)
{
    drive_clk[drv->mynumber] = clk;
    return wd1770d_read(drv, 0);
}

void command_at(drive_context_t *drv, CLOCK clk, BYTE cmd)
{
    drive_clk[drv->mynumber] = clk;
    wd1770d_store(drv, 0, cmd);
}

// Reads the data register for as long as status bit 1, data request, is set. The length is
// therefore the controller's own answer, and a transfer that is too short or too long shows in the
// size.
Bytes drain(drive_context_t *drv)
{
    Bytes out;
    while (wd1770d_read(drv, 0) & 0x02) {
        out.push_back(wd1770d_read(drv, 3));
    }
    return out;
}

} // namespace

class Wd1770 : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!layer_up(romdir)) {
            GTEST_SKIP() << "drive layer did not start";
        }
        drv = drive_context[0];
        ASSERT_EQ(drv->drive->type, (unsigned)DRIVE_TYPE_1581);
        wd1770d_reset(drv);
    }
    // Shared by all tests of the fixture, because the layer starts once and its ROM file lives
    // here; dir below is new for each test.
    static TempDir romdir;
    TempDir dir;
    drive_context_t *drv = nullptr;
};

TempDir Wd1770::romdir;

TEST_F(Wd1770, StatusTimingIndexPulseAndResetTrack)
{
    /* After a reset the head is on track 20: type I bit 2 until a restore. */
    EXPECT_EQ(status_at(drv, 500) & 0x04, 0x04);
    command_at(drv, 1000, 0x08); /* restore, motor on */
    const struct {
        CLOCK at;
        BYTE mask, expect;
    } rows[] = {
        {1050, 0x20, 0x00}, {1051, 0x20, 0x20}, /* spun up 51 cycles after bit 3 */
        {1099, 0x01, 0x01}, {1100, 0x01, 0x00}, /* busy for 99 cycles */
        {1200, 0x84, 0x80},                     /* motor on, track 0 */
    };
    for (const auto &r : rows) {
        EXPECT_EQ(status_at(drv, r.at) & r.mask, r.expect) << r.at;
    }
    command_at(drv, 2000, 0x00); /* restore without bit 3: motor off */
    EXPECT_EQ(status_at(drv, 2200) & 0xa0, 0x00);

    // The clock is held at 3000, so the index bit can change through the vsync hook alone. One of
    // eleven frames must show it.
    int with_index = 0;
    for (int frame = 0; frame < 11; frame++) {
        wd1770_vsync_hook();
        with_index += (status_at(drv, 3000) & 0x02) ? 1 : 0;
    }
    EXPECT_EQ(with_index, 1);
}

TEST_F(Wd1770, SectorsMapToImageTracksAndSides)
{
    D81 d81(dir / "t.d81");
    ASSERT_NE(d81.image, nullptr);
    drive_clk[0] = 5000;
    ASSERT_EQ(wd1770_attach_image(d81.image, 8), 0);
    const struct {
        unsigned side, sector;
        BYTE cmd;
        unsigned first_image_sector;
        size_t bytes;
    } rows[] = {
        {0, 1, 0x88, 0, 512},  /* sectors 0-1 of track 40 */
        {1, 1, 0x88, 20, 512}, /* side 1: sectors 20-21 */
        {0, 1, 0x98, 0, 5120}, /* multi-sector: 1-10 */
        {0, 11, 0x98, 0, 0},   /* multi-sector from above 10: nothing */
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.cmd);
        wd1770[0].side = r.side;
        // The track register counts from 0, so 39 is image track 40. A 512-byte sector n covers
        // image sectors 2(n - 1) and the one after it, plus 20 on side 1.
        wd1770d_store(drv, 1, 39);
        wd1770d_store(drv, 2, (BYTE)r.sector);
        command_at(drv, 1000, r.cmd);
        // The index is one less than the number of bytes waiting: 511 for one sector, -1 for none.
        EXPECT_EQ(wd1770[0].data_buffer_index + 1, (int)r.bytes);
        Bytes got = drain(drv);
        ASSERT_EQ(got.size(), r.bytes);
        if (r.bytes > 0) {
            // One side is contiguous in the image, so even the 5120 bytes of ten sectors, image
            // sectors 0 to 19, compare in one go.
            EXPECT_EQ(0, memcmp(got.data(), d81.sector(40, r.first_image_sector), r.bytes));
        }
    }
    /* A drive that a D81 reaches is told of the change for a while. */
    drive_clk[0] = wd1770[0].attach_clk + 1799999;
    EXPECT_EQ(wd1770_disk_change(drv), 1);
    drive_clk[0] += 1;
    EXPECT_EQ(wd1770_disk_change(drv), 0);
    EXPECT_EQ(wd1770_detach_image(d81.image, 8), 0);
}

TEST_F(Wd1770, WriteTrackTakesTenMarksAndWriteSectorOne)
{
    D81 d81(dir / "w.d81");
    ASSERT_NE(d81.image, nullptr);
    ASSERT_EQ(wd1770_attach_image(d81.image, 8), 0);
    wd1770[0].side = 0;
    wd1770d_store(drv, 1, 4);
    command_at(drv, 1000, 0xf8);
    Bytes track(WD1770_BUFFER_SIZE, 0x4e);
    // Lays down eleven data marks, each followed by 512 bytes holding its number. Neither the
    // filler nor the values 1 to 11 equal the mark $FB, so no false mark arises. The eleventh must
    // be ignored, or its value would turn up in the image.
    for (int k = 0; k < 11; k++) {
        size_t mark = 100 + 560 * (size_t)k;
        track[mark] = 0xfb;
        for (size_t i = 1; i <= 512; i++) {
            track[mark + i] = (BYTE)(k + 1);
        }
    }
    for (BYTE b : track) {
        wd1770d_store(drv, 3, b);
    }
    // The write is finished once the whole buffer has been delivered, so nothing may be pending
    // after the last byte.
    EXPECT_EQ(wd1770[0].write_pending, 0u);
    Bytes sec(256);
    for (unsigned s = 0; s < 40; s++) {
        ASSERT_EQ(disk_image_read_sector(d81.image, sec.data(), 5, s), 0);
        // Two image sectors share each mark, so sectors 0 and 1 hold 1 and sectors 18 and 19 hold
        // 10. From 20 on is side 1, which must keep its old contents.
        BYTE expect = s < 20 ? (BYTE)(s / 2 + 1) : d81.sector(5, s)[0];
        EXPECT_EQ(sec[0], expect) << s;
        EXPECT_EQ(sec[255], s < 20 ? expect : d81.sector(5, s)[255]) << s;
    }

    /* One sector written on side 1. */
    wd1770[0].side = 1;
    // The track register still holds 4. Sector 3 on side 1 maps to 2 x 2 + 20 = 24 and 25, and
    // each half receives the values 0 to 255.
    wd1770d_store(drv, 2, 3);
    command_at(drv, 2000, 0xa8);
    for (int i = 0; i < 512; i++) {
        wd1770d_store(drv, 3, (BYTE)i);
    }
    ASSERT_EQ(disk_image_read_sector(d81.image, sec.data(), 5, 25), 0);
    EXPECT_EQ(sec[0], 0x00);
    EXPECT_EQ(sec[255], 0xff);
    ASSERT_EQ(disk_image_read_sector(d81.image, sec.data(), 5, 24), 0);
    EXPECT_EQ(sec[1], 0x01);
    EXPECT_EQ(wd1770_detach_image(d81.image, 8), 0);
}

TEST_F(Wd1770, NoImageMovesNothingAnd1571HeadStays)
{
    ASSERT_EQ(wd1770[0].image, nullptr);
    const BYTE commands[] = {0x88, 0x98, 0xa8, 0xf8};
    for (BYTE cmd : commands) {
        SCOPED_TRACE(cmd);
        wd1770d_store(drv, 2, 1);
        command_at(drv, 1000, cmd);
        EXPECT_EQ(wd1770[0].data_buffer_index, -1);
        // The mask takes in busy, data request and record not found; after 200 cycles just the
        // last may be set.
        EXPECT_EQ(status_at(drv, 1200) & 0x13, 0x10); /* record not found, no data */
    }
    /* A D81 is taken whatever the slot's type; other images are not. */
    EXPECT_EQ(wd1770_attach_image(nullptr, 8), -1);
    EXPECT_EQ(wd1770_attach_image(nullptr, 12), -1);

    drive_context_t *d71 = drive_context[1];
    NEED_ROMS("dos1571");
    ASSERT_EQ(d71->drive->type, (unsigned)DRIVE_TYPE_1571);
    wd1770d_reset(d71);
    // The head is placed on track 18 and the seek target in the data register is 10, so a head
    // that followed the controller would show.
    d71->drive->current_half_track = 36;
    wd1770d_store(d71, 3, 10);
    command_at(d71, 1000, 0x18); /* seek */
    EXPECT_EQ(wd1770[1].track, 10u);
    EXPECT_EQ(d71->drive->current_half_track, 36);
    command_at(drv, 1000, 0x18);
    // On the 1581 the head does follow: the controller's track counts from 0, the half track is
    // twice the track counted from 1.
    EXPECT_EQ(drv->drive->current_half_track, (int)(wd1770[0].track + 1) * 2);
}

TEST_F(Wd1770, SideSelectOfA1571MovesTheHeadAfterWritingTheTrackBack)
{
    drive_context_t *d71 = drive_context[1];
    NEED_ROMS("dos1571");
    ASSERT_EQ(d71->drive->type, (unsigned)DRIVE_TYPE_1571);
    drive_t *d = d71->drive;
    write_file(dir / "s.d71", pattern(349696, 71));
    disk_image_t *image = disk_image_create();
    image->device = DISK_DEVICE_FILE;
    image->read_only = 0;
    image->gcr = nullptr;
    disk_image_media_create(image);
    disk_image_name_set(image, lib_stralloc((dir / "s.d71").c_str()));
    ASSERT_EQ(disk_image_open(image), 0);
    ASSERT_EQ(drive_image_attach(image, 9), 0);
    drive_set_half_track(36, d);

    // Side 1 lies 35 tracks, or 70 half tracks, further on: 36 becomes 106, which is image track
    // 53. The second row starts where the first left the head, so their order matters.
    const struct {
        unsigned side;
        unsigned track_written; /* image track of the dirty head position */
        int half_track_after;
    } rows[] = {{1, 18, 106}, {0, 53, 36}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.side);
        Bytes data = pattern(256, r.track_written);
        // The sector goes straight into the track's GCR data, past the rotation code, so the dirty
        // flag has to be set by hand for the side change to write it back.
        ASSERT_EQ(gcr_write_sector(d->GCR_track_start_ptr, d->GCR_current_track_size, data.data(),
                                   r.track_written, 0),
                  0);
        d->GCR_dirty_track = 1;
        glue1571_side_set(r.side, d);
        EXPECT_EQ(d->side, r.side);
        EXPECT_EQ(d->current_half_track, r.half_track_after);
        EXPECT_EQ(d->GCR_dirty_track, 0);
        Bytes sec(256);
        ASSERT_EQ(disk_image_read_sector(image, sec.data(), r.track_written, 0), 0);
        EXPECT_EQ(sec, data) << "track " << r.track_written << " written back before the move";
    }
    drive_image_detach(image, 9);
    disk_image_close(image);
    disk_image_media_destroy(image);
    disk_image_destroy(image);
}
