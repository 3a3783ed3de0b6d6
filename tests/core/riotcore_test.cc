/*
 * riotcore_test.cc - the 6532 RIOT: interval timer with its prescalers,
 * PA7 edge detector, ports, clock rebasing.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "alarm.h"
#include "clkguard.h"
#include "core/riotcore.h"
#include "lib.h"
#include "snapfile.h"

namespace {

/* Register addresses: bit 2 set selects timer/flags/edge control; a timer
   write also needs bit 4; bit 3 enables the timer interrupt. */
constexpr WORD TIMER_WRITE = 0x14;
// Same address as EDGE_CTRL: a read here gives the count, a write without bit 4 sets the edge
// control.
constexpr WORD TIMER_READ = 0x04;
// Counts for timer reads as well as writes: a read without this bit switches the timer interrupt
// off.
constexpr WORD IRQ_ENABLE = 0x08;
constexpr WORD FLAGS_READ = 0x05;
// The setting travels in address bits 0 and 1, so tests OR it into the address and pass a dummy
// data byte.
constexpr WORD EDGE_CTRL = 0x04;

// One event with its clock, used both for interrupt output calls and for bytes sent to port A. The
// comparison lets whole histories be checked in one EXPECT_EQ.
struct Edge {
    CLOCK clk;
    int value;
    bool operator==(const Edge &o) const { return clk == o.clk && value == o.value; }
};

// Runs one chip on a private clock, alarm context and clock guard. The core reports through
// callbacks, which append to the vectors with the clock of the event, so tests compare complete
// histories instead of the final state.
struct RiotRig {
    CLOCK clk = 10;
    int rmw = 0;
    alarm_context_t *ac = nullptr;
    clk_guard_t *guard = nullptr;
    riot_context_t *riot = nullptr;
    // Holds each set_irq call, repeated levels included, so a redundant call from the core would
    // show up as an extra entry.
    std::vector<Edge> irq;
    std::vector<Edge> pa_out;
    BYTE pa_in = 0xff;

    // The callbacks are plain function pointers and cannot capture, so they find their rig through
    // the context field.
    static RiotRig *of(riot_context_t *r) { return static_cast<RiotRig *>(r->context); }

    RiotRig()
    {
        ac = alarm_context_new("Test");
        guard = clk_guard_new(&clk, 0xfff00000);
        riot = static_cast<riot_context_t *>(lib_calloc(1, sizeof(riot_context_t)));
        riot->clk_ptr = &clk;
        riot->rmw_flag = &rmw;
        riot->context = this;
        // Also the module name under which the snapshot tests save and look up the chip.
        riot->myname = lib_stralloc("RIOT1");
        riotcore_setup_context(riot);
        riot->undump_pra = [](riot_context_t *, BYTE) {};
        riot->undump_prb = [](riot_context_t *, BYTE) {};
        riot->store_pra = [](riot_context_t *r, BYTE b) { of(r)->pa_out.push_back({*r->clk_ptr, b}); };
        riot->store_prb = [](riot_context_t *, BYTE) {};
        riot->read_pra = [](riot_context_t *r) { return of(r)->pa_in; };
        riot->read_prb = [](riot_context_t *) { return BYTE{0x5a}; };
        riot->reset = [](riot_context_t *) {};
        riot->set_irq = [](riot_context_t *r, int v, CLOCK t) { of(r)->irq.push_back({t, v}); };
        riot->restore_irq = [](riot_context_t *, int) {};
        riotcore_init(riot, ac, guard, 0);
        riotcore_reset(riot);
        // Drops what init and reset reported, so histories start with the test's own accesses.
        irq.clear();
    }
    ~RiotRig()
    {
        // The chip goes first, while the alarm context and guard it was registered with still
        // exist.
        riotcore_shutdown(riot);
        alarm_context_destroy(ac);
        clk_guard_destroy(guard);
    }
    /* The CPU loop: alarms due before t run at their own clock. */
    void run_to(CLOCK t)
    {
        // Strictly less: an alarm due exactly at t stays pending, so an access at t reaches the
        // core before that alarm has run. The core must give the right answer by itself in that
        // case.
        while (alarm_context_next_pending_clk(ac) < t) {
            // The clock has to stand at the alarm's own time during dispatch, since callbacks take
            // their time stamps from it.
            clk = alarm_context_next_pending_clk(ac);
            alarm_context_dispatch(ac, clk);
        }
        clk = t;
    }
    void store(CLOCK t, WORD addr, BYTE v)
    {
        run_to(t);
        riotcore_store(riot, addr, v);
    }
    BYTE read(CLOCK t, WORD addr)
    {
        run_to(t);
        return riotcore_read(riot, addr);
    }
};

