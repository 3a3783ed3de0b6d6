// Virtual drive record: set-up, binding an image, private drives, last block read.
#include "vdrive/vdrive.h"

#include <cstring>

#include "diskimage/diskimage.h"
#include "lib.h"
#include "log.h"
#include "vdrive/vdrive-internal.h"

// Messages are discarded until vdrive_init opens the logs.
log_t vdrive_log = LOG_DISCARD;
log_t vdrive_command_log = LOG_DISCARD;
log_t vdrive_dir_log = LOG_DISCARD;
log_t vdrive_iec_log = LOG_DISCARD;
log_t vdrive_internal_log = LOG_DISCARD;
log_t vdrive_rel_log = LOG_DISCARD;
log_t vdrive_snapshot_log = LOG_DISCARD;

void vdrive_init(void)
{
    vdrive_log = log_open("VDrive");
    vdrive_command_log = log_open("VDriveCommand");
    vdrive_dir_log = log_open("VDriveDIR");
    vdrive_iec_log = log_open("VDriveIEC");
    vdrive_internal_log = log_open("VDrive Internal");
    vdrive_rel_log = log_open("VDriveREL");
    vdrive_snapshot_log = log_open("VDriveSnapshot");
}

// Channels 0-14 become free and lose their buffers, while channel 15 stays the command channel and
// keeps a 256-byte buffer for status messages. On a further call the command buffer and the BAM
// memory already there are used again.
int vdrive_device_setup(vdrive_t *vdrive, unsigned int unit)
{
    vdrive->unit = unit;
    for (unsigned int i = 0; i < 15; i++) {
        vdrive->buffers[i].mode = VDRIVE_CHANNEL_FREE;
        lib_free(vdrive->buffers[i].buffer);
        vdrive->buffers[i].buffer = nullptr;
    }
    bufferinfo_t *cmd = &vdrive->buffers[15];
    cmd->mode = VDRIVE_CHANNEL_COMMAND;
    if (cmd->buffer == nullptr) {
        cmd->buffer = (BYTE *)lib_malloc(256);
    }
    memset(cmd->buffer, 0, 256);
    if (vdrive->bam == nullptr) {
        vdrive->bam = (BYTE *)lib_malloc(VDRIVE_BAM_SIZE);
    }
    /* a drive that has just been set up shows its own power-on message */
    vdrive_command_release_error();
    vdrive_command_set_error(vdrive, CBMDOS_IPE_DOS_VERSION, 0, 0);
    return 0;
}

// Frees what the record owns but neither the record itself nor its image. Detach the image first,
// because closing channels still needs these buffers. Pointers are left null.
void vdrive_device_shutdown(vdrive_t *vdrive)
{
    if (vdrive == nullptr) {
        return;
    }
    for (unsigned int i = 0; i < 16; i++) {
        lib_free(vdrive->buffers[i].buffer);
        vdrive->buffers[i].buffer = nullptr;
        lib_free(vdrive->buffers[i].slot);
        vdrive->buffers[i].slot = nullptr;
    }
    lib_free(vdrive->bam);
    vdrive->bam = nullptr;
    lib_free(vdrive->mem_buf);
    vdrive->mem_buf = nullptr;
}

// Where a format keeps its BAM and directory. bam_name and bam_id are byte offsets into the BAM,
// not sectors.
struct format_geometry {
    unsigned int bam_track, bam_sector, bam_name, bam_id, dir_track, dir_sector;
};

// Several image types can share one format: D64, J64 and G64 are all handled as 1541. For an
// unsupported type it returns false and leaves format unset.
static bool format_of_type(unsigned int type, unsigned int *format)
{
    switch (type) {
        case DISK_TYPE_D64:
        case DISK_TYPE_J64:
        case DISK_TYPE_G64:
            *format = VDRIVE_FORMAT_1541;
            return true;
        case DISK_TYPE_D71: *format = VDRIVE_FORMAT_1571; return true;
        case DISK_TYPE_D81: *format = VDRIVE_FORMAT_1581; return true;
        case DISK_TYPE_D80: *format = VDRIVE_FORMAT_8050; return true;
        case DISK_TYPE_D82: *format = VDRIVE_FORMAT_8250; return true;
        case DISK_TYPE_D67: *format = VDRIVE_FORMAT_2040; return true;
        default: return false;
    }
}

