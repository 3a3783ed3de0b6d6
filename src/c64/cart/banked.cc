/*
 * banked.cc - ROM cartridges with many 8 KB banks and a bank register.
 *
 *   5   $DE00 write: bank = value & $3F at ROML and ROMH (ROMH shows the
 *       same ROML bank), 16 KB mode
 *   7   as 5 with bank = ((value >> 2) | (value & 1)) & 15; ROMH reads the
 *       image from 128 KB on
 *   15  $DE00-$DEFF write: ROML bank = address & $3F; read: 8 KB mode
 *   17  $DE00-$DEFF read: ROML bank = address & $0F
 *   19  $DE00 write: ROML bank = value & $3F, bit 7 switches the ROM off
 *   8   Super Games, $DF00 write: 16 KB bank value & 3, bit 2 8 KB mode,
 *       $0C off
 *   21  Comal-80, $DE00 write of $80-$83: 16 KB bank value & 3
 *   24  Dela EP64, $DE00 read or write: bit 7 off, bank from bits 5-4, 1-0
 *   25  Dela EP7x8, $DE00 write: $FF off, else the highest 0 bit's bank
 *   26  Dela EP256, $DE00 write: bit 7 off, bank 8 * (3 - bits 5-4) + bits
 *       2-0 + 1
 *   27  REX EP256, $DFA0 write: slot and sub-bank; $DFC0/$DFE0 reads switch
 *       the ROM off/on
 */
#include "c64/cart/banked.h"

#include <cstring>

#include "c64/c64io.h"
#include "c64/c64mem.h"
#include "c64/cart/c64cart.h"
#include "c64/cart/c64cartmem.h"
#include "c64/cart/c64cartsystem.h"
#include "c64/cart/crt.h"
#include "vicii/vicii.h"

namespace {

/* REX EP256: the eight EPROM slots. */
struct rex_slot {
    // In bytes: $2000, $4000 or $8000. It decides how many sub-bank bits of the register count for
    // this slot.
    WORD size;
    BYTE offset;    /* first bank after the base ROM */
};
// Filled by rexep256_crt_attach and read on each $DFA0 write. Set-up and config init leave it
// alone, so the layout lasts as long as the image.
rex_slot rex_slots[8];

/* Types 5 and 7: both banks, 16 KB mode, no Ultimax. */
void ocean_bank(int bank)
{
    roml_bank = romh_bank = bank;
    export_lines.game = 1;
    export_lines.exrom = 1;
    // The lines were written directly, so the memory configuration has to be rebuilt once both
    // hold their new values.
    mem_pla_config_changed();
    cart_ultimax_phi1 = 0;
    cart_ultimax_phi2 = 0;
}

void gs_bank(WORD addr)
{
    // The bank comes from the address and the stored value is ignored: a write to $DE05 selects
    // bank 5.
    roml_bank = addr & 0x3f;
    export_lines.exrom = 1;
    export_lines.game = 0;
    mem_pla_config_changed();
}

void magicdesk_bank(BYTE value)
{
    roml_bank = value & 0x3f;
    export_lines.game = 0;
    // 1 means the line is asserted. $83 selects bank 3 and releases EXROM, so with GAME also
    // released the ROM disappears.
    export_lines.exrom = (value & 0x80) ? 0 : 1;
    mem_pla_config_changed();
}

void supergames_bank(BYTE value)
{
    roml_bank = romh_bank = value & 3;
    export_lines.exrom = 1;
    export_lines.game = (value & 4) ? 0 : 1;
    // Only the exact value $0C releases both lines. $06, for example, gives bank 2 in 8 KB mode.
    if (value == 0x0c) {
        export_lines.exrom = 0;
        export_lines.game = 0;
    }
    mem_pla_config_changed();
}

// Shared by writes (wflag 1) and reads (wflag 0) of the register.
void delaep64_register(BYTE value, unsigned int wflag)
{
    if (value & 0x80) {
        cartridge_config_changed(2, 2, wflag);
    } else {
        cartridge_config_changed(0, 0, wflag);
    }
    // Bits 1-0 choose a group of four banks and bits 5-4 the bank inside it. $21 gives t = 1 * 4 +
    // 2 = 6, which is bank 3. Values of t from 4 to 11 reach EPROM banks 1 to 8; the rest fall
    // back to the base ROM in bank 0.
    int t = (value & 3) * 4 + ((value >> 4) & 3);
    // Set after the mapping call, because the mapping byte has bank bits of its own.
    roml_bank = (t >= 4 && t <= 11) ? t - 3 : 0;
}

void delaep7x8_register(BYTE value)
{
    // With no bit clear there is no bank to choose, so the loop below can rely on finding one.
    if (value == 0xff) {
        cartridge_config_changed(2, 2, 1);
        return;
    }
    cartridge_config_changed(0, 0, 1);
    // A clear bit selects its bank, and the search from the top lets the highest one win: $FE
    // gives bank 0, $7E gives bank 7 although bit 0 is clear too.
    for (int bit = 7; bit >= 0; bit--) {
        if (!(value & (1 << bit))) {
            roml_bank = bit;
            break;
        }
    }
}

void delaep256_register(BYTE value)
{
    if (value & 0x80) {
        cartridge_config_changed(2, 2, 1);
    } else {
        cartridge_config_changed(0, 0, 1);
    }
    // Bits 5-4 count downwards: $30 gives bank 1 and $07 gives 8 * 3 + 7 + 1 = 32, the last one.
    // The result is never 0, so the base ROM cannot be selected from here.
    roml_bank = 8 * (3 - ((value >> 4) & 3)) + (value & 7) + 1;
}

void rexep256_register(BYTE value)
{
    int nibble = value >> 4;
    // Bit 3 set or a sub-bank above 3 leaves the current bank as it is.
    if ((value & 8) || nibble > 3) {
        return;
    }
    const rex_slot &slot = rex_slots[value & 7];
    // A 32 KB EPROM has four sub-banks, a 16 KB one two and an 8 KB one a single bank, so surplus
    // bits are dropped. Value $31 on slot 1 gives sub-bank 3, 1 or 0 by size.
    int sub = slot.size == 0x8000 ? nibble : slot.size == 0x4000 ? (nibble & 1) : 0;
    // The 1 skips the base ROM in bank 0. The port lines stay untouched; only the $DFC0 and $DFE0
    // reads switch them.
    roml_bank = slot.offset + 1 + sub;
}

/* The EPROM space starts out erased. */
void erase_eproms(size_t size)
{
    // Must run before any chip is read, so that empty sockets read as $FF instead of an earlier
    // cartridge's data.
    std::memset(roml_banks, 0xff, size);
}

} // namespace

