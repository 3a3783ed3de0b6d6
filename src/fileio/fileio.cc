// Host-file access for C64 files: raw files and P00 containers.
#include "fileio/fileio.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "charset.h"
#include "ioutil.h"
#include "lib.h"
#include "util.h"
#include "vdrive/cbmdos.h"
#include "zfile.h"

// A null path leaves the name relative to the current directory; otherwise "/games" and "a.prg"
// give "/games/a.prg".
static std::string join_path(const char *path, const char *name)
{
    return path != nullptr ? std::string(path) + "/" + name : std::string(name);
}

/* A name that exists in any form, a dangling symbolic link included. */
static bool host_name_exists(const std::string &full)
{
    struct stat st;
    return lstat(full.c_str(), &st) == 0;
}

/* Opens a copy beside the file target leads to; the record commits it at close. */
static rawfile_info_t *rawfile_open_staged(const char *file_name, const char *path,
                                           bool no_replace)
{
    ioutil_replacement_t staged;
    if (ioutil_replace_begin(&staged, join_path(path, file_name).c_str(), nullptr) < 0) {
        return nullptr;
    }
    // fdopen hands the descriptor to the stream, so from here fclose closes it. If fdopen fails,
    // staged still holds the descriptor and the abort gets it back.
    FILE *fd = fdopen(staged.fd, "wb");
    if (fd == nullptr) {
        ioutil_replace_abort(&staged);
        return nullptr;
    }
    rawfile_info_t *info = (rawfile_info_t *)lib_calloc(1, sizeof(rawfile_info_t));
    info->fd = fd;
    info->name = lib_stralloc(file_name);
    info->path = path != nullptr ? lib_stralloc(path) : nullptr;
    info->staged = staged;
    info->staged.fd = -1; /* closed through fd */
    // Starts with bit 1 set when an existing file must be kept; rawfile_write and rawfile_destroy
    // may add bit 0 later.
    info->failed = no_replace ? 2 : 0;
    return info;
}

// The low four bits of command pick the mode and the higher bits are flags. Any mode outside the
// four gives null, as does a file that can't be opened. The caller ends the record with
// rawfile_destroy.
rawfile_info_t *rawfile_open(const char *file_name, const char *path, unsigned int command)
{
    const char *mode;
    switch (command & 0x0f) {
        case FILE_MODE_READ: mode = "rb"; break;
        // Plain writing is staged, so the result doesn't take the target's place until
        // rawfile_destroy commits it. FILE_MODE_REWRITE below truncates the file itself at once.
        case FILE_MODE_WRITE: return rawfile_open_staged(file_name, path, false);
        case FILE_MODE_REWRITE: mode = "w+b"; break;
        // "a+b" also allows reading, which p00_open needs to check the header before data is added
        // at the end.
        case FILE_MODE_APPEND: mode = "a+b"; break;
        default: return nullptr;
    }
    /* Appending to a packed file goes to its unpacked copy, packed back at the close. */
    unsigned int m = command & 0x0f;
    bool unpack = (m == FILE_MODE_READ || m == FILE_MODE_APPEND) && (command & FILE_UNPACK);
    std::string full = join_path(path, file_name);
    FILE *fd = unpack ? zfile_fopen(full.c_str(), mode) : fopen(full.c_str(), mode);
    if (fd == nullptr) {
        return nullptr;
    }
    // The zeroed record leaves staged.tmp_name null, which is how rawfile_destroy knows there is
    // nothing to commit.
    rawfile_info_t *info = (rawfile_info_t *)lib_calloc(1, sizeof(rawfile_info_t));
    info->fd = fd;
    info->name = lib_stralloc(file_name);
    info->path = path != nullptr ? lib_stralloc(path) : nullptr;
    // Remembered because a stream from zfile_fopen has to be closed with zfile_fclose.
    info->unpack = unpack;
    return info;
}

