/*
 * drive.cc - the four true-drive slots: records, types, settings, options,
 * initialisation, enabling and the per-frame hook.
 */
#include "drive/drive.h"

#include <cstring>

#include "arch/unix/gp2x/ui.h"
#include "attach.h"
#include "cmdline.h"
#include "diskimage/diskimage.h"
#include "drive/drive-glue.h"
#include "drive/driverom.h"
#include "drive/gcr.h"
#include "drive/ieee/ieee.h"
#include "drive/rotation.h"
#include "drivecpu.h"
#include "iecbus/iecbus.h"
#include "lib.h"
#include "log.h"
#include "machine.h"
#include "maincpu.h"
#include "resources.h"
#include "main.h"
#include "sysfile.h"
#include "vdrive/vdrive.h"

// Keeps the emulated drive slots for units 8 and up and decides which of them run.
// drive_setup_context allocates the slots and must come before the setters and drive_init, which
// use them unchecked. Settings may arrive before the ROMs do: the setters then note type and
// enable flag, and drive_init later loads the ROMs, settles the types and wakes the enabled slots.
// After that, a change of type or of true emulation acts on the slot at once through enable_slot
// and drive_disable. In each frame drive_vsync_hook refreshes the display and runs the drive
// processors up to the main clock.
drive_context_t *drive_context[DRIVE_NUM];
// Both drv->clk_ptr and drive->clk point at the slot's entry here, so processor and disk mechanics
// share one clock.
CLOCK drive_clk[DRIVE_NUM];
int drive_true_emulation;
// Stays 0 until drive_init has loaded the ROM images. While it is 0, enable_slot refuses to wake a
// drive and set_drive_type accepts types without looking for their ROM.
int rom_loaded;
int drive_led_color[DRIVE_NUM];

static log_t drive_log = LOG_DISCARD;
static unsigned int bus_status_drivetype[DRIVE_NUM];

/* ------------------------------------------------------------------------ */
/* Types */

static bool type_known(unsigned int type)
{
    // A list of cases rather than a range test, because settings arrive as plain integers and the
    // numbers between the known types must be refused.
    switch (type) {
        case DRIVE_TYPE_NONE: case DRIVE_TYPE_1541: case DRIVE_TYPE_1541II:
        case DRIVE_TYPE_1551: case DRIVE_TYPE_1570: case DRIVE_TYPE_1571:
        case DRIVE_TYPE_1571CR: case DRIVE_TYPE_1581: case DRIVE_TYPE_2031:
        case DRIVE_TYPE_2040: case DRIVE_TYPE_3040: case DRIVE_TYPE_4040:
        case DRIVE_TYPE_1001: case DRIVE_TYPE_8050: case DRIVE_TYPE_8250:
            return true;
        default:
            return false;
    }
}

int drive_check_old(unsigned int t)
{
    return t == DRIVE_TYPE_1001 || t == DRIVE_TYPE_2040 || t == DRIVE_TYPE_3040
           || t == DRIVE_TYPE_4040 || t == DRIVE_TYPE_8050 || t == DRIVE_TYPE_8250;
}

int drive_check_dual(unsigned int t)
{
    return t == DRIVE_TYPE_2040 || t == DRIVE_TYPE_3040 || t == DRIVE_TYPE_4040
           || t == DRIVE_TYPE_8050 || t == DRIVE_TYPE_8250;
}

// Bits of bus_map: 1 is the serial bus, 2 is IEEE-488 and 4 is the bus of the 1551. With bus_map 1
// a 1541 gives 1 and an 8050 gives 0; with bus_map 3 both give 1. No drive fits every map, even an
// empty one, and an unknown type fits none.
int drive_check_bus(unsigned int t, unsigned int dnr, unsigned int bus_map)
{
    (void)dnr;
    switch (t) {
        case DRIVE_TYPE_NONE:
            return 1;
        case DRIVE_TYPE_1001: case DRIVE_TYPE_2031: case DRIVE_TYPE_2040:
        case DRIVE_TYPE_3040: case DRIVE_TYPE_4040: case DRIVE_TYPE_8050:
        case DRIVE_TYPE_8250:
            return (bus_map & 2) ? 1 : 0;
        case DRIVE_TYPE_1541: case DRIVE_TYPE_1541II: case DRIVE_TYPE_1570:
        case DRIVE_TYPE_1571: case DRIVE_TYPE_1571CR: case DRIVE_TYPE_1581:
            return (bus_map & 1) ? 1 : 0;
        case DRIVE_TYPE_1551:
            return (bus_map & 4) ? 1 : 0;
        default:
            return 0;
    }
}

