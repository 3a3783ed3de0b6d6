/*
 * main_program.cc - start-up in its fixed order, and the exit handler.
 */
#include "main.h"

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <libintl.h>

#include "arch/unix/archdep.h"
#include "arch/unix/gp2x/ui.h"
#include "drive/drive.h"
#include "gfxoutputdrv/gfxoutput.h"
#include "init.h"
#include "initcmdline.h"
#include "lib.h"
#include "log.h"
#include "maincpu.h"
#include "resources.h"
#include "joystick.h"
#include "kbdbuf.h"
#include "keyboard.h"
#include "machine.h"
#include "mem.h"
#include "ram.h"
#include "event.h"
#include "vsync.h"
#include "c64/psid.h"
#include "sysfile.h"
#include "util.h"
#include "version.h"
#include "video/video.h"

#ifndef VIZO_INSTALL_PREFIX
// Used when the build sets no prefix. It has to be a string literal, since it is joined with
// "/share/locale" at compile time.
#define VIZO_INSTALL_PREFIX "/usr/local"
#endif

// prescan sets these three before resources or the UI are touched; either of the first two also
// turns on video_disabled_mode.
int console_mode = 0;
int mulo_mode = 0;
int video_disabled_mode = 0;

namespace {

/* A last argument naming a PSID or RSID file asks for SID-player mode,
   unless it is the file of a media option (then autostart refuses it). */
bool names_sid_tune(const char *arg, const char *before)
{
    static const char *const media_options[] = { "-autostart", "-1", "-8", "-9", "-10", "-11" };
    if (arg[0] == '-' || arg[0] == '+') {
        return false;
    }
    for (const char *option : media_options) {
        // With "-8 tune.sid" the file belongs to the option, so the result is false without
        // opening it.
        if (std::strcmp(before, option) == 0) {
            return false;
        }
    }
    FILE *f = std::fopen(arg, "rb");
    if (f == nullptr) {
        return false;
    }
    bool tune = psid_stream_is_tune(f);
    std::fclose(f);
    return tune;
}

void prescan(int argc, char **argv)
{
    // With a single argument, argv[argc - 2] is the program name, so the index stays in range.
    if (argc > 1 && names_sid_tune(argv[argc - 1], argv[argc - 2])) {
        mulo_mode = 1;
        video_disabled_mode = 1;
    }
    for (int i = 0; i < argc; i++) {
        if (std::strcmp(argv[i], "-console") == 0) {
            console_mode = 1;
            video_disabled_mode = 1;
        } else if (std::strcmp(argv[i], "-mulo") == 0) {
            mulo_mode = 1;
            video_disabled_mode = 1;
        } else if (std::strcmp(argv[i], "-config") == 0 && i + 1 < argc) {
            // Steps over the file name so that it is not read as a switch; "-config" as the last
            // argument is passed over here.
            util_string_set(&vizo_config_file, argv[++i]);
        }
    }
}

/* Settings forced in SID-player mode instead of the settings file. */
void set_mulo_settings(void)
{
    static const struct {
        const char *name;
        int value;
    } forced[] = {
        { "Drive8Type", 0 }, { "Sound", 1 }, { "SidEngine", 1 },
        { "SidModel", 0 }, { "SidFilters", 1 }, { "SoundSampleRate", 44100 },
        { "SoundSpeedAdjustment", 2 }, { "SoundBufferSize", 1000 }, { "SoundSuspendTime", 0 },
    };
    for (const auto &f : forced) {
        resources_set_int(f.name, f.value);
    }
}

/* The settings file; one that is there but cannot be read is said on the
   LCD with the reason (a missing one is no error). */
int load_settings(void)
{
    // Cleared first, since a library call that succeeds need not reset it, and saved right after
    // the load before another call can change it.
    errno = 0;
    int rc = resources_load(nullptr);
    int why = errno;
    if (rc == -1 && why != 0 && why != ENOENT && why != ENOTDIR) {
        // Both branches yield a string that is freed below; hence the copy of vizo_config_file,
        // which must survive.
        char *name = vizo_config_file != nullptr ? lib_stralloc(vizo_config_file)
                                                 : archdep_default_resource_file_name();
        lib_free(ui_error_write("Cannot read settings from", name, why));
        lib_free(name);
    }
    return rc;
}

} // namespace

void main_exit(void)
{
    // Keeps a Ctrl-C from cutting the shut-down short.
    std::signal(SIGINT, SIG_IGN);
    log_message(LOG_PLAIN, "\nExiting...");
    machine_shutdown();
    std::putchar('\n');
    std::fflush(stdout);
}

int main_program(int argc, char **argv)
{
    // Has to come first: later steps test the modes, and load_settings depends on the file name
    // picked up here.
    prescan(argc, argv);

    std::setlocale(LC_ALL, "");
    bindtextdomain("vizo", VIZO_INSTALL_PREFIX "/share/locale");
    textdomain("vizo");

    archdep_init(&argc, argv);

    // Once this is registered, an early return from main also runs main_exit, so the shut-down can
    // meet a partly finished start.
    if (std::atexit(main_exit) < 0) {
        archdep_startup_log_error("atexit");
        return -1;
    }

    maincpu_early_init();
    machine_setup_context();
    drive_setup_context();
    machine_early_init();
    sysfile_init("C64");
    gfxoutput_early_init();

    // Resources come first, as command line options refer to them by name. A failure there skips
    // the second call.
    if (init_resources() < 0 || init_cmdline_options() < 0) {
        return -1;
    }
    // Defaults go in before the settings are loaded, so a resource the file does not mention still
    // has a value.
    if (resources_set_defaults() < 0) {
        archdep_startup_log_error("Cannot set defaults.\n");
        return -1;
    }
    if (!console_mode && ui_init(&argc, argv) < 0) {
        archdep_startup_log_error("Cannot initialize the UI.\n");
        return -1;
    }

    if (mulo_mode) {
        set_mulo_settings();
    } else if (int rc = load_settings(); rc < 0 && rc != -2) {
        /* -2: the file had bad lines, which were reported; the good ones stay */
        if (resources_set_defaults() < 0) {
            archdep_startup_log_error("Cannot set defaults.\n");
            return -1;
        }
    }

    // After the settings, so that their LogFileName is the one opened. A failure is reported but
    // does not stop the start.
    if (log_init() < 0) {
        archdep_startup_log_error("Cannot startup logging system.\n");
    }

    // Comes after the settings so that the command line can override them; a LogFileName change
    // from now on reopens the log at once.
    if (initcmdline_check_args(argc, argv) < 0) {
        return -1;
    }

    log_message(LOG_PLAIN, "vizo %s, a Commodore 64 emulator.", vizo_version());

    if (!console_mode) {
        if (ui_init_finish() < 0 || video_init() < 0) {
            return -1;
        }
    }
    if (initcmdline_check_psid() < 0) {
        return -1;
    }
    if (init_main() < 0) {
        return -1;
    }
    // Attaching waits until init_main has succeeded.
    initcmdline_check_attach();

    log_message(LOG_PLAIN, "Main CPU: starting at ($FFFC).");
    maincpu_mainloop();
}
