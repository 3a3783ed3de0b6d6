// Host-directory drive: messages, attach, and the channel operations.
#include "fsdevice/fsdevice.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "attach.h"
#include "charset.h"
#include "fsdevice/fsdevice-internal.h"
#include "lib.h"
#include "log.h"
#include "serial/serial.h"
#include "tape/tape.h"
#include "vdrive/cbmdos.h"
#include "vdrive/vdrive.h"

/* Write or append with a name pattern. */
#define FS_IPE_WILDCARD 33

// Serves the channels of a host-directory drive: host files, tape images and folder listings go to
// the C64 a byte at a time, and channel 15 carries the status message. fsdevice_attach() hands the
// open, read, write and close functions to the bus. Opening fills an fs_channel, whose mode and
// handles then decide what the other calls do. File reads run one byte ahead through prefetch(),
// while listings are built line by line. Reported failures pass through fsdevice_error(), which
// keeps the first one until it is reset, for example by reading the message to its end.
static void set_message(fs_unit *u, const char *text)
{
    u->errorl.assign(text, text + strlen(text));
    u->eptr = 0;
}

void fsdevice_error(struct vdrive_s *vdrive, int code)
{
    fs_unit *u = fsdevice_unit(vdrive->unit);
    char buf[64];
    if (code == CBMDOS_IPE_OK) {
        u->latch = 0;
        snprintf(buf, sizeof(buf), "%02d,%s,00,00\r", 0, cbmdos_errortext(0));
        set_message(u, buf);
        return;
    }
    // Later errors are dropped while one is latched, so the C64 reads the first cause. The version
    // message is no error and may be replaced.
    if (u->latch != 0 && u->latch != CBMDOS_IPE_DOS_VERSION) {
        return;
    }
    u->latch = code;
    if (code == CBMDOS_IPE_MEMORY_READ) {
        // This reply is raw bytes, not text. With mem_length 0 it is empty, and the next status
        // read falls back to the OK message.
        u->errorl.assign(vdrive->mem_buf, vdrive->mem_buf + vdrive->mem_length);
        u->eptr = 0;
    } else if (code == CBMDOS_IPE_DOS_VERSION) {
        snprintf(buf, sizeof(buf), "%02d,%s,00,00\r", code, "VIZO FS DRIVER V2.0");
        set_message(u, buf);
    } else {
        snprintf(buf, sizeof(buf), "%02d,%s,00,00\r", code, cbmdos_errortext((unsigned int)code));
        set_message(u, buf);
        log_message(LOG_PLAIN, "Fsdevice: ERR = %02d, %s", code,
                    cbmdos_errortext((unsigned int)code));
    }
}

int fsdevice_error_get_byte(struct vdrive_s *vdrive, BYTE *data)
{
    fs_unit *u = fsdevice_unit(vdrive->unit);
    if (u->errorl.empty()) {
        fsdevice_error(vdrive, CBMDOS_IPE_OK);
    }
    *data = u->errorl[u->eptr++];
    if (u->eptr >= u->errorl.size()) {
        // The byte has been copied out already, so the buffer may be replaced. This also clears
        // the latch, and a further read starts the OK message from its first byte.
        fsdevice_error(vdrive, CBMDOS_IPE_OK);
        return SERIAL_EOF;
    }
    return SERIAL_OK;
}

/* ------------------------------------------------------------------------ */
/* The listing */

static void push_text(std::vector<BYTE> &v, const char *s)
{
    v.insert(v.end(), s, s + strlen(s));
}

// The title is converted in a copy and padded to 16 columns; a longer one gets no padding. With 16
// columns the line has 8 + 16 + 7 + 1 = 32 bytes.
static void listing_header(fs_channel *c, const std::string &title)
{
    std::vector<BYTE> &v = c->name;
    v.assign({0x01, 0x04, 0x01, 0x01, 0x00, 0x00, 0x12, '"'});
    std::string t = title;
    charset_petconvstring(t.data(), CONVERT_TO_PETSCII);
    push_text(v, t.c_str());
    for (size_t n = t.size(); n < 16; n++) {
        v.push_back(' ');
    }
    push_text(v, "\" VIZO ");
    v.push_back(0);
    c->bufp = 0;
}

