/*
 * mousedrv.cc - the host pointer as the mouse code sees it.  The handheld
 * has no pointing device: nothing calls mouse_move or mouse_button there,
 * so the pointer stands still at 0, 0 with no buttons.
 */
#include "mouse.h"

#include "arch/unix/gp2x/ui.h"

namespace {

int host_x = 0;
int host_y = 0;
int accel_x = 2;
int accel_y = 2;
int last_x = 0;
int last_y = 0;

/* Moves at most 16 units per read towards the host position. */
BYTE follow(int host, int *last, int accel)
{
    int p = host;
    if (p > *last + 16) {
        p = *last + 16;
    } else if (p < *last - 16) {
        p = *last - 16;
    }
    *last = p;
    return static_cast<BYTE>(((p * accel) >> 1) & 0x7e);
}

} /* namespace */

void mouse_move(int x, int y)
{
    if (!mouse_enabled) {
        return;
    }
    host_x = x;
    host_y = 256 - y;
}

void mouse_button(int bnumber, int state)
{
    if (bnumber == 0) {
        mouse_button_left(state);
    } else if (bnumber == 2) {
        mouse_button_right(state);
    }
}

BYTE mousedrv_get_x(void)
{
    return follow(host_x, &last_x, accel_x);
}

BYTE mousedrv_get_y(void)
{
    return follow(host_y, &last_y, accel_y);
}

void mousedrv_mouse_changed(void)
{
    ui_check_mouse_cursor();
}

void mousedrv_init(void)
{
}

int mousedrv_resources_init(void)
{
    return 0;
}

int mousedrv_cmdline_options_init(void)
{
    return 0;
}
