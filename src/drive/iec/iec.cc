/*
 * iec.cc - machine glue of the serial-bus drive family: chip set-up and
 * reset by type, the 1541 memory map, ROM hooks and the family's settings;
 * each glue operation then calls the IEEE-488 family (drive/ieee/ieee.h).
 */
#include "parallel/parallel-cable.h"
#include <cstring>

#include "cmdline.h"
#include "core/viacore.h"
#include "drive/drive-glue.h"
#include "drive/drive.h"
#include "drive/driverom.h"
#include "drive/iec/iecdrive.h"
#include "drive/iec/wd1770.h"
#include "drive/ieee/ieee.h"
#include "core/ciacore.h"
#include "drivecpu.h"
#include "iecbus/iecbus.h"
#include "lib.h"
#include "resources.h"
#include "serial/serial.h"

/* ------------------------------------------------------------------------ */
/* Memory map */

static BYTE ram_read(drive_context_t *drv, WORD addr)
{
    return drv->cpud->drive_ram[addr & 0x07ff];
}

// The mask folds every mirror onto the same 2 KB: $0805 and $2005 both reach offset 5.
static void ram_store(drive_context_t *drv, WORD addr, BYTE value)
{
    drv->cpud->drive_ram[addr & 0x07ff] = value;
}

// Only the low address byte counts, so an address that ran past the page, such as $0101, comes
// back to offset 1 instead of touching the stack page.
static BYTE zero_read(drive_context_t *drv, WORD addr)
{
    return drv->cpud->drive_ram[addr & 0xff];
}

static void zero_store(drive_context_t *drv, WORD addr, BYTE value)
{
    drv->cpud->drive_ram[addr & 0xff] = value;
}

// Address bit 10 picks the chip and the low four bits the register: $1801 is register 1 of the
// first VIA, $1C01 register 1 of the second. The other bits are dropped, so the registers repeat
// through the mapped pages.
static BYTE via_read(drive_context_t *drv, WORD addr)
{
    return (addr & 0x0400) ? via2d_read(drv, addr & 0x0f) : via1d1541_read(drv, addr & 0x0f);
}

// Must decode exactly as via_read does, or a register would be written in one chip and read from
// the other.
static void via_store(drive_context_t *drv, WORD addr, BYTE value)
{
    if (addr & 0x0400) {
        via2d_store(drv, addr & 0x0f, value);
    } else {
        via1d1541_store(drv, addr & 0x0f, value);
    }
}

// Makes the read and store handlers of one 8 KB block. They use the block's pointer without a null
// test, so they may be mapped only while the block is allocated, which map_expansion sees to. The
// mask gives the offset in the block: $6123 becomes $0123.
#define EXPANSION_HANDLERS(n, field)                                          \
    static BYTE exp_read_##n(drive_context_t *drv, WORD addr)                 \
    {                                                                         \
        return drv->drive->field[addr & 0x1fff];                              \
    }                                                                         \
    static void exp_store_##n(drive_context_t *drv, WORD addr, BYTE value)    \
    {                                                                         \
        drv->drive->field[addr & 0x1fff] = value;                             \
    }
EXPANSION_HANDLERS(2, drive_ram_expand2)
EXPANSION_HANDLERS(4, drive_ram_expand4)
EXPANSION_HANDLERS(6, drive_ram_expand6)
EXPANSION_HANDLERS(8, drive_ram_expand8)
EXPANSION_HANDLERS(a, drive_ram_expanda)

static void map_expansion(drive_context_t *drv, int enabled, BYTE **block, unsigned int start,
                          drive_read_func_t *rd, drive_store_func_t *st, unsigned int pages = 0x20)
{
    // The old block is dropped on every call, even if the setting did not change, so building the
    // map again clears the contents of the expansion.
    lib_free(*block);
    *block = nullptr;
    // With the expansion off, the pages keep the handlers that the caller set before.
    if (!enabled) {
        return;
    }
    *block = static_cast<BYTE *>(lib_calloc(1, 0x2000));
    drivemem_set_func(drv->cpud, start, start + pages, rd, st);
}

// Stores to ROM pages are dropped, so a program writing there leaves the image unchanged.
static void rom_store_ignore(drive_context_t *drv, WORD addr, BYTE value)
{
    (void)drv; (void)addr; (void)value;
}

