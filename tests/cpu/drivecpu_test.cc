/*
 * The drive CPU instance: catch-up windows and their conversion, the idle
 * trap, the byte-ready coupling of V, the ROM fetch window, reset and long
 * sleeps.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "driverig.h"
#include "drive/drive.h"
#include "log.h"

extern drive_context_t *drive_context[DRIVE_NUM]; /* the drive layer's slots */

namespace {

struct rig_1to1 : drive_rig {
    CLOCK main_start;
    rig_1to1() : drive_rig(65536), main_start(maincpu_clk) { drive->log = LOG_PLAIN; }
    ~rig_1to1() { maincpu_clk = main_start; }
    void run_main(CLOCK cycles)
    {
        maincpu_clk += cycles;
        drivecpu_execute(&ctx, maincpu_clk);
    }
    void at(unsigned int pc)
    {
        ctx.cpu->cpu_regs.pc = pc;
        drivecpu_set_bank_base(&ctx);
    }
    void poke(unsigned int addr, std::initializer_list<BYTE> bytes)
    {
        for (BYTE b : bytes) {
            if (addr < 0x2000) {
                ctx.cpud->drive_ram[addr] = b;
            } else if (addr < 0x8000) {
                drive_high_ram[addr] = b;
            } else {
                drive->rom[addr - 0x8000] = b;
            }
            addr++;
        }
    }
};

TEST(DriveCpu, MemoryMapBuildingBlocks)
{
    drive_rig rig(65536);
    const struct {
        unsigned int type;
        WORD rom_start;
    } types[] = {{1581, 0x8000}, {1541, 0x8000}, {1542, 0xc000}, {2040, 0xe000}, {4040, 0xd000}};
    for (const auto &t : types) {
        drivemem_init(&rig.ctx, t.type);
        EXPECT_EQ(rig.drive->rom_start, t.rom_start) << t.type;
    }
    drivemem_init(&rig.ctx, 0); /* no drive: no page mapped */
    drivecpud_context_t *d = rig.ctx.cpud;
    /* pages nobody maps read their high address byte */
    EXPECT_EQ(d->read_func[0x12](&rig.ctx, 0x1234), 0x12);
    drivemem_set_func(d, 0x80, 0x100, drive_read_rom, nullptr);
    rig.drive->rom[0x7fff] = 0x5a;
    EXPECT_EQ(d->read_func_nowatch[0xff](&rig.ctx, 0xffff), 0x5a);
    EXPECT_EQ(d->read_func[0xff](&rig.ctx, 0xffff), 0xff); /* live table until rebuilt */
    drivecpu_toggle_watchpoints(0, &rig.ctx);
    EXPECT_EQ(d->read_func[0xff](&rig.ctx, 0xffff), 0x5a);
    EXPECT_EQ(d->read_func[0x100], d->read_func[0]);
}

TEST(DriveCpu, ConversionTablesForThePalMachine)
{
    drive_rig rig(0);
    drive_context_t *saved = drive_context[0];
    drive_context[0] = &rig.ctx;
    drivesync_clock_frequency(1541, rig.drive.get());
    drive_set_machine_parameter(985248);
    EXPECT_EQ(sync_factor, 66517u);
    EXPECT_EQ(rig.ctx.cpud->clk_conv_table[4096], 4157u);
    EXPECT_EQ(rig.ctx.cpud->clk_mod_table[4096], 20480u);
    EXPECT_EQ(rig.ctx.cpud->clk_conv_table[0], 0u);
    drivesync_clock_frequency(1581, rig.drive.get());
    drivesync_factor(&rig.ctx);
    EXPECT_EQ(rig.ctx.cpud->clk_conv_table[4096], 8314u);
    drive_context[0] = saved;
}

TEST(DriveCpu, GapRunsInWindowsOf4096AndOverrunsShortenTheNext)
{
    rig_1to1 rig;
    rig.poke(0x0400, {0x4c, 0x00, 0x04}); /* JMP * : 3 cycles */
    rig.at(0x0400);
    rig.run_main(10000); /* windows 4096, 4096, 1808 */
    EXPECT_EQ(rig.ctx.cpu->stop_clk, 10000u);
    EXPECT_EQ(rig.clk, 10002u);
    EXPECT_EQ(rig.ctx.cpu->last_exc_cycles, 2u);
    rig.run_main(0); /* the same main clock again runs nothing */
    EXPECT_EQ(rig.clk, 10002u);
    rig.run_main(3);
    EXPECT_EQ(rig.ctx.cpu->stop_clk, 10003u); /* 3 cycles after the true end, 10000 */
    EXPECT_EQ(rig.clk, 10005u);
}

TEST(DriveCpu, FractionalCyclesAccumulate)
{
    rig_1to1 rig;
    for (int n = 1; n < DRIVE_CLK_TABLE_SIZE; n++) {
        rig.ctx.cpud->clk_conv_table[n] = n;
        rig.ctx.cpud->clk_mod_table[n] = 0x8000; /* half a cycle per window */
    }
    rig.poke(0x0400, {0xea, 0xea, 0xea, 0xea, 0x4c, 0x00, 0x04});
    rig.at(0x0400);
    const CLOCK expected_stop[] = {100, 201, 301, 402};
    for (CLOCK stop : expected_stop) {
        rig.run_main(100);
        EXPECT_EQ(rig.ctx.cpu->stop_clk, stop);
    }
}

CLOCK g_alarm_offset, g_alarm_clk;
alarm_t *g_drive_alarm;
CLOCK *g_drive_clk;

void drive_alarm_cb(CLOCK offset, void *)
{
    g_alarm_offset = offset;
    g_alarm_clk = *g_drive_clk;
    alarm_unset(g_drive_alarm);
}

TEST(DriveCpu, IdleTrapSkipsToTheNextAlarmOrTheWindowEnd)
{
    rig_1to1 rig;
    rig.drive->idling_method = DRIVE_IDLE_TRAP_IDLE;
    rig.poke(0xec9b, {0x02});
    rig.poke(0xebff, {0x4c, 0x9b, 0xec}); /* JMP $EC9B */
    rig.at(0xec9b);
    g_drive_clk = &rig.clk;
    g_drive_alarm = alarm_new(rig.ctx.cpu->alarm_context, "Idle", drive_alarm_cb, nullptr);
    alarm_set(g_drive_alarm, 500);
    g_alarm_clk = 0;
    rig.run_main(1000);
    EXPECT_EQ(g_alarm_clk, 500u);
    EXPECT_EQ(g_alarm_offset, 0u);
    EXPECT_EQ(rig.clk, 1000u); /* second pass skipped to the window end */
    EXPECT_EQ(rig.ctx.cpu->cpu_regs.pc, 0xebffu);

    /* without trap idle the loop runs cycle by cycle */
    rig.drive->idling_method = DRIVE_IDLE_NO_IDLE;
    rig.run_main(100);
    EXPECT_EQ(rig.ctx.cpu->stop_clk, 1100u);
    EXPECT_LE(rig.clk, 1104u);
}

TEST(DriveCpu, IdleTrapNeverMovesTheClockBack)
{
    rig_1to1 rig;
    rig.drive->idling_method = DRIVE_IDLE_TRAP_IDLE;
    rig.poke(0xec9a, {0xea, 0x02});
    rig.poke(0xebff, {0x4c, 0x9b, 0xec});
    rig.at(0xec9a);
    rig.run_main(1); /* NOP overruns to 2 */
    rig.run_main(1); /* stop at 2: nothing runs */
    EXPECT_EQ(rig.clk, 2u);
    rig.run_main(1); /* stop at 3; the trap's fetch ends at 4 */
    EXPECT_EQ(rig.ctx.cpu->stop_clk, 3u);
    EXPECT_EQ(rig.clk, 4u);
    EXPECT_EQ(rig.ctx.cpu->cpu_regs.pc, 0xebffu);
}

TEST(DriveCpu, ByteReadySetsAndClearsV)
{
    const struct {
        int active;
        unsigned int edge;
        std::initializer_list<BYTE> code;
        unsigned int pc_after;
        bool v_after;
        unsigned int edge_after;
    } cases[] = {
        {6, 1, {0x50, 0x10}, 0x0402, true, 1},  /* BVC sees the edge: not taken */
        {4, 1, {0x50, 0x10}, 0x0412, false, 1}, /* byte-ready not routed: taken */
        {6, 0, {0x70, 0x10}, 0x0402, false, 0}, /* BVS without an edge */
        {6, 1, {0xb8}, 0x0401, false, 0},       /* CLV clears V and the edge */
        {6, 1, {0x2c, 0x00, 0x10}, 0x0403, false, 0}, /* BIT with bit 6 clear */
        {6, 1, {0x08}, 0x0401, true, 1},        /* PHP samples the edge */
    };
    for (const auto &c : cases) {
        rig_1to1 rig;
        rig.drive->byte_ready_active = c.active;
        rig.drive->byte_ready_edge = c.edge;
        rig.poke(0x0400, c.code);
        rig.ctx.cpud->drive_ram[0x1000] = 0x00;
        rig.ctx.cpu->cpu_regs.sp = 0xff;
        rig.at(0x0400);
        rig.run_main(1);
        EXPECT_EQ(rig.ctx.cpu->cpu_regs.pc, c.pc_after) << "opcode $" << std::hex << (int)*c.code.begin();
        EXPECT_EQ((rig.ctx.cpu->cpu_regs.p & P_OVERFLOW) != 0, c.v_after) << std::hex << (int)*c.code.begin();
        EXPECT_EQ(rig.drive->byte_ready_edge, c.edge_after) << std::hex << (int)*c.code.begin();
    }
}

TEST(DriveCpu, CodeInARamExpansionInsideTheRomRangeRunsFromRam)
{
    rig_1to1 rig;
    for (int page = 0x80; page < 0xa0; page++) {
        rig.ctx.cpud->read_func[page] = drv_high_read;
        rig.ctx.cpud->store_func[page] = drv_high_store;
    }
    drive_high_ram[0x8000] = 0xa9; /* LDA #$55 in the expansion */
    drive_high_ram[0x8001] = 0x55;
    rig.drive->rom[0] = 0xa9; /* LDA #$AA behind it in the ROM image */
    rig.drive->rom[1] = 0xaa;
    rig.at(0x8000);
    EXPECT_EQ(rig.ctx.cpu->d_bank_limit, -1);
    rig.run_main(1);
    EXPECT_EQ(rig.ctx.cpu->cpu_regs.a, 0x55);

    /* from the ROM at $A000 the window reaches the end of the ROM */
    rig.at(0xa000);
    EXPECT_EQ(rig.ctx.cpu->d_bank_limit, 0xfffd);
    rig.at(0x0400);
    EXPECT_EQ(rig.ctx.cpu->d_bank_limit, 0x07fd);
}

TEST(DriveCpu, ResetIsServedAtTheNextInstructionAndLongSleepsAreSkipped)
{
    rig_1to1 rig;
    rig.poke(0xfffc, {0x00, 0xe0});
    rig.poke(0xe000, {0xea, 0xea, 0x4c, 0x00, 0xe0});
    rig.ctx.cpu->cpu_regs.a = 0x12;
    drivecpu_reset(&rig.ctx);
    EXPECT_EQ(rig.clk, 0u);
    testing::internal::CaptureStdout();
    rig.run_main(2);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("RESET."), std::string::npos) << out;
    EXPECT_EQ(rig.clk, 8u); /* 6 after the reset, then one NOP */
    EXPECT_EQ(rig.ctx.cpu->cpu_regs.pc, 0xe001u);
    EXPECT_EQ(rig.ctx.cpu->cpu_regs.a, 0x12);

