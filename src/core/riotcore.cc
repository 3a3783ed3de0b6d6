/*
 * riotcore.cc - machine-independent 6532 RIOT core.
 *
 * Timer model: after a write of N (N > 0) with prescaler D at clock t the
 * count is N - 1 - (c - t) / D until it reaches 0 at t + D * (N - 1), the
 * interrupt moment; from then on it counts down once per cycle (0, $FF,
 * $FE, ...).  Once past zero the reference is moved forward in whole turns
 * of 256 cycles, which keeps the elapsed time small without changing what a
 * read sees.
 */
#include "core/riotcore.h"

#include <cstring>

#include "alarm.h"
#include "clkguard.h"
#include "lib.h"
#include "log.h"
#include "snapshot.h"

// Emulates two ports, an edge-triggered flag and an interval timer without per-cycle work. The
// count is computed on demand from r_write_clk, r_N and r_divider, and one alarm marks a coming
// zero while timer interrupts are enabled. Alarm, edge signal, reads and stores change the flags
// through update_irq, which drives the interrupt line from them. Setup comes before init, which
// replaces the discarded log and creates the alarm, and reset comes after init because it needs
// that alarm.
#define RIOT_DUMP_VER_MAJOR 0
#define RIOT_DUMP_VER_MINOR 0

