/*
 * joystick.h - control ports, user-port joysticks, keysets and the latch.
 *
 * Port value bits: 0 up, 1 down, 2 left, 3 right, 4 fire; 1 = active.
 */
#ifndef VIZO_JOYSTICK_H
#define VIZO_JOYSTICK_H

#include "types.h"

struct snapshot_s;

#define JOYSTICK_NUM 5

#define KEYSET_FIRE 0
#define KEYSET_SW 1
#define KEYSET_S 2
#define KEYSET_SE 3
#define KEYSET_W 4
#define KEYSET_E 5
#define KEYSET_NW 6
#define KEYSET_N 7
#define KEYSET_NE 8
#define KEYSET_NUM_KEYS 9

#define EXTRA_JOYSTICK_CGA 0
#define EXTRA_JOYSTICK_PET 1
#define EXTRA_JOYSTICK_HUMMER 2
#define EXTRA_JOYSTICK_OEM 3
#define EXTRA_JOYSTICK_HIT 4

extern BYTE joystick_value[JOYSTICK_NUM];
extern int joystick_port_map[4];
extern int extra_joystick_enable;
extern int extra_joystick_type;

/* The control port (1 or 2) that the handheld's stick and the keypad
   drive as the settings choose it: port 1 when JoyDevice1 is the numeric
   keypad (1) and JoyDevice2 is not, else port 2. */
extern unsigned int joystick_stick_port(void);

extern int joystick_init(void);
extern int joystick_init_resources(void);
extern int joystick_init_cmdline_options(void);

extern void joystick_set_value_absolute(unsigned int joyport, BYTE value);
extern void joystick_set_value_or(unsigned int joyport, BYTE value);
extern void joystick_set_value_and(unsigned int joyport, BYTE value);
extern void joystick_clear(unsigned int joyport);
extern void joystick_clear_all(void);
extern int joystick_check_set(signed long key, int keysetnum, unsigned int joyport);
extern int joystick_check_clr(signed long key, int keysetnum, unsigned int joyport);
extern void joystick_joypad_clear(void);

extern int joystick_snapshot_write_module(struct snapshot_s *s);
extern int joystick_snapshot_read_module(struct snapshot_s *s);
extern void joystick_event_playback(CLOCK offset, void *data);
extern void joystick_register_delay(unsigned int delay);
extern void joystick_event_delayed_playback(void *data);

extern BYTE extra_joystick_cga_read(void);
extern void extra_joystick_cga_store(BYTE value);
extern BYTE extra_joystick_pet_read(void);
extern BYTE extra_joystick_hummer_read(void);
extern BYTE extra_joystick_oem_read(void);
extern BYTE extra_joystick_hit_read(void);
extern BYTE extra_joystick_hit_read_button1(void);
extern BYTE extra_joystick_hit_read_button2(void);
extern void extra_joystick_hit_store(BYTE value);

#endif
