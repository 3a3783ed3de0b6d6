/*
 * Temporary stand-in: the front end shows no mouse cursor.
 */
void ui_check_mouse_cursor(void) {}
