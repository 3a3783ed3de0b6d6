/*
 * c64.cc - C64 machine set-up, timing, reset and the per-frame hook.
 */
#include <cstring>

#include "arch/unix/gp2x/gp2x.h"
#include "autostart.h"
#include "c64/c64cia.h"
#include "c64/c64io.h"
#include "c64/c64mem.h"
#include "c64/c64rom.h"
#include "c64/cart/c64cart.h"
#include "c64/cart/c64cartmem.h"
#include "c64/cart/easyflash.h"
#include "c64/cart/dqbb.h"
#include "c64/cart/georam.h"
#include "c64/cart/isepic.h"
#include "c64/cart/mmc64.h"
#include "c64/cart/plus256k.h"
#include "c64/cart/plus60k.h"
#include "c64/cart/ramcart.h"
#include "c64/cart/reu.h"
#include "c64/cart/soundcarts.h"
#include "clkguard.h"
#include "cmdline.h"
#include "core/ciacore.h"
#include "core/tpicore.h"
#include "c64/cart/ieee488.h"
#include "iecbus/serial-iec-device.h"
#include "drive/drive.h"
#include "drivecpu.h"
#include "c64/psid.h"
#include "arch/unix/gp2x/mulo.h"
#include "iecbus/iecbus.h"
#include "joystick.h"
#include "kbdbuf.h"
#include "keyboard.h"
#include "lib.h"
#include "log.h"
#include "machine.h"
#include "lightpen.h"
#include "mouse.h"
#include "main.h"
#include "maincpu.h"
#include "monitor/monitor.h"
#include "printerdrv/printer.h"
#include "ram.h"
#include "rs232drv/rs232drv.h"
#include "resources.h"
#include "sid/sid.h"
#include "screenshot.h"
#include "datasette.h"
#include "event.h"
#include "imagecontents/imagecontents.h"
#include "tape/tape.h"
#include "serial/serial.h"
#include "sound.h"
#include "traps.h"
#include "util.h"
#include "vicii/vicii.h"
#include "video/video.h"
#include "vsync.h"

// Ties the emulated C64 together: it registers settings and options, sets the chips and expansions
// up in a fixed order, resets them, shuts them down and serves the per-frame hook. Settings come
// first, since the video standard fills machine_timing through machine_change_timing, and the
// later set-up hands those figures to the devices. The chips are reached through machine_context,
// which machine_setup_context must have filled before machine_specific_init runs. In SID-player
// mode (mulo_mode) most steps take a shorter path without drives, tape, cartridges or autostart.
// The functions near the end mainly pass calls on to the module that does the work.
machine_context_t machine_context;
// Written only by machine_change_timing and read by the set-up, the frame hook and
// machine_get_line_cycle, which divide by its members, so it has to be filled before they run.
machine_timing_t machine_timing;
const char machine_name[] = "C64";
int machine_class = 1;

// Until machine_specific_init opens the log, messages are discarded, including an unknown timing
// reported while settings are still being read.
static log_t c64_log = LOG_DISCARD;

/* Settings. */
static char *kernal_rom_name;
static char *basic_rom_name;
static char *chargen_rom_name;
char *kernal_revision;
static int machine_sync_factor;
// Slot 0 belongs to the chargen, 1 to the kernal and 2 to BASIC, as the resource table's last
// column assigns them.
static int romset_firmware[3];

// The order must match the slots of machine_keymap_file_list and the values of KeymapIndex: 0
// symbolic, 1 positional, 2 symbolic German.
const char *machine_keymap_res_name_list[] = { "KeymapSymFile", "KeymapPosFile", "KeymapSymDeFile" };
char *machine_keymap_file_list[3];

/* The VIC-II's border mode: 0 normal, 1 full, 2 debug. */
static int vicii_border_mode(void)
{
    int mode = 0;
    if (resources_get_int("VICIIBorderMode", &mode) < 0) {
        // A failed lookup counts as the normal border, so the caller can always shift the result
        // into a timing value.
        mode = 0;
    }
    return mode;
}

/* ------------------------------------------------------------------------ */
/* Settings. */

/* A ROM file that does not load leaves the name, and the ROM in use, as
   they were (the loaders keep the image when the file is refused). */
static int set_rom_name(char **name, const char *val, int (*load)(const char *))
{
    // From here on neither strcmp nor the loader can be handed a null name.
    if (val == nullptr) {
        val = "";
    }
    // Setting the same name again does not reread the file. A null *name means that nothing has
    // been set yet, so the first call goes on to the loader even for an empty string.
    if (*name != nullptr && std::strcmp(*name, val) == 0) {
        return 0;
    }
    return util_string_set_taken(name, val, [&] { return load(val); });
}

// Adapter: set_rom_name expects a loader with one argument, while the kernal's takes two.
static int load_kernal_file(const char *name)
{
    return c64rom_load_kernal(name, nullptr);
}

static int set_chargen_rom_name(const char *val, void *param)
{
    (void)param;
    return set_rom_name(&chargen_rom_name, val, c64rom_load_chargen);
}

static int set_kernal_rom_name(const char *val, void *param)
{
    (void)param;
    return set_rom_name(&kernal_rom_name, val, load_kernal_file);
}

