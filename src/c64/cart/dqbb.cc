/*
 * dqbb.cc - Double Quick Brown Box.
 */
#include "c64/cart/dqbb.h"

#include <vector>

#include "c64/cart/c64cartmem.h"
#include "c64/cart/cartsnapshot.h"
#include "c64/cart/ramimage.h"
#include "cmdline.h"
#include "resources.h"

// Presents 16 KB of RAM as a cartridge whose mapping is chosen by a write-only register in I/O 1.
// unit holds the requested switch, the file name and the RAM, while dqbb_enabled tells whether the
// box really answers; sync_enabled brings the second in line with the first. Register writes,
// resets and switching all reach the memory map through apply_mapping, which works from
// dqbb_enabled and the register flags, so those must be set before it is called.
int dqbb_enabled;

namespace {

constexpr int DQBB_KB = 16;
constexpr size_t DQBB_RAM_SIZE = DQBB_KB * 1024;

/* The box logs nothing; a refused image is reported on the LCD. */
ramimage_unit unit("DQBB", nullptr);
// An alias of the unit's own vector, so the read and store functions see whatever RAM the unit
// loads or frees.
std::vector<BYTE> &dqbb_ram = unit.ram;
bool claimed;
int dqbb_a000_mapped;
int dqbb_readwrite;
int dqbb_off;

c64export_resource_t claim = { "Double Quick Brown Box", 1, 1 };

/* Modes of the cartridge mapping: 0 8 KB, 1 16 KB, 2 off. */
void apply_mapping(unsigned int wflag)
{
    // Off wins over the size bit: a register value of 0x84 gives mode 2, 0x04 gives mode 1 and
    // 0x00 gives mode 0.
    BYTE mode = (!dqbb_enabled || dqbb_off) ? 2 : (dqbb_a000_mapped ? 1 : 0);
    cartridge_config_changed(mode, mode, wflag);
}

void clear_flags(void)
{
    dqbb_a000_mapped = 0;
    dqbb_readwrite = 0;
    dqbb_off = 0;
}

void no_registers(void)
{
}

/* The box answers once its RAM is there; the claim goes with the switch. */
void sync_enabled(void)
{
    if (!unit.enabled && claimed) {
        c64export_remove(&claim);
        claimed = false;
    }
    // The switch can be on while no RAM is there yet; the box then keeps its claim but stays
    // unmapped.
    int on = unit.enabled && !dqbb_ram.empty() ? 1 : 0;
    if (on != dqbb_enabled) {
        dqbb_enabled = on;
        cart_expansion_set(CART_EXP_DQBB, on);
        // Each change starts from cleared flags: a box just enabled shows 8 KB and ignores stores
        // until the register is written.
        clear_flags();
        apply_mapping(0);
    }
}

int set_enabled(int value, void *param)
{
    (void)param;
    int on = value ? 1 : 0;
    if (on == unit.enabled) {
        return 0;
    }
    // Asked before the unit is touched, so a port held by something else leaves the setting and
    // the RAM as they were.
    if (on && c64export_query(&claim) < 0) {
        return -1;
    }
    if (unit.set_enabled(on, DQBB_KB, no_registers, nullptr) < 0) {
        return -1;
    }
    if (on) {
        c64export_add(&claim);
        claimed = true;
    }
    sync_enabled();
    return 0;
}

int set_filename(const char *name, void *param)
{
    (void)param;
    return unit.set_filename(name, DQBB_KB, no_registers);
}

const resource_string_t resources_string[] = {
    { "DQBBfilename", "", RES_EVENT_NO, nullptr, &unit.filename, set_filename, nullptr },
    RESOURCE_STRING_LIST_END
};

const resource_int_t resources_int[] = {
    { "DQBB", 0, RES_EVENT_STRICT, (resource_value_t)0, &unit.enabled, set_enabled, nullptr },
    RESOURCE_INT_LIST_END
};

const cmdline_option_t cmdline_options[] = {
    { "-dqbb", SET_RESOURCE, 0, nullptr, nullptr, "DQBB", (resource_value_t)1, 0, 0, 0, 0, nullptr,
      "Enable Double Quick Brown Box" },
    { "+dqbb", SET_RESOURCE, 0, nullptr, nullptr, "DQBB", (resource_value_t)0, 0, 0, 0, 0, nullptr,
      "Disable Double Quick Brown Box" },
    { "-dqbbimage", SET_RESOURCE, 1, nullptr, nullptr, "DQBBfilename", nullptr, 0, 0, 0, 0, "<name>",
      "Specify Double Quick Brown Box filename" },
    CMDLINE_LIST_END
};

int answers(WORD addr)
{
    (void)addr;
    // Does not look at dqbb_off, so a program that has switched the mapping off can still write
    // the register to bring it back.
    return dqbb_enabled;
}

void reg_store(WORD addr, BYTE value)
{
    (void)addr;
    // Bit 2 selects 16 KB, bit 4 allows stores, bit 7 switches off: 0x14 means 16 KB, writable and
    // on.
    dqbb_a000_mapped = (value >> 2) & 1;
    dqbb_readwrite = (value >> 4) & 1;
    dqbb_off = (value >> 7) & 1;
    apply_mapping(1);
}

} // namespace

const c64io_device_t dqbb_io1_device = { answers, nullptr, reg_store };

int dqbb_resources_init(void)
{
    if (resources_register_string(resources_string) < 0) {
        return -1;
    }
    return resources_register_int(resources_int);
}

void dqbb_resources_shutdown(void)
{
    unit.free_name();
}

int dqbb_cmdline_options_init(void)
{
    return cmdline_register_options(cmdline_options);
}

void dqbb_reset(void)
{
    clear_flags();
    if (dqbb_enabled) {
        apply_mapping(0);
    }
}

void dqbb_init_config(void)
{
    dqbb_reset();
}

void dqbb_init(void)
{
    unit.take_up(DQBB_KB, no_registers);
    sync_enabled();
}

void dqbb_shutdown(void)
{
    /* At shut-down nothing is mapped again. */
    if (unit.enabled && unit.deactivate() == 0) {
        unit.enabled = 0;
        dqbb_enabled = 0;
        cart_expansion_set(CART_EXP_DQBB, 0);
        if (claimed) {
            c64export_remove(&claim);
            claimed = false;
        }
    }
}

BYTE dqbb_roml_read(WORD addr)
{
    // Not bounds-checked: it relies on the box being mapped only while dqbb_enabled is set, which
    // needs the RAM to be there.
    return dqbb_ram[addr & 0x1fff];
}

BYTE dqbb_romh_read(WORD addr)
{
    return dqbb_ram[0x2000 + (addr & 0x1fff)];
}

void dqbb_romlh_store(WORD addr, BYTE value)
{
    if (dqbb_readwrite) {
        // Address bit 13 picks the half, matching the two read functions: $8123 goes to 0x0123,
        // $A123 to 0x2123.
        dqbb_ram[(addr & 0x2000) + (addr & 0x1fff)] = value;
    }
}

/* The mapping itself comes back with the cartridge port's state. */
int dqbb_snapshot(snapshot_io &io, bool setup)
{
    if (setup) {
        return 0;
    }
    // Checked before any transfer, because the array below always moves the full 16 KB. The box
    // must already have its RAM when a snapshot is read.
    if (dqbb_ram.size() != DQBB_RAM_SIZE) {
        return -1;
    }
    io.flag(dqbb_a000_mapped);
    io.flag(dqbb_readwrite);
    io.flag(dqbb_off);
    io.bytes(dqbb_ram.data(), DQBB_RAM_SIZE);
    return io.ok() ? 0 : -1;
}
