/*
 * vsync.cc - frame pacing: speed limit, frame skipping, warp.
 *
 * Once per emulated frame: run the machine's per-frame hook, flush sound,
 * read the clock, sleep until the frame is due and decide whether the next
 * frame is drawn. Time comes from the monotonic clock, so a step of the
 * wall clock neither stalls nor races the emulation.
 */
#include "vsync.h"

#include <cerrno>
#include <climits>
#include <ctime>

#include "clkguard.h"
#include "cmdline.h"
#include "kbdbuf.h"
#include "log.h"
#include "maincpu.h"
#include "resources.h"
#include "sound.h"
#include "arch/unix/gp2x/ui.h"

// Schedules frames against a 32-bit microsecond clock. next_frame_start is the time a frame is
// due, and vsync_do_vsync moves it on by frame_ticks on each call. The setters for speed and warp
// recompute frame_ticks and raise sync_reset and speed_eval_suspended, which the next
// vsync_do_vsync call acts on and clears. Between resets, the delay reported by sound_flush nudges
// frame_ticks away from frame_ticks_orig. Until vsync_set_machine_parameter supplies a positive
// refresh frequency, timer_speed stays 0 and nothing is slowed down.
static const signed long vsyncarch_freq = 1000000;

static unsigned long default_gettime(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Computed in 32 bits so that the value wraps the same way whatever the size of long; it
    // starts over after about 71 minutes.
    return (unsigned long)((DWORD)((DWORD)ts.tv_sec * 1000000u + (DWORD)(ts.tv_nsec / 1000)));
}

static void default_sleep(signed long ticks)
{
    struct timespec ts, rem;
    ts.tv_sec = ticks / 1000000;
    ts.tv_nsec = (ticks % 1000000) * 1000;
    // A signal can end the sleep early; rem then holds the unslept part, and the loop goes on with
    // that. ticks must not be negative.
    while (nanosleep(&ts, &rem) == -1 && errno == EINTR) {
        ts = rem;
    }
}

static vsync_gettime_t gettime_func = default_gettime;
static vsync_sleep_t sleep_func = default_sleep;

void vsync_set_time_source(vsync_gettime_t gettime, vsync_sleep_t sleep)
{
    gettime_func = gettime != nullptr ? gettime : default_gettime;
    sleep_func = sleep != nullptr ? sleep : default_sleep;
}

/* Differences of 32-bit tick values; wrap-around is harmless. */
static inline signed long tick_diff(unsigned long a, unsigned long b)
{
    // The signed cast makes a wrapped difference come out right: 5 minus 0xFFFFFFFB is 10, not a
    // huge negative number. Times must lie less than about 35 minutes apart, or the sign flips.
    return (signed long)(SDWORD)((DWORD)a - (DWORD)b);
}

static double refresh_frequency;
static long cycles_per_sec;
static int relative_speed = 100;
static int refresh_rate = 0;
static int warp_mode_enabled = 0;

static int timer_speed;
static signed long frame_ticks;
static signed long frame_ticks_orig;

static unsigned long now;
static unsigned long next_frame_start;
static unsigned long display_start;
static CLOCK speed_eval_prev_clk;
static int frame_counter;
static int skipped_frames;
static int skipped_redraw;

static unsigned long adjust_start;
static int frames_adjust;
static signed long avg_sdelay;
static signed long prev_sdelay;

static int speed_eval_suspended = 1;
static int sync_reset = 1;

static void (*vsync_hook)(void);
static void_hook_t event_dispatcher;
long vsync_frame_counter;

// Returns the previous hook so that a caller can put it back later.
void_hook_t vsync_set_event_dispatcher(void_hook_t hook)
{
    void_hook_t old = event_dispatcher;
    event_dispatcher = hook;
    return old;
}

static void set_timer_speed(int speed)
{
    speed_eval_suspended = 1;
    vsync_sync_reset();
    if (speed > 0 && refresh_frequency > 0) {
        timer_speed = speed;
        // At 50 Hz, 100 percent gives 20000 microseconds per frame and 200 percent gives 10000.
        frame_ticks = (signed long)((double)vsyncarch_freq / refresh_frequency * 100 / speed);
        frame_ticks_orig = frame_ticks;
    } else {
        // No limit. frame_ticks_orig keeps its last value, so readers must test timer_speed before
        // relying on it.
        timer_speed = 0;
        frame_ticks = 0;
    }
}

