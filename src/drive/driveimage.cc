/*
 * driveimage.cc - a disk image as the GCR surface of a true drive: building
 * the surface from sectors and storing written tracks back.
 */
#include <cstdio>
#include <cstring>

#include "arch/unix/gp2x/ui.h"
#include "diskimage/diskimage.h"
#include "drive/drive.h"
#include "drive/gcr.h"
#include "drive/rotation.h"
#include "log.h"

// Turns an attached disk image into the GCR bytes a true drive reads, and turns written tracks
// back into sectors. Attach checks that image and drive match, takes the disk ID from track 18
// sector 0, sets the track sizes and then encodes each sector into its track's slot; a G64 brings
// its tracks ready-made. Write-back decodes the track under the head when GCR_dirty_track is set,
// and may first extend a 35-track image. Detach writes back before it clears the surface, since
// the changed bytes exist only there. The functions share the slot's drive_t, whose image pointer
// is null while no disk is in.
static log_t driveimage_log = LOG_DISCARD;

// One flag per slot, never cleared, so the side-1 warning appears once per slot and not for each
// track written.
static bool side1_logged[DRIVE_NUM];

// Bytes on a track, indexed by speed zone 0 to 3. A higher zone packs more bytes on a track.
static const unsigned int raw_track_size[4] = { 6250, 6666, 7142, 7692 };

void drive_image_init(void)
{
    driveimage_log = log_open("DriveImage");
}

// These types share the single-sided formats D64, J64, G64 and D67, as image_fits_drive uses the
// answer.
static bool is_gcr_family(unsigned int type)
{
    switch (type) {
        case DRIVE_TYPE_1541: case DRIVE_TYPE_1541II: case DRIVE_TYPE_1551:
        case DRIVE_TYPE_1570: case DRIVE_TYPE_1571: case DRIVE_TYPE_1571CR:
        case DRIVE_TYPE_2031: case DRIVE_TYPE_2040: case DRIVE_TYPE_3040:
        case DRIVE_TYPE_4040:
            return true;
        default:
            return false;
    }
}

// The match is not symmetric: a 1571 takes a D64 as well as a D71, but a 1541 does not take a D71.
// An image type not listed fits no drive.
static bool image_fits_drive(unsigned int image_type, unsigned int drive_type)
{
    switch (image_type) {
        case DISK_TYPE_D64: case DISK_TYPE_J64: case DISK_TYPE_G64: case DISK_TYPE_D67:
            return is_gcr_family(drive_type);
        case DISK_TYPE_D71:
            return drive_type == DRIVE_TYPE_1571 || drive_type == DRIVE_TYPE_1571CR;
        case DISK_TYPE_D81:
            return drive_type == DRIVE_TYPE_1581;
        case DISK_TYPE_D80: case DISK_TYPE_D82:
            return drive_type == DRIVE_TYPE_1001 || drive_type == DRIVE_TYPE_8050
                   || drive_type == DRIVE_TYPE_8250;
        default:
            return false;
    }
}

/* The model names that are not the type number. */
static const char *drive_type_text(unsigned int type)
{
    // A null result tells refuse_pairing to print the type number itself, which reads correctly
    // for a type such as 1581 but not for 1542.
    switch (type) {
        case DRIVE_TYPE_1541II: return "1541-II";
        case DRIVE_TYPE_1571CR: return "1571CR";
        default: return nullptr;
    }
}

/* The drive type named to the user as the one that takes an image type. */
static const char *taker_text(unsigned int image_type)
{
    switch (image_type) {
        case DISK_TYPE_D71: return "a 1571";
        case DISK_TYPE_D81: return "a 1581";
        case DISK_TYPE_D80: return "an 8050";
        case DISK_TYPE_D82: return "an 8250";
        default: return "a 1541";
    }
}

/* Shown when the slot's true drive serves the unit: the disk is then not in
   that drive, whatever the virtual drive makes of the file. */
static void refuse_pairing(const drive_t *drive, disk_image_t *image, unsigned int unit)
{
    const char *image_text = disk_image_type(image);
    // With the true drive off, the refusal stays silent, as the unit is not served by this slot.
    if (!drive->enable || image_text == nullptr) {
        return;
    }
    // A D81 offered to type 1542 is reported as refused by the 1541-II, with a 1581 named as the
    // drive that takes it. The 16-byte buffer has room for the ten digits of a 32-bit number.
    const char *name = drive_type_text(drive->type);
    char number[16];
    if (name == nullptr) {
        snprintf(number, sizeof number, "%u", drive->type);
        name = number;
    }
    log_error(driveimage_log, "Unit %u: the %s takes no %s image.", unit, name, image_text);
    ui_error("Drive %u: the %s takes no %s image; %s does.", unit, name, image_text,
             taker_text(image->type));
}

