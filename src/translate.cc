/*
 * translate.cc - the built-in English texts.
 */
#include "translate.h"

#include <libintl.h>

#include "log.h"

namespace {

// Maps numeric text ids to English strings and hands them out through the message catalogue.
// translate_text searches the table from the top and passes the English text to gettext as the
// key, so changing a string here also changes the key that translations are found under. Ids need
// not be in order, but with a duplicate the first row would win.
const translate_t string_table[] = {
    { IDGS_CANNOT_LOAD_SNAPSHOT_FILE, "Cannot load snapshot file." },
    { IDGS_PLAYBACK_ERROR_DIFFERENT, "Playback error: %s different from line %d of file debug%06d" },
    { IDCLS_P_NAME, "<name>" },
    { IDCLS_P_FILE, "<filename>" },
    { IDCLS_P_PATH, "<path>" },
    { IDCLS_SPECIFY_LOG_FILE_NAME, "Specify log file name" },
    { IDCLS_DEFINE_SYSTEM_FILE_PATH, "Define search path to locate system files" },
    { IDCLS_ENABLE_VIDEO_CACHE, "Enable the video cache" },
    { IDCLS_DISABLE_VIDEO_CACHE, "Disable the video cache" },
    { IDCLS_SHOW_COMMAND_LINE_OPTIONS, "Show a list of the available options and exit normally" },
    { IDCLS_CONSOLE_MODE, "Console mode (for music playback)" },
    { IDCLS_ALLOW_CORE_DUMPS, "Allow production of core dumps" },
    { IDCLS_DONT_ALLOW_CORE_DUMPS, "Do not produce core dumps" },
    { IDCLS_RESTORE_DEFAULT_SETTINGS, "Restore default (factory) settings" },
    { IDCLS_SPECIFY_CONFIG_FILE, "Specify config file" },
    { IDCLS_ATTACH_AND_AUTOSTART, "Attach and autostart tape/disk image <name>" },
    { IDCLS_ATTACH_AND_AUTOLOAD, "Attach and autoload tape/disk image <name>" },
    { IDCLS_ATTACH_AS_TAPE, "Attach <name> as a tape image" },
    { IDCLS_ATTACH_AS_DISK_8, "Attach <name> as a disk image in drive #8" },
    { IDCLS_ATTACH_AS_DISK_9, "Attach <name> as a disk image in drive #9" },
    { IDCLS_ATTACH_AS_DISK_10, "Attach <name> as a disk image in drive #10" },
    { IDCLS_ATTACH_AS_DISK_11, "Attach <name> as a disk image in drive #11" },
    { IDCLS_DISABLE_EASYFLASH_CRT_WRITING, "Disable writing to EasyFlash .crt image" },
};

} // namespace

const char *translate_text(int id)
{
    if (id == IDCLS_UNUSED) {
        return nullptr;
    }
    // Id 0 is logged and answered with a visible text instead of null, so the mistake shows up on
    // screen as well as in the log.
    if (id == 0) {
        log_error(LOG_PLAIN, "TRANSLATE ERROR: ID 0 was requested.");
        return "ID 0 translate error";
    }
    for (const translate_t &t : string_table) {
        if (t.resource_id == id) {
            // dgettext returns the English text itself when the "vizo" catalogue has no
            // translation. The caller must not free or change the result.
            return dgettext("vizo", t.text);
        }
    }
    return nullptr;
}
