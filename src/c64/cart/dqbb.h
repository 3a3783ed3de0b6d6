/*
 * dqbb.h - Double Quick Brown Box: 16 KB of battery-backed RAM mapped as
 * an 8 KB or 16 KB ROM, optionally writable, controlled by any write to
 * $DE00-$DEFF (bit 2: 16 KB, bit 4: writable, bit 7: off).
 *
 * The ROML/ROMH handlers ask dqbb_* when no attached cartridge handles
 * the area; the memory map calls dqbb_init_config last.
 */
#ifndef VIZO_DQBB_H
#define VIZO_DQBB_H

#include "c64/c64io.h"
#include "types.h"

class snapshot_io;

extern const c64io_device_t dqbb_io1_device;

extern int dqbb_resources_init(void);
extern void dqbb_resources_shutdown(void);
extern int dqbb_cmdline_options_init(void);
extern void dqbb_reset(void);
extern void dqbb_shutdown(void);
extern void dqbb_init_config(void);
/* At the machine's init: the box recorded as on takes its RAM and image. */
extern void dqbb_init(void);

extern int dqbb_enabled;
extern BYTE dqbb_roml_read(WORD addr);
extern BYTE dqbb_romh_read(WORD addr);
/* A write to ROML or ROMH outside Ultimax: into the RAM when writable. */
extern void dqbb_romlh_store(WORD addr, BYTE value);

/* The snapshot's field list: with setup only the settings the enable
   needs are taken; else the registers and the RAM.  -1 when refused. */
extern int dqbb_snapshot(snapshot_io &io, bool setup);

#endif
