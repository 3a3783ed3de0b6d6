/*
 * ciacore.cc - machine-independent 6526 CIA core.
 */
#include "core/ciacore.h"

#include <cstring>

#include "alarm.h"
#include "clkguard.h"
#include "core/ciatimer.h"
#include "interrupt.h"
#include "lib.h"
#include "log.h"
#include "snapshot.h"

// Emulates the chip by catching up on demand: timers lag behind the CPU clock until a register
// access, an alarm or a snapshot brings them to a given cycle, and the underflows found on the way
// set flags, step timer B and shift serial bytes. Pending flags sit in irqflags, while the ICR
// slot of the register array holds the mask. The context's hooks connect the ports, the serial
// register and the interrupt line to the machine. Call ciacore_setup_context and ciacore_init
// first, then ciacore_set_tod_input, then ciacore_reset, which computes the first time-of-day tick
// and enables the chip.
#define CIA_DUMP_VER_MAJOR 1
#define CIA_DUMP_VER_MINOR 2

namespace {

/* Control and mask bits, named beside the register file. */
inline bool cra_started(const cia_context_t *c) { return c->c_cia[CIA_CRA] & 0x01; }
// Bit 1 puts timer A on PB6; bit 2 then selects the toggle level in tat instead of a one-cycle
// pulse.
inline bool cra_pb6_out(const cia_context_t *c) { return c->c_cia[CIA_CRA] & 0x02; }
inline bool cra_toggle(const cia_context_t *c) { return c->c_cia[CIA_CRA] & 0x04; }
inline bool cra_sp_out(const cia_context_t *c) { return c->c_cia[CIA_CRA] & 0x40; }
inline bool crb_pb7_out(const cia_context_t *c) { return c->c_cia[CIA_CRB] & 0x02; }
inline bool crb_toggle(const cia_context_t *c) { return c->c_cia[CIA_CRB] & 0x04; }
// Tests bit 6 alone, so both input modes that count timer A underflows, with or without the CNT
// condition, are treated alike.
inline bool crb_counts_ta(const cia_context_t *c) { return c->c_cia[CIA_CRB] & 0x40; }
inline bool crb_tod_alarm(const cia_context_t *c) { return c->c_cia[CIA_CRB] & 0x80; }
/* Timer B started and counting timer A underflows. */
inline bool crb_cascade(const cia_context_t *c) { return (c->c_cia[CIA_CRB] & 0x41) == 0x41; }
/* Started, continuous, counting system clock cycles. */
inline bool cra_free_running(const cia_context_t *c) { return (c->c_cia[CIA_CRA] & 0x29) == 0x01; }
// The mask covers start (0x01), one-shot (0x08) and both input-select bits (0x60). Timer A has one
// input-select bit, hence 0x29 there.
inline bool crb_free_running(const cia_context_t *c) { return (c->c_cia[CIA_CRB] & 0x69) == 0x01; }
// A write to ICR changes this mask, whereas a read of ICR returns irqflags. Keep the two apart
// when touching either.
inline BYTE icr_mask(const cia_context_t *c) { return c->c_cia[CIA_ICR]; }

// The clock belongs to the CPU and is reached through a pointer, so ciacore_store can shift it by
// a cycle and every helper sees the change.
inline CLOCK cpu_clk(const cia_context_t *c) { return *c->clk_ptr; }

// Expects two decimal digits: 0x59 gives 5 * 10 + 9 = 59.
int bcd_to_int(BYTE b)
{
    return (b >> 4) * 10 + (b & 0x0f);
}

// Holds for 0 to 99, as a tens digit above 9 would not fit its four bits: 59 gives 0x59.
BYTE int_to_bcd(int v)
{
    return static_cast<BYTE>(((v / 10) << 4) | (v % 10));
}

// Declared ahead because the update functions call these handlers directly, and the handlers in
// turn call update functions.
void ciacore_intta(CLOCK offset, void *data);
void ciacore_inttb(CLOCK offset, void *data);

// Counts underflows up to rclk without serving alarms. Only the parity of the count matters to the
// toggle: tat = 1 and n = 3 gives (1 + 3) & 1 = 0.
void cia_do_update_ta(cia_context_t *cia, CLOCK rclk)
{
    int n = ciat_update(cia->ta, rclk);
    if (n > 0) {
        cia->irqflags |= 0x01;
        cia->tat = (cia->tat + static_cast<unsigned int>(n)) & 1;
    }
}

void cia_do_update_tb(cia_context_t *cia, CLOCK rclk)
{
    int n = ciat_update(cia->tb, rclk);
    if (n > 0) {
        cia->irqflags |= 0x02;
        cia->tbt = (cia->tbt + static_cast<unsigned int>(n)) & 1;
    }
}

/* Serves every timer alarm due by rclk, then counts the rest. */
void cia_update_ta(cia_context_t *cia, CLOCK rclk)
{
    // The offset makes the handler work at the alarm's own clock: it computes cpu_clk - (cpu_clk -
    // alarm clock). Late events thus keep their original cycle. The loop ends because the handler
    // acknowledges the alarm, which must move it on.
    while (ciat_alarm_clk(cia->ta) <= rclk) {
        ciacore_intta(cpu_clk(cia) - ciat_alarm_clk(cia->ta), cia);
    }
    cia_do_update_ta(cia, rclk);
}

// Leaves timer A alone. ciacore_intta relies on this, since cia_update_tb would call back into the
// timer A update while that is being served.
void cia_update_tb_only(cia_context_t *cia, CLOCK rclk)
{
    while (ciat_alarm_clk(cia->tb) <= rclk) {
        ciacore_inttb(cpu_clk(cia) - ciat_alarm_clk(cia->tb), cia);
    }
    cia_do_update_tb(cia, rclk);
}

void cia_update_tb(cia_context_t *cia, CLOCK rclk)
{
    // In cascade mode timer B is stepped from ciacore_intta, so timer A has to be brought to rclk
    // first or timer B would miss counts.
    if (crb_cascade(cia)) {
        cia_update_ta(cia, rclk);
    }
    cia_update_tb_only(cia, rclk);
}

/* Timer interrupts reach the output one cycle after the underflow. */
void cia_do_set_int(cia_context_t *cia, CLOCK rclk)
{
    // An ICR read in the cycle just before swallows the interrupt, except for a chip wired to NMI.
    // The flag itself stays in irqflags.
    if (cia->rdi == rclk - 1 && cia->irq_line != IK_NMI) {
        return;
    }
    // A flag raised in the very cycle of an ICR read does not raise the line either, because that
    // read returns and clears it.
    if ((cia->irqflags & icr_mask(cia) & 0x7f) && cia->rdi != rclk) {
        cia->cia_set_int_clk(cia, cia->irq_line, rclk + 1);
        if (cia->irq_line) {
            cia->irq_enabled = 1;
        }
        // Bit 7 records that an interrupt was signalled. ciacore_intta uses it to stop scheduling
        // alarms just for further interrupts.
        cia->irqflags |= 0x80;
    }
}

/* TOD alarm, FLAG and received bytes interrupt in the same cycle. */
void my_set_int(cia_context_t *cia, int bit)
{
    cia->irqflags |= bit;
    if (icr_mask(cia) & bit) {
        cia->irqflags |= 0x80;
        cia->cia_set_int_clk(cia, cia->irq_line, cpu_clk(cia));
        if (cia->irq_line) {
            cia->irq_enabled = 1;
        }
    }
}

// Compares tenths, seconds, minutes and hours as one block of four bytes, so the alarm matches on
// the exact tenth. It also runs after register writes, so setting the alarm to the current time of
// a running clock fires at once.
void check_ciatodalarm(cia_context_t *cia)
{
    if (!cia->todstopped && std::memcmp(cia->c_cia + CIA_TOD_TEN, cia->todalarm, 4) == 0) {
        my_set_int(cia, 0x04);
    }
}

BYTE port_a_value(const cia_context_t *cia)
{
    // Bits set as inputs read as 1: PRA = 0x05 with DDRA = 0x0f gives 0x05 | 0xf0 = 0xf5.
    return static_cast<BYTE>(cia->c_cia[CIA_PRA] | ~cia->c_cia[CIA_DDRA]);
}

/* PB6/PB7 show the timer outputs when enabled. */
BYTE timer_outputs(cia_context_t *cia, BYTE byte, CLOCK rclk)
{
    if (cra_pb6_out(cia)) {
        cia_update_ta(cia, rclk);
        bool on = cra_toggle(cia) ? cia->tat != 0 : ciat_is_underflow_clk(cia->ta);
        byte = static_cast<BYTE>((byte & 0xbf) | (on ? 0x40 : 0));
    }
    if (crb_pb7_out(cia)) {
        cia_update_tb(cia, rclk);
        bool on = crb_toggle(cia) ? cia->tbt != 0 : ciat_is_underflow_clk(cia->tb);
        byte = static_cast<BYTE>((byte & 0x7f) | (on ? 0x80 : 0));
    }
    return byte;
}

void store_port_a(cia_context_t *cia)
{
    BYTE value = port_a_value(cia);
    // The hook runs only on a change, and old_pa is replaced after the call, so the hook can still
    // see the previous value there.
    if (value != cia->old_pa) {
        cia->store_ciapa(cia, cpu_clk(cia), value);
        cia->old_pa = value;
    }
}

void store_port_b(cia_context_t *cia, CLOCK rclk)
{
    BYTE value = static_cast<BYTE>(cia->c_cia[CIA_PRB] | ~cia->c_cia[CIA_DDRB]);
    value = timer_outputs(cia, value, rclk);
    if (value != cia->old_pb) {
        cia->store_ciapb(cia, cpu_clk(cia), value);
        cia->old_pb = value;
    }
}

void ciacore_store_internal(cia_context_t *cia, WORD addr, BYTE byte)
{
    // Writes act on the timers as of the previous cycle, while the port hooks and the interrupt
    // check use the current one.
    CLOCK rclk = cpu_clk(cia) - 1;
    int reg = addr & 0x0f;

    switch (reg) {
        case CIA_PRA:
        case CIA_DDRA:
            cia->c_cia[reg] = byte;
            store_port_a(cia);
            break;
        case CIA_PRB:
        case CIA_DDRB:
            cia->c_cia[reg] = byte;
            store_port_b(cia, rclk);
            // Only access to the data register pulses PC; a write to DDRB can change the pins
            // without a handshake.
            if (reg == CIA_PRB) {
                cia->pulse_ciapc(cia, rclk);
            }
            break;
        case CIA_TAL:
            // Underflows up to rclk must be counted with the old latch before the new byte goes
            // in. The other timer register writes follow the same order.
            cia_update_ta(cia, rclk);
            ciat_set_latchlo(cia->ta, rclk, byte);
            break;
        case CIA_TAH:
            cia_update_ta(cia, rclk);
            ciat_set_latchhi(cia->ta, rclk, byte);
            break;
        case CIA_TBL:
            cia_update_tb(cia, rclk);
            ciat_set_latchlo(cia->tb, rclk, byte);
            break;
        case CIA_TBH:
            cia_update_tb(cia, rclk);
            ciat_set_latchhi(cia->tb, rclk, byte);
            break;
        case CIA_TOD_TEN:
        case CIA_TOD_SEC:
        case CIA_TOD_MIN:
        case CIA_TOD_HR:
            if (reg == CIA_TOD_HR) {
                byte &= 0x9f;
                /* 12 AM and 12 PM swap when the clock is written. */
                if ((byte & 0x1f) == 0x12 && !crb_tod_alarm(cia)) {
                    byte ^= 0x80;
                }
            }
            // CRB bit 7 routes the write to the alarm registers, which neither stops nor starts
            // the clock.
            if (crb_tod_alarm(cia)) {
                cia->todalarm[reg - CIA_TOD_TEN] = byte;
            } else {
                // Writing hours stops the clock and writing tenths starts it, so a program that
                // goes from hours down to tenths sets a consistent time.
                if (reg == CIA_TOD_TEN) {
                    cia->todstopped = 0;
                }
                if (reg == CIA_TOD_HR) {
                    cia->todstopped = 1;
                }
                cia->c_cia[reg] = byte;
            }
            check_ciatodalarm(cia);
            break;
        case CIA_SDR:
            cia->c_cia[CIA_SDR] = byte;
            // In output mode the byte waits in the register until a timer A underflow loads it
            // into the shifter. The alarm is needed because a free-running timer A may have none
            // scheduled.
            if (cra_sp_out(cia)) {
                cia->sdr_valid = 1;
                cia_update_ta(cia, rclk);
                ciat_set_alarm(cia->ta, rclk);
            }
            break;
        case CIA_ICR:
            cia_update_ta(cia, rclk);
            cia_update_tb(cia, rclk);
            // Bit 7 chooses between setting and clearing the mask bits given as 1: from mask 0x03,
            // writing 0x81 leaves 0x03 and writing 0x01 leaves 0x02.
            if (byte & 0x80) {
                cia->c_cia[CIA_ICR] |= byte & 0x7f;
            } else {
                cia->c_cia[CIA_ICR] &= ~(byte & 0x7f);
            }
            // A flag that was already pending when its mask bit is enabled raises the interrupt
            // now, without waiting for another event.
            if (cia->irqflags & icr_mask(cia) & 0x7f) {
                cia_do_set_int(cia, cpu_clk(cia));
            }
            // While masked, a free-running timer can be left without an alarm and be counted in
            // bulk later. Once its interrupt is enabled it needs an alarm again to fire on time.
            if (icr_mask(cia) & 0x01) {
                ciat_set_alarm(cia->ta, rclk);
            }
            if (icr_mask(cia) & 0x02) {
                ciat_set_alarm(cia->tb, rclk);
            }
            break;
        case CIA_CRA:
            // A 0 to 1 change of the stored start bit sets the toggle output high, so the test
            // must come before the register is overwritten.
            if ((byte & 0x01) && !cra_started(cia)) {
                cia->tat = 1;
            }
            cia_update_ta(cia, rclk);
            ciat_set_ctrl(cia->ta, rclk, byte);
            // Bit 4 is the force-load strobe. The timer receives it through ciat_set_ctrl, but it
            // is not stored and so reads back as 0.
            cia->c_cia[CIA_CRA] = byte & 0xef;
            break;
        case CIA_CRB:
            if ((byte & 0x01) && !(cia->c_cia[CIA_CRB] & 0x01)) {
                cia->tbt = 1;
            }
            // Both timers are settled under the old CRB, because the new value may switch
            // cascading on or off.
            cia_update_ta(cia, rclk);
            cia_update_tb(cia, rclk);
            // Timer B now depends on ciacore_intta running at each timer A underflow, hence the
            // alarm. Setting 0x20 for the timer alone keeps it from counting system cycles; the
            // stored register keeps the byte as written.
            if (byte & 0x40) {
                ciat_set_alarm(cia->ta, rclk);
                ciat_set_ctrl(cia->tb, rclk, byte | 0x20);
            } else {
                ciat_set_ctrl(cia->tb, rclk, byte);
            }
            cia->c_cia[CIA_CRB] = byte & 0xef;
            break;
        default:
            break;
    }
}

BYTE read_tod(cia_context_t *cia, int reg, bool peek)
{
    // While not latched, the latch is refreshed on each access, so the hours read that freezes it
    // captures all four registers at the same moment.
    if (!cia->todlatched) {
        std::memcpy(cia->todlatch, cia->c_cia + CIA_TOD_TEN, 4);
    }
    // A peek shows the running clock and must not change todlatched, or a monitor display would
    // disturb the program's read sequence.
    if (peek) {
        return cia->c_cia[reg];
    }
    // Reading tenths releases the latch, yet this read still returns the latched tenths and so
    // completes the frozen time.
    if (reg == CIA_TOD_TEN) {
        cia->todlatched = 0;
    }
    if (reg == CIA_TOD_HR) {
        cia->todlatched = 1;
    }
    return cia->todlatch[reg - CIA_TOD_TEN];
}

/* Registers that read alike for a read and a peek. */
BYTE read_common(cia_context_t *cia, int reg, CLOCK rclk)
{
    switch (reg) {
        case CIA_PRA:
            return cia->read_ciapa(cia);
        case CIA_DDRA:
        case CIA_DDRB:
            return cia->c_cia[reg];
        case CIA_TAL:
            cia_update_ta(cia, rclk);
            return static_cast<BYTE>(cia->ta->cnt & 0xff);
        case CIA_TAH:
            cia_update_ta(cia, rclk);
            return static_cast<BYTE>(cia->ta->cnt >> 8);
        case CIA_TBL:
            cia_update_tb(cia, rclk);
            return static_cast<BYTE>(cia->tb->cnt & 0xff);
        case CIA_TBH:
            cia_update_tb(cia, rclk);
            return static_cast<BYTE>(cia->tb->cnt >> 8);
        case CIA_SDR:
            // The hook runs before the register is read, so a byte it places there is the one
            // returned.
            cia->read_sdr(cia);
            return cia->c_cia[CIA_SDR];
        case CIA_CRA:
            cia_update_ta(cia, rclk);
            // Bit 0 comes from the timer, because a one-shot timer that stops by itself does not
            // change the stored register.
            return static_cast<BYTE>((cia->c_cia[CIA_CRA] & 0xfe)
                                     | (ciat_is_running(cia->ta) ? 1 : 0));
        case CIA_CRB:
            cia_update_tb(cia, rclk);
            return static_cast<BYTE>((cia->c_cia[CIA_CRB] & 0xfe)
                                     | (ciat_is_running(cia->tb) ? 1 : 0));
        default:
            return cia->c_cia[reg];
    }
}

/* Several reads at one CPU clock fall on successive cycles. */
CLOCK read_clock(cia_context_t *cia)
{
    // With the clock at 100, three reads in a row get cycles 100, 101 and 102; a read after the
    // clock has moved to 101 gets 101 again.
    CLOCK now = cpu_clk(cia);
    if (now > cia->read_clk) {
        cia->read_clk = now;
        cia->read_offset = 0;
        return now;
    }
    cia->read_offset++;
    return cia->read_clk + static_cast<CLOCK>(cia->read_offset);
}

void ciacore_intta(CLOCK offset, void *data)
{
    cia_context_t *cia = static_cast<cia_context_t *>(data);
    CLOCK rclk = cpu_clk(cia) - offset;

    cia_do_update_ta(cia, rclk);
    ciat_ack_alarm(cia->ta, rclk);

    // The alarm is renewed only while something needs each underflow: an enabled interrupt not yet
    // signalled, PB6, serial output or timer B's input. Otherwise ciat_update counts the
    // underflows later. A new consumer of underflows must be added to this condition.
    if (cra_free_running(cia)
        && (((icr_mask(cia) & 0x01) && !(cia->irqflags & 0x80)) || cra_pb6_out(cia)
            || cra_sp_out(cia) || crb_counts_ta(cia))) {
        ciat_set_alarm(cia->ta, rclk);
    }

    if (cra_sp_out(cia)) {
        // A byte lasts 14 underflows after loading. At the last one flag 0x08 is set and the
        // shifter is handed out.
        if (cia->sr_bits > 0) {
            cia->sr_bits--;
            if (cia->sr_bits == 0) {
                cia->irqflags |= 0x08;
                cia->store_sdr(cia, cia->shifter);
            }
        }
        // Checked after the countdown, so a waiting byte is loaded in the same underflow that
        // finishes the previous one. Clearing sdr_valid prevents sending it twice.
        if (cia->sr_bits == 0 && cia->sdr_valid) {
            cia->shifter = cia->c_cia[CIA_SDR];
            cia->sdr_valid = 0;
            cia->sr_bits = 14;
        }
    }

    // Timer B is settled up to this cycle before the extra step. Its underflow from that step is
    // picked up by a later timer B update or alarm.
    if (crb_cascade(cia)) {
        cia_update_tb_only(cia, rclk);
        ciat_single_step(cia->tb, rclk);
    }

    cia_do_set_int(cia, rclk);
}

void ciacore_inttb(CLOCK offset, void *data)
{
    cia_context_t *cia = static_cast<cia_context_t *>(data);
    CLOCK rclk = cpu_clk(cia) - offset;

    // Calls ciat_update directly instead of cia_do_update_tb, because the flag and toggle depend
    // on the ICR read test below.
    int n = ciat_update(cia->tb, rclk);
    /* An ICR read one cycle before loses the flag and the toggle. */
    if (n > 0 && cia->rdi != rclk - 1) {
        cia->irqflags |= 0x02;
        cia->tbt = (cia->tbt + static_cast<unsigned int>(n)) & 1;
    }
    ciat_ack_alarm(cia->tb, rclk);
    if (crb_free_running(cia) && (icr_mask(cia) & 0x02)) {
        ciat_set_alarm(cia->tb, rclk);
    }
    cia_do_set_int(cia, rclk);
}

/* Pin cycles per tenth: CRA bit 7 selects 50 Hz (5) or 60 Hz (6). */
inline int tod_divider(const cia_context_t *c) { return (c->c_cia[CIA_CRA] & 0x80) ? 5 : 6; }

/* The clock of the pin cycle after `from`, carrying the fractional part. */
CLOCK next_tod_tick(cia_context_t *cia, CLOCK from)
{
    // todticks is the whole number of cycles per pin cycle. The remainder accumulates and adds one
    // cycle when it reaches power_hz, so the tick rate does not drift. The accumulator stays below
    // power_hz.
    CLOCK next = from + static_cast<CLOCK>(cia->todticks);
    if (cia->tod_power_hz > 0) {
        cia->tod_rem_acc += cia->todticks_rem;
        if (cia->tod_rem_acc >= cia->tod_power_hz) {
            cia->tod_rem_acc -= cia->tod_power_hz;
            next++;
        }
    }
    return next;
}

void ciacore_inttod(CLOCK offset, void *data)
{
    (void)offset;
    cia_context_t *cia = static_cast<cia_context_t *>(data);

    /* The pin's cycles follow the power line, not the handling of this one. */
    cia->todclk = next_tod_tick(cia, cia->todclk);
    alarm_set(cia->tod_alarm, cia->todclk);

    /* The prescaler is held at 0 while the clock is stopped (assumed: a
       started clock shows its first tenth a full tenth later). */
    if (cia->todstopped) {
        cia->tod_prescaler = 0;
        return;
    }
    // With 50 Hz selected, four pin cycles return here and the fifth advances the tenths.
    if (++cia->tod_prescaler < tod_divider(cia)) {
        return;
    }
    cia->tod_prescaler = 0;

    BYTE *tod = cia->c_cia + CIA_TOD_TEN;
    int t = bcd_to_int(tod[0]) + 1;
    tod[0] = static_cast<BYTE>(t % 10);
    if (t > 9) {
        int s = bcd_to_int(tod[1]) + 1;
        tod[1] = int_to_bcd(s % 60);
        if (s > 59) {
            int m = bcd_to_int(tod[2]) + 1;
            tod[2] = int_to_bcd(m % 60);
            if (m > 59) {
                int h = tod[3] & 0x1f;
                int pm = tod[3] & 0x80;
                // Hours are BCD from 1 to 12 with PM in bit 7. The half-day flips going from 11 to
                // 12, not from 12 to 1: 11 PM is 0x91 and becomes 0x12, midnight. The step from
                // 0x09 needs its own case, as adding one would give 0x0a.
                if (h == 0x11) {
                    h = 0x12;
                    pm ^= 0x80;
                } else if (h == 0x12) {
                    h = 0x01;
                } else if (h == 0x09) {
                    h = 0x10;
                } else {
                    h = (h + 1) & 0x1f;
                }
                tod[3] = static_cast<BYTE>(pm | h);
            }
        }
    }
    check_ciatodalarm(cia);
}

void ciacore_clk_overflow_callback(CLOCK sub, void *data)
{
    cia_context_t *cia = static_cast<cia_context_t *>(data);

    if (!cia->enabled) {
        return;
    }
    // The CPU clock has already been lowered by sub here, while the timers still use the old
    // scale. Adding sub back lets them catch up before they are shifted.
    cia_update_ta(cia, cpu_clk(cia) + sub);
    cia_update_tb(cia, cpu_clk(cia) + sub);
    ciat_prevent_clock_overflow(cia->ta, sub);
    ciat_prevent_clock_overflow(cia->tb, sub);
    // Clamped at 0, so an old read time cannot wrap round to a huge clock value.
    cia->rdi = cia->rdi > sub ? cia->rdi - sub : 0;
    cia->read_clk = cia->read_clk > sub ? cia->read_clk - sub : 0;
    if (cia->todclk) {
        cia->todclk -= sub;
    }
}

alarm_t *new_alarm(cia_context_t *cia, alarm_context_t *ac, const char *suffix,
                   alarm_callback_t callback)
{
    char *name = lib_msprintf("%s%s", cia->myname, suffix);
    alarm_t *alarm = alarm_new(ac, name, callback, cia);
    lib_free(name);
    return alarm;
}

} // namespace

