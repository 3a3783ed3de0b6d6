/*
 * plus60k.cc - +60K RAM extension.
 */
#include "c64/cart/plus60k.h"

#include "c64/c64mem.h"
#include "c64/cart/c64cartmem.h"
#include "c64/cart/cartsnapshot.h"
#include "c64/cart/plus256k.h"
#include "c64/cart/ramimage.h"
#include "c64/cart/reu.h"
#include "cmdline.h"
#include "machine.h"
#include "mem.h"
#include "resources.h"
#include "vicii/vicii.h"

// Lays a second 60 KB bank over $1000-$FFFF by exchanging handlers in the memory tables.
// plus60k_init_config puts them in; from then on plus60k_reg decides at each access between
// unit.ram and the computer's RAM, so a bank switch changes no table. unit owns the RAM and its
// image file, and plus60k_enabled is kept in step with it by the setter, the init and the
// shutdown. Settings may arrive before plus60k_init, which then loads the RAM. ram_expansion_read
// and ram_expansion_store route an access to whichever internal RAM extension is on.
int plus60k_enabled;

namespace {

constexpr int PLUS60K_KB = 60;

ramimage_unit unit("PLUS60K", "PLUS60", "PLUS60K expansion installed.");
int plus60k_base = 0xd100;
BYTE plus60k_reg;
bool machine_ready;

// The reset callback for unit: it runs once freshly loaded RAM is in place, so a new image starts
// with the computer's RAM selected.
void no_registers(void)
{
    plus60k_reg = 0;
}

void hard_reset(void)
{
    // Before plus60k_init there is no running machine to reset; the setting is only recorded.
    if (machine_ready) {
        machine_trigger_reset(MACHINE_RESET_MODE_HARD);
    }
}

int set_enabled(int value, void *param)
{
    (void)param;
    int on = value ? 1 : 0;
    if (on == plus60k_enabled) {
        return 0;
    }
    // Asked before unit loads anything, so a refused enable touches neither RAM nor image file.
    if (on && internal_ram_blocked("PLUS60K") < 0) {
        return -1;
    }
    if (unit.set_enabled(on, PLUS60K_KB, no_registers, nullptr) < 0) {
        return -1;
    }
    // After a switch-off unit.ram is empty; a register still at 1 would make the installed
    // handlers index it before the reset rebuilds the map.
    plus60k_reg = 0;
    plus60k_enabled = on;
    hard_reset();
    return 0;
}

int set_base(int value, void *param)
{
    (void)param;
    if (value != 0xd040 && value != 0xd100) {
        log_error(unit.log(), "Unknown PLUS60K base address $%X.", (unsigned int)value);
        return -1;
    }
    static const int kb = PLUS60K_KB;
    return unit.change(plus60k_base, value, [](int base) { plus60k_base = base; }, kb, no_registers);
}

int set_filename(const char *name, void *param)
{
    (void)param;
    static const int kb = PLUS60K_KB;
    return unit.set_filename(name, kb, no_registers);
}

const resource_string_t resources_string[] = {
    { "PLUS60Kfilename", "", RES_EVENT_NO, nullptr, &unit.filename, set_filename, nullptr },
    RESOURCE_STRING_LIST_END
};

const resource_int_t resources_int[] = {
    { "PLUS60K", 0, RES_EVENT_STRICT, (resource_value_t)0, &plus60k_enabled, set_enabled, nullptr },
    { "PLUS60Kbase", 0xd100, RES_EVENT_NO, nullptr, &plus60k_base, set_base, nullptr },
    RESOURCE_INT_LIST_END
};

const cmdline_option_t cmdline_options[] = {
    { "-plus60k", SET_RESOURCE, 0, nullptr, nullptr, "PLUS60K", (resource_value_t)1, 0, 0, 0, 0, nullptr,
      "Enable the PLUS60K RAM expansion" },
    { "+plus60k", SET_RESOURCE, 0, nullptr, nullptr, "PLUS60K", (resource_value_t)0, 0, 0, 0, 0, nullptr,
      "Disable the PLUS60K RAM expansion" },
    { "-plus60kimage", SET_RESOURCE, 1, nullptr, nullptr, "PLUS60Kfilename", nullptr, 0, 0, 0, 0, "<name>",
      "Specify name of PLUS60K image" },
    { "-plus60kbase", SET_RESOURCE, 1, nullptr, nullptr, "PLUS60Kbase", nullptr, 0, 0, 0, 0, "<address>",
      "Base address of the PLUS60K expansion" },
    CMDLINE_LIST_END
};

/* The VIC-II's bank writers notify it only for the computer's RAM. */
template <void (*Vic)(WORD, BYTE)>
void vbank_store(WORD addr, BYTE value)
{
    // The bank starts at $1000, so $1000 is index 0 and $FFFF is index $EFFF, the last of 61440
    // bytes. The VIC-II does not see this RAM, so its own store handler is left out.
    if (plus60k_reg) {
        unit.ram[addr - 0x1000] = value;
    } else {
        Vic(addr, value);
    }
}

void hi_store(WORD addr, BYTE value)
{
    if (plus60k_reg) {
        unit.ram[addr - 0x1000] = value;
        // ram_hi_store is bypassed on this path, so the REU's $FF00 trigger has to be raised here.
        if (addr == 0xff00) {
            reu_dma(-1);
        }
    } else {
        ram_hi_store(addr, value);
    }
}

BYTE reg_read(WORD addr)
{
    (void)addr;
    return 0xff;
}

void reg_store(WORD addr, BYTE value)
{
    (void)addr;
    // Only bit 7 counts: $80 gives 1, $7F gives 0. The handlers test for non-zero.
    plus60k_reg = (BYTE)(value >> 7);
}

BYTE high_byte_read(WORD addr)
{
    // An address such as $D234 reads as $D2.
    return (BYTE)(addr >> 8);
}

void ignore_store(WORD addr, BYTE value)
{
    (void)addr;
    (void)value;
}

/* $D040 base: $D000-$D03F the VIC-II, $D040-$D07F the register, the rest
   of the page reads its high byte. */
BYTE d0_read(WORD addr)
{
    switch (addr & 0xc0) {
        case 0x00: return vicii_read(addr);
        case 0x40: return reg_read(addr);
        default: return high_byte_read(addr);
    }
}

void d0_store(WORD addr, BYTE value)
{
    switch (addr & 0xc0) {
        case 0x00: vicii_store(addr, value); break;
        case 0x40: reg_store(addr, value); break;
        default: break;
    }
}

// Maps a RAM store handler to its banked counterpart and gives null for others, so ROM and I/O
// handlers stay as they are. A handler already exchanged is not matched again. Each VIC-II handler
// has its own vbank_store instance, which keeps the fallback to exactly the handler it replaced.
store_func_ptr_t replacement(store_func_ptr_t f)
{
    if (f == ram_store) {
        return plus60k_ram_store;
    }
    if (f == ram_hi_store) {
        return hi_store;
    }
    if (f == vicii_mem_vbank_store) {
        return vbank_store<vicii_mem_vbank_store>;
    }
    if (f == vicii_mem_vbank_39xx_store) {
        return vbank_store<vicii_mem_vbank_39xx_store>;
    }
    if (f == vicii_mem_vbank_3fxx_store) {
        return vbank_store<vicii_mem_vbank_3fxx_store>;
    }
    return nullptr;
}

} // namespace

