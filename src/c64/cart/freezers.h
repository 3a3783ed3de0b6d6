/*
 * freezers.h - Final Cartridge I (13) and III (3), Super Snapshot V4 (-4)
 * and V5 (20), KCS Power (2), Expert (6) and Magic Formel (14).
 */
#ifndef VIZO_CART_FREEZERS_H
#define VIZO_CART_FREEZERS_H

#include "types.h"

class snapshot_io;

extern int freezers_is_type(int type);
/* Raw image loaders (with the claim): 0 or -1; the Expert takes none. */
extern int freezers_attach_raw(int type, const char *filename, BYTE *rawcart);
extern void freezers_setup(int type, const BYTE *rawcart);
extern void freezers_config_init(int type);
extern void freezers_freeze(int type);
extern void freezers_detach(int type);

extern BYTE freezers_io1_read(int type, WORD addr);
extern void freezers_io1_store(int type, WORD addr, BYTE value);
extern BYTE freezers_io2_read(int type, WORD addr);
extern void freezers_io2_store(int type, WORD addr, BYTE value);

/* Super Snapshot V5: four RAM banks at ROML. */
extern BYTE ss5_roml_read(WORD addr);
extern void ss5_roml_store(WORD addr, BYTE value);

/* Expert: its 8 KB RAM at ROML and, in Ultimax, at $E000. */
extern BYTE expert_roml_read(WORD addr);
extern void expert_roml_store(WORD addr, BYTE value);
/* CartridgeMode changed: 0 off, 1 program, 2 on. */
extern void expert_mode_changed(int mode);
/* The CPU takes an NMI (RESTORE). */
extern void expert_nmi(void);

/* Magic Formel: only $E000-$FFFF and I/O are its own in Ultimax. */
extern void magicformel_romh_store(WORD addr, BYTE value);

/* The type's registers (and the Expert's RAM) in the snapshot; -1 when
   a read value is out of range. */
extern int freezers_snapshot(int type, snapshot_io &io);

#endif
