/*
 * c64snapshot.cc - the whole C64 in one snapshot file, and the machine's
 * own memory modules "C64MEM" and "C64ROM".
 *
 * Module order: MAINCPU, C64MEM, C64ROM (with ROMs), REU1764 and GEORAM
 * (while on), CARTRIDGE (and the IEEE-488 interface's TPI), RAMCART, DQBB,
 * ISEPIC, MMC64, PLUS60K, PLUS256K and C64_256K (while on), CIA1, CIA2,
 * SID, the drives' modules, VIC-II, EVENT (event mode), TAPIMAGE (with
 * media), TAPE and DATASETTE (with a tape), KEYBOARD, JOYSTICK.
 *
 * A module that is there and cannot be taken refuses the whole snapshot
 * (only a missing one means a unit off).  A refused snapshot shows the
 * cause on the LCD, puts back what the read changed (the settings the
 * readers set, the cartridge, the expansions and their settings) without
 * writing the snapshot's RAM into an image file, then resets.
 */
#include "c64/c64snapshot.h"

#include "c64/c64cia.h"
#include "c64/c64io.h"
#include "c64/c64mem.h"
#include "c64/c64rom.h"
#include "c64/cart/c64cart.h"
#include "c64/cart/expsnapshot.h"
#include "c64/cart/georam.h"
#include "c64/cart/ramimage.h"
#include "c64/cart/reu.h"
#include "drive/drive-snapshot.h"
#include "drive/drive.h"
#include "drivecpu.h"
#include "event.h"
#include "interrupt.h"
#include "ioutil.h"
#include "joystick.h"
#include "keyboard.h"
#include "lib.h"
#include "log.h"
#include "machine.h"
#include "maincpu.h"
#include "mem.h"
#include "resources.h"
#include "sid/sid.h"
#include "snapshot.h"
#include "sound.h"
#include "tape/tape.h"
#include "arch/unix/gp2x/ui.h"
#include "core/ciacore.h"
#include "vicii/vicii.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr BYTE SNAP_MAJOR = 1;
constexpr BYTE SNAP_MINOR = 0;
constexpr const char *SNAP_MACHINE_NAME = "C64";

constexpr BYTE MEM_MAJOR = 0;
constexpr BYTE MEM_MINOR = 0;
constexpr const char *MEM_MODULE = "C64MEM";
constexpr const char *ROM_MODULE = "C64ROM";

/* "VirtualDevices" is off while the ROMs are replaced, so that the traps
   are taken out of the old trap copy and put into the new one. */
class virtual_devices_off {
public:
    virtual_devices_off()
    {
        if (resources_get_int("VirtualDevices", &saved) < 0) {
            saved = -1;
        } else {
            resources_set_int("VirtualDevices", 0);
        }
    }
    ~virtual_devices_off()
    {
        if (saved >= 0) {
            resources_set_int("VirtualDevices", saved);
        }
    }
    virtual_devices_off(const virtual_devices_off &) = delete;
    virtual_devices_off &operator=(const virtual_devices_off &) = delete;

private:
    int saved = -1;
};

int fail_module(snapshot_module_t *m)
{
    if (m != nullptr) {
        snapshot_module_close(m);
    }
    return -1;
}

int write_rom_module(snapshot_t *s)
{
    virtual_devices_off guard;
    snapshot_module_t *m = snapshot_module_create(s, ROM_MODULE, MEM_MAJOR, MEM_MINOR);
    if (m == nullptr) {
        return -1;
    }
    if (snapshot_module_write_byte_array(m, c64memrom_kernal64_rom, C64_KERNAL_ROM_SIZE) < 0
        || snapshot_module_write_byte_array(m, c64memrom_basic64_rom, C64_BASIC_ROM_SIZE) < 0
        || snapshot_module_write_byte_array(m, mem_chargen_rom, C64_CHARGEN_ROM_SIZE) < 0) {
        return fail_module(m);
    }
    ui_update_menus();
    return snapshot_module_close(m) < 0 ? -1 : 0;
}

