/*
 * c64cartsystem.h - what the cartridge framework, the CRT reader and the
 * cartridge families share inside src/c64/cart/.
 */
#ifndef VIZO_C64CARTSYSTEM_H
#define VIZO_C64CARTSYSTEM_H

#include <cassert>

#include "types.h"

/* Hardware type of the CRT read last, or its generic kind; -1 none. */
extern int crttype;

/* The attached container: -1 none, 0 a CRT file, else the raw type. */
extern int cart_container_type(void);

/* 1 once the machine is initialised: from then on the setters of the
   cartridge and the expansions act on it (attach, reset, freeze, RAM and
   image files).  Before, they only record their values, and each one's
   initialisation takes up what they recorded. */
extern int cart_machine_ready;
/* The CartridgeReset setting. */
extern int c64cartridge_reset;

/* The CartridgeMode setting (the Expert's mode). */
extern int cartridge_mode_value(void);
/* The setting takes the Expert's switch as a snapshot restored it; the
   cartridge, already in that mode, is not told. */
extern void cartridge_mode_restore(int mode);

/* The expansion-port claim of a type under its claim name, once its image
   is read: the attached cartridge goes first (cart_detach_before_load).
   0 or -1. */
extern int cart_claim(int type);
extern void cart_release(int type);
/* The generic Ultimax claim also takes ROML when the CRT had $8000. */
extern void cart_ultimax_claim_roml(int on);

/* Detaches the attached cartridge unless the attach is a deferred one. */
extern void cart_detach_before_load(void);

/* The framework's NMI hook (the freeze mapping due before the vector
   fetch, then the attached type's own NMI action). */
extern void cartridge_install_nmi_hook(void);
extern void cartridge_nmi_trap(void);

/* Bank indexes stay inside the 512 KB bank arrays. */
static inline unsigned int cart_bank_offset(int bank, WORD addr)
{
    unsigned int at = ((unsigned int)bank << 13) + (addr & 0x1fffu);
    assert(at < 0x80000u);
    return at;
}

/* The IDE64's 16 KB banks. */
static inline unsigned int ide64_bank_offset(int bank, WORD addr)
{
    unsigned int at = ((unsigned int)bank << 14) + (addr & 0x3fffu);
    assert(at < 0x80000u);
    return at;
}

#endif
