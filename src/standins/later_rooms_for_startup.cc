/*
 * Temporary stand-ins for the rooms not built yet: tape.  No device is attached.
 */
#include "standins/neighbours.h"

int tape_image_attach(unsigned int unit, const char *name)
{
    (void)unit;
    (void)name;
    return -1;
}

void tape_shutdown(void)
{
}