static void refuse_g64(const drive_t *drive, disk_image_t *image, unsigned int unit)
{
    if (!drive->enable) {
        return;
    }
    const char *name = disk_image_fsimage_name_get(image);
    unsigned int half_tracks = 0, max_size = 0;
    // If the layout can be read but differs from the fixed surface, the message gives both sets of
    // figures. A layout that cannot be read, or one that fits although loading failed, gets the
    // general message.
    if (disk_image_gcr_layout(image, &half_tracks, &max_size) == 0
        && (half_tracks != 84 || max_size != NUM_MAX_BYTES_TRACK)) {
        ui_error("Drive %u: `%s' has %u half tracks of %u bytes; the drive needs 84 of %u.", unit,
                 name, half_tracks, max_size, (unsigned int)NUM_MAX_BYTES_TRACK);
    } else {
        ui_error("Drive %u: cannot read the G64 image `%s'.", unit, name);
    }
}

// Sets the length of each track and the zone of each byte on it. Index 0 is track 1, and
// speed_zone keeps NUM_MAX_BYTES_TRACK entries per track, the same spacing as the GCR data.
void drive_image_init_track_size_d64(drive_t *drive)
{
    for (unsigned int t = 0; t < MAX_TRACKS_1541; t++) {
        unsigned int zone = disk_image_speed_map_1541(t) & 3;
        drive->gcr->track_size[t] = raw_track_size[zone];
        memset(drive->gcr->speed_zone + t * NUM_MAX_BYTES_TRACK, (int)zone, NUM_MAX_BYTES_TRACK);
    }
}

static void drive_image_init_track_size_d71(drive_t *drive)
{
    // The 70 entries cover both sides: 0 to 34 are tracks 1 to 35, and 35 to 69 are tracks 36 to
    // 70 on side 1.
    for (unsigned int t = 0; t < 70; t++) {
        unsigned int zone = disk_image_speed_map_1571(t) & 3;
        drive->gcr->track_size[t] = raw_track_size[zone];
        memset(drive->gcr->speed_zone + t * NUM_MAX_BYTES_TRACK, (int)zone, NUM_MAX_BYTES_TRACK);
    }
}

/* Sector layout of a track as the DOS of the drive formats it. */
static unsigned int sectors_on_track(const disk_image_t *image, unsigned int track)
{
    // The count depends on the image type alone, so a D64 gets the same sector layout in each
    // drive that takes it.
    return disk_image_sector_per_track(image->type, track);
}

// Encodes the sectors of the image into the surface. The track sizes and both disk ID bytes must
// be set before the call, because each sector's position and header are made from them.
static void setup_image_surface(drive_t *drive, disk_image_t *image)
{
    gcr_t *gcr = drive->gcr;
    BYTE buffer[256];
    BYTE block[260];

    for (unsigned int t = 1; t <= image->tracks && t <= MAX_GCR_TRACKS; t++) {
        BYTE *slot = gcr->data + (t - 1) * NUM_MAX_BYTES_TRACK;
        unsigned int n = sectors_on_track(image, t);
        // A size of zero leaves the track without records: the copy loop below does not run, which
        // also keeps its modulo from dividing by zero.
        unsigned int size = gcr->track_size[t - 1];
        if (size > NUM_MAX_BYTES_TRACK) {
            size = NUM_MAX_BYTES_TRACK;
        }
        // Bytes that no record covers, such as the gaps between sectors or the place of an
        // unreadable sector, stay all one bits.
        memset(slot, 0xff, NUM_MAX_BYTES_TRACK);
        for (unsigned int s = 0; s < n; s++) {
            int rc = disk_image_read_sector(image, buffer, t, s);
            if (rc < 0) {
                log_error(drive->log, "Cannot read T:%d S:%d from disk image.", (int)t, (int)s);
                continue;
            }
            // Code 21 wipes the whole track, including sectors already placed, and ends it. All
            // zero bits leave no run of ones for a drive to sync on.
            if (rc == 21) {
                memset(slot, 0, NUM_MAX_BYTES_TRACK);
                break;
            }
            // The block is an id byte, 256 data bytes, their XOR as checksum and two zero bytes,
            // 260 in all. Code 22 spoils the id and code 23 inverts the checksum, so the emulated
            // DOS meets the same error as on the original disk.
            BYTE chk = 0;
            block[0] = (rc == 22) ? 0xff : 0x07;
            for (int i = 0; i < 256; i++) {
                block[1 + i] = buffer[i];
                chk ^= buffer[i];
            }
            block[257] = (rc == 23) ? (BYTE)~chk : chk;
            block[258] = 0;
            block[259] = 0;
            // Spreads the sectors evenly over the track. With 21 sectors on 7692 bytes, sector 1
            // starts at 366 and sector 20 at 7325, so the spacing is just wider than a 360-byte
            // record.
            unsigned int pos = (unsigned int)((unsigned long)s * size / n);
            BYTE rec[360];
            gcr_convert_sector_to_GCR(block, rec, t, s, drive->diskID1, drive->diskID2, (BYTE)rc);
            /* A sector placed near the end of the track wraps to its start. */
            for (unsigned int i = 0; i < 360 && size != 0; i++) {
                slot[(pos + i) % size] = rec[i];
            }
        }
    }
}