/* "?" matches one character, "*" up to the next occurrence of the character
   after it (everything when it is last). */
static bool listing_match(const char *pattern, const char *name)
{
    while (*pattern != 0) {
        if (*pattern == '*') {
            char next = pattern[1];
            if (next == 0) {
                return true;
            }
            // The skip stops at the first occurrence and does not go back: A*C against ABCDC stops
            // at the first C, the pattern ends there and DC is left over, so there is no match.
            while (*name != 0 && *name != next) {
                name++;
            }
            if (*name == 0) {
                return false;
            }
            // Only the star is passed; name stays on the character found, and the next round goes
            // on from there.
            pattern++;
        } else if (*pattern == '?' ? *name == 0 : *pattern != *name) {
            // A question mark fails only at the end of the name, since it needs a character to
            // stand for.
            return false;
        } else {
            pattern++;
            name++;
        }
    }
    // Both have to end together, so the pattern A does not match AB.
    return *name == 0;
}

// Setting eof marks this line as the last, and fsdevice_read() ends the listing once its bytes are
// out. It has 4 + 12 + 13 + 3 = 32 bytes.
static void listing_footer(fs_channel *c)
{
    std::vector<BYTE> &v = c->name;
    v.assign({0x01, 0x01, 0x00, 0x00});
    push_text(v, "BLOCKS FREE.");
    v.insert(v.end(), 13, ' ');
    v.insert(v.end(), 3, 0);
    c->bufp = 0;
    c->eof = true;
}

// Builds the line for the next entry that can be shown, passing over the others in the same call,
// and falls back to the footer when the folder has no more entries. fsdevice_read() calls this
// when the previous line is used up.
static void listing_next_line(unsigned int unit, fs_channel *c)
{
    for (char *entry; (entry = ioutil_readdir(c->ioutil_dir)) != nullptr;) {
        // At the root, ".." would lead out of the drive's folder. In a subdirectory it goes on to
        // the checks below.
        if (c->at_root && strcmp(entry, "..") == 0) {
            continue;
        }
        std::string host = c->dir + "/" + entry;
        // Dangling links are dropped here too, as they do not resolve.
        if (!fsdevice_inside_root(unit, host)) {
            continue;
        }
        // The file is opened only to learn its C64 name and type; an entry that fileio does not
        // open with these format bits is left out.
        fileio_info_t *f = fileio_open(entry, c->dir.c_str(), c->format,
                                       FILE_MODE_READ | FILE_NAME_HOST, CBMDOS_FT_PRG);
        if (f == nullptr) {
            continue;
        }
        char c64name[17];
        // Name and type are copied before f is closed. The name is cut to 16 characters plus the
        // terminator, and the mask is compared with this cut name.
        snprintf(c64name, sizeof(c64name), "%s", f->name);
        unsigned int type = f->type;
        fileio_close(f);
        if (!c->dirmask.empty() && !listing_match(c->dirmask.c_str(), c64name)) {
            continue;
        }
        uint64_t length = 0;
        unsigned int isdir = 0;
        unsigned int blocks = 0;
        if (ioutil_stat(host.c_str(), &length, &isdir) == 0) {
            // Rounds up to blocks of 254 bytes: 254 bytes give 1, 255 give 2 and an empty file
            // gives 0. The count goes out in two bytes, hence the cap at 65535.
            uint64_t b = (length + 253) / 254;
            blocks = b > 0xffff ? 0xffff : (unsigned int)b;
        }
        std::vector<BYTE> &v = c->name;
        v.assign({0x01, 0x01, (BYTE)(blocks & 0xff), (BYTE)(blocks >> 8)});
        // Shorter numbers get more spaces so that the names line up: 7 gets three, 42 two, 150 one
        // and 1000 none.
        v.insert(v.end(), blocks < 10 ? 3 : blocks < 100 ? 2 : blocks < 1000 ? 1 : 0, ' ');
        v.push_back('"');
        push_text(v, c64name);
        v.push_back('"');
        for (size_t n = strlen(c64name); n < 16; n++) {
            v.push_back(' ');
        }
        if (isdir) {
            push_text(v, " DIR");
        } else {
            // The star marks length 0, which is also what an entry has when ioutil_stat() failed.
            v.push_back(length == 0 ? '*' : ' ');
            if (type <= CBMDOS_FT_REL) {
                push_text(v, cbmdos_filetype_get(type));
            }
        }
        if (ioutil_access(host.c_str(), IOUTIL_ACCESS_W_OK) != 0) {
            v.push_back('<');
        }
        // Padding to 31 and the closing zero bring the line to 32 bytes.
        while (v.size() < 31) {
            v.push_back(' ');
        }
        v.push_back(0);
        c->bufp = 0;
        return;
    }
    listing_footer(c);
}

