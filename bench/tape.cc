/*
 * tape.cc - warp load of the PAL test tape through the datasette and the
 * kernal's own tape code: host seconds and emulated seconds from the reset
 * to the READY. after the load, and the multiple of real time.
 */
#include <cstdio>
#include <cstdlib>
#include <string>

#include "alarm.h"
#include "autostart.h"
#include "benchmachine.h"
#include "machine.h"
#include "maincpu.h"
#include "tape/tape.h"

namespace {

alarm_t *frame_alarm;
const CLOCK frame_cycles = 19656;
CLOCK ready_clk, stop_clk;

void frame_handler(CLOCK, void *)
{
    bool done = autostart_get_state() == AUTOSTART_DONE;
    if (done || maincpu_clk >= stop_clk) {
        ready_clk = done ? maincpu_clk : 0;
        alarm_unset(frame_alarm);
        throw bench_stop{};
    }
    alarm_set(frame_alarm, maincpu_clk + frame_cycles);
}

} // namespace

int main(int argc, char **argv)
{
    int runs = argc > 1 ? std::atoi(argv[1]) : 3;
    std::string tape = std::string(VIZO_MEDIA_DIR) + "/real/openroms-testtape-c64-pal-normal.tap";
    if (FILE *f = std::fopen(tape.c_str(), "rb")) {
        std::fclose(f);
    } else {
        std::fprintf(stderr, "%s is missing\n", tape.c_str());
        return 1;
    }
    if (!bench_machine_init()) {
        return 1;
    }
    autostart_init(2955744, 1, 0xcc, 0xd1, 0xd3, 0xd5);
    frame_alarm = alarm_new(maincpu_alarm_context, "BenchFrame", frame_handler, nullptr);
    const double cps = 985248.0;
    for (int run = 0; run < runs; run++) {
        if (autostart_autodetect(tape.c_str(), nullptr, 0, AUTOSTART_MODE_LOAD) < 0) {
            std::fprintf(stderr, "autostart refused the tape\n");
            return 1;
        }
        stop_clk = 120 * 50 * frame_cycles;
        double host = bench_run_from_reset(frame_alarm, frame_cycles);
        std::printf("run %d: reset to READY. after the load %.3f s emulated, %.3f s host (%.1fx real time)\n",
                    run + 1, ready_clk / cps, host, host > 0 ? (ready_clk / cps) / host : 0.0);
        tape_image_detach(1);
    }
    return 0;
}
