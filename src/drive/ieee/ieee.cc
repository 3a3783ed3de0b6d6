/*
 * ieee.cc - machine glue of the IEEE-488 drive family: the slot's line
 * setters, chips by type, snapshot modules, ATN notices and the family's
 * settings and options.
 */
#include "drive/ieee/ieee.h"

#include <cstring>

#include "cmdline.h"
#include "core/riotcore.h"
#include "core/viacore.h"
#include "drive/drive.h"
#include "drive/driverom.h"
#include "drive/ieee/fdc.h"
#include "drive/ieee/parallel.h"
#include "drivecpu.h"
#include "lib.h"
#include "resources.h"

namespace {

/* Line setters of one participant bit: a non-zero value asserts. */
template <BYTE Bit>
struct drive_lines {
    // The clear calls take the complement of the participant's bit, a mask that spares the other
    // participants: for a bit of 0x02 it would be 0xfd. A line that another device also holds is
    // not let go on its behalf.
    static void eoi(BYTE v) { v ? parallel_set_eoi(Bit) : parallel_clr_eoi((BYTE)~Bit); }
    static void dav(BYTE v) { v ? parallel_set_dav(Bit) : parallel_clr_dav((BYTE)~Bit); }
    static void ndac(BYTE v) { v ? parallel_set_ndac(Bit) : parallel_clr_ndac((BYTE)~Bit); }
    static void nrfd(BYTE v) { v ? parallel_set_nrfd(Bit) : parallel_clr_nrfd((BYTE)~Bit); }
};

// The entries are positional, so their order must follow the members of drivefunc_context_s;
// swapping two would drive the wrong line without a compile error.
const drivefunc_context_s drv0_lines = {
    parallel_drv0_set_bus, drive_lines<PARALLEL_DRV0>::eoi, drive_lines<PARALLEL_DRV0>::dav,
    drive_lines<PARALLEL_DRV0>::ndac, drive_lines<PARALLEL_DRV0>::nrfd
};
const drivefunc_context_s drv1_lines = {
    parallel_drv1_set_bus, drive_lines<PARALLEL_DRV1>::eoi, drive_lines<PARALLEL_DRV1>::dav,
    drive_lines<PARALLEL_DRV1>::ndac, drive_lines<PARALLEL_DRV1>::nrfd
};

} // namespace

int ieee_drive_is_family(unsigned int type)
{
    // The 2031 is named apart because it is built on a VIA, while the types drive_check_old
    // accepts use the two RIOTs and the job-level controller. The same split returns in reset and
    // snapshots.
    return type == DRIVE_TYPE_2031 || drive_check_old(type);
}

void ieee_drive_setup_context(drive_context_t *drv)
{
    // The slot gets its own heap copy of the table, which ieee_drive_shutdown frees. The chips of
    // both hardware kinds are set up whatever the type, so a later type change needs just a reset.
    drv->func = static_cast<drivefunc_context_s *>(lib_malloc(sizeof(drivefunc_context_s)));
    *drv->func = drv->mynumber == 0 ? drv0_lines : drv1_lines;
    via1d2031_setup_context(drv);
    riot1_setup_context(drv);
    riot2_setup_context(drv);
}

void ieee_drive_init(drive_context_t *drv)
{
    ieeerom_init();
    via1d2031_init(drv);
    // Needs the drive's CPU context and ROM to be in place, since it takes the RAM and ROM
    // pointers and the alarm context from them.
    fdc_init(drv);
    riot1_init(drv);
    riot2_init(drv);
}

void ieee_drive_reset(drive_context_t *drv)
{
    unsigned int type = drv->drive->type;
    // Exactly one kind of chip set can be live after this: a 2031 resets its VIA and disables the
    // RIOTs, an old type does the reverse, and any other type disables both.
    if (type == DRIVE_TYPE_2031) {
        viacore_reset(drv->via1d2031);
    } else {
        viacore_disable(drv->via1d2031);
    }
    // Called for non-IEEE types too, because that is how the controller is stopped and the slot's
    // disk is kept for a later type.
    fdc_reset((unsigned int)drv->mynumber, type);
    if (drive_check_old(type)) {
        riotcore_reset(drv->riot1);
        riotcore_reset(drv->riot2);
    } else {
        riotcore_disable(drv->riot1);
        riotcore_disable(drv->riot2);
    }
    if (!ieee_drive_is_family(type)) {
        /* A slot that turned into another type holds no IEEE-488 line. */
        ieee_drive_port_default(drv);
    }
}