/* ------------------------------------------------------------------------ */
/* Opening */

static int fail(vdrive_s *vdrive, int code)
{
    // A latched earlier error may keep its message, but the caller gets SERIAL_ERROR either way.
    fsdevice_error(vdrive, code);
    return SERIAL_ERROR;
}

static int open_listing(vdrive_s *vdrive, fs_channel *c, const std::string &ascii,
                        const std::string &petscii)
{
    unsigned int unit = vdrive->unit;
    std::string dirname = ascii, mask;
    size_t slash = ascii.rfind('/');
    std::string last = slash == std::string::npos ? ascii : ascii.substr(slash + 1);
    // Only the last component can become the mask: GAMES/A* gives the folder GAMES and the mask
    // A*, while GAMES alone is all folder. The slash position serves both strings, because ascii
    // is a copy of petscii converted in place.
    if (cbmdos_parse_wildcard_check(last.c_str(), (unsigned int)last.size())) {
        dirname = slash == std::string::npos ? std::string() : ascii.substr(0, slash);
        mask = slash == std::string::npos ? petscii : petscii.substr(slash + 1);
    }
    std::string path;
    bool ok;
    if (dirname.empty()) {
        path = fsdevice_current_dir(unit);
        ok = !path.empty();
    } else {
        ok = fsdevice_resolve(unit, dirname, false, &path);
    }
    ioutil_dir_t *dir = ok ? ioutil_opendir(path.c_str()) : nullptr;
    if (ok && dir == nullptr) {
        std::string lower = dirname;
        for (char &ch : lower) {
            ch = (ch >= 'A' && ch <= 'Z') ? (char)(ch - 'A' + 'a') : ch;
        }
        if (fsdevice_resolve(unit, lower, false, &path)) {
            dirname = lower;
            dir = ioutil_opendir(path.c_str());
        }
    }
    if (dir == nullptr) {
        return fail(vdrive, CBMDOS_IPE_NOT_FOUND);
    }
    // The channel is filled only once the folder is open, so a failure leaves it free. The format
    // bits are taken now and hold for the whole listing.
    fs_unit *u = fsdevice_unit(unit);
    c->ioutil_dir = dir;
    c->dir = path;
    c->dirmask = mask;
    c->format = fsdevice_format_bits(unit);
    c->eof = false;
    c->mode = Directory;
    c->at_root = path == u->root;
    std::string title = dirname;
    // No folder name means the current folder, so the title is the setting plus the subdirectory:
    // /c64/ and games give /c64/games without a second slash.
    if (title.empty()) {
        const char *setting = fsdevice_get_path(unit);
        title = std::string(setting != nullptr ? setting : ".");
        if (!u->sub.empty()) {
            title += (title.empty() || title.back() == '/' ? "" : "/") + u->sub;
        }
    }
    listing_header(c, title);
    return SERIAL_OK;
}

