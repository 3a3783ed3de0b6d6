/*
 * Temporary stand-in for the machine's pending-alarm catch-up, I/O source
 * and frame pacer hooks until the machine lands them.
 */
#include "types.h"

int io_source = 0;

void machine_handle_pending_alarms(int) {}
void vsync_suspend_speed_eval(void) {}
void vsync_sync_reset(void) {}
int vsync_disable_timer(void)
{
    return 0;
}
