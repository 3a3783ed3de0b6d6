// Host-directory drive: the commands sent on channel 15.
#include <cerrno>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "charset.h"
#include "fsdevice/fsdevice-internal.h"
#include "fsdevice/fsdevice.h"
#include "vdrive/cbmdos.h"
#include "vdrive/vdrive.h"

// Runs the command collected for channel 15 and hands its status to fsdevice_error. The flush
// takes the buffer, drops trailing carriage returns and passes the bytes to execute, which handles
// memory reads on the raw bytes and picks other handlers by their first letters after conversion
// to ASCII. Folder commands receive the converted argument, while rename and scratch receive the
// unconverted name that fileio expects. Handlers return a CBMDOS status or one of the two codes
// defined here.
#define FS_IPE_PERMISSION 81
#define FS_IPE_NOT_EMPTY 80

// A string shorter than the prefix simply compares unequal, so no length check is needed first.
static bool starts_with(const std::string &s, const char *prefix)
{
    return s.compare(0, strlen(prefix), prefix) == 0;
}

static int command_md(unsigned int unit, const std::string &arg)
{
    std::string path;
    // The flag asks for a path that may be created. If that fails, resolving again as an existing
    // path tells a name already taken from one that cannot be reached.
    if (!fsdevice_resolve(unit, arg, true, &path)) {
        struct stat st;
        std::string existing;
        return fsdevice_resolve(unit, arg, false, &existing) && stat(existing.c_str(), &st) == 0
                   ? CBMDOS_IPE_FILE_EXISTS
                   : CBMDOS_IPE_NOT_FOUND;
    }
    if (ioutil_mkdir(path.c_str(), 0770) == 0) {
        return CBMDOS_IPE_OK;
    }
    if (ioutil_errno(IOUTIL_ERRNO_ENOENT)) {
        return CBMDOS_IPE_NOT_FOUND;
    }
    if (ioutil_errno(IOUTIL_ERRNO_EACCES) || ioutil_errno(IOUTIL_ERRNO_EPERM)) {
        return FS_IPE_PERMISSION;
    }
    if (ioutil_errno(IOUTIL_ERRNO_EEXIST)) {
        return CBMDOS_IPE_FILE_EXISTS;
    }
    return CBMDOS_IPE_SYNTAX;
}

static int command_rd(unsigned int unit, const std::string &arg)
{
    // Serves only as a check that the argument resolves; the removal below works on the unresolved
    // name.
    std::string checked;
    if (!fsdevice_resolve(unit, arg, false, &checked)) {
        return CBMDOS_IPE_NOT_FOUND;
    }
    /* The name itself goes, not what a link inside the root points at. */
    std::string path = fsdevice_current_dir(unit) + "/" + arg;
    struct stat st;
    // lstat does not follow links, so a link to a folder counts as a non-folder and is itself
    // removed, where rmdir would refuse it.
    bool is_dir = lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if ((is_dir ? rmdir(path.c_str()) : ioutil_remove(path.c_str())) == 0) {
        return CBMDOS_IPE_OK;
    }
    if (ioutil_errno(IOUTIL_ERRNO_EACCES) || ioutil_errno(IOUTIL_ERRNO_EPERM)) {
        return FS_IPE_PERMISSION;
    }
    // Every other failure ends up here, typically rmdir on a folder that still has entries.
    return FS_IPE_NOT_EMPTY;
}

/* C64 file names of r and s stay in the current folder, and the host file
   they name must not lead out of the root. */
static bool file_name_confined(unsigned int unit, const std::string &petscii)
{
    std::string ascii = petscii;
    charset_petconvstring(ascii.data(), CONVERT_TO_ASCII);
    // Tested after conversion, because it is the host's separator and dot names that matter.
    if (ascii.empty() || ascii.find('/') != std::string::npos || ascii == "." || ascii == "..") {
        return false;
    }
    std::string dir = fsdevice_current_dir(unit);
    fileio_info_t *f = fileio_open(petscii.c_str(), dir.c_str(), fsdevice_format_bits(unit),
                                   FILE_MODE_READ, CBMDOS_FT_PRG);
    // A name that does not open counts as confined: the target of a rename normally does not exist
    // yet, and a missing source is reported by the later fileio call.
    if (f == nullptr) {
        return true;
    }
    // Checks the host name found by the open, since a P00 file's host name can differ from its C64
    // name. It must be read before the close.
    bool inside = fsdevice_inside_root(unit, dir + "/" + f->rawfile->name);
    fileio_close(f);
    return inside;
}

static int command_rename(unsigned int unit, const std::string &names)
{
    size_t eq = names.find('=');
    // The new name comes first: "new=old" splits at 3 into dst "new" and src "old". "=old" and
    // "new=" are refused, as either side would be empty.
    if (eq == std::string::npos || eq == 0 || eq + 1 >= names.size()) {
        return CBMDOS_IPE_INVAL;
    }
    std::string dst = names.substr(0, eq), src = names.substr(eq + 1);
    if (!file_name_confined(unit, src) || !file_name_confined(unit, dst)) {
        return CBMDOS_IPE_NOT_FOUND;
    }
    switch (fileio_rename(src.c_str(), dst.c_str(), fsdevice_current_dir(unit).c_str(),
                          fsdevice_format_bits(unit))) {
        case FILE_RESULT_OK: return CBMDOS_IPE_OK;
        case FILE_RESULT_EXISTS: return CBMDOS_IPE_FILE_EXISTS;
        case FILE_RESULT_PERMISSION: return FS_IPE_PERMISSION;
        default: return CBMDOS_IPE_NOT_FOUND;
    }
}