/* Opens a file for reading, refusing host files whose links lead out of the root. */
static fileio_info_t *open_confined(unsigned int unit, const std::string &dir,
                                    const char *name, unsigned int format,
                                    unsigned int command, unsigned int type)
{
    // fileio decides which host file a C64 name stands for, so the place of that file can only be
    // checked after opening, through rawfile->name.
    fileio_info_t *f = fileio_open(name, dir.c_str(), format, command, type);
    if (f != nullptr && !fsdevice_inside_root(unit, dir + "/" + f->rawfile->name)) {
        fileio_close(f);
        f = nullptr;
    }
    return f;
}

/* Why a file that did not open unpacked is not read: not there, or there
   but packed and not to be unpacked (its data damaged, too large once
   unpacked, or no room for the unpacked copy). */
static int unpack_error(unsigned int unit, const std::string &dir, const std::string &name,
                        unsigned int format, unsigned int type, int why)
{
    // Opening without FILE_UNPACK tells a missing file from a packed one that would not unpack.
    // The caller saved the first attempt's errno in why, since this open may change errno.
    fileio_info_t *plain = open_confined(unit, dir, name.c_str(), format, FILE_MODE_READ, type);
    if (plain == nullptr) {
        return CBMDOS_IPE_NOT_FOUND;
    }
    fileio_close(plain);
    if (why == EBADMSG) {
        return CBMDOS_IPE_READ_ERROR_CHK;
    }
    return why == EFBIG ? CBMDOS_IPE_TOOLARGE : CBMDOS_IPE_NO_CHANNEL;
}

// Keeps one byte in hand so that fsdevice_read() knows when it gives out the last one. With a
// two-byte file, opening loads the first byte, the first read returns it and loads the second, and
// the second read finds nothing more and returns its byte with SERIAL_EOF.
static void prefetch(fs_channel *c)
{
    if (c->tape != nullptr) {
        c->iseof = tape_read(c->tape, &c->buffered, 1) != 1;
    } else {
        c->iseof = fileio_read(c->fileio_info, &c->buffered, 1) != 1;
    }
    c->isbuffered = !c->iseof;
}

static void close_tape(fs_channel *c)
{
    if (c->tape != nullptr) {
        tape_image_close(c->tape);
        lib_free(c->tape->name);
        lib_free(c->tape);
        // Without this the channel would still count as in use, and a second call would free the
        // image again.
        c->tape = nullptr;
    }
}

/* A T64 or TAP file read by name yields its first file. */
static bool open_tape(unsigned int unit, fs_channel *c, const std::string &ascii)
{
    std::string path;
    // A false result sends open_file() on to try an ordinary file, so no error is set in this
    // function.
    if (!fsdevice_resolve(unit, ascii, false, &path)) {
        return false;
    }
    tape_image_t *tape = (tape_image_t *)lib_calloc(1, sizeof(tape_image_t));
    tape->name = lib_stralloc(path.c_str());
    tape->read_only = 1;
    if (tape_image_open(tape) < 0) {
        lib_free(tape->name);
        lib_free(tape);
        return false;
    }
    // From here on the channel owns the image, and close_tape() releases it.
    c->tape = tape;
    tape_seek_start(tape);
    tape_seek_to_file(tape, 0);
    tape_file_record_t *r = tape_get_current_file_record(tape);
    c->buflen = 0;
    if (r != nullptr && (r->type == 1 || r->type == 3)) {
        // The start address goes out ahead of the data, low byte first: 0x0801 is delivered as
        // 0x01, 0x08.
        c->start_addr[0] = (BYTE)(r->start_addr & 0xff);
        c->start_addr[1] = (BYTE)(r->start_addr >> 8);
        c->buflen = 2;
    }
    return true;
}

