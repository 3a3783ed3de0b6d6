/*
 * rsuser.cc - the user-port RS-232 line: the kernal's bit-banged transmit
 * line assembled into bytes for the host, bytes from the host delivered as
 * a start-bit event (CIA 2 FLAG) followed by the byte.
 *
 * Frames are 10 bits (start, 8 data bits LSB first, stop). The transmit
 * line is sampled lazily: each new bit level first catches the frame up
 * to the current clock.
 */
#include <initializer_list>

#include "alarm.h"
#include "clkguard.h"
#include "cmdline.h"
#include "log.h"
#include "maincpu.h"
#include "resources.h"
#include "rs232drv/rs232drv.h"

namespace {

int rsuser_enabled;
int rsuser_baudrate;
int rsuser_device;
// Negative means closed. Every transfer in this layer tests it first.
int fd = -1;
long cycles_per_sec = 985248;
int char_clk_ticks = 21111;
int bit_clk_ticks = 2111;
alarm_t *rsuser_alarm;
void (*start_bit_trigger)(void);
void (*byte_rx_func)(BYTE);
// These hold the masked control bits (4 and 2, or 0), not 0 and 1. A nonzero dtr means the line is
// inactive.
int dtr = 4;
int rts = 2;
int rxstate;
BYTE rxdata;
// Zero marks each of these clocks as inactive, so a running frame is recognised by a nonzero
// clk_start_tx.
CLOCK clk_start_rx, clk_start_tx, clk_start_bit, clk_end_tx;
int txbit = 1;
// Shift register with the newest bit in bit 0; valid counts how many of its low bits are still
// unread.
DWORD buf = ~0u;
int valid;
// Maps each byte to its bit-reversed form; filled by rsuser_init.
BYTE code[256];

// Derives frame and bit lengths from the clock rate, and must run again whenever the enable flag,
// baud rate or clock rate changes. At 985248 cycles and 300 baud a frame takes 32841 cycles and a
// bit 3284.
void calculate_baudrate()
{
    if (rsuser_enabled && rsuser_baudrate > 0) {
        char_clk_ticks = (int)((double)cycles_per_sec * 10.0 / (double)rsuser_baudrate);
    } else {
        char_clk_ticks = 21111;
    }
    bit_clk_ticks = char_clk_ticks / 10;
}

void close_device()
{
    if (fd >= 0) {
        rs232drv_close(fd);
    }
    fd = -1;
}

// Takes complete frames out of buf. With valid at 10, bit 9 is the start bit, bits 8 to 1 the data
// and bit 0 the stop bit. The loop leaves at most 9 bits behind, so adding 8 more gives 17, well
// inside the 32-bit register.
void check_tx_buffer()
{
    while (valid >= 10) {
        /* Oldest bit first: idle ones before the start bit are dropped. */
        while (valid > 9 && (buf & (1u << (valid - 1))) != 0) {
            valid--;
        }
        if (valid < 10) {
            return;
        }
        bool stop = (buf & (1u << (valid - 10))) != 0;
        if (stop) {
            BYTE data = (BYTE)((buf >> (valid - 9)) & 0xff);
            if (fd >= 0) {
                // The first data bit on the line is the lowest but ends up highest in data, so the
                // table turns it round: a sent 0x01 arrives as 0x80 and goes out as 0x01.
                rs232drv_putc(fd, code[data]);
            }
        } else {
            log_message(LOG_PLAIN, "Frame error!");
        }
        // A frame with a bad stop bit is consumed as well, otherwise the loop would test the same
        // ten bits forever.
        valid -= 10;
    }
}

// Stores the held level once for every sample point passed since the last call. It must therefore
// run before txbit changes, or the new level would be recorded for past bits.
void keepup_tx_buffer()
{
    if (clk_start_tx == 0 || clk_start_bit > maincpu_clk) {
        return;
    }
    while (clk_start_bit < clk_end_tx) {
        buf = (buf << 1) | (DWORD)(txbit & 1);
        valid++;
        if (valid >= 10) {
            check_tx_buffer();
        }
        clk_start_bit += (CLOCK)bit_clk_ticks;
        if (clk_start_bit >= maincpu_clk) {
            break;
        }
    }
    // After the tenth sample the clocks return to zero, which lets the next low level count as a
    // start bit.
    if (clk_start_bit >= clk_end_tx) {
        clk_end_tx = clk_start_tx = clk_start_bit = 0;
    }
}

// Alternates between two states. In state 0 it polls the host; a received byte raises the
// start-bit event and is held for one frame time. In state 1 it delivers that byte, bit-reversed,
// and polls again after an eighth of a frame. Both branches set the alarm again, so polling goes
// on until a reset or disabling unsets it.
void int_rsuser(CLOCK offset, void *data)
{
    (void)data;
    keepup_tx_buffer();
    if (rxstate == 0) {
        if (fd >= 0 && rs232drv_getc(fd, &rxdata) == 0) {
            rxstate = 1;
            if (start_bit_trigger != nullptr) {
                start_bit_trigger();
            }
            clk_start_rx = maincpu_clk - offset;
        }
        alarm_set(rsuser_alarm, maincpu_clk + (CLOCK)char_clk_ticks);
    } else {
        if (byte_rx_func != nullptr) {
            byte_rx_func(code[rxdata]);
        }
        clk_start_rx = 0;
        rxstate = 0;
        alarm_set(rsuser_alarm, maincpu_clk + (CLOCK)(char_clk_ticks / 8));
    }
}

void clk_overflow_callback(CLOCK sub, void *data)
{
    (void)data;
    for (CLOCK *c : { &clk_start_tx, &clk_start_rx, &clk_start_bit, &clk_end_tx }) {
        // Zero means inactive and must stay zero; subtracting from it would make an idle clock
        // look like a running one.
        if (*c != 0) {
            *c -= sub;
        }
    }
}

// Enabling only restores the idle line states; the device is opened later by rsuser_write_ctrl.
// The flag is stored before the rates are computed because calculate_baudrate reads it.
int set_enable(int value, void *param)
{
    (void)param;
    int on = value ? 1 : 0;
    if (on && !rsuser_enabled) {
        dtr = 4;
        rts = 2;
        fd = -1;
    } else if (!on && rsuser_enabled) {
        close_device();
        if (rsuser_alarm != nullptr) {
            alarm_unset(rsuser_alarm);
        }
    }
    rsuser_enabled = on;
    calculate_baudrate();
    return 0;
}

int set_baudrate(int value, void *param)
{
    (void)param;
    // A rate of zero or less is refused and the old one stays in force.
    if (value <= 0) {
        return -1;
    }
    rsuser_baudrate = value;
    calculate_baudrate();
    return 0;
}

int set_up_device(int value, void *param)
{
    (void)param;
    rsuser_device = value;
    // An open device is swapped at once. Otherwise the new number is used at the next open.
    if (fd >= 0) {
        close_device();
        fd = rs232drv_open(rsuser_device);
    }
    return 0;
}

const resource_int_t resources_int[] = {
    { "RsUserEnable", 0, RES_EVENT_STRICT, (resource_value_t)0, &rsuser_enabled, set_enable,
      nullptr },
    { "RsUserBaud", 300, RES_EVENT_NO, nullptr, &rsuser_baudrate, set_baudrate, nullptr },
    { "RsUserDev", 0, RES_EVENT_NO, nullptr, &rsuser_device, set_up_device, nullptr },
    RESOURCE_INT_LIST_END
};

const cmdline_option_t cmdline_options[] = {
    { "-rsuser", SET_RESOURCE, 0, nullptr, nullptr, "RsUserEnable", (resource_value_t)1, 0, 0,
      0, 0, nullptr, "Enable RS232 userport emulation" },
    { "+rsuser", SET_RESOURCE, 0, nullptr, nullptr, "RsUserEnable", (resource_value_t)0, 0, 0,
      0, 0, nullptr, "Disable RS232 userport emulation" },
    { "-rsuserbaud", SET_RESOURCE, 1, nullptr, nullptr, "RsUserBaud", nullptr, 0, 0, 0, 0,
      "<baud>", "Set the baud rate of the RS232 userport emulation." },
    { "-rsuserdev", SET_RESOURCE, 1, nullptr, nullptr, "RsUserDev", nullptr, 0, 0, 0, 0,
      "<0-3>", "Specify Vizo RS232 device for userport" },
    CMDLINE_LIST_END
};

} // namespace

