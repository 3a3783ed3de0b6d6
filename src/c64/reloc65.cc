/*
 * o65 relocator for 16-bit images with byte-wise relocation.
 *
 * Image: $01 $00 "o65", version, mode word, then the base and length words of
 * the text, data, bss and zero-page segments and the stack size; header
 * options (length byte counting itself, 0 ends); the text and data bytes; the
 * undefined-reference names; the text and data relocation tables; the
 * exported symbols. All words little-endian.
 */
#include "c64/reloc65.h"

namespace {

// Rebases an o65 image in place so that its text segment can run at another address. parse turns
// the header into buffer offsets, then relocate walks the tables twice, first only checking and
// then patching. Each table has to be walked to find where the next one starts, so the order is
// text table, data table, exports. Only the text segment moves; the other segments keep a distance
// of 0. All state sits in one static file65, so calls must not overlap.
constexpr size_t HEADER_SIZE = 26;
constexpr int MODE_32BIT = 0x2000;
constexpr int MODE_PAGED = 0x4000;

constexpr int KIND_WORD = 0x80;
constexpr int KIND_HIGH = 0x40;
constexpr int KIND_LOW = 0x20;

constexpr int SEG_UNDEFINED = 0;
constexpr int SEG_TEXT = 2;
constexpr int SEG_DATA = 3;
constexpr int SEG_BSS = 4;
constexpr int SEG_ZERO = 5;

file65 file;

int word_at(const file65 *f, size_t pos)
{
    return f->buf[pos] | (f->buf[pos + 1] << 8);
}

void put_word(file65 *f, size_t pos, int value)
{
    f->buf[pos] = static_cast<unsigned char>(value & 0xff);
    f->buf[pos + 1] = static_cast<unsigned char>((value >> 8) & 0xff);
}

int seg_distance(const file65 *f, int segment)
{
    switch (segment) {
        case SEG_TEXT: return f->tdiff;
        case SEG_DATA: return f->ddiff;
        case SEG_BSS: return f->bdiff;
        case SEG_ZERO: return f->zdiff;
        // Undefined references and other segment numbers get no distance, so their values stay as
        // stored.
        default: return 0;
    }
}

/* Position after a zero-terminated name at pos, 0 when it runs off the end. */
size_t skip_name(const file65 *f, size_t pos)
{
    while (pos < f->fsize && f->buf[pos] != 0) {
        pos++;
    }
    // 0 can mean failure because the position after a name is at least 1.
    return pos < f->fsize ? pos + 1 : 0;
}

/* The undefined-reference list at pos; returns the position after it. */
size_t skip_undefined(const file65 *f, size_t pos)
{
    if (pos + 2 > f->fsize) {
        return 0;
    }
    int count = word_at(f, pos);
    pos += 2;
    for (int i = 0; i < count; i++) {
        pos = skip_name(f, pos);
        if (pos == 0) {
            return 0;
        }
    }
    return pos;
}

/* Walks the export list at pos; 0 when it runs off the end. */
bool reloc_globals(file65 *f, size_t pos, bool apply)
{
    if (pos + 2 > f->fsize) {
        return false;
    }
    int count = word_at(f, pos);
    pos += 2;
    for (int i = 0; i < count; i++) {
        pos = skip_name(f, pos);
        // A segment byte and a two-byte value follow each name.
        if (pos == 0 || pos + 3 > f->fsize) {
            return false;
        }
        int segment = f->buf[pos];
        if (apply) {
            put_word(f, pos + 1, word_at(f, pos + 1) + seg_distance(f, segment));
        }
        pos += 3;
    }
    return true;
}

/* Reads the header and finds every part of the image; false when a part
   lies outside it. */
bool parse(file65 *f, int address)
{
    static const unsigned char marker[5] = { 0x01, 0x00, 'o', '6', '5' };
    if (f->fsize < HEADER_SIZE) {
        return false;
    }
    for (size_t i = 0; i < sizeof marker; i++) {
        if (f->buf[i] != marker[i]) {
            return false;
        }
    }
    int mode = word_at(f, 6);
    // The word sizes and table layout used below fit 16-bit, byte-wise images only.
    if (mode & (MODE_32BIT | MODE_PAGED)) {
        return false;
    }
    f->tbase = word_at(f, 8);
    f->tlen = word_at(f, 10);
    f->dbase = word_at(f, 12);
    f->dlen = word_at(f, 14);
    f->bbase = word_at(f, 16);
    f->blen = word_at(f, 18);
    f->zbase = word_at(f, 20);
    f->zlen = word_at(f, 22);
    // With text base 0x1000 and address 0x8000 the distance is 0x7000, so a stored 0x1003 becomes
    // 0x8003. Moving down gives a negative distance, which works because put_word keeps the low 16
    // bits.
    f->tdiff = address - f->tbase;
    f->ddiff = f->bdiff = f->zdiff = 0;

    size_t pos = HEADER_SIZE;
    for (;;) {
        // Each option adds at least 1 to pos, so this test ends the loop when the list has no
        // terminator.
        if (pos >= f->fsize) {
            return false;
        }
        unsigned int len = f->buf[pos];
        if (len == 0) {
            pos++;
            break;
        }
        pos += len;
    }
    f->segt = pos;
    f->segd = f->segt + static_cast<size_t>(f->tlen);
    f->utab = f->segd + static_cast<size_t>(f->dlen);
    // utab is the end of both segments, so one test covers text and data.
    if (f->utab > f->fsize) {
        return false;
    }
    f->rttab = skip_undefined(f, f->utab);
    return f->rttab != 0;
}

bool relocate(file65 *f, bool apply)
{
    f->rdtab = reloc_seg(f->segt, f->tlen, f->rttab, f, apply);
    if (f->rdtab == 0) {
        return false;
    }
    f->extab = reloc_seg(f->segd, f->dlen, f->rdtab, f, apply);
    if (f->extab == 0) {
        return false;
    }
    return reloc_globals(f, f->extab, apply);
}

} // namespace

