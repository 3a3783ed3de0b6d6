/*
 * Runs the disk rotation model with no drive CPU or DOS ROM. The fixture puts a hand-built drive
 * with its own clock into global slot 3 before calling the rotation functions, which find it by
 * slot number, and gives the slot back at the end. The tests then advance that clock and let the
 * head catch up, or place the head offset by hand, and read the outcome from the drive's fields
 * and track bytes.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "drive/drive.h"
#include "drive/gcr.h"
#include "drive/rotation.h"

namespace {

/* Slot 3 as a bare mechanism: a track of gap bytes under a spinning head. */
struct Spindle {
    drive_context_t ctx{};
    drive_t drive{};
    CLOCK clk = 100;
    drive_context_t *saved;
    explicit Spindle(unsigned int track)
    {
        saved = drive_context[3];
        drive.mynumber = 3;
        drive.clk = &clk;
        drive.type = DRIVE_TYPE_1541;
        drive.gcr = gcr_create_image();
        ctx.drive = &drive;
        drive_context[3] = &ctx;
        // t counts from 0, so t = 17 is track 18. Length times byte time is about 200000 cycles,
        // one turn, in each zone: 7692 x 26 = 199992, 6250 x 32 = 200000.
        for (unsigned t = 0; t < 42; t++) {
            drive.gcr->track_size[t] = t < 17 ? 7692 : t < 24 ? 7142 : t < 30 ? 6666 : 6250;
        }
        memset(drive.gcr->data, 0x55, sizeof(drive.gcr->data));
        drive_set_half_track((int)track * 2, &drive);
        rotation_init(0, 3);
        rotation_reset(&drive);
        drive.read_write_mode = 1;
        drive.byte_ready_active = BRA_BYTE_READY | BRA_MOTOR_ON;
        rotation_speed_zone_set(track < 18 ? 3 : track < 25 ? 2 : track < 31 ? 1 : 0, 3);
    }
    ~Spindle()
    {
        gcr_destroy_image(drive.gcr);
        drive_context[3] = saved;
    }
    /* Bytes seen in `cycles` drive cycles when the head is looked at every `poll`. */
    unsigned int bytes_in(CLOCK cycles, CLOCK poll)
    {
        unsigned int n = 0;
        unsigned int off = drive.GCR_head_offset;
        for (CLOCK c = 0; c < cycles; c += poll) {
            clk += poll;
            rotation_rotate_disk(&drive);
            if (drive.byte_ready_edge) {
                drive.byte_ready_edge = 0;
            }
            // Adding the track size first keeps the unsigned difference from wrapping when the
            // head passes the end: from 7690 to 3 on 7692 bytes gives 5. This holds for less than
            // one turn per poll.
            n += (drive.GCR_head_offset + drive.GCR_current_track_size - off) % drive.GCR_current_track_size;
            off = drive.GCR_head_offset;
        }
        return n;
    }
};

} // namespace

TEST(Rotation, ByteIntervalPerZoneDoesNotDependOnPolling)
{
    const struct {
        unsigned int track;
        double cycles_per_byte;
    } zones[] = {{1, 26.0}, {20, 28.0}, {27, 30.0}, {35, 32.0}};
    for (const auto &z : zones) {
        const CLOCK span = 100000;
        unsigned int counts[3];
        const CLOCK polls[3] = {1, 7, 25};
        for (int i = 0; i < 3; i++) {
            Spindle s(z.track);
            counts[i] = s.bytes_in(span, polls[i]);
        }
        double expect = (double)span / z.cycles_per_byte;
        EXPECT_NEAR(counts[0], expect, expect * 0.001 + 1) << "track " << z.track;
        EXPECT_LE(std::abs((int)counts[0] - (int)counts[1]), 1) << "track " << z.track;
        EXPECT_LE(std::abs((int)counts[0] - (int)counts[2]), 1) << "track " << z.track;
    }
}

TEST(Rotation, SyncMarkIsSeenOnlyInsideTheFFRun)
{
    Spindle s(1);
    BYTE *t = s.drive.GCR_track_start_ptr;
    memset(t + 100, 0xff, 10);
    s.drive.GCR_head_offset = 99;
    EXPECT_EQ(rotation_sync_found(&s.drive), 0x80);
    const struct {
        unsigned int offset;
        BYTE want;
    } cases[] = {{101, 0}, {105, 0}, {109, 0}, {111, 0x80}, {150, 0x80}};
    for (const auto &c : cases) {
        s.drive.GCR_head_offset = c.offset;
        EXPECT_EQ(rotation_sync_found(&s.drive), c.want) << c.offset;
    }
    /* A single $FF between gap bytes is no mark. */
    t[300] = 0xff;
    // $55 begins with a zero bit and ends with a one, so the run here is 1 + 8 = 9 ones, one short
    // of the ten a 1541 takes as sync.
    s.drive.GCR_head_offset = 300;
    EXPECT_EQ(rotation_sync_found(&s.drive), 0x80);
}

TEST(Rotation, ModeSwitchCompletesTheByteInProgressAndWritesDirtyTheTrack)
{
    Spindle s(1);
    s.clk += 26 * 10;
    rotation_rotate_disk(&s.drive);
    unsigned int at = s.drive.GCR_head_offset;
    s.drive.GCR_write_value = 0xa7;
    s.drive.read_write_mode = 0;
    rotation_change_mode(3);
    // The write value is not reloaded during these four byte times, so the bytes after the first
    // repeat $A7.
    s.clk += 26 * 4;
    rotation_rotate_disk(&s.drive);
    EXPECT_EQ(s.drive.GCR_dirty_track, 1);
    BYTE *t = s.drive.GCR_track_start_ptr;
    EXPECT_EQ(t[at], 0x55);          /* not written */
    EXPECT_EQ(t[at + 1], 0xa7) << at; /* written in the new mode */
    EXPECT_EQ(t[at + 2], 0xa7);
}
