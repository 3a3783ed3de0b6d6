/*
 * viacore.cc - machine-independent 6522 VIA core.
 *
 * Timer 1 runs latch, ..., 0, $FFFF (interrupt), latch, ...: a period of
 * latch + 2 cycles, computed from tau, the clock of its current or next
 * $FFFF.  Timer 2 counts down through $FFFF without reloading.
 */
#include "core/viacore.h"

#include <cstdint>

#include "alarm.h"
#include "clkguard.h"
#include "interrupt.h"
#include "lib.h"
#include "snapshot.h"

// Emulates a 6522 whose timers are computed from reference clocks on access instead of being
// counted cycle by cycle. tau and tbu give the counter values, while tai and tbi hold the moments
// of pending interrupts, 0 meaning none, and are mirrored by two alarms. Accesses to the timer and
// control registers first run overdue timer interrupts, so that flags and counters agree. Flags
// gather in ifr, and update_int turns them into the interrupt output. Setup comes before init, and
// a reset must follow before the clock overflow callback takes effect.
#define VIA_DUMP_VER_MAJOR 1
#define VIA_DUMP_VER_MINOR 0

namespace {

inline CLOCK cpu_clk(const via_context_t *v) { return *v->clk_ptr; }
inline BYTE pcr(const via_context_t *v) { return v->via[VIA_PCR]; }
inline BYTE acr(const via_context_t *v) { return v->via[VIA_ACR]; }
inline bool t1_free_running(const via_context_t *v) { return acr(v) & 0x40; }
inline bool pb7_output(const via_context_t *v) { return acr(v) & 0x80; }
/* CA2/CB2 as independent interrupt inputs: reading or writing the port
   leaves their flag alone. */
inline bool ca2_independent(const via_context_t *v) { return (pcr(v) & 0x0a) == 0x02; }
inline bool cb2_independent(const via_context_t *v) { return (pcr(v) & 0xa0) == 0x20; }
inline bool ca2_handshake_out(const via_context_t *v) { return (pcr(v) & 0x0c) == 0x08; }
inline bool cb2_handshake_out(const via_context_t *v) { return (pcr(v) & 0xc0) == 0x80; }

// At least 2 even with a zero latch, so dividing by it is defined.
inline uint64_t t1_period(const via_context_t *v) { return static_cast<uint64_t>(v->tal) + 2; }

// The output is asserted while a flag is both set and enabled. clk is the moment of the change,
// which lies before the CPU clock when a timer alarm is served late.
void update_int(via_context_t *v, CLOCK clk)
{
    v->set_int(v, v->int_num, (v->ier & v->ifr & 0x7f) ? v->irq_line : 0, clk);
}

// Up to tau the counter runs down to $FFFF; after that it repeats with the period. With tal = 3
// and tau = 10, clock 9 reads 0, 10 reads $FFFF, 11 reads 3, 14 reads 0 and 15 reads $FFFF again.
WORD t1_counter(const via_context_t *v, CLOCK c)
{
    if (c < v->tau + 1) {
        return static_cast<WORD>(v->tau - c - 1);
    }
    uint64_t since = static_cast<uint64_t>(c - v->tau - 1);
    return static_cast<WORD>(v->tal - since % t1_period(v));
}

// The cast makes the counter wrap modulo 65536, which is how it carries on through $FFFF. With tbu
// = 108, clock 101 reads 5, 106 reads 0 and 107 reads $FFFF.
WORD t2_counter(const via_context_t *v, CLOCK c)
{
    return static_cast<WORD>(v->tbu - c - 2);
}

/* Brings the PB7 state to clock r and takes the written latch into tal. */
void update_pb7(via_context_t *v, CLOCK r)
{
    v->pb7x = 0;
    v->pb7xx = 0;
    if (r > v->tau) {
        uint64_t period = t1_period(v);
        uint64_t since = static_cast<uint64_t>(r - v->tau);
        // Counts the underflows from tau up to, but not including, r. With tal = 3, tau = 10 and r
        // = 17 those are clocks 10 and 15: (3 + 1 + 7) / 5 = 2.
        uint64_t n = (v->tal + 1 + since) / period;
        // In one-shot mode pb7o holds PB7 high once the timer has run out, until T1CH is written
        // or an ACR change clears it. pb7sx takes an underflow that fell on the last ACR write off
        // the count.
        if (!t1_free_running(v)) {
            if (static_cast<int64_t>(n) - v->pb7sx > 1 || v->pb7 == 0) {
                v->pb7o = 1;
                v->pb7sx = 0;
            }
        }
        // Each underflow toggles PB7, so only an odd count changes it.
        v->pb7 ^= static_cast<int>(n & 1);
        // m is the number of cycles since the one after the last passed underflow, and tau moves
        // to the next underflow at or after r. In the example above m = 6 % 5 = 1 and tau = 17 + 4
        // - 1 = 20.
        uint64_t m = (since - 1) % period;
        v->tau = static_cast<CLOCK>(r + v->tal + 1 - m);
        if (m == 0) {
            v->pb7xx = 1;
        }
    }
    // An underflow exactly at r is not yet counted in pb7. pb7x marks it, and pb7_bit applies the
    // toggle for this one cycle.
    if (r == v->tau) {
        v->pb7x = 1;
    }
    // Taken last, because the periods that have passed ran with the old latch. Callers store the
    // new latch bytes first and rely on this order.
    v->tal = v->via[VIA_T1LL] + 256u * v->via[VIA_T1LH];
}

BYTE pb7_bit(const via_context_t *v)
{
    return (v->pb7o | (v->pb7 ^ v->pb7x)) ? 0x80 : 0x00;
}

// offset is how many cycles late the call comes, so rclk is the true underflow moment.
// Free-running mode schedules the next underflow from tai and not from the current clock, so
// lateness does not add up.
void viacore_intt1(CLOCK offset, void *data)
{
    via_context_t *v = static_cast<via_context_t *>(data);
    CLOCK rclk = cpu_clk(v) - offset;

    if (t1_free_running(v)) {
        v->tai += v->tal + 2;
        alarm_set(v->t1_alarm, v->tai);
    } else {
        alarm_unset(v->t1_alarm);
        v->tai = 0;
    }
    v->ifr |= 0x40;
    update_int(v, rclk);
}

// Timer 2 interrupts once per write of T2CH: the alarm is removed here although the counter goes
// on.
void viacore_intt2(CLOCK offset, void *data)
{
    via_context_t *v = static_cast<via_context_t *>(data);
    CLOCK rclk = cpu_clk(v) - offset;

    alarm_unset(v->t2_alarm);
    v->tbi = 0;
    v->ifr |= 0x20;
    update_int(v, rclk);
}

/* Timer interrupts whose moment is before `limit` (or at it, when
   `inclusive`) run before a register is touched. */
void serve_overdue(via_context_t *v, bool inclusive)
{
    CLOCK now = cpu_clk(v);
    // Several free-running periods may have passed, so this loops until tai has caught up; a
    // one-shot timer ends it by setting tai to 0. Timer 2 needs a single test, since its handler
    // clears tbi.
    while (v->tai != 0 && (v->tai < now || (inclusive && v->tai == now))) {
        viacore_intt1(now - v->tai, v);
    }
    if (v->tbi != 0 && (v->tbi < now || (inclusive && v->tbi == now))) {
        viacore_intt2(now - v->tbi, v);
    }
}

/* Moves the timer references forward by whole periods so that clock
   arithmetic stays small; the counters and the PB7 state read the same. */
void carry_references(via_context_t *v, CLOCK now)
{
    uint64_t period = t1_period(v);
    if (now > v->tau) {
        uint64_t k = static_cast<uint64_t>(now - v->tau) / period;
        /* keep at least three periods behind (PB7 one-shot bookkeeping
           counts them) and an even number of them (PB7 toggle parity) */
        if (k >= 5) {
            // For example k = 8 becomes 5 and then 4, leaving four periods behind, and k = 5
            // becomes 2, leaving three.
            k = (k - 3) & ~static_cast<uint64_t>(1);
            v->tau = static_cast<CLOCK>(v->tau + k * period);
        }
    }
    if (now > v->tbu) {
        // The timer 2 counter is read modulo 65536, so moving tbu by whole multiples of that does
        // not change it.
        CLOCK k = (now - v->tbu) >> 16;
        v->tbu += k << 16;
    }
}

void viacore_clk_overflow_callback(CLOCK sub, void *data)
{
    via_context_t *v = static_cast<via_context_t *>(data);
    if (!v->enabled) {
        return;
    }
    // The references are still on the scale from before the subtraction, so sub is added to the
    // clock to compare them. They must be carried forward before sub is taken off.
    carry_references(v, cpu_clk(v) + sub);
    v->tau -= sub;
    v->tbu -= sub;
    // Zero means that no interrupt is pending and has to stay zero.
    if (v->tai) {
        v->tai -= sub;
    }
    if (v->tbi) {
        v->tbi -= sub;
    }
    // Has to follow the clock down, otherwise read_clock would take new reads for repeats of an
    // old one. It stops at 0 instead of wrapping.
    v->read_clk = v->read_clk > sub ? v->read_clk - sub : 0;
}

// Input bits go out as 1. oldpa is updated after the callback, which receives both the new and the
// previous value.
void store_port_a(via_context_t *v, WORD addr)
{
    BYTE value = static_cast<BYTE>(v->via[VIA_PRA] | ~v->via[VIA_DDRA]);
    v->store_pra(v, value, v->oldpa, addr);
    v->oldpa = value;
}

void store_port_b(via_context_t *v, WORD addr)
{
    BYTE value = static_cast<BYTE>(v->via[VIA_PRB] | ~v->via[VIA_DDRB]);
    v->store_prb(v, value, v->oldpb, addr);
    v->oldpb = value;
}

void store_acr(via_context_t *v, BYTE byte, CLOCK rclk)
{
    BYTE old = acr(v);
    // Has to run while ACR still holds the old mode, because the cycles up to now were counted
    // under it.
    update_pb7(v, rclk);
    if (((old ^ byte) & 0x80) && (byte & 0x80)) {
        // Turning on the PB7 output makes the bit start high: pb7 ^ pb7x is 1 whether or not this
        // is an underflow cycle.
        v->pb7 = v->pb7x ^ 1;
    }
    if ((old ^ byte) & 0x40) {
        v->pb7 ^= v->pb7sx;
        // Entering free-running mode on an underflow cycle or the one after it: a nonzero latch
        // keeps PB7 high through pb7o, a zero latch releases it.
        if ((byte & 0x40) && (v->pb7x || v->pb7xx)) {
            if (v->tal) {
                v->pb7o = 1;
            } else {
                v->pb7o = 0;
                if ((old & 0x80) && v->pb7x && !v->pb7xx) {
                    v->pb7 ^= 1;
                }
            }
        }
    }
    // Remembers whether this write met an underflow; update_pb7 and the next mode change correct
    // for it.
    v->pb7sx = v->pb7x;
    v->via[VIA_ACR] = byte;
    v->store_acr(v, byte);
}

void viacore_store_internal(via_context_t *v, WORD addr, BYTE byte)
{
    // Timer arithmetic uses the clock less write_offset, while interrupt updates in this function
    // use the plain CPU clock.
    CLOCK rclk = cpu_clk(v) - static_cast<CLOCK>(v->write_offset);
    int reg = addr & 0x0f;

    // A flag that was due before this cycle must be set first. Otherwise a write that clears it
    // would be undone by the late alarm.
    if (reg >= VIA_T1CL && reg <= VIA_IER) {
        serve_overdue(v, false);
    }

    switch (reg) {
        case VIA_PRB:
            // Accessing port B acknowledges CB1, and CB2 too unless it is an independent input.
            v->ifr &= ~0x10;
            if (!cb2_independent(v)) {
                v->ifr &= ~0x08;
            }
            if (cb2_handshake_out(v)) {
                v->cb2_state = 0;
                v->set_cb2(v, 0);
            }
            if (v->ier & 0x18) {
                update_int(v, cpu_clk(v));
            }
            v->via[VIA_PRB] = byte;
            store_port_b(v, static_cast<WORD>(reg));
            break;
        case VIA_DDRB:
            v->via[VIA_DDRB] = byte;
            store_port_b(v, static_cast<WORD>(reg));
            break;
        case VIA_PRA:
            v->ifr &= ~0x02;
            if (!ca2_independent(v)) {
                v->ifr &= ~0x01;
            }
            if (ca2_handshake_out(v)) {
                v->ca2_state = 0;
                v->set_ca2(v, 0);
            }
            if (v->ier & 0x03) {
                update_int(v, cpu_clk(v));
            }
            [[fallthrough]];
        case VIA_PRA_NHS:
            // The register exists at two addresses, with and without handshake, and both copies
            // are kept equal.
            v->via[VIA_PRA_NHS] = byte;
            v->via[VIA_PRA] = byte;
            store_port_a(v, VIA_PRA);
            break;
        case VIA_DDRA:
            v->via[VIA_DDRA] = byte;
            store_port_a(v, VIA_DDRA);
            break;
        case VIA_T1CL:
        case VIA_T1LL:
            // Only the latch changes here. The running count keeps its tau, and the new value
            // counts from the next reload.
            v->via[VIA_T1LL] = byte;
            update_pb7(v, rclk);
            break;
        case VIA_T1LH:
            v->via[VIA_T1LH] = byte;
            update_pb7(v, rclk);
            v->ifr &= ~0x40;
            update_int(v, cpu_clk(v));
            break;
        case VIA_T1CH:
            v->via[VIA_T1LH] = byte;
            update_pb7(v, rclk);
            // Starts the count: with the latch at 3 and rclk = 100, tau is 105, so the counter
            // reads 3 at clock 101 and $FFFF at 105. update_pb7 must come first, because it loads
            // the new latch into tal.
            v->tau = rclk + 2 + v->tal;
            v->tai = v->tau;
            alarm_set(v->t1_alarm, v->tai);
            // PB7 goes low for the length of the count and rises at the underflow.
            v->pb7 = 0;
            v->pb7o = 0;
            v->ifr &= ~0x40;
            update_int(v, cpu_clk(v));
            break;
        case VIA_T2CL:
            v->via[VIA_T2CL] = byte;
            v->tbl = v->via[VIA_T2CL] + 256u * v->via[VIA_T2CH];
            v->store_t2l(v, byte);
            break;
        case VIA_T2CH:
            v->via[VIA_T2CH] = byte;
            v->tbl = v->via[VIA_T2CL] + 256u * byte;
            // tbi lies one cycle before tbu, because t2_counter reads $FFFF at tbu - 1. With tbl =
            // 5 and rclk = 100, tbu is 108 and the interrupt comes at 107.
            v->tbu = rclk + 3 + v->tbl;
            v->tbi = rclk + 2 + v->tbl;
            alarm_set(v->t2_alarm, v->tbi);
            v->ifr &= ~0x20;
            update_int(v, cpu_clk(v));
            break;
        case VIA_SR:
            v->via[VIA_SR] = byte;
            v->store_sr(v, byte);
            break;
        case VIA_ACR:
            store_acr(v, byte, rclk);
            break;
        case VIA_PCR:
            /* CA2/CB2 manual output low: mode 110; every other mode leaves them high */
            v->ca2_state = (byte & 0x0e) == 0x0c ? 0 : 1;
            v->set_ca2(v, v->ca2_state);
            v->cb2_state = (byte & 0xe0) == 0xc0 ? 0 : 1;
            v->set_cb2(v, v->cb2_state);
            // The callback runs before the register changes, so via[VIA_PCR] still holds the old
            // mode there. ACR is handled the other way round.
            v->store_pcr(v, byte, static_cast<WORD>(reg));
            v->via[VIA_PCR] = byte;
            break;
        case VIA_IFR:
            // Writing a 1 clears that flag: 0x40 acknowledges timer 1 and leaves the others.
            v->ifr &= ~byte;
            update_int(v, cpu_clk(v));
            break;
        case VIA_IER:
            // Bit 7 chooses between setting and clearing the named bits: 0xc0 enables the timer 1
            // interrupt, 0x40 disables it, and bits written as 0 stay as they are.
            if (byte & 0x80) {
                v->ier |= byte & 0x7f;
            } else {
                v->ier &= ~byte;
            }
            update_int(v, cpu_clk(v));
            break;
        default:
            break;
    }
}

// Repeated reads at an unchanged CPU clock each see one cycle more: three reads at clock 50 return
// 50, 51 and 52. A later clock starts afresh.
CLOCK read_clock(via_context_t *v)
{
    CLOCK now = cpu_clk(v);
    if (now > v->read_clk) {
        v->read_clk = now;
        v->read_offset = 0;
        return now;
    }
    v->read_offset++;
    return v->read_clk + static_cast<CLOCK>(v->read_offset);
}

BYTE read_port_b(via_context_t *v, CLOCK rclk, bool side_effects)
{
    BYTE input = v->read_prb(v);
    if (side_effects) {
        v->ilb = input;
    }
    // Output bits come from the register and input bits from the pins: input 0xa5, DDRB 0x0f and
    // PRB 0x03 give 0xa3. With the timer output enabled, bit 7 is replaced whatever DDRB says.
    BYTE value = static_cast<BYTE>((input & ~v->via[VIA_DDRB]) | (v->via[VIA_PRB] & v->via[VIA_DDRB]));
    if (pb7_output(v)) {
        update_pb7(v, rclk);
        value = static_cast<BYTE>((value & 0x7f) | pb7_bit(v));
    }
    return value;
}

BYTE read_register(via_context_t *v, int reg, CLOCK rclk)
{
    switch (reg) {
        case VIA_PRB:
            v->ifr &= ~0x10;
            if (!cb2_independent(v)) {
                v->ifr &= ~0x08;
            }
            if (v->ier & 0x18) {
                update_int(v, cpu_clk(v));
            }
            return read_port_b(v, rclk, true);
        case VIA_PRA:
            v->ifr &= ~0x02;
            if (!ca2_independent(v)) {
                v->ifr &= ~0x01;
            }
            // CA2 is pulled low by the access; in mode 100 the active CA1 edge in viacore_signal
            // raises it again.
            if (ca2_handshake_out(v)) {
                v->ca2_state = 0;
                v->set_ca2(v, 0);
            }
            if (v->ier & 0x03) {
                update_int(v, cpu_clk(v));
            }
            [[fallthrough]];
        case VIA_PRA_NHS:
            v->ila = v->read_pra(v, static_cast<WORD>(reg));
            return v->ila;
        case VIA_T1CL:
            // Reading the low byte acknowledges the timer; reading the high byte does not.
            v->ifr &= ~0x40;
            update_int(v, cpu_clk(v));
            return static_cast<BYTE>(t1_counter(v, rclk) & 0xff);
        case VIA_T1CH:
            return static_cast<BYTE>(t1_counter(v, rclk) >> 8);
        case VIA_T2CL:
            v->ifr &= ~0x20;
            update_int(v, cpu_clk(v));
            return static_cast<BYTE>(t2_counter(v, rclk) & 0xff);
        case VIA_T2CH:
            return static_cast<BYTE>(t2_counter(v, rclk) >> 8);
        case VIA_IFR:
            // Bit 7 is computed on reading: the timer 1 flag reads 0xc0 when its interrupt is
            // enabled and 0x40 when it is not.
            return static_cast<BYTE>((v->ifr & 0xff) | ((v->ifr & v->ier & 0x7f) ? 0x80 : 0));
        case VIA_IER:
            return static_cast<BYTE>((v->ier & 0x7f) | 0x80);
        default:
            return v->via[reg];
    }
}

} // namespace

