/*
 * initcmdline.cc - the program's own options, and what the command line
 * leaves over after them: the file to autostart and the media to attach.
 */
#include "initcmdline.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "arch/unix/archdep.h"
#include "arch/unix/gp2x/ui.h"
#include "attach.h"
#include "autostart.h"
#include "charset.h"
#include "cmdline.h"
#include "lib.h"
#include "log.h"
#include "main.h"
#include "resources.h"
#include "joystick.h"
#include "kbdbuf.h"
#include "keyboard.h"
#include "machine.h"
#include "mem.h"
#include "ram.h"
#include "event.h"
#include "tape/tape.h"
#include "vsync.h"
#include "translate.h"
#include "util.h"
#include "zfile.h"

namespace {

// Registers the program's own options and later acts on the names they recorded. The callbacks for
// autostart and attach only store names in the static variables here; nothing is opened while
// options are parsed. initcmdline_init has to come first, then initcmdline_check_args, which may
// take a plain argument as the autostart name, then initcmdline_check_psid, and last
// initcmdline_check_attach, which does the attaching and frees the autostart name.
// initcmdline_shutdown releases whatever is still held.
char *autostart_string = nullptr;
// 0 for -autostart and 1 for -autoload, taken from the option's table row. A name given as a plain
// argument leaves the initial 0.
unsigned int autostart_mode = 0;
// Indexed by unit - 8, so slot 0 is unit 8 and slot 3 is unit 11. A null entry means no image was
// asked for.
char *startup_disk_images[4];
char *startup_tape_image = nullptr;

int cmdline_help(const char *param, void *extra_param)
{
    (void)param;
    (void)extra_param;
    cmdline_show_help(nullptr);
    // Ends the process with status 0 from inside option parsing, so no later start-up step runs.
    std::exit(0);
}

int cmdline_console(const char *param, void *extra_param)
{
    (void)param;
    (void)extra_param;
    console_mode = 1;
    return 0;
}

int cmdline_default(const char *param, void *extra_param)
{
    (void)param;
    (void)extra_param;
    return resources_set_defaults();
}

// Lets -config and its file name be accepted as a valid option; the name is not used here.
int cmdline_dummy(const char *param, void *extra_param)
{
    (void)param;
    (void)extra_param;
    return 0;
}

int cmdline_autostart(const char *param, void *extra_param)
{
    util_string_set(&autostart_string, param);
    // The table carries a small integer in a pointer-sized field; going through uintptr_t turns it
    // back without a direct cast from pointer to a narrower type.
    autostart_mode = static_cast<unsigned int>(reinterpret_cast<uintptr_t>(extra_param));
    return 0;
}

// The unit number comes from the table row: 1 selects the tape, anything else is taken as a disk
// unit. Only 8 to 11 fit the array, for example -10 gives index 2, so a row with another unit
// needs its own branch.
int cmdline_attach(const char *param, void *extra_param)
{
    int unit = static_cast<int>(reinterpret_cast<intptr_t>(extra_param));
    if (unit == 1) {
        util_string_set(&startup_tape_image, param);
    } else {
        util_string_set(&startup_disk_images[unit - 8], param);
    }
    return 0;
}

// The integer in extra is stored as a void pointer, and the callback must cast it back to the type
// it expects.
#define OPT_CALL(name, need_arg, func, extra, param_id, desc_id) \
    { name, CALL_FUNCTION, need_arg, func, (void *)(extra), nullptr, nullptr, \
      USE_PARAM_ID, USE_DESCRIPTION_ID, param_id, desc_id, nullptr, nullptr }
// Needs no callback: the row names a resource and the value to give it, as -core and +core do with
// 1 and 0.
#define OPT_SET(name, res, value, desc_id) \
    { name, SET_RESOURCE, 0, nullptr, nullptr, res, (resource_value_t)(value), \
      USE_PARAM_ID, USE_DESCRIPTION_ID, IDCLS_UNUSED, desc_id, nullptr, nullptr }

const cmdline_option_t common_cmdline_options[] = {
    OPT_CALL("-help", 0, cmdline_help, 0, IDCLS_UNUSED, IDCLS_SHOW_COMMAND_LINE_OPTIONS),
    OPT_CALL("-?", 0, cmdline_help, 0, IDCLS_UNUSED, IDCLS_SHOW_COMMAND_LINE_OPTIONS),
    OPT_CALL("-h", 0, cmdline_help, 0, IDCLS_UNUSED, IDCLS_SHOW_COMMAND_LINE_OPTIONS),
    OPT_CALL("-console", 0, cmdline_console, 0, IDCLS_UNUSED, IDCLS_CONSOLE_MODE),
    OPT_SET("-core", "DoCoreDump", 1, IDCLS_ALLOW_CORE_DUMPS),
    OPT_SET("+core", "DoCoreDump", 0, IDCLS_DONT_ALLOW_CORE_DUMPS),
    CMDLINE_LIST_END
};

// Not registered in mulo_mode. There the autostart name can come only from a plain argument, and
// the disk and tape names stay null.
const cmdline_option_t cmdline_options[] = {
    OPT_CALL("-default", 0, cmdline_default, 0, IDCLS_UNUSED, IDCLS_RESTORE_DEFAULT_SETTINGS),
    OPT_CALL("-config", 1, cmdline_dummy, 0, IDCLS_P_FILE, IDCLS_SPECIFY_CONFIG_FILE),
    OPT_CALL("-autostart", 1, cmdline_autostart, 0, IDCLS_P_NAME, IDCLS_ATTACH_AND_AUTOSTART),
    OPT_CALL("-autoload", 1, cmdline_autostart, 1, IDCLS_P_NAME, IDCLS_ATTACH_AND_AUTOLOAD),
    OPT_CALL("-1", 1, cmdline_attach, 1, IDCLS_P_NAME, IDCLS_ATTACH_AS_TAPE),
    OPT_CALL("-8", 1, cmdline_attach, 8, IDCLS_P_NAME, IDCLS_ATTACH_AS_DISK_8),
    OPT_CALL("-9", 1, cmdline_attach, 9, IDCLS_P_NAME, IDCLS_ATTACH_AS_DISK_9),
    OPT_CALL("-10", 1, cmdline_attach, 10, IDCLS_P_NAME, IDCLS_ATTACH_AS_DISK_10),
    OPT_CALL("-11", 1, cmdline_attach, 11, IDCLS_P_NAME, IDCLS_ATTACH_AS_DISK_11),
    CMDLINE_LIST_END
};

// Lets initcmdline_init make the same registering call in both modes, with nothing to add in
// mulo_mode.
const cmdline_option_t no_options[] = {
    CMDLINE_LIST_END
};

// Accepts upper-case A to F only. A lower-case letter gives -1, as does the terminating zero,
// which the decoder relies on to stop at the end of the text.
int hex_digit(unsigned char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

int initcmdline_init(void)
{
    if (cmdline_register_options(common_cmdline_options) < 0) {
        return -1;
    }
    return cmdline_register_options(mulo_mode ? no_options : cmdline_options);
}

// The pointers go back to null after being freed, so a later check finds nothing recorded instead
// of a stale name.
void initcmdline_shutdown(void)
{
    lib_free(autostart_string);
    autostart_string = nullptr;
    for (char *&name : startup_disk_images) {
        lib_free(name);
        name = nullptr;
    }
    lib_free(startup_tape_image);
    startup_tape_image = nullptr;
}

int initcmdline_check_args(int argc, char **argv)
{
    // Both argc and argv are used afterwards in their parsed form: the leftovers are argv[1] up to
    // and including argv[argc], so argc no longer counts the program name.
    if (cmdline_parse(&argc, argv) < 0) {
        archdep_startup_log_error("Error parsing command-line options, bailing out. For help use '-help'\n");
        return -1;
    }
    int first = 1;
    // The first leftover becomes the autostart name only when no option has set one. With "a.prg
    // b.prg" left over, a.prg is taken, first becomes 2, and b.prg is reported as extra. After
    // -autostart, even a single leftover is an error.
    if (argc >= 1 && autostart_string == nullptr) {
        autostart_string = lib_stralloc(argv[1]);
        first = 2;
    }
    if (argc >= first) {
        std::string extra;
        for (int i = first; i <= argc; i++) {
            extra += " ";
            extra += argv[i];
        }
        archdep_startup_log_error("Extra arguments on command-line: %s\n", extra.c_str());
        return -1;
    }
    return 0;
}

// Checks something only in mulo_mode with a name present; otherwise it returns 0. It has to run
// before initcmdline_check_attach, which frees the name in both modes.
int initcmdline_check_psid(void)
{
    if (!mulo_mode || autostart_string == nullptr) {
        return 0;
    }
    if (machine_autodetect_psid(autostart_string) == -1) {
        log_error(LOG_PLAIN, "`%s' is not a valid PSID file.", autostart_string);
        return -1;
    }
    return 0;
}

char *initcmdline_decode_escapes(const char *text)
{
    std::string out;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    while (*p != '\0') {
        // The tests run left to right, so p[2] is read only if p[1] is a digit, and a "$" at the
        // end never leads past the terminator. "A$42C" becomes "ABC", while "$4" is copied
        // unchanged.
        if (*p == '$' && hex_digit(p[1]) >= 0 && hex_digit(p[2]) >= 0) {
            int v = hex_digit(p[1]) * 16 + hex_digit(p[2]);
            if (v == 0) {
                break;
            }
            out.push_back(static_cast<char>(v));
            p += 3;
            continue;
        }
        /* Any other "$" is copied as typed. */
        out.push_back(static_cast<char>(*p++));
    }
    return lib_stralloc(out.c_str());
}

// Autostart goes first, then disk units 8 to 11, then the tape. Failures to attach are logged and
// shown but not returned, so the caller cannot see them. In mulo_mode only the autostart name is
// released.
void initcmdline_check_attach(void)
{
    if (!mulo_mode) {
        if (autostart_string != nullptr) {
            // The last colon separates image from program: "disk.d64:prog" gives disk.d64 and
            // prog. If no file exists under the part before it, the colon counts as part of the
            // file name and the whole string is tried below.
            char *colon = std::strrchr(autostart_string, ':');
            bool done = false;
            if (colon != nullptr) {
                std::string image(autostart_string, static_cast<size_t>(colon - autostart_string));
                if (util_file_exists(image.c_str())) {
                    char *program = lib_stralloc(colon + 1);
                    // Converted before the escapes are decoded, so that bytes written as "$hh"
                    // reach the autostart code exactly as given and are not converted themselves.
                    charset_petconvstring(program, 0);
                    char *name = initcmdline_decode_escapes(program);
                    autostart_autodetect(image.c_str(), name, 0, autostart_mode);
                    lib_free(name);
                    lib_free(program);
                    done = true;
                }
            }
            if (!done) {
                autostart_autodetect(autostart_string, nullptr, 0, autostart_mode);
            }
        }
        /* A failed attach is shown as the menu's are; the run goes on. */
        for (unsigned int unit = 8; unit <= 11; unit++) {
            const char *name = startup_disk_images[unit - 8];
            if (name != nullptr && file_system_attach_disk(unit, name) < 0) {
                log_error(LOG_PLAIN, "Cannot attach disk image `%s' to unit %u.", name, unit);
                // The most specific message wins: a stated cause first, then the general one if
                // the file exists, and otherwise that it cannot be opened. The returned string
                // belongs to this function and is freed here.
                char *cause = zfile_refusal_cause(name);
                if (cause != nullptr) {
                    ui_error("%s", cause);
                    lib_free(cause);
                } else if (util_file_exists(name)) {
                    ui_error("Cannot attach disk image `%s' to unit %u.", name, unit);
                } else {
                    ui_error("Cannot open `%s'.", name);
                }
            }
        }
        if (startup_tape_image != nullptr) {
            /* the tape unit's last error line names why it refused the file */
            log_hold();
            int rc = tape_image_attach(1, startup_tape_image);
            // Called whether or not the attach worked, since it ends the hold begun above. The
            // text it returns is freed below on every path.
            char *reason = log_release(true);
            if (rc < 0) {
                log_error(LOG_PLAIN, "Cannot attach tape image `%s'.", startup_tape_image);
                // Unlike for disks, a missing file is tested first here, so that message takes
                // precedence over the logged reason.
                if (!util_file_exists(startup_tape_image)) {
                    ui_error("Cannot open `%s'.", startup_tape_image);
                } else if (reason != nullptr) {
                    ui_error("%s", reason);
                } else {
                    ui_error("Cannot attach tape image `%s'.", startup_tape_image);
                }
            }
            lib_free(reason);
        }
    }
    // Outside the mode test, so the name is released in both modes. The disk and tape names stay
    // allocated until initcmdline_shutdown.
    lib_free(autostart_string);
    autostart_string = nullptr;
}
