/* The playing time of a tune: the handheld shows none. Kept apart so that a
   test can observe the calls with its own definition. */
#include "arch/unix/gp2x/mulo.h"

void mulo_ui_display_time(unsigned int sec)
{
    (void)sec;
}
