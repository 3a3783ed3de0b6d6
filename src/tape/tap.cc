/*
 * tap.cc - TAP container (open, create, close) and the decoder that turns
 * pulses back into files: the kernal's CBM encoding with its two copies
 * of every block, and Turbo Tape.
 *
 * CBM bits are pulse pairs: (short, middle) a 0, (middle, short) a 1; a
 * byte starts with (long, middle), a block ends with (long, short). Each
 * byte carries an odd parity bit. Turbo Tape bits are single pulses,
 * 10-34 units a 0 and 35-54 a 1, most significant bit first.
 */
#include "tape/tap.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "lib.h"
#include "log.h"
#include "util.h"
#include "zfile.h"

namespace {

// Turns recorded pulses into files in layers: pulses become bytes, bytes become checked blocks,
// and a header block fills the tape's single file record. Every layer reads from the same stream
// position, so functions that look ahead remember where they were and seek back. The search
// functions keep the pilot position of the current file's header, relative to offset, and tap_read
// decodes the whole file from there once and then serves it from memory. The pulse limits are
// shared by all open tapes and can be replaced through tap_init.
const char *const tap_magics[] = {"C64-TAPE-RAW", "C16-TAPE-RAW"};

// Limits are inclusive and in units of 8 cycles: 54 is short, 55 is middle. A pulse outside all
// three ranges, such as 110, is no valid CBM pulse.
int pulse_short_min = 36, pulse_short_max = 54;
int pulse_middle_min = 55, pulse_middle_max = 73;
int pulse_long_min = 74, pulse_long_max = 100;

// The range for a 1 overlaps the CBM short range, so one pulse of 45 can count for both encodings;
// the pilot search tells them apart by pattern.
constexpr int TT_BIT0_MIN = 10, TT_BIT0_MAX = 34;
constexpr int TT_BIT1_MIN = 35, TT_BIT1_MAX = 54;

constexpr int CBM_MAX_ERRORS = 30;
// A search for either encoding wants 1000 short pulses in a row, so that a chance run is not taken
// for a pilot. When a CBM pilot is asked for by type, 32 are enough.
constexpr int CBM_PILOT_SEARCH = 1000;
constexpr int CBM_PILOT_TYPED = 32;
// This many bits make 200 pilot bytes of value 2.
constexpr int TT_PILOT_BITS = 1600;
constexpr int CBM_HEADER_MAX = 255;
constexpr int TT_HEADER_SIZE = 193;
constexpr int CBM_SEQ_BLOCK = 193;

bool is_short(int p) { return p >= pulse_short_min && p <= pulse_short_max; }
bool is_middle(int p) { return p >= pulse_middle_min && p <= pulse_middle_max; }
bool is_long(int p) { return p >= pulse_long_min && p <= pulse_long_max; }

long tell(tap_t *tap)
{
    return std::ftell(tap->fd);
}

void seek(tap_t *tap, long pos)
{
    std::fseek(tap->fd, pos, SEEK_SET);
}

/* One stored value: a byte, or after a zero its 24-bit count in units;
   *bytes grows by the bytes it took. */
int read_value(tap_t *tap, int *bytes)
{
    /* Only the emulation thread reads the tape: no lock per pulse. */
    int b = getc_unlocked(tap->fd);
    if (b == EOF) {
        return -1;
    }
    *bytes += 1;
    if (b != 0) {
        return b;
    }
    if (tap->version == 0) {
        // 256 lies one above the largest value a single byte can hold and beyond the default long
        // limit, so a pause matches no pulse class.
        return 256;
    }
    BYTE c[3];
    if (std::fread(c, 3, 1, tap->fd) != 1) {
        return -1;
    }
    *bytes += 3;
    // The count is in cycles, low byte first, and the shift turns it into units: 40 01 00 (hex) is
    // 320 cycles, so 40 units, a short pulse. Counts under 8 cycles give 0, which is still a pulse
    // and not an end.
    return (int)((c[0] | (c[1] << 8) | (c[2] << 16)) >> 3);
}

/* One pulse in units of 8 cycles; -1 at the end of the file. *bytes (if
   given) is what it took: a caller finds the pulse's start without a
   tell() per pulse. */
int read_pulse(tap_t *tap, int *bytes = nullptr)
{
    int n = 0;
    int p = read_value(tap, &n);
    // Version 2 stores two half-waves per pulse, so their sum is compared with the limits. A file
    // that ends between the halves counts as ended.
    if (p >= 0 && tap->version == 2) {
        int q = read_value(tap, &n);
        p = q < 0 ? -1 : p + q;
    }
    if (bytes != nullptr) {
        *bytes = n;
    }
    return p;
}

void clear_record(tape_file_record_t *rec)
{
    std::memset(rec, 0, sizeof(*rec));
}

// The size must go back to 0 along with the pointer: tap_read takes a null pointer with a nonzero
// size as a decode that already failed.
void drop_file_data(tap_t *tap)
{
    lib_free(tap->current_file_data);
    tap->current_file_data = nullptr;
    tap->current_file_size = 0;
    tap->current_file_data_pos = 0;
}

/* A CBM block copy: bytes with a flag per bad byte. */
struct cbm_copy {
    std::vector<BYTE> data;
    std::vector<bool> bad;
    int errors = 0;
};

/* Reads the 9 countdown bytes: 1 first copy, 2 second copy, or an error. */
int cbm_read_countdown(tap_t *tap)
{
    int copy = 0;
    for (int i = 9; i >= 1; i--) {
        int b = tap_cbm_read_byte(tap);
        if (b == -1) {
            return -1;
        }
        // The low seven bits count down and the top bit names the copy: 0x89 to 0x81 for the
        // first, 0x09 to 0x01 for the second. All nine bytes must agree on the copy.
        if (b < 0 || (b & 0x7f) != i) {
            return -2;
        }
        int this_copy = (b & 0x80) ? 1 : 2;
        if (copy != 0 && this_copy != copy) {
            return -2;
        }
        copy = this_copy;
    }
    return copy;
}

/* Reads bytes up to the end-of-block marker into c. */
int cbm_read_copy(tap_t *tap, cbm_copy *c, int size, bool limit_errors)
{
    for (;;) {
        // On system 2 a full copy ends by its length alone; otherwise reading goes on until the
        // end marker.
        if (tap->system == 2 && (int)c->data.size() == size) {
            return 0;
        }
        int b = tap_cbm_read_byte(tap);
        if (b == -3) {
            return 0;
        }
        if (b == -1) {
            return -1;
        }
        // Checked after the marker test, so exactly size bytes followed by a marker pass and one
        // byte more is an error.
        if ((int)c->data.size() >= size) {
            return -4;
        }
        if (b == -2) {
            // With the limit on, 30 bad bytes are tolerated and the 31st gives up.
            if (limit_errors && c->errors == CBM_MAX_ERRORS) {
                return -5;
            }
            c->errors++;
            // The placeholder keeps later bytes at their right index, which the merge of the two
            // copies relies on.
            c->data.push_back(0);
            c->bad.push_back(true);
        } else {
            c->data.push_back((BYTE)b);
            c->bad.push_back(false);
        }
    }
}

// The last byte is the XOR of those before it, so a whole block XORs to 0: 05 03 06 passes. An
// empty block passes too, so users that need a certain length test it themselves.
bool checksum_ok(const std::vector<BYTE> &d)
{
    BYTE x = 0;
    for (BYTE b : d) {
        x ^= b;
    }
    return x == 0;
}

/* One attempt at a block from the current position; the bytes land in out. */
int cbm_read_block_once(tap_t *tap, std::vector<BYTE> *out, int size)
{
    // Order matters: the pilot skip stops at the first long pulse of a byte, and the countdown
    // read from there tells which copy follows.
    int r = tap_cbm_skip_pilot(tap);
    if (r < 0) {
        return r;
    }
    int copy = cbm_read_countdown(tap);
    if (copy < 0) {
        return copy;
    }
    cbm_copy first;
    r = cbm_read_copy(tap, &first, size, copy == 1);
    if (r < 0) {
        return r;
    }
    if (copy == 2) {
        /* The first copy was lost: the second has to do on its own. */
        if (first.errors > 0) {
            return -6;
        }
        if (!checksum_ok(first.data)) {
            return -7;
        }
        *out = std::move(first.data);
        return 0;
    }
    /* Look for the second copy right after the first. */
    long after_first = tell(tap);
    cbm_copy second;
    bool have_second = false;
    if (tap_cbm_skip_pilot(tap) == 0 && cbm_read_countdown(tap) == 2) {
        have_second = cbm_read_copy(tap, &second, size, false) == 0;
    }
    if (!have_second) {
        seek(tap, after_first);
    }
    // Cheapest result first: a clean first copy, then a clean second copy, and only then a merge
    // of both. The second copy has been read by now even if the first is good, which leaves the
    // stream behind both.
    if (first.errors == 0 && checksum_ok(first.data)) {
        *out = std::move(first.data);
        return 0;
    }
    if (have_second && second.errors == 0 && checksum_ok(second.data)) {
        *out = std::move(second.data);
        return 0;
    }
    // No byte is flagged as bad, yet the checksum fails, so there is nothing to tell which byte to
    // replace.
    if (first.errors == 0) {
        return -7;
    }
    if (!have_second) {
        return -6;
    }
    // Only flagged bytes are replaced. If byte 7 is bad in the first copy and good in the second,
    // the second's is used; if it is bad or absent there too, the block is lost.
    for (size_t i = 0; i < first.data.size(); i++) {
        if (first.bad[i]) {
            if (i >= second.data.size() || second.bad[i]) {
                return -6;
            }
            first.data[i] = second.data[i];
        }
    }
    // The merged bytes need their own check, since a byte can have valid parity and still be
    // wrong.
    if (!checksum_ok(first.data)) {
        return -7;
    }
    *out = std::move(first.data);
    return 0;
}

/* A block with one retry from the next pilot; bytes land in out. */
int cbm_read_block(tap_t *tap, std::vector<BYTE> *out, int size)
{
    int r = cbm_read_block_once(tap, out, size);
    // After the end of the file there is nothing left to retry on.
    if (r == 0 || r == -1) {
        return r;
    }
    if (tap_find_pilot(tap, 0) < 0) {
        return r;
    }
    out->clear();
    int again = cbm_read_block_once(tap, out, size);
    // If the retry merely runs off the tape, the first attempt's error is returned, as it says
    // more about the block.
    return again == -1 ? r : again;
}

/* A program's data block: exactly its length plus the checksum. A block
   of another length (the next file's header) is left where it is. */
int cbm_read_data_block(tap_t *tap, std::vector<BYTE> *out, int size)
{
    long pos = tell(tap);
    int r = cbm_read_block(tap, out, size);
    // A longer block already fails while it is read; a shorter one can pass its checksum and is
    // caught here.
    if (r == 0 && (int)out->size() != size) {
        r = -4;
    }
    if (r < 0) {
        seek(tap, pos);
    }
    return r;
}

int cbm_header_from(tap_t *tap, const std::vector<BYTE> &h)
{
    // 21 bytes are the type, two addresses and a 16-byte name. The test comes before the record is
    // cleared, so a refused header leaves the previous record intact.
    if (h.size() < 21 || (h[0] != 1 && h[0] != 3 && h[0] != 4)) {
        return -2;
    }
    tape_file_record_t *rec = tap->tap_file_record;
    clear_record(rec);
    rec->type = h[0];
    rec->encoding = TAPE_ENCODING_CBM;
    // Addresses are stored low byte first: 01 08 gives 0x0801.
    rec->start_addr = (WORD)(h[1] | (h[2] << 8));
    rec->end_addr = (WORD)(h[3] | (h[4] << 8));
    std::memcpy(rec->name, &h[5], 16);
    return 0;
}

/* Skips the pulses of a CBM pilot that did not lead to a header. */
void cbm_skip_pilot_pairs(tap_t *tap)
{
    for (;;) {
        int a = read_pulse(tap);
        int b = a < 0 ? -1 : read_pulse(tap);
        // Pulses are taken in pairs and the pair that ends the loop stays consumed, so the next
        // pilot search starts further on.
        if (a < 0 || b < 0 || a < pulse_short_min || b > pulse_short_max) {
            return;
        }
    }
}

// Needs a stream aligned to a pilot byte. It swallows bytes of value 2 and steps back before the
// first other byte, so the countdown's 9 is still there for the caller.
int tap_tt_skip_pilot(tap_t *tap)
{
    for (;;) {
        long pos = tell(tap);
        int b = tap_tt_read_byte(tap);
        if (b < 0) {
            return b;
        }
        if (b != 2) {
            seek(tap, pos);
            return 0;
        }
    }
}

/* Decodes the current file into its data; 0 or -1. */
int decode_current_file(tap_t *tap, std::vector<BYTE> *data)
{
    if (tap_determine_pilot_type(tap) == 1) {
        // Testing the pilot type consumed a byte, so the stream returns to the pilot.
        seek(tap, tap->offset + tap->current_file_seek_position);
        if (tap_tt_read_header(tap) < 0) {
            return -1;
        }
        const tape_file_record_t *rec = tap->tap_file_record;
        // The end address is inclusive for Turbo Tape and exclusive for CBM: 0x0801 to 0x0900
        // gives 256 bytes here and 255 below. The WORD cast lets a range wrap past 0xFFFF, so
        // 0xC000 to 0x0000 gives 16385 here and 16384 below.
        int len = (WORD)(rec->end_addr - rec->start_addr + 1);
        data->assign((size_t)len, 0);
        return tap_tt_read_block(tap, 0, data->data(), len) < 0 ? -1 : 0;
    }
    seek(tap, tap->offset + tap->current_file_seek_position);
    if (tap_cbm_read_header(tap) < 0) {
        return -1;
    }
    const tape_file_record_t *rec = tap->tap_file_record;
    if (rec->type == 1 || rec->type == 3) {
        int len = (WORD)(rec->end_addr - rec->start_addr);
        // One byte more than the program is read because the checksum belongs to the block.
        if (cbm_read_data_block(tap, data, len + 1) < 0) {
            return -1;
        }
        data->pop_back(); /* the checksum */
        return 0;
    }
    if (rec->type == 4) {
        data->clear();
        for (;;) {
            std::vector<BYTE> block;
            long pos = tell(tap);
            // A sequential file carries no length, so it ends before the first block that fails,
            // is too short or is not of type 2. Each good block adds 191 bytes: the type byte in
            // front and the checksum behind are left out.
            if (cbm_read_block(tap, &block, CBM_SEQ_BLOCK) < 0 || block.size() < 192 || block[0] != 2) {
                seek(tap, pos);
                return 0;
            }
            data->insert(data->end(), block.begin() + 1, block.begin() + 192);
        }
    }
    return -1;
}

} // namespace

