/*
 * ROM traps with a synthetic KERNAL: installing and removing through the
 * check bytes, the setting, and the CPU serving or declining a trap.
 */
#include <gtest/gtest.h>

#include <string>

#include "mainrig.h"
#include "resources.h"
#include "traps.h"

namespace {

BYTE clean_kernal[0x2000];
BYTE trap_kernal[0x2000];

BYTE trap_read(WORD addr)
{
    return addr >= 0xe000 ? trap_kernal[addr - 0xe000] : 0;
}
void trap_store(WORD addr, BYTE value)
{
    if (addr >= 0xe000) {
        trap_kernal[addr - 0xe000] = value;
    }
}

int g_handled;
int g_calls;
int handler(void)
{
    g_calls++;
    maincpu_regs.x = 0x99;
    return g_handled;
}

/* The synthetic KERNAL: at $E100 "LDA #$41; STA $0400; JMP $E100". */
void build_kernal()
{
    std::memset(clean_kernal, 0xea, sizeof clean_kernal);
    const BYTE code[] = {0xa9, 0x41, 0x8d, 0x00, 0x04, 0x4c, 0x00, 0xe1};
    std::memcpy(clean_kernal + 0x100, code, sizeof code);
    std::memcpy(trap_kernal, clean_kernal, sizeof clean_kernal);
}

const trap_t kTrap = {"TestTrap", 0xe100, 0xe105, {0xa9, 0x41, 0x8d}, handler, trap_read, trap_store};
const trap_t kWrongKernal = {"OtherKernal", 0xe100, 0xe105, {0xa9, 0x42, 0x8d}, handler, trap_read, trap_store};

std::string capture_log(const std::function<void()> &f)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    f();
    return testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
}

TEST(Traps, CheckBytesDecideTheInstallAndTheSettingSwitchesAll)
{
    build_kernal();
    std::string out = capture_log([] { EXPECT_EQ(traps_add(&kWrongKernal), 0); });
    EXPECT_NE(out.find("Incorrect checkbyte for trap `OtherKernal'.  Not installed."), std::string::npos) << out;
    EXPECT_EQ(trap_kernal[0x100], 0xa9);

    EXPECT_EQ(traps_add(&kTrap), 0);
    EXPECT_EQ(trap_kernal[0x100], 0x02);
    EXPECT_EQ(clean_kernal[0x100], 0xa9);

    /* the later registration at an address is found and removed first */
    out = capture_log([] { EXPECT_EQ(traps_remove(&kTrap), 0); });
    EXPECT_EQ(trap_kernal[0x100], 0xa9);
    out = capture_log([] { EXPECT_EQ(traps_remove(&kTrap), 0); }); /* the wrong-KERNAL one */
    EXPECT_NE(out.find("No trap `OtherKernal' installed?"), std::string::npos) << out;
    out = capture_log([] { EXPECT_EQ(traps_remove(&kTrap), -1); });
    EXPECT_NE(out.find("Trap `TestTrap' not found."), std::string::npos) << out;

    /* the setting takes the traps out and puts them back */
    resources_init("C64");
    ASSERT_EQ(traps_resources_init(), 0);
    traps_add(&kTrap);
    ASSERT_EQ(resources_set_int("VirtualDevices", 0), 0);
    EXPECT_EQ(trap_kernal[0x100], 0xa9);
    EXPECT_EQ(resources_set_int("VirtualDevices", 0), 0); /* same state: nothing to remove */
    ASSERT_EQ(resources_set_int("VirtualDevices", 1), 0);
    EXPECT_EQ(trap_kernal[0x100], 0x02);
    traps_remove(&kTrap);
    resources_shutdown();
}

/* The main binding with the memory map's trap test left out. */
struct trap_binding : maincpu_binding {
    mos6510::trap_result trap(DWORD *insn)
    {
        export_regs();
        mos6510::trap_result res = maincpu_trap_dispatch(insn);
        if (res != mos6510::trap_result::jam) {
            import_regs();
        }
        return res;
    }
};

struct kernal_rig : main_rig {
    static BYTE kernal_read(WORD addr)
    {
        if (addr >= 0xe000) {
            log.push_back({addr, clean_kernal[addr - 0xe000], 'r', maincpu_clk, 0, reg_pc});
            return clean_kernal[addr - 0xe000];
        }
        return io_read(addr);
    }
    kernal_rig() : main_rig(true)
    {
        for (int i = 0xe0; i < 0x100; i++) {
            rtab[i] = kernal_read;
            btab[i] = trap_kernal + ((i - 0xe0) << 8); /* opcode fetch from the trap copy */
        }
    }
};

TEST(Traps, CpuServesOrRunsTheReplacedInstruction)
{
    build_kernal();
    traps_add(&kTrap);
    ASSERT_EQ(trap_kernal[0x100], 0x02);

    for (int handled : {1, 0}) {
        SCOPED_TRACE(handled ? "handler serves" : "handler declines");
        kernal_rig rig;
        g_handled = handled;
        g_calls = 0;
        trap_binding b;
        b.r.a = 0x00;
        b.jump(0xe100);
        mos6510::step(b);
        EXPECT_EQ(g_calls, 1);
        EXPECT_EQ(b.r.x, 0x99); /* registers imported from maincpu_regs */
        if (handled) {
            EXPECT_EQ(reg_pc, 0xe105u);
            EXPECT_EQ(maincpu_clk, 2u);
            EXPECT_EQ(b.r.a, 0x00);
        } else {
            /* LDA #$41 ran in place of the trap; its cycles without a fetch */
            EXPECT_EQ(reg_pc, 0xe102u);
            EXPECT_EQ(b.r.a, 0x41);
            EXPECT_EQ(last_opcode_info & 0xff, 0xa9u);
            mos6510::step(b); /* STA $0400 */
            EXPECT_EQ(mem_ram[0x400], 0x41);
        }
    }

    /* a data read of the trapped address sees the ROM's own byte */
    kernal_rig rig;
    rig.load(0x1000, {0xad, 0x00, 0xe1}); /* LDA $E100 */
    trap_binding b;
    b.jump(0x1000);
    mos6510::step(b);
    EXPECT_EQ(b.r.a, 0xa9);
    traps_remove(&kTrap);
}

TEST(Traps, TrapOpcodeWithoutTrapIsAJam)
{
    build_kernal();
    kernal_rig rig;
    mem_ram[0x2000] = 0x02;
    maincpu_binding b;
    b.jump(0x2000);
    mos6510::step(b);
    mos6510::step(b);
    EXPECT_EQ(reg_pc, 0x2000u);
    EXPECT_EQ(maincpu_clk, 2u); /* one cycle per execution */
}

} // namespace
