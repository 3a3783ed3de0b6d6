// Disk image record, type probing, geometry, sector access and creation.
#include "diskimage/diskimage.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include "lib.h"
#include "log.h"
#include "machine.h"
#include "tape/tape.h"
#include "zfile.h"

// Recognises a disk image file by its length or header, records its type and track count, and
// turns track and sector pairs into file offsets for 256-byte blocks. The caller sets the device
// in the record, creates the media, sets the name and then opens; opening probes the file, and the
// type, tracks and error bytes found there steer later sector calls. G64 sectors go to the GCR
// routines and the real device to the bus calls. Blank images are created without a record. The
// log handles hold LOG_DISCARD until disk_image_init runs.
static log_t disk_image_log = LOG_DISCARD;
static log_t create_log = LOG_DISCARD;
static log_t fsimage_log = LOG_DISCARD;
static log_t probe_log = LOG_DISCARD;

/* ------------------------------------------------------------------------ */
/* Geometry */

static const unsigned int sector_map_1541[43] = {
    0,
    21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, /*  1-17 */
    19, 19, 19, 19, 19, 19, 19,                                         /* 18-24 */
    18, 18, 18, 18, 18, 18,                                             /* 25-30 */
    17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17                      /* 31-42 */
};

// Differs from the 1541 map on tracks 18-24, with 20 sectors instead of 19, so 35 tracks hold 690
// blocks instead of 683. Entry 0 is a filler that lets track numbers index directly.
static const unsigned int sector_map_2040[36] = {
    0,
    21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, /*  1-17 */
    20, 20, 20, 20, 20, 20, 20,                                         /* 18-24 */
    18, 18, 18, 18, 18, 18,                                             /* 25-30 */
    17, 17, 17, 17, 17                                                  /* 31-35 */
};

// Covers one side, tracks 1 to 77. The zones add up to 39*29 + 14*27 + 11*25 + 13*23 = 2083
// blocks, the base check_sector uses for the second side. Tracks past 77 still give 23, so callers
// bound the track first.
static unsigned int sectors_8050(unsigned int track)
{
    if (track <= 39) {
        return 29;
    }
    if (track <= 53) {
        return 27;
    }
    if (track <= 64) {
        return 25;
    }
    return 23;
}

// Returns 0 for track 0, for a track past the limit and for a type without a case here, D81 and
// G64 among them. The last two cases are also logged.
unsigned int disk_image_sector_per_track(unsigned int format, unsigned int track)
{
    unsigned int limit;

    // The limit is settled before the lookup because the second switch indexes fixed arrays: 42
    // and 35 are the last valid entries of the two maps.
    switch (format) {
        case DISK_TYPE_J64:
        case DISK_TYPE_D64:
            limit = 42;
            break;
        case DISK_TYPE_D71:
            limit = 70;
            break;
        case DISK_TYPE_D67:
            limit = 35;
            break;
        case DISK_TYPE_D80:
        case DISK_TYPE_D82:
            limit = 77;
            break;
        default:
            log_message(disk_image_log,
                        "Unknown disk type %i.  Cannot calculate sectors per track",
                        (int)format);
            return 0;
    }
    if (track == 0) {
        return 0;
    }
    if (track > limit) {
        log_message(disk_image_log, "Track %i exceeds sector map.", (int)track);
        return 0;
    }
    switch (format) {
        case DISK_TYPE_D71:
            // The second side repeats the zones of the first, so track 53 is looked up as 18 and
            // gives 19.
            return sector_map_1541[track > 35 ? track - 35 : track];
        case DISK_TYPE_D67:
            return sector_map_2040[track];
        case DISK_TYPE_D80:
        case DISK_TYPE_D82:
            return sectors_8050(track);
        default:
            return sector_map_1541[track];
    }
}

// Takes a zero-based index, one less than the track number: index 16 is track 17 and gives 3,
// index 17 is track 18 and gives 2. The steps fall where sector_map_1541 changes its sector count.
unsigned int disk_image_speed_map_1541(unsigned int index)
{
    if (index < 17) {
        return 3;
    }
    if (index < 24) {
        return 2;
    }
    if (index < 30) {
        return 1;
    }
    return 0;
}

unsigned int disk_image_speed_map_1571(unsigned int index)
{
    // Index 35 is track 36, the first of the second side, and wraps to index 0.
    return disk_image_speed_map_1541(index >= 35 ? index - 35 : index);
}