static int set_basic_rom_name(const char *val, void *param)
{
    (void)param;
    return set_rom_name(&basic_rom_name, val, c64rom_load_basic);
}

static int set_kernal_revision(const char *val, void *param)
{
    (void)param;
    util_string_set(&kernal_revision, val);
    return 0;
}

// Only a real change of standard reaches machine_change_timing, because that ends in a hard reset
// of the machine. Setting the current value again therefore leaves a running program alone.
static int set_sync_factor(int val, void *param)
{
    (void)param;
    int change_timing = 0;
    // Any other value is refused before the setting is touched.
    if (val != MACHINE_SYNC_PAL && val != MACHINE_SYNC_NTSC && val != MACHINE_SYNC_NTSCOLD) {
        return -1;
    }
    if (machine_sync_factor != val) {
        change_timing = 1;
    }
    // Stored before the timing changes, so code run from there that looks at this variable finds
    // the new standard.
    machine_sync_factor = val;
    if (change_timing) {
        // The border mode travels in the same integer as the standard: mode 1 flips bit 0x1000 and
        // mode 2 flips bit 0x2000, while mode 0 leaves val as it is. machine_change_timing takes
        // the two apart again.
        machine_change_timing(val ^ (vicii_border_mode() << 12));
    }
    return 0;
}

// One setter serves three settings; param is not a pointer to anything but the array index in
// disguise, so (void *)2 writes romset_firmware[2]. The index is not checked, so table rows may
// only use 0 to 2.
static int set_romset_firmware(int val, void *param)
{
    romset_firmware[(int)(intptr_t)param] = val;
    return 0;
}

// Any non-zero number is stored as 1, so 5 reads back as 1.
static int set_emu_id_enabled(int val, void *param)
{
    (void)param;
    emu_id_enabled = val ? 1 : 0;
    return 0;
}

static int keymap_index_value;

// The keyboard module decides first. If it refuses the index, the stored value stays as it was and
// the setting keeps matching the keymap in use.
static int set_keymap_index(int val, void *param)
{
    if (keyboard_set_keymap_index(val, param) < 0) {
        return -1;
    }
    keymap_index_value = val;
    return 0;
}

// Starts at the same address as the default in the resource table and afterwards follows only
// addresses that the SID module has accepted.
static int sid_stereo_address_start_value = 0xde00;

/* A refused address keeps the setting as it was. */
static int set_sid_stereo_address(int val, void *param)
{
    if (sid_set_sid_stereo_address(val, param) < 0) {
        return -1;
    }
    sid_stereo_address_start_value = val;
    return 0;
}

// Each row gives a name, its default, the variable that holds the value and the setter that
// changes it. The keymap rows share one setter and tell it by the last column, 0 to 2, which slot
// is meant. The row with a null name ends the table and must stay last.
static const resource_string_t resources_string[] = {
    { "ChargenName", "chargen", RES_EVENT_NO, nullptr, &chargen_rom_name, set_chargen_rom_name, nullptr },
    { "KernalName", "kernal", RES_EVENT_NO, nullptr, &kernal_rom_name, set_kernal_rom_name, nullptr },
    { "BasicName", "basic", RES_EVENT_NO, nullptr, &basic_rom_name, set_basic_rom_name, nullptr },
    { "KernalRev", "", RES_EVENT_SAME, nullptr, &kernal_revision, set_kernal_revision, nullptr },
    { "KeymapSymFile", "gp2x_sym.kkm", RES_EVENT_NO, nullptr, &machine_keymap_file_list[0],
      keyboard_set_keymap_file, (void *)0 },
    { "KeymapPosFile", "gp2x_pos.kkm", RES_EVENT_NO, nullptr, &machine_keymap_file_list[1],
      keyboard_set_keymap_file, (void *)1 },
    { "KeymapSymDeFile", "gp2x_sym.kkm", RES_EVENT_NO, nullptr, &machine_keymap_file_list[2],
      keyboard_set_keymap_file, (void *)2 },
    { nullptr, nullptr, RES_EVENT_NO, nullptr, nullptr, nullptr, nullptr }
};

// As with the strings, a null name ends the table. The three Romset rows share a setter, and their
// last column is the index into romset_firmware, so the number there and the element in the value
// column have to agree.
static const resource_int_t resources_int[] = {
    { "MachineVideoStandard", MACHINE_SYNC_PAL, RES_EVENT_SAME, nullptr, &machine_sync_factor, set_sync_factor, nullptr },
    { "RomsetChargenName", 0, RES_EVENT_NO, nullptr, &romset_firmware[0], set_romset_firmware, (void *)0 },
    { "RomsetKernalName", 1, RES_EVENT_NO, nullptr, &romset_firmware[1], set_romset_firmware, (void *)1 },
    { "RomsetBasicName", 0, RES_EVENT_NO, nullptr, &romset_firmware[2], set_romset_firmware, (void *)2 },
    { "EmuID", 0, RES_EVENT_SAME, nullptr, &emu_id_enabled, set_emu_id_enabled, nullptr },
    { "KeymapIndex", 0, RES_EVENT_NO, nullptr, &keymap_index_value, set_keymap_index, nullptr },
    { "SidStereoAddressStart", 0xde00, RES_EVENT_SAME, nullptr, &sid_stereo_address_start_value,
      set_sid_stereo_address, nullptr },
    { nullptr, 0, RES_EVENT_NO, nullptr, nullptr, nullptr, nullptr }
};

