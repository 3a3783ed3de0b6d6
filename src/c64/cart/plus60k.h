/*
 * plus60k.h - the +60K internal RAM extension: a second 60 KB bank for
 * $1000-$FFFF, selected by bit 7 of a register at $D040 or $D100.  The
 * VIC-II always sees the computer's RAM.
 *
 * Switching it on or off hard-resets the machine so that the memory map
 * is rebuilt; the memory map calls plus60k_init_config after
 * ramcart_init_config while it is on.
 */
#ifndef VIZO_PLUS60K_H
#define VIZO_PLUS60K_H

#include "types.h"

class snapshot_io;

extern int plus60k_enabled;

extern int plus60k_resources_init(void);
extern void plus60k_resources_shutdown(void);
extern int plus60k_cmdline_options_init(void);
extern void plus60k_init(void);
extern void plus60k_reset(void);
extern void plus60k_shutdown(void);
extern void plus60k_init_config(void);

extern BYTE plus60k_ram_read(WORD addr);
extern void plus60k_ram_store(WORD addr, BYTE value);

/* The snapshot's field list: with setup only the settings the enable
   needs are taken; else the registers and the RAM.  -1 when refused. */
extern int plus60k_snapshot(snapshot_io &io, bool setup);

#endif
