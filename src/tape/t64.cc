/*
 * t64.cc - T64 archives: 64-byte header, 32-byte directory entries, data.
 */
#include "tape/t64.h"

#include <cstring>

#include "lib.h"
#include "log.h"
#include "zfile.h"

namespace {

// Reads files out of a T64 archive. t64_open checks the header and loads the whole directory into
// memory, a seek call then selects a record, and t64_read delivers that record's data in pieces
// from the one open stream. The selected record and the offset within it are kept in the t64_t, so
// reading needs a seek first. t64_close ends the use of the image and frees it.
const char *const t64_magics[] = {"C64 tape image file", "C64S tape file", "C64S tape image file"};

// Compares only as many bytes as each known text has, so whatever follows it in the 32-byte field
// does not matter.
bool known_magic(const BYTE *magic)
{
    for (const char *m : t64_magics) {
        if (std::memcmp(magic, m, std::strlen(m)) == 0) {
            return true;
        }
    }
    return false;
}

WORD le16(const BYTE *p)
{
    // Low byte first: 0x01 0x08 gives 0x0801.
    return (WORD)(p[0] | (p[1] << 8));
}

DWORD le32(const BYTE *p)
{
    // Each byte is widened before shifting, because a top byte of 0x80 or more shifted by 24 would
    // not fit a signed int.
    return (DWORD)p[0] | ((DWORD)p[1] << 8) | ((DWORD)p[2] << 16) | ((DWORD)p[3] << 24);
}

bool read_header(t64_t *t64)
{
    BYTE h[T64_HDR_SIZE];
    if (std::fread(h, T64_HDR_SIZE, 1, t64->fd) != 1 || !known_magic(h)) {
        return false;
    }
    t64_header_t *hdr = &t64->header;
    std::memcpy(hdr->magic, h, 32);
    hdr->version = le16(h + 32);
    hdr->num_entries = le16(h + 34);
    // A count of zero is taken as one, so at least one directory entry is read. An image with 0
    // entries and 1 used therefore passes the check below, while 0 and 2 fails.
    if (hdr->num_entries == 0) {
        hdr->num_entries = 1;
    }
    hdr->num_used = le16(h + 36);
    std::memcpy(hdr->description, h + 40, 24);
    return hdr->num_used <= hdr->num_entries;
}

bool read_records(t64_t *t64)
{
    unsigned int n = t64->header.num_entries;
    // Attached to t64 before any entry is read, so that t64_destroy frees it if the directory
    // turns out to be cut short.
    t64->file_records = (t64_file_record_t *)lib_calloc(n, sizeof(t64_file_record_t));
    for (unsigned int i = 0; i < n; i++) {
        BYTE r[T64_REC_SIZE];
        if (std::fread(r, T64_REC_SIZE, 1, t64->fd) != 1) {
            return false;
        }
        t64_file_record_t *rec = &t64->file_records[i];
        rec->entry_type = r[0];
        rec->cbm_type = r[1];
        rec->start_addr = le16(r + 2);
        rec->end_addr = le16(r + 4);
        rec->contents = le32(r + 8);
        std::memcpy(rec->cbm_name, r + 16, 16);
    }
    return true;
}

} // namespace

t64_t *t64_open(const char *name, unsigned int *read_only)
{
    FILE *fd = zfile_fopen(name, "r");
    if (fd == nullptr) {
        return nullptr;
    }
    *read_only = 1;
    t64_t *t64 = (t64_t *)lib_calloc(1, sizeof(t64_t));
    t64->fd = fd;
    // No record is selected yet, so t64_read fails until a seek succeeds.
    t64->current_file_number = -1;
    if (!read_header(t64) || !read_records(t64)) {
        // The stream is closed here because t64_destroy frees memory only.
        zfile_fclose(fd);
        t64->fd = nullptr;
        t64_destroy(t64);
        return nullptr;
    }
    t64->file_name = lib_stralloc(name);
    return t64;
}

void t64_destroy(t64_t *t64)
{
    if (t64 == nullptr) {
        return;
    }
    lib_free(t64->file_name);
    lib_free(t64->file_records);
    lib_free(t64);
}