// The integers are registered only if the strings were accepted; a failure in either is passed up
// and stops the chain in machine_resources_init.
static int c64_resources_init(void)
{
    if (resources_register_string(resources_string) < 0) {
        return -1;
    }
    return resources_register_int(resources_int);
}

static void c64_resources_shutdown(void)
{
    lib_free(kernal_rom_name);
    lib_free(basic_rom_name);
    lib_free(chargen_rom_name);
    lib_free(kernal_revision);
    // The loop variable is a reference to the pointer, so clearing it empties the array slot and
    // not a copy.
    for (char *&name : machine_keymap_file_list) {
        lib_free(name);
        name = nullptr;
    }
    // Cleared because set_rom_name compares against the old name; a stale pointer would make it
    // read freed memory.
    kernal_rom_name = basic_rom_name = chargen_rom_name = kernal_revision = nullptr;
}

/* The video standard options, registered in SID-player mode too. */
static const cmdline_option_t video_standard_options[] = {
    { "-pal", SET_RESOURCE, 0, nullptr, nullptr, "MachineVideoStandard", (resource_value_t)MACHINE_SYNC_PAL,
      0, 0, 65537, 65537, nullptr, "Use PAL sync factor" },
    { "-ntsc", SET_RESOURCE, 0, nullptr, nullptr, "MachineVideoStandard", (resource_value_t)MACHINE_SYNC_NTSC,
      0, 0, 65537, 65537, nullptr, "Use NTSC sync factor" },
    { "-ntscold", SET_RESOURCE, 0, nullptr, nullptr, "MachineVideoStandard", (resource_value_t)MACHINE_SYNC_NTSCOLD,
      0, 0, 65537, 65537, nullptr, "Use old NTSC sync factor" },
    CMDLINE_LIST_END
};

// Kept apart from the other C64 options so that it can be called alone: in SID-player mode
// machine_cmdline_options_init returns before it gets to c64_cmdline_options_init.
int machine_video_standard_cmdline_options_init(void)
{
    return cmdline_register_options(video_standard_options);
}

// Rows with a 1 in the third column take their value from the next argument. Rows with a 0 take
// none and carry the value themselves, which is how -emuid and +emuid set the same resource to 1
// and 0.
static const cmdline_option_t cmdline_options[] = {
    { "-kernal", SET_RESOURCE, 1, nullptr, nullptr, "KernalName", nullptr,
      0, 0, 65537, 65537, "<name>", "Specify name of Kernal ROM image" },
    { "-basic", SET_RESOURCE, 1, nullptr, nullptr, "BasicName", nullptr,
      0, 0, 65537, 65537, "<name>", "Specify name of BASIC ROM image" },
    { "-chargen", SET_RESOURCE, 1, nullptr, nullptr, "ChargenName", nullptr,
      0, 0, 65537, 65537, "<name>", "Specify name of character generator ROM image" },
    { "-emuid", SET_RESOURCE, 0, nullptr, nullptr, "EmuID", (resource_value_t)1,
      0, 0, 65537, 65537, nullptr, "Enable emulator identification" },
    { "+emuid", SET_RESOURCE, 0, nullptr, nullptr, "EmuID", (resource_value_t)0,
      0, 0, 65537, 65537, nullptr, "Disable emulator identification" },
    { "-kernalrev", SET_RESOURCE, 1, nullptr, nullptr, "KernalRev", nullptr,
      0, 0, 65537, 65537, "<revision>", "Patch the Kernal ROM to the specified <revision>" },
    { "-keymap", SET_RESOURCE, 1, nullptr, nullptr, "KeymapIndex", nullptr,
      0, 0, 65537, 65537, "<number>", "Specify index of keymap file (0=symbolic, 1=positional, 2=symbolic (German))" },
    { "-symkeymap", SET_RESOURCE, 1, nullptr, nullptr, "KeymapSymFile", nullptr,
      0, 0, 65537, 65537, "<name>", "Specify name of symbolic keymap file" },
    { "-symdekeymap", SET_RESOURCE, 1, nullptr, nullptr, "KeymapSymDeFile", nullptr,
      0, 0, 65537, 65537, "<name>", "Specify name of symbolic German keymap file" },
    { "-poskeymap", SET_RESOURCE, 1, nullptr, nullptr, "KeymapPosFile", nullptr,
      0, 0, 65537, 65537, "<name>", "Specify name of positional keymap file" },
    { nullptr, SET_RESOURCE, 0, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr }
};

static int c64_cmdline_options_init(void)
{
    if (machine_video_standard_cmdline_options_init() < 0) {
        return -1;
    }
    return cmdline_register_options(cmdline_options);
}

/* ------------------------------------------------------------------------ */
/* Registration chains. */

static int machine_video_resources_init(void)
{
    if (video_resources_pal_init() < 0 || video_resources_init() < 0) {
        return -1;
    }
    return 0;
}