/* Bit 0 of failed: a write failed; bit 1: the staged file must not replace
   an existing one. */
static int rawfile_commit(rawfile_info_t *info, int closed)
{
    ioutil_replacement_t *staged = &info->staged;
    // closed is the result of fclose. Buffered data may fail to reach the disk only at that point,
    // so a failed close discards the staged file just like a failed write.
    if (closed != 0 || (info->failed & 1)) {
        ioutil_replace_abort(staged);
        return -1;
    }
    // link() refuses a name that already exists, so the test and the creation are one step. A file
    // that took the name after p00_file_create looked is therefore kept, and the close reports -1.
    if (info->failed & 2) {
        /* a new file at the name itself, never through a link */
        int rc = link(staged->tmp_name, join_path(info->path, info->name).c_str()) == 0 ? 0 : -1;
        // Runs on both outcomes: once the link exists, the data lives on under the new name and
        // the temporary one is no longer needed.
        ioutil_replace_abort(staged);
        return rc;
    }
    return ioutil_replace_commit(staged) == 0 ? 0 : -1;
}

// Closes the stream in the way it was opened and frees the record whatever the outcome. Returns 0
// or -1; for a staged file, -1 means that the new content was not put in place, so callers that
// write need to look at it.
int rawfile_destroy(rawfile_info_t *info)
{
    if (info == nullptr) {
        return 0;
    }
    int rc;
    if (info->staged.tmp_name != nullptr) {
        // Has to be asked before fclose, after which the stream can't be used. It catches errors
        // that did not show up as a short count in rawfile_write.
        if (ferror(info->fd)) {
            info->failed |= 1;
        }
        // The close comes first so that all buffered data is in the temporary file before it gets
        // its final name. The name and path are still needed here and are freed afterwards.
        rc = rawfile_commit(info, fclose(info->fd));
    } else if (info->unpack) {
        rc = zfile_fclose(info->fd) == 0 ? 0 : -1;
    } else {
        rc = fclose(info->fd) == 0 ? 0 : -1;
    }
    lib_free(info->name);
    lib_free(info->path);
    lib_free(info);
    return rc;
}

const char *rawfile_member_name(const rawfile_info_t *info)
{
    return info->unpack ? zfile_member_name(info->fd) : nullptr;
}

// The name that describes the data: the packed member's if there is one, else the host name. The
// latter belongs to the record and goes away with it.
const char *rawfile_data_name(const rawfile_info_t *info)
{
    const char *member = rawfile_member_name(info);
    return member != nullptr ? member : info->name;
}

unsigned int rawfile_read(rawfile_info_t *info, BYTE *buf, unsigned int len)
{
    return (unsigned int)fread(buf, 1, len, info->fd);
}

unsigned int rawfile_write(rawfile_info_t *info, BYTE *buf, unsigned int len)
{
    unsigned int n = (unsigned int)fwrite(buf, 1, len, info->fd);
    // The mark stays set, so one short write makes rawfile_commit drop the whole staged file even
    // if later writes succeed.
    if (n != len) {
        info->failed |= 1;
    }
    return n;
}

unsigned int rawfile_ferror(rawfile_info_t *info)
{
    return (unsigned int)ferror(info->fd);
}

// Counts from the current position to the end of the host file. A failed ftello (-1) or a position
// at or past the end gives 0, so the unsigned subtraction can't wrap.
uint64_t rawfile_get_bytes_left(rawfile_info_t *info)
{
    off_t pos = ftello(info->fd);
    uint64_t end = util_file_length(info->fd);
    return pos >= 0 && end > (uint64_t)pos ? end - (uint64_t)pos : 0;
}

// The offset counts from the start of the host file, so in a P00 file it includes the 26 header
// bytes. Returns 0 on success.
int rawfile_seek_set(rawfile_info_t *info, int offset)
{
    return fseek(info->fd, offset, SEEK_SET);
}

