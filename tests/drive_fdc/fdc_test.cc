/*
 * The old IEEE drives' job-level floppy controller on slot 0, its alarm run
 * by hand on the drive clock: the start-up handshake per type, jobs queued
 * in the shared RAM on a D64 (4040) and a D80 (1001) and their result
 * codes, slot order, format, disk-change notices, clock rebase and the
 * snapshot module.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "c64_harness.h"
#include "alarm.h"
#include "attach.h"
#include "clkguard.h"
#include "diskimage/diskimage.h"
#include "drive/drive.h"
#include "drive/ieee/fdc.h"
#include "drivecpu.h"
#include "resources.h"
#include "snapshot.h"
#include "vdrive/diskfixture.h"
#include "vdrive/vdrive.h"

using namespace disktest;

namespace {

// The disk ID that Image puts into the header sector and queue() into the job header; a job whose
// ID differs is expected to end in 11.
const BYTE ID0 = 'V';
const BYTE ID1 = 'Z';

bool machine_up(std::string *why)
{
    // -1 means not tried yet, 0 failed and 1 running. It becomes 0 before the attempt, so a failed
    // start is not repeated by each later test.
    static int state = -1;
    if (state >= 0) {
        return state == 1;
    }
    state = 0;
    harness_registry();
    /* No DOS on slot 0: nothing but the controller works its RAM. */
    resources_set_int("Drive8Type", DRIVE_TYPE_NONE);
    if (!harness_machine(why)) {
        return false;
    }
    for (int i = 0; i < 2; i++) {
        // Both records are needed, since a dual drive on slot 0 serves its second disk from
        // fdc[1]. One that already has its alarm is left alone.
        if (fdc[i].fdc_alarm == nullptr) {
            fdc_init(drive_context[i]);
        }
    }
    state = 1;
    return true;
}

BYTE *shared() { return fdc[0].buffer; }
drive_t *drive0() { return drive_context[0]->drive; }

/* Advance slot 0's clock by cycles, running its alarms when due. */
void run_drive(CLOCK cycles)
{
    // The target is fixed before any alarm runs, so alarms that set themselves again still count
    // against the same span. The guard of 1000 dispatches ends the loop if an alarm keeps falling
    // due without moving on.
    alarm_context_t *ac = drive_context[0]->cpu->alarm_context;
    CLOCK target = drive_clk[0] + cycles;
    for (int guard = 0; guard < 1000 && alarm_context_next_pending_clk(ac) <= target; guard++) {
        // The max keeps the clock from stepping back when an alarm is already overdue.
        drive_clk[0] = std::max(drive_clk[0], alarm_context_next_pending_clk(ac));
        alarm_context_dispatch(ac, drive_clk[0]);
    }
    drive_clk[0] = target;
}

/* Up to and including the controller's next run. */
void next_run() { run_drive(fdc[0].alarm_clk - drive_clk[0]); }

// Writes a patterned image file, attaches it to a unit and to that unit's controller record, and
// undoes both when it goes out of scope. If the attach fails, image stays nullptr, so tests check
// it before use.
struct Image {
    std::string path;
    unsigned int type;
    unsigned int unit;
    disk_image_t *image = nullptr;