// The serial drives that read GCR disks. The 1581 is left out, so it gets none of the options
// built on this test, and drive_set_last_read and drive_set_disk_memory leave its RAM alone.
static bool serial_gcr_type(unsigned int t)
{
    return t == DRIVE_TYPE_1541 || t == DRIVE_TYPE_1541II || t == DRIVE_TYPE_1570
           || t == DRIVE_TYPE_1571 || t == DRIVE_TYPE_1571CR;
}

int drive_check_expansion(unsigned int t) { return serial_gcr_type(t); }
int drive_check_expansion4000(unsigned int t) { return serial_gcr_type(t); }
int drive_check_expansion6000(unsigned int t) { return serial_gcr_type(t); }
int drive_check_parallel_cable(unsigned int t) { return serial_gcr_type(t); }
int drive_check_expansion2000(unsigned int t) { return t == DRIVE_TYPE_1541 || t == DRIVE_TYPE_1541II; }
int drive_check_expansion8000(unsigned int t) { return t == DRIVE_TYPE_1541 || t == DRIVE_TYPE_1541II; }
int drive_check_expansionA000(unsigned int t) { return t == DRIVE_TYPE_1541 || t == DRIVE_TYPE_1541II; }
int drive_check_extend_policy(unsigned int t)
{
    return serial_gcr_type(t) || t == DRIVE_TYPE_1551 || t == DRIVE_TYPE_2031;
}
int drive_check_idle_method(unsigned int t)
{
    return t == DRIVE_TYPE_1541 || t == DRIVE_TYPE_1541II || t == DRIVE_TYPE_1551;
}
int drive_check_profdos(unsigned int t)
{
    return t == DRIVE_TYPE_1570 || t == DRIVE_TYPE_1571 || t == DRIVE_TYPE_1571CR;
}

/* Types whose chips and memory map are built: every type but the 1551. */
static bool type_built(unsigned int type)
{
    return type_known(type) && type != DRIVE_TYPE_1551;
}

/* The IEEE-488 bus has participant bits for two drives: slots 0 and 1. */
static bool slot_takes(unsigned int type, unsigned int dnr)
{
    // Slots 2 and 3 refuse the IEEE family; slots 0 and 1 take either kind.
    return dnr < 2 || !ieee_drive_is_family(type);
}

/* The file a type's DOS ROM is loaded from, for messages. */
static const char *rom_name(unsigned int type)
{
    // The serial ROM names are tried first, then the IEEE ones. A type known to neither gives an
    // empty string, so the result can go straight into a %s format.
    const char *name = iecrom_name(type);
    if (name == nullptr) {
        name = ieeerom_name(type);
    }
    return name != nullptr ? name : "";
}

static void set_no_drive(drive_context_t *drv, unsigned int dnr, bool keep_setting);
// The types held by the "Drive%iType" settings. They can differ from drive->type: when a DOS ROM
// is missing the slot runs no drive while the chosen type stays here, and
// drive_types_from_settings compares the two.
static int drive_type_values[DRIVE_NUM];
static int drive_extend_values[DRIVE_NUM];

/* The layer's log, also for setters that run before the drives start. */
static log_t layer_log(void)
{
    if (drive_log == LOG_DISCARD) {
        drive_log = log_open("Drive");
    }
    return drive_log;
}

/* The serial bus, and IEEE-488 while its cartridge is attached. */
static unsigned int machine_bus_map(void)
{
    return (unsigned int)iec_available_busses();
}

// Tells whether a slot could run the type now, changing nothing. Bus, built chips and slot are
// checked first, then the dual-drive rule, then the DOS ROM.
int drive_check_type(unsigned int drive_type, unsigned int dnr)
{
    if (!drive_check_bus(drive_type, dnr, machine_bus_map()) || !type_built(drive_type)
        || !slot_takes(drive_type, dnr)) {
        return 0;
    }
    // A dual drive fits slot 0 only, and only while slot 1 is empty; the reverse holds for the
    // other slots. With a 1541 in slot 1, an 8050 is refused in slot 0; with an 8050 in slot 0,
    // any single type is refused in slots 1 to 3.
    if (drive_check_dual(drive_type)) {
        if (dnr > 0) {
            return 0;
        }
        if (drive_context[1] != nullptr && drive_context[1]->drive->type != DRIVE_TYPE_NONE) {
            return 0;
        }
    } else if (dnr > 0 && drive_context[0] != nullptr
               && drive_check_dual(drive_context[0]->drive->type)) {
        return 0;
    }
    if (machine_drive_rom_check_loaded(drive_type) < 0) {
        return 0;
    }
    return 1;
}

