/*
 * iecbus.h - the serial bus lines as the C64's CIA 2 drives and reads them.
 */
#ifndef VIZO_IECBUS_H
#define VIZO_IECBUS_H

#include "types.h"

/* Input lines for CIA 2 port A: CLK in bit 6, DATA in bit 7. */
extern BYTE iecbus_callback_read(CLOCK clk);
/* The inverted port A output: ATN bit 3, CLK bit 4, DATA bit 5. */
extern void iecbus_callback_write(BYTE data, CLOCK clk);
/* Restore the outputs from a snapshot without signalling an ATN edge. */
extern void iecbus_cpu_undump(BYTE data);

#endif