// Gives the log a harmless value until ciacore_init opens the real one, and resets the read
// bookkeeping.
void ciacore_setup_context(cia_context_t *cia_context)
{
    cia_context->last_read = 0;
    cia_context->log = LOG_DISCARD;
    cia_context->read_clk = 0;
    cia_context->read_offset = 0;
}

// Expects myname and clk_ptr to be filled in already. The alarms are created before ciat_init,
// which takes both the alarm and its name. The chip is not enabled here; ciacore_reset does that.
void ciacore_init(cia_context_t *cia_context, alarm_context_t *alarm_context,
                  interrupt_cpu_status_t *int_status, clk_guard_t *clk_guard)
{
    cia_context_t *cia = cia_context;

    cia->ta = static_cast<ciat_t *>(lib_calloc(1, sizeof(ciat_t)));
    cia->tb = static_cast<ciat_t *>(lib_calloc(1, sizeof(ciat_t)));
    ciat_init_table();

    cia->log = log_open(cia->myname);

    cia->ta_alarm = new_alarm(cia, alarm_context, "_TA", ciacore_intta);
    cia->tb_alarm = new_alarm(cia, alarm_context, "_TB", ciacore_inttb);
    cia->tod_alarm = new_alarm(cia, alarm_context, "_TOD", ciacore_inttod);

    cia->int_num = static_cast<unsigned int>(interrupt_cpu_status_int_new(int_status, cia->myname));
    clk_guard_add_callback(clk_guard, ciacore_clk_overflow_callback, cia);

    ciat_init(cia->ta, cia->ta_alarm->name, cpu_clk(cia), cia->ta_alarm);
    ciat_init(cia->tb, cia->tb_alarm->name, cpu_clk(cia), cia->tb_alarm);
}

