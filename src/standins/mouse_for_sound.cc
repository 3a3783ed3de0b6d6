/*
 * Temporary stand-in for the mouse and light pen POT inputs.
 */
#include "types.h"

int _mouse_enabled = 0;
int lightpen_enabled = 0;

BYTE mouse_get_x(void)
{
    return 0xff;
}
BYTE mouse_get_y(void)
{
    return 0xff;
}
BYTE lightpen_read_button_x(void)
{
    return 0xff;
}
BYTE lightpen_read_button_y(void)
{
    return 0xff;
}
