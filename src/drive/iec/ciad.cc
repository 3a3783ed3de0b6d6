/*
 * ciad.cc - the 6526 CIAs of the 1570/1571 (fast serial, parallel cable
 * port) and of the 1581 (serial bus, LED, side and device number).
 *
 * 1581 port A: PA0 side, PA3-PA4 device number jumpers, PA6 LED, PA7 disk
 * change. Port B: PB0 DATA in, PB1 DATA out, PB2 CLK in, PB3 CLK out, PB4 ATN
 * acknowledge, PB5 fast serial direction, PB6 write protect, PB7 ATN in;
 * FLAG the ATN edge.
 */
#include "parallel/parallel-cable.h"
#include "core/ciacore.h"
#include "diskimage/diskimage.h"
#include "drive/drive.h"
#include "drive/iec/iecdrive.h"
#include "drive/iec/wd1770.h"
#include "drivecpu.h"
#include "iecbus/iecbus.h"
#include "interrupt.h"
#include "lib.h"

namespace {

// Connects the CIA core to the drive by callbacks for ports, interrupts and serial output. new_cia
// fills the common slots with defaults, and the two setup functions then replace those whose lines
// are wired on their model. The init functions attach a finished context to the drive CPU's
// alarms, interrupts and clock guard, so setup has to come first. Register accesses enter through
// the functions at the end and are passed on to the core.
drive_context_t *drv_of(cia_context_t *cia)
{
    return static_cast<drive_context_t *>(cia->context);
}

void none_pa_pb(cia_context_t *cia, CLOCK clk, BYTE byte) { (void)cia; (void)clk; (void)byte; }
void none_cia(cia_context_t *cia) { (void)cia; }
void none_pulse(cia_context_t *cia, CLOCK clk) { (void)cia; (void)clk; }

void set_int_clk(cia_context_t *cia, int value, CLOCK clk)
{
    interrupt_set_irq(drv_of(cia)->cpu->int_status, (int)cia->int_num, value, clk);
}

void restore_int(cia_context_t *cia, int value)
{
    interrupt_restore_irq(drv_of(cia)->cpu->int_status, (int)cia->int_num, value);
}

/* Fast serial output: no partner in this machine. */
void store_sdr(cia_context_t *cia, BYTE byte)
{
    iec_fast_drive_write(byte, (unsigned int)drv_of(cia)->mynumber);
}

// Output bits come from the port register, input bits from outside. With direction 0x0f, register
// 0x05 and input 0xff the result is 0xf5.
BYTE port_value(cia_context_t *cia, int pr, int ddr, BYTE input)
{
    return (BYTE)((input & ~cia->c_cia[ddr]) | (cia->c_cia[pr] & cia->c_cia[ddr]));
}

/* 1570/1571: port A is free; port B is the standard parallel cable
   (without it inputs read 1 and nothing is sent). */
BYTE read_1571_pa(cia_context_t *cia)
{
    return port_value(cia, CIA_PRA, CIA_DDRA, 0xff);
}

// Only the value 1 counts; any other cable setting is treated here as no cable.
bool standard_cable(cia_context_t *cia)
{
    return drv_of(cia)->drive->parallel_cable == 1;
}

BYTE read_1571_pb(cia_context_t *cia)
{
    return port_value(cia, CIA_PRB, CIA_DDRB, standard_cable(cia) ? parallel_cable_drive_read(1) : 0xff);
}

void store_1571_pb(cia_context_t *cia, CLOCK clk, BYTE byte)
{
    (void)clk;
    if (standard_cable(cia)) {
        parallel_cable_drive_write(byte, 0, (unsigned int)drv_of(cia)->mynumber);
    }
}

void pulse_1571_pc(cia_context_t *cia, CLOCK clk)
{
    (void)clk;
    if (standard_cable(cia)) {
        // The middle argument tells the two uses apart: 2 for the handshake pulse, 0 for a data
        // byte.
        parallel_cable_drive_write(0, 2, (unsigned int)drv_of(cia)->mynumber);
    }
}

// On-time is added up at each call while the LED was lit: lit at clock 1000 and called at 1500
// adds 500 ticks. The sum must be taken before the change time is overwritten.
void led_set(drive_t *drive, int on)
{
    if (drive->led_status) {
        drive->led_active_ticks += *drive->clk - drive->led_last_change_clk;
    }
    drive->led_status = on;
    drive->led_last_change_clk = *drive->clk;
}

void store_1581_pa(cia_context_t *cia, CLOCK clk, BYTE byte)
{
    (void)clk;
    drive_context_t *drv = drv_of(cia);
    wd1770[drv->mynumber].side = byte & 1;
    led_set(drv->drive, (byte & 0x40) ? 1 : 0);
}

// Sets the status directly, without led_set, so a restored port value adds no on-time.
void undump_1581_pa(cia_context_t *cia, CLOCK clk, BYTE byte)
{
    (void)clk;
    drv_of(cia)->drive->led_status = (byte & 0x40) ? 1 : 0;
}

BYTE read_1581_pa(cia_context_t *cia)
{
    drive_context_t *drv = drv_of(cia);
    // The slot number lands on the jumper bits PA3-PA4: slot 2 gives 0x10. PA7 is active low, so a
    // disk change reads as 0.
    BYTE input = (BYTE)(((unsigned int)drv->mynumber << 3) | (wd1770_disk_change(drv) ? 0 : 0x80));
    return port_value(cia, CIA_PRA, CIA_DDRA, input);
}

void store_1581_pb(cia_context_t *cia, CLOCK clk, BYTE byte)
{
    (void)clk;
    drive_context_t *drv = drv_of(cia);
    // The bus routine takes the port value inverted, as a 1 in the register pulls the line low.
    iec_drive_write((BYTE)~byte, (unsigned int)drv->mynumber);
    iec_fast_drive_direction(byte & 0x20, (unsigned int)drv->mynumber);
}

BYTE read_1581_pb(cia_context_t *cia)
{
    drive_context_t *drv = drv_of(cia);
    // 0x1a keeps the output bits PB1, PB3 and PB4 as last written. The inputs PB0, PB2 and PB7
    // come from the bus and are inverted by 0x85, so a line that is 1 in drv_port reads as 0.
    BYTE v = (BYTE)(((cia->c_cia[CIA_PRB] & 0x1a) | iecbus.drv_port) ^ 0x85);
    /* Write protect: the slot's flag, or that of the D81 in the controller. */
    const wd1770_t *w = &wd1770[drv->mynumber];
    bool protect = drv->drive->read_only || (w->image != nullptr && w->image->read_only);
    // PB6 is active low: 0 means protected.
    v = (BYTE)((v & ~0x40) | (protect ? 0 : 0x40));
    return v;
}

void reset_1581(cia_context_t *cia)
{
    // The LED counts as lit from reset until port A is written.
    drv_of(cia)->drive->led_status = 1;
}

// Returns a heap context with a heap name; the caller stores it in the drive context. drv->cpu
// must already exist, since the address of its rmw_flag is taken.
cia_context_t *new_cia(drive_context_t *drv, const char *fmt)
{
    cia_context_t *cia = static_cast<cia_context_t *>(lib_calloc(1, sizeof(cia_context_t)));
    cia->context = drv;
    cia->clk_ptr = drv->clk_ptr;
    cia->rmw_flag = &drv->cpu->rmw_flag;
    ciacore_setup_context(cia);
    cia->myname = lib_msprintf(fmt, drv->mynumber);
    cia->irq_line = IK_IRQ;
    cia->todticks = 100000;
    cia->debugFlag = 0;
    // The two port read callbacks get no default here, so each setup function has to assign them.
    cia->undump_ciapa = none_pa_pb;
    cia->undump_ciapb = none_pa_pb;
    cia->store_ciapa = none_pa_pb;
    cia->store_ciapb = none_pa_pb;
    cia->store_sdr = store_sdr;
    cia->read_ciaicr = none_cia;
    cia->read_sdr = none_cia;
    cia->cia_set_int_clk = set_int_clk;
    cia->cia_restore_int = restore_int;
    cia->do_reset_cia = none_cia;
    cia->pulse_ciapc = none_pulse;
    return cia;
}

} // namespace

