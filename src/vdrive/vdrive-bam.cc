// Virtual drive: the in-memory block availability map and block allocation.
#include <cstring>

#include "diskimage/diskimage.h"
#include "vdrive/vdrive-internal.h"
#include "vdrive/vdrive.h"

// Maintains the block availability map held in vdrive->bam, for several disk formats.
// vdrive_bam_read_bam fills it from the image, the allocate and free functions change the copy in
// memory, and vdrive_bam_write_bam must be called for changes to reach the image. Access to a
// track goes through track_entry and track_bitmap, which hide where a format keeps its count and
// its bits. A set bit means a free block, and the count byte has to change together with the bits.
struct bam_block {
    unsigned int track, sector;
};

/* The blocks of the BAM copy, in the order they sit in vdrive->bam. */
static int bam_blocks(unsigned int format, const bam_block **blocks)
{
    // These orders fix the memory layout: block i is kept at bam + 256 * i, and the offsets in
    // track_entry rely on it.
    static const bam_block b1541[] = {{18, 0}};
    static const bam_block b1571[] = {{18, 0}, {53, 0}};
    static const bam_block b1581[] = {{40, 0}, {40, 1}, {40, 2}};
    static const bam_block b8050[] = {{39, 0}, {38, 0}, {38, 3}};
    static const bam_block b8250[] = {{39, 0}, {38, 0}, {38, 3}, {38, 6}, {38, 9}};
    switch (format) {
        case VDRIVE_FORMAT_1541:
        case VDRIVE_FORMAT_2040: *blocks = b1541; return 1;
        case VDRIVE_FORMAT_1571: *blocks = b1571; return 2;
        case VDRIVE_FORMAT_1581: *blocks = b1581; return 3;
        case VDRIVE_FORMAT_8050: *blocks = b8050; return 3;
        case VDRIVE_FORMAT_8250: *blocks = b8250; return 5;
        default: return -1;
    }
}

/* Count byte of a track's entry and the size of the bitmap behind it. */
static BYTE *track_entry(unsigned int format, BYTE *bam, unsigned int track,
                         unsigned int *bitmap_bytes)
{
    if (track == 0) {
        return nullptr;
    }
    switch (format) {
        case VDRIVE_FORMAT_1541:
        case VDRIVE_FORMAT_2040:
            *bitmap_bytes = 3;
            if (track <= 35) {
                return bam + 4 * track;
            }
            if (track <= 42 && format == VDRIVE_FORMAT_1541) {
                // Tracks above 35 have their entries in a separate area: track 36 is at 4 * 36 +
                // 48 = 192.
                return bam + 4 * track + 48;
            }
            return nullptr;
        case VDRIVE_FORMAT_1571:
            *bitmap_bytes = 3;
            if (track <= 35) {
                return bam + 4 * track;
            }
            if (track <= 70) {
                // Side two has bare count bytes in a row at the end of the first block: track 36
                // is at 221 and track 70 at 255.
                return bam + 185 + track;
            }
            return nullptr;
        case VDRIVE_FORMAT_1581:
            *bitmap_bytes = 5;
            if (track <= 40) {
                // Each of the two map blocks covers 40 tracks, with 6-byte entries behind a
                // 16-byte header. Track 41 is the first entry of the second block.
                return bam + 256 + 16 + 6 * (track - 1);
            }
            if (track <= 80) {
                return bam + 512 + 16 + 6 * (track - 41);
            }
            return nullptr;
        case VDRIVE_FORMAT_8050:
        case VDRIVE_FORMAT_8250: {
            *bitmap_bytes = 4;
            unsigned int nblocks = format == VDRIVE_FORMAT_8050 ? 2 : 4;
            for (unsigned int i = 1; i <= nblocks; i++) {
                BYTE *block = bam + 256 * i;
                // Bytes 4 and 5 of a map block hold its first track and the one after its last.
                // Until these are set, no track is found and allocation fails.
                if (block[4] <= track && track < block[5]) {
                    // In a block covering tracks 51 to 77, track 53 has its count at 6 + 5 * 2 =
                    // 16 and its 4 bitmap bytes behind it.
                    unsigned int off = 6 + 5 * (track - block[4]);
                    if (off + 4 < 256) {
                        return block + off;
                    }
                }
            }
            return nullptr;
        }
        default:
            return nullptr;
    }
}