// The channel gets its handle only after an open has worked, so it stays free when this fails. An
// unusable root gives an empty dir, which makes named false and ends in a not-found error.
static int open_file(vdrive_s *vdrive, fs_channel *c, unsigned int readmode,
                     const std::string &ascii, const std::string &petscii, unsigned int type)
{
    unsigned int unit = vdrive->unit;
    std::string dir = fsdevice_current_dir(unit);
    bool wild = cbmdos_parse_wildcard_check(petscii.c_str(), (unsigned int)petscii.size());
    // A pattern can stand for several files, so it is accepted for reading only.
    if (readmode != CBMDOS_FAM_READ && wild) {
        return fail(vdrive, FS_IPE_WILDCARD);
    }
    /* Names stay in the current folder. */
    bool named = !dir.empty() && !ascii.empty() && ascii.find('/') == std::string::npos
                 && ascii != "." && ascii != "..";
    // These bits serve reading and appending; a new file takes its format from the SaveP00 setting
    // instead.
    unsigned int fmt = fsdevice_format_bits(unit);
    fileio_info_t *f = nullptr;
    if (readmode == CBMDOS_FAM_WRITE) {
        std::string target;
        // Resolving comes first so that a dangling link, or a link out of the root, is refused
        // before anything is created. A missing file is fine here.
        if (!named || (!wild && !fsdevice_resolve(unit, ascii, true, &target))) {
            return fail(vdrive, CBMDOS_IPE_NOT_FOUND);
        }
        f = fileio_open(petscii.c_str(), dir.c_str(),
                        fsdevice_save_p00(unit) ? FILE_FORMAT_P00 : FILE_FORMAT_RAW,
                        FILE_MODE_WRITE, type);
        if (f == nullptr) {
            return fail(vdrive, CBMDOS_IPE_FILE_EXISTS);
        }
        // close_all() looks for this mode to abandon a save that was not finished.
        c->mode = Write;
    } else if (readmode == CBMDOS_FAM_APPEND) {
        /* the host file the name stands for; a packed one is appended to
           as what it holds */
        fileio_info_t *probe = named ? open_confined(unit, dir, petscii.c_str(), fmt,
                                                     FILE_MODE_READ, type)
                                     : nullptr;
        if (probe == nullptr) {
            return fail(vdrive, CBMDOS_IPE_NOT_FOUND);
        }
        // Copied because the probe is closed next. Reopening by host name reaches the file the
        // probe found, without another search by C64 name.
        std::string host = probe->rawfile->name;
        fileio_close(probe);
        f = fileio_open(host.c_str(), dir.c_str(), fmt,
                        FILE_MODE_APPEND | FILE_NAME_HOST | FILE_UNPACK, type);
        if (f == nullptr) {
            /* there, but not to be written (read-only, or an archive) */
            return fail(vdrive, CBMDOS_IPE_WRITE_PROTECT_ON);
        }
        // Writing has to start after the data already in the file.
        fseek(f->rawfile->fd, 0, SEEK_END);
        c->mode = Append;
    } else {
        // A tape image is tried first, by its literal host name, so patterns are left out. On
        // success fileio_info stays null, and prefetch() and fsdevice_close() go by c->tape.
        if (named && !wild && open_tape(unit, c, ascii)) {
            c->mode = Read;
            c->type = type;
            prefetch(c);
            return SERIAL_OK;
        }
        /* a packed file is read as the file it holds */
        errno = 0;
        // errno was cleared just before, so a value left by open_tape() is not mistaken for the
        // reason this open failed.
        f = named ? open_confined(unit, dir, petscii.c_str(), fmt, FILE_MODE_READ | FILE_UNPACK, type)
                  : nullptr;
        if (f == nullptr) {
            int why = errno;
            return fail(vdrive,
                        named ? unpack_error(unit, dir, petscii, fmt, type, why) : CBMDOS_IPE_NOT_FOUND);
        }
        c->mode = Read;
    }
    c->fileio_info = f;
    c->type = type;
    // An empty file is already at its end after this, and its first read returns SERIAL_EOF.
    if (c->mode == Read) {
        prefetch(c);
    }
    return SERIAL_OK;
}

