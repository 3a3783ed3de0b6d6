/*
 * util.cc - string, buffer, byte-order and host-file helpers.
 */
#include "util.h"

#include <cctype>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include <sys/types.h>

#include "cmdline.h"
#include "ioutil.h"
#include "lib.h"
#include "log.h"
#include "resources.h"

// String, byte-order, checksum and host-file helpers, followed by a path search and the storage
// behind one debug setting. The string builders assemble their text in a std::string or a
// lib_malloc block and hand the caller a block to be released with lib_free, while the line and
// extension finders return pointers into the text they were given. Functions that take a char **
// replace the caller's block, so older copies of that pointer go stale. File helpers open, use and
// close their own stream unless they are passed a FILE *. Multi-byte values pass through the
// buffer converters, which keeps the stored format independent of the host.
char *util_concat(const char *s, ...)
{
    std::string out = s;
    va_list ap;
    va_start(ap, s);
    // At most 127 strings after s are taken. The list must end in a null pointer, since that is
    // what stops the reading of arguments before the limit.
    for (int i = 0; i < 127; i++) {
        const char *p = va_arg(ap, const char *);
        if (p == nullptr) {
            break;
        }
        out += p;
    }
    va_end(ap);
    return lib_stralloc(out.c_str());
}

void util_addline(char **list, const char *line)
{
    // The new text is built before the old block is freed, because *list is itself one of the
    // inputs.
    char *res = util_concat(*list, line, nullptr);
    lib_free(*list);
    *list = res;
}

// Takes ownership of line: it is freed once its text has been copied into the list, so the caller
// must not use it afterwards.
void util_addline_free(char **list, char *line)
{
    util_addline(list, line);
    lib_free(line);
}

// Appends src_size bytes and returns the buffer, which may have moved, so the caller must store
// the result in place of its old pointer. *buf_size counts the bytes in use and *max_buf_size the
// bytes allocated; both are updated here.
BYTE *util_bufcat(BYTE *buf, int *buf_size, size_t *max_buf_size, const BYTE *src, int src_size)
{
    size_t need = static_cast<size_t>(*buf_size) + static_cast<size_t>(src_size);
    if (need > *max_buf_size) {
        // Rounds up to a multiple of 4096 that is strictly larger than the need: 5000 bytes give
        // (1 + 1) * 4096 = 8192, and exactly 4096 also give 8192. Small appends therefore seldom
        // reallocate.
        size_t grown = (need / 4096 + 1) * 4096;
        buf = static_cast<BYTE *>(lib_realloc(buf, grown));
        *max_buf_size = grown;
    }
    std::memcpy(buf + *buf_size, src, static_cast<size_t>(src_size));
    *buf_size += src_size;
    return buf;
}

// Trims blanks at both ends in place; blanks inside the text and other white space such as tabs
// stay. For "  ab " start skips 2 characters, len drops from 3 to 2 and "ab" moves to the front.
void util_remove_spaces(char *s)
{
    char *start = s;
    while (*start == ' ') {
        start++;
    }
    size_t len = std::strlen(start);
    while (len > 0 && start[len - 1] == ' ') {
        len--;
    }
    // Source and destination overlap when leading blanks were skipped, so memmove is required here
    // rather than memcpy.
    std::memmove(s, start, len);
    s[len] = '\0';
}

// Replaces every occurrence from left to right and returns a new string. The search resumes behind
// the matched text in the source, so a replacement that contains the pattern is not expanded
// again.
char *util_subst(const char *s, const char *string, const char *replacement)
{
    std::string out;
    size_t plen = std::strlen(string);
    const char *p = s;
    for (;;) {
        // strstr finds an empty pattern at once and p would then never advance, so an empty
        // pattern counts as no hit and the text is copied unchanged.
        const char *hit = plen > 0 ? std::strstr(p, string) : nullptr;
        if (hit == nullptr) {
            out += p;
            break;
        }
        out.append(p, static_cast<size_t>(hit - p));
        out += replacement;
        p = hit + plen;
    }
    return lib_stralloc(out.c_str());
}

