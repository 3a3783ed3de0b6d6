/*
 * mmc64.h - the MMC64: an SD/MMC card behind an SPI data register at
 * $DF10, control, status and identification at $DF11-$DF13, and an 8 KB
 * flashable BIOS at ROML.  Enabled by the setting MMC64; sits beside a
 * cartridge that leaves ROML free.
 */
#ifndef VIZO_CART_MMC64_H
#define VIZO_CART_MMC64_H

#include "c64/c64io.h"
#include "types.h"

class snapshot_io;

extern int mmc64_enabled;

extern int mmc64_resources_init(void);
extern void mmc64_resources_shutdown(void);
extern int mmc64_cmdline_options_init(void);

/* Once the machine is initialised: an enable asked for by the options. */
extern void mmc64_init(void);
/* Machine reset hook; memory-table build hook; shutdown (the BIOS is
   saved when changed and allowed). */
extern void mmc64_reset(void);
extern void mmc64_init_card_config(void);
extern void mmc64_shutdown(void);

extern BYTE mmc64_roml_read(WORD addr);
extern void mmc64_roml_store(WORD addr, BYTE value);
extern void mmc64_clockport_enable_store(BYTE value);

/* $DF10-$DF13 (I/O 2, after the REU), and the clock-port enable register
   ($DE02, or $DF22 while control bit 3 is set). */
extern const c64io_device_t mmc64_io2_device;
extern const c64io_device_t mmc64_clockport_io1_device;
extern const c64io_device_t mmc64_clockport_io2_device;

/* The snapshot's field list: with setup only the settings the enable
   needs are taken; else the registers and the RAM.  -1 when refused. */
extern int mmc64_snapshot(snapshot_io &io, bool setup);

#endif
