/*
 * generic.cc - cartridges with one or two ROM banks and at most a trivial
 * switch.  L0/L1, H0/H1: ROML and ROMH 8 KB banks 0 and 1; low: addr & $FF.
 *
 *   -3 Generic 8KB, 10 Epyx FastLoad, 12 REX, 28 Mikro Assembler: L0, 8 KB
 *   -2 Generic 16KB, 4 Simon's Basic, 11 Westermann, 16 Warpspeed: L0 H0
 *   -6 Generic Ultimax: L0 H0, ROMH at $E000
 *   22 Structured Basic: L0 L1 selected by $DE00-$DEFF address bits 1-0
 *   31 StarDOS: L0 and its own KERNAL, switched by counting $DE61/$DFA1
 *   18 Zaxxon: L0 (4 or 8 KB); ROML reads pick H0/H1 by address bit 12
 *   23 Ross: L0 H0 L1 H1; $DE00 reads pick bank 1, $DF00 reads switch off
 */
#include "c64/cart/generic.h"

#include <cstring>

#include "c64/c64io.h"
#include "c64/c64mem.h"
#include "c64/c64rom.h"
#include "c64/cart/c64cart.h"
#include "c64/cart/c64cartmem.h"
#include "c64/cart/cartsnapshot.h"
#include "c64/cart/c64cartsystem.h"
#include "resources.h"
#include "util.h"

namespace {

// Copies the ROM images of simple cartridges into the shared roml_banks and romh_banks arrays and
// maps them with cartridge_config_changed, choosing by cartridge type throughout. generic_setup
// places the bytes, generic_config_init sets the starting map, and accesses to the two I/O pages
// then switch it, often by the mere read of an address. StarDOS also swaps the machine's KERNAL:
// setup only stores the new one, config_init installs it, and generic_detach must run to bring the
// former one back.
const int IO_SOURCE_EPYX_FASTLOAD = 10;
const int IO_SOURCE_WARPSPEED = 20;
const int IO_SOURCE_MIKRO_ASSEMBLER = 22;

/* StarDOS: its KERNAL, the one it replaces, and the two read counters. */
BYTE stardos_kernal[0x2000];
// Taken from c64memrom_kernal64_rom before the first install; the fallback when the KERNAL named
// in the resources can't be loaded again.
BYTE stardos_replaced_kernal[0x2000];
// Set only after a successful install, so that detaching never touches a KERNAL this code did not
// replace.
bool stardos_kernal_installed;
// Reads of $DE61 count here and reads of $DFA1 in stardos_count_b. Each switch clears the opposite
// counter, so switching back takes a full 256 reads again.
unsigned int stardos_count_a;
unsigned int stardos_count_b;

void copy_8k(BYTE *dest, const BYTE *rawcart, size_t from)
{
    std::memcpy(dest, rawcart + from, 0x2000);
}

// Saves the running KERNAL only while no cartridge KERNAL is active. A repeated call would
// otherwise save StarDOS's own KERNAL over the copy that stardos_remove_kernal falls back on.
void stardos_install_kernal(void)
{
    if (!c64rom_cartkernal_active) {
        std::memcpy(stardos_replaced_kernal, c64memrom_kernal64_rom, sizeof(stardos_replaced_kernal));
    }
    // Both the return value and the active flag must confirm the load; if either doesn't,
    // stardos_remove_kernal later does nothing.
    if (c64rom_load_kernal(nullptr, stardos_kernal) == 0 && c64rom_cartkernal_active) {
        stardos_kernal_installed = true;
    }
}

void stardos_remove_kernal(void)
{
    if (!stardos_kernal_installed) {
        return;
    }
    stardos_kernal_installed = false;
    c64rom_cartkernal_active = 0;
    const char *name = nullptr;
    // The user's configured KERNAL is preferred; the saved copy serves only when the resource or
    // its file can't be read.
    if (resources_get_string("KernalName", &name) < 0 || c64rom_load_kernal(name, nullptr) < 0) {
        c64rom_load_kernal(nullptr, stardos_replaced_kernal);
        // Loading from memory is also how the cartridge KERNAL goes in, and the install expects
        // the active flag set after it. Here the ordinary KERNAL is back, so the flag is cleared
        // once more.
        c64rom_cartkernal_active = 0;
    }
}

/* Structured Basic: address bits 1-0 choose bank 0, bank 1 or off. */
void stb_io(WORD addr, unsigned int wflag)
{
    switch (addr & 3) {
        // The bank sits above the three low bits and the mode below them: 8 is bank 1 with mode 0,
        // the 8 KB mode. An access to $DE02 therefore shows the second 8 KB, $DE03 gives mode 2
        // (off), and $DE00 or $DE01 bank 0.
        case 2: cartridge_config_changed(8, 8, wflag); break;
        case 3: cartridge_config_changed(2, 2, wflag); break;
        default: cartridge_config_changed(0, 0, wflag); break;
    }
}

} // namespace

