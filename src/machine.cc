/*
 * machine.cc - the machine-independent machine layer: the main CPU's
 * long-lived objects, reset requests, the reset sequence, the answer to a
 * CPU JAM and the shut-down order.
 */
#include <cstdarg>

#include "alarm.h"
#include "arch/unix/archdep.h"
#include "arch/unix/gp2x/ui.h"
#include "attach.h"
#include "autostart.h"
#include "clkguard.h"
#include "cmdline.h"
#include "console.h"
#include "diskimage/diskimage.h"
#include "drive/drive.h"
#include "fliplist.h"
#include "gfxoutputdrv/gfxoutput.h"
#include "initcmdline.h"
#include "interrupt.h"
#include "lib.h"
#include "log.h"
#include "maincpu.h"
#include "monitor/monitor.h"
#include "printerdrv/printer.h"
#include "resources.h"
#include "sound.h"
#include "romset.h"
#include "joystick.h"
#include "kbdbuf.h"
#include "keyboard.h"
#include "machine.h"
#include "mem.h"
#include "ram.h"
#include "event.h"
#include "fsdevice/fsdevice.h"
#include "tape/tape.h"
#include "vsync.h"
#include "sysfile.h"
#include "traps.h"
#include "util.h"
#include "video/video.h"
#include "zfile.h"

/* 1 after a JAM was answered "continue": later JAMs continue silently. */
int ignore_jam = 0;

namespace {

// Moves the stored alarm and interrupt clocks back by sub, in step with the main clock. Other
// holders of main-CPU clock values need a guard callback of their own, or they would compare
// against the old scale.
void machine_maincpu_clk_overflow_callback(CLOCK sub, void *data)
{
    (void)data;
    alarm_context_time_warp(maincpu_alarm_context, sub, -1);
    interrupt_cpu_status_time_warp(maincpu_int_status, sub, -1);
}

// Shared by live and replayed resets. It makes JAMs ask again even for an unknown mode, which
// otherwise does nothing. Only the request is raised here; the reset work is in machine_reset.
void perform_reset(unsigned int mode)
{
    ignore_jam = 0;
    if (mode != MACHINE_RESET_MODE_SOFT && mode != MACHINE_RESET_MODE_HARD) {
        return;
    }
    if (mode == MACHINE_RESET_MODE_HARD) {
        // The power-up steps come before the reset request, so the reset finds them already done.
        vsync_frame_counter = 0;
        mem_powerup();
        machine_specific_powerup();
    }
    interrupt_trigger_reset(maincpu_int_status, maincpu_clk);
}

} // namespace

void machine_early_init(void)
{
    maincpu_alarm_context = alarm_context_new("MainCPU");
    // The guard watches maincpu_clk by address. Its limit lies 0x100000 cycles below the 32-bit
    // wrap, about one second at the PAL rate of 985248 cycles.
    maincpu_clk_guard = clk_guard_new(&maincpu_clk, 0xfff00000);
    clk_guard_add_callback(maincpu_clk_guard, machine_maincpu_clk_overflow_callback, nullptr);
}

void machine_maincpu_init(void)
{
    maincpu_init();
    maincpu_monitor_interface = static_cast<monitor_interface_t *>(lib_calloc(1, sizeof(monitor_interface_t)));
}

int machine_init(void)
{
    machine_video_init();
    fsdevice_init();
    file_system_init();
    return machine_specific_init();
}

void machine_trigger_reset(unsigned int mode)
{
    // During playback resets come from the recording through machine_reset_event_playback, so a
    // live request is dropped to keep the replay in step.
    if (event_playback_active()) {
        return;
    }
    BYTE data[4];
    // Fixed little-endian order: mode 1 is stored as 01 00 00 00, which the playback function
    // reads back with the matching helper.
    util_dword_to_le_buf(data, mode);
    event_record(EVENT_RESETCPU, data, sizeof data);
    perform_reset(mode);
}

void machine_reset_event_playback(CLOCK offset, void *data)
{
    (void)offset;
    perform_reset(util_le_buf_to_dword(static_cast<const BYTE *>(data)));
}

void machine_reset(void)
{
    log_message(LOG_PLAIN, "Main CPU: RESET.");
    machine_specific_reset();
    autostart_reset();
    mem_initialize_memory();
    event_reset_ack();
    vsync_suspend_speed_eval();
}

int machine_jam(const char *format, ...)
{
    if (ignore_jam > 0) {
        return JAM_CHOICE_CONTINUE;
    }
    va_list ap;
    va_start(ap, format);
    char *text = lib_mvsprintf(format, ap);
    va_end(ap);
    // The text is passed as an argument, not as the format, because it may hold percent signs
    // after formatting.
    ui_jam_action_t answer = ui_jam_dialog("%s", text);
    lib_free(text);

    switch (answer) {
        case UI_JAM_RESET:
            return JAM_CHOICE_RESET;
        case UI_JAM_HARD_RESET:
            return JAM_CHOICE_POWERUP;
        case UI_JAM_MONITOR:
            return JAM_CHOICE_MONITOR;
        // Any other answer counts as continue and silences later JAMs until perform_reset clears
        // the flag.
        default:
            ignore_jam = 1;
            return JAM_CHOICE_CONTINUE;
    }
}

// Runs from main_exit, also after a start-up that returned early. The order is deliberate: modules
// stop first, and the calls that free resource values, such as log_resources_shutdown with the log
// file name, come after them.
void machine_shutdown(void)
{
    file_system_detach_disk_shutdown();
    machine_specific_shutdown();
    autostart_shutdown();
    sound_close();
    printer_shutdown();
    gfxoutput_shutdown();
    fliplist_shutdown();
    file_system_shutdown();
    fsdevice_shutdown();
    tape_shutdown();
    traps_shutdown();
    kbdbuf_shutdown();
    keyboard_shutdown();
    monitor_shutdown();
    console_close_all();
    initcmdline_shutdown();
    cmdline_shutdown();
    resources_shutdown();
    drive_shutdown();

    // Null when the process exits before machine_early_init has run.
    if (maincpu_alarm_context != nullptr) {
        alarm_context_destroy(maincpu_alarm_context);
        maincpu_alarm_context = nullptr;
    }
    if (maincpu_clk_guard != nullptr) {
        clk_guard_destroy(maincpu_clk_guard);
        maincpu_clk_guard = nullptr;
    }
    lib_free(maincpu_monitor_interface);
    maincpu_monitor_interface = nullptr;
    maincpu_shutdown();

    video_shutdown();
    ui_shutdown();

    sysfile_shutdown();
    // From here on log_helper returns -1 for named channels; LOG_PLAIN needs no table entry and
    // can still print.
    log_close_all();
    event_shutdown();
    network_shutdown();

    autostart_resources_shutdown();
    fsdevice_resources_shutdown();
    disk_image_resources_shutdown();
    machine_resources_shutdown();
    sysfile_resources_shutdown();
    zfile_shutdown();
    ui_resources_shutdown();
    log_resources_shutdown();
    fliplist_resources_shutdown();
    romset_resources_shutdown();

    archdep_shutdown();
    lib_debug_check();
}
