/*
 * ciatimer.cc - one interval timer of a 6526 CIA, stepped lazily.
 */
#include "core/ciatimer.h"

#include "alarm.h"
#include "snapshot.h"

// Advances a timer by passing its pipeline state word through a precomputed next-state table, with
// shortcuts that jump over long runs of plain counting. ciat_init_table must have filled the table
// before a timer is stepped or predicted, because step indexes it directly. Register writes change
// the state word or the latch at the timer's own clock and then recompute the alarm, so the caller
// catches the timer up with ciat_update first. Prediction runs the same step function on copies.
// Stepping and updating leave the alarm as it was.
ciat_tstate_t ciat_table[CIAT_TABLEN];
int ciat_init_table_initialized = 0;

namespace {

// The load bits are in the mask but not in STEADY_BITS, so a load pending at any stage keeps the
// timer off the fast path.
constexpr unsigned STEADY_MASK = CIAT_RUN | CIAT_CNT1 | CIAT_FORCE | CIAT_CLKIN | CIAT_CNT2
                                 | CIAT_FORCE1 | CIAT_RELOAD | CIAT_CNT3;
constexpr unsigned STEADY_BITS = CIAT_RUN | CIAT_CNT1 | CIAT_CLKIN | CIAT_CNT2 | CIAT_CNT3;
constexpr unsigned SINGLE_BITS = CIAT_SINGLE | CIAT_SINGLE1 | CIAT_SINGLE2;
// The state just after a free-running underflow: the reload has cleared CIAT_CNT2 while CIAT_CNT1
// is still set. With a latch of 1 this same state comes back every two cycles.
constexpr ciat_tstate_t TWO_CYCLE_STATE = CIAT_RUN | CIAT_CNT1 | CIAT_CLKIN | CIAT_RELOAD
                                          | CIAT_UFLOW | CIAT_CNT3;

// Moves every bit to its next stage; strobe, pulse, reload and underflow bits are not carried over
// and so last one step. A start travels from RUN through CNT1 to CNT2, so the first decrement
// comes in the third step.
ciat_tstate_t next_state(unsigned s)
{
    unsigned n = s & (CIAT_RUN | CIAT_SINGLE | CIAT_CLKIN);
    if ((s & CIAT_RUN) && (s & CIAT_CLKIN)) {
        n |= CIAT_CNT1;
    }
    if ((s & CIAT_CNT1) || ((s & CIAT_RUN) && (s & CIAT_PULSE))) {
        n |= CIAT_CNT2;
    }
    if (s & CIAT_CNT2) {
        n |= CIAT_CNT3;
    }
    if (s & CIAT_FORCE) {
        n |= CIAT_FORCE1;
    }
    if (s & CIAT_FORCE1) {
        n |= CIAT_RELOAD;
    }
    if (s & CIAT_SINGLE) {
        n |= CIAT_SINGLE1;
    }
    if (s & CIAT_SINGLE1) {
        n |= CIAT_SINGLE2;
    }
    return static_cast<ciat_tstate_t>(n);
}

// Unequal bits mean that a change of the one-shot setting is still moving down the pipeline, and a
// jump would skip its effect.
bool single_bits_equal(unsigned s)
{
    unsigned b = s & SINGLE_BITS;
    return b == 0 || b == SINGLE_BITS;
}

/* Every step only decrements: running on the system clock, pipeline full,
   no load pending.  A zero counter is left to the ordinary step. */
bool is_steady(unsigned s, WORD cnt)
{
    return (s & STEADY_MASK) == STEADY_BITS && single_bits_equal(s) && cnt != 0;
}

// In this state nothing changes without a register write or a count pulse, so any span of time can
// be skipped.
bool is_idle(unsigned s)
{
    if (s & (CIAT_CNT1 | CIAT_CNT2 | CIAT_CNT3 | CIAT_FORCE | CIAT_FORCE1 | CIAT_RELOAD)) {
        return false;
    }
    if ((s & CIAT_RUN) && (s & (CIAT_PULSE | CIAT_CLKIN))) {
        return false;
    }
    return single_bits_equal(s);
}

/* Steps 3 to 5 of a pipeline step: reload and one-shot stop. */
void apply_underflow_and_reload(unsigned &s, WORD &cnt, WORD latch, bool uflow)
{
    if (uflow) {
        s |= CIAT_UFLOW | CIAT_RELOAD;
    }
    // Clearing CIAT_CNT2 costs one step without a decrement, which makes the free-running period
    // latch + 1 cycles.
    if (s & CIAT_RELOAD) {
        cnt = latch;
        s &= ~CIAT_CNT2;
    }
    // Either delayed copy stops the timer, so an underflow in the first step after the one-shot
    // bit is cleared still stops it.
    if ((s & CIAT_UFLOW) && (s & (CIAT_SINGLE1 | CIAT_SINGLE2))) {
        s &= ~(CIAT_RUN | CIAT_CNT1);
    }
}

/* One step from clk to clk + 1 on copies; returns 1 on an underflow. */
int step(unsigned &s, WORD &cnt, CLOCK &clk, WORD latch)
{
    // The decrement looks at the old state, the underflow test below at the new one. A counter
    // already at 0 therefore underflows as soon as CIAT_CNT2 appears.
    if (cnt != 0 && (s & CIAT_CNT2)) {
        cnt--;
    }
    s = ciat_table[s];
    clk++;
    bool uflow = cnt == 0 && (s & CIAT_CNT2);
    apply_underflow_and_reload(s, cnt, latch, uflow);
    return uflow ? 1 : 0;
}

// Steps only until the pipeline settles, then adds the remaining count: steady at clock 100 with
// cnt 5 gives 105.
CLOCK predict(unsigned s, WORD cnt, CLOCK clk, WORD latch)
{
    for (;;) {
        if (is_steady(s, cnt)) {
            return clk + cnt;
        }
        if (is_idle(s)) {
            return CLOCK_MAX;
        }
        if (step(s, cnt, clk, latch)) {
            return clk;
        }
    }
}

void set_alarm_to(ciat_t *t, CLOCK aclk)
{
    t->alarmclk = aclk;
    if (t->alarm == nullptr) {
        return;
    }
    if (aclk == CLOCK_MAX) {
        alarm_unset(t->alarm);
    } else {
        alarm_set(t->alarm, aclk);
    }
}

} // namespace

