/*
 * via1d2031.cc - VIA 1 of the 2031 at $1800: the IEEE-488 bus.
 *
 * PA0-PA7 the data lines (as on the bus, active low).  PB0 ATN acknowledge
 * (out), PB1 NRFD, PB2 NDAC, PB3 EOI, PB4 talk (1) / listen (0), PB6 DAV,
 * PB7 ATN in (1 while asserted); CA1 the ATN edge.  While CA2 is low PB1
 * reads 0 and PB0 the device-number jumper (unit 9: 1).
 *
 * The transceivers turn with PB4: a talker drives the data lines, EOI and
 * DAV and reads NRFD and NDAC; a listener drives NRFD and NDAC and reads
 * the data lines, DAV and EOI.  ATN acknowledge: while PB0 differs from
 * ATN the hardware holds NRFD and NDAC low, so the computer's ATN is
 * acknowledged before the DOS reacts.
 */
#include "drive/ieee/ieee.h"

#include "core/viacore.h"
#include "drive/drive.h"
#include "drive/drivevia.h"
#include "drive/ieee/parallel.h"
#include "drivecpu.h"
#include "interrupt.h"
#include "lib.h"

namespace {

struct drivevia1_context_t {
    unsigned int number;
    drive_t *drive;
    int parallel_id;
    int v_parieee_is_out;
    void *v_iecbus;
};

drive_context_t *drv_of(via_context_t *via)
{
    return static_cast<drive_context_t *>(via->context);
}

drivevia1_context_t *priv(via_context_t *via)
{
    return static_cast<drivevia1_context_t *>(via->prv);
}

drivefunc_context_s *lines(via_context_t *via)
{
    return drv_of(via)->func;
}

BYTE port_a_out(const via_context_t *via)
{
    return (BYTE)(via->via[VIA_PRA] | ~via->via[VIA_DDRA]);
}

int atn_state(void)
{
    return parallel_atn ? 1 : 0;
}

/* NRFD and NDAC from the port B value pb: the listener's own outputs, or
   the ATN acknowledge mismatch.  Order: the first of the two bits first. */
void set_handshake(via_context_t *via, BYTE pb, bool ndac_first)
{
    bool listening = !priv(via)->v_parieee_is_out;
    bool mismatch = (pb & 0x01) != atn_state();
    bool nrfd = (listening && !(pb & 0x02)) || mismatch;
    bool ndac = (listening && !(pb & 0x04)) || mismatch;
    drivefunc_context_s *f = lines(via);
    if (ndac_first) {
        f->parallel_set_ndac(ndac);
        f->parallel_set_nrfd(nrfd);
    } else {
        f->parallel_set_nrfd(nrfd);
        f->parallel_set_ndac(ndac);
    }
}

void put_port_b(via_context_t *via, BYTE pb, bool restore)
{
    int talk = (pb & 0x10) ? 1 : 0;
    priv(via)->v_parieee_is_out = talk;
    drivefunc_context_s *f = lines(via);
    f->parallel_set_bus(talk ? port_a_out(via) : 0xff);
    f->parallel_set_eoi(talk && !(pb & 0x08));
    f->parallel_set_dav(talk && !(pb & 0x40));
    set_handshake(via, pb, restore);
}

void put_port_a(via_context_t *via, BYTE pa)
{
    lines(via)->parallel_set_bus(priv(via)->v_parieee_is_out ? pa : 0xff);
}

void undump_pra(via_context_t *via, BYTE byte)
{
    put_port_a(via, byte);
}

void store_pra(via_context_t *via, BYTE byte, BYTE oldpa, WORD addr)
{
    (void)oldpa;
    (void)addr;
    put_port_a(via, byte);
}

BYTE read_pra(via_context_t *via, WORD addr)
{
    (void)addr;
    BYTE in = priv(via)->v_parieee_is_out ? 0xff : parallel_bus;
    return (BYTE)((in & ~via->via[VIA_DDRA]) | (via->via[VIA_PRA] & via->via[VIA_DDRA]));
}

void undump_prb(via_context_t *via, BYTE byte)
{
    put_port_b(via, byte, true);
}

void store_prb(via_context_t *via, BYTE byte, BYTE oldpb, WORD addr)
{
    (void)addr;
    if (byte == oldpb) {
        return;
    }
    put_port_b(via, byte, false);
}

BYTE read_prb(via_context_t *via)
{
    BYTE in = 0xff;
    if (priv(via)->v_parieee_is_out) {
        in = (BYTE)(in & ~((parallel_nrfd ? 0x02 : 0) | (parallel_ndac ? 0x04 : 0)));
    } else {
        in = (BYTE)(in & ~((parallel_dav ? 0x40 : 0) | (parallel_eoi ? 0x08 : 0)));
    }
    in = (BYTE)((in & 0x7f) | (parallel_atn ? 0x80 : 0));
    BYTE v = (BYTE)((in & ~via->via[VIA_DDRB]) | (via->via[VIA_PRB] & via->via[VIA_DDRB]));
    if (!via->ca2_state) {
        v = (BYTE)((v & 0xfc) | (priv(via)->number & 1));
    }
    return v;
}

void reset(via_context_t *via)
{
    drivefunc_context_s *f = lines(via);
    f->parallel_set_ndac(0);
    f->parallel_set_nrfd(0);
    f->parallel_set_dav(0);
    f->parallel_set_eoi(0);
    f->parallel_set_bus(0xff);
    priv(via)->v_parieee_is_out = 1;
}

} // namespace

void via1d2031_setup_context(drive_context_t *drv)
{
    via_context_t *via = static_cast<via_context_t *>(lib_calloc(1, sizeof(via_context_t)));
    drv->via1d2031 = via;
    drivevia1_context_t *p = static_cast<drivevia1_context_t *>(lib_calloc(1, sizeof(drivevia1_context_t)));
    p->number = (unsigned int)drv->mynumber;
    p->drive = drv->drive;
    p->parallel_id = drv->mynumber == 0 ? PARALLEL_DRV0 : PARALLEL_DRV1;
    p->v_parieee_is_out = 1;
    via->prv = p;
    via->context = drv;
    via->clk_ptr = drv->clk_ptr;
    via->rmw_flag = &drv->cpu->rmw_flag;
    via->myname = lib_msprintf("2031Drive%dVia1", drv->mynumber);
    via->my_module_name = lib_msprintf("2031VIA1D%d", drv->mynumber);
    viacore_setup_context(via);
    via->my_module_name_alt1 = lib_msprintf("VIA1D%d", drv->mynumber);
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
    via->reset = reset;
}

void via1d2031_init(drive_context_t *drv)
{
    viacore_init(drv->via1d2031, drv->cpu->alarm_context, drv->cpu->int_status, drv->cpu->clk_guard);
}

BYTE via1d2031_read(drive_context_t *drv, WORD addr)
{
    return viacore_read(drv->via1d2031, addr);
}

void via1d2031_store(drive_context_t *drv, WORD addr, BYTE value)
{
    viacore_store(drv->via1d2031, addr, value);
}

void via1d2031_set_atn(via_context_t *via, int state)
{
    drive_context_t *drv = drv_of(via);
    if (drv->drive->type != DRIVE_TYPE_2031) {
        return;
    }
    viacore_signal(via, VIA_SIG_CA1, state ? VIA_SIG_RISE : VIA_SIG_FALL);
    set_handshake(via, via->oldpb, false);
}
