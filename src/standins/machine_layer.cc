/*
 * Temporary stand-ins for the machine-independent start-up layer (settings
 * and option registration, machine-side initialisation, reset requests)
 * until the start-up code provides them.
 */
#include "alarm.h"
#include "clkguard.h"
#include "init.h"
#include "interrupt.h"
#include "joystick.h"
#include "kbdbuf.h"
#include "keyboard.h"
#include "log.h"
#include "machine.h"
#include "main.h"
#include "maincpu.h"
#include "mem.h"
#include "ram.h"
#include "resources.h"
#include "cmdline.h"
#include "sysfile.h"
#include "vsync.h"

// Ties the separate modules into the start-up order and carries reset requests to the CPU.
// machine_early_init creates the alarm context and clock guard, and init_main then brings up the
// CPU, machine, keyboard and joystick. When the guard reports an overflow, this callback passes
// the same shift to the alarms and the interrupt status, so that their times stay in step with the
// clock.
static void machine_maincpu_clk_overflow_callback(CLOCK sub, void *data)
{
    (void)data;
    alarm_context_time_warp(maincpu_alarm_context, sub, -1);
    interrupt_cpu_status_time_warp(maincpu_int_status, sub, -1);
}

void machine_early_init(void)
{
    maincpu_alarm_context = alarm_context_new("MainCPU");
    // The limit lies 0x100000 cycles, about a million, below 2^32, which leaves room to act before
    // a 32-bit clock would wrap.
    maincpu_clk_guard = clk_guard_new(&maincpu_clk, 0xfff00000);
    clk_guard_add_callback(maincpu_clk_guard, machine_maincpu_clk_overflow_callback, nullptr);
}

void machine_maincpu_init(void)
{
    maincpu_init();
}

void machine_trigger_reset(unsigned int mode)
{
    // A hard reset also restarts the frame count and powers up memory and machine; any other mode
    // goes straight to the reset request.
    if (mode == MACHINE_RESET_MODE_HARD) {
        vsync_frame_counter = 0;
        mem_powerup();
        machine_specific_powerup();
    }
    interrupt_trigger_reset(maincpu_int_status, maincpu_clk);
}

void machine_reset(void)
{
    log_message(LOG_PLAIN, "Main CPU: RESET.");
    machine_specific_reset();
    mem_initialize_memory();
    vsync_suspend_speed_eval();
}

int machine_jam(const char *format, ...)
{
    (void)format;
    return JAM_CHOICE_CONTINUE;
}

int machine_init(void)
{
    machine_video_init();
    return machine_specific_init();
}

int init_resources(void)
{
    // The resource system has to be up before the modules below register their settings with it.
    if (resources_init(machine_name) < 0) {
        return -1;
    }
    // Evaluation stops at the first failure, so the modules after it are left unregistered when -1
    // is returned.
    if (log_resources_init() < 0 || sysfile_resources_init() < 0 || machine_resources_init() < 0
        || joystick_init_resources() < 0 || ram_resources_init() < 0) {
        return -1;
    }
    return 0;
}

int init_cmdline_options(void)
{
    if (cmdline_init() < 0) {
        return -1;
    }
    if (log_cmdline_options_init() < 0 || sysfile_cmdline_options_init() < 0
        || machine_cmdline_options_init() < 0 || joystick_init_cmdline_options() < 0
        || kbdbuf_cmdline_options_init() < 0 || ram_cmdline_options_init() < 0) {
        return -1;
    }
    return 0;
}

int init_main(void)
{
    machine_maincpu_init();
    if (machine_init() < 0) {
        log_error(LOG_PLAIN, "Machine initialization failed.");
        return -1;
    }
    keyboard_init();
    // With video disabled the joystick is never initialised.
    if (!video_disabled_mode) {
        joystick_init();
    }
    return 0;
}
