/*
 * acia1.cc - a 6551 ACIA RS-232 cartridge: plain ACIA, SwiftLink (the chip
 * at double clock, every rate doubled) or Turbo232 (SwiftLink plus an
 * extended control register for rates up to 230400 baud).
 *
 * Registers: 0 data, 1 status (write: programmed reset), 2 command,
 * 3 control, 7 extended control (Turbo232). The interrupt output drives
 * the main CPU's NMI or IRQ. Transmission and reception run on two alarms;
 * without a host device a written byte is dropped and the transmit
 * register reports empty again one frame time later.
 */
#include "alarm.h"
#include "clkguard.h"
#include "cmdline.h"
#include "interrupt.h"
#include "log.h"
#include "machine.h"
#include "maincpu.h"
#include "resources.h"
#include "rs232drv/rs232drv.h"
#include "snapshot.h"

namespace {

// Emulates the serial chip as one shared state record that register accesses, two CPU-clock alarms
// and the settings all work on. A write to the data register arms the transmit alarm, whose
// handler passes the byte to the host device; the receive alarm polls that device and fills the
// receive register. Command and control writes open or close the device, set the handshake lines
// and recompute the frame time that paces both alarms. The settings must be set up before
// acia1_init, because that step clears the record in which acia1_init then stores its alarms and
// interrupt number.
enum acia_tx_state {
    ACIA_TX_STATE_NO_TRANSMIT = 0,
    ACIA_TX_STATE_TX_STARTED = 1,
    ACIA_TX_STATE_DR_WRITTEN = 2,
};

enum : BYTE {
    ST_OVERRUN = 0x04,
    ST_RX_FULL = 0x08,
    ST_TX_EMPTY = 0x10,
    ST_DSR = 0x40,
    ST_IRQ = 0x80,
};

constexpr int MODE_ACIA = 0, MODE_SWIFTLINK = 1, MODE_TURBO232 = 2;

struct acia_type {
    alarm_t *alarm_tx, *alarm_rx;
    int int_num;
    // Lengths in CPU cycles, kept up to date by set_acia_ticks: one frame for sending, and a
    // quarter more between receive polls.
    int ticks, ticks_rx;
    // Negative while no host device is open.
    int fd;
    acia_tx_state in_tx;
    // The state of the interrupt output. It is kept apart from status, whose bit 7 is added only
    // when the register is read.
    int irq;
    BYTE cmd, ctrl, rxdata, txdata, status, ectrl;
    int alarm_active_tx, alarm_active_rx;
    log_t log;
    BYTE last_read;
    // Absolute CPU clock values, meaningful only while the matching active flag is set.
    CLOCK alarm_clk_tx, alarm_clk_rx;
    int device;
    // irq_type is the interrupt kind in use, while irq_res is the setting's value that selects it
    // from irq_table; 2 selects IK_NMI.
    int irq_type;
    int irq_res;
    int mode;
    int rs232_status_lines;
};

acia_type acia;
bool log_opened;
long cycles_per_sec = 985248;

const double acia_bps_table[16] = { 10, 50, 75, 109.92, 134.58, 150, 300, 600, 1200, 1800,
                                    2400, 3600, 4800, 7200, 9600, 19200 };
const double t232_bps_table[4] = { 230400, 115200, 57600, 28800 };
const int irq_table[3] = { IK_NONE, IK_IRQ, IK_NMI };

// Bits 2 and 3 must hold exactly 1: command 0x05 enables the transmit interrupt, 0x09 does not.
bool transmitter_irq(BYTE cmd)
{
    return ((cmd >> 2) & 3) == 1;
}

void set_int(int value)
{
    // Until acia1_init has run, int_num is -1, so settings applied earlier change only the stored
    // state.
    if (acia.int_num < 0 || maincpu_int_status == nullptr) {
        return;
    }
    if (acia.irq_type == IK_NMI) {
        interrupt_set_nmi(maincpu_int_status, acia.int_num, value ? IK_NMI : 0, maincpu_clk);
    } else if (acia.irq_type == IK_IRQ) {
        interrupt_set_irq(maincpu_int_status, acia.int_num, value ? IK_IRQ : 0, maincpu_clk);
    }
}

void raise_irq()
{
    acia.irq = 1;
    set_int(1);
}

void release_irq()
{
    acia.irq = 0;
    set_int(0);
}

// The low four bits of ctrl pick the rate. Value 15 gives 19200 on the plain chip and 38400 on
// SwiftLink; on Turbo232 a value of 0 hands the choice to ectrl, where 1 gives 115200.
double get_acia_bps()
{
    double base = acia_bps_table[acia.ctrl & 15];
    switch (acia.mode) {
        case MODE_ACIA: return base;
        case MODE_SWIFTLINK: return 2 * base;
        case MODE_TURBO232:
            return (acia.ctrl & 15) != 0 ? 2 * base : t232_bps_table[acia.ectrl & 3];
        default:
            log_message(acia.log, "Invalid acia.mode = %u in get_acia_bps()",
                        (unsigned int)acia.mode);
            return 10;
    }
}

void set_acia_ticks()
{
    double bps = get_acia_bps();
    // Bits 5 and 6 of ctrl shorten the word from 8 bits down to 5.
    int bits = 8 - ((acia.ctrl >> 5) & 3);
    // The 2 covers the start bit and one stop bit; ctrl bit 7 adds a further stop bit and cmd bit
    // 5 a parity bit.
    int frame = bits + 2 + ((acia.ctrl & 0x80) ? 1 : 0) + ((acia.cmd & 0x20) ? 1 : 0);
    // At 985248 cycles per second, 9600 baud and a 10-bit frame this gives 1026 cycles, and 1282
    // for reception.
    acia.ticks = (int)((double)cycles_per_sec / bps * frame);
    acia.ticks_rx = acia.ticks * 5 / 4;
    // A running receive alarm starts a full new period from now. A pending transmit alarm keeps
    // its time, and the new length applies from its next start.
    if (acia.alarm_active_rx && acia.alarm_rx != nullptr) {
        acia.alarm_clk_rx = maincpu_clk + (CLOCK)acia.ticks_rx;
        alarm_set(acia.alarm_rx, acia.alarm_clk_rx);
    }
    rs232drv_set_bps(acia.fd, (unsigned int)bps);
}

void stop_tx_alarm()
{
    if (acia.alarm_tx != nullptr) {
        alarm_unset(acia.alarm_tx);
    }
    acia.alarm_active_tx = 0;
}

void stop_rx_alarm()
{
    if (acia.alarm_rx != nullptr) {
        alarm_unset(acia.alarm_rx);
    }
    acia.alarm_active_rx = 0;
}

// Derives RTS and DTR from the command register. Bits 2 and 3 both zero drop RTS and stop receive
// polling; any other value raises RTS and makes sure polling runs.
void acia_set_handshake_lines()
{
    if (((acia.cmd >> 2) & 3) == 0) {
        acia.rs232_status_lines &= ~RS232_HSO_RTS;
        stop_rx_alarm();
    } else {
        acia.rs232_status_lines |= RS232_HSO_RTS;
        if (!acia.alarm_active_rx) {
            // The flag must be set first, because set_acia_ticks arms the receive alarm only when
            // it is set.
            acia.alarm_active_rx = 1;
            set_acia_ticks();
        }
    }
    if (acia.cmd & 1) {
        acia.rs232_status_lines |= RS232_HSO_DTR;
    } else {
        acia.rs232_status_lines &= ~RS232_HSO_DTR;
    }
    rs232drv_set_status(acia.fd, acia.rs232_status_lines);
}

void close_device()
{
    if (acia.fd >= 0) {
        rs232drv_close(acia.fd);
    }
    acia.fd = -1;
}

// Steps in_tx down one state per call. With a device, state 2 sends the byte and reports the
// register empty, and one frame later state 1 falls to 0 and the alarm stops. Without one, state 2
// only moves to 1, and the empty report comes with the step from 1 to 0.
void int_acia_tx(CLOCK offset, void *data)
{
    (void)offset; (void)data;
    if (acia.in_tx == ACIA_TX_STATE_DR_WRITTEN && acia.fd < 0) {
        /* Nobody takes the byte: it is dropped once its frame has gone out. */
        acia.in_tx = ACIA_TX_STATE_TX_STARTED;
    } else {
        if (acia.in_tx == ACIA_TX_STATE_DR_WRITTEN) {
            rs232drv_putc(acia.fd, acia.txdata);
        }
        if (acia.in_tx != ACIA_TX_STATE_NO_TRANSMIT) {
            // With a device the register is reported empty as soon as the byte is handed over, so
            // the program can write the next one while this frame is still running.
            if (acia.in_tx == ACIA_TX_STATE_DR_WRITTEN || acia.fd < 0) {
                acia.status |= ST_TX_EMPTY;
                if (transmitter_irq(acia.cmd)) {
                    raise_irq();
                }
            }
            acia.in_tx = (acia_tx_state)(acia.in_tx - 1);
        }
    }
    if (acia.in_tx != ACIA_TX_STATE_NO_TRANSMIT) {
        acia.alarm_clk_tx = maincpu_clk + (CLOCK)acia.ticks;
        alarm_set(acia.alarm_tx, acia.alarm_clk_tx);
        acia.alarm_active_tx = 1;
    } else {
        stop_tx_alarm();
    }
}

// Polls for at most one byte per call and rearms itself even when there is no byte or no device.
void int_acia_rx(CLOCK offset, void *data)
{
    (void)offset; (void)data;
    BYTE b;
    if (acia.fd >= 0 && rs232drv_getc(acia.fd, &b) == 0) {
        acia.rxdata = b;
        // Command bit 1 disables the receive interrupt when set.
        if (!(acia.cmd & 2)) {
            raise_irq();
        }
        if (acia.status & ST_RX_FULL) {
            acia.status |= ST_OVERRUN;
        } else {
            acia.status |= ST_RX_FULL;
        }
    }
    acia.alarm_clk_rx = maincpu_clk + (CLOCK)acia.ticks_rx;
    alarm_set(acia.alarm_rx, acia.alarm_clk_rx);
    acia.alarm_active_rx = 1;
}

// When the CPU clock is wound back by sub, the stored alarm times must go back by the same amount,
// or the remaining cycles written to a snapshot would be wrong.
void clk_overflow_callback(CLOCK sub, void *data)
{
    (void)data;
    if (acia.alarm_active_tx) {
        acia.alarm_clk_tx -= sub;
    }
    if (acia.alarm_active_rx) {
        acia.alarm_clk_rx -= sub;
    }
}

int acia_set_device(int value, void *param)
{
    (void)param;
    if (acia.fd >= 0) {
        log_message(acia.log, "acia_set_device(): Device open, change effective only after close!");
    }
    acia.device = value;
    return 0;
}

int acia_set_irq(int value, void *param)
{
    (void)param;
    if ((unsigned int)value > 2) {
        return -1;
    }
    int kind = irq_table[value];
    if (kind != acia.irq_type) {
        // The old line is released before the kind changes, since set_int acts on the current
        // irq_type; an interrupt still pending is then raised on the new line.
        set_int(0);
        acia.irq_type = kind;
        set_int(acia.irq);
    }
    acia.irq_res = value;
    return 0;
}

int acia_set_mode(int value, void *param)
{
    (void)param;
    if ((unsigned int)value > 2) {
        return -1;
    }
    acia.mode = value;
    set_acia_ticks();
    return 0;
}

const resource_int_t resources_int[] = {
    { "Acia1Dev", 0, RES_EVENT_NO, nullptr, &acia.device, acia_set_device, nullptr },
    { "Acia1Irq", 2, RES_EVENT_NO, nullptr, &acia.irq_res, acia_set_irq, nullptr },
    { "Acia1Mode", 0, RES_EVENT_NO, nullptr, &acia.mode, acia_set_mode, nullptr },
    RESOURCE_INT_LIST_END
};

const cmdline_option_t cmdline_options[] = {
    { "-myaciadev", SET_RESOURCE, 1, nullptr, nullptr, "Acia1Dev", nullptr, 0, 0, 0, 0,
      "<0-3>", "Specify RS232 device this ACIA should work on" },
    CMDLINE_LIST_END
};

// Outside Turbo232 mode only two address bits count, so the four registers repeat. In Turbo232
// mode, writes to 4, 5 and 6 are ignored.
void store_register(WORD addr, BYTE b)
{
    int reg = addr & (acia.mode == MODE_TURBO232 ? 7 : 3);
    switch (reg) {
        case 0:
            acia.txdata = b;
            // With command bit 0 clear the byte is kept in txdata but not sent.
            if (acia.cmd & 1) {
                if (acia.in_tx == ACIA_TX_STATE_DR_WRITTEN) {
                    log_message(acia.log, "ACIA: data register written although data has not been sent yet.");
                }
                acia.in_tx = ACIA_TX_STATE_DR_WRITTEN;
                // If a frame is still going out, its alarm is left alone and the new byte follows
                // when it fires; otherwise sending starts on the next cycle.
                if (!acia.alarm_active_tx) {
                    acia.alarm_clk_tx = maincpu_clk + 1;
                    alarm_set(acia.alarm_tx, acia.alarm_clk_tx);
                    acia.alarm_active_tx = 1;
                }
                acia.status &= ~ST_TX_EMPTY;
            }
            break;
        case 1:
            close_device();
            acia.status &= ~ST_OVERRUN;
            // A programmed reset keeps the top three command bits, so 0x2b becomes 0x20, and
            // leaves ctrl and ectrl unchanged.
            acia.cmd &= 0xe0;
            acia.in_tx = ACIA_TX_STATE_NO_TRANSMIT;
            release_irq();
            stop_tx_alarm();
            acia_set_handshake_lines();
            break;
        case 2:
            acia.cmd = b;
            acia_set_handshake_lines();
            // If opening fails and fd stays negative, the next command write with bit 0 set tries
            // again.
            if ((b & 1) && acia.fd < 0) {
                acia.fd = rs232drv_open(acia.device);
                // This starts polling even if the handshake step has just stopped it, as with
                // command 0x01.
                acia.alarm_active_rx = 1;
                set_acia_ticks();
            } else if (!(b & 1) && acia.fd >= 0) {
                close_device();
                stop_tx_alarm();
            }
            break;
        case 3:
            acia.ctrl = b;
            set_acia_ticks();
            break;
        case 7:
            acia.ectrl = b;
            // ectrl affects the rate only while the low four bits of ctrl are 0, so otherwise the
            // timing need not be recomputed.
            if ((acia.ctrl & 15) == 0) {
                set_acia_ticks();
            }
            break;
        default:
            break;
    }
}

BYTE status_with_lines()
{
    // Bits 5 and 6 are cleared first so that the DSR bit reflects the line as it is now, not a
    // stored value.
    BYTE s = (BYTE)(acia.status & ~0x60);
    if (rs232drv_get_status(acia.fd) & RS232_HSI_DSR) {
        s |= ST_DSR;
    }
    if (acia.irq) {
        s |= ST_IRQ;
    }
    return s;
}

} // namespace

