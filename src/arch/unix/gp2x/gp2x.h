/*
 * gp2x.h - the handheld front end's shared state, buttons, virtual keyboard
 * and text drawing.
 */
#ifndef VIZO_GP2X_H
#define VIZO_GP2X_H

#include "types.h"

struct video_canvas_s;

/* Overlays. */
extern int prefs_open;
extern int vkeyb_open;
extern int stats_open;

/* One-shot button events, cleared by the screen that acts on them. */
extern int input_up, input_down, input_left, input_right;
extern int input_a, input_b, input_x, input_y, input_select, input_start;

extern int menu_fg, menu_bg, menu_hl;
extern int display_width;
extern int xoffset, yoffset;
extern int xoffset_centred, yoffset_centred;
extern int xoffset_uncentred, yoffset_uncentred;
extern int machine_ui_done;
extern struct video_canvas_s *current_canvas;
extern float emu_speed, emu_fps;
extern int drive8_status, drive9_status;
extern int drive8_half_track, drive9_half_track;
extern const char *drive8_image;
extern const char *drive9_image;
/* The datasette's counter as last reported. */
extern int tape_counter;

/* Buttons assigned to joystick directions (a WIZ_ bit or 0). */
extern int mapped_up, mapped_down, mapped_left, mapped_right;
/* Keyboard keys typed by A and X. */
extern int mapped_key_a, mapped_key_a_row, mapped_key_a_col;
extern int mapped_key_x, mapped_key_x_row, mapped_key_x_col;
/* The control port the buttons work. */
extern int cur_port;

/* Virtual keyboard, set up by the machine's UI set-up. */
extern const char *const *keyb;
extern int kb_width, kb_height;
extern const int (*keytable)[4];
extern int kb_fg, kb_bg, cursor_fg, cursor_bg;
extern void (*ui_set_keyarr)(int value);
extern int vkeyb_x, vkeyb_y, cursor_x, cursor_y;
extern const char *const keyb_c64vic[];
extern const int c64_keytable[][4];

void gp2x_poll_input(void);
void draw_vkeyb(BYTE *screen);
void draw_stats(BYTE *screen);
void draw_ascii_string(BYTE *screen, int screen_width, int x, int y, const char *text, int fg,
                       int bg);
void draw_petscii_string(BYTE *screen, int screen_width, int x, int y, const char *text, int fg,
                         int bg);
/* The menu loop, run as a main-CPU trap. */
void pause_trap(WORD address, void *data);
/* Resets the poll's and the virtual keyboard's state (tests). */
void gp2x_input_reset(void);

/* The menu screen (drawn every 20 ms while the menu is open). */
void draw_prefs(BYTE *screen);
/* One step of the key-mapping screen; 1 when the user leaves it. */
int keymapping_menu(BYTE *screen);
/* Trap: writes the snapshot named by name (allocated; the trap frees it). */
void write_snapshot(WORD address, void *name);
/* Sets the handheld's CPU clock. */
void set_FCLK(int mhz);
/* Puts the menu and its sub-screens back to their start (tests). */
void menu_reset(void);
/* The ui_error messages while they are shown, one a line, else empty (tests). */
const char *ui_error_shown(void);
/* Shows the ui_error messages over the back buffer until a button is
   pressed or the run is to end. */
void ui_error_wait(void);

/* The machine's UI set-up and its counterpart in SID-player mode. */
int c64ui_init(void);
void c64ui_shutdown(void);
int mulo_ui_init(void);
void mulo_ui_close(void);

#endif
