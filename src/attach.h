// Disk units 8-11: which device answers on the bus, attaching and detaching images.
#pragma once

#include "types.h"

struct vdrive_s;
struct serial_s;

// The serial and virtual drive records of one unit; the attach layer keeps four, at unit - 8.
typedef struct file_system_s {
    struct serial_s *serial;
    struct vdrive_s *vdrive;
} file_system_t;

// Values of the FileSystemDevice settings; the setter takes NONE, FS and REAL and answers RAW with
// -1.
#define ATTACH_DEVICE_NONE 0
#define ATTACH_DEVICE_FS 1
#define ATTACH_DEVICE_REAL 2
#define ATTACH_DEVICE_RAW 3

void file_system_init(void);
void file_system_shutdown(void);
int file_system_resources_init(void);
int file_system_cmdline_options_init(void);
int file_system_set_serial_hooks(unsigned int unit, int fs);
struct vdrive_s *file_system_get_vdrive(unsigned int unit);
int file_system_attach_disk(unsigned int unit, const char *filename);
// A negative unit detaches all of 8 to 11.
void file_system_detach_disk(int unit);
void file_system_detach_disk_shutdown(void);
void file_system_event_playback(unsigned int unit, const char *filename);
// Null unless the unit holds a disk image file.
const char *file_system_get_disk_name(unsigned int unit);
int file_system_bam_get_disk_id(unsigned int unit, BYTE *id);
int file_system_bam_set_disk_id(unsigned int unit, BYTE *id);