// Sums the sectors of the tracks before this one, then adds the sector: track 18, sector 0 gives
// 17*21 = 357. Track 0 is refused too, because its map entry is 0.
static int block_1541(unsigned int track, unsigned int sector)
{
    // The track test has to come first, as it keeps the lookup inside the 43 entries.
    if (track > 42 || sector >= sector_map_1541[track]) {
        return -1;
    }
    int block = 0;
    for (unsigned int t = 1; t < track; t++) {
        block += (int)sector_map_1541[t];
    }
    return block + (int)sector;
}

// The same sum over the other map: track 19, sector 0 gives 357 + 20 = 377, where block_1541 gives
// 376.
static int block_2040(unsigned int track, unsigned int sector)
{
    if (track > 35 || sector >= sector_map_2040[track]) {
        return -1;
    }
    int block = 0;
    for (unsigned int t = 1; t < track; t++) {
        block += (int)sector_map_2040[t];
    }
    return block + (int)sector;
}

// Track 40, sector 0 gives 39*29 = 1131. Track 0 is not refused here, since sectors_8050 yields 29
// for it; check_sector has already turned it away.
static int block_8050(unsigned int track, unsigned int sector)
{
    if (track > 77 || sector >= sectors_8050(track)) {
        return -1;
    }
    int block = 0;
    for (unsigned int t = 1; t < track; t++) {
        block += (int)sectors_8050(t);
    }
    return block + (int)sector;
}

// Returns a block number counted from 0 in file order, or -1 for a position the type does not
// have.
static int check_sector(unsigned int type, unsigned int tracks, unsigned int track,
                        unsigned int sector)
{
    // Tracks count from 1, and both block_8050 and the D81 formula rely on 0 being stopped here.
    if (track == 0) {
        return -1;
    }
    switch (type) {
        case DISK_TYPE_J64:
        case DISK_TYPE_D64:
            /* Past the image's own tracks lie the error bytes or the end of the file. */
            if (tracks != 0 && track > tracks) {
                return -1;
            }
            // With a track count of 0 only the map's own limit of 42 applies.
            return block_1541(track, sector);
        case DISK_TYPE_G64:
            // Here a track count of 0 refuses every track, unlike the D64 case.
            if (track > tracks) {
                return -1;
            }
            return block_1541(track, sector);
        case DISK_TYPE_D71: {
            // Needed because block_1541 accepts tracks up to 42: track 71 would otherwise pass as
            // track 36 of the second side.
            if (track > 70) {
                return -1;
            }
            int base = 0;
            if (track > 35) {
                track -= 35;
                // The first side holds 683 blocks. Track 53, sector 0 becomes track 18 and gives
                // 683 + 357 = 1040.
                base = 683;
            }
            int b = block_1541(track, sector);
            return b < 0 ? -1 : base + b;
        }
        case DISK_TYPE_D81:
            if (track > 80 || sector > 39) {
                return -1;
            }
            // Each track has 40 sectors, so track 40, sector 0 gives 39*40 = 1560.
            return (int)((track - 1) * 40 + sector);
        case DISK_TYPE_D67:
            return block_2040(track, sector);
        case DISK_TYPE_D80:
            return block_8050(track, sector);
        case DISK_TYPE_D82: {
            if (track > 154) {
                return -1;
            }
            int base = 0;
            if (track > 77) {
                track -= 77;
                // Track 78, sector 0 becomes track 1 and gives block 2083, right after the first
                // side's last block, 2082.
                base = 2083;
            }
            int b = block_8050(track, sector);
            return b < 0 ? -1 : base + b;
        }
        default:
            return -1;
    }
}

int disk_image_check_sector(disk_image_t *image, unsigned int track, unsigned int sector)
{
    // Positions on other devices are not checked, so 0 then means "not refused" and is no real
    // block number.
    if (image->device != DISK_DEVICE_FILE) {
        return 0;
    }
    return check_sector(image->type, image->tracks, track, sector);
}

/* ------------------------------------------------------------------------ */
/* Record lifecycle */

disk_image_t *disk_image_create(void)
{
    // The device field has to be set before disk_image_media_create, which picks the media by it.
    return (disk_image_t *)lib_malloc(sizeof(disk_image_t));
}

