/*
 * via1d1541.cc - VIA 1 of the 1541 family at $1800: the serial bus.
 *
 * PB0 DATA in, PB1 DATA out, PB2 CLK in, PB3 CLK out, PB4 ATN acknowledge,
 * PB5-PB6 device number jumpers, PB7 ATN in; CA1 the ATN edge.
 * Port A of the 1541: the standard parallel cable; without it inputs
 * read 1. Port A of the 1570/1571: PA0 track-0 sensor, PA1 fast serial
 * direction, PA2 side, PA5 1/2 MHz, PA7 byte ready (active low).
 */
#include "drive/iec/iecdrive.h"

#include "core/viacore.h"
#include "drive/drive.h"
#include "drive/drivevia.h"
#include "drive/rotation.h"
#include "drivecpu.h"
#include "iecbus/iecbus.h"
#include "interrupt.h"
#include "lib.h"
#include "parallel/parallel-cable.h"

// Connects the generic VIA core to the serial bus, the parallel cable and the 1571 control lines.
// The access functions hand each register access to the core, and the port handlers installed at
// set-up do the drive's part, reaching it through the context pointer. Store handlers for the bus
// and the 1571 lines act on changes against the old port value, undump handlers rebuild outside
// state from a restored byte, and read handlers merge live inputs with the output latch. Set-up
// must come before init.
static drive_context_t *drv_of(via_context_t *via)
{
    return static_cast<drive_context_t *>(via->context);
}

static void set_lines(via_context_t *via, BYTE byte)
{
    drive_context_t *drv = drv_of(via);
    // The bus code takes the complement of the port byte: 0x02 is passed on as 0xfd.
    iec_drive_write((BYTE)~byte, (unsigned int)drv->mynumber);
}

static bool is_1571_family(const drive_t *d)
{
    return d->type == DRIVE_TYPE_1570 || d->type == DRIVE_TYPE_1571 || d->type == DRIVE_TYPE_1571CR;
}

static void rotate_if_reading(drive_t *d)
{
    // Both flags must be set; with the motor off or byte ready disabled the rotation is not
    // advanced here.
    if (d->byte_ready_active == (BRA_BYTE_READY | BRA_MOTOR_ON)) {
        rotation_rotate_disk(d);
    }
}

void glue1571_side_set(unsigned int side, drive_t *drive)
{
    // Rotation and write-back come first, while side and half track still name the old surface.
    // After the assignments below, pending GCR data would be taken for data of the new one.
    rotate_if_reading(drive);
    drive_gcr_data_writeback(drive);
    drive->side = side;
    int h = drive->current_half_track;
    // Half tracks above 70 lie on side 1 and are brought back to their side 0 number before the
    // new offset is added: 36 going to side 1 becomes 106, and 106 going to side 0 becomes 36.
    if (h > 70) {
        h -= 70;
    }
    drive_set_half_track(h + 70 * (int)side, drive);
}

/* A restore sets the speed and the side only: the head position and the
   rotation come back with the drive's own module. */
static bool standard_cable(via_context_t *via)
{
    const drive_t *d = drv_of(via)->drive;
    return !is_1571_family(d) && d->parallel_cable == 1;
}

/* Register 1 with CA2 in pulse mode hands the computer a handshake. */
static int cable_handshake(via_context_t *via, WORD addr)
{
    return (addr == 1 && (via->via[VIA_PCR] & 0x0e) == 0x0a) ? 1 : 0;
}

static void undump_pra(via_context_t *via, BYTE byte)
{
    drive_context_t *drv = drv_of(via);
    drive_t *d = drv->drive;
    if (standard_cable(via)) {
        // Handshake 0, so that restoring the port value does not signal a new byte to the
        // computer.
        parallel_cable_drive_write(byte, 0, (unsigned int)drv->mynumber);
    }
    if (is_1571_family(d)) {
        // Bit 5 sets the rotation speed and the clock together: 0x24 gives speed 1, clock
        // frequency 2 and side 1.
        rotation_init((byte & 0x20) ? 1 : 0, d->mynumber);
        d->clock_frequency = (byte & 0x20) ? 2 : 1;
        drivesync_factor(drv);
        d->side = (byte >> 2) & 1;
    }
}