int machine_resources_init(void)
{
    // The calls run from top to bottom and the first failure skips all that follow. Nothing
    // already registered is undone here, so the caller has to treat -1 as the end of start-up.
    if (traps_resources_init() < 0
        || vsync_resources_init() < 0
        || machine_video_resources_init() < 0
        || c64_resources_init() < 0
        || c64export_resources_init() < 0
        || reu_resources_init() < 0
        || georam_resources_init() < 0
        || ramcart_resources_init() < 0
        || isepic_resources_init() < 0
        || dqbb_resources_init() < 0
        || plus60k_resources_init() < 0
        || plus256k_resources_init() < 0
        || c64_256k_resources_init() < 0
        || digimax_resources_init() < 0
        || sfx_soundexpander_resources_init() < 0
        || sfx_soundsampler_resources_init() < 0
        || vicii_resources_init() < 0
        || sound_resources_init() < 0
        || sid_resources_init() < 0
        || acia1_resources_init() < 0
        || rs232drv_resources_init() < 0
        || rsuser_resources_init() < 0
        || serial_resources_init() < 0
        || printer_resources_init() < 0
        || mouse_resources_init() < 0
        || lightpen_resources_init() < 0
        || drive_resources_init() < 0
        || serial_iec_device_resources_init() < 0
        || datasette_resources_init() < 0
        || cartridge_resources_init() < 0
        || easyflash_resources_init() < 0
        || mmc64_resources_init() < 0) {
        return -1;
    }
    // The tune player's own settings come on top of the full set above, which is registered in
    // both modes.
    if (mulo_mode && psid_init_resources() < 0) {
        return -1;
    }
    return 0;
}

int machine_cmdline_options_init(void)
{
    // The player registers options for sound, SID and tunes only. The other modules' settings
    // still exist, as machine_resources_init makes no such distinction, but they get no option
    // here.
    if (mulo_mode) {
        if (sound_cmdline_options_init() < 0 || sid_cmdline_options_init() < 0
            || psid_init_cmdline_options() < 0) {
            return -1;
        }
        return 0;
    }
    if (traps_cmdline_options_init() < 0
        || vsync_cmdline_options_init() < 0
        || video_init_cmdline_options() < 0
        || c64_cmdline_options_init() < 0
        || reu_cmdline_options_init() < 0
        || georam_cmdline_options_init() < 0
        || ramcart_cmdline_options_init() < 0
        || isepic_cmdline_options_init() < 0
        || dqbb_cmdline_options_init() < 0
        || plus60k_cmdline_options_init() < 0
        || plus256k_cmdline_options_init() < 0
        || c64_256k_cmdline_options_init() < 0
        || digimax_cmdline_options_init() < 0
        || sfx_soundexpander_cmdline_options_init() < 0
        || sfx_soundsampler_cmdline_options_init() < 0
        || vicii_cmdline_options_init() < 0
        || sound_cmdline_options_init() < 0
        || sid_cmdline_options_init() < 0
        || acia1_cmdline_options_init() < 0
        || rs232drv_cmdline_options_init() < 0
        || rsuser_cmdline_options_init() < 0
        || serial_cmdline_options_init() < 0
        || printer_cmdline_options_init() < 0
        || mouse_cmdline_options_init() < 0
        || lightpen_cmdline_options_init() < 0
        || drive_cmdline_options_init() < 0
        || serial_iec_device_cmdline_options_init() < 0
        || datasette_cmdline_options_init() < 0
        || cartridge_cmdline_options_init() < 0
        || easyflash_cmdline_options_init() < 0
        || mmc64_cmdline_options_init() < 0) {
        return -1;
    }
    return 0;
}

void machine_video_init(void)
{
    video_render_2x2_init();
    video_render_pal_init();
}

// Must run before machine_specific_init and machine_specific_reset, which take the CIA pointers
// out of machine_context.
void machine_setup_context(void)
{
    cia1_setup_context(&machine_context);
    cia2_setup_context(&machine_context);
    tpi_setup_context(&machine_context);
    drive_setup_context();
    machine_printer_setup_context(&machine_context);
}

/* ------------------------------------------------------------------------ */
/* Initialisation, reset, shut-down. */

/* The I/O area's devices in read order.  Later expansions take their
   places here: GeoRAM, RamCart and Isepic before the cartridge's I/O 1;
   RamCart and Isepic before the Retro Replay's I/O 2; REU and MMC64
   before the sound expander. */
static void c64_register_io_devices(void)
{
    // The first argument selects the I/O page: 1 for 0xde00 and 2 for 0xdf00. The DigiMAX record
    // is listed under both.
    c64io_register_device(1, &c64_256k_io1_device);
    c64io_register_device(1, &digimax_io_device);
    c64io_register_device(1, &sfx_soundsampler_io1_device);
    c64io_register_device(1, &georam_io1_device);
    c64io_register_device(1, &ramcart_io1_device);
    c64io_register_device(1, &isepic_io1_device);
    c64io_register_device(1, &cartridge_io1_device);
    c64io_register_device(1, &dqbb_io1_device);
    c64io_register_device(2, &c64_256k_io2_device);
    c64io_register_device(2, &digimax_io_device);
    c64io_register_device(2, &ramcart_io2_device);
    c64io_register_device(2, &isepic_io2_device);
    // The cartridge has two entries for I/O 2. This one is asked ahead of the REU, GeoRAM, MMC64
    // and sound expander, the other after them, so moving either changes who answers first.
    c64io_register_device(2, &cartridge_io2_early_device);
    c64io_register_device(2, &reu_io2_device);
    c64io_register_device(2, &georam_io2_device);
    c64io_register_device(2, &mmc64_io2_device);
    c64io_register_device(2, &sfx_soundexpander_io2_device);
    c64io_register_device(2, &cartridge_io2_device);
    c64io_register_device(1, &mmc64_clockport_io1_device);
    c64io_register_device(2, &mmc64_clockport_io2_device);
}

