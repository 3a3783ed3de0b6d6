/*
 * Declarations of other rooms' functions that the start-up and shut-down
 * order calls while those rooms have no header of their own yet.  Each
 * line goes when its room's header exists.
 */
#ifndef VIZO_STANDINS_NEIGHBOURS_H
#define VIZO_STANDINS_NEIGHBOURS_H

#include "types.h"

#ifndef MACHINE_RESET_MODE_SOFT
#define MACHINE_RESET_MODE_SOFT 0
#define MACHINE_RESET_MODE_HARD 1
#define JAM_CHOICE_CONTINUE 0
#define JAM_CHOICE_RESET 1
#define JAM_CHOICE_POWERUP 2
#define JAM_CHOICE_MONITOR 3
#endif

/* The machine. */
extern void machine_early_init(void);
extern void machine_maincpu_init(void);
extern void machine_trigger_reset(unsigned int mode);
extern void machine_reset_event_playback(CLOCK offset, void *data);
extern int machine_jam(const char *format, ...);
extern void machine_reset(void);
extern int machine_init(void);
extern void machine_shutdown(void);
extern void machine_setup_context(void);
extern int machine_resources_init(void);
extern int machine_cmdline_options_init(void);
extern void machine_video_init(void);
extern int machine_specific_init(void);
extern void machine_specific_reset(void);
extern void machine_specific_powerup(void);
extern void machine_specific_shutdown(void);
extern void machine_resources_shutdown(void);
extern int machine_autodetect_psid(const char *name);
extern void mem_powerup(void);
extern void mem_initialize_memory(void);
extern long vsync_frame_counter;
extern void vsync_suspend_speed_eval(void);
extern int joystick_init_resources(void);
extern int joystick_init_cmdline_options(void);
extern int joystick_init(void);
extern void keyboard_init(void);
extern void keyboard_shutdown(void);
extern int kbdbuf_cmdline_options_init(void);
extern void kbdbuf_shutdown(void);
extern int ram_resources_init(void);
extern int ram_cmdline_options_init(void);

/* Event history and network play. */
extern int event_resources_init(void);
extern int event_cmdline_options_init(void);
extern void event_init(void);
extern void event_shutdown(void);
extern int event_playback_active(void);
extern void event_record(unsigned int type, void *data, unsigned int size);
extern void event_reset_ack(void);
extern int network_resources_init(void);
extern void network_shutdown(void);
#ifndef EVENT_RESETCPU
#define EVENT_RESETCPU 8
#endif

/* Host-directory device, tape, true drives. */
extern int fsdevice_resources_init(void);
extern int fsdevice_cmdline_options_init(void);
extern void fsdevice_init(void);
extern void fsdevice_shutdown(void);
extern void fsdevice_resources_shutdown(void);
extern int tape_image_attach(unsigned int unit, const char *name);
extern void tape_shutdown(void);
extern void drive_setup_context(void);
extern void drive_shutdown(void);

#endif