TEST(RiotCore, TimerWithEachDivider)
{
    const WORD div_bits[4] = {0, 1, 2, 3};
    const CLOCK divs[4] = {1, 8, 64, 1024};
    for (int i = 0; i < 4; i++) {
        RiotRig rig;
        CLOCK t = 100;
        CLOCK d = divs[i];
        rig.store(t, TIMER_WRITE | IRQ_ENABLE | div_bits[i], 10);
        struct Read {
            CLOCK at;
            BYTE count;
        };
        // After writing 10 the count reads 9 at once and drops every d cycles, reaching 0 at t +
        // 9d. With divider 8 and t = 100 that is 9 up to 107, 8 at 108, 1 at 171 and 0 at 172.
        std::vector<Read> reads = {{t, 9}, {t + d, 8}, {t + 9 * d - 1, 1}, {t + 9 * d, 0}};
        if (d > 1) {
            // With divider 1 this point would be t itself, which is already listed. It goes in
            // second place to keep the clocks ascending for run_to.
            reads.insert(reads.begin() + 1, {t + d - 1, 9});
        }
        for (auto &r : reads) {
            EXPECT_EQ(rig.read(r.at, TIMER_READ | IRQ_ENABLE), r.count) << "div " << d << " at " << r.at - t;
        }
        rig.run_to(t + 9 * d + 5);
        // The earlier read at the expiry clock left no trace: the list still holds just the rising
        // entry.
        EXPECT_EQ(rig.irq, (std::vector<Edge>{{t + 9 * d, 1}})) << "div " << d;
        EXPECT_EQ(rig.read(t + 9 * d + 5, FLAGS_READ), 0x80);
        /* past zero: one count per cycle from $FF; the timer read drops the flag */
        EXPECT_EQ(rig.read(t + 9 * d + 6, TIMER_READ | IRQ_ENABLE), 0xfa);
        EXPECT_EQ(rig.irq.back(), (Edge{t + 9 * d + 6, 0}));
        // 255 cycles past zero the count is 1, so the next zero falls at 256, the moment expected
        // below.
        EXPECT_EQ(rig.read(t + 9 * d + 255, TIMER_READ | IRQ_ENABLE), 0x01);
        /* re-armed: the next pass through zero interrupts again */
        rig.run_to(t + 9 * d + 300);
        EXPECT_EQ(rig.irq.back(), (Edge{t + 9 * d + 256, 1}));
    }
}

TEST(RiotCore, ZeroWriteAndDisabledInterrupt)
{
    RiotRig rig;
    rig.store(50, TIMER_WRITE | IRQ_ENABLE | 3, 0);
    // A count of zero expires in the cycle of the write, whatever the divider: even with 1024
    // selected the interrupt comes at 50.
    EXPECT_EQ(rig.irq, (std::vector<Edge>{{50, 1}}));
    EXPECT_EQ(rig.read(51, FLAGS_READ), 0x80);
    /* counts at divider 1 from 255 */
    EXPECT_EQ(rig.read(60, TIMER_READ), 245);

    /* disabled: the flag still sets at expiry, the output stays */
    RiotRig off;
    // Divider 8 and count 3 expire at 50 + 2 * 8 = 66. By 200 the timer has run 134 cycles past
    // zero and reads 256 - 134 = 122.
    off.store(50, TIMER_WRITE | 1, 3);
    off.run_to(200);
    EXPECT_TRUE(off.irq.empty());
    EXPECT_EQ(off.read(200, TIMER_READ), static_cast<BYTE>(0 - (200 - 66)));

    /* a timer read without bit 3 disables the pending interrupt */
    RiotRig dis;
    // Divider 1 and count 20 expire at 50 + 19 = 69, and the read at 55 gives 19 - 5 = 14.
    dis.store(50, TIMER_WRITE | IRQ_ENABLE, 20);
    EXPECT_EQ(dis.read(55, TIMER_READ), 14);
    dis.run_to(200);
    EXPECT_TRUE(dis.irq.empty());
    // Reading with bit 3 set enables the interrupt again, but the expiry at 69 is not made up for.
    // The next one comes a full 256 cycles later, at 325.
    EXPECT_EQ(dis.read(201, TIMER_READ | IRQ_ENABLE), static_cast<BYTE>(0 - (201 - 69)));
    dis.run_to(400);
    EXPECT_EQ(dis.irq, (std::vector<Edge>{{69 + 256, 1}}));
}