static int command_scratch(unsigned int unit, const std::string &name)
{
    if (!file_name_confined(unit, name)) {
        return CBMDOS_IPE_NOT_FOUND;
    }
    switch (fileio_scratch(name.c_str(), fsdevice_current_dir(unit).c_str(),
                           fsdevice_format_bits(unit))) {
        // Scratching has its own success code, which becomes the drive's "files scratched" status
        // rather than plain OK.
        case FILE_RESULT_SCRATCHED: return CBMDOS_IPE_DELETED;
        case FILE_RESULT_PERMISSION: return FS_IPE_PERMISSION;
        case FILE_RESULT_OK: return CBMDOS_IPE_OK;
        default: return CBMDOS_IPE_NOT_FOUND;
    }
}

/* "/:name": a name of the form "x,nnnn,c" makes a folder, any other changes to it. */
static int command_slash(unsigned int unit, const std::string &arg)
{
    if (arg.empty()) {
        return CBMDOS_IPE_INVAL;
    }
    size_t comma = arg.find(',');
    // For "games,1234,c" the comma is at 5, the size is 12, and positions 10 and 11 hold ',' and
    // 'c', so "games" is created. The four characters between are not checked.
    if (comma != std::string::npos && arg.size() == comma + 7 && arg[comma + 5] == ','
        && arg[comma + 6] == 'c') {
        return command_md(unit, arg.substr(0, comma));
    }
    return fsdevice_change_dir(unit, arg);
}

static int execute(vdrive_t *vdrive, const std::vector<BYTE> &raw)
{
    unsigned int unit = vdrive->unit;
    // Handled before conversion because the address and count are binary bytes that a character
    // conversion could change.
    if (raw.size() >= 3 && memcmp(raw.data(), "M-R", 3) == 0) {
        // The low byte comes first: 0x00, 0x03 gives 0x0300. Bytes the command leaves out count as
        // zero.
        WORD addr = (WORD)((raw.size() > 3 ? raw[3] : 0) | ((raw.size() > 4 ? raw[4] : 0) << 8));
        unsigned int count = raw.size() > 5 ? raw[5] : 0;
        return vdrive_command_memory_read(vdrive, raw.data(), addr, count);
    }
    std::string cmd(raw.begin(), raw.end());
    std::string ascii = cmd;
    charset_petconvstring(ascii.data(), CONVERT_TO_ASCII);
    size_t skip = ascii.find_first_not_of(' ');
    // Also catches a command that was nothing but carriage returns and arrives here empty.
    if (skip == std::string::npos) {
        return CBMDOS_IPE_INVAL;
    }
    size_t colon = ascii.find(':');
    std::string arg = colon == std::string::npos ? std::string() : ascii.substr(colon + 1);
    // Cut from the unconverted command at the colon found in the ASCII copy, which relies on both
    // having the same positions. What precedes the colon, such as the 0 in "s0:file", is ignored.
    std::string name = colon == std::string::npos ? std::string() : cmd.substr(colon + 1);
    std::string c = ascii.substr(skip);
    // The third byte is compared unconverted; the size test guarantees that it exists.
    if (c.size() == 3 && starts_with(c, "cd") && (BYTE)cmd[skip + 2] == 0x5f) {
        return fsdevice_change_dir(unit, "..");
    }
    if (starts_with(c, "cd") && colon != std::string::npos) {
        return fsdevice_change_dir(unit, arg);
    }
    if (starts_with(c, "md") && colon != std::string::npos) {
        return command_md(unit, arg);
    }
    // Must stay ahead of the one-letter 'r' test, or "rd:games" would be taken for a rename and
    // refused for lacking '='.
    if (starts_with(c, "rd") && colon != std::string::npos) {
        return command_rd(unit, arg);
    }
    if (starts_with(c, "ui")) {
        return CBMDOS_IPE_DOS_VERSION;
    }
    if (c[0] == 'i' && colon != std::string::npos) {
        return CBMDOS_IPE_OK;
    }
    if (c[0] == 'r' && colon != std::string::npos) {
        return command_rename(unit, name);
    }
    if (c[0] == 's' && colon != std::string::npos) {
        return command_scratch(unit, name);
    }
    if (c[0] == '/' && colon != std::string::npos) {
        return command_slash(unit, arg);
    }
    return CBMDOS_IPE_INVAL;
}

void fsdevice_flush(struct vdrive_s *vdrive, unsigned int secondary)
{
    fs_unit *u = fsdevice_unit(vdrive->unit);
    if (secondary != 15 || u->cmdbuf.empty()) {
        return;
    }
    // Copied and cleared before execution, so the buffer is ready for the next command whatever
    // this one returns.
    std::vector<BYTE> raw = u->cmdbuf;
    u->cmdbuf.clear();
    while (!raw.empty() && raw.back() == '\r') {
        raw.pop_back();
    }
    fsdevice_error(vdrive, execute(vdrive, raw));
}
