/*
 * fsdir.cc - LOAD"$",8 of a host folder of 1000 files (half of them P00) through the
 * host-directory drive, in warp: host time and emulated time from the typed LOAD to
 * the READY. after it.
 */
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "benchmachine.h"
#include "alarm.h"
#include "c64/c64mem.h"
#include "kbdbuf.h"

namespace {

// Times a directory load as a user would see it, from the typed command to the next READY. on the
// screen. main fills a temporary folder, makes it the directory of unit 8 and runs the machine
// from a reset; once a frame, frame_handler reads the screen, types the LOAD, later notes the end
// and throws stop_run to leave the main loop. The clocks double as the handler's state: typed_clk
// is 0 until the command is fed, and done_clk stays 0 if the load never ends. Both must therefore
// be cleared before each run.
struct stop_run {};
alarm_t *frame_alarm;
const CLOCK frame_cycles = 19656;
// Exactly three emulated seconds: 3 * 985248 cycles.
const CLOCK boot_cycles = 2955744;
CLOCK typed_clk, done_clk;
std::chrono::steady_clock::time_point typed_host, done_host;

// Counts the rows that begin with READY. in screen codes. One such row means the prompt after
// power-up. LOAD"$" only loads the listing without printing it, so that row stays on the screen
// and the end of the load makes a second.
int ready_lines()
{
    static const BYTE ready[6] = {18, 5, 1, 4, 25, 46};
    int n = 0;
    for (int row = 0; row < 25; row++) {
        if (std::memcmp(&mem_ram[0x0400 + 40 * row], ready, 6) == 0) {
            n++;
        }
    }
    return n;
}

void frame_handler(CLOCK, void *)
{
    // Waiting for the boot time as well as the prompt keeps a screen left from the previous run
    // from starting the measurement.
    if (typed_clk == 0 && maincpu_clk >= boot_cycles && ready_lines() == 1) {
        kbdbuf_feed("LOAD\"$\",8\r");
        typed_clk = maincpu_clk;
        typed_host = std::chrono::steady_clock::now();
    } else if (typed_clk != 0 && ready_lines() >= 2) {
        done_clk = maincpu_clk;
        done_host = std::chrono::steady_clock::now();
        alarm_unset(frame_alarm);
        throw stop_run{};
    } else if (maincpu_clk > 600u * 50u * frame_cycles) {
        // After 600 * 50 frames, close to ten emulated minutes, the run is given up with done_clk
        // still 0, which main reports as a failure.
        alarm_unset(frame_alarm);
        throw stop_run{};
    }
    alarm_set(frame_alarm, maincpu_clk + frame_cycles);
}

void make_folder(const std::string &dir)
{
    mkdir(dir.c_str(), 0755);
    std::string data(1000, 'x');
    for (int i = 0; i < 1000; i++) {
        char name[32];
        std::string content = data;
        if (i % 2 == 0) {
            std::snprintf(name, sizeof(name), "F%04d.P00", i);
            // The P00 header is 26 bytes: "C64File" and a zero byte, then the C64 name from offset
            // 8. The limit of 17 allows 16 characters and the terminator, which ends at offset 24,
            // inside the header. "P00 FILE 0004" has 13 characters, and the rest stays zero.
            std::string header(26, '\0');
            std::memcpy(&header[0], "C64File", 7);
            std::snprintf(&header[8], 17, "P00 FILE %04d", i);
            content = header + data;
        } else {
            std::snprintf(name, sizeof(name), "raw%04d.prg", i);
        }
        FILE *f = std::fopen((dir + "/" + name).c_str(), "wb");
        if (f != nullptr) {
            std::fwrite(content.data(), 1, content.size(), f);
            std::fclose(f);
        }
    }
}

}  // namespace

int main(int argc, char **argv)
{
    int runs = argc > 1 ? std::atoi(argv[1]) : 3;
    char tmpl[] = "/tmp/vizo-bench-fsdir-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    // The folder is filled before the machine starts, so making the files is not part of the
    // measured time.
    make_folder(dir);
    bool ok = bench_machine_init([&] {
        resources_set_string("FSDevice8Dir", dir.c_str());
        // With true drive emulation off, unit 8 is served from the host folder and not by an
        // emulated drive.
        resources_set_int("DriveTrueEmulation", 0);
        resources_set_int("Sound", 0);
    });
    if (!ok) {
        return 1;
    }
    frame_alarm = alarm_new(maincpu_alarm_context, "BenchFrame", frame_handler, nullptr);
    double cps = 985248.0;
    for (int run = 0; run < runs; run++) {
        machine_trigger_reset(MACHINE_RESET_MODE_HARD);
        maincpu_clk = 0;
        typed_clk = done_clk = 0;
        alarm_set(frame_alarm, frame_cycles);
        try {
            maincpu_mainloop();
        } catch (const stop_run &) {
        }
        double host = std::chrono::duration<double>(done_host - typed_host).count();
        if (done_clk == 0) {
            std::fprintf(stderr, "run %d: the listing did not finish\n", run + 1);
            return 1;
        }
        std::printf("run %d: LOAD\"$\" of 1000 files: %.3f s emulated, %.1f ms host\n",
                    run + 1, (done_clk - typed_clk) / cps, host * 1000.0);
    }
    std::system(("rm -rf '" + dir + "'").c_str());
    return 0;
}
