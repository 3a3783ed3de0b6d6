/*
 * drv-ascii.cc - the "ascii" printer driver: every byte goes to the output
 * unchanged.
 */
#include "log.h"
#include "printerdrv/printer-parts.h"

namespace {

// Adapts the driver interface to the output_select calls, handing over bytes as they come.
// drv_ascii_init_resources gives these functions to the registry, which then calls them by slot
// number; the secondary address plays no part in any of them.
int drv_ascii_open(unsigned int prnr, unsigned int secondary)
{
    (void)secondary;
    output_parameter_t p = { 480, 594, 100, 100, drv_mps803_palette() };
    return output_select_open(prnr, &p);
}

void drv_ascii_close(unsigned int prnr, unsigned int secondary)
{
    (void)secondary;
    output_select_close(prnr);
}

int drv_ascii_putc(unsigned int prnr, unsigned int secondary, BYTE b)
{
    (void)secondary;
    // A negative result becomes -1 and anything else 0, so the caller sees just these two values.
    return output_select_putc(prnr, b) < 0 ? -1 : 0;
}

int drv_ascii_getc(unsigned int prnr, unsigned int secondary, BYTE *b)
{
    (void)secondary;
    return output_select_getc(prnr, b);
}

int drv_ascii_flush(unsigned int prnr, unsigned int secondary)
{
    (void)secondary;
    return output_select_flush(prnr);
}

int drv_ascii_formfeed(unsigned int prnr)
{
    (void)prnr;
    return 0;
}

} // namespace

int drv_ascii_init_resources(void)
{
    static const driver_select_t ascii = { "ascii", drv_ascii_open, drv_ascii_close,
                                           drv_ascii_putc, drv_ascii_getc, drv_ascii_flush,
                                           drv_ascii_formfeed };
    driver_select_register(&ascii);
    return 0;
}

void drv_ascii_init(void)
{
    log_open("Drv-Ascii");
}
