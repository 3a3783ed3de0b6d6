/*
 * via2d.cc - VIA 2 at $1C00: the drive mechanics.
 *
 * PA0-PA7 the byte to and from the head; PB0-PB1 stepper phase, PB2 spindle
 * motor, PB3 LED, PB4 write protect (in), PB5-PB6 bit-rate zone, PB7 SYNC
 * (in, low on a mark); CA2 byte-ready enable, CB2 read (1) / write (0).
 */
#include "drive/iec/iecdrive.h"

#include "core/viacore.h"
#include "drive/drive.h"
#include "drive/drivevia.h"
#include "drive/rotation.h"
#include "drivecpu.h"
#include "interrupt.h"
#include "lib.h"

// Connects the generic VIA core to the drive mechanics: head data, stepper, motor, LED, bit-rate
// zone and read/write mode. The handlers installed at set-up turn port and PCR values into fields
// of drive_t and calls to the rotation code. Rotation is worked out on demand, so handlers that
// sample or replace head data first bring the disk up to the present. byte_ready_active combines
// the motor bit from port B with the byte-ready enable from the PCR, and both must be set for the
// disk to count as spinning.
static drive_context_t *drv_of(via_context_t *via)
{
    return static_cast<drive_context_t *>(via->context);
}

static inline bool spinning(const drive_t *d)
{
    return d->byte_ready_active == (BRA_BYTE_READY | BRA_MOTOR_ON);
}

static void undump_pra(via_context_t *via, BYTE byte) { (void)via; (void)byte; }

static void store_pra(via_context_t *via, BYTE byte, BYTE oldpa, WORD addr)
{
    (void)oldpa; (void)addr;
    drive_t *d = drv_of(via)->drive;
    if (spinning(d)) {
        // Bits that passed the head before this store must still use the old write value, so the
        // rotation catches up before the value is replaced.
        rotation_rotate_disk(d);
    }
    d->GCR_write_value = byte;
    // An access to the port acknowledges the byte, so the level drops until the next one is ready.
    d->byte_ready_level = 0;
}

static BYTE read_pra(via_context_t *via, WORD addr)
{
    (void)addr;
    drive_t *d = drv_of(via)->drive;
    // Must precede the merge below, which takes its input bits from GCR_read.
    rotation_byte_read(d);
    BYTE v = (BYTE)((d->GCR_read & ~via->via[VIA_DDRA]) | (via->via[VIA_DDRA] & via->via[VIA_PRA]));
    d->byte_ready_level = 0;
    return v;
}

static void undump_prb(via_context_t *via, BYTE byte)
{
    drive_t *d = drv_of(via)->drive;
    d->led_status = (byte & 8) ? 1 : 0;
    rotation_speed_zone_set((byte >> 5) & 3, d->mynumber);
    // BRA_MOTOR_ON serves as a mask on the port byte itself, so its value has to match the motor
    // bit of port B. The stepper bits are not replayed: a restore does not move the head.
    d->byte_ready_active = (d->byte_ready_active & ~BRA_MOTOR_ON) | (byte & BRA_MOTOR_ON);
}

static void store_prb(via_context_t *via, BYTE byte, BYTE oldpb, WORD addr)
{
    (void)addr;
    drive_t *d = drv_of(via)->drive;
    CLOCK now = *d->clk;
    // Lit time is added up at each store while the LED was on: lit with the last change at clock
    // 1000 and a store at 1500 adds 500 ticks, even if the LED stays on.
    if (d->led_status) {
        d->led_active_ticks += now - d->led_last_change_clk;
    }
    d->led_last_change_clk = now;
    d->led_status = (byte & 8) ? 1 : 0;

    // The head steps only if the new byte has the motor bit set; a phase change with the motor off
    // is ignored.
    if (((oldpb ^ byte) & 3) && (byte & 4)) {
        unsigned int newp = byte & 3;
        unsigned int oldp = oldpb & 3;
        // Phases count modulo 4. Going from phase 1 to 0 moves the head by -1, going from 3 to 0
        // moves it by +1, and a jump of two phases matches neither test and moves nothing.
        if (oldp == ((newp + 1) & 3)) {
            drive_move_head(-1, d);
        } else if (oldp == ((newp - 1) & 3)) {
            drive_move_head(1, d);
        }
    }
    if ((oldpb ^ byte) & 0x60) {
        rotation_speed_zone_set((byte >> 5) & 3, d->mynumber);
    }
    if ((oldpb ^ byte) & 4) {
        d->byte_ready_active = (d->byte_ready_active & ~BRA_MOTOR_ON) | (byte & BRA_MOTOR_ON);
    }
    d->byte_ready_level = 0;
}

