/*
 * c64rom.h - loading the KERNAL, BASIC and character ROMs; KERNAL patches.
 */
#ifndef VIZO_C64ROM_H
#define VIZO_C64ROM_H

#include "types.h"

struct trap_s;

extern int c64rom_cartkernal_active;
/* The "KernalRev" setting (kept by the machine settings): the patch applied
   after the KERNAL checksum. */
extern char *kernal_revision;

/* The ROM traps of the kernal's serial-bus and tape routines. */
extern const struct trap_s c64_serial_traps[];
extern const struct trap_s c64_tape_traps[];

extern int c64rom_load_kernal(const char *rom_name, BYTE *cartkernal);
extern int c64rom_load_basic(const char *rom_name);
extern int c64rom_load_chargen(const char *rom_name);
extern int c64rom_get_kernal_checksum(void);
extern int c64rom_get_basic_checksum(void);
extern int patch_rom(const char *str);

#endif