/* Leaves the stream at the first long pulse where a byte decodes. */
int tap_cbm_skip_pilot(tap_t *tap)
{
    int non_long = 0;
    int bad_long = 0;
    for (;;) {
        int n;
        int p = read_pulse(tap, &n);
        if (p < 0) {
            return -1;
        }
        if (!is_long(p)) {
            // Both limits end the search with 0 rather than an error; the byte reads that follow
            // then decide whether a block is there.
            if (++non_long >= 100000) {
                return 0;
            }
            continue;
        }
        non_long = 0;
        long pos = tell(tap) - n;
        seek(tap, pos);
        // A trial read tells a real byte start from a stray long pulse; the stream then goes back
        // so the caller reads that byte again.
        int b = tap_cbm_read_byte(tap);
        if (b >= 0) {
            seek(tap, pos);
            return 0;
        }
        if (b == -1) {
            return -1;
        }
        if (++bad_long >= 50) {
            return 0;
        }
        // The failed trial may have run past the real start, so only this one long pulse is
        // skipped.
        seek(tap, pos);
        read_pulse(tap);
    }
}

/* ------------------------------------------------------------------------ */
/* Container */

/* The pulse bytes behind the header of an open file, or -1 when the header
   is no TAP header. */
static long pulse_bytes(FILE *fd, BYTE *hdr)
{
    if (std::fread(hdr, TAP_HDR_SIZE, 1, fd) != 1) {
        return -1;
    }
    for (const char *m : tap_magics) {
        // The count comes from the length of the file, not from the size field in the header.
        if (std::memcmp(hdr, m, 12) == 0) {
            /* the pulse count is held in an int */
            uint64_t pulses = util_file_length(fd) - TAP_HDR_SIZE;
            return pulses > (uint64_t)INT_MAX ? -1 : (long)pulses;
        }
    }
    return -1;
}

