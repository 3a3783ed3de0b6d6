/*
 * c64cartmem.cc - the cartridge's banks, its EXROM/GAME lines and the
 * VIC-II's Ultimax view, the ROML/ROMH and Ultimax page handlers, and the
 * dispatch of every cartridge operation to the attached type's family.
 *
 * Ultimax (GAME alone): ROML at $8000, ROMH at $E000, $D000-$DFFF the I/O
 * chips; $1000-$7FFF, $A000-$BFFF and $C000-$CFFF are open and read the
 * byte the VIC-II left on the bus.
 */
#include "c64/cart/c64cartmem.h"

#include "c64/c64io.h"
#include "c64/c64mem.h"
#include "c64/cart/actionreplay.h"
#include "c64/cart/banked.h"
#include "c64/cart/c64cart.h"
#include "c64/cart/c64cartsystem.h"
#include "c64/cart/crt.h"
#include "c64/cart/dqbb.h"
#include "c64/cart/easyflash.h"
#include "c64/cart/ieee488.h"
#include "c64/cart/freezers.h"
#include "c64/cart/generic.h"
#include "c64/cart/ide64.h"
#include "c64/cart/isepic.h"
#include "c64/cart/mmc64.h"
#include "c64/cart/ramcart.h"
#include "c64/cart/retroreplay.h"
#include "machine.h"
#include "maincpu.h"
#include "vicii/vicii.h"

// Holds the attached cartridge's ROM, RAM and mapping state and routes memory and I/O accesses to
// the family that owns the current type. cartridge_attach records the type and calls the family's
// set-up; cartridge_init_config later has the family map itself. A mapping byte pair passes
// through cartridge_config_changed, which turns it into line states, bank numbers and Ultimax
// flags and then has the memory pointers follow. The page handlers decide at each access from
// mem_cartridge_type, the bank numbers, export_ram and the RAM expansions' state.
BYTE export_ram0[0x8000];
// Room for 64 banks of 8 KB in each array, or 32 of 16 KB for the IDE64, which is why its offsets
// come from ide64_bank_offset instead of cart_bank_offset.
BYTE roml_banks[CART_BANKS_SIZE];
BYTE romh_banks[CART_BANKS_SIZE];
int roml_bank;
int romh_bank;
int export_ram;
int mem_cartridge_type = CARTRIDGE_NONE;
unsigned int cart_ultimax_phi1;
unsigned int cart_ultimax_phi2;
int cart_tables_ready;

// Before the memory tables exist this returns with nothing changed, not even the lines. The
// family's mapping is then applied by cartridge_init_config, which sets cart_tables_ready before
// it dispatches.
void cartridge_config_changed(BYTE mode_phi1, BYTE mode_phi2, unsigned int wflag)
{
    if (!cart_tables_ready) {
        return;
    }
    // Due alarms run first, while the old mapping still stands. The argument is 0 for a change
    // outside a CPU write and otherwise one more than maincpu_rmw_flag, so a plain store with the
    // flag at 0 passes 1.
    machine_handle_pending_alarms(wflag ? maincpu_rmw_flag + 1 : 0);
    // In export_lines a 1 means the line is active. Bits 1-0 give exrom/game as 0: 1/0, 1: 1/1, 2:
    // 0/0, 3: 0/1, so the EXROM bit has to be inverted and the GAME bit does not.
    export_lines.game = mode_phi2 & 1;
    export_lines.exrom = ((mode_phi2 >> 1) & 1) ^ 1;
    // Both windows get the same bank here; a type that needs them to differ, or a bank above 3,
    // has to call the bank setters after this. Example: 0x2B gives Ultimax, bank 1 and RAM at
    // ROML.
    romh_bank = roml_bank = (mode_phi2 >> 3) & 3;
    export_ram = (mode_phi2 >> 5) & 1;
    mem_pla_config_changed();
    if (mode_phi2 & 0x40) {
        cartridge_release_freeze();
    }
    // The phi1 view needs both low bits of the phi1 byte; the phi2 view follows the lines just
    // set, unless bit 2 of the phi1 byte masks it. The pair 3,3 gives 1 and 1, while 7,3 gives
    // phi1 1 and phi2 0: the CPU keeps Ultimax and the VIC-II loses it in phi2.
    cart_ultimax_phi1 = (mode_phi1 & 1) & ((mode_phi1 >> 1) & 1);
    cart_ultimax_phi2 = export_lines.game & (export_lines.exrom ^ 1) & (((unsigned int)~mode_phi1 >> 2) & 1);
    // Comes last so that the pointers are worked out from the new lines, banks and Ultimax flags.
    machine_update_memory_ptrs();
}

