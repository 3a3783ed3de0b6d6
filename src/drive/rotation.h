/*
 * rotation.h - the spinning GCR surface under the read/write head of a
 * 1541-family drive, advanced lazily to the drive clock when looked at.
 */
#ifndef VIZO_ROTATION_H
#define VIZO_ROTATION_H

#include "types.h"
#include "drive/drivetypes.h"

/* Declares the per-drive rotation state and the calls that advance, inspect and save it, with
   tables that convert elapsed drive cycles into whole bits plus a 1/65536 fraction. */
typedef struct rotation_table_s {
    unsigned long bits;
    unsigned long accum;
} rotation_table_t;

typedef struct rotation_s {
    rotation_table_t *rotation_table_ptr;
    /* Indexed by speed zone, then by cycle count from 0 to 4095. */
    rotation_table_t rotation_table[4][4096];
    unsigned long bits_moved;
    unsigned long accum;
    /* Includes bits seen but not yet committed, so it can be ahead of bits_moved. */
    unsigned long shifter;
    int finish_byte;
    /* Nonzero for reading; follows read_write_mode only at a byte boundary. */
    int last_mode;
    CLOCK rotation_last_clk;
} rotation_t;

extern rotation_t rotation[DRIVE_NUM];

void rotation_init(int freq, unsigned int dnr);
void rotation_reset(drive_t *drive);
void rotation_speed_zone_set(unsigned int zone, unsigned int dnr);
void rotation_change_mode(unsigned int dnr);
void rotation_rotate_disk(drive_t *drive);
void rotation_byte_read(drive_t *drive);
BYTE rotation_sync_found(drive_t *drive);
void rotation_overflow_callback(CLOCK sub, unsigned int dnr);
void rotation_table_get(DWORD *rotation_table_ptr);
void rotation_table_set(DWORD *rotation_table_ptr);

void drive_set_half_track(int num, drive_t *drive);
void drive_move_head(int step, drive_t *drive);
void drive_current_track_size_set(drive_t *drive);
BYTE drive_writeprotect_sense(drive_t *drive);

#endif