void rsuser_init(long cycles, void (*start_bit_func)(void), void (*byte_func)(BYTE b))
{
    // The alarm and the clock guard callback are registered once, so a repeated call only renews
    // the settings below.
    if (rsuser_alarm == nullptr) {
        rsuser_alarm = alarm_new(maincpu_alarm_context, "RSUser", int_rsuser, nullptr);
        clk_guard_add_callback(maincpu_clk_guard, clk_overflow_callback, nullptr);
    }
    cycles_per_sec = cycles;
    start_bit_trigger = start_bit_func;
    byte_rx_func = byte_func;
    calculate_baudrate();
    for (int i = 0; i < 256; i++) {
        int r = 0;
        // Mirrors the eight bits: 0x01 becomes 0x80 and 0x03 becomes 0xC0.
        for (int b = 0; b < 8; b++) {
            if (i & (1 << b)) {
                r |= 0x80 >> b;
            }
        }
        code[i] = (BYTE)r;
    }
    dtr = 4;
    rts = 2;
    buf = ~0u;
    valid = 0;
    fd = -1;
}

// Drops frames in progress in both directions and closes the device, which stays closed until
// rsuser_write_ctrl next sees bit 2 fall.
void rsuser_reset(void)
{
    clk_end_tx = 0;
    rxstate = 0;
    clk_start_rx = 0;
    clk_start_tx = 0;
    clk_start_bit = 0;
    close_device();
    if (rsuser_alarm != nullptr) {
        alarm_unset(rsuser_alarm);
    }
}

