/*
 * snapshot.cc - the snapshot container: file header, named modules, and
 * little-endian readers and writers that never read past a module's end.
 */
#include "snapshot.h"

#include <cstring>

#include "ioutil.h"
#include "lib.h"
#include "log.h"
#include "vsync.h"
#include "zfile.h"

/* File level */

static int write_padded(FILE *f, const char *s, BYTE pad, int len)
{
    // A null string counts as empty and yields len pad bytes. A longer string is cut at len with
    // no terminator; "ABC" with len 16 gives three characters and 13 pad bytes.
    int n = s ? (int)std::strlen(s) : 0;
    for (int i = 0; i < len; i++) {
        int c = (i < n) ? (BYTE)s[i] : pad;
        if (std::fputc(c, f) == EOF) {
            return -1;
        }
    }
    return 0;
}

/* A stored 16-byte name matches when it starts with name and, unless the
   name fills all 16 bytes, a zero byte follows. */
static bool name_matches(const BYTE *stored, const char *name)
{
    size_t n = std::strlen(name);
    // Rejecting long names first keeps memcmp inside the stored field. snapshot_open passes its
    // machine name through here too, so that buffer must be no shorter than a module name.
    if (n > SNAPSHOT_MODULE_NAME_LEN) {
        return false;
    }
    if (std::memcmp(stored, name, n) != 0) {
        return false;
    }
    return n == SNAPSHOT_MODULE_NAME_LEN || stored[n] == 0;
}

snapshot_t *snapshot_create(const char *filename, BYTE major_version, BYTE minor_version,
                            const char *snapshot_machine_name)
{
    FILE *f = std::fopen(filename, "wb");
    if (f == nullptr) {
        return nullptr;
    }
    if (std::fwrite(SNAPSHOT_MAGIC_STRING, SNAPSHOT_MAGIC_LEN, 1, f) != 1 || std::fputc(major_version, f) == EOF
        || std::fputc(minor_version, f) == EOF
        || write_padded(f, snapshot_machine_name, 0, SNAPSHOT_MACHINE_NAME_LEN) < 0) {
        // A half-written header is useless, so the file is closed and then deleted.
        std::fclose(f);
        ioutil_remove(filename);
        return nullptr;
    }
    snapshot_t *s = (snapshot_t *)lib_malloc(sizeof(snapshot_t));
    s->file = f;
    // Modules start right behind the header; the same offset is recorded when a file is opened for
    // reading.
    s->first_module_offset = std::ftell(f);
    s->write_mode = 1;
    return s;
}

snapshot_t *snapshot_open(const char *filename, BYTE *major_version_return, BYTE *minor_version_return,
                          const char *snapshot_machine_name)
{
    FILE *f = zfile_fopen(filename, "r");
    if (f == nullptr) {
        return nullptr;
    }
    BYTE magic[SNAPSHOT_MAGIC_LEN];
    BYTE name[SNAPSHOT_MACHINE_NAME_LEN];
    int major, minor;
    if (std::fread(magic, SNAPSHOT_MAGIC_LEN, 1, f) != 1
        || std::memcmp(magic, SNAPSHOT_MAGIC_STRING, SNAPSHOT_MAGIC_LEN) != 0 || (major = std::fgetc(f)) == EOF
        || (minor = std::fgetc(f)) == EOF) {
        zfile_fclose(f);
        return nullptr;
    }
    *major_version_return = (BYTE)major;
    *minor_version_return = (BYTE)minor;
    // The version results are already set here, so a caller sees them even when the machine name
    // is then refused.
    if (std::fread(name, SNAPSHOT_MACHINE_NAME_LEN, 1, f) != 1) {
        zfile_fclose(f);
        return nullptr;
    }
    if (!name_matches(name, snapshot_machine_name)) {
        log_error(LOG_PLAIN, "SNAPSHOT: Wrong machine type.");
        zfile_fclose(f);
        return nullptr;
    }
    snapshot_t *s = (snapshot_t *)lib_malloc(sizeof(snapshot_t));
    s->file = f;
    s->first_module_offset = std::ftell(f);
    s->write_mode = 0;
    vsync_suspend_speed_eval();
    return s;
}

int snapshot_close(snapshot_t *s)
{
    int retval;
    // The close call must match the opener: create used fopen, open used zfile_fopen. The handle
    // is freed even when closing fails, so it must not be used again.
    if (s->write_mode) {
        retval = std::fclose(s->file) == EOF ? -1 : 0;
    } else {
        retval = zfile_fclose(s->file) == EOF ? -1 : 0;
    }
    lib_free(s);
    return retval;
}

