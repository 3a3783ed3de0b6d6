/*
 * zfile.cc - transparent decompression of media files.
 *
 * A packed file (gzip, bzip2, an archive, a Zipcode set, a Lynx archive,
 * a TZX tape) is unpacked into a temporary copy in the current directory,
 * or in the system's temporary folder when the current one cannot take it
 * whole, and the caller gets a stream on that copy.  gzip and bzip2 copies opened
 * for writing are packed back into the named file on close.  A file packed
 * by its name or gzip header that does not unpack is never opened as it is.
 */
#include "zfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zlib.h>

#include "arch/unix/archdep.h"
#include "arch/unix/gp2x/ui.h"
#include "ioutil.h"
#include "lib.h"
#include "log.h"
#include "util.h"

namespace {

enum compression_type {
    COMPR_NONE = 0,
    COMPR_GZIP = 1,
    COMPR_BZIP = 2,
    COMPR_ARCHIVE = 3,
    COMPR_ZIPCODE = 4,
    COMPR_LYNX = 5,
    COMPR_TZX = 6
};

struct zfile_t {
    char *tmp_name;       /* unpacked copy, null for a plain file */
    char *orig_name;      /* absolute path of the named file */
    int write_mode;
    FILE *stream;
    void *fd;             /* unused */
    compression_type type;
    zfile_t *prev;
    zfile_t *next;
    zfile_action_t action;
    char *request_string;
    /* The unpacked copy as it was made: it is packed back only when it
       differs from this at close. */
    uLong unpacked_crc;
    long unpacked_size;
    /* What the copy holds by name: the archive member, or the packed
       file's name without its packing suffix; null for a plain file and
       for a converted one. */
    char *member_name;
};

struct valid_archives_t {
    const char *program;
    const char *listopts;
    const char *extractopts;
    const char *extension;
    const char *search;
};

constexpr valid_archives_t valid_archives[] = {
    { "unzip", "-l", "-p", ".zip", "Name" },
    { "lha", "lv", "pq", ".lzh", nullptr },
    { "lha", "lv", "pq", ".lha", nullptr },
    { "gtar", "-tf", "-xOf", ".tar", nullptr },
    { "tar", "-tf", "-xOf", ".tar", nullptr },
    { "gtar", "-ztf", "-zxOf", ".tar.gz", nullptr },
    { "tar", "-ztf", "-zxOf", ".tar.gz", nullptr },
    { "gtar", "-ztf", "-zxOf", ".tgz", nullptr },
    { "tar", "-ztf", "-zxOf", ".tgz", nullptr },
    { "zoo", "lf1q", "xpq", ".zoo", nullptr },
};

constexpr const char *extensions[] = {
    ".d64", ".d71", ".d80", ".d81", ".d82", ".g64", ".g41", ".j64", ".dsk",
    ".t64", ".p00", ".prg", ".lnx", ".tap",
};

/* No medium comes near this (a long TAP is a few tens of MB): more is a
   packed bomb that would fill the temporary folder. The same for the
   built-in gzip and every external unpacker. */
#ifndef VIZO_MAX_UNPACKED_MB
#define VIZO_MAX_UNPACKED_MB 64
#endif
constexpr size_t MAX_UNPACKED = size_t(VIZO_MAX_UNPACKED_MB) << 20;

zfile_t *zfile_list = nullptr;

/* The last packed file zfile_fopen refused, by its absolute name, until
   it is opened again. */
struct refusal_record {
    std::string name;
    int why = 0;
    bool no_copy = false;
};
refusal_record last_refusal;
int zinit_done = 0;
log_t zlog = LOG_PLAIN;

/* Why a packed file gave no copy, besides a system error while writing it. */
constexpr int BAD_DATA = EBADMSG;
constexpr int TOO_LARGE = EFBIG;

struct unpacked_t {
    char *tmp_name;
    compression_type type;
    bool trailing; /* bytes follow the packed stream */
    std::string member; /* the archive member that was extracted */
    /* With no tmp_name: why the packed file is not opened (an errno), and
       whether that is because no copy of it could be written. */
    int refusal;
    bool no_copy;
};

std::string absolute_name(const char *name)
{
    char *full = nullptr;
    archdep_expand_path(&full, name);
    std::string s = full != nullptr ? full : name;
    lib_free(full);
    return s;
}

/* The packed file is not opened; true, as a detector that took it says. */
bool refuse(unpacked_t *result, compression_type type, int why, bool no_copy = false)
{
    result->tmp_name = nullptr;
    result->type = type;
    result->refusal = why;
    result->no_copy = no_copy;
    return true;
}

bool ends_with_nocase(const std::string &s, const char *suffix)
{
    size_t n = std::strlen(suffix);
    return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, suffix) == 0;
}

/* File names handed to external programs never look like options. */
std::string file_argument(const char *name)
{
    if (name[0] == '-') {
        return std::string("./") + name;
    }
    return name;
}

/* unzip takes its member arguments as wildcard patterns: escape them. */
std::string literal_member(const char *program, const std::string &member)
{
    if (std::strcmp(program, "unzip") != 0) {
        return member;
    }
    std::string out;
    for (char c : member) {
        if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out;
}

/* Where copies go: the current directory, else the system's temporary
   folder. */
constexpr int PLACES = 2;

const char *place_dir(int place)
{
    return place == 0 ? nullptr : archdep_system_tmp_dir();
}

void remove_temporary(char *name)
{
    if (name != nullptr) {
        ioutil_remove(name);
        lib_free(name);
    }
}

void say_too_large(void)
{
    log_error(zlog, "Unpacked file larger than %u MB; refused.", (unsigned int)(MAX_UNPACKED >> 20));
}

std::vector<char *> argument_vector(const char *program, const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program));
    for (const std::string &a : args) {
        argv.push_back(const_cast<char *>(a.c_str()));
    }
    argv.push_back(nullptr);
    return argv;
}

