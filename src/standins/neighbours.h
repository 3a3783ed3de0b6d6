/*
 * Declarations of other rooms' functions that the start-up and shut-down
 * order calls while those rooms have no header of their own yet.  Each
 * line goes when its room's header exists.
 */
#ifndef VIZO_STANDINS_NEIGHBOURS_H
#define VIZO_STANDINS_NEIGHBOURS_H

#include "types.h"

/* True drives. */
extern void drive_setup_context(void);
extern void drive_shutdown(void);

#endif