int generic_is_type(int type)
{
    switch (type) {
        case CARTRIDGE_ULTIMAX:
        case CARTRIDGE_GENERIC_8KB:
        case CARTRIDGE_GENERIC_16KB:
        case CARTRIDGE_SIMONS_BASIC:
        case CARTRIDGE_EPYX_FASTLOAD:
        case CARTRIDGE_WESTERMANN:
        case CARTRIDGE_REX:
        case CARTRIDGE_WARPSPEED:
        case CARTRIDGE_ZAXXON:
        case CARTRIDGE_STRUCTURED_BASIC:
        case CARTRIDGE_ROSS:
        case CARTRIDGE_MIKRO_ASSEMBLER:
        case CARTRIDGE_STARDOS:
            return 1;
        default:
            return 0;
    }
}

// Types without a case, such as REX or Ross, give -1 before the file is touched. The claim comes
// last, so a file that fails to load claims nothing. rawcart must have room for 16 KB.
int generic_attach_raw(int type, const char *filename, BYTE *rawcart)
{
    size_t size;
    unsigned int flags = LOAD_FLAG_SKIP_ADDRESS;
    switch (type) {
        case CARTRIDGE_GENERIC_8KB:
        case CARTRIDGE_EPYX_FASTLOAD:
            size = 0x2000;
            break;
        case CARTRIDGE_GENERIC_16KB:
        case CARTRIDGE_WESTERMANN:
        case CARTRIDGE_WARPSPEED:
        case CARTRIDGE_STARDOS:
            size = 0x4000;
            break;
        case CARTRIDGE_STRUCTURED_BASIC:
            size = 0x4000;
            // The one type here loaded without the skip-address flag.
            flags = 0;
            break;
        default:
            return -1;
    }
    if (util_file_load(filename, rawcart, size, flags) < 0) {
        return -1;
    }
    return cart_claim(type);
}

// Expects the image laid out in rawcart in 8 KB steps, up to 32 KB for Ross. Each type's ROM goes
// to the start of the bank arrays, bank 1 following at offset $2000.
void generic_setup(int type, const BYTE *rawcart)
{
    switch (type) {
        case CARTRIDGE_GENERIC_8KB:
        case CARTRIDGE_EPYX_FASTLOAD:
        case CARTRIDGE_REX:
        case CARTRIDGE_MIKRO_ASSEMBLER:
            copy_8k(roml_banks, rawcart, 0);
            cartridge_config_changed(0, 0, 0);
            break;
        case CARTRIDGE_GENERIC_16KB:
        case CARTRIDGE_SIMONS_BASIC:
        case CARTRIDGE_WESTERMANN:
        case CARTRIDGE_WARPSPEED:
            copy_8k(roml_banks, rawcart, 0);
            copy_8k(romh_banks, rawcart, 0x2000);
            cartridge_config_changed(1, 1, 0);
            break;
        case CARTRIDGE_ULTIMAX:
            copy_8k(roml_banks, rawcart, 0);
            copy_8k(romh_banks, rawcart, 0x2000);
            cartridge_config_changed(3, 3, 0);
            break;
        case CARTRIDGE_STRUCTURED_BASIC:
            std::memcpy(roml_banks, rawcart, 0x4000);
            cartridge_config_changed(0, 0, 0);
            break;
        case CARTRIDGE_STARDOS:
            copy_8k(roml_banks, rawcart, 0);
            // Only kept here; generic_config_init puts it into the machine.
            copy_8k(stardos_kernal, rawcart, 0x2000);
            stardos_kernal_installed = false;
            cartridge_config_changed(2, 2, 0);
            break;
        case CARTRIDGE_ZAXXON:
            copy_8k(roml_banks, rawcart, 0);
            std::memcpy(romh_banks, rawcart + 0x2000, 0x4000);
            cartridge_config_changed(1, 1, 0);
            break;
        case CARTRIDGE_ROSS:
            copy_8k(roml_banks, rawcart, 0);
            copy_8k(romh_banks, rawcart, 0x2000);
            // The image interleaves the halves as L0 H0 L1 H1, so bank 1 of ROML comes from $4000
            // and bank 1 of ROMH from $6000.
            copy_8k(roml_banks + 0x2000, rawcart, 0x4000);
            copy_8k(romh_banks + 0x2000, rawcart, 0x6000);
            cartridge_config_changed(0, 0, 0);
            break;
        default:
            break;
    }
}

// Unlike generic_setup, the default case acts: a type without its own case starts in mode 1, the
// 16 KB mode.
void generic_config_init(int type)
{
    switch (type) {
        case CARTRIDGE_GENERIC_8KB:
        case CARTRIDGE_EPYX_FASTLOAD:
        case CARTRIDGE_REX:
        case CARTRIDGE_MIKRO_ASSEMBLER:
        case CARTRIDGE_STRUCTURED_BASIC:
            cartridge_config_changed(0, 0, 0);
            break;
        case CARTRIDGE_ULTIMAX:
            cartridge_config_changed(3, 3, 0);
            break;
        case CARTRIDGE_STARDOS:
            stardos_install_kernal();
            stardos_count_a = 0;
            stardos_count_b = 0;
            cartridge_config_changed(2, 2, 0);
            break;
        default:
            cartridge_config_changed(1, 1, 0);
            break;
    }
}