/* The kernal's serial-bus and tape routines served by traps; each patches
   the trap copy of the KERNAL only. */
const trap_t c64_serial_traps[] = {
    {"SerialListen", 0xed24, 0xedab, {0x20, 0x97, 0xee}, serial_trap_attention,
     c64memrom_trap_read, c64memrom_trap_store},
    {"SerialSaListen", 0xed37, 0xedab, {0x20, 0x8e, 0xee}, serial_trap_attention,
     c64memrom_trap_read, c64memrom_trap_store},
    {"SerialSendByte", 0xed41, 0xedab, {0x20, 0x97, 0xee}, serial_trap_send,
     c64memrom_trap_read, c64memrom_trap_store},
    {"SerialReceiveByte", 0xee14, 0xedab, {0xa9, 0x00, 0x85}, serial_trap_receive,
     c64memrom_trap_read, c64memrom_trap_store},
    {"SerialReady", 0xeea9, 0xedab, {0xad, 0x00, 0xdd}, serial_trap_ready,
     c64memrom_trap_read, c64memrom_trap_store},
    {nullptr, 0, 0, {0, 0, 0}, nullptr, nullptr, nullptr},
};

// The first number is where the trap sits and the second where the kernal goes on afterwards.
// TapeFindHeader resumes at 0xf732, three bytes after 0xf72f, so just the three listed bytes are
// replaced. TapeReceive goes on at 0xfc93, well away from its own address, and thereby skips the
// rest of the routine. The empty row ends the table.
const trap_t c64_tape_traps[] = {
    {"TapeFindHeader", 0xf72f, 0xf732, {0x20, 0x41, 0xf8}, tape_find_header_trap,
     c64memrom_trap_read, c64memrom_trap_store},
    {"TapeReceive", 0xf8a1, 0xfc93, {0x20, 0xbd, 0xfc}, tape_receive_trap,
     c64memrom_trap_read, c64memrom_trap_store},
    {nullptr, 0, 0, {0, 0, 0}, nullptr, nullptr, nullptr},
};

/* The kernal's tape locations and pulse limits in cycles. */
static const tape_init_t tapeinit = {
    0xb2, 0x90, 0x93, 0x029f, 0, 0xc1, 0xae, 0x0277, 0xc6, c64_tape_traps,
    36 * 8, 54 * 8, 55 * 8, 73 * 8, 74 * 8, 100 * 8,
};

/* The 6502 record for the computer and the four drive slots. */
static void c64_monitor_init(void)
{
    // The record and its null-terminated list are static, so pointers to them stay valid after
    // this function returns. drive_interfaces is not, so monitor_init has to take its four entries
    // during the call.
    static monitor_cpu_type_t asm6502;
    static monitor_cpu_type_t *asmarray[] = { &asm6502, nullptr };
    monitor_interface_t *drive_interfaces[4];
    asm6502_init(&asm6502);
    for (unsigned int dnr = 0; dnr < 4; dnr++) {
        drive_interfaces[dnr] = drivecpu_monitor_interface_get(dnr);
    }
    monitor_init(maincpu_monitor_interface_get(), drive_interfaces, asmarray);
}

