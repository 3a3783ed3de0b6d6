/*
 * drive-snapshot.h - the true drives of units 8 and 9 in a machine snapshot.
 */
#ifndef VIZO_DRIVE_SNAPSHOT_H
#define VIZO_DRIVE_SNAPSHOT_H

#include "drive/drivetypes.h"

struct snapshot_s;

int drive_snapshot_write_module(struct snapshot_s *s, int save_disks, int save_roms);
int drive_snapshot_read_module(struct snapshot_s *s);

int drivecpu_snapshot_write_module(drive_context_t *drv, struct snapshot_s *s);
int drivecpu_snapshot_read_module(drive_context_t *drv, struct snapshot_s *s);

#endif