TEST(RiotCore, Pa7Edges)
{
    struct {
        BYTE ctrl;   /* bit 0 rising, bit 1 interrupt enable */
        int edge;
        BYTE flags;
        bool irq;
    } cases[] = {
        {0x00, 0, 0x40, false}, {0x00, 1, 0x00, false}, {0x01, 1, 0x40, false},
        {0x03, 1, 0x40, true},  {0x02, 0, 0x40, true},  {0x02, 1, 0x00, false},
    };
    for (auto &c : cases) {
        RiotRig rig;
        rig.store(20, EDGE_CTRL | c.ctrl, 0);
        rig.run_to(30);
        riotcore_signal(rig.riot, 0, c.edge);
        EXPECT_EQ(rig.irq.empty(), !c.irq) << int(c.ctrl) << " " << c.edge;
        EXPECT_EQ(rig.read(31, FLAGS_READ), c.flags);
        // The first flags read cleared the PA7 flag and released the interrupt line.
        EXPECT_EQ(rig.read(32, FLAGS_READ), 0x00);
        EXPECT_EQ(rig.riot->r_irqline, 0);
    }
    /* an edge of the other polarity clears a pending PA7 flag */
    RiotRig rig;
    rig.store(20, EDGE_CTRL | 0x03, 0);
    riotcore_signal(rig.riot, 0, 1);
    riotcore_signal(rig.riot, 0, 0);
    EXPECT_EQ(rig.read(40, FLAGS_READ), 0x00);
    EXPECT_EQ(rig.irq, (std::vector<Edge>{{20, 1}, {20, 0}}));
}

TEST(RiotCore, PortsAndReadModifyWrite)
{
    RiotRig rig;
    rig.pa_in = 0x81;
    rig.store(20, 1, 0x0f);    /* DDRA */
    rig.store(21, 0, 0x05);    /* PRA */
    EXPECT_EQ(rig.read(22, 0), 0x81);
    EXPECT_EQ(rig.read(23, 2), 0x5a);
    EXPECT_EQ(rig.read(24, 1), 0x0f);
    rig.pa_in = 0x42;
    EXPECT_EQ(rig.read(30, 0), 0x42);
    rig.rmw = 1;
    // The core first writes back 0x42, the value just read, at clock 30 and then 0x0A at 31. Port
    // A shows register bits under DDRA and ones elsewhere: 0x42 gives 0xF2, 0x0A gives 0xFA.
    rig.store(31, 0, 0x0a);
    EXPECT_EQ(rig.rmw, 0);
    EXPECT_EQ(rig.pa_out, (std::vector<Edge>{{20, 0xf0}, {21, 0xf5}, {30, 0xf2}, {31, 0xfa}}));
}

/* A clock rebase at any moment leaves the count sequence and the interrupt
   moment unchanged. */