// Puts an image into the slot of unit 8 to 11. A mismatch is refused before anything in the drive
// changes; later failures leave drive->image null or as it was, but the write protection and
// attach clocks are already updated.
int drive_image_attach(disk_image_t *image, unsigned int unit)
{
    if (unit < 8 || unit > 11 || image == nullptr) {
        return -1;
    }
    drive_context_t *drv = drive_context[unit - 8];
    if (drv == nullptr || drv->drive == nullptr) {
        return -1;
    }
    drive_t *drive = drv->drive;
    if (!image_fits_drive(image->type, drive->type)) {
        refuse_pairing(drive, image, unit);
        return -1;
    }
    drive->read_only = (int)image->read_only;
    drive->attach_clk = *drive->clk;
    // A nonzero detach_clk means a disk was taken out earlier, so this attach also counts as a
    // disk change.
    if (drive->detach_clk != (CLOCK)0) {
        drive->attach_detach_clk = *drive->clk;
    }
    // A refusal to extend the previous disk must not carry over to this one, so the question is
    // allowed again.
    drive->ask_extend_disk_image = 1;

    // No GCR surface is built for these types, so the drive_t gets no image here although the
    // pairing is right.
    if (image->type == DISK_TYPE_D81 || image->type == DISK_TYPE_D80 || image->type == DISK_TYPE_D82) {
        return -1;
    }
    disk_image_attach_log(image, driveimage_log, unit);
    image->gcr = drive->gcr;
    drive->image = image;

    if (image->type == DISK_TYPE_G64) {
        /* The file holds the surface itself. */
        if (disk_image_read_gcr_image(image) < 0) {
            refuse_g64(drive, image, unit);
            drive->image = nullptr;
            image->gcr = nullptr;
            return -1;
        }
        BYTE id[256];
        // The ID bytes sit at offsets 162 and 163 of this sector. If it does not decode without
        // error, the old ID stays and the attach goes on, because the G64 surface needs no
        // encoding.
        if (disk_image_read_sector(image, id, 18, 0) == 0) {
            drive->diskID1 = id[162];
            drive->diskID2 = id[163];
        }
        drive_set_half_track(drive->current_half_track, drive);
        drive->GCR_image_loaded = 1;
        return 0;
    }

    BYTE buffer[256];
    // Only a negative result stops the attach; a positive error code still delivers the ID, and
    // setup_image_surface reproduces the error on the track.
    if (disk_image_read_sector(image, buffer, 18, 0) < 0) {
        drive->image = nullptr;
        return -1;
    }
    drive->diskID1 = buffer[162];
    drive->diskID2 = buffer[163];

    unsigned int dt = drive->type;
    if ((image->type == DISK_TYPE_D64 || image->type == DISK_TYPE_J64 || image->type == DISK_TYPE_D67)
        && (dt == DRIVE_TYPE_1541 || dt == DRIVE_TYPE_1541II || dt == DRIVE_TYPE_1551
            || dt == DRIVE_TYPE_1570 || dt == DRIVE_TYPE_2031)) {
        drive_image_init_track_size_d64(drive);
    }
    // A 1571 gets the 70-track layout even for a single-sided image, so the tracks of side 1 have
    // a valid length under its second head.
    if (image->type == DISK_TYPE_D71 || dt == DRIVE_TYPE_1571 || dt == DRIVE_TYPE_1571CR
        || dt == DRIVE_TYPE_2031) {
        drive_image_init_track_size_d71(drive);
    }
    drive_set_half_track(drive->current_half_track, drive);
    setup_image_surface(drive, image);
    drive->GCR_image_loaded = 1;
    return 0;
}

