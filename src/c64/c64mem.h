/*
 * c64mem.h - C64 memory map: RAM, ROMs, PLA configurations, processor port.
 *
 * Every CPU access is one lookup in the per-configuration page tables
 * selected here; nothing on the access path decodes the configuration.
 */
#ifndef VIZO_C64MEM_H
#define VIZO_C64MEM_H

#include "mem.h"
#include "types.h"

#define C64_RAM_SIZE 0x10000
#define C64_KERNAL_ROM_SIZE 0x2000
#define C64_BASIC_ROM_SIZE 0x2000
#define C64_CHARGEN_ROM_SIZE 0x1000
#define C64_COLOR_RAM_SIZE 0x400

#define NUM_CONFIGS 32
#define NUM_VBANKS 4

extern BYTE mem_ram[C64_RAM_SIZE];
extern BYTE *mem_zero_ram;
/* The RAM behind the zero page and the stack (an internal extension's
   low bank, or mem_ram). */
extern void mem_set_zero_ram(BYTE *ram);
extern BYTE mem_color_ram[C64_COLOR_RAM_SIZE];
extern BYTE mem_chargen_rom[C64_CHARGEN_ROM_SIZE];
extern BYTE c64memrom_basic64_rom[C64_BASIC_ROM_SIZE];
extern BYTE c64memrom_kernal64_rom[C64_KERNAL_ROM_SIZE];
extern BYTE c64memrom_kernal64_trap_rom[C64_KERNAL_ROM_SIZE];

extern BYTE *mem_color_ram_cpu;
extern BYTE *mem_color_ram_vicii;
extern BYTE *mem_chargen_rom_ptr;

/* The precomputed tables: [config][page], writes also by VIC bank. */
extern read_func_ptr_t mem_read_tab[NUM_CONFIGS][0x101];
extern store_func_ptr_t mem_write_tab[NUM_VBANKS][NUM_CONFIGS][0x101];
extern BYTE *mem_read_base_tab[NUM_CONFIGS][0x101];
extern int mem_read_limit_tab[NUM_CONFIGS][0x101];

extern int mem_config;

/* 6510 on-chip port. */
typedef struct pport_s {
    BYTE dir;
    BYTE data;
    BYTE dir_read;
    BYTE data_read;
    BYTE data_out;
    CLOCK data_set_clk_bit6;
    CLOCK data_set_clk_bit7;
    BYTE data_set_bit6;
    BYTE data_set_bit7;
    BYTE data_falloff_bit6;
    BYTE data_falloff_bit7;
} pport_t;

extern pport_t pport;

/* Cycles after which the unconnected port bits 6 and 7 read 0 again. */
#define C64_PPORT_FALLOFF_CYCLES 350000

/* Configuration tables indexed by the configuration number. */
extern const int c64meminit_io_config[NUM_CONFIGS];
extern const int c64meminit_roml_config[NUM_CONFIGS];
extern const int c64meminit_romh_config[NUM_CONFIGS];
extern const int c64meminit_romh_mapping[NUM_CONFIGS];

extern void c64_mem_init(void);
extern void c64meminit(unsigned int base);
extern void mem_limit_init(int limit[NUM_CONFIGS][0x101]);
/* The limits with an internal RAM extension, once its handlers are in the
   tables: pages without a base get -1, the other windows stay within their
   contiguous backing. */
extern void mem_limit_plus60k_init(int limit[NUM_CONFIGS][0x101]);
extern void mem_limit_256k_init(int limit[NUM_CONFIGS][0x101]);
extern int check_256k_ram_write(int vbank, int config, int page);

extern void mem_read_tab_set(unsigned int config, unsigned int page, read_func_ptr_t func);
extern void mem_read_base_set(unsigned int config, unsigned int page, BYTE *addr);
extern void mem_set_write_hook(int config, int page, store_func_ptr_t func);

extern void mem_set_exrom(int active);
extern void mem_set_tape_sense(int sense);
extern void mem_set_vbank(int new_vbank);
extern int mem_get_vbank(void);

extern BYTE mem_read_without_ultimax(WORD addr);
extern void mem_store_without_ultimax(WORD addr, BYTE value);
extern void mem_store_without_romlh(WORD addr, BYTE value);

extern BYTE ram_read(WORD addr);
extern void ram_hi_store(WORD addr, BYTE value);
extern BYTE chargen_read(WORD addr);
extern void chargen_store(WORD addr, BYTE value);
extern BYTE colorram_read(WORD addr);
extern void colorram_store(WORD addr, BYTE value);
extern BYTE read_bank_io(WORD addr);
extern void store_bank_io(WORD addr, BYTE value);
extern BYTE peek_bank_io(WORD addr);

extern BYTE c64memrom_kernal64_read(WORD addr);
extern BYTE c64memrom_basic64_read(WORD addr);
extern BYTE c64memrom_trap_read(WORD addr);
extern void c64memrom_trap_store(WORD addr, BYTE value);
extern BYTE c64memrom_rom64_read(WORD addr);
extern void c64memrom_rom64_store(WORD addr, BYTE value);

/* Port pins from direction, data, tape sense and pull-ups. */
extern void c64pla_config_changed(int tape_sense, int caps_sense, BYTE pullup);
extern void c64pla_pport_reset(void);

#endif
