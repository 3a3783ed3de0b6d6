// Virtual CBM DOS drive: one unit served straight from a disk image.
#pragma once

#include "types.h"
#include "vdrive/cbmdos.h"

struct disk_image_s;
struct snapshot_s;

// Format codes are separate numbers and not bits, so they are compared for equality and can't be
// combined in a mask.
#define VDRIVE_FORMAT_1541 0
#define VDRIVE_FORMAT_1571 1
#define VDRIVE_FORMAT_1581 2
#define VDRIVE_FORMAT_8050 3
#define VDRIVE_FORMAT_8250 4
#define VDRIVE_FORMAT_2040 5

// The free value is 0, so a channel record filled with zero bytes reads as free in its mode field.
#define VDRIVE_CHANNEL_FREE 0
#define VDRIVE_CHANNEL_DIRECTORY 1
#define VDRIVE_CHANNEL_SEQUENTIAL 2
#define VDRIVE_CHANNEL_MEMORY 3
#define VDRIVE_CHANNEL_RELATIVE 4
#define VDRIVE_CHANNEL_COMMAND 5

// 1280 bytes hold five 256-byte sectors.
#define VDRIVE_BAM_SIZE 1280
#define VDRIVE_DIR_LISTING_SIZE 10240

// The low values are plain codes, while 64 and 128 are single bits that can be ORed onto them.
// SERIAL_READ_TIMEOUT and SERIAL_ERROR share the value 2, so a caller that receives 2 can't tell
// them apart.
#define SERIAL_OK 0
#define SERIAL_WRITE_TIMEOUT 1
#define SERIAL_READ_TIMEOUT 2
#define SERIAL_ERROR 2
#define SERIAL_EOF 64
#define SERIAL_NO_NAME 128

/* Directory entry offsets */
#define SLOT_TYPE_OFFSET 2
// Offsets count from the start of a 32-byte directory entry. The first two bytes stay out of the
// list because, in the first entry of a sector, they hold the link to the next directory sector.
#define SLOT_FIRST_TRACK 3
#define SLOT_FIRST_SECTOR 4
// The name fills 16 bytes, offsets 5 to 20, which is why the next field starts at 21.
#define SLOT_NAME_OFFSET 5
// The side-sector link and the record length have meaning for REL files.
#define SLOT_SIDE_TRACK 21
#define SLOT_SIDE_SECTOR 22
#define SLOT_RECORD_LENGTH 23
// During a save with replace, CBM DOS keeps the start of the new file here until the close moves
// it to the normal link.
#define SLOT_REPLACE_TRACK 28
#define SLOT_REPLACE_SECTOR 29
// The block count takes two bytes, low byte first: 30 holds the low part and 31 the high part.
#define SLOT_NR_BLOCKS 30

// State of one open channel. A vdrive_t holds sixteen of these, so the secondary address can serve
// directly as the index.
typedef struct bufferinfo_s {
    unsigned int mode;
    unsigned int readmode;
    BYTE *buffer;
    BYTE *slot;
    unsigned int bufptr;
    unsigned int track;
    unsigned int sector;
    unsigned int length;
    unsigned int record;
    // A REL file can have several side sectors but at most one super side sector. That is why the
    // track, sector and update flags of the side sectors are reached through pointers, while the
    // super side sector has plain values.
    BYTE *side_sector;
    BYTE *side_sector_track;
    BYTE *side_sector_sector;
    BYTE *super_side_sector;
    unsigned int super_side_sector_track;
    unsigned int super_side_sector_sector;
    // A record may cross a sector boundary, as record lengths need not divide the 254 data bytes
    // of a sector. With length 100, the third record covers data bytes 200 to 299 and so needs the
    // following sector too.
    BYTE *buffer_next;
    unsigned int track_next;
    unsigned int sector_next;
    unsigned int record_max;
    unsigned int record_next;
    unsigned int needsupdate;
    unsigned int super_side_sector_needsupdate;
    BYTE *side_sector_needsupdate;
    // Place of the file's directory entry. A 256-byte sector has eight entries of 32 bytes, so the
    // slot ranges from 0 to 7.
    BYTE dir_track;
    BYTE dir_sector;
    BYTE dir_slot;
} bufferinfo_t;

typedef struct vdrive_s {
    struct disk_image_s *image;
    unsigned int image_format;
    unsigned int unit;
    unsigned int Bam_Track;
    unsigned int Bam_Sector;
    unsigned int bam_name;
    unsigned int bam_id;
    unsigned int Dir_Track;
    unsigned int Dir_Sector;
    unsigned int num_tracks;
    BYTE *bam;
    // One record for each secondary address 0 to 15; CBM DOS uses 15 as the command channel.
    bufferinfo_t buffers[16];
    // Room for one directory sector.
    BYTE Dir_buffer[256];
    int SlotNumber;
    int find_length;
    BYTE find_nslot[CBMDOS_SLOT_NAME_LENGTH];
    unsigned int find_type;
    unsigned int Curr_track;
    unsigned int Curr_sector;
    unsigned int deleted_files;
    BYTE *mem_buf;
    unsigned int mem_length;
} vdrive_t;

/* Core */
void vdrive_init(void);
int vdrive_device_setup(vdrive_t *vdrive, unsigned int unit);
void vdrive_device_shutdown(vdrive_t *vdrive);
int vdrive_attach_image(struct disk_image_s *image, unsigned int unit, vdrive_t *vdrive);
void vdrive_detach_image(struct disk_image_s *image, unsigned int unit, vdrive_t *vdrive);
void vdrive_close_all_channels(vdrive_t *vdrive);
int vdrive_get_max_sectors(unsigned int format, unsigned int track);
int vdrive_calc_num_blocks(unsigned int format, unsigned int tracks);
// Neither this call nor its getter takes a drive, so the remembered sector is shared between
// drives and the latest setter wins.
void vdrive_set_last_read(unsigned int track, unsigned int sector, BYTE *buffer);
void vdrive_get_last_read(unsigned int *track, unsigned int *sector, BYTE **buffer);
int vdrive_snapshot_module_write_unit(struct snapshot_s *s, int unit);
int vdrive_snapshot_module_read(struct snapshot_s *s, int start);

