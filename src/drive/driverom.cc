/*
 * driverom.cc - loading the serial-bus drives' DOS images, filling a slot's
 * ROM window and the idle-trap patches.
 */
#include "drive/driverom.h"

#include <cstring>
#include <vector>

#include "drive/drive-glue.h"
#include "drive/drive.h"
#include "lib.h"
#include "log.h"
#include "resources.h"
#include "sysfile.h"
#include "util.h"

// Keeps one copy of the DOS ROM for each of five drive models and fills the ROM windows of the
// slots from them. driverom_load_images allows loading and starts it; each load goes through
// load_model, which replaces the model's copy and refreshes the slots of that type.
// iecrom_setup_image copies a model into a drive's window, and driverom_initialize_traps then
// patches the window only. The model copies stay unpatched, so they can supply the original bytes
// when a patch is undone.
int drive_rom_load_ok;

static log_t driverom_log = LOG_DISCARD;
static log_t iecrom_log = LOG_DISCARD;

// The loaded flag is never cleared once set, and size is the length of the file last loaded. A 16
// KB image is used from the upper half of buf, at 0x4000.
struct rom_model {
    const char *setting;
    const char *label;
    unsigned int type;
    int min_size;
    BYTE buf[DRIVE_ROM_SIZE];
    int loaded;
    int size;
};

// The order is fixed: the iecrom_load functions and the checksum pick their model by index.
static rom_model models[5] = {
    { "DosName1541", "1541", DRIVE_TYPE_1541, 0x4000, {}, 0, 0 },
    { "DosName1541ii", "1541-II", DRIVE_TYPE_1541II, 0x4000, {}, 0, 0 },
    { "DosName1570", "1570", DRIVE_TYPE_1570, 0x8000, {}, 0, 0 },
    { "DosName1571", "1571", DRIVE_TYPE_1571, 0x8000, {}, 0, 0 },
    { "DosName1581", "1581", DRIVE_TYPE_1581, 0x8000, {}, 0, 0 },
};

// Returns null for a type without an entry, such as the 1551 or 1571CR, so callers must test the
// result.
static rom_model *model_of(unsigned int type)
{
    for (auto &m : models) {
        if (m.type == type) {
            return &m;
        }
    }
    return nullptr;
}

void driverom_init(void)
{
    driverom_log = log_open("DriveROM");
}

void iecrom_init(void)
{
    iecrom_log = log_open("IECDriveROM");
}

static void iecrom_do_1541_checksum(void)
{
    rom_model &m = models[0];
    unsigned long sum = 0;
    // Adds up only the bytes the file supplied; a 16 KB image is summed from 0x4000 to 0x7fff.
    for (int i = DRIVE_ROM_SIZE - m.size; i < DRIVE_ROM_SIZE && m.size > 0; i++) {
        sum += m.buf[i];
    }
    // An unknown sum only causes a warning, so a modified DOS can still be used.
    if (sum != 1991711UL) {
        log_warning(iecrom_log, "Unknown 1541 ROM image.  Sum: %lu.", sum);
    }
}

static int load_model(rom_model &m)
{
    // Until driverom_load_images sets the flag, a load request succeeds without touching a file,
    // so names can be set early.
    if (!drive_rom_load_ok) {
        return 0;
    }
    const char *name = nullptr;
    if (resources_get_string(m.setting, &name) < 0 || name == nullptr) {
        name = "";
    }
    /* Into a scratch buffer: a failed reload keeps the previous image. */
    std::vector<BYTE> scratch(DRIVE_ROM_SIZE, 0);
    int size = sysfile_load(name, scratch.data(), m.min_size, DRIVE_ROM_SIZE);
    if (size < 0) {
        log_error(iecrom_log, "%s ROM image not found.  Hardware-level %s emulation is not available.",
                  m.label, m.label);
        /* The image loaded before stays whole, with its own size: a 32 KB one
           must not be taken for a mirrored 16 KB one. */
        if (!m.loaded) {
            m.size = 0;
        }
        return -1;
    }
    memcpy(m.buf, scratch.data(), DRIVE_ROM_SIZE);
    m.loaded = 1;
    m.size = size;
    if (m.type == DRIVE_TYPE_1541) {
        iecrom_do_1541_checksum();
    }
    for (unsigned int dnr = 0; dnr < DRIVE_NUM; dnr++) {
        // Slots already running this type get the new image at once. The fresh copy also removes
        // any idle patches from their windows.
        if (drive_context[dnr] != nullptr && drive_context[dnr]->drive->type == m.type) {
            iecrom_setup_image(drive_context[dnr]->drive);
        }
    }
    return 0;
}

int iecrom_load_1541(void) { return load_model(models[0]); }
int iecrom_load_1541ii(void) { return load_model(models[1]); }
int iecrom_load_1570(void) { return load_model(models[2]); }
int iecrom_load_1571(void) { return load_model(models[3]); }
int iecrom_load_1581(void) { return load_model(models[4]); }

int driverom_set_name(char **name, const char *val, int (*load)(void))
{
    if (val == nullptr) {
        val = "";
    }
    // An unchanged name returns early and does not read the file again.
    if (*name != nullptr && strcmp(*name, val) == 0) {
        return 0;
    }
    /* The loader reads the name from the setting; a file that does not
       load gives the name it had back (the image in use stays). */
    return util_string_set_taken(name, val, load);
}

