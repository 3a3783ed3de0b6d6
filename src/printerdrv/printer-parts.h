/*
 * printer-parts.h - the layers of a printer slot: driver and output
 * registries and the entry points of each driver, output and interface.
 */
#ifndef VIZO_PRINTER_PARTS_H
#define VIZO_PRINTER_PARTS_H

#include "palette.h"
#include "types.h"

#define PRINTER_SLOTS 3

typedef struct driver_select_s {
    const char *drv_name;
    int (*drv_open)(unsigned int prnr, unsigned int secondary);
    void (*drv_close)(unsigned int prnr, unsigned int secondary);
    int (*drv_putc)(unsigned int prnr, unsigned int secondary, BYTE b);
    int (*drv_getc)(unsigned int prnr, unsigned int secondary, BYTE *b);
    int (*drv_flush)(unsigned int prnr, unsigned int secondary);
    int (*drv_formfeed)(unsigned int prnr);
} driver_select_t;

typedef struct output_parameter_s {
    unsigned int maxcol;
    unsigned int maxrow;
    unsigned int dpi_x;
    unsigned int dpi_y;
    palette_t *palette;
} output_parameter_t;

typedef struct output_select_s {
    const char *output_name;
    int (*output_open)(unsigned int prnr, output_parameter_t *output_parameter);
    void (*output_close)(unsigned int prnr);
    int (*output_putc)(unsigned int prnr, BYTE b);
    int (*output_getc)(unsigned int prnr, BYTE *b);
    int (*output_flush)(unsigned int prnr);
} output_select_t;

/* Driver registry and the slots' drivers. */
void driver_select_register(const driver_select_t *select);
int driver_select_init_resources(void);
int driver_select_init_cmdline_options(void);
void driver_select_init(void);
void driver_select_shutdown(void);
void driver_select_shutdown_resources(void);
int driver_select_open(unsigned int prnr, unsigned int secondary);
void driver_select_close(unsigned int prnr, unsigned int secondary);
int driver_select_putc(unsigned int prnr, unsigned int secondary, BYTE b);
int driver_select_getc(unsigned int prnr, unsigned int secondary, BYTE *b);
int driver_select_flush(unsigned int prnr, unsigned int secondary);
int driver_select_formfeed(unsigned int prnr);
/* A slot's open job ends on its current driver and output (true when one
   was open); resume opens it again on the slot's new choice. */
bool driver_select_suspend(unsigned int prnr);
void driver_select_resume(unsigned int prnr);

/* Output registry and the slots' outputs. */
void output_select_register(const output_select_t *select);
int output_select_init_resources(void);
int output_select_init_cmdline_options(void);
void output_select_shutdown(void);
void output_select_shutdown_resources(void);
int output_select_open(unsigned int prnr, output_parameter_t *output_parameter);
void output_select_close(unsigned int prnr);
int output_select_putc(unsigned int prnr, BYTE b);
int output_select_getc(unsigned int prnr, BYTE *b);
int output_select_flush(unsigned int prnr);
/* Is the slot's output open (opened through output_select_open, not yet closed)? */
int output_select_is_open(unsigned int prnr);

/* Outputs. */
int output_text_init_resources(void);
int output_text_init_cmdline_options(void);
void output_text_init(void);
void output_text_reset(void);
void output_text_shutdown_resources(void);
int output_graphics_init_resources(void);
int output_graphics_init_cmdline_options(void);
void output_graphics_init(void);
void output_graphics_reset(void);
void output_graphics_shutdown(void);

/* Drivers. */
int drv_ascii_init_resources(void);
void drv_ascii_init(void);
int drv_mps803_init_resources(void);
int drv_mps803_init(void);
void drv_mps803_shutdown(void);
palette_t *drv_mps803_palette(void);
int drv_nl10_init_resources(void);
int drv_nl10_init(void);
void drv_nl10_reset(void);
void drv_nl10_shutdown(void);

/* Interfaces. */
int interface_serial_init_resources(void);
int interface_serial_init_cmdline_options(void);
void interface_serial_init(void);
int interface_serial_late_init(void);
int interface_serial_close(unsigned int unit);
void interface_serial_shutdown(void);
int interface_userport_init_resources(void);
int interface_userport_init_cmdline_options(void);
void interface_userport_init(void (*set_busy)(unsigned int b));
/* Closes the user-port printer's driver; the setting keeps its value. */
void interface_userport_shutdown(void);

#endif