// Empties the slot. With a disk in, a null image or a type without a GCR surface is refused with
// -1; with no disk in, the state is simply reset and 0 returned.
int drive_image_detach(disk_image_t *image, unsigned int unit)
{
    if (unit < 8 || unit > 11) {
        return -1;
    }
    drive_context_t *drv = drive_context[unit - 8];
    if (drv == nullptr || drv->drive == nullptr) {
        return -1;
    }
    drive_t *drive = drv->drive;
    if (drive->image != nullptr) {
        switch (image ? image->type : ~0u) {
            case DISK_TYPE_D64: case DISK_TYPE_J64: case DISK_TYPE_G64:
            case DISK_TYPE_D71: case DISK_TYPE_D67:
                disk_image_detach_log(image, driveimage_log, unit);
                break;
            default:
                return -1;
        }
    }
    // Must come before the surface is cleared and drive->image is dropped, since write-back needs
    // both.
    drive_gcr_data_writeback(drive);
    /* Without any drive ROM the slots never got a GCR surface. */
    if (drive->gcr != nullptr) {
        memset(drive->gcr->data, 0, sizeof(drive->gcr->data));
    }
    drive->detach_clk = *drive->clk;
    drive->image = nullptr;
    drive->GCR_image_loaded = 0;
    drive->read_only = 0;
    return 0;
}

/* A D64 with error bytes keeps them behind its blocks: once the new tracks
   cover the old table, it moves behind track 40 (1 = no error for the new
   sectors), as a 40-track D64 with error bytes stores it. */
#define D64_BLOCKS_35 683
// The 85 extra blocks are the five new tracks of 17 sectors each.
#define D64_BLOCKS_40 768

// The old table began at byte 683 * 256 = 174848, exactly where track 36 now starts. The copy in
// memory is therefore the source, and all 768 entries are written again at byte 196608.
static void move_error_table(drive_t *drive)
{
    disk_image_t *image = drive->image;
    if (image->type != DISK_TYPE_D64 || image->device != DISK_DEVICE_FILE) {
        return;
    }
    fsimage_t *fs = image->media.fsimage;
    if (fs == nullptr || fs->error_info == nullptr || fs->fd == nullptr) {
        return;
    }
    // Entries 683 to 767 are filled in here, so error_info must have room for 768 bytes.
    memset(fs->error_info + D64_BLOCKS_35, 1, D64_BLOCKS_40 - D64_BLOCKS_35);
    if (fseek(fs->fd, (long)D64_BLOCKS_40 * 256, SEEK_SET) != 0
        || fwrite(fs->error_info, 1, D64_BLOCKS_40, fs->fd) != D64_BLOCKS_40 || fflush(fs->fd) != 0) {
        log_error(drive->log, "Could not move the error bytes behind track 40.");
    }
}

// Grows the image to 40 tracks by writing 85 zeroed sectors. A failed write is logged and the rest
// still go on. The error table moves last, because the new sectors overwrite its old place.
void drive_extend_disk_image(drive_t *drive)
{
    BYTE zeros[256];
    memset(zeros, 0, sizeof zeros);
    drive->image->tracks = 40;
    for (unsigned int t = 36; t <= 40; t++) {
        for (unsigned int s = 0; s < 17; s++) {
            if (disk_image_write_sector(drive->image, zeros, t, s) < 0) {
                log_error(drive->log, "Could not update T:%d S:%d.", (int)t, (int)s);
            }
        }
    }
    move_error_table(drive);
}

