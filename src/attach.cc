// Disk attach layer: one virtual drive record per unit 8-11 and the image it serves.
#include "attach.h"

#include <cstdint>
#include <cstring>

#include "cmdline.h"
#include "translate.h"
#include "diskimage/diskimage.h"
#include "fliplist.h"
#include "fsdevice/fsdevice.h"
#include "lib.h"
#include "log.h"
#include "resources.h"
#include "serial/serial.h"
#include "vdrive/vdrive.h"
#include "drive/drive.h"
#include "drive/drive-glue.h"
#include "event.h"
#include "arch/unix/gp2x/ui.h"

// LOG_DISCARD marks the log as not opened yet. open_attach_log tests for it, so whichever comes
// first, a setting that has to log or file_system_init, opens the log and the other reuses it.
static log_t attach_log = LOG_DISCARD;

// Indexed by unit - 8, like the two arrays below. The vdrive pointer is null before
// file_system_init and after file_system_shutdown, so code that can run at those times has to test
// it.
static file_system_t file_system[4];
// Copied into read_only when an image is opened, so a change reaches an attached image only by
// attaching it again.
static int attach_device_readonly_enabled[4];
static int file_system_device_enabled[4];

static int file_system_attach_disk_internal(unsigned int unit, const char *filename);
static void file_system_detach_disk_internal(int unit);

// Zero hooks the unit to the virtual drive, anything else to the host file system device. Callers
// holding a setting pass its ATTACH_DEVICE_ value, where NONE is 0 and so also means the virtual
// drive.
int file_system_set_serial_hooks(unsigned int unit, int fs)
{
    if (!fs) {
        if (vdrive_iec_attach(unit, "CBM Disk Drive")) {
            log_error(attach_log, "Could not initialize vdrive emulation for device #%i.",
                      (int)unit);
            return -1;
        }
    } else if (fsdevice_attach(unit, "FS Drive")) {
        log_error(attach_log, "Could not initialize FS drive for device #%i.", (int)unit);
        return -1;
    }
    return 0;
}

/* Settings given on the command line run before the attach layer is initialised. */
static void open_attach_log(void)
{
    if (attach_log == LOG_DISCARD) {
        attach_log = log_open("Attach");
    }
}

void file_system_init(void)
{
    open_attach_log();
    for (unsigned int i = 0; i < 8; i++) {
        serial_device_type_set(SERIAL_DEVICE_VIRT, i);
    }
    for (unsigned int i = 0; i < 4; i++) {
        unsigned int unit = i + 8;
        file_system[i].serial = serial_device_get(unit);
        // A record kept from an earlier call is set up again; allocating a second one would leak
        // the first.
        if (file_system[i].vdrive == nullptr) {
            file_system[i].vdrive = (vdrive_t *)lib_malloc(sizeof(vdrive_t));
        }
        vdrive_device_setup(file_system[i].vdrive, unit);
        // The setting's number is handed over as the serial device type, so the ATTACH_DEVICE_
        // values and the serial layer's types have to agree.
        serial_device_type_set((unsigned int)file_system_device_enabled[i], unit);
        file_system_set_serial_hooks(unit, file_system_device_enabled[i]);
    }
}

// Null for a unit outside 8-11, and also for a valid unit whose record is not allocated yet, as
// when a command line setting runs before file_system_init.
vdrive_t *file_system_get_vdrive(unsigned int unit)
{
    if (unit < 8 || unit > 11) {
        log_error(attach_log, "Wrong unit for vdrive");
        return nullptr;
    }
    return file_system[unit - 8].vdrive;
}

// The name comes out of the attached image record, so a caller that is about to detach must copy
// it first, as set_attach_device_readonly does.
const char *file_system_get_disk_name(unsigned int unit)
{
    vdrive_t *vdrive = file_system_get_vdrive(unit);
    if (vdrive == nullptr || vdrive->image == nullptr
        || vdrive->image->device != DISK_DEVICE_FILE) {
        return nullptr;
    }
    return disk_image_name_get(vdrive->image);
}

int file_system_bam_get_disk_id(unsigned int unit, BYTE *id)
{
    return vdrive_bam_get_disk_id(unit, id);
}

int file_system_bam_set_disk_id(unsigned int unit, BYTE *id)
{
    return vdrive_bam_set_disk_id(unit, id);
}