// Must run before init, which opens a log only if it finds LOG_DISCARD. The null alternative names
// keep the snapshot reader from trying them.
void viacore_setup_context(via_context_t *via_context)
{
    via_context->write_offset = 1;
    via_context->log = LOG_DISCARD;
    via_context->my_module_name_alt1 = nullptr;
    via_context->my_module_name_alt2 = nullptr;
    via_context->read_clk = 0;
    via_context->read_offset = 0;
    via_context->last_read = 0;
}

void viacore_init(via_context_t *via_context, alarm_context_t *alarm_context,
                  interrupt_cpu_status_t *int_status, clk_guard_t *clk_guard)
{
    via_context_t *v = via_context;

    if (v->log == LOG_DISCARD) {
        v->log = log_open(v->my_module_name);
    }
    char *name = lib_msprintf("%sT1", v->myname);
    v->t1_alarm = alarm_new(alarm_context, name, viacore_intt1, v);
    lib_free(name);
    name = lib_msprintf("%sT2", v->myname);
    v->t2_alarm = alarm_new(alarm_context, name, viacore_intt2, v);
    lib_free(name);

    v->int_num = static_cast<unsigned int>(interrupt_cpu_status_int_new(int_status, v->myname));
    clk_guard_add_callback(clk_guard, viacore_clk_overflow_callback, v);
}