// Stores the track under the head, and only that one, so it has to run before the head settles on
// another track. Does nothing without an image or a change.
void drive_gcr_data_writeback(drive_t *drive)
{
    disk_image_t *image = drive->image;
    if (image == nullptr || !drive->GCR_dirty_track) {
        return;
    }
    // Two half tracks share a number: half tracks 36 and 37 both give track 18.
    unsigned int t = (unsigned int)drive->current_half_track / 2;
    unsigned int n = 0;

    switch (image->type) {
        case DISK_TYPE_G64:
            drive->GCR_dirty_track = 0;
            if (t < 1 || t > MAX_TRACKS_1541) {
                return;
            }
            // A G64 keeps the raw track, so the bytes go back without being decoded into sectors.
            if (disk_image_write_track(image, t, drive->GCR_current_track_size,
                                       drive->gcr->speed_zone, drive->GCR_track_start_ptr) < 0) {
                ui_error("Could not write track %u back to the disk image.", t);
            }
            return;
        case DISK_TYPE_D64:
        case DISK_TYPE_J64:
            if (t > 40) {
                return;
            }
            if ((drive->type == DRIVE_TYPE_1571 || drive->type == DRIVE_TYPE_1571CR) && t > 35) {
                /* A side-1 track of a double-sided head: the image has one side. */
                if (!side1_logged[drive->mynumber & 3]) {
                    side1_logged[drive->mynumber & 3] = true;
                    log_warning(drive->log, "Track %u of side 1 not stored in a single-sided image.", t);
                }
                return;
            }
            n = disk_image_sector_per_track(DISK_TYPE_D64, t);
            // Reached for tracks 36 to 40 of a shorter image. Once extended, the image has a place
            // for the track, and the code goes on to store it.
            if (t > image->tracks) {
                switch (drive->extend_image_policy) {
                    case DRIVE_EXTEND_NEVER:
                        drive->ask_extend_disk_image = 1;
                        return;
                    case DRIVE_EXTEND_ASK:
                        if (drive->ask_extend_disk_image != 1) {
                            return;
                        }
                        if (ui_extend_image_dialog() == 0) {
                            // A "no" is remembered, so later writes beyond the last track do not
                            // open the dialog again until another image is attached.
                            drive->ask_extend_disk_image = 0;
                            return;
                        }
                        drive_extend_disk_image(drive);
                        break;
                    default:
                        drive->ask_extend_disk_image = 1;
                        drive_extend_disk_image(drive);
                        break;
                }
            }
            break;
        case DISK_TYPE_D71:
            if (t > 70) {
                return;
            }
            n = disk_image_sector_per_track(DISK_TYPE_D71, t);
            break;
        case DISK_TYPE_D67:
            /* Its own sector map, so written sectors reach the file. */
            n = disk_image_sector_per_track(DISK_TYPE_D67, t);
            break;
        default:
            n = 0;
            break;
    }

    drive->GCR_dirty_track = 0;
    BYTE *track = drive->GCR_track_start_ptr;
    unsigned int size = drive->GCR_current_track_size;
    if (size > NUM_MAX_BYTES_TRACK) {
        size = NUM_MAX_BYTES_TRACK;
    }
    bool failed = false;
    for (unsigned int s = 0; s < n; s++) {
        // Sectors are looked up by their header and not by position, because the drive may have
        // formatted the track with a different spacing.
        BYTE *header = gcr_find_sector_header(t, s, track, size);
        if (header == nullptr) {
            log_error(drive->log, "Could not find header of T:%d S:%d.", (int)t, (int)s);
            continue;
        }
        BYTE *p = gcr_find_sector_data(header, track, size);
        if (p == nullptr) {
            log_error(drive->log, "Could not find data sync of T:%d S:%d.", (int)t, (int)s);
            continue;
        }
        BYTE block[260];
        gcr_convert_GCR_to_sector(block, p, track, size);
        // Without the 0x07 id these bytes are no data block. Skipping them keeps the sector's old
        // contents in the image, and the other sectors are still stored.
        if (block[0] != 0x07) {
            log_error(drive->log, "Could not find data block id of T:%d S:%d.", (int)t, (int)s);
            continue;
        }
        if (disk_image_write_sector(image, block + 1, t, s) < 0) {
            log_error(drive->log, "Could not update T:%d S:%d.", (int)t, (int)s);
            // Only failed writes to the image reach the user, with one message per track; sectors
            // that cannot be found are just logged.
            failed = true;
        }
    }
    if (failed) {
        ui_error("Could not write track %u back to the disk image.", t);
    }
}

void drive_gcr_data_writeback_all(void)
{
    for (unsigned int i = 0; i < DRIVE_NUM; i++) {
        // A slot may have no context or drive yet, and is then skipped.
        if (drive_context[i] != nullptr && drive_context[i]->drive != nullptr) {
            drive_gcr_data_writeback(drive_context[i]->drive);
        }
    }
}
