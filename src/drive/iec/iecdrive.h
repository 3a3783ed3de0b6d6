/*
 * iecdrive.h - the serial-bus drive family: 1541, 1570/1571 and 1581 chips
 * and memory maps.
 */
#ifndef VIZO_IECDRIVE_H
#define VIZO_IECDRIVE_H

#include "types.h"
#include "drive/drivetypes.h"

/* Gives the rest of the drive code one set of entry points per chip, plus the set-up of the memory
   map, nearly all working on a drive_context_t. For the two VIAs setup_context must run before
   init, because init, read, peek and store use the chip context that it allocates. */
void via1d1541_setup_context(drive_context_t *drv);
void via1d1541_init(drive_context_t *drv);
BYTE via1d1541_read(drive_context_t *drv, WORD addr);
BYTE via1d1541_peek(drive_context_t *drv, WORD addr);
void via1d1541_store(drive_context_t *drv, WORD addr, BYTE value);

void via2d_setup_context(drive_context_t *drv);
void via2d_init(drive_context_t *drv);
BYTE via2d_read(drive_context_t *drv, WORD addr);
BYTE via2d_peek(drive_context_t *drv, WORD addr);
void via2d_store(drive_context_t *drv, WORD addr, BYTE value);

/* Pass side as 0 or 1 only: the new half track is computed as the side 0 half track plus 70 *
   side. */
void glue1571_side_set(unsigned int side, drive_t *drive);

void cia1571_setup_context(drive_context_t *drv);
void cia1571_init(drive_context_t *drv);
BYTE cia1571_read(drive_context_t *drv, WORD addr);
BYTE cia1571_peek(drive_context_t *drv, WORD addr);
void cia1571_store(drive_context_t *drv, WORD addr, BYTE value);

void cia1581_setup_context(drive_context_t *drv);
void cia1581_init(drive_context_t *drv);
BYTE cia1581_read(drive_context_t *drv, WORD addr);
BYTE cia1581_peek(drive_context_t *drv, WORD addr);
void cia1581_store(drive_context_t *drv, WORD addr, BYTE value);

void memiec_init(drive_context_t *drv, unsigned int type);

#endif