void ciacore_reset(cia_context_t *cia_context)
{
    cia_context_t *cia = cia_context;
    CLOCK now = cpu_clk(cia);

    std::memset(cia->c_cia, 0, sizeof(cia->c_cia));
    cia->rdi = 0;
    cia->sr_bits = 0;
    cia->read_clk = 0;
    ciat_reset(cia->ta, now);
    ciat_reset(cia->tb, now);

    cia->c_cia[CIA_TOD_HR] = 1;
    // The clock reads one hour and stands still until a program writes the tenths register.
    cia->todstopped = 1;
    cia->todlatched = 0;
    std::memset(cia->todalarm, 0, sizeof(cia->todalarm));
    std::memset(cia->todlatch, 0, sizeof(cia->todlatch));
    cia->sdr_valid = 0;

    cia->tod_rem_acc = 0;
    cia->tod_prescaler = 0;
    // Uses todticks, so ciacore_set_tod_input must have run before; with zero ticks the alarm
    // would not advance.
    cia->todclk = next_tod_tick(cia, now);
    alarm_set(cia->tod_alarm, cia->todclk);

    cia->irqflags = 0;
    cia->irq_enabled = 0;
    cia->cia_set_int_clk(cia, 0, now);
    // With both direction registers cleared, all pins read as 1, so 0xff matches the port values
    // after a reset.
    cia->old_pa = 0xff;
    cia->old_pb = 0xff;

    cia->do_reset_cia(cia);
    cia->enabled = 1;
}

