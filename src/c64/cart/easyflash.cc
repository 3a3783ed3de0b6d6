/*
 * easyflash.cc - the EasyFlash.
 *
 * $DE00: bank (bits 5-0) for both chips.  $DE02: mode; bits 2-0 with the
 * jumper choose the mapping.  $DF00-$DFFF: RAM.  The chips are written
 * only in Ultimax (ROML at $8000, ROMH at $E000), through the flash core's
 * command state machine.  With EasyFlashWriteCRT on, a chip whose flash
 * changed makes the detach (and so the exit) write the CRT anew: into a
 * file beside it, renamed over it, so a failure keeps the old one.
 */
#include "c64/cart/easyflash.h"

#include <cstring>
#include <string>
#include <vector>

#include "arch/unix/gp2x/ui.h"
#include "c64/c64io.h"
#include "c64/c64mem.h"
#include "c64/cart/c64cart.h"
#include "c64/cart/c64cartmem.h"
#include "c64/cart/c64cartsystem.h"
#include "c64/cart/cartsnapshot.h"
#include "c64/cart/crt.h"
#include "cmdline.h"
#include "core/flash040.h"
#include "log.h"
#include "machine.h"
#include "resources.h"

namespace {

// Runs a cartridge of two banked flash chips from loading to saving. Attach gathers the CRT's
// packets in a scratch image; setup copies it into roml_banks and romh_banks, the arrays the two
// chip contexts work on directly, and resets the registers. From then on the bank register turns
// ROML and ROMH addresses into chip offsets, while the mode register picks the mapping. The
// contexts' dirty flags decide whether detach writes a new CRT and whether a snapshot carries the
// flash contents. Detach must save before it shuts the chips down and forgets the file name.
const int IO_SOURCE_EASYFLASH = 30;
const size_t CHIP_SIZE = 0x80000;

flash040_context_t easyflash_state_low;
flash040_context_t easyflash_state_high;
BYTE easyflash_register_00;
BYTE easyflash_register_02;
BYTE easyflash_ram[256];
std::string easyflash_crt_filename;
// True from setup to detach; it keeps a detach without a cartridge set up from trying to write a
// file.
bool attached;

int easyflash_jumper;
int easyflash_crt_write;

/* Mapping per jumper * 8 + (mode & 7). */
const BYTE easyflash_memconfig[16] = {
    3, 3, 1, 1, 2, 3, 0, 1,
    2, 3, 0, 1, 2, 3, 0, 1,
};

// Stores the setting without remapping: the new jumper counts from the next write to the mode
// register or the next easyflash_config_init.
int set_jumper(int val, void *param)
{
    (void)param;
    easyflash_jumper = val ? 1 : 0;
    return 0;
}

int set_crt_write(int val, void *param)
{
    (void)param;
    easyflash_crt_write = val ? 1 : 0;
    return 0;
}

const resource_int_t resources_int[] = {
    { "EasyFlashJumper", 0, RES_EVENT_STRICT, (resource_value_t)0, &easyflash_jumper, set_jumper, nullptr },
    { "EasyFlashWriteCRT", 0, RES_EVENT_STRICT, (resource_value_t)0, &easyflash_crt_write, set_crt_write, nullptr },
    RESOURCE_INT_LIST_END
};

const cmdline_option_t cmdline_options[] = {
    { "-easyflashjumper", SET_RESOURCE, 0, nullptr, nullptr, "EasyFlashJumper", (resource_value_t)1,
      0, 0, 65537, 65537, nullptr, "Enable EasyFlash jumper" },
    { "+easyflashjumper", SET_RESOURCE, 0, nullptr, nullptr, "EasyFlashJumper", (resource_value_t)0,
      0, 0, 65537, 65537, nullptr, "Disable EasyFlash jumper" },
    { "-easyflashcrtwrite", SET_RESOURCE, 0, nullptr, nullptr, "EasyFlashWriteCRT", (resource_value_t)1,
      0, 0, 65537, 65537, nullptr, "Enable writing to EasyFlash .crt image" },
    { "+easyflashcrtwrite", SET_RESOURCE, 0, nullptr, nullptr, "EasyFlashWriteCRT", (resource_value_t)0,
      0, 0, 65537, 65537, nullptr, "Disable writing to EasyFlash .crt image" },
    CMDLINE_LIST_END
};

// Offset inside one 512 KB chip, the same for ROML and ROMH since the low 13 address bits count.
// With bank 5, $8123 and $E123 both give $A000 + $0123 = $A123. The register is kept to six bits,
// so the highest result is $7FFFF, the chip's last byte.
unsigned int chip_offset(WORD addr)
{
    return ((unsigned int)easyflash_register_00 << 13) + (addr & 0x1fffu);
}

// $FF is the erased state of flash. A bank holding nothing else can be left out of the CRT because
// easyflash_crt_attach fills the image with $FF before it reads packets.
bool bank_erased(const BYTE *data)
{
    for (size_t i = 0; i < 0x2000; i++) {
        if (data[i] != 0xff) {
            return false;
        }
    }
    return true;
}

/* Is the file itself a CRT, not an archive or a compressed file that
   the reader unpacked? */
bool plain_crt_file(const std::string &name)
{
    // An empty or missing name fails to open and counts as not plain, so write_back reports it
    // instead of replacing anything.
    FILE *f = std::fopen(name.c_str(), "rb");
    if (f == nullptr) {
        return false;
    }
    char sig[16];
    bool ok = std::fread(sig, 1, sizeof(sig), f) == sizeof(sig) && std::memcmp(sig, "C64 CARTRIDGE   ", 16) == 0;
    std::fclose(f);
    return ok;
}

/* Logged and shown to the user. */
void report(const char *text)
{
    static log_t ef_log = LOG_DISCARD;
    if (ef_log == LOG_DISCARD) {
        ef_log = log_open("EasyFlash");
    }
    std::string msg = std::string(text) + " `" + easyflash_crt_filename + "'.";
    log_error(ef_log, "%s", msg.c_str());
    ui_error("EasyFlash: %s", msg.c_str());
}

// Called by detach while the chips and the file name are still there. One dirty chip is enough,
// and the whole CRT is then written, both chips included. A failure is reported but doesn't stop
// the detach.
void write_back(void)
{
    if (!easyflash_crt_write || !(easyflash_state_low.flash_dirty || easyflash_state_high.flash_dirty)) {
        return;
    }
    if (!plain_crt_file(easyflash_crt_filename)) {
        report("The changed flash is not written: not a plain CRT file:");
        return;
    }
    if (easyflash_save_crt() < 0) {
        report("Cannot write the changed flash to");
    }
}

} // namespace