int fsdevice_open(struct vdrive_s *vdrive, const BYTE *name, unsigned int length,
                  unsigned int secondary, struct cbmdos_cmd_parse_s *)
{
    fs_channel *c = &fsdevice_unit(vdrive->unit)->bufinfo[secondary & 15];
    // A channel still in use is refused without touching the message; it has to be closed first.
    if (c->fileio_info != nullptr || c->ioutil_dir != nullptr || c->tape != nullptr) {
        return SERIAL_ERROR;
    }
    if (secondary == 15) {
        int st = SERIAL_OK;
        // On channel 15 the name is command text. It is only collected in cmdbuf here, and the
        // result is that of the last byte.
        for (unsigned int i = 0; i < length; i++) {
            st = fsdevice_write(vdrive, name[i], 15);
        }
        return st;
    }
    // The name is later passed on as C strings, which a zero byte would cut short.
    if (name != nullptr && memchr(name, 0, length) != nullptr) {
        return fail(vdrive, CBMDOS_IPE_NOT_FOUND);
    }
    cbmdos_cmd_parse_t parse{};
    parse.cmd = name;
    parse.cmdlength = length;
    parse.secondary = secondary;
    unsigned int rc = cbmdos_command_parse(&parse);
    if (rc != CBMDOS_IPE_OK) {
        // The parser's buffer has to be released on this path as well as after the copy below.
        lib_free(parse.parsecmd);
        return fail(vdrive, (int)rc);
    }
    std::string petscii(parse.parsecmd, parse.parselength);
    lib_free(parse.parsecmd);
    std::string ascii = petscii;
    // The ASCII copy serves host paths, while the PETSCII one goes to the fileio lookups and the
    // listing mask.
    charset_petconvstring(ascii.data(), CONVERT_TO_ASCII);
    int st;
    if (length > 0 && name[0] == '$') {
        // Listings are for reading on channel 0 only.
        if (secondary != 0 || parse.readmode != CBMDOS_FAM_READ) {
            return fail(vdrive, CBMDOS_IPE_NOT_WRITE);
        }
        st = open_listing(vdrive, c, ascii, petscii);
    } else {
        st = open_file(vdrive, c, parse.readmode, ascii, petscii, parse.filetype);
    }
    if (st == SERIAL_OK) {
        // Success clears an error latched earlier; after a failure the message stays for the C64
        // to read.
        fsdevice_error(vdrive, CBMDOS_IPE_OK);
    }
    return st;
}

/* ------------------------------------------------------------------------ */
/* Reading, writing, closing */

int fsdevice_read(struct vdrive_s *vdrive, BYTE *data, unsigned int secondary)
{
    if (secondary == 15) {
        return fsdevice_error_get_byte(vdrive, data);
    }
    fs_channel *c = &fsdevice_unit(vdrive->unit)->bufinfo[secondary & 15];
    if (c->mode == Directory && c->ioutil_dir != nullptr) {
        // The header is already in place after opening, so lines are fetched only when it has run
        // out. Once the footer is out, further reads give 199 with SERIAL_EOF.
        if (c->bufp >= c->name.size()) {
            if (c->eof) {
                *data = 199;
                return SERIAL_EOF;
            }
            listing_next_line(vdrive->unit, c);
        }
        *data = c->name[c->bufp++];
        return (c->eof && c->bufp >= c->name.size()) ? SERIAL_EOF : SERIAL_OK;
    }
    if (c->mode != Read || (c->fileio_info == nullptr && c->tape == nullptr)) {
        return SERIAL_ERROR;
    }
    // buflen counts down from 2, so the index into start_addr is 0 and then 1.
    if (c->buflen > 0) {
        *data = c->start_addr[2 - c->buflen--];
        return SERIAL_OK;
    }
    if (c->iseof) {
        *data = 199;
        return SERIAL_EOF;
    }
    *data = c->buffered;
    // Must follow the copy to data, as it overwrites the buffered byte.
    prefetch(c);
    if (c->iseof) {
        // To prefetch() a failed read looks like the end of the file; the stream's error flag
        // tells the two apart.
        return c->fileio_info != nullptr && fileio_ferror(c->fileio_info) ? SERIAL_ERROR
                                                                            : SERIAL_EOF;
    }
    return SERIAL_OK;
}