namespace {

// Indexed by the low two address bits of a timer write.
const int divider[4] = {1, 8, 64, 1024};

inline CLOCK cpu_clk(const riot_context_t *r) { return *r->clk_ptr; }

/* Clock at which the count first reaches 0 after the reference. */
CLOCK expiry_clk(const riot_context_t *r)
{
    return r->r_write_clk + static_cast<CLOCK>(r->r_divider) * static_cast<CLOCK>(r->r_N);
}

// Strictly greater, so the clock at which the count is exactly 0 still belongs to the prescaled
// phase.
bool past_expiry(const riot_context_t *r, CLOCK c)
{
    return c - r->r_write_clk > static_cast<CLOCK>(r->r_divider) * static_cast<CLOCK>(r->r_N);
}

/* Past zero the timer runs at one count per cycle: restart the reference at
   the last zero crossing. */
void normalize(riot_context_t *r, CLOCK c)
{
    if (!past_expiry(r, c)) {
        return;
    }
    CLOCK e = expiry_clk(r);
    // Dropping whole turns of 256 keeps the count. With the zero at 1000 and c at 1300 the
    // reference becomes 1256, and both 300 and 44 cycles past zero read as 0xd4.
    r->r_write_clk = e + ((c - e) & ~static_cast<CLOCK>(0xff));
    r->r_N = 0;
    r->r_divider = 1;
}

// Written with 10 and prescaler 8 at clock 100, r_N is 9: at 125 the count is 9 - 25 / 8 = 6, at
// 172 it is 0 and at 173 it is 0xff.
BYTE timer_count(const riot_context_t *r, CLOCK c)
{
    CLOCK elapsed = c - r->r_write_clk;
    CLOCK run = static_cast<CLOCK>(r->r_divider) * static_cast<CLOCK>(r->r_N);
    if (elapsed <= run) {
        return static_cast<BYTE>(r->r_N - static_cast<int>(elapsed / static_cast<CLOCK>(r->r_divider)));
    }
    return static_cast<BYTE>(0u - (elapsed - run));
}

/* Next clock at or after c at which the count is 0. */
CLOCK next_irq_clk(const riot_context_t *r, CLOCK c)
{
    CLOCK e = expiry_clk(r);
    if (!past_expiry(r, c)) {
        return e;
    }
    // Rounds up to the next full turn after the first zero: with the zero at 1000, both 1001 and
    // 1256 give 1256.
    return e + ((c - e + 0xff) & ~static_cast<CLOCK>(0xff));
}

// Calls set_irq only when the line changes level, so callers may pass unchanged flags freely.
void update_irq(riot_context_t *r, BYTE f)
{
    // Bit 7 is the timer flag and always counts. Bit 6 is the edge flag and reaches the line only
    // when edge control bit 1 is set.
    bool on = (f & 0x80) || ((f & 0x40) && (r->r_edgectrl & 0x02));
    if (on && !r->r_irqline) {
        r->set_irq(r, 1, cpu_clk(r));
        r->r_irqline = 1;
    } else if (!on && r->r_irqline) {
        r->set_irq(r, 0, cpu_clk(r));
        r->r_irqline = 0;
    }
    r->r_irqfl = f;
}

void arm_alarm(riot_context_t *r, CLOCK c)
{
    if (r->r_irqen) {
        alarm_set(r->alarm, next_irq_clk(r, c));
    } else {
        alarm_unset(r->alarm);
    }
}

// Gives several reads at one CPU clock successive cycles: three reads at clock 500 see 500, 501
// and 502. This lets the timer move on between them.
CLOCK read_clock(riot_context_t *r)
{
    CLOCK now = cpu_clk(r);
    if (now > r->read_clk) {
        r->read_clk = now;
        r->read_offset = 0;
        return now;
    }
    r->read_offset++;
    return r->read_clk + static_cast<CLOCK>(r->read_offset);
}

void riotcore_int_riot(CLOCK offset, void *data)
{
    (void)offset;
    riot_context_t *r = static_cast<riot_context_t *>(data);
    // Each arming gives one interrupt; the next timer or flag read, or a timer write, sets the
    // alarm again.
    alarm_unset(r->alarm);
    update_irq(r, static_cast<BYTE>(r->r_irqfl | 0x80));
}

void riotcore_clk_overflow_callback(CLOCK sub, void *data)
{
    riot_context_t *r = static_cast<riot_context_t *>(data);
    if (!r->enabled) {
        return;
    }
    // The CPU clock has already been reduced here, so sub is added back to match the old reference
    // before both are shifted.
    normalize(r, cpu_clk(r) + sub);
    r->r_write_clk -= sub;
    // Clamped at 0, since a wrapped value would look later than the CPU clock and read_clock would
    // go on counting offsets.
    r->read_clk = r->read_clk > sub ? r->read_clk - sub : 0;
}

// Decodes the address bits: bit 2 clear means a port register, otherwise bit 4 chooses between the
// timer and the edge control.
void store_internal(riot_context_t *r, WORD addr, BYTE byte)
{
    CLOCK t = cpu_clk(r);

    if (!(addr & 0x04)) {
        int reg = addr & 3;
        r->riot_io[reg] = byte;
        if (reg < 2) {
            // Pins set as inputs are seen high: data 0x05 with direction 0x0f gives 0xf5. A write
            // to the direction register therefore sends the port value out again too.
            r->old_pa = static_cast<BYTE>(r->riot_io[0] | ~r->riot_io[1]);
            r->store_pra(r, r->old_pa);
        } else {
            r->old_pb = static_cast<BYTE>(r->riot_io[2] | ~r->riot_io[3]);
            r->store_prb(r, r->old_pb);
        }
        return;
    }
    if (addr & 0x10) {
        // A timer write clears a pending timer flag but keeps the edge flag.
        BYTE f = static_cast<BYTE>(r->r_irqfl & 0x7f);
        r->r_divider = divider[addr & 3];
        r->r_write_clk = t;
        r->r_irqen = (addr & 0x08) ? 1 : 0;
        if (byte != 0) {
            // Writing 10 with prescaler 8 at clock 100 stores 9, so the zero and its alarm fall at
            // 100 + 8 * 9 = 172.
            r->r_N = byte - 1;
            if (r->r_irqen) {
                alarm_set(r->alarm, expiry_clk(r));
            }
        } else {
            /* zero: the count is already through, at one count per cycle */
            r->r_N = 255;
            // The flag is raised at once instead of by the alarm, and the count runs on from 255
            // without the prescaler.
            r->r_divider = 1;
            alarm_unset(r->alarm);
            if (r->r_irqen) {
                f |= 0x80;
            }
        }
        update_irq(r, f);
        if (!r->r_irqen) {
            alarm_unset(r->alarm);
        }
    } else {
        // The address carries the setting and the data byte is ignored. Bit 0 selects the edge and
        // bit 1 lets the edge flag drive the line.
        r->r_edgectrl = addr & 3;
        // The flags stay the same, but the new enable bit can raise or drop the line straight
        // away.
        update_irq(r, r->r_irqfl);
    }
}

} // namespace

void riotcore_setup_context(riot_context_t *riot_context)
{
    riot_context->r_irqline = 0;
    riot_context->log = LOG_DISCARD;
    riot_context->read_clk = 0;
    riot_context->read_offset = 0;
    riot_context->last_read = 0;
    riot_context->r_edgectrl = 0;
    riot_context->r_irqfl = 0;
}

