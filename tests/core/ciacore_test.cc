/*
 * ciacore_test.cc - the 6526 core driven through its registers and its own
 * alarm context, without a CPU.  A store "at clock C" is made with the CPU
 * clock at C (the chip sees it in cycle C - 1); a read at C is made in C.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "alarm.h"
#include "clkguard.h"
#include "core/ciacore.h"
#include "core/ciatimer.h"
#include "interrupt.h"
#include "lib.h"
#include "snapfile.h"

namespace {

// One recorded callback: the clock it was made for and the byte it carried. Equality lets a test
// compare a whole recorded list with the expected one, so a missing, extra or late call fails just
// as a wrong value does.
struct Write {
    CLOCK clk;
    BYTE value;
    bool operator==(const Write &o) const { return clk == o.clk && value == o.value; }
};

// Holds one chip together with the clock, alarm context, clock guard and interrupt status it works
// with, and records the chip's outputs in lists. The chip is given pointers to clk and rmw and,
// through context, to the rig itself, so a rig has to stay where it was built and must not be
// copied or moved.
struct CiaRig {
    CLOCK clk = 1;
    int rmw = 0;
    alarm_context_t *ac = nullptr;
    clk_guard_t *guard = nullptr;
    interrupt_cpu_status_t *ics = nullptr;
    cia_context_t *cia = nullptr;
    BYTE pa_in = 0xff;
    // The PB6 and PB7 scripts count on all ones here: a low PB6 then reads as 0xbf and a low PB7
    // as 0x7f.
    BYTE pb_in = 0xff;
    std::vector<Write> pa_out, pb_out, sdr_out;
    std::vector<Write> irq; /* value 1 = asserted, 0 = released */
    std::vector<CLOCK> pc_pulses;

    static CiaRig *of(cia_context_t *c) { return static_cast<CiaRig *>(c->context); }

    // The clock pointer, the flag pointer and the callbacks are filled in before ciacore_init and
    // ciacore_reset, so that both work on a complete context. irq_line matters to the tests
    // because the chip treats an ICR read just before an underflow differently for IK_IRQ and
    // IK_NMI.
    explicit CiaRig(int irq_line = IK_IRQ)
    {
        ac = alarm_context_new("Test");
        guard = clk_guard_new(&clk, 0xfff00000);
        ics = interrupt_cpu_status_new();
        interrupt_cpu_status_init(ics, nullptr);
        cia = static_cast<cia_context_t *>(lib_calloc(1, sizeof(cia_context_t)));
        cia->clk_ptr = &clk;
        cia->rmw_flag = &rmw;
        cia->context = this;
        ciacore_setup_context(cia);
        /* 60 Hz on a 1 MHz CPU: six pin cycles, a tenth, every 100000 cycles. */
        ciacore_set_tod_input(cia, 1000000, 60);
        cia->irq_line = irq_line;
        cia->myname = lib_stralloc("CIAT");
        cia->undump_ciapa = [](cia_context_t *, CLOCK, BYTE) {};
        cia->undump_ciapb = [](cia_context_t *, CLOCK, BYTE) {};
        cia->store_ciapa = [](cia_context_t *c, CLOCK t, BYTE b) { of(c)->pa_out.push_back({t, b}); };
        cia->store_ciapb = [](cia_context_t *c, CLOCK t, BYTE b) { of(c)->pb_out.push_back({t, b}); };
        cia->store_sdr = [](cia_context_t *c, BYTE b) { of(c)->sdr_out.push_back({of(c)->clk, b}); };
        cia->read_ciapa = [](cia_context_t *c) { return of(c)->pa_in; };
        cia->read_ciapb = [](cia_context_t *c) { return of(c)->pb_in; };
        cia->read_ciaicr = [](cia_context_t *) {};
        cia->read_sdr = [](cia_context_t *) {};
        cia->cia_set_int_clk = [](cia_context_t *c, int value, CLOCK t) {
            of(c)->irq.push_back({t, static_cast<BYTE>(value ? 1 : 0)});
        };
        cia->cia_restore_int = [](cia_context_t *, int) {};
        cia->do_reset_cia = [](cia_context_t *) {};
        cia->pulse_ciapc = [](cia_context_t *c, CLOCK t) { of(c)->pc_pulses.push_back(t); };
        ciacore_init(cia, ac, ics, guard);
        ciacore_reset(cia);
        // Drops interrupt line calls made during start-up, which would otherwise mix with those of
        // the test. The port lists are not cleared, so tests that compare them whole also require
        // that start-up writes nothing to the ports.
        irq.clear();
    }

    ~CiaRig()
    {
        // The chip goes first, while the alarm context, clock guard and interrupt status it was
        // initialised with still exist.
        ciacore_shutdown(cia);
        alarm_context_destroy(ac);
        clk_guard_destroy(guard);
        interrupt_cpu_status_destroy(ics);
    }

    /* The CPU loop: alarms due before t run at their own clock. */
    void run_to(CLOCK t)
    {
        // The comparison is strict: an alarm due exactly at t stays pending, and the register
        // access at t has to give the right result without it. clk is moved to the alarm's clock
        // before the dispatch because store_sdr stamps its record with clk.
        while (alarm_context_next_pending_clk(ac) < t) {
            clk = alarm_context_next_pending_clk(ac);
            alarm_context_dispatch(ac, clk);
        }
        // Sets the clock even when t lies before the present one; the loop above then finds
        // nothing to run unless an alarm is due before t.
        clk = t;
    }

    void store(CLOCK t, int reg, BYTE v)
    {
        run_to(t);
        ciacore_store(cia, static_cast<WORD>(reg), v);
    }

    // Raises the flag that the chip sees through rmw_flag for this one store. The chip answers
    // with two writes, the value last read at t - 1 and v at t. The flag has to be down again
    // afterwards, or the next plain store would be doubled too.
    void rmw_store(CLOCK t, int reg, BYTE v)
    {
        run_to(t);
        rmw = 1;
        ciacore_store(cia, static_cast<WORD>(reg), v);
        rmw = 0;
    }

    BYTE read(CLOCK t, int reg)
    {
        run_to(t);
        return ciacore_read(cia, static_cast<WORD>(reg));
    }

    // Finds the first assertion and skips releases recorded before it. 0 can stand for "none"
    // because a rig starts at clock 1.
    CLOCK first_assert() const
    {
        for (auto &e : irq) {
            if (e.value) {
                return e.clk;
            }
        }
        return 0;
    }
};

