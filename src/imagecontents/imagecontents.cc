// Listings of images: reading the directory and turning it into lines.
#include "imagecontents/imagecontents.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "attach.h"
#include "charset.h"
#include "diskimage/diskimage.h"
#include "lib.h"
#include "machine.h"
#include "serial/serial.h"
#include "tape/tape.h"
#include "vdrive/vdrive.h"

// Builds listings of disk images, tape images and bus devices in one common structure, then
// formats them as text or screen-code lines. The readers copy what they need into a header plus a
// linked file list, so a listing outlives the image or buffer it came from. Names stay in PETSCII
// until the formatting functions run. The caller owns a returned listing and frees it with
// image_contents_destroy, except that image_contents_filename_by_number frees the one it is given.
// The disk reader keeps its visited blocks in a static list, so it must not run twice at the same
// time.
image_contents_t *image_contents_new(void)
{
    image_contents_t *c = (image_contents_t *)lib_malloc(sizeof(image_contents_t));
    // -1 stands for no known figure, and image_contents_to_screencode then leaves out the line
    // with the free blocks.
    c->blocks_free = -1;
    return c;
}

void image_contents_destroy(image_contents_t *contents)
{
    if (contents == nullptr) {
        return;
    }
    image_contents_file_list_t *p = contents->file_list;
    while (p != nullptr) {
        image_contents_file_list_t *n = p->next;
        lib_free(p);
        p = n;
    }
    lib_free(contents);
}

/* Blocks already visited while walking a directory chain (shared, grown on demand). */
static std::vector<int> visited;

// Tells whether the block was seen since the list was last cleared, and records it if not. This is
// what ends the walk on a directory chain that links back to itself.
static bool visited_before(int block)
{
    for (int b : visited) {
        if (b == block) {
            return true;
        }
    }
    // Room for 512 blocks at first, doubled when full. Clearing the vector keeps its capacity, so
    // later listings need no new memory unless they are longer.
    if (visited.size() == visited.capacity()) {
        visited.reserve(visited.capacity() ? visited.capacity() * 2 : 512);
    }
    visited.push_back(block);
    return false;
}

// Walks the directory chain from the drive's first directory sector. No image or an unreadable BAM
// gives null, but a bad link, a loop or a read error further on just ends the walk, and the
// entries found so far are returned.
static image_contents_t *diskcontents_block_read(vdrive_t *vdrive)
{
    if (vdrive->image == nullptr || vdrive_bam_read_bam(vdrive) != 0) {
        return nullptr;
    }
    image_contents_t *c = image_contents_new();
    memcpy(c->name, vdrive->bam + vdrive->bam_name, IMAGE_CONTENTS_NAME_LEN);
    c->name[IMAGE_CONTENTS_NAME_LEN] = 0;
    memcpy(c->id, vdrive->bam + vdrive->bam_id, IMAGE_CONTENTS_ID_LEN);
    c->id[IMAGE_CONTENTS_ID_LEN] = 0;
    c->blocks_free = (int)vdrive_bam_free_block_count(vdrive);

    visited.clear();
    image_contents_file_list_t *last = nullptr;
    unsigned int t = vdrive->Dir_Track, s = vdrive->Dir_Sector;
    BYTE buf[256];
    while (t != 0) {
        int block = disk_image_check_sector(vdrive->image, t, s);
        if (block < 0 || visited_before(block)
            || disk_image_read_sector(vdrive->image, buf, t, s) != 0) {
            break;
        }
        // A sector holds eight slots of 32 bytes. Type 0 marks an unused slot, which may lie
        // between used ones, so it is skipped and does not end the scan.
        for (int i = 0; i < 8; i++) {
            BYTE *e = buf + i * 32;
            if (e[SLOT_TYPE_OFFSET] == 0) {
                continue;
            }
            image_contents_file_list_t *f =
                (image_contents_file_list_t *)lib_malloc(sizeof(image_contents_file_list_t));
            f->size = (unsigned int)(e[SLOT_NR_BLOCKS] | (e[SLOT_NR_BLOCKS + 1] << 8));
            memcpy(f->name, e + SLOT_NAME_OFFSET, IMAGE_CONTENTS_NAME_LEN);
            f->name[IMAGE_CONTENTS_NAME_LEN] = 0;
            BYTE type = e[SLOT_TYPE_OFFSET];
            // Five characters plus the final zero: a star for a file not properly closed, the
            // three-letter type, and "<" for a locked file. A closed and locked program reads "
            // PRG<".
            snprintf((char *)f->type, sizeof(f->type), "%c%s%c",
                     (type & CBMDOS_FT_CLOSED) ? ' ' : '*', cbmdos_filetype_get(type & 7),
                     (type & CBMDOS_FT_LOCKED) ? '<' : ' ');
            f->prev = last;
            if (last == nullptr) {
                c->file_list = f;
            } else {
                last->next = f;
            }
            last = f;
        }
        // The first two bytes link to the next sector; track 0 ends the chain.
        t = buf[0];
        s = buf[1];
    }
    return c;
}

