/*
 * drive-snapshot.cc - the true drives in a machine snapshot: the mechanics
 * of units 8 and 9 ("DRIVE"), each slot's CPU and RAM ("DRIVECPU%d"), its
 * chips, and when asked the disks ("GCRIMAGE%i", "IMAGE%i", "NOIMAGE%i")
 * and the DOS ROMs ("DRIVEROM%i"). Units 10 and 11 stay virtual drives,
 * and so does a unit whose slot runs no drive (no type, or no DOS ROM for
 * it): its disk is named by the virtual drive's marker, never saved.
 *
 * Input is checked before anything is changed: a module with values no
 * drive can hold is refused.
 */
#include "drive/drive-snapshot.h"

#include <cstdio>
#include <cstring>

#include "arch/unix/archdep.h"
#include "attach.h"
#include "diskimage/diskimage.h"
#include "drive/drive-glue.h"
#include "drive/drive.h"
#include "drive/driverom.h"
#include "drive/gcr.h"
#include "drive/iec/wd1770.h"
#include "drive/rotation.h"
#include "drivecpu.h"
#include "iecbus/iecbus.h"
#include "interrupt.h"
#include "lib.h"
#include "log.h"
#include "resources.h"
#include "serial/serial.h"
#include "snapshot.h"
#include "vdrive/vdrive.h"
#include "zfile.h"