int banked_is_type(int type)
{
    switch (type) {
        case CARTRIDGE_OCEAN:
        case CARTRIDGE_FUNPLAY:
        case CARTRIDGE_SUPER_GAMES:
        case CARTRIDGE_GS:
        case CARTRIDGE_DINAMIC:
        case CARTRIDGE_MAGIC_DESK:
        case CARTRIDGE_COMAL80:
        case CARTRIDGE_DELA_EP64:
        case CARTRIDGE_DELA_EP7x8:
        case CARTRIDGE_DELA_EP256:
        case CARTRIDGE_REX_EP256:
            return 1;
        default:
            return 0;
    }
}

// Distributes the raw image over the ROML and ROMH banks and sets the first mapping. The EPROM
// boards ignore rawcart, as their CRT readers have already filled roml_banks.
void banked_setup(int type, const BYTE *rawcart)
{
    switch (type) {
        case CARTRIDGE_OCEAN:
        case CARTRIDGE_FUNPLAY:
        case CARTRIDGE_GS:
        case CARTRIDGE_DINAMIC:
            std::memcpy(roml_banks, rawcart, CART_BANKS_SIZE);
            // ROMH bank 0 starts at the image's 128 KB mark.
            std::memcpy(romh_banks, rawcart + 0x20000, 0x20000);
            cartridge_config_changed(1, 1, 0);
            break;
        case CARTRIDGE_MAGIC_DESK:
            std::memcpy(roml_banks, rawcart, CART_BANKS_SIZE);
            cartridge_config_changed(0, 0, 0);
            break;
        case CARTRIDGE_SUPER_GAMES:
        case CARTRIDGE_COMAL80:
            // The image holds four 16 KB banks, each with its ROML half first. Bank 1 takes
            // $4000-$5FFF for ROML and $6000-$7FFF for ROMH.
            for (int k = 0; k < 4; k++) {
                std::memcpy(roml_banks + k * 0x2000, rawcart + k * 0x4000, 0x2000);
                std::memcpy(romh_banks + k * 0x2000, rawcart + k * 0x4000 + 0x2000, 0x2000);
            }
            cartridge_config_changed(0, 0, 0);
            break;
        case CARTRIDGE_DELA_EP64:
            delaep64_register(0, 1);
            break;
        case CARTRIDGE_DELA_EP7x8:
        case CARTRIDGE_DELA_EP256:
        case CARTRIDGE_REX_EP256:
            cartridge_config_changed(0, 0, 0);
            roml_bank = 0;
            break;
        default:
            break;
    }
}

