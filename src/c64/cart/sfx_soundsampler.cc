/*
 * sfx_soundsampler.cc - the SFX Sound Sampler's output: one 8-bit DAC
 * written through any address of I/O 1. Its sampling input is not read.
 */
#include "c64/cart/soundcarts.h"

#include "arch/unix/gp2x/ui.h"
#include "cmdline.h"
#include "resources.h"
#include "sid/soundcart.h"
#include "sound.h"

namespace {

// Turns stores in I/O 1 into output levels for one DAC. While the setting is on, the device entry
// routes them to sfx_soundsampler_sound_store, which records the byte and passes it to the sound
// layer. Enabling is refused with a message while soundcart_cycle_exact_open reports true;
// disabling always succeeds.
int set_sfx_soundsampler_enabled(int val, void *)
{
    if (val && soundcart_cycle_exact_open()) {
        ui_error("%s", text_sfx_ss_not_with_sorvu);
        return -1;
    }
    sfx_soundsampler_enabled = val ? 1 : 0;
    return 0;
}

const resource_int_t resources_int[] = {
    { "SFXSoundSampler", 0, RES_EVENT_STRICT, (resource_value_t)0, &sfx_soundsampler_enabled,
      set_sfx_soundsampler_enabled, nullptr },
    { nullptr, 0, RES_EVENT_NO, nullptr, nullptr, nullptr, nullptr }
};

const cmdline_option_t cmdline_options[] = {
    { "-sfxss", SET_RESOURCE, 0, nullptr, nullptr, "SFXSoundSampler", (resource_value_t)1,
      0, 0, 65537, 65537, nullptr, "Enable the SFX Sound Sampler cartridge" },
    { "+sfxss", SET_RESOURCE, 0, nullptr, nullptr, "SFXSoundSampler", (resource_value_t)0,
      0, 0, 65537, 65537, nullptr, "Disable the SFX Sound Sampler cartridge" },
    { nullptr, SET_RESOURCE, 0, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr }
};

int sampler_on(WORD)
{
    return sfx_soundsampler_enabled;
}

} // namespace

// The read entry is null because this device supplies no read function.
const c64io_device_t sfx_soundsampler_io1_device = { sampler_on, nullptr, sfx_soundsampler_sound_store };

int sfx_soundsampler_resources_init(void)
{
    return resources_register_int(resources_int);
}

int sfx_soundsampler_cmdline_options_init(void)
{
    return cmdline_register_options(cmdline_options);
}

// The address is ignored, so all locations act as the same DAC. The level is recorded before
// sound_store runs, so the variable is already current during that call.
void sfx_soundsampler_sound_store(WORD, BYTE value)
{
    sfx_soundsampler_sound_data = value;
    sound_store(64, value, 0);
}