// Changes the bank alone, leaving the lines and tables as they are; the handlers look the number
// up at each access. Nothing is checked here: the caller keeps it within 0-63, or 0-31 for the
// IDE64.
void cartridge_romlbank_set(int bank)
{
    roml_bank = bank;
}

// For Ocean this number selects a bank in roml_banks, not in romh_banks, as romh_read_own shows.
void cartridge_romhbank_set(int bank)
{
    romh_bank = bank;
}

/* ------------------------------------------------------------------------ */
/* Page handlers. */

int cart_expansions;

// Turns one CART_EXP_ bit on or off and keeps the others: with RamCart and DQBB set the mask is 5,
// and clearing RamCart leaves 4. A nonzero mask only opens the longer path in roml_read and
// romh_read; each expansion's own state is still tested there.
void cart_expansion_set(int bit, int on)
{
    cart_expansions = on ? (cart_expansions | bit) : (cart_expansions & ~bit);
}

namespace {

/* The cartridge types with their own ROML reader. */
inline bool roml_read_own(WORD addr, BYTE &value)
{
    // A false result leaves value unset, so callers may use it only after true.
    switch (mem_cartridge_type) {
        case CARTRIDGE_ZAXXON: value = zaxxon_roml_read(addr); return true;
        case CARTRIDGE_STARDOS: value = stardos_roml_read(addr); return true;
        case CARTRIDGE_ACTION_REPLAY4: value = actionreplay4_roml_read(addr); return true;
        case CARTRIDGE_RETRO_REPLAY: value = retroreplay_roml_read(addr); return true;
        case CARTRIDGE_SUPER_SNAPSHOT_V5: value = ss5_roml_read(addr); return true;
        case CARTRIDGE_EXPERT: value = expert_roml_read(addr); return true;
        // Magic Formel does not answer at ROML; the read falls through to the map as it would be
        // without Ultimax.
        case CARTRIDGE_MAGIC_FORMEL: value = mem_read_without_ultimax(addr); return true;
        case CARTRIDGE_EASYFLASH: value = easyflash_roml_read(addr); return true;
        case CARTRIDGE_IDE64: value = roml_banks[ide64_bank_offset(roml_bank, addr)]; return true;
        default: return false;
    }
}

inline BYTE roml_read_banks(WORD addr)
{
    // Only the first 8 KB of the 32 KB export_ram0 shows at ROML, whatever roml_bank says: $9E00
    // reads offset 0x1E00.
    if (export_ram) {
        return export_ram0[addr & 0x1fff];
    }
    return roml_banks[cart_bank_offset(roml_bank, addr)];
}

/* RamCart before any cartridge; Isepic's Ultimax and the DQBB where the
   cartridge has no reader of its own. */
BYTE roml_read_expanded(WORD addr)
{
    if (ramcart_enabled) {
        return ramcart_roml_read(addr);
    }
    BYTE value;
    if (roml_read_own(addr, value)) {
        return value;
    }
    if (isepic_in_ultimax()) {
        return mem_read_without_ultimax(addr);
    }
    if (dqbb_enabled) {
        return dqbb_roml_read(addr);
    }
    return roml_read_banks(addr);
}

/* The cartridge types with their own ROML writer. */
inline bool roml_store_own(WORD addr, BYTE value)
{
    switch (mem_cartridge_type) {
        case CARTRIDGE_RETRO_REPLAY: retroreplay_roml_store(addr, value); return true;
        case CARTRIDGE_SUPER_SNAPSHOT_V5: ss5_roml_store(addr, value); return true;
        case CARTRIDGE_EXPERT: expert_roml_store(addr, value); return true;
        case CARTRIDGE_MAGIC_FORMEL: mem_store_without_ultimax(addr, value); return true;
        case CARTRIDGE_EASYFLASH: easyflash_roml_store(addr, value); return true;
        default: return false;
    }
}

} // namespace

