// Shared between the virtual drive's source files.
#pragma once

#include "log.h"
#include "vdrive/vdrive.h"

extern log_t vdrive_log;
extern log_t vdrive_command_log;
extern log_t vdrive_dir_log;
extern log_t vdrive_iec_log;
extern log_t vdrive_internal_log;
extern log_t vdrive_rel_log;
extern log_t vdrive_snapshot_log;

/* Upper bound on blocks any chain can visit: the largest image has 4166. */
#define VDRIVE_CHAIN_LIMIT 4200

int vdrive_iec_write_sequential(vdrive_t *vdrive, bufferinfo_t *bi, int length);

void vdrive_command_release_error(void);