    /* bad_block: a D64 with error bytes, that block marked with a checksum error. */
    Image(const TempDir &dir, unsigned int t, unsigned int u, bool read_only = false,
          int bad_block = -1)
        : path(dir / (t == DISK_TYPE_D64 ? "disk.d64" : t == DISK_TYPE_D80 ? "disk.d80" : "disk.d82")),
          type(t), unit(u)
    {
        size_t size = t == DISK_TYPE_D64 ? 174848 : t == DISK_TYPE_D80 ? 533248 : 1066496;
        /* Header sector: D64 track 18 (ID at $A2), D80/D82 track 39 (ID at $18). */
        size_t id_at = t == DISK_TYPE_D64 ? 17 * 21 * 256 + 0xa2 : 38 * 29 * 256 + 0x18;
        Bytes data = pattern(size, t);
        // The offset counts the sectors before the header track: 17 tracks of 21 sectors on a D64,
        // 38 tracks of 29 on a D80 or D82.
        data[id_at] = ID0;
        data[id_at + 1] = ID1;
        if (bad_block >= 0) {
            // One byte per block of a 35-track D64, appended after the 174848 data bytes: 1 for a
            // good block, 5 for the bad one.
            Bytes errors(683, 1);
            errors[(size_t)bad_block] = 5;
            data.insert(data.end(), errors.begin(), errors.end());
        }
        write_file(path, data);
        resources_set_int(("AttachDevice" + std::to_string(u) + "Readonly").c_str(), read_only);
        if (file_system_attach_disk(u, path.c_str()) < 0) {
            return;
        }
        image = file_system_get_vdrive(u)->image;
        // Attaches to the controller by hand only if the file system attach has not done so
        // already, which avoids a second attach of the same image.
        if (fdc[u - 8].image != image) {
            fdc_attach_image(image, u);
        }
    }
    ~Image()
    {
        // The controller lets go of the image before the file system detaches it. The comparison
        // skips this when the record no longer holds this image, for instance after a reset to
        // another type.
        if (fdc[unit - 8].image == image && image != nullptr) {
            fdc_detach_image(image, unit);
        }
        file_system_detach_disk((int)unit);
        resources_set_int(("AttachDevice" + std::to_string(unit) + "Readonly").c_str(), 0);
    }
    Bytes sector(unsigned int t, unsigned int s) const
    {
        Bytes b(256);
        // A failed read yields an empty vector, so comparing it with 256 expected bytes fails
        // instead of matching stale data.
        if (disk_image_read_sector(image, b.data(), t, s) < 0) {
            b.clear();
        }
        return b;
    }
};

/* The DOS's side of the start-up handshake; the first scan is next. */
void bring_up(unsigned int type)
{
    // Wipes the whole shared RAM, so jobs, zone tables and buffers must be filled in after this
    // call.
    memset(shared(), 0, 0x1000);
    fdc_reset(0, type);
    run_drive(20);
    bool family8050 = type == DRIVE_TYPE_1001 || type == DRIVE_TYPE_8050 || type == DRIVE_TYPE_8250;
    ASSERT_EQ(shared()[0], family8050 ? 2 : 0x3f);
    ASSERT_EQ(drive0()->current_half_track, family8050 ? 76 : 36);
    // The 2040 is running after the first alarm, without waiting for any answer from the DOS.
    if (type == DRIVE_TYPE_2040) {
        ASSERT_EQ(fdc[0].fdc_state, FDC_STATE_RUNNING);
        return;
    }
    ASSERT_EQ(fdc[0].fdc_state, 2);
    // The first answer differs by family: the 8050 kind waits for byte 0 to be cleared, the 3040
    // and 4040 for 0xd0 in slot 0's job byte, which the controller then clears.
    if (family8050) {
        shared()[0] = 0;
    } else {
        shared()[3] = 0xd0;
    }
    run_drive(2000);
    ASSERT_EQ(fdc[0].fdc_state, 3);
    ASSERT_EQ(shared()[0], family8050 ? 1 : 0x3f);
    ASSERT_EQ(shared()[3], 0);
    // The second answer is the same for both families and takes the controller from state 3 to
    // running.
    shared()[0] = 0;
    run_drive(2000);
    ASSERT_EQ(fdc[0].fdc_state, FDC_STATE_RUNNING);
    if (family8050) {
        EXPECT_EQ(shared()[0], 3);
        EXPECT_EQ(shared()[1], 14);
        EXPECT_EQ(shared()[2], 45);
        EXPECT_EQ(shared()[0xac], type == DRIVE_TYPE_8050 ? 1 : 2);
        EXPECT_EQ(shared()[0xea], 1);
        EXPECT_EQ(shared()[0xee], 5);
    } else {
        EXPECT_EQ(shared()[0], 15);
    }
    // The first scan is still 10000 cycles away, which leaves callers time to queue jobs that
    // next_run() will then serve.
    EXPECT_EQ(fdc[0].alarm_clk - drive_clk[0], 10000u);
}

// Job headers are 8 bytes apart from offset 0x21 and buffers 256 bytes apart from 0x100: slot 2
// has its header at 0x31 and its data at 0x300.
BYTE *header(int slot) { return shared() + 0x21 + 8 * slot; }
BYTE *data_buffer(int slot) { return shared() + 0x100 + 0x100 * slot; }