void drive_set_active_led_color(unsigned int type, unsigned int dnr)
{
    drive_led_color[dnr] = (type == DRIVE_TYPE_1541II || type == DRIVE_TYPE_1581) ? 1 : 0;
}

int drive_num_leds(unsigned int dnr)
{
    if (drive_check_old(drive_context[dnr]->drive->type)) {
        return 2;
    }
    // Slot 1 has no drive of its own beside a dual drive in slot 0, so it answers for that drive.
    if (dnr == 1 && drive_check_dual(drive_context[0]->drive->type)) {
        return 2;
    }
    return 1;
}

/* ------------------------------------------------------------------------ */
/* Start-up and shut-down */

void drive_setup_context(void)
{
    // Existing slots are skipped, so a repeated call keeps their state. New records are zeroed,
    // which also leaves gcr null until init_mechanics creates the surface.
    for (unsigned int dnr = 0; dnr < DRIVE_NUM; dnr++) {
        if (drive_context[dnr] != nullptr) {
            continue; /* the slots live for the whole run */
        }
        drive_context_t *drv = static_cast<drive_context_t *>(lib_calloc(1, sizeof(drive_context_t)));
        drv->mynumber = (int)dnr;
        drive_context[dnr] = drv;
        drv->drive = static_cast<drive_t *>(lib_calloc(1, sizeof(drive_t)));
        drv->clk_ptr = &drive_clk[dnr];
        drv->drive->mynumber = dnr;
        drv->drive->clk = &drive_clk[dnr];
        drv->drive->log = LOG_DISCARD;
        drivecpu_setup_context(drv);
        machine_drive_setup_context(drv);
    }
}

// Makes the next drive_update_ui_status redraw the running drives: -1 matches no real half track
// or LED state. The mask has one bit for each enabled slot, so slots 0 and 2 give 1 | 4 = 5.
// Callers must set or clear enable before they come here.
static void mark_status_stale(void)
{
    int mask = 0;
    for (unsigned int i = 0; i < DRIVE_NUM; i++) {
        if (drive_context[i] != nullptr && drive_context[i]->drive->enable) {
            drive_context[i]->drive->old_half_track = -1;
            drive_context[i]->drive->old_led_status = -1;
            mask |= 1 << i;
        }
    }
    ui_enable_drive_status(mask, drive_led_color);
}

/* A slot's disk mechanics at power-on: surface, head on track 18, rotation
   at rest.  Plain state, set whether or not a DOS ROM lets the slot run. */
static void init_mechanics(drive_t *drive, unsigned int dnr)
{
    // An existing surface is kept, so a second drive_init after a failed ROM load does not
    // allocate another. It has to exist before GCR_track_start_ptr is pointed into its data below.
    if (drive->gcr == nullptr) {
        drive->gcr = gcr_create_image();
    }
    drive->GCR_write_value = 0x55;
    drive->clock_frequency = 1;
    drive->byte_ready_level = 1;
    drive->byte_ready_edge = 1;
    drive->GCR_dirty_track = 0;
    drive->GCR_current_track_size = 0;
    drive->attach_clk = (CLOCK)0;
    drive->detach_clk = (CLOCK)0;
    drive->attach_detach_clk = (CLOCK)0;
    drive->old_led_status = 0;
    drive->old_half_track = 0;
    drive->side = 0;
    drive->GCR_image_loaded = 0;
    drive->read_only = 0;
    drive->GCR_track_start_ptr = drive->gcr->data;
    drive->led_last_change_clk = *drive->clk;
    drive->led_last_uiupdate_clk = *drive->clk;
    drive->led_active_ticks = 0;
    rotation_reset(drive);
    drive_image_init_track_size_d64(drive);
    // Head positions count in half tracks: 36 / 2 is track 18.
    drive_set_half_track(36, drive);
    drive_led_color[dnr] = 0;
}