void disk_image_destroy(disk_image_t *image)
{
    // Frees the record alone. disk_image_media_destroy has to run first, because the media cannot
    // be reached through the record afterwards.
    lib_free(image);
}

void disk_image_media_create(disk_image_t *image)
{
    switch (image->device) {
        case DISK_DEVICE_FILE:
            image->media.fsimage = (fsimage_t *)lib_malloc(sizeof(fsimage_t));
            break;
        case DISK_DEVICE_REAL:
            break;
        default:
            log_error(disk_image_log, "Unknown image device %i.", (int)image->device);
            break;
    }
}

void disk_image_media_destroy(disk_image_t *image)
{
    if (image == nullptr) {
        return;
    }
    switch (image->device) {
        case DISK_DEVICE_FILE:
            // Clearing the pointer makes a second call harmless. An open file is not closed here,
            // so disk_image_close has to come first, while fd can still be reached.
            if (image->media.fsimage != nullptr) {
                lib_free(image->media.fsimage->name);
                lib_free(image->media.fsimage->error_info);
                lib_free(image->media.fsimage);
                image->media.fsimage = nullptr;
            }
            break;
        case DISK_DEVICE_REAL:
            break;
        default:
            log_error(disk_image_log, "Unknown image device %i.", (int)image->device);
            break;
    }
}

void disk_image_fsimage_name_set(disk_image_t *image, char *name)
{
    // The record takes over the pointer without copying it and frees it at the next name change or
    // in disk_image_media_destroy. It must therefore come from the lib allocator and must not be
    // the name already stored.
    lib_free(image->media.fsimage->name);
    image->media.fsimage->name = name;
}

char *disk_image_fsimage_name_get(disk_image_t *image)
{
    return image->media.fsimage->name;
}

FILE *disk_image_fsimage_fd_get(disk_image_t *image)
{
    return image->media.fsimage->fd;
}

void disk_image_name_set(disk_image_t *image, char *name)
{
    if (image->device == DISK_DEVICE_FILE) {
        disk_image_fsimage_name_set(image, name);
    }
}

char *disk_image_name_get(disk_image_t *image)
{
    // Unlike disk_image_fsimage_name_get, this copes with a file device that has no media. The
    // string stays owned by the record.
    if (image->device == DISK_DEVICE_FILE && image->media.fsimage != nullptr) {
        return image->media.fsimage->name;
    }
    return nullptr;
}

// Names are stored for file images only; this ignores the pointer and takes no ownership of it.
void disk_image_rawimage_name_set(disk_image_t *, char *) {}

void disk_image_rawimage_driver_name_set(disk_image_t *) {}

const char *disk_image_type(disk_image_t *image)
{
    switch (image->type) {
        case DISK_TYPE_D64: return "D64";
        case DISK_TYPE_D67: return "D67";
        case DISK_TYPE_D71: return "D71";
        case DISK_TYPE_D81: return "D81";
        case DISK_TYPE_D80: return "D80";
        case DISK_TYPE_D82: return "D82";
        case DISK_TYPE_G64: return "G64";
        case DISK_TYPE_J64: return "J64";
        // The null result makes the attach and detach logging skip an image whose type has no
        // name.
        default: return nullptr;
    }
}

void disk_image_attach_log(disk_image_t *image, log_t log, unsigned int unit)
{
    const char *type = disk_image_type(image);
    if (image->device == DISK_DEVICE_FILE && type != nullptr) {
        log_message(log, "Unit %d: %s disk image attached: %s.", (int)unit, type,
                    image->media.fsimage->name);
    }
}

void disk_image_detach_log(disk_image_t *image, log_t log, unsigned int unit)
{
    const char *type = disk_image_type(image);
    if (image->device == DISK_DEVICE_FILE && type != nullptr) {
        log_message(log, "Unit %d: %s disk image detached: %s.", (int)unit, type,
                    image->media.fsimage->name);
    }
}

/* ------------------------------------------------------------------------ */
/* Probing */

static long file_length(FILE *fd)
{
    // The position is put back after measuring. A failing ftell at the end also comes out
    // negative, which fsimage_probe treats as failure.
    long pos = ftell(fd);
    if (fseek(fd, 0, SEEK_END) != 0) {
        return -1;
    }
    long len = ftell(fd);
    fseek(fd, pos, SEEK_SET);
    return len;
}

static void free_error_info(fsimage_t *fs)
{
    lib_free(fs->error_info);
    fs->error_info = nullptr;
}

