/*
 * driver-select.cc - the registry of printer drivers and each slot's choice.
 *
 * A slot whose driver is changed while a channel is open finishes the job
 * on the old driver (flush, form feed, close, output closed) and goes on
 * with the new one opened on the same secondary address.
 */
#include <cstring>
#include <list>
#include <string>

#include "cmdline.h"
#include "lib.h"
#include "log.h"
#include "printerdrv/printer-parts.h"
#include "resources.h"
#include "util.h"

namespace {

// Keeps a list of registered printer drivers and a copy of the chosen one for each slot, and
// passes open, close, byte and page calls to the function pointers in that copy. Drivers must be
// registered before the resource setter can find them by name. The arrays share the slot number as
// index; drv_is_open and drv_secondary remember the channel, so that a driver change can suspend
// the job on the old driver and resume it on the new one.
std::list<driver_select_t> drivers;
driver_select_t printer_driver[PRINTER_SLOTS];
char *printer_driver_name[PRINTER_SLOTS];
bool drv_is_open[PRINTER_SLOTS];
unsigned int drv_secondary[PRINTER_SLOTS];
log_t driver_select_log = LOG_PLAIN;

// The pointer leads into the list. Later registrations leave it valid, but the clear() in
// driver_select_shutdown does not, so the caller copies the entry and does not keep the pointer. A
// null name finds nothing.
const driver_select_t *find_driver(const char *name)
{
    for (const driver_select_t &d : drivers) {
        if (name != nullptr && std::strcmp(d.drv_name, name) == 0) {
            return &d;
        }
    }
    return nullptr;
}

// An unknown or null name returns -1 before anything changes, so the slot keeps its driver. param
// is the slot number cast to a pointer in the resource table.
int set_printer_driver(const char *name, void *param)
{
    auto prnr = (unsigned int)(uintptr_t)param;
    const driver_select_t *d = find_driver(name);
    if (d == nullptr) {
        return -1;
    }
    bool reopen = false;
    if (drv_is_open[prnr] && printer_driver[prnr].drv_name != nullptr
        && std::strcmp(printer_driver[prnr].drv_name, d->drv_name) != 0) {
        // The suspend must run while printer_driver still holds the old entry, because flush, form
        // feed and close go through it. Choosing the current driver again skips this and leaves
        // the open job alone.
        reopen = true;
        driver_select_suspend(prnr);
    }
    util_string_set(&printer_driver_name[prnr], name);
    printer_driver[prnr] = *d;
    if (reopen) {
        driver_select_resume(prnr);
    }
    return 0;
}

const resource_string_t resources_string[] = {
    { "Printer4Driver", "ascii", RES_EVENT_NO, nullptr, &printer_driver_name[0],
      set_printer_driver, (void *)0 },
    { "Printer5Driver", "ascii", RES_EVENT_NO, nullptr, &printer_driver_name[1],
      set_printer_driver, (void *)1 },
    { "PrinterUserportDriver", "ascii", RES_EVENT_NO, nullptr, &printer_driver_name[2],
      set_printer_driver, (void *)2 },
    RESOURCE_STRING_LIST_END
};

const cmdline_option_t cmdline_options[] = {
    { "-pr4drv", SET_RESOURCE, 1, nullptr, nullptr, "Printer4Driver", nullptr, 0, 0, 0, 0,
      "<name>", "Specify name of printer driver for device #4" },
    { "-pr5drv", SET_RESOURCE, 1, nullptr, nullptr, "Printer5Driver", nullptr, 0, 0, 0, 0,
      "<name>", "Specify name of printer driver for device #5" },
    { "-pruserdrv", SET_RESOURCE, 1, nullptr, nullptr, "PrinterUserportDriver", nullptr, 0, 0,
      0, 0, "<name>", "Specify name of printer driver for the userport printer" },
    CMDLINE_LIST_END
};

} // namespace

void driver_select_register(const driver_select_t *select)
{
    drivers.push_back(*select);
}

int driver_select_init_resources(void)
{
    return resources_register_string(resources_string);
}

int driver_select_init_cmdline_options(void)
{
    return cmdline_register_options(cmdline_options);
}

void driver_select_init(void)
{
    driver_select_log = log_open("Driver Select");
}

void driver_select_shutdown(void)
{
    drivers.clear();
    // An empty entry has null function pointers, which the calls below test for: open and putc
    // then return -1 and close skips the driver.
    for (driver_select_t &d : printer_driver) {
        d = driver_select_t{};
    }
}

void driver_select_shutdown_resources(void)
{
    for (char *&name : printer_driver_name) {
        lib_free(name);
        name = nullptr;
    }
}

int driver_select_open(unsigned int prnr, unsigned int secondary)
{
    if (printer_driver[prnr].drv_open == nullptr) {
        return -1;
    }
    int r = printer_driver[prnr].drv_open(prnr, secondary);
    // The address is recorded only on success, since driver_select_resume reopens with it.
    if (r >= 0) {
        drv_is_open[prnr] = true;
        drv_secondary[prnr] = secondary;
    }
    return r;
}

void driver_select_close(unsigned int prnr, unsigned int secondary)
{
    if (printer_driver[prnr].drv_close != nullptr) {
        printer_driver[prnr].drv_close(prnr, secondary);
    }
    drv_is_open[prnr] = false;
}

int driver_select_putc(unsigned int prnr, unsigned int secondary, BYTE b)
{
    if (printer_driver[prnr].drv_putc == nullptr) {
        return -1;
    }
    return printer_driver[prnr].drv_putc(prnr, secondary, b);
}

int driver_select_getc(unsigned int prnr, unsigned int secondary, BYTE *b)
{
    if (printer_driver[prnr].drv_getc == nullptr) {
        return -1;
    }
    return printer_driver[prnr].drv_getc(prnr, secondary, b);
}

int driver_select_flush(unsigned int prnr, unsigned int secondary)
{
    if (printer_driver[prnr].drv_flush == nullptr) {
        return -1;
    }
    return printer_driver[prnr].drv_flush(prnr, secondary);
}

int driver_select_formfeed(unsigned int prnr)
{
    if (printer_driver[prnr].drv_formfeed == nullptr) {
        return -1;
    }
    return printer_driver[prnr].drv_formfeed(prnr);
}

bool driver_select_suspend(unsigned int prnr)
{
    if (!drv_is_open[prnr]) {
        return false;
    }
    unsigned int sa = drv_secondary[prnr];
    driver_select_flush(prnr, sa);
    driver_select_formfeed(prnr);
    driver_select_close(prnr, sa);
    // A driver's close may leave the output open, as the NL-10 one does, so the output is closed
    // here if needed.
    if (output_select_is_open(prnr)) {
        output_select_close(prnr);
    }
    // driver_select_close has just cleared the flag. Setting it again marks the channel as still
    // wanted until driver_select_resume runs.
    drv_is_open[prnr] = true;
    return true;
}

void driver_select_resume(unsigned int prnr)
{
    // Cleared first, so that a failed reopen leaves the slot marked closed; a successful
    // driver_select_open sets it again.
    drv_is_open[prnr] = false;
    if (driver_select_open(prnr, drv_secondary[prnr]) < 0) {
        log_error(driver_select_log, "Couldn't reopen printer slot %u.", prnr);
    }
}