// Any failure to remove is reported as not found.
unsigned int rawfile_remove(const char *file_name, const char *path)
{
    return ioutil_remove(join_path(path, file_name).c_str()) == 0 ? FILE_RESULT_SCRATCHED
                                                                  : FILE_RESULT_NOT_FOUND;
}

unsigned int rawfile_rename(const char *src_name, const char *dst_name, const char *path)
{
    if (ioutil_rename(join_path(path, src_name).c_str(), join_path(path, dst_name).c_str())
        == 0) {
        return FILE_RESULT_OK;
    }
    return ioutil_errno(IOUTIL_ERRNO_EPERM) ? FILE_RESULT_PERMISSION : FILE_RESULT_NOT_FOUND;
}

/* ------------------------------------------------------------------------ */
/* P00 containers */

static const char p00_type_letters[] = "DSPUR";
// The closing zero is part of the signature: all eight bytes are compared and written.
static const BYTE p00_magic[8] = {'C', '6', '4', 'F', 'i', 'l', 'e', 0};

// Gives the type as the index of the extension's letter in p00_type_letters, or -1 if the name
// doesn't end in a dot, one of those letters and two digits. "GAME.P00" gives 2 and "game.s12"
// gives 1, while "GAME.PRG" gives -1.
int p00_type_of_host_name(const char *host_name)
{
    const char *dot = strrchr(host_name, '.');
    if (dot == nullptr || strlen(dot + 1) != 3 || !isdigit((unsigned char)dot[2])
        || !isdigit((unsigned char)dot[3])) {
        return -1;
    }
    const char *l = strchr(p00_type_letters, toupper((unsigned char)dot[1]));
    return (l != nullptr && *l != 0) ? (int)(l - p00_type_letters) : -1;
}

/* Reads the header; the C64 name (at most 16 bytes) goes to name. */
static bool p00_read_header(rawfile_info_t *raw, char name[17], BYTE *reclen)
{
    // Layout as used here: signature in bytes 0 to 7, C64 name in 8 to 23, record length in 25. A
    // successful read leaves the stream at byte 26, where the data starts.
    BYTE header[26];
    if (rawfile_read(raw, header, 26) != 26 || memcmp(header, p00_magic, 8) != 0) {
        return false;
    }
    // A full 16-byte name has no terminator of its own, hence the seventeenth byte.
    memcpy(name, header + 8, 16);
    name[16] = 0;
    /* Some tools pad the name with shifted spaces, as in a directory entry. */
    for (int i = (int)strlen(name) - 1; i >= 0 && (BYTE)name[i] == 0xa0; i--) {
        name[i] = 0;
    }
    if (reclen != nullptr) {
        *reclen = header[25];
    }
    return true;
}

static void p00_make_header(BYTE header[26], const char *c64_name)
{
    memset(header, 0, 26);
    memcpy(header, p00_magic, 8);
    size_t n = strlen(c64_name);
    // Longer names are cut to 16 bytes and shorter ones are followed by zeros. Byte 24 stays zero,
    // so even a full name is terminated within the header.
    memcpy(header + 8, c64_name, n > 16 ? 16 : n);
}

// Looks for a P00 file by the C64 name in its header, not by its host name, and returns the host
// name of the first match in directory order. The caller frees it; null means no match or an
// unreadable directory. A null path searches the current directory.
char *p00_file_find(const char *file_name, const char *path)
{
    ioutil_dir_t *dir = ioutil_opendir(path != nullptr ? path : ".");
    if (dir == nullptr) {
        return nullptr;
    }
    BYTE *pattern = cbmdos_dir_slot_create(file_name, (unsigned int)strlen(file_name));
    char *found = nullptr;
    for (char *entry; found == nullptr && (entry = ioutil_readdir(dir)) != nullptr;) {
        // Checking the extension first avoids opening unrelated files.
        if (p00_type_of_host_name(entry) < 0) {
            continue;
        }
        rawfile_info_t *raw = rawfile_open(entry, path, FILE_MODE_READ);
        if (raw == nullptr) {
            continue;
        }
        char name[17];
        if (p00_read_header(raw, name, nullptr)) {
            BYTE slot[16];
            // The name is padded with shifted spaces to look like a directory slot, the form the
            // wildcard comparison works on. p00_read_header returns at most 16 characters, so the
            // copy fits.
            memset(slot, 0xa0, 16);
            memcpy(slot, name, strlen(name));
            if (cbmdos_parse_wildcard_compare(pattern, slot)) {
                found = lib_stralloc(entry);
            }
        }
        rawfile_destroy(raw);
    }
    lib_free(pattern);
    ioutil_closedir(dir);
    return found;
}