// The 1581 has 8 KB of RAM, hence a mask of 13 bits instead of the 11 bits in ram_read.
static BYTE ram8k_read(drive_context_t *drv, WORD addr)
{
    return drv->cpud->drive_ram[addr & 0x1fff];
}

static void ram8k_store(drive_context_t *drv, WORD addr, BYTE value)
{
    drv->cpud->drive_ram[addr & 0x1fff] = value;
}

// The registers repeat every 16 bytes: $4010 reaches register 0 just as $4000 does.
static BYTE cia1571_page_read(drive_context_t *drv, WORD addr) { return cia1571_read(drv, addr & 0x0f); }
static void cia1571_page_store(drive_context_t *drv, WORD addr, BYTE value) { cia1571_store(drv, addr & 0x0f, value); }
static BYTE cia1581_page_read(drive_context_t *drv, WORD addr) { return cia1581_read(drv, addr & 0x0f); }
static void cia1581_page_store(drive_context_t *drv, WORD addr, BYTE value) { cia1581_store(drv, addr & 0x0f, value); }

// The types that own the 1571 CIA. Memory map, reset and snapshots all ask here, so the chip is
// mapped, reset and saved for the same set of types.
static bool is_1571_family(unsigned int type)
{
    return type == DRIVE_TYPE_1570 || type == DRIVE_TYPE_1571 || type == DRIVE_TYPE_1571CR;
}

// Fills the page table for one model. Ranges are given as first page and the page after the last,
// so 0x18 to 0x20 is $1800-$1FFF. A later call replaces an earlier one on the same pages, which is
// why general RAM comes before page zero and expansions come last. A type outside the serial-bus
// family leaves the table untouched.
void memiec_init(drive_context_t *drv, unsigned int type)
{
    drivecpud_context_t *cpud = drv->cpud;
    drive_t *d = drv->drive;
    if (type == DRIVE_TYPE_1581) {
        drivemem_set_func(cpud, 0x00, 0x20, ram8k_read, ram8k_store);
        drivemem_set_func(cpud, 0x00, 0x01, zero_read, zero_store);
        // This pointer gives direct access to the stack page, so it must lead to the same RAM that
        // the handlers of page 1 use.
        drv->cpu->pageone = cpud->drive_ram + 0x100;
        drivemem_set_func(cpud, 0x40, 0x60, cia1581_page_read, cia1581_page_store);
        drivemem_set_func(cpud, 0x60, 0x80, wd1770d_read, wd1770d_store);
        drivemem_set_func(cpud, 0x80, 0x100, drive_read_rom, rom_store_ignore);
        return;
    }
    if (is_1571_family(type)) {
        drivemem_set_func(cpud, 0x00, 0x10, ram_read, ram_store);
        drivemem_set_func(cpud, 0x00, 0x01, zero_read, zero_store);
        drv->cpu->pageone = cpud->drive_ram + 0x100;
        drivemem_set_func(cpud, 0x18, 0x20, via_read, via_store);
        // The disk controller lies at $2000-$2FFF, so the $2000 expansion setting is not consulted
        // for this family.
        drivemem_set_func(cpud, 0x20, 0x30, wd1770d_read, wd1770d_store);
        drivemem_set_func(cpud, 0x40, 0x80, cia1571_page_read, cia1571_page_store);
        drivemem_set_func(cpud, 0x80, 0x100, drive_read_rom, rom_store_ignore);
        // Until the ROMs are loaded the map holds just the built-in parts.
        if (rom_loaded) {
            /* The CIA keeps $4000-$47FF. */
            map_expansion(drv, d->drive_ram4_enabled, &d->drive_ram_expand4, 0x48, exp_read_4, exp_store_4, 0x18);
            map_expansion(drv, d->drive_ram6_enabled, &d->drive_ram_expand6, 0x60, exp_read_6, exp_store_6);
        }
        return;
    }
    if (type != DRIVE_TYPE_1541 && type != DRIVE_TYPE_1541II) {
        return;
    }
    // The base runs through 0, $2000, $4000 and $6000 with eight pages each, so the 2 KB of RAM
    // appears four times below $8000.
    for (unsigned int base = 0; base < 0x8000; base += 0x2000) {
        drivemem_set_func(cpud, base >> 8, (base >> 8) + 0x08, ram_read, ram_store);
    }
    drivemem_set_func(cpud, 0x00, 0x01, zero_read, zero_store);
    drv->cpu->pageone = cpud->drive_ram + 0x100;
    drivemem_set_func(cpud, 0x80, 0x100, drive_read_rom, rom_store_ignore);
    // The VIAs are mirrored in step with the RAM, at $1800, $3800, $5800 and $7800.
    for (unsigned int base = 0x1800; base < 0x8000; base += 0x2000) {
        drivemem_set_func(cpud, base >> 8, (base >> 8) + 0x08, via_read, via_store);
    }
    // Has to follow the calls above, since an expansion replaces what lies under it: the $2000
    // block hides the RAM mirror at $2000 and the VIA mirror at $3800, while the $8000 and $A000
    // blocks hide ROM.
    if (rom_loaded) {
        map_expansion(drv, d->drive_ram2_enabled, &d->drive_ram_expand2, 0x20, exp_read_2, exp_store_2);
        map_expansion(drv, d->drive_ram4_enabled, &d->drive_ram_expand4, 0x40, exp_read_4, exp_store_4);
        map_expansion(drv, d->drive_ram6_enabled, &d->drive_ram_expand6, 0x60, exp_read_6, exp_store_6);
        map_expansion(drv, d->drive_ram8_enabled, &d->drive_ram_expand8, 0x80, exp_read_8, exp_store_8);
        map_expansion(drv, d->drive_rama_enabled, &d->drive_ram_expanda, 0xa0, exp_read_a, exp_store_a);
    }
}