/* Module level */

snapshot_module_t *snapshot_module_create(snapshot_t *s, const char *name, BYTE major_version,
                                          BYTE minor_version)
{
    // The module begins at the current file position, so the previous module must be closed before
    // a new one is created.
    long offset = std::ftell(s->file);
    if (offset < 0) {
        return nullptr;
    }
    if (write_padded(s->file, name, 0, SNAPSHOT_MODULE_NAME_LEN) < 0 || std::fputc(major_version, s->file) == EOF
        || std::fputc(minor_version, s->file) == EOF) {
        return nullptr;
    }
    long size_offset = std::ftell(s->file);
    // The size is unknown until the module is finished. Four zero bytes hold its place, and
    // snapshot_module_close overwrites them at size_offset.
    static const BYTE zero[4] = {0, 0, 0, 0};
    if (size_offset < 0 || std::fwrite(zero, 4, 1, s->file) != 1) {
        return nullptr;
    }
    snapshot_module_t *m = (snapshot_module_t *)lib_malloc(sizeof(snapshot_module_t));
    m->file = s->file;
    m->write_mode = 1;
    // The size includes the header, so offset + size is the end of the module.
    m->size = SNAPSHOT_MODULE_HEADER_SIZE;
    m->offset = offset;
    m->size_offset = size_offset;
    return m;
}

static int read_dword_raw(FILE *f, DWORD *dw)
{
    // Used for the size field in a module header, where no module exists yet to bound the read.
    // The bytes 20 01 00 00 (hex) give 0x120.
    BYTE b[4];
    if (std::fread(b, 4, 1, f) != 1) {
        return -1;
    }
    *dw = (DWORD)b[0] | ((DWORD)b[1] << 8) | ((DWORD)b[2] << 16) | ((DWORD)b[3] << 24);
    return 0;
}

snapshot_module_t *snapshot_module_open(snapshot_t *s, const char *name, BYTE *major_version_return,
                                        BYTE *minor_version_return)
{
    FILE *f = s->file;
    // Each search starts at the first module, so modules can be opened in an order other than the
    // one they were written in. If a name occurs twice, the first one is found.
    if (std::fseek(f, s->first_module_offset, SEEK_SET) < 0) {
        return nullptr;
    }
    long offset = s->first_module_offset;
    for (;;) {
        BYTE stored[SNAPSHOT_MODULE_NAME_LEN];
        int major, minor;
        DWORD size;
        if (std::fread(stored, SNAPSHOT_MODULE_NAME_LEN, 1, f) != 1 || (major = std::fgetc(f)) == EOF
            || (minor = std::fgetc(f)) == EOF) {
            break;
        }
        *major_version_return = (BYTE)major;
        *minor_version_return = (BYTE)minor;
        if (read_dword_raw(f, &size) < 0 || size < SNAPSHOT_MODULE_HEADER_SIZE) {
            break; /* a size below the header would revisit this header */
        }
        if (name_matches(stored, name)) {
            /* A size past the end of the file counts only what is there:
               readers bound their allocations by what the module holds. */
            long body = std::ftell(f);
            // Seeking to the end measures the file; the second seek returns to the body, where the
            // caller's first read must start.
            if (body < 0 || std::fseek(f, 0, SEEK_END) < 0) {
                break;
            }
            long end = std::ftell(f);
            if (end < 0 || std::fseek(f, body, SEEK_SET) < 0) {
                break;
            }
            // For a module at 100 that claims 500 bytes in a file of 300, the size becomes 200,
            // and room_for then refuses reads beyond that.
            if ((unsigned long)(end - offset) < size) {
                size = (DWORD)(end - offset);
            }
            snapshot_module_t *m = (snapshot_module_t *)lib_malloc(sizeof(snapshot_module_t));
            m->file = f;
            m->write_mode = 0;
            m->size = size;
            m->offset = offset;
            m->size_offset = offset + SNAPSHOT_MODULE_NAME_LEN + 2;
            return m;
        }
        // The stored size leads to the next header. A seek past the end may succeed, but the next
        // read then fails and ends the loop.
        offset += (long)size;
        if (std::fseek(f, offset, SEEK_SET) < 0) {
            break;
        }
    }
    std::fseek(f, s->first_module_offset, SEEK_SET);
    return nullptr;
}