int machine_specific_init(void)
{
    // Opened first because the drive warning below writes to it.
    c64_log = log_open("C64");

    // Without its ROMs the machine cannot start, so this fails before any device has been set up.
    if (mem_load() < 0) {
        return -1;
    }

    // The player needs only its driver. Whatever is set up in the other branch must also be left
    // alone by the player's path through machine_specific_reset and the frame hook.
    if (mulo_mode) {
        psid_init_driver();
    } else {
        traps_init();
        if (serial_init(c64_serial_traps) < 0) {
            return -1;
        }
        serial_trap_init(0xa4);
        serial_iec_bus_init();
        serial_iec_device_init();
        machine_bus_init_machine();
        c64iec_init();
        // Not fatal: a missing DOS ROM costs the true drives only, and start-up goes on after the
        // warning.
        if (drive_init() < 0) {
            log_warning(c64_log, "The true drives have no DOS ROM; only virtual drives work.");
        }
        // The standard was chosen earlier, when the settings were read, so the clock rate is
        // passed on again to the drives now that they have been set up.
        drive_set_machine_parameter((long)machine_timing.cycles_per_sec);
        serial_iec_device_set_machine_parameter((long)machine_timing.cycles_per_sec);
        rs232drv_init();
        c64_rsuser_init();
        printer_init();
        tape_init(&tapeinit);
        datasette_init();
        /* Three PAL seconds after reset; the kernal's blnsw, pnt, pntr, lnmx. */
        autostart_init(2955744, 1, 0xcc, 0xd1, 0xd3, 0xd5);
    }

    // A null result is accepted when video is disabled, as there is then no canvas to expect.
    if (vicii_init(0) == nullptr && !video_disabled_mode) {
        return -1;
    }

    c64_mem_init();
    cia1_init(machine_context.cia1);
    cia2_init(machine_context.cia2);

    if (!mulo_mode) {
        tpi_init();
        acia1_init();
        mouse_init();
        lightpen_init();
        // The light pen reaches the VIC-II only through these two callbacks, which is why they are
        // set after both lightpen_init and vicii_init.
        lightpen_register_timing_callback(vicii_lightpen_timing, 0);
        lightpen_register_trigger_callback(vicii_trigger_light_pen);
        c64keyboard_init();
    }

    c64_monitor_init();

    // From here on each vertical sync enters machine_vsync_hook, which drives autostart and keeps
    // the clocks from overflowing.
    vsync_init(machine_vsync_hook);
    vsync_set_machine_parameter(machine_timing.rfsh_per_sec, machine_timing.cycles_per_sec);

    sound_init((unsigned int)machine_timing.cycles_per_sec, (unsigned int)machine_timing.cycles_per_rfsh);

    // The kernal's keyboard buffer is at 0x0277, its fill count at 0xc6, and it holds 10 keys;
    // tapeinit uses the same two addresses. The last argument is about one second in cycles: on
    // PAL, 19656 cycles a frame times roughly 50.12 frames gives about 985248. The product is
    // formed in double so that the fraction of the refresh rate is not lost.
    kbdbuf_init(0x0277, 0xc6, 10,
                (CLOCK)((double)machine_timing.cycles_per_rfsh * machine_timing.rfsh_per_sec));

    // The player's display is opened only when there is a window to show it in.
    if (mulo_mode && !console_mode) {
        mulo_ui_init();
    }
    if (!mulo_mode) {
        reu_init();
        georam_init();
        ramcart_init();
        dqbb_init();
        plus60k_init();
        plus256k_init();
        c64_256k_init();
        // Registration passes only the addresses of the device records, and the order inside that
        // function, not the order of the init calls here, decides who is read first.
        c64_register_io_devices();
        cartridge_init();
        mmc64_init();
    }
    return 0;
}

void machine_specific_reset(void)
{
    // This first part, up to the SID, runs in both modes.
    serial_traps_reset();
    serial_iec_device_reset();
    ciacore_reset(machine_context.cia1);
    ciacore_reset(machine_context.cia2);
    sid_reset();
    if (!mulo_mode) {
        tpi_reset();
        acia1_reset();
        rs232drv_reset();
        rsuser_reset();
        printer_reset();
    }
    vicii_reset();
    // The tune is set up last, on top of freshly reset CIAs, SID and VIC-II; done earlier, those
    // resets could wipe what it had prepared. The return also keeps the player away from the
    // devices below, which machine_specific_init sets up only outside this mode.
    if (mulo_mode) {
        psid_init_tune();
        return;
    }
    cartridge_reset();
    mmc64_reset();
    drive_reset();
    datasette_reset();
    reu_reset();
    georam_reset();
    ramcart_reset();
    plus60k_reset();
    plus256k_reset();
    c64_256k_reset();
    dqbb_reset();
}

void machine_specific_powerup(void)
{
    vicii_reset_registers();
}

void machine_specific_shutdown(void)
{
    // The tape unit is told of the shutdown before its image is detached, and images go before the
    // chips are taken down, since detaching may still use the machine.
    tape_unit_shutdown_begin();
    tape_image_detach_internal(1);
    mmc64_shutdown();
    cartridge_detach_image();
    ciacore_shutdown(machine_context.cia1);
    ciacore_shutdown(machine_context.cia2);
    tpicore_shutdown(machine_context.tpi1);
    // Cleared so that nothing can reach the released chip through machine_context.
    machine_context.tpi1 = nullptr;
    vicii_shutdown();
    reu_shutdown();
    georam_shutdown();
    ramcart_shutdown();
    dqbb_shutdown();
    plus60k_shutdown();
    plus256k_shutdown();
    c64_256k_shutdown();
    if (mulo_mode) {
        mulo_ui_close();
    }
    c64ui_shutdown();
}

void machine_resources_shutdown(void)
{
    serial_shutdown();
    /* the front end releases the display hardware here */
    video_resources_shutdown();
    // After this the ROM and keymap names are null, not dangling, although the resource tables
    // still hold the addresses of those variables.
    c64_resources_shutdown();
    sound_resources_shutdown();
    rs232drv_resources_shutdown();
    printer_resources_shutdown();
    drive_resources_shutdown();
    cartridge_resources_shutdown();
    mmc64_resources_shutdown();
    reu_resources_shutdown();
    georam_resources_shutdown();
    ramcart_resources_shutdown();
    isepic_resources_shutdown();
    dqbb_resources_shutdown();
    plus60k_resources_shutdown();
    plus256k_resources_shutdown();
    c64_256k_resources_shutdown();
}

/* ------------------------------------------------------------------------ */
/* Timing. */