static bool is_vowel(char c)
{
    return c == 'A' || c == 'E' || c == 'I' || c == 'O' || c == 'U';
}

/* Deletes erasable characters, scanning from the end, until 8 remain. */
template <class Pred>
static void shorten(std::string &s, Pred erasable)
{
    // Going backwards keeps the indices still to be visited valid after an erase. The predicate
    // sees the string as shortened so far.
    for (size_t i = s.size(); i-- > 0 && s.size() > 8;) {
        if (erasable(s, i)) {
            s.erase(i, 1);
        }
    }
}

// Chooses an unused host name for a C64 name without creating the file; the caller frees the
// result. "SPACE INVADERS" with type 2 becomes "SPACE_INVADERS", loses the underscore, then the
// vowels from the end until "SPCNVDRS" has 8 characters, and ends as "SPCNVDRS.P00" if that is
// free.
char *p00_file_create(const char *file_name, const char *path, unsigned int type)
{
    if (type > 4) {
        return nullptr;
    }
    std::string s;
    for (size_t i = 0; file_name[i] != 0 && i < 16; i++) {
        unsigned char c = (unsigned char)file_name[i];
        if (c == ' ' || c == '-') {
            s += '_';
        } else if (c < 0x80 && isalnum(c)) {
            s += (char)toupper(c);
        }
    }
    // A name made up entirely of dropped characters, or an empty one, still needs a host name.
    if (s.empty()) {
        s += '_';
    }
    shorten(s, [](const std::string &t, size_t i) { return t[i] == '_'; });
    size_t first_vowel = s.size();
    for (size_t i = 0; i < s.size(); i++) {
        if (is_vowel(s[i])) {
            first_vowel = i;
            break;
        }
    }
    shorten(s, [first_vowel](const std::string &t, size_t i) {
        return i >= first_vowel && is_vowel(t[i]);
    });
    // Letters go before digits, so digits last longest. The final pass cuts what is left from the
    // end: "123456789012" becomes "12345678".
    shorten(s, [](const std::string &t, size_t i) { return isalpha((unsigned char)t[i]) != 0; });
    shorten(s, [](const std::string &, size_t) { return true; });
    // The number tells apart files whose names shorten to the same text. With 00 to 99 all taken
    // the result is null and the open fails.
    for (int n = 0; n < 100; n++) {
        char ext[16];
        snprintf(ext, sizeof(ext), ".%c%02d", p00_type_letters[type], n);
        std::string host = s + ext;
        if (!host_name_exists(join_path(path, host.c_str()))) {
            return lib_stralloc(host.c_str());
        }
    }
    return nullptr;
}

// Copies the name but takes over raw, which fileio_close later destroys.
static fileio_info_t *info_new(const char *name, unsigned int type, unsigned int format,
                               rawfile_info_t *raw)
{
    fileio_info_t *info = (fileio_info_t *)lib_malloc(sizeof(fileio_info_t));
    info->name = lib_stralloc(name);
    info->length = (unsigned int)strlen(name);
    info->type = type;
    info->format = format;
    info->rawfile = raw;
    return info;
}