/* The bitmap of a 1571 side-two track lives apart from its count. */
static BYTE *track_bitmap(unsigned int format, BYTE *bam, unsigned int track, BYTE *entry)
{
    if (format == VDRIVE_FORMAT_1571 && track > 35) {
        // These bitmaps fill the second block without counts between them, 3 bytes per track:
        // track 38 starts at 256 + 6.
        return bam + 256 + 3 * (track - 36);
    }
    return entry + 1;
}

// Returns a pointer into the live map, not a copy, or null if the format has no entry for the
// track. For side two of a 1571 the bytes behind the count are other tracks' counts, not the
// bitmap.
BYTE *vdrive_bam_get_track_entry(vdrive_t *vdrive, unsigned int track)
{
    unsigned int n;
    return track_entry(vdrive->image_format, vdrive->bam, track, &n);
}

// Returns 1 if the block was free and is now taken, 0 if it was already taken or is outside the
// map. Callers use this as test and allocation in one step.
int vdrive_bam_allocate_sector(unsigned int type, BYTE *bam, unsigned int track,
                               unsigned int sector)
{
    unsigned int nbytes;
    BYTE *entry = track_entry(type, bam, track, &nbytes);
    // This guards the bitmap size, not the track's real sector count: 3 bytes admit sectors 0 to
    // 23. Callers have to keep to the number of sectors the track has.
    if (entry == nullptr || sector / 8 >= nbytes) {
        return 0;
    }
    BYTE *bitmap = track_bitmap(type, bam, track, entry);
    // Sector 10 is bit 2 of bitmap byte 1, that is mask 0x04.
    BYTE mask = (BYTE)(1u << (sector & 7));
    if (bitmap[sector / 8] & mask) {
        bitmap[sector / 8] &= (BYTE)~mask;
        entry[0]--;
        return 1;
    }
    return 0;
}

// Reverse of the allocation. A block that is already free gives 0 and leaves the count alone, so
// freeing twice does not inflate it.
int vdrive_bam_free_sector(unsigned int type, BYTE *bam, unsigned int track,
                           unsigned int sector)
{
    unsigned int nbytes;
    BYTE *entry = track_entry(type, bam, track, &nbytes);
    if (entry == nullptr || sector / 8 >= nbytes) {
        return 0;
    }
    BYTE *bitmap = track_bitmap(type, bam, track, entry);
    BYTE mask = (BYTE)(1u << (sector & 7));
    if (bitmap[sector / 8] & mask) {
        return 0;
    }
    bitmap[sector / 8] |= mask;
    entry[0]++;
    return 1;
}

// A track or sector outside the map reads as not free, the same answer as for an allocated block.
static bool sector_is_free(unsigned int type, BYTE *bam, unsigned int track,
                           unsigned int sector)
{
    unsigned int nbytes;
    BYTE *entry = track_entry(type, bam, track, &nbytes);
    if (entry == nullptr || sector / 8 >= nbytes) {
        return false;
    }
    return (track_bitmap(type, bam, track, entry)[sector / 8] >> (sector & 7)) & 1;
}

// Farthest distance from Bam_Track that the first-block search tries. Starting at track 18, a
// distance of 52 reaches track 70, the last one a 1571 map covers.
static unsigned int search_radius(unsigned int format)
{
    switch (format) {
        case VDRIVE_FORMAT_1571: return 52;
        case VDRIVE_FORMAT_1581: return 40;
        case VDRIVE_FORMAT_8050:
        case VDRIVE_FORMAT_8250: return 39;
        default: return 22;
    }
}

// Number of sectors to move on from one block of a file to the next on the same track.
static unsigned int interleave(unsigned int format)
{
    switch (format) {
        case VDRIVE_FORMAT_1571: return 6;
        case VDRIVE_FORMAT_1581: return 1;
        case VDRIVE_FORMAT_8050: return 6;
        case VDRIVE_FORMAT_8250: return 7;
        default: return 10;
    }
}

// Takes the lowest free sector of track t. *track and *sector are written on success alone, so a
// failed attempt leaves the caller's position intact.
static bool alloc_on_track(vdrive_t *vdrive, BYTE *bam, unsigned int t, unsigned int *track,
                           unsigned int *sector)
{
    int max = vdrive_get_max_sectors(vdrive->image_format, t);
    for (int s = 0; s < max; s++) {
        if (vdrive_bam_allocate_sector(vdrive->image_format, bam, t, (unsigned int)s)) {
            *track = t;
            *sector = (unsigned int)s;
            return true;
        }
    }
    return false;
}

