/*
 * viacore_test.cc - the 6522 core driven through its registers and its own
 * alarm context.  A store "at clock C" is made with the CPU clock at C (the
 * chip sees it in cycle C - 1); a read at C is made in C.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "alarm.h"
#include "clkguard.h"
#include "core/viacore.h"
#include "interrupt.h"
#include "lib.h"
#include "snapfile.h"

namespace {

// The anonymous namespace keeps this type apart from the equally named one in the RIOT tests.
struct Edge {
    CLOCK clk;
    int value;
    bool operator==(const Edge &o) const { return clk == o.clk && value == o.value; }
};

// Drives one chip on a private clock, alarm context, guard and interrupt status. Callbacks log
// output with the clock they see, and run_to plays the part of the CPU loop, so a script of stores
// and reads fully determines what the logs hold.
struct ViaRig {
    CLOCK clk = 1;
    int rmw = 0;
    alarm_context_t *ac = nullptr;
    clk_guard_t *guard = nullptr;
    interrupt_cpu_status_t *ics = nullptr;
    via_context_t *via = nullptr;
    BYTE pa_in = 0xff;
    BYTE pb_in = 0xff;
    std::vector<Edge> irq;     /* changes of the interrupt output */
    std::string lines;         /* "a0 a1 b0 ..." CA2/CB2 levels */
    std::vector<Edge> sr_out, t2l_out, pa_out;
    // Last level seen by set_int, kept so that only real changes are logged.
    int irq_level = 0;

    static ViaRig *of(via_context_t *v) { return static_cast<ViaRig *>(v->context); }

    ViaRig()
    {
        ac = alarm_context_new("Test");
        guard = clk_guard_new(&clk, 0xfff00000);
        ics = interrupt_cpu_status_new();
        interrupt_cpu_status_init(ics, nullptr);
        via = static_cast<via_context_t *>(lib_calloc(1, sizeof(via_context_t)));
        via->clk_ptr = &clk;
        via->rmw_flag = &rmw;
        via->context = this;
        via->myname = lib_stralloc("VIA1D0");
        // The snapshot reader looks for this name first. It lives on the heap, and the snapshot
        // test frees and replaces it.
        via->my_module_name = lib_stralloc("VIA1D0");
        viacore_setup_context(via);
        via->irq_line = IK_IRQ;
        via->undump_pra = [](via_context_t *, BYTE) {};
        via->undump_prb = [](via_context_t *, BYTE) {};
        via->undump_pcr = [](via_context_t *, BYTE) {};
        via->undump_acr = [](via_context_t *, BYTE) {};
        via->store_pra = [](via_context_t *v, BYTE b, BYTE, WORD) {
            of(v)->pa_out.push_back({*v->clk_ptr, b});
        };
        via->store_prb = [](via_context_t *, BYTE, BYTE, WORD) {};
        via->store_pcr = [](via_context_t *, BYTE b, WORD) { return b; };
        via->store_acr = [](via_context_t *, BYTE) {};
        via->store_sr = [](via_context_t *v, BYTE b) { of(v)->sr_out.push_back({*v->clk_ptr, b}); };
        via->store_t2l = [](via_context_t *v, BYTE b) { of(v)->t2l_out.push_back({*v->clk_ptr, b}); };
        via->read_pra = [](via_context_t *v, WORD) { return of(v)->pa_in; };
        via->read_prb = [](via_context_t *v) { return of(v)->pb_in; };
        via->set_int = [](via_context_t *v, unsigned int, int value, CLOCK t) {
            int level = value ? 1 : 0;
            // The core may report the same level again; such repeats are dropped, so irq
            // alternates between 1 and 0.
            if (level != of(v)->irq_level) {
                of(v)->irq.push_back({t, level});
                of(v)->irq_level = level;
            }
        };
        // Loading a snapshot sets the level without logging a change, since nothing happened at
        // the pins.
        via->restore_int = [](via_context_t *v, unsigned int, int value) { of(v)->irq_level = value ? 1 : 0; };
        via->set_ca2 = [](via_context_t *v, int s) { of(v)->lines += s ? "a1 " : "a0 "; };
        via->set_cb2 = [](via_context_t *v, int s) { of(v)->lines += s ? "b1 " : "b0 "; };
        viacore_init(via, ac, ics, guard);
        viacore_reset(via);
        // Init and reset may already have moved CA2 and CB2. Tests count from here.
        lines.clear();
    }
    ~ViaRig()
    {
        // The chip is shut down while the alarm context, guard and interrupt status it was given
        // still exist.
        viacore_shutdown(via);
        alarm_context_destroy(ac);
        clk_guard_destroy(guard);
        interrupt_cpu_status_destroy(ics);
    }
    /* The CPU loop: alarms due before t run at their own clock. */
    void run_to(CLOCK t)
    {
        // Strictly less: an alarm due exactly at t is still pending when the access at t is made,
        // so the core itself must account for an underflow in that cycle.
        while (alarm_context_next_pending_clk(ac) < t) {
            clk = alarm_context_next_pending_clk(ac);
            alarm_context_dispatch(ac, clk);
        }
        // Sets the clock even if t is not later, so callers must pass ascending times, or the same
        // time to test two accesses in one clock.
        clk = t;
    }
    void store(CLOCK t, int reg, BYTE v)
    {
        run_to(t);
        viacore_store(via, static_cast<WORD>(reg), v);
    }
    BYTE read(CLOCK t, int reg)
    {
        run_to(t);
        return viacore_read(via, static_cast<WORD>(reg));
    }
    // The two steps belong together: the guard lowers the clock, then the pending alarms are moved
    // by the same amount. Without the second step they would fire far too late.
    void rebase()
    {
        CLOCK sub = clk_guard_prevent_overflow(guard);
        ASSERT_NE(sub, 0u);
        alarm_context_time_warp(ac, sub, -1);
    }
};

