// Virtual drive REL files: fixed-length records over data blocks listed by side sectors.
//
// On disk: data blocks carry records back to back in bytes 2-255 (the last
// block's byte 1 is the index of the last byte of the last complete record);
// each side sector lists up to 120 data blocks (bytes 16-255), its number in
// its group of six (byte 2), the record length (byte 3) and the whole group
// (bytes 4-15); 1581 and 8250 disks add a super side sector (byte 2 = $FE)
// listing the first side sector of each group.  A record never written holds
// $FF and zeros.
//
// The channel keeps the file's layout in memory (entry, side sectors, the list
// of data blocks) and two cached data blocks, so a record that crosses a
// block end needs no re-read.
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "diskimage/diskimage.h"
#include "lib.h"
#include "vdrive/vdrive-internal.h"
#include "vdrive/vdrive.h"

namespace {

// Entries take two bytes each from byte 16 on, so 16 + 120 * 2 = 256 fills the block exactly.
constexpr unsigned int ss_entries = 120;
constexpr unsigned int ss_per_group = 6;
constexpr unsigned int max_groups = 126; /* entries a super side sector holds */

// A side sector held whole, with its own address. grow_one only marks it dirty and write_layout
// writes it, so adding many blocks in one go writes each changed side sector once.
struct side_sector {
    unsigned int track = 0, sector = 0;
    BYTE data[256] = {};
    bool dirty = false;
};

// index counts into rel_file::blocks, and -1 marks an empty slot. While dirty is set the copy is
// newer than the disk and must pass through flush_cache before the slot is reused.
struct block_cache {
    int index = -1;
    BYTE data[256] = {};
    bool dirty = false;
};

// State of one open REL channel. The next byte lies at record * reclen + pos in the file's record
// stream, which stream_byte turns into a block and an offset. sides and blocks must grow together:
// blocks[n] is entry n % 120 of sides[n / 120].
struct rel_file {
    // Copy of the directory entry. Its bytes 0 and 1 are never copied back to the directory, see
    // write_entry.
    BYTE slot[32] = {};
    unsigned int dir_track = 0, dir_sector = 0, dir_slot = 0;
    unsigned int reclen = 0;
    bool has_super = false;          /* format with a super side sector */
    unsigned int super_track = 0, super_sector = 0; /* 0: not on disk yet */
    BYTE super_data[256] = {};
    bool super_dirty = false;
    std::vector<side_sector> sides;  /* all groups, in order */
    std::vector<std::pair<BYTE, BYTE>> blocks;
    // Number of complete records, so valid indexes run from 0 to record_max - 1. A record whose
    // tail would fall past the last block is not counted.
    unsigned int record_max = 0;
    unsigned int record = 0;         /* current record, from 0 */
    unsigned int pos = 0;            /* next byte within the record */
    unsigned int length = 0;         /* last byte of the record that reads */
    bool partial = false;            /* a record partly written: rest to be zeroed */
    bool written = false;            /* a record written since the last LISTEN */
    bool entry_dirty = false;
    // Set when a write fails and not cleared while the channel is open, so vdrive_rel_close can
    // still report a failure that an earlier caller ignored.
    bool failed_write = false;
    block_cache cache[2];
    // Cache slot to replace next, 0 or 1; the other one was used last.
    unsigned int lru = 0;
};

// Owns the state of the open REL channels. The key is the address of the channel's buffer record
// inside its drive, so equal secondary addresses on two drives do not collide.
std::map<const bufferinfo_t *, std::unique_ptr<rel_file>> rel_files;

rel_file *rel_of(vdrive_t *vdrive, unsigned int secondary)
{
    auto it = rel_files.find(&vdrive->buffers[secondary & 15]);
    return it == rel_files.end() ? nullptr : it->second.get();
}

bool read_only(vdrive_t *vdrive)
{
    return vdrive->image != nullptr && vdrive->image->read_only;
}

// A result of 0 stands for an unknown format; grow_one then refuses to add blocks.
unsigned int max_file_blocks(unsigned int format)
{
    switch (format) {
        case VDRIVE_FORMAT_1541:
        case VDRIVE_FORMAT_1571:
        case VDRIVE_FORMAT_2040:
            return 706;
        case VDRIVE_FORMAT_1581:
            return 3026;
        case VDRIVE_FORMAT_8050:
            return 726;
        case VDRIVE_FORMAT_8250:
            return 4126;
        default:
            log_error(vdrive_rel_log, "Unknown disk type %i.  Cannot determine max REL size.",
                      (int)format);
            return 0;
    }
}

bool format_has_super(unsigned int format)
{
    return format == VDRIVE_FORMAT_1581 || format == VDRIVE_FORMAT_8250;
}

bool write_block(vdrive_t *vdrive, rel_file *r, BYTE *data, unsigned int t, unsigned int s)
{
    if (disk_image_write_sector(vdrive->image, data, t, s) != 0) {
        r->failed_write = true;
        return false;
    }
    return true;
}

// Clears dirty before writing, so a block that fails is not tried again; write_block records the
// failure in failed_write.
bool flush_cache(vdrive_t *vdrive, rel_file *r, block_cache &c)
{
    if (!c.dirty || c.index < 0) {
        return true;
    }
    c.dirty = false;
    auto b = r->blocks[(size_t)c.index];
    return write_block(vdrive, r, c.data, b.first, b.second);
}

/* The cached copy of data block index, read when needed; null when it cannot be read. */
block_cache *data_block(vdrive_t *vdrive, rel_file *r, unsigned int index)
{
    // On a hit the other slot becomes the one to replace. Two blocks used in turn, as with a
    // record across a block end, therefore both stay cached.
    for (block_cache &c : r->cache) {
        if (c.index == (int)index) {
            r->lru = (unsigned int)(&c - r->cache) ^ 1;
            return &c;
        }
    }
    block_cache &c = r->cache[r->lru];
    flush_cache(vdrive, r, c);
    // The slot is marked empty before the read, so a failed read cannot leave half-filled data
    // posing as a valid block.
    c.index = -1;
    auto b = r->blocks[index];
    if (disk_image_read_sector(vdrive->image, c.data, b.first, b.second) != 0) {
        log_error(vdrive_rel_log, "Cannot read track %i sector %i.", b.first, b.second);
        vdrive_command_set_error(vdrive, CBMDOS_IPE_ILLEGAL_TRACK_OR_SECTOR, b.first,
                                 b.second);
        return nullptr;
    }
    c.index = (int)index;
    r->lru ^= 1;
    return &c;
}

/* Byte n of the file's record stream. */
BYTE *stream_byte(vdrive_t *vdrive, rel_file *r, unsigned int n, bool for_write)
{
    // Each block carries 254 stream bytes after its two link bytes: byte 300 is in block 300 / 254
    // = 1 at offset 2 + 46 = 48. The returned pointer holds only until the cache slot is reused,
    // so fetch it again for each byte.
    block_cache *c = data_block(vdrive, r, n / 254);
    if (c == nullptr) {
        return nullptr;
    }
    if (for_write) {
        c->dirty = true;
    }
    return &c->data[2 + n % 254];
}

/* Sets the readable end of the current record: its last non-zero byte, not before pos. */
void trim_record(vdrive_t *vdrive, rel_file *r)
{
    unsigned int base = r->record * r->reclen;
    r->length = r->pos;
    if (r->record >= r->record_max) {
        return;
    }
    // Scans back from the end of the record. With "AB", 13 and then zeros, length becomes 2 and a
    // reader gets three bytes. If only zeros are left, length stays at pos and one zero byte is
    // read.
    for (unsigned int i = r->reclen; i-- > r->pos;) {
        BYTE *b = stream_byte(vdrive, r, base + i, false);
        if (b != nullptr && *b != 0) {
            r->length = i;
            return;
        }
    }
}

// Clears the rest of a record that was written only in part, so old contents do not survive behind
// shorter new data. It must run before record or pos changes, because it works from both.
void zero_fill(vdrive_t *vdrive, rel_file *r)
{
    if (!r->partial) {
        return;
    }
    unsigned int base = r->record * r->reclen;
    for (unsigned int i = r->pos; i < r->reclen; i++) {
        BYTE *b = stream_byte(vdrive, r, base + i, true);
        if (b != nullptr) {
            *b = 0;
        }
    }
    r->partial = false;
}

// May step past the last record. trim_record then sets length to 0 and reads no block, and
// vdrive_rel_read reports the missing record.
void next_record(vdrive_t *vdrive, rel_file *r)
{
    r->record++;
    r->pos = 0;
    trim_record(vdrive, r);
}

// Rounds up: 0 blocks need 0 side sectors, 120 need 1 and 121 need 2.
unsigned int ss_count_of(size_t nblocks)
{
    return (unsigned int)((nblocks + ss_entries - 1) / ss_entries);
}

// Reads the directory block afresh instead of using an older copy, since the other entries in it
// may have changed since the file was opened.
void write_entry(vdrive_t *vdrive, rel_file *r)
{
    BYTE block[256];
    if (disk_image_read_sector(vdrive->image, block, r->dir_track, r->dir_sector) != 0) {
        r->failed_write = true;
        return;
    }
    // Bytes 0 and 1 are left out: in the first slot they are the directory block's link to the
    // next one, and overwriting them would cut the chain.
    memcpy(block + r->dir_slot * 32 + 2, r->slot + 2, 30);
    write_block(vdrive, r, block, r->dir_track, r->dir_sector);
    r->entry_dirty = false;
}

/* Writes what growing changed: super side sector, side sectors, BAM, entry. */
void write_layout(vdrive_t *vdrive, rel_file *r)
{
    // super_track stays 0 for a file without a super side sector on disk; the copy in memory is
    // then not written.
    if (r->super_dirty && r->super_track != 0) {
        write_block(vdrive, r, r->super_data, r->super_track, r->super_sector);
        r->super_dirty = false;
    }
    for (side_sector &s : r->sides) {
        if (s.dirty) {
            write_block(vdrive, r, s.data, s.track, s.sector);
            s.dirty = false;
        }
    }
    if (vdrive_bam_write_bam(vdrive) != 0) {
        r->failed_write = true;
    }
    // The block count in the entry covers data blocks, side sectors and the super side sector. Two
    // records of 100 bytes give (200 + 253) / 254 = 1 data block, plus 1 side sector, so 2, or 3
    // with a super side sector.
    unsigned int data_blocks = (r->record_max * r->reclen + 253) / 254;
    unsigned int count = data_blocks + ss_count_of(data_blocks) + (r->super_track != 0 ? 1 : 0);
    if (count != (unsigned int)(r->slot[SLOT_NR_BLOCKS] | (r->slot[SLOT_NR_BLOCKS + 1] << 8))) {
        r->slot[SLOT_NR_BLOCKS] = (BYTE)(count & 0xff);
        r->slot[SLOT_NR_BLOCKS + 1] = (BYTE)(count >> 8);
        r->entry_dirty = true;
    }
    if (r->entry_dirty) {
        write_entry(vdrive, r);
    }
}

/* Adds one data block (and a side sector, and for a new file the super side sector). */
bool grow_one(vdrive_t *vdrive, rel_file *r)
{
    unsigned int limit = max_file_blocks(vdrive->image_format);
    unsigned int count = (unsigned int)(r->slot[SLOT_NR_BLOCKS] | (r->slot[SLOT_NR_BLOCKS + 1] << 8));
    if (limit == 0 || count >= limit) {
        vdrive_command_set_error(vdrive, CBMDOS_IPE_TOOLARGE, 0, 0);
        return false;
    }
    size_t n = r->blocks.size();
    unsigned int t, s;
    if (n == 0) {
        if (vdrive_bam_alloc_first_free_sector(vdrive, vdrive->bam, &t, &s) < 0) {
            vdrive_command_set_error(vdrive, CBMDOS_IPE_DISK_FULL, 0, 0);
            return false;
        }
    } else {
        // The last block's address goes in as the starting point of the search and comes back as
        // the address of the new block.
        t = r->blocks.back().first;
        s = r->blocks.back().second;
        if (vdrive_bam_alloc_next_free_sector(vdrive, vdrive->bam, &t, &s) < 0) {
            vdrive_command_set_error(vdrive, CBMDOS_IPE_DISK_FULL, 0, 0);
            return false;
        }
    }
    // True for block 0, 120, 240 and so on, when the side sectors so far are full.
    bool new_side = n % ss_entries == 0;
    unsigned int st = t, ss = s;
    if (new_side) {
        // The allocation stands last in the condition, so it is tried only when another side
        // sector is permitted. On failure only the data block has to be given back. Without a
        // super side sector a file ends at one group, 6 * 120 = 720 data blocks.
        if (r->sides.size() >= (size_t)max_groups * ss_per_group
            || (!r->has_super && r->sides.size() >= ss_per_group)
            || vdrive_bam_alloc_next_free_sector(vdrive, vdrive->bam, &st, &ss) < 0) {
            vdrive_bam_free_sector(vdrive->image_format, vdrive->bam, t, s);
            vdrive_command_set_error(vdrive, CBMDOS_IPE_DISK_FULL, 0, 0);
            return false;
        }
    }
    if (n == 0 && r->has_super && r->super_track == 0) {
        unsigned int pt = st, ps = ss;
        if (vdrive_bam_alloc_next_free_sector(vdrive, vdrive->bam, &pt, &ps) < 0) {
            vdrive_bam_free_sector(vdrive->image_format, vdrive->bam, t, s);
            vdrive_bam_free_sector(vdrive->image_format, vdrive->bam, st, ss);
            vdrive_command_set_error(vdrive, CBMDOS_IPE_DISK_FULL, 0, 0);
            return false;
        }
        r->super_track = pt;
        r->super_sector = ps;
        r->super_dirty = true;
    }

    /* Empty records after the last complete one, to the end of the new block. */
    unsigned int old_end = r->record_max * r->reclen;
    // The old last block gets a link to the new one in place of the end-of-file mark. Fetching it
    // here also makes the other cache slot the next to be replaced.
    if (n > 0) {
        block_cache *last = data_block(vdrive, r, (unsigned int)n - 1);
        if (last == nullptr) {
            return false;
        }
        last->data[0] = (BYTE)t;
        last->data[1] = (BYTE)s;
        last->dirty = true;
    }
    r->blocks.push_back({(BYTE)t, (BYTE)s});
    // The new block is built in the slot not holding block n - 1, which may contain the start of a
    // record that now continues in the new block. Nothing is read from disk, as the old contents
    // do not matter.
    block_cache &c = r->cache[r->lru];
    flush_cache(vdrive, r, c);
    memset(c.data, 0, 256);
    c.index = (int)n;
    c.dirty = true;
    r->lru ^= 1;
    unsigned int new_end = (unsigned int)(n + 1) * 254;
    // Starts at the end of the last complete record, not at the new block, so a record that had
    // only its head on disk is laid out again in full. With 100-byte records the first block gets
    // $FF at 0, 100 and 200; the second block's turn begins at 200 and sets $FF at 200, 300, 400
    // and 500.
    for (unsigned int o = old_end; o < new_end; o++) {
        BYTE *b = stream_byte(vdrive, r, o, true);
        if (b != nullptr) {
            *b = (o % r->reclen == 0) ? 0xff : 0x00;
        }
    }
    r->record_max = new_end / r->reclen;
    // Bytes of a record that does not fit any more. For 100-byte records in one block, 254 - 2 *
    // 100 = 54, so byte 1 becomes 255 - 54 = 201, the offset of stream byte 199. count_records
    // reverses this when the file is opened again.
    unsigned int unfinished = new_end - r->record_max * r->reclen;
    c.data[0] = 0;
    c.data[1] = (BYTE)(255 - unfinished);
    // Written at once, so the new block is on disk before write_layout stores a side sector that
    // names it.
    flush_cache(vdrive, r, c);

    /* List the block. */
    if (new_side) {
        side_sector side;
        side.track = st;
        side.sector = ss;
        unsigned int number = (unsigned int)r->sides.size();
        side.data[2] = (BYTE)(number % ss_per_group);
        side.data[3] = (BYTE)r->reclen;
        // The former last side sector now links to the new one; its byte 1 changes from an end
        // index to a sector number.
        if (!r->sides.empty()) {
            r->sides.back().data[0] = (BYTE)st;
            r->sides.back().data[1] = (BYTE)ss;
            r->sides.back().dirty = true;
        }
        r->sides.push_back(side);
        // Every side sector of a group repeats the addresses of the whole group, so a new member
        // means rewriting all of them. Side sector 7 is in group 1, which starts at 6, and only 6
        // and 7 are touched.
        unsigned int group = number / ss_per_group, first = group * ss_per_group;
        for (unsigned int i = first; i < r->sides.size(); i++) {
            for (unsigned int j = first; j < r->sides.size(); j++) {
                r->sides[i].data[4 + 2 * (j - first)] = (BYTE)r->sides[j].track;
                r->sides[i].data[5 + 2 * (j - first)] = (BYTE)r->sides[j].sector;
            }
            r->sides[i].dirty = true;
        }
        // The first side sector of a group is entered in the super side sector, two bytes per
        // group from byte 3. The last of the 126 groups ends at byte 254.
        if (number % ss_per_group == 0) {
            r->super_data[3 + 2 * group] = (BYTE)st;
            r->super_data[4 + 2 * group] = (BYTE)ss;
            r->super_dirty = true;
        }
        // First block of a new file: the entry learns where data and side sectors start. Formats
        // with a super side sector point to that one instead of the first ordinary one.
        if (number == 0) {
            r->super_data[0] = (BYTE)st;
            r->super_data[1] = (BYTE)ss;
            r->super_data[2] = 0xfe;
            r->slot[SLOT_FIRST_TRACK] = (BYTE)t;
            r->slot[SLOT_FIRST_SECTOR] = (BYTE)s;
            r->slot[SLOT_SIDE_TRACK] = (BYTE)(r->has_super ? r->super_track : st);
            r->slot[SLOT_SIDE_SECTOR] = (BYTE)(r->has_super ? r->super_sector : ss);
            r->entry_dirty = true;
        }
    }
    side_sector &last = r->sides.back();
    unsigned int entry = (unsigned int)n % ss_entries;
    last.data[16 + 2 * entry] = (BYTE)t;
    last.data[17 + 2 * entry] = (BYTE)s;
    // The newest side sector ends the chain: track 0, and in byte 1 the offset of its last used
    // byte. One entry gives 17, a full one with 120 entries gives 255.
    last.data[0] = 0;
    last.data[1] = (BYTE)(15 + 2 * (entry + 1));
    last.dirty = true;
    /* Keep the block count current for the size limit. */
    unsigned int blocks = (unsigned int)r->blocks.size() + (unsigned int)r->sides.size()
                          + (r->super_track != 0 ? 1 : 0);
    r->slot[SLOT_NR_BLOCKS] = (BYTE)(blocks & 0xff);
    r->slot[SLOT_NR_BLOCKS + 1] = (BYTE)(blocks >> 8);
    r->entry_dirty = true;
    return true;
}

// Makes sure that record exists, adding blocks until it does; all records up to it come into being
// as empty ones. False means an error has been set on the command channel or a block could not be
// read.
bool grow_to(vdrive_t *vdrive, rel_file *r, unsigned int record)
{
    if (record < r->record_max) {
        return true;
    }
    bool ok = true;
    while (ok && record >= r->record_max) {
        ok = grow_one(vdrive, r);
    }
    // Runs even when growing stopped early, so the blocks that were added are recorded in the side
    // sectors, the BAM and the entry.
    write_layout(vdrive, r);
    if (r->failed_write) {
        vdrive_command_set_error(vdrive, CBMDOS_IPE_WRITE_ERROR_VER, 0, 0);
        return false;
    }
    return ok;
}

/* Reads and checks the side sectors of an existing file; false: not usable. */
bool load_layout(vdrive_t *vdrive, rel_file *r)
{
    disk_image_t *image = vdrive->image;
    unsigned int t = r->slot[SLOT_SIDE_TRACK], s = r->slot[SLOT_SIDE_SECTOR];
    BYTE first[256];
    if (disk_image_check_sector(image, t, s) < 0
        || disk_image_read_sector(image, first, t, s) != 0) {
        log_error(vdrive_rel_log, "Cannot read side sector.");
        return false;
    }
    std::vector<std::pair<unsigned int, unsigned int>> groups;
    if (first[2] == 0xfe) {
        memcpy(r->super_data, first, 256);
        r->super_track = t;
        r->super_sector = s;
        // The group list ends at the first zero track or after 126 entries.
        for (unsigned int g = 0; g < max_groups && r->super_data[3 + 2 * g] != 0; g++) {
            groups.push_back({r->super_data[3 + 2 * g], r->super_data[4 + 2 * g]});
        }
    } else {
        groups.push_back({t, s});
        // With no super side sector on disk, one is made up in memory with a single group, so
        // grow_one can update it in the same way for both kinds of file.
        r->super_data[0] = (BYTE)t;
        r->super_data[1] = (BYTE)s;
        r->super_data[2] = 0xfe;
        r->super_data[3] = (BYTE)t;
        r->super_data[4] = (BYTE)s;
    }
    unsigned int max_blocks = max_file_blocks(vdrive->image_format);
    // Rounds the largest file up to whole groups of 720 blocks: 3026 blocks on a 1581 allow (3026
    // + 719) / 720 = 5 groups.
    if (groups.empty() || (!r->has_super && groups.size() > 1)
        || groups.size() > (max_blocks + ss_entries * ss_per_group - 1)
                               / (ss_entries * ss_per_group)) {
        return false;
    }
    std::set<int> seen;
    bool ended = false;
    for (size_t g = 0; g < groups.size() && !ended; g++) {
        unsigned int gt = groups[g].first, gs = groups[g].second;
        for (unsigned int i = 0; i < ss_per_group; i++) {
            side_sector side;
            int block = disk_image_check_sector(image, gt, gs);
            // seen holds the side sectors and data blocks met so far. A block found twice makes
            // the file unusable, since two parts of it would overwrite each other.
            if (block < 0 || !seen.insert(block).second
                || disk_image_read_sector(image, side.data, gt, gs) != 0) {
                log_error(vdrive_rel_log, "Cannot read side sector.");
                return false;
            }
            if (side.data[2] != i) {
                log_error(vdrive_rel_log, "Side sector number do not match.");
                return false;
            }
            side.track = gt;
            side.sector = gs;
            bool last = side.data[0] == 0;
            unsigned int entries = ss_entries;
            if (last) {
                // Byte 1 of the last side sector is the offset of its last used byte, so it must
                // be odd and at least 17: 17 gives (17 - 15) / 2 = 1 entry, 255 gives 120.
                if (side.data[1] < 17 || (side.data[1] & 1) == 0) {
                    return false;
                }
                entries = (side.data[1] - 15u) / 2;
            }
            for (unsigned int e = 0; e < entries; e++) {
                unsigned int dt = side.data[16 + 2 * e], ds = side.data[17 + 2 * e];
                int db = disk_image_check_sector(image, dt, ds);
                if (db < 0 || !seen.insert(db).second) {
                    return false;
                }
                r->blocks.push_back({(BYTE)dt, (BYTE)ds});
            }
            r->sides.push_back(side);
            if (last) {
                ended = true;
                break;
            }
            gt = side.data[0];
            gs = side.data[1];
            // The link out of a group's sixth side sector has to agree with the start of the next
            // group in the super side sector.
            if (i + 1 == ss_per_group && g + 1 < groups.size()
                && (gt != groups[g + 1].first || gs != groups[g + 1].second)) {
                return false;
            }
        }
    }
    // Without a side sector that closes the chain the block list is incomplete, and growing from
    // it would be wrong.
    if (!ended || r->blocks.size() > max_blocks) {
        return false;
    }
    return true;
}

void count_records(vdrive_t *vdrive, rel_file *r)
{
    r->record_max = 0;
    if (r->blocks.empty()) {
        return;
    }
    size_t n = r->blocks.size();
    block_cache *last = data_block(vdrive, r, (unsigned int)n - 1);
    if (last == nullptr) {
        log_error(vdrive_rel_log, "Cannot read relative file data sector.");
        return;
    }
    // Full blocks count 254 bytes each and the last one up to the offset in its byte 1. A single
    // block with 201 there holds 200 bytes, or two records of 100.
    unsigned int used = (unsigned int)(n - 1) * 254 + (last->data[1] >= 1 ? last->data[1] - 1u : 0u);
    r->record_max = used / r->reclen;
}

// Moves the channel to a record and byte, both from 0. zero_fill comes first, while record and pos
// still name the old record. Clearing written keeps the next LISTEN from advancing past the record
// chosen here.
int position(vdrive_t *vdrive, rel_file *r, unsigned int record, unsigned int pos)
{
    zero_fill(vdrive, r);
    r->written = false;
    r->record = record;
    r->pos = pos;
    // A position past the end is kept although it is reported as missing, because a following
    // write grows the file up to that record.
    if (record >= r->record_max) {
        r->length = pos;
        return r->record_max == 0 && record == 0 ? CBMDOS_IPE_OK : CBMDOS_IPE_NO_RECORD;
    }
    // Loads the block now, so a read error shows up as the result of positioning.
    if (stream_byte(vdrive, r, record * r->reclen + pos, false) == nullptr) {
        return CBMDOS_IPE_ILLEGAL_TRACK_OR_SECTOR;
    }
    trim_record(vdrive, r);
    return CBMDOS_IPE_OK;
}

// Drops the channel's state without writing anything; blocks still dirty are lost unless they were
// flushed before.
void release(vdrive_t *vdrive, unsigned int secondary)
{
    bufferinfo_t *p = &vdrive->buffers[secondary & 15];
    rel_files.erase(p);
    lib_free(p->slot);
    p->slot = nullptr;
    p->mode = VDRIVE_CHANNEL_FREE;
}

} // namespace

