/*
 * ui.h - the front end's hooks called by the emulator.
 */
#ifndef VIZO_UI_H
#define VIZO_UI_H

#include "cmdline.h"

typedef enum ui_jam_action_s {
    UI_JAM_RESET = 0,
    UI_JAM_HARD_RESET = 1,
    UI_JAM_MONITOR = 2,
    UI_JAM_NONE = 3
} ui_jam_action_t;

int ui_resources_init(void);
void ui_resources_shutdown(void);
int ui_cmdline_options_init(void);
int ui_init(int *argc, char **argv);
int ui_init_finish(void);
void ui_init_finalize(void);
void ui_shutdown(void);

/* Per-frame event pump; also the safe point where a pending SIGINT or
   SIGTERM ends the program. */
void ui_dispatch_events(void);

/* User-facing error: the formatted text is shown to the user. */
void ui_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
ui_jam_action_t ui_jam_dialog(const char *format, ...) __attribute__((format(printf, 1, 2)));
void ui_cmdline_show_help(unsigned int num_options, cmdline_option_ram_t *options, void *userparam);

#endif
