/*
 * Stand-ins for the true-drive layer until it exists: no slots, no disk
 * rotation, no drive chips.
 */
#include "drivecpu.h"

drive_context_t *drive_context[DRIVE_NUM];

void machine_drive_reset(drive_context_t *drv)
{
    (void)drv;
}

void machine_drive_init(drive_context_t *drv)
{
    (void)drv;
}

void machine_drive_shutdown(drive_context_t *drv)
{
    (void)drv;
}

void machine_drive_mem_init(drive_context_t *drv, unsigned int type)
{
    (void)drv;
    (void)type;
}