// Restores the start mapping without touching the ROM contents. Several types then replay an
// access to their own register, so the bank is set by the same code that a running program uses.
void banked_config_init(int type)
{
    switch (type) {
        case CARTRIDGE_OCEAN:
        case CARTRIDGE_FUNPLAY:
            cartridge_config_changed(1, 1, 0);
            banked_io1_store(type, 0xde00, 0);
            break;
        case CARTRIDGE_GS:
        case CARTRIDGE_MAGIC_DESK:
            cartridge_config_changed(0, 0, 0);
            banked_io1_store(type, 0xde00, 0);
            break;
        case CARTRIDGE_DINAMIC:
            cartridge_config_changed(0, 0, 0);
            // This type selects its bank by reading; the low nibble of $DE00 gives bank 0.
            banked_io1_read(type, 0xde00);
            break;
        case CARTRIDGE_SUPER_GAMES:
            cartridge_config_changed(0, 0, 0);
            break;
        case CARTRIDGE_COMAL80:
            cartridge_config_changed(1, 1, 0);
            break;
        case CARTRIDGE_DELA_EP64:
            delaep64_register(0, 1);
            break;
        default:
            cartridge_config_changed(0, 0, 0);
            roml_bank = 0;
            break;
    }
}

void banked_detach(int type)
{
    cart_release(type);
}

// Reads here can switch banks or modes, so a read is not free of side effects. Types without a
// readable register return 0.
BYTE banked_io1_read(int type, WORD addr)
{
    switch (type) {
        case CARTRIDGE_GS:
            cartridge_config_changed(0, 0, 0);
            break;
        case CARTRIDGE_DINAMIC:
            roml_bank = addr & 0x0f;
            break;
        case CARTRIDGE_DELA_EP64: {
            // The byte from the VIC-II's phi 1 access stands in for the register value: it sets
            // mode and bank and is also what the CPU reads.
            BYTE value = vicii_read_phi1();
            delaep64_register(value, 0);
            return value;
        }
        default:
            break;
    }
    return 0;
}

void banked_io1_store(int type, WORD addr, BYTE value)
{
    switch (type) {
        case CARTRIDGE_OCEAN:
            ocean_bank(value & 0x3f);
            break;
        case CARTRIDGE_FUNPLAY:
            // $38 gives 14 and $39 gives 15, as bit 0 is merged into the shifted value.
            ocean_bank(((value >> 2) | (value & 1)) & 15);
            break;
        case CARTRIDGE_GS:
            gs_bank(addr);
            break;
        case CARTRIDGE_MAGIC_DESK:
            magicdesk_bank(value);
            break;
        case CARTRIDGE_COMAL80:
            // Other values are ignored and keep the current bank.
            if (value >= 0x80 && value <= 0x83) {
                roml_bank = romh_bank = value & 3;
            }
            break;
        case CARTRIDGE_DELA_EP64:
            delaep64_register(value, 1);
            break;
        case CARTRIDGE_DELA_EP7x8:
            delaep7x8_register(value);
            break;
        case CARTRIDGE_DELA_EP256:
            delaep256_register(value);
            break;
        default:
            break;
    }
}

BYTE banked_io2_read(int type, WORD addr)
{
    if (type == CARTRIDGE_REX_EP256) {
        // Both addresses must match exactly. Only EXROM changes, so the bank selected before is
        // back when the ROM is switched on again.
        if (addr == 0xdfc0) {
            export_lines.exrom = 0;
            mem_pla_config_changed();
        } else if (addr == 0xdfe0) {
            export_lines.exrom = 1;
            mem_pla_config_changed();
        }
    }
    return 0;
}

void banked_io2_store(int type, WORD addr, BYTE value)
{
    if (type == CARTRIDGE_SUPER_GAMES) {
        supergames_bank(value);
    } else if (type == CARTRIDGE_REX_EP256 && addr == 0xdfa0) {
        rexep256_register(value);
    }
}

