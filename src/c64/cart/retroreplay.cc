/*
 * retroreplay.cc - the Retro Replay.
 *
 * Bank (0-7) in both registers: value bits 4-3 are bank bits 1-0, value
 * bit 7 is bank bit 2; the RAM uses the low two bits.  $DE00: mode and
 * RAM bit for phi2 (phi1 always sees 8 KB), release bit 6, bit 2 hides the
 * cartridge until reset or freeze.  $DE01, once per table build: bit 1
 * RAM banking in the I/O window too, bit 2 locks the freeze button, bit 6
 * moves the I/O window from $DF00-$DFFF to $DE02-$DEFF.
 */
#include "c64/cart/retroreplay.h"

#include "c64/c64io.h"
#include "c64/cart/c64cart.h"
#include "c64/cart/c64cartmem.h"
#include "c64/cart/cartsnapshot.h"
#include "c64/cart/c64cartsystem.h"
#include "util.h"

int rr_active;
int reu_mapping;

namespace {

const int IO_SOURCE_RETRO_REPLAY = 17;

int allow_bank;
int no_freeze;
int write_once;

int bank_of(BYTE value)
{
    return ((value >> 3) & 3) | ((value >> 5) & 4);
}

void set_bank(int bank)
{
    roml_bank = romh_bank = bank;
}

/* The RAM byte behind the I/O window (base $1E00 or $1F00). */
unsigned int window_offset(unsigned int base, WORD addr)
{
    unsigned int at = base + (addr & 0xffu);
    if (allow_bank) {
        at += (unsigned int)(roml_bank & 3) << 13;
    }
    return at;
}

BYTE status(void)
{
    return (BYTE)(((roml_bank & 4) << 5) | ((roml_bank & 3) << 3) | (reu_mapping ? 0x40 : 0)
                  | (allow_bank ? 0x02 : 0));
}

} // namespace

int retroreplay_attach_raw(const char *filename, BYTE *rawcart)
{
    if (util_file_load(filename, rawcart, 0x10000, LOAD_FLAG_SKIP_ADDRESS | LOAD_FLAG_REPEAT) < 0) {
        return -1;
    }
    return cart_claim(CARTRIDGE_RETRO_REPLAY);
}

void retroreplay_setup(const BYTE *rawcart)
{
    for (unsigned int i = 0; i < 0x10000; i++) {
        roml_banks[i] = romh_banks[i] = rawcart[i];
    }
    cartridge_config_changed(0, 0, 0);
}

void retroreplay_config_init(void)
{
    rr_active = 1;
    allow_bank = 0;
    write_once = 0;
    no_freeze = 0;
    reu_mapping = 0;
    cartridge_config_changed(0, 0, 0);
}

void retroreplay_reset(void)
{
    rr_active = 1;
}

void retroreplay_freeze(void)
{
    rr_active = 1;
    cartridge_config_changed(35, 35, 0);
}

void retroreplay_detach(void)
{
    cart_release(CARTRIDGE_RETRO_REPLAY);
    rr_active = 0;
    reu_mapping = 0;
}

int retroreplay_freeze_allowed(void)
{
    return no_freeze ? 0 : 1;
}

BYTE retroreplay_io1_read(WORD addr)
{
    if (!rr_active) {
        return 0;
    }
    switch (addr & 0xff) {
        case 0x00:
        case 0x01:
            io_source = IO_SOURCE_RETRO_REPLAY;
            return status();
        default:
            if (!reu_mapping) {
                return 0;
            }
            io_source = IO_SOURCE_RETRO_REPLAY;
            if (export_ram) {
                return export_ram0[window_offset(0x1e00, addr)];
            }
            return roml_banks[cart_bank_offset(roml_bank, addr)];
    }
}

void retroreplay_io1_store(WORD addr, BYTE value)
{
    if (!rr_active) {
        return;
    }
    switch (addr & 0xff) {
        case 0x00:
            cartridge_config_changed(0, value, 1);
            set_bank(bank_of(value));
            if (value & 4) {
                rr_active = 0;
            }
            break;
        case 0x01:
            if (write_once) {
                break;
            }
            set_bank(bank_of(value));
            allow_bank = (value >> 1) & 1;
            no_freeze = (value >> 2) & 1;
            reu_mapping = (value >> 6) & 1;
            write_once = 1;
            break;
        default:
            if (reu_mapping && export_ram) {
                export_ram0[window_offset(0x1e00, addr)] = value;
            }
            break;
    }
}

BYTE retroreplay_io2_read(WORD addr)
{
    if (!rr_active || reu_mapping) {
        return 0;
    }
    io_source = IO_SOURCE_RETRO_REPLAY;
    if (export_ram) {
        return export_ram0[window_offset(0x1f00, addr)];
    }
    return roml_banks[cart_bank_offset(roml_bank, (WORD)(0x1f00 + (addr & 0xff)))];
}

void retroreplay_io2_store(WORD addr, BYTE value)
{
    if (rr_active && !reu_mapping && export_ram) {
        export_ram0[window_offset(0x1f00, addr)] = value;
    }
}

BYTE retroreplay_roml_read(WORD addr)
{
    if (export_ram) {
        return export_ram0[((unsigned int)(roml_bank & 3) << 13) + (addr & 0x1fffu)];
    }
    return roml_banks[cart_bank_offset(roml_bank, addr)];
}

void retroreplay_roml_store(WORD addr, BYTE value)
{
    if (export_ram) {
        export_ram0[((unsigned int)(roml_bank & 3) << 13) + (addr & 0x1fffu)] = value;
    }
}

void retroreplay_snapshot(snapshot_io &io)
{
    io.flag(rr_active);
    io.flag(reu_mapping);
    io.flag(allow_bank);
    io.flag(no_freeze);
    io.flag(write_once);
}