int plus60k_resources_init(void)
{
    if (resources_register_string(resources_string) < 0) {
        return -1;
    }
    return resources_register_int(resources_int);
}

void plus60k_resources_shutdown(void)
{
    unit.free_name();
}

int plus60k_cmdline_options_init(void)
{
    return cmdline_register_options(cmdline_options);
}

void plus60k_init(void)
{
    unit.log();
    machine_ready = true;
    // An enable recorded earlier gets its RAM here. On failure unit has turned itself off, and the
    // separate plus60k_enabled must follow.
    if (unit.take_up(PLUS60K_KB, no_registers) < 0) {
        plus60k_enabled = 0;
    }
}

void plus60k_reset(void)
{
    plus60k_reg = 0;
}

void plus60k_shutdown(void)
{
    // A failed save keeps the RAM, so the flags then stay on as well.
    if (unit.enabled && unit.deactivate() == 0) {
        unit.enabled = 0;
        plus60k_enabled = 0;
        plus60k_reg = 0;
    }
}

BYTE plus60k_ram_read(WORD addr)
{
    // Callers must pass $1000 or above; a lower address would give an index outside the bank.
    return plus60k_reg ? unit.ram[addr - 0x1000] : mem_ram[addr];
}

void plus60k_ram_store(WORD addr, BYTE value)
{
    if (plus60k_reg) {
        unit.ram[addr - 0x1000] = value;
    } else {
        mem_ram[addr] = value;
    }
}

