/*
 * riot2d.cc - RIOT 2 of the old IEEE drives at $0280: handshake, LEDs and
 * the device-number jumpers.
 *
 * PA0 ATN acknowledge, PA1 NDAC out, PA2 NRFD out, PA3 EOI out, PA4 DAV
 * out, PA5 EOI in, PA6 DAV in, PA7 ATN in (1 while asserted; its edges
 * reach the edge detector).  PB0-PB2 jumpers (slot 0: 001, else 000), PB3
 * LED of drive 1 (dual drives), PB4 LED of drive 0, PB5 error LED, PB6
 * NDAC in, PB7 NRFD in.  The interrupt output is the drive CPU's IRQ.
 */
#include "drive/ieee/ieee.h"

#include "core/riotcore.h"
#include "drive/drive.h"
#include "drive/ieee/parallel.h"
#include "drivecpu.h"
#include "interrupt.h"
#include "lib.h"

namespace {

// Maps the second RIOT's ports onto the shared parallel bus lines and the drive LEDs. Writes reach
// put_port_a and put_leds through callbacks that riot2_setup_context installs, while reads combine
// the live bus state with the latched output bits. r_atn_active links the two directions:
// riot2_set_atn stores the ATN level there, and set_handshake mixes it with port A to derive NRFD
// and NDAC. riot2_setup_context must run before riot2_init, which passes the name built there to
// the interrupt allocator.
struct driveriot2_context_t {
    unsigned int number;
    drive_t *drive;
    int r_atn_active;
    int int_num;
};

drive_context_t *drv_of(riot_context_t *riot)
{
    return static_cast<drive_context_t *>(riot->context);
}

driveriot2_context_t *priv(riot_context_t *riot)
{
    return static_cast<driveriot2_context_t *>(riot->prv);
}

/* NRFD and NDAC from the port A value and ATN (a = 1 asserted). */
void set_handshake(riot_context_t *riot, BYTE pa)
{
    drivefunc_context_s *f = drv_of(riot)->func;
    int a = priv(riot)->r_atn_active;
    // A mismatch between PA0 and ATN asserts NRFD, and so does a low PA2. With pa = 0x04, ATN
    // going from 0 to 1 asserts NRFD without any port write.
    f->parallel_set_nrfd(((pa & 0x01) ^ a) || !(pa & 0x04));
    // PA1 asserts NDAC when high, the opposite sense to PA2. With PA0 and PA1 both low, ATN alone
    // asserts it.
    f->parallel_set_ndac((pa & 0x02) || (!(pa & 0x03) && a));
}

void put_port_a(riot_context_t *riot, BYTE pa)
{
    drivefunc_context_s *f = drv_of(riot)->func;
    set_handshake(riot, pa);
    f->parallel_set_eoi(!(pa & 0x08));
    f->parallel_set_dav(!(pa & 0x10));
}

void put_leds(riot_context_t *riot, BYTE pb)
{
    drive_context_t *drv = drv_of(riot);
    drv->drive->led_status = ((pb >> 4) & 1) | ((pb >> 4) & 2);
    if (drv->mynumber == 0 && drive_check_dual(drv->drive->type) && drive_context[1] != nullptr) {
        // One port serves both units of a dual drive: the error bit is shared and the activity bit
        // differs. For pb = 0x28 drive 0 gets status 2 and drive 1 gets 3.
        drive_context[1]->drive->led_status = ((pb >> 4) & 2) | ((pb >> 3) & 1);
    }
}

void undump_pra(riot_context_t *riot, BYTE byte)
{
    put_port_a(riot, byte);
}

void store_pra(riot_context_t *riot, BYTE byte)
{
    put_port_a(riot, byte);
}

void store_prb(riot_context_t *riot, BYTE byte)
{
    put_leds(riot, byte);
}

void undump_prb(riot_context_t *riot, BYTE byte)
{
    put_leds(riot, byte);
    drive_t *d = drv_of(riot)->drive;
    CLOCK now = *d->clk;
    if (d->led_status & 1) {
        d->led_active_ticks += now - d->led_last_change_clk;
    }
    d->led_last_change_clk = now;
}

BYTE read_pra(riot_context_t *riot)
{
    BYTE in = 0x1f | (parallel_atn ? 0x80 : 0) | (parallel_dav ? 0 : 0x40) | (parallel_eoi ? 0 : 0x20);
    // Bits set in riot_io[1] come from the latch, the rest from the pins. With only ATN asserted,
    // riot_io[1] = 0x1f and riot_io[0] = 0x04, in is 0xff and the result 0xe4.
    return (BYTE)((in & ~riot->riot_io[1]) | (riot->riot_io[0] & riot->riot_io[1]));
}

BYTE read_prb(riot_context_t *riot)
{
    BYTE in = 0x38 | (parallel_nrfd ? 0 : 0x80) | (parallel_ndac ? 0 : 0x40)
              | (priv(riot)->number == 0 ? 0x01 : 0);
    return (BYTE)((in & ~riot->riot_io[3]) | (riot->riot_io[2] & riot->riot_io[3]));
}

void reset(riot_context_t *riot)
{
    drive_context_t *drv = drv_of(riot);
    priv(riot)->r_atn_active = 0;
    drv->func->parallel_set_dav(0);
    drv->func->parallel_set_eoi(0);
    // Needs r_atn_active cleared first, or the old ATN level would still enter the handshake.
    set_handshake(riot, riot->old_pa);
    drv->drive->led_status = 3;
}

void set_irq(riot_context_t *riot, int value, CLOCK clk)
{
    interrupt_set_irq(drv_of(riot)->cpu->int_status, priv(riot)->int_num, value ? IK_IRQ : 0, clk);
}

void restore_irq(riot_context_t *riot, int value)
{
    interrupt_restore_irq(drv_of(riot)->cpu->int_status, priv(riot)->int_num, value ? IK_IRQ : 0);
}

} // namespace