// Finds the block for the start of a file close to Bam_Track, trying the lower neighbour before
// the upper one at each distance: 17, 19, 16, 20 and so on from track 18. The distance starts at
// 1, so Bam_Track itself is not used.
int vdrive_bam_alloc_first_free_sector(vdrive_t *vdrive, BYTE *bam, unsigned int *track,
                                       unsigned int *sector)
{
    unsigned int radius = search_radius(vdrive->image_format);
    for (unsigned int d = 1; d <= radius; d++) {
        // Written as a sum because the track numbers are unsigned: it holds the result of the
        // subtraction at 1 or more.
        if (vdrive->Bam_Track >= d + 1
            && alloc_on_track(vdrive, bam, vdrive->Bam_Track - d, track, sector)) {
            return 0;
        }
        if (vdrive->Bam_Track + d <= vdrive->num_tracks
            && alloc_on_track(vdrive, bam, vdrive->Bam_Track + d, track, sector)) {
            return 0;
        }
    }
    return -1;
}

static bool alloc_down(vdrive_t *vdrive, BYTE *bam, unsigned int from, unsigned int *track,
                       unsigned int *sector)
{
    for (unsigned int t = from; t >= 1; t--) {
        if (alloc_on_track(vdrive, bam, t, track, sector)) {
            return true;
        }
    }
    return false;
}

static bool alloc_up(vdrive_t *vdrive, BYTE *bam, unsigned int from, unsigned int *track,
                     unsigned int *sector)
{
    for (unsigned int t = from; t <= vdrive->num_tracks; t++) {
        if (alloc_on_track(vdrive, bam, t, track, sector)) {
            return true;
        }
    }
    return false;
}

// On entry *track and *sector name the previous block of the file, on success the new one. The
// rest of the current track is tried first, then other tracks, leaving out the directory track.
// Returns -1 if nothing is free or if the file already is on the directory track.
int vdrive_bam_alloc_next_free_sector(vdrive_t *vdrive, BYTE *bam, unsigned int *track,
                                      unsigned int *sector)
{
    unsigned int t = *track;
    if (t == vdrive->Dir_Track) {
        return -1;
    }
    int n = vdrive_get_max_sectors(vdrive->image_format, t);
    if (n > 0) {
        unsigned int cand = *sector + interleave(vdrive->image_format);
        // Past the end of the track the position wraps and moves back by one unless it is 0. With
        // 21 sectors and a step of 10, sector 17 leads to 27, then 6, then 5.
        if (cand >= (unsigned int)n) {
            cand -= (unsigned int)n;
            if (cand != 0) {
                cand--;
            }
        }
        // From the preferred sector on, every sector of the track is tried once, wrapping at n.
        for (int i = 0; i < n; i++) {
            unsigned int s = (cand + (unsigned int)i) % (unsigned int)n;
            if (vdrive_bam_allocate_sector(vdrive->image_format, bam, t, s)) {
                *sector = s;
                return 0;
            }
        }
    }
    unsigned int dir = vdrive->Dir_Track;
    bool found;
    // The search first moves away from the directory on the current side. It then covers that side
    // again from the directory outwards, which picks up the tracks between, and turns to the other
    // side last.
    if (t < dir) {
        found = alloc_down(vdrive, bam, t, track, sector)
                || (dir > 1 && alloc_down(vdrive, bam, dir - 1, track, sector))
                || alloc_up(vdrive, bam, dir + 1, track, sector);
    } else {
        found = alloc_up(vdrive, bam, t, track, sector)
                || alloc_up(vdrive, bam, dir + 1, track, sector)
                || (dir > 1 && alloc_down(vdrive, bam, dir - 1, track, sector));
    }
    return found ? 0 : -1;
}

// Marks every block of a linked chain as used, starting at t/s; a start track of 0 is an empty
// chain. Returns 0 or an error code. Blocks marked before an error stay marked in the map.
int vdrive_bam_allocate_chain(vdrive_t *vdrive, unsigned int t, unsigned int s)
{
    BYTE block[256];
    while (t != 0) {
        if (disk_image_check_sector(vdrive->image, t, s) < 0) {
            vdrive_command_set_error(vdrive, CBMDOS_IPE_ILLEGAL_TRACK_OR_SECTOR, t, s);
            return CBMDOS_IPE_ILLEGAL_TRACK_OR_SECTOR;
        }
        // Allocating before following the link also ends a chain that loops: coming back to one of
        // its own blocks finds it taken and gives the "no block" error.
        if (!vdrive_bam_allocate_sector(vdrive->image_format, vdrive->bam, t, s)) {
            vdrive_command_set_error(vdrive, CBMDOS_IPE_NO_BLOCK, t, s);
            return CBMDOS_IPE_NO_BLOCK;
        }
        int rc = disk_image_read_sector(vdrive->image, block, t, s);
        if (rc > 0) {
            return rc;
        }
        if (rc < 0) {
            return CBMDOS_IPE_NOT_READY;
        }
        // The first two bytes of a block name the next track and sector, and track 0 ends the
        // chain.
        t = block[0];
        s = block[1];
    }
    return 0;
}