int t64_close(t64_t *t64)
{
    int rc = 0;
    if (t64->fd != nullptr) {
        rc = zfile_fclose(t64->fd);
        t64->fd = nullptr;
    }
    t64_destroy(t64);
    return rc;
}

int t64_seek_start(t64_t *t64)
{
    return t64_seek_to_file(t64, 0);
}

// Any record in the directory can be selected, whatever its entry type; t64_seek_to_next_file is
// the one that skips unsuitable ones.
int t64_seek_to_file(t64_t *t64, int file_number)
{
    if (t64 == nullptr || file_number < 0 || file_number >= t64->header.num_entries) {
        return -1;
    }
    t64->current_file_number = file_number;
    t64->current_file_seek_position = 0;
    return 0;
}

// Looks for the next normal record and returns its number, or -1 with the selection unchanged.
// With normal records 0 and 3 out of four, it goes from 0 to 3, and from there back to 0 if
// rewinding is allowed. A lone normal record is found again after a rewind.
int t64_seek_to_next_file(t64_t *t64, unsigned int allow_rewind)
{
    if (t64 == nullptr) {
        return -1;
    }
    int n = t64->current_file_number;
    bool rewound = false;
    for (;;) {
        n++;
        if (n >= t64->header.num_entries) {
            if (!allow_rewind || rewound) {
                return -1;
            }
            rewound = true;
            n = 0;
        }
        if (t64->file_records[n].entry_type == T64_FILE_RECORD_NORMAL) {
            t64->current_file_number = n;
            t64->current_file_seek_position = 0;
            return n;
        }
        // After a rewind, coming back to the starting record means all have been tried. If none
        // was selected at the start, the second arrival at the end stops the loop instead.
        if (rewound && n >= t64->current_file_number && t64->current_file_number >= 0) {
            return -1;
        }
    }
}

t64_file_record_t *t64_get_file_record(t64_t *t64, unsigned int num)
{
    if (num >= t64->header.num_entries) {
        return nullptr;
    }
    return &t64->file_records[num];
}

t64_file_record_t *t64_get_current_file_record(t64_t *t64)
{
    if (t64->current_file_number < 0) {
        log_error(LOG_PLAIN, "T64: Negative file number.");
        return nullptr;
    }
    return t64_get_file_record(t64, (unsigned int)t64->current_file_number);
}

void t64_get_header(t64_t *t64, BYTE *name)
{
    // Copies 16 of the 24 description bytes and adds no terminator, so name needs room for 16
    // bytes.
    std::memcpy(name, t64->header.description, 16);
}

WORD t64_file_record_get_size(const t64_file_record_t *rec)
{
    // 0x0801 to 0x1001 gives 0x0800, or 2048 bytes. The 16-bit wrap also suits an end address of
    // 0: from 0xc000 it gives 0x4000.
    return (WORD)(rec->end_addr - rec->start_addr);
}

int t64_read(t64_t *t64, BYTE *buf, size_t size)
{
    if (size == 0) {
        return 0;
    }
    if (t64 == nullptr || t64->fd == nullptr || t64->current_file_number < 0) {
        return -1;
    }
    const t64_file_record_t *rec = t64_get_current_file_record(t64);
    DWORD file_size = t64_file_record_get_size(rec);
    // The end of the record is reported as -1, not 0; a request that runs past it is shortened to
    // what is left.
    if (t64->current_file_seek_position >= file_size) {
        return -1;
    }
    size_t left = file_size - t64->current_file_seek_position;
    if (size > left) {
        size = left;
    }
    // The position is worked out and sought on every call, so reading does not depend on where the
    // stream was left.
    long pos = (long)rec->contents + (long)t64->current_file_seek_position;
    if (std::fseek(t64->fd, pos, SEEK_SET) != 0) {
        return -1;
    }
    size_t got = std::fread(buf, 1, size, t64->fd);
    // Advances by what really arrived, so a short read continues from the right place.
    t64->current_file_seek_position += (DWORD)got;
    return (int)got;
}

int t64_read_byte(t64_t *t64)
{
    BYTE b;
    // Gives 0 to 255 for a byte, which keeps -1 distinct as the mark for end or failure.
    return t64_read(t64, &b, 1) == 1 ? b : -1;
}
