/*
 * Alarm contexts, clock guards and the interrupt status record.
 */
#include <gtest/gtest.h>

#include <vector>

#include "alarm.h"
#include "clkguard.h"
#include "interrupt.h"
#include "maincpu.h"

namespace {

void nop_cb(CLOCK, void *) {}

struct ctx_fixture {
    alarm_context_t *ctx = alarm_context_new("Test");
    std::vector<alarm_t *> alarms;
    explicit ctx_fixture(int n)
    {
        for (int i = 0; i < n; i++) {
            alarms.push_back(alarm_new(ctx, "a", nop_cb, nullptr));
        }
    }
    ~ctx_fixture() { alarm_context_destroy(ctx); }
    int earliest() const { return ctx->next_pending_alarm_idx; }
    CLOCK earliest_clk() const { return ctx->next_pending_alarm_clk; }
};

TEST(Alarm, EarliestEntryRules)
{
    /* ties on add keep the first; a rescan prefers the later entry */
    ctx_fixture f(3);
    alarm_set(f.alarms[0], 100);
    alarm_set(f.alarms[1], 100);
    EXPECT_EQ(f.earliest(), 0);
    alarm_set(f.alarms[2], 200);
    alarm_set(f.alarms[0], 100); /* re-set of the earliest: rescan */
    EXPECT_EQ(f.earliest(), 1);
    EXPECT_EQ(f.earliest_clk(), 100u);

    /* moving the earliest later picks the new earliest */
    alarm_set(f.alarms[1], 300);
    alarm_set(f.alarms[0], 250);
    EXPECT_EQ(f.earliest(), 2);
    EXPECT_EQ(f.earliest_clk(), 200u);

    /* a non-earliest alarm moved before the earliest becomes it */
    alarm_set(f.alarms[1], 50);
    EXPECT_EQ(f.earliest(), 1);
    EXPECT_EQ(f.earliest_clk(), 50u);
}

TEST(Alarm, UnsetMovesTheLastEntryIntoTheHole)
{
    ctx_fixture f(4);
    alarm_set(f.alarms[0], 40);
    alarm_set(f.alarms[1], 30);
    alarm_set(f.alarms[2], 20);
    alarm_set(f.alarms[3], 10); /* earliest, in the last slot */
    alarm_unset(f.alarms[1]);
    EXPECT_EQ(f.ctx->num_pending_alarms, 3u);
    EXPECT_EQ(f.alarms[3]->pending_idx, 1);
    EXPECT_EQ(f.ctx->pending_alarms[1].alarm, f.alarms[3]);
    EXPECT_EQ(f.earliest(), 1); /* followed the moved entry */
    EXPECT_EQ(f.alarms[1]->pending_idx, -1);

    /* unsetting the earliest rescans */
    alarm_unset(f.alarms[3]);
    EXPECT_EQ(f.earliest_clk(), 20u);
    EXPECT_EQ(f.ctx->pending_alarms[f.earliest()].alarm, f.alarms[2]);

    /* unsetting a non-pending alarm changes nothing */
    alarm_unset(f.alarms[3]);
    EXPECT_EQ(f.ctx->num_pending_alarms, 2u);

    alarm_unset(f.alarms[0]);
    alarm_unset(f.alarms[2]);
    EXPECT_EQ(f.earliest_clk(), CLOCK_MAX);
    EXPECT_EQ(f.earliest(), -1);
}

TEST(Alarm, TheTableHoldsAtMost256)
{
    ctx_fixture f(257);
    for (int i = 0; i < 256; i++) {
        alarm_set(f.alarms[i], 1000 + i);
    }
    testing::internal::CaptureStdout();
    alarm_set(f.alarms[256], 5);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("alarm_set(): Too many alarms set!"), std::string::npos) << out;
    EXPECT_EQ(f.alarms[256]->pending_idx, -1);
    EXPECT_EQ(f.earliest_clk(), 1000u);
    alarm_set(f.alarms[10], 7); /* a pending alarm still moves */
    EXPECT_EQ(f.earliest_clk(), 7u);
}

struct dispatch_log {
    alarm_t *alarm;
    std::vector<CLOCK> offsets;
};

void record_cb(CLOCK offset, void *data)
{
    auto *d = static_cast<dispatch_log *>(data);
    d->offsets.push_back(offset);
    alarm_unset(d->alarm);
}