long tap_pulse_bytes(const char *name)
{
    FILE *fd = zfile_fopen(name, "r");
    if (fd == nullptr) {
        /* packed, but holding no tape that unpacks */
        return zfile_packed_refusal(errno) ? -2 : -1;
    }
    BYTE hdr[TAP_HDR_SIZE];
    long n = pulse_bytes(fd, hdr);
    zfile_fclose(fd);
    return n < 0 ? -2 : n;
}

tap_t *tap_open(const char *name, unsigned int *read_only)
{
    FILE *fd = nullptr;
    // A file that cannot be opened for writing is opened for reading instead, and *read_only tells
    // the caller so. A packed file that was refused is not tried again.
    if (*read_only == 0) {
        fd = zfile_fopen(name, "r+");
        if (fd == nullptr && zfile_packed_refusal(errno)) {
            return nullptr;
        }
    }
    if (fd == nullptr) {
        fd = zfile_fopen(name, "r");
        if (fd == nullptr) {
            return nullptr;
        }
        *read_only = 1;
    }
    BYTE hdr[TAP_HDR_SIZE];
    long size = pulse_bytes(fd, hdr);
    // A bad header gives -1, so this one test refuses it together with a tape that is too short.
    if (size < TAP_MIN_PULSE_BYTES) {
        zfile_fclose(fd);
        return nullptr;
    }
    tap_t *tap = (tap_t *)lib_calloc(1, sizeof(tap_t));
    tap->file_name = lib_stralloc(name);
    tap->fd = fd;
    tap->size = (int)size;
    tap->version = hdr[TAP_HDR_VERSION];
    tap->system = hdr[TAP_HDR_SYSTEM];
    std::memcpy(tap->name, hdr, 12);
    // -1 means that no file has been found yet; the first one will be number 0.
    tap->current_file_number = -1;
    tap->offset = TAP_HDR_SIZE;
    tap->tap_file_record = (tape_file_record_t *)lib_calloc(1, sizeof(tape_file_record_t));
    tap->read_only = (int)*read_only;
    return tap;
}