enum Kind { W, R };
// For a write, value is the byte stored; for a read, it is the byte expected.
struct Op {
    Kind kind;
    CLOCK clk;
    int reg;
    BYTE value;
};

// Reads are stimulus as well as checks: reading a timer's low byte clears its flag, so leaving a
// read out of a script changes the interrupts that follow.
void run_ops(ViaRig &rig, const std::vector<Op> &ops, const char *name)
{
    for (const Op &op : ops) {
        if (op.kind == W) {
            rig.store(op.clk, op.reg, op.value);
        } else {
            EXPECT_EQ(rig.read(op.clk, op.reg), op.value) << name << ": reg " << op.reg << " at " << op.clk;
        }
    }
}

// In the first script timer 1 starts at 20 with latch 10. It reads 0 at 30 and $FFFF at 31, when
// the interrupt comes, reloads to 10 at 32 and reads 9 at 33. That last read clears the flag and
// drops the output.
TEST(ViaCore, TimerScripts)
{
    struct {
        const char *name;
        std::vector<Op> ops;
        // Free-running with latch 10 the period is 12, so the interrupts come at 31, 43 and 55.
        // The falling entries at 32 and 44 come from low byte reads, and the last interrupt stays
        // up because none follows.
        std::vector<Edge> irq;
    } cases[] = {
        {"T1 one-shot: L at t, 0 at t+L, $FFFF at t+L+1, L at t+L+2",
         {{W, 5, VIA_IER, 0xc0}, {W, 6, VIA_T1CL, 10}, {W, 20, VIA_T1CH, 0}, {R, 20, VIA_T1CH, 0},
          {R, 21, VIA_T1CL, 9}, {R, 30, VIA_T1CL, 0}, {R, 31, VIA_T1CH, 0xff}, {R, 32, VIA_IFR, 0xc0},
          {R, 33, VIA_T1CL, 9}, {R, 34, VIA_IFR, 0x00}, {R, 100, VIA_IFR, 0x00}},
         {{31, 1}, {33, 0}}},
        {"T1 free-running: an interrupt every L+2 cycles",
         {{W, 4, VIA_ACR, 0x40}, {W, 5, VIA_IER, 0xc0}, {W, 6, VIA_T1CL, 10}, {W, 20, VIA_T1CH, 0},
          {R, 32, VIA_T1CL, 10}, {R, 42, VIA_T1CH, 0x00}, {R, 43, VIA_T1CH, 0xff},
          {R, 44, VIA_T1CL, 10}, {R, 60, VIA_T1CH, 0x00}},
         {{31, 1}, {32, 0}, {43, 1}, {44, 0}, {55, 1}}},
        {"T1 latch writes reload only at the next underflow",
         {{W, 4, VIA_ACR, 0x40}, {W, 6, VIA_T1CL, 10}, {W, 20, VIA_T1CH, 0}, {W, 25, VIA_T1LL, 3},
          {R, 31, VIA_T1CH, 0xff}, {R, 32, VIA_T1CL, 3}, {R, 36, VIA_T1CH, 0xff}, {R, 37, VIA_T1CL, 3}},
         {}},
        {"T1 high latch write clears the flag",
         {{W, 6, VIA_T1CL, 2}, {W, 20, VIA_T1CH, 0}, {R, 30, VIA_IFR, 0x40}, {W, 31, VIA_T1LH, 0},
          {R, 32, VIA_IFR, 0x00}},
         {}},
        {"T2: flag at L+1, then counting on through $FFFE, no second interrupt",
         {{W, 5, VIA_IER, 0xa0}, {W, 6, VIA_T2CL, 10}, {W, 20, VIA_T2CH, 0}, {R, 20, VIA_T2CL, 10},
          {R, 30, VIA_T2CH, 0}, {R, 31, VIA_T2CH, 0xff}, {R, 32, VIA_T2CH, 0xff}, {R, 33, VIA_T2CL, 0xfd},
          {R, 70000, VIA_IFR, 0x00}},
         {{31, 1}, {33, 0}}},
        {"T2 counts cycles also in pulse-counting mode",
         {{W, 4, VIA_ACR, 0x20}, {W, 6, VIA_T2CL, 10}, {W, 20, VIA_T2CH, 0}, {R, 25, VIA_T2CL, 5},
          {R, 40, VIA_IFR, 0x20}},
         {}},
    };
    for (auto &c : cases) {
        // A new chip for each script, as the scripts all start again at low clocks.
        ViaRig rig;
        run_ops(rig, c.ops, c.name);
        // An empty list also matters: scripts that leave IER alone set flags but must not raise
        // the output.
        EXPECT_EQ(rig.irq, c.irq) << c.name;
    }
    /* the second read at the same clock falls on the next cycle */
    ViaRig rig;
    run_ops(rig, {{W, 6, VIA_T2CL, 10}, {W, 20, VIA_T2CH, 0}, {R, 25, VIA_T2CL, 5}, {R, 25, VIA_T2CL, 4}}, "same clock");
}

