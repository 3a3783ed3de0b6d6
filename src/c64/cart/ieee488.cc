/*
 * ieee488.cc - IEEE-488 interface cartridge: TPI port glue to the bus
 * lines.  A line bit reads 0 while the line is asserted; a written 0
 * asserts it.  Port A: bit 0 device (1) / controller (0), bit 1 talk (1) /
 * listen (0), bit 3 ATN, 4 DAV, 5 EOI, 6 NDAC, 7 NRFD.
 */
#include "c64/cart/ieee488.h"

#include <cstring>

#include "c64/c64io.h"
#include "c64/c64mem.h"
#include "c64/cart/c64cart.h"
#include "c64/cart/c64cartmem.h"
#include "c64/cart/c64cartsystem.h"
#include "c64/cart/cartsnapshot.h"
#include "core/tpicore.h"
#include "drive/ieee/parallel.h"
#include "drivecpu.h"
#include "iecbus/iecbus.h"
#include "lib.h"
#include "log.h"
#include "machine.h"
#include "maincpu.h"
#include "util.h"

namespace {

// Turns register accesses of the TPI into states of the IEEE-488 bus lines, and bus lines back
// into port values. tpi_setup_context hands the TPI core the port callbacks below and has to run
// before a register is read or stored; the core then calls them for port reads, stores, restores
// and reset. The mode bits of the last port A value decide which lines the computer drives,
// whether port B reaches the data lines and what both ports read back. The ROM image is loaded and
// claimed first, then copied into the ROM bank by the setup call.
const int IO_SOURCE_IEEE488 = 14;

int ieee_is_dev = 1;
// Tested only for zero or non-zero: a port A value leaves 2 or 0 here, a reset leaves 1.
unsigned char ieee_is_out = 1;
BYTE last_pa = 0xff;
BYTE last_pb = 0xff;

tpi_context_t *tpi(void)
{
    return machine_context.tpi1;
}

/* Port A without the change test; restore: ATN through the restore calls. */
void put_port_a(BYTE byte, bool restore)
{
    ieee_is_dev = byte & 0x01;
    ieee_is_out = byte & 0x02;
    // Turning to talk puts the last port B value on the data lines without a new port B write;
    // listening releases them with 0xff.
    parallel_cpu_set_bus(ieee_is_out ? last_pb : 0xff);
    // A talker drives DAV and EOI and lets go of NDAC and NRFD, a listener the reverse. For 0x32,
    // bits 1, 4 and 5 are set, so all four lines are released, while bits 0 and 3 at 0 make ATN
    // asserted below.
    if (ieee_is_out) {
        parallel_clr_ndac(0xfd);
        parallel_clr_nrfd(0xfd);
        if (byte & 0x10) {
            parallel_clr_dav(0xfd);
        } else {
            parallel_set_dav(PARALLEL_CPU);
        }
        if (byte & 0x20) {
            parallel_clr_eoi(0xfd);
        } else {
            parallel_set_eoi(PARALLEL_CPU);
        }
    } else {
        if (byte & 0x80) {
            parallel_clr_nrfd(0xfd);
        } else {
            parallel_set_nrfd(PARALLEL_CPU);
        }
        if (byte & 0x40) {
            parallel_clr_ndac(0xfd);
        } else {
            parallel_set_ndac(PARALLEL_CPU);
        }
        parallel_clr_dav(0xfd);
        parallel_clr_eoi(0xfd);
    }
    // Only a controller asserts ATN; with bit 0 set, bit 3 is ignored.
    bool atn = !ieee_is_dev && !(byte & 0x08);
    if (restore) {
        if (atn) {
            parallel_restore_set_atn(PARALLEL_CPU);
        } else {
            parallel_restore_clr_atn(0xfd);
        }
    } else {
        parallel_cpu_set_atn(atn ? 1 : 0);
    }
}

void store_pa(tpi_context_t *t, BYTE byte)
{
    (void)t;
    // An unchanged value makes no bus calls. The test holds because reset_lines and undump_pa also
    // set last_pa together with the lines.
    if (byte != last_pa) {
        last_pa = byte;
        put_port_a(byte, false);
    }
}

void undump_pa(tpi_context_t *t, BYTE byte)
{
    (void)t;
    last_pa = byte;
    put_port_a(byte, true);
}

void store_pb(tpi_context_t *t, BYTE byte)
{
    (void)t;
    last_pb = byte;
    parallel_cpu_set_bus(ieee_is_out ? byte : 0xff);
}

void store_pc(tpi_context_t *t, BYTE byte)
{
    (void)t;
    // The bit is inverted on its way to EXROM: 1 passes 0, 0 passes 1.
    mem_set_exrom((byte & 0x08) ? 0 : 1);
}

void undump_pc(tpi_context_t *t, BYTE byte)
{
    (void)t;
    (void)byte;
}

BYTE read_pa(tpi_context_t *t)
{
    // The drives first catch up with the main CPU clock, or the handshake lines would be read as
    // they stood earlier.
    drivecpu_execute_all(maincpu_clk);
    BYTE lines = 0xff;
    if (ieee_is_out) {
        if (parallel_nrfd) {
            lines &= 0x7f;
        }
        if (parallel_ndac) {
            lines &= 0xbf;
        }
    } else {
        if (parallel_dav) {
            lines &= 0xef;
        }
        if (parallel_eoi) {
            lines &= 0xdf;
        }
    }
    if (ieee_is_dev && parallel_atn) {
        lines &= 0xf7;
    }
    BYTE dd = t->c_tpi[TPI_DDPA];
    return (BYTE)((lines & ~dd) | (dd & t->c_tpi[TPI_PA]));
}

BYTE read_pb(tpi_context_t *t)
{
    drivecpu_execute_all(maincpu_clk);
    // While talking, input bits of port B read 1 instead of the bus.
    BYTE bus = ieee_is_out ? 0xff : parallel_bus;
    BYTE dd = t->c_tpi[TPI_DDPB];
    return (BYTE)((bus & ~dd) | (dd & t->c_tpi[TPI_PB]));
}

BYTE read_pc(tpi_context_t *t)
{
    BYTE dd = t->c_tpi[TPI_DDPC];
    // Input bits read 1: direction 0x08 with a latched 0 in bit 3 gives 0xf7.
    return (BYTE)((t->c_tpi[TPI_PC] & dd) | ~dd);
}

void reset_lines(tpi_context_t *t)
{
    (void)t;
    parallel_cpu_set_atn(0);
    parallel_clr_ndac(0xfd);
    parallel_clr_nrfd(0xfd);
    parallel_clr_dav(0xfd);
    parallel_clr_eoi(0xfd);
    parallel_cpu_set_bus(0xff);
    // Matches what a port A value of 0xff decodes to, with no line asserted, so a following store
    // of 0xff needs no bus calls.
    ieee_is_out = 1;
    ieee_is_dev = 1;
    last_pa = 0xff;
    last_pb = 0xff;
}

void set_line(tpi_context_t *t, int level)
{
    (void)t;
    (void)level;
}

void set_int(unsigned int int_num, int value)
{
    (void)int_num;
    (void)value;
}

} // namespace