/* Private drives on image files */
vdrive_t *vdrive_internal_open_fsimage(const char *name, unsigned int read_only);
int vdrive_internal_close_disk_image(vdrive_t *vdrive);
int vdrive_internal_create_format_disk_image(const char *filename, const char *diskname,
                                             unsigned int type);

/* BAM */
int vdrive_bam_read_bam(vdrive_t *vdrive);
int vdrive_bam_write_bam(vdrive_t *vdrive);
int vdrive_bam_reread_bam(unsigned int unit);
int vdrive_bam_get_disk_id(unsigned int unit, BYTE *id);
int vdrive_bam_set_disk_id(unsigned int unit, BYTE *id);
// Takes the format and a BAM buffer instead of a drive, so it can work on a BAM that belongs to no
// attached unit.
int vdrive_bam_allocate_sector(unsigned int type, BYTE *bam, unsigned int track,
                               unsigned int sector);
int vdrive_bam_free_sector(unsigned int type, BYTE *bam, unsigned int track,
                           unsigned int sector);
int vdrive_bam_alloc_first_free_sector(vdrive_t *vdrive, BYTE *bam, unsigned int *track,
                                       unsigned int *sector);
int vdrive_bam_alloc_next_free_sector(vdrive_t *vdrive, BYTE *bam, unsigned int *track,
                                      unsigned int *sector);
int vdrive_bam_allocate_chain(vdrive_t *vdrive, unsigned int t, unsigned int s);
unsigned int vdrive_bam_free_block_count(vdrive_t *vdrive);
void vdrive_bam_create_empty_bam(vdrive_t *vdrive, const char *name, const BYTE *id);
void vdrive_bam_clear_all(unsigned int type, BYTE *bam);
BYTE *vdrive_bam_get_track_entry(vdrive_t *vdrive, unsigned int track);

/* Directory */
void vdrive_dir_find_first_slot(vdrive_t *vdrive, const char *name, int length,
                                unsigned int type);
// Call vdrive_dir_find_first_slot before this. That call takes the name, length and type but
// returns nothing; this one takes just the drive, so the search has to be carried in the find
// fields of vdrive_t.
BYTE *vdrive_dir_find_next_slot(vdrive_t *vdrive);
void vdrive_dir_remove_slot(vdrive_t *vdrive, BYTE *slot);
void vdrive_dir_free_chain(vdrive_t *vdrive, int t, int s);
void vdrive_dir_create_slot(bufferinfo_t *p, char *realname, int reallength, int filetype);
int vdrive_dir_create_directory(vdrive_t *vdrive, const char *name, int length,
                                int filetype, BYTE *outputptr);
void vdrive_dir_no_a0_pads(BYTE *ptr, int l);

/* Channels */
int vdrive_iec_open(vdrive_t *vdrive, const BYTE *name, unsigned int length,
                    unsigned int secondary, cbmdos_cmd_parse_t *cmd_parse_ext);
int vdrive_iec_close(vdrive_t *vdrive, unsigned int secondary);
// The byte comes back through data, which leaves the return value free for the serial status.
int vdrive_iec_read(vdrive_t *vdrive, BYTE *data, unsigned int secondary);
int vdrive_iec_write(vdrive_t *vdrive, BYTE data, unsigned int secondary);
void vdrive_iec_flush(vdrive_t *vdrive, unsigned int secondary);
void vdrive_iec_listen(vdrive_t *vdrive, unsigned int secondary);
int vdrive_iec_attach(unsigned int unit, const char *name);
int vdrive_iec_update_dirent(vdrive_t *vdrive, unsigned int channel);

/* Command channel */
void vdrive_command_set_error(vdrive_t *vdrive, int code, unsigned int track,
                              unsigned int sector);
int vdrive_command_execute(vdrive_t *vdrive, const BYTE *buf, unsigned int length);
int vdrive_command_block(vdrive_t *vdrive, unsigned char command, char *buffer);
int vdrive_get_block_parameters(char *buf, int *p1, int *p2, int *p3, int *p4);
int vdrive_command_memory_read(vdrive_t *vdrive, const BYTE *buf, WORD addr,
                               unsigned int length);
int vdrive_command_initialize(vdrive_t *vdrive);
int vdrive_command_validate(vdrive_t *vdrive);
int vdrive_command_format(vdrive_t *vdrive, const char *disk_name);

/* REL files */
int vdrive_rel_open(vdrive_t *vdrive, unsigned int secondary, cbmdos_cmd_parse_t *cmd_parse,
                    const BYTE *name);
int vdrive_rel_close(vdrive_t *vdrive, unsigned int secondary);
int vdrive_rel_read(vdrive_t *vdrive, BYTE *data, unsigned int secondary);
int vdrive_rel_write(vdrive_t *vdrive, BYTE data, unsigned int secondary);
// The record number is split into two bytes: rec_lo 2 with rec_hi 1 means 2 + 256 = 258.
int vdrive_rel_position(vdrive_t *vdrive, unsigned int secondary, unsigned int rec_lo,
                        unsigned int rec_hi, unsigned int position);
void vdrive_rel_listen(vdrive_t *vdrive, unsigned int secondary);
