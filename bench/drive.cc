/*
 * drive.cc - warp speed with true drives: a 1541-II on unit 8 for 3000
 * frames while its DOS idles, then a LOAD of a 100-block program through
 * the kernal; the same with a 1571 switched to 2 MHz by "U0>M1"; and a 1581
 * running the project's probe ROM for 3000 frames.
 */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "benchmachine.h"
#include "alarm.h"
#include "c64/c64mem.h"
#include "diskimage/diskimage.h"
#include "drive/drive.h"
#include "drivecpu.h"
#include "iecbus/iecbus.h"
#include "init.h"
#include "lib.h"
#include "machine.h"
#include "main.h"
#include "maincpu.h"
#include "resources.h"
#include "sysfile.h"

namespace {

// Measures the machine together with an emulated disk drive, idle or loading. main picks the drive
// type and calls run, which resets everything and enters the main loop; frame_handler then acts as
// the user, feeding commands into the C64's keyboard buffer at fixed frame numbers, and throws
// stop_run when the load is done or the frames are used up. run returns host seconds only, so main
// takes the emulated time from the frame count.
struct stop_run {};
alarm_t *frame_alarm;
const CLOCK frame_cycles = 19656;
// Counts down to the end of the run, while frame_no counts up and is still read by main
// afterwards, because a load may finish before its limit.
int frames_left;
int frame_no;
bool typed;
bool loading;
bool fast_mode;
std::string pending; /* typed 10 characters a frame */

// Row 0 is left out because each match also reads the row above, at l - 40. Requiring LOADING
// there keeps the READY. of the power-up from counting as the end of the load. Both tables are
// screen codes: 18, 5, 1, 4, 25, 46 is "READY." and 12, 15, 1, 4, 9, 14, 7 is "LOADING".
bool ready_after_load()
{
    /* The kernal prints READY. under the LOADING line. */
    for (int row = 1; row < 25; row++) {
        const BYTE *l = &mem_ram[0x0400 + 40 * row];
        static const BYTE ready[6] = {18, 5, 1, 4, 25, 46};
        static const BYTE loading_text[7] = {12, 15, 1, 4, 9, 14, 7};
        if (memcmp(l, ready, 6) == 0 && memcmp(l - 40, loading_text, 7) == 0) {
            return true;
        }
    }
    return false;
}

void frame_handler(CLOCK, void *)
{
    drive_vsync_hook();
    frame_no++;
    // Frame 150 is about 3 emulated seconds after the reset. The command has 26 characters, so it
    // goes out in pieces of 10, 10 and 6.
    if (fast_mode && frame_no == 150) {
        pending = "OPEN1,8,15,\"U0>M1\":CLOSE1\r";
    }
    // 0xc6 is the kernal's count of waiting keys and 0x277 its 10-byte keyboard buffer. The next
    // piece waits until the count is 0, since writing earlier would overwrite keys not yet read.
    if (!pending.empty() && mem_ram[0xc6] == 0) {
        size_t n = std::min<size_t>(pending.size(), 10);
        memcpy(&mem_ram[0x277], pending.data(), n);
        mem_ram[0xc6] = (BYTE)n;
        pending.erase(0, n);
    }
    if (loading) {
        // In fast mode the LOAD comes 100 frames after the mode command, which leaves time for
        // that to be typed and carried out. The text is exactly 10 characters with its return, so
        // it fills the keyboard buffer in one go.
        if (!typed && frame_no == (fast_mode ? 250 : 150)) {
            const char *text = "LOAD\"*\",8\r";
            memcpy(&mem_ram[0x277], text, strlen(text));
            mem_ram[0xc6] = (BYTE)strlen(text);
            typed = true;
        }
        if (typed && frame_no > 160 && ready_after_load()) {
            alarm_unset(frame_alarm);
            throw stop_run{};
        }
    }
    if (--frames_left <= 0) {
        alarm_unset(frame_alarm);
        throw stop_run{};
    }
    alarm_set(frame_alarm, maincpu_clk + frame_cycles);
}

// Runs at most the given number of frames from a hard reset and returns the host seconds. The
// screen and frame_no stay as the run left them, so main can check ready_after_load and work out
// the emulated time.
double run(int frames, bool load, bool fast = false)
{
    machine_trigger_reset(MACHINE_RESET_MODE_HARD);
    maincpu_clk = 0;
    drive_reset();
    // The main clock has just gone back to 0, so the clock of each drive CPU is reset along with
    // it.
    for (unsigned int dnr = 0; dnr < DRIVE_NUM; dnr++) {
        drivecpu_reset_clk(drive_context[dnr]);
    }
    fast_mode = fast;
    frames_left = frames;
    frame_no = 0;
    typed = false;
    loading = load;
    alarm_set(frame_alarm, frame_cycles);
    auto t0 = std::chrono::steady_clock::now();
    try {
        maincpu_mainloop();
    } catch (const stop_run &) {
    }
    double host = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return host;
}

}  // namespace