TEST(RiotCore, RebaseKeepsCountAndInterrupt)
{
    // A fixed seed makes a failing run repeatable.
    std::mt19937 rng(99);
    for (int run = 0; run < 60; run++) {
        // a keeps counting on the old clock as the reference, while b gets the same accesses but
        // is rebased.
        RiotRig a;
        RiotRig b;
        const CLOCK base = 0xfff00000u - 300000u;
        WORD div_bits = static_cast<WORD>(rng() % 4);
        BYTE n = static_cast<BYTE>(rng() % 256);
        CLOCK wait = rng() % 400000;
        for (RiotRig *r : {&a, &b}) {
            r->clk = base;
            r->store(base, TIMER_WRITE | IRQ_ENABLE | div_bits, n);
            r->run_to(base + wait);
        }
        b.run_to(0xfff00000u);
        CLOCK sub = clk_guard_prevent_overflow(b.guard);
        ASSERT_NE(sub, 0u);
        // Pending alarms hold absolute clocks, so they must move down by the same amount as the
        // CPU clock.
        alarm_context_time_warp(b.ac, sub, -1);
        a.run_to(0xfff00000u);
        for (int k = 0; k < 4; k++) {
            CLOCK d = rng() % 300000;
            ASSERT_EQ(a.read(0xfff00000u + d, TIMER_READ | IRQ_ENABLE),
                      b.read(0xfff00000u - sub + d, TIMER_READ | IRQ_ENABLE))
                << "run " << run << " k " << k;
        }
        ASSERT_EQ(a.irq.size(), b.irq.size()) << "run " << run;
        for (size_t i = 0; i < a.irq.size(); i++) {
            // b recorded events from the limit onwards in the rebased clock, so those of a are
            // shifted down by sub before comparing. Earlier entries were recorded alike in both.
            CLOCK ta = a.irq[i].clk >= 0xfff00000u ? a.irq[i].clk - sub : a.irq[i].clk;
            ASSERT_EQ(ta, b.irq[i].clk) << "run " << run;
        }
    }
}

} // namespace

namespace {

TEST(RiotCoreSnapshot, RoundTripAndBadPrescaler)
{
    SnapFile file("riot");
    const CLOCK at = 777;
    RiotRig a;
    a.store(20, 1, 0xf0);
    a.store(21, 0, 0x30);
    a.store(22, EDGE_CTRL | 0x03, 0);
    a.store(30, TIMER_WRITE | IRQ_ENABLE | 3, 2); /* divider 1024: expires at 1054 */
    // 747 cycles into the single step of 1024, so the snapshot must keep the prescaler phase as
    // well as the count. Losing the phase would move the interrupt away from 1054.
    a.run_to(at);
    snapshot_t *s = file.create();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(riotcore_snapshot_write_module(a.riot, s), 0);
    ASSERT_EQ(snapshot_close(s), 0);

    RiotRig b;
    // The clocks must agree before loading, since both chips are then expected to interrupt at the
    // same absolute time.
    b.run_to(at);
    s = file.open();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(riotcore_snapshot_read_module(b.riot, s), 0);
    snapshot_close(s);
    a.irq.clear();
    b.irq.clear();
    a.run_to(1500);
    b.run_to(1500);
    EXPECT_EQ(a.irq, (std::vector<Edge>{{1054, 1}}));
    EXPECT_EQ(b.irq, a.irq);
    for (CLOCK t = 1500; t < 1600; t += 7) {
        EXPECT_EQ(a.read(t, TIMER_READ | IRQ_ENABLE), b.read(t, TIMER_READ | IRQ_ENABLE)) << t;
        EXPECT_EQ(a.read(t + 1, 1), b.read(t + 1, 1));
    }

    /* prescalers other than 1, 8, 64 and 1024 are refused */
    for (BYTE div : {0, 3, 16}) {
        /* ports, edge control, flags, count, divider word, phase word, enable */
        file.write_raw_module("RIOT1", 0, 0, {0, 0, 0, 0, 0, 0, 10, div, 0, 0, 0, 1});
        RiotRig c;
        s = file.open();
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(riotcore_snapshot_read_module(c.riot, s), -1) << int(div);
        snapshot_close(s);
    }
    // The divider 8 is valid here, so the major version is what gets the module refused.
    file.write_raw_module("RIOT1", 1, 0, {0, 0, 0, 0, 0, 0, 10, 8, 0, 0, 0, 1});
    RiotRig d;
    s = file.open();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(riotcore_snapshot_read_module(d.riot, s), -1);
    snapshot_close(s);
}

} // namespace
