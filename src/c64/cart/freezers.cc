/*
 * freezers.cc - freezer and monitor cartridges whose registers share no
 * family.  low: addr & $FF; bank: roml_bank.
 *
 *   13 Final Cartridge I: 16 KB; any I/O 1 access switches it off (and
 *      releases the NMI), any I/O 2 access on (16 KB)
 *   3  Final Cartridge III: four 16 KB banks; $DFFF: bits 1-0 bank, bit 5
 *      NOT GAME, bit 4 NOT EXROM, 01 in bits 5-4 raises the NMI, bit 6
 *      releases it
 *   -4 Super Snapshot V4: two 16 KB banks, 8 KB RAM; $DF00 ROM control,
 *      $DF01 RAM control by counting up or down
 *   20 Super Snapshot V5: four 16 KB banks, four 8 KB RAM banks; $DE00
 *   2  KCS Power: 16 KB; I/O 1 reads pick 8 KB or off by address bit 1,
 *      writes 16 KB; $DF80-$DFFF reads Ultimax; 256 bytes of RAM at $DF00
 *   6  Expert: 8 KB RAM, off / program (8 KB) / on (Ultimax at the NMI
 *      and at a reset taken while on)
 *   14 Magic Formel: eight 8 KB banks at $E000 in Ultimax over the normal
 *      map; $DF00-$DF07 bank, $DF11 off, $DF80-$DF9F RAM page at $DE00
 */
#include "c64/cart/freezers.h"

#include <cstring>

#include "c64/c64io.h"
#include "c64/c64mem.h"
#include "c64/cart/c64cart.h"
#include "c64/cart/c64cartmem.h"
#include "c64/cart/cartsnapshot.h"
#include "c64/cart/c64cartsystem.h"
#include "interrupt.h"
#include "maincpu.h"
#include "util.h"

namespace {

// Emulates seven freezer cartridges, choosing the behaviour by the type passed in. Setup copies
// the raw image into the shared bank arrays and sets the first mapping; after that, I/O accesses
// turn into mapping codes for cartridge_config_changed. In such a code bits 1-0 are the mapping
// (0: 8 KB, 1: 16 KB, 2: off, 3: Ultimax), bits 4-3 the bank, bit 5 brings in cartridge RAM and
// bit 6 releases the freeze. I/O reads pass 0 as the last argument, I/O stores 1. The variables
// below hold what the shared mapping state doesn't, so the snapshot saves them.
const int IO_SOURCE_FINAL_I = 11;
const int IO_SOURCE_FINAL_III = 12;
const int IO_SOURCE_KCS_POWER = 15;
const int IO_SOURCE_MAGIC_FORMEL = 16;
const int IO_SOURCE_SUPER_SNAPSHOT4 = 18;
const int IO_SOURCE_SUPER_SNAPSHOT5 = 19;

/* Super Snapshot. */
BYTE romconfig = 9;
// Last accepted value of the V4's counting register, $DF01. Writes are compared with it, so it
// must be restored together with romconfig.
BYTE ramconfig = 0xff;
// The 8 KB RAM bank, 0 to 3, that ss5_roml_read and ss5_roml_store use while export_ram is set.
int ss5_ram_bank;

/* Expert. */
int expert_mode;
// Set by expert_reset when a reset comes in mode 2, and used up by the next freezers_config_init,
// which then starts in Ultimax.
int ack_reset;

/* Magic Formel. */
int ram_page;

/* bank k of 16 KB: ROML = image k * 16 KB, ROMH = the 8 KB after it. */
void split_16k_banks(const BYTE *rawcart, int banks)
{
    // Splitting the halves lets one bank number select both areas. Bank 2 takes ROML from image
    // offset $8000 and ROMH from $A000, and both land at $4000 of their arrays.
    for (int k = 0; k < banks; k++) {
        std::memcpy(roml_banks + k * 0x2000, rawcart + k * 0x4000, 0x2000);
        std::memcpy(romh_banks + k * 0x2000, rawcart + k * 0x4000 + 0x2000, 0x2000);
    }
}

// Reads a page of the current ROML bank for an I/O area: page is the offset inside the 8 KB bank,
// $1E00 for I/O 1 and $1F00 for I/O 2, and the low address byte picks the byte in it.
BYTE rom_page(unsigned int page, WORD addr)
{
    return roml_banks[cart_bank_offset(roml_bank, (WORD)(page + (addr & 0xff)))];
}

// The first argument gets just the mapping bits; the bank and RAM bits go with the second.
void ss4_apply(void)
{
    cartridge_config_changed(romconfig & 3, romconfig, 1);
}

// Bit 0 set clears the 16 KB bit and releases the freeze; bits 4 and 2 form the bank; bit 3 clear
// puts that bank into the ROM code; bit 1 clear brings in the RAM with the same bank number. $16
// gives 1 | 3 << 3 = $19, 16 KB of ROM bank 3. $14 has bit 1 clear as well, so $22 is added,
// giving $3B: Ultimax with RAM bank 3.
void ss5_store(BYTE value)
{
    if (value & 1) {
        cartridge_release_freeze();
    }
    romconfig = (BYTE)((value & 1) ^ 1);
    int bank = ((value >> 4) & 1) * 2 + ((value >> 2) & 1);
    if (!(value & 8)) {
        romconfig |= (BYTE)(bank << 3);
    }
    if (!(value & 2)) {
        romconfig |= 0x22;
        // The RAM bank changes only when RAM is switched in; other writes leave the last choice
        // standing.
        ss5_ram_bank = bank;
    }
    cartridge_config_changed(1, romconfig, 1);
}

// Sets the lines directly instead of going through cartridge_config_changed, so the two Ultimax
// flags have to be derived here. The register bits are inverted: $10 gives game 1 and exrom 0,
// which is Ultimax, and this is the same pattern that raises the NMI.
void fc3_store(BYTE value)
{
    roml_bank = romh_bank = value & 3;
    export_lines.game = ((value >> 5) & 1) ^ 1;
    export_lines.exrom = ((value >> 4) & 1) ^ 1;
    mem_pla_config_changed();
    cart_ultimax_phi1 = cart_ultimax_phi2 = export_lines.game & (export_lines.exrom ^ 1);
    if ((value & 0x30) == 0x10) {
        cartridge_trigger_freeze_nmi_only();
    }
    // Tested after the trigger, so a value such as $50, which asks for both, ends with the
    // release.
    if (value & 0x40) {
        cartridge_release_freeze();
    }
}

// Mode 1 maps the RAM as 8 KB for loading it. Modes 0 and 2 both start unmapped; what sets mode 2
// apart is that expert_nmi or a reset can bring the cartridge in.
void expert_apply_mode(void)
{
    if (expert_mode == 1) {
        cartridge_config_changed(0, 0, 0);
    } else {
        cartridge_config_changed(2, 2, 0);
    }
}

// Runs as the interrupt code's reset trap. It only leaves a note, because the mapping itself is
// set later by freezers_config_init.
void expert_reset(void)
{
    if (expert_mode == 2) {
        ack_reset = 1;
    }
}

} // namespace

