/*
 * traps.h - ROM traps: the first byte of a KERNAL routine replaced by the
 * opcode $02, served by a host-side handler when the CPU reaches it.
 */
#ifndef VIZO_TRAPS_H
#define VIZO_TRAPS_H

#include "types.h"
#include "maincpu.h"

typedef struct trap_s {
    const char *name;
    WORD address;
    WORD resume_address;
    BYTE check[3]; /* the ROM's own bytes at address .. address + 2 */
    int (*func)(void); /* nonzero: handled, resume at resume_address */
    read_func_ptr_t readfunc;
    store_func_ptr_t storefunc;
} trap_t;

void traps_init(void);
int traps_resources_init(void);
int traps_cmdline_options_init(void);
void traps_shutdown(void);
int traps_add(const trap_t *trap);
int traps_remove(const trap_t *trap);
DWORD traps_handler(void);

#endif
