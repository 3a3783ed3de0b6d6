/*
 * Declarations of other rooms' functions that the start-up and shut-down
 * order calls while those rooms have no header of their own yet.  Each
 * line goes when its room's header exists.
 */
#ifndef VIZO_STANDINS_NEIGHBOURS_H
#define VIZO_STANDINS_NEIGHBOURS_H

#include "types.h"

/* Host-directory device, true drives. */
extern int fsdevice_resources_init(void);
extern int fsdevice_cmdline_options_init(void);
extern void fsdevice_init(void);
extern void fsdevice_shutdown(void);
extern void fsdevice_resources_shutdown(void);
extern void drive_setup_context(void);
extern void drive_shutdown(void);

#endif
