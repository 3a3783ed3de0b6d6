/*
 * plus256k.cc - +256K RAM extension.
 */
#include "c64/cart/plus256k.h"

#include <string_view>

#include "arch/unix/gp2x/ui.h"
#include "c64/c64mem.h"
#include "c64/cart/c64cartmem.h"
#include "c64/cart/cartsnapshot.h"
#include "c64/cart/plus60k.h"
#include "c64/cart/ramimage.h"
#include "c64/cart/reu.h"
#include "cmdline.h"
#include "machine.h"
#include "resources.h"
#include "vicii/vicii.h"

// Replaces the computer's RAM with four 64K banks: one serves addresses below $1000, one the
// addresses from there up, and one the VIC-II. A store to page $D1 picks all three; point_banks
// turns the CPU's two picks into the base pointers that the access functions index, while the
// VIC-II is given its base separately. Settings changes pass through the internal_ram functions,
// which work on a descriptor of the expansion. Memory and video must be detached before the RAM is
// freed and pointed at it again afterwards.
int plus256k_enabled;

namespace {

ramimage_unit unit("PLUS256K", "PLUS256K", "PLUS256K hack installed.");
BYTE plus256k_reg;
int plus256k_low_bank;
int plus256k_high_bank;
int plus256k_video_bank;
int plus256k_protected;
// Gates the VIC-II calls and the hard reset, as settings can change before plus256k_init and after
// shutdown has begun.
bool machine_ready;

// Derived from the bank numbers and unit.ram, so both pointers are stale after either changes
// until point_banks runs.
BYTE *low_base;
BYTE *high_base;

// Needs allocated RAM. Bank 2, for example, starts at offset $20000. The zero page follows the low
// bank here because plus256k_init_config hooks pages from $01 up only.
void point_banks(void)
{
    low_base = unit.ram.data() + plus256k_low_bank * 0x10000;
    high_base = unit.ram.data() + plus256k_high_bank * 0x10000;
    mem_set_zero_ram(low_base);
}

// Also the callback handed to the unit, hence the check for empty RAM. It lifts the lock too,
// which reg_store cannot do once it is set.
void registers_reset(void)
{
    plus256k_reg = 0;
    plus256k_low_bank = plus256k_high_bank = plus256k_video_bank = 0;
    plus256k_protected = 0;
    if (!unit.ram.empty()) {
        point_banks();
        if (machine_ready) {
            vicii_set_ram_base(unit.ram.data());
        }
    }
}

const internal_ram self = { &unit, "PLUS256K", &plus256k_enabled, registers_reset, &machine_ready };

int set_enabled(int value, void *param)
{
    (void)param;
    return internal_ram_set_enabled(self, value);
}

int set_filename(const char *name, void *param)
{
    (void)param;
    return internal_ram_set_filename(self, name);
}

const resource_string_t resources_string[] = {
    { "PLUS256Kfilename", "", RES_EVENT_NO, nullptr, &unit.filename, set_filename, nullptr },
    RESOURCE_STRING_LIST_END
};

const resource_int_t resources_int[] = {
    { "PLUS256K", 0, RES_EVENT_SAME, (resource_value_t)0, &plus256k_enabled, set_enabled, nullptr },
    RESOURCE_INT_LIST_END
};

const cmdline_option_t cmdline_options[] = {
    { "-plus256k", SET_RESOURCE, 0, nullptr, nullptr, "PLUS256K", (resource_value_t)1, 0, 0, 0, 0, nullptr,
      "Enable the PLUS256K RAM expansion" },
    { "+plus256k", SET_RESOURCE, 0, nullptr, nullptr, "PLUS256K", (resource_value_t)0, 0, 0, 0, 0, nullptr,
      "Disable the PLUS256K RAM expansion" },
    { "-plus256kimage", SET_RESOURCE, 1, nullptr, nullptr, "PLUS256Kfilename", nullptr, 0, 0, 0, 0, "<name>",
      "Specify name of PLUS256K image" },
    CMDLINE_LIST_END
};

BYTE low_read(WORD addr)
{
    return low_base[addr];
}

void low_store(WORD addr, BYTE value)
{
    low_base[addr] = value;
}

BYTE high_read(WORD addr)
{
    return high_base[addr];
}

void high_store(WORD addr, BYTE value)
{
    high_base[addr] = value;
    // A store to $FF00 can start a waiting REU transfer; the byte is written first so that the
    // transfer sees it.
    if (addr == 0xff00) {
        reu_dma(-1);
    }
}

BYTE reg_read(WORD addr)
{
    (void)addr;
    return 0xff;
}

// Any address in the page reaches the one register. Storing $59 selects high bank 1, video bank 2
// and low bank 1, and sets the lock, after which further stores are dropped until a reset.
void reg_store(WORD addr, BYTE value)
{
    (void)addr;
    if (plus256k_protected) {
        return;
    }
    plus256k_reg = value;
    plus256k_high_bank = value >> 6;
    plus256k_low_bank = value & 3;
    plus256k_protected = (value >> 4) & 1;
    point_banks();
    int video = (value >> 2) & 3;
    if (video != plus256k_video_bank) {
        plus256k_video_bank = video;
        vicii_set_ram_base(unit.ram.data() + video * 0x10000);
    }
}

BYTE high_byte_read(WORD addr)
{
    return (BYTE)(addr >> 8);
}

void ignore_store(WORD addr, BYTE value)
{
    (void)addr;
    (void)value;
}

} // namespace