/* Runs program with args; standard output to out and standard error to
   err (each if not null). With a limit the program writes no file past
   it: it is ended when it tries. */
int spawn(const char *program, const std::vector<std::string> &args, char *out, const char *err = nullptr,
          unsigned long limit = 0)
{
    std::vector<char *> argv = argument_vector(program, args);
    return archdep_spawn_limited(program, argv.data(), out != nullptr ? &out : nullptr, err, limit);
}

/* Makes a copy in the first place that takes it whole.  write fills the
   copy, given open and by its name, and gives 0, BAD_DATA or TOO_LARGE
   (which end the search), or the errno of a write the place refused (the
   next place is tried).  0 with *tmp; else that result, or the reason of
   the last place when none took the copy. */
template <typename Write>
int make_copy(Write &&write, char **tmp)
{
    int why = EIO;
    for (int place = 0; place < PLACES; place++) {
        char *name = nullptr;
        errno = 0;
        FILE *out = archdep_mkstemp_fd_in(place_dir(place), &name, "wb");
        if (out == nullptr) {
            why = errno != 0 ? errno : EIO;
            continue;
        }
        int status = write(out, name);
        errno = 0;
        if (std::fclose(out) != 0 && status == 0) {
            status = errno != 0 ? errno : EIO;
        }
        if (status == 0) {
            *tmp = name;
            return 0;
        }
        remove_temporary(name);
        if (zfile_packed_refusal(status)) {
            return status;
        }
        why = status;
    }
    return why;
}

/* What an unpacker writes to its standard output goes into the copy as it
   comes; its standard error is kept in complaints. */
struct unpacker_output {
    FILE *out = nullptr;
    std::string complaints;
    size_t size = 0;
    int write_error = 0; /* errno of a write the copy's folder refused */
    bool too_large = false;
};

bool take_output(const void *data, size_t n, void *context)
{
    unpacker_output *o = static_cast<unpacker_output *>(context);
    if (o->size + n > MAX_UNPACKED) {
        o->too_large = true;
        return false;
    }
    o->size += n;
    errno = 0;
    if (std::fwrite(data, 1, n, o->out) != n) {
        o->write_error = errno != 0 ? errno : EIO;
        return false;
    }
    return true;
}

bool take_complaints(const void *data, size_t n, void *context)
{
    unpacker_output *o = static_cast<unpacker_output *>(context);
    if (o->complaints.size() < 4096) {
        o->complaints.append(static_cast<const char *>(data), n);
    }
    return true;
}

/* An unpacker whose standard output is the copy: results as make_copy;
   TOO_LARGE is said in the log when say_limit.  complaints (if not null)
   gets what it wrote on standard error. */
int unpack_to_copy(const char *program, const std::vector<std::string> &args, char **tmp,
                   std::string *complaints = nullptr, bool say_limit = true)
{
    std::vector<char *> argv = argument_vector(program, args);
    return make_copy(
        [&](FILE *out, const char *) {
            unpacker_output o;
            o.out = out;
            int rc = archdep_spawn_piped(program, argv.data(), take_output, take_complaints, &o);
            if (o.too_large) {
                if (say_limit) {
                    say_too_large();
                }
                return TOO_LARGE;
            }
            if (o.write_error != 0) {
                return o.write_error;
            }
            if (rc != 0) {
                return BAD_DATA;
            }
            if (complaints != nullptr) {
                *complaints = o.complaints;
            }
            return 0;
        },
        tmp);
}

/* The system's reason when the file system holding name has no block left
   for anyone to write; 0 otherwise. */
int place_is_full(const char *name)
{
    struct statvfs fs;
    if (::statvfs(name, &fs) != 0) {
        return 0;
    }
    return (::geteuid() == 0 ? fs.f_bfree : fs.f_bavail) == 0 ? ENOSPC : 0;
}

/* An unpacker that writes the copy by the name it is given (args_for
   makes its arguments from that name): results as make_copy.  Its copy's
   length is not known: a copy that leaves its file system with no block
   free is taken as cut short there (a guess: it may have filled it
   exactly). */
template <typename Args>
int unpack_to_named_copy(const char *program, Args &&args_for, char **tmp)
{
    return make_copy(
        [&](FILE *, const char *name) {
            const std::vector<std::string> args = args_for(name);
            std::vector<char *> argv = argument_vector(program, args);
            int rc = archdep_spawn_limited(program, argv.data(), nullptr, nullptr, MAX_UNPACKED);
            struct stat st;
            if (::stat(name, &st) == 0 && (unsigned long long)st.st_size > MAX_UNPACKED) {
                say_too_large();
                return TOO_LARGE;
            }
            if (int full = place_is_full(name); full != 0) {
                return full;
            }
            return rc != 0 ? BAD_DATA : 0;
        },
        tmp);
}

bool is_zipcode_name(const char *name)
{
    return std::strlen(name) > 2 && name[1] == '!';
}

