/*
 * fdc.h - the floppy controller of the old IEEE-488 drives (2040, 3040,
 * 4040, 1001, 8050, 8250), worked at job level: an alarm on the drive's
 * clock scans the job queue the DOS keeps in shared RAM and does each job
 * on the attached disk image.
 */
#ifndef VIZO_DRIVE_IEEE_FDC_H
#define VIZO_DRIVE_IEEE_FDC_H

#include "types.h"
#include "drive/drivetypes.h"

struct disk_image_s;
struct snapshot_s;

void fdc_init(drive_context_t *drv);
/* Starts the controller's start-up phases for an old IEEE type, else stops it. */
void fdc_reset(unsigned int fnum, unsigned int drive_type);
int fdc_attach_image(struct disk_image_s *image, unsigned int unit);
int fdc_detach_image(struct disk_image_s *image, unsigned int unit);
int fdc_snapshot_write_module(struct snapshot_s *s, int fnum);
int fdc_snapshot_read_module(struct snapshot_s *s, int fnum);

#endif