static void store_pra(via_context_t *via, BYTE byte, BYTE oldpa, WORD addr)
{
    (void)addr;
    drive_context_t *drv = drv_of(via);
    if (standard_cable(via)) {
        // Sent even when the byte equals the old one, because the handshake itself tells the
        // computer that a byte was written.
        parallel_cable_drive_write(byte, cable_handshake(via, addr), (unsigned int)drv->mynumber);
    }
    if (!is_1571_family(drv->drive)) {
        return;
    }
    // With oldpa 0x00 and byte 0x24 this is 0x24: speed and side are handled, the fast serial
    // direction is left alone. Rewriting the same value therefore causes no track write-back and
    // no head positioning.
    BYTE changed = (BYTE)(byte ^ oldpa);
    if (changed & 0x20) {
        drivesync_set_1571(byte & 0x20, drv);
    }
    if (changed & 0x04) {
        glue1571_side_set((byte >> 2) & 1, drv->drive);
    }
    if (changed & 0x02) {
        iec_fast_drive_direction(byte & 0x02, (unsigned int)drv->mynumber);
    }
}

static BYTE read_pra(via_context_t *via, WORD addr)
{
    if (standard_cable(via)) {
        return parallel_cable_drive_read(cable_handshake(via, addr));
    }
    drive_t *d = drv_of(via)->drive;
    BYTE input = 0xff;
    if (is_1571_family(d)) {
        // Bit 7 is taken from byte_ready_level, so the rotation has to be brought up to the
        // present before the level is sampled.
        rotate_if_reading(d);
        input = (BYTE)((d->byte_ready_level ? 0 : 0x80) | (d->current_half_track == 2 ? 0 : 0x01));
    }
    return (BYTE)((input & ~via->via[VIA_DDRA]) | (via->via[VIA_DDRA] & via->via[VIA_PRA]));
}

static void undump_prb(via_context_t *via, BYTE byte)
{
    set_lines(via, byte);
}

static void store_prb(via_context_t *via, BYTE byte, BYTE oldpb, WORD addr)
{
    (void)addr;
    if (byte == oldpb) {
        return;
    }
    set_lines(via, byte);
}

static BYTE read_prb(via_context_t *via)
{
    drive_context_t *drv = drv_of(via);
    // The XOR inverts the three line inputs, bits 0, 2 and 7. Drive 1 with drv_port 0x85 and no
    // output bits set gives 0x20: all three inputs read 0 and the jumper bits hold the drive
    // number 1.
    BYTE v = (BYTE)(((unsigned int)drv->mynumber << 5)
                    | (((via->via[VIA_PRB] & 0x1a) | iecbus.drv_port) ^ 0x85));
    return (BYTE)((v & ~via->via[VIA_DDRB]) | (via->via[VIA_PRB] & via->via[VIA_DDRB]));
}

void via1d1541_setup_context(drive_context_t *drv)
{
    via_context_t *via = static_cast<via_context_t *>(lib_calloc(1, sizeof(via_context_t)));
    drv->via1d1541 = via;
    via->prv = lib_calloc(1, sizeof(int));
    via->context = drv;
    // The core gets pointers, so it follows the running clock and the CPU's flag; drv->clk_ptr and
    // drv->cpu must be set before this function runs.
    via->clk_ptr = drv->clk_ptr;
    via->rmw_flag = &drv->cpu->rmw_flag;
    via->myname = lib_msprintf("1541Drive%dVia1", drv->mynumber);
    via->my_module_name = lib_msprintf("1541VIA1D%d", drv->mynumber);
    viacore_setup_context(via);
    via->my_module_name_alt1 = lib_msprintf("VIA1D%d", drv->mynumber);
    via->my_module_name_alt2 = lib_stralloc("VIA1D1541");
    via->irq_line = IK_IRQ;
    via->undump_pra = undump_pra;
    via->undump_prb = undump_prb;
    via->undump_pcr = drivevia_no_byte;
    via->undump_acr = drivevia_no_byte;
    via->store_pra = store_pra;
    via->store_prb = store_prb;
    via->store_pcr = drivevia_store_pcr;
    via->store_acr = drivevia_no_byte;
    via->store_sr = drivevia_no_byte;
    via->store_t2l = drivevia_no_byte;
    via->read_pra = read_pra;
    via->read_prb = read_prb;
    via->set_int = drivevia_set_int;
    via->restore_int = drivevia_restore_int;
    via->set_ca2 = drivevia_no_line;
    via->set_cb2 = drivevia_no_line;
    via->reset = nullptr;
}

void via1d1541_init(drive_context_t *drv)
{
    viacore_init(drv->via1d1541, drv->cpu->alarm_context, drv->cpu->int_status, drv->cpu->clk_guard);
}

BYTE via1d1541_read(drive_context_t *drv, WORD addr)
{
    return viacore_read(drv->via1d1541, addr);
}

BYTE via1d1541_peek(drive_context_t *drv, WORD addr)
{
    return viacore_peek(drv->via1d1541, addr);
}

void via1d1541_store(drive_context_t *drv, WORD addr, BYTE value)
{
    viacore_store(drv->via1d1541, addr, value);
}