/* PB7 under timer 1: low from the start, high at the first $FFFF; one-shot
   stays high, free-running inverts at each further $FFFF. */
TEST(ViaCore, Pb7Output)
{
    struct {
        BYTE acr;
        // Gaps are part of the test: from 68 to 200 the output flips several times with no read in
        // between, so the level must not depend on how often it is read.
        std::vector<CLOCK> reads;
    } cases[] = {
        {0x80, {15, 20, 25, 30, 31, 32, 43, 50, 55, 1000}},
        {0xc0, {15, 20, 25, 30, 31, 32, 42, 43, 44, 55, 56, 66, 67, 68}},
        {0xc0, {15, 44, 68, 200, 201, 203}},
    };
    for (auto &c : cases) {
        ViaRig rig;
        rig.store(10, VIA_ACR, c.acr);
        rig.store(12, VIA_T1CL, 10);
        bool started = false;
        for (CLOCK t : c.reads) {
            // The timer is started just before the first read at or after 20, so the read at 15
            // sees PB7 before any timer start, when it is high.
            if (!started && t >= 20) {
                rig.store(20, VIA_T1CH, 0);
                started = true;
            }
            int expected;
            if (t < 20) {
                expected = 1;
            } else if (t < 31) {
                expected = 0;
            } else if (c.acr == 0x80) {
                expected = 1;
            } else {
                // The first $FFFF is at 20 + 10 + 1 = 31 and the period is 12. From 31 to 42 the
                // quotient is 0 and the level 1, from 43 to 54 it is 0, and at 55 it is 1 again.
                // The subtraction cannot wrap, as earlier clocks were handled above.
                expected = static_cast<int>(((t - 31) / 12 + 1) & 1);
            }
            EXPECT_EQ(rig.read(t, VIA_PRB) >> 7, expected) << "acr " << int(c.acr) << " at " << t;
        }
    }
}