// Clearing enabled also makes the clock overflow callback skip this chip. ciacore_reset schedules
// the time-of-day alarm and enables it again.
void ciacore_disable(cia_context_t *cia_context)
{
    alarm_unset(cia_context->ta_alarm);
    alarm_unset(cia_context->tb_alarm);
    alarm_unset(cia_context->tod_alarm);
    cia_context->enabled = 0;
}

// The context owns prv, both timers and its name, and is freed last. Null is accepted; the
// caller's pointer is invalid afterwards.
void ciacore_shutdown(cia_context_t *cia_context)
{
    if (cia_context == nullptr) {
        return;
    }
    lib_free(cia_context->prv);
    lib_free(cia_context->ta);
    lib_free(cia_context->tb);
    lib_free(cia_context->myname);
    lib_free(cia_context);
}

void ciacore_store(cia_context_t *cia_context, WORD addr, BYTE byte)
{
    if (cia_context->pre_store != nullptr) {
        cia_context->pre_store(cia_context);
    }
    if (*cia_context->rmw_flag) {
        /* The double write of a read-modify-write: old value one cycle early. */
        (*cia_context->clk_ptr)--;
        // last_read is the value ciacore_read returned last, which is what the instruction writes
        // back first. The clock must be restored afterwards, since the CPU uses the same counter.
        ciacore_store_internal(cia_context, addr, cia_context->last_read);
        (*cia_context->clk_ptr)++;
    }
    ciacore_store_internal(cia_context, addr, byte);
}