size_t reloc_seg(size_t segment, int length, size_t table, file65 *f, int apply)
{
    // Steps count from one byte before the segment: a first step of 1 means offset 0.
    long pos = -1;
    for (;;) {
        if (table >= f->fsize) {
            return 0;
        }
        unsigned int step = f->buf[table++];
        if (step == 0) {
            return table;
        }
        // 255 adds 254 and has no type byte. A distance of 300 is stored as 255, 46.
        if (step == 255) {
            pos += 254;
            continue;
        }
        pos += step;
        if (table >= f->fsize) {
            return 0;
        }
        int type = f->buf[table++];
        int kind = type & 0xe0;
        int seg = type & 0x07;
        // An undefined reference carries a two-byte name index, which is stepped over here.
        if (seg == SEG_UNDEFINED) {
            if (table + 2 > f->fsize) {
                return 0;
            }
            table += 2;
        }
        int d = seg_distance(f, seg);
        size_t at = segment + static_cast<size_t>(pos);
        switch (kind) {
            case KIND_WORD:
                if (pos + 1 >= length) {
                    return 0;
                }
                if (apply) {
                    put_word(f, at, word_at(f, at) + d);
                }
                break;
            case KIND_HIGH: {
                if (pos >= length || table >= f->fsize) {
                    return 0;
                }
                if (apply) {
                    // The segment holds only the high byte, so the low byte comes from the table
                    // to get the carry right. 0x12 with 0xf0 and distance 0x0120 gives 0x1410: the
                    // high byte becomes 0x14, not 0x13. The new low byte goes back into the table
                    // to match.
                    int v = (f->buf[at] << 8) + f->buf[table] + d;
                    f->buf[at] = static_cast<unsigned char>((v >> 8) & 0xff);
                    f->buf[table] = static_cast<unsigned char>(v & 0xff);
                }
                table++;
                break;
            }
            case KIND_LOW:
                if (pos >= length) {
                    return 0;
                }
                if (apply) {
                    // The carry is dropped here; a high byte is patched through an entry of its
                    // own.
                    f->buf[at] = static_cast<unsigned char>((f->buf[at] + d) & 0xff);
                }
                break;
            default:
                break;
        }
    }
}

int reloc65(char **image, int *size, int address)
{
    if (image == nullptr || *image == nullptr || size == nullptr || *size < 0) {
        return 0;
    }
    file65 *f = &file;
    *f = file65{};
    f->buf = reinterpret_cast<unsigned char *>(*image);
    f->fsize = static_cast<size_t>(*size);

    if (!parse(f, address) || !relocate(f, false)) {
        return 0;
    }
    // The result needs no test: patching changes only values that the walk steps over, so it takes
    // the same path as the check.
    relocate(f, true);
    // The stored base must match the patched code, because parse derives the distance from it.
    // *image then points inside the buffer, so a caller that frees the buffer must keep the
    // original pointer.
    put_word(f, 8, address);
    *image = reinterpret_cast<char *>(f->buf + f->segt);
    *size = f->tlen;
    return 1;
}