TEST(ViaCore, InterruptFlagsAndEnable)
{
    ViaRig rig;
    rig.store(5, VIA_PCR, 0x11);  /* CA1 and CB1 on rising edges */
    rig.run_to(10);
    viacore_signal(rig.via, VIA_SIG_CA1, VIA_SIG_FALL);  /* wrong edge: nothing */
    EXPECT_EQ(rig.read(11, VIA_IFR), 0x00);
    viacore_signal(rig.via, VIA_SIG_CA1, VIA_SIG_RISE);
    viacore_signal(rig.via, VIA_SIG_CB1, VIA_SIG_RISE);
    // CA1 gives 0x02 and CB1 0x10. Bit 7 stays clear because neither is enabled yet.
    EXPECT_EQ(rig.read(12, VIA_IFR), 0x12);
    EXPECT_TRUE(rig.irq.empty());
    // Bit 7 set means the other ones in the byte switch enables on. CA1 is already flagged, so the
    // interrupt rises at the write itself, at 13.
    rig.store(13, VIA_IER, 0x82);
    EXPECT_EQ(rig.read(14, VIA_IER), 0x82);
    EXPECT_EQ(rig.read(15, VIA_IFR), 0x92);
    EXPECT_EQ(rig.irq, (std::vector<Edge>{{13, 1}}));
    // With bit 7 clear the ones switch enables off. 0x7D leaves out bit 1, so CA1 stays enabled.
    rig.store(16, VIA_IER, 0x7d);  /* clear every enable but bit 1 */
    EXPECT_EQ(rig.read(17, VIA_IER), 0x82);
    rig.store(18, VIA_IFR, 0x02);  /* writing a one clears the flag */
    // CB1 is still flagged but not enabled, so bit 7 drops and the output falls with the CA1 flag.
    EXPECT_EQ(rig.read(19, VIA_IFR), 0x10);
    EXPECT_EQ(rig.irq.back(), (Edge{18, 0}));
    rig.read(20, VIA_PRB);          /* a port B read clears CB1 */
    EXPECT_EQ(rig.read(21, VIA_IFR), 0x00);
    /* the shift register is a plain register and never flags */
    rig.store(22, VIA_SR, 0x5a);
    EXPECT_EQ(rig.read(23, VIA_SR), 0x5a);
    EXPECT_EQ(rig.sr_out, (std::vector<Edge>{{22, 0x5a}}));
    EXPECT_EQ(rig.read(24, VIA_IFR), 0x00);
}