// A directory entry already in the channel's slot means an existing file, whose layout is loaded
// and checked; otherwise a new file is made with the record length from the command. The state
// enters rel_files only after success, so a failed open leaves no REL channel behind.
int vdrive_rel_open(vdrive_t *vdrive, unsigned int secondary, cbmdos_cmd_parse_t *cmd_parse,
                    const BYTE *)
{
    bufferinfo_t *p = &vdrive->buffers[secondary & 15];
    auto r = std::make_unique<rel_file>();
    r->has_super = format_has_super(vdrive->image_format);
    if (p->slot != nullptr) {
        memcpy(r->slot, p->slot, 32);
        r->reclen = r->slot[SLOT_RECORD_LENGTH];
        r->dir_track = vdrive->Curr_track;
        r->dir_sector = vdrive->Curr_sector;
        r->dir_slot = (unsigned int)vdrive->SlotNumber;
        if (r->reclen == 0 || !load_layout(vdrive, r.get())) {
            release(vdrive, secondary);
            vdrive_command_set_error(vdrive, CBMDOS_IPE_BAD_TYPE, 0, 0);
            return SERIAL_ERROR;
        }
        count_records(vdrive, r.get());
    } else {
        if (cmd_parse->recordlength == 0) {
            vdrive_command_set_error(vdrive, CBMDOS_IPE_INVAL, 0, 0);
            return SERIAL_ERROR;
        }
        if (read_only(vdrive)) {
            vdrive_command_set_error(vdrive, CBMDOS_IPE_WRITE_PROTECT_ON, 0, 0);
            return SERIAL_ERROR;
        }
        vdrive_dir_find_first_slot(vdrive, nullptr, -1, 0);
        if (vdrive_dir_find_next_slot(vdrive) == nullptr) {
            vdrive_command_set_error(vdrive, CBMDOS_IPE_DISK_FULL, 0, 0);
            return SERIAL_ERROR;
        }
        r->reclen = cmd_parse->recordlength;
        memset(r->slot + SLOT_NAME_OFFSET, 0xa0, 16);
        memcpy(r->slot + SLOT_NAME_OFFSET, cmd_parse->parsecmd,
               cmd_parse->parselength > 16 ? 16 : cmd_parse->parselength);
        r->slot[SLOT_TYPE_OFFSET] = CBMDOS_FT_REL | CBMDOS_FT_CLOSED;
        r->slot[SLOT_RECORD_LENGTH] = (BYTE)r->reclen;
        r->dir_track = vdrive->Curr_track;
        r->dir_sector = vdrive->Curr_sector;
        r->dir_slot = (unsigned int)vdrive->SlotNumber;
        // Only this entry changes in the directory block; the other slots go back as they were
        // read.
        memcpy(vdrive->Dir_buffer + r->dir_slot * 32 + 2, r->slot + 2, 30);
        if (disk_image_write_sector(vdrive->image, vdrive->Dir_buffer, r->dir_track,
                                    r->dir_sector) != 0) {
            vdrive_command_set_error(vdrive, CBMDOS_IPE_WRITE_ERROR_VER, 0, 0);
            return SERIAL_ERROR;
        }
        r->super_data[2] = 0xfe;
        // A new file starts with record 0 present. With 100-byte records that takes one data block
        // and one side sector, plus the super side sector where the format has one.
        if (!grow_to(vdrive, r.get(), 0)) {
            return SERIAL_ERROR;
        }
    }
    p->mode = VDRIVE_CHANNEL_RELATIVE;
    // The plain pointer is taken before ownership moves into the map, which empties r.
    rel_file *rp = r.get();
    rel_files[p] = std::move(r);
    position(vdrive, rp, 0, 0);
    return SERIAL_OK;
}

