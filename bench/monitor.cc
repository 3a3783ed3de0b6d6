/*
 * bench_monitor - emulated MHz of the whole machine in warp from a reset
 * (10 PAL seconds of kernal and BASIC start-up and idle loop), without
 * checkpoints, with one breakpoint and with one store watchpoint that are
 * never hit; median of three runs each.
 */
#include <algorithm>
#include <cstdio>
#include <vector>

#include "alarm.h"
#include "benchmachine.h"
#include "maincpu.h"
#include "monitor/mon_internal.h"

namespace {

alarm_t *stop_alarm;

double median_mhz(CLOCK cycles)
{
    std::vector<double> mhz;
    for (int run = 0; run < 3; run++) {
        double s = bench_run_from_reset(stop_alarm, cycles);
        mhz.push_back((double)cycles / s / 1e6);
    }
    std::sort(mhz.begin(), mhz.end());
    return mhz[1];
}

} // namespace

int main()
{
    if (!bench_machine_init()) {
        return 1;
    }
    stop_alarm = bench_stop_alarm_new();
    const CLOCK cycles = 9852480;

    double none = median_mhz(cycles);
    std::printf("no checkpoint:           %.1f emulated MHz\n", none);

    /* nothing of the kernal's or BASIC's start-up and idle loop runs or stores at $C000 */
    mon_breakpoint_add_checkpoint(new_addr(e_comp_space, 0xc000), BAD_ADDR, false, false, false, false);
    double brk = median_mhz(cycles);
    std::printf("one unhit breakpoint:    %.1f emulated MHz\n", brk);
    mon_breakpoint_delete_checkpoint(-1);

    mon_breakpoint_add_checkpoint(new_addr(e_comp_space, 0xc000), BAD_ADDR, false, false, true, false);
    double watch = median_mhz(cycles);
    std::printf("one unhit store watch:   %.1f emulated MHz\n", watch);
    mon_breakpoint_delete_checkpoint(-1);
    return 0;
}
