// G64 images: raw GCR tracks of a 1541 disk with their speed zones.
//
// Layout: "GCR-1541", version 0, the number of half tracks H, the largest
// track record (7928); then H track offsets and H speed entries (32-bit, little
// endian; odd entries are half tracks, unused here).  A track record is a
// 2-byte length and the GCR bytes; a speed entry is a zone 0-3 or the offset of
// a packed map (four 2-bit zones a byte, most significant first).
//
// Track write-back rewrites a whole record of 2 + 7928 bytes in place.  It is
// done only on files with 84 half tracks of 7928-byte records whose record
// does not run into another record or speed map, so a packed file written by
// another tool is never damaged.
#include <cstring>
#include <vector>

#include "diskimage/diskimage.h"
#include "drive/gcr.h"
#include "lib.h"
#include "log.h"

// Moves whole GCR tracks between a G64 file and memory, and reads or writes single sectors inside
// them. The header and tables are parsed again from the file on each track call, so an offset
// added by one write is seen by the next call. A sector call takes its track from the attached
// surface, or from the file when there is none, lets the gcr_ functions find the sector, and after
// a write stores the whole track back. Messages go to this log, which discards them until
// fsimage_gcr_init has opened it.
static log_t gcr_log = LOG_DISCARD;

namespace {

// Eight signature bytes, the version, the half-track count and two bytes of record size.
constexpr unsigned int header_size = 12;
constexpr unsigned int full_half_tracks = 84;
// Serves as the shortest length accepted for a track, and as the least room another record is
// assumed to take in the overlap test.
constexpr unsigned int min_track_length = 5000;
constexpr unsigned int record_size = 2 + NUM_MAX_BYTES_TRACK;
// Bytes in one turn of the disk, indexed by speed zone. At 300 turns a minute a turn lasts 200000
// microseconds; zone 3 with 3.25 microseconds a bit gives 61538 bits, or 7692 bytes.
constexpr unsigned int raw_track_size[4] = {6250, 6666, 7142, 7692};

DWORD le32(const BYTE *p)
{
    // Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would not
    // fit a signed int. The bytes AC 02 00 00 give 684.
    return (DWORD)p[0] | ((DWORD)p[1] << 8) | ((DWORD)p[2] << 16) | ((DWORD)p[3] << 24);
}

void put_le32(BYTE *p, DWORD v)
{
    p[0] = (BYTE)v;
    p[1] = (BYTE)(v >> 8);
    p[2] = (BYTE)(v >> 16);
    p[3] = (BYTE)(v >> 24);
}

long stream_length(FILE *fd)
{
    // The old position is put back at the end, so a caller may measure the file between two reads.
    // A failing ftell passes its -1 on as the length.
    long pos = ftell(fd);
    if (fseek(fd, 0, SEEK_END) != 0) {
        return -1;
    }
    long len = ftell(fd);
    fseek(fd, pos, SEEK_SET);
    return len;
}

bool read_at(FILE *fd, long offset, void *buf, size_t n)
{
    // A short read counts as failure. On success the file stands just behind the n bytes, and both
    // read_tables and read_track_record go on from there with a plain fread.
    return fseek(fd, offset, SEEK_SET) == 0 && fread(buf, 1, n, fd) == n;
}

/* The header and both tables of an open G64 file. */
struct g64_tables {
    unsigned int half_tracks = 0;
    unsigned int max_size = 0;
    std::vector<DWORD> offsets, speeds;
};

bool read_tables(FILE *fd, g64_tables *t)
{
    BYTE h[header_size];
    if (!read_at(fd, 0, h, header_size) || memcmp(h, "GCR-1541", 8) != 0) {
        return false;
    }
    t->half_tracks = h[9];
    t->max_size = (unsigned int)(h[10] | (h[11] << 8));
    // Both tables are read in one go, 8 bytes for each half track: 672 bytes for 84. The count
    // comes from a single byte, so this stays at or below 2040 bytes.
    std::vector<BYTE> raw(8u * t->half_tracks);
    if (t->half_tracks == 0 || fread(raw.data(), 1, raw.size(), fd) != raw.size()) {
        return false;
    }
    t->offsets.resize(t->half_tracks);
    t->speeds.resize(t->half_tracks);
    for (unsigned int i = 0; i < t->half_tracks; i++) {
        t->offsets[i] = le32(&raw[4 * i]);
        // The speed entries start after all the offsets, so with 84 half tracks entry 0 lies at
        // raw[336].
        t->speeds[i] = le32(&raw[4 * (t->half_tracks + i)]);
    }
    return true;
}

long tables_end(const g64_tables &t)
{
    // First byte behind the tables, 12 + 8 * 84 = 684 for a full file. Offsets below it would
    // point into the header or the tables and are refused.
    return (long)(header_size + 8u * t.half_tracks);
}

/* Reads track (from 1) into a 7928-byte buffer; an absent track is 6250 bytes of $FF. */
int read_track_record(FILE *fd, const g64_tables &t, unsigned int track, BYTE *data,
                      unsigned int *size)
{
    // Filling first means that the bytes past a shorter record stay $FF, and that an absent track
    // needs no further work.
    memset(data, 0xff, NUM_MAX_BYTES_TRACK);
    *size = raw_track_size[0];
    // Whole tracks use the even entries: track 1 has index 0 and track 18 has index 34. Track 0
    // wraps to a huge unsigned index and so reads as absent.
    unsigned int index = 2 * (track - 1);
    if (index >= t.half_tracks || t.offsets[index] == 0) {
        return 0;
    }
    long len = stream_length(fd);
    DWORD off = t.offsets[index];
    BYTE lb[2];
    // The offset must lie behind the tables and leave room for the two length bytes before
    // anything is read from it.
    if (off < (DWORD)tables_end(t) || (long)off + 2 > len || !read_at(fd, off, lb, 2)) {
        log_error(gcr_log, "Could not read GCR disk image.");
        return -1;
    }
    unsigned int n = (unsigned int)(lb[0] | (lb[1] << 8));
    // The upper bound keeps the fread below inside the caller's buffer.
    if (n < min_track_length || n > NUM_MAX_BYTES_TRACK) {
        log_error(gcr_log, "Track field length %i is not supported.", (int)n);
        return -1;
    }
    // The sum is made in long long so that it cannot overflow where long has 32 bits. The fread
    // continues right behind the length bytes.
    if ((long long)off + 2 + n > len || fread(data, 1, n, fd) != n) {
        log_error(gcr_log, "Could not read GCR disk image.");
        return -1;
    }
    *size = n;
    return 0;
}

/* May the record of this track be rewritten in place (2 + 7928 bytes)? */
bool record_rewritable(const g64_tables &t, DWORD off)
{
    // The offset and layout must match what disk_image_write_track puts down, which is a full
    // record whatever the track's real length.
    if (t.half_tracks != full_half_tracks || t.max_size != NUM_MAX_BYTES_TRACK
        || off < (DWORD)tables_end(t)) {
        return false;
    }
    /* No other record (at least 2 + 5000 bytes) or speed map (at most 1982)
       may overlap [off, off + record_size). */
    for (unsigned int i = 0; i < t.half_tracks; i++) {
        // Two ranges overlap when each starts before the other ends. With off = 684 the record
        // ends at 8614, so a neighbour starting at 8614 passes. An entry equal to off is taken as
        // this record itself.
        DWORD o = t.offsets[i];
        if (o != 0 && o != off && o < off + record_size && o + 2 + min_track_length > off) {
            return false;
        }
        // Values up to 3 are plain zone numbers and take no room in the file; larger ones are
        // offsets of maps.
        DWORD m = t.speeds[i];
        if (m > 3 && m < off + record_size && m + (NUM_MAX_BYTES_TRACK + 3) / 4 > off) {
            return false;
        }
    }
    return true;
}

gcr_t *attached_gcr(disk_image_t *image, unsigned int track)
{
    // The range test keeps the track index inside the arrays of gcr_t. A null result sends the
    // caller to the file.
    return (image->gcr != nullptr && track >= 1 && track <= MAX_GCR_TRACKS) ? image->gcr
                                                                           : nullptr;
}

/* The track's GCR bytes: the true drive's surface when attached, else read from the file. */
bool track_in_hand(disk_image_t *image, unsigned int track, std::vector<BYTE> &local,
                   BYTE **start, unsigned int *size)
{
    // With a surface attached, start points straight into it, so a later change to the bytes
    // changes the surface itself. Otherwise start points into local, which must already be
    // NUM_MAX_BYTES_TRACK long and must outlive the use of start.
    if (gcr_t *gcr = attached_gcr(image, track)) {
        *start = gcr->data + (track - 1) * NUM_MAX_BYTES_TRACK;
        *size = gcr->track_size[track - 1];
    } else {
        if (disk_image_read_track(image, track, local.data(), size) < 0) {
            log_error(gcr_log, "Cannot read track %i from GCR image.", (int)track);
            return false;
        }
        *start = local.data();
    }
    // A size from the attached surface has not been checked before this point, unlike one that
    // came from a file record.
    return *size <= NUM_MAX_BYTES_TRACK;
}

} // namespace

