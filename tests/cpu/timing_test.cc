/*
 * Cycle timing of the main CPU binding: the clock of every data access,
 * interrupt recognition at instruction boundaries, traps at a boundary.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mainrig.h"

namespace {

// One access the rig must have logged. Rows are compared with the log index by index, so they
// stand in the order in which the CPU makes the accesses, dummy reads included.
struct expected_access {
    unsigned int addr;
    char kind;
    CLOCK at; /* clock minus the clock of the opcode fetch */
    // 1 on the store of a read-modify-write instruction: INC abs reads at 3 with 0 and stores at 6
    // with 1.
    int rmw;
};

struct bus_case {
    const char *name;
    unsigned int pc;
    std::vector<BYTE> code;
    // An x of 0 is replaced by 2 for opcode 0xc3, so a row for that opcode can't ask for X = 0.
    BYTE a, x, y;
    CLOCK cycles;
    std::vector<expected_access> accesses;
};

// Calls fetch and execute directly instead of mos6510::step, which the interrupt tests use to pass
// instruction boundaries. last_opcode_info is stored before execution so that it already names the
// running instruction while its accesses are made.
void run_one(maincpu_binding &b)
{
    unsigned int opcode, o8, o16;
    mos6510::fetch(b, opcode, o8, o16);
    last_opcode_info = opcode;
    mos6510::execute_inline(b, opcode, o8, o16);
}

