/*
 * bench_vicii - the VIC-II drawing every frame: from power-up, 3000 PAL
 * frames of the READY. screen with a moving sprite and a colour-cycling
 * border, in warp mode; reports emulated seconds per host second.
 */
#include <chrono>
#include <cstdio>
#include <string>

#include "alarm.h"
#include "c64/c64mem.h"
#include "init.h"
#include "machine.h"
#include "main.h"
#include "maincpu.h"
#include "resources.h"
#include "sysfile.h"
#include "vicii/vicii.h"

namespace {

const CLOCK frame_cycles = 63 * 312;
const CLOCK boot_cycles = 2955744;
const int frames = 3000;

// Thrown by frame_handler() to leave the main loop, and caught in main().
struct run_stop {};

alarm_t *frame_alarm;
CLOCK stop_clk;
int frame_no;

/* Once a frame, in the lower border: move sprite 0 and change the border. */
void frame_handler(CLOCK offset, void *data)
{
    (void)offset;
    (void)data;
    // The check comes first, so the final call changes nothing on the screen and does not count as
    // a frame.
    if (maincpu_clk >= stop_clk) {
        throw run_stop{};
    }
    if (maincpu_clk >= boot_cycles) {
        // Done once, on the first call after the boot, as the kernal's start-up would overwrite
        // it. The 63 bytes are 21 rows of three, and the pointer $0D selects the block at $0D * 64
        // = $0340.
        if (frame_no == 0) {
            for (int i = 0; i < 63; i++) {
                mem_ram[0x0340 + i] = (BYTE)(i & 1 ? 0xff : 0x3c);
            }
            mem_ram[0x07f8] = 0x0d;
            vicii_store(0xd001, 120);
            vicii_store(0xd027, 1);
            vicii_store(0xd015, 0x01);
        }
        frame_no++;
        // The position runs from 24 to 223, so it fits in one byte and the ninth X bit in $D010
        // can stay clear.
        vicii_store(0xd000, (BYTE)(24 + frame_no % 200));
        vicii_store(0xd020, (BYTE)(frame_no & 15));
    }
    alarm_set(frame_alarm, maincpu_clk + frame_cycles);
}

}

int main()
{
    std::string roms = std::string(VIZO_ROMS_DIR);
    console_mode = 1;
    // Video stays enabled although the program runs in console mode, since drawing is the work
    // being measured.
    video_disabled_mode = 0;
    maincpu_early_init();
    machine_setup_context();
    machine_early_init();
    sysfile_init("C64");
    init_resources();
    resources_set_defaults();
    init_cmdline_options();
    std::string dirs = roms + ":" + VIZO_DATA_DIR;
    // Set after the defaults, which would overwrite it, and before init_main(), which needs the
    // directories to find the ROMs.
    resources_set_string("Directory", dirs.c_str());
    resources_set_int("WarpMode", 1);
    if (init_main() < 0) {
        fprintf(stderr, "bench_vicii: the machine could not be set up (ROMs in %s?)\n", roms.c_str());
        return 1;
    }
    frame_alarm = alarm_new(maincpu_alarm_context, "BenchFrame", frame_handler, nullptr);

    machine_trigger_reset(MACHINE_RESET_MODE_HARD);
    maincpu_clk = 0;
    stop_clk = boot_cycles + (CLOCK)frames * frame_cycles;
    alarm_set(frame_alarm, 260 * 63);
    auto start = std::chrono::steady_clock::now();
    try {
        maincpu_mainloop();
    } catch (const run_stop &) {
    }
    double host = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The emulated time covers the boot as well: (2955744 + 3000 * 19656) / 985248 = 62.9 s. The
    // host time spans the same stretch, while frame_no counts only the frames after the boot.
    double emulated = (double)stop_clk / 985248.0;
    printf("%d frames drawn after power-up: %.2f emulated s in %.3f host s = %.1fx real time\n",
           frame_no, emulated, host, emulated / host);
    return 0;
}
