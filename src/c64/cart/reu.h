/*
 * reu.h - the 17xx RAM expansion unit at $DF00-$DFFF.
 *
 * A transfer runs to completion inside the register write that starts it
 * (or the $FF00 write that releases it), one main CPU cycle per byte (two
 * for a swap), with the VIC-II caught up at every cycle.  The machine
 * registers reu_io2_device in I/O 2 after the Retro Replay's slot, calls
 * reu_init/reu_reset/reu_shutdown, and the memory snapshot writes and
 * reads the "REU1764" module after "C64ROM".
 */
#ifndef VIZO_REU_H
#define VIZO_REU_H

#include "c64/c64io.h"
#include "types.h"

struct snapshot_s;

extern const c64io_device_t reu_io2_device;

extern int reu_resources_init(void);
extern void reu_resources_shutdown(void);
extern int reu_cmdline_options_init(void);
extern void reu_init(void);
extern void reu_reset(void);
extern void reu_shutdown(void);
extern int reu_is_enabled(void);

extern BYTE reu_read(WORD addr);
extern void reu_store(WORD addr, BYTE value);
/* start: command bit 4 after a command write, -1 for a write to $FF00. */
extern void reu_dma(int start);

/* An absent or refused module switches the unit off and gives -1. */
extern int reu_read_snapshot_module(struct snapshot_s *s);
extern int reu_write_snapshot_module(struct snapshot_s *s);

#endif