/* The name component that starts at `column` of a listing line, or "". */
std::string find_member(const std::string &line, size_t column)
{
    for (size_t len = line.size() - 1; len > column + 0 && len <= line.size(); len--) {
        std::string candidate = line.substr(column, len - column);
        bool ok = false;
        if (len > column + 2 && is_zipcode_name(candidate.c_str())) {
            ok = true;
        }
        for (const char *ext : extensions) {
            if (ends_with_nocase(candidate, ext) && candidate.size() > std::strlen(ext)) {
                ok = true;
            }
        }
        if (ok && candidate[0] != '-') {
            return candidate;
        }
        if (len == 0) {
            break;
        }
    }
    return "";
}

std::string trim_line_end(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) {
        s.pop_back();
    }
    return s;
}

/* An archive is known by its name: one that yields no member is refused. */
bool try_uncompress_archive(const char *name, int write_mode, unpacked_t *result)
{
    std::string sname = name;
    bool named = false;
    for (const valid_archives_t &a : valid_archives) {
        size_t elen = std::strlen(a.extension);
        if (sname.size() <= elen || !ends_with_nocase(sname, a.extension)) {
            continue;
        }
        named = true;
        log_message(LOG_PLAIN, "try_uncompress_archive: spawning `%s %s %s'", a.program, a.listopts, name);
        char *listing_name = nullptr;
        int listed = unpack_to_copy(a.program, { a.listopts, file_argument(name) }, &listing_name, nullptr, false);
        if (listed != 0) {
            log_message(LOG_PLAIN, "try_uncompress_archive: `%s %s' failed.", a.program, a.listopts);
            if (!zfile_packed_refusal(listed)) {
                return refuse(result, COMPR_ARCHIVE, listed, true);
            }
            continue;
        }
        log_message(LOG_PLAIN, "try_uncompress_archive: `%s %s' successful.", a.program, a.listopts);

        std::string member;
        FILE *f = std::fopen(listing_name, "r");
        if (f != nullptr) {
            bool column_known = (a.search == nullptr);
            size_t column = 0;
            std::string line;
            int c;
            bool eof = false;
            while (!eof && member.empty()) {
                line.clear();
                while ((c = std::fgetc(f)) != EOF && c != '\n') {
                    line += static_cast<char>(c);
                }
                eof = (c == EOF);
                if (eof && line.empty()) {
                    break;
                }
                /* Keep one character for the prefix search to drop. */
                std::string text = trim_line_end(line) + " ";
                if (!column_known) {
                    std::string t = trim_line_end(line);
                    size_t wl = std::strlen(a.search);
                    if (t.size() >= wl && strcasecmp(t.c_str() + t.size() - wl, a.search) == 0) {
                        column = t.size() - wl;
                        column_known = true;
                    }
                    continue;
                }
                if (text.size() > column) {
                    member = find_member(text, column);
                }
            }
            std::fclose(f);
        }
        remove_temporary(listing_name);

        if (member.empty()) {
            log_message(LOG_PLAIN, "try_uncompress_archive: no valid file found.");
            continue;
        }
        log_message(LOG_PLAIN, "try_uncompress_archive: found `%s'.", member.c_str());
        if (write_mode) {
            return refuse(result, COMPR_ARCHIVE, EACCES);
        }
        if (is_zipcode_name(member.c_str())) {
            log_error(zlog, "Zipcode sets inside archives are not supported: `%s'.", member.c_str());
            continue;
        }
        char *copy = nullptr;
        int rc = unpack_to_copy(a.program, { a.extractopts, file_argument(name), literal_member(a.program, member) },
                                &copy);
        if (rc != 0) {
            log_message(LOG_PLAIN, "try_uncompress_archive: `%s %s' failed.", a.program, a.extractopts);
            if (rc == TOO_LARGE) {
                return refuse(result, COMPR_ARCHIVE, TOO_LARGE);
            }
            if (rc != BAD_DATA) {
                return refuse(result, COMPR_ARCHIVE, rc, true);
            }
            continue;
        }
        log_message(LOG_PLAIN, "try_uncompress_archive: `%s %s' successful.", a.program, a.extractopts);
        result->tmp_name = copy;
        result->type = COMPR_ARCHIVE;
        result->member = member;
        return true;
    }
    return named && refuse(result, COMPR_ARCHIVE, BAD_DATA);
}

/* A gzip member begins 1F 8B, deflate (8), a flag byte whose three top
   bits are reserved and clear: a file is a gzip by its content only then. */
bool has_gzip_header(const char *name)
{
    FILE *f = std::fopen(name, "rb");
    if (f == nullptr) {
        return false;
    }
    unsigned char h[4];
    bool gz = std::fread(h, 1, 4, f) == 4 && h[0] == 0x1f && h[1] == 0x8b && h[2] == 8 && (h[3] & 0xe0) == 0;
    std::fclose(f);
    return gz;
}

/* Inflates every gzip member of in into out: 0, BAD_DATA when a member is
   cut short or corrupt, TOO_LARGE past the limit, else the errno of a
   failed write or read. *trailing tells whether other bytes follow the last
   member (they are ignored for reading, as gzip does). */