// Those that use the image let go of it first (machine, true drive, virtual drive), and only then
// is the file closed and its media data destroyed. Closing first would leave them holding a closed
// image.
static void detach_disk_image(disk_image_t *image, vdrive_t *vdrive, unsigned int unit)
{
    if (image == nullptr) {
        return;
    }
    if (unit >= 8 && unit <= 11) {
        machine_drive_image_detach(image, unit);
        drive_image_detach(image, unit);
        vdrive_detach_image(image, unit, vdrive);
    }
    disk_image_close(image);
    disk_image_media_destroy(image);
}

// The record itself is destroyed only when it is the one the virtual drive holds; another image is
// just detached and closed. vdrive must not be null.
static void detach_disk_image_and_free(disk_image_t *image, vdrive_t *vdrive,
                                       unsigned int unit)
{
    if (vdrive->image == nullptr) {
        return;
    }
    // Read before the detach, so the comparison below does not depend on what the detach does to
    // vdrive->image.
    disk_image_t *own = vdrive->image;
    detach_disk_image(image, vdrive, unit);
    if (image == own) {
        disk_image_destroy(image);
        vdrive->image = nullptr;
    }
}

// Opens the new image, drops the old one, then offers the new one to the drives. A failure up to
// the open leaves the old disk in place; a failure after it leaves the unit without an image.
static int file_system_attach_disk_internal(unsigned int unit, const char *filename)
{
    vdrive_t *vdrive = file_system_get_vdrive(unit);
    if (vdrive == nullptr) {
        return -1;
    }
    /* Channels of the image being replaced close with it, after the new one opened. */
    if (filename == nullptr) {
        log_error(attach_log, "No name, cannot attach floppy image.");
        return -1;
    }
    // Opening into a local record keeps the unit untouched until the file has proved usable.
    // autostart_autodetect tries files of other kinds as disks too, and such a try must not throw
    // out the current disk.
    disk_image_t local{};
    local.read_only = (unsigned int)attach_device_readonly_enabled[unit - 8];
    local.gcr = nullptr;
    local.device = DISK_DEVICE_FILE;
    disk_image_media_create(&local);
    disk_image_name_set(&local, lib_stralloc(filename));
    if (disk_image_open(&local) < 0) {
        disk_image_media_destroy(&local);
        return -1;
    }
    detach_disk_image_and_free(vdrive->image, vdrive, unit);
    vdrive_device_setup(vdrive, unit);
    serial_device_type_set(SERIAL_DEVICE_VIRT, unit);

    // The struct copy hands the open file and media data to the heap record. From here on they are
    // released through image alone; closing local as well would release them twice.
    disk_image_t *image = disk_image_create();
    *image = local;
    vdrive->image = image;
    /* The image serves the virtual drive and the true drive of the unit;
       it is attached when either takes it. */
    int err = vdrive_attach_image(image, unit, vdrive);
    // A single 0 clears err for good: -1 & 0 & -1 is 0 and the image counts as attached, while -1
    // & -1 & -1 stays nonzero and the image is given up.
    err &= drive_image_attach(image, unit);
    err &= machine_drive_image_attach(image, unit);
    if (err) {
        disk_image_close(image);
        disk_image_media_destroy(image);
        disk_image_destroy(image);
        vdrive->image = nullptr;
        return -1;
    }
    // An attached image is served by the virtual drive even when the unit's setting is the file
    // system device; detach_one brings the setting back into force.
    file_system_set_serial_hooks(unit, 0);
    fliplist_set_current(unit, filename);
    ui_display_drive_current_image(unit - 8, filename);
    event_record_attach_image(unit, filename, image->read_only);
    return 0;
}

int file_system_attach_disk(unsigned int unit, const char *filename)
{
    if (event_playback_active()) {
        return -1;
    }
    return file_system_attach_disk_internal(unit, filename);
}

static int set_file_system_device(int val, void *param);

static void detach_one(unsigned int unit)
{
    vdrive_t *vdrive = file_system_get_vdrive(unit);
    if (vdrive != nullptr && vdrive->image != nullptr) {
        detach_disk_image_and_free(vdrive->image, vdrive, unit);
        ui_display_drive_current_image(unit - 8, "");
    }
    // While an image was attached, set_file_system_device stored a changed setting without
    // touching the hooks. Setting the stored value again, now that the image is gone, applies it.
    set_file_system_device(file_system_device_enabled[unit - 8],
                           (void *)(uintptr_t)unit);
}

