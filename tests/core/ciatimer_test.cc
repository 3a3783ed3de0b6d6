/*
 * ciatimer_test.cc - the CIA timer pipeline: catch-up shortcuts against
 * single steps, and the counting rules of the 6526 timers.
 */
#include <gtest/gtest.h>

#include <random>

#include "core/ciatimer.h"

namespace {

ciat_t make_timer(ciat_tstate_t state, WORD cnt, WORD latch, CLOCK clk)
{
    ciat_init_table();
    ciat_t t{};
    ciat_init(&t, "T_TA", clk, nullptr);
    t.state = state;
    t.cnt = cnt;
    t.latch = latch;
    return t;
}

/* Runs a copy of t cycle by cycle up to cclk. */
int step_to(ciat_t &t, CLOCK cclk)
{
    int n = 0;
    while (t.clk < cclk) {
        n += ciat_step(&t);
    }
    return n;
}

/* Clock of the next underflow found by single steps (CLOCK_MAX when none
   within the bound). */
CLOCK next_underflow_by_steps(ciat_t t, CLOCK bound)
{
    while (t.clk < bound) {
        if (ciat_step(&t)) {
            return t.clk;
        }
    }
    return CLOCK_MAX;
}

/* The shortcuts may leave two harmless differences in the state word: the
   steady shortcut with latch 0 keeps CIAT_CNT3 at the underflow, and the
   steady and idle shortcuts keep a pulse that can no longer count (timer
   stopped, or stage 1 already full). */
bool same_state(ciat_tstate_t fast, ciat_tstate_t slow, WORD latch)
{
    unsigned mask = 0x3fff;
    if (latch == 0) {
        mask &= ~CIAT_CNT3;
    }
    if (!(fast & CIAT_RUN) || (fast & CIAT_CNT1)) {
        mask &= ~CIAT_PULSE;
    }
    return (fast & mask) == (slow & mask);
}

TEST(CiaTimer, TableRules)
{
    ciat_init_table();
    struct {
        ciat_tstate_t from, to;
    } cases[] = {
        {CIAT_RUN | CIAT_CLKIN, CIAT_RUN | CIAT_CLKIN | CIAT_CNT1},
        {CIAT_RUN | CIAT_CLKIN | CIAT_CNT1, CIAT_RUN | CIAT_CLKIN | CIAT_CNT1 | CIAT_CNT2},
        {CIAT_RUN | CIAT_PULSE, CIAT_RUN | CIAT_CNT2},
        {CIAT_PULSE, 0},
        {CIAT_CNT2, CIAT_CNT3},
        {CIAT_FORCE, CIAT_FORCE1},
        {CIAT_FORCE1, CIAT_RELOAD},
        {CIAT_SINGLE, CIAT_SINGLE | CIAT_SINGLE1},
        {CIAT_SINGLE1, CIAT_SINGLE2},
        {CIAT_UFLOW | CIAT_RELOAD | CIAT_SINGLE2, 0},
    };
    for (auto &c : cases) {
        EXPECT_EQ(ciat_table[c.from], c.to) << std::hex << c.from;
    }
}

/* Random timers caught up in random chunks must count exactly like the same
   timer stepped cycle by cycle, and predict the underflow the steps find. */
TEST(CiaTimer, ShortcutsMatchSingleSteps)
{
    std::mt19937 rng(4711);
    auto pick = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };

    for (int run = 0; run < 200; run++) {
        WORD latch = pick(8) == 0 ? static_cast<WORD>(rng()) : static_cast<WORD>(pick(40));
        CLOCK clk = 1000 + pick(1000);
        ciat_t fast = make_timer(0, latch, latch, clk);
        ciat_t slow = fast;

        for (int op = 0; op < 40; op++) {
            CLOCK now = fast.clk;
            /* One register-level action, applied to both. */
            switch (pick(6)) {
                case 0: {
                    BYTE cr = static_cast<BYTE>(pick(256));
                    ciat_set_ctrl(&fast, now, cr);
                    ciat_set_ctrl(&slow, now, cr);
                    break;
                }
                case 1: {
                    BYTE b = static_cast<BYTE>(pick(3));
                    ciat_set_latchlo(&fast, now, b);
                    ciat_set_latchlo(&slow, now, b);
                    break;
                }
                case 2: {
                    BYTE b = static_cast<BYTE>(pick(4) == 0 ? rng() : 0);
                    ciat_set_latchhi(&fast, now, b);
                    ciat_set_latchhi(&slow, now, b);
                    break;
                }
                case 3:
                    ciat_single_step(&fast, now);
                    ciat_single_step(&slow, now);
                    break;
                default:
                    break;
            }
            ASSERT_EQ(ciat_alarm_clk(&fast), ciat_alarm_clk(&slow));

            CLOCK predicted = ciat_predict(&fast);
            if (predicted != CLOCK_MAX) {
                ASSERT_EQ(next_underflow_by_steps(slow, predicted + 1), predicted)
                    << "run " << run << " op " << op << std::hex << " state " << fast.state;
            } else {
                /* no underflow can come: single steps settle into a stopped pipeline */
                ciat_t probe = slow;
                ASSERT_EQ(step_to(probe, probe.clk + 8), 0);
                ASSERT_FALSE(probe.state & (CIAT_CNT1 | CIAT_CNT2 | CIAT_CNT3 | CIAT_FORCE
                                            | CIAT_FORCE1 | CIAT_RELOAD));
                ASSERT_FALSE((probe.state & CIAT_RUN) && (probe.state & CIAT_CLKIN));
            }

            CLOCK dist = pick(16) == 0 ? 66000 + pick(70000) : pick(60);
            int n_fast = ciat_update(&fast, fast.clk + dist);
            int n_slow = step_to(slow, slow.clk + dist);
            ASSERT_EQ(n_fast, n_slow) << "run " << run << " op " << op;
            ASSERT_EQ(fast.cnt, slow.cnt) << "run " << run << " op " << op;
            ASSERT_EQ(fast.clk, slow.clk);
            ASSERT_TRUE(same_state(fast.state, slow.state, fast.latch))
                << std::hex << fast.state << " vs " << slow.state;
            slow.state = fast.state;
        }
    }
}