int gunzip_members(FILE *in, FILE *out, bool *trailing)
{
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) {
        return ENOMEM;
    }
    std::vector<unsigned char> ibuf(16384), obuf(16384);
    size_t unpacked = 0;
    int status = 0;
    bool eof = false;
    *trailing = false;
    for (;;) {
        if (zs.avail_in == 0 && !eof) {
            size_t n = std::fread(ibuf.data(), 1, ibuf.size(), in);
            eof = n < ibuf.size();
            zs.next_in = ibuf.data();
            zs.avail_in = static_cast<uInt>(n);
        }
        zs.next_out = obuf.data();
        zs.avail_out = static_cast<uInt>(obuf.size());
        int ret = inflate(&zs, Z_NO_FLUSH);
        size_t have = obuf.size() - zs.avail_out;
        unpacked += have;
        if (unpacked > MAX_UNPACKED) {
            say_too_large();
            status = TOO_LARGE;
            break;
        }
        errno = 0;
        if (have > 0 && std::fwrite(obuf.data(), 1, have, out) != have) {
            status = errno != 0 ? errno : EIO;
            break;
        }
        if (ret == Z_STREAM_END) {
            /* Another member, other bytes, or the end of the file. */
            if (zs.avail_in < 2 && !eof) {
                std::memmove(ibuf.data(), zs.next_in, zs.avail_in);
                size_t n = std::fread(ibuf.data() + zs.avail_in, 1, ibuf.size() - zs.avail_in, in);
                eof = n < ibuf.size() - zs.avail_in;
                zs.next_in = ibuf.data();
                zs.avail_in += static_cast<uInt>(n);
            }
            if (zs.avail_in == 0) {
                break;
            }
            if (zs.avail_in < 2 || zs.next_in[0] != 0x1f || zs.next_in[1] != 0x8b) {
                *trailing = true;
                break;
            }
            inflateReset(&zs);
            continue;
        }
        if (ret != Z_OK && !(ret == Z_BUF_ERROR && zs.avail_in == 0 && !eof)) {
            status = ret == Z_MEM_ERROR ? ENOMEM : BAD_DATA;
            break;
        }
        if (ret == Z_OK && zs.avail_in == 0 && eof && have == 0) {
            status = BAD_DATA; /* cut short */
            break;
        }
    }
    if (std::ferror(in)) {
        status = EIO;
    }
    inflateEnd(&zs);
    return status;
}

/* gzip is recognised by its header or by the name ".gz"; the whole
   stream must decode. A copy that cannot be written whole where it goes
   first is written in the next place. */
bool try_uncompress_with_gzip(const char *name, unpacked_t *result)
{
    if (!has_gzip_header(name)) {
        return std::strlen(name) > 3 && ends_with_nocase(name, ".gz") && refuse(result, COMPR_GZIP, BAD_DATA);
    }
    FILE *in = std::fopen(name, "rb");
    if (in == nullptr) {
        return false;
    }
    bool trailing = false;
    char *tmp = nullptr;
    int status = make_copy(
        [&](FILE *out, const char *) {
            std::rewind(in);
            trailing = false;
            return gunzip_members(in, out, &trailing);
        },
        &tmp);
    std::fclose(in);
    if (status != 0) {
        return refuse(result, COMPR_GZIP, status, !zfile_packed_refusal(status));
    }
    result->tmp_name = tmp;
    result->type = COMPR_GZIP;
    result->trailing = trailing;
    return true;
}

/* A bzip2 stream ends with a 48-bit end-of-stream marker and a 32-bit
   checksum, padded to a whole byte: does the file end like that? */
bool bzip2_ends_the_file(const char *name)
{
    FILE *f = std::fopen(name, "rb");
    if (f == nullptr) {
        return false;
    }
    unsigned char tail[11] = {};
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    long size = ok ? std::ftell(f) : -1;
    long n = size < 11 ? size : 11;
    ok = ok && n >= 10 && std::fseek(f, size - n, SEEK_SET) == 0
         && std::fread(tail, 1, static_cast<size_t>(n), f) == static_cast<size_t>(n);
    std::fclose(f);
    if (!ok) {
        return false;
    }
    const unsigned long long marker = 0x177245385090ULL;
    const long bits = n * 8;
    for (long pad = 0; pad < 8; pad++) {
        long first = bits - pad - 80;
        if (first < 0) {
            continue;
        }
        unsigned long long v = 0;
        for (long b = first; b < first + 48; b++) {
            v = (v << 1) | ((tail[b / 8] >> (7 - b % 8)) & 1);
        }
        if (v == marker) {
            return true;
        }
    }
    return false;
}

bool try_uncompress_with_bzip(const char *name, unpacked_t *result)
{
    std::string s = name;
    if (s.size() <= 4 || !ends_with_nocase(s, ".bz2")) {
        return false;
    }
    /* bzip2 warns on standard error (and still succeeds) when it skips
       bytes after a stream. */
    char *tmp = nullptr;
    std::string complaints;
    log_message(LOG_PLAIN, "try_uncompress_with_bzip: spawning bzip -cd %s", name);
    int rc = unpack_to_copy("bzip2", { "-cd", file_argument(name) }, &tmp, &complaints);
    if (rc != 0) {
        log_message(LOG_PLAIN, "try_uncompress_with_bzip: failed");
        return refuse(result, COMPR_BZIP, rc, !zfile_packed_refusal(rc));
    }
    log_message(LOG_PLAIN, "try_uncompress_with_bzip: OK");
    bool warned = !complaints.empty();
    result->tmp_name = tmp;
    result->type = COMPR_BZIP;
    result->trailing = warned || !bzip2_ends_the_file(name);
    return true;
}

bool try_uncompress_with_tzx(const char *name, unpacked_t *result)
{
    std::string s = name;
    if (s.size() <= 3 || !ends_with_nocase(s, ".tzx")) {
        return false;
    }
    char *tmp = nullptr;
    log_message(LOG_PLAIN, "try_uncompress_with_tzx: spawning 64tzxtap %s", name);
    int rc = unpack_to_copy("64tzxtap", { file_argument(name) }, &tmp);
    if (rc != 0) {
        log_message(LOG_PLAIN, "try_uncompress_with_tzx: failed");
        return refuse(result, COMPR_TZX, rc, !zfile_packed_refusal(rc));
    }
    log_message(LOG_PLAIN, "try_uncompress_with_tzx: OK");
    result->tmp_name = tmp;
    result->type = COMPR_TZX;
    return true;
}

