/*
 * soundcost.cc - the cost of sound: warp speed of the whole machine over
 * the same 3000 frames of a playing tune with sound on (Sorvu with the
 * default sampling, RuveDED) against sound off, as a ratio.
 */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "benchmachine.h"
#include "alarm.h"
#include "c64/c64mem.h"
#include "init.h"
#include "kbdbuf.h"
#include "machine.h"
#include "main.h"
#include "maincpu.h"
#include "mem.h"
#include "resources.h"
#include "sysfile.h"

namespace {

// Thrown by the alarm handler to leave maincpu_mainloop(), and caught in run_until().
struct stop_run {};
alarm_t *stop_alarm;
void stop_handler(CLOCK, void *)
{
    // The alarm is taken off before the throw, so it is not still pending when the main loop is
    // entered again.
    alarm_unset(stop_alarm);
    throw stop_run{};
}

// clk is an absolute value of the machine clock, not a number of cycles to run.
void run_until(CLOCK clk)
{
    alarm_set(stop_alarm, clk);
    try {
        maincpu_mainloop();
    } catch (const stop_run &) {
    }
}

// Puts a program straight into RAM without a drive. The first two bytes are the load address, low
// byte first: 01 08 gives $0801, and the third byte of the file lands there.
bool load_prg(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::vector<unsigned char> b((std::istreambuf_iterator<char>(f)), {});
    // Two bytes are only the address, so a file without at least one byte of program is refused
    // before RAM is touched.
    if (b.size() < 3) {
        return false;
    }
    const WORD start = (WORD)(b[0] | b[1] << 8);
    for (size_t i = 2; i < b.size(); i++) {
        // The cast wraps an address past $FFFF round to 0, which keeps the index inside the 64 KB
        // of RAM.
        mem_ram[(WORD)(start + i - 2)] = b[i];
    }
    // The end passed here is one past the last byte loaded.
    mem_set_basic_text(start, (WORD)(start + b.size() - 2));
    return true;
}

/* Seconds of host time for the measured frames of one configuration. */
double measure(int sound, int engine, const std::string &prg, int frames)
{
    const CLOCK ready = 2955744 + 100000;
    const CLOCK frame = 312 * 63;
    resources_set_int("Sound", sound);
    resources_set_int("SidEngine", engine);
    resources_set_int("WarpMode", 1);
    machine_trigger_reset(MACHINE_RESET_MODE_HARD);
    // With the clock back at 0 after the reset, the same stop values apply to each configuration
    // and each repeat.
    maincpu_clk = 0;
    run_until(ready);
    load_prg(prg);
    kbdbuf_feed("RUN\r");
    run_until(ready + 100 * frame);
    // The boot and the 100 frames after RUN stay outside the timed span, which ends the given
    // number of frames later.
    auto t0 = std::chrono::steady_clock::now();
    run_until(ready + (100 + (CLOCK)frames) * frame);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int main(int argc, char **argv)
{
    const int frames = argc > 1 ? std::atoi(argv[1]) : 3000;
    const std::string prg = std::string(VIZO_PRG_DIR) + "/sidtune.prg";
    setenv("VIZO_HW", "headless", 1);

    if (!bench_machine_init()) {
        return 1;
    }
    stop_alarm = alarm_new(maincpu_alarm_context, "BenchStop", stop_handler, nullptr);

    // 3000 frames are 3000 * 19656 / 985248 = 59.9 s.
    const double emulated = frames * 312.0 * 63 / 985248;
    /* Interleaved runs, the best of each: the host may be busy. */
    double off = 1e9, sorvu = 1e9, ruveded = 1e9;
    for (int run = 0; run < 3; run++) {
        off = std::min(off, measure(0, 1, prg, frames));
        sorvu = std::min(sorvu, measure(1, 1, prg, frames));
        ruveded = std::min(ruveded, measure(1, 0, prg, frames));
    }
    std::printf("%d frames (%.1f s emulated), warp:\n", frames, emulated);
    std::printf("  sound off       %6.2f s  %6.1f x real time\n", off, emulated / off);
    // The ratio is warp speed with sound over warp speed without: 2 s off and 4 s on give 0.50.
    // The targets are only printed and do not change the exit status.
    std::printf("  Sorvu (fast)    %6.2f s  %6.1f x real time  ratio %.2f (target >= 0.5)\n",
                sorvu, emulated / sorvu, off / sorvu);
    std::printf("  RuveDED         %6.2f s  %6.1f x real time  ratio %.2f (target >= 0.8)\n",
                ruveded, emulated / ruveded, off / ruveded);
    return 0;
}
