/*
 * actionreplay.cc - the Action Replay family: 8 KB ROM banks, a control
 * register written anywhere in $DE00-$DEFF, the last page of the bank
 * (or of the cartridge RAM) at $DF00-$DFFF, and a freeze into Ultimax
 * with bank 0.  ROML and ROMH hold the same image.
 *
 *   1   Action Replay: value = mapping byte (mode, bank, RAM, release);
 *       bit 2 hides the cartridge until reset or freeze
 *   -29 Action Replay III: 16 KB; bit 0 the bank, bit 3 8 KB mode or off
 *   30  Action Replay 4: bits 1/3 inverted give GAME/EXROM, bank from
 *       bits 4 and 0
 *   9   Atomic Power: as 1, never hidden; $22 maps Ultimax with its RAM at
 *       $A000-$BFFF and $E000-$FFFF
 */
#include "c64/cart/actionreplay.h"

#include <cstring>

#include "c64/c64io.h"
#include "c64/cart/c64cart.h"
#include "c64/cart/c64cartmem.h"
#include "c64/cart/cartsnapshot.h"
#include "c64/cart/c64cartsystem.h"
#include "util.h"

namespace {

const int IO_SOURCE_ACTION_REPLAY = 8;
const int IO_SOURCE_ATOMIC_POWER = 9;
const int IO_SOURCE_ACTION_REPLAY4 = 25;

unsigned int ar_active;
unsigned int ar3_active;
unsigned int ar4_active;
bool export_ram_at_a000;

unsigned int *active_flag(int type)
{
    switch (type) {
        case CARTRIDGE_ACTION_REPLAY: return &ar_active;
        case CARTRIDGE_ACTION_REPLAY3: return &ar3_active;
        case CARTRIDGE_ACTION_REPLAY4: return &ar4_active;
        default: return nullptr;
    }
}

bool is_active(int type)
{
    unsigned int *flag = active_flag(type);
    return flag == nullptr || *flag != 0;
}

void set_active(int type, unsigned int on)
{
    unsigned int *flag = active_flag(type);
    if (flag != nullptr) {
        *flag = on;
    }
}

size_t rom_size(int type)
{
    return type == CARTRIDGE_ACTION_REPLAY3 ? 0x4000 : 0x8000;
}

/* The set-up and build-hook mapping. */
BYTE start_mapping(int type)
{
    switch (type) {
        case CARTRIDGE_ACTION_REPLAY3:
        case CARTRIDGE_ACTION_REPLAY4:
            return 8;
        default:
            return 0;
    }
}

/* The last page of the current bank, or of the RAM. */
BYTE df_page(WORD addr, bool ram_allowed)
{
    if (ram_allowed && export_ram) {
        return export_ram0[0x1f00 + (addr & 0xff)];
    }
    return roml_banks[cart_bank_offset(roml_bank, (WORD)(0x1f00 + (addr & 0xff)))];
}

} // namespace

int actionreplay_is_type(int type)
{
    switch (type) {
        case CARTRIDGE_ACTION_REPLAY:
        case CARTRIDGE_ACTION_REPLAY3:
        case CARTRIDGE_ACTION_REPLAY4:
        case CARTRIDGE_ATOMIC_POWER:
            return 1;
        default:
            return 0;
    }
}

int actionreplay_attach_raw(int type, const char *filename, BYTE *rawcart)
{
    if (util_file_load(filename, rawcart, rom_size(type), LOAD_FLAG_SKIP_ADDRESS) < 0) {
        return -1;
    }
    return cart_claim(type);
}

void actionreplay_setup(int type, const BYTE *rawcart)
{
    std::memcpy(roml_banks, rawcart, rom_size(type));
    std::memcpy(romh_banks, rawcart, rom_size(type));
    BYTE m = start_mapping(type);
    cartridge_config_changed(m, m, 0);
}

void actionreplay_config_init(int type)
{
    set_active(type, 1);
    if (type == CARTRIDGE_ATOMIC_POWER) {
        export_ram_at_a000 = false;
    }
    BYTE m = start_mapping(type);
    cartridge_config_changed(m, m, 0);
}

void actionreplay_reset(int type)
{
    set_active(type, 1);
}