// Indexed directly by the VDRIVE_FORMAT_ value, so the rows have to stay in the order of those
// constants.
static const format_geometry geometry[6] = {
    {18, 0, 144, 162, 18, 1}, /* 1541 */
    {18, 0, 144, 162, 18, 1}, /* 1571 */
    {40, 0, 4, 22, 40, 3},    /* 1581 */
    {39, 0, 6, 24, 39, 1},    /* 8050 */
    {39, 0, 6, 24, 39, 1},    /* 8250 */
    {18, 0, 144, 162, 18, 1}, /* 2040 */
};

// Two failures return -1 and differ in what they leave behind. With an unsupported type the
// drive's image pointer is untouched; when the BAM cannot be read, the new image is already bound.
int vdrive_attach_image(disk_image_t *image, unsigned int unit, vdrive_t *vdrive)
{
    vdrive->unit = unit;
    disk_image_attach_log(image, vdrive_log, unit);
    unsigned int format;
    if (!format_of_type(image->type, &format)) {
        return -1;
    }
    vdrive->image_format = format;
    switch (format) {
        case VDRIVE_FORMAT_1541:
            // A G64 is treated as 35 tracks; the other 1541 images use their own track count,
            // which may be larger.
            vdrive->num_tracks = image->type == DISK_TYPE_G64 ? 35 : image->tracks;
            break;
        case VDRIVE_FORMAT_1571: vdrive->num_tracks = 70; break;
        case VDRIVE_FORMAT_1581: vdrive->num_tracks = 80; break;
        case VDRIVE_FORMAT_8050: vdrive->num_tracks = 77; break;
        case VDRIVE_FORMAT_8250: vdrive->num_tracks = 154; break;
        default: vdrive->num_tracks = 35; break;
    }
    const format_geometry &g = geometry[format];
    vdrive->Bam_Track = g.bam_track;
    vdrive->Bam_Sector = g.bam_sector;
    vdrive->bam_name = g.bam_name;
    vdrive->bam_id = g.bam_id;
    vdrive->Dir_Track = g.dir_track;
    vdrive->Dir_Sector = g.dir_sector;
    vdrive->image = image;
    if (vdrive->bam == nullptr) {
        vdrive->bam = (BYTE *)lib_malloc(VDRIVE_BAM_SIZE);
    }
    if (vdrive_bam_read_bam(vdrive) != 0) {
        log_error(vdrive_log, "Cannot access BAM.");
        return -1;
    }
    return 0;
}

// Channels are closed while the image is still bound, because closing can write to it: a REL
// channel flushes its cached blocks then. The image itself still belongs to the caller.
void vdrive_detach_image(disk_image_t *image, unsigned int unit, vdrive_t *vdrive)
{
    if (image == nullptr) {
        return;
    }
    disk_image_detach_log(image, vdrive_log, unit);
    vdrive_close_all_channels(vdrive);
    vdrive->image = nullptr;
}

// The command channel is passed over, so it stays usable after all files are closed.
void vdrive_close_all_channels(vdrive_t *vdrive)
{
    for (unsigned int i = 0; i < 16; i++) {
        unsigned int mode = vdrive->buffers[i].mode;
        if (mode != VDRIVE_CHANNEL_FREE && mode != VDRIVE_CHANNEL_COMMAND) {
            vdrive_iec_close(vdrive, i);
        }
    }
}

// Returns the number of sectors on a track, or -1 for an unknown format.
int vdrive_get_max_sectors(unsigned int format, unsigned int track)
{
    switch (format) {
        case VDRIVE_FORMAT_1541:
            return (int)disk_image_sector_per_track(DISK_TYPE_D64, track);
        case VDRIVE_FORMAT_1571:
            return (int)disk_image_sector_per_track(DISK_TYPE_D71, track);
        case VDRIVE_FORMAT_2040:
            return (int)disk_image_sector_per_track(DISK_TYPE_D67, track);
        case VDRIVE_FORMAT_1581:
            return 40;
        case VDRIVE_FORMAT_8050:
            return (int)disk_image_sector_per_track(DISK_TYPE_D80, track);
        // The second side of an 8250 disk repeats the layout of the first: track 78 is looked up
        // as track 1, and 154 as 77.
        case VDRIVE_FORMAT_8250:
            return (int)disk_image_sector_per_track(DISK_TYPE_D82,
                                                    track > 77 ? track - 77 : track);
        default:
            log_message(vdrive_log, "Unknown disk type %i.  Cannot calculate max sectors",
                        (int)format);
            return -1;
    }
}