// The MMC64 comes before everything else. The single test of cart_expansions spares the usual case
// the separate checks of RamCart, Isepic and DQBB; with the mask at 0 only the type's own reader
// or the plain banks remain.
BYTE roml_read(WORD addr)
{
    if (mmc64_enabled) {
        return mmc64_roml_read(addr);
    }
    if (cart_expansions) {
        return roml_read_expanded(addr);
    }
    BYTE value;
    if (roml_read_own(addr, value)) {
        return value;
    }
    return roml_read_banks(addr);
}

// The first owner takes the write and the rest never see it. When nobody claims it and export_ram
// is off, the write is dropped, so ROM contents cannot change; with export_ram on it lands in the
// same 8 KB window that roml_read_banks reads.
void roml_store(WORD addr, BYTE value)
{
    if (ramcart_enabled) {
        ramcart_roml_store(addr, value);
        return;
    }
    if (roml_store_own(addr, value)) {
        return;
    }
    if (isepic_in_ultimax()) {
        mem_store_without_ultimax(addr, value);
        return;
    }
    if (export_ram) {
        export_ram0[addr & 0x1fff] = value;
    }
}

// The DQBB does not swallow the write: it gets the byte first, and the store then goes on to the
// map without ROML/ROMH in either case.
void roml_no_ultimax_store(WORD addr, BYTE value)
{
    if (dqbb_enabled) {
        dqbb_romlh_store(addr, value);
    }
    mem_store_without_romlh(addr, value);
}

namespace {

/* The cartridge types with their own ROMH reader. */
inline bool romh_read_own(WORD addr, BYTE &value)
{
    switch (mem_cartridge_type) {
        // Ocean keeps its ROMH data in roml_banks too, so romh_bank indexes the ROML array here.
        case CARTRIDGE_OCEAN: value = roml_banks[cart_bank_offset(romh_bank, addr)]; return true;
        case CARTRIDGE_ATOMIC_POWER: value = atomicpower_romh_read(addr); return true;
        case CARTRIDGE_EXPERT: value = expert_roml_read(addr); return true;
        case CARTRIDGE_EASYFLASH: value = easyflash_romh_read(addr); return true;
        case CARTRIDGE_IDE64: value = romh_banks[ide64_bank_offset(romh_bank, addr)]; return true;
        default: return false;
    }
}

} // namespace

// The type's own reader comes before the expansions, so Isepic and DQBB are asked only for types
// that have none.
BYTE romh_read(WORD addr)
{
    BYTE value;
    if (romh_read_own(addr, value)) {
        return value;
    }
    if (cart_expansions) {
        // ROMH appears at $A000 in 16 KB mode and at $E000 in Ultimax; Isepic answers only in the
        // upper place, so a read at $A000 goes on to the DQBB or the banks.
        if (addr >= 0xe000 && isepic_in_ultimax()) {
            return isepic_romh_read(addr);
        }
        if (dqbb_enabled) {
            return dqbb_romh_read(addr);
        }
    }
    return romh_banks[cart_bank_offset(romh_bank, addr)];
}

// Unlike roml_store, there is no RAM fallback: export_ram concerns ROML only, and a write that
// none of these three owners takes is dropped.
void romh_store(WORD addr, BYTE value)
{
    if (mem_cartridge_type == CARTRIDGE_MAGIC_FORMEL) {
        magicformel_romh_store(addr, value);
    } else if (mem_cartridge_type == CARTRIDGE_EASYFLASH) {
        easyflash_romh_store(addr, value);
    } else if (isepic_in_ultimax()) {
        isepic_romh_store(addr, value);
    }
}

// The same DQBB store serves both windows, and the address alone tells it which one was written.
void romh_no_ultimax_store(WORD addr, BYTE value)
{
    if (dqbb_enabled) {
        dqbb_romlh_store(addr, value);
    }
    mem_store_without_romlh(addr, value);
}

