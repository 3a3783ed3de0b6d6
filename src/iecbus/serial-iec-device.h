/*
 * serial-iec-device.h - the bit-level IEC device engine: units with their
 * "IECDevice" setting on answer on the serial bus lines, bit by bit, from
 * the device table (virtual drive, host directory, printers) instead of
 * through the kernal traps.  Each unit is a state machine run whenever the
 * computer reads or writes the bus; waits are microseconds turned into
 * main-CPU cycles.
 */
#ifndef VIZO_IECBUS_SERIAL_IEC_DEVICE_H
#define VIZO_IECBUS_SERIAL_IEC_DEVICE_H

#include "types.h"

typedef struct serial_iec_device_state_s {
    BYTE enabled;
    BYTE byte;
    BYTE state;
    BYTE flags;     /* bit 7 under ATN, bit 6 listening, bit 5 talking */
    BYTE primary;
    BYTE secondary;
    BYTE secondary_prev;
    BYTE st[16];
    CLOCK timeout;
} serial_iec_device_state_t;

extern serial_iec_device_state_t serial_iec_device_state[16];
extern int iec_device_enabled[16];

void serial_iec_device_exec(CLOCK clk);
int set_iec_device_enable(int enable, unsigned int unit);
void serial_iec_device_enable(unsigned int unit);
void serial_iec_device_disable(unsigned int unit);
void serial_iec_device_init(void);
void serial_iec_device_reset(void);
void serial_iec_device_set_machine_parameter(long cycles_per_sec);
/* Cycles for a wait of us microseconds. */
CLOCK serial_iec_device_cycles(double us);
int serial_iec_device_resources_init(void);
int serial_iec_device_cmdline_options_init(void);

#endif