int vdrive_calc_num_blocks(unsigned int format, unsigned int tracks)
{
    switch (format) {
        case VDRIVE_FORMAT_1541:
            // Every track counts 17 sectors and 88 is added for the longer tracks: 35 tracks give
            // 595 + 88 = 683, 40 give 768. Counts above 42 are cut to 42.
            return 17 * (int)(tracks < 42 ? tracks : 42) + 88;
        case VDRIVE_FORMAT_1571:
            // Twice the surplus of a single side: 70 tracks give 1190 + 176 = 1366.
            return 17 * (int)(tracks < 70 ? tracks : 70) + 176;
        case VDRIVE_FORMAT_1581: return 3200;
        case VDRIVE_FORMAT_8050: return 2083;
        case VDRIVE_FORMAT_8250: return 4166;
        default:
            log_message(vdrive_log, "Unknown disk type %i.  Cannot calculate number of blocks.",
                        (int)format);
            return -1;
    }
}

// A single copy for all drives; each vdrive_set_last_read replaces it, whichever drive the block
// came from.
static struct {
    unsigned int track, sector;
    BYTE buffer[256];
} last_read;

void vdrive_set_last_read(unsigned int track, unsigned int sector, BYTE *buffer)
{
    last_read.track = track;
    last_read.sector = sector;
    memcpy(last_read.buffer, buffer, 256);
}

// Hands out a pointer to the shared buffer, not a copy, so its contents change with the next
// vdrive_set_last_read.
void vdrive_get_last_read(unsigned int *track, unsigned int *sector, BYTE **buffer)
{
    *track = last_read.track;
    *sector = last_read.sector;
    *buffer = last_read.buffer;
}

/* ------------------------------------------------------------------------ */
/* Private drives */

vdrive_t *vdrive_internal_open_fsimage(const char *name, unsigned int read_only)
{
    disk_image_t *image = disk_image_create();
    image->gcr = nullptr;
    image->read_only = read_only;
    image->device = DISK_DEVICE_FILE;
    disk_image_media_create(image);
    disk_image_name_set(image, lib_stralloc(name));
    if (disk_image_open(image) < 0) {
        disk_image_media_destroy(image);
        disk_image_destroy(image);
        log_error(vdrive_internal_log, "Cannot open file `%s'", name);
        return nullptr;
    }
    vdrive_t *vdrive = (vdrive_t *)lib_malloc(sizeof(vdrive_t));
    // Unit 100 marks a private drive. It lies outside 8-11, which vdrive_internal_close_disk_image
    // uses to tell it from a drive on the bus.
    vdrive_device_setup(vdrive, 100);
    // A disk that cannot be attached still yields a drive. Binding the image here lets
    // vdrive_internal_close_disk_image find and free it later.
    if (vdrive_attach_image(image, 100, vdrive) < 0) {
        vdrive->image = image;
    }
    return vdrive;
}

// Drives with units 8-11 are left alone and count as success, so a caller may pass a drive it did
// not open itself.
int vdrive_internal_close_disk_image(vdrive_t *vdrive)
{
    if (vdrive == nullptr) {
        return 0;
    }
    if (vdrive->unit >= 8 && vdrive->unit <= 11) {
        return 0;
    }
    disk_image_t *image = vdrive->image;
    int rc = 0;
    if (image != nullptr) {
        // Detaching comes first, since it closes the channels and may still write; only then are
        // the image file closed and its memory freed.
        vdrive_detach_image(image, 100, vdrive);
        rc = disk_image_close(image) < 0 ? -1 : 0;
        disk_image_media_destroy(image);
        disk_image_destroy(image);
    }
    vdrive_device_shutdown(vdrive);
    lib_free(vdrive);
    return rc;
}

// Creates the image file, then formats it through a private drive. The drive is closed even if
// formatting failed, and a failure in either step gives -1; the created file is not removed.
// Without a disk name a single space is used.
int vdrive_internal_create_format_disk_image(const char *filename, const char *diskname,
                                             unsigned int type)
{
    if (cbmimage_create_image(filename, type) < 0) {
        return -1;
    }
    vdrive_t *vdrive = vdrive_internal_open_fsimage(filename, 0);
    if (vdrive == nullptr) {
        return -1;
    }
    int rc = 0;
    if (vdrive_command_format(vdrive, diskname != nullptr ? diskname : " ") != 0) {
        rc = -1;
    }
    if (vdrive_internal_close_disk_image(vdrive) < 0) {
        rc = -1;
    }
    return rc;
}
