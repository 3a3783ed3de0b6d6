/*
 * ramcart.cc - RamCart paged RAM expansion.
 */
#include "c64/cart/ramcart.h"

#include "c64/c64mem.h"
#include "c64/cart/c64cartmem.h"
#include "c64/cart/cartsnapshot.h"
#include "c64/cart/plus60k.h"
#include "c64/cart/ramimage.h"
#include "cmdline.h"
#include "mem.h"
#include "resources.h"
#include "vicii/vicii.h"

// Shows one 256-byte page of a 64 or 128 KB RAM in I/O 2, picked by two registers in I/O 1, while
// holding EXROM. unit owns the RAM, the image file and the real enable flag; ramcart_enabled is a
// copy that sync_enabled refreshes after each change of it. The copy's old value also tells
// sync_enabled whether the expansion port claim and EXROM still have to be given up. Window and
// ROML reads share window_index, so both follow the same registers.
int ramcart_enabled;

namespace {

constexpr int IO_SOURCE_RAMCART = 4;

ramimage_unit unit("RAMCART", "RAMCART");
int ramcart_size_kb = 128;
int ramcart_readonly;
BYTE ramcart[2];  /* page, bank (bit 0; a 128 KB unit keeps bits 7 and 0) */

c64export_resource_t claim = { "RAMCART", 1, 0 };

bool big(void)
{
    return ramcart_size_kb == 128;
}

size_t window_index(WORD addr)
{
    // Page $12 in bank 1 read at $DF34 gives 65536 + 4608 + 52 = 70196. Only bit 0 of the bank
    // counts. A 64 KB unit must keep its bank at 0, or the index would pass the end of the RAM.
    return (size_t)(ramcart[1] & 1) * 65536 + (size_t)ramcart[0] * 256 + (addr & 0xff);
}

// Call it after unit.enabled has changed. Unit off with the copy still on means a switch-off just
// happened, so the claim is removed once and not on later calls.
void sync_enabled(void)
{
    if (!unit.enabled && ramcart_enabled) {
        c64export_remove(&claim);
        mem_set_exrom(1);
    }
    ramcart_enabled = unit.enabled;
    cart_expansion_set(CART_EXP_RAMCART, ramcart_enabled);
}

/* EXROM held while on: 8 KB mode with RAM at $8000. */
void apply_lines(void)
{
    // The line is active low: 0 holds it, 1 lets it go.
    mem_set_exrom(unit.enabled ? 0 : 1);
}

int set_enabled(int value, void *param)
{
    (void)param;
    int on = value ? 1 : 0;
    if (on == unit.enabled) {
        return 0;
    }
    if (on) {
        // The port is queried before the image is loaded, and the claim is added only once both
        // have succeeded, so a refused enable leaves nothing to undo.
        if (c64export_query(&claim) < 0 || unit.set_enabled(1, ramcart_size_kb, ramcart_reset, nullptr) < 0) {
            return -1;
        }
        c64export_add(&claim);
    } else {
        if (unit.set_enabled(0, ramcart_size_kb, ramcart_reset, nullptr) < 0) {
            return -1;
        }
    }
    sync_enabled();
    apply_lines();
    return 0;
}

int set_size(int value, void *param)
{
    (void)param;
    if (value == ramcart_size_kb) {
        return 0;
    }
    if (value != 64 && value != 128) {
        log_error(unit.log(), "Unknown RAMCART size %d.", value);
        return -1;
    }
    // The last size argument is a reference: activate reads it after the setter has run and so
    // allocates the new size, 64 * 1024 = 65536 bytes for 64. The old size is passed by value and
    // can be put back if the load fails.
    return unit.change(ramcart_size_kb, value, [](int kb) { ramcart_size_kb = kb; }, ramcart_size_kb,
                       ramcart_reset);
}

int set_filename(const char *name, void *param)
{
    (void)param;
    return unit.set_filename(name, ramcart_size_kb, ramcart_reset);
}

int set_readonly(int value, void *param)
{
    (void)param;
    ramcart_readonly = value ? 1 : 0;
    return 0;
}

const resource_string_t resources_string[] = {
    { "RAMCARTfilename", "", RES_EVENT_NO, nullptr, &unit.filename, set_filename, nullptr },
    RESOURCE_STRING_LIST_END
};

const resource_int_t resources_int[] = {
    { "RAMCART", 0, RES_EVENT_STRICT, (resource_value_t)0, &unit.enabled, set_enabled, nullptr },
    { "RAMCART_RO", 0, RES_EVENT_NO, nullptr, &ramcart_readonly, set_readonly, nullptr },
    { "RAMCARTsize", 128, RES_EVENT_NO, nullptr, &ramcart_size_kb, set_size, nullptr },
    RESOURCE_INT_LIST_END
};

const cmdline_option_t cmdline_options[] = {
    { "-ramcart", SET_RESOURCE, 0, nullptr, nullptr, "RAMCART", (resource_value_t)1, 0, 0, 0, 0, nullptr,
      "Enable the RAMCART expansion" },
    { "+ramcart", SET_RESOURCE, 0, nullptr, nullptr, "RAMCART", (resource_value_t)0, 0, 0, 0, 0, nullptr,
      "Disable the RAMCART expansion" },
    { "-ramcartimage", SET_RESOURCE, 1, nullptr, nullptr, "RAMCARTfilename", nullptr, 0, 0, 0, 0, "<name>",
      "Specify name of RAMCART image" },
    { "-ramcartsize", SET_RESOURCE, 1, nullptr, nullptr, "RAMCARTsize", nullptr, 0, 0, 0, 0, "<size>",
      "Size of the RAMCART expansion" },
    CMDLINE_LIST_END
};

int answers(WORD addr)
{
    (void)addr;
    return unit.enabled;
}

BYTE reg_read(WORD addr)
{
    io_source = IO_SOURCE_RAMCART;
    // Only address bit 0 is decoded, so $DE02 is the page register again and $DE03 the bank
    // register.
    if (!(addr & 1)) {
        return ramcart[0];
    }
    // Bits 6-1 are not stored and show the byte the VIC-II fetched in phi1. With $5B on the bus
    // and the bank at $81 the result is $5A + $81 = $DB; the two parts share no bits, so the sum
    // cannot carry.
    return big() ? (BYTE)((vicii_read_phi1() & 0x7e) + ramcart[1]) : ramcart[1];
}

void reg_store(WORD addr, BYTE value)
{
    if (!(addr & 1)) {
        // A 64 KB unit ignores bank writes, which keeps its bank at 0.
        ramcart[0] = value;
    } else if (big()) {
        ramcart[1] = (BYTE)(value & 0x81);
    }
}

BYTE window_read(WORD addr)
{
    io_source = IO_SOURCE_RAMCART;
    return unit.ram[window_index(addr)];
}

void window_store(WORD addr, BYTE value)
{
    unit.ram[window_index(addr)] = value;
}

} // namespace