int freezers_is_type(int type)
{
    switch (type) {
        case CARTRIDGE_FINAL_I:
        case CARTRIDGE_FINAL_III:
        case CARTRIDGE_SUPER_SNAPSHOT:
        case CARTRIDGE_SUPER_SNAPSHOT_V5:
        case CARTRIDGE_KCS_POWER:
        case CARTRIDGE_EXPERT:
        case CARTRIDGE_MAGIC_FORMEL:
            return 1;
        default:
            return 0;
    }
}

// Loads a headerless image: 32 KB for V4, 64 KB for V5. The Expert needs no file, being RAM. Other
// types are refused, and a failed load returns before the type is claimed.
int freezers_attach_raw(int type, const char *filename, BYTE *rawcart)
{
    switch (type) {
        case CARTRIDGE_SUPER_SNAPSHOT:
            if (util_file_load(filename, rawcart, 0x8000, LOAD_FLAG_SKIP_ADDRESS) < 0) {
                return -1;
            }
            break;
        case CARTRIDGE_SUPER_SNAPSHOT_V5:
            if (util_file_load(filename, rawcart, 0x10000, LOAD_FLAG_SKIP_ADDRESS) < 0) {
                return -1;
            }
            break;
        case CARTRIDGE_EXPERT:
            break;
        default:
            return -1;
    }
    return cart_claim(type);
}