// W is a plain store, R a read whose result is checked, M a read-modify-write store.
enum Kind { W, R, M };

struct Op {
    Kind kind;
    CLOCK clk;
    int reg;
    BYTE value; /* written, or expected */
};

struct Script {
    const char *name;
    int irq_line;
    std::vector<Op> ops;
    CLOCK irq_clk; /* first assertion of the interrupt output, 0 = none */
};

// Plays the ops in list order on a fresh rig, so no script sees the state left by another. A wrong
// read does not end the script; the message names the script, register and clock, and the
// remaining ops still run.
void run_script(const Script &s)
{
    CiaRig rig(s.irq_line);
    for (const Op &op : s.ops) {
        switch (op.kind) {
            case W:
                rig.store(op.clk, op.reg, op.value);
                break;
            case M:
                rig.rmw_store(op.clk, op.reg, op.value);
                break;
            case R:
                EXPECT_EQ(rig.read(op.clk, op.reg), op.value)
                    << s.name << ": register " << op.reg << " at " << op.clk;
                break;
        }
    }
    // Covers the time up to the last op, since nothing runs the alarms beyond it. A script that
    // expects an interrupt therefore needs an op late enough to bring it out, and an irq_clk of 0
    // says nothing about later clocks.
    EXPECT_EQ(rig.first_assert(), s.irq_clk) << s.name;
}

/* Timer A latch 5 started by a write at 20 (cycle 19): decrements from 22,
   underflows at 26, 32, 38 ... */
std::vector<Op> ta_latch5_started()
{
    return {{W, 10, CIA_TAL, 5}, {W, 11, CIA_TAH, 0}, {W, 20, CIA_CRA, 0x01}};
}

// Appends to its own copy and does not sort by clock. Scripts that add a mask write at 12 to
// ta_latch5_started() thus make it after the start at 20, with the clock set back for that one
// store.
std::vector<Op> join(std::vector<Op> a, std::initializer_list<Op> b)
{
    a.insert(a.end(), b);
    return a;
}

