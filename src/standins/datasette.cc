/* Temporary stand-in for the datasette until it exists: no tape. */
#include "datasette.h"

void datasette_set_motor(int flag) { (void)flag; }
void datasette_toggle_write_bit(int write_bit) { (void)write_bit; }