void machine_change_timing(int timeval)
{
    int border_mode;
    // Undoes the packing done by set_sync_factor. Flipping the same bit twice restores the value,
    // so PAL ^ 0x2000 becomes PAL again with border mode 2. A plain standard matches no case and
    // takes the normal border.
    switch (timeval) {
        case MACHINE_SYNC_PAL ^ 0x2000:
        case MACHINE_SYNC_NTSC ^ 0x2000:
        case MACHINE_SYNC_NTSCOLD ^ 0x2000:
            timeval ^= 0x2000;
            border_mode = 2;
            break;
        case MACHINE_SYNC_PAL ^ 0x1000:
        case MACHINE_SYNC_NTSC ^ 0x1000:
        case MACHINE_SYNC_NTSCOLD ^ 0x1000:
            timeval ^= 0x1000;
            border_mode = 1;
            break;
        default:
            border_mode = 0;
            break;
    }

    // Only PAL changes this to 50. The value goes to both CIAs, whose time-of-day clocks are
    // driven by the mains.
    int power_hz = 60; /* mains frequency of the machine's home market */
    switch (timeval) {
        case MACHINE_SYNC_PAL:
            power_hz = 50;
            machine_timing.cycles_per_sec = C64_PAL_CYCLES_PER_SEC;
            machine_timing.cycles_per_rfsh = C64_PAL_CYCLES_PER_RFSH;
            machine_timing.rfsh_per_sec = C64_PAL_RFSH_PER_SEC;
            machine_timing.cycles_per_line = C64_PAL_CYCLES_PER_LINE;
            machine_timing.screen_lines = C64_PAL_SCREEN_LINES;
            break;
        case MACHINE_SYNC_NTSC:
            machine_timing.cycles_per_sec = C64_NTSC_CYCLES_PER_SEC;
            machine_timing.cycles_per_rfsh = C64_NTSC_CYCLES_PER_RFSH;
            machine_timing.rfsh_per_sec = C64_NTSC_RFSH_PER_SEC;
            machine_timing.cycles_per_line = C64_NTSC_CYCLES_PER_LINE;
            machine_timing.screen_lines = C64_NTSC_SCREEN_LINES;
            break;
        case MACHINE_SYNC_NTSCOLD:
            machine_timing.cycles_per_sec = C64_NTSCOLD_CYCLES_PER_SEC;
            machine_timing.cycles_per_rfsh = C64_NTSCOLD_CYCLES_PER_RFSH;
            machine_timing.rfsh_per_sec = C64_NTSCOLD_RFSH_PER_SEC;
            machine_timing.cycles_per_line = C64_NTSCOLD_CYCLES_PER_LINE;
            machine_timing.screen_lines = C64_NTSCOLD_SCREEN_LINES;
            break;
        // An unknown value leaves machine_timing with its previous figures, and the steps below
        // then run with those.
        default:
            log_error(c64_log, "Unknown machine timing.");
            break;
    }

    // The calls from here on give the new figures to the modules that keep their own copy or
    // derive delays from them. A new device that depends on the clock rate has to be added to this
    // list, or it will go on running at the old speed.
    vsync_set_machine_parameter(machine_timing.rfsh_per_sec, machine_timing.cycles_per_sec);
    sound_set_machine_parameter(machine_timing.cycles_per_sec, machine_timing.cycles_per_rfsh);
    debug_set_machine_parameter(machine_timing.cycles_per_line, machine_timing.screen_lines);
    drive_set_machine_parameter((long)machine_timing.cycles_per_sec);
    serial_iec_device_set_machine_parameter((long)machine_timing.cycles_per_sec);
    sid_set_machine_parameter(machine_timing.cycles_per_sec);
    cia1_set_timing(machine_timing.cycles_per_sec, power_hz);
    cia2_set_timing(machine_timing.cycles_per_sec, power_hz);
    // There may be no guard yet when the standard is set early in start-up. Its base is one whole
    // frame, because winding the clock back by full frames leaves the line and cycle found by
    // machine_get_line_cycle unchanged.
    if (maincpu_clk_guard != nullptr) {
        clk_guard_set_clk_base(maincpu_clk_guard, (CLOCK)machine_timing.cycles_per_rfsh);
    }
    vicii_change_timing(&machine_timing, border_mode);

    // Comes last, so the machine restarts with all modules already on the new timing.
    machine_trigger_reset(MACHINE_RESET_MODE_HARD);
}

long machine_get_cycles_per_second(void)
{
    return machine_timing.cycles_per_sec;
}

void machine_get_line_cycle(unsigned int *line, unsigned int *cycle, int *half_cycle)
{
    *line = (unsigned int)((maincpu_clk / machine_timing.cycles_per_line) % machine_timing.screen_lines);
    *cycle = (unsigned int)(maincpu_clk % machine_timing.cycles_per_line);
    *half_cycle = -1;
}

/* SID-player mode: the tune's playing time in whole seconds. */
static void mulo_vsync_hook(void)
{
    // Starts at a value that no playing time will match at first, so that second 0 is drawn too.
    static unsigned int shown = ~0u;
    // Frames are turned into cycles before dividing, which keeps the odd refresh rate from adding
    // up to an error. On PAL, 100 frames are 1965600 cycles and still show 1 second; 101 frames
    // show 2.
    unsigned int seconds = psid_increment_frames() * (unsigned int)machine_timing.cycles_per_rfsh
                           / (unsigned int)machine_timing.cycles_per_sec;
    // Redrawn only when the second changes, not on every frame.
    if (seconds != shown) {
        mulo_ui_display_time(seconds);
        shown = seconds;
    }
    // The amount returned is dropped, as no drives have been set up in this mode whose clocks
    // would have to follow.
    if (maincpu_clk_guard != nullptr) {
        clk_guard_prevent_overflow(maincpu_clk_guard);
    }
}