TEST(BusTiming, DataAccessesHappenAtTheirCycle)
{
    // Indexed rows first read the address without its carry: 0x12ff + 1 gives a dummy read of
    // 0x1200, then the real one of 0x1300. The taken branch at 0x10f0 does the same: 0x10f2 + 0x20
    // is 0x1112, so 0x1012 is read first. The crossing SHA rows both index 0x12f0 by 0x20 to
    // 0x1310, with A and X at 0xff. The abs,Y form stores to 0x1410, one above the indexed high
    // byte 0x13, while the (zp),Y form stores to 0x1310, one above the pointer's 0x12.
    const std::vector<bus_case> cases = {
        {"LDA abs,X carry: dummy read of the uncarried address", 0x1000, {0xbd, 0xff, 0x12}, 0, 1, 0, 5,
         {{0x1200, 'r', 3, 0}, {0x1300, 'r', 4, 0}}},
        {"LDA abs,X without carry", 0x1000, {0xbd, 0xff, 0x12}, 0, 0, 0, 4, {{0x12ff, 'r', 3, 0}}},
        {"STA abs,X always makes the dummy read", 0x1000, {0x9d, 0x00, 0x20}, 0x55, 0, 0, 5,
         {{0x2000, 'r', 3, 0}, {0x2000, 'w', 5, 0}}},
        {"STA abs writes at T+4", 0x1000, {0x8d, 0x34, 0x12}, 0, 0, 0, 4, {{0x1234, 'w', 4, 0}}},
        {"INC abs stores once with the rmw flag", 0x1000, {0xee, 0x34, 0x12}, 0, 0, 0, 6,
         {{0x1234, 'r', 3, 0}, {0x1234, 'w', 6, 1}}},
        {"INC abs,X", 0x1000, {0xfe, 0xf0, 0x12}, 0, 0x20, 0, 7,
         {{0x1210, 'r', 3, 0}, {0x1310, 'r', 4, 0}, {0x1310, 'w', 7, 1}}},
        {"LDA (zp),Y with carry", 0x1000, {0xb1, 0x10}, 0, 0, 0x20, 6, {{0x12 * 256 + 0x10, 'r', 4, 0},
                                                                        {0x1310, 'r', 5, 0}}},
        {"STA (zp),Y", 0x1000, {0x91, 0x10}, 0, 0, 0x01, 6, {{0x12f1, 'r', 4, 0}, {0x12f1, 'w', 6, 0}}},
        {"DEC (zp,X)", 0x1000, {0xc1 + 0x02, 0x10}, 0, 0, 0, 8, {{0x12f0, 'r', 5, 0}, {0x12f0, 'w', 8, 1}}},
        {"JMP (ind) does not cross its page", 0x1000, {0x6c, 0xff, 0x12}, 0, 0, 0, 5,
         {{0x12ff, 'r', 3, 0}, {0x1200, 'r', 4, 0}}},
        {"JSR reads its high byte after the pushes", 0x1000, {0x20, 0x00, 0x30}, 0, 0, 0, 6, {{0x1002, 'r', 5, 0}}},
        {"RTS: dummy read of the pulled address", 0x1000, {0x60}, 0, 0, 0, 6, {{0x2343, 'r', 5, 0}}},
        {"BRK reads its vector at T+7", 0x1000, {0x00, 0x00}, 0, 0, 0, 7, {{0xfffe, 'r', 7, 0}, {0xffff, 'r', 7, 0}}},
        {"taken branch into the same page", 0x1000, {0xd0, 0x10}, 0, 0, 0, 3, {{0x1002, 'r', 2, 0}}},
        {"taken branch into another page", 0x10f0, {0xd0, 0x20}, 0, 0, 0, 4,
         {{0x10f2, 'r', 2, 0}, {0x1012, 'r', 3, 0}}},
        {"branch not taken", 0x1000, {0xf0, 0x10}, 0, 0, 0, 2, {}},
        {"NOOP abs,X with carry reads twice", 0x1000, {0x1c, 0xff, 0x12}, 0, 1, 0, 5,
         {{0x1200, 'r', 3, 0}, {0x1300, 'r', 4, 0}}},
        {"NOOP zp reads nothing", 0x1000, {0x04, 0x10}, 0, 0, 0, 3, {}},
        {"SHA abs,Y crossing stores (H+1) in the high byte", 0x1000, {0x9f, 0xf0, 0x12}, 0xff, 0xff, 0x20, 5,
         {{0x1210, 'r', 3, 0}, {0x1410, 'w', 5, 0}}},
        {"SHA abs,Y not crossing", 0x1000, {0x9f, 0x00, 0x12}, 0xff, 0xff, 0x10, 5,
         {{0x1210, 'r', 3, 0}, {0x1210, 'w', 5, 0}}},
        {"SHA (zp),Y uses the pointer's high byte", 0x1000, {0x93, 0x20}, 0xff, 0xff, 0x20, 6,
         {{0x1210, 'r', 4, 0}, {0x1310, 'w', 6, 0}}},
        {"3-byte instruction at $FFFE wraps its operand", 0xfffe, {0xad, 0x34, 0x12}, 0, 0, 0, 4,
         {{0xfffe, 'r', 0, 0}, {0xffff, 'r', 1, 0}, {0x0000, 'r', 2, 0}, {0x1234, 'r', 3, 0}}},
    };
    for (const bus_case &c : cases) {
        SCOPED_TRACE(c.name);
        main_rig rig(true);
        rig.load(c.pc, {});
        for (size_t i = 0; i < c.code.size(); i++) {
            // The mask puts the third byte of the row at 0xfffe at 0x0000, since 0xfffe + 2 is
            // 0x10000.
            mem_ram[(c.pc + i) & 0xffff] = c.code[i];
        }
        /* zero-page pointers: $10 -> $12F0, $20 -> $12F0, $12 (via X) -> $12F0 */
        mem_ram[0x10] = 0xf0;
        mem_ram[0x11] = 0x12;
        mem_ram[0x12] = 0xf0;
        mem_ram[0x13] = 0x12;
        mem_ram[0x20] = 0xf0;
        mem_ram[0x21] = 0x12;
        mem_ram[0x1fe] = 0x43; /* RTS pulls $2343 */
        mem_ram[0x1ff] = 0x23;
        maincpu_binding b;
        b.r.a = c.a;
        // DEC (zp,X) is opcode 0xc1 + 0x02 = 0xc3. With X = 2 its operand 0x10 selects the pointer
        // at 0x12, so a missing index would use the pointer at 0x10 and one that is added wrongly
        // would miss both.
        b.r.x = c.x ? c.x : (c.code[0] == 0xc3 ? 2 : 0);
        b.r.y = c.y;
        // The first pull comes from 0x1fe, where the return address for RTS was placed.
        b.r.sp = 0xfd;
        b.r.z = 1; /* Z clear: BNE taken, BEQ not */
        b.jump(c.pc);
        maincpu_clk = 100;
        // Cleared after the jump so that the log holds only what the one instruction does. The
        // clock is set to 100 for the same reason, and the checks subtract it again.
        main_rig::log.clear();
        run_one(b);
        EXPECT_EQ(maincpu_clk - 100, c.cycles);
        // Fatal, because the loop below indexes the log by the expected count. A mismatch ends the
        // whole test, so later rows are not run.
        ASSERT_EQ(main_rig::log.size(), c.accesses.size());
        for (size_t i = 0; i < c.accesses.size(); i++) {
            const rig_access &got = main_rig::log[i];
            EXPECT_EQ(got.addr, c.accesses[i].addr) << "access " << i;
            EXPECT_EQ(got.kind, c.accesses[i].kind) << "access " << i;
            EXPECT_EQ(got.clk - 100, c.accesses[i].at) << "access " << i;
            EXPECT_EQ(got.rmw, c.accesses[i].rmw) << "access " << i;
        }
        // The flag must be down again after every instruction, including INC and DEC, whose stores
        // were logged with it set.
        EXPECT_EQ(maincpu_rmw_flag, 0);
    }
}