// Records and bytes count from 1 here and from 0 inside; 0 is taken as 1. Low byte 44 and high
// byte 1 make 300, stored as record 299. A byte position beyond the record length is refused
// before anything changes, so the channel stays where it was.
int vdrive_rel_position(vdrive_t *vdrive, unsigned int secondary, unsigned int rec_lo,
                        unsigned int rec_hi, unsigned int pos)
{
    rel_file *r = rel_of(vdrive, secondary);
    if (r == nullptr) {
        return CBMDOS_IPE_NO_CHANNEL;
    }
    unsigned int record = rec_lo | (rec_hi << 8);
    record = record == 0 ? 0 : record - 1;
    pos = pos == 0 ? 0 : pos - 1;
    if (pos >= r->reclen) {
        log_error(vdrive_rel_log, "Position larger than record!?");
        return CBMDOS_IPE_OVERFLOW;
    }
    return position(vdrive, r, record, pos);
}

int vdrive_rel_read(vdrive_t *vdrive, BYTE *data, unsigned int secondary)
{
    rel_file *r = rel_of(vdrive, secondary);
    if (r == nullptr || r->record >= r->record_max) {
        *data = 13;
        vdrive_command_set_error(vdrive, CBMDOS_IPE_NO_RECORD, 0, 0);
        return SERIAL_EOF;
    }
    BYTE *b = stream_byte(vdrive, r, r->record * r->reclen + r->pos, false);
    if (b == nullptr) {
        *data = 199;
        return SERIAL_EOF;
    }
    *data = *b;
    // The last byte that reads comes with EOF, and the channel is already at the next record, so
    // the next read starts there.
    if (r->pos >= r->length) {
        next_record(vdrive, r);
        return SERIAL_EOF;
    }
    r->pos++;
    return SERIAL_OK;
}

