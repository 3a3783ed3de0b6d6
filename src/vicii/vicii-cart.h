/*
 * vicii-cart.h - what the VIC-II reads of the memory map and the cartridge
 * port: RAM, character ROM and colour RAM pointers, the Ultimax flags and
 * the ROMH banks it fetches from in Ultimax mode.
 */
#ifndef VIZO_VICII_CART_H
#define VIZO_VICII_CART_H

#include "types.h"
#include "c64/c64mem.h"

#if __has_include("c64/cart/c64cartmem.h")
#include "c64/cart/c64cartmem.h"
#else
extern BYTE romh_banks[];
extern int romh_bank;
extern unsigned int cart_ultimax_phi1;
extern unsigned int cart_ultimax_phi2;
#endif

#endif