/* ------------------------------------------------------------------------ */
/* Glue */

static bool uses_via1(unsigned int t)
{
    // All of these have the second VIA as well. The 2031 shares only that second one, so callers
    // test for it separately.
    return t == DRIVE_TYPE_1541 || t == DRIVE_TYPE_1541II || t == DRIVE_TYPE_1570
           || t == DRIVE_TYPE_1571 || t == DRIVE_TYPE_1571CR;
}

// Builds the serial family's chips for every model, whatever the slot's current type. A change of
// type therefore needs no new chips; machine_drive_reset enables those the type has.
void machine_drive_setup_context(drive_context_t *drv)
{
    via1d1541_setup_context(drv);
    via2d_setup_context(drv);
    cia1571_setup_context(drv);
    cia1581_setup_context(drv);
    ieee_drive_setup_context(drv);
}

// Runs after machine_drive_setup_context, because the chip inits work on the contexts made there.
void machine_drive_init(drive_context_t *drv)
{
    iecrom_init();
    via1d1541_init(drv);
    via2d_init(drv);
    cia1571_init(drv);
    cia1581_init(drv);
    wd1770d_init(drv);
    iec_c64exp_init(drv);
    ieee_drive_init(drv);
}

// Resets the chips that the current type has and disables the others, so that a chip of an earlier
// type does not keep running.
void machine_drive_reset(drive_context_t *drv)
{
    unsigned int t = drv->drive->type;
    if (drv->via1d1541 == nullptr || drv->via2 == nullptr) {
        return; /* a slot built without its chips */
    }
    wd1770d_reset(drv);
    iec_c64exp_reset(drv);
    if (is_1571_family(t)) {
        ciacore_reset(drv->cia1571);
    } else {
        ciacore_disable(drv->cia1571);
    }
    if (t == DRIVE_TYPE_1581) {
        ciacore_reset(drv->cia1581);
    } else {
        ciacore_disable(drv->cia1581);
    }
    if (uses_via1(t)) {
        viacore_reset(drv->via1d1541);
    } else {
        viacore_disable(drv->via1d1541);
    }
    // Decided apart from the first VIA, because a 2031 has via2 but not via1d1541.
    if (uses_via1(t) || t == DRIVE_TYPE_2031) {
        viacore_reset(drv->via2);
        drive_update_ui_status();
    } else {
        viacore_disable(drv->via2);
    }
    ieee_drive_reset(drv);
}

// The order matters: pages set by the later calls win over those of memiec_init.
void machine_drive_mem_init(drive_context_t *drv, unsigned int type)
{
    memiec_init(drv, type);
    iec_c64exp_mem_init(drv, type);
    ieee_drive_mem_init(drv, type);
}