void viacore_reset(via_context_t *via_context)
{
    via_context_t *v = via_context;
    CLOCK now = cpu_clk(v);

    for (int i = 0; i < 16; i++) {
        // The timer registers start at 0xff, the shift register keeps its contents and the rest is
        // cleared. Both ports are then all inputs, which is why oldpa and oldpb become 0xff.
        if (i >= VIA_T1CL && i <= VIA_T2CH) {
            v->via[i] = 0xff;
        } else if (i != VIA_SR) {
            v->via[i] = 0;
        }
    }
    v->tal = 0xffff;
    v->tbl = 0xffff;
    v->tau = now;
    v->tbu = now;
    v->tai = 0;
    v->tbi = 0;
    v->read_clk = 0;
    v->ier = 0;
    v->ifr = 0;
    v->pb7 = v->pb7x = v->pb7o = v->pb7xx = v->pb7sx = 0;
    alarm_unset(v->t1_alarm);
    alarm_unset(v->t2_alarm);
    // With ier and ifr cleared this releases the interrupt output.
    update_int(v, now);
    v->oldpa = 0xff;
    v->oldpb = 0xff;
    v->ca2_state = 1;
    v->cb2_state = 1;
    v->set_ca2(v, 1);
    v->set_cb2(v, 1);
    if (v->reset != nullptr) {
        v->reset(v);
    }
    v->enabled = 1;
}

