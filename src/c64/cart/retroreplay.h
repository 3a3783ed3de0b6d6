/*
 * retroreplay.h - the Retro Replay freezer (-5): 64 KB ROM, 32 KB RAM, the
 * control register at $DE00 and the write-once extended one at $DE01.
 */
#ifndef VIZO_CART_RETROREPLAY_H
#define VIZO_CART_RETROREPLAY_H

#include "types.h"

class snapshot_io;

/* The raw image, repeated up to 64 KB, with the claim: 0 or -1. */
extern int retroreplay_attach_raw(const char *filename, BYTE *rawcart);
extern void retroreplay_setup(const BYTE *rawcart);
extern void retroreplay_config_init(void);
extern void retroreplay_reset(void);
extern void retroreplay_freeze(void);
extern void retroreplay_detach(void);
/* 1 unless the cartridge's software locked the freeze button. */
extern int retroreplay_freeze_allowed(void);

extern BYTE retroreplay_io1_read(WORD addr);
extern void retroreplay_io1_store(WORD addr, BYTE value);
extern BYTE retroreplay_io2_read(WORD addr);
extern void retroreplay_io2_store(WORD addr, BYTE value);
extern BYTE retroreplay_roml_read(WORD addr);
extern void retroreplay_roml_store(WORD addr, BYTE value);

extern int rr_active;
/* Its I/O window sits at $DE02-$DEFF, leaving $DF00 to a RAM expansion. */
extern int reu_mapping;

/* The register flags of the snapshot's field list. */
extern void retroreplay_snapshot(snapshot_io &io);

#endif