void riotcore_init(riot_context_t *riot_context, alarm_context_t *alarm_context,
                   clk_guard_t *clk_guard, int number)
{
    (void)number;
    riot_context_t *r = riot_context;
    r->log = log_open(r->myname);
    char *name = lib_msprintf("%sT1", r->myname);
    r->alarm = alarm_new(alarm_context, name, riotcore_int_riot, r);
    lib_free(name);
    clk_guard_add_callback(clk_guard, riotcore_clk_overflow_callback, r);
}

void riotcore_reset(riot_context_t *riot_context)
{
    riot_context_t *r = riot_context;
    std::memset(r->riot_io, 0, sizeof(r->riot_io));
    r->read_clk = 0;
    alarm_unset(r->alarm);
    r->old_pa = 0xff;
    r->old_pb = 0xff;
    r->r_edgectrl = 0;
    r->r_irqfl = 0;
    r->r_irqline = 0;
    // Called directly because update_irq would see no change and skip it, and the owner's line
    // must be low after a reset.
    r->set_irq(r, 0, cpu_clk(r));
    r->r_write_clk = cpu_clk(r);
    r->r_N = 255;
    r->r_irqen = 0;
    r->r_divider = 1;
    r->reset(r);
    // Until this is set, the clock overflow callback leaves the context alone.
    r->enabled = 1;
}

// Stays in force until the next riotcore_reset, which sets enabled again.
void riotcore_disable(riot_context_t *riot_context)
{
    alarm_unset(riot_context->alarm);
    riot_context->enabled = 0;
}

// Frees the context itself as well, after the members it owns, so the pointer is dead afterwards.
// Null is accepted.
void riotcore_shutdown(riot_context_t *riot_context)
{
    if (riot_context == nullptr) {
        return;
    }
    lib_free(riot_context->prv);
    lib_free(riot_context->myname);
    lib_free(riot_context);
}

BYTE riotcore_read(riot_context_t *riot_context, WORD addr)
{
    riot_context_t *r = riot_context;
    CLOCK rclk = read_clock(r);
    BYTE value;

    if (!(addr & 0x04)) {
        switch (addr & 3) {
            case 0:
                value = r->read_pra(r);
                break;
            case 1:
                value = r->riot_io[1];
                break;
            case 2:
                value = r->read_prb(r);
                break;
            default:
                value = r->riot_io[3];
                break;
        }
    } else if (!(addr & 0x01)) {
        normalize(r, rclk);
        // Reading the count acknowledges the timer interrupt, so the line drops unless an enabled
        // edge flag still holds it.
        update_irq(r, static_cast<BYTE>(r->r_irqfl & 0x7f));
        // Address bit 3 of a read also switches the timer interrupt on or off, so it has to be
        // stored before arm_alarm looks at it.
        r->r_irqen = (addr & 0x08) ? 1 : 0;
        arm_alarm(r, rclk);
        value = timer_count(r, rclk);
    } else {
        // Taken before the edge flag is cleared below, so the reader still sees it. The timer flag
        // survives this read.
        value = r->r_irqfl;
        if (r->r_irqen) {
            normalize(r, rclk);
            arm_alarm(r, rclk);
        }
        update_irq(r, static_cast<BYTE>(r->r_irqfl & 0xbf));
    }
    r->last_read = value;
    return value;
}

void riotcore_store(riot_context_t *riot_context, WORD addr, BYTE byte)
{
    if (*riot_context->rmw_flag) {
        /* The double write of a read-modify-write: old value one cycle early. */
        *riot_context->rmw_flag = 0;
        (*riot_context->clk_ptr)--;
        // last_read is the value the instruction fetched through riotcore_read. It goes first so
        // that the new byte has the last word.
        store_internal(riot_context, addr, riot_context->last_read);
        (*riot_context->clk_ptr)++;
    }
    store_internal(riot_context, addr, byte);
}

void riotcore_signal(riot_context_t *riot_context, int sig, int type)
{
    (void)sig;
    riot_context_t *r = riot_context;
    BYTE f = static_cast<BYTE>(r->r_irqfl & ~0x40);
    bool rising = r->r_edgectrl & 0x01;
    if ((type == 0 && !rising) || (type == 1 && rising)) {
        f |= 0x40;
    }
    // The edge flag is recorded even when edge control bit 1 keeps it off the interrupt line.
    update_irq(r, f);
}

