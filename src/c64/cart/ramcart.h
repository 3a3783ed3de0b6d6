/*
 * ramcart.h - RamCart: 64 or 128 KB shown a 256-byte page at a time at
 * $DF00-$DFFF, page and bank registers at $DE00/$DE01 (mirrored through
 * I/O 1).  It holds EXROM, so the machine is in 8 KB cartridge mode with
 * the computer's own RAM at $8000-$9FFF; in the read-only mode a 128 KB
 * unit also shows its page at $8000-$80FF.
 *
 * The machine registers the two devices before the cartridge's I/O 1 and
 * before the Retro Replay's I/O 2 slot; the ROML handlers ask
 * ramcart_roml_read/store first; the memory map calls
 * ramcart_init_config after cartridge_init_config.
 */
#ifndef VIZO_RAMCART_H
#define VIZO_RAMCART_H

#include "c64/c64io.h"
#include "types.h"

class snapshot_io;

extern const c64io_device_t ramcart_io1_device;
extern const c64io_device_t ramcart_io2_device;

extern int ramcart_resources_init(void);
extern void ramcart_resources_shutdown(void);
extern int ramcart_cmdline_options_init(void);
/* Mirrors the setting for the ROML handlers. */
extern int ramcart_enabled;
extern int ramcart_is_enabled(void);
extern void ramcart_init(void);
extern void ramcart_reset(void);
extern void ramcart_shutdown(void);
extern void ramcart_init_config(void);

extern BYTE ramcart_roml_read(WORD addr);
extern void ramcart_roml_store(WORD addr, BYTE value);

/* The snapshot's field list: with setup only the settings the enable
   needs are taken; else the registers and the RAM.  -1 when refused. */
extern int ramcart_snapshot(snapshot_io &io, bool setup);

#endif