// Runs once with success; later calls return 0 at once. If the ROM images fail to load it returns
// -1 with rom_loaded still 0, so it can be called again.
int drive_init(void)
{
    if (rom_loaded) {
        return 0;
    }
    driverom_init();
    drive_image_init();
    layer_log();
    for (unsigned int dnr = 0; dnr < DRIVE_NUM; dnr++) {
        drive_t *drive = drive_context[dnr]->drive;
        char *name = lib_msprintf("Drive %i", (int)dnr + 8);
        drive->log = log_open(name);
        lib_free(name);
        drive_clk[dnr] = 0;
        drive->mynumber = dnr;
        drive->clk = &drive_clk[dnr];
    }

    if (driverom_load_images() < 0) {
        /* The settings keep the chosen types for a later run with the ROMs. */
        set_no_drive(drive_context[0], 0, true);
        set_no_drive(drive_context[1], 1, true);
        /* No slot runs, but a snapshot still records their mechanics. */
        for (unsigned int dnr = 0; dnr < DRIVE_NUM; dnr++) {
            init_mechanics(drive_context[dnr]->drive, dnr);
            rotation_init(0, dnr);
        }
        return -1;
    }
    log_message(drive_log, "Finished loading ROM images.");
    // Set before the slots are handled, because drive_enable at the end of this function refuses
    // to work without it.
    rom_loaded = 1;
    drive_overflow_init();

    for (unsigned int dnr = 0; dnr < DRIVE_NUM; dnr++) {
        drive_context_t *drv = drive_context[dnr];
        drive_t *drive = drv->drive;
        drive->drive_ram_expand2 = nullptr;
        drive->drive_ram_expand4 = nullptr;
        drive->drive_ram_expand6 = nullptr;
        drive->drive_ram_expand8 = nullptr;
        drive->drive_ram_expanda = nullptr;
        machine_drive_port_default(drv);
        // The type was set before the ROMs could be checked, so it is judged again here. A missing
        // ROM empties the slot for this run; any other refusal also writes "no drive" into the
        // setting.
        if (!drive_check_type(drive->type, dnr)) {
            if (machine_drive_rom_check_loaded(drive->type) < 0) {
                log_warning(drive_log, "Unit %u: DOS ROM `%s' of the %u not found; the virtual drive serves the unit.",
                            dnr + 8, rom_name(drive->type), drive->type);
                sysfile_log_search(drive_log, rom_name(drive->type), false);
                /* For this run only: the setting keeps the chosen type. */
                set_no_drive(drv, dnr, true);
            } else {
                resources_set_int_sprintf("Drive%iType", DRIVE_TYPE_NONE, (int)dnr + 8);
            }
        }
        // Comes after the check above, so the ROM is set up for the type the slot ends up with.
        machine_drive_rom_setup_image(dnr);
    }

    for (unsigned int dnr = 0; dnr < DRIVE_NUM; dnr++) {
        init_mechanics(drive_context[dnr]->drive, dnr);
    }

    for (unsigned int dnr = 0; dnr < DRIVE_NUM; dnr++) {
        drive_context_t *drv = drive_context[dnr];
        drive_t *drive = drv->drive;
        driverom_initialize_traps(drive);
        drivesync_clock_frequency(drive->type, drive);
        rotation_init(drive->clock_frequency == 2 ? 1 : 0, dnr);
        drivecpu_init(drv, (int)drive->type);
        drivesync_factor(drv);
        // A setter that ran before the ROMs were loaded could set enable but not wake the drive,
        // since enable_slot returned -1. The wake-up is made good here, once clock frequency,
        // rotation and processor are set up.
        if (drive->enable) {
            drive_enable(drv);
        }
    }
    return 0;
}

void drive_reset(void)
{
    for (unsigned int dnr = 0; dnr < DRIVE_NUM; dnr++) {
        drive_context_t *drv = drive_context[dnr];
        if (drv == nullptr) {
            continue;
        }
        drivecpu_reset(drv);
        // Read after drivecpu_reset, so the LED timing starts from the clock value the reset
        // leaves behind.
        drv->drive->led_last_change_clk = *drv->clk_ptr;
        drv->drive->led_last_uiupdate_clk = *drv->clk_ptr;
        drv->drive->led_active_ticks = 0;
    }
}

// Works in two passes: all processors are shut down and the disk surfaces destroyed before any
// slot record is freed. The pointers are then cleared, so a second call finds nothing to do.
void drive_shutdown(void)
{
    for (unsigned int dnr = 0; dnr < DRIVE_NUM; dnr++) {
        drive_context_t *drv = drive_context[dnr];
        if (drv == nullptr) {
            continue;
        }
        drivecpu_shutdown(drv);
        if (drv->drive->gcr != nullptr) {
            gcr_destroy_image(drv->drive->gcr);
        }
    }
    for (unsigned int dnr = 0; dnr < DRIVE_NUM; dnr++) {
        if (drive_context[dnr] != nullptr) {
            lib_free(drive_context[dnr]->drive);
            lib_free(drive_context[dnr]);
            drive_context[dnr] = nullptr;
        }
    }
}

/* ------------------------------------------------------------------------ */
/* Slot operations */

/* unit_disk: the drive is switched on or changes type, so the disk in the
   unit goes into it even when it refused it or never saw it while it was
   off or of another type. A disk this type takes no more comes out. */
