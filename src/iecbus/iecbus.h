/*
 * iecbus.h - the serial bus lines as the C64's CIA 2 and the true drives
 * drive and read them.
 */
#ifndef VIZO_IECBUS_H
#define VIZO_IECBUS_H

#include "types.h"

/* On the lines a 1 bit is high (released), 0 pulled low. */
typedef struct iecbus_s {
    BYTE drv_bus[16];  /* per unit: bit 7 DATA, bit 6 CLK let through */
    BYTE drv_data[16]; /* per unit 8-11: the drive's inverted port output */
    BYTE drv_port;     /* what the drives read: bit 7 ATN, bit 2 CLK, bit 0 DATA */
    BYTE cpu_bus;      /* the computer's outputs: bit 7 DATA, bit 6 CLK, bit 4 ATN */
    BYTE cpu_port;     /* what the computer reads: bit 7 DATA, bit 6 CLK */
    BYTE iec_fast_1541;
} iecbus_t;

#define IECBUS_STATUS_TRUEDRIVE 0
#define IECBUS_STATUS_DRIVETYPE 1
#define IECBUS_STATUS_IECDEVICE 2
#define IECBUS_STATUS_VIRTUALDEVICES 3

extern iecbus_t iecbus;
extern void (*iecbus_update_ports)(void);

/* Input lines for CIA 2 port A: CLK in bit 6, DATA in bit 7. */
extern BYTE iecbus_callback_read(CLOCK clk);
/* The inverted port A output: ATN bit 3, CLK bit 4, DATA bit 5. */
extern void iecbus_callback_write(BYTE data, CLOCK clk);
/* Restore the outputs from a snapshot without signalling an ATN edge. */
extern void iecbus_cpu_undump(BYTE data);

iecbus_t *iecbus_drive_port(void);
void iec_drive_write(BYTE data, unsigned int dnr);
BYTE iec_drive_read(unsigned int dnr);
void iec_update_ports(void);
void iec_update_ports_embedded(void);
void iec_fast_drive_write(BYTE data, unsigned int dnr);
void iec_fast_drive_direction(int direction, unsigned int dnr);
void c64fastiec_init(void);
void c64iec_init(void);
void iecbus_init(void);
BYTE iecbus_device_read(void);
int iecbus_device_write(unsigned int unit, BYTE data);
int iec_available_busses(void);
/* The IEEE-488 cartridge adds the IEEE-488 bus (mask 2). */
void iecbus_ieee488_attached(int on);
void iecbus_status_set(unsigned int type, unsigned int unit, unsigned int enable);
/* The routine pair serving the computer: 0 nobody, 1 unit 8, 2 unit 9, 3 any other. */
int iecbus_configuration_get(void);

#endif