BYTE ciacore_read(cia_context_t *cia_context, WORD addr)
{
    cia_context_t *cia = cia_context;
    int reg = addr & 0x0f;
    BYTE value;

    if (cia->pre_read != nullptr) {
        cia->pre_read(cia);
    }
    CLOCK rclk = read_clock(cia);

    switch (reg) {
        case CIA_PRB:
            value = cia->read_ciapb(cia);
            cia->pulse_ciapc(cia, rclk);
            value = timer_outputs(cia, value, rclk);
            break;
        case CIA_TOD_TEN:
        case CIA_TOD_SEC:
        case CIA_TOD_MIN:
        case CIA_TOD_HR:
            value = read_tod(cia, reg, false);
            break;
        case CIA_ICR:
            // Set before the timers are updated, so handlers run by that update see this read and
            // do not raise the line for an underflow in the same cycle. Its flag is still part of
            // the returned value.
            cia->rdi = rclk;
            cia_update_ta(cia, rclk);
            cia_update_tb(cia, rclk);
            cia->read_ciaicr(cia);
            // Clearing the flags lets the next underflow interrupt again, so the alarms that
            // ciacore_intta may have stopped renewing are scheduled anew.
            ciat_set_alarm(cia->ta, rclk);
            ciat_set_alarm(cia->tb, rclk);
            value = static_cast<BYTE>(cia->irqflags & 0xff);
            cia->irqflags = 0;
            cia->cia_set_int_clk(cia, 0, rclk + 1);
            cia->irq_enabled = 0;
            break;
        default:
            value = read_common(cia, reg, rclk);
            break;
    }
    cia->last_read = value;
    return value;
}