void fsimage_gcr_init(void)
{
    gcr_log = log_open("Filesystem Image GCR");
}

int fsimage_probe_g64(disk_image_t *image)
{
    FILE *fd = image->media.fsimage->fd;
    BYTE h[header_size];
    // Accepts 70 to 84 half tracks, which is 35 to 42 whole tracks. The image's type and tracks
    // are set only when all tests pass, so a refused file leaves them as they were.
    if (!read_at(fd, 0, h, header_size) || memcmp(h, "GCR-1541", 8) != 0 || h[8] != 0
        || h[9] < 70 || h[9] > 84) {
        return -1;
    }
    image->type = DISK_TYPE_G64;
    image->tracks = h[9] / 2u;
    return 0;
}

int disk_image_gcr_layout(disk_image_t *image, unsigned int *half_tracks, unsigned int *max_size)
{
    BYTE h[header_size];
    // Both results are left untouched when the header cannot be read or has another signature.
    if (image->media.fsimage->fd == nullptr || !read_at(image->media.fsimage->fd, 0, h, header_size)
        || memcmp(h, "GCR-1541", 8) != 0) {
        return -1;
    }
    *half_tracks = h[9];
    *max_size = (unsigned int)(h[10] | (h[11] << 8));
    return 0;
}

int disk_image_read_gcr_image(disk_image_t *image)
{
    FILE *fd = image->media.fsimage->fd;
    gcr_t *gcr = image->gcr;
    BYTE h[header_size];
    if (gcr == nullptr || !read_at(fd, 0, h, header_size) || memcmp(h, "GCR-1541", 8) != 0) {
        log_error(gcr_log, "Unexpected GCR header found.");
        return -1;
    }
    // Checks four header bytes at once: 00 54 F8 1E is version 0, 84 half tracks and a record size
    // of 0x1EF8 = 7928. This is stricter than fsimage_probe_g64, and it guarantees that the speed
    // index 2 * i below, at most 82, is within the table.
    if (le32(h + 8) != 0x1ef85400) {
        log_error(gcr_log, "Unexpected GCR image file constants found, Vizo is unable to work with.");
        return -1;
    }
    g64_tables t;
    if (!read_tables(fd, &t)) {
        log_error(gcr_log, "Could not read GCR disk image.");
        return -1;
    }
    long len = stream_length(fd);
    for (unsigned int i = 0; i < MAX_TRACKS_1541; i++) {
        BYTE *data = gcr->data + i * NUM_MAX_BYTES_TRACK;
        BYTE *zones = gcr->speed_zone + i * NUM_MAX_BYTES_TRACK;
        unsigned int size;
        // Fills the surface directly, so a failure on a later track leaves the earlier ones
        // already loaded.
        if (read_track_record(fd, t, i + 1, data, &size) < 0) {
            return -1;
        }
        gcr->track_size[i] = size;
        // With a packed map only the first size zones are set below; this gives the rest a defined
        // value.
        memset(zones, 0, NUM_MAX_BYTES_TRACK);
        DWORD speed = t.speeds[2 * i];
        if (speed <= 3) {
            // A plain zone number covers the whole track buffer, padding included.
            memset(zones, (int)speed, NUM_MAX_BYTES_TRACK);
            continue;
        }
        // Four zones fit a byte, rounded up: 6250 track bytes need a map of 1563 bytes.
        std::vector<BYTE> map((size + 3) / 4);
        if (speed < (DWORD)tables_end(t) || (long)speed + (long)map.size() > len
            || !read_at(fd, speed, map.data(), map.size())) {
            log_error(gcr_log, "Could not read GCR disk image.");
            return -1;
        }
        for (unsigned int j = 0; j < size; j++) {
            // The first zone sits in the top two bits, so a map byte of 0xE4 unpacks to 3, 2, 1,
            // 0.
            zones[j] = (BYTE)((map[j / 4] >> (6 - 2 * (j % 4))) & 3);
        }
    }
    return 0;
}

