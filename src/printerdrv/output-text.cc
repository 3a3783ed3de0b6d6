/*
 * output-text.cc - the "text" output: bytes go to one of three host files
 * shared by all slots.
 *
 * A device file is shared by the slots that print to it and closed when
 * the last of them closes. Within one run the first open of a device
 * creates or truncates its file and later opens append, so one print job
 * after another lands in one file. Names are plain paths: a name beginning
 * with "|" is a file of that name, no program is run.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "arch/unix/gp2x/ui.h"
#include "cmdline.h"
#include "lib.h"
#include "printerdrv/printer-parts.h"
#include "resources.h"
#include "util.h"

namespace {

// Writes printer bytes to host files, keeping a user count per device and a record of which device
// each slot has opened. Opening reads the slot's device setting and stores the number; the later
// calls of that job work from the stored number, so changing the setting during a job does not
// move it to another file. The file pointer is set as long as at least one slot uses the device. A
// flag per device chooses between truncating and appending when the file is next opened.
constexpr int kDevices = 3;

char *PrinterDev[kDevices];
FILE *output_fd[kDevices];
int users[kDevices];
bool written_this_run[kDevices];
int printer_device[PRINTER_SLOTS];
// -1 marks a slot that is not open. The explicit start values matter because 0 is a valid device
// number.
int slot_open_dev[PRINTER_SLOTS] = { -1, -1, -1 };

int set_printer_dev(const char *name, void *param)
{
    auto dev = (int)(uintptr_t)param;
    // A different name clears the flag, so the next fopen of this device truncates, while setting
    // the same name again keeps appending. The comparison has to come before the old string is
    // replaced below.
    if (PrinterDev[dev] == nullptr || name == nullptr || std::strcmp(PrinterDev[dev], name) != 0) {
        written_this_run[dev] = false;
    }
    util_string_set(&PrinterDev[dev], name);
    return 0;
}

int set_printer_device(int value, void *param)
{
    auto prnr = (unsigned int)(uintptr_t)param;
    // Values outside 0 to 2 are refused, not clamped, and the old choice stays, so the number can
    // index the device arrays.
    if (value < 0 || value >= kDevices) {
        return -1;
    }
    printer_device[prnr] = value;
    return 0;
}

int output_text_open(unsigned int prnr, output_parameter_t *output_parameter)
{
    (void)output_parameter;
    int dev = printer_device[prnr];
    if (dev < 0 || dev >= kDevices || PrinterDev[dev] == nullptr || PrinterDev[dev][0] == 0) {
        return -1;
    }
    // A slot that is already open is not counted again. Otherwise one slot would hold two users
    // and its single close would leave the file open.
    if (slot_open_dev[prnr] >= 0) {
        return 0;
    }
    if (output_fd[dev] == nullptr) {
        // The first job opens with "w+" and empties the file; a second job after the close opens
        // with "a+" and adds to the end. A slot joining a file that is already open uses the
        // existing pointer instead.
        output_fd[dev] = std::fopen(PrinterDev[dev], written_this_run[dev] ? "a+" : "w+");
        if (output_fd[dev] == nullptr) {
            ui_error("Cannot open printer file %s: %s.", PrinterDev[dev], std::strerror(errno));
            return -1;
        }
        // Set only after fopen succeeds, so a failed first attempt does not make the next one
        // append to contents from an earlier run.
        written_this_run[dev] = true;
    }
    users[dev]++;
    slot_open_dev[prnr] = dev;
    return 0;
}

void output_text_close(unsigned int prnr)
{
    int dev = slot_open_dev[prnr];
    if (dev < 0) {
        return;
    }
    slot_open_dev[prnr] = -1;
    // With slots 0 and 1 both on device 0 the count is 2. The first close brings it to 1 and the
    // file stays open; the second brings it to 0 and closes it.
    if (--users[dev] <= 0 && output_fd[dev] != nullptr) {
        // Closing writes out whatever stdio still buffers, so an error such as a full disk may
        // show up only here.
        if (std::fclose(output_fd[dev]) != 0) {
            ui_error("Cannot write printer file %s: %s.", PrinterDev[dev], std::strerror(errno));
        }
        output_fd[dev] = nullptr;
        users[dev] = 0;
    }
}

FILE *slot_file(unsigned int prnr)
{
    int dev = slot_open_dev[prnr];
    // A closed slot yields null, which the put, get and flush functions turn into -1.
    return dev < 0 ? nullptr : output_fd[dev];
}

int output_text_putc(unsigned int prnr, BYTE b)
{
    FILE *f = slot_file(prnr);
    if (f == nullptr) {
        return -1;
    }
    if (std::fputc(b, f) == EOF) {
        ui_error("Cannot write printer file %s: %s.", PrinterDev[slot_open_dev[prnr]],
                 std::strerror(errno));
        return -1;
    }
    return 0;
}

int output_text_getc(unsigned int prnr, BYTE *b)
{
    FILE *f = slot_file(prnr);
    if (f == nullptr) {
        return -1;
    }
    // The result stays an int so that a data byte of 255 can be told from EOF. At the end of the
    // file the caller's byte becomes 255 too, and only the return value of -1 tells the two apart.
    int c = std::fgetc(f);
    *b = (BYTE)c;
    return c == EOF ? -1 : 0;
}

int output_text_flush(unsigned int prnr)
{
    FILE *f = slot_file(prnr);
    if (f == nullptr) {
        return -1;
    }
    // Bytes accepted by fputc may still sit in the stdio buffer, so a write error can first appear
    // at this call.
    if (std::fflush(f) != 0) {
        ui_error("Cannot write printer file %s: %s.", PrinterDev[slot_open_dev[prnr]],
                 std::strerror(errno));
        return -1;
    }
    return 0;
}

const resource_string_t resources_string[] = {
    { "PrinterTextDevice1", "print.dump", RES_EVENT_NO, nullptr, &PrinterDev[0],
      set_printer_dev, (void *)0 },
    { "PrinterTextDevice2", "|lpr", RES_EVENT_NO, nullptr, &PrinterDev[1], set_printer_dev,
      (void *)1 },
    { "PrinterTextDevice3", "|zanfo -F PS|lpr", RES_EVENT_NO, nullptr, &PrinterDev[2],
      set_printer_dev, (void *)2 },
    RESOURCE_STRING_LIST_END
};

const resource_int_t resources_int[] = {
    { "Printer4TextDevice", 0, RES_EVENT_NO, nullptr, &printer_device[0], set_printer_device,
      (void *)0 },
    { "Printer5TextDevice", 0, RES_EVENT_NO, nullptr, &printer_device[1], set_printer_device,
      (void *)1 },
    { "PrinterUserportTextDevice", 0, RES_EVENT_NO, nullptr, &printer_device[2],
      set_printer_device, (void *)2 },
    RESOURCE_INT_LIST_END
};

#define TXTDEV_HELP "Specify name of printer text device or dump file"
const cmdline_option_t cmdline_options[] = {
    { "-prtxtdev1", SET_RESOURCE, 1, nullptr, nullptr, "PrinterTextDevice1", nullptr, 0, 0, 0,
      0, "<name>", TXTDEV_HELP },
    { "-prtxtdev2", SET_RESOURCE, 1, nullptr, nullptr, "PrinterTextDevice2", nullptr, 0, 0, 0,
      0, "<name>", TXTDEV_HELP },
    { "-prtxtdev3", SET_RESOURCE, 1, nullptr, nullptr, "PrinterTextDevice3", nullptr, 0, 0, 0,
      0, "<name>", TXTDEV_HELP },
    { "-pr4txtdev", SET_RESOURCE, 1, nullptr, nullptr, "Printer4TextDevice", nullptr, 0, 0, 0,
      0, "<0-2>", "Specify printer text output device for IEC printer #4" },
    { "-pr5txtdev", SET_RESOURCE, 1, nullptr, nullptr, "Printer5TextDevice", nullptr, 0, 0, 0,
      0, "<0-2>", "Specify printer text output device for IEC printer #5" },
    { "-prusertxtdev", SET_RESOURCE, 1, nullptr, nullptr, "PrinterUserportTextDevice", nullptr,
      0, 0, 0, 0, "<0-2>", "Specify printer text output device for userport printer" },
    CMDLINE_LIST_END
};

} // namespace

int output_text_init_resources(void)
{
    static const output_select_t text = { "text", output_text_open, output_text_close,
                                          output_text_putc, output_text_getc,
                                          output_text_flush };
    output_select_register(&text);
    if (resources_register_string(resources_string) < 0) {
        return -1;
    }
    return resources_register_int(resources_int);
}

int output_text_init_cmdline_options(void)
{
    return cmdline_register_options(cmdline_options);
}

void output_text_init(void)
{
}

void output_text_reset(void)
{
}

void output_text_shutdown_resources(void)
{
    // Files are closed here whatever their user count, which covers slots that were never closed.
    // Setting the slot records to -1 afterwards makes later puts fail and later closes do nothing.
    for (int i = 0; i < kDevices; i++) {
        if (output_fd[i] != nullptr) {
            std::fclose(output_fd[i]);
            output_fd[i] = nullptr;
        }
        users[i] = 0;
        lib_free(PrinterDev[i]);
        PrinterDev[i] = nullptr;
    }
    for (int &d : slot_open_dev) {
        d = -1;
    }
}