void freezers_setup(int type, const BYTE *rawcart)
{
    switch (type) {
        case CARTRIDGE_FINAL_I:
        case CARTRIDGE_KCS_POWER:
            std::memcpy(roml_banks, rawcart, 0x2000);
            std::memcpy(romh_banks, rawcart + 0x2000, 0x2000);
            break;
        case CARTRIDGE_FINAL_III:
        case CARTRIDGE_SUPER_SNAPSHOT_V5:
            split_16k_banks(rawcart, 4);
            break;
        case CARTRIDGE_SUPER_SNAPSHOT:
            split_16k_banks(rawcart, 2);
            break;
        case CARTRIDGE_EXPERT:
            std::memcpy(roml_banks, rawcart, 0x2000);
            // The mode comes from the setting, and a reset noted earlier is dropped, so the config
            // init below applies the chosen mode and not Ultimax.
            expert_mode = cartridge_mode_value();
            ack_reset = 0;
            break;
        case CARTRIDGE_MAGIC_FORMEL:
            // The same 64 KB go into both arrays: ROMH shows them through its own bank number,
            // romh_bank, which the register at $DF00-$DF07 changes alone.
            std::memcpy(roml_banks, rawcart, 0x10000);
            std::memcpy(romh_banks, rawcart, 0x10000);
            break;
        default:
            // Leaves before the config init, so an unknown type doesn't touch the mapping.
            return;
    }
    freezers_config_init(type);
}

void freezers_config_init(int type)
{
    switch (type) {
        case CARTRIDGE_FINAL_I:
        case CARTRIDGE_FINAL_III:
            cartridge_config_changed(1, 1, 0);
            break;
        case CARTRIDGE_SUPER_SNAPSHOT:
            // Code 9 is 16 KB of bank 1. Both registers are reset as a pair, since the next $DF01
            // write is judged against $FF.
            romconfig = 9;
            ramconfig = 0xff;
            cartridge_config_changed(9, 9, 0);
            break;
        case CARTRIDGE_SUPER_SNAPSHOT_V5:
            // Value 2 gives code 1: 16 KB of ROM bank 0, no RAM and no release of the freeze.
            ss5_store(2);
            break;
        case CARTRIDGE_KCS_POWER:
            cartridge_config_changed(0, 0, 0);
            break;
        case CARTRIDGE_EXPERT:
            if (maincpu_int_status != nullptr) {
                interrupt_set_reset_trap_func(maincpu_int_status, expert_reset);
            }
            // The note is used once: the reset after it starts in Ultimax, and a later config init
            // without a new note falls back to the plain mode.
            if (ack_reset) {
                ack_reset = 0;
                cartridge_config_changed(3, 3, 0);
            } else {
                expert_apply_mode();
            }
            break;
        case CARTRIDGE_MAGIC_FORMEL:
            // The two arguments differ on purpose: the first clock phase sees no cartridge while
            // the second, the CPU's, sees Ultimax.
            cartridge_config_changed(2, 3, 0);
            break;
        default:
            break;
    }
}

void freezers_freeze(int type)
{
    switch (type) {
        case CARTRIDGE_FINAL_I:
        case CARTRIDGE_FINAL_III:
        case CARTRIDGE_KCS_POWER:
            cartridge_config_changed(3, 3, 0);
            break;
        case CARTRIDGE_SUPER_SNAPSHOT:
        case CARTRIDGE_SUPER_SNAPSHOT_V5:
            // 35 is 32 + 3: Ultimax with the cartridge RAM brought in, where the cartridges above
            // get Ultimax alone.
            cartridge_config_changed(35, 35, 0);
            break;
        default:
            break;
    }
}

void freezers_detach(int type)
{
    if (type == CARTRIDGE_EXPERT && maincpu_int_status != nullptr) {
        // Takes the trap out again, so a reset after the detach no longer reaches expert_reset.
        interrupt_set_reset_trap_func(maincpu_int_status, nullptr);
        expert_mode = 0;
    }
    cart_release(type);
}

BYTE freezers_io1_read(int type, WORD addr)
{
    unsigned int low = addr & 0xff;
    switch (type) {
        case CARTRIDGE_FINAL_I:
            io_source = IO_SOURCE_FINAL_I;
            // The read itself switches the cartridge off, yet still returns ROM data, taken
            // straight from the array and so independent of the new mapping. 66 is 64 + 2: release
            // the freeze and unmap.
            cartridge_config_changed(66, 66, 0);
            return roml_banks[0x1e00 + low];
        case CARTRIDGE_FINAL_III:
            io_source = IO_SOURCE_FINAL_III;
            return rom_page(0x1e00, addr);
        case CARTRIDGE_SUPER_SNAPSHOT:
            io_source = IO_SOURCE_SUPER_SNAPSHOT4;
            return export_ram0[0x1e00 + low];
        case CARTRIDGE_SUPER_SNAPSHOT_V5:
            io_source = IO_SOURCE_SUPER_SNAPSHOT5;
            return rom_page(0x1e00, addr);
        case CARTRIDGE_KCS_POWER:
            io_source = IO_SOURCE_KCS_POWER;
            // Address bit 1 is used as the mapping code itself: $DE00 gives 0, 8 KB, and $DE02
            // gives 2, off.
            cartridge_config_changed(addr & 2, addr & 2, 0);
            return roml_banks[0x1e00 + low];
        case CARTRIDGE_EXPERT:
            // In mode 2 an I/O 1 access ends the Ultimax mapping that an NMI or a reset started;
            // the next NMI can start it again.
            if (expert_mode == 2) {
                cartridge_config_changed(2, 2, 0);
            }
            return 0;
        case CARTRIDGE_MAGIC_FORMEL:
            io_source = IO_SOURCE_MAGIC_FORMEL;
            return export_ram0[ram_page * 256 + low];
        default:
            return 0;
    }
}