// With latch L and a start stored at clock S, the first underflow is at S + 1 + L and the
// interrupt one cycle later: latch 3 started at 20 gives 24 and 25. The ICR scripts show what a
// read at 25 does to an underflow at 26. On the IRQ line the interrupt moves from 27 to 33, after
// the next underflow; timer A still shows its flag, timer B loses it. On the NMI line it stays at
// 27.
TEST(CiaCore, TimerScripts)
{
    // In the chained script timer A has latch 2 and starts at 21, so it underflows at 24, 27, 30
    // and 33. The pulse from 24 takes timer B from 1 to 0 at 26. The pulse from 27 finds it at 0,
    // so it underflows and reloads at 28, and the interrupt follows at 29. The pulses from 30 and
    // 33 repeat this, with the reload at 34.
    const Script scripts[] = {
        {"start delay and period", IK_IRQ,
         join(ta_latch5_started(),
              {{W, 12, CIA_ICR, 0x81}, {R, 21, CIA_TAL, 5}, {R, 22, CIA_TAL, 4}, {R, 25, CIA_TAL, 1},
               {R, 26, CIA_TAL, 5}, {R, 27, CIA_TAL, 5}, {R, 28, CIA_TAL, 4}, {R, 30, CIA_ICR, 0x81},
               {R, 31, CIA_ICR, 0x00}, {R, 33, CIA_ICR, 0x01}, {R, 33, CIA_TAH, 0}}),
         27},
        {"two reads at one clock use successive cycles", IK_IRQ,
         join(ta_latch5_started(), {{R, 22, CIA_TAL, 4}, {R, 22, CIA_TAL, 3}, {R, 22, CIA_TAL, 2}}),
         0},
        {"stop keeps counting two cycles", IK_IRQ,
         {{W, 10, CIA_TAL, 100}, {W, 11, CIA_TAH, 0}, {W, 20, CIA_CRA, 0x01}, {R, 49, CIA_TAL, 72},
          {W, 50, CIA_CRA, 0x00}, {R, 50, CIA_TAL, 71}, {R, 51, CIA_TAL, 70}, {R, 60, CIA_TAL, 70},
          {R, 61, CIA_CRA, 0x00}},
         0},
        {"force load lands two cycles later", IK_IRQ,
         {{W, 10, CIA_TAL, 100}, {W, 11, CIA_TAH, 0}, {W, 20, CIA_CRA, 0x01},
          {W, 35, CIA_TAL, 200}, {R, 39, CIA_TAL, 82}, {W, 40, CIA_CRA, 0x11},
          {R, 40, CIA_TAL, 81}, {R, 41, CIA_TAL, 200}, {R, 42, CIA_TAL, 200},
          {R, 43, CIA_TAL, 199}, {R, 44, CIA_CRA, 0x01}},
         0},
        {"one-shot stops at its underflow", IK_IRQ,
         {{W, 5, CIA_ICR, 0x81}, {W, 10, CIA_TAL, 3}, {W, 11, CIA_TAH, 0}, {W, 20, CIA_CRA, 0x09},
          {R, 24, CIA_TAL, 3}, {R, 30, CIA_TAL, 3}, {R, 31, CIA_CRA, 0x08}, {R, 32, CIA_ICR, 0x81},
          {R, 100, CIA_ICR, 0x00}},
         25},
        {"high latch byte loads a stopped timer only", IK_IRQ,
         join(ta_latch5_started(), {{W, 30, CIA_TAH, 1}, {R, 30, CIA_TAH, 0}, {W, 40, CIA_CRA, 0},
                                    {W, 50, CIA_TAH, 2}, {R, 50, CIA_TAH, 2}, {R, 50, CIA_TAL, 5}}),
         0},
        {"timer B counts timer A underflows", IK_IRQ,
         {{W, 10, CIA_TAL, 2}, {W, 11, CIA_TAH, 0}, {W, 12, CIA_TBL, 1}, {W, 13, CIA_TBH, 0},
          {W, 14, CIA_ICR, 0x82}, {W, 20, CIA_CRB, 0x41}, {W, 21, CIA_CRA, 0x01},
          {R, 25, CIA_TBL, 1}, {R, 26, CIA_TBL, 0}, {R, 27, CIA_TBL, 0}, {R, 28, CIA_TBL, 1},
          {R, 29, CIA_ICR, 0x83}, {R, 33, CIA_TBL, 0}, {R, 34, CIA_TBL, 1}},
         29},
        {"ICR read one cycle before a timer B underflow loses it", IK_IRQ,
         {{W, 10, CIA_TBL, 5}, {W, 11, CIA_TBH, 0}, {W, 12, CIA_ICR, 0x82}, {W, 20, CIA_CRB, 0x01},
          {R, 25, CIA_ICR, 0x00}, {R, 30, CIA_ICR, 0x00}, {R, 40, CIA_ICR, 0x82}},
         33},
        {"ICR read before a timer A underflow holds back the IRQ", IK_IRQ,
         join(ta_latch5_started(),
              {{W, 12, CIA_ICR, 0x81}, {R, 25, CIA_ICR, 0x00}, {R, 30, CIA_ICR, 0x01},
               {R, 40, CIA_ICR, 0x81}}),
         33},
        {"ICR read in the underflow cycle takes the flag without an interrupt", IK_IRQ,
         join(ta_latch5_started(),
              {{W, 12, CIA_ICR, 0x81}, {R, 26, CIA_ICR, 0x01}, {R, 30, CIA_ICR, 0x00},
               {R, 40, CIA_ICR, 0x81}}),
         33},
        {"ICR read before a timer A underflow does not hold back the NMI", IK_NMI,
         join(ta_latch5_started(),
              {{W, 12, CIA_ICR, 0x81}, {R, 25, CIA_ICR, 0x00}, {R, 30, CIA_ICR, 0x81}}),
         27},
        {"enabling the mask with a flag pending interrupts at once", IK_IRQ,
         join(ta_latch5_started(), {{W, 40, CIA_ICR, 0x81}, {R, 45, CIA_ICR, 0x81}}),
         41},
        {"PB6 toggles at each underflow", IK_IRQ,
         {{W, 10, CIA_TAL, 2}, {W, 11, CIA_TAH, 0}, {W, 20, CIA_CRA, 0x07}, {R, 22, CIA_PRB, 0xff},
          {R, 23, CIA_PRB, 0xbf}, {R, 25, CIA_PRB, 0xbf}, {R, 26, CIA_PRB, 0xff}},
         0},
        {"PB6 pulses for one cycle", IK_IRQ,
         {{W, 10, CIA_TAL, 2}, {W, 11, CIA_TAH, 0}, {W, 20, CIA_CRA, 0x03}, {R, 22, CIA_PRB, 0xbf},
          {R, 23, CIA_PRB, 0xff}, {R, 24, CIA_PRB, 0xbf}, {R, 26, CIA_PRB, 0xff}},
         0},
        {"PB7 toggles with timer B", IK_IRQ,
         {{W, 10, CIA_TBL, 2}, {W, 11, CIA_TBH, 0}, {W, 20, CIA_CRB, 0x07}, {R, 22, CIA_PRB, 0xff},
          {R, 23, CIA_PRB, 0x7f}, {R, 26, CIA_PRB, 0xff}},
         0},
        {"latch $FFFF period survives 32-bit arithmetic", IK_IRQ,
         {{W, 5, CIA_ICR, 0x81}, {W, 10, CIA_TAL, 0xff}, {W, 11, CIA_TAH, 0xff},
          {W, 20, CIA_CRA, 0x01}, {R, 21 + 0x10000, CIA_ICR, 0x81},
          {R, 22 + 0xffff + 0x20000, CIA_TAL, 0xff}, {R, 22 + 0xffff + 0x20000, CIA_TAH, 0xff}},
         22 + 0xffff},
    };
    for (const Script &s : scripts) {
        run_script(s);
    }
}