int driverom_load_images(void)
{
    // Must be set before the next call, or each loader would return 0 with nothing loaded.
    drive_rom_load_ok = 1;
    machine_drive_rom_load();
    if (machine_drive_rom_check_loaded(9999) < 0) {
        log_error(driverom_log, "No ROM image found at all!  Hardware-level emulation is not available.");
        return -1;
    }
    return 0;
}

// Overwrites the whole window, patches included, so driverom_initialize_traps has to come after
// it. Types without a model keep the window they have.
void iecrom_setup_image(drive_t *drive)
{
    if (!rom_loaded) {
        return;
    }
    rom_model *m = model_of(drive->type);
    if (m == nullptr) {
        return;
    }
    // A 16 KB DOS appears twice in the 32 KB window, so 0xc000 and 0x8000 show the same byte. A
    // larger 1541 image is copied as it is.
    if ((m->type == DRIVE_TYPE_1541 || m->type == DRIVE_TYPE_1541II) && m->size <= 0x4000) {
        memcpy(drive->rom, m->buf + 0x4000, 0x4000);
        memcpy(drive->rom + 0x4000, m->buf + 0x4000, 0x4000);
    } else {
        memcpy(drive->rom, m->buf, DRIVE_ROM_SIZE);
    }
}

int iecrom_check_loaded(unsigned int type)
{
    if (type == DRIVE_TYPE_NONE) {
        return 0;
    }
    // 9999 is no drive type but asks whether at least one model is loaded.
    if (type == 9999) {
        for (auto &m : models) {
            if (m.loaded) {
                return 0;
            }
        }
        return -1;
    }
    rom_model *m = model_of(type);
    if (m == nullptr) {
        return -1;
    }
    if (m->loaded) {
        return 0;
    }
    // While rom_loaded is zero, a known model that is not loaded still passes; afterwards it gives
    // -1.
    return rom_loaded ? -1 : 0;
}

const char *iecrom_name(unsigned int type)
{
    rom_model *m = model_of(type);
    const char *name = nullptr;
    if (m == nullptr || resources_get_string(m->setting, &name) < 0) {
        return nullptr;
    }
    return name;
}

// Reads the unpatched model, not a slot's window. For a 16 KB image, 0xeae4 becomes 0x4000 +
// 0x2ae4 = 0x6ae4, the same offset the window uses. On failure *data is left alone.
int iecrom_read(unsigned int type, WORD addr, BYTE *data)
{
    rom_model *m = model_of(type);
    if (m == nullptr || !m->loaded) {
        return -1;
    }
    if ((m->type == DRIVE_TYPE_1541 || m->type == DRIVE_TYPE_1541II) && m->size <= 0x4000) {
        *data = m->buf[0x4000 + (addr & 0x3fff)];
    } else {
        *data = m->buf[addr & 0x7fff];
    }
    return 0;
}

void iecrom_do_checksum(drive_t *drive)
{
    if (drive->type == DRIVE_TYPE_1541) {
        iecrom_do_1541_checksum();
    }
}

/* The window byte of drive address addr, as the loaded model holds it unpatched. */
static BYTE original_byte(const drive_t *drive, WORD addr)
{
    // The window byte is the fallback: iecrom_read leaves b unchanged when the model is not
    // loaded.
    BYTE b = drive->rom[addr & 0x7fff];
    iecrom_read(drive->type, addr, &b);
    return b;
}

static const WORD idle_patch_addr[4] = { 0xeae4, 0xeae5, 0xeae8, 0xeae9 };

// Sets or undoes the idle patches in the window to suit idling_method. Repeated calls are harmless
// to the saved bytes, as these never come from a patched window of a loaded model.
void driverom_initialize_traps(drive_t *drive)
{
    if (drive->type == DRIVE_TYPE_1541 || drive->type == DRIVE_TYPE_1541II) {
        /* Saved from the model's own image, so that undoing restores the original. */
        for (int i = 0; i < 4; i++) {
            // Despite its name, rom_checksum holds the four original bytes at the patch addresses,
            // not a sum.
            drive->rom_checksum[i] = original_byte(drive, idle_patch_addr[i]);
        }
        drive->rom_idle_trap[0] = original_byte(drive, 0xec9b);
        if (drive->idling_method == DRIVE_IDLE_TRAP_IDLE) {
            for (int i = 0; i < 4; i++) {
                drive->rom[idle_patch_addr[i] & 0x7fff] = 0xea;
            }
            drive->rom[0xec9b & 0x7fff] = 0x02;
        } else {
            for (int i = 0; i < 4; i++) {
                drive->rom[idle_patch_addr[i] & 0x7fff] = drive->rom_checksum[i];
            }
            drive->rom[0xec9b & 0x7fff] = drive->rom_idle_trap[0];
        }
    }
    // The 1581 is patched whatever its idling method, and no original bytes are saved; only a new
    // iecrom_setup_image brings them back. Address 0xdaee is window offset 0x5aee.
    if (drive->type == DRIVE_TYPE_1581) {
        drive->rom[0xdaee & 0x7fff] = 0x02;
        drive->rom[0xaf6f & 0x7fff] = 0x4c;
        drive->rom[0xaf70 & 0x7fff] = 0xca;
        drive->rom[0xaf71 & 0x7fff] = 0xaf;
    }
}