// Gives back the slot's chips and expansion RAM. The chip pointers are cleared at once, and
// machine_drive_reset takes a null VIA as the sign to do nothing.
void machine_drive_shutdown(drive_context_t *drv)
{
    viacore_shutdown(drv->via1d1541);
    viacore_shutdown(drv->via2);
    ciacore_shutdown(drv->cia1571);
    ciacore_shutdown(drv->cia1581);
    drv->via1d1541 = nullptr;
    drv->via2 = nullptr;
    drv->cia1571 = nullptr;
    drv->cia1581 = nullptr;
    ieee_drive_shutdown(drv);
    drive_t *d = drv->drive;
    // The expansion blocks hang on the drive record, so without one there is nothing to free.
    if (d != nullptr) {
        BYTE **blocks[] = { &d->drive_ram_expand2, &d->drive_ram_expand4, &d->drive_ram_expand6,
                            &d->drive_ram_expand8, &d->drive_ram_expanda };
        for (BYTE **b : blocks) {
            lib_free(*b);
            *b = nullptr;
        }
    }
}

// The results are not looked at, so one missing image does not keep the others from loading.
// machine_drive_rom_check_loaded reports on a single type later.
void machine_drive_rom_load(void)
{
    iecrom_load_1541();
    iecrom_load_1541ii();
    iecrom_load_1570();
    iecrom_load_1571();
    iecrom_load_1581();
    ieee_drive_rom_load();
}

void machine_drive_rom_setup_image(unsigned int dnr)
{
    iecrom_setup_image(drive_context[dnr]->drive);
    ieee_drive_rom_setup_image(dnr);
}

int machine_drive_rom_check_loaded(unsigned int type)
{
    // A type belongs to one family or the other, so a single 0 is enough for success and -1 needs
    // a failure from both.
    return (iecrom_check_loaded(type) != 0 && ieee_drive_rom_check_loaded(type) != 0) ? -1 : 0;
}

int machine_drive_rom_read(unsigned int type, WORD addr, BYTE *data)
{
    // The serial-bus ROMs are asked first; the IEEE-488 family gets the request only if they do
    // not return 0.
    if (iecrom_read(type, addr, data) == 0) {
        return 0;
    }
    return ieee_drive_rom_read(type, addr, data);
}

void machine_drive_rom_do_checksum(unsigned int dnr)
{
    iecrom_do_checksum(drive_context[dnr]->drive);
    ieee_drive_rom_do_checksum(dnr);
}

void machine_drive_vsync_hook(void)
{
    wd1770_vsync_hook();
}

void machine_drive_idling_method(unsigned int dnr)
{
    // Slot 0 gives Drive8IdleMethod. The text has to match the name registered in
    // machine_drive_resources_init.
    char *name = lib_msprintf("Drive%iIdleMethod", (int)dnr + 8);
    resources_touch(name);
    lib_free(name);
}

void machine_drive_port_default(drive_context_t *drv)
{
    iecbus_t *bus = iecbus_drive_port();
    // The bus tables are indexed by unit number, so slot 0 uses entry 8.
    bus->drv_bus[8 + drv->mynumber] = 0xff;
    bus->drv_data[8 + drv->mynumber] = 0xff;
    // Comes after both entries are written, so that the port values are worked out from the new
    // state.
    iec_update_ports();
    ieee_drive_port_default(drv);
}

int machine_drive_image_attach(struct disk_image_s *image, unsigned int unit)
{
    // Both families are offered the image, since & evaluates both sides where && could stop early.
    // With results of 0 and -1 the outcome is 0 as soon as one of them accepts, and -1 only if
    // both refuse.
    return wd1770_attach_image(image, unit) & ieee_drive_image_attach(image, unit);
}

int machine_drive_image_detach(struct disk_image_s *image, unsigned int unit)
{
    // Combined as in attach: one success is enough, and both sides are called.
    return wd1770_detach_image(image, unit) & ieee_drive_image_detach(image, unit);
}

// Saves just the chips that the type has, in a fixed order: first VIA, 1571 CIA, 1581 CIA, second
// VIA, then the IEEE-488 part. machine_drive_snapshot_read walks the same list under the same
// conditions, so change both together. The first failure ends the save with -1.
int machine_drive_snapshot_write(drive_context_t *drv, struct snapshot_s *s)
{
    unsigned int t = drv->drive->type;
    if (uses_via1(t) && viacore_snapshot_write_module(drv->via1d1541, s) < 0) {
        return -1;
    }
    if (is_1571_family(t) && ciacore_snapshot_write_module(drv->cia1571, s) < 0) {
        return -1;
    }
    if (t == DRIVE_TYPE_1581 && ciacore_snapshot_write_module(drv->cia1581, s) < 0) {
        return -1;
    }
    if ((uses_via1(t) || t == DRIVE_TYPE_2031) && viacore_snapshot_write_module(drv->via2, s) < 0) {
        return -1;
    }
    return ieee_drive_snapshot_write(drv, s);
}