namespace {

// Saves the drives as a series of snapshot modules and rebuilds them from those modules. Fields
// have no names in a module, so each reader must take them in the exact order and width its writer
// used. On reading, the mechanics go into slot_state structs and are checked before any drive
// changes. Then the types are applied, the slots are switched on or off, and CPU, chips, disks and
// ROMs follow, each relying on the type and enable flag set before it. Rotation, head offset and
// clocks are stored again after the steps that could disturb them.
constexpr BYTE DRIVE_MAJOR = 1;
constexpr BYTE DRIVE_MINOR = 1;
constexpr BYTE CPU_MAJOR = 1;
constexpr BYTE CPU_MINOR = 1;
constexpr BYTE IMAGE_MAJOR = 1;
constexpr BYTE IMAGE_MINOR = 0;
// Slots 0 and 1 stand for units 8 and 9, so dnr + 8 is the unit number throughout.
constexpr unsigned int SNAP_SLOTS = 2;

drive_t *slot(unsigned int dnr)
{
    return drive_context[dnr]->drive;
}

/* Another major version refuses the module; a newer minor one is only
   logged. */
int check_version(BYTE major, BYTE minor)
{
    // Also used for the disk and ROM modules, which are thus compared with the DRIVE numbers. The
    // CPU module makes its own check.
    if (snapshot_module_check_major(major, minor, DRIVE_MAJOR, DRIVE_MINOR) < 0) {
        return -1;
    }
    if (minor > DRIVE_MINOR) {
        log_error(LOG_PLAIN, "Snapshot module version (%d.%d) newer than %d.%d.", major, minor, DRIVE_MAJOR,
                  DRIVE_MINOR);
    }
    return 0;
}

int fail(snapshot_module_t *m)
{
    // Closes the module and gives -1 in one step, so that error paths can return the result
    // directly and leave no module open.
    if (m != nullptr) {
        snapshot_module_close(m);
    }
    return -1;
}

bool is_1571_family(unsigned int t)
{
    return t == DRIVE_TYPE_1570 || t == DRIVE_TYPE_1571 || t == DRIVE_TYPE_1571CR;
}

// The CPU module holds no length for the RAM, so writer and reader both take it from here. The
// drive's type must therefore be restored before its CPU module is read. An unknown type has no
// RAM saved.
unsigned int ram_size(unsigned int t)
{
    switch (t) {
        case DRIVE_TYPE_1541: case DRIVE_TYPE_1541II: case DRIVE_TYPE_1551: case DRIVE_TYPE_1570:
        case DRIVE_TYPE_1571: case DRIVE_TYPE_1571CR: case DRIVE_TYPE_2031:
            return 0x800;
        case DRIVE_TYPE_1581:
            return 0x2000;
        case DRIVE_TYPE_1001: case DRIVE_TYPE_2040: case DRIVE_TYPE_3040: case DRIVE_TYPE_4040:
        case DRIVE_TYPE_8050: case DRIVE_TYPE_8250:
            return 0x1100;
        default:
            return 0;
    }
}

/* Start of the saved ROM window (offset into the $8000 window) and its size. */
bool rom_range(unsigned int t, unsigned int *offset, unsigned int *size)
{
    // Each window ends at the top of the 32 KB area: 0x6000 + 0x2000 and 0x5000 + 0x3000 both give
    // 0x8000. On false the two results are not set, so callers must test the return value first.
    switch (t) {
        case DRIVE_TYPE_1001: case DRIVE_TYPE_1541: case DRIVE_TYPE_1541II: case DRIVE_TYPE_2031:
        case DRIVE_TYPE_8050: case DRIVE_TYPE_8250:
            *offset = 0x4000;
            *size = 0x4000;
            return true;
        case DRIVE_TYPE_1570: case DRIVE_TYPE_1571: case DRIVE_TYPE_1571CR: case DRIVE_TYPE_1581:
            *offset = 0;
            *size = 0x8000;
            return true;
        case DRIVE_TYPE_2040:
            *offset = 0x6000;
            *size = 0x2000;
            return true;
        case DRIVE_TYPE_3040: case DRIVE_TYPE_4040:
            *offset = 0x5000;
            *size = 0x3000;
            return true;
        default:
            return false;
    }
}

bool slot_type_ok(unsigned int dnr, unsigned int t)
{
    switch (t) {
        case DRIVE_TYPE_NONE: case DRIVE_TYPE_1001: case DRIVE_TYPE_1541: case DRIVE_TYPE_1541II:
        case DRIVE_TYPE_1551: case DRIVE_TYPE_1570: case DRIVE_TYPE_1571: case DRIVE_TYPE_1581:
        case DRIVE_TYPE_2031:
            return true;
        case DRIVE_TYPE_1571CR: case DRIVE_TYPE_2040: case DRIVE_TYPE_3040: case DRIVE_TYPE_4040:
            // These types are accepted in slot 0 only.
            return dnr == 0;
        case DRIVE_TYPE_8050: case DRIVE_TYPE_8250:
            return true; /* slot 1 is then disabled: the dual drive serves unit 9 */
        default:
            return false;
    }
}

int max_half_track(unsigned int t)
{
    // 84 half tracks are 42 tracks on one side; 140 are two sides of 35 tracks.
    return is_1571_family(t) ? 140 : 84;
}

/* The unit's disk is a true drive's: the slot runs, or for unit 9 the dual
   drive of slot 0 does. Otherwise the virtual drive serves the unit. */
bool true_drive_unit(unsigned int dnr)
{
    if (!drive_true_emulation) {
        return false;
    }
    // Depends on the enable flags, so while a snapshot is read it gives the right answer only
    // after the slots have been switched on or off.
    return slot(dnr)->enable || (dnr == 1 && slot(0)->enable && drive_check_dual(slot(0)->type));
}

/* ------------------------------------------------------------------------ */
/* "DRIVE" */

struct slot_state {
    // Holding area for one slot's values between reading and applying. The last three fields come
    // from later parts of the module, behind the main records of both slots.
    DWORD accum, attach_clk, bits_moved, detach_clk, head_offset, rotation_last_clk, rotation_index, type;
    BYTE byte_ready_level, clock_frequency, id1, id2, extend, finish_byte, gcr_read, gcr_write_value;
    BYTE idling_method, last_mode, parallel_cable, read_only;
    WORD half_track;
    DWORD attach_detach_clk;
    BYTE byte_ready_edge, byte_ready_active;
};

int write_drive_module(snapshot_t *s)
{
    DWORD index[DRIVE_NUM];
    // The table has an entry for each of the DRIVE_NUM drives, but only those of the two saved
    // slots are written.
    rotation_table_get(index);
    snapshot_module_t *m = snapshot_module_create(s, "DRIVE", DRIVE_MAJOR, DRIVE_MINOR);
    if (m == nullptr) {
        return -1;
    }
    int standard = 0;
    resources_get_int("MachineVideoStandard", &standard);
    bool ok = snapshot_module_write_dword(m, (DWORD)standard) >= 0;
    // The loop condition and the && chain stop at the first failed write. The order of the lines
    // is the format of the module, and read_slot_state must match it.
    for (unsigned int dnr = 0; dnr < SNAP_SLOTS && ok; dnr++) {
        drive_t *d = slot(dnr);
        ok = snapshot_module_write_dword(m, d->snap_accum) >= 0
             && snapshot_module_write_dword(m, d->attach_clk) >= 0
             && snapshot_module_write_dword(m, d->snap_bits_moved) >= 0
             && snapshot_module_write_byte(m, (BYTE)d->byte_ready_level) >= 0
             && snapshot_module_write_byte(m, (BYTE)d->clock_frequency) >= 0
             && snapshot_module_write_word(m, (WORD)d->current_half_track) >= 0
             && snapshot_module_write_dword(m, d->detach_clk) >= 0
             && snapshot_module_write_byte(m, d->diskID1) >= 0
             && snapshot_module_write_byte(m, d->diskID2) >= 0
             && snapshot_module_write_byte(m, (BYTE)d->extend_image_policy) >= 0
             && snapshot_module_write_byte(m, (BYTE)d->snap_finish_byte) >= 0
             && snapshot_module_write_dword(m, d->GCR_head_offset) >= 0
             && snapshot_module_write_byte(m, d->GCR_read) >= 0
             && snapshot_module_write_byte(m, d->GCR_write_value) >= 0
             && snapshot_module_write_byte(m, (BYTE)d->idling_method) >= 0
             && snapshot_module_write_byte(m, (BYTE)d->snap_last_mode) >= 0
             && snapshot_module_write_byte(m, (BYTE)d->parallel_cable) >= 0
             && snapshot_module_write_byte(m, (BYTE)d->read_only) >= 0
             && snapshot_module_write_dword(m, d->snap_rotation_last_clk) >= 0
             && snapshot_module_write_dword(m, index[dnr]) >= 0
             && snapshot_module_write_dword(m, d->type) >= 0;
    }
    // These values stand behind the records of both slots, first slot 0 and then slot 1, not
    // inside each record.
    for (unsigned int dnr = 0; dnr < SNAP_SLOTS && ok; dnr++) {
        ok = snapshot_module_write_dword(m, slot(dnr)->attach_detach_clk) >= 0;
    }
    for (unsigned int dnr = 0; dnr < SNAP_SLOTS && ok; dnr++) {
        ok = snapshot_module_write_byte(m, (BYTE)slot(dnr)->byte_ready_edge) >= 0
             && snapshot_module_write_byte(m, (BYTE)slot(dnr)->byte_ready_active) >= 0;
    }
    /* Mid-transfer the kernal's byte traps follow the unit last addressed. */
    BYTE device = 0, secondary = 0;
    serial_trap_addressed_get(&device, &secondary);
    ok = ok && snapshot_module_write_byte(m, device) >= 0 && snapshot_module_write_byte(m, secondary) >= 0;
    if (!ok) {
        return fail(m);
    }
    return snapshot_module_close(m) < 0 ? -1 : 0;
}

bool read_slot_state(snapshot_module_t *m, slot_state *st)
{
    // Mirrors the chain in write_drive_module field by field. A field moved or resized on one side
    // alone would shift all that follow.
    return snapshot_module_read_dword(m, &st->accum) >= 0 && snapshot_module_read_dword(m, &st->attach_clk) >= 0
           && snapshot_module_read_dword(m, &st->bits_moved) >= 0
           && snapshot_module_read_byte(m, &st->byte_ready_level) >= 0
           && snapshot_module_read_byte(m, &st->clock_frequency) >= 0
           && snapshot_module_read_word(m, &st->half_track) >= 0
           && snapshot_module_read_dword(m, &st->detach_clk) >= 0 && snapshot_module_read_byte(m, &st->id1) >= 0
           && snapshot_module_read_byte(m, &st->id2) >= 0 && snapshot_module_read_byte(m, &st->extend) >= 0
           && snapshot_module_read_byte(m, &st->finish_byte) >= 0
           && snapshot_module_read_dword(m, &st->head_offset) >= 0
           && snapshot_module_read_byte(m, &st->gcr_read) >= 0
           && snapshot_module_read_byte(m, &st->gcr_write_value) >= 0
           && snapshot_module_read_byte(m, &st->idling_method) >= 0
           && snapshot_module_read_byte(m, &st->last_mode) >= 0
           && snapshot_module_read_byte(m, &st->parallel_cable) >= 0
           && snapshot_module_read_byte(m, &st->read_only) >= 0
           && snapshot_module_read_dword(m, &st->rotation_last_clk) >= 0
           && snapshot_module_read_dword(m, &st->rotation_index) >= 0
           && snapshot_module_read_dword(m, &st->type) >= 0;
}

bool slot_state_valid(unsigned int dnr, const slot_state &st)
{
    if (!slot_type_ok(dnr, st.type)) {
        return false;
    }
    // Only four steps of 4096 are valid, from 0 to 3 * 4096.
    if (st.rotation_index != 0 && st.rotation_index != 4096 && st.rotation_index != 8192
        && st.rotation_index != 12288) {
        return false;
    }
    // The lower limit of 2 matters because restore_rotation computes half_track / 2 - 1 as the
    // track index. A value of 0 or 1 would give a pointer before the start of the surface.
    if (st.half_track < 2 || st.half_track > max_half_track(st.type)) {
        return false;
    }
    if (st.idling_method > DRIVE_IDLE_TRAP_IDLE || st.extend > DRIVE_EXTEND_ACCESS) {
        return false;
    }
    // This limit is the size of a track buffer. The tighter limit, the real length of the current
    // track, can be tested only after the disk is loaded, at the end of
    // drive_snapshot_read_module.
    return st.head_offset < NUM_MAX_BYTES_TRACK && (st.clock_frequency == 1 || st.clock_frequency == 2);
}

// Leaves out the attach and detach clocks, which drive_snapshot_read_module stores after
// drive_enable.
void apply_slot_state(drive_t *d, const slot_state &st)
{
    d->snap_accum = st.accum;
    d->snap_bits_moved = st.bits_moved;
    d->byte_ready_level = st.byte_ready_level;
    d->clock_frequency = st.clock_frequency;
    d->current_half_track = st.half_track;
    d->diskID1 = st.id1;
    d->diskID2 = st.id2;
    d->extend_image_policy = st.extend;
    d->snap_finish_byte = st.finish_byte;
    d->GCR_head_offset = st.head_offset;
    d->GCR_read = st.gcr_read;
    d->GCR_write_value = st.gcr_write_value;
    d->idling_method = st.idling_method;
    d->snap_last_mode = st.last_mode;
    d->parallel_cable = st.parallel_cable;
    d->read_only = st.read_only;
    d->snap_rotation_last_clk = st.rotation_last_clk;
    d->type = st.type;
    d->byte_ready_edge = st.byte_ready_edge;
    d->byte_ready_active = st.byte_ready_active;
}

/* The head and the rotation as the module holds them, also after the chips'
   restore has rebuilt the speed tables. */
void restore_rotation(const slot_state *st)
{
    // Only two slots are saved, so the entries of units 10 and 11 are set to 0.
    DWORD index[DRIVE_NUM] = {st[0].rotation_index, st[1].rotation_index, 0, 0};
    for (unsigned int dnr = 0; dnr < SNAP_SLOTS; dnr++) {
        drive_t *d = slot(dnr);
        d->snap_bits_moved = st[dnr].bits_moved;
        d->snap_accum = st[dnr].accum;
        d->snap_finish_byte = st[dnr].finish_byte;
        d->snap_last_mode = st[dnr].last_mode;
        d->snap_rotation_last_clk = st[dnr].rotation_last_clk;
        d->current_half_track = st[dnr].half_track;
        d->GCR_head_offset = st[dnr].head_offset;
        d->clock_frequency = st[dnr].clock_frequency;
        // The pointer is not saved but derived from the half track: 36 is track 18, whose data
        // starts 17 * 7928 = 134776 bytes into the surface.
        d->GCR_track_start_ptr = d->gcr->data + (d->current_half_track / 2 - 1) * NUM_MAX_BYTES_TRACK;
        // Comes after the store to clock_frequency, so that it works with the restored value.
        drivesync_factor(drive_context[dnr]);
    }
    rotation_table_set(index);
}

void enable_slot(unsigned int dnr, const slot_state &st)
{
    drive_context_t *drv = drive_context[dnr];
    drive_t *d = drv->drive;
    // This flag decides later whether the slot's CPU and chips are read and whether
    // true_drive_unit counts it. The type must already be in place, because the calls below use
    // it.
    d->enable = 1;
    machine_drive_rom_setup_image(dnr);
    drivemem_init(drv, d->type);
    // The method goes through the resource as well as the drive's own field, so the setting agrees
    // with the drive. For slot 0 the name becomes Drive8IdleMethod.
    resources_set_int_sprintf("Drive%iIdleMethod", st.idling_method, (int)dnr + 8);
    driverom_initialize_traps(d);
    drive_set_active_led_color(d->type, dnr);
    machine_bus_status_drivetype_set(dnr + 8, 1);
}

/* ------------------------------------------------------------------------ */
/* Disks and ROMs */

int write_gcrimage(snapshot_t *s, unsigned int dnr)
{
    char name[16];
    snprintf(name, sizeof(name), "GCRIMAGE%u", dnr);
    snapshot_module_t *m = snapshot_module_create(s, name, IMAGE_MAJOR, IMAGE_MINOR);
    if (m == nullptr) {
        return -1;
    }
    gcr_t *g = slot(dnr)->gcr;
    // Copied into 32-bit values, so the width in the module does not depend on how gcr_t stores
    // its sizes.
    DWORD sizes[MAX_GCR_TRACKS];
    for (unsigned int t = 0; t < MAX_GCR_TRACKS; t++) {
        sizes[t] = g->track_size[t];
    }
    // Using sizeof here relies on data and speed_zone being arrays inside gcr_t; with pointers
    // only a few bytes would be saved.
    if (snapshot_module_write_byte_array(m, g->data, sizeof(g->data)) < 0
        || snapshot_module_write_byte_array(m, g->speed_zone, sizeof(g->speed_zone)) < 0
        || snapshot_module_write_dword_array(m, sizes, MAX_GCR_TRACKS) < 0) {
        return fail(m);
    }
    return snapshot_module_close(m) < 0 ? -1 : 0;
}

int read_gcrimage(snapshot_t *s, unsigned int dnr)
{
    char name[16];
    snprintf(name, sizeof(name), "GCRIMAGE%u", dnr);
    BYTE major = 0, minor = 0;
    snapshot_module_t *m = snapshot_module_open(s, name, &major, &minor);
    if (m == nullptr) {
        // A missing module is no error: the disk may have been saved by write_image, or the drive
        // may have been empty.
        return 0;
    }
    if (check_version(major, minor) < 0) {
        return fail(m);
    }
    gcr_t *g = slot(dnr)->gcr;
    DWORD sizes[MAX_GCR_TRACKS];
    if (snapshot_module_read_byte_array(m, g->data, sizeof(g->data)) < 0
        || snapshot_module_read_byte_array(m, g->speed_zone, sizeof(g->speed_zone)) < 0
        || snapshot_module_read_dword_array(m, sizes, MAX_GCR_TRACKS) < 0) {
        return fail(m);
    }
    for (DWORD size : sizes) {
        // A longer track would run past its 7928-byte buffer into the next one. All sizes are
        // tested before the first is stored.
        if (size > NUM_MAX_BYTES_TRACK) {
            return fail(m);
        }
    }
    for (unsigned int t = 0; t < MAX_GCR_TRACKS; t++) {
        g->track_size[t] = sizes[t];
    }
    snapshot_module_close(m);
    slot(dnr)->GCR_image_loaded = 1;
    // The surface now comes from the snapshot and not from an image file, so the drive is left
    // without one.
    slot(dnr)->image = nullptr;
    return 0;
}

int write_image(snapshot_t *s, unsigned int dnr, disk_image_t *image)
{
    char name[16];
    snprintf(name, sizeof(name), "IMAGE%u", dnr);
    snapshot_module_t *m = snapshot_module_create(s, name, IMAGE_MAJOR, IMAGE_MINOR);
    if (m == nullptr) {
        return -1;
    }
    if (snapshot_module_write_word(m, (WORD)image->type) < 0) {
        return fail(m);
    }
    BYTE buf[256];
    // The sectors follow each other without track or sector numbers. A track ends at the first
    // sector that cannot be read, and read_image finds the same borders again with
    // disk_image_check_sector.
    for (unsigned int t = 1;; t++) {
        unsigned int sec = 0;
        for (; disk_image_read_sector(image, buf, t, sec) == 0; sec++) {
            if (snapshot_module_write_byte_array(m, buf, 256) < 0) {
                return fail(m);
            }
        }
        // Not even sector 0 could be read, so the last track has been passed.
        if (sec == 0) {
            break;
        }
    }
    return snapshot_module_close(m) < 0 ? -1 : 0;
}

int read_image(snapshot_t *s, unsigned int dnr)
{
    unsigned int unit = dnr + 8;
    char name[16];
    snprintf(name, sizeof(name), "NOIMAGE%u", dnr);
    BYTE major = 0, minor = 0;
    snapshot_module_t *m = snapshot_module_open(s, name, &major, &minor);
    // The marker for an empty drive is looked for first, and when present the unit's current disk
    // is taken out.
    if (m != nullptr) {
        if (check_version(major, minor) < 0) {
            return fail(m);
        }
        snapshot_module_close(m);
        file_system_detach_disk((int)unit);
        return 0;
    }
    snprintf(name, sizeof(name), "IMAGE%u", dnr);
    m = snapshot_module_open(s, name, &major, &minor);
    if (m == nullptr) {
        // With neither module present the unit is left alone here, and read_gcrimage gets its turn
        // next.
        return 0;
    }
    if (check_version(major, minor) < 0) {
        return fail(m);
    }
    WORD type = 0;
    if (snapshot_module_read_word(m, &type) < 0) {
        return fail(m);
    }
    long size;
    switch (type) {
        // The sizes are sector counts times 256: 2083 for D80, 4166 for D82 and 3200 for D81.
        // Other types are refused.
        case DISK_TYPE_D80: size = 533248; break;
        case DISK_TYPE_D82: size = 1066496; break;
        case DISK_TYPE_D81: size = 819200; break;
        default:
            log_error(LOG_PLAIN, "Snapshot of disk image unknown (type %d)", (int)type);
            return fail(m);
    }
    char *tmp = nullptr;
    FILE *f = archdep_mkstemp_fd(&tmp, "wb");
    if (f == nullptr) {
        log_error(LOG_PLAIN, "Could not create temporary file!");
        return fail(m);
    }
    // Writing one byte at the last position gives the file its full length at once. For a D81 that
    // is position 819199.
    bool sized = fseek(f, size - 1, SEEK_SET) == 0 && fputc(0, f) != EOF;
    // The fclose stands on the left of && so that it runs even when sizing has failed. Its own
    // failure counts as well.
    sized = fclose(f) == 0 && sized;
    if (!sized) {
        log_error(LOG_PLAIN, "Could not create large temporary file");
        remove(tmp);
        lib_free(tmp);
        return fail(m);
    }
    // The file already has its full length but holds no saved data yet; the sectors are written
    // through the attached image further down.
    if (file_system_attach_disk(unit, tmp) < 0) {
        log_error(LOG_PLAIN, "Invalid Disk Image");
        remove(tmp);
        lib_free(tmp);
        return fail(m);
    }
    char *text = lib_msprintf("Disk image unit #%d imported from snapshot", (int)unit);
    zfile_close_action(tmp, ZFILE_REQUEST, text);
    lib_free(text);
    lib_free(tmp);

    vdrive_t *vdrive = file_system_get_vdrive(unit);
    // Without a virtual drive there is no image, and the loop below does not run.
    disk_image_t *image = vdrive != nullptr ? vdrive->image : nullptr;
    BYTE buf[256];
    unsigned int t = 1, sec = 0;
    // The module holds no sector count, so the loop runs until no full block of 256 bytes can be
    // read.
    while (image != nullptr && snapshot_module_read_byte_array(m, buf, 256) >= 0) {
        // A sector number past the end of the track means that the block belongs to sector 0 of
        // the next one. On a D81, sector 40 of track 1 is refused and the block goes to track 2,
        // sector 0. If that is refused too, the image is full.
        if (disk_image_check_sector(image, t, sec) < 0) {
            t++;
            sec = 0;
            if (disk_image_check_sector(image, t, sec) < 0) {
                break;
            }
        }
        if (disk_image_write_sector(image, buf, t, sec) < 0) {
            break;
        }
        sec++;
    }
    snapshot_module_close(m);
    // The unit was attached while the file was still blank, so the block map is read again now
    // that the sectors are in place.
    vdrive_bam_reread_bam(unit);
    return 0;
}

int write_rom(snapshot_t *s, unsigned int dnr)
{
    unsigned int offset, size;
    if (!rom_range(slot(dnr)->type, &offset, &size)) {
        // A type without a ROM window writes no module, and that counts as success.
        return 0;
    }
    char name[16];
    snprintf(name, sizeof(name), "DRIVEROM%u", dnr);
    snapshot_module_t *m = snapshot_module_create(s, name, IMAGE_MAJOR, IMAGE_MINOR);
    if (m == nullptr) {
        return -1;
    }
    if (snapshot_module_write_byte_array(m, slot(dnr)->rom + offset, size) < 0) {
        return fail(m);
    }
    return snapshot_module_close(m) < 0 ? -1 : 0;
}

int read_rom(snapshot_t *s, unsigned int dnr)
{
    char name[16];
    snprintf(name, sizeof(name), "DRIVEROM%u", dnr);
    BYTE major = 0, minor = 0;
    snapshot_module_t *m = snapshot_module_open(s, name, &major, &minor);
    if (m == nullptr) {
        // Without a module the drive keeps the ROM that enable_slot set up.
        return 0;
    }
    if (check_version(major, minor) < 0) {
        return fail(m);
    }
    drive_t *d = slot(dnr);
    unsigned int offset, size;
    if (!rom_range(d->type, &offset, &size)) {
        // A ROM module for a type that has no window cannot be placed and is refused.
        return fail(m);
    }
    if (snapshot_module_read_byte_array(m, d->rom + offset, size) < 0) {
        return fail(m);
    }
    snapshot_module_close(m);
    // Only the 16 KB types need this. The module holds just the upper half, and the lower half
    // must show the same bytes.
    if (size == 0x4000 && offset == 0x4000) {
        /* The $8000 mirror of a 16 KB ROM. */
        memcpy(d->rom, d->rom + 0x4000, 0x4000);
    }
    // Runs after the copy, so that it works on the ROM in its final state.
    machine_drive_rom_do_checksum(dnr);
    return 0;
}

} // namespace