// Makes *str a private copy of new_value, where null releases the string. The result is -1 when
// both hold the same text and nothing was done, otherwise 0; it signals "unchanged" rather than a
// failure.
int util_string_set(char **str, const char *new_value)
{
    if (*str == nullptr) {
        if (new_value != nullptr) {
            *str = lib_stralloc(new_value);
        }
        return 0;
    }
    if (new_value == nullptr) {
        lib_free(*str);
        *str = nullptr;
        return 0;
    }
    if (std::strcmp(*str, new_value) == 0) {
        return -1;
    }
    size_t len = std::strlen(new_value);
    *str = static_cast<char *>(lib_realloc(*str, len + 1));
    std::memcpy(*str, new_value, len + 1);
    return 0;
}

// Returns 0 for a string with at least one character and -1 for null or empty, so callers test for
// a result below 0.
int util_check_null_string(const char *string)
{
    return (string != nullptr && *string != '\0') ? 0 : -1;
}

namespace {

// Value of one digit character, or -1 if it does not belong to the base. Letters count in either
// case for bases above 10: in base 16 the upper bound is 'A' + 6, so 'f' gives 15 and 'g' gives
// -1.
int digit_value(int c, int base)
{
    int v;
    if (c >= '0' && c <= '9') {
        v = c - '0';
        return v; /* decimal digits are accepted in any base */
    }
    c = std::toupper(c);
    if (base > 10 && c >= 'A' && c < 'A' + (base - 10)) {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

// Parses an integer and, if endptr is given, reports the first character not used. On failure the
// result is -1 and neither *result nor *endptr is written.
int util_string_to_long(const char *str, const char **endptr, int base, long *result)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(str);
    if (!(std::isdigit(*p) || std::isspace(*p) || *p == '+' || *p == '-'
          || (base > 10 && digit_value(*p, base) >= 10))) {
        return -1;
    }
    int sign = 1;
    if (*p == '+' || *p == '-') {
        sign = *p == '-' ? -1 : 1;
        p++;
    }
    while (std::isspace(*p)) {
        p++;
    }
    // Digits accumulate modulo 2^32 and the sum is then read as a signed 32-bit number. Large
    // values wrap instead of failing: "ffffffff" in base 16 yields -1.
    DWORD value = 0;
    bool any = false;
    for (int d; (d = digit_value(*p, base)) >= 0; p++) {
        value = value * static_cast<DWORD>(base) + static_cast<DWORD>(d);
        any = true;
    }
    // A sign or blanks without a digit behind them are not a number.
    if (!any) {
        return -1;
    }
    if (endptr != nullptr) {
        *endptr = reinterpret_cast<const char *>(p);
    }
    *result = sign * static_cast<long>(static_cast<SDWORD>(value));
    return 0;
}

// Returns the start of the following line, or pos itself if no newline follows. A loop over lines
// has to stop when the pointer no longer moves.
char *util_find_next_line(const char *pos)
{
    const char *nl = std::strchr(pos, '\n');
    return const_cast<char *>(nl != nullptr ? nl + 1 : pos);
}

char *util_find_prev_line(const char *text, const char *pos)
{
    const char *p;
    if (pos - text <= 2) {
        return const_cast<char *>(text);
    }
    // With pos at the start of a line, pos - 1 is the newline that ends the previous one, so the
    // search begins before it. In "ab\ncd\nef" with pos at 'e' (index 6) it runs from index 4 back
    // to the newline at 2 and returns index 3.
    for (p = pos - 2; p != text; p--) {
        if (*p == '\n') {
            break;
        }
    }
    if (*p == '\n') {
        p++;
    }
    return const_cast<char *>(p);
}

// The result points into filename behind its last dot and must not be freed; it is null when there
// is no dot.
char *util_get_extension(const char *filename)
{
    const char *s = std::strrchr(filename, '.');
    return s != nullptr ? const_cast<char *>(s + 1) : nullptr;
}

namespace {

// Decides for both extension functions whether something has to be appended. The comparison
// ignores case, and an empty extension asks for nothing.
bool needs_extension(const char *name, const char *extension)
{
    size_t nlen = std::strlen(name);
    size_t elen = std::strlen(extension);
    if (elen == 0) {
        return false;
    }
    if (nlen > elen + 1 && strcasecmp(name + nlen - elen, extension) == 0) {
        return false;
    }
    return true;
}

} // namespace

void util_add_extension(char **name, const char *extension)
{
    if (!needs_extension(*name, extension)) {
        return;
    }
    char *res = util_concat(*name, ".", extension, nullptr);
    lib_free(*name);
    *name = res;
}

char *util_add_extension_const(const char *filename, const char *extension)
{
    char *s = lib_stralloc(filename);
    util_add_extension(&s, extension);
    return s;
}

// Appends in place, so name must be a buffer of at least maxpath bytes. If the result would not
// fit, name stays as it was and no error is reported.
void util_add_extension_maxpath(char *name, const char *extension, unsigned int maxpath)
{
    if (!needs_extension(name, extension)) {
        return;
    }
    // The 2 stands for the dot and the terminating zero: an 8-character name with a 3-character
    // extension needs 13 bytes.
    if (std::strlen(name) + std::strlen(extension) + 2 > maxpath) {
        return;
    }
    std::strcat(name, ".");
    std::strcat(name, extension);
}

// Splits at the last slash, which goes into neither part: "a/b/c" gives "a/b" and "c". Without a
// slash the directory is null, whereas "/c" gives an empty directory string. Either output pointer
// may be null if that part is not wanted, and the parts returned are new strings.
void util_fname_split(const char *path, char **directory_return, char **name_return)
{
    if (path == nullptr) {
        if (directory_return != nullptr) {
            *directory_return = nullptr;
        }
        if (name_return != nullptr) {
            *name_return = nullptr;
        }
        return;
    }
    const char *p = std::strrchr(path, '/');
    if (directory_return != nullptr) {
        if (p == nullptr) {
            *directory_return = nullptr;
        } else {
            size_t len = static_cast<size_t>(p - path);
            *directory_return = static_cast<char *>(lib_malloc(len + 1));
            std::memcpy(*directory_return, path, len);
            (*directory_return)[len] = '\0';
        }
    }
    if (name_return != nullptr) {
        *name_return = lib_stralloc(p == nullptr ? path : p + 1);
    }
}

void util_dword_to_le_buf(BYTE *buf, DWORD data)
{
    buf[0] = static_cast<BYTE>(data);
    buf[1] = static_cast<BYTE>(data >> 8);
    buf[2] = static_cast<BYTE>(data >> 16);
    buf[3] = static_cast<BYTE>(data >> 24);
}

void util_dword_to_be_buf(BYTE *buf, DWORD data)
{
    buf[3] = static_cast<BYTE>(data);
    buf[2] = static_cast<BYTE>(data >> 8);
    buf[1] = static_cast<BYTE>(data >> 16);
    buf[0] = static_cast<BYTE>(data >> 24);
}

void util_int_to_le_buf4(BYTE *buf, int data)
{
    util_dword_to_le_buf(buf, static_cast<DWORD>(data));
}

void util_int_to_be_buf4(BYTE *buf, int data)
{
    util_dword_to_be_buf(buf, static_cast<DWORD>(data));
}

DWORD util_le_buf_to_dword(const BYTE *buf)
{
    // Each byte is widened before shifting. As a plain int, a top byte of 0x80 or more shifted by
    // 24 would run into the sign bit.
    return static_cast<DWORD>(buf[0]) | static_cast<DWORD>(buf[1]) << 8 | static_cast<DWORD>(buf[2]) << 16
           | static_cast<DWORD>(buf[3]) << 24;
}

DWORD util_be_buf_to_dword(const BYTE *buf)
{
    return static_cast<DWORD>(buf[3]) | static_cast<DWORD>(buf[2]) << 8 | static_cast<DWORD>(buf[1]) << 16
           | static_cast<DWORD>(buf[0]) << 24;
}

int util_le_buf4_to_int(const BYTE *buf)
{
    return static_cast<int>(util_le_buf_to_dword(buf));
}

int util_be_buf4_to_int(const BYTE *buf)
{
    return static_cast<int>(util_be_buf_to_dword(buf));
}

void util_word_to_le_buf(BYTE *buf, WORD data)
{
    buf[0] = static_cast<BYTE>(data);
    buf[1] = static_cast<BYTE>(data >> 8);
}

void util_word_to_be_buf(BYTE *buf, WORD data)
{
    buf[1] = static_cast<BYTE>(data);
    buf[0] = static_cast<BYTE>(data >> 8);
}

WORD util_le_buf_to_word(const BYTE *buf)
{
    return static_cast<WORD>(buf[0] | buf[1] << 8);
}

// Stores num values in little-endian order whatever the host's own order is. Returns 0 on success
// and -1 on a failed write.
int util_dword_write(FILE *fd, const DWORD *buf, size_t num)
{
    std::vector<BYTE> bytes(num * 4);
    for (size_t i = 0; i < num; i++) {
        util_dword_to_le_buf(&bytes[i * 4], buf[i]);
    }
    // The whole buffer is written as one item, so a partial write counts as failure. Zero values
    // must bypass fwrite, which returns 0 for an empty item and would look like an error.
    if (num > 0 && std::fwrite(bytes.data(), bytes.size(), 1, fd) < 1) {
        return -1;
    }
    return 0;
}

int util_dword_read(FILE *fd, DWORD *buf, size_t num)
{
    std::vector<BYTE> bytes(num * 4);
    // Decoding starts after the complete block has arrived, so a short read leaves buf untouched.
    if (num > 0 && std::fread(bytes.data(), bytes.size(), 1, fd) < 1) {
        return -1;
    }
    for (size_t i = 0; i < num; i++) {
        buf[i] = util_le_buf_to_dword(&bytes[i * 4]);
    }
    return 0;
}

// Reads a line, trims it and returns its remaining length, or -1 if nothing could be read. A blank
// line gives 0, which is therefore not the end of the file. For "  ab \r\n" the length goes 7, 5,
// 4 and, after the 2 leading blanks, 2.
int util_get_line(char *buf, int bufsize, FILE *f)
{
    if (std::fgets(buf, bufsize, f) == nullptr) {
        return -1;
    }
    size_t len = std::strlen(buf);
    while (len > 0 && (buf[len - 1] == '\n' || buf[len - 1] == '\r')) {
        len--;
    }
    while (len > 0 && buf[len - 1] == ' ') {
        len--;
    }
    // Terminating here, before the leading blanks are counted, makes that scan stop at once on a
    // line of blanks alone.
    buf[len] = '\0';
    size_t lead = 0;
    while (buf[lead] == ' ') {
        lead++;
    }
    std::memmove(buf, buf + lead, len - lead + 1);
    return static_cast<int>(len - lead);
}

int util_file_exists(const char *name)
{
    FILE *f = std::fopen(name, "r");
    if (f == nullptr) {
        return 0;
    }
    std::fclose(f);
    return 1;
}

uint64_t util_file_length(FILE *fd)
{
    off_t off = ftello(fd);
    if (off < 0 || fseeko(fd, 0, SEEK_END) != 0) {
        return 0;
    }
    off_t len = ftello(fd);
    // Puts the read position back where the caller had it; measuring has moved it to the end.
    fseeko(fd, off, SEEK_SET);
    return len < 0 ? 0 : static_cast<uint64_t>(len);
}

int util_file_load(const char *name, BYTE *dest, size_t size, unsigned int load_flag)
{
    if (util_check_null_string(name) < 0) {
        log_error(LOG_DISCARD, "No file name given for load_file().");
        return -1;
    }
    FILE *fd = std::fopen(name, "rb");
    if (fd == nullptr) {
        return -1;
    }
    uint64_t length = util_file_length(fd);
    if ((load_flag & LOAD_FLAG_SKIP_ADDRESS) && (length & 2)) {
        std::fseek(fd, 2, SEEK_SET);
        length -= 2;
    }
    // Without LOAD_FLAG_REPEAT the file must fill dest exactly. With it a shorter file is accepted
    // too, but a longer or an empty one is refused in both cases.
    if (length > size || (length != size && !(load_flag & LOAD_FLAG_REPEAT)) || size == 0 || length == 0) {
        std::fclose(fd);
        return -1;
    }
    size_t n = static_cast<size_t>(length);
    if (std::fread(dest, n, 1, fd) < 1) {
        std::fclose(fd);
        return -1;
    }
    std::fclose(fd);
    if (load_flag & LOAD_FLAG_REPEAT) {
        // Fills dest with further whole copies: n = 4096 and size = 16384 copy to 4096, 8192 and
        // 12288. A remainder shorter than n is not written.
        for (size_t at = n; at + n <= size; at += n) {
            std::memcpy(dest + at, dest, n);
        }
    }
    return 0;
}

int util_file_save(const char *name, const BYTE *src, int size)
{
    if (util_check_null_string(name) < 0) {
        log_error(LOG_DISCARD, "No file name given for save_file().");
        return -1;
    }
    FILE *fd = std::fopen(name, "wb");
    if (fd == nullptr) {
        return -1;
    }
    bool ok = size == 0 || std::fwrite(src, static_cast<size_t>(size), 1, fd) == 1;
    // Buffered data may reach the disk no earlier than at fclose, so an error there also means
    // that the file was not saved.
    if (std::fclose(fd) != 0) {
        ok = false;
    }
    return ok ? 0 : -1;
}

int util_check_filename_access(const char *filename)
{
    FILE *f = std::fopen(filename, "rb");
    if (f != nullptr) {
        std::fclose(f);
        return 0;
    }
    f = std::fopen(filename, "wb");
    if (f != nullptr) {
        std::fclose(f);
        ioutil_remove(filename);
        return 0;
    }
    return -1;
}

namespace {

// Builds the 256-entry table on first use and keeps it. Entry i is the effect of shifting byte i
// through the CRC one bit at a time, which lets crc32_update handle a whole byte per step.
const DWORD *crc32_table(void)
{
    static DWORD table[256];
    static bool built = false;
    if (!built) {
        for (DWORD i = 0; i < 256; i++) {
            DWORD c = i;
            for (int k = 0; k < 8; k++) {
                // The polynomial is in reflected form, so bits leave at the low end and the
                // register shifts right.
                c = (c & 1) ? (c >> 1) ^ 0xedb88320u : c >> 1;
            }
            table[i] = c;
        }
        built = true;
    }
    return table;
}

// Advances a running CRC without the initial value or the final inversion. Those belong to the
// callers, which is how crc32_file can feed its data in several blocks.
DWORD crc32_update(DWORD crc, const BYTE *buf, size_t len)
{
    const DWORD *t = crc32_table();
    for (size_t i = 0; i < len; i++) {
        crc = t[(crc ^ buf[i]) & 0xff] ^ (crc >> 8);
    }
    return crc;
}

} // namespace

DWORD crc32_buf(const char *buffer, unsigned int len)
{
    if (len == 0) {
        return 0;
    }
    return ~crc32_update(0xffffffffu, reinterpret_cast<const BYTE *>(buffer), len);
}

// Gives the same value as crc32_buf on the whole contents. A missing name, an unreadable file and
// an empty file all give 0, so 0 does not tell them apart.
DWORD crc32_file(const char *filename)
{
    if (util_check_null_string(filename) < 0) {
        return 0;
    }
    FILE *fd = std::fopen(filename, "rb");
    if (fd == nullptr) {
        return 0;
    }
    DWORD crc = 0xffffffffu;
    size_t total = 0;
    BYTE buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, fd)) > 0) {
        crc = crc32_update(crc, buf, n);
        total += n;
    }
    // The error state must be fetched before fclose, after which the stream may no longer be used.
    bool err = std::ferror(fd) != 0;
    std::fclose(fd);
    if (err || total == 0) {
        return 0;
    }
    return ~crc;
}