void tpi_setup_context(machine_context_t *machine_context)
{
    auto *t = static_cast<tpi_context_t *>(lib_calloc(1, sizeof(tpi_context_t)));
    machine_context->tpi1 = t;
    t->myname = lib_stralloc("TPI");
    t->clk_ptr = &maincpu_clk;
    t->rmw_flag = &maincpu_rmw_flag;
    t->log = LOG_DISCARD;
    t->store_pa = store_pa;
    t->store_pb = store_pb;
    t->store_pc = store_pc;
    t->read_pa = read_pa;
    t->read_pb = read_pb;
    t->read_pc = read_pc;
    t->undump_pa = undump_pa;
    // The normal store serves for a restore too, as it only records the value and drives the bus
    // from it.
    t->undump_pb = store_pb;
    t->undump_pc = undump_pc;
    t->reset = reset_lines;
    t->set_ca = set_line;
    t->set_cb = set_line;
    t->set_int = set_int;
    t->restore_int = set_int;
    tpicore_setup_context(t);
}

void tpi_init(void)
{
    if (tpi() != nullptr) {
        tpi()->log = log_open(tpi()->myname);
    }
}

void tpi_reset(void)
{
    if (tpi() != nullptr) {
        tpicore_reset(tpi());
    }
}

BYTE tpi_read(WORD addr)
{
    io_source = IO_SOURCE_IEEE488;
    return tpicore_read(tpi(), (WORD)(addr & 7));
}

BYTE tpi_peek(WORD addr)
{
    return tpicore_peek(tpi(), (WORD)(addr & 7));
}

void tpi_store(WORD addr, BYTE value)
{
    tpicore_store(tpi(), (WORD)(addr & 7), value);
}

int ieee488_attach_raw(const char *filename, BYTE *rawcart)
{
    // Loading comes before the claim, so a failed load leaves nothing claimed.
    if (util_file_load(filename, rawcart, 0x1000, 0) < 0) {
        return -1;
    }
    return cart_claim(CARTRIDGE_IEEE488);
}

void ieee488_setup(const BYTE *rawcart)
{
    std::memcpy(roml_banks, rawcart, 0x1000);
    // The ROM fills only the first 4 KB; the next 4 KB are cleared of what an earlier cartridge
    // left there.
    std::memset(roml_banks + 0x1000, 0, 0x1000);
    iecbus_ieee488_attached(1);
    cartridge_config_changed(0, 0, 0);
}

void ieee488_config_init(void)
{
    cartridge_config_changed(0, 0, 0);
}

void ieee488_detach(void)
{
    iecbus_ieee488_attached(0);
    cart_release(CARTRIDGE_IEEE488);
}

void ieee488_snapshot(snapshot_io &io)
{
    io.integer(ieee_is_dev);
    io.byte(ieee_is_out);
    // store_pa compares the next port A write with this value.
    io.byte(last_pa);
    io.byte(last_pb);
}