int snapshot_module_close(snapshot_module_t *m)
{
    if (m->write_mode) {
        BYTE b[4] = {(BYTE)m->size, (BYTE)(m->size >> 8), (BYTE)(m->size >> 16), (BYTE)(m->size >> 24)};
        // Writing the size leaves the position just behind the size field, inside the module. The
        // seek below moves it to the module's end: offset 100 and size 32 give 132, where the next
        // module is created.
        if (std::fseek(m->file, m->size_offset, SEEK_SET) < 0 || std::fwrite(b, 4, 1, m->file) != 1) {
            return -1;
        }
    }
    if (std::fseek(m->file, m->offset + (long)m->size, SEEK_SET) < 0) {
        return -1;
    }
    lib_free(m);
    return 0;
}

/* Writers */

static int write_bytes(snapshot_module_t *m, const BYTE *b, size_t n)
{
    // fwrite returns 0 for a zero-length item, which the test below would take for an error.
    if (n == 0) {
        return 0;
    }
    if (std::fwrite(b, n, 1, m->file) != 1) {
        return -1;
    }
    // The size grows only after a successful write. Data written to the file without passing here
    // must be counted separately, as the padded string writer does.
    m->size += (DWORD)n;
    return 0;
}

int snapshot_module_write_byte(snapshot_module_t *m, BYTE b)
{
    return write_bytes(m, &b, 1);
}

int snapshot_module_write_word(snapshot_module_t *m, WORD w)
{
    BYTE b[2] = {(BYTE)w, (BYTE)(w >> 8)};
    return write_bytes(m, b, 2);
}

int snapshot_module_write_dword(snapshot_module_t *m, DWORD dw)
{
    BYTE b[4] = {(BYTE)dw, (BYTE)(dw >> 8), (BYTE)(dw >> 16), (BYTE)(dw >> 24)};
    return write_bytes(m, b, 4);
}

int snapshot_module_write_padded_string(snapshot_module_t *m, const char *s, BYTE pad_char, int len)
{
    if (len <= 0) {
        return 0;
    }
    if (write_padded(m->file, s, pad_char, len) < 0) {
        return -1;
    }
    m->size += (DWORD)len;
    return 0;
}

int snapshot_module_write_byte_array(snapshot_module_t *m, const BYTE *b, unsigned int num)
{
    return write_bytes(m, b, num);
}

int snapshot_module_write_word_array(snapshot_module_t *m, const WORD *w, unsigned int num)
{
    // Elements go out one at a time so that the file stays little-endian whatever the host's byte
    // order.
    for (unsigned int i = 0; i < num; i++) {
        if (snapshot_module_write_word(m, w[i]) < 0) {
            return -1;
        }
    }
    return 0;
}

int snapshot_module_write_dword_array(snapshot_module_t *m, const DWORD *dw, unsigned int num)
{
    for (unsigned int i = 0; i < num; i++) {
        if (snapshot_module_write_dword(m, dw[i]) < 0) {
            return -1;
        }
    }
    return 0;
}

int snapshot_module_write_string(snapshot_module_t *m, const char *s)
{
    // Null is stored as length 0, while an empty string has length 1 for its terminator, so the
    // reader can tell them apart. "abc" is stored as 04 00, the three letters and a zero byte.
    if (s == nullptr) {
        return snapshot_module_write_word(m, 0);
    }
    size_t len = std::strlen(s) + 1;
    // The length must fit the 16-bit prefix; 65536 would wrap to 0 and read back as null. The
    // longest text is therefore 65534 characters.
    if (len > 0xffff) {
        return -1;
    }
    if (snapshot_module_write_word(m, (WORD)len) < 0) {
        return -1;
    }
    return write_bytes(m, (const BYTE *)s, len);
}

/* Readers */

/* 1 when n more bytes lie within the module. */
static bool room_for(snapshot_module_t *m, unsigned long n)
{
    // The shared file position serves as the read cursor, so another seek on this file while a
    // module is open would disturb its reads. With offset 100 and size 32, two bytes at 130 fit
    // but three do not.
    long pos = std::ftell(m->file);
    if (pos < 0) {
        return false;
    }
    return (unsigned long)pos + n <= (unsigned long)m->offset + m->size;
}

static int read_bytes(snapshot_module_t *m, BYTE *b, size_t n)
{
    // A request that does not fit fails before anything is read, leaving both the buffer and the
    // position unchanged.
    if (!room_for(m, n)) {
        return -1;
    }
    if (n && std::fread(b, n, 1, m->file) != 1) {
        return -1;
    }
    return 0;
}

int snapshot_module_read_byte(snapshot_module_t *m, BYTE *b_return)
{
    // The value passes through a local, so *b_return keeps its old contents on failure. The other
    // single-value readers work the same way.
    BYTE b;
    if (read_bytes(m, &b, 1) < 0) {
        return -1;
    }
    *b_return = b;
    return 0;
}

