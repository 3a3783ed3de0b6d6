/*
 * alarm.h - per-CPU alarm scheduling.
 *
 * An alarm is a named callback due at an absolute clock of one CPU. The
 * pending alarms of a CPU live in a fixed table inside its context; the CPU
 * loop dispatches every alarm that is due before each instruction.
 */
#ifndef VIZO_ALARM_H
#define VIZO_ALARM_H

#include "types.h"

/* offset: how many cycles the CPU clock is past the due clock. */
typedef void (*alarm_callback_t)(CLOCK offset, void *data);

struct alarm_context_s;

typedef struct alarm_s {
    char *name;
    struct alarm_context_s *context;
    alarm_callback_t callback;
    int pending_idx; /* entry in the pending table, -1 while not pending */
    void *data;
    struct alarm_s *next;
    struct alarm_s *prev;
} alarm_t;

typedef struct pending_alarms_s {
    alarm_t *alarm;
    CLOCK clk;
} pending_alarms_t;

#define ALARM_CONTEXT_MAX_PENDING_ALARMS 0x100

typedef struct alarm_context_s {
    char *name;
    alarm_t *alarms; /* every alarm of the context, newest first */
    pending_alarms_t pending_alarms[ALARM_CONTEXT_MAX_PENDING_ALARMS];
    unsigned int num_pending_alarms;
    CLOCK next_pending_alarm_clk; /* CLOCK_MAX when nothing is pending */
    int next_pending_alarm_idx;
} alarm_context_t;

alarm_context_t *alarm_context_new(const char *name);
void alarm_context_init(alarm_context_t *context, const char *name);
void alarm_context_destroy(alarm_context_t *context);
void alarm_context_time_warp(alarm_context_t *context, CLOCK warp_amount, int warp_direction);

alarm_t *alarm_new(alarm_context_t *context, const char *name, alarm_callback_t callback, void *data);
void alarm_destroy(alarm_t *alarm);

void alarm_log_too_many_alarms(void);

static inline CLOCK alarm_context_next_pending_clk(const alarm_context_t *context)
{
    return context->next_pending_alarm_clk;
}

/* Rescan for the earliest pending entry; on equal clocks the highest index wins. */
static inline void alarm_context_update_next_pending(alarm_context_t *context)
{
    unsigned int n = context->num_pending_alarms;
    if (n == 0) {
        context->next_pending_alarm_clk = CLOCK_MAX;
        return;
    }
    CLOCK best = context->pending_alarms[0].clk;
    int best_idx = 0;
    for (unsigned int i = 1; i < n; i++) {
        if (context->pending_alarms[i].clk <= best) {
            best = context->pending_alarms[i].clk;
            best_idx = (int)i;
        }
    }
    context->next_pending_alarm_clk = best;
    context->next_pending_alarm_idx = best_idx;
}

/* Run the earliest alarm; the CPU loop calls this while it is due. */
static inline void alarm_context_dispatch(alarm_context_t *context, CLOCK cpu_clk)
{
    int idx = context->next_pending_alarm_idx;
    CLOCK offset = cpu_clk - context->next_pending_alarm_clk;
    alarm_t *alarm = context->pending_alarms[idx].alarm;
    alarm->callback(offset, alarm->data);
}

static inline void alarm_set(alarm_t *alarm, CLOCK cpu_clk)
{
    alarm_context_t *context = alarm->context;
    int idx = alarm->pending_idx;

    if (idx < 0) {
        unsigned int n = context->num_pending_alarms;
        if (n >= ALARM_CONTEXT_MAX_PENDING_ALARMS) {
            alarm_log_too_many_alarms();
            return;
        }
        context->pending_alarms[n].alarm = alarm;
        context->pending_alarms[n].clk = cpu_clk;
        context->num_pending_alarms = n + 1;
        if (cpu_clk < context->next_pending_alarm_clk) {
            context->next_pending_alarm_clk = cpu_clk;
            context->next_pending_alarm_idx = (int)n;
        }
        alarm->pending_idx = (int)n;
    } else {
        context->pending_alarms[idx].clk = cpu_clk;
        if (cpu_clk < context->next_pending_alarm_clk || idx == context->next_pending_alarm_idx) {
            alarm_context_update_next_pending(context);
        }
    }
}

static inline void alarm_unset(alarm_t *alarm)
{
    alarm_context_t *context = alarm->context;
    int idx = alarm->pending_idx;

    if (idx < 0) {
        return;
    }
    unsigned int n = context->num_pending_alarms;
    if (n <= 1) {
        context->num_pending_alarms = 0;
        context->next_pending_alarm_clk = CLOCK_MAX;
        context->next_pending_alarm_idx = -1;
    } else {
        unsigned int last = n - 1;
        context->num_pending_alarms = last;
        if ((unsigned int)idx != last) {
            context->pending_alarms[idx] = context->pending_alarms[last];
            context->pending_alarms[idx].alarm->pending_idx = idx;
        }
        if (idx != context->next_pending_alarm_idx) {
            if (context->next_pending_alarm_idx == (int)last) {
                context->next_pending_alarm_idx = idx;
            }
        } else {
            alarm_context_update_next_pending(context);
        }
    }
    alarm->pending_idx = -1;
}

#endif