// The drive type must already be restored, as it decides which modules are expected. A failure
// part way returns -1 with the earlier chips already loaded.
int machine_drive_snapshot_read(drive_context_t *drv, struct snapshot_s *s)
{
    unsigned int t = drv->drive->type;
    if (uses_via1(t) && viacore_snapshot_read_module(drv->via1d1541, s) < 0) {
        return -1;
    }
    if (is_1571_family(t) && ciacore_snapshot_read_module(drv->cia1571, s) < 0) {
        return -1;
    }
    if (t == DRIVE_TYPE_1581 && ciacore_snapshot_read_module(drv->cia1581, s) < 0) {
        return -1;
    }
    if ((uses_via1(t) || t == DRIVE_TYPE_2031) && viacore_snapshot_read_module(drv->via2, s) < 0) {
        return -1;
    }
    return ieee_drive_snapshot_read(drv, s);
}

void machine_drive_flush(void)
{
    drive_gcr_data_writeback_all();
}

void machine_drive_stub(void)
{
}

// The bus status and the serial traps each keep their own note of this, so both are told together.
void machine_bus_status_drivetype_set(unsigned int unit, unsigned int enable)
{
    iecbus_status_set(IECBUS_STATUS_DRIVETYPE, unit, enable);
    serial_trap_drivetype_set(unit, enable);
}

/* ------------------------------------------------------------------------ */
/* Settings of the family */

static int idle_values[DRIVE_NUM];
// Storage behind the settings, by slot and then by block from $2000 to $A000. The memory map reads
// the flags in drive_t instead, so set_ram writes both.
static int ram_values[DRIVE_NUM][5];
// Entries 0 to 4 stand for 1541, 1541-II, 1570, 1571 and 1581, the same order as in loaders and
// romset_values. The strings are owned here and freed at shutdown.
static char *dos_names[5];
static int romset_values[5];

static int set_idle_method(int val, void *param)
{
    unsigned int dnr = (unsigned int)(size_t)param;
    // Refused before anything is written, so a bad value leaves the old method in force. The range
    // runs from DRIVE_IDLE_NO_IDLE (0) to DRIVE_IDLE_TRAP_IDLE (2).
    if (val < 0 || val > 2) {
        return -1;
    }
    drive_t *d = drive_context[dnr]->drive;
    d->idling_method = val;
    idle_values[dnr] = val;
    // The traps are patches in the drive's ROM, so the ROMs must be loaded first. Only these two
    // types have them set again here.
    if (rom_loaded && (d->type == DRIVE_TYPE_1541 || d->type == DRIVE_TYPE_1541II)) {
        driverom_initialize_traps(d);
    }
    return 0;
}

// The parameter packs slot and block into one number: slot 2 with block 3 arrives as 0x23, and the
// shift and the mask take it apart again.
static int set_ram(int val, void *param)
{
    unsigned int dnr = (unsigned int)(size_t)param >> 4;
    unsigned int which = (unsigned int)(size_t)param & 15;
    drive_context_t *drv = drive_context[dnr];
    // Same order as ram_names, because the block number indexes both.
    int *fields[] = { &drv->drive->drive_ram2_enabled, &drv->drive->drive_ram4_enabled,
                      &drv->drive->drive_ram6_enabled, &drv->drive->drive_ram8_enabled,
                      &drv->drive->drive_rama_enabled };
    *fields[which] = val ? 1 : 0;
    ram_values[dnr][which] = *fields[which];
    // An active drive gets its map rebuilt at once. For an empty slot, or one without a memory
    // context, the flag simply waits until a map is built.
    if (drv->drive->type != DRIVE_TYPE_NONE && drv->cpud != nullptr) {
        drivemem_init(drv, drv->drive->type);
    }
    return 0;
}

// Chosen by the same index as dos_names; a different order would load another model's ROM after a
// name change.
static int (*const loaders[5])(void) = {
    iecrom_load_1541, iecrom_load_1541ii, iecrom_load_1570, iecrom_load_1571, iecrom_load_1581
};

