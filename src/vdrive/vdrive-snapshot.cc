// Snapshot markers: one empty module per unit that has an image the snapshot
// does not hold.  A unit whose marker finds no image attached on reading is
// named to the user, and the machine resumes without it.
#include <cstdio>

#include "arch/unix/gp2x/ui.h"
#include "attach.h"
#include "snapshot.h"
#include "vdrive/vdrive-internal.h"
#include "vdrive/vdrive.h"

#define VDRIVE_SNAP_MAJOR 1
#define VDRIVE_SNAP_MINOR 0

int vdrive_snapshot_module_write_unit(snapshot_t *s, int unit)
{
    vdrive_t *vdrive = file_system_get_vdrive((unsigned int)unit);
    if (vdrive == nullptr || vdrive->image == nullptr) {
        return 0;
    }
    char name[32];
    snprintf(name, sizeof(name), "VDRIVEIMAGE%i", unit);
    snapshot_module_t *m = snapshot_module_create(s, name, VDRIVE_SNAP_MAJOR, VDRIVE_SNAP_MINOR);
    if (m == nullptr) {
        return -1;
    }
    snapshot_module_close(m);
    return 0;
}

int vdrive_snapshot_module_read(snapshot_t *s, int start)
{
    for (int unit = start; unit <= 11; unit++) {
        char name[32];
        snprintf(name, sizeof(name), "VDRIVEIMAGE%i", unit);
        BYTE major, minor;
        snapshot_module_t *m = snapshot_module_open(s, name, &major, &minor);
        if (m == nullptr) {
            continue;
        }
        if (snapshot_module_check_major(major, minor, VDRIVE_SNAP_MAJOR, VDRIVE_SNAP_MINOR) < 0) {
            snapshot_module_close(m);
            return -1;
        }
        if (minor > VDRIVE_SNAP_MINOR) {
            log_message(vdrive_snapshot_log, "Snapshot module version (%d.%d) newer than %d.%d.",
                        major, minor, VDRIVE_SNAP_MAJOR, VDRIVE_SNAP_MINOR);
        }
        snapshot_module_close(m);
        vdrive_t *vdrive = file_system_get_vdrive((unsigned int)unit);
        if (vdrive == nullptr || vdrive->image == nullptr) {
            ui_error("The snapshot needs its disk image in unit %d: attach it with -%d FILE.", unit, unit);
        }
    }
    return 0;
}