void viacore_disable(via_context_t *via_context)
{
    alarm_unset(via_context->t1_alarm);
    alarm_unset(via_context->t2_alarm);
    via_context->enabled = 0;
}

// Accepts null. The private data and the names are freed before the context that holds them.
void viacore_shutdown(via_context_t *via_context)
{
    if (via_context == nullptr) {
        return;
    }
    lib_free(via_context->prv);
    lib_free(via_context->myname);
    lib_free(via_context->my_module_name);
    lib_free(via_context->my_module_name_alt1);
    lib_free(via_context->my_module_name_alt2);
    lib_free(via_context);
}

void viacore_store(via_context_t *via_context, WORD addr, BYTE byte)
{
    if (*via_context->rmw_flag) {
        /* The double write of a read-modify-write: old value one cycle early. */
        (*via_context->clk_ptr)--;
        *via_context->rmw_flag = 0;
        // The register sees the value of the last read first, so both writes have their effects;
        // an IFR write, for instance, acknowledges the flags just read.
        viacore_store_internal(via_context, addr, via_context->last_read);
        (*via_context->clk_ptr)++;
    }
    viacore_store_internal(via_context, addr, byte);
}

BYTE viacore_read(via_context_t *via_context, WORD addr)
{
    via_context_t *v = via_context;
    int reg = addr & 0x0f;
    CLOCK rclk = read_clock(v);

    if (reg >= VIA_T1CL && reg <= VIA_IER) {
        serve_overdue(v, false);
    }
    BYTE value = read_register(v, reg, rclk);
    v->last_read = value;
    return value;
}

