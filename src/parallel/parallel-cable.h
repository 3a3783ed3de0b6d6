/*
 * parallel-cable.h - the eight-bit parallel cable between the user port
 * (CIA 2 port B, PC out, FLAG in) and a drive: the standard cable on the
 * drive's own port (VIA 1 port A of a 1541, CIA port B of a 1570/1571), or
 * the Dolphin DOS 3 kind with an MC6821 at $5000.  Also the Professional
 * DOS extension ROM of a 1570/1571 at $6000-$7FFF with its address latch.
 */
#ifndef VIZO_PARALLEL_CABLE_H
#define VIZO_PARALLEL_CABLE_H

#include "types.h"

struct drive_context_s;

/* Computer side (the CIA 2 glue). */
void parallel_cable_cpu_write(BYTE data);
BYTE parallel_cable_cpu_read(void);
void parallel_cable_cpu_pulse(void);
void parallel_cable_cpu_execute(void);
void parallel_cable_cpu_undump(BYTE data);

/* Drive side: handshake 1 or 2 raises CIA 2's FLAG; 2 sends no byte. */
void parallel_cable_drive_write(BYTE data, int handshake, unsigned int dnr);
BYTE parallel_cable_drive_read(int handshake);

void mc6821_set_signal(unsigned int drv, int line);
BYTE mc6821_read(unsigned int drv, WORD addr);
void mc6821_store(unsigned int drv, WORD addr, BYTE value);

BYTE profdos_read(unsigned int drv, WORD addr);
int profdos_load_1571(const char *name);

/* The drive layer's hooks, for every slot. */
void iec_c64exp_init(struct drive_context_s *drv);
void iec_c64exp_reset(struct drive_context_s *drv);
void iec_c64exp_mem_init(struct drive_context_s *drv, unsigned int type);
int iec_c64exp_resources_init(void);
int iec_c64exp_cmdline_options_init(void);
void iec_c64exp_resources_shutdown(void);

#endif
