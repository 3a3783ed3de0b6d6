/*
 * c64cia.h - the C64's two CIAs: CIA 1 at $DC00 (IRQ), CIA 2 at $DD00 (NMI).
 */
#ifndef VIZO_C64CIA_H
#define VIZO_C64CIA_H

#include "types.h"

/* Declares the calls that drive the two chips; addresses and data pass through read, peek and
   store. Each chip's setup call must come first, because it allocates the context that the others
   use. Both init functions ignore their argument and take the context from the global
   machine_context. */
struct cia_context_s;
struct machine_context_s;

extern void cia1_setup_context(struct machine_context_s *machine_context);
extern void cia1_init(struct cia_context_s *cia_context);
extern BYTE cia1_read(WORD addr);
extern BYTE cia1_peek(WORD addr);
extern void cia1_store(WORD addr, BYTE data);
extern void cia1_set_extended_keyboard_rows_mask(BYTE value);
extern void cia1_set_timing(long cycles_per_sec, int power_hz);

extern void cia2_setup_context(struct machine_context_s *machine_context);
extern void cia2_init(struct cia_context_s *cia_context);
extern BYTE cia2_read(WORD addr);
extern BYTE cia2_peek(WORD addr);
extern void cia2_store(WORD addr, BYTE data);
extern void cia2_set_sdrx(BYTE received_byte);
extern void cia2_set_flagx(void);
extern void cia2_set_timing(long cycles_per_sec, int power_hz);

#endif