TEST(CiaCore, ReadModifyWriteWritesTwice)
{
    CiaRig rig;
    rig.pa_in = 0x33;
    rig.store(10, CIA_DDRA, 0xff);
    rig.store(11, CIA_PRA, 0x0f);
    EXPECT_EQ(rig.read(20, CIA_PRA), 0x33);
    rig.rmw_store(21, CIA_PRA, 0x66);
    // The store at 21 appears twice: at 20 with 0x33, the pin value that the read returned and not
    // the 0x0f in the register, then at 21 with 0x66. The entry at 10 comes from the DDRA store,
    // which turns the output from all ones to the 0x00 held in PRA.
    const std::vector<Write> expected = {{10, 0x00}, {11, 0x0f}, {20, 0x33}, {21, 0x66}};
    EXPECT_EQ(rig.pa_out, expected);
    EXPECT_EQ(rig.rmw, 0);

    /* on the ICR the value read first sets mask bit 1, then bit 0 is cleared */
    CiaRig icr;
    icr.store(5, CIA_ICR, 0x81);
    // Sets the flags directly, so that the read returns a known value with bit 7 set without
    // running a timer. That value is what the double write puts back first.
    icr.cia->irqflags = 0x82;
    EXPECT_EQ(icr.read(10, CIA_ICR), 0x82);
    icr.rmw_store(11, CIA_ICR, 0x01);
    // The mask goes from 0x01 to 0x03 when 0x82 is written back, since bit 7 means set, and to
    // 0x02 when 0x01 follows with bit 7 clear. A single write would leave 0x00.
    EXPECT_EQ(icr.cia->c_cia[CIA_ICR], 0x02);
}

TEST(CiaCore, PortsAndHandshake)
{
    CiaRig rig;
    rig.pb_in = 0x5a;
    rig.store(10, CIA_DDRB, 0x0f);  /* output (PRB | ~DDRB) = $F0 */
    rig.store(11, CIA_PRB, 0x03);   /* $F3 */
    rig.store(12, CIA_PRB, 0x03);   /* unchanged: no callback, but a pulse */
    rig.store(13, CIA_DDRB, 0x0f);  /* unchanged, no pulse */
    EXPECT_EQ(rig.read(14, CIA_PRB), 0x5a);
    EXPECT_EQ(rig.read(15, CIA_DDRB), 0x0f);
    const std::vector<Write> expected = {{10, 0xf0}, {11, 0xf3}};
    EXPECT_EQ(rig.pb_out, expected);
    // The PRB stores at 11 and 12 pulse one cycle earlier, at 10 and 11, while the PRB read at 14
    // pulses in its own cycle. The DDRB accesses add nothing.
    const std::vector<CLOCK> pulses = {10, 11, 14};
    EXPECT_EQ(rig.pc_pulses, pulses);
}