BYTE viacore_peek(via_context_t *via_context, WORD addr)
{
    via_context_t *v = via_context;
    int reg = addr & 0x0f;
    CLOCK now = cpu_clk(v);

    // Includes an interrupt due in this very cycle, whose alarm may not have run yet.
    serve_overdue(v, true);
    switch (reg) {
        case VIA_PRB:
            return read_port_b(v, now, false);
        case VIA_PRA:
            // The address without handshake returns the same port, but clears no flags and leaves
            // CA2 alone.
            return viacore_read(v, VIA_PRA_NHS);
        // Read directly, because the normal path would acknowledge the timer interrupt.
        case VIA_T1CL:
            return static_cast<BYTE>(t1_counter(v, now) & 0xff);
        case VIA_T2CL:
            return static_cast<BYTE>(t2_counter(v, now) & 0xff);
        default:
            return viacore_read(v, addr);
    }
}

void viacore_signal(via_context_t *via_context, int line, int edge)
{
    via_context_t *v = via_context;
    // Reduced to 0 or 1 so that it can be compared with a single PCR bit.
    edge = edge ? 1 : 0;

    switch (line) {
        case VIA_SIG_CA1:
            // PCR bit 0 selects the active CA1 edge, 1 for rising. The same edge ends a CA2
            // handshake by raising the line that a port access pulled low.
            if (edge == (pcr(v) & 0x01)) {
                if ((pcr(v) & 0x0e) == 0x08 && v->ca2_state == 0) {
                    v->ca2_state = 1;
                    v->set_ca2(v, 1);
                }
                v->ifr |= 0x02;
            }
            break;
        case VIA_SIG_CA2:
            // CA2 sets its flag only as an input, with PCR bit 3 clear; bit 2 then picks the edge.
            // CB2 follows the same scheme with bits 7 and 6.
            if (!(pcr(v) & 0x08) && edge == ((pcr(v) >> 2) & 1)) {
                v->ifr |= 0x01;
            }
            break;
        case VIA_SIG_CB1:
            if (edge == ((pcr(v) >> 4) & 1)) {
                if ((pcr(v) & 0xe0) == 0x80 && v->cb2_state == 0) {
                    v->cb2_state = 1;
                    v->set_cb2(v, 1);
                }
                v->ifr |= 0x10;
            }
            break;
        case VIA_SIG_CB2:
            if (!(pcr(v) & 0x80) && edge == ((pcr(v) >> 6) & 1)) {
                v->ifr |= 0x08;
            }
            break;
        default:
            break;
    }
    update_int(v, cpu_clk(v));
}