TEST(CiaTimer, ContinuousPeriods)
{
    const ciat_tstate_t running = CIAT_RUN | CIAT_CLKIN;
    struct {
        WORD latch;
        CLOCK cycles;
        int underflows;
        WORD cnt;
        ciat_tstate_t state; /* 0: not checked */
    } cases[] = {
        /* latch 0: every step underflows once the pipeline is full (step 2) */
        {0, 1000, 999, 0, 0},
        /* latch 1: one underflow per two cycles, odd distance ends mid-period */
        {1, 2003, 1001, 1, 0x0e23},
        {1, 2004, 1001, 1, 0x0063},
        /* latch L: period L + 1 after the start delay of 2 */
        {9, 2 + 10, 1, 9, 0},
        {9, 2 + 10 * 7 + 3, 7, 6, 0},
        /* far beyond 16 bits */
        {0xffff, 2 + 0x10000 * 5 + 17, 5, 0xffff - 17, 0},
        {1000, 2 + 1001 * 300, 300, 1000, 0},
    };
    for (auto &c : cases) {
        ciat_t fast = make_timer(running, c.latch, c.latch, 0);
        ciat_t slow = fast;
        int n = ciat_update(&fast, c.cycles);
        EXPECT_EQ(n, c.underflows) << "latch " << c.latch;
        EXPECT_EQ(step_to(slow, c.cycles), c.underflows) << "latch " << c.latch;
        EXPECT_EQ(fast.cnt, c.cnt) << "latch " << c.latch;
        EXPECT_EQ(slow.cnt, c.cnt) << "latch " << c.latch;
        if (c.state) {
            EXPECT_EQ(fast.state, c.state) << "latch " << c.latch;
        }
    }
    /* latch 0: the counter stays 0 and the underflow bit is set */
    ciat_t t = make_timer(running, 0, 0, 0);
    ciat_update(&t, 500);
    EXPECT_EQ(t.cnt, 0);
    EXPECT_TRUE(t.state & CIAT_UFLOW);
}

TEST(CiaTimer, OneShotStopsAtUnderflow)
{
    ciat_t t = make_timer(0, 5, 5, 100);
    ciat_set_ctrl(&t, 100, 0x09);
    /* start at 100: decrements at 103..107, underflow at 107 */
    EXPECT_EQ(ciat_predict(&t), 107u);
    EXPECT_EQ(ciat_update(&t, 106), 0);
    EXPECT_EQ(t.cnt, 1);
    EXPECT_EQ(ciat_update(&t, 5000), 1);
    EXPECT_FALSE(t.state & CIAT_RUN);
    EXPECT_EQ(t.cnt, 5);
    EXPECT_EQ(ciat_predict(&t), CLOCK_MAX);
}

TEST(CiaTimer, LatchWritesAndLoads)
{
    ciat_init_table();
    /* stopped: the high byte loads the counter, the low byte does not */
    ciat_t t = make_timer(0, 0x1234, 0x1234, 10);
    ciat_set_latchlo(&t, 10, 0x56);
    EXPECT_EQ(t.cnt, 0x1234);
    EXPECT_EQ(t.latch, 0x1256);
    ciat_set_latchhi(&t, 10, 0x78);
    EXPECT_EQ(t.cnt, 0x7856);

    /* running: neither byte touches the counter */
    ciat_t r = make_timer(CIAT_RUN | CIAT_CLKIN, 0x100, 0x100, 10);
    ciat_update(&r, 20);
    WORD cnt = r.cnt;
    ciat_set_latchhi(&r, 20, 0x20);
    ciat_set_latchlo(&r, 20, 0x30);
    EXPECT_EQ(r.cnt, cnt);

    /* reload in this step: both bytes reach the counter */
    ciat_t f = make_timer(CIAT_RUN | CIAT_CLKIN | CIAT_RELOAD, 0x100, 0x100, 10);
    ciat_set_latchlo(&f, 10, 0x42);
    EXPECT_EQ(f.cnt, 0x0142);
    ciat_set_latchhi(&f, 10, 0x07);
    EXPECT_EQ(f.cnt, 0x0742);
}

TEST(CiaTimer, IdleHasNoAlarm)
{
    ciat_t t = make_timer(0, 3, 3, 50);
    ciat_set_alarm(&t, 50);
    EXPECT_EQ(ciat_alarm_clk(&t), CLOCK_MAX);
    EXPECT_EQ(ciat_update(&t, 1u << 31), 0);
    EXPECT_EQ(t.clk, 1u << 31);
    EXPECT_EQ(t.cnt, 3);
}

} // namespace