static fileio_info_t *p00_open(const char *file_name, const char *path, unsigned int command,
                               unsigned int type)
{
    unsigned int mode = command & 0x0f;
    if (mode > FILE_MODE_APPEND) {
        return nullptr;
    }
    char *host;
    // A host name is used as given; otherwise writing picks a fresh name and the other modes
    // search the headers.
    if (command & FILE_NAME_HOST) {
        host = lib_stralloc(file_name);
    } else if (mode == FILE_MODE_WRITE) {
        host = p00_file_create(file_name, path, type);
    } else {
        host = p00_file_find(file_name, path);
    }
    if (host == nullptr) {
        return nullptr;
    }
    fileio_info_t *info = nullptr;
    if (mode == FILE_MODE_WRITE) {
        // The final true forbids replacing: p00_file_create only saw that the name was free at
        // that moment, and the file appears under it at the close.
        rawfile_info_t *raw = rawfile_open_staged(host, path, true);
        if (raw != nullptr) {
            BYTE header[26];
            p00_make_header(header, file_name);
            char name[17];
            // Copies 17 bytes to take in the zero at byte 24, so the recorded name is the cut one
            // and is terminated.
            memcpy(name, header + 8, 17);
            if (rawfile_write(raw, header, 26) != 26) {
                // The short write has marked the record as failed, so destroying it also discards
                // the staged file.
                rawfile_destroy(raw);
            } else {
                info = info_new(name, type, FILE_FORMAT_P00, raw);
            }
        }
    } else if (p00_type_of_host_name(host) >= 0) {
        // For an existing file the type comes from the extension, not from the caller's argument.
        int htype = p00_type_of_host_name(host);
        rawfile_info_t *raw = rawfile_open(host, path, mode | (command & FILE_UNPACK));
        char name[17];
        if (raw != nullptr) {
            // Where an "a+" stream starts reading depends on the C library, and the header is at
            // the start. Appended data goes to the end regardless.
            if (mode == FILE_MODE_APPEND) {
                rewind(raw->fd);
            }
            if (p00_read_header(raw, name, nullptr)) {
                info = info_new(name, (unsigned int)htype, FILE_FORMAT_P00, raw);
            } else {
                rawfile_destroy(raw);
            }
        }
    }
    lib_free(host);
    return info;
}

/* Host name as a 16-byte slot, for name patterns. */
static bool slot_matches(const BYTE *pattern, const char *host)
{
    BYTE slot[16];
    memset(slot, 0xa0, 16);
    size_t n = strlen(host);
    memcpy(slot, host, n > 16 ? 16 : n);
    // Host names over 16 characters never match; the copy above is cut merely to stay within the
    // slot.
    return n <= 16 && cbmdos_parse_wildcard_compare(pattern, slot);
}

// Opens a host file without a container. C64 names are converted to ASCII and may hold wildcards;
// names flagged FILE_NAME_HOST skip both steps and are converted to PETSCII for the record
// instead.
static fileio_info_t *cbmfile_open(const char *file_name, const char *path,
                                   unsigned int command, unsigned int type)
{
    std::string host = file_name;
    if (!(command & FILE_NAME_HOST)) {
        charset_petconvstring(host.data(), CONVERT_TO_ASCII);
        if (cbmdos_parse_wildcard_check(host.c_str(), (unsigned int)host.size())) {
            ioutil_dir_t *dir = ioutil_opendir(path != nullptr ? path : ".");
            if (dir == nullptr) {
                return nullptr;
            }
            BYTE *pattern = cbmdos_dir_slot_create(host.c_str(), (unsigned int)host.size());
            std::string match;
            for (char *entry; match.empty() && (entry = ioutil_readdir(dir)) != nullptr;) {
                if (slot_matches(pattern, entry)) {
                    uint64_t len;
                    unsigned int isdir;
                    ioutil_stat(join_path(path, entry).c_str(), &len, &isdir);
                    // A matching directory is passed over and the search goes on to the next
                    // entry.
                    if (!isdir) {
                        match = entry;
                    }
                }
            }
            lib_free(pattern);
            ioutil_closedir(dir);
            if (match.empty()) {
                return nullptr;
            }
            host = match;
        }
    }
    rawfile_info_t *raw = rawfile_open(host.c_str(), path, command & (0x0f | FILE_UNPACK));
    if (raw == nullptr) {
        return nullptr;
    }
    fileio_info_t *info = info_new(file_name, type, FILE_FORMAT_RAW, raw);
    if (command & FILE_NAME_HOST) {
        charset_petconvstring(info->name, CONVERT_TO_PETSCII);
    }
    return info;
}

