/*
 * drivevia.cc - the drive VIAs' shared callback slots.
 */
#include "drive/drivevia.h"

#include "drivecpu.h"
#include "interrupt.h"

// Routes a VIA's interrupt output to the IRQ of the drive CPU that owns it, found through the
// context pointer stored in the VIA, and supplies do-nothing callbacks for unwired lines.
static drive_context_t *drv_of(via_context_t *via)
{
    return static_cast<drive_context_t *>(via->context);
}

void drivevia_set_int(via_context_t *via, unsigned int int_num, int value, CLOCK clk)
{
    interrupt_set_irq(drv_of(via)->cpu->int_status, (int)int_num, value, clk);
}

void drivevia_restore_int(via_context_t *via, unsigned int int_num, int value)
{
    interrupt_restore_irq(drv_of(via)->cpu->int_status, (int)int_num, value);
}

void drivevia_no_byte(via_context_t *via, BYTE byte)
{
    (void)via;
    (void)byte;
}

void drivevia_no_line(via_context_t *via, int state)
{
    (void)via;
    (void)state;
}

BYTE drivevia_store_pcr(via_context_t *via, BYTE byte, WORD addr)
{
    (void)via;
    (void)addr;
    // The returned byte is the PCR value to use, so it must not be dropped.
    return byte;
}
