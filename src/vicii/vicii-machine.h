/*
 * vicii-machine.h - what the VIC-II uses of the machine around it: the RAM,
 * character ROM and colour RAM it fetches from, the cartridge port's
 * Ultimax flags and ROMH banks, the timing change and the frame pacer.
 */
#ifndef VIZO_VICII_MACHINE_H
#define VIZO_VICII_MACHINE_H

#include "types.h"

struct video_canvas_s;

#if __has_include("c64/c64mem.h")
#include "c64/c64mem.h"
#else
extern BYTE mem_ram[];
extern BYTE mem_color_ram[];
extern BYTE *mem_color_ram_vicii;
extern BYTE *mem_chargen_rom_ptr;
void mem_color_ram_to_snapshot(BYTE *color_ram);
void mem_color_ram_from_snapshot(BYTE *color_ram);
#endif

#if __has_include("c64/cart/c64cartmem.h")
#include "c64/cart/c64cartmem.h"
#else
extern BYTE romh_banks[];
extern int romh_bank;
extern unsigned int cart_ultimax_phi1;
extern unsigned int cart_ultimax_phi2;
#endif

#if __has_include("machine.h")
#include "machine.h"
#else
void machine_change_timing(int timeval);
#endif

#if __has_include("vsync.h")
#include "vsync.h"
#else
int vsync_do_vsync(struct video_canvas_s *c, int been_skipped);
#endif

#endif
