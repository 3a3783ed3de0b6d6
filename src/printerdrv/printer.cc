/*
 * printer.cc - start-up, reset and shut-down order of the printer slots.
 */
#include "printerdrv/printer.h"

#include "printerdrv/printer-parts.h"

namespace {

// Runs the printer layers through their life: settings, command-line options, start, reset and
// shut-down, each as an ordered series of calls to the outputs, drivers and interfaces. It also
// holds the machine's busy hook and forwards the user-port printer's busy pulse to it.
void (*userport_busy)(unsigned int b);

// The interface is given this function, not the hook itself, so the hook can be set or replaced
// before or after printer_init. Without a hook the pulse is dropped.
void machine_printer_busy(unsigned int b)
{
    if (userport_busy != nullptr) {
        userport_busy(b);
    }
}

} // namespace

printer_busy_func_t printer_userport_set_busy_func(printer_busy_func_t set_busy)
{
    printer_busy_func_t old = userport_busy;
    userport_busy = set_busy;
    return old;
}

void machine_printer_setup_context(struct machine_context_s *machine_context)
{
    (void)machine_context;
}

int printer_resources_init(void)
{
    // The two outputs register themselves before the output settings are set up, so their names
    // can be found when a slot's output is chosen. The chain stops at the first failure, leaving
    // earlier steps registered.
    if (output_graphics_init_resources() < 0 || output_text_init_resources() < 0
        || output_select_init_resources() < 0 || drv_ascii_init_resources() < 0
        || drv_mps803_init_resources() < 0 || drv_nl10_init_resources() < 0
        || driver_select_init_resources() < 0 || interface_serial_init_resources() < 0
        || interface_userport_init_resources() < 0) {
        return -1;
    }
    return 0;
}

int printer_cmdline_options_init(void)
{
    if (output_graphics_init_cmdline_options() < 0 || output_text_init_cmdline_options() < 0
        || output_select_init_cmdline_options() < 0 || driver_select_init_cmdline_options() < 0
        || interface_serial_init_cmdline_options() < 0
        || interface_userport_init_cmdline_options() < 0) {
        return -1;
    }
    return 0;
}

void printer_init(void)
{
    output_graphics_init();
    output_text_init();
    drv_ascii_init();
    drv_mps803_init();
    drv_nl10_init();
    driver_select_init();
    interface_serial_init();
    interface_userport_init(machine_printer_busy);
}

void printer_reset(void)
{
    output_graphics_reset();
    output_text_reset();
    drv_nl10_reset();
}

void printer_shutdown(void)
{
    // The interfaces go first because shutting one down can close a driver, which needs its output
    // in working order. Pages still open are then finished before the registries are emptied.
    interface_serial_shutdown();
    interface_userport_shutdown();
    drv_nl10_shutdown();
    output_graphics_shutdown();
    output_select_shutdown();
    drv_mps803_shutdown();
    driver_select_shutdown();
}

void printer_resources_shutdown(void)
{
    output_text_shutdown_resources();
    output_select_shutdown_resources();
    driver_select_shutdown_resources();
}

void machine_printer_resources_shutdown(void)
{
}

int printer_serial_late_init(void)
{
    return interface_serial_late_init();
}

int printer_serial_close(unsigned int unit)
{
    return interface_serial_close(unit);
}

void printer_formfeed(unsigned int prnr)
{
    // The number is unsigned, so this one test keeps it within slots 0 to 2; others are ignored.
    if (prnr < PRINTER_SLOTS) {
        driver_select_formfeed(prnr);
    }
}