// Loads one error byte per block from just behind the data, for 683 blocks from offset 174848.
// Callers free the old buffer first, since the pointer is overwritten. After a failure error_info
// is null again, which readers take as "no error bytes".
static bool read_error_info(fsimage_t *fs, unsigned int blocks)
{
    fs->error_info = (BYTE *)lib_malloc(DISK_IMAGE_ERROR_INFO_SIZE);
    if (fseek(fs->fd, (long)blocks * 256, SEEK_SET) != 0
        || fread(fs->error_info, 1, blocks, fs->fd) != blocks) {
        free_error_info(fs);
        return false;
    }
    return true;
}

/* Reads whole blocks from the start; yields how many were read, stopping at max. */
static unsigned int count_blocks(FILE *fd, unsigned int max)
{
    BYTE block[256];
    unsigned int n = 0;
    rewind(fd);
    while (fread(block, 256, 1, fd) == 1) {
        // Leaving with max + 1 lets the caller tell too many blocks from exactly max. A trailing
        // partial block is not counted.
        if (++n > max) {
            break;
        }
    }
    return n;
}

static void probe_recognised(disk_image_t *image, const char *text)
{
    log_message(probe_log, "%s disk image recognised: %s, %d tracks%s", text,
                image->media.fsimage->name, (int)image->tracks,
                image->read_only ? " (read only)." : ".");
}

// Accepts 35 to 42 tracks by exact length, with or without one error byte per block. Each track
// past 35 adds 17 blocks: 40 tracks make 683 + 85 = 768 blocks, so 196608 bytes plain or 197376
// with errors.
static bool probe_d64(disk_image_t *image, long len)
{
    fsimage_t *fs = image->media.fsimage;
    for (unsigned int t = 35; t <= 42; t++) {
        unsigned int blocks = 683 + 17 * (t - 35);
        bool plain = len == (long)blocks * 256;
        bool errors = len == (long)blocks * 257;
        if (!plain && !errors) {
            continue;
        }
        // Reads the whole file once, so that an image with an unreadable part is refused at open
        // and not at some later sector.
        rewind(fs->fd);
        BYTE chunk[4096];
        for (long left = len; left > 0;) {
            // The last piece is usually shorter: 174848 bytes are 42 chunks of 4096 and one of
            // 2816.
            size_t want = left < (long)sizeof chunk ? (size_t)left : sizeof chunk;
            if (fread(chunk, 1, want, fs->fd) != want) {
                log_error(probe_log, "Cannot read D64 image.");
                return false;
            }
            left -= (long)want;
        }
        // Dropped before read_error_info stores a new buffer, and so that a plain image keeps no
        // bytes from an earlier open.
        free_error_info(fs);
        image->type = DISK_TYPE_D64;
        image->tracks = t;
        if (errors && !read_error_info(fs, blocks)) {
            return false;
        }
        probe_recognised(image, "D64");
        return true;
    }
    return false;
}

// Demands an exact length, where size_err is the length with error bytes or 0 if there is no such
// form, then counts the readable blocks. Type and tracks are stored before the count, so they are
// valid only when this returns true.
static bool probe_fixed(disk_image_t *image, long len, long size, long size_err,
                        unsigned int type, unsigned int tracks, unsigned int blocks,
                        unsigned int max, const char *text)
{
    fsimage_t *fs = image->media.fsimage;
    if (len != size && (size_err == 0 || len != size_err)) {
        return false;
    }
    image->type = type;
    image->tracks = tracks;
    unsigned int n = count_blocks(fs->fd, max);
    // A D71 with error bytes lands here: its 1366 extra bytes hold five more whole blocks, so the
    // count stops at 1367 and is cut back to 1366.
    if (n > max && max == blocks) {
        n = blocks; /* counted up to the expected size */
    } else if (n > max) {
        log_error(probe_log, "Disk image too large.");
        return false;
    }
    if (n < blocks) {
        log_error(probe_log, "Cannot read block %d.", (int)n);
        return false;
    }
    if (n != blocks) {
        return false;
    }
    free_error_info(fs);
    if (size_err != 0 && len == size_err && !read_error_info(fs, blocks)) {
        return false;
    }
    probe_recognised(image, text);
    return true;
}

