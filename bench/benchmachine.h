/*
 * benchmachine.h - the whole C64 set up headless for a benchmark: every
 * setting registered with its factory value, warp on, the genuine ROMs of
 * the shared folder, the machine initialised.
 */
#ifndef VIZO_BENCH_BENCHMACHINE_H
#define VIZO_BENCH_BENCHMACHINE_H

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "alarm.h"
#include "init.h"
#include "machine.h"
#include "main.h"
#include "maincpu.h"
#include "resources.h"
#include "sysfile.h"
#include "vdrive/vdrive.h"

/* `configure` runs after the defaults, before the machine starts.  False,
   with a message, when the machine could not start. */
inline bool bench_machine_init(const std::function<void()> &configure = {})
{
    const std::string roms = std::string(VIZO_ROMS_DIR);
    console_mode = 1;
    video_disabled_mode = 1;
    maincpu_early_init();
    machine_setup_context();
    machine_early_init();
    sysfile_init("C64");
    if (init_resources() < 0) {
        return false;
    }
    resources_set_defaults();
    init_cmdline_options();
    resources_set_string("Directory", roms.c_str());
    resources_set_int("WarpMode", 1);
    if (configure) {
        configure();
    }
    if (init_main() < 0) {
        std::fprintf(stderr, "machine initialisation failed (ROMs in %s?)\n", roms.c_str());
        return false;
    }
    return true;
}

/* A fresh D64 at image holding program (a file, load address included) as
   the PRG "BIG". */
inline bool bench_make_disk(const std::string &image, const std::string &program)
{
    FILE *f = std::fopen(program.c_str(), "rb");
    if (f == nullptr) {
        return false;
    }
    std::vector<BYTE> data;
    int c;
    while ((c = std::fgetc(f)) != EOF) {
        data.push_back((BYTE)c);
    }
    std::fclose(f);
    if (vdrive_internal_create_format_disk_image(image.c_str(), "BENCH,01", 1541) < 0) {
        return false;
    }
    vdrive_t *vd = vdrive_internal_open_fsimage(image.c_str(), 0);
    if (vd == nullptr || vdrive_iec_open(vd, (const BYTE *)"BIG", 3, 1, nullptr) != 0) {
        return false;
    }
    for (BYTE b : data) {
        vdrive_iec_write(vd, b, 1);
    }
    int rc = vdrive_iec_close(vd, 1);
    vdrive_internal_close_disk_image(vd);
    std::printf("program: %zu bytes, %zu blocks\n", data.size(), (data.size() + 253) / 254);
    return rc == 0;
}

/* Thrown by a benchmark's alarm to end the run. */
struct bench_stop {};

/* An alarm of the main CPU that ends the run when it fires. */
inline alarm_t *bench_stop_alarm_new(void)
{
    static alarm_t *stop;
    stop = alarm_new(maincpu_alarm_context, "BenchStop", [](CLOCK, void *) {
        alarm_unset(stop);
        throw bench_stop{};
    }, nullptr);
    return stop;
}

/* A whole file, empty when it cannot be read. */
inline std::vector<unsigned char> bench_read_file(const std::string &path)
{
    std::vector<unsigned char> data;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        int c;
        while ((c = std::fgetc(f)) != EOF) {
            data.push_back((unsigned char)c);
        }
        std::fclose(f);
    }
    return data;
}

/* Hard reset, the clock back to 0 and the alarm set at first_clk; runs the
   main loop until an alarm throws bench_stop. Host seconds. */
inline double bench_run_from_reset(alarm_t *alarm, CLOCK first_clk)
{
    machine_trigger_reset(MACHINE_RESET_MODE_HARD);
    maincpu_clk = 0;
    alarm_set(alarm, first_clk);
    auto t0 = std::chrono::steady_clock::now();
    try {
        maincpu_mainloop();
    } catch (const bench_stop &) {
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

#endif