TEST(Alarm, DispatchGivesTheOffsetAndTimeWarpShifts)
{
    alarm_context_t *ctx = alarm_context_new("Test");
    dispatch_log d;
    d.alarm = alarm_new(ctx, "rec", record_cb, &d);
    alarm_set(d.alarm, 97);
    CLOCK clk = 100;
    while (clk >= alarm_context_next_pending_clk(ctx)) {
        alarm_context_dispatch(ctx, clk);
    }
    ASSERT_EQ(d.offsets.size(), 1u);
    EXPECT_EQ(d.offsets[0], 3u);

    alarm_context_time_warp(ctx, 50, -1);
    EXPECT_EQ(alarm_context_next_pending_clk(ctx), CLOCK_MAX);
    alarm_set(d.alarm, 1000);
    alarm_context_time_warp(ctx, 100, -1);
    EXPECT_EQ(ctx->pending_alarms[0].clk, 900u);
    EXPECT_EQ(alarm_context_next_pending_clk(ctx), 900u);
    alarm_context_time_warp(ctx, 10, 1);
    EXPECT_EQ(alarm_context_next_pending_clk(ctx), 910u);
    alarm_context_destroy(ctx);
}

std::vector<int> g_guard_order;
CLOCK g_guard_sub;

void guard_cb(CLOCK sub, void *data)
{
    g_guard_order.push_back((int)(intptr_t)data);
    g_guard_sub = sub;
}

TEST(ClockGuard, RebaseAtTheThresholdByAMultipleOfTheBase)
{
    CLOCK clk = 0xfff00000;
    EXPECT_EQ(clk_guard_new(&clk, 0x2ffffc), nullptr);
    clk_guard_t *g = clk_guard_new(&clk, 0xfff00000);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(clk_guard_clock_sub(g), 0xfff00000u - 0xfffffu);
    clk_guard_set_clk_base(g, 19656);
    EXPECT_EQ(clk_guard_clock_sub(g), 0xffdfb438u);
    clk_guard_add_callback(g, guard_cb, (void *)1);
    clk_guard_add_callback(g, guard_cb, (void *)2);
    clk = 0xfff00000 - 1;
    EXPECT_EQ(clk_guard_prevent_overflow(g), 0u);
    EXPECT_TRUE(g_guard_order.empty());
    clk = 0xfff00000;
    EXPECT_EQ(clk_guard_prevent_overflow(g), 0xffdfb438u);
    EXPECT_EQ(clk, 1067976u);
    EXPECT_EQ(g_guard_order, (std::vector<int>{2, 1}));
    EXPECT_EQ(g_guard_sub, 0xffdfb438u);
    clk_guard_destroy(g);
}

