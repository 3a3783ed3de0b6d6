/*
 * c64rom.cc - loading the KERNAL, BASIC and character ROMs; KERNAL patches.
 */
#include "c64/c64rom.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "c64/c64mem.h"
#include "lib.h"
#include "log.h"
#include "resources.h"
#include "sysfile.h"

// Fills the global KERNAL, BASIC and character ROM arrays from system files or a cartridge image,
// checks the first two by byte sum and can change the KERNAL to another revision. mem_load is the
// starting point: it powers up memory, raises rom_loaded and runs the three loaders in turn,
// stopping at the first failure. Until that flag is up the loaders return success without touching
// a ROM. A KERNAL load also runs the checksum and patch step, then refreshes the trap copy with
// the VirtualDevices setting held at 0.
int c64rom_cartkernal_active = 0;

static int rom_loaded = 0;
static log_t c64rom_log = LOG_DISCARD;

// Adds the bytes and keeps the low 16 bits: 8192 bytes of 0xff add up to 2088960, which comes back
// as 57344.
static WORD checksum(const BYTE *data, unsigned int size)
{
    unsigned int sum = 0;
    for (unsigned int i = 0; i < size; i++) {
        sum += data[i];
    }
    return (WORD)sum;
}

/* Patch records: count, address, then one group of bytes per target
   revision in the column order 0, 3, 67 (SX-64), 100 (4064). Only the
   bytes that tell the revisions apart are known here; a patch that would
   need the others is refused. */
struct kernal_patch_t {
    WORD addr;
    // Length of every non-null group in bytes; the write loop in patch_rom relies on it as its
    // bound.
    unsigned int count;
    const BYTE *bytes[4]; /* null: bytes of that revision not available */
};

static const BYTE p_e535[4][1] = { { 0x0e }, { 0x0e }, { 0x06 }, { 0x01 } };
// The byte at 0xff80 is the revision number itself: 0x43 is 67 and 0x64 is 100. patch_rom and the
// checksum step both read it to identify the image.
static const BYTE p_ff80[4][1] = { { 0x00 }, { 0x03 }, { 0x43 }, { 0x64 } };
static const BYTE p_fff8[4][2] = { { 0x42, 0x59 }, { 0x42, 0x59 }, { 0x42, 0x59 }, { 0x00, 0x00 } };

static const kernal_patch_t patch_records[] = {
    { 0xe42d, 3, { nullptr, nullptr, nullptr, nullptr } },
    { 0xe477, 54, { nullptr, nullptr, nullptr, nullptr } },
    { 0xe4c8, 21, { nullptr, nullptr, nullptr, nullptr } },
    { 0xe535, 1, { p_e535[0], p_e535[1], p_e535[2], p_e535[3] } },
    { 0xe57c, 30, { nullptr, nullptr, nullptr, nullptr } },
    { 0xe5ef, 1, { nullptr, nullptr, nullptr, nullptr } },
    { 0xe5f4, 2, { nullptr, nullptr, nullptr, nullptr } },
    { 0xe622, 2, { nullptr, nullptr, nullptr, nullptr } },
    { 0xea07, 12, { nullptr, nullptr, nullptr, nullptr } },
    { 0xecd9, 14, { nullptr, nullptr, nullptr, nullptr } },
    { 0xef94, 3, { nullptr, nullptr, nullptr, nullptr } },
    { 0xf0d8, 15, { nullptr, nullptr, nullptr, nullptr } },
    { 0xf387, 1, { nullptr, nullptr, nullptr, nullptr } },
    { 0xf4b7, 1, { nullptr, nullptr, nullptr, nullptr } },
    { 0xf5f9, 1, { nullptr, nullptr, nullptr, nullptr } },
    { 0xf81f, 1, { nullptr, nullptr, nullptr, nullptr } },
    { 0xf82c, 1, { nullptr, nullptr, nullptr, nullptr } },
    { 0xff80, 1, { p_ff80[0], p_ff80[1], p_ff80[2], p_ff80[3] } },
    { 0xfff8, 2, { p_fff8[0], p_fff8[1], p_fff8[2], p_fff8[3] } },
};

