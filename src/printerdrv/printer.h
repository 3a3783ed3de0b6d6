/*
 * printer.h - the three printer slots as the machine sees them.
 *
 * Slot (prnr) 0 is the serial-bus printer on unit 4, 1 the one on unit 5,
 * 2 the user-port printer (CIA 2 port B data, PA2 strobe, busy on FLAG).
 * Each slot is an interface, a driver ("ascii", "mps803", "nl10") and an
 * output ("text" file or "graphics" BMP pages), chosen by settings.
 * The serial printers join the bus device table through
 * printer_serial_late_init, called by the serial layer's init; the CIA 2
 * glue feeds printer_userport_write_data/strobe.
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
void machine_printer_resources_shutdown(void);
int printer_serial_late_init(void);
int printer_serial_close(unsigned int unit);
void printer_formfeed(unsigned int prnr);
/* The machine's busy hook of the user-port printer (CIA 2 FLAG). */
typedef void (*printer_busy_func_t)(unsigned int b);
/* Returns the hook it replaces. */
printer_busy_func_t printer_userport_set_busy_func(printer_busy_func_t set_busy);

#endif
