// Virtual drive operations addressed by unit number, and bus registration.
#include <cstring>

#include "attach.h"
#include "serial/serial.h"
#include "vdrive/vdrive.h"

// Replaces the BAM in memory with the one from the attached image; -1 when the unit has no image.
int vdrive_bam_reread_bam(unsigned int unit)
{
    vdrive_t *vdrive = file_system_get_vdrive(unit);
    if (vdrive == nullptr || vdrive->image == nullptr) {
        return -1;
    }
    return vdrive_bam_read_bam(vdrive);
}

// Copies the two ID bytes from the BAM in memory, at the offset set for the disk's format. id
// needs room for two bytes and gets no terminator.
int vdrive_bam_get_disk_id(unsigned int unit, BYTE *id)
{
    vdrive_t *vdrive = file_system_get_vdrive(unit);
    if (id == nullptr || vdrive == nullptr || vdrive->bam == nullptr) {
        return -1;
    }
    memcpy(id, vdrive->bam + vdrive->bam_id, 2);
    return 0;
}

// Changes the BAM in memory only; the image is not written here.
int vdrive_bam_set_disk_id(unsigned int unit, BYTE *id)
{
    vdrive_t *vdrive = file_system_get_vdrive(unit);
    if (id == nullptr || vdrive == nullptr || vdrive->bam == nullptr) {
        return -1;
    }
    memcpy(vdrive->bam + vdrive->bam_id, id, 2);
    return 0;
}

// Registers the virtual drive's handlers as the bus device for this unit.
int vdrive_iec_attach(unsigned int unit, const char *name)
{
    return machine_bus_device_attach(unit, name, vdrive_iec_read, vdrive_iec_write,
                                     vdrive_iec_open, vdrive_iec_close, vdrive_iec_flush,
                                     vdrive_iec_listen);
}
