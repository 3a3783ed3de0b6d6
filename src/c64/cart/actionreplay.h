/*
 * actionreplay.h - the Action Replay family of freezers: Action Replay
 * (1), Action Replay III (-29), Action Replay 4 (30) and Atomic Power (9).
 */
#ifndef VIZO_CART_ACTIONREPLAY_H
#define VIZO_CART_ACTIONREPLAY_H

#include "types.h"

class snapshot_io;

extern int actionreplay_is_type(int type);
/* Raw image loaders (with the claim): 0 or -1. */
extern int actionreplay_attach_raw(int type, const char *filename, BYTE *rawcart);
extern void actionreplay_setup(int type, const BYTE *rawcart);
extern void actionreplay_config_init(int type);
extern void actionreplay_reset(int type);
extern void actionreplay_freeze(int type);
extern void actionreplay_detach(int type);

extern BYTE actionreplay_io1_read(int type, WORD addr);
extern void actionreplay_io1_store(int type, WORD addr, BYTE value);
extern BYTE actionreplay_io2_read(int type, WORD addr);
extern void actionreplay_io2_store(int type, WORD addr, BYTE value);

/* Action Replay 4: ROML shows the ROM bank whatever the RAM bit says. */
extern BYTE actionreplay4_roml_read(WORD addr);
/* Atomic Power: its RAM can also sit at $A000 and in ROMH. */
extern BYTE atomicpower_romh_read(WORD addr);
extern BYTE atomicpower_a000_bfff_read(WORD addr);
extern void atomicpower_a000_bfff_store(WORD addr, BYTE value);

/* Does the cartridge answer? (the monitor's register list) */
extern int actionreplay_get_active(void);
extern int actionreplay3_get_active(void);
extern int actionreplay4_get_active(void);

/* The active flags of the snapshot's field list. */
extern void actionreplay_snapshot(snapshot_io &io);

#endif