static bool probe_j64(disk_image_t *image)
{
    fsimage_t *fs = image->media.fsimage;
    BYTE header[64];
    rewind(fs->fd);
    if (fread(header, 64, 1, fs->fd) != 1) {
        return false;
    }
    // The header decides here, not the length. Byte 7 is the track count, and a value above 42
    // would exceed the 1541 map.
    if (header[0] != 0x43 || header[1] != 0x15 || header[2] != 0x41 || header[3] != 0x64
        || header[7] > 42) {
        return false;
    }
    free_error_info(fs);
    image->type = DISK_TYPE_J64;
    image->tracks = header[7];
    probe_recognised(image, "J64");
    return true;
}

static int fsimage_probe(disk_image_t *image)
{
    long len = file_length(image->media.fsimage->fd);
    if (len < 0) {
        return -1;
    }
    // The first probe that succeeds ends the chain. The length 351062 is 1366 * 257, a D71 with
    // one error byte per block.
    if (probe_d64(image, len)
        || probe_fixed(image, len, 176640, 0, DISK_TYPE_D67, 35, 690, 690, "D67")
        || probe_fixed(image, len, 349696, 351062, DISK_TYPE_D71, 70, 1366, 1366, "D71")
        || probe_fixed(image, len, 819200, 0, DISK_TYPE_D81, 80, 3200, 3213, "D81")
        || probe_fixed(image, len, 533248, 0, DISK_TYPE_D80, 77, 2083, 2089, "D80")
        || probe_fixed(image, len, 1066496, 0, DISK_TYPE_D82, 154, 4166, 4172, "D82")
        || probe_j64(image)) {
        return 0;
    }
    if (fsimage_probe_g64(image) == 0) {
        free_error_info(image->media.fsimage);
        probe_recognised(image, "GCR");
        return 0;
    }
    return -1;
}

static int fsimage_open(disk_image_t *image)
{
    fsimage_t *fs = image->media.fsimage;
    if (image->read_only) {
        fs->fd = zfile_fopen(fs->name, "r");
    } else {
        fs->fd = zfile_fopen(fs->name, "r+");
        // If opening for update fails, the image falls back to reading, and read_only is set in
        // the record so that fsimage_write_sector refuses later writes.
        if (fs->fd == nullptr) {
            /* packed data that does not unpack does not for reading either */
            if (!zfile_packed_refusal(errno)) {
                fs->fd = zfile_fopen(fs->name, "r");
            }
            image->read_only = 1;
        }
    }
    if (fs->fd == nullptr) {
        // Relies on errno from the last zfile_fopen, so anything added in between has to preserve
        // it.
        if (zfile_packed_refusal(errno)) {
            log_message(fsimage_log, "Unknown disk image `%s'.", fs->name);
        } else {
            log_error(fsimage_log, "Cannot open file `%s'.", fs->name ? fs->name : "");
        }
        return -1;
    }
    if (fsimage_probe(image) < 0) {
        zfile_fclose(fs->fd);
        // A null fd marks the image as not open; reading, writing and closing all test for it.
        fs->fd = nullptr;
        log_message(fsimage_log, "Unknown disk image `%s'.", fs->name);
        return -1;
    }
    return 0;
}

int disk_image_open(disk_image_t *image)
{
    switch (image->device) {
        case DISK_DEVICE_FILE:
            return fsimage_open(image);
        case DISK_DEVICE_REAL:
            return 0;
        default:
            log_error(disk_image_log, "Unknown image device %i.", (int)image->device);
            return -1;
    }
}

int disk_image_close(disk_image_t *image)
{
    if (image == nullptr) {
        return 0;
    }
    switch (image->device) {
        case DISK_DEVICE_FILE: {
            fsimage_t *fs = image->media.fsimage;
            // A second close ends here with -1, whereas a null image counts as success.
            if (fs->fd == nullptr) {
                log_error(fsimage_log, "Cannot close file `%s'.", fs->name ? fs->name : "");
                return -1;
            }
            zfile_fclose(fs->fd);
            fs->fd = nullptr;
            // The error bytes belong to the file just closed. The name and the fsimage stay, so
            // the record can be opened again.
            free_error_info(fs);
            return 0;
        }
        case DISK_DEVICE_REAL:
            return 0;
        default:
            log_error(disk_image_log, "Unknown image device %i.", (int)image->device);
            return -1;
    }
}

/* ------------------------------------------------------------------------ */
/* Sector access */

