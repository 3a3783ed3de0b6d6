/*
 * Temporary stand-in for the serial bus until the bus model exists: no
 * device is connected, CLK and DATA in read back the computer's outputs.
 */
#include "iecbus/iecbus.h"

static BYTE iec_out;

BYTE iecbus_callback_read(CLOCK clk)
{
    (void)clk;
    BYTE v = 0;
    if (!(iec_out & 0x10)) {
        v |= 0x40;
    }
    if (!(iec_out & 0x20)) {
        v |= 0x80;
    }
    return v;
}

void iecbus_callback_write(BYTE data, CLOCK clk)
{
    (void)clk;
    iec_out = data;
}

void iecbus_cpu_undump(BYTE data)
{
    iec_out = data;
}

/* The machine's forwarder to the bus status; nothing to tell without a bus model. */
void machine_bus_status_virtualdevices_set(unsigned int enable)
{
    (void)enable;
}