int read_rom_module(snapshot_t *s)
{
    BYTE major = 0, minor = 0;
    snapshot_module_t *m = snapshot_module_open(s, ROM_MODULE, &major, &minor);
    if (m == nullptr) {
        return 0; /* saved without ROMs: keep the loaded ones */
    }
    if (major != MEM_MAJOR || minor != MEM_MINOR) {
        log_error(LOG_PLAIN, "Snapshot module version (%d.%d) newer than %d.%d.", major, minor, MEM_MAJOR,
                  MEM_MINOR);
        return fail_module(m);
    }
    virtual_devices_off guard;
    if (snapshot_module_read_byte_array(m, c64memrom_kernal64_rom, C64_KERNAL_ROM_SIZE) < 0
        || snapshot_module_read_byte_array(m, c64memrom_basic64_rom, C64_BASIC_ROM_SIZE) < 0
        || snapshot_module_read_byte_array(m, mem_chargen_rom, C64_CHARGEN_ROM_SIZE) < 0) {
        return fail_module(m);
    }
    if (snapshot_module_close(m) < 0) {
        return -1;
    }
    std::memcpy(c64memrom_kernal64_trap_rom, c64memrom_kernal64_rom, C64_KERNAL_ROM_SIZE);
    c64rom_get_kernal_checksum();
    c64rom_get_basic_checksum();
    return 0;
}

bool module_present(snapshot_t *s, const char *name)
{
    BYTE major = 0, minor = 0;
    snapshot_module_t *m = snapshot_module_open(s, name, &major, &minor);
    if (m == nullptr) {
        return false;
    }
    snapshot_module_close(m);
    return true;
}

/* The REU's and GeoRAM's readers switch the unit off without their
   module; a module that is there and cannot be taken refuses the
   snapshot. */
int read_expansion(snapshot_t *s, const char *module, int (*read)(snapshot_t *))
{
    bool present = module_present(s, module);
    return read(s) < 0 && present ? -1 : 0;
}

/* A setting's value as it stood, to be put back. */
class kept_setting {
public:
    explicit kept_setting(const char *setting) : name(setting), type(resources_query_type(setting))
    {
        if (type == RES_INTEGER) {
            resources_get_int(name, &number);
        } else if (type == RES_STRING) {
            text = now_text();
        }
    }
    bool on() const { return type == RES_INTEGER && number != 0; }
    bool on_now() const
    {
        int now = 0;
        return type == RES_INTEGER && resources_get_int(name, &now) == 0 && now != 0;
    }
    bool changed() const
    {
        int now = 0;
        if (type == RES_INTEGER) {
            return resources_get_int(name, &now) == 0 && now != number;
        }
        return type == RES_STRING && now_text() != text;
    }
    void put_back() const
    {
        if (!changed()) {
            return;
        }
        if (type == RES_INTEGER) {
            resources_set_int(name, number);
        } else {
            resources_set_string(name, text.c_str());
        }
    }
    const char *setting() const { return name; }

private:
    std::string now_text() const
    {
        const char *v = nullptr;
        return resources_get_string(name, &v) == 0 && v != nullptr ? v : "";
    }
    const char *name;
    int type;
    int number = 0;
    std::string text;
};

/* The settings the drives' and the SID's readers set, in the order they
   go back: the video standard before the drives run.  The drives' reader
   also gives each slot the snapshot's type; the slots take their
   settings' types again after these. */
const char *const machine_settings[] = {
    "MachineVideoStandard", "DriveTrueEmulation", "Drive8IdleMethod", "Drive9IdleMethod", "Sound", "SidEngine",
};

/* The expansions a snapshot switches on or off, each with the settings
   its reader sets; image: its RAM goes to an image file when it is
   switched off. */
struct port_unit {
    const char *enable;
    std::array<const char *, 2> settings;
    bool image;
};

