/*
 * lightpen.cc - light pens and light guns.  The pen triggers the VIC-II's
 * light-pen latch at the clock the beam passes the pointed position;
 * buttons pull joystick port 1 lines or read through POT X / POT Y.
 */
#include "lightpen.h"

#include "cmdline.h"
#include "joystick.h"
#include "resources.h"

// Turns pointer positions and buttons into light-pen latch triggers and control port input. One
// timing callback per window and one shared trigger callback are registered first; until both are
// there, lightpen_update does nothing. Each update sets the button state, then asks the timing
// callback for a clock and hands it to the trigger callback. The two read functions report the POT
// lines from the state the last update left.
int lightpen_enabled = 0;
int lightpen_type = LIGHTPEN_TYPE_PEN_U;

namespace {

enum lp_kind_t { PEN, GUN };

/* Button values: bits 0-3 joystick port 1 lines, $20 POT Y, $40 POT X. */
constexpr BYTE LP_POTY = 0x20;
constexpr BYTE LP_POTX = 0x40;

struct lp_type_t {
    lp_kind_t kind;
    BYTE button1;
    BYTE button2;
    int x_offset;
    int y_offset;
};

// Indexed by lightpen_type, so the rows must stay in the order of the LIGHTPEN_TYPE_ numbers;
// set_lightpen_type keeps the index within 0 to 4.
constexpr lp_type_t lp_type[] = {
    { PEN, 0x00, 0x01, 0, 0 },
    { PEN, 0x00, 0x04, 0, 0 },
    { PEN, 0x00, 0x04, 20, -5 },
    { GUN, LP_POTY, 0x00, 20, -10 },
    { GUN, 0x04, 0x00, 20, 0 },
};

int lightpen_buttons = 0;
int lightpen_button_x = 0;
int lightpen_button_y = 0;
lightpen_timing_callback_t *chip_timing_callback[2] = { nullptr, nullptr };
lightpen_trigger_callback_t *chip_trigger_callback = nullptr;

int set_lightpen_enabled(int val, void *param)
{
    (void)param;
    lightpen_enabled = val ? 1 : 0;
    return 0;
}

int set_lightpen_type(int val, void *param)
{
    (void)param;
    if (val < LIGHTPEN_TYPE_PEN_U || val > LIGHTPEN_TYPE_GUN_L) {
        return -1;
    }
    lightpen_type = val;
    return 0;
}

const resource_int_t resources_int[] = {
    { "Lightpen", 0, RES_EVENT_SAME, nullptr, &lightpen_enabled, set_lightpen_enabled, nullptr },
    { "LightpenType", LIGHTPEN_TYPE_PEN_U, RES_EVENT_SAME, nullptr, &lightpen_type, set_lightpen_type, nullptr },
    RESOURCE_INT_LIST_END
};

const cmdline_option_t cmdline_options[] = {
    { "-lightpen", SET_RESOURCE, 0, nullptr, nullptr, "Lightpen", (resource_value_t)1, 0, 0, 0, 0, nullptr,
      "Enable lightpen emulation" },
    { "+lightpen", SET_RESOURCE, 0, nullptr, nullptr, "Lightpen", (resource_value_t)0, 0, 0, 0, 0, nullptr,
      "Disable lightpen emulation" },
    { "-lightpentype", SET_RESOURCE, 1, nullptr, nullptr, "LightpenType", nullptr, 0, 0, 0, 0, "<type>",
      "Set lightpen type" },
    CMDLINE_LIST_END
};

void pull_joystick_lines(BYTE button, bool pressed)
{
    BYTE bits = button & 0x0f;
    // A button without joystick bits must not touch the port: LP_POTY, for one, masks to 0 here.
    if (bits == 0) {
        return;
    }
    if (pressed) {
        joystick_set_value_or(1, bits);
    } else {
        // Releasing clears just this button's bits: for 0x04 the mask is 0xfb, so the other lines
        // of port 1 keep their value.
        joystick_set_value_and(1, static_cast<BYTE>(~bits));
    }
}

} /* namespace */

int lightpen_init(void)
{
    chip_timing_callback[0] = nullptr;
    chip_timing_callback[1] = nullptr;
    chip_trigger_callback = nullptr;
    return 0;
}

int lightpen_resources_init(void)
{
    return resources_register_int(resources_int);
}

int lightpen_cmdline_options_init(void)
{
    return cmdline_register_options(cmdline_options);
}

int lightpen_register_timing_callback(lightpen_timing_callback_t *timing_callback, int window)
{
    if (window < 0 || window > 1) {
        return -1;
    }
    chip_timing_callback[window] = timing_callback;
    return 0;
}

int lightpen_register_trigger_callback(lightpen_trigger_callback_t *trigger_callback)
{
    chip_trigger_callback = trigger_callback;
    return 0;
}

void lightpen_update(int window, int x, int y, int buttons)
{
    if (window < 0 || window > 1 || !lightpen_enabled || chip_timing_callback[window] == nullptr
        || chip_trigger_callback == nullptr) {
        return;
    }
    const lp_type_t &type = lp_type[lightpen_type];
    lightpen_buttons = buttons;
    bool button1 = (buttons & 1) != 0;
    bool button2 = (buttons & 4) != 0;

    // Buttons are handled before the position is checked, so a release outside the picture still
    // lets go of the lines. Bit 0 of buttons is the first button, bit 2 the second.
    lightpen_button_y = (button1 && (type.button1 & LP_POTY)) || (button2 && (type.button2 & LP_POTY));
    lightpen_button_x = (button1 && (type.button1 & LP_POTX)) || (button2 && (type.button2 & LP_POTX));
    pull_joystick_lines(type.button1, button1);
    pull_joystick_lines(type.button2, button2);

    x += type.x_offset;
    y += type.y_offset;
    // With the type 2 offsets (20, -5) a pointer at (10, 3) becomes (30, -2) and triggers nothing.
    if (x < 0 || y < 0) {
        return;
    }
    // A pen triggers only while the first button is held; a gun needs no button.
    if (type.kind == PEN && !button1) {
        return;
    }
    CLOCK clk = chip_timing_callback[window](x, y);
    if (clk != 0) {
        chip_trigger_callback(clk);
    }
}

BYTE lightpen_read_button_x(void)
{
    // Active low: 0x00 for pressed, 0xff for released or when the device is disabled.
    return (lightpen_enabled && lightpen_button_x) ? 0x00 : 0xff;
}

BYTE lightpen_read_button_y(void)
{
    return (lightpen_enabled && lightpen_button_y) ? 0x00 : 0xff;
}