// Unlike ciacore_read, leaves the flags, rdi, last_read and the read clock untouched by the access
// itself. It still brings timers up to date, which can run their handlers and hooks.
BYTE ciacore_peek(cia_context_t *cia_context, WORD addr)
{
    cia_context_t *cia = cia_context;
    int reg = addr & 0x0f;

    if (cia->pre_peek != nullptr) {
        cia->pre_peek(cia);
    }
    CLOCK rclk = cpu_clk(cia);

    switch (reg) {
        case CIA_PRB:
            return timer_outputs(cia, cia->read_ciapb(cia), rclk);
        case CIA_TOD_TEN:
        case CIA_TOD_SEC:
        case CIA_TOD_MIN:
        case CIA_TOD_HR:
            return read_tod(cia, reg, true);
        case CIA_ICR:
            cia_update_ta(cia, rclk);
            cia_update_tb(cia, rclk);
            ciat_set_alarm(cia->ta, rclk);
            ciat_set_alarm(cia->tb, rclk);
            return static_cast<BYTE>(cia->irqflags & 0xff);
        default:
            return read_common(cia, reg, rclk);
    }
}

void ciacore_set_tod_input(cia_context_t *cia_context, long cycles_per_sec, int power_hz)
{
    if (cia_context == nullptr || cycles_per_sec <= 0 || power_hz <= 0) {
        return;
    }
    // For example, 985248 cycles at 50 Hz give 19704 ticks and remainder 48, so 48 of every 50 pin
    // cycles last 19705 cycles.
    cia_context->todticks = static_cast<int>(cycles_per_sec / power_hz);
    cia_context->todticks_rem = static_cast<int>(cycles_per_sec % power_hz);
    cia_context->tod_power_hz = power_hz;
    // A remainder carried over from a higher frequency could exceed the new divisor, so it is
    // dropped.
    if (cia_context->tod_rem_acc >= power_hz) {
        cia_context->tod_rem_acc = 0;
    }
}

