/*
 * parallel.h - the IEEE-488 bus: eight data lines and the handshake lines
 * ATN, DAV, EOI, NDAC and NRFD, each a set of participant bits (asserted
 * while non-zero): 1 virtual devices, 2 the computer (IEEE-488 cartridge),
 * 4 drive slot 0, 8 drive slot 1.  Participants read the globals and change
 * them through their own setters.  While virtual devices are on, a
 * handshake machine fed by the line edges serves them through the
 * parallel_trap_ endpoint.
 */
#ifndef VIZO_DRIVE_IEEE_PARALLEL_H
#define VIZO_DRIVE_IEEE_PARALLEL_H

#include "types.h"

#define PARALLEL_EMU 0x01
#define PARALLEL_CPU 0x02
#define PARALLEL_DRV0 0x04
#define PARALLEL_DRV1 0x08

extern BYTE parallel_bus;
extern BYTE parallel_atn;
extern BYTE parallel_dav;
extern BYTE parallel_eoi;
extern BYTE parallel_ndac;
extern BYTE parallel_nrfd;
extern int parallel_emu;
extern int parallel_debug;

void parallel_cpu_set_bus(BYTE b);
void parallel_emu_set_bus(BYTE b);
void parallel_drv0_set_bus(BYTE b);
void parallel_drv1_set_bus(BYTE b);

/* set: line |= mask; clr: line &= mask (the complement of the caller's bit). */
void parallel_set_atn(BYTE mask);
void parallel_clr_atn(BYTE mask);
void parallel_set_dav(BYTE mask);
void parallel_clr_dav(BYTE mask);
void parallel_set_eoi(BYTE mask);
void parallel_clr_eoi(BYTE mask);
void parallel_set_ndac(BYTE mask);
void parallel_clr_ndac(BYTE mask);
void parallel_set_nrfd(BYTE mask);
void parallel_clr_nrfd(BYTE mask);

/* Snapshot restore of ATN: the line only, no notice and no transition. */
void parallel_restore_set_atn(BYTE mask);
void parallel_restore_clr_atn(BYTE mask);

/* The computer drives ATN after running the drives up to the clock. */
void parallel_cpu_set_atn(int val);

void parallel_bus_enable(int enable);

/* Handshake machine state (0 WaitATN .. 6 Out2), for tests and traces. */
int parallel_state(void);
const char *parallel_state_name(int state);

/* Every line released, every byte $FF, the machine in WaitATN. */
void parallel_reset_lines(void);

/* Every enabled drive slot hears each ATN edge: 1 asserted, 0 released. */
void ieee_drive_parallel_set_atn(int state, unsigned int dnr);
/* ATN as last told to each slot. */
extern int ieee_drive_atn_active[4];

#endif