/* A packed host file that held a P00 file reads as that P00 file: its C64
   name and type from the header and the member's name, the data behind the
   header.  A damaged header leaves it a raw file read from its start. */
static void read_unpacked_p00(fileio_info_t *info)
{
    rawfile_info_t *raw = info->rawfile;
    const char *member = rawfile_member_name(raw);
    int htype = member != nullptr ? p00_type_of_host_name(member) : -1;
    if (htype < 0) {
        return;
    }
    char name[17];
    if (!p00_read_header(raw, name, nullptr)) {
        // The header check has already consumed bytes that are ordinary data in a raw file.
        rawfile_seek_set(raw, 0);
        return;
    }
    lib_free(info->name);
    info->name = lib_stralloc(name);
    info->length = (unsigned int)strlen(name);
    info->type = (unsigned int)htype;
    info->format = FILE_FORMAT_P00;
}

// format is a set of bits: P00 is tried first, and raw is the fallback whenever that gives null.
// The caller closes the result with fileio_close.
fileio_info_t *fileio_open(const char *file_name, const char *path, unsigned int format,
                           unsigned int command, unsigned int type)
{
    std::string dir, name = file_name;
    const char *p = path;
    // Splits a full host name so that the rest works on a directory and a name: "/a/b.prg" gives
    // "/a" and "b.prg". For "/b.prg" the directory part is empty and stands for the root. p points
    // into dir, which must stay unchanged until the opens are done.
    if (path == nullptr && (command & FILE_NAME_HOST)) {
        size_t slash = name.rfind('/');
        if (slash != std::string::npos) {
            dir = name.substr(0, slash);
            name = name.substr(slash + 1);
            p = dir.empty() ? "/" : dir.c_str();
        }
    }
    fileio_info_t *info = nullptr;
    if (format & FILE_FORMAT_P00) {
        info = p00_open(name.c_str(), p, command, type);
    }
    if (info == nullptr && (format & FILE_FORMAT_RAW)) {
        info = cbmfile_open(name.c_str(), p, command, type);
        if (info != nullptr && (format & FILE_FORMAT_P00)) {
            read_unpacked_p00(info);
        }
    }
    return info;
}

// Written data takes its final place here, so the result tells whether the file was really saved.
int fileio_close(fileio_info_t *info)
{
    if (info == nullptr) {
        return 0;
    }
    int rc = rawfile_destroy(info->rawfile);
    lib_free(info->name);
    lib_free(info);
    return rc;
}

// Compares whole values, since an open file has exactly one format, unlike the format argument of
// fileio_open.
static bool known_format(const fileio_info_t *info)
{
    return info->format == FILE_FORMAT_RAW || info->format == FILE_FORMAT_P00;
}

unsigned int fileio_read(fileio_info_t *info, BYTE *buf, unsigned int len)
{
    return known_format(info) ? rawfile_read(info->rawfile, buf, len) : 0;
}

unsigned int fileio_write(fileio_info_t *info, BYTE *buf, unsigned int len)
{
    return known_format(info) ? rawfile_write(info->rawfile, buf, len) : 0;
}

unsigned int fileio_ferror(fileio_info_t *info)
{
    return known_format(info) ? rawfile_ferror(info->rawfile) : 0;
}

