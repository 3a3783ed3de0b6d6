/*
 * serial-iec-device.cc - the bit-level IEC device engine.  Lines written
 * per unit: $C0 both released, $40 DATA low, $80 CLK low, $00 both low.
 * Lines read: bit 7 ATN, bit 2 CLK, bit 0 DATA (1 = high).
 */
#include "iecbus/serial-iec-device.h"

#include <cstring>

#include "clkguard.h"
#include "cmdline.h"
#include "iecbus/iecbus.h"
#include "maincpu.h"
#include "resources.h"
#include "serial/serial.h"
#include "translate.h"

// Steps the enabled units once per call of serial_iec_device_exec: run_unit samples the lines and
// either handles an ATN edge or hands the unit to receive or talk. Command bytes collected under
// ATN end up in primary and secondary, and once ATN is released atn_ends turns them into calls on
// the serial device layer and picks the unit's role. The state numbers mean different things to
// receive and talk, so a change of role has to set a fitting state too. Units can only be enabled
// after serial_iec_device_init; settings made earlier wait in iec_device_enabled.
serial_iec_device_state_t serial_iec_device_state[16];
int iec_device_enabled[16];

namespace {

double serial_iec_device_cycles_per_us = 985248.0 / 1000000.0;
int serial_iec_device_inited;
// Mailbox for the status that the serial_iec_bus_* calls report through set_st. All units share
// it, so it is loaded before a call and copied to the unit's st[] straight after; a call that
// reports nothing then leaves the loaded value standing.
BYTE serial_iec_device_st;

const BYTE F_ATN = 0x80;
const BYTE F_LISTEN = 0x40;
const BYTE F_TALK = 0x20;

void set_st(BYTE st)
{
    serial_iec_device_st = st;
}

void lines(unsigned int unit, BYTE v)
{
    iecbus_device_write(unit, v);
}

// Called when the main clock is moved back by sub cycles. Pending timeouts move with it, or the
// waits would last far too long: with sub 4000, a timeout of 5000 becomes 1000, and one of 3000
// becomes 0, which counts as already past.
void clk_overflow(CLOCK sub, void *data)
{
    (void)data;
    for (auto &d : serial_iec_device_state) {
        if (d.timeout != 0) {
            d.timeout = d.timeout > sub ? d.timeout - sub : 0;
        }
    }
}

bool past(const serial_iec_device_state_t *d, CLOCK clk)
{
    return clk >= d->timeout;
}

// Acts on the command once ATN is released. For unit 8, primary 0x28 means listen and 0x48 talk;
// the high nibble of secondary selects data (0x60), close (0xE0) or open (0xF0), the low nibble
// the channel. 0x3F (unlisten) and 0x5F (untalk) carry no unit number, so the role flags decide
// whether they concern this unit.
void atn_ends(unsigned int u, serial_iec_device_state_t *d)
{
    d->flags &= (BYTE)~F_ATN;
    BYTE ch = d->secondary & 15;
    if (d->primary == 0x20 + u || d->primary == 0x40 + u) {
        switch (d->secondary & 0xf0) {
            case 0x60:
                serial_iec_device_st = d->st[ch];
                if (d->primary == 0x20 + u) {
                    serial_iec_bus_listen(d->primary, d->secondary, set_st);
                } else {
                    serial_iec_bus_talk(d->primary, d->secondary, set_st);
                }
                break;
            case 0xe0:
                serial_iec_device_st = 0;
                serial_iec_bus_close(u, d->secondary, set_st);
                d->st[ch] = serial_iec_device_st;
                break;
            case 0xf0:
                serial_iec_device_st = 0;
                serial_iec_bus_open(u, d->secondary, set_st);
                d->st[ch] = serial_iec_device_st;
                break;
            default:
                break;
        }
        if (d->primary == 0x20 + u) {
            d->flags &= (BYTE)~F_TALK;
            // A channel with an error status gets no listen flag. Unless another role is still
            // set, the check at the end then releases the lines, which shows the computer that
            // nobody is listening.
            if (d->st[ch] == 0) {
                d->flags |= F_LISTEN;
                d->state = 1;
            }
            lines(u, 0x40);
        } else {
            d->flags |= F_TALK;
            d->flags &= (BYTE)~F_LISTEN;
            // State 0 of talk waits for the computer to let go of CLK before this unit drives it,
            // so the two never swap roles with both pulling the line.
            d->state = 0;
        }
    } else if (d->primary == 0x3f) {
        if (d->flags & F_LISTEN) {
            d->flags &= (BYTE)~(F_LISTEN | F_ATN);
            // The unlisten command itself started a new ATN phase, which cleared secondary. The
            // channel that was in use is therefore found in secondary_prev.
            BYTE pch = d->secondary_prev & 15;
            serial_iec_device_st = d->st[pch];
            serial_iec_bus_unlisten(u, d->secondary_prev, set_st);
            d->st[pch] = serial_iec_device_st;
        }
    } else if (d->primary == 0x5f) {
        if (d->flags & F_TALK) {
            serial_iec_device_st = d->st[d->secondary_prev & 15];
            serial_iec_bus_untalk(u, d->secondary_prev, set_st);
            d->flags &= (BYTE)~F_TALK;
        }
    }
    if (!(d->flags & (F_LISTEN | F_TALK))) {
        lines(u, 0xc0);
    }
}

// Takes in one byte, lowest bit first, for commands as well as data. States 0 to 5 are the
// handshake, 6 to 20 the bits and 21 the acknowledge; 22 has no case here, so the unit sits still
// until ATN changes.
void receive(unsigned int u, serial_iec_device_state_t *d, BYTE l, CLOCK clk)
{
    bool clk_high = l & 0x04;
    bool under_atn = d->flags & F_ATN;
    switch (d->state) {
        case 0:
            if (past(d, clk)) {
                d->state = 1;
            }
            break;
        case 1:
            if (!clk_high) {
                d->state = 2;
            }
            break;
        case 2:
            if (clk_high) {
                // The sender is ready, and releasing DATA says that this unit is too. If CLK then
                // stays high for 200 microseconds (197 cycles at the default rate), the sender is
                // announcing its last byte.
                lines(u, 0xc0);
                d->timeout = clk + serial_iec_device_cycles(200);
                d->state = 3;
            }
            break;
        case 3:
            if (!clk_high) {
                d->state = 6;
            } else if (!under_atn && past(d, clk)) {
                // Answer the last-byte signal with a DATA pulse of at least 60 microseconds.
                // Command bytes under ATN have no such signal, so they skip this. The byte itself
                // is then received like any other.
                lines(u, 0x40);
                d->timeout = clk + serial_iec_device_cycles(60);
                d->state = 4;
            }
            break;
        case 4:
            if (past(d, clk)) {
                lines(u, 0xc0);
                d->state = 5;
            }
            break;
        case 5:
            if (!clk_high) {
                d->state = 6;
            }
            break;
        case 21:
            if (clk_high) {
                break;
            }
            if (under_atn) {
                if (d->primary == 0) {
                    d->primary = d->byte;
                } else if (d->secondary == 0) {
                    d->secondary = d->byte;
                }
                // The low five bits hold the unit number: 0x28 and 0x48 both give 8. A unit not
                // addressed goes idle without pulling DATA, which has been released since the
                // handshake.
                if (d->primary != 0x3f && d->primary != 0x5f && (d->primary & 0x1f) != u) {
                    d->state = 22;
                } else {
                    lines(u, 0x40);
                    // CLK is already low here, so the next byte starts at state 2 and not at 1.
                    d->state = 2;
                }
            } else {
                BYTE ch = d->secondary & 15;
                serial_iec_device_st = d->st[ch];
                serial_iec_bus_write(u, d->secondary, d->byte, set_st);
                d->st[ch] = serial_iec_device_st;
                if (d->st[ch] != 0) {
                    // No acknowledge after a failed write: DATA stays released, and the computer
                    // can notice the error.
                    d->state = 22;
                } else {
                    lines(u, 0x40);
                    d->state = 2;
                }
            }
            break;
        default:
            if (d->state >= 6 && d->state <= 20) {
                if ((d->state & 1) == 0) {
                    if (clk_high) {
                        // Even states sample DATA while CLK is high, odd ones wait for CLK to
                        // fall. State 6 gives bit 0, state 8 bit 1 and state 20 bit 7, so all
                        // eight bits get overwritten and byte needs no clearing.
                        int bit = (d->state - 6) / 2;
                        if (l & 0x01) {
                            d->byte = (BYTE)(d->byte | (1 << bit));
                        } else {
                            d->byte = (BYTE)(d->byte & ~(1 << bit));
                        }
                        d->state++;
                    }
                } else if (!clk_high) {
                    d->state++;
                }
            }
            break;
    }
}

// Sends bytes from the channel. States 1 and 3 offer and fetch a byte, 4 and 5 wait for the
// listener's reply to the last-byte signal, 6 to 21 clock out the bits, and 22 to 25 wait for the
// acknowledge.
void talk(unsigned int u, serial_iec_device_state_t *d, BYTE l, CLOCK clk)
{
    bool data_high = l & 0x01;
    bool clk_high = l & 0x04;
    BYTE ch = d->secondary & 15;
    switch (d->state) {
        case 0:
            if (clk_high) {
                lines(u, 0x80);
                d->timeout = clk + serial_iec_device_cycles(80);
                d->state = 1;
            }
            break;
        case 1:
        case 3:
            if (d->state == 1 && past(d, clk)) {
                lines(u, 0xc0);
                d->state = 3;
                break;
            }
            if (data_high) {
                serial_iec_device_st = d->st[ch];
                d->byte = serial_iec_bus_read(u, d->secondary, set_st);
                d->st[ch] = serial_iec_device_st;
                // Status 0 sends the byte at once. 0x40 marks the last byte: CLK is left alone
                // until the listener has pulsed DATA low and high again. With any other status
                // there is no byte to send and the unit stops talking.
                if (d->st[ch] == 0) {
                    d->state = 6;
                    d->timeout = clk;
                } else if (d->st[ch] == 0x40) {
                    d->state = 4;
                } else {
                    d->flags &= (BYTE)~F_TALK;
                }
            }
            break;
        case 4:
            if (!data_high) {
                d->state = 5;
            }
            break;
        case 5:
            if (data_high) {
                d->state = 6;
                d->timeout = clk;
            }
            break;
        case 22:
            if (past(d, clk)) {
                lines(u, 0x80);
                d->timeout = clk + serial_iec_device_cycles(1000);
                d->state = 23;
            }
            break;
        case 23:
            if (!data_high) {
                // The last byte has been taken, so the status is cleared for the next use of the
                // channel and both lines are released.
                if (d->st[ch] == 0x40) {
                    d->st[ch] = 0;
                    d->flags &= (BYTE)~F_TALK;
                    lines(u, 0xc0);
                } else {
                    d->state = 1;
                    d->timeout = clk;
                }
            } else if (past(d, clk)) {
                // No acknowledge within 1000 microseconds: let go of both lines for 100
                // microseconds, then pull CLK again and wait for DATA without a limit.
                lines(u, 0xc0);
                d->timeout = clk + serial_iec_device_cycles(100);
                d->state = 24;
            }
            break;
        case 24:
            if (past(d, clk)) {
                lines(u, 0x80);
                d->state = 25;
            }
            break;
        case 25:
            if (!data_high) {
                d->state = 1;
                d->timeout = clk;
            }
            break;
        default:
            if (d->state >= 6 && d->state <= 21 && past(d, clk)) {
                if ((d->state & 1) == 0) {
                    // An even state puts the bit on DATA with CLK low, and the odd state after it
                    // raises CLK so the listener can read it. For byte 0x41, state 6 writes 0x80
                    // (bit 0 is 1) and state 8 writes 0x00 (bit 1 is 0). At 60 microseconds a
                    // step, a byte needs at least 960.
                    int bit = (d->state - 6) / 2;
                    lines(u, (d->byte >> bit) & 1 ? 0x80 : 0x00);
                } else {
                    lines(u, data_high ? 0xc0 : 0x40);
                }
                d->timeout = clk + serial_iec_device_cycles(60);
                d->state++;
            }
            break;
    }
}

// Makes at most one state change per call, so the waits are minimum times: a timeout takes effect
// at the first call after it has run out.
void run_unit(unsigned int u, serial_iec_device_state_t *d, CLOCK clk)
{
    BYTE l = iecbus_device_read();
    // F_ATN remembers the level seen last, which makes this test fire once per falling edge.
    // Whatever transfer was going on is dropped, and DATA is pulled low to show that a device is
    // present.
    if (!(l & 0x80) && !(d->flags & F_ATN)) {
        d->secondary_prev = d->secondary;
        d->secondary = 0;
        d->primary = 0;
        d->state = 0;
        d->flags |= F_ATN;
        d->timeout = clk + serial_iec_device_cycles(100);
        lines(u, 0x40);
        return;
    }
    if ((l & 0x80) && (d->flags & F_ATN)) {
        atn_ends(u, d);
        return;
    }
    if (d->flags & (F_ATN | F_LISTEN)) {
        receive(u, d, l, clk);
    } else if (d->flags & F_TALK) {
        talk(u, d, l, clk);
    }
}

int set_enable_resource(int value, void *param)
{
    return set_iec_device_enable(value, (unsigned int)(uintptr_t)param);
}

#define IECDEV_RESOURCE(n) \
    { "IECDevice" #n, 0, RES_EVENT_SAME, nullptr, &iec_device_enabled[n], set_enable_resource, (void *)(n) }

const resource_int_t resources_int[] = {
    IECDEV_RESOURCE(4), IECDEV_RESOURCE(5), IECDEV_RESOURCE(8),
    IECDEV_RESOURCE(9), IECDEV_RESOURCE(10), IECDEV_RESOURCE(11),
    RESOURCE_INT_LIST_END
};

#define IECDEV_OPTIONS(n)                                                                        \
    { "-iecdevice" #n, SET_RESOURCE, 0, nullptr, nullptr, "IECDevice" #n, (resource_value_t)1, 0, 0, \
      IDCLS_UNUSED, IDCLS_UNUSED, nullptr, "Enable IEC device emulation for device #" #n },       \
    { "+iecdevice" #n, SET_RESOURCE, 0, nullptr, nullptr, "IECDevice" #n, (resource_value_t)0, 0, 0, \
      IDCLS_UNUSED, IDCLS_UNUSED, nullptr, "Disable IEC device emulation for device #" #n }

const cmdline_option_t cmdline_options[] = {
    IECDEV_OPTIONS(4), IECDEV_OPTIONS(5), IECDEV_OPTIONS(8),
    IECDEV_OPTIONS(9), IECDEV_OPTIONS(10), IECDEV_OPTIONS(11),
    CMDLINE_LIST_END
};

} // namespace

CLOCK serial_iec_device_cycles(double us)
{
    // Adding 0.5 rounds to the nearest cycle: at the default rate 100 microseconds are 98.52
    // cycles and become 99.
    return (CLOCK)(us * serial_iec_device_cycles_per_us + 0.5);
}

void serial_iec_device_exec(CLOCK clk)
{
    for (unsigned int u = 0; u < 16; u++) {
        if (serial_iec_device_state[u].enabled) {
            run_unit(u, &serial_iec_device_state[u], clk);
        }
    }
}

int set_iec_device_enable(int enable, unsigned int unit)
{
    if (unit != 4 && unit != 5 && (unit < 8 || unit > 11)) {
        return -1;
    }
    // Stored before the call below, which does nothing until the engine is initialised;
    // serial_iec_device_init reads the setting later.
    iec_device_enabled[unit] = enable;
    if (enable) {
        serial_iec_device_enable(unit);
    } else {
        serial_iec_device_disable(unit);
    }
    iecbus_status_set(IECBUS_STATUS_IECDEVICE, unit, enable ? 1 : 0);
    return 0;
}

// Starts the unit with no role, so it ignores the bus until ATN falls. A unit already enabled
// returns early and keeps its running transfer.
void serial_iec_device_enable(unsigned int unit)
{
    serial_iec_device_state_t *d = &serial_iec_device_state[unit];
    if (!serial_iec_device_inited || d->enabled) {
        return;
    }
    d->enabled = 1;
    d->flags = 0;
    d->timeout = 0;
    std::memset(d->st, 0, 15);
}

void serial_iec_device_disable(unsigned int unit)
{
    serial_iec_device_state_t *d = &serial_iec_device_state[unit];
    if (!serial_iec_device_inited || !d->enabled) {
        return;
    }
    // Release the lines while leaving, as a disabled unit is no longer stepped and a line it held
    // low would stay low.
    lines(unit, 0xc0);
    d->enabled = 0;
    d->timeout = 0;
}

void serial_iec_device_init(void)
{
    clk_guard_add_callback(maincpu_clk_guard, clk_overflow, nullptr);
    for (unsigned int u = 0; u < 16; u++) {
        serial_iec_device_state[u].enabled = 0;
        lines(u, 0xc0);
    }
    // Must be set before the loop below, because serial_iec_device_enable returns early without
    // it.
    serial_iec_device_inited = 1;
    for (unsigned int u = 0; u < 16; u++) {
        if (iec_device_enabled[u]) {
            serial_iec_device_enable(u);
        }
    }
}

void serial_iec_device_reset(void)
{
    for (unsigned int u = 0; u < 16; u++) {
        serial_iec_device_state_t *d = &serial_iec_device_state[u];
        if (d->enabled) {
            lines(u, 0xc0);
            d->flags = 0;
            d->timeout = 0;
            std::memset(d->st, 0, 15);
        }
    }
}

void serial_iec_device_set_machine_parameter(long cycles_per_sec)
{
    // Affects waits computed from now on; timeouts already set keep their old length.
    serial_iec_device_cycles_per_us = (double)cycles_per_sec / 1000000.0;
}

int serial_iec_device_resources_init(void)
{
    return resources_register_int(resources_int);
}

int serial_iec_device_cmdline_options_init(void)
{
    return cmdline_register_options(cmdline_options);
}