/* Magic Formel's Ultimax leaves everything but $E000-$FFFF and I/O to
   the normal map. */
BYTE ultimax_1000_7fff_read(WORD addr)
{
    switch (mem_cartridge_type) {
        case CARTRIDGE_MAGIC_FORMEL:
            return mem_read_without_ultimax(addr);
        case CARTRIDGE_IDE64:
            // The mask folds the address into 32 KB. $1000-$7FFF keep their own offsets, but
            // $C000-$CFFF, which also comes through here, lands on 0x4000-0x4FFF and so shares its
            // bytes with $4000-$4FFF.
            return export_ram0[addr & 0x7fff];
        default:
            return isepic_in_ultimax() ? mem_read_without_ultimax(addr) : vicii_read_phi1();
    }
}

void ultimax_1000_7fff_store(WORD addr, BYTE value)
{
    switch (mem_cartridge_type) {
        case CARTRIDGE_MAGIC_FORMEL:
            mem_store_without_ultimax(addr, value);
            break;
        case CARTRIDGE_IDE64:
            export_ram0[addr & 0x7fff] = value;
            break;
        default:
            // On the open bus a write has nowhere to go; it reaches memory only while Isepic holds
            // Ultimax.
            if (isepic_in_ultimax()) {
                mem_store_without_ultimax(addr, value);
            }
            break;
    }
}

BYTE ultimax_a000_bfff_read(WORD addr)
{
    switch (mem_cartridge_type) {
        case CARTRIDGE_ATOMIC_POWER:
            return atomicpower_a000_bfff_read(addr);
        case CARTRIDGE_MAGIC_FORMEL:
            return mem_read_without_ultimax(addr);
        case CARTRIDGE_IDE64:
            // The IDE64 fills this range from the same bank of romh_banks that romh_read uses, so
            // it is not open as it is for other types.
            return romh_banks[ide64_bank_offset(romh_bank, addr)];
        default:
            return isepic_in_ultimax() ? mem_read_without_ultimax(addr) : vicii_read_phi1();
    }
}

void ultimax_a000_bfff_store(WORD addr, BYTE value)
{
    // The IDE64 has no case here although it has one for reading: its data in this range is ROM,
    // so a write takes the default path.
    switch (mem_cartridge_type) {
        case CARTRIDGE_ATOMIC_POWER:
            atomicpower_a000_bfff_store(addr, value);
            break;
        case CARTRIDGE_MAGIC_FORMEL:
            mem_store_without_ultimax(addr, value);
            break;
        default:
            if (isepic_in_ultimax()) {
                mem_store_without_ultimax(addr, value);
            }
            break;
    }
}

/* The same owners as $1000-$7FFF. */
BYTE ultimax_c000_cfff_read(WORD addr)
{
    return ultimax_1000_7fff_read(addr);
}

void ultimax_c000_cfff_store(WORD addr, BYTE value)
{
    ultimax_1000_7fff_store(addr, value);
}

BYTE ultimax_d000_dfff_read(WORD addr)
{
    if (mem_cartridge_type == CARTRIDGE_MAGIC_FORMEL) {
        return mem_read_without_ultimax(addr);
    }
    return read_bank_io(addr);
}

/* Magic Formel: the write goes once, through the normal map. */
void ultimax_d000_dfff_store(WORD addr, BYTE value)
{
    if (mem_cartridge_type == CARTRIDGE_MAGIC_FORMEL) {
        mem_store_without_ultimax(addr, value);
        return;
    }
    store_bank_io(addr, value);
}

/* ------------------------------------------------------------------------ */
/* Dispatch by type. */