// Fills the header with ID, track and sector, then the job code. Nothing happens until the drive
// clock is moved. With id_ok false the first ID byte is 'X', which cannot match ID0.
void queue(int slot, BYTE code, unsigned int track, unsigned int sector, bool id_ok = true)
{
    header(slot)[0] = id_ok ? ID0 : 'X';
    header(slot)[1] = ID1;
    header(slot)[2] = (BYTE)track;
    header(slot)[3] = (BYTE)sector;
    shared()[3 + slot] = code;
}

// The controller answers in the job byte itself, so this still returns the job code until the job
// has run.
BYTE result(int slot) { return shared()[3 + slot]; }

class Fdc : public ::testing::Test {
  protected:
    TempDir dir;
    void SetUp() override
    {
        std::string why;
        if (!machine_up(&why)) {
            GTEST_SKIP() << "no machine: " << why;
        }
    }
    void TearDown() override
    {
        // TearDown also runs after a skipped SetUp, when the alarm may not exist. Images local to
        // a test body are already detached by then.
        if (fdc[0].fdc_alarm != nullptr) {
            fdc_reset(0, DRIVE_TYPE_NONE);
        }
    }
};

// What differs from a plain writable disk: whether the buffer holds the sector's own bytes or
// others, a read-only attach, no disk at all, or one block with an error byte.
enum class Prep { None, SameData, OtherData, ReadOnly, NoImage, BadSector };

struct JobCase {
    const char *name;
    unsigned int drive_type;
    unsigned int image_type;
    BYTE code;
    unsigned int track, sector;
    bool id_ok;
    Prep prep;
    BYTE expect;
    unsigned int head_track; /* 0: the head stays */
};

// The top four bits of the code choose the job and the low bit the drive, so 0x81 is a read on
// drive 1. Expected results: 1 done, 3 no disk, 7 verify mismatch, 8 read-only, 11 wrong ID, 15
// unreadable sector or unrecognised code to execute, 0 unknown job.
const JobCase job_cases[] = {
    { "read", DRIVE_TYPE_4040, DISK_TYPE_D64, 0x80, 1, 0, true, Prep::None, 1, 1 },
    { "write", DRIVE_TYPE_4040, DISK_TYPE_D64, 0x90, 17, 20, true, Prep::OtherData, 1, 17 },
    { "verify", DRIVE_TYPE_4040, DISK_TYPE_D64, 0xa0, 18, 5, true, Prep::SameData, 1, 18 },
    { "verify mismatch", DRIVE_TYPE_4040, DISK_TYPE_D64, 0xa0, 18, 5, true, Prep::OtherData, 7, 18 },
    { "read ID mismatch", DRIVE_TYPE_4040, DISK_TYPE_D64, 0x80, 30, 3, false, Prep::None, 11, 30 },
    { "write read-only", DRIVE_TYPE_4040, DISK_TYPE_D64, 0x90, 5, 2, true, Prep::ReadOnly, 8, 5 },
    { "read beyond the disk", DRIVE_TYPE_4040, DISK_TYPE_D64, 0x80, 36, 0, true, Prep::None, 15, 36 },
    { "read a sector marked bad", DRIVE_TYPE_4040, DISK_TYPE_D64, 0x80, 2, 3, true, Prep::BadSector, 15, 2 },
    { "drive 1 without image", DRIVE_TYPE_4040, DISK_TYPE_D64, 0x81, 3, 0, true, Prep::None, 3, 0 },
    { "no image", DRIVE_TYPE_4040, DISK_TYPE_D64, 0x80, 3, 0, true, Prep::NoImage, 3, 0 },
    { "seek", DRIVE_TYPE_4040, DISK_TYPE_D64, 0xb0, 25, 9, false, Prep::None, 1, 25 },
    { "bump", DRIVE_TYPE_4040, DISK_TYPE_D64, 0xc0, 25, 9, true, Prep::None, 1, 1 },
    { "ID check", DRIVE_TYPE_4040, DISK_TYPE_D64, 0xf0, 20, 0, true, Prep::None, 1, 20 },
    { "ID check mismatch", DRIVE_TYPE_4040, DISK_TYPE_D64, 0xf0, 20, 0, false, Prep::None, 11, 20 },
    { "unknown job", DRIVE_TYPE_4040, DISK_TYPE_D64, 0x82, 20, 0, true, Prep::None, 0, 20 },
    { "execute not recognised", DRIVE_TYPE_4040, DISK_TYPE_D64, 0xd0, 10, 0, true, Prep::OtherData, 15, 10 },
    { "1001 read", DRIVE_TYPE_1001, DISK_TYPE_D80, 0x80, 39, 28, true, Prep::None, 1, 39 },
    { "1001 write", DRIVE_TYPE_1001, DISK_TYPE_D80, 0x90, 77, 22, true, Prep::OtherData, 1, 77 },
    { "1001 verify", DRIVE_TYPE_1001, DISK_TYPE_D80, 0xa0, 40, 26, true, Prep::SameData, 1, 40 },
    { "1001 verify mismatch", DRIVE_TYPE_1001, DISK_TYPE_D80, 0xa0, 40, 26, true, Prep::OtherData, 7, 40 },
    { "1001 read ID mismatch", DRIVE_TYPE_1001, DISK_TYPE_D80, 0x80, 12, 1, false, Prep::None, 11, 12 },
    { "1001 write read-only", DRIVE_TYPE_1001, DISK_TYPE_D80, 0x90, 1, 1, true, Prep::ReadOnly, 8, 1 },
    { "1001 has no drive 1", DRIVE_TYPE_1001, DISK_TYPE_D80, 0x81, 1, 1, true, Prep::None, 3, 0 },
};

