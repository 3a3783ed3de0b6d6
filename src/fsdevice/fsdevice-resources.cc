// Host-directory drive settings, options and the per-unit root folder.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "cmdline.h"
#include "fsdevice/fsdevice-internal.h"
#include "fsdevice/fsdevice.h"
#include "lib.h"
#include "log.h"
#include "resources.h"
#include "util.h"
#include "vdrive/cbmdos.h"

// Holds the settings of host-directory drives 8 to 11 and turns relative names into host paths
// that are checked against a unit's root folder. Resource setters fill the static arrays, and the
// directory setter also resolves the root and resets the subdirectory in the unit's fs_unit. Path
// lookups begin with usable_unit(), which tries again to resolve a root that is still empty. Until
// a usable folder setting exists, lookups fail or give an empty string.
static char *fsdevice_dir[4];
static int fsdevice_convert_p00[4];
static int fsdevice_save_p00_enabled[4];
static int fsdevice_hide_cbm_files[4];

static fs_unit units[4];

// Units 8 to 11 map to slots 0 to 3; the mask keeps other numbers inside the array, so 12 lands on
// slot 0.
fs_unit *fsdevice_unit(unsigned int unit)
{
    return &units[(unit - 8) & 3];
}

// Hiding works by leaving out FILE_FORMAT_RAW: with conversion and hiding both on, only
// FILE_FORMAT_P00 remains, while the default settings give both bits.
unsigned int fsdevice_format_bits(unsigned int unit)
{
    unsigned int i = (unit - 8) & 3;
    return (fsdevice_convert_p00[i] ? FILE_FORMAT_P00 : 0u)
           | (fsdevice_hide_cbm_files[i] ? 0u : FILE_FORMAT_RAW);
}

int fsdevice_save_p00(unsigned int unit)
{
    return fsdevice_save_p00_enabled[(unit - 8) & 3];
}

// realpath() needs the whole path to exist, so a missing path or a dangling link gives an empty
// string, which is_within() rejects.
static std::string real_path(const std::string &path)
{
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) != nullptr ? std::string(buf) : std::string();
}

static bool is_within(const std::string &root, const std::string &path)
{
    if (root.empty() || path.empty()) {
        return false;
    }
    // The general test below would look for a second slash at index 1, so a root of "/" needs its
    // own case.
    if (root == "/") {
        return path[0] == '/';
    }
    // The character after the prefix has to be a slash: with root /srv/c64, /srv/c64/a passes and
    // /srv/c64old does not.
    return path == root || (path.compare(0, root.size(), root) == 0 && path[root.size()] == '/');
}

static fs_unit *usable_unit(unsigned int unit)
{
    fs_unit *u = fsdevice_unit(unit);
    // An empty root is tried again on each use, so a folder created after the setting was made
    // starts to work by itself.
    if (u->root.empty() && fsdevice_dir[(unit - 8) & 3] != nullptr) {
        u->root = real_path(fsdevice_dir[(unit - 8) & 3]);
        u->sub.clear();
    }
    return u->root.empty() ? nullptr : u;
}

std::string fsdevice_current_dir(unsigned int unit)
{
    fs_unit *u = usable_unit(unit);
    if (u == nullptr) {
        return std::string();
    }
    return u->sub.empty() ? u->root : u->root + "/" + u->sub;
}

bool fsdevice_inside_root(unsigned int unit, const std::string &path)
{
    fs_unit *u = usable_unit(unit);
    return u != nullptr && is_within(u->root, real_path(path));
}