void ciat_init_table(void)
{
    if (ciat_init_table_initialized) {
        return;
    }
    for (unsigned s = 0; s < CIAT_TABLEN; s++) {
        ciat_table[s] = next_state(s);
    }
    ciat_init_table_initialized = 1;
}

void ciat_init(ciat_t *state, const char *name, CLOCK cclk, struct alarm_s *alarm)
{
    state->name = name;
    state->alarm = alarm;
    state->clk = cclk;
    state->latch = 0xffff;
    state->cnt = 0xffff;
    state->alarmclk = CLOCK_MAX;
}

void ciat_reset(ciat_t *state, CLOCK cclk)
{
    state->latch = 0xffff;
    state->cnt = 0xffff;
    state->clk = cclk;
    state->state = 0;
    state->alarmclk = CLOCK_MAX;
    if (state->alarm != nullptr) {
        alarm_unset(state->alarm);
    }
}

void ciat_prevent_clock_overflow(ciat_t *state, CLOCK sub)
{
    state->clk -= sub;
    // CLOCK_MAX stands for no underflow and must not be shifted with real clocks.
    if (state->alarmclk != CLOCK_MAX) {
        state->alarmclk -= sub;
    }
}

// Only the state word is written here; ciat_load_snapshot gets counter and latch back as
// arguments.
int ciat_save_snapshot(ciat_t *state, CLOCK cclk, struct snapshot_module_s *m, int ver)
{
    (void)cclk;
    if (ver >= 256) {
        return snapshot_module_write_word(m, state->state);
    }
    return 0;
}

int ciat_load_snapshot(ciat_t *state, CLOCK cclk, WORD cnt, WORD latch, BYTE cr,
                       struct snapshot_module_s *m, int ver)
{
    int result = 0;
    state->latch = latch;
    state->cnt = cnt;
    state->clk = cclk;
    if (ver > 256) {
        WORD w = 0;
        result = snapshot_module_read_word(m, &w);
        if (result == 0) {
            // The mask keeps a stored word inside ciat_table, which is indexed with it unchecked.
            state->state = static_cast<ciat_tstate_t>(w & (CIAT_TABLEN - 1));
        }
    } else {
        /* No state word stored: rebuild a settled pipeline from the control
           register; cr bit 5 set means no system-clock counting. */
        unsigned s = (cr & 0x29u) ^ 0x20u;
        if ((cr & 0x01) && (s & CIAT_CLKIN)) {
            s |= CIAT_CNT1 | CIAT_CNT2 | CIAT_CNT3;
        }
        if (cr & 0x08) {
            s |= CIAT_SINGLE1 | CIAT_SINGLE2;
        }
        state->state = static_cast<ciat_tstate_t>(s);
    }
    ciat_set_alarm(state, cclk);
    return result;
}

