/*
 * bench_cpu - emulated MHz of the main CPU binding: Klaus Dormann's
 * functional test from $0400 to its success loop, five runs, median.
 */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "alarm.h"
#include "interrupt.h"
#include "maincpubinding.h"

// Measures the bare CPU core without the rest of the machine: the memory tables send every page to
// plain RAM, and main steps the core itself instead of entering the main loop. Each of the five
// runs reloads the 64 KB image, starts at $0400 and steps until the program counter stands still.
// Cycles divided by host seconds give the speed.
static BYTE flat_read(WORD addr)
{
    return mem_ram[addr];
}

static void flat_store(WORD addr, BYTE value)
{
    mem_ram[addr] = value;
}

// One entry for each 256-byte page, plus entry 0x100, which gets no base pointer and the limit -1.
// Page 4, for example, has its base at mem_ram + 0x400.
static read_func_ptr_t rtab[0x101];
static store_func_ptr_t wtab[0x101];
static BYTE *btab[0x101];
static int ltab[0x101];

int main(int argc, char **argv)
{
    const char *path = argc > 1 ? argv[1] : VIZO_MEDIA_DIR "/cpu/6502_functional_test.bin";
    std::vector<BYTE> image(0x10000);
    FILE *f = std::fopen(path, "rb");
    if (f == nullptr || std::fread(image.data(), 1, 0x10000, f) != 0x10000) {
        std::fprintf(stderr, "cannot read %s\n", path);
        return 1;
    }
    std::fclose(f);

    for (int i = 0; i < 0x101; i++) {
        rtab[i] = flat_read;
        wtab[i] = flat_store;
        btab[i] = i < 0x100 ? mem_ram + (i << 8) : nullptr;
        ltab[i] = i < 0x100 ? 0xfffd : -1;
    }
    mem_read_tab_ptr = rtab;
    mem_write_tab_ptr = wtab;
    mem_read_base_tab_ptr = btab;
    mem_read_limit_tab_ptr = ltab;
    maincpu_early_init();
    maincpu_init();
    maincpu_alarm_context = alarm_context_new("MainCPU");

    std::vector<double> mhz;
    for (int run = 0; run < 5; run++) {
        // The program's stores land in mem_ram, so each run needs a fresh copy of the image.
        std::memcpy(mem_ram, image.data(), 0x10000);
        maincpu_clk = 0;
        maincpu_binding b;
        b.jump(0x0400);
        auto t0 = std::chrono::steady_clock::now();
        unsigned int prev;
        do {
            // The test ends, passed or failed, in an instruction that jumps to itself. Comparing
            // the PC only every 1000 steps keeps the check out of the measured cost; the extra
            // steps in that loop add cycles as well as time. The address tested below tells
            // success from failure, and the cycle limit ends a run that never settles.
            prev = reg_pc;
            for (int i = 0; i < 1000; i++) {
                mos6510::step(b);
            }
        } while (reg_pc != prev && maincpu_clk < 500000000u);
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (reg_pc != 0x3469) {
            std::fprintf(stderr, "run %d: stopped at $%04X\n", run, reg_pc);
            return 1;
        }
        mhz.push_back(maincpu_clk / s / 1e6);
        std::printf("run %d: %u cycles in %.3f s = %.1f emulated MHz\n", run, (unsigned int)maincpu_clk, s, mhz.back());
    }
    std::sort(mhz.begin(), mhz.end());
    std::printf("median: %.1f emulated MHz\n", mhz[2]);
    return 0;
}
