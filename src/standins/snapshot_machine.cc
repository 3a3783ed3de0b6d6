/*
 * Temporary stand-ins until the whole-machine snapshot and the SID-tune
 * loader exist: both refuse.
 */
#include "machine.h"

int machine_read_snapshot(const char *name, int event_mode)
{
    (void)name; (void)event_mode;
    return -1;
}

int machine_write_snapshot(const char *name, int save_roms, int save_disks, int event_mode)
{
    (void)name; (void)save_roms; (void)save_disks; (void)event_mode;
    return -1;
}

int machine_autodetect_psid(const char *name)
{
    (void)name;
    return -1;
}
