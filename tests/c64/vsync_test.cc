/*
 * Frame pacing with an injected clock: the frame time, sleeping until the
 * frame is due, fixed and automatic frame skipping, warp and pauses.
 */
#include <gtest/gtest.h>

#include <vector>

#include "c64_harness.h"
#include "machine.h"
#include "resources.h"
#include "vsync.h"

namespace {

// The injected clock, in microseconds. It moves only when a test or fake_sleep() moves it, so the
// results don't depend on the speed of the host.
unsigned long fake_now;
std::vector<signed long> sleeps;

unsigned long fake_gettime(void)
{
    return fake_now;
}

// Advances the clock by exactly the time asked for, so a sleep never overshoots and no test really
// waits.
void fake_sleep(signed long ticks)
{
    sleeps.push_back(ticks);
    fake_now += (unsigned long)ticks;
}

class Vsync : public ::testing::Test {
protected:
    void SetUp() override
    {
        harness_registry();
        fake_now = 5000000;
        sleeps.clear();
        // Injected before vsync_init(), so that the module works from the fake clock from the
        // start.
        vsync_set_time_source(fake_gettime, fake_sleep);
        vsync_init(nullptr);
        resources_set_int("WarpMode", 0);
        resources_set_int("Speed", 100);
        resources_set_int("RefreshRate", 0);
        vsync_set_machine_parameter(C64_PAL_RFSH_PER_SEC, C64_PAL_CYCLES_PER_SEC);
    }
    void TearDown() override
    {
        vsync_set_time_source(nullptr, nullptr);
        resources_set_int("WarpMode", 0);
        resources_set_int("RefreshRate", 0);
    }

    /* Frames that take emu_ticks of host time each; returns the skip decisions. */
    std::vector<int> run(int frames, unsigned long emu_ticks = 0)
    {
        std::vector<int> skips;
        int skipped = 0;
        for (int i = 0; i < frames; i++) {
            fake_now += emu_ticks;
            skipped = vsync_do_vsync(nullptr, skipped);
            skips.push_back(skipped);
        }
        return skips;
    }
};

TEST_F(Vsync, PalAtFullSpeedPacesFramesOf19950Ticks)
{
    // 19656 cycles at 985248 Hz last 19950.3 microseconds, cut to 19950.
    EXPECT_EQ(vsync_get_frame_ticks(), 19950);
    std::vector<int> skips = run(50, 3000);
    // The first frame only sets the schedule, so 50 frames give 49 sleeps, each shortened by the
    // 3000 ticks spent emulating.
    ASSERT_EQ(sleeps.size(), 49u);
    for (size_t i = 0; i < sleeps.size(); i++) {
        EXPECT_EQ(sleeps[i], 19950 - 3000) << i;
    }
    for (int s : skips) {
        EXPECT_EQ(s, 0);
    }
}

TEST_F(Vsync, RefreshRateThreeDrawsOneFrameInThree)
{
    resources_set_int("RefreshRate", 3);
    std::vector<int> skips = run(12);
    const std::vector<int> want = { 1, 1, 0, 1, 1, 0, 1, 1, 0, 1, 1, 0 };
    EXPECT_EQ(skips, want);
}

TEST_F(Vsync, WarpNeverSleepsAndDrawsOneFrameInEleven)
{
    resources_set_int("WarpMode", 1);
    std::vector<int> skips = run(33, 100);
    EXPECT_TRUE(sleeps.empty());
    int drawn = 0;
    for (size_t i = 0; i < skips.size(); i++) {
        drawn += skips[i] == 0;
        // Ten skips, then one drawn frame: indices 10, 21 and 32.
        if (i % 11 == 10) {
            EXPECT_EQ(skips[i], 0) << i;
        } else {
            EXPECT_EQ(skips[i], 1) << i;
        }
    }
    EXPECT_EQ(drawn, 3);
}

TEST_F(Vsync, AutomaticSkipsOnlyWhenFarBehind)
{
    run(5);
    fake_now += 5 * 19950; /* four frame times behind schedule */
    int skipped = vsync_do_vsync(nullptr, 0);
    EXPECT_EQ(skipped, 1);
}

TEST_F(Vsync, PauseWithSuspendCausesNoCatchUpBurst)
{
    run(10);
    fake_now += 5 * 1000000;
    // The schedule restarts at the next frame, so the five seconds are not made up: the first
    // frame again doesn't sleep and the other 19 wait a full frame time.
    vsync_suspend_speed_eval();
    sleeps.clear();
    std::vector<int> skips = run(20);
    for (int s : skips) {
        EXPECT_EQ(s, 0);
    }
    ASSERT_EQ(sleeps.size(), 19u);
    for (signed long s : sleeps) {
        EXPECT_EQ(s, 19950);
    }
}

}  // namespace