static int set_dos_name(const char *val, void *param)
{
    unsigned int which = (unsigned int)(size_t)param;
    return driverom_set_name(&dos_names[which], val, loaders[which]);
}

// Records any number as it comes and never fails; no ROM is loaded again.
static int set_romset(int val, void *param)
{
    romset_values[(size_t)param] = val;
    return 0;
}

static const char *const ram_names[5] = { "RAM2000", "RAM4000", "RAM6000", "RAM8000", "RAMA000" };
// Command-line spellings of ram_names. Entry k must mean the same block in both lists and in the
// two lists of help texts.
static const char *const ram_opts[5] = { "ram2000", "ram4000", "ram6000", "ram8000", "rama000" };
/* The option registry keeps help texts by pointer: they stay put. */
static const char *const ram_enable_texts[5] = {
    "Enable 8KB RAM expansion at $2000-$3FFF", "Enable 8KB RAM expansion at $4000-$5FFF",
    "Enable 8KB RAM expansion at $6000-$7FFF", "Enable 8KB RAM expansion at $8000-$9FFF",
    "Enable 8KB RAM expansion at $A000-$BFFF"
};
static const char *const ram_disable_texts[5] = {
    "Disable 8KB RAM expansion at $2000-$3FFF", "Disable 8KB RAM expansion at $4000-$5FFF",
    "Disable 8KB RAM expansion at $6000-$7FFF", "Disable 8KB RAM expansion at $8000-$9FFF",
    "Disable 8KB RAM expansion at $A000-$BFFF"
};

// Registers the settings step by step and returns -1 at the first failure, leaving in place what
// was registered before. The setters go through drive_context, so the slots must exist before a
// setting is applied.
int machine_drive_resources_init(void)
{
    if (drive_type_resources_init() < 0 || iec_c64exp_resources_init() < 0) {
        return -1;
    }
    for (unsigned int dnr = 0; dnr < DRIVE_NUM; dnr++) {
        char *name = lib_msprintf("Drive%iIdleMethod", (int)dnr + 8);
        resource_int_t row[] = {
            { name, DRIVE_IDLE_TRAP_IDLE, RES_EVENT_SAME, nullptr, &idle_values[dnr], set_idle_method,
              (void *)(size_t)dnr },
            RESOURCE_INT_LIST_END
        };
        int rc = resources_register_int(row);
        // Freed before the result is tested, so the error return does not leak the name.
        lib_free(name);
        if (rc < 0) {
            return -1;
        }
        for (unsigned int r = 0; r < 5; r++) {
            char *rn = lib_msprintf("Drive%i%s", (int)dnr + 8, ram_names[r]);
            resource_int_t rrow[] = {
                { rn, 0, RES_EVENT_SAME, nullptr, &ram_values[dnr][r], set_ram,
                  (void *)(size_t)((dnr << 4) | r) },
                RESOURCE_INT_LIST_END
            };
            rc = resources_register_int(rrow);
            lib_free(rn);
            if (rc < 0) {
                return -1;
            }
        }
    }
    // The last field of a row is the index that set_dos_name receives; it must agree with the
    // dos_names entry in the same row.
    static const resource_string_t names[] = {
        { "DosName1541", "dos1541", RES_EVENT_NO, nullptr, &dos_names[0], set_dos_name, (void *)0 },
        { "DosName1541ii", "d1541II", RES_EVENT_NO, nullptr, &dos_names[1], set_dos_name, (void *)1 },
        { "DosName1570", "dos1570", RES_EVENT_NO, nullptr, &dos_names[2], set_dos_name, (void *)2 },
        { "DosName1571", "dos1571", RES_EVENT_NO, nullptr, &dos_names[3], set_dos_name, (void *)3 },
        { "DosName1581", "dos1581", RES_EVENT_NO, nullptr, &dos_names[4], set_dos_name, (void *)4 },
        RESOURCE_STRING_LIST_END
    };
    if (resources_register_string(names) < 0) {
        return -1;
    }
    static const resource_int_t romsets[] = {
        { "RomsetDosName1541", 0, RES_EVENT_NO, nullptr, &romset_values[0], set_romset, (void *)0 },
        { "RomsetDosName1541ii", 0, RES_EVENT_NO, nullptr, &romset_values[1], set_romset, (void *)1 },
        { "RomsetDosName1570", 0, RES_EVENT_NO, nullptr, &romset_values[2], set_romset, (void *)2 },
        { "RomsetDosName1571", 0, RES_EVENT_NO, nullptr, &romset_values[3], set_romset, (void *)3 },
        { "RomsetDosName1581", 0, RES_EVENT_NO, nullptr, &romset_values[4], set_romset, (void *)4 },
        RESOURCE_INT_LIST_END
    };
    if (resources_register_int(romsets) < 0) {
        return -1;
    }
    return ieee_drive_resources_init();
}