void cartridge_attach(int type, BYTE *rawcart)
{
    // The type is set before the family's set-up runs, and the banks start from 0 so that no
    // number from the previous cartridge survives. Each dispatch chain below takes the first
    // family that claims the type.
    mem_cartridge_type = type;
    roml_bank = romh_bank = 0;
    if (generic_is_type(type)) {
        generic_setup(type, rawcart);
    } else if (banked_is_type(type)) {
        banked_setup(type, rawcart);
    } else if (actionreplay_is_type(type)) {
        actionreplay_setup(type, rawcart);
    } else if (type == CARTRIDGE_RETRO_REPLAY) {
        retroreplay_setup(rawcart);
    } else if (freezers_is_type(type)) {
        freezers_setup(type, rawcart);
    } else if (type == CARTRIDGE_EASYFLASH) {
        easyflash_setup(rawcart);
    } else if (type == CARTRIDGE_IDE64) {
        ide64_setup(rawcart);
    } else if (type == CARTRIDGE_IEEE488) {
        ieee488_setup(rawcart);
    } else {
        // An id that no family claims leaves the port empty, and the caller gets no return value
        // to tell it so; the reset below is still considered.
        mem_cartridge_type = CARTRIDGE_NONE;
    }
    // The reset needs a running machine and the c64cartridge_reset setting. The snapshot code
    // clears that setting around its own attach and detach, which is how it avoids a reset.
    if (cart_machine_ready && c64cartridge_reset) {
        machine_trigger_reset(MACHINE_RESET_MODE_HARD);
    }
}

// Works on the type passed in, and the family lets go of its resources before the mapping is taken
// down.
void cartridge_detach(int type)
{
    if (generic_is_type(type)) {
        generic_detach(type);
    } else if (banked_is_type(type)) {
        banked_detach(type);
    } else if (actionreplay_is_type(type)) {
        actionreplay_detach(type);
    } else if (type == CARTRIDGE_RETRO_REPLAY) {
        retroreplay_detach();
    } else if (freezers_is_type(type)) {
        freezers_detach(type);
    } else if (type == CARTRIDGE_EASYFLASH) {
        easyflash_detach();
    } else if (type == CARTRIDGE_IDE64) {
        ide64_detach();
    } else if (type == CARTRIDGE_IEEE488) {
        ieee488_detach();
    }
    // 6 has 2 in its low bits, so both lines go inactive, the banks return to 0, cartridge RAM is
    // switched out and both Ultimax flags become 0. Bit 6 is clear, so no freeze is released here.
    // The type is cleared only afterwards, so alarms handled inside this call still find the old
    // one.
    cartridge_config_changed(6, 6, 0);
    mem_cartridge_type = CARTRIDGE_NONE;
    if (cart_machine_ready && c64cartridge_reset) {
        machine_trigger_reset(MACHINE_RESET_MODE_HARD);
    }
}

/* Only the freezers that switch themselves off have a reset hook. */
void cartridge_reset(void)
{
    int type = mem_cartridge_type;
    if (actionreplay_is_type(type)) {
        actionreplay_reset(type);
    } else if (type == CARTRIDGE_RETRO_REPLAY) {
        retroreplay_reset();
    }
}

// Types outside the three freezer families, such as EasyFlash or a plain banked cartridge, ignore
// the request.
void cartridge_freeze(int type)
{
    if (actionreplay_is_type(type)) {
        actionreplay_freeze(type);
    } else if (type == CARTRIDGE_RETRO_REPLAY) {
        retroreplay_freeze();
    } else if (freezers_is_type(type)) {
        freezers_freeze(type);
    }
}

// Only the Expert can be written back to a file; any other type, and an empty port, gives -1.
int cartridge_save_image(const char *filename)
{
    if (mem_cartridge_type == CARTRIDGE_EXPERT) {
        return crt_save_expert(filename);
    }
    return -1;
}

void cartridge_nmi_trap(void)
{
    if (mem_cartridge_type == CARTRIDGE_EXPERT) {
        expert_nmi();
    }
}

void cartridge_init_config(void)
{
    // Must precede the dispatch, because the families map themselves through
    // cartridge_config_changed, which does nothing while this is 0.
    cart_tables_ready = 1;
    cartridge_install_nmi_hook();
    int type = mem_cartridge_type;
    if (generic_is_type(type)) {
        generic_config_init(type);
    } else if (banked_is_type(type)) {
        banked_config_init(type);
    } else if (actionreplay_is_type(type)) {
        actionreplay_config_init(type);
    } else if (type == CARTRIDGE_RETRO_REPLAY) {
        retroreplay_config_init();
    } else if (freezers_is_type(type)) {
        freezers_config_init(type);
    } else if (type == CARTRIDGE_EASYFLASH) {
        easyflash_config_init();
    } else if (type == CARTRIDGE_IDE64) {
        ide64_config_init();
    } else if (type == CARTRIDGE_IEEE488) {
        ieee488_config_init();
    } else {
        // With an empty port both lines go inactive. Compared with the 6 used at detach only bit 2
        // differs, and that bit matters only when GAME is active without EXROM.
        cartridge_config_changed(2, 2, 0);
    }
}

