// Disk images: one opened image file with its type and geometry, sector access
// and creation of empty image files.
#pragma once

#include <cstdio>

#include "log.h"
#include "types.h"

// Declares the handle for one disk image and the calls that work on it. The handle joins a media
// pointer with the type, track count and read-only flag, and may carry a GCR surface held in
// memory. For G64 files, fsimage_probe_g64 fills in type and track count first, and the G64 sector
// calls then check their track against that count.
#define DISK_IMAGE_DEVICE_FILE 0
#define DISK_IMAGE_DEVICE_REAL 1
#define DISK_IMAGE_DEVICE_RAW 2
#define DISK_DEVICE_FILE DISK_IMAGE_DEVICE_FILE
#define DISK_DEVICE_REAL DISK_IMAGE_DEVICE_REAL
#define DISK_DEVICE_RAW DISK_IMAGE_DEVICE_RAW

#define DISK_IMAGE_TYPE_X64 0
// Shares the value 0 with DISK_IMAGE_TYPE_X64, so a switch cannot have a case for both.
#define DISK_TYPE_J64 0
#define DISK_TYPE_G64 100
#define DISK_TYPE_D64 1541
#define DISK_TYPE_D67 2040
#define DISK_TYPE_D71 1571
#define DISK_TYPE_D81 1581
#define DISK_TYPE_D80 8050
#define DISK_TYPE_D82 8250
#define DISK_IMAGE_TYPE_TAP 1531

// 683 sectors of 256 bytes, the standard 35 tracks.
#define D64_FILE_SIZE_35 174848
#define MAX_TRACKS_1541 42
#define DISK_IMAGE_ERROR_INFO_SIZE 4166

struct gcr_s;
typedef struct gcr_s gcr_t;

typedef struct fsimage_s {
    FILE *fd;
    char *name;
    BYTE *error_info;
} fsimage_t;

typedef struct rawimage_s {
    char *name;
    unsigned int drivetype;
} rawimage_t;

typedef struct disk_image_s {
    // Both pointers share one storage place. The G64 functions use fsimage without looking at
    // device, so they must be given a file image.
    union {
        fsimage_t *fsimage;
        rawimage_t *rawimage;
    } media;
    unsigned int read_only;
    unsigned int device;
    unsigned int type;
    // Counts whole tracks, so a G64 header with 84 half tracks gives 42 here.
    unsigned int tracks;
    // When this is set, the G64 sector calls work on this memory instead of reading the track from
    // the file.
    gcr_t *gcr;
} disk_image_t;

disk_image_t *disk_image_create(void);
void disk_image_destroy(disk_image_t *image);
void disk_image_media_create(disk_image_t *image);
void disk_image_media_destroy(disk_image_t *image);

void disk_image_name_set(disk_image_t *image, char *name);
char *disk_image_name_get(disk_image_t *image);
void disk_image_fsimage_name_set(disk_image_t *image, char *name);
char *disk_image_fsimage_name_get(disk_image_t *image);
FILE *disk_image_fsimage_fd_get(disk_image_t *image);
void disk_image_rawimage_name_set(disk_image_t *image, char *name);
void disk_image_rawimage_driver_name_set(disk_image_t *image);

int disk_image_open(disk_image_t *image);
int disk_image_close(disk_image_t *image);
const char *disk_image_type(disk_image_t *image);
void disk_image_attach_log(disk_image_t *image, log_t log, unsigned int unit);
void disk_image_detach_log(disk_image_t *image, log_t log, unsigned int unit);

unsigned int disk_image_sector_per_track(unsigned int format, unsigned int track);
unsigned int disk_image_speed_map_1541(unsigned int index);
unsigned int disk_image_speed_map_1571(unsigned int index);
int disk_image_check_sector(disk_image_t *image, unsigned int track, unsigned int sector);

int disk_image_read_sector(disk_image_t *image, BYTE *buf, unsigned int track, unsigned int sector);
int disk_image_write_sector(disk_image_t *image, BYTE *buf, unsigned int track, unsigned int sector);

int disk_image_fsimage_create(const char *name, unsigned int type);

/* G64 files (fsimage-gcr.cc); tracks count from 1. */
int disk_image_read_gcr_image(disk_image_t *image);
// The buffer must hold NUM_MAX_BYTES_TRACK bytes whatever the track's length, because all of it is
// filled.
int disk_image_read_track(disk_image_t *image, unsigned int track, BYTE *data,
                          unsigned int *size);
// speed_zones is the base of the whole disk's zone map or null, while data is the one track alone.
// The data buffer must be NUM_MAX_BYTES_TRACK long, as its tail past size gets zeroed.
int disk_image_write_track(disk_image_t *image, unsigned int track, unsigned int size,
                           BYTE *speed_zones, BYTE *data);
int fsimage_probe_g64(disk_image_t *image);
/* The half-track count and largest track record that a G64 header names;
   -1 without a readable G64 header. */
int disk_image_gcr_layout(disk_image_t *image, unsigned int *half_tracks, unsigned int *max_size);
int fsimage_gcr_read_sector(disk_image_t *image, BYTE *buf, unsigned int track,
                            unsigned int sector);
int fsimage_gcr_write_sector(disk_image_t *image, BYTE *buf, unsigned int track,
                             unsigned int sector);
int fsimage_create_gcr(const char *name, log_t create_log);
void fsimage_gcr_init(void);
int cbmimage_create_image(const char *name, unsigned int type);

void disk_image_init(void);
int disk_image_resources_init(void);
int disk_image_cmdline_options_init(void);
void disk_image_resources_shutdown(void);