int riotcore_snapshot_write_module(riot_context_t *riot_context, snapshot_t *p)
{
    riot_context_t *r = riot_context;
    CLOCK now = cpu_clk(r);
    // A timer past zero gets prescaler 1 here, so count and phase alone describe where it stands.
    normalize(r, now);

    snapshot_module_t *m = snapshot_module_create(p, r->myname, RIOT_DUMP_VER_MAJOR,
                                                  RIOT_DUMP_VER_MINOR);
    if (m == nullptr) {
        return -1;
    }
    /* The phase within the prescaler is kept in full (up to 1023). */
    WORD phase = static_cast<WORD>((now - r->r_write_clk) % static_cast<CLOCK>(r->r_divider));
    int bad = 0;
    bad |= snapshot_module_write_byte_array(m, r->riot_io, 4);
    bad |= snapshot_module_write_byte(m, r->r_edgectrl);
    // The flags use only bits 6 and 7, which leaves bit 0 free for the state of the line.
    bad |= snapshot_module_write_byte(m, static_cast<BYTE>(r->r_irqfl | (r->r_irqline ? 1 : 0)));
    bad |= snapshot_module_write_byte(m, timer_count(r, now));
    bad |= snapshot_module_write_word(m, static_cast<WORD>(r->r_divider));
    bad |= snapshot_module_write_word(m, phase);
    bad |= snapshot_module_write_byte(m, r->r_irqen ? 1 : 0);
    snapshot_module_close(m);
    return bad ? -1 : 0;
}

int riotcore_snapshot_read_module(riot_context_t *riot_context, snapshot_t *p)
{
    riot_context_t *r = riot_context;
    CLOCK now = cpu_clk(r);
    BYTE vmajor = 0;
    BYTE vminor = 0;

    snapshot_module_t *m = snapshot_module_open(p, r->myname, &vmajor, &vminor);
    if (m == nullptr) {
        log_message(r->log, "Could not find snapshot module %s", r->myname);
        return -1;
    }
    if (vmajor != RIOT_DUMP_VER_MAJOR) {
        log_error(r->log, "Snapshot module version (%d.%d) newer than %d.%d.", vmajor, vminor,
                  RIOT_DUMP_VER_MAJOR, RIOT_DUMP_VER_MINOR);
        snapshot_module_close(m);
        return -1;
    }

    // Values go into locals first, so a short or rejected module leaves the chip as it was.
    BYTE io[4] = {0, 0, 0, 0};
    BYTE edgectrl = 0;
    BYTE flags = 0;
    BYTE count = 0;
    WORD div = 1;
    WORD phase = 0;
    BYTE irqen = 0;
    if (snapshot_module_read_byte_array(m, io, 4) < 0 || snapshot_module_read_byte(m, &edgectrl) < 0
        || snapshot_module_read_byte(m, &flags) < 0 || snapshot_module_read_byte(m, &count) < 0
        || snapshot_module_read_word(m, &div) < 0 || snapshot_module_read_word(m, &phase) < 0
        || snapshot_module_read_byte(m, &irqen) < 0) {
        snapshot_module_close(m);
        return -1;
    }
    // Also keeps out a prescaler of 0, which timer_count would divide by.
    if ((div != 1 && div != 8 && div != 64 && div != 1024) || phase >= div) {
        log_error(r->log, "Snapshot module %s: bad timer prescaler %d.", r->myname, div);
        snapshot_module_close(m);
        return -1;
    }

    alarm_unset(r->alarm);
    std::memcpy(r->riot_io, io, 4);
    r->old_pa = static_cast<BYTE>(io[0] | ~io[1]);
    // Restoring uses its own callbacks, not the store ones, for both ports and likewise for the
    // interrupt line.
    r->undump_pra(r, r->old_pa);
    r->old_pb = static_cast<BYTE>(io[2] | ~io[3]);
    r->undump_prb(r, r->old_pb);

    r->r_edgectrl = edgectrl;
    r->r_irqline = (flags & 1) ? 1 : 0;
    r->restore_irq(r, r->r_irqline);
    r->r_irqfl = flags & 0xc0;
    r->r_N = count;
    r->r_divider = div;
    // Rebuilds the reference from the phase. A count of 6 with prescaler 8 and phase 1 reaches
    // zero at now - 1 + 48, which is 47 cycles ahead, just as when it was saved.
    r->r_write_clk = now - phase;
    r->r_irqen = irqen ? 1 : 0;
    if (r->r_irqen) {
        alarm_set(r->alarm, expiry_clk(r));
    }

    int result = snapshot_module_close(m);
    // Makes the next read start a fresh sequence at the restored clock, which may lie before the
    // last one.
    r->read_clk = 0;
    return result < 0 ? -1 : 0;
}
