/*
 * vicii-machine.h - what the VIC-II uses of the machine around it: the RAM,
 * character ROM and colour RAM pointers the memory map sets, the cartridge
 * port's Ultimax flags and ROMH banks, the timing change and the frame pacer.
 * The memory-map and cartridge globals are declared here rather than taken
 * from the machine's headers, which sit above this room.
 */
#ifndef VIZO_VICII_MACHINE_H
#define VIZO_VICII_MACHINE_H

#include "machine.h"
#include "types.h"
#include "vsync.h"

extern BYTE mem_ram[];
extern BYTE mem_color_ram[];
extern BYTE *mem_color_ram_vicii;
extern BYTE *mem_chargen_rom_ptr;

extern BYTE romh_banks[];
extern int romh_bank;
extern unsigned int cart_ultimax_phi1;
extern unsigned int cart_ultimax_phi2;

#endif