static int enable_slot(drive_context_t *drv, bool unit_disk)
{
    drive_t *drive = drv->drive;
    // The callers set drive->enable themselves. Without ROMs this returns -1; with true emulation
    // off or no drive in the slot it returns 0 and leaves the processor asleep.
    if (!rom_loaded) {
        return -1;
    }
    if (!drive_true_emulation || drive->type == DRIVE_TYPE_NONE) {
        return 0;
    }
    unsigned int unit = drive->mynumber + 8;
    disk_image_t *image = drive->image;
    // The true drive's own image comes first. When it has none and unit_disk is set, the disk held
    // by the unit's virtual drive is offered to it.
    if (image == nullptr && unit_disk) {
        vdrive_t *vdrive = file_system_get_vdrive(unit);
        image = vdrive != nullptr ? vdrive->image : nullptr;
    }
    // A refusal alone is not enough for a detach: the disk is taken out only if the drive still
    // holds this very image. A disk from the virtual drive that was refused stays where it was.
    if (image != nullptr && drive_image_attach(image, unit) < 0 && drive->image == image) {
        drive_image_detach(image, unit);
    }
    drivecpu_wake_up(drv);
    drive_set_active_led_color(drive->type, drive->mynumber);
    mark_status_stale();
    return 0;
}

int drive_enable(drive_context_t *drv)
{
    return enable_slot(drv, false);
}

void drive_disable(drive_context_t *drv)
{
    drive_t *drive = drv->drive;
    // Cleared first, so that mark_status_stale at the end leaves this slot out of the status mask.
    // The type stays, and switching emulation back on can use it again.
    drive->enable = 0;
    if (rom_loaded) {
        machine_drive_port_default(drv);
        // Track data changed by the drive goes back to the image before the slot stops.
        // set_drive_true_emulation counts on this when it rereads the BAM right afterwards.
        drive_gcr_data_writeback(drive);
    }
    mark_status_stale();
}

int drive_set_disk_drive_type(unsigned int type, drive_context_t *drv)
{
    drive_t *drive = drv->drive;
    // Checked before anything is touched, so a failure leaves the slot as it was.
    if (machine_drive_rom_check_loaded(type) < 0) {
        return -1;
    }
    // With the motor running and byte-ready on, the disk is turned up to the present moment before
    // the clock frequency changes. Otherwise the time already passed would be reckoned with the
    // new drive's frequency.
    if (drive->byte_ready_active == (BRA_BYTE_READY | BRA_MOTOR_ON)) {
        rotation_rotate_disk(drive);
    }
    drivesync_clock_frequency(type, drive);
    rotation_init(0, drive->mynumber);
    drive->side = 0;
    drive->type = type;
    machine_drive_rom_setup_image(drive->mynumber);
    drivesync_factor(drv);
    drive_set_active_led_color(type, drive->mynumber);
    drivecpu_init(drv, (int)type);
    return 0;
}

void drive_update_ui_status(void)
{
    if (console_mode) {
        return;
    }
    for (unsigned int dnr = 0; dnr < DRIVE_NUM; dnr++) {
        drive_t *drive = drive_context[dnr]->drive;
        // Beside an enabled dual drive in slot 0, slot 1 is shown although its own enable flag is
        // 0.
        bool shown = drive->enable
                     || (dnr == 1 && drive_context[0]->drive->enable
                         && drive_check_dual(drive_context[0]->drive->type));
        if (!shown) {
            continue;
        }
        int led = (drive->idling_method == DRIVE_IDLE_SKIP_CYCLES) ? 0 : drive->led_status;
        CLOCK now = *drive->clk;
        if (drive->led_status) {
            // A lit LED adds the time since its last change. Moving led_last_change_clk to now
            // keeps that span from being counted twice.
            drive->led_active_ticks += now - drive->led_last_change_clk;
        }
        drive->led_last_change_clk = now;
        CLOCK interval = now - drive->led_last_uiupdate_clk;
        drive->led_last_uiupdate_clk = now;
        // If the drive clock has not moved there is nothing to divide by; the ticks gathered so
        // far are kept for the next call.
        if (interval != 0) {
            // Brightness in thousandths of the interval: 5000 lit ticks out of 20000 give 5000 *
            // 1000 / 20000 = 250. The product is formed in unsigned long long so that a long
            // interval does not overflow it, and the result is capped at 1000.
            unsigned int pwm = (unsigned int)((unsigned long long)drive->led_active_ticks * 1000 / interval);
            if (pwm > 1000) {
                pwm = 1000;
            }
            drive->led_active_ticks = 0;
            if (pwm != drive->led_last_pwm || led != drive->old_led_status) {
                drive->led_last_pwm = pwm;
                drive->old_led_status = led;
                // Called only when something changed. The first LED gets the measured brightness;
                // the second, bit 1 of led, is either full on or off.
                ui_display_drive_led((int)drive->mynumber, pwm, (led & 2) ? 1000 : 0);
            }
        }
        if (drive->current_half_track != drive->old_half_track) {
            drive->old_half_track = drive->current_half_track;
            bool dual = drive_context[0]->drive->enable && drive_check_dual(drive_context[0]->drive->type);
            ui_display_drive_track(dnr, (dual && dnr < 2) ? 0 : 8, (unsigned int)drive->current_half_track);
        }
    }
}