// Each row sets PCR, accesses the port, gives one edge, and then accesses the port again. The
// first access shows whether the handshake line drops, the edge whether it rises again or sets a
// flag, and the second access whether that flag survives.
TEST(ViaCore, ControlLineModes)
{
    struct {
        const char *name;
        BYTE pcr;
        int line;        /* edge given after the port access */
        int edge;
        bool write;      /* port access: write instead of read */
        int port_a;      /* 1 port A (CA), 0 port B (CB) */
        const char *lines;
        BYTE ifr;        /* after the edge */
        BYTE ifr_after_access;
    } cases[] = {
        /* CA2 output modes */
        {"CA2 handshake on read", 0x08, VIA_SIG_CA1, 0, false, 1, "a1 b1 a0 a1 ", 0x02, 0x00},
        {"CA2 pulse on read", 0x0a, VIA_SIG_CA1, 0, false, 1, "a1 b1 a0 ", 0x02, 0x00},
        {"CA2 handshake on write", 0x08, VIA_SIG_CA1, 0, true, 1, "a1 b1 a0 a1 ", 0x02, 0x00},
        {"CA2 manual low", 0x0c, VIA_SIG_CA2, 0, false, 1, "a0 b1 ", 0x00, 0x00},
        {"CA2 manual high", 0x0e, VIA_SIG_CA2, 1, false, 1, "a1 b1 ", 0x00, 0x00},
        /* CA2 inputs: independent modes keep their flag over port access */
        {"CA2 falling input", 0x00, VIA_SIG_CA2, 0, false, 1, "a1 b1 ", 0x01, 0x00},
        {"CA2 independent falling", 0x02, VIA_SIG_CA2, 0, false, 1, "a1 b1 ", 0x01, 0x01},
        {"CA2 rising input, wrong edge", 0x04, VIA_SIG_CA2, 0, false, 1, "a1 b1 ", 0x00, 0x00},
        {"CA2 independent rising", 0x06, VIA_SIG_CA2, 1, false, 1, "a1 b1 ", 0x01, 0x01},
        /* CB2 */
        {"CB2 handshake on write", 0x80, VIA_SIG_CB1, 0, true, 0, "a1 b1 b0 b1 ", 0x10, 0x00},
        {"CB2 no handshake on read", 0x80, VIA_SIG_CB1, 0, false, 0, "a1 b1 ", 0x10, 0x00},
        {"CB2 pulse on write", 0xa0, VIA_SIG_CB1, 0, true, 0, "a1 b1 b0 ", 0x10, 0x00},
        {"CB2 manual low", 0xc0, VIA_SIG_CB2, 0, true, 0, "a1 b0 ", 0x00, 0x00},
        {"CB2 independent rising", 0x60, VIA_SIG_CB2, 1, true, 0, "a1 b1 ", 0x08, 0x08},
    };
    for (auto &c : cases) {
        ViaRig rig;
        // The first two entries in each lines string come from this write, which puts both control
        // lines at their level for the new mode.
        rig.store(5, VIA_PCR, c.pcr);
        int reg = c.port_a ? VIA_PRA : VIA_PRB;
        if (c.write) {
            rig.store(10, reg, 0x00);
        } else {
            rig.read(10, reg);
        }
        // Handshake mode releases the line on this edge: CA2 goes low at the access and high again
        // when CA1 falls. In the manual modes an edge on CA2 or CB2 sets no flag.
        viacore_signal(rig.via, c.line, c.edge);
        // Compared while the clock still stands at 10, before the second port access can move the
        // lines again.
        EXPECT_EQ(rig.lines, c.lines) << c.name;
        EXPECT_EQ(rig.read(11, VIA_IFR), c.ifr) << c.name;
        if (c.write) {
            // Clears the CA1 or CB1 flag and that of a normal CA2 input. The independent modes
            // keep theirs, so their last column equals the one before.
            rig.store(12, reg, 0x00);
        } else {
            rig.read(12, reg);
        }
        EXPECT_EQ(rig.read(13, VIA_IFR), c.ifr_after_access) << c.name;
    }
    /* register 15 reads and writes port A without handshake */
    ViaRig rig;
    rig.store(5, VIA_PCR, 0x08);
    rig.read(10, VIA_PRA_NHS);
    rig.store(11, VIA_PRA_NHS, 0x12);
    // Still just the two entries from the PCR write, although handshake mode is on.
    EXPECT_EQ(rig.lines, "a1 b1 ");
    EXPECT_EQ(rig.read(12, VIA_DDRA), 0x00);
    // DDRA is 0, so all pins are inputs and read as ones: 0xFF goes out instead of 0x12.
    EXPECT_EQ(rig.pa_out.back(), (Edge{11, 0xff}));
}

TEST(ViaCore, ReadModifyWriteWritesTwice)
{
    /* IFR: the value read (T1 flag) is written back first and clears it */
    ViaRig rig;
    rig.store(5, VIA_IER, 0xc0);
    rig.store(6, VIA_T1CL, 2);
    rig.store(7, VIA_T1CH, 0);
    EXPECT_EQ(rig.read(20, VIA_IFR), 0xc0);
    rig.rmw = 1;
    // 0x00 alone would clear nothing. The value read, 0xC0, is written first, and its bit 6 clears
    // the timer 1 flag.
    rig.store(21, VIA_IFR, 0x00);
    // The core takes the flag down itself, so the next store is a single one again.
    EXPECT_EQ(rig.rmw, 0);
    EXPECT_EQ(rig.read(22, VIA_IFR), 0x00);

    /* timer 2 low latch: old value one cycle before the new one */
    ViaRig t2;
    t2.store(5, VIA_SR, 0x33);
    EXPECT_EQ(t2.read(10, VIA_SR), 0x33);
    t2.rmw = 1;
    // The first write uses the value last read from the chip, here 0x33 from the shift register,
    // even though the store goes to another register.
    t2.store(11, VIA_T2CL, 0x44);
    // The callback reads the CPU clock, so the core sets it back by one for the first write and
    // restores it for the second.
    EXPECT_EQ(t2.t2l_out, (std::vector<Edge>{{10, 0x33}, {11, 0x44}}));
    EXPECT_EQ(t2.via->via[VIA_T2CL], 0x44);
}

/* Timer 1 reads the same after any number of clock rebases, also with its
   reference far in the past; checked against 64-bit arithmetic. */
