/*
 * Temporary stand-ins for the rooms not built yet: the host-directory
 * device, tape and the true drives.  No device is attached.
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

int tape_image_attach(unsigned int unit, const char *name)
{
    (void)unit;
    (void)name;
    return -1;
}

void tape_shutdown(void)
{
}

