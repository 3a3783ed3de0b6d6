/*
 * init.cc - every component's settings and options registered in one
 * fixed order, and the machine-side initialisation.
 */
#include "init.h"

#include "arch/unix/archdep.h"
#include "arch/unix/gp2x/ui.h"
#include "attach.h"
#include "autostart.h"
#include "cmdline.h"
#include "console.h"
#include "diskimage/diskimage.h"
#include "drivecpu.h"
#include "fliplist.h"
#include "gfxoutputdrv/gfxoutput.h"
#include "initcmdline.h"
#include "log.h"
#include "main.h"
#include "monitor/monitor.h"
#include "palette.h"
#include "resources.h"
#include "screenshot.h"
#include "serial/serial.h"
#include "romset.h"
#include "joystick.h"
#include "kbdbuf.h"
#include "keyboard.h"
#include "machine.h"
#include "mem.h"
#include "ram.h"
#include "event.h"
#include "fsdevice/fsdevice.h"
#include "vsync.h"
#include "sysfile.h"
#include "util.h"
#include "vdrive/vdrive.h"

namespace {

// Start-up work is kept in two tables of functions, which init_resources and init_cmdline_options
// run from top to bottom, and in one hand-ordered sequence, init_main. A negative result from a
// row ends the run with -1, its label goes into the error message, and rows already run are not
// undone. mulo_mode and video_disabled_mode decide which parts are left out, so both must be
// settled before the code that tests them runs.
struct step {
    int (*func)(void);
    const char *label;
    bool skip_in_mulo_mode;
};

// init_resources does not test skip_in_mulo_mode, so setting it to true in a row here would change
// nothing.
const step resource_steps[] = {
    { log_resources_init, "log", false },
    { sysfile_resources_init, "system file locator", false },
    { autostart_resources_init, "autostart", false },
    { romset_resources_init, "romset", false },
    { ui_resources_init, "UI", false },
    { fliplist_resources_init, "flip list", false },
    { file_system_resources_init, "file system", false },
    { fsdevice_resources_init, "file system device", false },
    { disk_image_resources_init, "disk image", false },
    { event_resources_init, "event", false },
    { debug_resources_init, "debug", false },
    { machine_resources_init, "machine", false },
    { joystick_init_resources, "joystick", false },
    { ram_resources_init, "RAM", false },
    { gfxoutput_resources_init, "GFXOUTPUT", false },
    { network_resources_init, "network", false },
};

// Rows marked true are passed over in mulo_mode, which leaves 8 of the 16. The label "file system"
// belongs to fsdevice here but to file_system in the table above, so read an error message
// together with its kind.
const step cmdline_steps[] = {
    { log_cmdline_options_init, "log", false },
    { initcmdline_init, "main", false },
    { sysfile_cmdline_options_init, "system file locator", false },
    { ui_cmdline_options_init, "UI", true },
    { autostart_cmdline_options_init, "autostart", false },
    { fliplist_cmdline_options_init, "flip list", false },
    { file_system_cmdline_options_init, "attach", true },
    { disk_image_cmdline_options_init, "disk image", true },
    { event_cmdline_options_init, "event", false },
    { monitor_cmdline_options_init, "monitor", false },
    { machine_cmdline_options_init, "machine", false },
    { fsdevice_cmdline_options_init, "file system", true },
    { joystick_init_cmdline_options, "joystick", true },
    { kbdbuf_cmdline_options_init, "keyboard", true },
    { ram_cmdline_options_init, "RAM", true },
    { gfxoutput_cmdline_options_init, "GFXOUTPUT", true },
};

} // namespace

int init_resources(void)
{
    if (resources_init("C64") < 0) {
        archdep_startup_log_error("Cannot initialize resource handling.\n");
        return -1;
    }
    for (const step &s : resource_steps) {
        if (s.func() < 0) {
            archdep_startup_log_error("Cannot initialize %s resources.\n", s.label);
            return -1;
        }
    }
    return 0;
}

int init_cmdline_options(void)
{
    if (cmdline_init() < 0) {
        archdep_startup_log_error("Cannot initialize command-line handling.\n");
        return -1;
    }
    for (const step &s : cmdline_steps) {
        // Tested before the call, so a row that is passed over cannot make start-up fail.
        if (s.skip_in_mulo_mode && mulo_mode) {
            continue;
        }
        if (s.func() < 0) {
            archdep_startup_log_error("Cannot initialize %s command-line options.\n", s.label);
            return -1;
        }
    }
    return 0;
}

// Only machine_init and console_init can make this return -1; the other calls are made without
// looking at a result. What ran before a failure stays initialised.
int init_main(void)
{
    signals_init(debug.do_core_dumps);
    romset_init();
    if (!video_disabled_mode) {
        palette_init();
    }
    if (!mulo_mode) {
        gfxoutput_init();
        screenshot_init();
        drivecpu_early_init_all();
    }
    machine_bus_init();
    machine_maincpu_init();
    event_init();

    if (machine_init() < 0) {
        log_error(LOG_PLAIN, "Machine initialization failed.");
        return -1;
    }
    // The && keeps console_init from being called at all in mulo_mode.
    if (!mulo_mode && console_init() < 0) {
        log_error(LOG_PLAIN, "Console initialization failed.");
        return -1;
    }
    keyboard_init();
    // Depends on video_disabled_mode alone, whereas the joystick's command-line options depend on
    // mulo_mode.
    if (!video_disabled_mode) {
        joystick_init();
    }
    if (!mulo_mode) {
        disk_image_init();
        vdrive_init();
    }
    // Reached in both modes, but only once the machine and, outside mulo_mode, the console have
    // come up.
    ui_init_finalize();
    return 0;
}