// Frees the tape whatever the result, so the pointer is dead even after -1.
int tap_close(tap_t *tap)
{
    int rc = 0;
    if (tap->fd != nullptr) {
        // The size field is rewritten only for a changed tape, from tap->size, low byte first.
        if (tap->has_changed) {
            BYTE size[4];
            util_dword_to_le_buf(size, (DWORD)tap->size);
            if (std::fseek(tap->fd, TAP_HDR_LEN, SEEK_SET) != 0 || std::fwrite(size, 4, 1, tap->fd) != 1) {
                log_error(LOG_PLAIN, "Cannot write the size of TAP image `%s'.", tap->file_name);
                rc = -1;
            }
        }
        if (zfile_fclose(tap->fd) != 0) {
            log_error(LOG_PLAIN, "Cannot close TAP image `%s'.", tap->file_name);
            rc = -1;
        }
        tap->fd = nullptr;
    }
    lib_free(tap->file_name);
    lib_free(tap->current_file_data);
    lib_free(tap->tap_file_record);
    lib_free(tap);
    return rc;
}

int tap_create(const char *name)
{
    FILE *fd = std::fopen(name, "wb");
    if (fd == nullptr) {
        return -1;
    }
    // The four zero bytes behind the header are one version 1 pulse with a count of 0, which takes
    // the new file over the minimum that tap_open asks for.
    BYTE img[TAP_HDR_SIZE + 4] = {0};
    std::memcpy(img, tap_magics[0], 12);
    img[TAP_HDR_VERSION] = 1;
    img[TAP_HDR_LEN] = 4;
    bool ok = std::fwrite(img, sizeof(img), 1, fd) == 1;
    if (std::fclose(fd) != 0 || !ok) {
        std::remove(name);
        return -1;
    }
    return 0;
}