// The display is refreshed before the processors run, so it shows the state they had reached
// earlier. Drives that idle by skipping cycles are not run here.
void drive_vsync_hook(void)
{
    drive_update_ui_status();
    for (unsigned int dnr = 0; dnr < DRIVE_NUM; dnr++) {
        drive_context_t *drv = drive_context[dnr];
        if (drv->drive->enable && drv->drive->idling_method != DRIVE_IDLE_SKIP_CYCLES) {
            drivecpu_execute(drv, maincpu_clk);
        }
    }
    machine_drive_vsync_hook();
}

// Puts the drive in the state it would have after reading a sector itself: head on the track and
// the 256 bytes of buffer in drive RAM at 0x0400. Only the serial GCR types get the RAM copy.
void drive_set_last_read(unsigned int track, unsigned int sector, BYTE *buffer,
                         drive_context_t *drv)
{
    (void)sector;
    drive_t *drive = drv->drive;
    // Must come before the head moves, while the changed data still belongs to the current track.
    // Track 18 then becomes half track 36.
    drive_gcr_data_writeback(drive);
    drive_set_half_track((int)track * 2, drive);
    if (serial_gcr_type(drive->type)) {
        memcpy(&drv->cpud->drive_ram[0x0400], buffer, 256);
    }
}

// Fills in the zero-page bytes where the serial GCR drives' DOS keeps disk ID, track and sector.
// Two bytes are read from id and stored twice, at 0x12 and 0x16; the track also goes to two
// places.
void drive_set_disk_memory(BYTE *id, unsigned int track, unsigned int sector,
                           drive_context_t *drv)
{
    if (!serial_gcr_type(drv->drive->type)) {
        return;
    }
    BYTE *ram = drv->cpud->drive_ram;
    ram[0x12] = id[0];
    ram[0x13] = id[1];
    ram[0x16] = id[0];
    ram[0x17] = id[1];
    ram[0x18] = (BYTE)track;
    ram[0x22] = (BYTE)track;
    ram[0x19] = (BYTE)sector;
}

/* ------------------------------------------------------------------------ */
/* Settings */

static int set_drive_true_emulation(int val, void *param)
{
    (void)param;
    drive_true_emulation = val ? 1 : 0;
    machine_bus_status_truedrive_set((unsigned int)drive_true_emulation);
    iecbus_status_set(IECBUS_STATUS_TRUEDRIVE, 0, (unsigned int)drive_true_emulation);
    if (drive_true_emulation) {
        // All slots get their enable flag and a fresh clock before any of them is woken, so the
        // first status mask built in enable_slot already covers every running drive.
        for (unsigned int dnr = 0; dnr < DRIVE_NUM; dnr++) {
            drive_context_t *drv = drive_context[dnr];
            if (drv->drive->type != DRIVE_TYPE_NONE) {
                drv->drive->enable = 1;
                drivecpu_reset_clk(drv);
            }
        }
        for (unsigned int dnr = 0; dnr < DRIVE_NUM; dnr++) {
            enable_slot(drive_context[dnr], true);
        }
    } else {
        for (unsigned int dnr = 0; dnr < DRIVE_NUM; dnr++) {
            drive_context_t *drv = drive_context[dnr];
            drive_disable(drv);
            if (drv->drive->image != nullptr) {
                // The virtual drive takes over the disk from here, and its copy of the BAM may be
                // older than what the true drive wrote.
                vdrive_bam_reread_bam(dnr + 8);
            }
        }
    }
    return 0;
}

/* The slot runs no drive; keep_setting leaves "Drive%iType" at the type
   the user chose. */