// Two stores in a row, STA $1234 and STA $2000,X, give three log entries because the indexed one
// adds a dummy read. Each access must see the address of the following instruction.
TEST(BusTiming, StoresSeeTheAdvancedProgramCounter)
{
    main_rig rig(true);
    rig.load(0x1000, {0x8d, 0x34, 0x12, 0x9d, 0x00, 0x20});
    maincpu_binding b;
    b.jump(0x1000);
    run_one(b);
    run_one(b);
    ASSERT_EQ(main_rig::log.size(), 3u);
    EXPECT_EQ(main_rig::log[0].pc, 0x1003u);
    EXPECT_EQ(main_rig::log[1].pc, 0x1006u); /* indexed: before the dummy read */
}

// The count depends on the opcode alone, so no CPU runs here. INC abs counts two write cycles
// although the rig logs a single store for it. JSR pushes two bytes and BRK three.
TEST(BusTiming, WriteCyclesTable)
{
    const struct {
        BYTE opcode;
        CLOCK cycles;
    } cases[] = {
        {0xee, 2}, /* INC abs, as INC $D019 */
        {0xad, 0}, /* LDA abs */
        {0x8d, 1}, {0x9d, 1}, {0x91, 1}, {0x86, 1}, {0x84, 1}, {0x87, 1}, {0x9f, 1}, {0x9e, 1},
        {0x9c, 1}, {0x9b, 1}, {0x48, 1}, {0x08, 1}, {0x0e, 2}, {0x0a, 0}, {0x4a, 0}, {0xc7, 2},
        {0xf3, 2}, {0x20, 2}, {0x00, 3}, {0x60, 0}, {0x40, 0}, {0xea, 0}, {0x68, 0},
    };
    for (const auto &c : cases) {
        // The extra flag shares the word with the opcode and must not disturb the lookup.
        last_opcode_info = c.opcode | LASTOP_BRANCH_DELAY;
        EXPECT_EQ(maincpu_num_write_cycles(), c.cycles) << "opcode $" << std::hex << (int)c.opcode;
    }
    // The variable is global, so the last row's opcode and branch flag would otherwise carry over
    // into the next test.
    last_opcode_info = 0;
}

/* Interrupt recognition. A program runs from $1000 with the IRQ and NMI
   vectors at $2000 / $3000; the entry clock is the clock at which the
   vector is read. */
struct irq_case {
    const char *name;
    unsigned int start;
    std::vector<BYTE> code;
    bool i_flag;
    CLOCK alarm_clk; /* raise IRQ (stamped with this clock) from an alarm; 0xffffffff: none */
    bool nmi;        /* the alarm makes an NMI edge instead */
    // Looked at for IRQs only; an NMI row is released at once in any case.
    bool release;    /* the alarm releases the IRQ at once */
    CLOCK expected;  /* entry clock, 0xffffffff: not taken */
};

// Hand the current row's choices to raise_cb, which gets only a clock offset and an unused
// pointer.
bool g_alarm_nmi, g_alarm_release;
alarm_t *g_alarm;

// offset tells how late the callback runs, so the stamp is the clock the alarm was set for. An
// alarm set for 3 but served at 4 has offset 1 and still stamps 3, which makes the interrupt due
// at 5.
void raise_cb(CLOCK offset, void *)
{
    CLOCK stamp = maincpu_clk - offset;
    if (g_alarm_nmi) {
        interrupt_set_nmi(maincpu_int_status, main_rig::nmi_src, 1, stamp);
        interrupt_set_nmi(maincpu_int_status, main_rig::nmi_src, 0, stamp);
    } else {
        interrupt_set_irq(maincpu_int_status, main_rig::irq_src, 1, stamp);
        if (g_alarm_release) {
            interrupt_set_irq(maincpu_int_status, main_rig::irq_src, 0, stamp);
        }
    }
    // Makes the alarm fire once; the next row sets it again.
    alarm_unset(g_alarm);
}

