/*
 * wd1770.h - the WD1770 floppy controller of the 1570/1571/1581, emulated at
 * the level of its commands: whole D81 sectors move through a buffer.
 */
#ifndef VIZO_WD1770_H
#define VIZO_WD1770_H

#include "types.h"
#include "drive/drivetypes.h"

struct disk_image_s;

#define WD1770_BUFFER_SIZE 6800

typedef struct wd1770_s {
    BYTE reg[4];                  /* status (last read), track, sector, data */
    unsigned int type;            /* class of the last command, 1-3 */
    CLOCK busy_clk;
    unsigned int busy;
    CLOCK motor_spinup_clk;
    unsigned int motor;
    unsigned int motor_ready;
    unsigned int record_not_found;
    unsigned int track;           /* head position, 0-79 */
    unsigned int side;
    int data_buffer_index;        /* bytes still to move minus 1; -1 none */
    int data_buffer_offset;
    unsigned int wp_status;
    unsigned int index_count;
    unsigned int write_pending;   /* the write command waiting for data, or 0 */
    CLOCK led_delay_clk;
    CLOCK set_drq;
    CLOCK attach_clk;
    struct disk_image_s *image;
    BYTE data_buffer[WD1770_BUFFER_SIZE];
} wd1770_t;

extern wd1770_t wd1770[DRIVE_NUM];

void wd1770d_init(drive_context_t *drv);
void wd1770d_reset(drive_context_t *drv);
BYTE wd1770d_read(drive_context_t *drv, WORD addr);
void wd1770d_store(drive_context_t *drv, WORD addr, BYTE byte);
int wd1770_attach_image(struct disk_image_s *image, unsigned int unit);
int wd1770_detach_image(struct disk_image_s *image, unsigned int unit);
int wd1770_disk_change(drive_context_t *drv);
void wd1770_vsync_hook(void);

#endif
