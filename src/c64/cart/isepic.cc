/*
 * isepic.cc - Isepic freezer RAM.
 */
#include "c64/cart/isepic.h"

#include <vector>

#include "c64/c64mem.h"
#include "c64/cart/c64cart.h"
#include "c64/cart/c64cartmem.h"
#include "c64/cart/c64cartsystem.h"
#include "c64/cart/cartsnapshot.h"
#include "cmdline.h"
#include "resources.h"

// Keeps a 2 KB freezer RAM and maps it according to two settings, the enable and the switch.
// isepic_on is set when both are on, is worked out again whenever either changes, and gates both
// I/O devices. An access to the first device picks one of eight 256-byte pages, which the second
// device and the NMI vector reads then use. The RAM has its 2048 bytes only while the enable is
// on, so code that indexes it relies on that.
int isepic_on;

namespace {

constexpr int IO_SOURCE_ISEPIC = 28;

std::vector<BYTE> isepic_ram;
// 0 to 7; page * 256 plus an address's low byte indexes the RAM.
int isepic_page;
int isepic_enabled;
int isepic_switch;

void unmap(void)
{
    cartridge_config_changed(2, 2, 0);
    cartridge_release_freeze();
}

int set_enabled(int value, void *param)
{
    (void)param;
    int on = value ? 1 : 0;
    // Enabling twice must not clear the RAM or freeze again.
    if (on == isepic_enabled) {
        return 0;
    }
    isepic_enabled = on;
    isepic_on = isepic_enabled && isepic_switch;
    cart_expansion_set(CART_EXP_ISEPIC, isepic_on);
    if (on) {
        isepic_ram.assign(2048, 0);
        if (isepic_switch) {
            // Only the mapping is set here; set_switch goes through the freeze button instead.
            isepic_freeze();
        }
    } else {
        // isepic_on is already 0 here, so the I/O devices no longer answer when the RAM goes away.
        isepic_ram.clear();
        if (isepic_switch) {
            unmap();
        }
    }
    return 0;
}

int set_switch(int value, void *param)
{
    (void)param;
    int on = value ? 1 : 0;
    if (on == isepic_switch) {
        return 0;
    }
    isepic_switch = on;
    isepic_on = isepic_enabled && isepic_switch;
    cart_expansion_set(CART_EXP_ISEPIC, isepic_on);
    /* Before the machine exists there is nothing to freeze: it starts
       with the switch as it stands, as after an enable with the switch
       already on. */
    if (isepic_enabled && cart_machine_ready) {
        if (on) {
            cartridge_trigger_freeze();
        } else {
            unmap();
        }
    }
    return 0;
}

const resource_int_t resources_int[] = {
    { "Isepic", 0, RES_EVENT_STRICT, (resource_value_t)0, &isepic_enabled, set_enabled, nullptr },
    { "IsepicSwitch", 0, RES_EVENT_STRICT, (resource_value_t)0, &isepic_switch, set_switch, nullptr },
    RESOURCE_INT_LIST_END
};

const cmdline_option_t cmdline_options[] = {
    { "-isepic", SET_RESOURCE, 0, nullptr, nullptr, "Isepic", (resource_value_t)1, 0, 0, 0, 0, nullptr,
      "Enable the isepic cart" },
    { "+isepic", SET_RESOURCE, 0, nullptr, nullptr, "Isepic", (resource_value_t)0, 0, 0, 0, 0, nullptr,
      "Disable the isepic cart" },
    CMDLINE_LIST_END
};

int answers(WORD addr)
{
    (void)addr;
    return isepic_switched_on();
}

void select_page(WORD addr)
{
    // Bits 0 and 2 of the address trade places and bit 1 stays: $DE01 selects page 4, $DE04 page
    // 1, and $DE06 page 3.
    isepic_page = ((addr & 1) << 2) | (addr & 2) | ((addr >> 2) & 1);
}

/* Selects the page; drives nothing. */
BYTE reg_read(WORD addr)
{
    select_page(addr);
    return 0;
}

void reg_store(WORD addr, BYTE value)
{
    (void)value;
    select_page(addr);
}

BYTE window_read(WORD addr)
{
    io_source = IO_SOURCE_ISEPIC;
    // With page 3 selected, $DF10 reads offset $310.
    return isepic_ram[isepic_page * 256 + (addr & 0xff)];
}

void window_store(WORD addr, BYTE value)
{
    isepic_ram[isepic_page * 256 + (addr & 0xff)] = value;
}

} // namespace

const c64io_device_t isepic_io1_device = { answers, reg_read, reg_store };
const c64io_device_t isepic_io2_device = { answers, window_read, window_store };

int isepic_resources_init(void)
{
    return resources_register_int(resources_int);
}

void isepic_resources_shutdown(void)
{
    isepic_ram.clear();
    isepic_ram.shrink_to_fit();
}

int isepic_is_enabled(void)
{
    return isepic_enabled;
}

int isepic_cmdline_options_init(void)
{
    return cmdline_register_options(cmdline_options);
}

void isepic_freeze(void)
{
    cartridge_config_changed(2, 3, 0);
}

BYTE isepic_romh_read(WORD addr)
{
    // The CPU fetches its NMI vector from these two addresses, so the program in the RAM page
    // decides where the freeze lands. With page 3 they are offsets $3FA and $3FB; other addresses
    // get the normal map.
    if (addr == 0xfffa || addr == 0xfffb) {
        return isepic_ram[isepic_page * 256 + (addr & 0xff)];
    }
    return mem_read_without_ultimax(addr);
}

void isepic_romh_store(WORD addr, BYTE value)
{
    if (addr == 0xfffa || addr == 0xfffb) {
        isepic_ram[isepic_page * 256 + (addr & 0xff)] = value;
        return;
    }
    mem_store_without_ultimax(addr, value);
}

/* The switch is taken as it stood, without the press that turning it on
   would be; the mapping comes back with the cartridge port's state. */
int isepic_snapshot(snapshot_io &io, bool setup)
{
    // No field is taken in the setup pass, so the fields below belong to the second pass alone.
    if (setup) {
        return 0;
    }
    // Without an earlier enable there is no RAM to copy to or from.
    if (isepic_ram.size() != 2048) {
        return -1;
    }
    /* The page indexes the RAM: checked before it is taken. */
    int on = isepic_switch;
    int page = isepic_page;
    // The same calls save and restore: when saving, the locals simply return to the live values
    // unchanged.
    io.flag(on);
    io.integer(page);
    io.bytes(isepic_ram.data(), 2048);
    if (!io.ok() || page < 0 || page > 7) {
        return -1;
    }
    isepic_switch = on;
    isepic_page = page;
    isepic_on = isepic_enabled && isepic_switch;
    // The expansion record has to follow isepic_on here too, as the setters are bypassed.
    cart_expansion_set(CART_EXP_ISEPIC, isepic_on);
    return 0;
}