void cia1571_setup_context(drive_context_t *drv)
{
    cia_context_t *cia = new_cia(drv, "CIA1571D%d");
    cia->read_ciapa = read_1571_pa;
    cia->read_ciapb = read_1571_pb;
    cia->store_ciapb = store_1571_pb;
    // Restoring a snapshot sends the port value to the cable just as a store does.
    cia->undump_ciapb = store_1571_pb;
    cia->pulse_ciapc = pulse_1571_pc;
    drv->cia1571 = cia;
}

void cia1581_setup_context(drive_context_t *drv)
{
    cia_context_t *cia = new_cia(drv, "CIA1581D%d");
    cia->undump_ciapa = undump_1581_pa;
    cia->store_ciapa = store_1581_pa;
    cia->store_ciapb = store_1581_pb;
    cia->read_ciapa = read_1581_pa;
    cia->read_ciapb = read_1581_pb;
    cia->do_reset_cia = reset_1581;
    drv->cia1581 = cia;
}

// Works on the context made by cia1571_setup_context, which must have run before.
void cia1571_init(drive_context_t *drv)
{
    ciacore_init(drv->cia1571, drv->cpu->alarm_context, drv->cpu->int_status, drv->cpu->clk_guard);
}

void cia1581_init(drive_context_t *drv)
{
    ciacore_init(drv->cia1581, drv->cpu->alarm_context, drv->cpu->int_status, drv->cpu->clk_guard);
}

BYTE cia1571_read(drive_context_t *drv, WORD addr) { return ciacore_read(drv->cia1571, addr); }
BYTE cia1571_peek(drive_context_t *drv, WORD addr) { return ciacore_peek(drv->cia1571, addr); }
void cia1571_store(drive_context_t *drv, WORD addr, BYTE value) { ciacore_store(drv->cia1571, addr, value); }
BYTE cia1581_read(drive_context_t *drv, WORD addr) { return ciacore_read(drv->cia1581, addr); }
BYTE cia1581_peek(drive_context_t *drv, WORD addr) { return ciacore_peek(drv->cia1581, addr); }
void cia1581_store(drive_context_t *drv, WORD addr, BYTE value) { ciacore_store(drv->cia1581, addr, value); }
