/*
 * Tests of the SID snapshot modules: the full round trip with the
 * cycle-exact engine, the one-byte form written with sound off, and the
 * refusal of a newer module version.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "resources.h"
#include "sid/sid.h"
#include "snapshot.h"
#include "sound.h"
#include "soundtest.h"

using namespace soundtest;

namespace {

// A file that cannot be created gives -2, so a caller can tell it apart from the module writer's
// own result, which is passed on unchanged.
int write_snapshot(const std::string &file)
{
    snapshot_t *s = snapshot_create(file.c_str(), 1, 0, "C64");
    if (!s) {
        return -2;
    }
    int r = sid_snapshot_write_module(s);
    snapshot_close(s);
    return r;
}

// Loads the SID state, then opens the file a second time to look for the SIDEXTENDED module, so
// the search does not depend on where the load left off. When the first open fails the result is
// -2 and has_extended keeps the caller's value.
int read_snapshot(const std::string &file, bool *has_extended)
{
    BYTE major, minor;
    snapshot_t *s = snapshot_open(file.c_str(), &major, &minor, "C64");
    if (!s) {
        return -2;
    }
    int r = sid_snapshot_read_module(s);
    snapshot_close(s);
    s = snapshot_open(file.c_str(), &major, &minor, "C64");
    snapshot_module_t *m = snapshot_module_open(s, "SIDEXTENDED", &major, &minor);
    *has_extended = m != nullptr;
    if (m) {
        snapshot_module_close(m);
    }
    snapshot_close(s);
    return r;
}

} // namespace

TEST(SidSnapshot, CycleExactStateSurvivesTheRoundTrip)
{
    const std::string snap = temp_path("sid.vsf");
    set_int("SidEngine", 1);
    configure("dummy", "");
    play_sawtooth(0x1cd6);
    // Voice 3 gets noise with the gate on, so its shift register moves as well and the comparison
    // below covers more than the sawtooth voice.
    store(0xd40e, 0x34);
    store(0xd40f, 0x12);
    store(0xd412, 0x81);
    run_frames(3);
    sid_snapshot_state_t before;
    std::memset(&before, 0, sizeof before);
    sid_state_read(0, &before);
    // A zero accumulator here would let a chip that was merely reset pass the comparison for voice
    // 1.
    ASSERT_NE(before.accumulator[0], 0u);
    ASSERT_EQ(write_snapshot(snap), 0);

    /* Play on so that everything changes, then go back. */
    store(0xd400, 0x11);
    // Pulse with the gate bit clear sends voice 1 into release, so its envelope counter drifts
    // away from the saved one.
    store(0xd404, 0x40);
    run_frames(3);
    bool extended = false;
    ASSERT_EQ(read_snapshot(snap, &extended), 0);
    EXPECT_TRUE(extended);
    sid_snapshot_state_t after;
    std::memset(&after, 0, sizeof after);
    sid_state_read(0, &after);
    // The 25 bytes are registers 0x00 to 0x18, the ones a program can write.
    EXPECT_EQ(0, std::memcmp(before.sid_register, after.sid_register, 25));
    for (int j = 0; j < 3; j++) {
        EXPECT_EQ(before.accumulator[j], after.accumulator[j]) << j;
        EXPECT_EQ(before.shift_register[j], after.shift_register[j]) << j;
        EXPECT_EQ(before.envelope_counter[j], after.envelope_counter[j]) << j;
        EXPECT_EQ(before.rate_counter[j], after.rate_counter[j]) << j;
    }
    // The front end's register copy must come back too: 0xd6 is the low byte of 0x1cd6, where 0x11
    // was stored after the snapshot.
    EXPECT_EQ(sid_get_siddata(0)[0x00], 0xd6);
    close_all();
}

TEST(SidSnapshot, SoundOffWritesOneByteAndReadingKeepsTheSetting)
{
    const std::string snap = temp_path("sid-off.vsf");
    set_int("Sound", 0);
    ASSERT_EQ(write_snapshot(snap), 0);
    set_int("Sound", 1);
    configure("dummy", "");
    // The one-byte form carries no registers, so this volume must still be there after the read.
    store(0xd418, 0x0f);
    // Starts as true so that the false expected below has to come from read_snapshot.
    bool extended = true;
    ASSERT_EQ(read_snapshot(snap, &extended), 0);
    EXPECT_FALSE(extended);
    int sound = 0;
    resources_get_int("Sound", &sound);
    EXPECT_EQ(sound, 1);
    EXPECT_EQ(sid_get_siddata(0)[0x18], 0x0f);
}

TEST(SidSnapshot, NewerModuleVersionIsRefused)
{
    const std::string snap = temp_path("sid-new.vsf");
    snapshot_t *s = snapshot_create(snap.c_str(), 1, 0, "C64");
    ASSERT_NE(s, nullptr);
    snapshot_module_t *m = snapshot_module_create(s, "SID", 2, 0);
    ASSERT_NE(m, nullptr);
    snapshot_module_write_byte(m, 1);
    snapshot_module_close(m);
    snapshot_close(s);
    bool extended;
    // -1 is the module reader's refusal; a file that failed to open would give -2.
    EXPECT_EQ(read_snapshot(snap, &extended), -1);
}