/* ------------------------------------------------------------------------ */
/* CPU */

int drivecpu_snapshot_write_module(drive_context_t *drv, snapshot_t *s)
{
    drivecpu_context_t *cpu = drv->cpu;
    snapshot_module_t *m = snapshot_module_create(s, cpu->snap_module_name, CPU_MAJOR, CPU_MINOR);
    if (m == nullptr) {
        return -1;
    }
    const mos6510_regs_t &r = cpu->cpu_regs;
    unsigned int size = ram_size(drv->drive->type);
    // The clock is the drive's own, read through clk_ptr. The status byte is put together by
    // mos6510_get_status and taken apart again by mos6510_set_status on reading. The interrupt
    // state is written in two parts with the RAM between them, and the reader has to keep that
    // order.
    if (snapshot_module_write_dword(m, *drv->clk_ptr) < 0 || snapshot_module_write_byte(m, r.a) < 0
        || snapshot_module_write_byte(m, r.x) < 0 || snapshot_module_write_byte(m, r.y) < 0
        || snapshot_module_write_byte(m, r.sp) < 0 || snapshot_module_write_word(m, (WORD)r.pc) < 0
        || snapshot_module_write_byte(m, mos6510_get_status(&r)) < 0
        || snapshot_module_write_dword(m, cpu->last_opcode_info) < 0
        || snapshot_module_write_dword(m, cpu->last_clk) < 0
        || snapshot_module_write_dword(m, cpu->cycle_accum) < 0
        || snapshot_module_write_dword(m, cpu->last_exc_cycles) < 0
        || interrupt_write_snapshot(cpu->int_status, m) < 0
        || snapshot_module_write_byte_array(m, drv->cpud->drive_ram, size) < 0
        || interrupt_write_new_snapshot(cpu->int_status, m) < 0) {
        return fail(m);
    }
    return snapshot_module_close(m) < 0 ? -1 : 0;
}