bool is_zipcode_file(const char *name)
{
    const char *base = std::strrchr(name, '/');
    base = base != nullptr ? base + 1 : name;
    if (!is_zipcode_name(base)) {
        return false;
    }
    FILE *f = std::fopen(name, "rb");
    if (f == nullptr) {
        return false;
    }
    bool ok = std::fseek(f, 4, SEEK_SET) == 0;
    bool seen[21] = {};
    BYTE buf[256];
    for (int i = 0; ok && i < 21; i++) {
        int sector;
        if (zipcode_read_sector(f, 1, &sector, reinterpret_cast<char *>(buf)) != 0 || sector < 0
            || sector > 20 || seen[sector]) {
            ok = false;
        } else {
            seen[sector] = true;
        }
    }
    std::fclose(f);
    return ok;
}

bool try_uncompress_zipcode(const char *name, int write_mode, unpacked_t *result)
{
    if (!is_zipcode_file(name)) {
        return false;
    }
    if (write_mode) {
        return refuse(result, COMPR_ZIPCODE, EACCES);
    }
    char *tmp = nullptr;
    int rc = unpack_to_named_copy(
        "dorlo",
        [&](const char *copy) {
            return std::vector<std::string>{ "-zcreate", file_argument(copy), file_argument(name) };
        },
        &tmp);
    if (rc != 0) {
        return !zfile_packed_refusal(rc) && refuse(result, COMPR_ZIPCODE, rc, true);
    }
    result->tmp_name = tmp;
    result->type = COMPR_ZIPCODE;
    return true;
}

bool is_lynx_file(const char *name)
{
    FILE *f = std::fopen(name, "rb");
    if (f == nullptr) {
        return false;
    }
    bool ok = false;
    int c0 = std::fgetc(f);
    int c1 = std::fgetc(f);
    if (c0 == 0x01 && c1 == 0x08) {
        int zeros = 0;
        int c;
        while (zeros < 3 && (c = std::fgetc(f)) != EOF) {
            zeros = (c == 0) ? zeros + 1 : 0;
        }
        if (zeros == 3 && std::fgetc(f) == 0x0d) {
            std::string field;
            while (field.size() < 254 && (c = std::fgetc(f)) != EOF && c != 0x0d) {
                field += static_cast<char>(c);
            }
            size_t i = 0;
            while (i < field.size() && field[i] == ' ') {
                i++;
            }
            long blocks = 0;
            bool digits = false;
            while (i < field.size() && field[i] >= '0' && field[i] <= '9' && blocks < 100000) {
                blocks = blocks * 10 + (field[i] - '0');
                digits = true;
                i++;
            }
            ok = digits && blocks != 0;
        }
    }
    std::fclose(f);
    return ok;
}

bool try_uncompress_lynx(const char *name, int write_mode, unpacked_t *result)
{
    if (!is_lynx_file(name)) {
        return false;
    }
    if (write_mode) {
        return refuse(result, COMPR_LYNX, EACCES);
    }
    char *tmp = nullptr;
    int rc = unpack_to_named_copy(
        "dorlo",
        [&](const char *copy) {
            return std::vector<std::string>{ "-format", "lynximage,00", "j64", file_argument(copy), "-unlynx",
                                             file_argument(name) };
        },
        &tmp);
    if (rc != 0) {
        return !zfile_packed_refusal(rc) && refuse(result, COMPR_LYNX, rc, true);
    }
    result->tmp_name = tmp;
    result->type = COMPR_LYNX;
    return true;
}

/* Detection in its fixed order; false when the file is not packed (or
   cannot be read). True with a copy, or with none and the reason. A Zipcode
   or Lynx file, known by content a plain file may also have, reads as it is
   when it does not convert. */
bool try_uncompress(const char *name, int write_mode, unpacked_t *result)
{
    result->tmp_name = nullptr;
    result->type = COMPR_NONE;
    result->trailing = false;
    result->member.clear();
    result->refusal = 0;
    result->no_copy = false;
    struct stat st;
    FILE *f = ::stat(name, &st) == 0 && !S_ISDIR(st.st_mode) ? std::fopen(name, "rb") : nullptr;
    if (f == nullptr) {
        return false;
    }
    std::fclose(f);
    return try_uncompress_archive(name, write_mode, result) || try_uncompress_with_gzip(name, result)
           || try_uncompress_with_bzip(name, result) || try_uncompress_zipcode(name, write_mode, result)
           || try_uncompress_lynx(name, write_mode, result) || try_uncompress_with_tzx(name, result);
}

void zfile_list_add(const char *tmp_name, const char *orig_name, compression_type type, int write_mode,
                    FILE *stream)
{
    zfile_t *z = static_cast<zfile_t *>(lib_calloc(1, sizeof(zfile_t)));
    z->tmp_name = tmp_name != nullptr ? lib_stralloc(tmp_name) : nullptr;
    archdep_expand_path(&z->orig_name, orig_name);
    z->write_mode = write_mode;
    z->stream = stream;
    z->fd = nullptr;
    z->type = type;
    z->action = ZFILE_KEEP;
    z->request_string = nullptr;
    z->next = zfile_list;
    z->prev = nullptr;
    if (zfile_list != nullptr) {
        zfile_list->prev = z;
    }
    zfile_list = z;
}