int disk_image_read_track(disk_image_t *image, unsigned int track, BYTE *data,
                          unsigned int *size)
{
    FILE *fd = image->media.fsimage->fd;
    if (fd == nullptr) {
        log_error(gcr_log, "Attempt to read without disk image.");
        return -1;
    }
    g64_tables t;
    if (!read_tables(fd, &t)) {
        log_error(gcr_log, "Could not read GCR disk image.");
        return -1;
    }
    return read_track_record(fd, t, track, data, size);
}

int disk_image_write_track(disk_image_t *image, unsigned int track, unsigned int size,
                           BYTE *speed_zones, BYTE *data)
{
    FILE *fd = image->media.fsimage->fd;
    if (fd == nullptr) {
        log_error(gcr_log, "Attempt to write without disk image.");
        return -1;
    }
    if (image->read_only) {
        log_error(gcr_log, "Attempt to write to read-only disk image.");
        return -1;
    }
    g64_tables t;
    if (!read_tables(fd, &t)) {
        log_error(gcr_log, "Could not read GCR disk image header.");
        return -1;
    }
    unsigned int index = 2 * (track - 1);
    // For track 0 the index above has wrapped, but it is not used until this test has passed.
    if (track < 1 || index >= t.half_tracks || size < min_track_length
        || size > NUM_MAX_BYTES_TRACK) {
        log_error(gcr_log, "Could not write GCR disk image.");
        return -1;
    }
    // A null map skips the zone tests; fsimage_gcr_write_sector passes null when the track came
    // from the file.
    if (speed_zones != nullptr) {
        // The map covers the whole disk, so the zones of track 18 start at 17 * 7928 = 134776.
        const BYTE *z = speed_zones + (track - 1) * NUM_MAX_BYTES_TRACK;
        // The bytes in use must share one zone, because this function stores no packed map.
        for (unsigned int i = 1; i < size; i++) {
            if (z[i] != z[0]) {
                log_error(gcr_log, "Saving different speed zones is not supported yet.");
                return -1;
            }
        }
        if (t.speeds[index] > 3) {
            log_error(gcr_log, "Adding new speed zones is not supported yet.");
            return -1;
        }
    }
    DWORD off = t.offsets[index];
    // An absent track gets a new record at the end of the file.
    if (off == 0) {
        long end = stream_length(fd);
        if (end < tables_end(t)) {
            log_error(gcr_log, "Could not extend GCR disk image.");
            return -1;
        }
        off = (DWORD)end;
        BYTE entry[4];
        put_le32(entry, off);
        g64_tables with = t;
        with.offsets[index] = off;
        // The new place is tested like an existing record, and before the table on disk is
        // changed, so a refusal here leaves the file as it was.
        if (!record_rewritable(with, off)) {
            log_error(gcr_log, "Could not write GCR disk image.");
            return -1;
        }
        // Points the table entry at the new record. Track 36 has index 70, so its entry is at byte
        // 12 + 280 = 292.
        if (fseek(fd, (long)(header_size + 4 * index), SEEK_SET) != 0
            || fwrite(entry, 1, 4, fd) != 4) {
            log_error(gcr_log, "Could not extend GCR disk image.");
            return -1;
        }
    } else if (!record_rewritable(t, off)) {
        log_error(gcr_log, "Could not write GCR disk image.");
        return -1;
    }
    // The record has a fixed size, so the unused tail is cleared and written too. This changes the
    // caller's buffer, and with an attached surface it changes the surface.
    memset(data + size, 0, NUM_MAX_BYTES_TRACK - size);
    // The length is stored low byte first: 6250 becomes 6A 18.
    BYTE lb[2] = {(BYTE)size, (BYTE)(size >> 8)};
    if (fseek(fd, (long)off, SEEK_SET) != 0 || fwrite(lb, 1, 2, fd) != 2
        || fwrite(data, 1, NUM_MAX_BYTES_TRACK, fd) != NUM_MAX_BYTES_TRACK) {
        log_error(gcr_log, "Could not write GCR disk image.");
        return -1;
    }
    fflush(fd);
    return 0;
}