const c64io_device_t ramcart_io1_device = { answers, reg_read, reg_store };
const c64io_device_t ramcart_io2_device = { answers, window_read, window_store };

int ramcart_resources_init(void)
{
    if (resources_register_string(resources_string) < 0) {
        return -1;
    }
    return resources_register_int(resources_int);
}

void ramcart_resources_shutdown(void)
{
    unit.free_name();
}

int ramcart_cmdline_options_init(void)
{
    return cmdline_register_options(cmdline_options);
}

int ramcart_is_enabled(void)
{
    return unit.enabled;
}

void ramcart_init(void)
{
    unit.log();
    // On failure unit is already off, while the claim and EXROM may still be held from the
    // recorded enable; sync_enabled releases them.
    if (unit.take_up(ramcart_size_kb, ramcart_reset) < 0) {
        sync_enabled();
    }
}

void ramcart_reset(void)
{
    // Only the registers are cleared; the RAM keeps its contents over a reset.
    ramcart[0] = 0;
    ramcart[1] = 0;
}

void ramcart_shutdown(void)
{
    // If the image cannot be saved, the unit stays on with its RAM.
    if (unit.enabled && unit.deactivate() == 0) {
        unit.enabled = 0;
        sync_enabled();
    }
}

void ramcart_init_config(void)
{
    if (unit.enabled) {
        // Here 1 marks the line as held, the opposite sense of mem_set_exrom.
        export_lines.exrom = 1;
        mem_pla_config_changed();
    }
}

BYTE ramcart_roml_read(WORD addr)
{
    // With page 3 in bank 0, $8042 reads index 768 + 66 = 834. Other addresses go through
    // ram_expansion_read, not mem_ram, so an internal RAM extension's selected bank shows at
    // $8000.
    if (ramcart_readonly && big() && addr < 0x8100) {
        return unit.ram[window_index(addr)];
    }
    return ram_expansion_read(addr);
}

void ramcart_roml_store(WORD addr, BYTE value)
{
    // Stores always reach the RAM underneath, even where reads show the unit's page.
    ram_expansion_store(addr, value);
}

int ramcart_snapshot(snapshot_io &io, bool setup)
{
    int kb = ramcart_size_kb;
    int readonly = ramcart_readonly;
    io.integer(kb);
    io.flag(readonly);
    if (setup) {
        if (!io.ok() || resources_set_int("RAMCARTsize", kb) < 0) {
            return -1;
        }
        return resources_set_int("RAMCART_RO", readonly);
    }
    // The RAM must already have the snapshot's size, since the setup pass and the enable come
    // before this one.
    if (io.reading() && (kb != ramcart_size_kb || unit.ram.size() != (size_t)kb * 1024)) {
        return -1;
    }
    // Read into copies, so refused register values never reach ramcart.
    BYTE regs[2] = { ramcart[0], ramcart[1] };
    io.bytes(regs, 2);
    io.bytes(unit.ram.data(), (unsigned int)unit.ram.size());
    // Accepts only bank bits that reg_store could have set. Bank 1 on a 64 KB unit would send
    // window_index past the RAM.
    if (!io.ok() || (regs[1] & ~(big() ? 0x81 : 0x00))) {
        return -1;
    }
    ramcart[0] = regs[0];
    ramcart[1] = regs[1];
    return 0;
}
