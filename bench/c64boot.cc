/*
 * c64boot.cc - power-up to READY. in warp with no frame drawn; reports the
 * speed as emulated seconds per host second (a multiple of real time),
 * first with sound off (the machine alone), then with the SID computed.
 * Usage: bench_c64boot [runs]; BENCH_SOUND_OFF_ONLY=1 skips the second.
 */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "benchmachine.h"
#include "alarm.h"
#include "c64/c64mem.h"
#include "init.h"
#include "machine.h"
#include "main.h"
#include "maincpu.h"
#include "resources.h"
#include "sysfile.h"

namespace {

struct stop_run {};
alarm_t *stop_alarm;

void stop_handler(CLOCK offset, void *data)
{
    (void)offset; (void)data;
    alarm_unset(stop_alarm);
    throw stop_run{};
}

bool ready_on_screen()
{
    static const BYTE ready[6] = { 18, 5, 1, 4, 25, 46 };  /* "READY." */
    for (int i = 0; i < 6; i++) {
        if (mem_ram[0x0400 + 5 * 40 + i] != ready[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    const CLOCK boot_cycles = 2955744;

    if (!bench_machine_init()) {
        return 1;
    }
    stop_alarm = alarm_new(maincpu_alarm_context, "BenchStop", stop_handler, nullptr);

    for (int sound : { 0, 1 }) {
    if (std::getenv("BENCH_SOUND_OFF_ONLY") != nullptr && sound) {
        break;
    }
    resources_set_int("Sound", sound);
    std::vector<double> speeds;
    for (int run = 0; run < runs; run++) {
        machine_trigger_reset(MACHINE_RESET_MODE_HARD);
        maincpu_clk = 0;
        alarm_set(stop_alarm, boot_cycles);
        auto t0 = std::chrono::steady_clock::now();
        try {
            maincpu_mainloop();
        } catch (const stop_run &) {
        }
        double host = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        double emulated = (double)boot_cycles / C64_PAL_CYCLES_PER_SEC;
        if (!ready_on_screen()) {
            std::fprintf(stderr, "run %d: READY. not on the screen\n", run);
            return 1;
        }
        speeds.push_back(emulated / host);
        std::printf("run %d: %.3f emulated s in %.3f host s = %.1fx real time\n", run, emulated, host,
                    emulated / host);
    }
    std::sort(speeds.begin(), speeds.end());
    std::printf("median: %.1fx real time (power-up to READY., PAL, warp, no frame drawn, sound %s)\n",
                speeds[speeds.size() / 2], sound ? "on" : "off");
    }
    return 0;
}
