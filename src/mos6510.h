/*
 * mos6510.h - the register record of a 6510/6502.
 *
 * P never holds N and Z: N is bit 7 of n, Z is set exactly when z is 0.
 */
#ifndef VIZO_MOS6510_H
#define VIZO_MOS6510_H

#include "types.h"

typedef struct mos6510_regs_s {
    unsigned int pc;
    BYTE a;
    BYTE x;
    BYTE y;
    BYTE sp;
    BYTE p;
    BYTE n;
    BYTE z;
} mos6510_regs_t;

#define P_CARRY 0x01
#define P_ZERO 0x02
#define P_INTERRUPT 0x04
#define P_DECIMAL 0x08
#define P_BREAK 0x10
#define P_UNUSED 0x20
#define P_OVERFLOW 0x40
#define P_SIGN 0x80

/* The status byte as the CPU pushes it (bit 5 set; B as held in p). */
static inline BYTE mos6510_get_status(const mos6510_regs_t *regs)
{
    return (BYTE)((regs->n & P_SIGN) | regs->p | (regs->z ? 0 : P_ZERO) | P_UNUSED);
}

/* Load a status byte as PLP and RTI do. */
static inline void mos6510_set_status(mos6510_regs_t *regs, BYTE s)
{
    regs->p = (BYTE)(s & 0x7d);
    regs->n = s;
    regs->z = (s & P_ZERO) ? 0 : 1;
}

#endif