TEST_F(Fdc, JobsGiveTheirResultCodes)
{
    for (const JobCase &c : job_cases) {
        SCOPED_TRACE(c.name);
        // Each case writes its image file anew, so a sector changed by one job is not seen by the
        // next. Block 21 + 3 is track 2, sector 3, after the 21 sectors of track 1.
        Image *img = c.prep == Prep::NoImage
                         ? nullptr
                         : new Image(dir, c.image_type, 8, c.prep == Prep::ReadOnly,
                                     c.prep == Prep::BadSector ? 21 + 3 : -1);
        if (img != nullptr) {
            ASSERT_NE(img->image, nullptr);
        }
        bring_up(c.drive_type);
        // Read straight from the image before the job runs, as the reference for both reads and
        // refused writes.
        Bytes before = img != nullptr ? img->sector(c.track, c.sector) : Bytes();
        Bytes mine = pattern(256, 99);
        if (c.prep == Prep::SameData) {
            ASSERT_EQ(before.size(), 256u);
            mine = before;
        }
        memcpy(data_buffer(0), mine.data(), 256);
        int start_head = 50;
        // Set after bring_up, because the reset moves the head itself. A job that finds no disk
        // has to leave it at 50.
        drive0()->current_half_track = start_head;
        queue(0, c.code, c.track, c.sector, c.id_ok);
        std::string log = harness_log_of([] { next_run(); });
        EXPECT_EQ(result(0), c.expect);
        // The head counts half tracks and stops at 84: track 39 gives 78, while track 77 would
        // give 154 and is cut to 84.
        int want_head = c.head_track == 0 ? start_head : std::min((int)c.head_track * 2, 84);
        EXPECT_EQ(drive0()->current_half_track, want_head);
        if (c.head_track != 0) {
            EXPECT_EQ(fdc[0].last_track, c.head_track);
            // A seek records sector 1 whatever sector was queued; the other jobs record the one
            // from the header.
            EXPECT_EQ(fdc[0].last_sector, c.code == 0xb0 ? 1u : c.sector);
        }
        if (c.code == 0x80 && c.expect == 1) {
            EXPECT_EQ(Bytes(data_buffer(0), data_buffer(0) + 256), before);
        }
        if (c.code == 0x90 && img != nullptr) {
            // A write that succeeds puts the buffer on the image; a refused one must leave the
            // sector as it was.
            EXPECT_EQ(img->sector(c.track, c.sector), c.expect == 1 ? mine : before);
        }
        if (c.expect == 15 && c.code == 0x80) {
            std::string text = "Cannot read T:" + std::to_string(c.track) + " S:"
                               + std::to_string(c.sector) + " from disk image.";
            EXPECT_NE(log.find(text), std::string::npos) << log;
            EXPECT_EQ(Bytes(data_buffer(0), data_buffer(0) + 256), mine) << "buffer untouched";
        }
        if (c.code == 0xb0) {
            // The seek was queued with 'X' in the ID, so finding ID0 here shows that the
            // controller copied the disk's own ID into the header.
            EXPECT_EQ(header(0)[0], ID0);
            EXPECT_EQ(header(0)[3], 1);
        }
        delete img;
        fdc_reset(0, DRIVE_TYPE_NONE);
    }
}