static int set_relative_speed(int val, void *param)
{
    (void)param;
    /* A percentage: 0 is no limit; a negative one would run the sound
       at a negative rate. */
    if (val < 0) {
        return -1;
    }
    relative_speed = val;
    sound_set_relative_speed(relative_speed);
    set_timer_speed(relative_speed);
    return 0;
}

static int set_refresh_rate(int val, void *param)
{
    (void)param;
    if (val < 0) {
        return -1;
    }
    refresh_rate = val;
    return 0;
}

static int set_warp_mode(int val, void *param)
{
    (void)param;
    warp_mode_enabled = val;
    sound_set_warp_mode(warp_mode_enabled);
    // The speed itself is unchanged; the call discards the sound corrections and restarts the
    // measurement.
    set_timer_speed(relative_speed);
    return 0;
}

static const resource_int_t resources_int[] = {
    { "Speed", 100, RES_EVENT_SAME, nullptr, &relative_speed, set_relative_speed, nullptr },
    { "RefreshRate", 0, RES_EVENT_STRICT, (resource_value_t)1, &refresh_rate, set_refresh_rate, nullptr },
    { "WarpMode", 0, RES_EVENT_STRICT, (resource_value_t)0, &warp_mode_enabled, set_warp_mode, nullptr },
    { nullptr, 0, RES_EVENT_NO, nullptr, nullptr, nullptr, nullptr }
};

int vsync_resources_init(void)
{
    return resources_register_int(resources_int);
}

static const cmdline_option_t cmdline_options[] = {
    { "-speed", SET_RESOURCE, 1, nullptr, nullptr, "Speed", nullptr,
      0, 0, 65537, 65537, "<percent>", "Limit emulation speed to specified value" },
    { "-refresh", SET_RESOURCE, 1, nullptr, nullptr, "RefreshRate", nullptr,
      0, 0, 65537, 65537, "<value>", "Update every <value> frames (`0' for automatic)" },
    { "-warp", SET_RESOURCE, 0, nullptr, nullptr, "WarpMode", (resource_value_t)1,
      0, 0, 65537, 65537, nullptr, "Enable warp mode" },
    { "+warp", SET_RESOURCE, 0, nullptr, nullptr, "WarpMode", (resource_value_t)0,
      0, 0, 65537, 65537, nullptr, "Disable warp mode" },
    { nullptr, SET_RESOURCE, 0, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr }
};

int vsync_cmdline_options_init(void)
{
    return cmdline_register_options(cmdline_options);
}

static void clk_overflow_callback(CLOCK amount, void *data)
{
    (void)data;
    // The stored cycle count moves back with the CPU clock, so their difference stays correct.
    speed_eval_prev_clk -= amount;
}

void vsync_init(void (*hook)(void))
{
    vsync_hook = hook;
    vsync_suspend_speed_eval();
    // The callback is added only if the guard already exists, so create it before this call.
    if (maincpu_clk_guard != nullptr) {
        clk_guard_add_callback(maincpu_clk_guard, clk_overflow_callback, nullptr);
    }
    vsync_set_event_dispatcher(ui_dispatch_events);
}

void vsync_set_machine_parameter(double refresh_rate_value, long cycles)
{
    refresh_frequency = refresh_rate_value;
    cycles_per_sec = cycles;
    set_timer_speed(relative_speed);
}

double vsync_get_refresh_frequency(void)
{
    return refresh_frequency;
}

void vsync_suspend_speed_eval(void)
{
    sound_suspend();
    vsync_sync_reset();
    speed_eval_suspended = 1;
}

void vsync_sync_reset(void)
{
    sync_reset = 1;
}

int vsync_disable_timer(void)
{
    return 0;
}

signed long vsync_get_frame_ticks(void)
{
    return frame_ticks;
}

static void display_speed(int num_frames)
{
    // Corrects the elapsed time for a frame length changed by sound feedback. Without a limit
    // there is no valid reference, hence 1.0.
    double ratio = timer_speed != 0 ? (double)frame_ticks / (double)frame_ticks_orig : 1.0;
    double t = (double)tick_diff(now, display_start) / (double)vsyncarch_freq / ratio;
    double diff_clk = (double)(CLOCK)(maincpu_clk - speed_eval_prev_clk);
    // With 1000000 cycles per second, 2000000 cycles in 2 seconds give 100 percent.
    double speed = diff_clk * 100.0 / ((double)cycles_per_sec * t);
    double fps = (double)num_frames / t;
    ui_display_speed((float)speed, (float)fps, warp_mode_enabled);
}