static int error_byte_to_dos(BYTE e)
{
    // Turns a stored error byte into the number the read returns: 2 becomes 20, 16 becomes 24.
    // Values without a case, such as 1 and 6, give 0, the same as a successful read.
    switch (e) {
        case 2: return 20;
        case 3: return 21;
        case 4: return 22;
        case 5: return 23;
        case 7: return 25;
        case 8: return 26;
        case 9: return 27;
        case 10: return 28;
        case 11: return 29;
        case 15: return 74;
        case 16: return 24;
        default: return 0;
    }
}

static bool sector_image_type(unsigned int type)
{
    switch (type) {
        case DISK_TYPE_J64:
        case DISK_TYPE_D64:
        case DISK_TYPE_D71:
        case DISK_TYPE_D81:
        case DISK_TYPE_D67:
        case DISK_TYPE_D80:
        case DISK_TYPE_D82:
            return true;
        default:
            return false;
    }
}

static long block_offset(disk_image_t *image, int block)
{
    // Block 357 lies at 91392, or at 91456 in a J64, whose 64-byte header precedes the data.
    return (long)block * 256 + (image->type == DISK_TYPE_J64 ? 64 : 0);
}

// Returns 0 on success, a positive DOS error number such as 66 or 74, or -1 for a failed file
// access or unknown type, so testing for negative values alone misses errors.
static int fsimage_read_sector(disk_image_t *image, BYTE *buf, unsigned int track,
                               unsigned int sector)
{
    fsimage_t *fs = image->media.fsimage;
    if (fs->fd == nullptr) {
        log_error(fsimage_log, "Attempt to read without disk image.");
        return 74;
    }
    // G64 has to branch off before the block lookup, because its tracks do not lie at fixed
    // 256-byte offsets.
    if (image->type == DISK_TYPE_G64) {
        return fsimage_gcr_read_sector(image, buf, track, sector);
    }
    if (!sector_image_type(image->type)) {
        log_error(fsimage_log, "Unknown disk image type %i.  Cannot read sector.",
                  (int)image->type);
        return -1;
    }
    int block = disk_image_check_sector(image, track, sector);
    if (block < 0) {
        log_error(fsimage_log, "Track %i, Sector %i out of bounds.", (int)track, (int)sector);
        return 66;
    }
    if (fseek(fs->fd, block_offset(image, block), SEEK_SET) != 0
        || fread(buf, 1, 256, fs->fd) != 256) {
        log_error(fsimage_log, "Error reading T:%i S:%i from disk image.", (int)track,
                  (int)sector);
        return -1;
    }
    // The data is already in buf, so a nonzero result from an error byte still comes with the
    // sector's contents. The range test keeps the index inside the buffer.
    if (fs->error_info != nullptr && block < DISK_IMAGE_ERROR_INFO_SIZE) {
        return error_byte_to_dos(fs->error_info[block]);
    }
    return 0;
}

// Failures detected here are all -1, including a missing file and a bad position, which the read
// path reports as 74 and 66.
static int fsimage_write_sector(disk_image_t *image, BYTE *buf, unsigned int track,
                                unsigned int sector)
{
    fsimage_t *fs = image->media.fsimage;
    if (fs->fd == nullptr) {
        log_error(fsimage_log, "Attempt to write without disk image.");
        return -1;
    }
    if (image->read_only) {
        log_error(fsimage_log, "Attempt to write to read-only disk image.");
        return -1;
    }
    if (image->type == DISK_TYPE_G64) {
        return fsimage_gcr_write_sector(image, buf, track, sector);
    }
    if (!sector_image_type(image->type)) {
        log_error(fsimage_log, "Unknown disk image.  Cannot write sector.");
        return -1;
    }
    int block = disk_image_check_sector(image, track, sector);
    if (block < 0) {
        log_error(fsimage_log, "Track: %i, Sector: %i out of bounds.", (int)track,
                  (int)sector);
        return -1;
    }
    // C requires a seek between a read and a following write on one update stream, and this one
    // provides it. The flush makes a buffered write error show up now instead of at a later call.
    if (fseek(fs->fd, block_offset(image, block), SEEK_SET) != 0
        || fwrite(buf, 1, 256, fs->fd) != 256 || fflush(fs->fd) != 0) {
        log_error(fsimage_log, "Error writing T:%i S:%i to disk image.", (int)track,
                  (int)sector);
        return -1;
    }
    return 0;
}