void ieee_drive_mem_init(drive_context_t *drv, unsigned int type)
{
    memieee_init(drv, type);
}

void ieee_drive_shutdown(drive_context_t *drv)
{
    viacore_shutdown(drv->via1d2031);
    riotcore_shutdown(drv->riot1);
    riotcore_shutdown(drv->riot2);
    // The pointers are cleared because ieee_drive_parallel_set_atn and ieee_drive_port_default
    // test them for null and then do nothing.
    drv->via1d2031 = nullptr;
    drv->riot1 = nullptr;
    drv->riot2 = nullptr;
    lib_free(drv->func);
    drv->func = nullptr;
}

void ieee_drive_port_default(drive_context_t *drv)
{
    /* Slots 2 and 3 share slot 1's participant bit but never hold an IEEE type. */
    if (drv->func == nullptr || drv->mynumber > 1) {
        return;
    }
    // 0xff on the data bus and 0 on the four control lines is the released state, in which this
    // slot pulls nothing.
    drv->func->parallel_set_bus(0xff);
    drv->func->parallel_set_dav(0);
    drv->func->parallel_set_eoi(0);
    drv->func->parallel_set_ndac(0);
    drv->func->parallel_set_nrfd(0);
}

void ieee_drive_rom_load(void)
{
    ieeerom_load_2031();
    ieeerom_load_2040();
    ieeerom_load_3040();
    ieeerom_load_4040();
    ieeerom_load_1001();
}

void ieee_drive_rom_setup_image(unsigned int dnr)
{
    ieeerom_setup_image(drive_context[dnr]->drive);
}

int ieee_drive_rom_check_loaded(unsigned int type)
{
    return ieeerom_check_loaded(type);
}

int ieee_drive_rom_read(unsigned int type, WORD addr, BYTE *data)
{
    return ieeerom_read(type, addr, data);
}

void ieee_drive_rom_do_checksum(unsigned int dnr)
{
    (void)dnr;
}

int ieee_drive_image_attach(struct disk_image_s *image, unsigned int unit)
{
    // A result of -1 can also come back for a slot with no old IEEE type; the controller has still
    // noted the image by then.
    return fdc_attach_image(image, unit);
}

int ieee_drive_image_detach(struct disk_image_s *image, unsigned int unit)
{
    return fdc_detach_image(image, unit);
}

int ieee_drive_snapshot_write(drive_context_t *drv, struct snapshot_s *s)
{
    unsigned int type = drv->drive->type;
    // Only the chips live for the current type are saved, and the first failure ends the write
    // with -1.
    if (type == DRIVE_TYPE_2031 && viacore_snapshot_write_module(drv->via1d2031, s) < 0) {
        return -1;
    }
    if (drive_check_old(type)
        && (riotcore_snapshot_write_module(drv->riot1, s) < 0 || riotcore_snapshot_write_module(drv->riot2, s) < 0
            || fdc_snapshot_write_module(s, drv->mynumber) < 0)) {
        return -1;
    }
    return 0;
}

int ieee_drive_snapshot_read(drive_context_t *drv, struct snapshot_s *s)
{
    unsigned int type = drv->drive->type;
    // The type decides which modules are expected, so the drive's type must be restored before
    // this call. The modules are asked for in the order in which they were written.
    if (type == DRIVE_TYPE_2031 && viacore_snapshot_read_module(drv->via1d2031, s) < 0) {
        return -1;
    }
    if (drive_check_old(type)
        && (riotcore_snapshot_read_module(drv->riot1, s) < 0 || riotcore_snapshot_read_module(drv->riot2, s) < 0
            || fdc_snapshot_read_module(s, drv->mynumber) < 0)) {
        return -1;
    }
    return 0;
}

void ieee_drive_parallel_set_atn(int state, unsigned int dnr)
{
    if (dnr >= DRIVE_NUM || drive_context[dnr] == nullptr) {
        return;
    }
    // The state is recorded before the chips are told and even if the slot has none, so code that
    // reads it sees the new level.
    ieee_drive_atn_active[dnr] = state;
    drive_context_t *drv = drive_context[dnr];
    // Both chips may exist at once, whatever the type, so each is tested by itself.
    if (drv->via1d2031 != nullptr) {
        via1d2031_set_atn(drv->via1d2031, state);
    }
    if (drv->riot2 != nullptr) {
        riot2_set_atn(drv->riot2, state);
    }
}