TEST(CiaCore, FlagAndReceivedByteInterruptAtOnce)
{
    struct {
        BYTE cra;
        bool flag; /* FLAG edge, else a received byte */
        BYTE icr;
        BYTE sdr;
        CLOCK irq_clk;
    } cases[] = {
        {0x00, true, 0x90, 0x00, 50},
        {0x00, false, 0x88, 0x5c, 50},
        {0x40, false, 0x00, 0x00, 0}, /* output mode ignores received bytes */
    };
    for (auto &c : cases) {
        CiaRig rig;
        // The mask enables bit 4 for the FLAG edge and bit 3 for the serial register, so either
        // source can interrupt.
        rig.store(10, CIA_ICR, 0x98);
        rig.store(11, CIA_CRA, c.cra);
        // Neither call below takes a clock, so the rig has to stand at 50 first. The interrupt is
        // expected at 50 itself, without the extra cycle a timer underflow needs.
        rig.run_to(50);
        if (c.flag) {
            ciacore_set_flag(rig.cia);
        } else {
            ciacore_set_sdr(rig.cia, 0x5c);
        }
        EXPECT_EQ(rig.first_assert(), c.irq_clk);
        EXPECT_EQ(rig.read(51, CIA_SDR), c.sdr);
        EXPECT_EQ(rig.read(52, CIA_ICR), c.icr);
    }
}

TEST(CiaCore, SerialOutputShiftsFourteenUnderflows)
{
    CiaRig rig;
    rig.store(5, CIA_ICR, 0x88);
    rig.store(10, CIA_TAL, 2);
    rig.store(11, CIA_TAH, 0);
    rig.store(20, CIA_CRA, 0x41); /* underflows at 23, 26, 29 ... */
    rig.store(24, CIA_SDR, 0xa5); /* loaded at 26, out 14 underflows later */
    rig.store(30, CIA_SDR, 0x3c); /* waits, loaded when the first is out */
    rig.run_to(200);
    // The first byte is out at 26 + 42 = 68 and the second at 26 + 84 = 110. The second takes no
    // longer than 14 underflows because its loading coincides with the end of the first. Timer A
    // underflows many times before that but is not in the mask, so the first interrupt is the
    // serial one at 69.
    const std::vector<Write> expected = {{26 + 14 * 3, 0xa5}, {26 + 28 * 3, 0x3c}};
    EXPECT_EQ(rig.sdr_out, expected);
    EXPECT_EQ(rig.first_assert(), 26u + 14 * 3 + 1);
}

/* TOD: reads in the latching order hours, minutes, seconds, tenths. */
std::vector<BYTE> read_tod(CiaRig &rig, CLOCK t)
{
    // The result is filled from the back, so index 0 holds the tenths and index 3 the hours. The
    // four reads take the clocks t to t + 3; the hours read holds the time and the tenths read
    // lets it go, so a tick in between cannot tear the result.
    std::vector<BYTE> v(4);
    v[3] = rig.read(t, CIA_TOD_HR);
    v[2] = rig.read(t + 1, CIA_TOD_MIN);
    v[1] = rig.read(t + 2, CIA_TOD_SEC);
    v[0] = rig.read(t + 3, CIA_TOD_TEN);
    return v;
}

// The hours go first because that write stops the clock, and the tenths last because that write
// starts it again. With CRB bit 7 set the same four stores fill the alarm instead, so the caller
// has to set CRB beforehand.
void set_tod(CiaRig &rig, CLOCK t, BYTE hr, BYTE min, BYTE sec, BYTE ten)
{
    rig.store(t, CIA_TOD_HR, hr);
    rig.store(t + 1, CIA_TOD_MIN, min);
    rig.store(t + 2, CIA_TOD_SEC, sec);
    rig.store(t + 3, CIA_TOD_TEN, ten);
}

// Writing hour 12 to the time flips the PM bit, so 0x92 is stored as 0x12 and 0x12 as 0x92. Other
// hours keep it, and bits 5 and 6 are dropped: 0x65 becomes 0x05. The alarm takes 12 as written.
TEST(CiaCore, TodHoursWrites)
{
    struct {
        BYTE written;
        bool alarm;
        BYTE stored;
    } cases[] = {
        {0x92, false, 0x12}, {0x12, false, 0x92}, {0x65, false, 0x05}, {0x11, false, 0x11},
        {0x92, true, 0x92},  {0x12, true, 0x12},
    };
    for (auto &c : cases) {
        CiaRig rig;
        rig.store(10, CIA_CRB, c.alarm ? 0x80 : 0x00);
        rig.store(11, CIA_TOD_HR, c.written);
        // CIA_TOD_HR reads back the time, not the alarm, so the alarm hours are taken from the
        // context, where index 3 is the hours.
        BYTE got = c.alarm ? rig.cia->todalarm[3] : rig.read(12, CIA_TOD_HR);
        EXPECT_EQ(got, c.stored) << std::hex << int(c.written) << " alarm " << c.alarm;
    }
}

