/*
 * georam.h - GeoRAM: 64 KB to 4 MB shown a 256-byte page at a time at
 * $DE00-$DEFF, the page selected by write-only registers in $DF80-$DFFF
 * (even address: page 0-63 of a 16 KB bank, odd: the bank).
 *
 * The machine registers georam_io1_device before the cartridge's I/O 1
 * and georam_io2_device after the REU, calls georam_init/reset/shutdown;
 * the memory snapshot writes and reads "GEORAM" after "REU1764".
 */
#ifndef VIZO_GEORAM_H
#define VIZO_GEORAM_H

#include "c64/c64io.h"
#include "types.h"

struct snapshot_s;

extern const c64io_device_t georam_io1_device;
extern const c64io_device_t georam_io2_device;

extern int georam_resources_init(void);
extern void georam_resources_shutdown(void);
extern int georam_cmdline_options_init(void);
extern void georam_init(void);
extern void georam_reset(void);
extern void georam_shutdown(void);
extern int georam_is_enabled(void);

extern BYTE georam_window_read(WORD addr);
extern void georam_window_store(WORD addr, BYTE value);
extern void georam_reg_store(WORD addr, BYTE value);

/* An absent or refused module switches GeoRAM off and gives -1. */
extern int georam_read_snapshot_module(struct snapshot_s *s);
extern int georam_write_snapshot_module(struct snapshot_s *s);

#endif
