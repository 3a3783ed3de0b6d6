/*
 * autostart.cc - autostart of a 100-block program from a D64 in warp: host time and
 * emulated time from the reset to the typed RUN, and to the program's own output.
 */
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "benchmachine.h"
#include "alarm.h"
#include "attach.h"
#include "autostart.h"
#include "c64/c64mem.h"
#include "c64/c64rom.h"
#include "init.h"
#include "machine.h"
#include "main.h"
#include "maincpu.h"
#include "resources.h"
#include "serial/serial.h"
#include "sysfile.h"
#include "vdrive/vdrive.h"

namespace {

// Times an autostart by running the whole emulated machine and watching it from an alarm that
// fires about once a frame. For each run, main hands the image to the autostart, resets the
// machine and enters maincpu_mainloop, which is left by the stop_run that frame_handler throws. In
// between, the handler steps the autostart and notes the clock at the typed RUN and at the
// program's output. The clocks are shared through file-level variables in which 0 means "not
// reached yet", so they have to be cleared before every run.
struct stop_run {};
alarm_t *frame_alarm;
const CLOCK frame_cycles = 19656;
CLOCK run_typed_clk, marker_clk, stop_clk;

// Looks for the text at column 0 of each of the 25 rows of screen RAM. The screen holds screen
// codes, not ASCII: 'B' (0x42) is compared as 2, while the space keeps its value 32.
bool marker_on_screen()
{
    static const char *text = "BIG PROGRAM OK";
    for (int row = 0; row < 25; row++) {
        const BYTE *line = &mem_ram[0x0400 + 40 * row];
        int i = 0;
        for (; text[i] != 0; i++) {
            BYTE c = (BYTE)text[i];
            BYTE sc = (c >= 'A' && c <= 'Z') ? (BYTE)(c - 'A' + 1) : c;
            if (line[i] != sc) {
                break;
            }
        }
        if (text[i] == 0) {
            return true;
        }
    }
    return false;
}

void frame_handler(CLOCK, void *)
{
    autostart_advance();
    // The test for 0 keeps the first clock at which the autostart is done; later frames find the
    // state unchanged and must not overwrite it.
    if (run_typed_clk == 0 && autostart_get_state() == AUTOSTART_DONE) {
        run_typed_clk = maincpu_clk;
    }
    if (marker_on_screen()) {
        marker_clk = maincpu_clk;
        // Every way out of the handler either unsets the alarm or sets it again, so no alarm is
        // left over for the next run.
        alarm_unset(frame_alarm);
        throw stop_run{};
    }
    if (maincpu_clk >= stop_clk) {
        alarm_unset(frame_alarm);
        throw stop_run{};
    }
    alarm_set(frame_alarm, maincpu_clk + frame_cycles);
}

}  // namespace

int main(int argc, char **argv)
{
    int runs = argc > 1 ? std::atoi(argv[1]) : 3;
    std::string image = "bench-autostart.d64";
    if (!bench_make_disk(image, std::string(VIZO_PRG_DIR) + "/autostart/big100.prg")) {
        std::fprintf(stderr, "cannot build the disk (cc65 test programs built?)\n");
        return 1;
    }

    if (!bench_machine_init()) {
        return 1;
    }
    /* The disk units, in case the machine does not set them up itself. */
    serial_init(c64_serial_traps);
    serial_trap_init(0xa4);
    serial_iec_bus_init();
    file_system_init();
    autostart_init(2955744, 1, 0xcc, 0xd1, 0xd3, 0xd5);
    frame_alarm = alarm_new(maincpu_alarm_context, "BenchFrame", frame_handler, nullptr);

    double cps = 985248.0;
    for (int run = 0; run < runs; run++) {
        if (autostart_autodetect(image.c_str(), nullptr, 0, AUTOSTART_MODE_RUN) < 0) {
            std::fprintf(stderr, "autostart refused the image\n");
            return 1;
        }
        machine_trigger_reset(MACHINE_RESET_MODE_HARD);
        // Alarm times are absolute clock values, so the clock goes back to 0 before the first
        // alarm is set. This also makes the noted clocks count from the reset.
        maincpu_clk = 0;
        run_typed_clk = marker_clk = 0;
        // The limit is 3000 frames, 58968000 cycles or about 59.9 emulated seconds. A run that
        // reaches it leaves marker_clk at 0.
        stop_clk = 60 * 50 * frame_cycles;
        alarm_set(frame_alarm, frame_cycles);
        auto t0 = std::chrono::steady_clock::now();
        try {
            maincpu_mainloop();
        } catch (const stop_run &) {
        }
        double host = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("run %d: reset to RUN %.3f s emulated, to the program's output %.3f s "
                    "emulated, %.3f s host (%.1fx real time)\n",
                    run + 1, run_typed_clk / cps, marker_clk / cps, host,
                    host > 0 ? (marker_clk / cps) / host : 0.0);
        file_system_detach_disk(8);
    }
    std::remove(image.c_str());
    return 0;
}