int drivecpu_snapshot_read_module(drive_context_t *drv, snapshot_t *s)
{
    drivecpu_context_t *cpu = drv->cpu;
    BYTE major = 0, minor = 0;
    snapshot_module_t *m = snapshot_module_open(s, cpu->snap_module_name, &major, &minor);
    if (m == nullptr) {
        // Here a missing module is an error, because this is called only for enabled slots and the
        // writer saves a CPU module for those.
        return -1;
    }
    if (snapshot_module_check_major(major, minor, CPU_MAJOR, CPU_MINOR) < 0) {
        return fail(m);
    }
    // The reset comes before the saved values are stored; afterwards it would wipe them out.
    drivecpu_reset(drv);
    DWORD clk = 0, opcode = 0, last_clk = 0, accum = 0, exc = 0;
    BYTE a = 0, x = 0, y = 0, sp = 0, status = 0;
    WORD pc = 0;
    // Read into locals first, so that the clock and registers are changed only after the whole
    // block has been read.
    if (snapshot_module_read_dword(m, &clk) < 0 || snapshot_module_read_byte(m, &a) < 0
        || snapshot_module_read_byte(m, &x) < 0 || snapshot_module_read_byte(m, &y) < 0
        || snapshot_module_read_byte(m, &sp) < 0 || snapshot_module_read_word(m, &pc) < 0
        || snapshot_module_read_byte(m, &status) < 0 || snapshot_module_read_dword(m, &opcode) < 0
        || snapshot_module_read_dword(m, &last_clk) < 0 || snapshot_module_read_dword(m, &accum) < 0
        || snapshot_module_read_dword(m, &exc) < 0) {
        return fail(m);
    }
    *drv->clk_ptr = clk;
    mos6510_regs_t &r = cpu->cpu_regs;
    r.a = a;
    r.x = x;
    r.y = y;
    r.sp = sp;
    r.pc = pc;
    mos6510_set_status(&r, status);
    cpu->last_opcode_info = opcode;
    cpu->last_clk = last_clk;
    cpu->cycle_accum = accum;
    cpu->last_exc_cycles = exc;
    log_message(drv->drive->log, "RESET (For undump).");
    // Interrupts and chips are reset before the saved interrupt state is read. In the other order
    // the resets could undo the lines just restored.
    interrupt_cpu_status_reset(cpu->int_status);
    machine_drive_reset(drv);
    if (interrupt_read_snapshot(cpu->int_status, m) < 0
        || snapshot_module_read_byte_array(m, drv->cpud->drive_ram, ram_size(drv->drive->type)) < 0) {
        return fail(m);
    }
    // Runs once pc and the RAM hold their saved values.
    drivecpu_set_bank_base(drv);
    // The result is not tested, so a module that ends before this part is still accepted.
    interrupt_read_new_snapshot(cpu->int_status, m);
    return snapshot_module_close(m) < 0 ? -1 : 0;
}

