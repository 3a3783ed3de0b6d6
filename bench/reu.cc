/*
 * reu.cc - host time of one 64 KB REU stash (each byte a main CPU cycle
 * with the VIC-II caught up), and the warp speed of a program doing
 * back-to-back 64 KB stashes as a multiple of real time, sound off.
 * Usage: bench_reu [emulated seconds of the program run]
 */
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "alarm.h"
#include "benchmachine.h"
#include "c64/c64io.h"
#include "c64/c64mem.h"
#include "machine.h"
#include "maincpu.h"
#include "resources.h"

namespace {

struct stop_run {};
alarm_t *phase_alarm;
int phase;
CLOCK run_cycles;
std::chrono::steady_clock::time_point t_start;

/* C64 $2000, REU $000000, length 0 (64 KB). */
void program_registers(void)
{
    static const BYTE regs[] = { 0, 0x20, 0, 0, 0, 0, 0 };
    for (int i = 0; i < 7; i++) {
        c64io2_store((WORD)(0xdf02 + i), regs[i]);
    }
    c64io2_store(0xdf0a, 0);
}

/* One run of the main loop (it resets the machine when entered): the
   loop is installed after the boot, timed once it runs. */
void phase_handler(CLOCK offset, void *data)
{
    (void)offset;
    (void)data;
    alarm_unset(phase_alarm);
    switch (phase++) {
        case 0: {
            /* lda #$b0 / sta $df01 / jmp $1000: autoload repeats the block;
               entered from the next kernal interrupt, never to return. */
            static const BYTE loop[] = { 0xa9, 0xb0, 0x8d, 0x01, 0xdf, 0x4c, 0x00, 0x10 };
            std::memcpy(&mem_ram[0x1000], loop, sizeof loop);
            mem_ram[0x0314] = 0x00;
            mem_ram[0x0315] = 0x10;
            program_registers();
            alarm_set(phase_alarm, maincpu_clk + 400000);
            break;
        }
        case 1:
            if (reg_pc < 0x1000 || reg_pc >= 0x1008) {
                std::fprintf(stderr, "the loop is not running (PC $%04X)\n", reg_pc);
                std::exit(1);
            }
            t_start = std::chrono::steady_clock::now();
            alarm_set(phase_alarm, maincpu_clk + run_cycles);
            break;
        default:
            throw stop_run{};
    }
}

} // namespace

int main(int argc, char **argv)
{
    double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    if (!bench_machine_init([] {
            resources_set_int("Sound", 0);
            resources_set_int("REU", 1);
        })) {
        return 1;
    }
    phase_alarm = alarm_new(maincpu_alarm_context, "BenchPhase", phase_handler, nullptr);

    const int stashes = argc > 2 ? std::atoi(argv[2]) : 200;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < stashes; i++) {
        program_registers();
        c64io2_store(0xdf01, 0x90);
    }
    double host = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("64 KB stash: %.3f host ms (%.1f host ns a byte)\n", host * 1000 / stashes,
                host * 1e9 / stashes / 65536);

    run_cycles = (CLOCK)(seconds * C64_PAL_CYCLES_PER_SEC);
    machine_trigger_reset(MACHINE_RESET_MODE_HARD);
    maincpu_clk = 0;
    alarm_set(phase_alarm, 6000000);
    try {
        maincpu_mainloop();
    } catch (const stop_run &) {
    }
    host = std::chrono::duration<double>(std::chrono::steady_clock::now() - t_start).count();
    std::printf("back-to-back 64 KB stashes: %.1f emulated s in %.3f host s = %.1fx real time\n", seconds, host,
                seconds / host);
    return 0;
}