    rig.clk = 1000000;
    CLOCK before = rig.clk;
    testing::internal::CaptureStdout();
    maincpu_clk += 0x1000000;
    drivecpu_execute(&rig.ctx, maincpu_clk);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Skipping cycles."), std::string::npos) << out;
    EXPECT_EQ(rig.clk, before);
    EXPECT_EQ(rig.ctx.cpu->last_clk, maincpu_clk);
}

} // namespace

TEST(DriveCpu, RebaseCatchesUpALaggingSlotAloneAndReturnsAtOnce)
{
    const CLOCK sub = 2000000;
    rig_1to1 fresh;
    rig_1to1 lagging;
    for (rig_1to1 *r : { &fresh, &lagging }) {
        r->poke(0x0400, {0x4c, 0x00, 0x04}); /* JMP * */
        r->at(0x0400);
        r->drive->enable = 1;
    }
    drive_context_t *saved[DRIVE_NUM];
    std::copy(drive_context, drive_context + DRIVE_NUM, saved);
    std::fill(drive_context, drive_context + DRIVE_NUM, nullptr);
    drive_context[0] = &fresh.ctx;
    drive_context[1] = &lagging.ctx;

    /* Old base: the main clock at sub + 1000; slot 0 is up to date, slot 1
       last ran at 500.  The main clock guard has already subtracted sub. */
    maincpu_clk = sub + 1000;
    drivecpu_execute(&fresh.ctx, maincpu_clk);
    const CLOCK fresh_drive_clk = fresh.clk;
    lagging.ctx.cpu->last_clk = 500;
    maincpu_clk = 1000;
    drivecpu_prevent_clk_overflow_all(sub);

    EXPECT_EQ(fresh.ctx.cpu->last_clk, 1000u);
    EXPECT_EQ(fresh.clk, fresh_drive_clk); /* it did not run again */
    EXPECT_EQ(lagging.ctx.cpu->last_clk, 1000u);
    EXPECT_GE(lagging.clk, sub); /* it ran the cycles it owed */

    std::copy(saved, saved + DRIVE_NUM, drive_context);
    maincpu_clk = fresh.main_start;
}
