/*
 * interface-serial.cc - the serial-bus printers on units 4 and 5 as devices
 * of the bus device table.
 */
#include "cmdline.h"
#include "log.h"
#include "printerdrv/printer-parts.h"
#include "resources.h"
#include "serial/serial.h"

namespace {

// Configured device type per printer, indexed by slot: slot 0 is unit 4, slot 1 is unit 5.
// set_printer_enabled admits only 0 to 2.
int printer_enabled[2];
// True between a successful driver open and the matching close. There is one flag per printer, not
// per secondary address, so a close on one secondary ends the open state for the whole printer.
bool inuse[2];
log_t interface_serial_log = LOG_PLAIN;

// Any unit other than 5 maps to slot 0, so callers must first rule out units that are not
// printers.
unsigned int slot_of_unit(unsigned int unit)
{
    return unit == 5 ? 1 : 0;
}

// A second open reports success without reaching the driver, even if it names a different
// secondary address.
int open_printer(unsigned int prnr, unsigned int secondary)
{
    if (inuse[prnr]) {
        log_message(interface_serial_log, "Open printer #%i while still open - ignoring.",
                    prnr + 4);
        return 0;
    }
    if (driver_select_open(prnr, secondary) < 0) {
        log_message(interface_serial_log, "Couldn't open device #%i.", prnr + 4);
        return -1;
    }
    // Set only after the driver has accepted the open, so a failed open leaves the slot closed and
    // the next write tries again.
    inuse[prnr] = true;
    return 0;
}

// Data may arrive without a preceding open; the printer is then opened on the same secondary. If
// that fails, the byte is not sent and the caller gets the negative result.
int write_printer(unsigned int prnr, BYTE b, unsigned int secondary)
{
    if (!inuse[prnr]) {
        log_message(interface_serial_log, "Auto-opening printer #%i.", prnr + 4);
        int r = open_printer(prnr, secondary);
        if (r < 0) {
            return r;
        }
    }
    return driver_select_putc(prnr, secondary, b);
}

int flush_printer(unsigned int prnr, unsigned int secondary)
{
    if (!inuse[prnr]) {
        log_message(interface_serial_log, "Flush printer #%i while being closed - ignoring.",
                    prnr + 4);
        return 0;
    }
    return driver_select_flush(prnr, secondary);
}

int close_printer(unsigned int prnr, unsigned int secondary)
{
    if (!inuse[prnr]) {
        log_message(interface_serial_log, "Close printer #%i while being closed - ignoring.",
                    prnr + 4);
        return 0;
    }
    driver_select_close(prnr, secondary);
    inuse[prnr] = false;
    return 0;
}

// The bus callbacks carry no slot number, so it is fixed at compile time: each instantiation
// supplies plain static functions bound to one printer.
template <unsigned int Prnr>
struct serial_device {
    static int open(struct vdrive_s *, const BYTE *, unsigned int, unsigned int secondary,
                    struct cbmdos_cmd_parse_s *)
    {
        return open_printer(Prnr, secondary);
    }
    static int put(struct vdrive_s *, BYTE b, unsigned int secondary)
    {
        return write_printer(Prnr, b, secondary);
    }
    static int get(struct vdrive_s *, BYTE *b, unsigned int)
    {
        (void)b;
        // Reading yields no data: *b stays untouched and the result is the same on every call.
        return 0x80;
    }
    static void flush(struct vdrive_s *, unsigned int secondary)
    {
        flush_printer(Prnr, secondary);
    }
    static int close(struct vdrive_s *, unsigned int secondary)
    {
        return close_printer(Prnr, secondary);
    }
};

// Registers the callbacks for one slot. A slot above 1 skips registration, keeps r at -1 and ends
// in the error path.
int interface_serial_attach(unsigned int prnr)
{
    int r = -1;
    if (prnr < 2) {
        // The slot starts out closed, so the first open or write after attaching goes through to
        // the driver.
        inuse[prnr] = false;
        if (prnr == 0) {
            using d = serial_device<0>;
            r = machine_bus_device_attach(4, "Printer #4 device", d::get, d::put, d::open,
                                          d::close, d::flush, nullptr);
        } else {
            using d = serial_device<1>;
            r = machine_bus_device_attach(5, "Printer #5 device", d::get, d::put, d::open,
                                          d::close, d::flush, nullptr);
        }
    }
    if (r < 0) {
        log_error(interface_serial_log, "Cannot attach serial printer #%u.", prnr + 4);
        return -1;
    }
    return 0;
}

int interface_serial_detach(unsigned int prnr)
{
    if (inuse[prnr]) {
        // Flushing has to come before closing, because flush_printer ignores a slot whose in-use
        // flag is already cleared.
        flush_printer(prnr, 0);
        close_printer(prnr, 0);
    }
    machine_bus_device_detach(prnr + 4);
    return 0;
}

// Resource setter; param carries the slot number itself, not a pointer to it. The bus device is
// attached or detached only when the value moves to or from 1, so setting 1 twice does not attach
// twice.
int set_printer_enabled(int value, void *param)
{
    auto prnr = (unsigned int)(uintptr_t)param;
    // The unsigned cast lets one comparison reject negatives too: -1 becomes a huge value above 2.
    if ((unsigned int)value > 2) {
        return -1;
    }
    if (printer_enabled[prnr] == 1 && value != 1) {
        if (interface_serial_detach(prnr) < 0) {
            return -1;
        }
    }
    if (printer_enabled[prnr] != 1 && value == 1) {
        if (interface_serial_attach(prnr) < 0) {
            return -1;
        }
    }
    // Stored last, so a failed attach or detach leaves the old setting in place.
    printer_enabled[prnr] = value;
    return 0;
}

// The last field of each entry is the slot passed to set_printer_enabled as param: 0 for unit 4, 1
// for unit 5.
const resource_int_t resources_int[] = {
    { "Printer4", 0, RES_EVENT_STRICT, (resource_value_t)0, &printer_enabled[0],
      set_printer_enabled, (void *)0 },
    { "Printer5", 0, RES_EVENT_STRICT, (resource_value_t)0, &printer_enabled[1],
      set_printer_enabled, (void *)1 },
    RESOURCE_INT_LIST_END
};

const cmdline_option_t cmdline_options[] = {
    { "-device4", SET_RESOURCE, 1, nullptr, nullptr, "Printer4", nullptr, 0, 0, 0, 0, "<type>",
      "Set device type for device #4 (0: NONE, 1: FS, 2: REAL)" },
    { "-device5", SET_RESOURCE, 1, nullptr, nullptr, "Printer5", nullptr, 0, 0, 0, 0, "<type>",
      "Set device type for device #5 (0: NONE, 1: FS, 2: REAL)" },
    CMDLINE_LIST_END
};

} // namespace

int interface_serial_init_resources(void)
{
    return resources_register_int(resources_int);
}

int interface_serial_init_cmdline_options(void)
{
    return cmdline_register_options(cmdline_options);
}

void interface_serial_init(void)
{
    interface_serial_log = log_open("Serial Interface");
}

// A failure on one printer does not stop the other from being attached; the result is -1 if either
// failed.
int interface_serial_late_init(void)
{
    int r = 0;
    for (unsigned int prnr = 0; prnr < 2; prnr++) {
        if (printer_enabled[prnr] != 0 && interface_serial_attach(prnr) < 0) {
            r = -1;
        }
    }
    return r;
}

// Closes a printer by unit number, for example 5 becomes slot 1. Other units are ignored and still
// return 0.
int interface_serial_close(unsigned int unit)
{
    if (unit == 4 || unit == 5) {
        close_printer(slot_of_unit(unit), 0);
    }
    return 0;
}

// Detaching also flushes and closes a printer that is still open, so no separate close is needed
// beforehand.
void interface_serial_shutdown(void)
{
    for (unsigned int prnr = 0; prnr < 2; prnr++) {
        if (printer_enabled[prnr] != 0) {
            interface_serial_detach(prnr);
        }
    }
}