TEST(ViaCore, RebaseKeepsTimerPhases)
{
    std::mt19937 rng(2024);
    for (int run = 0; run < 40; run++) {
        ViaRig rig;
        // Odd runs are free-running. Every fourth run is one-shot with a latch of 0 to 3, where an
        // error of one cycle shows most; the other even runs take the full 16-bit range.
        bool free_running = run % 2 == 1;
        /* a free-running timer wakes every period: long latches keep the
           run short */
        WORD latch = static_cast<WORD>(free_running ? 0xc000 + rng() % 0x4000
                                       : run % 4 == 0 ? rng() % 4 : rng() % 0x10000);
        CLOCK start = 100 + rng() % 100000;
        rig.clk = start;
        // Reset again after the clock was set by hand, so that the chip starts from this time and
        // not from the rig's first clock.
        viacore_reset(rig.via);
        rig.store(start + 1, VIA_ACR, free_running ? 0xc0 : 0x80);
        rig.store(start + 2, VIA_T1CL, static_cast<BYTE>(latch & 0xff));
        rig.store(start + 3, VIA_T2CL, 0x34);
        rig.store(start + 4, VIA_T2CH, 0x12);
        rig.store(start + 5, VIA_T1CH, static_cast<BYTE>(latch >> 8));
        /* absolute (64-bit) time of the first $FFFF of each timer */
        uint64_t tau = static_cast<uint64_t>(start) + 5 + 1 + latch;
        uint64_t tbu = static_cast<uint64_t>(start) + 4 + 2 + 0x1234;
        uint64_t base = 0; /* absolute time = clk + base */
        int rebases = free_running ? 2 : 3;
        for (int i = 0; i < rebases; i++) {
            // The guard limit given in the constructor. At that clock the guard subtracts
            // something, which rebase asserts.
            rig.run_to(0xfff00000u);
            CLOCK before = rig.clk;
            rig.rebase();
            // Adds what the clock lost, so that clk + base keeps counting without a jump while the
            // 32-bit clock goes back.
            base += before - rig.clk;
        }
        for (int k = 0; k < 3; k++) {
            rig.run_to(rig.clk + 1 + rng() % 70000);
            uint64_t now = rig.clk + base;
            // Kept wider than 16 bits on purpose: a latch of 0xFFFF gives a period of 0x10001.
            uint64_t period = latch + 2u;
            // Up to tau the count falls to $FFFF at tau itself. After that it is the latch minus
            // the position in the period: with latch 10 and tau 31 this gives 10 at 32, 0 at 42
            // and, wrapped to 16 bits, $FFFF at 43.
            auto t1_at = [&](uint64_t t) {
                return t <= tau ? static_cast<WORD>(tau - t - 1)
                                : static_cast<WORD>(latch - (t - tau - 1) % period);
            };
            // Takes off the 2 that tbu added, so at start + 4 it gives 0x1234. There is no reload:
            // the cast lets the count run on through 16 bits.
            auto t2_at = [&](uint64_t t) { return static_cast<WORD>(tbu - t - 2); };
            // A one-shot timer is long past its first underflow here, so PB7 is high.
            // Free-running, the level flips once per period, starting high at tau.
            int pb7 = free_running ? static_cast<int>(((now - tau) / period + 1) & 1) : 1;
            /* one access per clock: reads at one clock fall on successive cycles */
            ASSERT_EQ(rig.read(rig.clk, VIA_PRB) >> 7, pb7) << "run " << run << " latch " << latch;
            rig.run_to(rig.clk + 1);
            // The peek replaces a read so that checking the high byte has no effect on the chip.
            // The offsets now + 1 to now + 4 follow the clock, which moves one cycle per access.
            ASSERT_EQ(viacore_peek(rig.via, VIA_T1CH), t1_at(now + 1) >> 8) << "run " << run;
            rig.run_to(rig.clk + 1);
            ASSERT_EQ(viacore_peek(rig.via, VIA_T2CH), t2_at(now + 2) >> 8) << "run " << run;
            ASSERT_EQ(rig.read(rig.clk + 1, VIA_T1CL), t1_at(now + 3) & 0xff) << "run " << run;
            ASSERT_EQ(rig.read(rig.clk + 1, VIA_T2CL), t2_at(now + 4) & 0xff) << "run " << run;
        }
    }
}

} // namespace

