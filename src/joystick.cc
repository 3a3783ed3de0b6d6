/*
 * joystick.cc - control ports, user-port joysticks, keysets and the latch.
 */
#include "joystick.h"

#include <cstring>

#include "alarm.h"
#include "cmdline.h"
#include "keyboard.h"
#include "maincpu.h"
#include "resources.h"
#include "snapshot.h"
#include "event.h"
#include "arch/unix/gp2x/ui.h"

// Collects joystick input from keys and other callers and presents it as port values and as the
// bytes of several user-port adapters. Setters change a latch and arm an alarm; when it fires, the
// handler copies the latch to joystick_value, updates the display and records an event. Element 0
// of both arrays holds the number of the port last changed, and elements 1 to 4 hold the ports.
// Clearing and event playback write both arrays directly. The alarm exists only after
// joystick_init; changes made before that stay in the latch.
BYTE joystick_value[JOYSTICK_NUM];
// Setters combine new bits with this copy, not with joystick_value, so two changes made before the
// alarm fires are both kept.
static BYTE latch_joystick_value[JOYSTICK_NUM];
// Counted from 0, unlike the value arrays: port 1 is element 0 here but element 1 there.
int joystick_port_map[4];
int extra_joystick_enable;
int extra_joystick_type;

// Row 0 is the numeric keypad, filled in by joystick_init; rows 1 and 2 come from the KeySet
// settings. Columns are the KEYSET_ numbers.
static int joykeys[3][KEYSET_NUM_KEYS];
// Marks which keys of each set are down, so that releasing a diagonal can spare a direction still
// held by a straight key.
static int joypad_status[3][KEYSET_NUM_KEYS];
static int joykeys_enable = 1;
static int joystick_opposite_enable;
static int extra_joystick_cga_select;
// The button state as sampled at the last extra_joystick_hit_store: 0x00 pressed, 0xff released.
static BYTE extra_joystick_hit_sp2_button = 0xff;
static unsigned int joystick_delay;
static alarm_t *joystick_alarm;

// Indexed by the KEYSET_ numbers, so the order must follow them. KEYSET_SW is 1 and gives 0x06,
// down (0x02) plus left (0x04).
static const BYTE joypad_bits[KEYSET_NUM_KEYS] = { 0x10, 0x06, 0x02, 0x0a, 0x04, 0x08, 0x05, 0x01, 0x09 };

// Swaps up with down and left with right in a 4-bit direction: 5 (up and left) gives 10 (down and
// right).
static const BYTE joystick_opposite_direction[16] = {
    0, 2, 1, 3, 8, 10, 9, 11, 4, 6, 5, 7, 12, 14, 13, 15
};

/* ------------------------------------------------------------------------ */
/* Latch. */

static void joystick_latch_handler(CLOCK offset, void *data)
{
    (void)offset; (void)data;
    // Makes the alarm fire once per arming; the next change sets it again.
    alarm_unset(joystick_alarm);
    std::memcpy(joystick_value, latch_joystick_value, JOYSTICK_NUM);
    ui_display_joyport(joystick_value);
    // Recorded here and not in the setters, so the event carries the moment at which the emulated
    // machine sees the change.
    event_record(3, joystick_value, JOYSTICK_NUM);
}

static void joystick_process_latch(unsigned int joyport)
{
    latch_joystick_value[0] = (BYTE)joyport;
    if (joystick_alarm != nullptr) {
        alarm_set(joystick_alarm, maincpu_clk + input_latch_delay());
    }
}

// Replaces all bits of a port at once. An unchanged value returns early, so a caller may repeat
// the same state without causing further alarms and events. Live input is ignored during playback,
// which would otherwise mix with the recorded input.
void joystick_set_value_absolute(unsigned int joyport, BYTE value)
{
    if (event_playback_active() || joyport < 1 || joyport > 4) {
        return;
    }
    if (latch_joystick_value[joyport] == value) {
        return;
    }
    latch_joystick_value[joyport] = value;
    joystick_process_latch(joyport);
}

