/*
 * SID-player mode on the handheld: no screen, the tune's data goes to the log
 * (one line per hook on LOG_PLAIN). `mulo_ui_init` builds the tune list that
 * a tune menu would show; nothing displays it.
 */
#ifndef VIZO_ARCH_UNIX_GP2X_MULO_H
#define VIZO_ARCH_UNIX_GP2X_MULO_H

typedef struct ui_menu_entry_s {
    char *string;
    void (*callback)(void);
    void *callback_data;
    struct ui_menu_entry_s *sub_menu;
    int hotkey_keysym;
    int hotkey_modifier;
} ui_menu_entry_t;

/* The tune list's parent entry; its sub_menu is the list, ended by an entry
   whose string is null. */
extern ui_menu_entry_t ui_tune_menu;
extern int num_checkmark_menu_items;

void mulo_ui_display_name(char *name);
void mulo_ui_display_author(char *author);
void mulo_ui_display_copyright(char *copyright);
void mulo_ui_display_sync(int sync);
void mulo_ui_display_sid_model(int model);
void mulo_ui_set_default_tune(int nr);
void mulo_ui_display_tune_nr(int nr);
void mulo_ui_display_nr_of_tunes(int count);
void mulo_ui_display_irqtype(const char *text);
void mulo_ui_display_time(unsigned int sec);
void mulo_ui_setdrv(char *driver_text);
void radio_PSIDTune(void);

#endif
