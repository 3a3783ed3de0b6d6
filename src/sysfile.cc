/*
 * sysfile.cc - the system-file search path.
 */
#include "sysfile.h"

#include <cstring>
#include <string>

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "arch/unix/archdep.h"
#include "cmdline.h"
#include "ioutil.h"
#include "lib.h"
#include "log.h"
#include "resources.h"
#include "translate.h"
#include "util.h"

namespace {

// Turns the "Directory" setting into an absolute search path and finds, opens and loads files
// along it. sysfile_init stores the built-in folders, set_system_path expands the setting with
// them, and locate searches the result for sysfile_open, on which sysfile_locate and sysfile_load
// are built. The path strings are shared by all of these and owned here. sysfile_init has to run
// before the setting is applied, because the built-in folders are substituted at that moment.
char *default_path = nullptr;
char *system_path = nullptr;
// system_path with "$$" replaced and relative entries made absolute; null while no setting is in
// force.
char *expanded_system_path = nullptr;
/* The folders the program's own keymaps and palettes are installed in and
   copied to by the build: the library folder and the one beside the program. */
char *shipped_path = nullptr;

/* The kinds of system file that ship with the program. */
bool is_shipped_kind(const char *name)
{
    // The length test means a bare ".kkm" does not count, since something must stand before the
    // extension. Case is ignored.
    size_t n = std::strlen(name);
    return n > 4 && (strcasecmp(name + n - 4, ".kkm") == 0 || strcasecmp(name + n - 4, ".kpl") == 0);
}

/* A plain name that is a readable file in the current folder: its full path. */
char *in_current_dir(const char *name)
{
    // The "./" makes it a name with a slash, which is taken as a path and not searched for.
    std::string rel = std::string("./") + name;
    char *p = findpath(rel.c_str(), nullptr, IOUTIL_ACCESS_R_OK);
    struct stat st;
    // A folder or device of that name is turned down here, and the string from findpath must then
    // be freed.
    if (p != nullptr && (::stat(p, &st) != 0 || !S_ISREG(st.st_mode) || ::access(p, R_OK) != 0)) {
        lib_free(p);
        p = nullptr;
    }
    return p;
}

/* The file a system-file name stands for: a name with "/" is that path;
   any other is looked for along the search path, then in the current
   folder, and a keymap or palette last in the program's own folders, so
   that a "Directory" of ROMs alone keeps them. */
char *locate(const char *name)
{
    char *p = findpath(name, expanded_system_path, IOUTIL_ACCESS_R_OK);
    // A name with a slash ends here even when nothing was found, so it never falls back to the
    // other folders.
    if (p != nullptr || std::strchr(name, '/') != nullptr) {
        return p;
    }
    p = in_current_dir(name);
    if (p == nullptr && is_shipped_kind(name)) {
        p = findpath(name, shipped_path, IOUTIL_ACCESS_R_OK);
    }
    return p;
}

// Rebuilds the expanded path whenever the setting changes. With built-in folders "/a:/b" and
// current folder "/home/u", the setting "$$:roms" becomes "/a:/b:/home/u/roms".
int set_system_path(const char *val, void *param)
{
    (void)param;
    util_string_set(&system_path, val);

    // Dropped before the null check, so that clearing the setting does not leave the old path in
    // use.
    lib_free(expanded_system_path);
    expanded_system_path = nullptr;
    if (system_path == nullptr) {
        return 0;
    }
    char *subst = util_subst(system_path, "$$", default_path != nullptr ? default_path : "");
    char *cwd = ioutil_current_dir();
    std::string out;
    const char *s = subst;
    for (;;) {
        const char *colon = std::strchr(s, ':');
        std::string entry = colon != nullptr ? std::string(s, static_cast<size_t>(colon - s)) : std::string(s);
        // Relative entries are fixed to the folder that is current now, so a later change of
        // folder does not move them. Empty entries stay empty.
        if (!entry.empty() && entry[0] != '/' && cwd != nullptr) {
            entry = std::string(cwd) + "/" + entry;
        }
        out += entry;
        if (colon == nullptr) {
            break;
        }
        out += ':';
        s = colon + 1;
    }
    lib_free(cwd);
    lib_free(subst);
    expanded_system_path = lib_stralloc(out.c_str());
    return 0;
}

const resource_string_t resources_string[] = {
    { "Directory", "$$", RES_EVENT_NO, nullptr, &system_path, set_system_path, nullptr },
    RESOURCE_STRING_LIST_END
};

const cmdline_option_t cmdline_options[] = {
    { "-directory", SET_RESOURCE, 1, nullptr, nullptr, "Directory", nullptr,
      USE_PARAM_ID, USE_DESCRIPTION_ID, IDCLS_P_PATH, IDCLS_DEFINE_SYSTEM_FILE_PATH, nullptr, nullptr },
    CMDLINE_LIST_END
};

} // namespace

int sysfile_init(const char *emu_id)
{
    lib_free(default_path);
    default_path = lib_stralloc(archdep_default_sysfile_pathlist(emu_id));
    lib_free(shipped_path);
    // Two folders joined by a colon, in the form locate hands to findpath: the one under the
    // install prefix first, then the one beside the program.
    shipped_path = util_concat(VIZO_INSTALL_PREFIX "/lib/vizo/", emu_id, ":", archdep_boot_path(), "/", emu_id,
                               nullptr);
    return 0;
}