int viacore_snapshot_write_module(via_context_t *via_context, snapshot_t *s)
{
    via_context_t *v = via_context;
    CLOCK now = cpu_clk(v);

    // Interrupts due by now are turned into flags first, so the saved ifr and pending bits agree
    // with the saved counters.
    serve_overdue(v, true);

    snapshot_module_t *m = snapshot_module_create(s, v->my_module_name, VIA_DUMP_VER_MAJOR,
                                                  VIA_DUMP_VER_MINOR);
    if (m == nullptr) {
        return -1;
    }
    BYTE pending = static_cast<BYTE>((v->tai ? 0x80 : 0) | (v->tbi ? 0x40 : 0));
    BYTE lines = static_cast<BYTE>((v->ca2_state ? 0x80 : 0) | (v->cb2_state ? 0x40 : 0));
    int bad = 0;
    bad |= snapshot_module_write_byte(m, v->via[VIA_PRA]);
    bad |= snapshot_module_write_byte(m, v->via[VIA_DDRA]);
    bad |= snapshot_module_write_byte(m, v->via[VIA_PRB]);
    bad |= snapshot_module_write_byte(m, v->via[VIA_DDRB]);
    bad |= snapshot_module_write_word(m, static_cast<WORD>(v->tal));
    // The counters are saved as values, not as reference clocks, so the state can be loaded at a
    // different clock.
    bad |= snapshot_module_write_word(m, t1_counter(v, now));
    bad |= snapshot_module_write_byte(m, v->via[VIA_T2CL]);
    bad |= snapshot_module_write_word(m, t2_counter(v, now));
    bad |= snapshot_module_write_byte(m, pending);
    bad |= snapshot_module_write_byte(m, v->via[VIA_SR]);
    bad |= snapshot_module_write_byte(m, v->via[VIA_ACR]);
    bad |= snapshot_module_write_byte(m, v->via[VIA_PCR]);
    bad |= snapshot_module_write_byte(m, static_cast<BYTE>(v->ifr & 0xff));
    bad |= snapshot_module_write_byte(m, static_cast<BYTE>(v->ier & 0xff));
    bad |= snapshot_module_write_byte(m, pb7_bit(v));
    bad |= snapshot_module_write_byte(m, 0);
    bad |= snapshot_module_write_byte(m, lines);
    bad |= snapshot_module_write_byte(m, v->ila);
    bad |= snapshot_module_write_byte(m, v->ilb);
    snapshot_module_close(m);
    return bad ? -1 : 0;
}