/* The entry of an open stream, or null for one zfile did not open. */
zfile_t *zfile_of_stream(FILE *stream)
{
    zfile_t *z = zfile_list;
    while (z != nullptr && z->stream != stream) {
        z = z->next;
    }
    return z;
}

void zfile_list_remove(zfile_t *z)
{
    if (z->prev != nullptr) {
        z->prev->next = z->next;
    } else {
        zfile_list = z->next;
    }
    if (z->next != nullptr) {
        z->next->prev = z->prev;
    }
    lib_free(z->tmp_name);
    lib_free(z->orig_name);
    lib_free(z->request_string);
    lib_free(z->member_name);
    lib_free(z);
}

int compress_with_gzip(const char *src, const char *dest)
{
    FILE *in = std::fopen(src, "rb");
    if (in == nullptr) {
        return -1;
    }
    gzFile gz = gzopen(dest, "wb9");
    if (gz == nullptr) {
        std::fclose(in);
        return -1;
    }
    unsigned char buf[256];
    size_t n;
    int ok = 0;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) {
        if (gzwrite(gz, buf, static_cast<unsigned>(n)) != static_cast<int>(n)) {
            ok = -1;
            break;
        }
    }
    if (std::ferror(in)) {
        ok = -1;
    }
    std::fclose(in);
    if (gzclose(gz) != Z_OK) {
        ok = -1;
    }
    if (ok == 0) {
        log_message(zlog, "compress with zlib: OK.");
    }
    return ok;
}

int compress_with_bzip(const char *src, const char *dest)
{
    log_message(zlog, "compress_with_bzip: spawning bzip -c %s", src);
    char *out = const_cast<char *>(dest);
    if (spawn("bzip2", { "-c", file_argument(src) }, out) != 0) {
        log_message(zlog, "compress_with_bzip: failed.");
        return -1;
    }
    log_message(zlog, "compress_with_bzip: OK.");
    return 0;
}

/* Packs the copy back into the named file. */
int zfile_compress(const char *src, const char *dest, compression_type type)
{
    switch (type) {
        case COMPR_ARCHIVE:
            log_error(zlog, "compress: trying to compress archive-file.");
            return -1;
        case COMPR_ZIPCODE:
            log_error(zlog, "compress: trying to compress zipcode-file.");
            return -1;
        case COMPR_LYNX:
            log_error(zlog, "compress: trying to compress lynx-file.");
            return -1;
        case COMPR_TZX:
            log_error(zlog, "compress: trying to compress tzx-file.");
            return -1;
        case COMPR_GZIP:
        case COMPR_BZIP:
            break;
        default:
            log_error(zlog, "compress: unknown compression type");
            return -1;
    }
    if (ioutil_access(dest, IOUTIL_ACCESS_W_OK) < 0) {
        log_error(zlog, "compress: no write permissions for `%s'", dest);
        return -1;
    }
    /* Packed into a file beside the one the name leads to and renamed over
       it: a failure leaves the packed file as it was. */
    ioutil_replacement_t r;
    if (ioutil_replace_begin(&r, dest, nullptr) < 0) {
        log_error(zlog, "compress: cannot write beside `%s': %s", dest, std::strerror(errno));
        return -1;
    }
    int ret = (type == COMPR_GZIP) ? compress_with_gzip(src, r.tmp_name) : compress_with_bzip(src, r.tmp_name);
    if (ret != 0) {
        ioutil_replace_abort(&r);
        return -1;
    }
    if (ioutil_replace_commit(&r) < 0) {
        log_error(zlog, "compress: cannot replace `%s': %s", dest, std::strerror(errno));
        return -1;
    }
    return 0;
}

void remove_or_report(const char *name)
{
    if (ioutil_remove(name) < 0) {
        log_error(zlog, "Cannot unlink `%s': %s", name, std::strerror(errno));
    }
}

/* CRC-32 and length of a whole file; false when it cannot be read. */
bool file_digest(const char *name, uLong *crc, long *size)
{
    FILE *f = std::fopen(name, "rb");
    if (f == nullptr) {
        return false;
    }
    uLong c = crc32(0L, Z_NULL, 0);
    long total = 0;
    unsigned char buf[16384];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        c = crc32(c, buf, static_cast<uInt>(n));
        total += static_cast<long>(n);
    }
    bool ok = !std::ferror(f);
    std::fclose(f);
    *crc = c;
    *size = total;
    return ok;
}

bool copy_changed(const zfile_t *z)
{
    uLong crc;
    long size;
    return !file_digest(z->tmp_name, &crc, &size) || crc != z->unpacked_crc || size != z->unpacked_size;
}

/* "game.d64.gz" -> "game.d64". */
std::string without_packing_suffix(std::string name)
{
    for (const char *suffix : { ".gz", ".z", ".bz2" }) {
        if (name.size() > std::strlen(suffix) && ends_with_nocase(name, suffix)) {
            name.resize(name.size() - std::strlen(suffix));
            break;
        }
    }
    return name;
}

/* The name of what the copy of a packed file holds, or null. */
char *member_name_of(const char *name, const unpacked_t &u)
{
    if (u.type == COMPR_ARCHIVE) {
        return lib_stralloc(u.member.c_str());
    }
    if (u.type != COMPR_GZIP && u.type != COMPR_BZIP) {
        return nullptr;
    }
    const char *slash = std::strrchr(name, '/');
    return lib_stralloc(without_packing_suffix(slash != nullptr ? slash + 1 : name).c_str());
}

