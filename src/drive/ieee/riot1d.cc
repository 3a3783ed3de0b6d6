/*
 * riot1d.cc - RIOT 1 of the old IEEE drives at $0200: the data bus.
 *
 * PA0-PA7 the data lines in (as on the bus, active low); PB0-PB7 the data
 * lines out.  The transmitter is gated by ATN: while ATN is asserted the
 * drive never drives the data lines.  The interrupt output is unconnected.
 */
#include "drive/ieee/ieee.h"

#include "core/riotcore.h"
#include "drive/drive.h"
#include "drive/ieee/parallel.h"
#include "drivecpu.h"
#include "lib.h"

namespace {

drive_context_t *drv_of(riot_context_t *riot)
{
    return static_cast<drive_context_t *>(riot->context);
}

void put_bus(riot_context_t *riot, BYTE pb, bool gated)
{
    drive_context_t *drv = drv_of(riot);
    drv->func->parallel_set_bus((gated && riot2_atn_active(drv)) ? 0xff : pb);
}

void undump_pra(riot_context_t *riot, BYTE byte)
{
    (void)riot;
    (void)byte;
}

void store_pra(riot_context_t *riot, BYTE byte)
{
    (void)riot;
    (void)byte;
}

void undump_prb(riot_context_t *riot, BYTE byte)
{
    put_bus(riot, byte, false);
}

void store_prb(riot_context_t *riot, BYTE byte)
{
    put_bus(riot, byte, true);
}

BYTE read_pra(riot_context_t *riot)
{
    return (BYTE)((parallel_bus & ~riot->riot_io[1]) | (riot->riot_io[0] & riot->riot_io[1]));
}

BYTE read_prb(riot_context_t *riot)
{
    return (BYTE)(~riot->riot_io[3] | (riot->riot_io[2] & riot->riot_io[3]));
}

void reset(riot_context_t *riot)
{
    drv_of(riot)->func->parallel_set_bus(0xff);
}

void set_irq(riot_context_t *riot, int value, CLOCK clk)
{
    (void)riot;
    (void)value;
    (void)clk;
}

void restore_irq(riot_context_t *riot, int value)
{
    (void)riot;
    (void)value;
}

} // namespace

void riot1_setup_context(drive_context_t *drv)
{
    riot_context_t *riot = static_cast<riot_context_t *>(lib_calloc(1, sizeof(riot_context_t)));
    drv->riot1 = riot;
    riotcore_setup_context(riot);
    riot->myname = lib_msprintf("RIOT1D%d", drv->mynumber);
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

void riot1_init(drive_context_t *drv)
{
    riotcore_init(drv->riot1, drv->cpu->alarm_context, drv->cpu->clk_guard, drv->mynumber);
}

BYTE riot1_read(drive_context_t *drv, WORD addr)
{
    return riotcore_read(drv->riot1, addr);
}

void riot1_store(drive_context_t *drv, WORD addr, BYTE value)
{
    riotcore_store(drv->riot1, addr, value);
}

void riot1_set_pardata(riot_context_t *riot)
{
    put_bus(riot, riot->old_pb, true);
}
