/*
 * Hands out the VIZO_VERSION macro as a constant string that callers must not free.
 */
#include "version.h"

const char *vizo_version(void)
{
    return VIZO_VERSION;
}