/* History record of a detach: the unit, or $FF for all four. */
static void record_detach(int unit)
{
    BYTE data[2] = { (BYTE)(unit < 0 ? 0xff : unit), 0 };
    event_record(EVENT_ATTACHDISK, data, sizeof data);
}

// A negative unit detaches 8 to 11 one by one but leaves a single history record instead of four.
static void file_system_detach_disk_internal(int unit)
{
    if (unit < 0) {
        for (unsigned int u = 8; u <= 11; u++) {
            detach_one(u);
        }
        record_detach(unit);
    } else if (unit >= 8 && unit <= 11) {
        detach_one((unsigned int)unit);
        record_detach(unit);
    } else {
        log_error(attach_log, "Cannot detach unit %i.", unit);
    }
}

void file_system_detach_disk(int unit)
{
    if (event_playback_active()) {
        return;
    }
    file_system_detach_disk_internal(unit);
}

// Goes straight to the internal functions because the public ones refuse to act during playback. A
// null or empty name stands for a detach.
void file_system_event_playback(unsigned int unit, const char *filename)
{
    if (filename == nullptr || filename[0] == 0) {
        file_system_detach_disk_internal((int)unit);
    } else {
        file_system_attach_disk_internal(unit, filename);
    }
}

// Closes the images without the display update, history record and new hooks of a normal detach.
// It has to run before file_system_shutdown, which frees the records this loop reads.
void file_system_detach_disk_shutdown(void)
{
    for (unsigned int unit = 8; unit <= 11; unit++) {
        vdrive_t *vdrive = file_system[unit - 8].vdrive;
        if (vdrive != nullptr && vdrive->image != nullptr) {
            detach_disk_image_and_free(vdrive->image, vdrive, unit);
        }
    }
    serial_realdevice_disable();
}

void file_system_shutdown(void)
{
    for (unsigned int i = 0; i < 4; i++) {
        vdrive_device_shutdown(file_system[i].vdrive);
        lib_free(file_system[i].vdrive);
        // Nulled so that a later file_system_init allocates a new record instead of setting up
        // freed memory.
        file_system[i].vdrive = nullptr;
    }
}

/* ------------------------------------------------------------------------ */
/* Settings */

static int set_attach_device_readonly(int val, void *param)
{
    // param carries the unit number itself, cast to a pointer in the resource table.
    unsigned int unit = (unsigned int)(uintptr_t)param;
    val = val ? 1 : 0;
    if (attach_device_readonly_enabled[unit - 8] == val) {
        return 0;
    }
    const char *old = file_system_get_disk_name(unit);
    if (old == nullptr) {
        attach_device_readonly_enabled[unit - 8] = val;
        return 0;
    }
    // The detach destroys the image that holds the old name, so the copy is what the second attach
    // opens. The flag changes in between because the attach reads it.
    char *name = lib_stralloc(old);
    file_system_detach_disk((int)unit);
    attach_device_readonly_enabled[unit - 8] = val;
    int rc = file_system_attach_disk(unit, name);
    lib_free(name);
    return rc;
}

// Runs for the setting and again from detach_one with the stored value. REAL drops the unit's
// image and falls back to FS when the real device cannot be enabled; values other than NONE, FS
// and REAL give -1 and change nothing.
static int set_file_system_device(int val, void *param)
{
    unsigned int unit = (unsigned int)(uintptr_t)param;
    vdrive_t *vdrive = file_system[unit - 8].vdrive;
    if (val == ATTACH_DEVICE_REAL) {
        if (serial_realdevice_enable() == 0) {
            if (vdrive != nullptr && vdrive->image != nullptr) {
                detach_disk_image_and_free(vdrive->image, vdrive, unit);
            }
            if (vdrive != nullptr) {
                vdrive_device_setup(vdrive, unit);
            }
            serial_device_type_set(SERIAL_DEVICE_REAL, unit);
            file_system_device_enabled[unit - 8] = val;
            return 0;
        }
        // This can run from the command line, before file_system_init has opened the log.
        open_attach_log();
        log_message(attach_log, "Falling back to fs device.");
        val = ATTACH_DEVICE_FS;
    }
    if (val != ATTACH_DEVICE_NONE && val != ATTACH_DEVICE_FS) {
        return -1;
    }
    if (file_system_device_enabled[unit - 8] == ATTACH_DEVICE_REAL) {
        serial_realdevice_disable();
    }
    // With an image attached the hooks stay with the virtual drive, and the new value is only
    // stored until the detach.
    if (vdrive != nullptr && vdrive->image == nullptr) {
        vdrive_device_setup(vdrive, unit);
        serial_device_type_set((unsigned int)val, unit);
        file_system_set_serial_hooks(unit, val);
    }
    file_system_device_enabled[unit - 8] = val;
    return 0;
}

