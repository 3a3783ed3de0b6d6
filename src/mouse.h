/*
 * mouse.h - mice and paddles on the control ports: the 1351 proportional
 * mouse, the NEOS mouse, an Amiga mouse and a pair of paddles.
 */
#ifndef VIZO_MOUSE_H
#define VIZO_MOUSE_H

#include "types.h"

#define MOUSE_TYPE_1351 0
#define MOUSE_TYPE_NEOS 1
#define MOUSE_TYPE_AMIGA 2
#define MOUSE_TYPE_PADDLE 3

/* Setting "Mouse"; the C name `_mouse_enabled` is reserved in C++. */
extern int mouse_enabled;
extern int mouse_type;
extern int mouse_port;

void mouse_init(void);
int mouse_resources_init(void);
int mouse_cmdline_options_init(void);

BYTE mouse_get_x(void);
BYTE mouse_get_y(void);

BYTE neos_mouse_read(void);
void neos_mouse_store(BYTE val);
BYTE amiga_mouse_read(void);
void mouse_set_paddle_port(BYTE value);

void mouse_button_left(int pressed);
void mouse_button_right(int pressed);

/* Platform layer (the host pointer). */
void mouse_move(int x, int y);
void mouse_button(int bnumber, int state);
BYTE mousedrv_get_x(void);
BYTE mousedrv_get_y(void);
void mousedrv_mouse_changed(void);
void mousedrv_init(void);
int mousedrv_resources_init(void);
int mousedrv_cmdline_options_init(void);

#endif