int easyflash_resources_init(void)
{
    return resources_register_int(resources_int);
}

int easyflash_cmdline_options_init(void)
{
    return cmdline_register_options(cmdline_options);
}

int easyflash_crt_attach(FILE *fd, BYTE *rawcart, const char *filename)
{
    // Banks without a packet must look like erased flash.
    std::memset(rawcart, 0xff, CRT_IMAGE_SIZE);
    for (;;) {
        crt_chip_header_t chip;
        int got = crt_read_chip_header(fd, &chip);
        if (got == 0) {
            break;
        }
        // Banks above 63 are refused before the shift, which keeps the offsets below inside each
        // chip's 512 KB.
        if (got < 0 || chip.bank > 63) {
            return -1;
        }
        size_t low = (size_t)chip.bank << 13;
        int hi = chip.start >> 8;
        // The load address picks the chip: $80xx the low one, $A0xx or $E0xx the high one. A
        // packet for bank 5 at $A000 lands at $80000 + $A000 = $8A000 of the image.
        if (chip.size == 0x2000 && hi == 0x80) {
            if (crt_read_chip(rawcart, low, CRT_IMAGE_SIZE, &chip, fd) < 0) {
                return -1;
            }
        } else if (chip.size == 0x2000 && (hi == 0xa0 || hi == 0xe0)) {
            if (crt_read_chip(rawcart, CHIP_SIZE + low, CRT_IMAGE_SIZE, &chip, fd) < 0) {
                return -1;
            }
        } else if (chip.size == 0x4000 && hi == 0x80) {
            // A 16 KB packet holds both halves of a bank: its first 8 KB go to the low chip, the
            // rest to the same bank of the high chip.
            if (std::fread(rawcart + low, 1, 0x2000, fd) != 0x2000
                || std::fread(rawcart + CHIP_SIZE + low, 1, 0x2000, fd) != 0x2000) {
                return -1;
            }
        } else {
            return -1;
        }
    }
    // The name is taken only once the packets have been read without error; easyflash_save_crt
    // later writes to it.
    easyflash_crt_filename = filename != nullptr ? filename : "";
    return 0;
}

// The contexts are bound to the bank arrays, so the image has to be copied into those arrays. The
// register reset comes last and maps bank 0.
void easyflash_setup(const BYTE *rawcart)
{
    flash040core_init(&easyflash_state_low, FLASH040_TYPE_B, roml_banks);
    flash040core_init(&easyflash_state_high, FLASH040_TYPE_B, romh_banks);
    std::memcpy(roml_banks, rawcart, CHIP_SIZE);
    std::memcpy(romh_banks, rawcart + CHIP_SIZE, CHIP_SIZE);
    std::memset(easyflash_ram, 0, sizeof(easyflash_ram));
    attached = true;
    easyflash_config_init();
}

// Bank 0 and mode 0. With the jumper off, table entry 0 is 3, Ultimax, so the CPU starts from ROMH
// at $E000; with it on, entry 8 is 2 and the cartridge stays off.
void easyflash_config_init(void)
{
    easyflash_io1_store(0xde00, 0);
    easyflash_io1_store(0xde02, 0);
}

void easyflash_detach(void)
{
    if (attached) {
        write_back();
    }
    attached = false;
    flash040core_shutdown(&easyflash_state_low);
    flash040core_shutdown(&easyflash_state_high);
    easyflash_crt_filename.clear();
}

