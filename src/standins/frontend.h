/* Temporary: front-end hooks the machine calls, until the front end has them. */
#ifndef VIZO_STANDINS_FRONTEND_H
#define VIZO_STANDINS_FRONTEND_H
void kbd_arch_init(void);
long kbd_arch_keyname_to_keynum(char *keyname);
const char *kbd_arch_keynum_to_keyname(long keynum);
void kbd_initialize_numpad_joykeys(int *joykeys);
int joy_arch_init(void);
void ui_display_joyport(unsigned char *joyport);
void ui_display_speed(float speed, float frame_rate, int warp_enabled);
void ui_dispatch_events(void);
void ui_update_menus(void); /* defined by another stand-in */
#endif