int disk_image_read_sector(disk_image_t *image, BYTE *buf, unsigned int track,
                           unsigned int sector)
{
    switch (image->device) {
        case DISK_DEVICE_FILE:
            return fsimage_read_sector(image, buf, track, sector);
        case DISK_DEVICE_REAL:
            /* the real-drive link reads unit 8's blocks over the bus */
            return machine_bus_lib_read_sector(8, track, sector, buf);
        default:
            log_error(disk_image_log, "Unknown image device %i.", (int)image->device);
            return -1;
    }
}

int disk_image_write_sector(disk_image_t *image, BYTE *buf, unsigned int track,
                            unsigned int sector)
{
    switch (image->device) {
        case DISK_DEVICE_FILE:
            return fsimage_write_sector(image, buf, track, sector);
        case DISK_DEVICE_REAL:
            /* the real-drive link writes unit 8's blocks over the bus */
            return machine_bus_lib_write_sector(8, track, sector, buf);
        default:
            log_error(disk_image_log, "Unknow image device %i.", (int)image->device);
            return -1;
    }
}

/* ------------------------------------------------------------------------ */
/* Creation */

int disk_image_fsimage_create(const char *name, unsigned int type)
{
    long size;
    // The size covers the data alone; a J64 header comes on top. 174848 bytes are 683 blocks, so
    // new D64 and J64 images have 35 tracks. G64 leaves early because its own routine creates the
    // file.
    switch (type) {
        case DISK_TYPE_J64:
        case DISK_TYPE_D64: size = 174848; break;
        case DISK_TYPE_D71: size = 349696; break;
        case DISK_TYPE_D81: size = 819200; break;
        case DISK_TYPE_D67: size = 176640; break;
        case DISK_TYPE_D80: size = 533248; break;
        case DISK_TYPE_D82: size = 1066496; break;
        case DISK_TYPE_G64: return fsimage_create_gcr(name, create_log);
        default:
            log_error(create_log, "Wrong image type.  Cannot create disk image.");
            return -1;
    }
    // Truncates an existing file of this name, which is then removed if a later step fails.
    FILE *fd = fopen(name, "wb");
    if (fd == nullptr) {
        log_error(create_log, "Cannot create disk image `%s'.", name);
        return -1;
    }
    bool ok = true;
    if (type == DISK_TYPE_J64) {
        // The first four bytes are those probe_j64 checks, and byte 7 is the 35 it reads back as
        // the track count. Bytes not listed are zero.
        BYTE header[64] = {0x43, 0x15, 0x41, 0x64, 1, 2, 1, 35, 1};
        if (fwrite(header, 64, 1, fd) != 1) {
            log_error(create_log, "Cannot write J64 header to disk image `%s'.", name);
            ok = false;
        }
    }
    static const BYTE zero[256] = {0};
    // Each size is a multiple of 256, so the division loses nothing. Testing ok ends the loop at
    // the first failed write and skips it after a failed header.
    for (long i = 0; ok && i < size / 256; i++) {
        if (fwrite(zero, 256, 1, fd) != 1) {
            log_error(create_log, "Cannot seek to end of disk image `%s'.", name);
            ok = false;
        }
    }
    // Buffered data may be written only now, so a failing close counts as a failed write.
    if (fclose(fd) != 0) {
        ok = false;
    }
    if (!ok) {
        remove(name);
        return -1;
    }
    return 0;
}

int cbmimage_create_image(const char *name, unsigned int type)
{
    // The tape type has no case in disk_image_fsimage_create, so it is handed off before that
    // call.
    if (type == DISK_IMAGE_TYPE_TAP) {
        return tape_image_create(name);
    }
    return disk_image_fsimage_create(name, type);
}

/* ------------------------------------------------------------------------ */

void disk_image_init(void)
{
    // Opening, sector access and creation log through these handles, so this belongs before their
    // first use.
    disk_image_log = log_open("Disk Access");
    create_log = log_open("Disk Create");
    fsimage_log = log_open("Filesystem Image");
    fsimage_gcr_init();
    probe_log = log_open("Filesystem Image Probe");
    log_open("Real Image");
}

int disk_image_resources_init(void)
{
    return 0;
}

int disk_image_cmdline_options_init(void)
{
    return 0;
}

void disk_image_resources_shutdown(void) {}
