/*
 * output-select.cc - the registry of printer outputs and each slot's choice.
 */
#include <cstring>
#include <list>

#include "cmdline.h"
#include "lib.h"
#include "printerdrv/printer-parts.h"
#include "resources.h"
#include "util.h"

namespace {

// Keeps the list of registered outputs and passes each slot's calls to the one chosen by name.
// Choosing copies the list entry into the slot, and open, close, read, write and flush go through
// that copy's function pointers. An output has to be registered before its name can be chosen.
// Clearing the list at shutdown leaves the slots' copies usable.
std::list<output_select_t> outputs;
output_select_t output_device[PRINTER_SLOTS];
char *output_device_name[PRINTER_SLOTS];
bool out_is_open[PRINTER_SLOTS];

int set_output_device(const char *name, void *param)
{
    auto prnr = (unsigned int)(uintptr_t)param;
    for (const output_select_t &o : outputs) {
        if (name == nullptr || std::strcmp(o.output_name, name) != 0) {
            continue;
        }
        // A job is interrupted only when the output really changes. The suspend must run while the
        // old entry is still in place, so the job ends on the old output, and the resume only
        // after the new entry is stored.
        bool reopen = false;
        if (output_device[prnr].output_name != nullptr
            && std::strcmp(output_device[prnr].output_name, name) != 0) {
            reopen = driver_select_suspend(prnr);
        }
        util_string_set(&output_device_name[prnr], name);
        output_device[prnr] = o;
        if (reopen) {
            driver_select_resume(prnr);
        }
        return 0;
    }
    // A null or unregistered name is refused and the slot keeps the output it had.
    return -1;
}

// The last field carries the slot number to the setter and has to match the index of the name
// variable in the same entry.
const resource_string_t resources_string[] = {
    { "Printer4Output", "text", RES_EVENT_NO, nullptr, &output_device_name[0],
      set_output_device, (void *)0 },
    { "Printer5Output", "text", RES_EVENT_NO, nullptr, &output_device_name[1],
      set_output_device, (void *)1 },
    { "PrinterUserportOutput", "text", RES_EVENT_NO, nullptr, &output_device_name[2],
      set_output_device, (void *)2 },
    RESOURCE_STRING_LIST_END
};

const cmdline_option_t cmdline_options[] = {
    { "-pr4output", SET_RESOURCE, 1, nullptr, nullptr, "Printer4Output", nullptr, 0, 0, 0, 0,
      "<name>", "Specify name of output device for device #4" },
    { "-pr5output", SET_RESOURCE, 1, nullptr, nullptr, "Printer5Output", nullptr, 0, 0, 0, 0,
      "<name>", "Specify name of output device for device #5" },
    { "-pruseroutput", SET_RESOURCE, 1, nullptr, nullptr, "PrinterUserportOutput", nullptr, 0,
      0, 0, 0, "<name>", "Specify name of output device for the userport printer" },
    CMDLINE_LIST_END
};

} // namespace

void output_select_register(const output_select_t *select)
{
    // The structure is copied, but its name string is not, so the string has to outlive the
    // registry and the slots' copies.
    outputs.push_back(*select);
}

int output_select_init_resources(void)
{
    return resources_register_string(resources_string);
}

int output_select_init_cmdline_options(void)
{
    return cmdline_register_options(cmdline_options);
}

void output_select_shutdown(void)
{
    outputs.clear();
}

void output_select_shutdown_resources(void)
{
    for (char *&name : output_device_name) {
        lib_free(name);
        name = nullptr;
    }
}

int output_select_open(unsigned int prnr, output_parameter_t *output_parameter)
{
    // The array starts zeroed, so a slot with no output chosen yet has null pointers and its open
    // fails here.
    if (output_device[prnr].output_open == nullptr) {
        return -1;
    }
    int r = output_device[prnr].output_open(prnr, output_parameter);
    // A result of 0 or more counts as open; a failed open also clears a flag left from before.
    out_is_open[prnr] = r >= 0;
    return r;
}

void output_select_close(unsigned int prnr)
{
    if (output_device[prnr].output_close != nullptr) {
        output_device[prnr].output_close(prnr);
    }
    out_is_open[prnr] = false;
}

int output_select_putc(unsigned int prnr, BYTE b)
{
    if (output_device[prnr].output_putc == nullptr) {
        return -1;
    }
    return output_device[prnr].output_putc(prnr, b);
}

int output_select_getc(unsigned int prnr, BYTE *b)
{
    if (output_device[prnr].output_getc == nullptr) {
        return -1;
    }
    return output_device[prnr].output_getc(prnr, b);
}

int output_select_flush(unsigned int prnr)
{
    if (output_device[prnr].output_flush == nullptr) {
        return -1;
    }
    return output_device[prnr].output_flush(prnr);
}

int output_select_is_open(unsigned int prnr)
{
    return out_is_open[prnr] ? 1 : 0;
}