TEST(CiaCore, TodRunsLatchesAndRollsOver)
{
    CiaRig rig;
    /* after reset: 01:00:00.0 and stopped */
    EXPECT_EQ(read_tod(rig, 500000), (std::vector<BYTE>{0x00, 0x00, 0x00, 0x01}));

    struct {
        BYTE hr, min, sec, ten;
        std::vector<BYTE> after; /* tenths, seconds, minutes, hours */
    } cases[] = {
        {0x11, 0x59, 0x59, 0x09, {0x00, 0x00, 0x00, 0x92}}, /* 11 AM -> 12 PM */
        {0x12, 0x59, 0x59, 0x09, {0x00, 0x00, 0x00, 0x81}}, /* 12 PM -> 1 PM */
        {0x09, 0x59, 0x59, 0x09, {0x00, 0x00, 0x00, 0x10}},
        {0x01, 0x23, 0x09, 0x09, {0x00, 0x10, 0x23, 0x01}},
        {0x01, 0x23, 0x45, 0x05, {0x06, 0x45, 0x23, 0x01}},
    };
    for (auto &c : cases) {
        CiaRig r;
        // Because of the flip on hour 12, the row written as 0x12 starts at 12:59 PM and ends at
        // 0x81. The reads at 99990 and 100010 lie on either side of the first tick at 100001.
        set_tod(r, 20, c.hr, c.min, c.sec, c.ten);
        /* ticks every 100000 cycles from the reset */
        EXPECT_EQ(read_tod(r, 100000 - 10)[0], c.ten);
        EXPECT_EQ(read_tod(r, 100010), c.after);
    }

    /* reading the hours holds the time until the tenths are read */
    CiaRig l;
    set_tod(l, 20, 0x01, 0x00, 0x59, 0x09);
    EXPECT_EQ(l.read(99990, CIA_TOD_HR), 0x01);
    // The time runs on beneath the held value. The ticks at 100001, 200001 and 300001 take
    // 01:00:59.9 to 01:01:00.2, yet seconds and tenths still read 0x59 and 0x09. The tenths read
    // ends the hold, so the next one gives 0x02.
    l.run_to(300000);
    EXPECT_EQ(l.read(300000, CIA_TOD_SEC), 0x59);
    EXPECT_EQ(l.read(300001, CIA_TOD_TEN), 0x09);
    EXPECT_EQ(l.read(300002, CIA_TOD_TEN), 0x02);
    EXPECT_EQ(l.read(300003, CIA_TOD_SEC), 0x00);
    EXPECT_EQ(l.read(300004, CIA_TOD_MIN), 0x01);
}

TEST(CiaCore, TodAlarmInterruptsInTheTickCycle)
{
    CiaRig rig;
    rig.store(10, CIA_ICR, 0x84);
    rig.store(11, CIA_CRB, 0x80);
    set_tod(rig, 12, 0x01, 0x00, 0x00, 0x02); /* alarm 01:00:00.2 */
    // Bit 7 of CRB has to be cleared before the second set_tod, or that would overwrite the alarm
    // and the time would stay stopped.
    rig.store(20, CIA_CRB, 0x00);
    set_tod(rig, 21, 0x01, 0x00, 0x00, 0x00);
    rig.run_to(250000);
    /* the rig resets at clock 1: ticks at 100001, 200001 */
    EXPECT_EQ(rig.first_assert(), 200001u);
    EXPECT_EQ(rig.read(250000, CIA_ICR), 0x84);
}

/* The TOD pin runs at the mains frequency and CRA bit 7 divides it by 5
   (set) or 6: ten seconds on the clock take exactly 500 or 600 pin cycles,
   whatever the CPU clock, so a mismatched bit runs 20 % fast or slow. */
TEST(CiaCore, TodCountsTenthsOfThePowerLine)
{
    struct {
        const char *name;
        long cycles_per_sec;
        int hz;
        BYTE cra;
        int pin_cycles; /* for ten seconds on the clock */
    } cases[] = {
        { "PAL, 50 Hz bit", 985248, 50, 0x80, 500 },
        { "PAL, 60 Hz bit", 985248, 50, 0x00, 600 },
        { "NTSC, 60 Hz bit", 1022727, 60, 0x00, 600 },
        { "NTSC, 50 Hz bit", 1022727, 60, 0x80, 500 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CiaRig rig;
        // Replaces the 1 MHz and 60 Hz given by the constructor; the reset that follows restarts
        // the pin cycles at the new rate.
        ciacore_set_tod_input(rig.cia, c.cycles_per_sec, c.hz);
        ciacore_reset(rig.cia); /* pin cycles from clock 1 on */
        rig.store(10, CIA_CRA, c.cra);
        set_tod(rig, 20, 0x01, 0x00, 0x00, 0x00);
        /* The pin cycle that completes the last tenth. */
        const CLOCK ten_s = 1 + static_cast<CLOCK>(static_cast<long long>(c.pin_cycles) * c.cycles_per_sec / c.hz);
        // read_tod needs four clocks, so a start at ten_s - 4 ends at ten_s - 1, just before the
        // last tenth is counted. For PAL with the 50 Hz bit, ten_s is 1 + 500 * 985248 / 50 =
        // 9852481.
        EXPECT_EQ(read_tod(rig, ten_s - 4), (std::vector<BYTE>{0x09, 0x09, 0x00, 0x01}));
        EXPECT_EQ(read_tod(rig, ten_s + 1), (std::vector<BYTE>{0x00, 0x10, 0x00, 0x01}));
    }
}

} // namespace