// A type without an I/O 1 reader here reads as 0; that includes EasyFlash, which takes writes in
// this page but has no read, and the IEEE-488 interface, which sits in I/O 2.
BYTE cartridge_read_io1(WORD addr)
{
    int type = mem_cartridge_type;
    if (generic_is_type(type)) {
        return generic_io1_read(type, addr);
    }
    if (banked_is_type(type)) {
        return banked_io1_read(type, addr);
    }
    if (actionreplay_is_type(type)) {
        return actionreplay_io1_read(type, addr);
    }
    if (type == CARTRIDGE_RETRO_REPLAY) {
        return retroreplay_io1_read(addr);
    }
    if (freezers_is_type(type)) {
        return freezers_io1_read(type, addr);
    }
    if (type == CARTRIDGE_IDE64) {
        return ide64_io1_read(addr);
    }
    return 0;
}

// Writes from types that have no branch here, and from an empty port, are ignored.
void cartridge_store_io1(WORD addr, BYTE value)
{
    int type = mem_cartridge_type;
    if (generic_is_type(type)) {
        generic_io1_store(type, addr, value);
    } else if (banked_is_type(type)) {
        banked_io1_store(type, addr, value);
    } else if (actionreplay_is_type(type)) {
        actionreplay_io1_store(type, addr, value);
    } else if (type == CARTRIDGE_RETRO_REPLAY) {
        retroreplay_io1_store(addr, value);
    } else if (freezers_is_type(type)) {
        freezers_io1_store(type, addr, value);
    } else if (type == CARTRIDGE_EASYFLASH) {
        easyflash_io1_store(addr, value);
    } else if (type == CARTRIDGE_IDE64) {
        ide64_io1_store(addr, value);
    }
}

// The IEEE-488 interface answers through its TPI's registers. The IDE64 uses only I/O 1, so it
// reads as 0 here, like an empty port.
BYTE cartridge_read_io2(WORD addr)
{
    int type = mem_cartridge_type;
    if (generic_is_type(type)) {
        return generic_io2_read(type, addr);
    }
    if (banked_is_type(type)) {
        return banked_io2_read(type, addr);
    }
    if (actionreplay_is_type(type)) {
        return actionreplay_io2_read(type, addr);
    }
    if (type == CARTRIDGE_RETRO_REPLAY) {
        return retroreplay_io2_read(addr);
    }
    if (freezers_is_type(type)) {
        return freezers_io2_read(type, addr);
    }
    if (type == CARTRIDGE_EASYFLASH) {
        return easyflash_io2_read(addr);
    }
    if (type == CARTRIDGE_IEEE488) {
        return tpi_read(addr);
    }
    return 0;
}

// Takes the same owners as cartridge_read_io2, so a register written here is read back through the
// same family.
void cartridge_store_io2(WORD addr, BYTE value)
{
    int type = mem_cartridge_type;
    if (generic_is_type(type)) {
        generic_io2_store(type, addr, value);
    } else if (banked_is_type(type)) {
        banked_io2_store(type, addr, value);
    } else if (actionreplay_is_type(type)) {
        actionreplay_io2_store(type, addr, value);
    } else if (type == CARTRIDGE_RETRO_REPLAY) {
        retroreplay_io2_store(addr, value);
    } else if (freezers_is_type(type)) {
        freezers_io2_store(type, addr, value);
    } else if (type == CARTRIDGE_EASYFLASH) {
        easyflash_io2_store(addr, value);
    } else if (type == CARTRIDGE_IEEE488) {
        tpi_store(addr, value);
    }
}