void joystick_set_value_or(unsigned int joyport, BYTE value)
{
    if (event_playback_active() || joyport < 1 || joyport > 4) {
        return;
    }
    latch_joystick_value[joyport] |= value;
    if (!joystick_opposite_enable) {
        // The newest direction wins. With up (0x01) latched and down (0x02) arriving, the OR gives
        // 0x03, the table turns 2 into 1, and clearing that leaves 0x02. Fire is never cleared, as
        // the table's values stay below 16.
        latch_joystick_value[joyport] &= (BYTE)~joystick_opposite_direction[value & 15];
    }
    joystick_process_latch(joyport);
}

// The value is a mask of the bits to keep, so a release passes the complement of the bits to drop.
void joystick_set_value_and(unsigned int joyport, BYTE value)
{
    if (event_playback_active() || joyport < 1 || joyport > 4) {
        return;
    }
    latch_joystick_value[joyport] &= value;
    joystick_process_latch(joyport);
}

// Takes effect at once, without the alarm, display update or event. The whole latch is copied, so
// changes still waiting on other ports become visible too.
void joystick_clear(unsigned int joyport)
{
    if (joyport < 1 || joyport > 4) {
        return;
    }
    latch_joystick_value[joyport] = 0;
    latch_joystick_value[0] = (BYTE)joyport;
    std::memcpy(joystick_value, latch_joystick_value, JOYSTICK_NUM);
}

void joystick_clear_all(void)
{
    std::memset(latch_joystick_value, 0, JOYSTICK_NUM);
    std::memcpy(joystick_value, latch_joystick_value, JOYSTICK_NUM);
}

// Forgets the held keys only; port values are cleared by joystick_clear or joystick_clear_all.
void joystick_joypad_clear(void)
{
    std::memset(joypad_status, 0, sizeof(joypad_status));
}

/* ------------------------------------------------------------------------ */
/* Keysets. */

int joystick_check_set(signed long key, int keysetnum, unsigned int joyport)
{
    if (!joykeys_enable || keysetnum < 0 || keysetnum > 2) {
        return 0;
    }
    for (int j = 0; j < KEYSET_NUM_KEYS; j++) {
        // The first match ends the search, so a key bound to two directions in one set acts for
        // the lower index. The result of 1 tells the caller that the key belonged to the set.
        if (key == joykeys[keysetnum][j]) {
            joystick_set_value_or(joyport, joypad_bits[j]);
            joypad_status[keysetnum][j] = 1;
            return 1;
        }
    }
    return 0;
}

int joystick_check_clr(signed long key, int keysetnum, unsigned int joyport)
{
    if (!joykeys_enable || keysetnum < 0 || keysetnum > 2) {
        return 0;
    }
    const int *held = joypad_status[keysetnum];
    for (int j = 0; j < KEYSET_NUM_KEYS; j++) {
        if (key != joykeys[keysetnum][j]) {
            continue;
        }
        BYTE drop;
        // A diagonal shares its bits with two straight keys, so only the bits no straight key
        // holds are dropped. Releasing KEYSET_SW while KEYSET_S is down drops 0x04 alone, and down
        // stays active.
        switch (j) {
            case KEYSET_SW:
                drop = (BYTE)((held[KEYSET_W] ? 0 : 0x04) | (held[KEYSET_S] ? 0 : 0x02));
                break;
            case KEYSET_SE:
                drop = (BYTE)((held[KEYSET_E] ? 0 : 0x08) | (held[KEYSET_S] ? 0 : 0x02));
                break;
            case KEYSET_NW:
                drop = (BYTE)((held[KEYSET_W] ? 0 : 0x04) | (held[KEYSET_N] ? 0 : 0x01));
                break;
            case KEYSET_NE:
                drop = (BYTE)((held[KEYSET_E] ? 0 : 0x08) | (held[KEYSET_N] ? 0 : 0x01));
                break;
            default:
                drop = joypad_bits[j];
                break;
        }
        // Inverting turns the bits to drop into a mask of those to keep: 0x04 becomes 0xfb.
        joystick_set_value_and(joyport, (BYTE)~drop);
        joypad_status[keysetnum][j] = 0;
        return 1;
    }
    return 0;
}