namespace {

/* A machine state written at one clock and read into a fresh chip at the
   same clock behaves the same from then on. */
TEST(CiaCoreSnapshot, RoundTripContinuesAlike)
{
    SnapFile file("cia");
    // Sets up state that is hard to carry over: chained timers, both port outputs, an alarm still
    // to come and a held time. The alarm at tenth 3 is met by the tick at 300001, well after the
    // snapshot at 123457 and within the compared span.
    auto build = [](CiaRig &rig) {
        rig.store(5, CIA_ICR, 0x87);
        rig.store(10, CIA_TAL, 0x37);
        rig.store(11, CIA_TAH, 0x01);
        rig.store(12, CIA_TBL, 3);
        rig.store(13, CIA_TBH, 0);
        rig.store(14, CIA_CRB, 0x47);    /* timer B counts timer A, PB7 toggle */
        rig.store(15, CIA_CRA, 0x43);    /* timer A continuous, PB6 pulse, serial out */
        rig.store(16, CIA_SDR, 0x96);
        rig.store(17, CIA_DDRA, 0x0f);
        rig.store(18, CIA_PRA, 0x05);
        rig.store(19, CIA_CRB, 0xc7);    /* TOD alarm writes */
        set_tod(rig, 20, 0x01, 0x00, 0x00, 0x03);
        rig.store(30, CIA_CRB, 0x47);
        set_tod(rig, 31, 0x01, 0x00, 0x00, 0x00);
        rig.read(40, CIA_TOD_HR);       /* latched */
    };
    const CLOCK at = 123457;
    CiaRig a;
    build(a);
    a.run_to(at);
    snapshot_t *s = file.create();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(ciacore_snapshot_write_module(a.cia, s), 0);
    ASSERT_EQ(snapshot_close(s), 0);

    CiaRig b;
    // The fresh chip has to stand at the clock of the snapshot, since the comparison uses the same
    // absolute clocks for both.
    b.run_to(at);
    s = file.open();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(ciacore_snapshot_read_module(b.cia, s), 0);
    snapshot_close(s);

    // Drops what a recorded before the snapshot and what b recorded up to the end of the load, so
    // that the lists cover the same span.
    a.irq.clear();
    b.irq.clear();
    a.sdr_out.clear();
    for (CLOCK t = at + 1; t < at + 420000; t += 977) {
        // Reads have side effects, so both chips get the same reads in the same order. The first
        // CIA_TOD_TEN read, for instance, ends the hold left by build().
        for (int reg : {CIA_TAL, CIA_TBL, CIA_PRB, CIA_TOD_SEC, CIA_TOD_TEN, CIA_CRA, CIA_PRA}) {
            ASSERT_EQ(a.read(t, reg), b.read(t, reg)) << "register " << reg << " at " << t;
        }
        // Reading the ICR clears its flags, so it is done in just some of the rounds; in the
        // others the flags stay up over several reads.
        if (t % 5 == 0) {
            ASSERT_EQ(a.read(t + 1, CIA_ICR), b.read(t + 1, CIA_ICR)) << t;
        }
    }
    EXPECT_EQ(a.irq, b.irq);
    EXPECT_EQ(a.sdr_out, b.sdr_out);
    // Guards against a comparison of two empty lists, which would pass without showing anything.
    EXPECT_FALSE(a.irq.empty());
}

TEST(CiaCoreSnapshot, RefusesMissingModuleAndNewerMajor)
{
    SnapFile file("cia_bad");
    // The name fits the chip, so the refusal has to come from major version 2.
    file.write_raw_module("CIAT", 2, 0, std::vector<BYTE>(40, 0));
    CiaRig rig;
    snapshot_t *s = file.open();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(ciacore_snapshot_read_module(rig.cia, s), -1);
    snapshot_close(s);

    // Here the version is acceptable but the name is not: the rig calls its chip CIAT, and the
    // file holds just CIA2.
    file.write_raw_module("CIA2", 1, 2, std::vector<BYTE>(40, 0));
    s = file.open();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(ciacore_snapshot_read_module(rig.cia, s), -1);
    snapshot_close(s);
}

} // namespace