void tap_get_header(tap_t *tap, BYTE *name)
{
    // Copies 12 bytes without a terminating zero, so the caller needs room for 12 and must not
    // treat them as a string.
    std::memcpy(name, tap->name, 12);
}

tape_file_record_t *tap_get_current_file_record(tap_t *tap)
{
    // The record belongs to the tape: the next header that decodes overwrites it and tap_close
    // frees it.
    return tap->tap_file_record;
}

/* ------------------------------------------------------------------------ */
/* Decoder */

void tap_init(const tape_init_t *init)
{
    // The limits come in cycles and are rounded down to units: 439 becomes 54 and 440 becomes 55.
    pulse_short_min = init->pulse_short_min / 8;
    pulse_short_max = init->pulse_short_max / 8;
    pulse_middle_min = init->pulse_middle_min / 8;
    pulse_middle_max = init->pulse_middle_max / 8;
    pulse_long_min = init->pulse_long_min / 8;
    pulse_long_max = init->pulse_long_max / 8;
}

// Type 0 looks for CBM, 1 for Turbo Tape and -1 for whichever comes first. The result is the
// encoding found, with the stream back at the run, so the caller can read the pilot itself.
int tap_find_pilot(tap_t *tap, int type)
{
    const int cbm_needed = type == -1 ? CBM_PILOT_SEARCH : CBM_PILOT_TYPED;
    int cbm_run = 0, tt_bits = 0;
    long cbm_start = 0, tt_start = 0;
    for (;;) {
        int n;
        int p = read_pulse(tap, &n);
        if (p < 0) {
            return -1;
        }
        /* Where this pulse starts, asked only when a run starts. */
        auto pos = [&]() { return tell(tap) - n; };
        if (type != 1) {
            if (is_short(p)) {
                if (cbm_run++ == 0) {
                    cbm_start = pos();
                }
                if (cbm_run >= cbm_needed) {
                    seek(tap, cbm_start);
                    return 0;
                }
            } else {
                cbm_run = 0;
            }
        }
        if (type != 0) {
            int bit = (p >= TT_BIT0_MIN && p <= TT_BIT0_MAX) ? 0 : (p >= TT_BIT1_MIN && p <= TT_BIT1_MAX) ? 1 : -1;
            // Pilot byte 2 is 00000010, so a run is counted from its 1: every eighth bit must be 1
            // and the seven after it 0.
            if (tt_bits % 8 != 0) {
                if (bit == 0) {
                    tt_bits++;
                } else if (bit == 1) {
                    // A 1 in the wrong place may begin a new run, so counting restarts from it.
                    // This also keeps a CBM pilot in the overlapping range, which reads as all
                    // ones, from ever counting as Turbo Tape.
                    tt_bits = 1;
                    tt_start = pos();
                } else {
                    tt_bits = 0;
                }
            } else if (bit == 1) {
                if (tt_bits == 0) {
                    tt_start = pos();
                }
                tt_bits++;
            } else {
                tt_bits = 0;
            }
            if (tt_bits >= TT_PILOT_BITS) {
                // The run was counted from the 1 in 00000010, and one 0 follows before the next
                // byte. At one stored byte per pulse, that byte boundary is two further on.
                seek(tap, tt_start + 2);
                return 1;
            }
        }
    }
}