/* ------------------------------------------------------------------------ */
/* User-port adapters (active low). */

static BYTE dirs(int n)
{
    return joystick_value[n] & 0x0f;
}

static BYTE fire(int n)
{
    return joystick_value[n] & 0x10;
}

// Bit 7 of the stored byte picks the port whose directions the next read returns: set selects port
// 3, clear selects port 4.
void extra_joystick_cga_store(BYTE value)
{
    extra_joystick_cga_select = (value & 0x80) ? 0 : 1;
}

BYTE extra_joystick_cga_read(void)
{
    // The select is 0 or 1, so this reads port 3 or 4. Both fire buttons are reported whichever
    // port is selected.
    BYTE v = dirs(3 + extra_joystick_cga_select);
    v |= fire(3) ? 0x10 : 0;
    v |= fire(4) ? 0x20 : 0;
    // Bits 6 and 7 carry no input and read as 1. With port 3 selected, holding up and fire, and
    // port 4 idle, v is 0x11 and the result 0xee.
    return (BYTE)(~v | 0xc0);
}

// Port 3 takes the low four bits and port 4 the high four. There is no bit left for fire, so it
// shows as up and down together: left with fire on port 3 is 0x04 | 0x03 = 0x07, read as 0xf8 when
// port 4 is idle.
BYTE extra_joystick_pet_read(void)
{
    BYTE v = (BYTE)(dirs(3) | (dirs(4) << 4));
    if (fire(3)) {
        v |= 0x03;
    }
    if (fire(4)) {
        v |= 0x30;
    }
    return (BYTE)~v;
}

BYTE extra_joystick_hummer_read(void)
{
    // The three upper bits are masked off before the inversion and so read as 1; an idle stick
    // gives 0xff.
    return (BYTE)(~(joystick_value[3] & 0x1f));
}

// The five bits appear in reverse order from bit 7 down to bit 3. Up with fire, 0x11, becomes 0x88
// and reads as 0x77.
BYTE extra_joystick_oem_read(void)
{
    BYTE j = joystick_value[3];
    BYTE v = 0;
    v |= (j & 0x01) ? 0x80 : 0;
    v |= (j & 0x02) ? 0x40 : 0;
    v |= (j & 0x04) ? 0x20 : 0;
    v |= (j & 0x08) ? 0x10 : 0;
    v |= (j & 0x10) ? 0x08 : 0;
    return (BYTE)~v;
}

// Carries directions only, port 4 in the high half; the fire buttons have their own two read
// functions.
BYTE extra_joystick_hit_read(void)
{
    return (BYTE)~(dirs(3) | (dirs(4) << 4));
}

// Active low on bit 2: 4 while released, 0 while pressed.
BYTE extra_joystick_hit_read_button1(void)
{
    return fire(3) ? 0 : 4;
}

BYTE extra_joystick_hit_read_button2(void)
{
    return extra_joystick_hit_sp2_button;
}

void extra_joystick_hit_store(BYTE value)
{
    (void)value;
    // The button of port 4 is sampled on the store, whatever value is written, and later reads
    // return that sample until the next store.
    extra_joystick_hit_sp2_button = fire(4) ? 0x00 : 0xff;
}

/* ------------------------------------------------------------------------ */
/* Events. */

void joystick_event_playback(CLOCK offset, void *data)
{
    (void)offset;
    // The data must hold JOYSTICK_NUM bytes. The latch is updated as well, so that the first live
    // change after playback builds on the replayed state.
    std::memcpy(latch_joystick_value, data, JOYSTICK_NUM);
    std::memcpy(joystick_value, latch_joystick_value, JOYSTICK_NUM);
    ui_display_joyport(joystick_value);
}

// Sets the number of cycles that joystick_event_delayed_playback adds to the clock, so it has to
// be called first.
void joystick_register_delay(unsigned int delay)
{
    joystick_delay = delay;
}

// Applies nothing itself: it arms the same alarm as live input, and the handler then publishes
// whatever the latch holds.
void joystick_event_delayed_playback(void *data)
{
    (void)data;
    if (joystick_alarm != nullptr) {
        alarm_set(joystick_alarm, maincpu_clk + joystick_delay);
    }
}