// Adds up the count bytes without looking at the bitmaps, so the sum is right only while the two
// agree.
unsigned int vdrive_bam_free_block_count(vdrive_t *vdrive)
{
    unsigned int blocks = 0;
    unsigned int format = vdrive->image_format;
    if (format > VDRIVE_FORMAT_2040) {
        for (unsigned int t = 1; t <= vdrive->num_tracks; t++) {
            log_message(vdrive_log, "Unknown disk type %i.  Cannot calulate free sectors.",
                        (int)format);
        }
        return 0;
    }
    for (unsigned int t = 1; t <= vdrive->num_tracks; t++) {
        if (t == vdrive->Dir_Track) {
            continue;
        }
        // The track 35 above the directory is left out as well: with the directory on 18 this is
        // track 53, which holds the second map block.
        if (format == VDRIVE_FORMAT_1571 && t == vdrive->Dir_Track + 35) {
            continue;
        }
        BYTE *entry = vdrive_bam_get_track_entry(vdrive, t);
        if (entry != nullptr) {
            blocks += entry[0];
        }
    }
    return blocks;
}

// Loads the map blocks into vdrive->bam and returns 0 or an error code. If a later block fails,
// the earlier ones have already replaced the old contents.
int vdrive_bam_read_bam(vdrive_t *vdrive)
{
    const bam_block *blocks;
    int n = bam_blocks(vdrive->image_format, &blocks);
    if (n < 0) {
        log_error(vdrive_log, "Unknown disk type %i.  Cannot read BAM.",
                  (int)vdrive->image_format);
        return CBMDOS_IPE_NOT_READY;
    }
    for (int i = 0; i < n; i++) {
        int rc = disk_image_read_sector(vdrive->image, vdrive->bam + 256 * i, blocks[i].track,
                                        blocks[i].sector);
        if (rc > 0) {
            return rc;
        }
        if (rc < 0) {
            return CBMDOS_IPE_NOT_READY;
        }
    }
    return 0;
}

int vdrive_bam_write_bam(vdrive_t *vdrive)
{
    const bam_block *blocks;
    int n = bam_blocks(vdrive->image_format, &blocks);
    if (n < 0) {
        log_error(vdrive_log, "Unknown disk type %i.  Cannot read BAM.",
                  (int)vdrive->image_format);
        return -1;
    }
    int rc = 0;
    for (int i = 0; i < n; i++) {
        // OR-ing the results lets the remaining blocks be written after a failure. The sum can mix
        // several codes, so it tells just zero from nonzero.
        rc |= disk_image_write_sector(vdrive->image, vdrive->bam + 256 * i, blocks[i].track,
                                      blocks[i].sector);
    }
    return rc;
}

// Stops at a zero byte or at max and writes no terminator, so the 0xa0 padding behind a short name
// survives.
static void copy_upto_zero(BYTE *dst, const BYTE *src, unsigned int max)
{
    for (unsigned int i = 0; i < max && src[i] != 0; i++) {
        dst[i] = src[i];
    }
}