int tap_cbm_read_byte(tap_t *tap)
{
    int p;
    // Pulses before the long one are skipped, so reading finds its place again after a damaged
    // byte.
    do {
        p = read_pulse(tap);
        if (p < 0) {
            return -1;
        }
    } while (!is_long(p));
    p = read_pulse(tap);
    if (p < 0) {
        return -1;
    }
    if (is_short(p)) {
        return -3;
    }
    if (is_long(p)) {
        return -2;
    }
    int data = 0, x = 0;
    for (int i = 0; i < 9; i++) {
        int a = read_pulse(tap);
        int b = a < 0 ? -1 : read_pulse(tap);
        if (a < 0 || b < 0) {
            return -1;
        }
        int bit;
        // A long pulse is accepted in place of a middle one in both bit patterns, which tolerates
        // a stretched pulse.
        if (is_short(a) && (is_middle(b) || is_long(b))) {
            bit = 0;
        } else if ((is_middle(a) || is_long(a)) && is_short(b)) {
            bit = 1;
        } else {
            return -2;
        }
        if (i < 8) {
            data |= bit << i;
            x ^= bit;
        } else if (bit != (1 ^ x)) {
            return -2;
        }
    }
    return data;
}

int tap_cbm_read_block(tap_t *tap, BYTE *buffer, int size)
{
    std::vector<BYTE> data;
    int r = cbm_read_block(tap, &data, size);
    // Success returns 0, not a length. The copied bytes include the checksum and may be fewer than
    // size.
    if (r == 0 && buffer != nullptr) {
        std::memcpy(buffer, data.data(), data.size() < (size_t)size ? data.size() : (size_t)size);
    }
    return r;
}