/* "game.d64.gz" -> "game-unsaved.d64": the packed name without its packing
   suffix, marked before the image's own extension. */
std::string unsaved_name(const std::string &orig, int attempt)
{
    std::string base = without_packing_suffix(orig);
    size_t slash = base.rfind('/');
    size_t dot = base.rfind('.');
    std::string ext;
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)) {
        ext = base.substr(dot);
        base.resize(dot);
    }
    base += "-unsaved";
    if (attempt > 0) {
        base += '-';
        base += std::to_string(attempt + 1);
    }
    return base + ext;
}

/* Byte copy into a new file; the half-written file is removed on failure. */
bool copy_to_new_file(const char *src, const char *dest)
{
    FILE *in = std::fopen(src, "rb");
    if (in == nullptr) {
        return false;
    }
    int fd = ::open(dest, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) {
        std::fclose(in);
        return false;
    }
    bool ok = true;
    unsigned char buf[16384];
    size_t n;
    while (ok && (n = std::fread(buf, 1, sizeof buf, in)) > 0) {
        for (size_t done = 0; ok && done < n;) {
            ssize_t w = ::write(fd, buf + done, n - done);
            ok = w > 0;
            done += ok ? static_cast<size_t>(w) : 0;
        }
    }
    ok = ok && !std::ferror(in);
    std::fclose(in);
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (!ok) {
        int why = errno;
        ::unlink(dest);
        errno = why;
    }
    return ok;
}

/* Moves the copy to dest without replacing anything there. */
bool move_to_new_file(const char *src, const std::string &dest)
{
    if (::link(src, dest.c_str()) == 0) {
        ::unlink(src);
        ::chmod(dest.c_str(), 0644); /* the user's file now, not a private copy */
        return true;
    }
    if (errno != EXDEV && errno != EPERM && errno != ENOTSUP) {
        return false;
    }
    if (!copy_to_new_file(src, dest.c_str())) {
        return false;
    }
    ::unlink(src);
    return true;
}

/* The changes could not be packed back: the copy is kept beside the packed
   file, else in ./.vizo, else where it is; the user is told where. */
void keep_unsaved_copy(zfile_t *z)
{
    std::string kept;
    std::string name_only = z->orig_name;
    size_t slash = name_only.rfind('/');
    if (slash != std::string::npos) {
        name_only = name_only.substr(slash + 1);
    }
    for (int where = 0; where < 2 && kept.empty(); where++) {
        if (where == 1) {
            ioutil_mkdir(".vizo", 0755);
        }
        for (int attempt = 0; attempt < 100; attempt++) {
            std::string dest = where == 0 ? unsaved_name(z->orig_name, attempt)
                                          : ".vizo/" + unsaved_name(name_only, attempt);
            if (move_to_new_file(z->tmp_name, dest)) {
                char *full = nullptr;
                archdep_expand_path(&full, dest.c_str());
                kept = full;
                lib_free(full);
                break;
            }
            if (errno != EEXIST) {
                break;
            }
        }
    }
    if (kept.empty()) {
        kept = z->tmp_name;
    } else {
        lib_free(z->tmp_name);
        z->tmp_name = nullptr;
    }
    log_error(zlog, "Changes to `%s' could not be written back; they are kept in `%s'.", z->orig_name,
              kept.c_str());
    ui_error("Could not save the changes to %s; they are kept in %s.", z->orig_name, kept.c_str());
}

/* Close-time write-back of a copy opened for writing. 0 when there was
   nothing to do or it worked; -1 (the copy kept elsewhere) otherwise. */
int pack_back(zfile_t *z)
{
    if (!z->write_mode || z->tmp_name == nullptr || !copy_changed(z)) {
        return 0;
    }
    if (zfile_compress(z->tmp_name, z->orig_name, z->type) == 0) {
        return 0;
    }
    keep_unsaved_copy(z);
    return -1;
}

} /* namespace */

bool zfile_packed_refusal(int err)
{
    return err == BAD_DATA || err == TOO_LARGE;
}

char *zfile_refusal_cause(const char *name)
{
    if (name == nullptr || last_refusal.why == 0 || last_refusal.name != absolute_name(name)) {
        return nullptr;
    }
    if (last_refusal.no_copy) {
        return lib_msprintf("Cannot unpack `%s': %s.", name, std::strerror(last_refusal.why));
    }
    if (last_refusal.why == TOO_LARGE) {
        return lib_msprintf("Unpacked file larger than %u MB; refused.", (unsigned int)(MAX_UNPACKED >> 20));
    }
    if (last_refusal.why == BAD_DATA) {
        return lib_msprintf("`%s' is not a valid packed file.", name);
    }
    return nullptr;
}

