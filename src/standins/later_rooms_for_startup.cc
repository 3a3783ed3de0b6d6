/*
 * Temporary stand-ins for the rooms not built yet: the host-directory
 * device and the true drives.  No device is attached.
 */
#include "standins/neighbours.h"

int fsdevice_resources_init(void)
{
    return 0;
}

int fsdevice_cmdline_options_init(void)
{
    return 0;
}

void fsdevice_init(void)
{
}

void fsdevice_shutdown(void)
{
}

void fsdevice_resources_shutdown(void)
{
}