const CLOCK kNone = 0xffffffff;

TEST(InterruptTiming, EntryBoundaryTable)
{
    // NOPs end at 2, 4, 6 and so on, so an IRQ at 3 is due at 5 and enters at 6. The branch within
    // the page runs from 4 to 7. An IRQ at 5 would be due there, but the taken branch delays it to
    // 8, and the next NOP ends at 9. The branch to another page ends at 8, which already satisfies
    // 5 + 2. With SEI first, the IRQ at 1 is not yet due at boundary 2 and stays masked; with a
    // NOP before it, SEI ends at 4 and the IRQ enters there.
    const std::vector<irq_case> cases = {
        {"IRQ at c is taken at the first boundary >= c+2", 0x1000, {0xea, 0xea, 0xea, 0xea}, false, 3, false, false, 6},
        {"IRQ at c exactly two cycles before a boundary", 0x1000, {0xea, 0xea, 0xea}, false, 2, false, false, 4},
        {"after a taken branch within the page: c+3", 0x1000, {0xea, 0xea, 0xd0, 0x00}, false, 5, false, false, 9},
        {"after a taken branch to another page: c+2", 0x10fa, {0xea, 0xea, 0xd0, 0x02}, false, 5, false, false, 8},
        {"CLI lets one more instruction run", 0x1000, {0x58, 0xea, 0xea, 0xea}, true, 0, false, false, 4},
        {"SEI with an IRQ due: still taken", 0x1000, {0xea, 0x78, 0xea, 0xea}, false, 1, false, false, 4},
        {"SEI before the IRQ is due: masked", 0x1000, {0x78, 0xea, 0xea, 0xea}, false, 1, false, false, kNone},
        {"PLP clearing I lets one more instruction run", 0x1000, {0x28, 0xea, 0xea, 0xea}, true, 0, false, false, 6},
        {"PLP setting I with an IRQ due: still taken", 0x1100, {0xea, 0x28, 0xea, 0xea}, false, 1, false, false, 6},
        {"RTI clearing I: taken right after", 0x1000, {0x40}, true, 0, false, false, 6},
        {"I set: masked", 0x1000, {0xea, 0xea, 0xea}, true, 0, false, false, kNone},
        {"NMI edge latched although released at once", 0x1000, {0xea, 0xea, 0xea, 0xea}, true, 3, true, false, 6},
        {"IRQ released before it was due is lost", 0x1000, {0xea, 0xea, 0xea, 0xea}, false, 3, false, true, kNone},
    };
    for (const irq_case &c : cases) {
        SCOPED_TRACE(c.name);
        main_rig rig(true);
        for (int i = 0; i < 32; i++) {
            // Bytes after the row's code are NOPs, so boundaries continue every two cycles.
            mem_ram[c.start + i] = (size_t)i < c.code.size() ? c.code[i] : 0xea;
        }
        mem_ram[0xfffe] = 0x00;
        mem_ram[0xffff] = 0x20;
        mem_ram[0xfffa] = 0x00;
        mem_ram[0xfffb] = 0x30;
        /* stack for PLP (P with I clear, or set when started at $1100) and
           RTI (P, then $1001) */
        mem_ram[0x1fe] = c.start == 0x1100 ? 0x24 : 0x20;
        mem_ram[0x1ff] = 0x01;
        // RTI pulls P from 0x1fe and the low byte from 0x1ff, then S wraps to 0x00 and the high
        // byte comes from 0x100.
        mem_ram[0x100] = 0x10;
        maincpu_binding b;
        b.r.sp = 0xfd;
        b.r.p = c.i_flag ? P_INTERRUPT : 0;
        b.r.z = 1; /* Z clear: BNE is taken */
        b.jump(c.start);
        g_alarm_nmi = c.nmi;
        g_alarm_release = c.release;
        // Created on first use and shared by all rows, so the context doesn't collect one alarm
        // per row.
        if (g_alarm == nullptr) {
            g_alarm = alarm_new(maincpu_alarm_context, "TestRaise", raise_cb, nullptr);
        }
        alarm_set(g_alarm, c.alarm_clk);
        // Expected clocks are absolute and the latest is 9, so 20 cycles leave a masked or lost
        // interrupt enough time to show up wrongly.
        while (maincpu_clk < 20) {
            mos6510::step(b);
        }
        CLOCK entry = kNone;
        for (const rig_access &a : main_rig::log) {
            // Either vector ends the search, so an entry through the wrong one is found and
            // reported by the address check instead of passing as not taken.
            if (a.kind == 'r' && (a.addr == 0xfffe || a.addr == 0xfffa)) {
                entry = a.clk;
                EXPECT_EQ(a.addr, c.nmi ? 0xfffau : 0xfffeu);
                break;
            }
        }
        EXPECT_EQ(entry, c.expected);
        alarm_unset(g_alarm);
    }
}

