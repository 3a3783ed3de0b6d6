/*
 * ram.h - RAM contents at power-up.
 */
#ifndef VIZO_RAM_H
#define VIZO_RAM_H

#include "types.h"

/* Fills memory with the configured power-up pattern and returns a listing of it. */
extern void ram_init(BYTE *memory, unsigned int size);
extern int ram_resources_init(void);
extern int ram_cmdline_options_init(void);
extern const char *ram_init_print_pattern(void);

#endif
