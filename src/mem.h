/*
 * mem.h - the machine's memory map as the CPU, traps, monitor and devices see it.
 */
#ifndef VIZO_MEM_H
#define VIZO_MEM_H

#include "types.h"

/* The page-table types and the current selections (mem_read_tab_ptr ...)
   are the CPU's, in maincpu.h. */
#include "maincpu.h"

extern void mem_initialize_memory(void);
extern void mem_powerup(void);
extern int mem_load(void);
extern void mem_pla_config_changed(void);
extern void mem_set_bank_pointer(BYTE **base, int *limit);
extern void mem_toggle_watchpoints(int flag, void *context);

extern BYTE mem_read(WORD addr);
extern void mem_store(WORD addr, BYTE value);
extern int mem_rom_trap_allowed(WORD addr);

/* Addresses 0 and 1: the processor port, RAM beneath. */
extern BYTE zero_read(WORD addr);
extern void zero_store(WORD addr, BYTE value);

/* The colour RAM's 1024 nibbles, copied out for and back from a snapshot. */
extern void mem_color_ram_to_snapshot(BYTE *color_ram);
extern void mem_color_ram_from_snapshot(BYTE *color_ram);

/* A store into the computer's RAM whatever is mapped in front of it. */
extern void ram_store(WORD addr, BYTE value);
/* The RAM the CPU has at addr whatever is mapped in front of it: an
   internal RAM extension's bank while one is on, else the computer's
   (devices that read or write RAM on their own). */
extern BYTE ram_expansion_read(WORD addr);
extern void ram_expansion_store(WORD addr, BYTE value);

extern void mem_get_basic_text(WORD *start, WORD *end);
extern void mem_set_basic_text(WORD start, WORD end);
extern void mem_get_screen_parameter(WORD *base, BYTE *rows, BYTE *columns, int *bank);

/* Monitor banks. */
extern const char **mem_bank_list(void);
extern int mem_bank_from_name(const char *name);
extern BYTE mem_bank_read(int bank, WORD addr, void *context);
extern BYTE mem_bank_peek(int bank, WORD addr, void *context);
extern void mem_bank_write(int bank, WORD addr, BYTE byte, void *context);
struct mem_ioreg_list_s;
extern struct mem_ioreg_list_s *mem_ioreg_list_get(void *context);

#endif
