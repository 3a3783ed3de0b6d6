/*
 * emuid.h - the emulator identification block at $DFA0-$DFFF.
 */
#ifndef VIZO_EMUID_H
#define VIZO_EMUID_H

#include "types.h"

#define EMUID_SIZE 96

extern BYTE emuid_read(WORD addr);

#endif
