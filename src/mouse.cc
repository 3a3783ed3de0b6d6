/*
 * mouse.cc - mice and paddles on the control ports.
 *
 * 1351: proportional position in the SID's POT X/POT Y registers.
 * NEOS: four nibbles of motion read through CIA 1, strobed by port bit 4.
 * Amiga: quadrature signals on the joystick lines.
 * Paddles: a pair per port, chosen by CIA 1 port A bits 6-7, moved by the
 * host pointer and read through the POT registers.
 */
#include "mouse.h"

#include "alarm.h"
#include "cmdline.h"
#include "joystick.h"
#include "maincpu.h"
#include "resources.h"

// Turns the host pointer and its buttons into what an emulated control port device would show,
// with mouse_type choosing the device. POT register reads enter through mouse_get_x and
// mouse_get_y, while the NEOS and Amiga devices have their own port reads. The host position is
// fetched at the moment of a read or strobe, and the relative devices compare it with the position
// they saved last time. Buttons become joystick bits or, for the right button of NEOS and Amiga, a
// flag that shows up in POT X. The state is shared by the whole file, so mouse_init has to set up
// the NEOS part before use.
int mouse_enabled = 0;
int mouse_type = MOUSE_TYPE_1351;
int mouse_port = 1;

namespace {

enum neos_state_t { NEOS_IDLE = 0, NEOS_XH, NEOS_XL, NEOS_YH, NEOS_YL, NEOS_DONE };

neos_state_t neos_state = NEOS_IDLE;
// Last value passed to neos_mouse_store. Starting with bit 4 high lets a first write with that bit
// low count as a falling edge.
BYTE neos_prev = 0xff;
BYTE neos_x = 0;
BYTE neos_y = 0;
BYTE neos_lastx = 0;
BYTE neos_lasty = 0;
int neos_and_amiga_buttons = 0;
alarm_t *neosmouse_alarm = nullptr;

BYTE old_x = 0;
BYTE old_y = 0;
BYTE x_count = 0;
BYTE y_count = 0;
// Gray code on bits 0 and 2: 00, 01, 11, 10. Neighbouring entries, including last to first, differ
// in one bit, so a single step changes one line and the direction can be told from the order.
constexpr BYTE amiga_mouse_table[4] = { 0, 1, 5, 4 };

BYTE paddle_port = 1;
// Indexed by port select * 2 + axis, as are the saved host positions in paddle_old.
BYTE paddle_val[8] = { 0x00, 0xff, 0x00, 0xff, 0x00, 0xff, 0x00, 0xff };
BYTE paddle_old[8] = { 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff };

void ui_mouse_changed(void)
{
    mousedrv_mouse_changed();
}

int set_mouse_enabled(int val, void *param)
{
    (void)param;
    // Stored before the driver is notified, so a driver that looks at the setting during the call
    // finds the new state.
    mouse_enabled = val ? 1 : 0;
    ui_mouse_changed();
    return 0;
}

int set_mouse_type(int val, void *param)
{
    (void)param;
    // The range test depends on the type constants being consecutive. A rejected value leaves the
    // current type in place.
    if (val < MOUSE_TYPE_1351 || val > MOUSE_TYPE_PADDLE) {
        return -1;
    }
    mouse_type = val;
    return 0;
}

int set_mouse_port(int val, void *param)
{
    (void)param;
    if (val != 1 && val != 2) {
        return -1;
    }
    mouse_port = val;
    return 0;
}

const resource_int_t resources_int[] = {
    { "Mouse", 0, RES_EVENT_SAME, nullptr, &mouse_enabled, set_mouse_enabled, nullptr },
    { "Mousetype", MOUSE_TYPE_1351, RES_EVENT_SAME, nullptr, &mouse_type, set_mouse_type, nullptr },
    { "Mouseport", 1, RES_EVENT_SAME, nullptr, &mouse_port, set_mouse_port, nullptr },
    RESOURCE_INT_LIST_END
};

const cmdline_option_t cmdline_options[] = {
    { "-mouse", SET_RESOURCE, 0, nullptr, nullptr, "Mouse", (resource_value_t)1, 0, 0, 0, 0, nullptr,
      "Enable mouse grab" },
    { "+mouse", SET_RESOURCE, 0, nullptr, nullptr, "Mouse", (resource_value_t)0, 0, 0, 0, 0, nullptr,
      "Disable mouse grab" },
    { "-mousetype", SET_RESOURCE, 1, nullptr, nullptr, "Mousetype", nullptr, 0, 0, 0, 0, "<value>",
      "Select the mouse type (0 = 1351, 1 = NEOS, 2 = Amiga, 3 = Paddles)" },
    { "-mouseport", SET_RESOURCE, 1, nullptr, nullptr, "Mouseport", nullptr, 0, 0, 0, 0, "<value>",
      "Select the joystick port the mouse is attached to" },
    CMDLINE_LIST_END
};

/* Signed step between two host positions, allowing for the 7-bit wrap. */
BYTE wrapped_difference(BYTE new_value, BYTE old_value)
{
    // Example for the wrap: from 120 to 5 the plain difference is -115, and taking off 128 gives
    // 13 modulo 256, the short way forward. From 5 to 120 it is 115 - 128 = -13.
    BYTE d = static_cast<BYTE>(new_value - old_value);
    if ((new_value < old_value && old_value > 111 && new_value <= 15)
        || (new_value > old_value && old_value <= 15 && new_value > 111)) {
        d = static_cast<BYTE>(d - 128);
    }
    return d;
}

/* v + d on 8 bits, saturating at 0 and 255. */
BYTE saturating_add(BYTE v, BYTE d)
{
    BYTE sum = static_cast<BYTE>(v + d);
    // v is unsigned and d signed, so the result has left the range when the top bit of v flipped
    // although d has the same top bit as the sum. 0xf0 + 0x20 wraps to 0x10 and gives 0xff; 0x10 +
    // 0xe0 (-32) wraps to 0xf0 and gives 0x00; 0x70 + 0x20 = 0x90 is a valid crossing and is kept.
    if (((v ^ sum) & 0x80) && !((sum ^ d) & 0x80)) {
        return (v & 0x80) ? 0xff : 0x00;
    }
    return sum;
}

BYTE arithmetic_half(BYTE v)
{
    // Keeps the sign bit while shifting, which rounds downwards: 0xfd (-3) becomes 0xfe (-2), and
    // -1 stays -1.
    return static_cast<BYTE>((v >> 1) | (v & 0x80));
}

BYTE paddle_read(int axis)
{
    int idx = paddle_port * 2 + axis;
    // Host motion is added to the pair on the mouse's port; another selected pair keeps its last
    // value.
    if (paddle_port == mouse_port) {
        BYTE host = axis == 0 ? mousedrv_get_x() : mousedrv_get_y();
        BYTE d = wrapped_difference(host, paddle_old[idx]);
        paddle_old[idx] = host;
        paddle_val[idx] = saturating_add(paddle_val[idx], d);
    }
    // The stored position runs opposite to the register value: a stored 0x00 reads as 0xff.
    return static_cast<BYTE>(0xff - paddle_val[idx]);
}

void neosmouse_alarm_handler(CLOCK offset, void *data)
{
    (void)offset;
    (void)data;
    alarm_unset(neosmouse_alarm);
    neos_state = NEOS_IDLE;
}

void neos_latch_motion(void)
{
    // Both axes are sampled together, so the four nibbles read later belong to one moment even if
    // the pointer moves on during the transfer.
    BYTE x = mousedrv_get_x();
    BYTE y = mousedrv_get_y();
    BYTE dx = wrapped_difference(x, neos_lastx);
    BYTE dy = wrapped_difference(y, neos_lasty);
    neos_lastx = x;
    neos_lasty = y;
    // X is negated and Y is not. A move from 10 to 16 gives 6, halved to 3, negated to 0xfd, and
    // is read back as 0xff and then 0xfd.
    neos_x = static_cast<BYTE>(-arithmetic_half(dx));
    neos_y = arithmetic_half(dy);
}

/* One quadrature step towards new_value by the shorter way round. */
int amiga_step(BYTE new_value, BYTE old_value)
{
    if (new_value == old_value) {
        return 0;
    }
    // f is the distance going up modulo 256 and b the distance going down. From 5 to 250, f is 245
    // and b is 11, so the step is -1. At exactly 128 the plain comparison below decides.
    int f = (new_value - old_value) & 0xff;
    int b = 256 - f;
    if (f < b) {
        return 1;
    }
    if (f > b) {
        return -1;
    }
    return new_value > old_value ? -1 : 1;
}

} /* namespace */

