/*
 * generic.h - the generic 8 KB, 16 KB and Ultimax kinds and the simple
 * ROM cartridges: Simon's Basic, Westermann, Warpspeed, REX, Epyx
 * FastLoad, Mikro Assembler, Structured Basic, StarDOS, Zaxxon, Ross.
 */
#ifndef VIZO_CART_GENERIC_H
#define VIZO_CART_GENERIC_H

#include "types.h"

class snapshot_io;

extern int generic_is_type(int type);
/* Raw image loaders (with the claim): 0 or -1. */
extern int generic_attach_raw(int type, const char *filename, BYTE *rawcart);
extern void generic_setup(int type, const BYTE *rawcart);
extern void generic_config_init(int type);
extern void generic_detach(int type);

/* Readers set io_source only when they drive the bus. */
extern BYTE generic_io1_read(int type, WORD addr);
extern void generic_io1_store(int type, WORD addr, BYTE value);
extern BYTE generic_io2_read(int type, WORD addr);
extern void generic_io2_store(int type, WORD addr, BYTE value);

extern BYTE zaxxon_roml_read(WORD addr);
extern BYTE stardos_roml_read(WORD addr);

/* StarDOS's counters in the snapshot. */
extern void generic_snapshot(int type, snapshot_io &io);

#endif