/* Snapshot module "JOYSTICK" 1.0: the last-changed port, port 1, port 2. */
int joystick_snapshot_write_module(snapshot_t *s)
{
    snapshot_module_t *m = snapshot_module_create(s, "JOYSTICK", 1, 0);
    if (m == nullptr) {
        return -1;
    }
    if (snapshot_module_write_byte_array(m, joystick_value, 3) < 0) {
        snapshot_module_close(m);
        return -1;
    }
    return snapshot_module_close(m);
}

int joystick_snapshot_read_module(snapshot_t *s)
{
    BYTE major, minor;
    snapshot_module_t *m = snapshot_module_open(s, "JOYSTICK", &major, &minor);
    if (m == nullptr) {
        // A snapshot without this module is accepted, and the port values stay as they are.
        return 0;
    }
    if (snapshot_module_check_major(major, minor, 1, 0) < 0) {
        snapshot_module_close(m);
        return -1;
    }
    // Read into a local array first, so a failed read leaves joystick_value untouched.
    BYTE values[3];
    if (snapshot_module_read_byte_array(m, values, 3) < 0) {
        snapshot_module_close(m);
        return -1;
    }
    std::memcpy(joystick_value, values, 3);
    return snapshot_module_close(m);
}

/* ------------------------------------------------------------------------ */
/* Settings and options. */

static int set_keyset1(int value, void *param)
{
    // The parameter is not a real pointer: it carries the KEYSET_ column, put there by KEYSET_ROW.
    joykeys[1][(int)(intptr_t)param] = value;
    return 0;
}

static int set_keyset2(int value, void *param)
{
    joykeys[2][(int)(intptr_t)param] = value;
    return 0;
}

static int set_joykeys_enable(int value, void *param)
{
    (void)param;
    joykeys_enable = value;
    return 0;
}

static int set_joystick_opposite_enable(int value, void *param)
{
    (void)param;
    joystick_opposite_enable = value;
    return 0;
}

static int set_extra_joystick_enable(int value, void *param)
{
    (void)param;
    extra_joystick_enable = value;
    return 0;
}

static int set_extra_joystick_type(int value, void *param)
{
    (void)param;
    extra_joystick_type = value;
    return 0;
}

// The parameter carries the element of joystick_port_map, 0 to 3, for JoyDevice1 to JoyDevice4.
static int set_joyport(int value, void *param)
{
    joystick_port_map[(int)(intptr_t)param] = value;
    return 0;
}