int fsdevice_write(struct vdrive_s *vdrive, BYTE data, unsigned int secondary)
{
    fs_unit *u = fsdevice_unit(vdrive->unit);
    if (secondary == 15) {
        // A byte that would go past the limit is refused and not stored; what was collected before
        // stays.
        if (u->cmdbuf.size() >= ioutil_maxpathlen() - 1) {
            return fail(vdrive, CBMDOS_IPE_LONG_LINE);
        }
        u->cmdbuf.push_back(data);
        return SERIAL_OK;
    }
    fs_channel *c = &u->bufinfo[secondary & 15];
    // The handle is tested too, because the mode of a closed file stays set.
    if ((c->mode != Write && c->mode != Append) || c->fileio_info == nullptr) {
        return SERIAL_ERROR;
    }
    if (fileio_write(c->fileio_info, &data, 1) != 1) {
        return fail(vdrive, CBMDOS_IPE_WRITE_ERROR_VER);
    }
    return SERIAL_OK;
}

int fsdevice_close(struct vdrive_s *vdrive, unsigned int secondary)
{
    if (secondary == 15) {
        // Closing channel 15 resets only the message; the other channels stay open and cmdbuf is
        // kept.
        fsdevice_error(vdrive, CBMDOS_IPE_OK);
        return SERIAL_OK;
    }
    fs_channel *c = &fsdevice_unit(vdrive->unit)->bufinfo[secondary & 15];
    if (c->mode == Directory) {
        if (c->ioutil_dir == nullptr) {
            return SERIAL_ERROR;
        }
        ioutil_closedir(c->ioutil_dir);
        c->ioutil_dir = nullptr;
        c->name.clear();
        // Back to the default, so that the idle channel no longer counts as a listing.
        c->mode = Read;
        return SERIAL_OK;
    }
    if (c->tape != nullptr) {
        close_tape(c);
        return SERIAL_OK;
    }
    if (c->fileio_info == nullptr) {
        return SERIAL_ERROR;
    }
    int rc = fileio_close(c->fileio_info);
    // Cleared before the result is looked at, so the channel can be opened again even when closing
    // failed.
    c->fileio_info = nullptr;
    if (rc != 0) {
        return fail(vdrive, CBMDOS_IPE_WRITE_ERROR_VER);
    }
    return SERIAL_OK;
}

/* ------------------------------------------------------------------------ */

/* Channels left open: a file being saved was never closed by the C64, so it
   does not replace the old one. */
static void close_all(fs_unit *u)
{
    for (fs_channel &c : u->bufinfo) {
        close_tape(&c);
        if (c.fileio_info != nullptr && c.mode == Write) {
            // Has to be set before fileio_close(). Files open for appending are not marked.
            c.fileio_info->rawfile->failed |= 1;
        }
        fileio_close(c.fileio_info);
        ioutil_closedir(c.ioutil_dir);
        // A fresh fs_channel drops the closed handles and old read positions, which makes the
        // channel free for fsdevice_open().
        c = fs_channel();
    }
    u->cmdbuf.clear();
}

int fsdevice_attach(unsigned int unit, const char *name)
{
    // Files and listings from earlier use are closed before the unit joins the bus. The root and
    // the current subdirectory are kept.
    close_all(fsdevice_unit(unit));
    if (machine_bus_device_attach(unit, name, fsdevice_read, fsdevice_write, fsdevice_open,
                                  fsdevice_close, fsdevice_flush, nullptr)) {
        return 1;
    }
    vdrive_t *vdrive = file_system_get_vdrive(unit);
    if (vdrive != nullptr) {
        vdrive->image_format = 0;
        // With an old error still latched, fsdevice_error() would drop the version message.
        fsdevice_unit(unit)->latch = 0;
        fsdevice_error(vdrive, CBMDOS_IPE_DOS_VERSION);
    }
    return 0;
}

void fsdevice_init(void)
{
    for (unsigned int unit = 8; unit <= 11; unit++) {
        close_all(fsdevice_unit(unit));
    }
}

void fsdevice_shutdown(void)
{
    for (unsigned int unit = 8; unit <= 11; unit++) {
        fs_unit *u = fsdevice_unit(unit);
        close_all(u);
        // A status read after this would build the OK message anew.
        u->errorl.clear();
        u->cmdbuf.shrink_to_fit();
    }
}
