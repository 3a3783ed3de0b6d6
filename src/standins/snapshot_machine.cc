/*
 * Temporary stand-ins until the whole-machine snapshot and the SID-tune
 * loader exist: both refuse.
 */
#include "machine.h"

int machine_autodetect_psid(const char *name)
{
    (void)name;
    return -1;
}
