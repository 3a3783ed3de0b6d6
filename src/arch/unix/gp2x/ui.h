/*
 * ui.h - the front end's hooks called by the emulator.
 */
#ifndef VIZO_UI_H
#define VIZO_UI_H

#include "cmdline.h"
#include "types.h"

struct console_s;
struct monitor_interface_s;

typedef enum ui_jam_action_s {
    UI_JAM_RESET = 0,
    UI_JAM_HARD_RESET = 1,
    UI_JAM_MONITOR = 2,
    UI_JAM_NONE = 3
} ui_jam_action_t;

/* Start-up and shut-down. */
void archdep_ui_init(int argc, char *argv[]);
int ui_resources_init(void);
void ui_resources_shutdown(void);
int ui_cmdline_options_init(void);
int ui_init(int *argc, char **argv);
int ui_init_finish(void);
void ui_init_finalize(void);
void ui_shutdown(void);

/* User-facing error: "ui_error: " and the formatted text on standard error. */
void ui_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
/* A failed write as ui_error: "WHAT `NAME': REASON." with the system's reason
   when err is set (errno cleared before the attempt), else "WHAT `NAME'.".
   The text shown, which the caller frees. */
char *ui_error_write(const char *what, const char *name, int err);
ui_jam_action_t ui_jam_dialog(const char *format, ...) __attribute__((format(printf, 1, 2)));
int ui_extend_image_dialog(void);
char *ui_get_file(const char *format, ...);
void ui_cmdline_show_help(unsigned int num_options, cmdline_option_ram_t *options, void *userparam);

/* Status reports. */
void ui_display_speed(float speed, float frame_rate, int warp_enabled);
/* drive is 0-based (0 = unit 8); a LED is lit above 100. */
void ui_display_drive_led(int drive, unsigned int pwm1, unsigned int pwm2);
void ui_display_drive_track(unsigned int drive, unsigned int drive_base, unsigned int half_track);
void ui_display_drive_current_image(unsigned int drive, const char *image);
void ui_update_menus(void);
void ui_display_tape_current_image(const char *image);
void ui_display_tape_counter(int counter);
void ui_display_tape_motor_status(int motor);
void ui_display_tape_control_status(int control);
void ui_set_tape_status(int tape_status);
void ui_display_recording(int recording_status);
void ui_display_playback(int playback_status, char *version);
void ui_display_joyport(BYTE *joyport);
void ui_display_event_time(unsigned int current, unsigned int total);
void ui_display_volume(int vol);
void ui_enable_drive_status(int state, int *drive_led_color);
void ui_check_mouse_cursor(void);
/* Per-frame event pump; also the safe point where a pending SIGINT or
   SIGTERM ends the program. */
void ui_dispatch_events(void);
void _ui_menu_radio_helper(void);
void video_add_handlers(void);

/* Keyboard and joystick helpers. */
void kbd_arch_init(void);
long kbd_arch_keyname_to_keynum(char *keyname);
const char *kbd_arch_keynum_to_keyname(long keynum);
void kbd_initialize_numpad_joykeys(int *joykeys);
int joy_arch_init(void);

/* The text screen as ASCII, rows ended by line_ending (newly allocated). */
char *clipboard_read_screen_output(const char *line_ending);

/* Monitor console (standard input and output). */
struct console_s *uimon_window_open(void);
struct console_s *uimon_window_resume(void);
void uimon_window_close(void);
void uimon_window_suspend(void);
char *uimon_get_in(char **command_line, const char *prompt);
int uimon_out(const char *buffer);
void uimon_notify_change(void);
void uimon_set_interface(struct monitor_interface_s **monitor_interface_init, int count);

#endif