void generic_detach(int type)
{
    if (type == CARTRIDGE_STARDOS) {
        stardos_remove_kernal();
    }
    cart_release(type);
}

BYTE generic_io1_read(int type, WORD addr)
{
    switch (type) {
        case CARTRIDGE_SIMONS_BASIC:
            cartridge_config_changed(0, 0, 0);
            break;
        case CARTRIDGE_WARPSPEED:
            io_source = IO_SOURCE_WARPSPEED;
            // The page mirrors the ROM at the same low address: a read of $DE10 gives offset
            // $1E10, the byte that ROML shows at $9E10.
            return roml_banks[0x1e00 + (addr & 0xff)];
        case CARTRIDGE_MIKRO_ASSEMBLER:
            io_source = IO_SOURCE_MIKRO_ASSEMBLER;
            return roml_banks[0x1e00 + (addr & 0xff)];
        case CARTRIDGE_STRUCTURED_BASIC:
            stb_io(addr, 0);
            break;
        case CARTRIDGE_STARDOS:
            // The address is tested first, so other reads don't count. Reads 1 to 255 change
            // nothing and the 256th maps ROML in; further ones merely repeat that until $DFA1 has
            // switched it off and cleared this counter.
            if (addr == 0xde61 && ++stardos_count_a > 255) {
                cartridge_config_changed(0, 0, 0);
                stardos_count_b = 0;
            }
            break;
        case CARTRIDGE_ROSS:
            // Changes the bank numbers alone; the memory mode stays as it is.
            roml_bank = romh_bank = 1;
            break;
        default:
            break;
    }
    return 0;
}

// The access itself is the switch and the value is ignored. For Simon's Basic a write brings back
// the 16 KB mode that a read of the same page reduced to 8 KB.
void generic_io1_store(int type, WORD addr, BYTE value)
{
    (void)value;
    switch (type) {
        case CARTRIDGE_SIMONS_BASIC:
        case CARTRIDGE_WARPSPEED:
            cartridge_config_changed(1, 1, 1);
            break;
        case CARTRIDGE_STRUCTURED_BASIC:
            stb_io(addr, 1);
            break;
        default:
            break;
    }
}

BYTE generic_io2_read(int type, WORD addr)
{
    switch (type) {
        case CARTRIDGE_WESTERMANN:
            cartridge_config_changed(0, 0, 0);
            break;
        case CARTRIDGE_WARPSPEED:
            io_source = IO_SOURCE_WARPSPEED;
            return roml_banks[0x1f00 + (addr & 0xff)];
        case CARTRIDGE_MIKRO_ASSEMBLER:
            io_source = IO_SOURCE_MIKRO_ASSEMBLER;
            return roml_banks[0x1f00 + (addr & 0xff)];
        case CARTRIDGE_REX:
            // The low address byte decides: $DFC0 to $DFFF map the ROM in, $DF00 to $DFBF switch
            // it off.
            if ((addr & 0xff) >= 0xc0) {
                cartridge_config_changed(0, 0, 0);
            } else {
                cartridge_config_changed(2, 2, 0);
            }
            break;
        case CARTRIDGE_EPYX_FASTLOAD:
            // Only these two exact addresses switch. Like any other address in the page they still
            // return the ROM byte, $DF18 giving offset $1F18, even when the cartridge has just
            // been switched off.
            if (addr == 0xdf18) {
                cartridge_config_changed(0, 0, 0);
            } else if (addr == 0xdf38) {
                cartridge_config_changed(2, 2, 0);
            }
            io_source = IO_SOURCE_EPYX_FASTLOAD;
            return roml_banks[0x1f00 + (addr & 0xff)];
        case CARTRIDGE_STARDOS:
            if (addr == 0xdfa1 && ++stardos_count_b > 255) {
                cartridge_config_changed(2, 2, 0);
                stardos_count_a = 0;
            }
            break;
        case CARTRIDGE_ROSS:
            // The lines are set directly so that the selected bank survives; the new state takes
            // effect with mem_pla_config_changed.
            export_lines.exrom = 0;
            export_lines.game = 0;
            mem_pla_config_changed();
            break;
        default:
            break;
    }
    return 0;
}

void generic_io2_store(int type, WORD addr, BYTE value)
{
    (void)addr;
    (void)value;
    if (type == CARTRIDGE_WARPSPEED) {
        cartridge_config_changed(2, 2, 1);
    }
}

// The read has a lasting side effect: $8000-$8FFF leaves ROMH on bank 0 and $9000-$9FFF on bank 1
// until the next ROML read. Both halves still fetch from the same 8 KB.
BYTE zaxxon_roml_read(WORD addr)
{
    romh_bank = (addr >> 12) & 1;
    return roml_banks[addr & 0x1fff];
}

BYTE stardos_roml_read(WORD addr)
{
    return roml_banks[addr & 0x1fff];
}

// The same calls save and restore, so their order is the snapshot format.
void generic_snapshot(int type, snapshot_io &io)
{
    if (type == CARTRIDGE_STARDOS) {
        io.integer(stardos_count_a);
        io.integer(stardos_count_b);
    }
}