void riot2_setup_context(drive_context_t *drv)
{
    riot_context_t *riot = static_cast<riot_context_t *>(lib_calloc(1, sizeof(riot_context_t)));
    drv->riot2 = riot;
    driveriot2_context_t *p = static_cast<driveriot2_context_t *>(lib_calloc(1, sizeof(driveriot2_context_t)));
    p->number = (unsigned int)drv->mynumber;
    p->drive = drv->drive;
    // Stays -1 until riot2_init obtains a real number, so no interrupt may be raised before that.
    p->int_num = -1;
    riot->prv = p;
    riotcore_setup_context(riot);
    riot->myname = lib_msprintf("RIOT2D%d", drv->mynumber);
    riot->context = drv;
    riot->clk_ptr = drv->clk_ptr;
    riot->rmw_flag = &drv->cpu->rmw_flag;
    riot->undump_pra = undump_pra;
    riot->undump_prb = undump_prb;
    riot->store_pra = store_pra;
    riot->store_prb = store_prb;
    riot->read_pra = read_pra;
    riot->read_prb = read_prb;
    riot->reset = reset;
    riot->set_irq = set_irq;
    riot->restore_irq = restore_irq;
}

void riot2_init(drive_context_t *drv)
{
    riot_context_t *riot = drv->riot2;
    priv(riot)->int_num = interrupt_cpu_status_int_new(drv->cpu->int_status, riot->myname);
    riotcore_init(riot, drv->cpu->alarm_context, drv->cpu->clk_guard, drv->mynumber);
}

BYTE riot2_read(drive_context_t *drv, WORD addr)
{
    return riotcore_read(drv->riot2, addr);
}

void riot2_store(drive_context_t *drv, WORD addr, BYTE value)
{
    riotcore_store(drv->riot2, addr, value);
}

int riot2_atn_active(drive_context_t *drv)
{
    return priv(drv->riot2)->r_atn_active;
}

void riot2_set_atn(riot_context_t *riot, int state)
{
    drive_context_t *drv = drv_of(riot);
    if (!drive_check_old(drv->drive->type)) {
        return;
    }
    state = state ? 1 : 0;
    if (priv(riot)->r_atn_active != state) {
        riotcore_signal(riot, 0, state);
    }
    // The new level must be stored before set_handshake, which reads it. The handshake is
    // recomputed from the unchanged port value because NRFD and NDAC depend on ATN as well.
    priv(riot)->r_atn_active = state;
    riot1_set_pardata(drv->riot1);
    set_handshake(riot, riot->old_pa);
}