int vdrive_rel_write(vdrive_t *vdrive, BYTE data, unsigned int secondary)
{
    rel_file *r = rel_of(vdrive, secondary);
    if (r == nullptr) {
        return SERIAL_ERROR;
    }
    if (read_only(vdrive)) {
        vdrive_command_set_error(vdrive, CBMDOS_IPE_WRITE_PROTECT_ON, 0, 0);
        return SERIAL_ERROR;
    }
    // Failure to grow is reported through the command channel only; the byte is dropped and the
    // bus still sees SERIAL_OK.
    if (!grow_to(vdrive, r, r->record)) {
        return SERIAL_OK;
    }
    // A full record does not spill into the next one: further bytes are dropped with an overflow
    // error until LISTEN or a new position moves on.
    if (r->pos >= r->reclen) {
        vdrive_command_set_error(vdrive, CBMDOS_IPE_OVERFLOW, 0, 0);
        return SERIAL_OK;
    }
    BYTE *b = stream_byte(vdrive, r, r->record * r->reclen + r->pos, true);
    if (b == nullptr) {
        return SERIAL_EOF;
    }
    *b = data;
    r->pos++;
    r->written = true;
    r->partial = r->pos < r->reclen;
    return SERIAL_OK;
}

// Ends the record written since the last LISTEN and moves to the next, so each transmission fills
// one record. With nothing written the position stays.
void vdrive_rel_listen(vdrive_t *vdrive, unsigned int secondary)
{
    rel_file *r = rel_of(vdrive, secondary);
    if (r == nullptr || !r->written) {
        return;
    }
    zero_fill(vdrive, r);
    r->written = false;
    // The message counts from 1 and names the next record, while record is still the old index
    // from 0, hence + 2.
    log_message(vdrive_rel_log, "Forced from write to position %d, 0 on channel %d.",
                (int)r->record + 2, (int)(secondary & 15));
    next_record(vdrive, r);
}

int vdrive_rel_close(vdrive_t *vdrive, unsigned int secondary)
{
    rel_file *r = rel_of(vdrive, secondary);
    int status = SERIAL_OK;
    if (r != nullptr) {
        // Must precede the flush, since it may dirty cached blocks. Side sectors, BAM and entry
        // need no writing here; grow_to did that whenever the file grew.
        zero_fill(vdrive, r);
        for (block_cache &c : r->cache) {
            flush_cache(vdrive, r, c);
        }
        if (r->failed_write) {
            vdrive_command_set_error(vdrive, CBMDOS_IPE_WRITE_ERROR_VER, 0, 0);
            status = SERIAL_ERROR;
        }
    }
    release(vdrive, secondary);
    return status;
}