void ciacore_set_flag(cia_context_t *cia_context)
{
    my_set_int(cia_context, 0x10);
}

void ciacore_set_sdr(cia_context_t *cia_context, BYTE data)
{
    // In output mode the register holds data to be sent, so an incoming byte is ignored without a
    // flag.
    if (cra_sp_out(cia_context)) {
        return;
    }
    cia_context->c_cia[CIA_SDR] = data;
    my_set_int(cia_context, 0x08);
}

namespace {

/* The "next TOD tick" field: bits 0-19 cycles to the next pin cycle, 20-22
   the prescaler, 23-28 the carried remainder (older files: the cycles only). */
constexpr DWORD TOD_DELTA_MASK = 0xfffff;

DWORD tod_field(const cia_context_t *cia, CLOCK now)
{
    // For example, 19704 cycles to go, prescaler 2 and remainder 48 pack to 0x18204cf8. The
    // remainder has six bits, which suffices for line frequencies up to 64 Hz.
    DWORD delta = static_cast<DWORD>(cia->todclk - now) & TOD_DELTA_MASK;
    return delta | (static_cast<DWORD>(cia->tod_prescaler & 7) << 20)
           | (static_cast<DWORD>(cia->tod_rem_acc & 0x3f) << 23);
}

/* Refuses a field this chip cannot have written. */
bool tod_field_valid(const cia_context_t *cia, DWORD field)
{
    DWORD delta = field & TOD_DELTA_MASK;
    DWORD prescaler = (field >> 20) & 7;
    DWORD rem = (field >> 23) & 0x3f;
    // One pin cycle lasts at most todticks + 1 cycles. The floor of 100000 admits longer waits, as
    // found in files that store cycles only.
    DWORD longest = static_cast<DWORD>(cia->todticks) + 1;
    if (longest < 100000) {
        longest = 100000;
    }
    // The prescaler restarts on reaching 5 or 6, so 5 is its highest stored value. The remainder
    // must stay below the line frequency for next_tod_tick to work.
    return (field >> 29) == 0 && delta <= longest && prescaler < 6
           && rem < static_cast<DWORD>(cia->tod_power_hz > 0 ? cia->tod_power_hz : 1);
}

} // namespace

int ciacore_snapshot_write_module(cia_context_t *cia_context, snapshot_t *s)
{
    cia_context_t *cia = cia_context;
    CLOCK now = cpu_clk(cia);

    // Settles both timers first, so counters, flags and toggles all describe the same cycle.
    cia_update_ta(cia, now);
    cia_update_tb(cia, now);

    snapshot_module_t *m = snapshot_module_create(s, cia->myname, CIA_DUMP_VER_MAJOR,
                                                  CIA_DUMP_VER_MINOR);
    if (m == nullptr) {
        return -1;
    }

    BYTE outputs = static_cast<BYTE>((cia->tbt ? 0x80 : 0) | (cia->tat ? 0x40 : 0)
                                     | (ciat_is_underflow_clk(cia->tb) ? 0x08 : 0)
                                     | (ciat_is_underflow_clk(cia->ta) ? 0x04 : 0));
    BYTE rdi_age = 0;
    // An age below 121 is stored with 128 added, keeping 0 free for no recent read: three cycles
    // ago is stored as 131, and the reader computes now + 128 - 131.
    if (cia->rdi != 0 && now - cia->rdi < 121) {
        rdi_age = static_cast<BYTE>((now - cia->rdi + 128) & 0xff);
    }
    BYTE tod_state = static_cast<BYTE>((cia->todstopped ? 2 : 0) | (cia->todlatched ? 1 : 0));
    int ver = CIA_DUMP_VER_MAJOR * 256 + CIA_DUMP_VER_MINOR;

    int bad = 0;
    // The order of these writes is the file format and must match ciacore_snapshot_read_module.
    // Errors are gathered and tested once at the end.
    bad |= snapshot_module_write_byte_array(m, cia->c_cia, 4);
    bad |= snapshot_module_write_word(m, cia->ta->cnt);
    bad |= snapshot_module_write_word(m, cia->tb->cnt);
    // Eight registers from tenths to CRB, including the interrupt mask. The timer registers are
    // left out because counters and latches are saved separately.
    bad |= snapshot_module_write_byte_array(m, cia->c_cia + CIA_TOD_TEN, 8);
    bad |= snapshot_module_write_word(m, cia->ta->latch);
    bad |= snapshot_module_write_word(m, cia->tb->latch);
    bad |= snapshot_module_write_byte(m, static_cast<BYTE>(cia->irqflags & 0xff));
    bad |= snapshot_module_write_byte(m, outputs);
    bad |= snapshot_module_write_byte(m, static_cast<BYTE>(cia->sr_bits));
    bad |= snapshot_module_write_byte_array(m, cia->todalarm, 4);
    bad |= snapshot_module_write_byte(m, rdi_age);
    bad |= snapshot_module_write_byte(m, tod_state);
    bad |= snapshot_module_write_byte_array(m, cia->todlatch, 4);
    bad |= snapshot_module_write_dword(m, tod_field(cia, now));
    bad |= ciat_save_snapshot(cia->ta, now, m, ver);
    bad |= ciat_save_snapshot(cia->tb, now, m, ver);
    bad |= snapshot_module_write_byte(m, cia->shifter);
    bad |= snapshot_module_write_byte(m, static_cast<BYTE>(cia->sdr_valid));
    bad |= snapshot_module_write_byte(m, cia->irq_enabled);

    if (bad) {
        snapshot_module_close(m);
        return -1;
    }
    return snapshot_module_close(m);
}