/* Both registers apply as a CPU write (the VIC-II catches up to the
   write cycle). */
void easyflash_io1_store(WORD addr, BYTE value)
{
    // Only address bit 1 is decoded: $DE06 sets the mode like $DE02, and $DE01 the bank like
    // $DE00.
    if (addr & 2) {
        easyflash_register_02 = value & 0x87;
        BYTE m = easyflash_memconfig[(easyflash_jumper << 3) | (easyflash_register_02 & 7)];
        cartridge_config_changed(m, m, 1);
    } else {
        easyflash_register_00 = value & 0x3f;
    }
    // The shared bank numbers are set after the mapping call, so the bank register has the last
    // word whichever register was written.
    roml_bank = romh_bank = easyflash_register_00;
    mem_pla_config_changed();
}

BYTE easyflash_io2_read(WORD addr)
{
    io_source = IO_SOURCE_EASYFLASH;
    return easyflash_ram[addr & 0xff];
}

void easyflash_io2_store(WORD addr, BYTE value)
{
    easyflash_ram[addr & 0xff] = value;
}

/* Opcode fetches come here: the plain read state skips the core. */
static inline BYTE chip_read(flash040_context_t *chip, WORD addr)
{
    if (chip->flash_state == FLASH040_STATE_READ) {
        // last_read is updated on this short path too, since it is part of the chip state that the
        // snapshot saves.
        return chip->last_read = chip->flash_data[chip_offset(addr)];
    }
    return flash040core_read(chip, chip_offset(addr));
}

BYTE easyflash_roml_read(WORD addr)
{
    return chip_read(&easyflash_state_low, addr);
}

void easyflash_roml_store(WORD addr, BYTE value)
{
    flash040core_store(&easyflash_state_low, chip_offset(addr), value);
}

BYTE easyflash_romh_read(WORD addr)
{
    return chip_read(&easyflash_state_high, addr);
}

void easyflash_romh_store(WORD addr, BYTE value)
{
    flash040core_store(&easyflash_state_high, chip_offset(addr), value);
}

// Builds the complete CRT in memory, low chip first, and leaves erased banks out. Index 70 is bank
// 6 of the high chip, written with load address $A000, which easyflash_crt_attach sends back to
// that chip.
int easyflash_save_crt(void)
{
    if (easyflash_crt_filename.empty()) {
        return -1;
    }
    std::vector<BYTE> out(CRT_HEADER_SIZE);
    crt_write_header(out.data(), CARTRIDGE_EASYFLASH, 1, 0, "EasyFlash Cartridge");
    for (int j = 0; j < 128; j++) {
        const BYTE *data = j < 64 ? roml_banks + ((size_t)j << 13) : romh_banks + ((size_t)(j - 64) << 13);
        if (bank_erased(data)) {
            continue;
        }
        size_t at = out.size();
        // Growing the vector may move its storage, so the position is kept as an index and data()
        // is asked again after the resize.
        out.resize(at + CRT_CHIP_HEADER_SIZE + 0x2000);
        crt_write_chip_header(out.data() + at, j & 63, j < 64 ? 0x8000 : 0xa000, 0x2000);
        std::memcpy(out.data() + at + CRT_CHIP_HEADER_SIZE, data, 0x2000);
    }
    if (cart_file_replace(easyflash_crt_filename.c_str(), out.data(), out.size()) < 0) {
        return -1;
    }
    // The flags are cleared only after the file was replaced; after a failure the flash still
    // counts as changed.
    easyflash_state_low.flash_dirty = 0;
    easyflash_state_high.flash_dirty = 0;
    return 0;
}

namespace {

// One field list for both directions. The dirty flag must come before the contents, because on
// reading it tells whether 512 KB of flash follow. The state passes through a byte and is checked
// before it becomes the enum.
int flash_chip_snapshot(snapshot_io &io, flash040_context_t &chip)
{
    BYTE state = (BYTE)chip.flash_state;
    io.byte(state);
    io.byte(chip.program_byte);
    io.byte(chip.last_read);
    io.flag(chip.flash_dirty);
    if (chip.flash_dirty) {
        io.bytes(chip.flash_data, (unsigned int)CHIP_SIZE);
    }
    if (io.reading()) {
        if (state > FLASH040_STATE_SECTOR_ERASE_SUSPEND) {
            return -1;
        }
        chip.flash_state = (flash040_state_t)state;
    }
    return 0;
}

} // namespace

int easyflash_snapshot(snapshot_io &io)
{
    io.byte(easyflash_register_00);
    io.byte(easyflash_register_02);
    io.bytes(easyflash_ram, sizeof easyflash_ram);
    if (flash_chip_snapshot(io, easyflash_state_low) < 0 || flash_chip_snapshot(io, easyflash_state_high) < 0) {
        return -1;
    }
    if (io.reading()) {
        // Brings the values read into the range easyflash_io1_store keeps, so chip_offset can't
        // leave the chip.
        easyflash_register_00 &= 0x3f;
        easyflash_register_02 &= 0x87;
    }
    return 0;
}