TEST_F(Fdc, HigherSlotsRunFirst)
{
    Image img(dir, DISK_TYPE_D64, 8);
    bring_up(DRIVE_TYPE_4040);
    // Both jobs are queued before the same scan, so the order in which they run comes from the
    // slot numbers and not from the time of queueing.
    queue(2, 0x80, 10, 1);
    queue(5, 0x80, 20, 2);
    next_run();
    EXPECT_EQ(result(2), 1);
    EXPECT_EQ(result(5), 1);
    /* Slot 2 came last: its track is where the head stays. */
    EXPECT_EQ(fdc[0].last_track, 10u);
    EXPECT_EQ(drive0()->current_half_track, 20);
    EXPECT_EQ(Bytes(data_buffer(5), data_buffer(5) + 256), img.sector(20, 2));
}

struct FormatCase {
    const char *name;
    unsigned int drive_type;
    unsigned int image_type;
    bool code_matches;
    bool read_only;
    BYTE expect;
    const char *log; /* expected log text, or nullptr */
};

// The last case fails at track 78, the first one a D80 lacks, after the 77 tracks of side 0 have
// been formatted.
const FormatCase format_cases[] = {
    { "4040 buffer without the format code", DRIVE_TYPE_4040, DISK_TYPE_D64, false, false, 15, nullptr },
    { "4040 read-only disk", DRIVE_TYPE_4040, DISK_TYPE_D64, true, true, 8, nullptr },
    { "4040 formatted", DRIVE_TYPE_4040, DISK_TYPE_D64, true, false, 1, nullptr },
    { "1001 formatted, both sides", DRIVE_TYPE_1001, DISK_TYPE_D82, true, false, 1, nullptr },
    { "1001 on a one-sided D80", DRIVE_TYPE_1001, DISK_TYPE_D80, true, false, 5,
      "Could not update T:78 S:0 on disk image." },
};

/* The zone tables a DOS leaves in the shared RAM before formatting. */
void set_zones(unsigned int drive_type)
{
    if (drive_type == DRIVE_TYPE_1001) {
        /* Zone z: sectors at $1099 + z, first track past it at $10B0 + z
           (side 0) and $10B4 + z (side 1), searched from zone 3 down. */
        const BYTE sectors[4] = { 23, 25, 27, 29 };
        // Track 50 is not below zone 3's limit of 40 but is below zone 2's 54, so it has 27
        // sectors. The side 1 limits are these plus 77.
        const BYTE limits0[4] = { 78, 65, 54, 40 };
        const BYTE limits1[4] = { 155, 142, 131, 117 };
        for (int z = 0; z < 4; z++) {
            shared()[0x99 + z] = sectors[z];
            shared()[0xb0 + z] = limits0[z];
            shared()[0xb4 + z] = limits1[z];
        }
    } else {
        /* Zones 0-3 (tracks 1-17, 18-24, 25-30, 31-35) at $109C - z. */
        const BYTE sectors[4] = { 21, 19, 18, 17 };
        for (int z = 0; z < 4; z++) {
            shared()[0x9c - z] = sectors[z];
        }
    }
}

