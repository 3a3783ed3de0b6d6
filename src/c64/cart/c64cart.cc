/*
 * The cartridge port with nothing attached: ROML/ROMH read empty banks,
 * the open Ultimax areas read the VIC-II's bus byte, stores are dropped.
 */
#include "c64/c64mem.h"
#include "c64/cart/c64cartmem.h"
#include "vicii/vicii.h"

BYTE export_ram0[0x8000];
BYTE roml_banks[0x2000];
BYTE romh_banks[0x2000];
int roml_bank;
int romh_bank;
int mem_cartridge_type = -1;
unsigned int cart_ultimax_phi1;
unsigned int cart_ultimax_phi2;

BYTE roml_read(WORD addr) { return roml_banks[addr & 0x1fff]; }
void roml_store(WORD addr, BYTE value) { (void)addr; (void)value; }
void roml_no_ultimax_store(WORD addr, BYTE value) { mem_ram[addr] = value; }
BYTE romh_read(WORD addr) { return romh_banks[addr & 0x1fff]; }
void romh_store(WORD addr, BYTE value) { (void)addr; (void)value; }
void romh_no_ultimax_store(WORD addr, BYTE value) { mem_ram[addr] = value; }
BYTE ultimax_1000_7fff_read(WORD addr) { (void)addr; return vicii_read_phi1(); }
void ultimax_1000_7fff_store(WORD addr, BYTE value) { (void)addr; (void)value; }
BYTE ultimax_a000_bfff_read(WORD addr) { (void)addr; return vicii_read_phi1(); }
void ultimax_a000_bfff_store(WORD addr, BYTE value) { (void)addr; (void)value; }
BYTE ultimax_c000_cfff_read(WORD addr) { (void)addr; return vicii_read_phi1(); }
void ultimax_c000_cfff_store(WORD addr, BYTE value) { (void)addr; (void)value; }
BYTE ultimax_d000_dfff_read(WORD addr) { return read_bank_io(addr); }
void ultimax_d000_dfff_store(WORD addr, BYTE value) { store_bank_io(addr, value); }

void cartridge_init_config(void) {}
void cartridge_detach_image(void) {}
void reu_dma(int immed) { (void)immed; }
