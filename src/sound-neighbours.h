/*
 * sound-neighbours.h - what the sound core uses of the frame pacer and the
 * front end.
 */
#ifndef VIZO_SOUND_NEIGHBOURS_H
#define VIZO_SOUND_NEIGHBOURS_H

#include "vsync.h"

#include "arch/unix/gp2x/ui.h"
void ui_update_menus(void);
void ui_display_volume(int vol);


#endif