int fsimage_gcr_read_sector(disk_image_t *image, BYTE *buf, unsigned int track,
                            unsigned int sector)
{
    if (track < 1 || track > image->tracks) {
        log_error(gcr_log, "Track %i out of bounds.  Cannot read GCR track.", (int)track);
        return -1;
    }
    std::vector<BYTE> local(NUM_MAX_BYTES_TRACK);
    BYTE *start;
    unsigned int size;
    if (!track_in_hand(image, track, local, &start, &size)) {
        return -1;
    }
    if (gcr_read_sector(start, size, buf, track, sector) < 0) {
        log_error(gcr_log, "Cannot find track: %i sector: %i within GCR image.", (int)track,
                  (int)sector);
        return -1;
    }
    return 0;
}

int fsimage_gcr_write_sector(disk_image_t *image, BYTE *buf, unsigned int track,
                             unsigned int sector)
{
    if (track < 1 || track > image->tracks) {
        log_error(gcr_log, "Track %i out of bounds.  Cannot write GCR sector", (int)track);
        return -1;
    }
    std::vector<BYTE> local(NUM_MAX_BYTES_TRACK);
    BYTE *start;
    unsigned int size;
    // Makes the same choice as track_in_hand, so the zone map is passed on only when the bytes
    // came from the surface it belongs to.
    gcr_t *gcr = attached_gcr(image, track);
    if (!track_in_hand(image, track, local, &start, &size)) {
        return -1;
    }
    // Changes the track bytes in place. With an attached surface the change is there even if the
    // write to the file then fails.
    if (gcr_write_sector(start, size, buf, track, sector) < 0) {
        log_error(gcr_log, "Could not find track %i sector %i in disk image", (int)track,
                  (int)sector);
        return -1;
    }
    if (disk_image_write_track(image, track, size, gcr != nullptr ? gcr->speed_zone : nullptr,
                               start) < 0) {
        log_error(gcr_log, "Failed writing track %i to disk image.", (int)track);
        return -1;
    }
    return 0;
}