const port_unit port_units[] = {
    { "REU", { "REUsize" }, true },
    { "GEORAM", { "GEORAMsize" }, true },
    { "RAMCART", { "RAMCARTsize", "RAMCART_RO" }, true },
    { "DQBB", {}, true },
    { "Isepic", { "IsepicSwitch" }, false },
    { "MMC64", { "MMC64BIOSfilename", "MMC64imagefilename" }, false },
    { "PLUS60K", { "PLUS60Kbase" }, true },
    { "PLUS256K", {}, true },
    { "C64_256K", { "C64_256Kbase" }, true },
};

/* Set when a snapshot read reaches the expansions' RAM: from then on the
   RAM of each expansion that is on is the snapshot's. */
bool expansion_ram_read = false;

/* An expansion as it stood before a snapshot read. */
struct kept_unit {
    kept_setting enable;
    std::vector<kept_setting> settings;
    bool image;

    /* Its RAM is one the read loaded or filled, not the user's. */
    bool holds_snapshot_ram() const
    {
        if (!image || !enable.on_now()) {
            return false;
        }
        bool changed = !enable.on() || expansion_ram_read;
        for (const kept_setting &v : settings) {
            changed = changed || v.changed();
        }
        return changed;
    }
};

/* The machine as it stood before a snapshot read: the settings the
   readers set, the attached cartridge, each expansion on or off, and
   their settings.  A refused snapshot puts it all back, and the reset
   that follows starts the machine the user had. */
class setup_keeper {
public:
    setup_keeper()
    {
        expansion_ram_read = false;
        for (const char *name : machine_settings) {
            machine.emplace_back(name);
        }
        cartridge_snapshot_keep();
        for (const port_unit &u : port_units) {
            kept_unit k{ kept_setting(u.enable), {}, u.image };
            for (const char *name : u.settings) {
                if (name != nullptr) {
                    k.settings.emplace_back(name);
                }
            }
            units.push_back(std::move(k));
        }
    }
    /* The RAM the snapshot left in an expansion never reaches its image
       file: such an expansion goes off without saving, and one that was
       on comes back with its image loaded.  Off first and on last, as in
       the set-up: a cartridge and an expansion may want the same lines. */
    void put_back() const
    {
        for (const kept_setting &v : machine) {
            v.put_back();
        }
        drive_types_from_settings();
        {
            ramimage_saves_held held;
            for (const kept_unit &u : units) {
                if (u.holds_snapshot_ram()) {
                    resources_set_int(u.enable.setting(), 0);
                }
            }
        }
        for (const kept_unit &u : units) {
            if (!u.enable.on()) {
                u.enable.put_back();
            }
        }
        cartridge_snapshot_put_back();
        for (const kept_unit &u : units) {
            for (const kept_setting &v : u.settings) {
                v.put_back();
            }
        }
        cartridge_mode.put_back();
        for (const kept_unit &u : units) {
            if (u.enable.on()) {
                u.enable.put_back();
            }
        }
    }

private:
    std::vector<kept_setting> machine;
    std::vector<kept_unit> units;
    kept_setting cartridge_mode{ "CartridgeMode" };
};

/* The last error a refusing reader logged: the cause on the LCD. */
void show_cause(const char *cause)
{
    std::string text = cause != nullptr ? cause : "";
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    if (!text.empty()) {
        ui_error("%s", text.c_str());
    }
}

/* The cartridge and the expansions are set up as the snapshot has them
   before anything else is restored.  An expansion that hard-resets the
   machine when switched has cleared the RAM already; its reset is served
   here, as the rebuild of the memory tables, instead of after the load. */