TEST(InterruptStatus, LinesCountSourcesAndKeepTheirClocks)
{
    unsigned int loi = 0;
    interrupt_cpu_status_t *cs = interrupt_cpu_status_new();
    interrupt_cpu_status_init(cs, &loi);
    int a = interrupt_cpu_status_int_new(cs, "A");
    int b = interrupt_cpu_status_int_new(cs, "B");

    interrupt_set_irq(cs, a, 1, 100);
    interrupt_set_irq(cs, b, 1, 150);
    interrupt_set_irq(cs, a, 1, 170); /* already held: no new stamp */
    EXPECT_EQ(cs->nirq, 2);
    EXPECT_EQ(cs->irq_clk, 150u);
    interrupt_set_irq(cs, a, 0, 180);
    EXPECT_TRUE(cs->global_pending_int & IK_IRQ);
    interrupt_set_irq(cs, b, 0, 190);
    EXPECT_FALSE(cs->global_pending_int & IK_IRQ);
    EXPECT_TRUE(cs->global_pending_int & IK_IRQPEND);

    /* releasing a line the source does not hold logs nothing */
    testing::internal::CaptureStdout();
    interrupt_set_irq(cs, b, 0, 200);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    /* a corrupted count is reported and nothing changes */
    cs->pending_int[a] |= IK_IRQ;
    testing::internal::CaptureStdout();
    interrupt_set_irq(cs, a, 0, 200);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("interrupt_set_irq(): wrong nirq!"), std::string::npos);
    EXPECT_TRUE(cs->pending_int[a] & IK_IRQ);
    cs->pending_int[a] = 0;

    /* NMI: one edge for overlapping sources */
    interrupt_set_nmi(cs, a, 1, 300);
    interrupt_set_nmi(cs, b, 1, 310);
    EXPECT_EQ(cs->nmi_clk, 300u);
    interrupt_set_nmi(cs, a, 0, 320);
    interrupt_set_nmi(cs, b, 0, 330);
    EXPECT_TRUE(cs->global_pending_int & IK_NMI); /* edge latched */
    interrupt_ack_nmi(cs);
    EXPECT_FALSE(cs->global_pending_int & IK_NMI);

    /* source numbers out of range are ignored */
    interrupt_set_irq(cs, 7, 1, 400);
    EXPECT_EQ(cs->nirq, 0);

    /* time warp down has a floor of 0 */
    cs->irq_clk = 50;
    cs->nmi_clk = 5000;
    interrupt_cpu_status_time_warp(cs, 100, -1);
    EXPECT_EQ(cs->irq_clk, 0u);
    EXPECT_EQ(cs->nmi_clk, 4900u);

    /* reset keeps the sources only */
    cs->global_pending_int = IK_TRAP | IK_MONITOR;
    interrupt_cpu_status_reset(cs);
    EXPECT_EQ(cs->num_ints, 2u);
    EXPECT_EQ(cs->global_pending_int, 0u);
    EXPECT_EQ(cs->last_opcode_info_ptr, &loi);
    interrupt_cpu_status_destroy(cs);
}

TEST(InterruptStatus, StolenCyclesDelayTheInterruptClock)
{
    bool created = maincpu_int_status == nullptr;
    if (created) {
        maincpu_early_init();
        maincpu_init();
    }
    interrupt_cpu_status_t *cs = maincpu_int_status;
    interrupt_cpu_status_reset(cs);
    int src = interrupt_cpu_status_int_new(cs, "VICII-test");
    last_opcode_info = 0;
    CLOCK saved = maincpu_clk;

    /* no record in this instruction: the fix-up gives the window end */
    CLOCK fixed = 0;
    cs->last_stolen_cycles_clk = 1234;
    interrupt_fixup_int_clk(cs, 1000, &fixed);
    EXPECT_EQ(fixed, 1234u);

    interrupt_cpu_status_reset(cs);
    maincpu_clk = 1000;
    interrupt_set_irq(cs, src, 1, 995); /* pending before the window */
    dma_maincpu_steal_cycles(1000, 0, 0);
    EXPECT_EQ(maincpu_clk, 1000u);
    dma_maincpu_steal_cycles(1000, 40, 0);
    EXPECT_EQ(maincpu_clk, 1040u);
    EXPECT_EQ(cs->irq_clk, 995u + 40u);
    EXPECT_EQ(cs->last_stolen_cycles_clk, 1040u);
    /* a window right behind the last adds up */
    dma_maincpu_steal_cycles(1040, 3, 0);
    EXPECT_EQ(cs->num_last_stolen_cycles, 43);
    EXPECT_EQ(cs->num_dma_per_opcode, 2u);

    interrupt_set_irq(cs, src, 0, maincpu_clk);

    /* an IRQ stamped inside the stolen window counts from its end; when the
       CPU had already spent cycles of the instruction (records with cycles
       left), it is recognised that much earlier */
    const struct {
        CLOCK clk_at_steal, start, stamp;
        int num;
        CLOCK expected_irq_clk;
    } rows[] = {
        {1003, 1003, 1020, 40, 1043},
        {1005, 1003, 1020, 40, 1043 - 2},
    };
    for (const auto &r : rows) {
        interrupt_cpu_status_reset(cs);
        maincpu_clk = r.clk_at_steal;
        dma_maincpu_steal_cycles(r.start, r.num, 0);
        EXPECT_EQ(cs->last_stolen_cycles_clk, r.start + r.num);
        interrupt_set_irq(cs, src, 1, r.stamp);
        EXPECT_EQ(cs->irq_clk, r.expected_irq_clk);
        interrupt_set_irq(cs, src, 0, maincpu_clk);
    }
    interrupt_cpu_status_reset(cs);
    maincpu_clk = saved;
    last_opcode_info = 0;
}

} // namespace