int rsuser_resources_init(void)
{
    return resources_register_int(resources_int);
}

int rsuser_cmdline_options_init(void)
{
    return cmdline_register_options(cmdline_options);
}

// Works out the line level from the time since the start bit: bit 0 is the low start bit, 1 to 8
// are data from the lowest up, and later times read as 1. With 3284 cycles per bit, 7000 cycles
// give n = 2 and so bit 1 of rxdata.
BYTE rsuser_get_rx_bit(void)
{
    if (rxstate == 0 || bit_clk_ticks <= 0) {
        return 1;
    }
    int n = (int)((maincpu_clk - clk_start_rx) / (CLOCK)bit_clk_ticks);
    if (n == 0) {
        return 0;
    }
    if (n <= 8) {
        return (BYTE)((rxdata >> (n - 1)) & 1);
    }
    return 1;
}

BYTE rsuser_read_ctrl(void)
{
    BYTE b = rsuser_get_rx_bit();
    if (rsuser_baudrate <= 2400) {
        b |= 0x10;
    }
    return (BYTE)(b | 0x40);
}

void rsuser_write_ctrl(BYTE b)
{
    // Bit 2 is active low. Only its fall from high to low starts a session, so repeated writes
    // with it clear do not restart reception.
    if (rsuser_enabled && !(b & 4) && dtr) {
        rxstate = 0;
        clk_start_rx = 0;
        clk_start_tx = clk_start_bit = clk_end_tx = 0;
        if (fd < 0) {
            fd = rs232drv_open(rsuser_device);
        }
        alarm_set(rsuser_alarm, maincpu_clk + (CLOCK)(char_clk_ticks / 8));
    }
    dtr = b & 4;
    rts = b & 2;
}

void rsuser_set_tx_bit(int b)
{
    // Above 2400 baud, or with no open device, the bit-by-bit line is ignored.
    if (fd < 0 || rsuser_baudrate > 2400) {
        clk_start_tx = 0;
        return;
    }
    keepup_tx_buffer();
    txbit = b;
    if (clk_start_tx == 0 && b == 0) {
        // The first sample lies half a bit after the falling edge, so samples hit bit centres. At
        // 3284 cycles per bit an edge at clock 1000 is sampled from 2642 on, with the end at
        // 35482.
        clk_start_tx = clk_start_bit = maincpu_clk + (CLOCK)(bit_clk_ticks / 2);
        clk_end_tx = clk_start_tx + 10 * (CLOCK)bit_clk_ticks;
    }
}

// Takes eight raw line bits, highest first, not a finished character. Start and stop bits must be
// part of the stream, so a single call on an empty buffer sends nothing.
void rsuser_tx_byte(BYTE b)
{
    buf = (buf << 8) | b;
    valid += 8;
    check_tx_buffer();
}

int rsuser_char_clk_ticks(void)
{
    return char_clk_ticks;
}

int rsuser_bit_clk_ticks(void)
{
    return bit_clk_ticks;
}

BYTE rsuser_code(BYTE b)
{
    return code[b];
}