int read_setup(snapshot_t *s)
{
    /* Expansions go off first and come on last: a cartridge and an
       expansion may want the same lines. */
    int exact = cartridge_snapshot_present(s);
    if ((exact && expansion_snapshot_read_switch_off(s) < 0) || cartridge_snapshot_read_setup(s) < 0
        || expansion_snapshot_read_setup(s) < 0) {
        return -1;
    }
    bool reset = (maincpu_int_status->global_pending_int & IK_RESET) != 0;
    if (reset) {
        interrupt_ack_reset(maincpu_int_status);
    }
    if (reset || exact) {
        mem_initialize_memory();
    }
    return 0;
}

} /* namespace */

int c64_snapshot_write_module(snapshot_t *s, int save_roms)
{
    snapshot_module_t *m = snapshot_module_create(s, MEM_MODULE, MEM_MAJOR, MEM_MINOR);
    if (m == nullptr) {
        return -1;
    }
    if (snapshot_module_write_byte(m, pport.data) < 0 || snapshot_module_write_byte(m, pport.dir) < 0
        || snapshot_module_write_byte(m, export_lines.exrom) < 0
        || snapshot_module_write_byte(m, export_lines.game) < 0
        || snapshot_module_write_byte_array(m, mem_ram, C64_RAM_SIZE) < 0
        || snapshot_module_write_byte(m, pport.data_out) < 0 || snapshot_module_write_byte(m, pport.data_read) < 0
        || snapshot_module_write_byte(m, pport.dir_read) < 0) {
        return fail_module(m);
    }
    if (snapshot_module_close(m) < 0) {
        return -1;
    }
    if (save_roms && write_rom_module(s) < 0) {
        return -1;
    }
    if (reu_is_enabled() && reu_write_snapshot_module(s) < 0) {
        return -1;
    }
    if (georam_is_enabled() && georam_write_snapshot_module(s) < 0) {
        return -1;
    }
    if (cartridge_snapshot_write_module(s) < 0 || expansion_snapshot_write_modules(s) < 0) {
        return -1;
    }
    return 0;
}

int c64_snapshot_read_module(snapshot_t *s)
{
    BYTE major = 0, minor = 0;
    snapshot_module_t *m = snapshot_module_open(s, MEM_MODULE, &major, &minor);
    if (m == nullptr) {
        return -1;
    }
    if (major != MEM_MAJOR || minor != MEM_MINOR) {
        log_error(LOG_PLAIN, "Snapshot module version (%d.%d) newer than %d.%d.", major, minor, MEM_MAJOR,
                  MEM_MINOR);
        return fail_module(m);
    }
    BYTE data, dir, exrom, game;
    std::vector<BYTE> ram(C64_RAM_SIZE);
    if (snapshot_module_read_byte(m, &data) < 0 || snapshot_module_read_byte(m, &dir) < 0
        || snapshot_module_read_byte(m, &exrom) < 0 || snapshot_module_read_byte(m, &game) < 0
        || snapshot_module_read_byte_array(m, ram.data(), C64_RAM_SIZE) < 0) {
        return fail_module(m);
    }
    /* The two expansion-port lines select the memory configuration. */
    if (exrom > 1 || game > 1) {
        log_error(LOG_PLAIN, "Snapshot expansion-port lines out of range.");
        return fail_module(m);
    }
    std::memcpy(mem_ram, ram.data(), C64_RAM_SIZE);
    pport.data = data;
    pport.dir = dir;
    export_lines.exrom = exrom;
    export_lines.game = game;
    /* Older, shorter modules end here: the port keeps what it has. */
    BYTE b;
    if (snapshot_module_read_byte(m, &b) >= 0) {
        pport.data_out = b;
        if (snapshot_module_read_byte(m, &b) >= 0) {
            pport.data_read = b;
            if (snapshot_module_read_byte(m, &b) >= 0) {
                pport.dir_read = b;
            }
        }
    }
    mem_pla_config_changed();
    if (snapshot_module_close(m) < 0) {
        return -1;
    }
    if (read_rom_module(s) < 0) {
        return -1;
    }
    expansion_ram_read = true;
    if (read_expansion(s, "REU1764", reu_read_snapshot_module) < 0
        || read_expansion(s, "GEORAM", georam_read_snapshot_module) < 0) {
        return -1;
    }
    if (expansion_snapshot_read_modules(s) < 0 || cartridge_snapshot_read_module(s) < 0) {
        return -1;
    }
    ui_update_menus();
    return 0;
}