// Clears the whole record and sets fd and int_num to -1, because 0 would pass for an open device
// and a valid interrupt number.
int acia1_resources_init(void)
{
    acia = acia_type{};
    acia.mode = MODE_ACIA;
    acia.ticks = acia.ticks_rx = 21111;
    acia.log = LOG_PLAIN;
    acia.fd = -1;
    acia.int_num = -1;
    acia.irq_type = IK_NMI;
    acia.irq_res = 2;
    return resources_register_int(resources_int);
}

int acia1_cmdline_options_init(void)
{
    return cmdline_register_options(cmdline_options);
}

void acia1_init(void)
{
    // The alarms, interrupt number and clock callback are created once; a repeated call only
    // refreshes the clock rate.
    if (acia.alarm_tx == nullptr) {
        acia.int_num = interrupt_cpu_status_int_new(maincpu_int_status, "Acia1");
        acia.alarm_tx = alarm_new(maincpu_alarm_context, "Acia1", int_acia_tx, nullptr);
        acia.alarm_rx = alarm_new(maincpu_alarm_context, "Acia1", int_acia_rx, nullptr);
        clk_guard_add_callback(maincpu_clk_guard, clk_overflow_callback, nullptr);
    }
    cycles_per_sec = machine_get_cycles_per_second();
    if (!log_opened) {
        acia.log = log_open("Acia1");
        log_opened = true;
    }
}

