/*
 * drivevia.h - callback slots every drive VIA fills the same way: its
 * interrupt output is the drive CPU's IRQ, and lines with no wiring do
 * nothing.
 */
#ifndef VIZO_DRIVE_DRIVEVIA_H
#define VIZO_DRIVE_DRIVEVIA_H

#include "core/viacore.h"

void drivevia_set_int(via_context_t *via, unsigned int int_num, int value, CLOCK clk);
void drivevia_restore_int(via_context_t *via, unsigned int int_num, int value);
void drivevia_no_byte(via_context_t *via, BYTE byte);
void drivevia_no_line(via_context_t *via, int state);
/* PCR with no glue: the value is taken as written. */
BYTE drivevia_store_pcr(via_context_t *via, BYTE byte, WORD addr);

#endif