int fsimage_create_gcr(const char *name, log_t create_log)
{
    FILE *fd = fopen(name, "wb");
    if (fd == nullptr) {
        log_error(create_log, "Cannot create disk image `%s'.", name);
        return -1;
    }
    // Holds the first failure. Later steps are skipped once it is set, and all errors past this
    // point share the closing and removal at the end.
    const char *failure = nullptr;
    BYTE header[header_size] = {'G', 'C', 'R', '-', '1', '5', '4', '1', 0,
                                (BYTE)full_half_tracks, (BYTE)(NUM_MAX_BYTES_TRACK & 0xff),
                                (BYTE)(NUM_MAX_BYTES_TRACK >> 8)};
    // Zeroed, so the odd half-track entries keep offset 0, which means no track.
    BYTE offsets[4 * full_half_tracks] = {}, speeds[4 * full_half_tracks] = {};
    const DWORD first = header_size + 8 * full_half_tracks;
    for (unsigned int i = 0; i < MAX_TRACKS_1541; i++) {
        // A step of 8 bytes skips the half-track entry between two tracks. Track 1 gets offset
        // 684, track 2 gets 8614 and track 42 gets 325814.
        put_le32(&offsets[8 * i], first + record_size * i);
        put_le32(&speeds[8 * i], disk_image_speed_map_1541(i));
    }
    if (fwrite(header, 1, header_size, fd) != header_size) {
        failure = "Cannot write GCR header.";
    } else if (fwrite(offsets, 1, sizeof(offsets), fd) != sizeof(offsets)) {
        failure = "Cannot write track header.";
    } else if (fwrite(speeds, 1, sizeof(speeds), fd) != sizeof(speeds)) {
        failure = "Cannot write speed header.";
    }
    // A data block of zeros behind the 1541's data block mark 0x07, reused for all sectors.
    BYTE block[260] = {0x07};
    for (unsigned int t = 1; failure == nullptr && t <= MAX_TRACKS_1541; t++) {
        // The mask keeps the index inside the four-entry table.
        unsigned int size = raw_track_size[disk_image_speed_map_1541(t - 1) & 3];
        std::vector<BYTE> record(record_size, 0xff);
        record[0] = (BYTE)size;
        record[1] = (BYTE)(size >> 8);
        unsigned int sectors = disk_image_sector_per_track(DISK_TYPE_D64, t);
        for (unsigned int s = 0; s < sectors; s++) {
            // Sectors start 360 bytes apart behind the length bytes. The 21 sectors of track 1
            // take 7560 bytes, which fits its 7692; the gaps between them stay $FF.
            gcr_convert_sector_to_GCR(block, &record[2 + 360 * s], t, s, 0xa0, 0xa0, 0);
        }
        if (fwrite(record.data(), 1, record.size(), fd) != record.size()) {
            failure = "Cannot write track data.";
        }
    }
    // The file is closed on failure too. Buffered bytes may fail to reach the disk only here, so
    // the result counts, but it does not replace an earlier message.
    if (fclose(fd) != 0 && failure == nullptr) {
        failure = "Cannot write track data.";
    }
    if (failure != nullptr) {
        log_error(create_log, "%s", failure);
        // A partly written image is removed, so a failed call leaves no file under this name.
        remove(name);
        return -1;
    }
    return 0;
}
