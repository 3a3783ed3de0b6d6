/*
 * banked.h - bank-switched ROM cartridges: the CRT types 5, 7, 15, 17 and
 * 19, Super Games, Comal-80, and the EPROM boards Dela EP64, Dela EP7x8,
 * Dela EP256 and REX EP256.
 */
#ifndef VIZO_CART_BANKED_H
#define VIZO_CART_BANKED_H

#include <cstdio>

#include "types.h"

extern int banked_is_type(int type);
extern void banked_setup(int type, const BYTE *rawcart);
extern void banked_config_init(int type);
extern void banked_detach(int type);

extern BYTE banked_io1_read(int type, WORD addr);
extern void banked_io1_store(int type, WORD addr, BYTE value);
extern BYTE banked_io2_read(int type, WORD addr);
extern void banked_io2_store(int type, WORD addr, BYTE value);

/* The EPROM boards' CRT readers fill roml_banks themselves: 0 or -1. */
extern int delaep64_crt_attach(FILE *fd);
extern int delaep7x8_crt_attach(FILE *fd);
extern int delaep256_crt_attach(FILE *fd);
extern int rexep256_crt_attach(FILE *fd);

#endif