TEST_F(Fdc, FormatNeedsTheRomFormatCode)
{
    for (const FormatCase &c : format_cases) {
        SCOPED_TRACE(c.name);
        bool family8050 = c.drive_type == DRIVE_TYPE_1001;
        /* Format code: 768 bytes of ROM at $C000 for the 8050 family, 512 at
           $D000 for the 3040/4040. */
        size_t code_size = family8050 ? 768 : 512;
        // The ROM array starts at $8000, so the code sits at offset 0x4000 for the 8050 family and
        // 0x5000 for the 4040. The test plants its own bytes there, so no real DOS ROM is needed.
        BYTE *rom_format = drive0()->rom + ((family8050 ? 0xc000 : 0xd000) - 0x8000);
        Bytes code = pattern(code_size, c.drive_type);
        memcpy(rom_format, code.data(), code.size());
        Image img(dir, c.image_type, 8, c.read_only);
        ASSERT_NE(img.image, nullptr);
        bring_up(c.drive_type);
        Bytes before = img.sector(1, 0);
        // The code is longer than one buffer: 768 bytes run through the buffers of slots 0 to 2,
        // so those slots can hold no data of their own here.
        memcpy(data_buffer(0), code.data(), code.size());
        if (!c.code_matches) {
            // One flipped bit in the very last byte must be enough for a refusal, which shows that
            // the comparison covers the full length.
            data_buffer(0)[code_size - 1] ^= 1;
        }
        set_zones(c.drive_type);
        queue(0, 0xe0, 1, 0);
        // The new ID replaces the one queue() wrote and differs from the ID on the disk, so the
        // check at the end tells a format from a refusal.
        header(0)[0] = 'N';
        header(0)[1] = 'W';
        std::string log = harness_log_of([] { next_run(); });
        EXPECT_EQ(result(0), c.expect);
        if (c.log != nullptr) {
            EXPECT_NE(log.find(c.log), std::string::npos) << log;
        }
        BYTE id[2] = { 0, 0 };
        EXPECT_EQ(file_system_bam_get_disk_id(8, id), 0);
        // Result 5 counts as formatted too: the missing second side is reported, but all 77 tracks
        // of the D80 are blank and carry the new ID.
        bool formatted = c.expect == 1 || c.expect == 5;
        if (formatted) {
            Bytes zero(256, 0);
            unsigned int tracks = c.image_type == DISK_TYPE_D64 ? 35 : c.image_type == DISK_TYPE_D80 ? 77 : 154;
            for (unsigned int t = 1; t <= tracks; t++) {
                unsigned int n = disk_image_sector_per_track(c.image_type, t);
                for (unsigned int s = 0; s < n; s++) {
                    ASSERT_EQ(img.sector(t, s), zero) << t << "/" << s;
                }
            }
        } else {
            EXPECT_EQ(img.sector(1, 0), before);
        }
        EXPECT_EQ(id[0], formatted ? 'N' : ID0);
        EXPECT_EQ(id[1], formatted ? 'W' : ID1);
    }
}

/* $10A6 on successive scans, the DOS clearing it after each. */
int notices(int scans)
{
    // Each notice adds 1, so a sum equal to the number of scans means that every scan gave one.
    // Clearing the byte first keeps an old notice from being counted again.
    int n = 0;
    for (int i = 0; i < scans; i++) {
        shared()[0xa6] = 0;
        next_run();
        n += shared()[0xa6];
    }
    return n;
}

TEST_F(Fdc, ResetKeepsTheImageAndGivesFourDiskChangeNotices)
{
    Image img(dir, DISK_TYPE_D64, 8);
    bring_up(DRIVE_TYPE_4040);
    /* The attach's notices, and any left from earlier changes. */
    for (int i = 0; i < 10 && notices(1) != 0; i++) {
    }
    // Starts from a quiet controller, so the four notices counted below come from the reset alone.
    ASSERT_EQ(notices(1), 0);
    bring_up(DRIVE_TYPE_4040);
    EXPECT_EQ(fdc[0].image, img.image);
    EXPECT_EQ(notices(4), 4);
    EXPECT_EQ(notices(1), 0);
    queue(0, 0x80, 2, 2);
    next_run();
    EXPECT_EQ(result(0), 1);
}

