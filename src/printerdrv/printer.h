/*
 * printer.h - the three printer slots (IEC 4, IEC 5, user port) as the
 * machine sees them.
 */
#ifndef VIZO_PRINTER_H
#define VIZO_PRINTER_H

#include "types.h"

struct machine_context_s;

void printer_userport_write_data(BYTE b);
void printer_userport_write_strobe(int s);
void machine_printer_setup_context(struct machine_context_s *machine_context);
void printer_init(void);
void printer_reset(void);
void printer_shutdown(void);
int printer_resources_init(void);
int printer_cmdline_options_init(void);
void printer_resources_shutdown(void);

#endif