BYTE ram_expansion_read(WORD addr)
{
    // Addresses below $1000 are not banked by this unit. They fall through to mem_ram, since the
    // other two extensions cannot be on at the same time.
    if (plus60k_enabled && addr >= 0x1000) {
        return plus60k_ram_read(addr);
    }
    if (plus256k_enabled) {
        return plus256k_ram_read(addr);
    }
    if (c64_256k_enabled) {
        return c64_256k_ram_read(addr);
    }
    return mem_ram[addr];
}

void ram_expansion_store(WORD addr, BYTE value)
{
    if (plus60k_enabled && addr >= 0x1000) {
        plus60k_ram_store(addr, value);
    } else if (plus256k_enabled) {
        plus256k_ram_store(addr, value);
    } else if (c64_256k_enabled) {
        c64_256k_ram_store(addr, value);
    } else {
        mem_ram[addr] = value;
    }
}

void plus60k_init_config(void)
{
    // The setting can be on before the RAM exists, because an early enable is only recorded.
    // Handlers installed then would index an empty vector.
    if (!plus60k_enabled || unit.ram.empty()) {
        return;
    }
    for (int config = 0; config < NUM_CONFIGS; config++) {
        for (int page = 0x10; page <= 0xff; page++) {
            if (mem_read_tab[config][page] == ram_read) {
                mem_read_tab[config][page] = plus60k_ram_read;
                // The direct base pointer leads to the computer's RAM and would bypass
                // plus60k_reg, so it is cleared to leave the handler in charge.
                mem_read_base_tab[config][page] = nullptr;
            }
            // The write table is also indexed by VIC-II bank, so each bank's entry is exchanged
            // separately.
            for (int bank = 0; bank < NUM_VBANKS; bank++) {
                store_func_ptr_t f = replacement(mem_write_tab[bank][config][page]);
                if (f != nullptr) {
                    mem_write_tab[bank][config][page] = f;
                }
            }
        }
        // Only configurations with I/O visible at $D000 show the register; where RAM or another
        // handler is there, the page keeps what it has.
        if (mem_read_tab[config][0xd0] != vicii_read) {
            continue;
        }
        // With base $D100 the whole page is the register and $D0 stays the VIC-II's. With $D040
        // page $D0 is split by d0_read and d0_store, and $D1 has no register.
        if (plus60k_base == 0xd100) {
            mem_read_tab[config][0xd1] = reg_read;
            mem_set_write_hook(config, 0xd1, reg_store);
        } else {
            mem_read_tab[config][0xd0] = d0_read;
            mem_set_write_hook(config, 0xd0, d0_store);
            mem_read_tab[config][0xd1] = high_byte_read;
            mem_set_write_hook(config, 0xd1, ignore_store);
        }
        for (int page = 0xd2; page <= 0xd3; page++) {
            mem_read_tab[config][page] = high_byte_read;
            mem_set_write_hook(config, page, ignore_store);
        }
    }
    // Done last, when all table entries have their final handlers.
    mem_limit_plus60k_init(mem_read_limit_tab);
    mem_pla_config_changed();
}

int plus60k_snapshot(snapshot_io &io, bool setup)
{
    int base = plus60k_base;
    io.integer(base);
    if (setup) {
        // The base goes through the resource, so a value other than $D040 or $D100 is refused by
        // set_base.
        return io.ok() ? resources_set_int("PLUS60Kbase", base) : -1;
    }
    // The second pass needs the base already in effect and the RAM allocated: 60 * 1024 = 61440
    // bytes.
    if (base != plus60k_base || unit.ram.size() != (size_t)PLUS60K_KB * 1024) {
        return -1;
    }
    io.byte(plus60k_reg);
    io.bytes(unit.ram.data(), (unsigned int)unit.ram.size());
    // Keeps a loaded register to 0 or 1, the values reg_store produces.
    plus60k_reg &= 1;
    return io.ok() ? 0 : -1;
}