static void set_no_drive(drive_context_t *drv, unsigned int dnr, bool keep_setting)
{
    if (!keep_setting) {
        drive_type_values[dnr] = DRIVE_TYPE_NONE;
    }
    drv->drive->type = DRIVE_TYPE_NONE;
    drive_disable(drv);
    bus_status_drivetype[dnr] = 0;
    machine_bus_status_drivetype_set(dnr + 8, 0);
}

static int set_drive_type(int val, void *param)
{
    // The slot number travels inside the param pointer, as the registration in
    // drive_type_resources_init puts it there.
    unsigned int dnr = (unsigned int)(size_t)param;
    if (dnr >= DRIVE_NUM) {
        return -1;
    }
    drive_context_t *drv = drive_context[dnr];
    drive_t *drive = drv->drive;
    unsigned int type = (unsigned int)val;

    // A negative val becomes a huge unsigned number and is refused here too.
    if (!type_known(type)) {
        return -1;
    }
    // A type whose bus is absent is replaced, not refused: a 2031 asked for with only the serial
    // bus becomes a 1541. This runs before the type_built test, so a 1551 is replaced when its bus
    // is absent and refused when the bus is there.
    if (!drive_check_bus(type, dnr, machine_bus_map())) {
        if (machine_bus_map() & 1) {
            type = DRIVE_TYPE_1541;
        } else if (machine_bus_map() & 2) {
            type = DRIVE_TYPE_2031;
        } else {
            type = DRIVE_TYPE_NONE;
        }
    }
    if (!type_built(type)) {
        log_error(layer_log(), "Unit %u: drive type %u is not emulated.", dnr + 8, type);
        return -1;
    }
    if (!slot_takes(type, dnr)) {
        log_error(layer_log(), "Unit %u: the IEEE-488 drives sit in units 8 and 9 only.", dnr + 8);
        return -1;
    }
    if (rom_loaded && machine_drive_rom_check_loaded(type) < 0) {
        log_error(layer_log(), "Unit %u: DOS ROM `%s' of the %u not found; the drive type stays %u.",
                  dnr + 8, rom_name(type), type, drive->type);
        return -1;
    }
    if (dnr == 0 && drive_check_dual(type)) {
        log_message(drive->log, "Dual disk drive disables second emulated drive");
        set_no_drive(drive_context[1], 1, false);
    }
    // With a dual drive running in slot 0, the request ends with no drive in this slot and in its
    // setting, and still returns 0.
    if (dnr > 0 && drive_context[0]->drive->enable && drive_check_dual(drive_context[0]->drive->type)) {
        log_message(drive->log, "Dual disk drive disables second emulated drive");
        set_no_drive(drv, dnr, false);
        return 0;
    }
    if (type == DRIVE_TYPE_NONE) {
        set_no_drive(drv, dnr, false);
        return 0;
    }
    if (type != drive->type) {
        bool ieee_old = type == DRIVE_TYPE_8050 || type == DRIVE_TYPE_8250 || type == DRIVE_TYPE_1001;
        // Half track 76 is track 38, and 36 is track 18. Before drive_init there may be no disk
        // surface, so the position is only noted then.
        drive->current_half_track = ieee_old ? 76 : 36;
        if (drive->gcr != nullptr) {
            drive_set_half_track(drive->current_half_track, drive);
        }
    }
    // Has to be stored before enable_slot, which reads it to decide whether there is a drive to
    // wake and what disk to attach.
    drive->type = type;
    drive_type_values[dnr] = (int)type;
    /* Told to the bus whether or not emulation is on yet: the bus counts it
       only together with the true-drive flag. */
    bus_status_drivetype[dnr] = (unsigned int)drive_check_bus(type, dnr, 1);
    machine_bus_status_drivetype_set(dnr + 8, bus_status_drivetype[dnr]);
    if (drive_true_emulation) {
        drive->enable = 1;
        enable_slot(drv, true);
    }
    if (rom_loaded) {
        drive_set_disk_drive_type(type, drv);
        driverom_initialize_traps(drive);
        machine_drive_idling_method(dnr);
    }
    return 0;
}

// Brings the running types back in line with the settings after the set of available ROMs has
// changed. A setting of 1571 over an empty slot starts the drive once its ROM is found; a ROM that
// is gone empties the slot but keeps the setting. Slots that already match are left running.
void drive_types_from_settings(void)
{
    if (!rom_loaded) {
        return;
    }
    for (unsigned int dnr = 0; dnr < DRIVE_NUM; dnr++) {
        drive_context_t *drv = drive_context[dnr];
        unsigned int type = (unsigned int)drive_type_values[dnr];
        bool runs = type != DRIVE_TYPE_NONE && machine_drive_rom_check_loaded(type) >= 0;
        if (drv->drive->type == (runs ? type : DRIVE_TYPE_NONE)) {
            continue;
        }
        if (runs) {
            set_drive_type((int)type, (void *)(size_t)dnr);
        } else {
            set_no_drive(drv, dnr, true);
        }
    }
}