int tap_cbm_read_header(tap_t *tap)
{
    std::vector<BYTE> h;
    int r = cbm_read_block(tap, &h, CBM_HEADER_MAX);
    return r < 0 ? r : cbm_header_from(tap, h);
}

int tap_tt_read_byte(tap_t *tap)
{
    int data = 0;
    for (int i = 0; i < 8; i++) {
        int p = read_pulse(tap);
        if (p < 0) {
            return -1;
        }
        // Pulses 20 20 20 20 20 20 45 20 give 00000010, the pilot byte 2. A pulse outside both
        // ranges stops in mid-byte, so the stream is then no longer byte-aligned.
        data <<= 1;
        if (p >= TT_BIT1_MIN && p <= TT_BIT1_MAX) {
            data |= 1;
        } else if (p < TT_BIT0_MIN || p > TT_BIT0_MAX) {
            return -2;
        }
    }
    return data;
}

int tap_tt_read_block(tap_t *tap, int type, BYTE *buffer, int size)
{
    int r = tap_tt_skip_pilot(tap);
    if (r == -2) {
        /* A pause or noise before the pilot: find the pilot first. */
        r = tap_find_pilot(tap, 1) < 0 ? -1 : tap_tt_skip_pilot(tap);
    }
    if (r < 0) {
        return r == -1 ? -1 : -6;
    }
    for (int i = 9; i >= 1; i--) {
        int b = tap_tt_read_byte(tap);
        if (b == -1) {
            return -1;
        }
        if (b != i) {
            return -2;
        }
    }
    int block_type = tap_tt_read_byte(tap);
    if (block_type == -1) {
        return -1;
    }
    // Type 0 asks for a data block; any other value asks for a header, whose own type byte may be
    // 1 or 2.
    if (type == 0 ? block_type != 0 : (block_type != 1 && block_type != 2)) {
        return -3;
    }
    BYTE x = 0;
    for (int i = 0; i < size; i++) {
        int b = tap_tt_read_byte(tap);
        if (b < 0) {
            return b == -1 ? -1 : -4;
        }
        if (buffer != nullptr) {
            buffer[i] = (BYTE)b;
        }
        x ^= (BYTE)b;
    }
    // No checksum is read for a header. What is left on the tape before the next block is passed
    // over by that block's pilot search.
    if (type != 0) {
        return size;
    }
    int sum = tap_tt_read_byte(tap);
    if (sum < 0) {
        return sum == -1 ? -1 : -4;
    }
    // Without a buffer the caller only wants to get past the block, so a wrong checksum is no
    // error then.
    if (buffer != nullptr && (BYTE)(x ^ sum) != 0) {
        return -5;
    }
    return size;
}

int tap_tt_read_header(tap_t *tap)
{
    BYTE h[TT_HEADER_SIZE];
    int r = tap_tt_read_block(tap, 1, h, TT_HEADER_SIZE);
    if (r < 0) {
        return r;
    }
    tape_file_record_t *rec = tap->tap_file_record;
    clear_record(rec);
    // Both header types become type 1. The addresses fill bytes 0 to 3 and the name starts at byte
    // 5.
    rec->type = 1;
    rec->encoding = TAPE_ENCODING_TURBOTAPE;
    rec->start_addr = (WORD)(h[0] | (h[1] << 8));
    rec->end_addr = (WORD)(h[2] | (h[3] << 8));
    std::memcpy(rec->name, h + 5, 16);
    return 0;
}

int tap_determine_pilot_type(tap_t *tap)
{
    // Needs the stream at the start of a pilot and may consume a byte, so callers seek back
    // afterwards. System 2 is taken as CBM without a look at the tape.
    return tap->system != 2 && tap_tt_read_byte(tap) == 2 ? 1 : 0;
}