void freezers_io1_store(int type, WORD addr, BYTE value)
{
    unsigned int low = addr & 0xff;
    switch (type) {
        case CARTRIDGE_FINAL_I:
            cartridge_config_changed(66, 66, 1);
            break;
        case CARTRIDGE_SUPER_SNAPSHOT:
            export_ram0[0x1e00 + low] = value;
            break;
        case CARTRIDGE_SUPER_SNAPSHOT_V5:
            if (low <= 1) {
                ss5_store(value);
            }
            break;
        case CARTRIDGE_KCS_POWER:
            cartridge_config_changed(1, 1, 1);
            break;
        case CARTRIDGE_EXPERT:
            if (expert_mode == 2) {
                cartridge_config_changed(2, 2, 1);
            }
            break;
        case CARTRIDGE_MAGIC_FORMEL:
            export_ram0[ram_page * 256 + low] = value;
            break;
        default:
            break;
    }
}

BYTE freezers_io2_read(int type, WORD addr)
{
    unsigned int low = addr & 0xff;
    switch (type) {
        case CARTRIDGE_FINAL_I:
            io_source = IO_SOURCE_FINAL_I;
            cartridge_config_changed(1, 1, 0);
            return roml_banks[0x1f00 + low];
        case CARTRIDGE_FINAL_III:
            io_source = IO_SOURCE_FINAL_III;
            return rom_page(0x1f00, addr);
        case CARTRIDGE_SUPER_SNAPSHOT:
            io_source = IO_SOURCE_SUPER_SNAPSHOT4;
            // $DF01 reads back the counter, so a program can work out the next value up or down;
            // other addresses show the ROM page.
            return low == 1 ? ramconfig : rom_page(0x1f00, addr);
        case CARTRIDGE_KCS_POWER:
            io_source = IO_SOURCE_KCS_POWER;
            if (addr & 0x80) {
                // 67 is 64 + 3: Ultimax, with the freeze released. Reads below $DF80 return RAM
                // without touching the mapping.
                cartridge_config_changed(67, 67, 0);
            }
            return export_ram0[0x1f00 + low];
        default:
            return 0;
    }
}

void freezers_io2_store(int type, WORD addr, BYTE value)
{
    unsigned int low = addr & 0xff;
    switch (type) {
        case CARTRIDGE_FINAL_I:
            cartridge_config_changed(1, 1, 1);
            break;
        case CARTRIDGE_FINAL_III:
            if (low == 0xff) {
                fc3_store(value);
            }
            break;
        case CARTRIDGE_SUPER_SNAPSHOT:
            if (low == 0) {
                // Default for values the switch doesn't list: 16 KB of bank 0 for value 2,
                // otherwise of bank 1, with RAM added when the counter stands at 0. The listed
                // values then replace the whole code: $23 is Ultimax with RAM, 0 is 8 KB of bank
                // 0, and 6 has mapping bits 2, off.
                romconfig = (BYTE)((ramconfig == 0 ? 0x20 : 0) | (value == 2 ? 1 : 9));
                switch (value & 0x7f) {
                    case 0: romconfig = 0x23; break;
                    case 1:
                    case 3: romconfig = 0; break;
                    case 6:
                        romconfig = 9;
                        cartridge_release_freeze();
                        break;
                    case 9: romconfig = 6; break;
                    default: break;
                }
                ss4_apply();
            } else if (low == 1) {
                // One step down brings in Ultimax and RAM, one step up takes them out. From the
                // reset state, $FE makes code 9 into $2B, and $FF then makes it 9 again. The BYTE
                // casts let the count wrap: at $FF, writing 0 is a step up. Other values leave
                // both registers as they are.
                if (value == (BYTE)(ramconfig - 1)) {
                    ramconfig = value;
                    romconfig |= 0x23;
                } else if (value == (BYTE)(ramconfig + 1)) {
                    ramconfig = value;
                    romconfig &= (BYTE)~0x22;
                }
                ss4_apply();
            }
            break;
        case CARTRIDGE_KCS_POWER:
            // A store in Ultimax keeps that mapping, so a frozen program can be saved to this RAM
            // without losing the cartridge's view; otherwise the store selects 16 KB.
            if (!cart_ultimax_phi2) {
                cartridge_config_changed(1, 1, 1);
            }
            export_ram0[0x1f00 + low] = value;
            break;
        case CARTRIDGE_MAGIC_FORMEL:
            if (low <= 7) {
                romh_bank = (int)low;
            } else if (low == 0x11) {
                cartridge_config_changed(2, 2, 1);
            } else if (low >= 0x80) {
                // Five bits choose among the 32 pages of 256 bytes in the 8 KB RAM, so ram_page *
                // 256 + low stays below $2000. The address carries the choice and the value
                // written is ignored.
                ram_page = (int)(low & 0x1f);
            }
            break;
        default:
            break;
    }
}