// Right after opening, a P00 file's header is already behind the position: a 126-byte file reports
// 100.
uint64_t fileio_get_bytes_left(fileio_info_t *info)
{
    return known_format(info) ? rawfile_get_bytes_left(info->rawfile) : 0;
}

/* ------------------------------------------------------------------------ */
/* Rename and scratch */

static unsigned int p00_rename(const char *src_name, const char *dst_name, const char *path)
{
    // The new C64 name is looked up first, so two P00 files don't end up with the same name.
    char *existing = p00_file_find(dst_name, path);
    if (existing != nullptr) {
        lib_free(existing);
        return FILE_RESULT_EXISTS;
    }
    char *host = p00_file_find(src_name, path);
    int type = host != nullptr ? p00_type_of_host_name(host) : -1;
    if (type < 0) {
        lib_free(host);
        return FILE_RESULT_NOT_FOUND;
    }
    unsigned int rc = FILE_RESULT_NOT_FOUND;
    // "r+b" changes the file in place without truncating it; the seek below skips the signature.
    FILE *f = fopen(join_path(path, host).c_str(), "r+b");
    if (f != nullptr) {
        BYTE header[26];
        p00_make_header(header, dst_name);
        bool ok = fseek(f, 8, SEEK_SET) == 0 && fwrite(header + 8, 1, 18, f) == 18;
        // fclose stands first so that the file is closed even when the write failed.
        ok = (fclose(f) == 0) && ok;
        // The host name follows the new C64 name and keeps the type letter. The old file still
        // occupies its name: renaming "GAME" in GAME.P00 to "GAME!" gives GAME.P01 if that is
        // free.
        char *new_host = ok ? p00_file_create(dst_name, path, (unsigned int)type) : nullptr;
        if (new_host != nullptr) {
            rc = rawfile_rename(host, new_host, path);
            lib_free(new_host);
        }
    }
    lib_free(host);
    return rc;
}

static unsigned int cbmfile_rename(const char *src_name, const char *dst_name, const char *path)
{
    // The conversion works in place, so it is done on copies.
    std::string src = src_name, dst = dst_name;
    charset_petconvstring(src.data(), CONVERT_TO_ASCII);
    charset_petconvstring(dst.data(), CONVERT_TO_ASCII);
    /* rename() would silently replace the other file. */
    if (host_name_exists(join_path(path, dst.c_str()))) {
        return FILE_RESULT_EXISTS;
    }
    return rawfile_rename(src.c_str(), dst.c_str(), path);
}

unsigned int fileio_rename(const char *src_name, const char *dest_name, const char *path,
                           unsigned int format)
{
    if (format & FILE_FORMAT_P00) {
        unsigned int rc = p00_rename(src_name, dest_name, path);
        // An existing target or a permission error ends the attempt; only "not found" lets the raw
        // files have a try.
        if (rc != FILE_RESULT_NOT_FOUND) {
            return rc;
        }
    }
    if (format & FILE_FORMAT_RAW) {
        return cbmfile_rename(src_name, dest_name, path);
    }
    return FILE_RESULT_NOT_FOUND;
}

// Removes at most one file per call. A P00 match settles the result even if its removal fails, and
// the raw branch takes the name literally, without wildcards.
unsigned int fileio_scratch(const char *file_name, const char *path, unsigned int format)
{
    if (format & FILE_FORMAT_P00) {
        char *host = p00_file_find(file_name, path);
        if (host != nullptr) {
            unsigned int rc = rawfile_remove(host, path);
            lib_free(host);
            return rc;
        }
    }
    if (format & FILE_FORMAT_RAW) {
        std::string name = file_name;
        charset_petconvstring(name.data(), CONVERT_TO_ASCII);
        return rawfile_remove(name.c_str(), path);
    }
    return FILE_RESULT_NOT_FOUND;
}