FILE *zfile_fopen(const char *name, const char *mode)
{
    if (!zinit_done) {
        zlog = log_open("ZFile");
        zfile_list = nullptr;
        zinit_done = 1;
    }
    if (name == nullptr || *name == '\0' || mode == nullptr) {
        return nullptr;
    }
    int write_mode = (std::strchr(mode, 'w') != nullptr || std::strchr(mode, '+') != nullptr);
    if (write_mode && ::access(name, W_OK) != 0) {
        return nullptr;
    }

    const std::string full = absolute_name(name);
    if (last_refusal.name == full) {
        last_refusal = refusal_record();
    }
    unpacked_t u;
    if (try_uncompress(name, write_mode, &u)) {
        if (u.tmp_name == nullptr) {
            /* Packed, and not to be opened: a kind that cannot be written
               back, data that does not unpack, or no room for the copy. */
            if (u.no_copy || zfile_packed_refusal(u.refusal)) {
                last_refusal.name = full;
                last_refusal.why = u.refusal;
                last_refusal.no_copy = u.no_copy;
            }
            if (u.no_copy) {
                log_error(zlog, "Cannot unpack `%s': %s.", name, std::strerror(u.refusal));
            } else if (u.refusal == BAD_DATA) {
                log_message(zlog, "`%s' does not unpack; it is not opened.", name);
            }
            errno = u.refusal;
            return nullptr;
        }
        uLong crc = 0;
        long size = 0;
        if (write_mode && u.trailing) {
            /* Packing back would lose what follows the stream. */
            log_error(zlog, "`%s' has data after its packed stream: it is not opened for writing.", name);
            remove_temporary(u.tmp_name);
            errno = EACCES;
            return nullptr;
        }
        if (write_mode && !file_digest(u.tmp_name, &crc, &size)) {
            remove_temporary(u.tmp_name);
            return nullptr;
        }
        FILE *stream = std::fopen(u.tmp_name, mode);
        if (stream == nullptr) {
            remove_temporary(u.tmp_name);
            return nullptr;
        }
        zfile_list_add(u.tmp_name, name, u.type, write_mode, stream);
        zfile_list->unpacked_crc = crc;
        zfile_list->unpacked_size = size;
        zfile_list->member_name = member_name_of(name, u);
        lib_free(u.tmp_name);
        return stream;
    }

    FILE *stream = std::fopen(name, mode);
    if (stream == nullptr) {
        return nullptr;
    }
    zfile_list_add(nullptr, name, COMPR_NONE, write_mode, stream);
    return stream;
}

int zfile_fclose(FILE *stream)
{
    if (!zinit_done) {
        errno = EBADF;
        return -1;
    }
    zfile_t *z = zfile_of_stream(stream);
    if (z == nullptr) {
        return std::fclose(stream) == 0 ? 0 : -1;
    }
    if (std::fclose(stream) != 0) {
        return -1;
    }
    z->stream = nullptr;
    if (z->tmp_name != nullptr) {
        log_message(zlog, "handle_close: closing `%s' (`%s'), write_mode = %d", z->tmp_name, z->orig_name,
                    z->write_mode);
    }

    int result = 0;
    if (z->tmp_name != nullptr) {
        if (pack_back(z) < 0) {
            result = -1;
        }
        if (z->tmp_name != nullptr && result == 0) {
            remove_or_report(z->tmp_name);
        }
    }
    if (result == 0 && (z->action == ZFILE_REQUEST || z->action == ZFILE_DEL)) {
        remove_or_report(z->orig_name);
    }
    zfile_list_remove(z);
    if (result < 0) {
        errno = EBADF;
    }
    return result;
}

int zfile_close_action(const char *filename, int action, const char *request_str)
{
    char *fullname = nullptr;
    if (filename == nullptr) {
        return -1;
    }
    archdep_expand_path(&fullname, filename);
    for (zfile_t *z = zfile_list; z != nullptr; z = z->next) {
        if (std::strcmp(z->orig_name, fullname) == 0) {
            z->action = static_cast<zfile_action_t>(action);
            util_string_set(&z->request_string, request_str);
            lib_free(fullname);
            return 0;
        }
    }
    lib_free(fullname);
    return -1;
}

/* Copies still open at shut-down are packed back when they were opened for
   writing, and removed; the streams themselves stay with their owners. */
void zfile_shutdown(void)
{
    while (zfile_list != nullptr) {
        zfile_t *z = zfile_list;
        if (z->tmp_name != nullptr) {
            if (z->stream != nullptr) {
                std::fflush(z->stream);
            }
            if (pack_back(z) == 0) {
                ioutil_remove(z->tmp_name);
            }
        }
        zfile_list_remove(z);
    }
}

const char *zfile_member_name(FILE *stream)
{
    const zfile_t *z = zfile_of_stream(stream);
    return z != nullptr ? z->member_name : nullptr;
}

unsigned long zfile_unpacked_limit(void)
{
    return MAX_UNPACKED;
}

int zipcode_read_sector(FILE *zip_fd, int track, int *sector, char *buf)
{
    int trk = std::fgetc(zip_fd);
    int sec = std::fgetc(zip_fd);
    if (trk == EOF || sec == EOF) {
        return -1;
    }
    *sector = sec;
    if ((trk & 0x3f) != track) {
        return -1;
    }
    if (trk & 0x80) {
        int length = std::fgetc(zip_fd);
        int marker = std::fgetc(zip_fd);
        if (length == EOF || marker == EOF) {
            return -1;
        }
        int out = 0;
        int i = 0;
        while (i < length) {
            int c = std::fgetc(zip_fd);
            if (c == EOF) {
                return -1;
            }
            i++;
            if (c != marker) {
                if (out >= 256) {
                    return -1;
                }
                buf[out++] = static_cast<char>(c);
                continue;
            }
            int count = std::fgetc(zip_fd);
            int value = std::fgetc(zip_fd);
            if (count == EOF || value == EOF) {
                return -1;
            }
            i += 2;
            if (out + count > 256) {
                return -1;
            }
            std::memset(buf + out, value, static_cast<size_t>(count));
            out += count;
        }
    } else if (trk & 0x40) {
        int c = std::fgetc(zip_fd);
        if (c == EOF) {
            return -1;
        }
        std::memset(buf, c, 256);
    } else if (std::fread(buf, 1, 256, zip_fd) != 256) {
        return -1;
    }
    return 0;
}
