/*
 * keyboard.h - emulated keyboard matrix, latch and host key mapping.
 *
 * A row is driven low on CIA 1 port A, a column is read on port B.
 * Every change goes to the latch matrices at once and becomes live when
 * the "Keyboard" alarm fires, a pseudo-random 0-16383 cycles later.
 */
#ifndef VIZO_KEYBOARD_H
#define VIZO_KEYBOARD_H

#include "types.h"

#define KBD_ROWS 16
#define KBD_COLS 8

#define NO_SHIFT 0
#define VIRTUAL_SHIFT (1 << 0)
#define LEFT_SHIFT (1 << 1)
#define RIGHT_SHIFT (1 << 2)
#define ALLOW_SHIFT (1 << 3)
#define DESHIFT_SHIFT (1 << 4)
#define ALLOW_OTHER (1 << 5)
#define ALT_MAP (1 << 8)

/* Deepest "!INCLUDE" nesting a keymap file may use. */
#define KEYMAP_INCLUDE_DEPTH_MAX 16

typedef unsigned int shift_type;

typedef struct keyboard_conv_s {
    SDWORD sym;
    SDWORD row;
    SDWORD column;
    shift_type shift;
    char *comment;
} keyboard_conv_t;

struct snapshot_s;

extern DWORD keyarr[KBD_ROWS];
extern DWORD rev_keyarr[KBD_COLS];
extern DWORD latch_keyarr[KBD_ROWS];
extern DWORD latch_rev_keyarr[KBD_COLS];

extern void keyboard_init(void);
extern void keyboard_shutdown(void);
extern void keyboard_set_keyarr(int row, int col, int value);
extern void keyboard_set_keyarr_any(int row, int col, int value);
extern int keyboard_set_latch_keyarr(int row, int col, int value);
extern void keyboard_key_pressed(signed long key);
extern void keyboard_key_released(signed long key);
extern void keyboard_key_clear(void);
extern void keyboard_clear_keymatrix(void);
extern void keyboard_register_machine(void (*func)(DWORD *keyarr));
extern void keyboard_register_column4080_key(void (*func)(void));
extern void keyboard_register_caps_key(void (*func)(void));
extern void keyboard_alternative_set(int alternative);
extern void keyboard_set_map_any(signed long sym, int row, int col, int shift);
extern void keyboard_set_unmap_any(signed long sym);
extern int keyboard_set_keymap_index(int index, void *param);
extern int keyboard_set_keymap_file(const char *name, void *param);
extern int keyboard_parse_keymap(const char *filename);
extern int keyboard_keymap_dump(const char *filename);
extern void keyboard_keyconvmap_free(void);

extern int keyboard_snapshot_write_module(struct snapshot_s *s);
extern int keyboard_snapshot_read_module(struct snapshot_s *s);
extern void keyboard_event_playback(CLOCK offset, void *data);
extern void keyboard_restore_event_playback(CLOCK offset, void *data);
extern void keyboard_register_delay(unsigned int delay);
extern void keyboard_register_clear(void);
extern void keyboard_event_delayed_playback(void *data);

/* Introspection for the front end and tests. */
extern int keyboard_get_vshift(void);
extern int keyboard_get_keymap_index(void);
extern const keyboard_conv_t *keyboard_get_keyconvmap(int *num);
extern void keyboard_get_shift_position(int left, int *row, int *col);
extern signed long keyboard_get_special_key(int which);

/* Source of the keyboard and joystick latch delays: 14 uniform
   pseudo-random bits per call, reproducible from the seed. */
extern void input_latch_seed(unsigned int seed);
extern unsigned int input_latch_delay(void);

/* C64 side. */
extern void c64keyboard_init(void);
extern void c64keyboard_restore_key(int value);

#endif
