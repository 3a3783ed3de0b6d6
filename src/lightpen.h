/*
 * lightpen.h - light pens and light guns on control port 1.
 */
#ifndef VIZO_LIGHTPEN_H
#define VIZO_LIGHTPEN_H

#include "types.h"

#define LIGHTPEN_TYPE_PEN_U 0
#define LIGHTPEN_TYPE_PEN_L 1
#define LIGHTPEN_TYPE_PEN_DATEL 2
#define LIGHTPEN_TYPE_GUN_Y 3
#define LIGHTPEN_TYPE_GUN_L 4

/* The main-CPU clock at which the beam passes canvas position (x, y) in
   the current frame, or 0 when the chip cannot see it. */
typedef CLOCK lightpen_timing_callback_t(int x, int y);
typedef void lightpen_trigger_callback_t(CLOCK mclk);

extern int lightpen_enabled;
extern int lightpen_type;

int lightpen_init(void);
int lightpen_resources_init(void);
int lightpen_cmdline_options_init(void);
int lightpen_register_timing_callback(lightpen_timing_callback_t *timing_callback, int window);
int lightpen_register_trigger_callback(lightpen_trigger_callback_t *trigger_callback);
void lightpen_update(int window, int x, int y, int buttons);
BYTE lightpen_read_button_x(void);
BYTE lightpen_read_button_y(void);

#endif
