/*
 * digimax.cc - the Digimax cartridge: four 8-bit DACs at DIGIMAXbase + 0..3
 * ($DE00-$DFE0 in steps of $20), or in its user-port form (base $DD00)
 * DAC 2 fed from CIA 2's port B, masked by the data direction.
 */
#include "c64/cart/soundcarts.h"

#include "arch/unix/gp2x/ui.h"
#include "cmdline.h"
#include "resources.h"
#include "sid/soundcart.h"
#include "sound.h"

namespace {

// Feeds four DAC registers to the sound engine as its registers 32 to 35. Accesses come either
// through digimax_io_device, at the four addresses from digimax_address on, or, with the base at
// 0xdd00, through digimax_userport_store, which drives register 2 only. Both ways of writing meet
// in digimax_sound_store, which keeps a copy in digimax_sound_data and then passes the value on.
BYTE digimax_userport_direction_B;

int set_digimax_enabled(int val, void *)
{
    // Only switching on can be refused; switching off passes even while
    // soundcart_cycle_exact_open() holds.
    if (val && soundcart_cycle_exact_open()) {
        ui_error("%s", text_digimax_not_with_sorvu);
        return -1;
    }
    digimax_enabled = val ? 1 : 0;
    return 0;
}

int set_digimax_base(int val, void *)
{
    if (val == digimax_address) {
        return 0;
    }
    // The low five bits must be zero: 0xde20 is accepted, 0xde10 is not. This also lets addr & 3
    // serve as the register number, without subtracting the base.
    const bool io = val >= 0xde00 && val <= 0xdfe0 && (val & 0x1f) == 0;
    if (val != 0xdd00 && !io) {
        return -1;
    }
    digimax_address = val;
    return 0;
}

const resource_int_t resources_int[] = {
    { "DIGIMAX", 0, RES_EVENT_STRICT, (resource_value_t)0, &digimax_enabled, set_digimax_enabled, nullptr },
    { "DIGIMAXbase", 0xde00, RES_EVENT_NO, nullptr, &digimax_address, set_digimax_base, nullptr },
    { nullptr, 0, RES_EVENT_NO, nullptr, nullptr, nullptr, nullptr }
};

const cmdline_option_t cmdline_options[] = {
    { "-digimax", SET_RESOURCE, 0, nullptr, nullptr, "DIGIMAX", (resource_value_t)1,
      0, 0, 65537, 65537, nullptr, "Enable the digimax cartridge" },
    { "+digimax", SET_RESOURCE, 0, nullptr, nullptr, "DIGIMAX", (resource_value_t)0,
      0, 0, 65537, 65537, nullptr, "Disable the digimax cartridge" },
    { "-digimaxbase", SET_RESOURCE, 1, nullptr, nullptr, "DIGIMAXbase", nullptr,
      0, 0, 65537, 65537, "<base address>", "Base address of the digimax cartridge" },
    { nullptr, SET_RESOURCE, 0, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr }
};

int digimax_at(WORD addr)
{
    return digimax_enabled && addr >= digimax_address && addr < digimax_address + 4;
}

BYTE io_read(WORD addr)
{
    return digimax_sound_read((WORD)(addr & 3));
}

void io_store(WORD addr, BYTE value)
{
    digimax_sound_store((WORD)(addr & 3), value);
}

} // namespace

const c64io_device_t digimax_io_device = { digimax_at, io_read, io_store };

int digimax_resources_init(void)
{
    return resources_register_int(resources_int);
}

int digimax_cmdline_options_init(void)
{
    return cmdline_register_options(cmdline_options);
}

BYTE digimax_sound_read(WORD reg)
{
    io_source = IO_SOURCE_DIGIMAX;
    return (BYTE)(sound_read((WORD)(32 + (reg & 3)), 0) & 0xff);
}

void digimax_sound_store(WORD reg, BYTE value)
{
    digimax_sound_data[reg & 3] = value;
    sound_store((WORD)(32 + (reg & 3)), value, 0);
}

void digimax_userport_store(WORD addr, BYTE value)
{
    switch (addr & 0x1f) {
    case 1:
        if (digimax_enabled && digimax_address == 0xdd00) {
            // Only bits set as outputs reach the DAC: 0xff written with direction 0x0f stores
            // 0x0f.
            digimax_sound_store(2, (BYTE)(value & digimax_userport_direction_B));
        }
        break;
    case 3:
        // Recorded even while the cartridge is off, so the mask is right once it is enabled. A new
        // direction does not resend the last value; it applies from the next port write on.
        digimax_userport_direction_B = value;
        break;
    default:
        break;
    }
}
