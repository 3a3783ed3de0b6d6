/*
 * printer.cc - no printer is connected: the user-port lines are latched
 * and otherwise ignored, the slots register nothing.
 */
#include "printerdrv/printer.h"

namespace {

BYTE userport_data;
int userport_strobe = 1;

} // namespace

void printer_userport_write_data(BYTE b)
{
    userport_data = b;
}

void printer_userport_write_strobe(int s)
{
    /* No user-port printer: a falling strobe prints nothing and no busy
       pulse reaches CIA 2's FLAG line. */
    userport_strobe = s;
}

void machine_printer_setup_context(struct machine_context_s *machine_context)
{
    (void)machine_context;
}

void printer_init(void)
{
}

void printer_reset(void)
{
    userport_strobe = 1;
}

void printer_shutdown(void)
{
}

int printer_resources_init(void)
{
    return 0;
}

int printer_cmdline_options_init(void)
{
    return 0;
}

void printer_resources_shutdown(void)
{
}
