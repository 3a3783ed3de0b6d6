/*
 * ieeerom.cc - the IEEE-488 drives' DOS images: 2031 and 1001 (also used by
 * the 8050 and 8250) 16 KB at $C000, 2040 8 KB at $E000, 3040 and 4040
 * 12 KB at $D000.  Each file must have exactly the image size.
 */
#include "drive/ieee/ieee.h"

#include <cstring>
#include <vector>

#include "drive/drive.h"
#include "drive/driverom.h"
#include "log.h"
#include "resources.h"
#include "sysfile.h"

namespace {

// Holds the DOS images in a table of five entries and copies them into the ROM area of the drives
// that use them. A load reads the file named by the entry's resource, swaps the bytes into the
// table, marks the entry loaded and refreshes each existing slot whose type maps to it.
// ieeerom_setup_image makes that copy for one drive, and does nothing until rom_loaded is set. The
// check and read functions answer from the table, not from a drive's memory.
log_t ieeerom_log = LOG_DISCARD;

struct ieee_rom {
    const char *setting;
    const char *label;      /* model in the file's name */
    const char *models;     /* models in the message */
    unsigned int size;
    WORD base;              /* drive address of the first byte */
    std::vector<BYTE> image;
    int loaded;
};

ieee_rom roms[5] = {
    { "DosName2031", "2031", "2031", 0x4000, 0xc000, {}, 0 },
    { "DosName2040", "2040", "2040", 0x2000, 0xe000, {}, 0 },
    { "DosName3040", "3040", "3040", 0x3000, 0xd000, {}, 0 },
    { "DosName4040", "4040", "4040", 0x3000, 0xd000, {}, 0 },
    { "DosName1001", "1001", "1001/8050/8250", 0x4000, 0xc000, {}, 0 },
};

// Types 1001, 8050 and 8250 yield the same entry, so load can compare entry pointers and refresh a
// slot of any of the three.
ieee_rom *rom_of(unsigned int type)
{
    switch (type) {
        case DRIVE_TYPE_2031: return &roms[0];
        case DRIVE_TYPE_2040: return &roms[1];
        case DRIVE_TYPE_3040: return &roms[2];
        case DRIVE_TYPE_4040: return &roms[3];
        case DRIVE_TYPE_1001: case DRIVE_TYPE_8050: case DRIVE_TYPE_8250: return &roms[4];
        default: return nullptr;
    }
}

int load(ieee_rom &r)
{
    // This early return also gives 0, so a result of 0 does not prove that an image is present;
    // only the entry's loaded flag does.
    if (!drive_rom_load_ok) {
        return 0;
    }
    const char *name = nullptr;
    if (resources_get_string(r.setting, &name) < 0 || name == nullptr) {
        name = "";
    }
    /* Into a scratch buffer: a failed reload keeps the image loaded before. */
    std::vector<BYTE> scratch(r.size, 0);
    if (sysfile_load(name, scratch.data(), (int)r.size, (int)r.size) < 0) {
        log_error(ieeerom_log, "%s ROM image not found.  Hardware-level %s emulation is not available.",
                  r.label, r.models);
        return -1;
    }
    r.image.swap(scratch);
    r.loaded = 1;
    for (unsigned int dnr = 0; dnr < DRIVE_NUM; dnr++) {
        if (drive_context[dnr] != nullptr && rom_of(drive_context[dnr]->drive->type) == &r) {
            ieeerom_setup_image(drive_context[dnr]->drive);
        }
    }
    return 0;
}

} // namespace

void ieeerom_init(void)
{
    if (ieeerom_log == LOG_DISCARD) {
        ieeerom_log = log_open("IEEEDriveROM");
    }
}

int ieeerom_load_2031(void) { return load(roms[0]); }
int ieeerom_load_2040(void) { return load(roms[1]); }
int ieeerom_load_3040(void) { return load(roms[2]); }
int ieeerom_load_4040(void) { return load(roms[3]); }
int ieeerom_load_1001(void) { return load(roms[4]); }

void ieeerom_setup_image(drive_t *drive)
{
    if (!rom_loaded) {
        return;
    }
    ieee_rom *r = rom_of(drive->type);
    if (r == nullptr || !r->loaded) {
        return;
    }
    // drive->rom starts at drive address $8000. For the 2040 the offset is $E000 - $8000 = $6000,
    // and its $2000 bytes end at $FFFF.
    memcpy(drive->rom + (r->base - 0x8000), r->image.data(), r->size);
}

int ieeerom_check_loaded(unsigned int type)
{
    if (type == DRIVE_TYPE_NONE) {
        return 0;
    }
    // This value asks about the whole table: one loaded image is enough for success.
    if (type == 9999) {
        for (const auto &r : roms) {
            if (r.loaded) {
                return 0;
            }
        }
        return -1;
    }
    ieee_rom *r = rom_of(type);
    if (r == nullptr) {
        return -1;
    }
    if (r->loaded) {
        return 0;
    }
    // While rom_loaded is still zero, a missing image of a known type is not reported as an error.
    return rom_loaded ? -1 : 0;
}

int ieeerom_read(unsigned int type, WORD addr, BYTE *data)
{
    ieee_rom *r = rom_of(type);
    if (r == nullptr || !r->loaded) {
        return -1;
    }
    // Reduces the address to an offset in the image. For a 3040, $D123 gives $1123 here and $0123
    // once $1000 is taken off.
    unsigned int a = addr & 0x3fff;
    switch (r->size) {
        case 0x2000:
            a = addr & 0x1fff;
            break;
        case 0x3000:
            /* The 12 KB image covers $D000-$FFFF: below that nothing. */
            if (a < 0x1000) {
                return -1;
            }
            a -= 0x1000;
            break;
        default:
            break;
    }
    *data = r->image[a];
    return 0;
}

const char *ieeerom_name(unsigned int type)
{
    ieee_rom *r = rom_of(type);
    const char *name = nullptr;
    if (r == nullptr || resources_get_string(r->setting, &name) < 0) {
        return nullptr;
    }
    return name;
}