void machine_vsync_hook(void)
{
    // The player must leave here, since the drives and autostart used below were not initialised
    // for it.
    if (mulo_mode) {
        mulo_vsync_hook();
        return;
    }
    network_hook();
    drive_vsync_hook();
    autostart_advance();
    screenshot_record();
    if (maincpu_clk_guard != nullptr) {
        // When the guard winds the main clock back, it returns by how much, and the drive CPUs
        // have to be moved by the same amount. Without this they would appear to be far ahead of
        // or behind the computer.
        drivecpu_prevent_clk_overflow_all(clk_guard_prevent_overflow(maincpu_clk_guard));
    }
}

void machine_handle_pending_alarms(int num_write_cycles)
{
    vicii_handle_pending_alarms_external(num_write_cycles);
}

/* ------------------------------------------------------------------------ */
/* Constant answers and forwarders. */

int machine_has_restore_key(void)
{
    return 1;
}

void machine_set_restore_key(int v)
{
    c64keyboard_restore_key(v);
}

void machine_play_psid(int tune)
{
    psid_set_tune(tune);
}

// There is no separate test: the file is handed to psid_load_file and its result is the answer. A
// null name fails without a load.
int machine_autodetect_psid(const char *name)
{
    return name == nullptr ? -1 : psid_load_file(name);
}

// Must agree with the size of machine_keymap_file_list and with the KeymapIndex values 0 to 2.
int machine_num_keyboard_mappings(void)
{
    return 3;
}

int machine_tape_type_default(void)
{
    return 3;
}

void machine_update_memory_ptrs(void)
{
    vicii_update_memory_ptrs_external();
}

// The C64 has a single display, so any window but 0 yields null and callers have to check for it.
struct video_canvas_s *machine_video_canvas_get(unsigned int window)
{
    return window == 0 ? vicii_get_canvas() : nullptr;
}

int machine_screenshot(struct screenshot_s *screenshot, struct video_canvas_s *canvas)
{
    // Only the VIC-II's own canvas can be captured; for another one the screenshot structure is
    // left untouched.
    if (canvas != vicii_get_canvas()) {
        return -1;
    }
    vicii_screenshot(screenshot);
    return 0;
}

int machine_canvas_async_refresh(struct canvas_refresh_s *refresh, struct video_canvas_s *canvas)
{
    // The same ownership test as for screenshots: refresh is filled in only for the VIC-II's
    // canvas.
    if (canvas != vicii_get_canvas()) {
        return -1;
    }
    vicii_async_refresh(refresh);
    return 0;
}

/* Serial-bus glue. */

void machine_bus_attention_callback_set(void (*func)(void))
{
    // The serial and the parallel (IEEE 488) traps get the same function, so the caller need not
    // know which bus a device is on. Setting only one would leave the other bus with its old
    // callback.
    serial_trap_attention_callback_set(func);
    parallel_trap_attention_callback_set(func);
}

void machine_bus_eof_callback_set(void (*func)(void))
{
    serial_trap_eof_callback_set(func);
    parallel_trap_eof_callback_set(func);
}

unsigned int machine_bus_device_type_get(unsigned int unit)
{
    return serial_device_type_get(unit);
}

// Called by machine_specific_init ahead of c64iec_init, and not at all in SID-player mode.
void machine_bus_init_machine(void)
{
    iecbus_init();
}

int machine_bus_lib_read_sector(unsigned int unit, unsigned int track, unsigned int sector, BYTE *buf)
{
    return serial_iec_lib_read_sector(unit, track, sector, buf);
}

int machine_bus_lib_write_sector(unsigned int unit, unsigned int track, unsigned int sector, BYTE *buf)
{
    return serial_iec_lib_write_sector(unit, track, sector, buf);
}

// Unlike the sector calls, which work on the caller's buffer, this takes the address of a pointer,
// through which the listing is handed back.
int machine_bus_lib_directory(unsigned int unit, const char *pattern, BYTE **buf)
{
    return serial_iec_lib_directory(unit, pattern, buf);
}

image_contents_t *machine_diskcontents_bus_read(unsigned int unit)
{
    return diskcontents_iec_read(unit);
}

void machine_bus_status_truedrive_set(unsigned int enable)
{
    serial_trap_truedrive_set(enable);
}

/* Datasette glue. */

void datasette_trigger_flux_change(unsigned int on)
{
    (void)on;
    // A pulse from the tape arrives at the FLAG input of CIA 1. That input reacts to an edge and
    // not to a level, so the direction given in on is not needed.
    ciacore_set_flag(machine_context.cia1);
}

void datasette_set_tape_sense(int sense)
{
    // The sense line is read through the processor port at address 1 and not through a CIA, so the
    // memory module keeps its state.
    mem_set_tape_sense(sense);
}