/* ------------------------------------------------------------------------ */
/* The whole drive layer */

int drive_snapshot_write_module(snapshot_t *s, int save_disks, int save_roms)
{
    /* Every unit whose disk stays out of the snapshot is marked. */
    for (unsigned int unit = 8; unit <= 11; unit++) {
        // Without save_disks all four units are marked. With it, units 10 and 11 still are, and so
        // is unit 8 or 9 when no true drive serves it.
        bool held = save_disks && unit - 8 < SNAP_SLOTS && true_drive_unit(unit - 8);
        if (!held && vdrive_snapshot_module_write_unit(s, (int)unit) < 0) {
            return -1;
        }
    }
    if (!drive_true_emulation) {
        // No DRIVE module is written in this case. The reader takes its absence as the sign to
        // switch true emulation off.
        return 0;
    }
    // Pending track changes are written back before any part of the drives is saved.
    drive_gcr_data_writeback_all();
    if (write_drive_module(s) < 0) {
        return -1;
    }
    for (unsigned int dnr = 0; dnr < SNAP_SLOTS; dnr++) {
        drive_context_t *drv = drive_context[dnr];
        // A disabled slot gets neither CPU nor chip modules. The reader uses the same flag to
        // decide which ones to expect.
        if (drv->drive->enable
            && (drivecpu_snapshot_write_module(drv, s) < 0 || machine_drive_snapshot_write(drv, s) < 0)) {
            return -1;
        }
    }
    if (save_disks) {
        for (unsigned int dnr = 0; dnr < SNAP_SLOTS; dnr++) {
            if (!true_drive_unit(dnr)) {
                continue;
            }
            drive_t *d = slot(dnr);
            int rc;
            // A loaded GCR surface comes first, since it is what the drive works on. Next comes
            // the drive's own image, then the one held by its WD1770, and a unit with none of
            // these is marked as empty.
            if (d->GCR_image_loaded) {
                rc = write_gcrimage(s, dnr);
            } else if (d->image != nullptr) {
                rc = write_image(s, dnr, d->image);
            } else if (wd1770[dnr].image != nullptr) {
                rc = write_image(s, dnr, wd1770[dnr].image);
            } else {
                char name[16];
                snprintf(name, sizeof(name), "NOIMAGE%u", dnr);
                // The module has no content; its presence alone tells read_image that the drive
                // was empty.
                snapshot_module_t *m = snapshot_module_create(s, name, IMAGE_MAJOR, IMAGE_MINOR);
                rc = (m == nullptr || snapshot_module_close(m) < 0) ? -1 : 0;
            }
            if (rc < 0) {
                return -1;
            }
        }
    }
    if (save_roms) {
        for (unsigned int dnr = 0; dnr < SNAP_SLOTS; dnr++) {
            // Slot 1 behind a dual drive is not enabled, so no ROM module is written for it.
            if (slot(dnr)->enable && write_rom(s, dnr) < 0) {
                return -1;
            }
        }
    }
    return 0;
}

