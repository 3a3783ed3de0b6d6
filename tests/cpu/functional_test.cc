/*
 * Whole-program tests: Klaus Dormann's functional test through the main CPU
 * binding and through a drive CPU run in catch-up windows; Bruce Clark's
 * decimal-mode test on the flat test binding.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "drivecpu.h"
#include "flatcpu.h"
#include "driverig.h"
#include "mainrig.h"
#include "testfiles.h"

namespace {

const std::string kCpuDir = test_media("cpu/");

std::vector<BYTE> load_file(const std::string &path)
{
    std::vector<BYTE> d;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f) {
        BYTE buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
            d.insert(d.end(), buf, buf + n);
        }
        std::fclose(f);
    }
    return d;
}

constexpr unsigned int kDormannSuccess = 0x3469;

TEST(Functional, DormannReachesSuccessThroughMainBinding)
{
    NEED_MEDIA("cpu/6502_functional_test.bin");
    std::vector<BYTE> image = load_file(kCpuDir + "6502_functional_test.bin");
    ASSERT_EQ(image.size(), 0x10000u);
    main_rig rig(true);
    std::memcpy(mem_ram, image.data(), 0x10000);
    maincpu_binding b;
    b.jump(0x0400);
    unsigned int prev = 0xffffffff;
    while (maincpu_clk < 200000000u) {
        prev = reg_pc;
        mos6510::step(b);
        if (reg_pc == prev) {
            break;
        }
    }
    EXPECT_EQ(reg_pc, kDormannSuccess) << "trapped at $" << std::hex << reg_pc << " after " << std::dec
                                       << maincpu_clk << " cycles";
}

TEST(Functional, DormannReachesSuccessOnDriveCpuInCatchUpWindows)
{
    NEED_MEDIA("cpu/6502_functional_test.bin");
    std::vector<BYTE> image = load_file(kCpuDir + "6502_functional_test.bin");
    ASSERT_EQ(image.size(), 0x10000u);
    drive_rig rig(66517); /* PAL main clock to a 1 MHz drive */
    rig.load(image);
    rig.ctx.cpu->cpu_regs.pc = 0x0400;
    drivecpu_set_bank_base(&rig.ctx);
    CLOCK start_clk = maincpu_clk;
    /* stop when the drive stays on an instruction that jumps to itself
       (JMP * or a taken Bxx *) */
    auto self_loop = [&](unsigned int pc) {
        BYTE op = image[pc], lo = image[(pc + 1) & 0xffff], hi = image[(pc + 2) & 0xffff];
        return (op == 0x4c && (unsigned int)(lo | (hi << 8)) == pc) || ((op & 0x1f) == 0x10 && lo == 0xfe);
    };
    unsigned int prev = 0xffffffff;
    for (int i = 0; i < 20000 && !(rig.ctx.cpu->cpu_regs.pc == prev && self_loop(prev)); i++) {
        prev = rig.ctx.cpu->cpu_regs.pc;
        maincpu_clk += 9001 + 37 * (i % 11); /* two or three windows per call */
        drivecpu_execute(&rig.ctx, maincpu_clk);
    }
    CLOCK main_clk = maincpu_clk;
    maincpu_clk = start_clk;
    EXPECT_EQ(rig.ctx.cpu->cpu_regs.pc, kDormannSuccess) << rig.clk << " drive cycles";
    /* every main cycle was converted exactly: the windows end where
       floor(main cycles * 66517 / 65536) drive cycles are, plus the overrun
       of the last instruction */
    unsigned long long total = main_clk - start_clk;
    EXPECT_EQ(rig.ctx.cpu->last_clk, main_clk);
    EXPECT_EQ(rig.clk - rig.ctx.cpu->last_exc_cycles, (CLOCK)((total * 66517ull) >> 16));
    EXPECT_LT(rig.ctx.cpu->last_exc_cycles, 8u);
}

TEST(Functional, BruceClarkDecimalTestEndsWithoutError)
{
    NEED_MEDIA("cpu/6502_decimal_test.bin");
    std::vector<BYTE> image = load_file(kCpuDir + "6502_decimal_test.bin");
    ASSERT_FALSE(image.empty());
    auto cpu = std::make_unique<flat_cpu>();
    std::memset(cpu->mem, 0, sizeof cpu->mem);
    std::memcpy(cpu->mem + 0x200, image.data(), image.size());
    cpu->cs = interrupt_cpu_status_new();
    interrupt_cpu_status_init(cpu->cs, &cpu->loi);
    cpu->ac = alarm_context_new("flat");
    cpu->fast_fetch = true;
    cpu->jump(0x200);
    while (cpu->pc_ != 0x024b && cpu->clock < 100000000u) {
        mos6510::step(*cpu);
    }
    EXPECT_EQ(cpu->pc_, 0x024bu);
    EXPECT_EQ(cpu->mem[0x0b], 0) << "ERROR flag set";
    alarm_context_destroy(cpu->ac);
    interrupt_cpu_status_destroy(cpu->cs);
}

} // namespace