// Adds the options for every slot and then the ROM names. For the first slot, -drive8idle takes a
// value, while -drive8ram2000 and +drive8ram2000 take none and set Drive8RAM2000 to 1 and 0.
int machine_drive_cmdline_options_init(void)
{
    if (iec_c64exp_cmdline_options_init() < 0) {
        return -1;
    }
    for (unsigned int dnr = 0; dnr < DRIVE_NUM; dnr++) {
        char *o = lib_msprintf("-drive%iidle", (int)dnr + 8);
        char *r = lib_msprintf("Drive%iIdleMethod", (int)dnr + 8);
        cmdline_option_t rows[] = {
            { o, SET_RESOURCE, 1, nullptr, nullptr, r, nullptr, 0, 0, 0, 0, "<method>",
              "Set drive idling method (0: no traps, 1: skip cycles, 2: trap idle)" },
            CMDLINE_LIST_END
        };
        int rc = cmdline_register_options(rows);
        lib_free(o);
        lib_free(r);
        if (rc < 0) {
            return -1;
        }
        for (unsigned int k = 0; k < 5; k++) {
            char *on = lib_msprintf("-drive%i%s", (int)dnr + 8, ram_opts[k]);
            char *off = lib_msprintf("+drive%i%s", (int)dnr + 8, ram_opts[k]);
            char *res = lib_msprintf("Drive%i%s", (int)dnr + 8, ram_names[k]);
            // Taken from the static lists, so unlike the three strings built above these texts are
            // not freed.
            const char *en = ram_enable_texts[k];
            const char *dis = ram_disable_texts[k];
            cmdline_option_t rr[] = {
                { on, SET_RESOURCE, 0, nullptr, nullptr, res, (resource_value_t)1, 0, 0, 0, 0, nullptr, en },
                { off, SET_RESOURCE, 0, nullptr, nullptr, res, (resource_value_t)0, 0, 0, 0, 0, nullptr, dis },
                CMDLINE_LIST_END
            };
            rc = cmdline_register_options(rr);
            lib_free(on);
            lib_free(off);
            lib_free(res);
            if (rc < 0) {
                return -1;
            }
        }
    }
    static const cmdline_option_t dos[] = {
        { "-dos1541", SET_RESOURCE, 1, nullptr, nullptr, "DosName1541", nullptr, 0, 0, 0, 0, "<name>",
          "Specify name of 1541 DOS ROM image" },
        { "-dos1541II", SET_RESOURCE, 1, nullptr, nullptr, "DosName1541II", nullptr, 0, 0, 0, 0, "<name>",
          "Specify name of 1541-II DOS ROM image" },
        { "-dos1570", SET_RESOURCE, 1, nullptr, nullptr, "DosName1570", nullptr, 0, 0, 0, 0, "<name>",
          "Specify name of 1570 DOS ROM image" },
        { "-dos1571", SET_RESOURCE, 1, nullptr, nullptr, "DosName1571", nullptr, 0, 0, 0, 0, "<name>",
          "Specify name of 1571 DOS ROM image" },
        { "-dos1581", SET_RESOURCE, 1, nullptr, nullptr, "DosName1581", nullptr, 0, 0, 0, 0, "<name>",
          "Specify name of 1581 DOS ROM image" },
        CMDLINE_LIST_END
    };
    if (cmdline_register_options(dos) < 0) {
        return -1;
    }
    return ieee_drive_cmdline_options_init();
}

void machine_drive_resources_shutdown(void)
{
    iec_c64exp_resources_shutdown();
    ieee_drive_resources_shutdown();
    // Walks the array by reference, so the null lands in dos_names itself and no stale pointer is
    // left behind.
    for (auto &n : dos_names) {
        lib_free(n);
        n = nullptr;
    }
}