int c64_snapshot_write(const char *name, int save_roms, int save_disks, int event_mode)
{
    snapshot_t *s = snapshot_create(name, SNAP_MAJOR, SNAP_MINOR, SNAP_MACHINE_NAME);
    if (s == nullptr) {
        return -1;
    }
    sound_snapshot_prepare();
    drivecpu_execute_all(maincpu_clk);

    if (maincpu_snapshot_write_module(s) < 0 || c64_snapshot_write_module(s, save_roms) < 0
        || ciacore_snapshot_write_module(machine_context.cia1, s) < 0
        || ciacore_snapshot_write_module(machine_context.cia2, s) < 0 || sid_snapshot_write_module(s) < 0
        || drive_snapshot_write_module(s, save_disks, save_roms) < 0
        || vicii_snapshot_write_module(s) < 0 || event_snapshot_write_module(s, event_mode) < 0
        || tape_snapshot_write_module(s, save_disks) < 0
        || keyboard_snapshot_write_module(s) != 0 || joystick_snapshot_write_module(s) != 0) {
        snapshot_close(s);
        ioutil_remove(name);
        return -1;
    }
    if (snapshot_close(s) < 0) {
        ioutil_remove(name);
        return -1;
    }
    return 0;
}

int c64_snapshot_read(const char *name, int event_mode)
{
    BYTE major = 0, minor = 0;
    snapshot_t *s = snapshot_open(name, &major, &minor, SNAP_MACHINE_NAME);
    if (s == nullptr) {
        return -1;
    }
    setup_keeper kept;
    /* The last error a reader logs is the cause the user sees. */
    log_hold();
    bool ok = true;
    if (major != SNAP_MAJOR || minor != SNAP_MINOR) {
        log_error(LOG_PLAIN, "Snapshot version (%d.%d) not valid: expecting %d.%d.", major, minor, SNAP_MAJOR,
                  SNAP_MINOR);
        ok = false;
    }
    if (ok) {
        ok = read_setup(s) >= 0;
    }
    if (ok) {
        vicii_snapshot_prepare();
        ok = maincpu_snapshot_read_module(s) >= 0 && c64_snapshot_read_module(s) >= 0
             && ciacore_snapshot_read_module(machine_context.cia1, s) >= 0
             && ciacore_snapshot_read_module(machine_context.cia2, s) >= 0 && sid_snapshot_read_module(s) >= 0
             && drive_snapshot_read_module(s) >= 0
             && vicii_snapshot_read_module(s) >= 0 && (expansion_snapshot_read_finish(), true)
             && event_snapshot_read_module(s, event_mode) >= 0
             && tape_snapshot_read_module(s) >= 0
             && keyboard_snapshot_read_module(s) >= 0 && joystick_snapshot_read_module(s) >= 0;
    }
    snapshot_close(s);
    /* Sound goes on from the clock now set, also when a module was refused
       after the main CPU's clock was taken: no catching up over the jump. */
    sound_snapshot_finish();
    char *cause = log_release(true);
    if (!ok) {
        show_cause(cause);
        lib_free(cause);
        kept.put_back();
        machine_trigger_reset(MACHINE_RESET_MODE_SOFT);
        return -1;
    }
    lib_free(cause);
    cartridge_snapshot_resumed();
    return 0;
}

int machine_write_snapshot(const char *name, int save_roms, int save_disks, int event_mode)
{
    return c64_snapshot_write(name, save_roms, save_disks, event_mode);
}

int machine_read_snapshot(const char *name, int event_mode)
{
    return c64_snapshot_read(name, event_mode);
}
