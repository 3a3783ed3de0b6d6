/*
 * iecdevice.cc - LOAD of a 100-block program from a D64 in warp, once
 * through the kernal traps and once bit by bit through the IEC device
 * engine (traps off): host time and emulated time from the typed LOAD to
 * the READY behind it.
 */
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "benchmachine.h"
#include "alarm.h"
#include "attach.h"
#include "c64/c64mem.h"
#include "kbdbuf.h"
#include "machine.h"
#include "maincpu.h"
#include "resources.h"
#include "vdrive/vdrive.h"

namespace {

alarm_t *frame_alarm;
const CLOCK frame_cycles = 19656;
const CLOCK boot_clk = 2500000;
CLOCK typed_clk, ready_clk, stop_clk;

/* "READY." on a row below the boot text and the LOAD line. */
bool ready_after_load()
{
    static const BYTE ready[] = { 18, 5, 1, 4, 25, 46 };
    for (int row = 8; row < 25; row++) {
        if (std::memcmp(&mem_ram[0x0400 + 40 * row], ready, sizeof(ready)) == 0) {
            return true;
        }
    }
    return false;
}

void frame_handler(CLOCK, void *)
{
    if (typed_clk == 0 && maincpu_clk >= boot_clk) {
        kbdbuf_feed("LOAD\"BIG\",8\r");
        typed_clk = maincpu_clk;
    }
    if ((typed_clk != 0 && ready_after_load()) || maincpu_clk >= stop_clk) {
        ready_clk = ready_after_load() ? maincpu_clk : 0;
        alarm_unset(frame_alarm);
        throw bench_stop{};
    }
    alarm_set(frame_alarm, maincpu_clk + frame_cycles);
}

}  // namespace

int main()
{
    std::string image = "bench-iecdevice.d64";
    if (!bench_make_disk(image, std::string(VIZO_PRG_DIR) + "/autostart/big100.prg")) {
        std::fprintf(stderr, "cannot build the disk (cc65 test programs built?)\n");
        return 1;
    }
    if (!bench_machine_init()) {
        return 1;
    }
    frame_alarm = alarm_new(maincpu_alarm_context, "BenchFrame", frame_handler, nullptr);
    double cps = 985248.0;
    for (int engine = 0; engine < 2; engine++) {
        resources_set_int("VirtualDevices", engine ? 0 : 1);
        resources_set_int("IECDevice8", engine);
        if (file_system_attach_disk(8, image.c_str()) < 0) {
            std::fprintf(stderr, "cannot attach the disk\n");
            return 1;
        }
        typed_clk = ready_clk = 0;
        stop_clk = 600 * 50 * frame_cycles;
        double host = bench_run_from_reset(frame_alarm, frame_cycles);
        double c64 = ready_clk > typed_clk ? (ready_clk - typed_clk) / cps : 0.0;
        std::printf("%s: LOAD %.3f s emulated, run %.3f s host (%s)\n",
                    engine ? "IEC device engine" : "kernal traps", c64, host,
                    ready_clk != 0 ? "loaded" : "did not finish");
        file_system_detach_disk(8);
    }
    std::remove(image.c_str());
    return 0;
}