image_contents_t *diskcontents_filesystem_read(const char *file_name)
{
    if (file_name == nullptr) {
        return nullptr;
    }
    vdrive_t *vdrive = vdrive_internal_open_fsimage(file_name, 1);
    if (vdrive == nullptr) {
        return nullptr;
    }
    image_contents_t *c = diskcontents_block_read(vdrive);
    vdrive_internal_close_disk_image(vdrive);
    return c;
}

// The kind of device decides the source. file_name matters only in the default case; real and raw
// devices list the disk they hold.
image_contents_t *diskcontents_read(const char *file_name, unsigned int unit)
{
    switch (machine_bus_device_type_get(unit)) {
        case SERIAL_DEVICE_REAL:
            return machine_diskcontents_bus_read(unit);
        case SERIAL_DEVICE_RAW: {
            vdrive_t *vdrive = file_system_get_vdrive(unit);
            return vdrive != nullptr ? diskcontents_block_read(vdrive) : nullptr;
        }
        default:
            return diskcontents_filesystem_read(file_name);
    }
}

image_contents_t *diskcontents_read_unit8(const char *f) { return diskcontents_read(f, 8); }
image_contents_t *diskcontents_read_unit9(const char *f) { return diskcontents_read(f, 9); }
image_contents_t *diskcontents_read_unit10(const char *f) { return diskcontents_read(f, 10); }
image_contents_t *diskcontents_read_unit11(const char *f) { return diskcontents_read(f, 11); }

// Parses a directory that the device delivers as a BASIC program: two bytes of load address, then
// lines made of a two-byte link, a two-byte number, text and a zero. The first line's link is thus
// at offset 2, its number at 4 and its text at 6.
image_contents_t *diskcontents_iec_read(unsigned int unit)
{
    BYTE *buf = nullptr;
    int len = machine_bus_lib_directory(unit, "$", &buf);
    if (len <= 0) {
        lib_free(buf);
        return nullptr;
    }
    image_contents_t *c = image_contents_new();
    image_contents_file_list_t *last = nullptr;
    int p = 2;
    bool first = true;
    while (p + 4 <= len) {
        // A zero link marks the end of the program.
        if (buf[p] == 0 && buf[p + 1] == 0) {
            break;
        }
        unsigned int num = (unsigned int)(buf[p + 2] | (buf[p + 3] << 8));
        p += 4;
        while (p < len && buf[p] != '"' && buf[p] != 0) {
            p++;
        }
        // A line without a quote is the closing one, and its number is the count of free blocks:
        // bytes 0x98 0x02 give 152 + 2 * 256 = 664.
        if (p >= len || buf[p] == 0) {
            c->blocks_free = (int)num;
            break;
        }
        p++;
        BYTE name[IMAGE_CONTENTS_NAME_LEN + 1] = {0};
        int n = 0;
        while (p < len && buf[p] != '"' && n < IMAGE_CONTENTS_NAME_LEN) {
            name[n++] = buf[p++];
        }
        // Skip the rest of the text, at most 40 bytes, to reach the zero that ends the line; the
        // step after the loop moves past it to the next link.
        for (int k = 0; p < len && buf[p] != 0 && k < 40; k++) {
            p++;
        }
        p++;
        // The first quoted name is the disk title, so it goes into the header and not into the
        // file list.
        if (first) {
            memcpy(c->name, name, sizeof(name));
            first = false;
            continue;
        }
        image_contents_file_list_t *f =
            (image_contents_file_list_t *)lib_malloc(sizeof(image_contents_file_list_t));
        memcpy(f->name, name, sizeof(name));
        f->size = num;
        f->prev = last;
        if (last == nullptr) {
            c->file_list = f;
        } else {
            last->next = f;
        }
        last = f;
    }
    lib_free(buf);
    return c;
}

image_contents_t *tapecontents_read(const char *file_name)
{
    tape_image_t *tape = tape_internal_open_tape_image(file_name, 1);
    if (tape == nullptr) {
        return nullptr;
    }
    image_contents_t *c = image_contents_new();
    tape_get_header(tape, c->name);
    c->blocks_free = -1;
    image_contents_file_list_t *last = nullptr;
    while (tape_seek_to_next_file(tape, 0) >= 0) {
        const tape_file_record_t *rec = tape_get_current_file_record(tape);
        if (rec->type == 0) {
            continue;
        }
        image_contents_file_list_t *f =
            (image_contents_file_list_t *)lib_malloc(sizeof(image_contents_file_list_t));
        memcpy(f->name, rec->name, 16);
        const char *kind = rec->type == 4 ? "SEQ " : "PRG ";
        snprintf((char *)f->type, sizeof(f->type), "%c%s",
                 rec->encoding == TAPE_ENCODING_TURBOTAPE ? 'T' : ' ', kind);
        // The cast comes before the division and keeps the length to 16 bits, so a file from
        // 0xC000 up to an end address of 0x0000 counts as 16384 bytes, giving 64 + 1 = 65 blocks
        // of 254 bytes. Sequential files (type 4) are listed with size 0.
        f->size = rec->type == 4 ? 0 : (WORD)(rec->end_addr - rec->start_addr) / 254 + 1;
        f->prev = last;
        if (last == nullptr) {
            c->file_list = f;
        } else {
            last->next = f;
        }
        last = f;
    }
    tape_internal_close_tape_image(tape);
    return c;
}

