/*
 * c64cartmem.h - what the memory map, the I/O area and the VIC-II use of
 * the cartridge port: ROML/ROMH and Ultimax page handlers, the cartridge
 * data and mapping state, and the hooks run while the tables are built.
 */
#ifndef VIZO_C64CARTMEM_H
#define VIZO_C64CARTMEM_H

#include "types.h"

extern BYTE export_ram0[0x8000];
extern BYTE roml_banks[];
extern BYTE romh_banks[];
extern int roml_bank;
extern int romh_bank;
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

extern void cartridge_init_config(void);
extern void cartridge_detach_image(void);
extern void reu_dma(int immed);

#endif