void actionreplay_freeze(int type)
{
    set_active(type, 1);
    switch (type) {
        case CARTRIDGE_ACTION_REPLAY3:
        case CARTRIDGE_ACTION_REPLAY4:
            cartridge_config_changed(3, 3, 0);
            break;
        default:
            cartridge_config_changed(35, 35, 0);
            break;
    }
}

void actionreplay_detach(int type)
{
    cart_release(type);
}

BYTE actionreplay_io1_read(int type, WORD addr)
{
    (void)type;
    (void)addr;
    return 0;
}

void actionreplay_io1_store(int type, WORD addr, BYTE value)
{
    (void)addr;
    if (!is_active(type)) {
        return;
    }
    /* Bit 6 releases a held freeze NMI on every member; without it the
       line would stay low and block RESTORE and CIA 2 for good. */
    BYTE release = value & 0x40;
    switch (type) {
        case CARTRIDGE_ACTION_REPLAY:
            cartridge_config_changed(value & 3, value, 1);
            break;
        case CARTRIDGE_ACTION_REPLAY3: {
            BYTE m = (BYTE)(((value & 1) << 3) | ((value & 8) ? 0 : 2));
            cartridge_config_changed(m, (BYTE)(m | release), 1);
            break;
        }
        case CARTRIDGE_ACTION_REPLAY4: {
            BYTE m = (BYTE)(((value & 2) ? 0 : 1) | ((value & 8) ? 0 : 2)
                            | (((value >> 4) & 1) << 4) | ((value & 1) << 3));
            cartridge_config_changed(m & 3, (BYTE)(m | release), 1);
            break;
        }
        case CARTRIDGE_ATOMIC_POWER:
            if (value == 0x22) {
                export_ram_at_a000 = true;
                cartridge_config_changed(3, 3, 1);
            } else {
                export_ram_at_a000 = false;
                cartridge_config_changed(value & 3, value, 1);
            }
            return;
        default:
            return;
    }
    if (value & 4) {
        set_active(type, 0);
    }
}

BYTE actionreplay_io2_read(int type, WORD addr)
{
    if (!is_active(type)) {
        return 0;
    }
    switch (type) {
        case CARTRIDGE_ACTION_REPLAY:
            io_source = IO_SOURCE_ACTION_REPLAY;
            return df_page(addr, true);
        case CARTRIDGE_ACTION_REPLAY3:
            io_source = IO_SOURCE_ACTION_REPLAY;
            return df_page(addr, false);
        case CARTRIDGE_ACTION_REPLAY4:
            io_source = IO_SOURCE_ACTION_REPLAY4;
            return df_page(addr, false);
        case CARTRIDGE_ATOMIC_POWER:
            io_source = IO_SOURCE_ATOMIC_POWER;
            return df_page(addr, true);
        default:
            return 0;
    }
}

void actionreplay_io2_store(int type, WORD addr, BYTE value)
{
    if ((type == CARTRIDGE_ACTION_REPLAY || type == CARTRIDGE_ATOMIC_POWER) && is_active(type) && export_ram) {
        export_ram0[0x1f00 + (addr & 0xff)] = value;
    }
}

BYTE actionreplay4_roml_read(WORD addr)
{
    return roml_banks[cart_bank_offset(roml_bank, addr)];
}

BYTE atomicpower_romh_read(WORD addr)
{
    if (export_ram_at_a000) {
        return export_ram0[addr & 0x1fff];
    }
    return romh_banks[cart_bank_offset(romh_bank, addr)];
}

BYTE atomicpower_a000_bfff_read(WORD addr)
{
    return export_ram_at_a000 ? export_ram0[addr & 0x1fff] : 0x55;
}

void atomicpower_a000_bfff_store(WORD addr, BYTE value)
{
    if (export_ram_at_a000) {
        export_ram0[addr & 0x1fff] = value;
    }
}

int actionreplay_get_active(void)
{
    return (int)ar_active;
}

int actionreplay3_get_active(void)
{
    return (int)ar3_active;
}

int actionreplay4_get_active(void)
{
    return (int)ar4_active;
}

void actionreplay_snapshot(snapshot_io &io)
{
    io.integer(ar_active);
    io.integer(ar3_active);
    io.integer(ar4_active);
    io.flag(export_ram_at_a000);
    if (io.reading()) {
        ar_active = ar_active ? 1 : 0;
        ar3_active = ar3_active ? 1 : 0;
        ar4_active = ar4_active ? 1 : 0;
    }
}