// Leaves system_path alone: it belongs to the resource and is freed by sysfile_resources_shutdown.
void sysfile_shutdown(void)
{
    lib_free(default_path);
    default_path = nullptr;
    lib_free(expanded_system_path);
    expanded_system_path = nullptr;
    lib_free(shipped_path);
    shipped_path = nullptr;
}

int sysfile_resources_init(void)
{
    return resources_register_string(resources_string);
}

void sysfile_resources_shutdown(void)
{
    lib_free(system_path);
    system_path = nullptr;
}

int sysfile_cmdline_options_init(void)
{
    return cmdline_register_options(cmdline_options);
}

// On success the caller owns both the stream and, if it asked for it, the path string, to be
// released with lib_free. On failure the returned path is null.
FILE *sysfile_open(const char *name, char **complete_path_return, const char *open_mode)
{
    if (complete_path_return != nullptr) {
        *complete_path_return = nullptr;
    }
    if (name == nullptr || *name == '\0') {
        log_error(LOG_PLAIN, "Missing name for system file.");
        return nullptr;
    }
    char *p = locate(name);
    if (p == nullptr) {
        return nullptr;
    }
    FILE *f = std::fopen(p, open_mode);
    // The path goes to the caller only together with an open stream; otherwise it is freed here.
    if (f == nullptr || complete_path_return == nullptr) {
        lib_free(p);
    } else {
        *complete_path_return = p;
    }
    return f;
}

int sysfile_locate(const char *name, char **complete_path_return)
{
    // Really opening the file, not just finding it, also proves that it can be read.
    FILE *f = sysfile_open(name, complete_path_return, "r");
    if (f == nullptr) {
        return -1;
    }
    std::fclose(f);
    return 0;
}

// Fits a file into an area of maxsize bytes and returns the bytes read, which can be fewer than
// maxsize.
int sysfile_load(const char *name, BYTE *dest, int minsize, int maxsize)
{
    char *complete_path = nullptr;
    FILE *fp = sysfile_open(name, &complete_path, "rb");
    if (fp == nullptr) {
        lib_free(complete_path);
        return -1;
    }
    log_message(LOG_PLAIN, "Loading system file `%s'.", complete_path);

    uint64_t rsize = util_file_length(fp);
    int rc = -1;
    // Refused before anything is read, so dest keeps its old contents.
    if (rsize < static_cast<uint64_t>(minsize)) {
        log_error(LOG_PLAIN, "ROM %s: short file.", complete_path);
    } else {
        // With maxsize 8192, a file of exactly 8194 bytes loses its first two. This has to be
        // tested before the long-file case, which would keep those two and cut the end instead.
        if (rsize == static_cast<uint64_t>(maxsize) + 2) {
            log_warning(LOG_PLAIN, "ROM `%s': two bytes too large - removing assumed start address.",
                        complete_path);
            std::fseek(fp, 2, SEEK_SET);
            rsize = static_cast<uint64_t>(maxsize);
        } else if (rsize < static_cast<uint64_t>(maxsize)) {
            // With maxsize 8192 and a 4096-byte file, dest moves up by 4096 and the last byte
            // lands at offset 8191. The space in front is not cleared.
            dest += static_cast<size_t>(static_cast<uint64_t>(maxsize) - rsize);
        } else if (rsize > static_cast<uint64_t>(maxsize)) {
            log_warning(LOG_PLAIN, "ROM `%s': long file, discarding end.", complete_path);
            rsize = static_cast<uint64_t>(maxsize);
        }
        size_t got = std::fread(dest, 1, static_cast<size_t>(rsize), fp);
        if (got >= static_cast<size_t>(minsize)) {
            rc = static_cast<int>(got);
        }
    }
    std::fclose(fp);
    lib_free(complete_path);
    return rc;
}

char *sysfile_search_text(const char *name)
{
    if (name == nullptr || *name == '\0') {
        return lib_stralloc("No name was given.");
    }
    if (std::strchr(name, '/') != nullptr) {
        char *p = findpath(name, nullptr, IOUTIL_ACCESS_R_OK);
        char *text = lib_msprintf("Looked for `%s'; ROM images belong in ./.vizo/C64/.", p != nullptr ? p : name);
        lib_free(p);
        return text;
    }
    std::string folders;
    // Splits the path at colons as set_system_path does, but leaves empty entries out of the
    // sentence.
    const char *s = expanded_system_path != nullptr ? expanded_system_path : "";
    for (;;) {
        const char *colon = std::strchr(s, ':');
        std::string entry = colon != nullptr ? std::string(s, static_cast<size_t>(colon - s)) : std::string(s);
        if (!entry.empty()) {
            folders += entry + ", ";
        }
        if (colon == nullptr) {
            break;
        }
        s = colon + 1;
    }
    char *cwd = ioutil_current_dir();
    folders += std::string("the current folder ") + (cwd != nullptr ? cwd : ".");
    lib_free(cwd);
    return lib_msprintf("Looked for `%s' in %s; ROM images belong in ./.vizo/C64/.", name, folders.c_str());
}

void sysfile_log_search(log_t log, const char *name, bool error)
{
    // The search is run again here, so the outcome reflects the files as they are now.
    if (name == nullptr || *name == '\0' || sysfile_locate(name, nullptr) == 0) {
        return;
    }
    char *where = sysfile_search_text(name);
    if (error) {
        // The text is passed as an argument and not as the format, because a file name in it may
        // contain a percent sign.
        log_error(log, "%s", where);
    } else {
        log_warning(log, "%s", where);
    }
    lib_free(where);
}