// The set number both selects the row of joykeys and is pasted into the setter's name, so it must
// be a literal 1 or 2.
#define KEYSET_ROW(name, set, dir) \
    { name, 0, RES_EVENT_NO, nullptr, &joykeys[set][dir], set_keyset##set, (void *)(intptr_t)(dir) }

// The keypad's row 0 has no entries here because joystick_init fills it. The row with a null name
// ends the table.
static const resource_int_t resources_int[] = {
    KEYSET_ROW("KeySet1NorthWest", 1, KEYSET_NW),
    KEYSET_ROW("KeySet1North", 1, KEYSET_N),
    KEYSET_ROW("KeySet1NorthEast", 1, KEYSET_NE),
    KEYSET_ROW("KeySet1East", 1, KEYSET_E),
    KEYSET_ROW("KeySet1SouthEast", 1, KEYSET_SE),
    KEYSET_ROW("KeySet1South", 1, KEYSET_S),
    KEYSET_ROW("KeySet1SouthWest", 1, KEYSET_SW),
    KEYSET_ROW("KeySet1West", 1, KEYSET_W),
    KEYSET_ROW("KeySet1Fire", 1, KEYSET_FIRE),
    KEYSET_ROW("KeySet2NorthWest", 2, KEYSET_NW),
    KEYSET_ROW("KeySet2North", 2, KEYSET_N),
    KEYSET_ROW("KeySet2NorthEast", 2, KEYSET_NE),
    KEYSET_ROW("KeySet2East", 2, KEYSET_E),
    KEYSET_ROW("KeySet2SouthEast", 2, KEYSET_SE),
    KEYSET_ROW("KeySet2South", 2, KEYSET_S),
    KEYSET_ROW("KeySet2SouthWest", 2, KEYSET_SW),
    KEYSET_ROW("KeySet2West", 2, KEYSET_W),
    KEYSET_ROW("KeySet2Fire", 2, KEYSET_FIRE),
    { "KeySetEnable", 1, RES_EVENT_NO, nullptr, &joykeys_enable, set_joykeys_enable, nullptr },
    { "JoyOpposite", 0, RES_EVENT_NO, nullptr, &joystick_opposite_enable, set_joystick_opposite_enable, nullptr },
    { nullptr, 0, RES_EVENT_NO, nullptr, nullptr, nullptr, nullptr }
};

static const resource_int_t resources_extra_int[] = {
    { "ExtraJoy", 0, RES_EVENT_NO, nullptr, &extra_joystick_enable, set_extra_joystick_enable, nullptr },
    { "ExtraJoyType", 0, RES_EVENT_NO, nullptr, &extra_joystick_type, set_extra_joystick_type, nullptr },
    { nullptr, 0, RES_EVENT_NO, nullptr, nullptr, nullptr, nullptr }
};

static const resource_int_t resources_port_int[] = {
    { "JoyDevice1", 0, RES_EVENT_NO, nullptr, &joystick_port_map[0], set_joyport, (void *)0 },
    { "JoyDevice2", 0, RES_EVENT_NO, nullptr, &joystick_port_map[1], set_joyport, (void *)1 },
    { "JoyDevice3", 0, RES_EVENT_NO, nullptr, &joystick_port_map[2], set_joyport, (void *)2 },
    { "JoyDevice4", 0, RES_EVENT_NO, nullptr, &joystick_port_map[3], set_joyport, (void *)3 },
    { nullptr, 0, RES_EVENT_NO, nullptr, nullptr, nullptr, nullptr }
};

// Stops at the first table that fails to register; tables registered before it are not taken back
// here.
int joystick_init_resources(void)
{
    if (resources_register_int(resources_int) < 0) {
        return -1;
    }
    if (resources_register_int(resources_extra_int) < 0) {
        return -1;
    }
    return resources_register_int(resources_port_int);
}

// Each option names a setting, which ties it to that setting's port: -extrajoydev1 sets
// JoyDevice3, which is element 2 of the port map.
static const cmdline_option_t cmdline_options[] = {
    { "-joydev1", SET_RESOURCE, 1, nullptr, nullptr, "JoyDevice1", nullptr,
      0, 0, 65537, 65537, "<0-8>", "Set device for joystick port 1" },
    { "-joydev2", SET_RESOURCE, 1, nullptr, nullptr, "JoyDevice2", nullptr,
      0, 0, 65537, 65537, "<0-8>", "Set device for joystick port 2" },
    { "-extrajoydev1", SET_RESOURCE, 1, nullptr, nullptr, "JoyDevice3", nullptr,
      0, 0, 65537, 65537, "<0-8>", "Set device for extra joystick port 1" },
    { "-extrajoydev2", SET_RESOURCE, 1, nullptr, nullptr, "JoyDevice4", nullptr,
      0, 0, 65537, 65537, "<0-8>", "Set device for extra joystick port 2" },
    { nullptr, SET_RESOURCE, 0, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr }
};

int joystick_init_cmdline_options(void)
{
    return cmdline_register_options(cmdline_options);
}

int joystick_init(void)
{
    // Needs maincpu_alarm_context to be ready. From here on a latched change can reach
    // joystick_value through the alarm.
    joystick_alarm = alarm_new(maincpu_alarm_context, "Joystick", joystick_latch_handler, nullptr);
    kbd_initialize_numpad_joykeys(&joykeys[0][0]);
    return joy_arch_init();
}

unsigned int joystick_stick_port(void)
{
    // When both ports are set to 1, the second test fails and port 2 is chosen.
    return (joystick_port_map[0] == 1 && joystick_port_map[1] != 1) ? 1 : 2;
}
