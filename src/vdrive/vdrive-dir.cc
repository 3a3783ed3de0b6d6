// Virtual drive directory: pattern search, free entries, removal and the "$" listing.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "diskimage/diskimage.h"
#include "lib.h"
#include "vdrive/vdrive-internal.h"
#include "vdrive/vdrive.h"

/* The directory blocks met during one search: a chain that loops back ends there. */
static std::vector<bool> dir_seen(VDRIVE_CHAIN_LIMIT);

// Marks a block and tells whether the running search has already met it. A track and sector
// outside the image, or a block number beyond dir_seen, also counts as met, so one test ends a
// chain at a bad link as well as at a loop.
static bool dir_block_seen(vdrive_t *vdrive, unsigned int t, unsigned int s)
{
    int block = disk_image_check_sector(vdrive->image, t, s);
    if (block < 0 || block >= VDRIVE_CHAIN_LIMIT) {
        return true;
    }
    bool seen = dir_seen[(size_t)block];
    dir_seen[(size_t)block] = true;
    return seen;
}

// Sets up a search that vdrive_dir_find_next_slot then steps through. A positive length searches
// by name pattern and a negative one looks for a free entry. Zero keeps whatever pattern
// find_nslot holds, so callers with an empty name fill it themselves. Type 0 matches every file
// type.
void vdrive_dir_find_first_slot(vdrive_t *vdrive, const char *name, int length,
                                unsigned int type)
{
    if (length > 0) {
        BYTE *nslot = cbmdos_dir_slot_create(name, (unsigned int)length);
        memcpy(vdrive->find_nslot, nslot, CBMDOS_SLOT_NAME_LENGTH);
        lib_free(nslot);
    }
    vdrive->find_length = length;
    vdrive->find_type = type;
    // One before the first entry, because the next-slot call steps forward before it looks.
    vdrive->SlotNumber = -1;
    vdrive->Curr_track = vdrive->Dir_Track;
    vdrive->Curr_sector = vdrive->Dir_Sector;
    std::fill(dir_seen.begin(), dir_seen.end(), false);
    dir_block_seen(vdrive, vdrive->Dir_Track, vdrive->Dir_Sector);
    if (disk_image_read_sector(vdrive->image, vdrive->Dir_buffer, vdrive->Dir_Track,
                               vdrive->Dir_Sector) != 0) {
        // A zeroed block has link track 0 and eight entries of type 0, so a name search passes
        // over it and ends with nullptr.
        memset(vdrive->Dir_buffer, 0, 256);
    }
}

// Adds a block to a full directory and returns its first entry, or nullptr when no sector could be
// allocated. The result points into Dir_buffer itself. The old last block is written at once with
// its new link, but the new block exists only in Dir_buffer until the caller fills an entry and
// writes it.
static BYTE *grow_directory(vdrive_t *vdrive)
{
    unsigned int track = vdrive->Curr_track;
    int max = vdrive_get_max_sectors(vdrive->image_format, track);
    if (max <= 0) {
        return nullptr;
    }
    unsigned int step;
    switch (vdrive->image_format) {
        case VDRIVE_FORMAT_1541:
        case VDRIVE_FORMAT_1571:
        case VDRIVE_FORMAT_2040:
        case VDRIVE_FORMAT_8050:
        case VDRIVE_FORMAT_8250:
            step = 3;
            break;
        case VDRIVE_FORMAT_1581:
            step = 4;
            break;
        default:
            log_error(vdrive_dir_log, "Unknown disk type %i.  Using interleave 3.",
                      (int)vdrive->image_format);
            step = 3;
            break;
    }
    // With step 3, a directory ending in sector 1 tries sector 4 first, then 5, 6 and so on.
    unsigned int sector = vdrive->Curr_sector + step;
    bool skip_first = sector >= (unsigned int)max;
    for (int i = 0; i < max; i++) {
        unsigned int s = (sector + (unsigned int)i) % (unsigned int)max;
        if (i == 0 && skip_first) {
            continue;
        }
        if (vdrive_bam_allocate_sector(vdrive->image_format, vdrive->bam, track, s)) {
            vdrive->Dir_buffer[0] = (BYTE)track;
            vdrive->Dir_buffer[1] = (BYTE)s;
            disk_image_write_sector(vdrive->image, vdrive->Dir_buffer, vdrive->Curr_track,
                                    vdrive->Curr_sector);
            memset(vdrive->Dir_buffer, 0, 256);
            vdrive->Dir_buffer[1] = 0xff;
            vdrive->Curr_sector = s;
            vdrive->SlotNumber = 0;
            return vdrive->Dir_buffer;
        }
    }
    return nullptr;
}