void mouse_init(void)
{
    neos_and_amiga_buttons = 0;
    neos_prev = 0xff;
    neos_state = NEOS_IDLE;
    // Without a main CPU alarm context no alarm is created; neos_mouse_store checks for that
    // before arming it.
    if (maincpu_alarm_context != nullptr) {
        neosmouse_alarm = alarm_new(maincpu_alarm_context, "NEOSMOUSEAlarm", neosmouse_alarm_handler, nullptr);
    }
    mousedrv_init();
}

int mouse_resources_init(void)
{
    if (resources_register_int(resources_int) < 0) {
        return -1;
    }
    return mousedrv_resources_init();
}

int mouse_cmdline_options_init(void)
{
    if (cmdline_register_options(cmdline_options) < 0) {
        return -1;
    }
    return mousedrv_cmdline_options_init();
}

BYTE mouse_get_x(void)
{
    switch (mouse_type) {
        case MOUSE_TYPE_1351:
            return mousedrv_get_x();
        case MOUSE_TYPE_NEOS:
        case MOUSE_TYPE_AMIGA:
            // The right button appears as a POT X level, 0xff while held and 0x00 otherwise.
            return (neos_and_amiga_buttons & 1) ? 0xff : 0x00;
        case MOUSE_TYPE_PADDLE:
            return paddle_read(0);
        default:
            return 0xff;
    }
}