int snapshot_module_read_byte_into_int(snapshot_module_t *m, int *value_return)
{
    BYTE b;
    if (snapshot_module_read_byte(m, &b) < 0) {
        return -1;
    }
    *value_return = b;
    return 0;
}

int snapshot_module_read_word(snapshot_module_t *m, WORD *w_return)
{
    BYTE b[2];
    if (read_bytes(m, b, 2) < 0) {
        return -1;
    }
    *w_return = (WORD)(b[0] | (b[1] << 8));
    return 0;
}

int snapshot_module_read_word_into_int(snapshot_module_t *m, int *value_return)
{
    WORD w;
    if (snapshot_module_read_word(m, &w) < 0) {
        return -1;
    }
    *value_return = w;
    return 0;
}

int snapshot_module_read_dword(snapshot_module_t *m, DWORD *dw_return)
{
    BYTE b[4];
    if (read_bytes(m, b, 4) < 0) {
        return -1;
    }
    *dw_return = (DWORD)b[0] | ((DWORD)b[1] << 8) | ((DWORD)b[2] << 16) | ((DWORD)b[3] << 24);
    return 0;
}

int snapshot_module_read_dword_into_uint(snapshot_module_t *m, unsigned int *value_return)
{
    DWORD dw;
    if (snapshot_module_read_dword(m, &dw) < 0) {
        return -1;
    }
    *value_return = dw;
    return 0;
}

int snapshot_module_read_dword_into_int(snapshot_module_t *m, int *value_return)
{
    DWORD dw;
    if (snapshot_module_read_dword(m, &dw) < 0) {
        // Values from 0x80000000 up become negative, so an int written as a DWORD comes back with
        // its sign: 0xffffffff reads as -1.
        return -1;
    }
    *value_return = (int)dw;
    return 0;
}

int snapshot_module_read_dword_into_ulong(snapshot_module_t *m, unsigned long *value_return)
{
    DWORD dw;
    if (snapshot_module_read_dword(m, &dw) < 0) {
        return -1;
    }
    *value_return = dw;
    return 0;
}

int snapshot_module_read_byte_array(snapshot_module_t *m, BYTE *b_return, unsigned int num)
{
    return read_bytes(m, b_return, num);
}

int snapshot_module_read_word_array(snapshot_module_t *m, WORD *w_return, unsigned int num)
{
    // Checking the whole array first means a module that is too short fails before any element is
    // stored. The dword version does the same with four bytes each.
    if (!room_for(m, 2ul * num)) {
        return -1;
    }
    for (unsigned int i = 0; i < num; i++) {
        if (snapshot_module_read_word(m, &w_return[i]) < 0) {
            return -1;
        }
    }
    return 0;
}

int snapshot_module_read_dword_array(snapshot_module_t *m, DWORD *dw_return, unsigned int num)
{
    if (!room_for(m, 4ul * num)) {
        return -1;
    }
    for (unsigned int i = 0; i < num; i++) {
        if (snapshot_module_read_dword(m, &dw_return[i]) < 0) {
            return -1;
        }
    }
    return 0;
}

int snapshot_module_read_string(snapshot_module_t *m, char **s)
{
    // The old string is released first, so *s must hold a pointer lib_free accepts, never an
    // uninitialised one. From here on *s is either null or a terminated string, on failure too.
    lib_free(*s);
    *s = nullptr;
    WORD len;
    if (snapshot_module_read_word(m, &len) < 0) {
        return -1;
    }
    if (len == 0) {
        return 0;
    }
    // Testing the length before allocating keeps a damaged prefix from requesting memory for data
    // the module does not hold.
    if (!room_for(m, len)) {
        return -1;
    }
    char *str = (char *)lib_malloc(len);
    if (std::fread(str, len, 1, m->file) != 1) {
        str[0] = 0;
        *s = str;
        return -1;
    }
    // The last byte is forced to zero because the file may lack the terminator: length 4 with the
    // bytes "abcd" yields "abc".
    str[len - 1] = 0;
    *s = str;
    return 0;
}

int snapshot_module_check_major(BYTE major, BYTE minor, BYTE our_major, BYTE our_minor)
{
    // Only the major version decides: with our version at 1.2, a stored 1.5 is accepted and 2.0 is
    // refused. The minor numbers serve just the log text.
    if (major == our_major) {
        return 0;
    }
    log_error(LOG_PLAIN, "Snapshot module version (%d.%d) newer than %d.%d.", major, minor, our_major, our_minor);
    return -1;
}