/* ------------------------------------------------------------------------ */
/* CRT readers of the EPROM boards. */

int delaep64_crt_attach(FILE *fd)
{
    erase_eproms(0x12000);
    crt_chip_header_t chip;
    // The first packet must be the 8 KB base ROM, placed at offset 0. An end of file here is a
    // failure too.
    if (crt_read_chip_header(fd, &chip) <= 0 || chip.size != 0x2000
        || crt_read_chip(roml_banks, 0, 0x12000, &chip, fd) < 0) {
        return -1;
    }
    WORD packet_size = 0;
    for (;;) {
        int got = crt_read_chip_header(fd, &chip);
        if (got == 0) {
            break;
        }
        // EPROM packets must all have one size, because each offset is computed from the packet's
        // own size and mixed sizes would overlap.
        if (got < 0 || (chip.size != 0x2000 && chip.size != 0x8000)
            || (packet_size != 0 && chip.size != packet_size)) {
            return -1;
        }
        packet_size = chip.size;
        // Either layout fills 64 KB behind the base ROM. The second 32 KB EPROM starts at $2000 +
        // $8000 = $A000 and ends at $12000, the size of the space.
        int max_bank = chip.size == 0x2000 ? 8 : 2;
        if (chip.bank < 1 || chip.bank > max_bank
            || crt_read_chip(roml_banks, 0x2000 + (size_t)chip.size * (chip.bank - 1), 0x12000, &chip, fd) < 0) {
            return -1;
        }
    }
    return cart_claim(CARTRIDGE_DELA_EP64);
}

namespace {

/* Dela EP7x8 and EP256: 8 KB packets, banks 0..max_bank. */
int dela_banks_crt_attach(FILE *fd, int max_bank, size_t size, int type)
{
    erase_eproms(size);
    for (;;) {
        crt_chip_header_t chip;
        int got = crt_read_chip_header(fd, &chip);
        // The end of the file is the only successful exit, and the cartridge type is claimed only
        // there.
        if (got == 0) {
            return cart_claim(type);
        }
        if (got < 0 || chip.size != 0x2000 || chip.bank > max_bank
            || crt_read_chip(roml_banks, (size_t)chip.bank << 13, size, &chip, fd) < 0) {
            return -1;
        }
    }
}

} // namespace

int delaep7x8_crt_attach(FILE *fd)
{
    // Eight banks, one for each bit of the select register.
    return dela_banks_crt_attach(fd, 7, 0x10000, CARTRIDGE_DELA_EP7x8);
}

int delaep256_crt_attach(FILE *fd)
{
    // Bank 0 is the base ROM and banks 1 to 32 are those the register can select, 33 * $2000 =
    // $42000 bytes.
    return dela_banks_crt_attach(fd, 32, 0x42000, CARTRIDGE_DELA_EP256);
}

int rexep256_crt_attach(FILE *fd)
{
    const size_t size = 0x42000;
    erase_eproms(size);
    // A slot without an EPROM points at bank 31 + 1 = 32, the last 8 KB, which stays erased unless
    // the EPROMs fill all 256 KB.
    for (rex_slot &slot : rex_slots) {
        slot.size = 0x2000;
        slot.offset = 31;
    }
    crt_chip_header_t chip;
    if (crt_read_chip_header(fd, &chip) <= 0 || chip.size != 0x2000
        || crt_read_chip(roml_banks, 0, size, &chip, fd) < 0) {
        return -1;
    }
    // Counts the EPROM bytes behind the base ROM. Packets are packed in file order, whatever slot
    // they name.
    size_t placed = 0;
    for (;;) {
        int got = crt_read_chip_header(fd, &chip);
        if (got == 0) {
            return cart_claim(CARTRIDGE_REX_EP256);
        }
        if (got < 0 || (chip.size != 0x2000 && chip.size != 0x4000 && chip.size != 0x8000)
            || chip.bank < 1 || chip.bank > 8
            || crt_read_chip(roml_banks, 0x2000 + placed, size, &chip, fd) < 0) {
            return -1;
        }
        // The packet's bank number, 1 to 8, names the slot. If a 16 KB EPROM comes first and an 8
        // KB one second, the second gets offset 2 and shows up as bank 3.
        rex_slot &slot = rex_slots[chip.bank - 1];
        slot.offset = (BYTE)(placed / 0x2000);
        slot.size = chip.size;
        placed += chip.size;
    }
}
