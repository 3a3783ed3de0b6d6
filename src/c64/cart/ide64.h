/*
 * ide64.h - the IDE64 (-7): 64 KB ROM in four 16 KB banks, 32 KB RAM, an
 * ATA task file over a 16-bit latch backed by a hard-disk image of
 * 512-byte sectors, a DS1302 clock with 32 bytes of RAM, a kill switch.
 */
#ifndef VIZO_CART_IDE64_H
#define VIZO_CART_IDE64_H

#include <ctime>

#include "types.h"

class snapshot_io;

/* IDE64Image, IDE64Config and the geometry settings, and their options. */
extern int ide64_resources_init(void);
extern void ide64_resources_shutdown(void);
extern int ide64_cmdline_options_init(void);

/* The ROM (64 KB, shorter images repeated) with the claim, then the disk
   image of IDE64Image: 0 or -1. */
extern int ide64_bin_attach(const char *filename, BYTE *rawcart);
extern void ide64_setup(const BYTE *rawcart);
extern void ide64_config_init(void);
extern void ide64_detach(void);

extern BYTE ide64_io1_read(WORD addr);
extern void ide64_io1_store(WORD addr, BYTE value);
extern BYTE ide64_get_killport(void);

/* The clock's host time (replaceable; null restores time()). */
extern void ide64_set_time_source(time_t (*source)(void));

/* Mapping, task file, buffer, clock and the image position; -1 when a
   read value is out of range. */
extern int ide64_snapshot(snapshot_io &io);

#endif
