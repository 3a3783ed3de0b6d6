/* Temporary stand-ins for front-end hooks of the handheld, as it answers them. */
#include <cstdio>
#include <cstdlib>

#include "keyboard.h"
#include "standins/frontend.h"

// Key names here are simply decimal key numbers, converted both ways, and the joystick and display
// hooks accept their arguments and do nothing.
void kbd_arch_init(void) { keyboard_clear_keymatrix(); }
long kbd_arch_keyname_to_keynum(char *keyname) { return std::strtol(keyname, nullptr, 10); }
const char *kbd_arch_keynum_to_keyname(long keynum)
{
    // One static buffer serves every call, so a returned name lasts until the next call; copy it
    // to keep it.
    static char buf[20];
    std::snprintf(buf, sizeof(buf), "%li", keynum);
    return buf;
}
void kbd_initialize_numpad_joykeys(int *joykeys) { (void)joykeys; }
int joy_arch_init(void) { return 0; }
void ui_display_joyport(unsigned char *joyport) { (void)joyport; }
void ui_display_speed(float speed, float frame_rate, int warp_enabled) { (void)speed; (void)frame_rate; (void)warp_enabled; }