/* ------------------------------------------------------------------------ */
/* Settings and options */

namespace {

// One index ties the five-entry tables together: 0 is the 2031, 1 the 2040, 2 the 3040, 3 the 4040
// and 4 the 1001. A new ROM needs the same position in names, romset values and loaders.
char *dos_names[5];
int romset_values[5];

int (*const loaders[5])(void) = {
    ieeerom_load_2031, ieeerom_load_2040, ieeerom_load_3040, ieeerom_load_4040, ieeerom_load_1001
};

int set_dos_name(const char *val, void *param)
{
    // The index travels in the pointer-sized param; it picks both the string to replace and the
    // loader handed over with it.
    unsigned int which = (unsigned int)(size_t)param;
    return driverom_set_name(&dos_names[which], val, loaders[which]);
}

int set_romset(int val, void *param)
{
    // Stores the value as given, without a range check, and loads nothing.
    romset_values[(size_t)param] = val;
    return 0;
}

} // namespace

int ieee_drive_resources_init(void)
{
    // In each row the number in the last field must equal the index of the variable before it, or
    // the setter would change another ROM's name.
    static const resource_string_t names[] = {
        { "DosName2031", "dos2031", RES_EVENT_NO, nullptr, &dos_names[0], set_dos_name, (void *)0 },
        { "DosName2040", "dos2040", RES_EVENT_NO, nullptr, &dos_names[1], set_dos_name, (void *)1 },
        { "DosName3040", "dos3040", RES_EVENT_NO, nullptr, &dos_names[2], set_dos_name, (void *)2 },
        { "DosName4040", "dos4040", RES_EVENT_NO, nullptr, &dos_names[3], set_dos_name, (void *)3 },
        { "DosName1001", "dos1001", RES_EVENT_NO, nullptr, &dos_names[4], set_dos_name, (void *)4 },
        RESOURCE_STRING_LIST_END
    };
    // If the names cannot be registered, the romset values are not tried.
    if (resources_register_string(names) < 0) {
        return -1;
    }
    static const resource_int_t romsets[] = {
        { "RomsetDosName2031", 0, RES_EVENT_NO, nullptr, &romset_values[0], set_romset, (void *)0 },
        { "RomsetDosName2040", 0, RES_EVENT_NO, nullptr, &romset_values[1], set_romset, (void *)1 },
        { "RomsetDosName3040", 0, RES_EVENT_NO, nullptr, &romset_values[2], set_romset, (void *)2 },
        { "RomsetDosName4040", 0, RES_EVENT_NO, nullptr, &romset_values[3], set_romset, (void *)3 },
        { "RomsetDosName1001", 0, RES_EVENT_NO, nullptr, &romset_values[4], set_romset, (void *)4 },
        RESOURCE_INT_LIST_END
    };
    return resources_register_int(romsets);
}

int ieee_drive_cmdline_options_init(void)
{
    // The options act through the resources of the same names, and the 1001 entry also covers the
    // 8050 and 8250, which share its ROM image.
    static const cmdline_option_t dos[] = {
        { "-dos2031", SET_RESOURCE, 1, nullptr, nullptr, "DosName2031", nullptr, 0, 0, 0, 0, "<name>",
          "Specify name of 2031 DOS ROM image" },
        { "-dos2040", SET_RESOURCE, 1, nullptr, nullptr, "DosName2040", nullptr, 0, 0, 0, 0, "<name>",
          "Specify name of 2040 DOS ROM image" },
        { "-dos3040", SET_RESOURCE, 1, nullptr, nullptr, "DosName3040", nullptr, 0, 0, 0, 0, "<name>",
          "Specify name of 3040 DOS ROM image" },
        { "-dos4040", SET_RESOURCE, 1, nullptr, nullptr, "DosName4040", nullptr, 0, 0, 0, 0, "<name>",
          "Specify name of 4040 DOS ROM image" },
        { "-dos1001", SET_RESOURCE, 1, nullptr, nullptr, "DosName1001", nullptr, 0, 0, 0, 0, "<name>",
          "Specify name of 1001/8050/8250 DOS ROM image" },
        CMDLINE_LIST_END
    };
    return cmdline_register_options(dos);
}

void ieee_drive_resources_shutdown(void)
{
    for (auto &n : dos_names) {
        // Clearing the pointer after the free keeps a repeated shutdown from freeing the same
        // string twice.
        lib_free(n);
        n = nullptr;
    }
}