int viacore_snapshot_read_module(via_context_t *via_context, snapshot_t *s)
{
    via_context_t *v = via_context;
    CLOCK now = cpu_clk(v);
    BYTE vmajor = 0;
    BYTE vminor = 0;

    snapshot_module_t *m = snapshot_module_open(s, v->my_module_name, &vmajor, &vminor);
    // The alternative names are tried in order, and only if the ones before were not found.
    if (m == nullptr && v->my_module_name_alt1 != nullptr) {
        m = snapshot_module_open(s, v->my_module_name_alt1, &vmajor, &vminor);
    }
    if (m == nullptr && v->my_module_name_alt2 != nullptr) {
        m = snapshot_module_open(s, v->my_module_name_alt2, &vmajor, &vminor);
    }
    if (m == nullptr) {
        return -1;
    }
    if (vmajor != VIA_DUMP_VER_MAJOR) {
        log_error(v->log, "Snapshot module version (%d.%d) newer than %d.%d.", vmajor, vminor,
                  VIA_DUMP_VER_MAJOR, VIA_DUMP_VER_MINOR);
        snapshot_module_close(m);
        return -1;
    }

    // Receives the single bytes in file order, with the three words read in between: 0 to 3 are
    // the ports, 4 is the T2 low latch and 5 to 15 are the rest.
    BYTE b[16] = {};
    WORD tal = 0;
    WORD t1 = 0;
    WORD t2 = 0;
    int bad = 0;
    bad |= snapshot_module_read_byte_array(m, b, 4);
    bad |= snapshot_module_read_word(m, &tal);
    bad |= snapshot_module_read_word(m, &t1);
    bad |= snapshot_module_read_byte(m, &b[4]);
    bad |= snapshot_module_read_word(m, &t2);
    bad |= snapshot_module_read_byte_array(m, b + 5, 11);
    // All the data is read before the context is touched, so a short module leaves the chip state
    // unchanged.
    if (bad) {
        snapshot_module_close(m);
        return -1;
    }

    alarm_unset(v->t1_alarm);
    alarm_unset(v->t2_alarm);
    v->tai = 0;
    v->tbi = 0;

    v->via[VIA_PRA] = b[0];
    v->via[VIA_PRA_NHS] = b[0];
    v->via[VIA_DDRA] = b[1];
    v->via[VIA_PRB] = b[2];
    v->via[VIA_DDRB] = b[3];
    v->oldpa = static_cast<BYTE>(b[0] | ~b[1]);
    v->undump_pra(v, v->oldpa);
    v->oldpb = static_cast<BYTE>(b[2] | ~b[3]);
    v->undump_prb(v, v->oldpb);

    v->tal = tal;
    v->via[VIA_T1LL] = static_cast<BYTE>(tal & 0xff);
    v->via[VIA_T1LH] = static_cast<BYTE>(tal >> 8);
    // Inverts t1_counter: at now = 100 a saved count of 3 gives tau = 104, and 104 - 100 - 1 is 3
    // again.
    v->tau = now + t1 + 1;
    v->tai = v->tau;
    v->via[VIA_T2CL] = b[4];
    // Inverts t2_counter in the same way: at now = 101 a count of 5 gives tbu = 108 and tbi = 107,
    // the same distance as after a write of T2CH.
    v->tbu = now + t2 + 2;
    v->tbi = now + t2 + 1;

    BYTE pending = b[5];
    // Only a timer that was pending gets its alarm back. A one-shot timer that has already fired
    // keeps counting with tai at 0.
    if (pending & 0x80) {
        alarm_set(v->t1_alarm, v->tai);
    } else {
        v->tai = 0;
    }
    if (pending & 0x40) {
        alarm_set(v->t2_alarm, v->tbi);
    } else {
        v->tbi = 0;
    }
    v->via[VIA_SR] = b[6];
    v->via[VIA_ACR] = b[7];
    v->via[VIA_PCR] = b[8];
    v->ifr = b[9];
    v->ier = b[10];
    v->restore_int(v, v->int_num, v->ifr & v->ier & 0x7f);
    // The saved bit is the finished PB7 level, so it goes into pb7 alone; with pb7o and pb7x
    // cleared, pb7_bit returns it unchanged.
    v->pb7 = b[11] ? 1 : 0;
    v->pb7o = 0;
    v->pb7x = 0;
    /* b[12] is unused */
    v->ca2_state = (b[13] & 0x80) ? 1 : 0;
    v->cb2_state = (b[13] & 0x40) ? 1 : 0;
    v->undump_pcr(v, v->via[VIA_PCR]);
    v->store_sr(v, v->via[VIA_SR]);
    v->undump_acr(v, v->via[VIA_ACR]);
    v->ila = b[14];
    v->ilb = b[15];

    return snapshot_module_close(m) < 0 ? -1 : 0;
}