static BYTE read_prb(via_context_t *via)
{
    drive_t *d = drv_of(via)->drive;
    // SYNC depends on what is under the head now, so the rotation catches up before it is sampled.
    if (spinning(d)) {
        rotation_rotate_disk(d);
    }
    BYTE in = (BYTE)(rotation_sync_found(d) | drive_writeprotect_sense(d));
    BYTE v = (BYTE)((via->via[VIA_PRB] & via->via[VIA_DDRB]) | (~via->via[VIA_DDRB] & in));
    d->byte_ready_level = 0;
    return v;
}

static void update_pcr(BYTE v, drive_t *d)
{
    // BRA_BYTE_READY likewise masks the PCR value directly, so it has to match the CA2 level bit
    // that the caller prepares.
    d->byte_ready_active = (d->byte_ready_active & ~BRA_BYTE_READY) | (v & BRA_BYTE_READY);
    d->read_write_mode = v & 0x20;
}

static BYTE store_pcr(via_context_t *via, BYTE byte, WORD addr)
{
    (void)addr;
    drive_t *d = drv_of(via)->drive;
    BYTE cur = via->via[VIA_PCR];
    if (byte == cur) {
        return byte;
    }
    BYTE v = byte;
    // Bits 1 and 5 give the line levels only when CA2 and CB2 are in manual output mode. In other
    // modes the lines count as high: a PCR of 0x00 is treated as 0x22, byte ready enabled and head
    // reading, while 0xcc stays as it is, with both lines low.
    if ((v & 0x0c) != 0x0c) {
        v |= 0x02;
    }
    if ((v & 0xc0) != 0xc0) {
        v |= 0x20;
    }
    update_pcr(v, d);
    if ((byte ^ cur) & 0x20) {
        if (spinning(d)) {
            rotation_rotate_disk(d);
        }
        rotation_change_mode(d->mynumber);
    }
    // The byte goes back as written; the adjusted levels in v are for the drive state only.
    return byte;
}

static void undump_pcr(via_context_t *via, BYTE byte)
{
    update_pcr(byte, drv_of(via)->drive);
}

static void via2_reset(via_context_t *via)
{
    drv_of(via)->drive->led_status = 1;
}

void via2d_setup_context(drive_context_t *drv)
{
    via_context_t *via = static_cast<via_context_t *>(lib_calloc(1, sizeof(via_context_t)));
    drv->via2 = via;
    via->prv = lib_calloc(1, sizeof(int));
    via->context = drv;
    via->clk_ptr = drv->clk_ptr;
    via->rmw_flag = &drv->cpu->rmw_flag;
    via->myname = lib_msprintf("Drive%dVia2", drv->mynumber);
    via->my_module_name = lib_msprintf("VIA2D%d", drv->mynumber);
    viacore_setup_context(via);
    via->irq_line = IK_IRQ;
    via->undump_pra = undump_pra;
    via->undump_prb = undump_prb;
    via->undump_pcr = undump_pcr;
    via->undump_acr = drivevia_no_byte;
    via->store_pra = store_pra;
    via->store_prb = store_prb;
    via->store_pcr = store_pcr;
    via->store_acr = drivevia_no_byte;
    via->store_sr = drivevia_no_byte;
    via->store_t2l = drivevia_no_byte;
    via->read_pra = read_pra;
    via->read_prb = read_prb;
    via->set_int = drivevia_set_int;
    via->restore_int = drivevia_restore_int;
    via->set_ca2 = drivevia_no_line;
    via->set_cb2 = drivevia_no_line;
    via->reset = via2_reset;
}

void via2d_init(drive_context_t *drv)
{
    viacore_init(drv->via2, drv->cpu->alarm_context, drv->cpu->int_status, drv->cpu->clk_guard);
}

BYTE via2d_read(drive_context_t *drv, WORD addr)
{
    return viacore_read(drv->via2, addr);
}

BYTE via2d_peek(drive_context_t *drv, WORD addr)
{
    return viacore_peek(drv->via2, addr);
}

void via2d_store(drive_context_t *drv, WORD addr, BYTE value)
{
    viacore_store(drv->via2, addr, value);
}
