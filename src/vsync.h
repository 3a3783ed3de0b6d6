/*
 * vsync.h - frame pacing: speed limit, frame skipping, warp.
 */
#ifndef VIZO_VSYNC_H
#define VIZO_VSYNC_H

#include "types.h"

struct video_canvas_s;

typedef void (*void_hook_t)(void);

extern int vsync_resources_init(void);
extern int vsync_cmdline_options_init(void);
extern void vsync_init(void (*hook)(void));
extern void vsync_set_machine_parameter(double refresh_rate, long cycles);
extern double vsync_get_refresh_frequency(void);
extern int vsync_do_vsync(struct video_canvas_s *c, int been_skipped);
extern void vsync_suspend_speed_eval(void);
extern void vsync_sync_reset(void);
extern int vsync_disable_timer(void);
extern void_hook_t vsync_set_event_dispatcher(void_hook_t hook);

extern long vsync_frame_counter;

/* Time source in microsecond ticks; the default is the monotonic clock.
   Tests install their own clock and sleep; null restores the default. */
typedef unsigned long (*vsync_gettime_t)(void);
typedef void (*vsync_sleep_t)(signed long ticks);
extern void vsync_set_time_source(vsync_gettime_t gettime, vsync_sleep_t sleep);

/* Current frame time in ticks (0 = no limit). */
extern signed long vsync_get_frame_ticks(void);

#endif
