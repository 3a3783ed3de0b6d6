/*
 * fdc.h - the floppy controller of the old IEEE-488 drives (2040, 3040,
 * 4040, 1001, 8050, 8250), worked at job level: an alarm on the drive's
 * clock scans the job queue the DOS keeps in shared RAM and does each job
 * on the attached disk image.
 *
 * The shared RAM is the drive RAM from offset $100 on, which the DOS sees
 * at $1000: $1000 handshake byte, $1003-$1011 job codes of slots 0-14,
 * $1021 + 8n header of job n (ID 0, ID 1, track, sector), $1100 + $100n
 * data buffer of job n, $10A6/$10A7 disk-change flags of drive 0/1. The
 * alarm "fdc%i" runs the start-up handshake (states 1-3) and then scans
 * the queue every 30000 drive cycles (state 4). For a dual drive in slot
 * 0 the record of slot 1 holds the second drive (unit 9).
 */
#ifndef VIZO_DRIVE_IEEE_FDC_H
#define VIZO_DRIVE_IEEE_FDC_H

#include "types.h"
#include "drive/drivetypes.h"

struct alarm_s;
struct disk_image_s;
struct snapshot_s;

#define FDC_STATE_STOPPED 0
#define FDC_STATE_RUNNING 4

typedef struct fdc_s {
    int fdc_state;             /* 0 stopped, 1-3 start-up phases, 4 running */
    struct alarm_s *fdc_alarm; /* "fdc%i", data: the slot's drive context */
    CLOCK alarm_clk;           /* drive clock of the next run */
    BYTE *buffer;              /* drive RAM + $100, the DOS's $1000 */
    BYTE *iprom;               /* ROM window from drive address $C000 */
    unsigned int drive_type;   /* old IEEE type served, 0 when stopped */
    unsigned int last_track;
    unsigned int last_sector;
    int wps_change;            /* disk-change notices still to give */
    struct disk_image_s *image;
    struct disk_image_s *realimage; /* last image offered, kept across type changes */
} fdc_t;

extern fdc_t fdc[DRIVE_NUM];

void fdc_init(drive_context_t *drv);
/* Starts the controller's start-up phases for an old IEEE type, else stops it. */
void fdc_reset(unsigned int fnum, unsigned int drive_type);
int fdc_attach_image(struct disk_image_s *image, unsigned int unit);
int fdc_detach_image(struct disk_image_s *image, unsigned int unit);
int fdc_snapshot_write_module(struct snapshot_s *s, int fnum);
int fdc_snapshot_read_module(struct snapshot_s *s, int fnum);

#endif