int plus256k_resources_init(void)
{
    if (resources_register_string(resources_string) < 0) {
        return -1;
    }
    return resources_register_int(resources_int);
}

void plus256k_resources_shutdown(void)
{
    unit.free_name();
}

int plus256k_cmdline_options_init(void)
{
    return cmdline_register_options(cmdline_options);
}

void plus256k_init(void)
{
    unit.log();
    // Set before the RAM is taken up, so that a reset callback run from there also moves the
    // VIC-II.
    machine_ready = true;
    internal_ram_take_up(self);
}

void plus256k_reset(void)
{
    if (unit.enabled) {
        registers_reset();
    }
}

void plus256k_shutdown(void)
{
    /* The VIC-II is gone by now. */
    machine_ready = false;
    internal_ram_shutdown(self);
}

// Covers both halves of the split in one call: $0FFF comes from the low bank, $1000 from the high
// one.
BYTE plus256k_ram_read(WORD addr)
{
    return addr < 0x1000 ? low_base[addr] : high_base[addr];
}

void plus256k_ram_store(WORD addr, BYTE value)
{
    if (addr < 0x1000) {
        low_base[addr] = value;
    } else {
        high_base[addr] = value;
    }
}

// Replaces only entries that still lead to plain RAM, so ROM and I/O mappings survive. It must
// therefore run after the standard tables are built.
void plus256k_init_config(void)
{
    if (!plus256k_enabled || unit.ram.empty()) {
        return;
    }
    for (int config = 0; config < NUM_CONFIGS; config++) {
        for (int page = 0x01; page <= 0xff; page++) {
            bool low = page < 0x10;
            if (mem_read_tab[config][page] == ram_read) {
                mem_read_tab[config][page] = low ? low_read : high_read;
                mem_read_base_tab[config][page] = nullptr;
            }
            // Writes are tested apart from reads, since a page that reads as ROM can still write
            // to the RAM beneath.
            for (int bank = 0; bank < NUM_VBANKS; bank++) {
                if (check_256k_ram_write(bank, config, page)) {
                    mem_write_tab[bank][config][page] = low ? low_store : high_store;
                }
            }
        }
        // Page $D0 reading from the VIC-II marks a configuration with I/O visible; elsewhere
        // $D1-$D3 stay as they are.
        if (mem_read_tab[config][0xd0] != vicii_read) {
            continue;
        }
        mem_read_tab[config][0xd1] = reg_read;
        mem_set_write_hook(config, 0xd1, reg_store);
        for (int page = 0xd2; page <= 0xd3; page++) {
            mem_read_tab[config][page] = high_byte_read;
            mem_set_write_hook(config, page, ignore_store);
        }
    }
    mem_limit_256k_init(mem_read_limit_tab);
    mem_pla_config_changed();
}