unsigned int g_trap_pc;
mos6510_regs_t g_trap_regs;
CLOCK g_trap_clk;

void trap_cb(WORD addr, void *)
{
    g_trap_pc = addr;
    g_trap_regs = maincpu_regs;
    g_trap_clk = maincpu_clk;
    // Changes the exported copy; the test expects the value in the binding's own A afterwards.
    maincpu_regs.a = 0x77; /* imported back */
}

// LDX ends at 2 and STA makes its write at 6, its last cycle. The trap must wait for that
// boundary, so it sees PC 0x1005 and clock 6.
TEST(InterruptTiming, TrapRequestedMidInstructionRunsAtTheBoundaryWithRegistersExported)
{
    main_rig rig(true);
    main_rig::trap_func = trap_cb;
    /* LDX #$42; STA $DE03 (requests the trap at its write cycle); NOP */
    rig.load(0x1000, {0xa2, 0x42, 0x8d, 0x03, 0xde, 0xea, 0xea});
    maincpu_binding b;
    b.r.a = 0x11;
    b.r.sp = 0xf0;
    b.jump(0x1000);
    g_trap_pc = 0;
    // The third step serves the trap at the boundary after STA.
    for (int i = 0; i < 3; i++) {
        mos6510::step(b);
    }
    EXPECT_EQ(g_trap_pc, 0x1005u);
    EXPECT_EQ(g_trap_regs.pc, 0x1005u);
    EXPECT_EQ(g_trap_regs.x, 0x42);
    EXPECT_EQ(g_trap_regs.a, 0x11);
    EXPECT_EQ(g_trap_regs.sp, 0xf0);
    EXPECT_EQ(g_trap_clk, 6u);
    EXPECT_EQ(b.r.a, 0x77);
    EXPECT_EQ(maincpu_int_status->global_pending_int & IK_TRAP, 0u);
}

// Unlike the table's released IRQ, which goes away at its own clock 3 before it is due at 5, this
// one is still raised at 5 and released only by the write at 8.
TEST(InterruptTiming, IrqRaisedAndReleasedInsideOneInstructionIsKeptByThePendingLatch)
{
    main_rig rig(true);
    rig.load(0x1000, {0xad, 0x02, 0xde, 0x8d, 0x01, 0xde, 0xea, 0xea, 0xea});
    mem_ram[0xfffe] = 0x00;
    mem_ram[0xffff] = 0x20;
    maincpu_binding b;
    b.r.sp = 0xfd;
    b.jump(0x1000);
    /* LDA $DE02 raises at 3; STA $DE01 releases at 8 (boundary 8 >= 5) */
    while (maincpu_clk < 20) {
        mos6510::step(b);
    }
    CLOCK entry = kNone;
    for (const rig_access &a : main_rig::log) {
        if (a.addr == 0xfffe) {
            entry = a.clk;
            break;
        }
    }
    EXPECT_EQ(entry, 8u);
}

// Each step on the jam opcode costs one cycle and leaves PC in place, so five steps end at clock
// 5.
TEST(InterruptTiming, JamContinuesOneCyclePerExecutionAndIrqStillInterrupts)
{
    main_rig rig(true);
    rig.load(0x1000, {0x12});
    mem_ram[0xfffe] = 0x00;
    mem_ram[0xffff] = 0x20;
    maincpu_binding b;
    b.r.sp = 0xfd;
    b.jump(0x1000);
    for (int i = 0; i < 5; i++) {
        mos6510::step(b);
    }
    EXPECT_EQ(reg_pc, 0x1000u);
    EXPECT_EQ(maincpu_clk, 5u);
    interrupt_set_irq(maincpu_int_status, main_rig::irq_src, 1, maincpu_clk);
    while (maincpu_clk < 20) {
        mos6510::step(b);
    }
    // Only a lower bound, since the exact PC depends on how far the code at the vector ran by
    // clock 20.
    EXPECT_GE(reg_pc, 0x2000u);
}

} // namespace