void acia1_reset(void)
{
    acia.rs232_status_lines = 0;
    rs232drv_set_status(acia.fd, 0);
    acia.cmd = acia.ctrl = acia.ectrl = 0;
    // This may rearm the receive alarm if it was running, so the alarms have to be stopped after
    // it.
    set_acia_ticks();
    acia.status = ST_TX_EMPTY;
    acia.in_tx = ACIA_TX_STATE_NO_TRANSMIT;
    close_device();
    stop_tx_alarm();
    stop_rx_alarm();
    release_irq();
}

void acia1_store(WORD addr, BYTE b)
{
    // A read-modify-write instruction writes the old value one cycle before the new one. The value
    // last read is therefore stored first, with the clock set back by one for that write.
    if (maincpu_rmw_flag) {
        maincpu_clk--;
        maincpu_rmw_flag = 0;
        store_register(addr, acia.last_read);
        maincpu_clk++;
    }
    store_register(addr, b);
}

BYTE acia1_read(WORD addr)
{
    int reg = addr & (acia.mode == MODE_TURBO232 ? 7 : 3);
    if (acia.mode == MODE_TURBO232 && (addr & 4) && reg != 7) {
        return 0;
    }
    BYTE v;
    switch (reg) {
        case 0:
            v = acia.rxdata;
            acia.status &= ~ST_RX_FULL;
            break;
        case 1:
            // The value is taken before the interrupt is released, so the program still sees bit 7
            // set. A second read shows it clear unless a new interrupt has arrived.
            v = status_with_lines();
            release_irq();
            break;
        case 2: v = acia.cmd; break;
        case 3: v = acia.ctrl; break;
        case 7: v = (acia.ectrl + ((acia.ctrl & 15) == 0 ? 1 : 0)) != 0 ? 4 : 0; break;
        default: v = 0xff; break;
    }
    acia.last_read = v;
    return v;
}