int vsync_do_vsync(struct video_canvas_s *c, int been_skipped)
{
    (void)c;
    int skip_next_frame = 0;

    vsync_frame_counter++;
    if (event_dispatcher != nullptr) {
        event_dispatcher();
    }
    kbdbuf_flush();
    if (vsync_hook != nullptr) {
        vsync_hook();
    }

    frame_counter++;
    // now still holds the time read in the previous call. The figures are refreshed once at least
    // two seconds have gone by.
    if (!speed_eval_suspended && tick_diff(now, display_start) >= 2 * vsyncarch_freq) {
        display_speed(frame_counter - skipped_frames);
        speed_eval_prev_clk = maincpu_clk;
        display_start = now;
        skipped_frames = 0;
        frame_counter = 0;
    }

    if (been_skipped) {
        skipped_frames++;
    }

    double delay = sound_flush();

    // Read after the flush, so time spent there counts against the frame.
    now = gettime_func();

    if (speed_eval_suspended) {
        speed_eval_prev_clk = maincpu_clk;
        speed_eval_suspended = 0;
        display_start = now;
        frame_counter = 0;
        skipped_frames = 0;
        skipped_redraw = 0;
        // Makes the current frame due at once, so a pause is not taken for lateness.
        next_frame_start = now;
    }

    if (sync_reset) {
        sync_reset = 0;
        prev_sdelay = 0;
        adjust_start = now;
        // Takes back half of the accumulated correction: 19800 against 20000 becomes 19900.
        frame_ticks = (frame_ticks + frame_ticks_orig) / 2;
        frames_adjust = 0;
        avg_sdelay = 0;
    }

    signed long lateness = tick_diff(now, next_frame_start);
    if (!warp_mode_enabled && timer_speed && lateness < 0) {
        sleep_func(-lateness);
    }

    // After ten skipped frames in a row one is drawn, even in warp mode, so the picture keeps
    // moving.
    if (skipped_redraw > 9) {
        skip_next_frame = 0;
    } else if (warp_mode_enabled) {
        // A fixed rate of 3 skips two frames and draws the third. A rate of 0, meaning automatic,
        // does not pass this test.
        skip_next_frame = 1;
    } else if (skipped_redraw < refresh_rate - 1) {
        skip_next_frame = 1;
    } else {
        // Three frame times at 100 percent speed, in proportion at others. Splitting the product
        // keeps it small: 19950 gives 59700 + 150 = 59850.
        signed long threshold = (frame_ticks / 100) * 3 * timer_speed
                                + ((frame_ticks % 100) * 3 * timer_speed) / 100;
        if (lateness > threshold || timer_speed == 0) {
            skip_next_frame = refresh_rate == 0;
        }
    }
    if (skip_next_frame) {
        skipped_redraw++;
    } else {
        skipped_redraw = 0;
    }

    // A second or more behind, the backlog is dropped instead of being made up by a burst of fast
    // frames.
    if (tick_diff(now, next_frame_start) >= vsyncarch_freq) {
        if (!warp_mode_enabled && relative_speed) {
            log_message(LOG_PLAIN, "Your machine is too slow for current settings!");
        }
        vsync_sync_reset();
        next_frame_start = now;
    }

    if (frames_adjust < INT_MAX) {
        frames_adjust++;
    }

    if (tick_diff(now, adjust_start) < vsyncarch_freq / 5) {
        avg_sdelay += (signed long)(delay * (double)vsyncarch_freq);
    } else {
        signed long avg = avg_sdelay / frames_adjust;
        // Shortens frames when the sound delay grows and lengthens them when it shrinks, by at
        // most one percent. With avg 8000, prev_sdelay 4000 and 10 frames it is (4000 + 1000) / 10
        // = 500, cut to 200 for a 20000 tick frame. frames_adjust was just raised, so it is not 0
        // here.
        signed long adjust = ((avg - prev_sdelay) + avg / 8) / frames_adjust;
        signed long limit = frame_ticks / 100;
        if (adjust > limit) {
            adjust = limit;
        } else if (adjust < -limit) {
            adjust = -limit;
        }
        frame_ticks -= adjust;
        prev_sdelay = avg;
        avg_sdelay = 0;
        frames_adjust = 0;
        adjust_start = now;
    }

    next_frame_start += (unsigned long)frame_ticks;
    // Trims the sum to 32 bits to match the clock where long is wider.
    next_frame_start = (DWORD)next_frame_start;

    return skip_next_frame;
}