// Returns a new string or null. A name containing a slash is only rewritten, not looked up, so
// mode plays no part and the file need not exist; names without one must pass ioutil_access.
char *findpath(const char *cmd, const char *syspath, int mode)
{
    const unsigned int maxpath = ioutil_maxpathlen();

    if (std::strchr(cmd, '/') != nullptr) {
        std::string path;
        if (cmd[0] != '/') {
            std::vector<char> cwd(maxpath - 128);
            if (ioutil_getcwd(cwd.data(), static_cast<int>(cwd.size())) == nullptr) {
                return nullptr;
            }
            path = cwd.data();
            if (path.size() + std::strlen(cmd) >= maxpath - 5) {
                return nullptr;
            }
            if (path.empty() || path.back() != '/') {
                path += '/';
            }
        }
        /* Copy cmd: "//" collapses, "./" drops, "../" removes one segment
           (never above the root). */
        const char *p = cmd;
        // With "/home/u" as the current directory, "../x//./y" goes through "/home/u/", "/home/"
        // and "/home/x/" to "/home/x/y".
        while (*p != '\0') {
            if (*p == '/') {
                if (path.empty() || path.back() != '/') {
                    path += '/';
                }
                p++;
                continue;
            }
            bool at_segment_start = path.empty() || path.back() == '/';
            if (at_segment_start && p[0] == '.' && p[1] == '/') {
                p += 2;
                continue;
            }
            if (at_segment_start && p[0] == '.' && p[1] == '.' && p[2] == '/') {
                p += 3;
                // A path of length 1 is the root and stays. Otherwise the trailing slash goes
                // first, so that rfind finds the slash before the last segment: "/a/b/" becomes
                // "/a/b" and then "/a/".
                if (path.size() > 1) {
                    path.pop_back();
                    size_t slash = path.rfind('/');
                    path.erase(slash == std::string::npos ? 0 : slash + 1);
                }
                continue;
            }
            path += *p++;
        }
        return lib_stralloc(path.c_str());
    }

    if (syspath == nullptr) {
        return nullptr;
    }
    size_t cmdlen = std::strlen(cmd);
    const char *s = syspath;
    for (;;) {
        const char *colon = std::strchr(s, ':');
        size_t len = colon != nullptr ? static_cast<size_t>(colon - s) : std::strlen(s);
        // A directory whose combined path would be too long is passed over and the search
        // continues with the next one. The first candidate that passes the access test wins.
        if (len + cmdlen + 1 < maxpath - 5) {
            std::string cand(s, len);
            if (cand.empty() || cand.back() != '/') {
                cand += '/';
            }
            cand += cmd;
            for (char &c : cand) {
                if (c == '\\') {
                    c = '/';
                }
            }
            if (ioutil_access(cand.c_str(), mode) == 0) {
                return lib_stralloc(cand.c_str());
            }
        }
        if (colon == nullptr) {
            break;
        }
        s = colon + 1;
    }
    return nullptr;
}

debug_t debug;

namespace {

// Accepts any integer as it stands and reports success.
int set_do_core_dumps(int val, void *param)
{
    (void)param;
    debug.do_core_dumps = val;
    return 0;
}

const resource_int_t debug_resources_int[] = {
    { "DoCoreDump", 0, RES_EVENT_NO, nullptr, &debug.do_core_dumps, set_do_core_dumps, nullptr },
    RESOURCE_INT_LIST_END
};

const cmdline_option_t debug_cmdline_options[] = {
    CMDLINE_LIST_END
};

unsigned int debug_cycles_per_line;
unsigned int debug_lines_per_frame;

} // namespace

int debug_resources_init(void)
{
    return resources_register_int(debug_resources_int);
}

int debug_cmdline_options_init(void)
{
    return cmdline_register_options(debug_cmdline_options);
}

void debug_set_machine_parameter(unsigned int cycles, unsigned int lines)
{
    debug_cycles_per_line = cycles;
    debug_lines_per_frame = lines;
}