namespace {

TEST(ViaCoreSnapshot, RoundTripAndAlternativeNames)
{
    SnapFile file("via");
    const CLOCK at = 5000;
    ViaRig a;
    a.store(5, VIA_PCR, 0x0c);
    a.store(6, VIA_ACR, 0xc0);
    // Bit 7 sets the enables 0x62: timer 1, timer 2 and CA1.
    a.store(7, VIA_IER, 0xe2);
    a.store(8, VIA_T1CL, 0x21);
    a.store(9, VIA_T1CH, 0x03);
    a.store(10, VIA_T2CL, 0x10);
    // Timer 2 starts at 11 with 0x2710, or 10000, so it underflows at 10012. That is after the
    // snapshot at 5000 and before the end of the comparison at 13000.
    a.store(11, VIA_T2CH, 0x27);
    a.store(12, VIA_DDRA, 0xf0);
    a.store(13, VIA_PRA, 0x5a);
    a.store(14, VIA_SR, 0x81);
    a.run_to(20);
    // Leaves a CA1 flag pending, so the saved state includes an active interrupt.
    viacore_signal(a.via, VIA_SIG_CA1, VIA_SIG_FALL);
    a.run_to(at);
    snapshot_t *s = file.create();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(viacore_snapshot_write_module(a.via, s), 0);
    ASSERT_EQ(snapshot_close(s), 0);

    struct {
        const char *name;
        const char *alt1;
        const char *alt2;
        int result;
    } cases[] = {
        {"VIA1D0", nullptr, nullptr, 0},
        {"VIA2D0", nullptr, "VIA1D0", 0},
        {"VIA2D0", "VIA1D0", nullptr, 0},
        {"VIA2D0", "VIA3", nullptr, -1},
    };
    for (auto &c : cases) {
        ViaRig b;
        // The rig already set a name from the heap, so it is freed before the new one takes its
        // place.
        lib_free(b.via->my_module_name);
        b.via->my_module_name = lib_stralloc(c.name);
        b.via->my_module_name_alt1 = c.alt1 ? lib_stralloc(c.alt1) : nullptr;
        b.via->my_module_name_alt2 = c.alt2 ? lib_stralloc(c.alt2) : nullptr;
        b.run_to(at);
        s = file.open();
        ASSERT_NE(s, nullptr);
        // The module was saved as VIA1D0. It must be found under the main name or either
        // alternative, and with no match the load fails.
        EXPECT_EQ(viacore_snapshot_read_module(b.via, s), c.result) << c.name;
        snapshot_close(s);
    }

    /* the restored chip goes on like the original */
    ViaRig b;
    // Brings the new chip to the time of saving before loading, since timers and alarms continue
    // from the current clock.
    b.run_to(at);
    s = file.open();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(viacore_snapshot_read_module(b.via, s), 0);
    snapshot_close(s);
    a.irq.clear();
    b.irq.clear();
    // Both logs must start from the same level, or the first change could be dropped as a repeat
    // in one of them.
    b.irq_level = a.irq_level;
    for (CLOCK t = at + 1; t < at + 8000; t += 37) {
        a.run_to(t);
        b.run_to(t);
        // Clears the flags now and then. Otherwise the output would stay high after the first
        // interrupt and there would be no further changes to compare.
        if (t % 5 == 0) {
            a.store(t, VIA_IFR, 0x7f);
            b.store(t, VIA_IFR, 0x7f);
        }
        for (int reg : {VIA_T1CH, VIA_T2CH, VIA_PRB, VIA_IFR, VIA_IER, VIA_SR, VIA_PCR, VIA_DDRA}) {
            // Peeking leaves flags and handshake lines alone, so the comparison does not disturb
            // the two chips.
            ASSERT_EQ(viacore_peek(a.via, static_cast<WORD>(reg)), viacore_peek(b.via, static_cast<WORD>(reg)))
                << "register " << reg << " at " << t;
        }
    }
    EXPECT_EQ(a.irq, b.irq);
    // Two empty logs would be equal as well, so this makes sure that interrupts did occur.
    EXPECT_FALSE(a.irq.empty());
}

TEST(ViaCoreSnapshot, RefusesNewerMajor)
{
    SnapFile file("via_bad");
    // Other tests load this module name without trouble; here the major version is 2 and the load
    // must return -1.
    file.write_raw_module("VIA1D0", 2, 0, std::vector<BYTE>(22, 0));
    ViaRig rig;
    snapshot_t *s = file.open();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(viacore_snapshot_read_module(rig.via, s), -1);
    snapshot_close(s);
}

} // namespace