int ciat_step(ciat_t *state)
{
    unsigned s = state->state;
    int n = step(s, state->cnt, state->clk, state->latch);
    state->state = static_cast<ciat_tstate_t>(s);
    return n;
}

// Works on local copies and writes them back at the end; a cclk at or before the timer's clock
// changes nothing and returns 0.
int ciat_update(ciat_t *state, CLOCK cclk)
{
    unsigned s = state->state;
    WORD cnt = state->cnt;
    CLOCK clk = state->clk;
    const WORD latch = state->latch;
    DWORD n = 0;

    while (clk < cclk) {
        if (is_steady(s, cnt)) {
            if (cclk - clk < cnt) {
                cnt = static_cast<WORD>(cnt - (cclk - clk));
                clk = cclk;
                continue;
            }
            // First underflow of the jump. With clk 100, cnt 5, latch 9 and cclk 130, u is 105,
            // dist 25 and period 10, so k is 2: three underflows, the last at 125. The loop then
            // steps on from there with cnt 9.
            CLOCK u = clk + cnt;
            cnt = 0;
            DWORD period = static_cast<DWORD>(latch) + 1;
            DWORD dist = cclk - u;
            // A one-shot timer stops at its first underflow, so no further periods may be counted.
            if ((s & CIAT_SINGLE) || dist < period) {
                clk = u;
                n++;
            } else {
                DWORD k = dist / period;
                n += k + 1;
                clk = u + k * period;
            }
            apply_underflow_and_reload(s, cnt, latch, true);
        } else if (s == TWO_CYCLE_STATE && cnt == 1 && latch == 1) {
            // Whole two-cycle periods bring back the same state and count, so only an odd last
            // cycle needs a step.
            CLOCK left = cclk - clk;
            if (left == 1) {
                n += static_cast<DWORD>(step(s, cnt, clk, latch));
            } else {
                n += left / 2;
                clk += left & ~static_cast<CLOCK>(1);
            }
        } else if (is_idle(s)) {
            clk = cclk;
        } else {
            n += static_cast<DWORD>(step(s, cnt, clk, latch));
        }
    }

    state->state = static_cast<ciat_tstate_t>(s);
    state->cnt = cnt;
    state->clk = clk;
    return static_cast<int>(n);
}

CLOCK ciat_predict(const ciat_t *state)
{
    return predict(state->state, state->cnt, state->clk, state->latch);
}

void ciat_set_alarm(ciat_t *state, CLOCK cclk)
{
    (void)cclk;
    set_alarm_to(state, ciat_predict(state));
}

void ciat_ack_alarm(ciat_t *state, CLOCK cclk)
{
    (void)cclk;
    if (state->alarm != nullptr) {
        alarm_unset(state->alarm);
    }
    state->alarmclk = CLOCK_MAX;
}

void ciat_set_ctrl(ciat_t *state, CLOCK cclk, BYTE cr)
{
    // Replaces only the bits that come from the control register and leaves the later stages
    // running. Bit 5 is inverted: 0x11 becomes 0x31, which is start, force load and system clock.
    state->state = static_cast<ciat_tstate_t>((state->state & ~0x39u) | ((cr & 0x39u) ^ 0x20u));
    ciat_set_alarm(state, cclk);
}

void ciat_set_latchlo(ciat_t *state, CLOCK cclk, BYTE byte)
{
    state->latch = static_cast<WORD>((state->latch & 0xff00) | byte);
    // While the latch is being loaded into the counter, the new byte shows through at once.
    if (state->state & CIAT_RELOAD) {
        state->cnt = static_cast<WORD>((state->cnt & 0xff00) | byte);
    }
    ciat_set_alarm(state, cclk);
}

void ciat_set_latchhi(ciat_t *state, CLOCK cclk, BYTE byte)
{
    state->latch = static_cast<WORD>((state->latch & 0x00ff) | (byte << 8));
    // A stopped timer takes over the whole latch on a high-byte write, so the low byte should be
    // written first.
    if (!(state->state & CIAT_RUN) || (state->state & CIAT_RELOAD)) {
        state->cnt = state->latch;
    }
    ciat_set_alarm(state, cclk);
}

void ciat_single_step(ciat_t *state, CLOCK cclk)
{
    if (state->state & CIAT_RUN) {
        state->state |= CIAT_PULSE;
        ciat_set_alarm(state, cclk);
    }
}
