/*
 * plus256k.h - the two 256 KB internal RAM extensions.
 *
 * +256K: four 64 KB banks; a register at $D100 picks the bank of
 * $0001-$0FFF (bits 1-0), of $1000-$FFFF (bits 7-6) and of the VIC-II
 * (bits 3-2); bit 4 locks the register until reset.
 *
 * 256K: sixteen 16 KB segments; a PIA-like register pair in the I/O area
 * (base $DE00, $DE80, $DF00 or $DF80, mirrored over 128 bytes) maps a
 * segment into each quarter of the address space (port A: $0000 and
 * $4000, port B: $8000 and $C000); port B bits 7-6 with the CIA 2 bank
 * give the VIC-II's segment.
 *
 * Both bank the zero page $02-$FF with the rest of the low 4 KB or 16 KB.
 * Only one of +60K, +256K and 256K is on at a time; switching one on or
 * off hard-resets the machine so that the memory map is rebuilt.
 */
#ifndef VIZO_PLUS256K_H
#define VIZO_PLUS256K_H

#include "c64/c64io.h"
#include "types.h"

class snapshot_io;

extern int plus256k_enabled;
extern int c64_256k_enabled;
extern int c64_256k_start;

extern int plus256k_resources_init(void);
extern void plus256k_resources_shutdown(void);
extern int plus256k_cmdline_options_init(void);
extern void plus256k_init(void);
extern void plus256k_reset(void);
extern void plus256k_shutdown(void);
extern void plus256k_init_config(void);
/* The byte the CPU has at addr: the low bank's below $1000, the high
   bank's from there (devices writing RAM on their own). */
extern BYTE plus256k_ram_read(WORD addr);
extern void plus256k_ram_store(WORD addr, BYTE value);

extern int c64_256k_resources_init(void);
extern void c64_256k_resources_shutdown(void);
extern int c64_256k_cmdline_options_init(void);
extern void c64_256k_init(void);
extern void c64_256k_reset(void);
extern void c64_256k_shutdown(void);
extern void c64_256k_init_config(void);
extern void c64_256k_cia_set_vbank(int ciabank);
extern BYTE c64_256k_read(WORD reg);
extern void c64_256k_store(WORD reg, BYTE value);
/* The byte the CPU has at addr: in the segment of its quarter. */
extern BYTE c64_256k_ram_read(WORD addr);
extern void c64_256k_ram_store(WORD addr, BYTE value);

extern const c64io_device_t c64_256k_io1_device;
extern const c64io_device_t c64_256k_io2_device;

/* -1 with "Resource CPU-LINES blocked by ..." while another of +60K,
   +256K and 256K than self is on. */
extern int internal_ram_blocked(const char *self);

/* The enable and file-name rules the two 256 KB extensions share: the
   VIC-II and the zero page leave the RAM before it is freed; reset points
   them at the (new) RAM. */
class ramimage_unit;
struct internal_ram {
    ramimage_unit *unit;
    const char *name;
    int *enabled;
    void (*reset)(void);
    bool *machine_ready;
};
extern int internal_ram_set_enabled(const internal_ram &x, int value);
extern int internal_ram_set_filename(const internal_ram &x, const char *name);
/* At init: the RAM of an extension switched on before the machine. */
extern void internal_ram_take_up(const internal_ram &x);
extern void internal_ram_shutdown(const internal_ram &x);

/* The snapshot's field list: with setup only the settings the enable
   needs are taken; else the registers and the RAM.  -1 when refused. */
extern int plus256k_snapshot(snapshot_io &io, bool setup);
extern int c64_256k_snapshot(snapshot_io &io, bool setup);

/* After the VIC-II's module: the VIC-II fetches from the bank the
   snapshot's registers select. */
extern void plus256k_snapshot_finish(void);
extern void c64_256k_snapshot_finish(void);

#endif