/* Relative, no "..", no empty name: the only names that stay below a folder. */
static bool name_is_confined(const std::string &rel)
{
    if (rel.empty() || rel[0] == '/' || rel.find('\0') != std::string::npos) {
        return false;
    }
    size_t start = 0;
    while (start <= rel.size()) {
        size_t end = rel.find('/', start);
        if (end == std::string::npos) {
            end = rel.size();
        }
        // Whole components are compared, so a/../b is refused while a name such as ..a passes.
        if (rel.compare(start, end - start, "..") == 0 && end - start == 2) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

bool fsdevice_resolve(unsigned int unit, const std::string &rel, bool may_be_new,
                      std::string *out)
{
    fs_unit *u = usable_unit(unit);
    if (u == nullptr || !name_is_confined(rel)) {
        return false;
    }
    std::string full = fsdevice_current_dir(unit) + "/" + rel;
    std::string resolved = real_path(full);
    if (!resolved.empty()) {
        // Links have been followed by now, so one that points out of the root is refused here.
        if (!is_within(u->root, resolved)) {
            return false;
        }
        *out = resolved;
        return true;
    }
    // lstat() does not follow a final link, so it tells a free name (ENOENT) from a link whose
    // target is missing. Creating a file through such a link could put it outside the root.
    struct stat st;
    if (!may_be_new || lstat(full.c_str(), &st) == 0 || errno != ENOENT) {
        /* A dangling link, or a path that cannot be examined. */
        return false;
    }
    // Trailing slashes go first so that rfind() splits off a real last component: new/ gives the
    // base new.
    std::string trimmed = full;
    while (trimmed.size() > 1 && trimmed.back() == '/') {
        trimmed.pop_back();
    }
    size_t slash = trimmed.rfind('/');
    std::string base = trimmed.substr(slash + 1);
    if (base.empty() || base == ".") {
        return false;
    }
    // Only one new level is accepted: a/b fails when a is missing, because the parent then
    // resolves to an empty string.
    std::string parent = real_path(trimmed.substr(0, slash));
    if (!is_within(u->root, parent)) {
        return false;
    }
    *out = parent + "/" + base;
    return true;
}

int fsdevice_change_dir(unsigned int unit, const std::string &rel)
{
    fs_unit *u = usable_unit(unit);
    if (u == nullptr) {
        return CBMDOS_IPE_NOT_FOUND;
    }
    std::string target;
    // fsdevice_resolve() refuses "..", so it is handled here. From games/a the target is games
    // below the root, from games it is the root, and at the root there is nothing above to go to.
    if (rel == "..") {
        if (u->sub.empty()) {
            return CBMDOS_IPE_NOT_FOUND;
        }
        size_t slash = u->sub.rfind('/');
        target = slash == std::string::npos ? u->root : u->root + "/" + u->sub.substr(0, slash);
    } else if (!fsdevice_resolve(unit, rel, false, &target)) {
        return CBMDOS_IPE_NOT_FOUND;
    }
    struct stat st;
    if (stat(target.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return CBMDOS_IPE_NOT_FOUND;
    }
    if (access(target.c_str(), X_OK) != 0) {
        return 81;
    }
    // Assigned only after all checks, so a failed change keeps the old folder. With root /srv/c64,
    // the target /srv/c64/games/a gives games/a, and the root itself gives an empty string.
    u->sub = target.size() > u->root.size() ? target.substr(u->root == "/" ? 1 : u->root.size() + 1)
                                            : std::string();
    return CBMDOS_IPE_OK;
}

/* ------------------------------------------------------------------------ */

const char *fsdevice_get_path(unsigned int unit)
{
    if (unit < 8 || unit > 11) {
        log_message(LOG_PLAIN, "fsdevice_get_path() called with invalid device %d.", (int)unit);
        return nullptr;
    }
    // This is the setting as stored, not the resolved root, and it still belongs to this module.
    return fsdevice_dir[unit - 8];
}

void fsdevice_set_directory(const char *filename, unsigned int unit)
{
    if (unit < 8 || unit > 11) {
        log_message(LOG_PLAIN, "Invalid unit number %d.", (int)unit);
        return;
    }
    // Going through the resource lets set_fsdevice_dir() update the root and subdirectory as well.
    resources_set_string_sprintf("FSDevice%iDir", filename, (int)unit);
}

// A folder that does not exist is accepted: the root is then empty and usable_unit() tries again
// later. The subdirectory is dropped because it was relative to the old root.
static int set_fsdevice_dir(const char *name, void *param)
{
    unsigned int i = (unsigned int)(uintptr_t)param - 8;
    util_string_set(&fsdevice_dir[i], name != nullptr ? name : ".");
    units[i].root = real_path(fsdevice_dir[i]);
    units[i].sub.clear();
    return 0;
}

static int set_fsdevice_convert_p00(int val, void *param)
{
    unsigned int i = (unsigned int)(uintptr_t)param - 8;
    fsdevice_convert_p00[i] = val ? 1 : 0;
    return 0;
}

static int set_fsdevice_save_p00(int val, void *param)
{
    fsdevice_save_p00_enabled[(uintptr_t)param - 8] = val ? 1 : 0;
    return 0;
}

static int set_fsdevice_hide_cbm_files(int val, void *param)
{
    unsigned int i = (unsigned int)(uintptr_t)param - 8;
    // With conversion off and hiding on, fsdevice_format_bits() would have no format left, so
    // hiding is refused.
    if (val && !fsdevice_convert_p00[i]) {
        return -1;
    }
    fsdevice_hide_cbm_files[i] = val ? 1 : 0;
    return 0;
}

// u must be a plain number, because #u makes the resource name: DIR_ROW(8) gives FSDevice8Dir, the
// name fsdevice_set_directory() builds. It is also the setter's param, from which 8 is subtracted.
#define DIR_ROW(u)                                                                          \
    {"FSDevice" #u "Dir", ".", RES_EVENT_NO, nullptr, &fsdevice_dir[u - 8], set_fsdevice_dir, \
     (void *)u}
static const resource_string_t resources_string[] = {
    DIR_ROW(8), DIR_ROW(9), DIR_ROW(10), DIR_ROW(11),
    RESOURCE_STRING_LIST_END,
};

// save is the default of SaveP00: on for units 8 to 10, off for 11.
#define INT_ROWS(u, save)                                                                   \
    {"FSDevice" #u "ConvertP00", 1, RES_EVENT_NO, nullptr, &fsdevice_convert_p00[u - 8],     \
     set_fsdevice_convert_p00, (void *)u},                                                  \
    {"FSDevice" #u "SaveP00", save, RES_EVENT_NO, nullptr, &fsdevice_save_p00_enabled[u - 8], \
     set_fsdevice_save_p00, (void *)u},                                                     \
    {"FSDevice" #u "HideCBMFiles", 0, RES_EVENT_NO, nullptr, &fsdevice_hide_cbm_files[u - 8], \
     set_fsdevice_hide_cbm_files, (void *)u}
static const resource_int_t resources_int[] = {
    INT_ROWS(8, 1), INT_ROWS(9, 1), INT_ROWS(10, 1), INT_ROWS(11, 0),
    RESOURCE_INT_LIST_END,
};

int fsdevice_resources_init(void)
{
    if (resources_register_string(resources_string) < 0) {
        return -1;
    }
    return resources_register_int(resources_int);
}

void fsdevice_resources_shutdown(void)
{
    for (unsigned int i = 0; i < 4; i++) {
        lib_free(fsdevice_dir[i]);
        // Keeps usable_unit() and fsdevice_get_path() from using freed text.
        fsdevice_dir[i] = nullptr;
    }
}

static int cmdline_fsdirectory(const char *param, void *extra)
{
    // The added slash becomes part of the stored setting; open_listing() checks for one before it
    // joins on the subdirectory.
    char *dir = util_concat(param, "/", nullptr);
    fsdevice_set_directory(dir, (unsigned int)(uintptr_t)extra);
    lib_free(dir);
    return 0;
}

#define FSOPT(u)                                                                       \
    {"-fs" #u, CALL_FUNCTION, 1, cmdline_fsdirectory, (void *)u, nullptr, nullptr, 0, 0, \
     0, 0, "<name>", "Use <name> as directory for file system device #" #u}
static const cmdline_option_t cmdline_options[] = {
    FSOPT(8), FSOPT(9), FSOPT(10), FSOPT(11),
    CMDLINE_LIST_END,
};

int fsdevice_cmdline_options_init(void)
{
    return cmdline_register_options(cmdline_options);
}