int ciacore_snapshot_read_module(cia_context_t *cia_context, snapshot_t *s)
{
    cia_context_t *cia = cia_context;
    BYTE vmajor = 0;
    BYTE vminor = 0;

    snapshot_module_t *m = snapshot_module_open(s, cia->myname, &vmajor, &vminor);
    if (m == nullptr) {
        return -1;
    }
    if (vmajor != CIA_DUMP_VER_MAJOR) {
        log_error(cia->log, "Snapshot module version (%d.%d) newer than %d.%d.", vmajor, vminor,
                  CIA_DUMP_VER_MAJOR, CIA_DUMP_VER_MINOR);
        snapshot_module_close(m);
        return -1;
    }

    CLOCK now = cpu_clk(cia);
    // Starts from a known state and stops both timers. The time-of-day alarm is removed until its
    // clock is restored, so each later exit has to set it again.
    ciacore_reset(cia);
    ciat_set_ctrl(cia->ta, now, 0);
    ciat_set_ctrl(cia->tb, now, 0);
    alarm_unset(cia->tod_alarm);

    /* A short module leaves the later fields as the reset left them. */
    snapshot_module_read_byte_array(m, cia->c_cia, 4);

    BYTE pa = port_a_value(cia);
    // The complement makes every bit differ from the restored value, so a hook that compares with
    // old_pa sees the whole port as changed.
    cia->old_pa = static_cast<BYTE>(~pa);
    cia->undump_ciapa(cia, now, pa);
    cia->old_pa = pa;
    BYTE pb = static_cast<BYTE>(cia->c_cia[CIA_PRB] | ~cia->c_cia[CIA_DDRB]);
    cia->old_pb = static_cast<BYTE>(~pb);
    cia->undump_ciapb(cia, now, pb);
    cia->old_pb = pb;

    // Current values serve as defaults, because the reads below do not stop at a failure.
    WORD ta_cnt = cia->ta->cnt;
    WORD tb_cnt = cia->tb->cnt;
    WORD ta_latch = cia->ta->latch;
    WORD tb_latch = cia->tb->latch;
    BYTE byte = 0;

    snapshot_module_read_word(m, &ta_cnt);
    snapshot_module_read_word(m, &tb_cnt);
    snapshot_module_read_byte_array(m, cia->c_cia + CIA_TOD_TEN, 8);
    snapshot_module_read_word(m, &ta_latch);
    snapshot_module_read_word(m, &tb_latch);
    if (snapshot_module_read_byte(m, &byte) == 0) {
        cia->irqflags = byte;
    }
    if (snapshot_module_read_byte(m, &byte) == 0) {
        cia->tbt = (byte & 0x80) ? 1 : 0;
        cia->tat = (byte & 0x40) ? 1 : 0;
    }
    if (snapshot_module_read_byte(m, &byte) == 0) {
        cia->sr_bits = byte;
    }
    snapshot_module_read_byte_array(m, cia->todalarm, 4);
    if (snapshot_module_read_byte(m, &byte) == 0) {
        cia->rdi = byte == 0 ? 0 : now + 128 - byte;
    }
    if (snapshot_module_read_byte(m, &byte) == 0) {
        cia->todlatched = (byte & 1) ? 1 : 0;
        cia->todstopped = (byte & 2) ? 1 : 0;
    }
    snapshot_module_read_byte_array(m, cia->todlatch, 4);
    // The default is the reset state's own field, so a module that ends early passes the check and
    // keeps the reset timing.
    DWORD dw = tod_field(cia, now);
    snapshot_module_read_dword(m, &dw);
    if (!tod_field_valid(cia, dw)) {
        log_error(cia->log, "TOD state out of range in snapshot.");
        snapshot_module_close(m);
        // todclk still holds the value from the reset, so the clock keeps ticking after a refusal.
        // Registers and ports already loaded stay loaded.
        alarm_set(cia->tod_alarm, cia->todclk);
        return -1;
    }
    cia->todclk = now + (dw & TOD_DELTA_MASK);
    cia->tod_prescaler = static_cast<int>((dw >> 20) & 7);
    cia->tod_rem_acc = static_cast<int>((dw >> 23) & 0x3f);
    alarm_set(cia->tod_alarm, cia->todclk);

    int ver = vmajor * 256 + vminor;
    // Comes after the control registers are loaded, as it needs CRA, and at the same place in the
    // module where the writer saves the timers.
    ciat_load_snapshot(cia->ta, now, ta_cnt, ta_latch, cia->c_cia[CIA_CRA], m, ver);
    /* Timer B counting timer A underflows never counts system cycles. */
    BYTE crb = cia->c_cia[CIA_CRB];
    if (crb & 0x40) {
        crb |= 0x20;
    }
    ciat_load_snapshot(cia->tb, now, tb_cnt, tb_latch, crb, m, ver);

    if (vminor > 1) {
        snapshot_module_read_byte(m, &cia->shifter);
        if (snapshot_module_read_byte(m, &byte) == 0) {
            cia->sdr_valid = byte;
        }
    }
    if (snapshot_module_read_byte(m, &byte) == 0) {
        cia->irq_enabled = byte;
    } else {
        cia->irq_enabled = (cia->c_cia[CIA_ICR] & 0x80) ? 1 : 0;
    }
    // Restores the line to its saved state through a separate hook instead of raising a new
    // interrupt.
    cia->cia_restore_int(cia, cia->irq_enabled ? cia->irq_line : 0);

    return snapshot_module_close(m) < 0 ? -1 : 0;
}
