/*
 * interface-userport.cc - the user-port printer: data on CIA 2 port B,
 * strobe on PA2 (a falling edge prints the latched byte), busy pulse to
 * CIA 2's FLAG input.
 */
#include "cmdline.h"
#include "printerdrv/printer.h"
#include "printerdrv/printer-parts.h"
#include "resources.h"

namespace {

// Turns port writes into printer output for one fixed slot. The data write only latches a byte;
// the strobe write hands the latched byte to the slot's driver when the line falls, then pulses
// the busy callback. Printing happens only while the setting is on, because turning it on is what
// opens the driver.
constexpr unsigned int kUserportSlot = 2;
constexpr unsigned int kUserportSecondary = 4;

int userport_printer_enabled;
BYTE value;
int strobe;
void (*set_busy_func)(unsigned int b);

int set_up_enabled(int val, void *param)
{
    (void)param;
    int on = val ? 1 : 0;
    // The flag rises only after the driver has opened, so it also stands for "driver open", and
    // setting 1 again while on does not open it twice.
    if (on && !userport_printer_enabled) {
        if (driver_select_open(kUserportSlot, kUserportSecondary) >= 0) {
            userport_printer_enabled = 1;
        }
    } else if (!on && userport_printer_enabled) {
        driver_select_close(kUserportSlot, kUserportSecondary);
        userport_printer_enabled = 0;
    }
    return 0;
}

const resource_int_t resources_int[] = {
    { "PrinterUserport", 0, RES_EVENT_STRICT, (resource_value_t)0, &userport_printer_enabled,
      set_up_enabled, nullptr },
    RESOURCE_INT_LIST_END
};

const cmdline_option_t cmdline_options[] = {
    { "-pruser", SET_RESOURCE, 0, nullptr, nullptr, "PrinterUserport", (resource_value_t)1, 0,
      0, 0, 0, nullptr, "Enable the userport printer emulation" },
    { "+pruser", SET_RESOURCE, 0, nullptr, nullptr, "PrinterUserport", (resource_value_t)0, 0,
      0, 0, 0, nullptr, "Disable the userport printer emulation" },
    CMDLINE_LIST_END
};

} // namespace

void printer_userport_write_data(BYTE b)
{
    value = b;
}

void printer_userport_write_strobe(int s)
{
    // With strobe writes of 1, 0, 0 the byte prints once, at the first 0. The stored level starts
    // at 0, so a first write of 0 prints nothing.
    if (userport_printer_enabled && strobe != 0 && s == 0) {
        driver_select_putc(kUserportSlot, kUserportSecondary, value);
        if (set_busy_func != nullptr) {
            set_busy_func(1);
            set_busy_func(0);
        }
    }
    // The level is recorded even while the printer is off, so a fall that happened before enabling
    // is not taken for an edge later.
    strobe = s;
}

int interface_userport_init_resources(void)
{
    return resources_register_int(resources_int);
}

int interface_userport_init_cmdline_options(void)
{
    return cmdline_register_options(cmdline_options);
}

void interface_userport_init(void (*set_busy)(unsigned int b))
{
    set_busy_func = set_busy;
}

void interface_userport_shutdown(void)
{
    if (userport_printer_enabled) {
        driver_select_close(kUserportSlot, kUserportSecondary);
    }
}