// The last field of each entry is the unit passed to the setter, and the variable is its slot at
// unit - 8; the two have to be kept in step.
static const resource_int_t resources_int[] = {
    {"AttachDevice8Readonly", 0, RES_EVENT_SAME, nullptr, &attach_device_readonly_enabled[0],
     set_attach_device_readonly, (void *)8},
    {"AttachDevice9Readonly", 0, RES_EVENT_SAME, nullptr, &attach_device_readonly_enabled[1],
     set_attach_device_readonly, (void *)9},
    {"AttachDevice10Readonly", 0, RES_EVENT_SAME, nullptr, &attach_device_readonly_enabled[2],
     set_attach_device_readonly, (void *)10},
    {"AttachDevice11Readonly", 0, RES_EVENT_SAME, nullptr, &attach_device_readonly_enabled[3],
     set_attach_device_readonly, (void *)11},
    {"FileSystemDevice8", 1, RES_EVENT_STRICT, (resource_value_t)1,
     &file_system_device_enabled[0], set_file_system_device, (void *)8},
    {"FileSystemDevice9", 1, RES_EVENT_STRICT, (resource_value_t)1,
     &file_system_device_enabled[1], set_file_system_device, (void *)9},
    {"FileSystemDevice10", 1, RES_EVENT_STRICT, (resource_value_t)1,
     &file_system_device_enabled[2], set_file_system_device, (void *)10},
    {"FileSystemDevice11", 1, RES_EVENT_STRICT, (resource_value_t)1,
     &file_system_device_enabled[3], set_file_system_device, (void *)11},
    {nullptr, 0, RES_EVENT_NO, nullptr, nullptr, nullptr, nullptr},
};

int file_system_resources_init(void)
{
    return resources_register_int(resources_int);
}

// #u pastes the unit into both names: DEVOPT(8) gives the option -device8 for the resource
// FileSystemDevice8. The 1 says that the option takes an argument, which becomes the value.
#define DEVOPT(u)                                                                          \
    {"-device" #u, SET_RESOURCE, 1, nullptr, nullptr, "FileSystemDevice" #u, nullptr, 0, 0, \
     IDCLS_UNUSED, IDCLS_UNUSED, "<type>",                                                  \
     "Set device type for device #" #u " (0: NONE, 1: FILESYSTEM, 2: OPENCBM, 3: BLOCK DEVICE)"}
// Expands to two table entries: ROOPT(8) gives -attach8ro, which stores 1 in
// AttachDevice8Readonly, and -attach8rw, which stores 0.
#define ROOPT(u)                                                                            \
    {"-attach" #u "ro", SET_RESOURCE, 0, nullptr, nullptr, "AttachDevice" #u "Readonly",    \
     (void *)1, 0, 0, IDCLS_UNUSED, IDCLS_UNUSED, nullptr,                                   \
     "Attach disk image for drive #" #u " read only"},                                     \
    {"-attach" #u "rw", SET_RESOURCE, 0, nullptr, nullptr, "AttachDevice" #u "Readonly",    \
     (void *)0, 0, 0, IDCLS_UNUSED, IDCLS_UNUSED, nullptr,                                   \
     "Attach disk image for drive #" #u " read write (if possible)"}

static const cmdline_option_t cmdline_options[] = {
    DEVOPT(8), DEVOPT(9), DEVOPT(10), DEVOPT(11),
    ROOPT(8), ROOPT(9), ROOPT(10), ROOPT(11),
    {nullptr, SET_RESOURCE, 0, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr},
};

int file_system_cmdline_options_init(void)
{
    return cmdline_register_options(cmdline_options);
}