// Returns a new string that the caller frees. The conversion to ASCII works in place on that copy
// and leaves the listing alone.
char *image_contents_to_string(image_contents_t *contents, unsigned int to_ascii)
{
    char *s = lib_msprintf("0 \"%s\" %s", (char *)contents->name, (char *)contents->id);
    if (to_ascii) {
        charset_petconvstring(s, CONVERT_TO_ASCII);
    }
    return s;
}

char *image_contents_file_to_string(image_contents_file_list_t *p, unsigned int to_ascii)
{
    char name[IMAGE_CONTENTS_NAME_LEN + 1];
    int i = 0;
    // Disk names are padded with 0xA0, so the name ends there or at a zero. It is then filled up
    // with spaces, which puts the closing quote in the same column for all names.
    for (; i < IMAGE_CONTENTS_NAME_LEN && p->name[i] != 0xa0 && p->name[i] != 0; i++) {
        name[i] = (char)p->name[i];
    }
    for (; i < IMAGE_CONTENTS_NAME_LEN; i++) {
        name[i] = ' ';
    }
    name[IMAGE_CONTENTS_NAME_LEN] = 0;
    char *s = lib_msprintf("%-5d \"%s\" %s", (int)p->size, name, (char *)p->type);
    if (to_ascii) {
        charset_petconvstring(s, CONVERT_TO_ASCII);
    }
    return s;
}

static image_contents_screencode_t *screencode_line(const char *text)
{
    image_contents_screencode_t *l =
        (image_contents_screencode_t *)lib_malloc(sizeof(image_contents_screencode_t));
    charset_petcii_to_screencode_line((const BYTE *)text, &l->line, &l->length);
    return l;
}

// Builds the chain of lines that the caller frees with image_contents_screencode_destroy. The
// header line is always present, so lines[0] exists even for an empty listing.
image_contents_screencode_t *image_contents_to_screencode(image_contents_t *contents)
{
    std::vector<image_contents_screencode_t *> lines;
    char *h = lib_msprintf("0 \"%s\" %s", (char *)contents->name, (char *)contents->id);
    lines.push_back(screencode_line(h));
    lib_free(h);
    if (contents->file_list == nullptr) {
        // The letter case looks swapped because the text is read as PETSCII, where the codes of
        // ASCII capitals are the unshifted letters.
        lines.push_back(screencode_line("(eMPTY IMAGE.)"));
    }
    for (image_contents_file_list_t *p = contents->file_list; p != nullptr; p = p->next) {
        char buf[64];
        int n = snprintf(buf, sizeof(buf), "%-5d \"", (int)p->size);
        // Blank a fixed field first, then write into it. A size of up to five digits gives n = 7,
        // so the line ends at 7 + 25 = 32 and fits the buffer well.
        memset(buf + n, ' ', 18 + 2 + IMAGE_CONTENTS_TYPE_LEN);
        buf[n + 18 + 2 + IMAGE_CONTENTS_TYPE_LEN] = 0;
        int q = 0;
        for (; q < IMAGE_CONTENTS_NAME_LEN && p->name[q] != 0xa0 && p->name[q] != 0; q++) {
            buf[n + q] = (char)p->name[q];
        }
        // Here the quote follows the name directly, while the type keeps its column: with n = 7,
        // the name "ABC" has its quote at 10 and the type at 25. A full 16-character name puts the
        // quote at 23, still clear of the type.
        buf[n + q] = '"';
        memcpy(buf + n + IMAGE_CONTENTS_NAME_LEN + 2, p->type, IMAGE_CONTENTS_TYPE_LEN);
        lines.push_back(screencode_line(buf));
    }
    if (contents->blocks_free >= 0) {
        char buf[32];
        snprintf(buf, sizeof(buf), "%d BLOCKS FREE.", contents->blocks_free);
        lines.push_back(screencode_line(buf));
    }
    for (size_t i = 0; i + 1 < lines.size(); i++) {
        lines[i]->next = lines[i + 1];
    }
    return lines[0];
}

void image_contents_screencode_destroy(image_contents_screencode_t *c)
{
    while (c != nullptr) {
        image_contents_screencode_t *n = c->next;
        lib_free(c->line);
        lib_free(c);
        c = n;
    }
}

// Counts files from 1 and returns a copy of the name, padding included, that the caller frees.
// Index 0 or one past the end gives null. The listing is destroyed in all these cases, so the
// caller must not use it afterwards.
char *image_contents_filename_by_number(image_contents_t *contents, unsigned int file_index)
{
    char *s = nullptr;
    if (contents == nullptr) {
        return nullptr;
    }
    if (file_index != 0) {
        image_contents_file_list_t *p = contents->file_list;
        for (unsigned int i = 1; p != nullptr && i < file_index; i++) {
            p = p->next;
        }
        if (p != nullptr) {
            s = lib_stralloc((char *)p->name);
        }
    }
    image_contents_destroy(contents);
    return s;
}