// RAM replaces ROM here while export_ram is set. Bank 3 at $9FFF gives $6000 + $1FFF = $7FFF, the
// last byte of the 32 KB.
BYTE ss5_roml_read(WORD addr)
{
    if (export_ram) {
        return export_ram0[((unsigned int)ss5_ram_bank << 13) + (addr & 0x1fffu)];
    }
    return roml_banks[cart_bank_offset(roml_bank, addr)];
}

// Without RAM mapped the write is dropped, which keeps the ROM image intact.
void ss5_roml_store(WORD addr, BYTE value)
{
    if (export_ram) {
        export_ram0[((unsigned int)ss5_ram_bank << 13) + (addr & 0x1fffu)] = value;
    }
}

BYTE expert_roml_read(WORD addr)
{
    return roml_banks[addr & 0x1fff];
}

// roml_banks serves as the Expert's RAM, so writes change it in place and the snapshot has to save
// it.
void expert_roml_store(WORD addr, BYTE value)
{
    roml_banks[addr & 0x1fff] = value;
}

// A change of mode takes effect at once; going to mode 2 unmaps the cartridge until an NMI or a
// reset.
void expert_mode_changed(int mode)
{
    expert_mode = mode;
    expert_apply_mode();
}

void expert_nmi(void)
{
    if (expert_mode == 2) {
        cartridge_config_changed(3, 3, 0);
    }
}

// Writes to the ROMH area fall through to the RAM under the ROM, the same 8 KB that I/O 1 shows by
// pages: a byte stored at $E512 appears at $DE12 when ram_page is 5.
void magicformel_romh_store(WORD addr, BYTE value)
{
    export_ram0[addr & 0x1fff] = value;
}

/* The RAM bank and the RAM page index the cartridge's RAM, the Expert's
   mode selects its mapping: each is read into a local and taken only
   inside its range. */
int freezers_snapshot(int type, snapshot_io &io)
{
    switch (type) {
        case CARTRIDGE_SUPER_SNAPSHOT:
            io.byte(romconfig);
            io.byte(ramconfig);
            break;
        case CARTRIDGE_SUPER_SNAPSHOT_V5: {
            int bank = ss5_ram_bank;
            io.byte(romconfig);
            io.integer(bank);
            // Checked before it is stored: a larger bank would index past the four RAM banks.
            if (bank < 0 || bank > 3) {
                return -1;
            }
            ss5_ram_bank = bank;
            break;
        }
        case CARTRIDGE_EXPERT: {
            int mode = expert_mode;
            io.integer(mode);
            io.flag(ack_reset);
            io.bytes(roml_banks, 0x2000);
            if (mode < 0 || mode > 2) {
                return -1;
            }
            // Taken only from a complete read; the mode is then also handed to
            // cartridge_mode_restore, so that the setting follows the snapshot.
            if (io.reading() && io.ok()) {
                expert_mode = mode;
                cartridge_mode_restore(expert_mode);
            }
            break;
        }
        case CARTRIDGE_MAGIC_FORMEL: {
            int page = ram_page;
            io.integer(page);
            if (page < 0 || page > 31) {
                return -1;
            }
            ram_page = page;
            break;
        }
        // The Final Cartridges and KCS Power use none of this file's variables, so they add no
        // fields here.
        default:
            break;
    }
    return 0;
}
