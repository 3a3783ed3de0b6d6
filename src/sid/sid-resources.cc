/*
 * sid-resources.cc - the SID settings and options.
 */
#include "cmdline.h"
#include "resources.h"
#include "sid/sid.h"
#include "sound.h"

namespace {

// The resource tables below point at these variables, and other code reads them by resource name,
// as sid-snapshot.cc does with "SidEngine". sid_stereo is registered here too but lives in sid.cc.
int sid_filters_enabled;
int sid_model;
int sid_engine_setting;
int sorvu_sampling;
int sorvu_passband;
int sorvu_gain;

int set_sid_engine(int val, void *)
{
    // An unknown engine is refused before anything changes, so the CPU routing and the stored
    // setting stay in step.
    if (val != SID_ENGINE_RUVEDED && val != SID_ENGINE_SORVU) {
        return -1;
    }
    sid_engine_set(val);
    sid_engine_setting = val;
    // sid_engine_set redirects the CPU's register access at once, but the engine's hooks are
    // copied when the engine is next opened. That is why the sound state is flagged here and not
    // just the SID state.
    sound_state_changed_set();
    return 0;
}

int set_sorvu_sampling(int val, void *)
{
    sorvu_sampling = val;
    sid_state_changed_set();
    return 0;
}

int set_sorvu_passband(int val, void *)
{
    // Values out of range are clamped and accepted, not refused: -5 is stored as 0 and 95 as 90.
    sorvu_passband = val < 0 ? 0 : val > 90 ? 90 : val;
    sid_state_changed_set();
    return 0;
}

int set_sorvu_gain(int val, void *)
{
    // Clamped to 90..100 in the same way: 85 is stored as 90, 120 as 100, and the default of 97
    // passes unchanged.
    sorvu_gain = val < 90 ? 90 : val > 100 ? 100 : val;
    sid_state_changed_set();
    return 0;
}

int set_sid_filters_enabled(int val, void *)
{
    sid_filters_enabled = val;
    sid_state_changed_set();
    return 0;
}

int set_sid_model(int val, void *)
{
    /* The C64's own chip is a 6581. */
    sid_model = val == SID_MODEL_DEFAULT ? SID_MODEL_6581 : val;
    sid_state_changed_set();
    return 0;
}

int set_sid_stereo(int val, void *)
{
    sid_stereo = val;
    // The setting decides how many channels sid_sound_machine_channels reports, so it counts as a
    // change of the sound state.
    sound_state_changed_set();
    return 0;
}

// The row with a null name ends the table; new rows go before it.
const resource_int_t engine_resources[] = {
    {"SidEngine", SID_ENGINE_SORVU, RES_EVENT_STRICT, (resource_value_t)SID_ENGINE_SORVU,
     &sid_engine_setting, set_sid_engine, nullptr},
    {nullptr, 0, RES_EVENT_NO, nullptr, nullptr, nullptr, nullptr},
};

const resource_int_t sorvu_resources[] = {
    {"SidSorvuSampling", 0, RES_EVENT_NO, nullptr, &sorvu_sampling, set_sorvu_sampling, nullptr},
    {"SidSorvuPassband", 90, RES_EVENT_NO, nullptr, &sorvu_passband, set_sorvu_passband, nullptr},
    {"SidSorvuGain", 97, RES_EVENT_NO, nullptr, &sorvu_gain, set_sorvu_gain, nullptr},
    {nullptr, 0, RES_EVENT_NO, nullptr, nullptr, nullptr, nullptr},
};

const resource_int_t common_resources[] = {
    {"SidFilters", 1, RES_EVENT_SAME, nullptr, &sid_filters_enabled, set_sid_filters_enabled,
     nullptr},
    {"SidModel", SID_MODEL_DEFAULT, RES_EVENT_SAME, nullptr, &sid_model, set_sid_model, nullptr},
    {"SidStereo", 0, RES_EVENT_SAME, nullptr, &sid_stereo, set_sid_stereo, nullptr},
    {nullptr, 0, RES_EVENT_NO, nullptr, nullptr, nullptr, nullptr},
};

// One number carries both engine and model, so a function splits it and sets the two resources:
// 257 gives engine 1 and model 1.
const cmdline_option_t engine_options[] = {
    {"-sidenginemodel", CALL_FUNCTION, 1, sid_common_set_engine_model, nullptr, nullptr, nullptr, 0, 0, 0, 0,
     "<engine and model>",
     "Specify SID engine and model (0: RuveDED 6581, 1: RuveDED 8580, 256: Sorvu 6581, 257: "
     "Sorvu 8580, 258: Sorvu 8580 + digiboost)"},
    {nullptr, SET_RESOURCE, 0, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr},
};

// The arguments reach the resources by name and so pass through the setters above: "-sorvupass
// 120" ends up as 90.
const cmdline_option_t sorvu_options[] = {
    {"-sorvusamp", SET_RESOURCE, 1, nullptr, nullptr, "SidSorvuSampling", nullptr, 0, 0, 0, 0, "<method>",
     "Sorvu sampling method (0: fast, 1: interpolating, 2: resampling, 3: fast resampling)"},
    {"-sorvupass", SET_RESOURCE, 1, nullptr, nullptr, "SidSorvuPassband", nullptr, 0, 0, 0, 0, "<percent>",
     "Sorvu resampling passband in percentage of total bandwidth (0 - 90)"},
    {"-sorvugain", SET_RESOURCE, 1, nullptr, nullptr, "SidSorvuGain", nullptr, 0, 0, 0, 0, "<percent>",
     "Sorvu gain in percent (90 - 100)"},
    {nullptr, SET_RESOURCE, 0, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr},
};

// Options with an argument count of 0 carry their value in the row, which is how -sidfilters sets
// 1 and +sidfilters sets 0 on the same resource.
const cmdline_option_t common_options[] = {
    {"-sidstereo", SET_RESOURCE, 0, nullptr, nullptr, "SidStereo", (resource_value_t)1, 0, 0, 0, 0, nullptr,
     "Enable second SID"},
    {"-sidstereoaddress", SET_RESOURCE, 1, nullptr, nullptr, "SidStereoAddressStart", nullptr, 0, 0, 0, 0,
     "<base address>", "Specify base address for 2nd SID"},
    {"-sidfilters", SET_RESOURCE, 0, nullptr, nullptr, "SidFilters", (resource_value_t)1, 0, 0, 0, 0, nullptr,
     "Emulate SID filters"},
    {"+sidfilters", SET_RESOURCE, 0, nullptr, nullptr, "SidFilters", (resource_value_t)0, 0, 0, 0, 0, nullptr,
     "Do not emulate SID filters"},
    {nullptr, SET_RESOURCE, 0, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr},
};

} // namespace

int sid_resources_init(void)
{
    // Registration stops at the first table that fails, and the tables before it stay registered.
    if (resources_register_int(engine_resources) < 0) {
        return -1;
    }
    if (resources_register_int(sorvu_resources) < 0) {
        return -1;
    }
    return resources_register_int(common_resources);
}

int sid_cmdline_options_init(void)
{
    if (cmdline_register_options(engine_options) < 0) {
        return -1;
    }
    if (cmdline_register_options(sorvu_options) < 0) {
        return -1;
    }
    return cmdline_register_options(common_options);
}