// Returns 0 when no expansion is enabled or the caller is itself the holder, and -1 when another
// one is.
int internal_ram_blocked(const char *self)
{
    const char *holder = nullptr;
    if (plus60k_enabled) {
        holder = "PLUS60K";
    } else if (plus256k_enabled) {
        holder = "PLUS256K";
    } else if (c64_256k_enabled) {
        holder = "256K";
    }
    if (holder == nullptr || std::string_view(holder) == self) {
        return 0;
    }
    ui_error("Resource %s blocked by %s.", "CPU-LINES", holder);
    return -1;
}

namespace {

/* Back to the computer's RAM before the expansion's is freed. */
void detach_ram(const internal_ram &x)
{
    mem_set_zero_ram(mem_ram);
    if (*x.machine_ready) {
        vicii_release_ram_base(mem_ram);
    }
}

void hard_reset(const internal_ram &x)
{
    if (*x.machine_ready) {
        machine_trigger_reset(MACHINE_RESET_MODE_HARD);
    }
}

} // namespace

int internal_ram_set_enabled(const internal_ram &x, int value)
{
    int on = value ? 1 : 0;
    if (on == *x.enabled) {
        return 0;
    }
    if (on) {
        if (internal_ram_blocked(x.name) < 0 || x.unit->set_enabled(1, 256, x.reset, nullptr) < 0) {
            return -1;
        }
    } else {
        // Detaching comes first because the unit may free the RAM. If it refuses, the reset
        // callback points everything back and the setting stays on.
        detach_ram(x);
        if (x.unit->set_enabled(0, 256, x.reset, nullptr) < 0) {
            x.reset();
            return -1;
        }
    }
    *x.enabled = on;
    hard_reset(x);
    return 0;
}

int internal_ram_set_filename(const internal_ram &x, const char *name)
{
    static const int kb = 256;
    if (!x.unit->enabled) {
        return x.unit->set_filename(name, kb, x.reset);
    }
    /* Attached again to the RAM the unit keeps, the old or the new. */
    detach_ram(x);
    int result = x.unit->set_filename(name, kb, x.reset);
    x.reset();
    return result;
}

void internal_ram_take_up(const internal_ram &x)
{
    // A failed take-up clears the setting, so that it does not claim RAM that was not obtained.
    if (x.unit->take_up(256, x.reset) < 0) {
        *x.enabled = 0;
    }
}

void internal_ram_shutdown(const internal_ram &x)
{
    if (!x.unit->enabled) {
        return;
    }
    detach_ram(x);
    // If deactivation fails the expansion stays enabled, so its RAM is attached again.
    if (x.unit->deactivate() == 0) {
        x.unit->enabled = 0;
        *x.enabled = 0;
    } else {
        x.reset();
    }
}

/* The VIC-II's bank is pointed again once the VIC-II's own module is in
   (plus256k_snapshot_finish). */
int plus256k_snapshot(snapshot_io &io, bool setup)
{
    if (setup) {
        return 0;
    }
    // Four banks of $10000 bytes; the size is checked for saving and loading alike.
    if (unit.ram.size() != 0x40000) {
        return -1;
    }
    io.byte(plus256k_reg);
    io.integer(plus256k_low_bank);
    io.integer(plus256k_high_bank);
    io.integer(plus256k_video_bank);
    io.flag(plus256k_protected);
    io.bytes(unit.ram.data(), (unsigned int)unit.ram.size());
    if (!io.reading()) {
        return 0;
    }
    // The bank numbers become offsets into the RAM, and bank 4 would start just past its end, so a
    // bad one resets the registers before refusing.
    if (!io.ok() || plus256k_low_bank < 0 || plus256k_low_bank > 3 || plus256k_high_bank < 0
        || plus256k_high_bank > 3 || plus256k_video_bank < 0 || plus256k_video_bank > 3) {
        registers_reset();
        return -1;
    }
    point_banks();
    return 0;
}

void plus256k_snapshot_finish(void)
{
    if (plus256k_enabled && !unit.ram.empty()) {
        vicii_set_ram_base(unit.ram.data() + plus256k_video_bank * 0x10000);
    }
}
