/*
 * c64cartmem.h - the cartridge side of the expansion port as the memory
 * map, the I/O area and the VIC-II see it: ROML/ROMH and Ultimax page
 * handlers, the cartridge data and mapping state, the hooks run while the
 * tables are built, and the per-type dispatch.
 *
 * The mapping byte handed to cartridge_config_changed:
 *   bits 1-0  0 8 KB (EXROM), 1 16 KB (EXROM+GAME), 2 off, 3 Ultimax (GAME)
 *   bit 2     phi1 byte only: the VIC-II does not see Ultimax in phi2
 *   bits 4-3  bank 0-3 for ROML and ROMH
 *   bit 5     cartridge RAM instead of ROM at ROML
 *   bit 6     release the freeze NMI
 */
#ifndef VIZO_C64CARTMEM_H
#define VIZO_C64CARTMEM_H

#include "types.h"

#define CART_BANKS_SIZE 0x80000   /* 512 KB per line */

extern BYTE export_ram0[0x8000];
extern BYTE roml_banks[CART_BANKS_SIZE];
extern BYTE romh_banks[CART_BANKS_SIZE];
extern int roml_bank;
extern int romh_bank;
extern int export_ram;
extern int mem_cartridge_type;     /* -1 none */
extern unsigned int cart_ultimax_phi1;
extern unsigned int cart_ultimax_phi2;

extern BYTE roml_read(WORD addr);
extern void roml_store(WORD addr, BYTE value);
extern void roml_no_ultimax_store(WORD addr, BYTE value);
extern BYTE romh_read(WORD addr);
extern void romh_store(WORD addr, BYTE value);
extern void romh_no_ultimax_store(WORD addr, BYTE value);
extern BYTE ultimax_1000_7fff_read(WORD addr);
extern void ultimax_1000_7fff_store(WORD addr, BYTE value);
extern BYTE ultimax_a000_bfff_read(WORD addr);
extern void ultimax_a000_bfff_store(WORD addr, BYTE value);
extern BYTE ultimax_c000_cfff_read(WORD addr);
extern void ultimax_c000_cfff_store(WORD addr, BYTE value);
extern BYTE ultimax_d000_dfff_read(WORD addr);
extern void ultimax_d000_dfff_store(WORD addr, BYTE value);

/* Applies a mapping byte pair; wflag 1 when a CPU write cycle does it. */
extern void cartridge_config_changed(BYTE mode_phi1, BYTE mode_phi2, unsigned int wflag);
extern void cartridge_romlbank_set(int bank);
extern void cartridge_romhbank_set(int bank);

/* Set-up of a freshly loaded image; detach of the type's resources. */
extern void cartridge_attach(int type, BYTE *rawcart);
extern void cartridge_detach(int type);
extern void cartridge_reset(void);
extern void cartridge_freeze(int type);
extern int cartridge_save_image(const char *filename);

extern BYTE cartridge_read_io1(WORD addr);
extern void cartridge_store_io1(WORD addr, BYTE value);
extern BYTE cartridge_read_io2(WORD addr);
extern void cartridge_store_io2(WORD addr, BYTE value);

/* Memory-table build hook: re-applies the attached type's mapping. */
extern void cartridge_init_config(void);

/* RAM expansions that take part in the ROML/ROMH handlers. */
#define CART_EXP_RAMCART 1
#define CART_EXP_ISEPIC 2
#define CART_EXP_DQBB 4
extern int cart_expansions;
extern void cart_expansion_set(int bit, int on);

/* The mapping takes effect only once the memory tables exist; before
   that an attach installs the banks and the first table build maps. */
extern int cart_tables_ready;

#endif