TEST_F(Fdc, DualDriveServesUnit9FromSlot1Record)
{
    Image img8(dir, DISK_TYPE_D64, 8);
    // A second directory, because both images would otherwise be written to the same disk.d64.
    TempDir dir9;
    Image img9(dir9, DISK_TYPE_D64, 9);
    ASSERT_NE(img9.image, nullptr);
    bring_up(DRIVE_TYPE_4040);
    ASSERT_EQ(fdc[1].image, img9.image);
    shared()[0xa7] = 0;
    queue(0, 0x81, 7, 3);
    next_run();
    EXPECT_EQ(result(0), 1);
    EXPECT_EQ(Bytes(data_buffer(0), data_buffer(0) + 256), img9.sector(7, 3));
    // The byte after 0xa6 is the disk-change notice for drive 1; it was cleared above so that this
    // scan has to set it.
    EXPECT_EQ(shared()[0xa7], 1);
    // The track and the head position land in unit 9's own record and drive: track 7 is half track
    // 14.
    EXPECT_EQ(fdc[1].last_track, 7u);
    EXPECT_EQ(drive_context[1]->drive->current_half_track, 14);
    /* Through a single type and back, unit 9's disk comes back. */
    fdc_reset(0, DRIVE_TYPE_1001);
    // The 1001 has a single drive, so the reset takes the image away from record 1.
    EXPECT_EQ(fdc[1].image, nullptr);
    bring_up(DRIVE_TYPE_4040);
    EXPECT_EQ(fdc[1].image, img9.image);
}

TEST_F(Fdc, ClockRebaseKeepsTheDistanceToTheNextRun)
{
    Image img(dir, DISK_TYPE_D64, 8);
    clk_guard_t *guard = drive_context[0]->cpu->clk_guard;
    // Set before the reset, so that its alarms count from here. The first scan comes 14020 cycles
    // on, 980 short of the limit, and the further 2000 cycles end 1020 past it.
    drive_clk[0] = guard->clk_max_value - 15000;
    bring_up(DRIVE_TYPE_4040);
    next_run(); /* first scan, 20 + 4000 + 10000 cycles after the reset */
    run_drive(2000);
    ASSERT_GE(drive_clk[0], guard->clk_max_value);
    CLOCK distance = fdc[0].alarm_clk - drive_clk[0];
    // Scans are 30000 cycles apart, and 2000 of them have passed.
    ASSERT_EQ(distance, 28000u);
    ASSERT_NE(clk_guard_prevent_overflow(guard), 0u);
    EXPECT_LT(drive_clk[0], guard->clk_max_value);
    EXPECT_EQ(fdc[0].alarm_clk - drive_clk[0], distance);
    queue(0, 0x80, 1, 1);
    // Stops one cycle short of the scan, where the job must still be waiting; the next cycle runs
    // it. A rebase that moved the alarm by a different amount than the clock would fail one of the
    // two checks.
    run_drive(distance - 1);
    EXPECT_EQ(result(0), 0x80);
    run_drive(1);
    EXPECT_EQ(result(0), 1);
}

TEST_F(Fdc, EveryOldTypeDoesItsHandshakeThenScans)
{
    for (unsigned int type : { DRIVE_TYPE_2040, DRIVE_TYPE_3040, DRIVE_TYPE_4040, DRIVE_TYPE_1001,
                               DRIVE_TYPE_8050, DRIVE_TYPE_8250 }) {
        SCOPED_TRACE(type);
        bring_up(type);
        queue(0, 0x80, 1, 0);
        next_run();
        EXPECT_EQ(result(0), 3); /* no disk */
    }
    // The 2031 is not one of this controller's types: the reset stops it and leaves no alarm
    // pending.
    fdc_reset(0, DRIVE_TYPE_2031);
    EXPECT_EQ(fdc[0].fdc_state, FDC_STATE_STOPPED);
    EXPECT_EQ(fdc[0].fdc_alarm->pending_idx, -1);
}

TEST_F(Fdc, Type2040SkipsTheHandshakePhases)
{
    Image img(dir, DISK_TYPE_D64, 8);
    bring_up(DRIVE_TYPE_2040);
    queue(0, 0xc0, 25, 0);
    // 2000 cycles are enough here, against the 10000 the other types need before their first scan.
    run_drive(2000);
    EXPECT_EQ(result(0), 1);
    // The bump overwrites the queued track 25 with 18 in the header, although the head goes to
    // track 1, half track 2.
    EXPECT_EQ(header(0)[2], 18); /* the 2040's bump */
    EXPECT_EQ(drive0()->current_half_track, 2);
}

