/*
 * ieee488.h - the IEEE-488 interface cartridge: a 4 KB ROM at $8000 and a
 * 6525 TPI at $DF00-$DFFF (address AND 7) whose port A carries the
 * handshake lines and mode bits, port B the data lines, and port C bit 3
 * switches the ROM.  The TPI lives in machine_context.tpi1 from start-up
 * to shut-down, attached or not.
 */
#ifndef VIZO_CART_IEEE488_H
#define VIZO_CART_IEEE488_H

#include "types.h"

class snapshot_io;

struct machine_context_s;

extern void tpi_setup_context(struct machine_context_s *machine_context);
extern void tpi_init(void);
extern void tpi_reset(void);

extern BYTE tpi_read(WORD addr);
extern BYTE tpi_peek(WORD addr);
extern void tpi_store(WORD addr, BYTE value);

/* Raw image: the first 4096 bytes of the file; 0 or -1. */
extern int ieee488_attach_raw(const char *filename, BYTE *rawcart);
extern void ieee488_setup(const BYTE *rawcart);
extern void ieee488_config_init(void);
extern void ieee488_detach(void);

/* The bus direction and the last port values. */
extern void ieee488_snapshot(snapshot_io &io);

#endif