namespace {

/* A module of version 1.0 has no pipeline state words: a running timer is
   rebuilt as counting on from the stored counter. */
TEST(CiaCoreSnapshot, OldModuleWithoutStateWords)
{
    SnapFile file("cia_old");
    // The order is the layout of the module, and words are stored low byte first: 0xa0, 0x86,
    // 0x01, 0x00 is 0x000186a0, or 100000. An entry added or left out would shift all those after
    // it.
    std::vector<BYTE> bytes = {
        0xff, 0xff, 0x00, 0x00,   /* PRA PRB DDRA DDRB */
        100, 0,                   /* timer A counter */
        50, 0,                    /* timer B counter */
        0, 0, 0, 1, 0, 0x01, 0x01, 0x49, /* TOD, SDR, mask, CRA running, CRB counts TA */
        200, 0,                   /* timer A latch */
        7, 0,                     /* timer B latch */
        0, 0, 0, 0, 0, 0, 0,      /* flags, toggles, sr_bits, TOD alarm */
        0, 2, 0, 0, 0, 0,         /* ICR age, TOD stopped, TOD latch */
        0xa0, 0x86, 0x01, 0x00,   /* next TOD tick in 100000 */
    };
    file.write_raw_module("CIAT", 1, 0, bytes);
    CiaRig rig;
    // The stored counters hold for the clock at which the module is read. Timer A, loaded with 100
    // at 1000, therefore reads 99 at 1001 and underflows at 1100, which takes timer B from 50 to
    // 49 by 1102.
    rig.run_to(1000);
    snapshot_t *s = file.open();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(ciacore_snapshot_read_module(rig.cia, s), 0);
    snapshot_close(s);
    EXPECT_EQ(rig.read(1001, CIA_TAL), 99);
    EXPECT_EQ(rig.read(1100, CIA_TAL), 200);   /* underflow at 1100 */
    EXPECT_EQ(rig.read(1101, CIA_ICR), 0x81);
    EXPECT_EQ(rig.read(1102, CIA_TBL), 49);    /* one pulse, decremented two cycles later */
    EXPECT_EQ(rig.read(1103, CIA_CRB), 0x49);
}

/* A clock rebase while timers and the TOD run changes nothing that can be
   seen: same reads, same interrupt clocks (shifted by the rebase). */
TEST(CiaCore, RebaseChangesNothingVisible)
{
    // Leaves 250000 cycles before the limit given to clk_guard_new, so that timers and TOD are
    // well under way when the rebase comes.
    const CLOCK start = 0xfff00000u - 250000u;
    auto build = [&](CiaRig &rig) {
        // The clock is set directly and the chip then reset, so its timers and TOD begin at start
        // and not at clock 1.
        rig.clk = start;
        ciacore_reset(rig.cia);
        rig.store(start + 1, CIA_ICR, 0x87);
        // 0x03e7 is 999, a period of 1000 cycles for timer A. Timer B gets 0x2710, or 10000, and
        // runs once, so it has stopped before the rebase while timer A and the TOD still have
        // alarms pending.
        rig.store(start + 2, CIA_TAL, 0xe7);
        rig.store(start + 3, CIA_TAH, 0x03);
        rig.store(start + 4, CIA_TBL, 0x10);
        rig.store(start + 5, CIA_TBH, 0x27);
        rig.store(start + 6, CIA_CRA, 0x07);
        rig.store(start + 7, CIA_CRB, 0x09);
        set_tod(rig, start + 8, 0x01, 0x00, 0x00, 0x00);
    };
    CiaRig a;
    CiaRig b;
    build(a);
    build(b);
    b.run_to(0xfff00000u);
    // Only b is rebased; a runs on as the reference. The guard returns how far it moved the clock
    // back, and the pending alarms have to be moved by the same amount, or they would lie far in
    // the future.
    CLOCK sub = clk_guard_prevent_overflow(b.guard);
    ASSERT_NE(sub, 0u);
    alarm_context_time_warp(b.ac, sub, -1);
    // a is not rebased, so the span has to stay below 0x100000 cycles, where its 32-bit clock
    // would wrap.
    for (CLOCK d = 0; d < 400000; d += 1013) {
        CLOCK ta = 0xfff00000u + d;
        CLOCK tb = ta - sub;
        for (int reg : {CIA_TAL, CIA_TBH, CIA_PRB, CIA_TOD_TEN, CIA_CRB}) {
            ASSERT_EQ(a.read(ta, reg), b.read(tb, reg)) << "register " << reg << " at +" << d;
        }
        if (d % 3 == 0) {
            ASSERT_EQ(a.read(ta + 1, CIA_ICR), b.read(tb + 1, CIA_ICR)) << d;
        }
    }
    ASSERT_EQ(a.irq.size(), b.irq.size());
    for (size_t i = 0; i < a.irq.size(); i++) {
        // Entries recorded before the rebase carry the same clock in both lists; later ones in b
        // are lower by sub. An alarm due exactly at 0xfff00000 belongs to the later group, because
        // run_to leaves it pending until after the rebase.
        CLOCK t = a.irq[i].clk >= 0xfff00000u ? a.irq[i].clk - sub : a.irq[i].clk;
        EXPECT_EQ(t, b.irq[i].clk) << i;
        EXPECT_EQ(a.irq[i].value, b.irq[i].value) << i;
    }
}

} // namespace