TEST_F(Fdc, SnapshotModuleRoundTripAndRefusals)
{
    Image img(dir, DISK_TYPE_D64, 8);
    bring_up(DRIVE_TYPE_4040);
    queue(0, 0x80, 12, 4);
    next_run();
    // Saves in the middle of an interval, so the 29000 cycles still to go have to survive the
    // round trip.
    run_drive(1000);
    std::string good = dir / "good.vsf";
    snapshot_t *s = snapshot_create(good.c_str(), 1, 0, "C64");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(fdc_snapshot_write_module(s, 0), 0);
    snapshot_close(s);

    // Builds an FDC0 module by hand with a chosen major version and state. The state5 file has a
    // good version but an invalid state, the newer file a valid state but a version that is too
    // high.
    auto bad_module = [&](const char *file, BYTE major, BYTE state) {
        std::string name = dir / file;
        snapshot_t *b = snapshot_create(name.c_str(), 1, 0, "C64");
        snapshot_module_t *m = snapshot_module_create(b, "FDC0", major, 0);
        snapshot_module_write_byte(m, state);
        snapshot_module_write_dword(m, 100);
        snapshot_module_write_byte(m, 1);
        snapshot_module_write_byte(m, 7);
        snapshot_module_write_byte(m, 7);
        snapshot_module_close(m);
        snapshot_close(b);
        return name;
    };
    std::string corrupt = bad_module("state5.vsf", 0, 5);
    std::string newer = bad_module("newer.vsf", 1, 4);
    std::string empty = dir / "empty.vsf";
    snapshot_close(snapshot_create(empty.c_str(), 1, 0, "C64"));

    fdc_reset(0, DRIVE_TYPE_4040);
    // Cleared so that the 12 expected after the good read can only come from the snapshot.
    fdc[0].last_track = 0;
    auto read = [](const std::string &name, std::string *log) {
        BYTE major, minor;
        snapshot_t *r = snapshot_open(name.c_str(), &major, &minor, "C64");
        // -2 is neither success nor the -1 of a refusal, so a read that did not take place would
        // show.
        int rc = -2;
        *log = harness_log_of([&] { rc = fdc_snapshot_read_module(r, 0); });
        snapshot_close(r);
        return rc;
    };
    std::string log;
    EXPECT_EQ(read(corrupt, &log), -1);
    // Still the state the reset left: a refused module must not change the running controller.
    EXPECT_EQ(fdc[0].fdc_state, 1);
    EXPECT_EQ(read(newer, &log), -1);
    EXPECT_NE(log.find("Snapshot module version (1.0) newer than 0.0."), std::string::npos) << log;
    EXPECT_EQ(read(empty, &log), -1);
    EXPECT_NE(log.find("Could not find snapshot module FDC0"), std::string::npos) << log;
    EXPECT_EQ(fdc[0].fdc_state, 1);

    ASSERT_EQ(read(good, &log), 0);
    EXPECT_EQ(fdc[0].fdc_state, FDC_STATE_RUNNING);
    EXPECT_EQ(fdc[0].alarm_clk - drive_clk[0], 29000u);
    EXPECT_EQ(fdc[0].last_track, 12u);
    EXPECT_EQ(fdc[0].last_sector, 4u);
    queue(0, 0x80, 3, 3);
    // The restored controller goes on scanning without a new handshake and serves the job after
    // the remaining 29000 cycles.
    run_drive(29000);
    EXPECT_EQ(result(0), 1);

    /* A stopped controller writes no module. */
    fdc_reset(0, DRIVE_TYPE_NONE);
    std::string stopped = dir / "stopped.vsf";
    s = snapshot_create(stopped.c_str(), 1, 0, "C64");
    // Writing reports success although no module is stored, so the later read fails just as it
    // does for the empty snapshot.
    EXPECT_EQ(fdc_snapshot_write_module(s, 0), 0);
    snapshot_close(s);
    EXPECT_EQ(read(stopped, &log), -1);
}

} // namespace