// Returns a copy of the next match, held in one static buffer that later calls overwrite. After a
// match, Dir_buffer, Curr_track, Curr_sector and SlotNumber still locate the entry on disk, and
// callers rely on this to change it and write the block back.
BYTE *vdrive_dir_find_next_slot(vdrive_t *vdrive)
{
    static BYTE return_slot[32];

    vdrive->SlotNumber++;
    for (;;) {
        if (vdrive->SlotNumber > 7) {
            unsigned int t = vdrive->Dir_buffer[0];
            unsigned int s = vdrive->Dir_buffer[1];
            bool end = t == 0 || dir_block_seen(vdrive, t, s);
            // The next block is read aside, so that Dir_buffer still holds the last good block if
            // the chain ends here: grow_directory has to write the new link into it.
            BYTE next[256];
            if (!end && disk_image_read_sector(vdrive->image, next, t, s) != 0) {
                end = true;
            }
            if (end) {
                if (vdrive->find_length < 0) {
                    return grow_directory(vdrive);
                }
                return nullptr;
            }
            memcpy(vdrive->Dir_buffer, next, 256);
            vdrive->Curr_track = t;
            vdrive->Curr_sector = s;
            vdrive->SlotNumber = 0;
        }
        for (; vdrive->SlotNumber < 8; vdrive->SlotNumber++) {
            BYTE *entry = vdrive->Dir_buffer + vdrive->SlotNumber * 32;
            if (vdrive->find_length < 0) {
                if (entry[SLOT_TYPE_OFFSET] == 0) {
                    memcpy(return_slot, entry, 32);
                    return return_slot;
                }
                continue;
            }
            if (entry[SLOT_TYPE_OFFSET] == 0) {
                continue;
            }
            if (vdrive->find_type != 0
                && (entry[SLOT_TYPE_OFFSET] & 7) != vdrive->find_type) {
                continue;
            }
            if (cbmdos_parse_wildcard_compare(vdrive->find_nslot, entry + SLOT_NAME_OFFSET)) {
                memcpy(return_slot, entry, 32);
                return return_slot;
            }
        }
    }
}

// Releases a chain in the BAM held in memory; the caller must write the BAM afterwards. A start
// track of 0 does nothing. The walk also stops at an illegal sector, a block that cannot be freed
// or a failed read, and the count bounds a chain that loops.
void vdrive_dir_free_chain(vdrive_t *vdrive, int t, int s)
{
    BYTE buf[256];
    for (unsigned int n = 0; t != 0 && n < VDRIVE_CHAIN_LIMIT; n++) {
        if (disk_image_check_sector(vdrive->image, (unsigned int)t, (unsigned int)s) < 0) {
            break;
        }
        if (!vdrive_bam_free_sector(vdrive->image_format, vdrive->bam, (unsigned int)t,
                                    (unsigned int)s)) {
            break;
        }
        if (disk_image_read_sector(vdrive->image, buf, (unsigned int)t, (unsigned int)s) != 0) {
            break;
        }
        t = buf[0];
        s = buf[1];
    }
}

void vdrive_dir_remove_slot(vdrive_t *vdrive, BYTE *slot)
{
    // The caller's slot may be the static buffer of vdrive_dir_find_next_slot, which the search
    // below overwrites.
    BYTE entry[32];
    memcpy(entry, slot, 32);
    unsigned int len = 0;
    while (len < 16 && entry[SLOT_NAME_OFFSET + len] != 0xa0) {
        len++;
    }
    vdrive_dir_find_first_slot(vdrive, (const char *)entry + SLOT_NAME_OFFSET, (int)len,
                               entry[SLOT_TYPE_OFFSET] & 7);
    if (len == 0) {
        memset(vdrive->find_nslot, 0xa0, CBMDOS_SLOT_NAME_LENGTH);
        vdrive->find_length = 0;
    }
    BYTE *found = vdrive_dir_find_next_slot(vdrive);
    if (found == nullptr) {
        return;
    }
    vdrive_dir_free_chain(vdrive, found[SLOT_FIRST_TRACK], found[SLOT_FIRST_SECTOR]);
    vdrive_dir_free_chain(vdrive, found[SLOT_SIDE_TRACK], found[SLOT_SIDE_SECTOR]);
    vdrive_bam_write_bam(vdrive);
    // The found entry is only a copy, so the type byte is cleared in Dir_buffer. Type 0 alone
    // makes the entry free for reuse; its name stays on disk.
    vdrive->Dir_buffer[vdrive->SlotNumber * 32 + SLOT_TYPE_OFFSET] = 0;
    disk_image_write_sector(vdrive->image, vdrive->Dir_buffer, vdrive->Curr_track,
                            vdrive->Curr_sector);
}

