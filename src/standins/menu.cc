/*
 * Temporary stand-in for the handheld's menu and the machine's UI set-up
 * until the menu exists: the set-up presets the picture window, the menu
 * colours and the virtual keyboard; the menu closes as soon as it opens.
 */
#include "arch/unix/gp2x/gp2x.h"
#include "keyboard.h"

int cur_port = 2;

namespace {

void c64_set_shift(int value)
{
    keyboard_set_keyarr(1, 7, value);
}

} // namespace

int c64ui_init(void)
{
    xoffset_uncentred = 104;
    yoffset_uncentred = 16;
    xoffset = xoffset_centred = 136;
    yoffset = yoffset_centred = 32;
    menu_bg = 1;
    menu_fg = 0;
    menu_hl = 7;
    keytable = c64_keytable;
    keyb = keyb_c64vic;
    kb_width = 29;
    kb_height = 8;
    kb_bg = 9;
    kb_fg = 1;
    cursor_bg = 7;
    cursor_fg = 7;
    ui_set_keyarr = c64_set_shift;
    machine_ui_done = 1;
    return 0;
}

void c64ui_shutdown(void)
{
}

void draw_prefs(BYTE *screen)
{
    (void)screen;
    prefs_open = 0;
}
