/*
 * sfx_soundexpander.cc - the SFX Sound Expander: a YM3526 or YM3812 whose
 * register number is latched at $DF40/$DFC0 and whose data port is
 * $DF50/$DFD0; $DF60/$DFE0 reads the chip through its data port. Reads
 * with address bits 4-3 = 01 scan the piano keyboard (not connected: no
 * key is ever down).
 */
#include "c64/cart/soundcarts.h"

#include "arch/unix/gp2x/ui.h"
#include "cmdline.h"
#include "monitor/monitor.h"
#include "resources.h"
#include "sid/soundcart.h"
#include "sound.h"

namespace {

// Connects an FM sound chip to I/O 2. io_read and io_store decode the address: a register number
// goes straight to the current chip, while data writes and status reads pass through the sound
// layer at address 96. A program therefore has to store the register number before the data byte.
// The settings switch the device on and choose the chip type, and enabling is refused while
// soundcart_cycle_exact_open reports true.
int set_sfx_soundexpander_enabled(int val, void *)
{
    if (val && soundcart_cycle_exact_open()) {
        ui_error("%s", text_sfx_se_not_with_sorvu);
        return -1;
    }
    sfx_soundexpander_enabled = val ? 1 : 0;
    return 0;
}

// An unknown type is not an error: 1234, for instance, selects 3526. The state-changed flag is
// raised only when the type really differs, so setting the same value again has no effect.
int set_sfx_soundexpander_chip(int val, void *)
{
    if (val != 3526 && val != 3812) {
        val = 3526;
    }
    if (val != sfx_soundexpander_chip) {
        sfx_soundexpander_chip = val;
        sid_state_changed_set();
    }
    return 0;
}

const resource_int_t resources_int[] = {
    { "SFXSoundExpander", 0, RES_EVENT_STRICT, (resource_value_t)0, &sfx_soundexpander_enabled,
      set_sfx_soundexpander_enabled, nullptr },
    { "SFXSoundExpanderChip", 3526, RES_EVENT_STRICT, (resource_value_t)3526, &sfx_soundexpander_chip,
      set_sfx_soundexpander_chip, nullptr },
    { nullptr, 0, RES_EVENT_NO, nullptr, nullptr, nullptr, nullptr }
};

const cmdline_option_t cmdline_options[] = {
    { "-sfxse", SET_RESOURCE, 0, nullptr, nullptr, "SFXSoundExpander", (resource_value_t)1,
      0, 0, 65537, 65537, nullptr, "Enable the SFX soundexpander cartridge" },
    { "+sfxse", SET_RESOURCE, 0, nullptr, nullptr, "SFXSoundExpander", (resource_value_t)0,
      0, 0, 65537, 65537, nullptr, "Disable the SFX soundexpander cartridge" },
    { "-sfxsetype", SET_RESOURCE, 1, nullptr, nullptr, "SFXSoundExpanderChip", nullptr,
      0, 0, 65537, 65537, "<type>", "Set YM chip type (3526 / 3812)" },
    { nullptr, SET_RESOURCE, 0, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr }
};

// Only bits 4 and 3 are tested, so $DF08, $DF28 and $DF8F all match.
bool is_piano(WORD addr)
{
    return (addr & 0x18) == 0x08;
}

bool is_status(WORD addr)
{
    // The mask drops bit 7, which makes $DF60 and its mirror $DFE0 compare equal.
    return (addr & 0xff7f) == 0xdf60;
}

int expander_on(WORD)
{
    return sfx_soundexpander_enabled;
}

BYTE io_read(WORD addr)
{
    if (is_status(addr)) {
        return sfx_soundexpander_sound_read(addr);
    }
    if (is_piano(addr)) {
        return sfx_soundexpander_piano_read(addr);
    }
    // Other addresses give 0 and leave io_source unchanged, so this device does not claim the
    // read.
    return 0;
}

void io_store(WORD addr, BYTE value)
{
    switch (addr & 0xff7f) {
    case 0xdf40:
        sfx_soundexpander_sound_address_store(addr, value);
        break;
    case 0xdf50:
        sfx_soundexpander_sound_register_store(addr, value);
        break;
    default:
        break;
    }
}

} // namespace

const c64io_device_t sfx_soundexpander_io2_device = { expander_on, io_read, io_store };

int sfx_soundexpander_resources_init(void)
{
    return resources_register_int(resources_int);
}

int sfx_soundexpander_cmdline_options_init(void)
{
    return cmdline_register_options(cmdline_options);
}

BYTE sfx_soundexpander_sound_read(WORD)
{
    io_source = IO_SOURCE_SFX_SE;
    // The address argument is ignored; both mirrors read the same sound address.
    return (BYTE)(sound_read(96, 0) & 0xff);
}

BYTE sfx_soundexpander_piano_read(WORD)
{
    io_source = IO_SOURCE_SFX_SE;
    return 0xff;
}

void sfx_soundexpander_sound_address_store(WORD, BYTE value)
{
    FM_OPL *chip = sfx_soundexpander_current_chip();
    // Without a current chip the register number is dropped.
    if (chip) {
        ym3812_write(chip, 0, value);
    }
}

void sfx_soundexpander_sound_register_store(WORD, BYTE value)
{
    sound_store(96, value, 0);
}

void digimax_ioreg_add_list(struct mem_ioreg_list_s **list)
{
    // At base $DD00 the Digimax shares CIA 2's port and has no registers of its own to list;
    // elsewhere its four DACs take base to base + 3.
    if (digimax_enabled && digimax_address != 0xdd00) {
        mon_ioreg_add_list(list, "DIGIMAX", digimax_address, digimax_address + 3);
    }
}

void sfx_soundexpander_ioreg_add_list(struct mem_ioreg_list_s **list)
{
    if (sfx_soundexpander_enabled) {
        // The status mirrors are listed as single bytes, and the piano port by $DF08 alone
        // although is_piano matches more addresses.
        mon_ioreg_add_list(list, "SFX SOUND EXPANDER", 0xdf60, 0xdf60);
        mon_ioreg_add_list(list, "SFX SOUND EXPANDER", 0xdfe0, 0xdfe0);
        mon_ioreg_add_list(list, "SFX SOUND EXPANDER PIANO", 0xdf08, 0xdf08);
    }
}