// Returns register values without the side effects of acia1_read: the receive-full flag, the
// interrupt and last_read stay as they are.
BYTE acia1_peek(WORD addr)
{
    switch (addr & 3) {
        case 0: return acia.rxdata;
        case 1: return (BYTE)((acia.status & ~ST_IRQ) | (acia.irq ? ST_IRQ : 0));
        case 2: return acia.cmd;
        default: return acia.ctrl;
    }
}

int acia1_snapshot_write_module(struct snapshot_s *s)
{
    snapshot_module_t *m = snapshot_module_create(s, "Acia1", 1, 0);
    if (m == nullptr) {
        return -1;
    }
    // Alarm times are saved as cycles still to go, which remain valid when the clock differs on
    // loading; 0 means no alarm is pending.
    DWORD tx = acia.alarm_active_tx ? (DWORD)(acia.alarm_clk_tx - maincpu_clk) : 0;
    DWORD rx = acia.alarm_active_rx ? (DWORD)(acia.alarm_clk_rx - maincpu_clk) : 0;
    if (snapshot_module_write_byte(m, acia.txdata) < 0
        || snapshot_module_write_byte(m, acia.rxdata) < 0
        || snapshot_module_write_byte(m, status_with_lines()) < 0
        || snapshot_module_write_byte(m, acia.cmd) < 0
        || snapshot_module_write_byte(m, acia.ctrl) < 0
        || snapshot_module_write_byte(m, (BYTE)acia.in_tx) < 0
        || snapshot_module_write_dword(m, tx) < 0
        || snapshot_module_write_dword(m, rx) < 0) {
        snapshot_module_close(m);
        return -1;
    }
    return snapshot_module_close(m);
}