BYTE mouse_get_y(void)
{
    switch (mouse_type) {
        case MOUSE_TYPE_1351:
            return mousedrv_get_y();
        case MOUSE_TYPE_NEOS:
        case MOUSE_TYPE_AMIGA:
            return 0xff;
        case MOUSE_TYPE_PADDLE:
            return paddle_read(1);
        default:
            return 0xff;
    }
}

void neos_mouse_store(BYTE val)
{
    // Transitions depend on edges of bit 4, so repeated writes with the same level do not advance
    // the first four states.
    bool falling = (neos_prev & 0x10) && !(val & 0x10);
    bool rising = !(neos_prev & 0x10) && (val & 0x10);
    switch (neos_state) {
        case NEOS_IDLE:
            if (falling) {
                neos_state = NEOS_XH;
                neos_latch_motion();
            }
            break;
        case NEOS_XH:
            if (rising) {
                neos_state = NEOS_XL;
            }
            break;
        case NEOS_XL:
            if (falling) {
                neos_state = NEOS_YH;
            }
            break;
        case NEOS_YH:
            if (rising) {
                neos_state = NEOS_YL;
                if (neosmouse_alarm != nullptr) {
                    // All nibbles have been offered by now. The alarm returns the machine to idle
                    // 100 cycles later, ready for a new latch.
                    alarm_set(neosmouse_alarm, maincpu_clk + 100);
                }
            }
            break;
        case NEOS_YL:
            // Any further write ends the transfer, whatever its bit 4; reads then give 0xff until
            // the alarm fires.
            neos_state = NEOS_DONE;
            break;
        case NEOS_DONE:
            break;
    }
    neos_prev = val;
}

BYTE neos_mouse_read(void)
{
    switch (neos_state) {
        case NEOS_XH:
            // The nibble sits in bits 0-3, and the upper bits are held at 1.
            return static_cast<BYTE>((neos_x >> 4) | 0xf0);
        case NEOS_XL:
            return static_cast<BYTE>(neos_x | 0xf0);
        case NEOS_YH:
            return static_cast<BYTE>((neos_y >> 4) | 0xf0);
        case NEOS_YL:
            return static_cast<BYTE>(neos_y | 0xf0);
        default:
            return 0xff;
    }
}

BYTE amiga_mouse_read(void)
{
    BYTE x = mousedrv_get_x();
    BYTE y = static_cast<BYTE>(-mousedrv_get_y());
    // The counters move by at most one per read; the size of a larger move is dropped and its
    // direction kept.
    x_count = static_cast<BYTE>(x_count + amiga_step(x, old_x));
    y_count = static_cast<BYTE>(y_count + amiga_step(y, old_y));
    old_x = x;
    old_y = y;
    // X uses bits 1 and 3, Y bits 0 and 2. With x_count 1 and y_count 2 the result is 0xf0 | 0x02
    // | 0x05 = 0xf7.
    return static_cast<BYTE>(0xf0 | (amiga_mouse_table[x_count & 3] << 1) | amiga_mouse_table[y_count & 3]);
}

void mouse_set_paddle_port(BYTE value)
{
    // Two bits keep the index in paddle_read within 0-7.
    paddle_port = value & 3;
}

void mouse_button_left(int pressed)
{
    // Paddle buttons sit on direction lines, so the left one uses bit 2 instead of the fire bit 4.
    BYTE bits = (mouse_type == MOUSE_TYPE_PADDLE) ? 0x04 : 0x10;
    if (pressed) {
        joystick_set_value_or(static_cast<unsigned int>(mouse_port), bits);
    } else {
        joystick_set_value_and(static_cast<unsigned int>(mouse_port), static_cast<BYTE>(~bits));
    }
}

void mouse_button_right(int pressed)
{
    switch (mouse_type) {
        case MOUSE_TYPE_1351:
        case MOUSE_TYPE_PADDLE: {
            BYTE bits = (mouse_type == MOUSE_TYPE_1351) ? 0x01 : 0x08;
            if (pressed) {
                joystick_set_value_or(static_cast<unsigned int>(mouse_port), bits);
            } else {
                joystick_set_value_and(static_cast<unsigned int>(mouse_port), static_cast<BYTE>(~bits));
            }
            break;
        }
        case MOUSE_TYPE_NEOS:
        case MOUSE_TYPE_AMIGA:
            if (pressed) {
                neos_and_amiga_buttons |= 1;
            } else {
                neos_and_amiga_buttons &= ~1;
            }
            break;
        default:
            break;
    }
}