// Builds the headers, name and id of a new disk in memory. The bitmaps and counts are left at
// zero, which means that every block is taken; the usable blocks have to be freed afterwards. The
// buffer is cleared even when the format is unknown.
void vdrive_bam_create_empty_bam(vdrive_t *vdrive, const char *name, const BYTE *id)
{
    BYTE *bam = vdrive->bam;
    memset(bam, 0, VDRIVE_BAM_SIZE);
    const BYTE *n = (const BYTE *)name;
    switch (vdrive->image_format) {
        case VDRIVE_FORMAT_1541:
        case VDRIVE_FORMAT_1571:
        case VDRIVE_FORMAT_1581:
        case VDRIVE_FORMAT_2040: {
            unsigned int f = vdrive->image_format;
            bam[0] = (BYTE)vdrive->Dir_Track;
            bam[1] = (BYTE)vdrive->Dir_Sector;
            bam[2] = f == VDRIVE_FORMAT_1581 ? 0x44 : 0x41;
            bam[3] = f == VDRIVE_FORMAT_1571 ? 0x80 : 0;
            memset(bam + vdrive->bam_name, 0xa0, f == VDRIVE_FORMAT_1581 ? 25 : 27);
            copy_upto_zero(bam + vdrive->bam_name, n, 16);
            copy_upto_zero(bam + vdrive->bam_id, id, 2);
            if (f == VDRIVE_FORMAT_1541 || f == VDRIVE_FORMAT_1571) {
                bam[165] = 0x32;
                bam[166] = 0x41;
            } else if (f == VDRIVE_FORMAT_2040) {
                bam[2] = 1;
                bam[164] = 0x20;
                bam[165] = 0x20;
            } else {
                bam[25] = 0x33;
                bam[26] = 0x44;
                BYTE *b1 = bam + 256;
                BYTE *b2 = bam + 512;
                // Both map blocks repeat the id, read from bytes 22 and 23 of the first block, so
                // the id must have been copied before this point. The first links to 40/2, the
                // second ends the chain.
                const BYTE hdr1[7] = {40, 2, 0x44, 0xbb, bam[22], bam[23], 0xc0};
                const BYTE hdr2[7] = {0, 0xff, 0x44, 0xbb, bam[22], bam[23], 0xc0};
                memcpy(b1, hdr1, 7);
                memcpy(b2, hdr2, 7);
            }
            break;
        }
        case VDRIVE_FORMAT_8050:
        case VDRIVE_FORMAT_8250: {
            bam[0] = 38;
            bam[1] = 0;
            bam[2] = 0x43;
            memset(bam + 6, 0xa0, 27);
            copy_upto_zero(bam + 6, n, 16);
            copy_upto_zero(bam + 24, id, 2);
            bam[27] = 0x32;
            bam[28] = 0x43;
            BYTE *b = bam + 256;
            // Bytes 0 and 1 link to the next block. Bytes 4 and 5 give the track range 1 to 50
            // that track_entry searches, so without them no block could be freed or allocated.
            b[0] = 38; b[1] = 3; b[2] = 0x43; b[4] = 1; b[5] = 51;
            b = bam + 512;
            b[2] = 0x43;
            if (vdrive->image_format == VDRIVE_FORMAT_8050) {
                b[0] = 39; b[1] = 1; b[4] = 51; b[5] = 78;
            } else {
                b[0] = 38; b[1] = 6; b[4] = 51; b[5] = 101;
                b = bam + 768;
                b[0] = 38; b[1] = 9; b[2] = 0x43; b[4] = 101; b[5] = 151;
                b = bam + 1024;
                b[0] = 39; b[1] = 1; b[2] = 0x43; b[4] = 151; b[5] = 155;
            }
            break;
        }
        default:
            log_error(vdrive_log, "Unknown disk type %i.  Cannot create BAM.",
                      (int)vdrive->image_format);
            break;
    }
}

// Zeroes counts and bitmaps, which marks the covered blocks as taken. Links, names and the track
// ranges that track_entry needs are left in place.
void vdrive_bam_clear_all(unsigned int type, BYTE *bam)
{
    switch (type) {
        case VDRIVE_FORMAT_1541:
            memset(bam + 4, 0, 140);
            memset(bam + 192, 0, 20);
            break;
        case VDRIVE_FORMAT_2040:
            memset(bam + 4, 0, 140);
            break;
        case VDRIVE_FORMAT_1571:
            memset(bam + 4, 0, 140);
            // Side two needs two steps, as its counts (221 to 255) and its bitmaps (35 * 3 = 105
            // bytes) are apart.
            memset(bam + 221, 0, 35);
            memset(bam + 256, 0, 105);
            break;
        case VDRIVE_FORMAT_1581:
            memset(bam + 272, 0, 240);
            memset(bam + 528, 0, 240);
            break;
        case VDRIVE_FORMAT_8050:
            // 262 is 256 + 6, just behind the block header, and 250 bytes are 50 entries of 5.
            memset(bam + 262, 0, 250);
            memset(bam + 518, 0, 250);
            break;
        case VDRIVE_FORMAT_8250:
            memset(bam + 262, 0, 250);
            memset(bam + 518, 0, 250);
            memset(bam + 774, 0, 250);
            memset(bam + 1030, 0, 250);
            break;
        default:
            log_error(vdrive_log, "Unknown disk type %i.  Cannot clear BAM.", (int)type);
            break;
    }
}

/* Used by validation to test a block without changing it. */
bool vdrive_bam_is_free(vdrive_t *vdrive, unsigned int track, unsigned int sector)
{
    return sector_is_free(vdrive->image_format, vdrive->bam, track, sector);
}