int acia1_snapshot_read_module(struct snapshot_s *s)
{
    BYTE major = 0, minor = 0;
    // The old alarms and interrupt are cleared before the module is opened, so they stay off even
    // if loading fails.
    stop_tx_alarm();
    stop_rx_alarm();
    release_irq();
    snapshot_module_t *m = snapshot_module_open(s, "Acia1", &major, &minor);
    if (m == nullptr) {
        return -1;
    }
    if (snapshot_module_check_major(major, minor, 1, 0) < 0) {
        snapshot_module_close(m);
        return -1;
    }
    BYTE status = 0, in_tx = 0;
    DWORD tx = 0, rx = 0;
    if (snapshot_module_read_byte(m, &acia.txdata) < 0
        || snapshot_module_read_byte(m, &acia.rxdata) < 0
        || snapshot_module_read_byte(m, &status) < 0
        || snapshot_module_read_byte(m, &acia.cmd) < 0
        || snapshot_module_read_byte(m, &acia.ctrl) < 0
        || snapshot_module_read_byte(m, &in_tx) < 0
        || snapshot_module_read_dword(m, &tx) < 0
        || snapshot_module_read_dword(m, &rx) < 0) {
        snapshot_module_close(m);
        return -1;
    }
    // An out-of-range state falls back to idle, since the transmit handler counts down from this
    // value.
    acia.in_tx = (acia_tx_state)(in_tx <= 2 ? in_tx : 0);
    // The saved status byte carries the interrupt in bit 7; it moves back to acia.irq and is
    // removed from status.
    if (status & ST_IRQ) {
        raise_irq();
        status &= ~ST_IRQ;
    }
    acia.status = status;
    if (acia.cmd & 1) {
        if (acia.fd < 0) {
            acia.fd = rs232drv_open(acia.device);
        }
        acia_set_handshake_lines();
    } else {
        close_device();
    }
    set_acia_ticks();
    if (tx != 0) {
        acia.alarm_clk_tx = maincpu_clk + tx;
        alarm_set(acia.alarm_tx, acia.alarm_clk_tx);
        acia.alarm_active_tx = 1;
    }
    // The saved receive time must be applied last, because the handshake and timing steps above
    // may arm this alarm with a full period.
    if (rx != 0) {
        acia.alarm_clk_rx = maincpu_clk + rx;
        alarm_set(acia.alarm_rx, acia.alarm_clk_rx);
        acia.alarm_active_rx = 1;
    }
    return snapshot_module_close(m);
}

int acia1_ticks(void)
{
    return acia.ticks;
}

int acia1_ticks_rx(void)
{
    return acia.ticks_rx;
}