// Turns the string into a revision number, then into a column of patch_records. A null or empty
// string asks for no patch and succeeds; -1 means a bad string or a revision that cannot be
// installed.
int patch_rom(const char *str)
{
    if (str == nullptr || *str == '\0') {
        return 0;
    }

    int rev;
    bool digits = true;
    for (const char *p = str; *p; p++) {
        // A minus sign counts only as the first character, so "-1" is a number while "1-2" is not.
        // The cast keeps characters above 127 from reaching isdigit as negative values, which is
        // undefined.
        if (!std::isdigit((unsigned char)*p) && !(p == str && *p == '-')) {
            digits = false;
        }
    }
    if (digits && !(str[0] == '-' && str[1] == '\0')) {
        rev = (int)std::strtol(str, nullptr, 10);
    } else if (strcasecmp(str, "sx") == 0) {
        rev = 67;
    } else {
        log_error(LOG_PLAIN, "Invalid ROM revision `%s'.", str);
        return -1;
    }

    int current = c64memrom_rom64_read(0xff80);
    if (current == rev) {
        log_warning(LOG_PLAIN, "ROM not patched: Already revision #%d.", rev);
        return 0;
    }

    int column;
    // Any negative number selects revision 0.
    if (rev < 0) {
        rev = 0;
    }
    switch (rev) {
        case 0: column = 0; break;
        case 3: column = 1; break;
        case 67: column = 2; break;
        // Both numbers select the same column, whose byte at 0xff80 is 100.
        case 100: case 4064: column = 3; break;
        default:
            log_error(LOG_PLAIN, "Cannot patch ROM to revision #%d.", rev);
            return -1;
    }

    // The whole column is checked before the first store, so a refusal leaves the ROM unchanged
    // instead of half patched.
    for (const kernal_patch_t &rec : patch_records) {
        if (rec.bytes[column] == nullptr) {
            log_error(LOG_PLAIN, "Cannot patch ROM to revision #%d.", rev);
            return -1;
        }
    }

    log_message(LOG_PLAIN, "Installing ROM patch for revision #%d:", rev);
    for (const kernal_patch_t &rec : patch_records) {
        log_message(LOG_PLAIN, "%.4X (%d byte%s)", rec.addr, rec.count, rec.count == 1 ? "" : "s");
        for (unsigned int i = 0; i < rec.count; i++) {
            c64memrom_rom64_store((WORD)(rec.addr + i), rec.bytes[column][i]);
        }
    }
    log_message(LOG_PLAIN, "Patch installed.");
    return 0;
}

// Judges the image by revision byte and sum together, since revisions 0 and 67 share the sum
// 50955. A known revision with an unlisted sum gets a warning and returns before kernal_revision
// is applied; an unknown revision gets no warning and goes on to the patch.
int c64rom_get_kernal_checksum(void)
{
    WORD sum = checksum(c64memrom_kernal64_rom, C64_KERNAL_ROM_SIZE);
    int rev = c64memrom_rom64_read(0xff80);
    log_message(c64rom_log, "Kernal rev #%d.", rev);

    bool known_rev = rev == 0 || rev == 3 || rev == 67 || rev == 100;
    bool known_sum = (rev == 0 && sum == 50955) || (rev == 3 && (sum == 50954 || sum == 50633))
                     || (rev == 67 && sum == 50955) || (rev == 100 && sum == 49680);
    if (known_rev && !known_sum) {
        log_warning(c64rom_log, "Warning: Unknown Kernal image.  Sum: %d ($%04X).", sum, sum);
        return 0;
    }
    if (kernal_revision != nullptr) {
        if (patch_rom(kernal_revision) < 0) {
            return -1;
        }
    }
    return 0;
}