int drive_snapshot_read_module(snapshot_t *s)
{
    BYTE major = 0, minor = 0;
    snapshot_module_t *m = snapshot_module_open(s, "DRIVE", &major, &minor);
    if (m == nullptr) {
        resources_set_int("DriveTrueEmulation", 0);
        /* the virtual drives' markers name the disks the snapshot needs */
        return vdrive_snapshot_module_read(s, 8);
    }
    if (check_version(major, minor) < 0) {
        return fail(m);
    }
    // Changes to the disks in use now are written back before the drives that hold them are
    // replaced.
    drive_gcr_data_writeback_all();

    DWORD standard = 0;
    slot_state st[SNAP_SLOTS] = {};
    // The video standard is read only to reach the fields behind it; the value is not used.
    bool ok = snapshot_module_read_dword(m, &standard) >= 0;
    // The three loops follow the three parts of the module: the main records, the combined clocks
    // and the byte-ready flags.
    for (unsigned int dnr = 0; dnr < SNAP_SLOTS && ok; dnr++) {
        ok = read_slot_state(m, &st[dnr]);
    }
    for (unsigned int dnr = 0; dnr < SNAP_SLOTS && ok; dnr++) {
        ok = snapshot_module_read_dword(m, &st[dnr].attach_detach_clk) >= 0;
    }
    for (unsigned int dnr = 0; dnr < SNAP_SLOTS && ok; dnr++) {
        ok = snapshot_module_read_byte(m, &st[dnr].byte_ready_edge) >= 0
             && snapshot_module_read_byte(m, &st[dnr].byte_ready_active) >= 0;
    }
    /* Older modules lack the addressed unit: the traps keep theirs. */
    bool addressed = major == DRIVE_MAJOR && minor >= 1;
    BYTE device = 0, secondary = 0;
    // Modules of minor version 0 end before these two bytes, so reading them there would fail and
    // refuse a valid snapshot.
    if (ok && addressed) {
        ok = snapshot_module_read_byte(m, &device) >= 0 && snapshot_module_read_byte(m, &secondary) >= 0;
    }
    snapshot_module_close(m);
    for (unsigned int dnr = 0; dnr < SNAP_SLOTS && ok; dnr++) {
        ok = slot_state_valid(dnr, st[dnr]);
    }
    // Up to here the module has filled only local variables, so a refusal leaves the state of the
    // drives unchanged.
    if (!ok) {
        return -1;
    }

    resources_set_int("DriveTrueEmulation", 1);
    if (addressed) {
        serial_trap_addressed_set(device, secondary);
    }
    for (unsigned int dnr = 0; dnr < SNAP_SLOTS; dnr++) {
        drive_t *d = slot(dnr);
        // Stores the type first, as the test below and the later loops read it from the drive.
        apply_slot_state(d, st[dnr]);
        /* The machine keeps its video standard: the VIC-II's module
           refuses a snapshot taken with another one. */
        if (!is_1571_family(d->type)) {
            d->side = 0;
            // The first argument is 1 for a 1581 and 0 for the other types that come here. The
            // 1571 types skip this block and keep their side.
            rotation_init(d->type == DRIVE_TYPE_1581 ? 1 : 0, dnr);
        }
    }
    // Puts back the rotation values after rotation_init, so that the saved ones hold while the
    // chips are restored.
    restore_rotation(st);

    for (unsigned int dnr = 0; dnr < SNAP_SLOTS; dnr++) {
        drive_t *d = slot(dnr);
        // An 8050 or 8250 saved in slot 1 is switched off, because unit 9 is then the second half
        // of the dual drive in slot 0.
        bool off = d->type == DRIVE_TYPE_NONE
                   || (dnr == 1 && (d->type == DRIVE_TYPE_8050 || d->type == DRIVE_TYPE_8250));
        if (off) {
            drive_disable(drive_context[dnr]);
            machine_bus_status_drivetype_set(dnr + 8, 0);
        } else {
            enable_slot(dnr, st[dnr]);
        }
    }
    for (unsigned int dnr = 0; dnr < SNAP_SLOTS; dnr++) {
        drive_context_t *drv = drive_context[dnr];
        // Both slots have been switched on or off by now, so the flag matches what the writer saw
        // when it chose the modules.
        if (drv->drive->enable
            && (drivecpu_snapshot_read_module(drv, s) < 0 || machine_drive_snapshot_read(drv, s) < 0)) {
            return -1;
        }
    }
    /* The chips' restore rebuilt speed tables and may have moved the head. */
    restore_rotation(st);
    /* A slot that runs no drive leaves its unit's disk to the virtual drive. */
    for (unsigned int dnr = 0; dnr < SNAP_SLOTS; dnr++) {
        // The surface is read after the image, so a GCRIMAGE module has the last word on what the
        // drive holds. Its absence changes nothing that read_image has set up.
        if (true_drive_unit(dnr) && (read_image(s, dnr) < 0 || read_gcrimage(s, dnr) < 0)) {
            return -1;
        }
    }
    for (unsigned int dnr = 0; dnr < SNAP_SLOTS; dnr++) {
        // Comes after enable_slot has set up the installed ROM, so that a saved one replaces it.
        // Slots without a ROM module pass through unchanged.
        if (read_rom(s, dnr) < 0) {
            return -1;
        }
    }
    for (unsigned int dnr = 0; dnr < SNAP_SLOTS; dnr++) {
        drive_t *d = slot(dnr);
        // The length of the current track is known only now that the disk is in place.
        drive_current_track_size_set(d);
        // A length of 0 means there is no track to compare with, and the offset is then kept as
        // saved. Otherwise it must lie inside the track.
        if (d->GCR_current_track_size != 0 && st[dnr].head_offset >= d->GCR_current_track_size) {
            return -1;
        }
        d->GCR_head_offset = st[dnr].head_offset;
    }
    for (unsigned int dnr = 0; dnr < SNAP_SLOTS; dnr++) {
        drive_t *d = slot(dnr);
        if (d->type != DRIVE_TYPE_NONE) {
            drive_enable(drive_context[dnr]);
            // The clocks are stored after drive_enable, so that nothing it does to them remains.
            d->attach_clk = st[dnr].attach_clk;
            d->detach_clk = st[dnr].detach_clk;
            d->attach_detach_clk = st[dnr].attach_detach_clk;
        }
    }
    // The bus lines are worked out again after CPU and chips have their saved state.
    iec_update_ports_embedded();
    drive_update_ui_status();
    // Last come the markers of the units that have no disk in the snapshot, from unit 8 on.
    return vdrive_snapshot_module_read(s, 8);
}