void vdrive_dir_create_slot(bufferinfo_t *p, char *realname, int reallength, int filetype)
{
    lib_free(p->slot);
    p->slot = (BYTE *)lib_malloc(32);
    memset(p->slot + SLOT_NAME_OFFSET, 0xa0, 16);
    if (reallength > 16) {
        reallength = 16;
    }
    memcpy(p->slot + SLOT_NAME_OFFSET, realname, (size_t)reallength);
    p->slot[SLOT_TYPE_OFFSET] = (BYTE)filetype;
    lib_free(p->buffer);
    p->buffer = (BYTE *)lib_malloc(256);
    p->mode = VDRIVE_CHANNEL_SEQUENTIAL;
    // Bytes 0 and 1 of a block hold the link to the next one, so data starts at 2.
    p->bufptr = 2;
}

void vdrive_dir_no_a0_pads(BYTE *ptr, int l)
{
    for (int i = 0; i < l; i++) {
        if (ptr[i] == 0xa0) {
            ptr[i] = 0x20;
        }
    }
}

int vdrive_dir_create_directory(vdrive_t *vdrive, const char *name, int length,
                                int filetype, BYTE *outputptr)
{
    const char *pattern = name;
    int plen = length;
    if (plen > 0 && pattern[0] == '$') {
        pattern++;
        plen--;
    }
    if (plen > 0 && pattern[0] == ':') {
        pattern++;
        plen--;
    }
    // "$" and "$:" list everything, while "$:A*" leaves the pattern "A*".
    if (plen <= 0) {
        pattern = "*";
        plen = 1;
    }
    vdrive_dir_find_first_slot(vdrive, pattern, plen, (unsigned int)filetype);

    BYTE *l = outputptr;
    *l++ = 0x01;
    *l++ = 0x04;
    /* header line */
    BYTE *line = l;
    memset(line, 0x20, 30);
    // The link bytes of a BASIC line only need to be nonzero here, since a zero link would end the
    // program.
    line[0] = 1;
    line[1] = 1;
    line[2] = 0;
    line[3] = 0;
    line[4] = 0x12;
    line[5] = '"';
    memcpy(line + 6, vdrive->bam + vdrive->bam_name, 16);
    vdrive_dir_no_a0_pads(line + 6, 16);
    line[22] = '"';
    line[23] = ' ';
    memcpy(line + 24, vdrive->bam + vdrive->bam_id, 5);
    vdrive_dir_no_a0_pads(line + 24, 5);
    line[29] = 0;
    l += 30;

    BYTE *entry;
    while ((entry = vdrive_dir_find_next_slot(vdrive)) != nullptr) {
        // Load address and header take 32 bytes and each entry another 32, so 317 entries reach
        // 10176 and the next one is refused. With the closing line the caller's buffer must hold
        // up to 10208 bytes.
        if (l - outputptr >= 10176) {
            log_error(vdrive_dir_log, "Directory too long: giving up.");
            return -1;
        }
        line = l;
        memset(line, 0x20, 31);
        line[0] = 1;
        line[1] = 1;
        unsigned int blocks = entry[SLOT_NR_BLOCKS] | (entry[SLOT_NR_BLOCKS + 1] << 8);
        line[2] = (BYTE)(blocks & 0xff);
        line[3] = (BYTE)(blocks >> 8);
        int pos = 4;
        // BASIC prints the block count itself. Three spaces after 7, two after 42 and one after
        // 120 keep the names in one column.
        if (blocks < 10) {
            pos += 3;
        } else if (blocks < 100) {
            pos += 2;
        } else {
            pos += 1;
        }
        line[pos++] = '"';
        BYTE *namefield = line + pos;
        memcpy(namefield, entry + SLOT_NAME_OFFSET, 16);
        namefield[16] = ' ';
        int q = 0;
        // The end of the name must be found before the padding turns into spaces. The closing
        // quote follows the name directly: at index 5 for five letters, and in the extra byte at
        // index 16 for a full name.
        while (q < 16 && namefield[q] != 0xa0) {
            q++;
        }
        vdrive_dir_no_a0_pads(namefield, 16);
        namefield[q] = '"';
        pos += 17;
        BYTE type = entry[SLOT_TYPE_OFFSET];
        line[pos++] = (type & CBMDOS_FT_CLOSED) ? ' ' : '*';
        memcpy(line + pos, cbmdos_filetype_get(type & 7), 3);
        pos += 3;
        line[pos++] = (type & CBMDOS_FT_LOCKED) ? '<' : ' ';
        line[31] = 0;
        l += 32;
    }

    line = l;
    memset(line, 0x20, 32);
    line[0] = 1;
    line[1] = 1;
    unsigned int free_blocks = vdrive_bam_free_block_count(vdrive);
    line[2] = (BYTE)(free_blocks & 0xff);
    line[3] = (BYTE)(free_blocks >> 8);
    memcpy(line + 4, "BLOCKS FREE.", 12);
    // The first zero ends the line, and the other two form the zero link that ends the program.
    line[29] = 0;
    line[30] = 0;
    line[31] = 0;
    l += 32;
    return (int)(l - outputptr);
}
