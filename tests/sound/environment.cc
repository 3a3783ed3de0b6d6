/*
 * Start-up of the sound test executable: settings registry, logs, the
 * sound and SID settings, and the sound core at PAL timing.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "log.h"
#include "resources.h"
#include "sid/sid.h"
#include "sound.h"
#include "soundtest.h"

namespace {

int warp_mode_setting;
int set_warp_mode(int val, void *)
{
    warp_mode_setting = val;
    return 0;
}
/* Settings the frame pacer and the machine register in the program. */
int sid_stereo_address_setting;
const resource_int_t pacer_resources[] = {
    {"WarpMode", 0, RES_EVENT_NO, nullptr, &warp_mode_setting, set_warp_mode, nullptr},
    {"SidStereoAddressStart", 0xde00, RES_EVENT_SAME, nullptr, &sid_stereo_address_setting,
     sid_set_sid_stereo_address, nullptr},
    RESOURCE_INT_LIST_END,
};

class SoundEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        setenv("VIZO_HW", "headless", 1);
        resources_init("C64");
        log_init();
        ASSERT_EQ(resources_register_int(pacer_resources), 0);
        ASSERT_EQ(sound_resources_init(), 0);
        ASSERT_EQ(sid_resources_init(), 0);
        resources_set_defaults();
        sound_init(soundtest::CYCLES_PER_SEC, soundtest::CYCLES_PER_FRAME);
        sound_set_relative_speed(100);
    }
    void TearDown() override { sound_close(); }
};

testing::Environment *const environment = testing::AddGlobalTestEnvironment(new SoundEnvironment);

} // namespace