int main()
{
    std::string roms = std::string(VIZO_ROMS_DIR);
    std::string image_name = "bench-drive.d64";
    std::string cmd = "cc1541 -n bench -i 01 -f big -w '" + std::string(VIZO_PRG_DIR) +
                      "/autostart/big100.prg' " + image_name + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "cannot build the disk (cc1541 and the cc65 test programs?)\n");
        return 1;
    }
    // These settings are made after the defaults, which would otherwise replace them, and before
    // the machine starts, so the drive comes up as a 1541-II with the named ROM.
    if (!bench_machine_init([]() {
        resources_set_string("DosName1541ii", "d1541II");
        resources_set_int("Drive8Type", DRIVE_TYPE_1541II);
        })) {
        return 1;
    }
    if (drive_context[0]->drive->type != DRIVE_TYPE_1541II) {
        std::fprintf(stderr, "no drive ROM in %s\n", roms.c_str());
        return 1;
    }
    resources_set_int("DriveTrueEmulation", 1);
    disk_image_t *image = disk_image_create();
    image->device = DISK_DEVICE_FILE;
    disk_image_media_create(image);
    disk_image_name_set(image, lib_stralloc(image_name.c_str()));
    if (disk_image_open(image) < 0 || drive_image_attach(image, 8) < 0) {
        std::fprintf(stderr, "cannot attach the disk\n");
        return 1;
    }
    frame_alarm = alarm_new(maincpu_alarm_context, "BenchFrame", frame_handler, nullptr);

    const double cps = 985248.0;
    double host = run(3000, false);
    // 3000 frames of 19656 cycles are about 59.9 emulated seconds at 985248 cycles per second.
    double emu = 3000.0 * frame_cycles / cps;
    std::printf("drive idle: 3000 frames, %.2f s emulated in %.3f s host: %.1fx real time\n", emu, host,
                emu / host);
    // 20000 frames, about 399 emulated seconds, is only the upper limit; the time below uses the
    // frames actually run.
    host = run(20000, true);
    emu = (double)frame_no * frame_cycles / cps;
    std::printf("loading 100 blocks: %d frames, %.2f s emulated in %.3f s host: %.1fx real time%s\n",
                frame_no, emu, host, emu / host, ready_after_load() ? "" : " (load did not finish)");

    /* The 1571 in double-sided mode at 2 MHz. */
    if (resources_set_int("Drive8Type", DRIVE_TYPE_1571) == 0) {
        drive_image_attach(image, 8);
        host = run(3000, false);
        emu = 3000.0 * frame_cycles / cps;
        std::printf("1571 idle (1 MHz): 3000 frames, %.2f s emulated in %.3f s host: %.1fx real time\n", emu, host,
                    emu / host);
        // Same number of frames as the 1 MHz run, so emu still holds. The printed clock_frequency
        // shows whether the drive took the command.
        host = run(3000, false, true);
        std::printf("1571 idle (2 MHz after U0>M1): 3000 frames, %.2f s emulated in %.3f s host: %.1fx real time"
                    " (clock %d MHz)\n", emu, host, emu / host, drive_context[0]->drive->clock_frequency);
        // run resets the drive, so the mode command has to be typed again before this LOAD.
        host = run(20000, true, true);
        emu = (double)frame_no * frame_cycles / cps;
        std::printf("1571 at 2 MHz loading 100 blocks: %d frames, %.2f s emulated in %.3f s host: %.1fx real "
                    "time%s\n", frame_no, emu, host, emu / host, ready_after_load() ? "" : " (load did not finish)");
    } else {
        std::printf("1571: no dos1571 ROM\n");
    }
    // The image is detached from the unit before it is closed, and its file is removed last.
    drive_image_detach(image, 8);
    disk_image_close(image);
    std::remove(image_name.c_str());

    /* A 1581 with the probe ROM, idle in its ATN wait. */
    std::string probe = std::string(VIZO_PRG_DIR) + "/drive_1581_probe/probe1581.prg";
    // The ROM name is set before the type that needs it; if the name is refused, the type is not
    // tried.
    if (resources_set_string("DosName1581", probe.c_str()) == 0 && resources_set_int("Drive8Type", DRIVE_TYPE_1581) == 0) {
        host = run(3000, false);
        emu = 3000.0 * frame_cycles / cps;
        std::printf("1581 probe idle: 3000 frames, %.2f s emulated in %.3f s host: %.1fx real time\n", emu, host,
                    emu / host);
    } else {
        std::printf("1581: probe ROM not built\n");
    }
    return 0;
}
