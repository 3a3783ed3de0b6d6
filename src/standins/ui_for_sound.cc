/*
 * Temporary stand-in for the front end's menu refresh and volume display.
 */
void ui_update_menus(void) {}
void ui_display_volume(int) {}