static int set_drive_extend_image_policy(int val, void *param)
{
    unsigned int dnr = (unsigned int)(size_t)param;
    if (val < 0 || val > 2) {
        return -1;
    }
    drive_context[dnr]->drive->extend_image_policy = val;
    drive_extend_values[dnr] = val;
    return 0;
}

int drive_resources_init(void)
{
    for (unsigned int dnr = 0; dnr < DRIVE_NUM; dnr++) {
        char *name = lib_msprintf("Drive%iExtendImagePolicy", (int)dnr + 8);
        resource_int_t row[] = {
            { name, DRIVE_EXTEND_NEVER, RES_EVENT_SAME, nullptr, &drive_extend_values[dnr],
              set_drive_extend_image_policy, (void *)(size_t)dnr },
            RESOURCE_INT_LIST_END
        };
        int rc = resources_register_int(row);
        lib_free(name);
        if (rc < 0) {
            return -1;
        }
    }
    if (machine_drive_resources_init() < 0) {
        return -1;
    }
    /* On by default; units without a usable drive are served by the serial traps. */
    static const resource_int_t tde[] = {
        { "DriveTrueEmulation", 1, RES_EVENT_STRICT, (resource_value_t)1, &drive_true_emulation,
          set_drive_true_emulation, nullptr },
        RESOURCE_INT_LIST_END
    };
    return resources_register_int(tde);
}

// Only unit 8 starts with a drive, a 1541; the other units default to none.
int drive_type_resources_init(void)
{
    for (unsigned int dnr = 0; dnr < DRIVE_NUM; dnr++) {
        char *name = lib_msprintf("Drive%iType", (int)dnr + 8);
        resource_int_t row[] = {
            { name, dnr == 0 ? DRIVE_TYPE_1541 : DRIVE_TYPE_NONE, RES_EVENT_SAME, nullptr,
              &drive_type_values[dnr], set_drive_type, (void *)(size_t)dnr },
            RESOURCE_INT_LIST_END
        };
        int rc = resources_register_int(row);
        lib_free(name);
        if (rc < 0) {
            return -1;
        }
    }
    return 0;
}

void drive_resources_shutdown(void)
{
    machine_drive_resources_shutdown();
}

// Each unit gets a pair of options that write its settings: -drive8type sets Drive8Type and
// -drive8extend sets Drive8ExtendImagePolicy, with one argument each. -truedrive and +truedrive
// take none and set DriveTrueEmulation to 1 or 0.
int drive_cmdline_options_init(void)
{
    for (unsigned int dnr = 0; dnr < DRIVE_NUM; dnr++) {
        char *opt_type = lib_msprintf("-drive%itype", (int)dnr + 8);
        char *res_type = lib_msprintf("Drive%iType", (int)dnr + 8);
        char *opt_ext = lib_msprintf("-drive%iextend", (int)dnr + 8);
        char *res_ext = lib_msprintf("Drive%iExtendImagePolicy", (int)dnr + 8);
        cmdline_option_t rows[] = {
            { opt_type, SET_RESOURCE, 1, nullptr, nullptr, res_type, nullptr, 0, 0, 0, 0,
              "<type>", "Set drive type (0: no drive)" },
            { opt_ext, SET_RESOURCE, 1, nullptr, nullptr, res_ext, nullptr, 0, 0, 0, 0,
              "<method>", "Set drive 40 track extension policy (0: never, 1: ask, 2: on access)" },
            CMDLINE_LIST_END
        };
        int rc = cmdline_register_options(rows);
        lib_free(opt_type);
        lib_free(res_type);
        lib_free(opt_ext);
        lib_free(res_ext);
        if (rc < 0) {
            return -1;
        }
    }
    if (machine_drive_cmdline_options_init() < 0) {
        return -1;
    }
    static const cmdline_option_t tde[] = {
        { "-truedrive", SET_RESOURCE, 0, nullptr, nullptr, "DriveTrueEmulation", (resource_value_t)1,
          0, 0, 0, 0, nullptr, "Enable hardware-level emulation of disk drives" },
        { "+truedrive", SET_RESOURCE, 0, nullptr, nullptr, "DriveTrueEmulation", (resource_value_t)0,
          0, 0, 0, 0, nullptr, "Disable hardware-level emulation of disk drives" },
        CMDLINE_LIST_END
    };
    return cmdline_register_options(tde);
}