int tap_find_header(tap_t *tap)
{
    for (;;) {
        int type = tap_find_pilot(tap, -1);
        if (type < 0) {
            return -1;
        }
        long pos = tell(tap);
        int r = type == 1 ? tap_tt_read_header(tap) : tap_cbm_read_header(tap);
        // The stream goes back to the pilot in both cases: a found file is remembered by its
        // pilot, and a failed one can be skipped from there.
        seek(tap, pos);
        if (r >= 0) {
            tap->current_file_seek_position = (int)(pos - tap->offset);
            return type;
        }
        // Without skipping this pilot, the next round would find the same one again.
        if (type == 1) {
            tap_tt_skip_pilot(tap);
        } else {
            cbm_skip_pilot_pairs(tap);
        }
        // Ends the search if the skip made no progress, which would otherwise loop forever.
        if (tell(tap) <= pos) {
            return -1;
        }
    }
}

int tap_seek_start(tap_t *tap)
{
    drop_file_data(tap);
    tap->current_file_number = -1;
    tap->current_file_seek_position = 0;
    seek(tap, tap->offset);
    return 0;
}

int tap_seek_to_next_file(tap_t *tap, unsigned int allow_rewind)
{
    drop_file_data(tap);
    // Steps over the current file so that the search starts behind its data. Errors are ignored,
    // as the search can go on from wherever the reads stopped.
    if (tap->current_file_number >= 0) {
        seek(tap, tap->offset + tap->current_file_seek_position);
        const tape_file_record_t *rec = tap->tap_file_record;
        if (rec->encoding == TAPE_ENCODING_TURBOTAPE) {
            if (tap_tt_read_block(tap, 1, nullptr, TT_HEADER_SIZE) >= 0) {
                tap_tt_read_block(tap, 0, nullptr, (WORD)(rec->end_addr - rec->start_addr + 1));
            }
        } else {
            std::vector<BYTE> skip;
            // The data blocks of a sequential file are not skipped here; the header search refuses
            // them, since their type is 2.
            if (cbm_read_block(tap, &skip, CBM_HEADER_MAX) == 0 && (rec->type == 1 || rec->type == 3)) {
                cbm_read_data_block(tap, &skip, (WORD)(rec->end_addr - rec->start_addr) + 1);
            }
        }
    }
    bool rewound = false;
    for (;;) {
        if (tap_find_header(tap) >= 0) {
            tap->current_file_number++;
            return 0;
        }
        // A single rewind is allowed, so a tape without any header ends with -1. Numbering
        // restarts at 0 after it.
        if (!allow_rewind || rewound) {
            return -1;
        }
        rewound = true;
        tap->current_file_number = -1;
        seek(tap, tap->offset);
    }
}

int tap_seek_to_file(tap_t *tap, unsigned int file_number)
{
    tap_seek_start(tap);
    // Files count from 0 and the search starts at the beginning of the tape, so number 2 takes
    // three steps. The loop body runs at least once, so number 0 finds the first file.
    do {
        if (tap_seek_to_next_file(tap, 0) < 0) {
            return -1;
        }
    } while (tap->current_file_number < (int)file_number);
    return 0;
}

int tap_read(tap_t *tap, BYTE *buf, size_t size)
{
    if (tap->current_file_data == nullptr) {
        // Decoding this file has failed before, so it is not tried again until a seek clears the
        // state.
        if (tap->current_file_size != 0) {
            return -1;
        }
        if (tap->current_file_number < 0 && tap_seek_to_next_file(tap, 0) < 0) {
            return -1;
        }
        long pos = tap->offset + tap->current_file_seek_position;
        seek(tap, pos);
        std::vector<BYTE> data;
        int r = decode_current_file(tap, &data);
        // The stream returns to the header because reading serves from memory and must not move
        // the tape.
        seek(tap, pos);
        if (r < 0) {
            drop_file_data(tap);
            tap->current_file_size = 1;
            return -1;
        }
        tap->current_file_size = data.size();
        // The extra byte keeps the request above zero for an empty file, whose data must not look
        // like no data.
        tap->current_file_data = (BYTE *)lib_malloc(data.size() + 1);
        std::memcpy(tap->current_file_data, data.data(), data.size());
        tap->current_file_data_pos = 0;
    }
    size_t left = tap->current_file_size - tap->current_file_data_pos;
    if (size > left) {
        // A request past the end is shortened, so the caller gets what is left and then 0.
        size = left;
    }
    std::memcpy(buf, tap->current_file_data + tap->current_file_data_pos, size);
    tap->current_file_data_pos += size;
    return (int)size;
}
