/*
 * drivesync.cc - the 1571 speed switch and the drive clock's overflow handling.
 */
#include "clkguard.h"
#include "drive/drive.h"
#include "drive/rotation.h"
#include "drivecpu.h"

// Switches a 1571 between its two clock speeds and moves a drive's stored times back when its
// clock overflows. Both paths first turn the disk up to the present moment, because the rotation
// still has to be worked out with the old speed or the old clock. drive_overflow_init hooks the
// second path to each drive CPU's clock guard, so the CPUs must exist before it runs.
void drivesync_set_1571(int new_sync, drive_context_t *drv)
{
    if (!rom_loaded) {
        return;
    }
    drive_t *drive = drv->drive;
    if (drive->byte_ready_active == (BRA_BYTE_READY | BRA_MOTOR_ON)) {
        rotation_rotate_disk(drive);
    }
    rotation_init(new_sync ? 1 : 0, drive->mynumber);
    drive->clock_frequency = new_sync ? 2 : 1;
    drivesync_factor(drv);
}

static void drive_clk_overflow_callback(CLOCK sub, void *data)
{
    unsigned int dnr = (unsigned int)(size_t)data;
    drive_context_t *drv = drive_context[dnr];
    drive_t *drive = drv->drive;

    if (drive->byte_ready_active == (BRA_BYTE_READY | BRA_MOTOR_ON)) {
        rotation_rotate_disk(drive);
    }
    rotation_overflow_callback(sub, dnr);
    CLOCK *clks[] = { &drive->attach_clk, &drive->detach_clk, &drive->attach_detach_clk,
                      &drive->led_last_change_clk, &drive->led_last_uiupdate_clk };
    for (CLOCK *c : clks) {
        // Zero means no time was recorded; subtracting from it would turn it into a bogus moment.
        if (*c != (CLOCK)0) {
            *c -= sub;
        }
    }
    // Alarms and interrupt times move back by the same amount, or they would fire far too late.
    alarm_context_time_warp(drv->cpu->alarm_context, sub, -1);
    interrupt_cpu_status_time_warp(drv->cpu->int_status, sub, -1);
}

void drive_overflow_init(void)
{
    for (unsigned int dnr = 0; dnr < DRIVE_NUM; dnr++) {
        drive_context_t *drv = drive_context[dnr];
        if (drv != nullptr && drv->cpu != nullptr && drv->cpu->clk_guard != nullptr) {
            clk_guard_add_callback(drv->cpu->clk_guard, drive_clk_overflow_callback,
                                   (void *)(size_t)dnr);
        }
    }
}
