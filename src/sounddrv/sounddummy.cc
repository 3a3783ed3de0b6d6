/*
 * sounddummy.cc - a playback device that discards everything.
 */
#include "sound.h"

namespace {

int dummy_write(SWORD *, size_t)
{
    return 0;
}

sound_device_t dummy_device = {"dummy", nullptr, dummy_write, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, 0};

} // namespace

int sound_init_dummy_device(void)
{
    return sound_register_device(&dummy_device);
}