// A non-null cartkernal must point to at least C64_KERNAL_ROM_SIZE bytes; they are copied, and
// rom_name is then ignored. Every exit after VirtualDevices is set to 0 has to put the saved value
// back.
int c64rom_load_kernal(const char *rom_name, BYTE *cartkernal)
{
    if (!rom_loaded) {
        return 0;
    }

    /* The traps leave the trap copy before it is rewritten from the new image
       and go back into it when the setting returns to its value. */
    int trapfl = 0;
    resources_get_int("VirtualDevices", &trapfl);
    resources_set_int("VirtualDevices", 0);

    if (cartkernal != nullptr) {
        std::memcpy(c64memrom_kernal64_rom, cartkernal, C64_KERNAL_ROM_SIZE);
        c64rom_cartkernal_active = 1;
    } else {
        // Once a cartridge image is in place, loading by file name is refused, so the cartridge
        // KERNAL is not overwritten.
        if (c64rom_cartkernal_active) {
            resources_set_int("VirtualDevices", trapfl);
            return -1;
        }
        if (sysfile_load(rom_name, c64memrom_kernal64_rom, C64_KERNAL_ROM_SIZE,
                         C64_KERNAL_ROM_SIZE) < 0) {
            log_error(c64rom_log, "Couldn't load kernal ROM `%s'.", rom_name);
            sysfile_log_search(c64rom_log, rom_name, true);
            resources_set_int("VirtualDevices", trapfl);
            return -1;
        }
    }
    c64rom_get_kernal_checksum();
    // Must come before VirtualDevices is restored, because this copy would wipe out traps already
    // placed in the trap ROM.
    std::memcpy(c64memrom_kernal64_trap_rom, c64memrom_kernal64_rom, C64_KERNAL_ROM_SIZE);
    resources_set_int("VirtualDevices", trapfl);
    return 0;
}

// An unexpected sum only causes a warning and the result is always 0, so c64rom_load_basic fails
// only when the file cannot be loaded.
int c64rom_get_basic_checksum(void)
{
    WORD sum = checksum(c64memrom_basic64_rom, C64_BASIC_ROM_SIZE);
    if (sum != 15702) {
        log_warning(c64rom_log, "Warning: Unknown Basic image.  Sum: %d ($%04X).", sum, sum);
    }
    return 0;
}

int c64rom_load_basic(const char *rom_name)
{
    if (!rom_loaded) {
        return 0;
    }
    if (sysfile_load(rom_name, c64memrom_basic64_rom, C64_BASIC_ROM_SIZE, C64_BASIC_ROM_SIZE) < 0) {
        log_error(c64rom_log, "Couldn't load basic ROM `%s'.", rom_name);
        sysfile_log_search(c64rom_log, rom_name, true);
        return -1;
    }
    return c64rom_get_basic_checksum();
}

int c64rom_load_chargen(const char *rom_name)
{
    if (!rom_loaded) {
        return 0;
    }
    if (sysfile_load(rom_name, mem_chargen_rom, C64_CHARGEN_ROM_SIZE, C64_CHARGEN_ROM_SIZE) < 0) {
        log_error(c64rom_log, "Couldn't load character ROM `%s'.", rom_name);
        sysfile_log_search(c64rom_log, rom_name, true);
        return -1;
    }
    return 0;
}

int mem_load(void)
{
    const char *rom_name = nullptr;

    mem_powerup();

    if (c64rom_log == LOG_DISCARD) {
        c64rom_log = log_open("C64MEM");
    }
    // Has to be set before the loaders run; otherwise they would return 0 and leave the arrays
    // unfilled.
    rom_loaded = 1;

    if (resources_get_string("KernalName", &rom_name) < 0) {
        return -1;
    }
    if (c64rom_load_kernal(rom_name, nullptr) < 0) {
        return -1;
    }
    if (resources_get_string("BasicName", &rom_name) < 0) {
        return -1;
    }
    if (c64rom_load_basic(rom_name) < 0) {
        return -1;
    }
    if (resources_get_string("ChargenName", &rom_name) < 0) {
        return -1;
    }
    if (c64rom_load_chargen(rom_name) < 0) {
        return -1;
    }
    return 0;
}
