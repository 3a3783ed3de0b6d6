/*
 * alarm.cc - alarm contexts and alarms (the hot operations are in alarm.h).
 */
#include "alarm.h"

#include "lib.h"
#include "log.h"

alarm_context_t *alarm_context_new(const char *name)
{
    // Zeroed memory leaves the whole pending table clear. The result must end in
    // alarm_context_destroy, which frees the context itself.
    alarm_context_t *context = (alarm_context_t *)lib_calloc(1, sizeof(alarm_context_t));
    alarm_context_init(context, name);
    return context;
}

void alarm_context_init(alarm_context_t *context, const char *name)
{
    context->name = lib_stralloc(name);
    context->alarms = nullptr;
    context->num_pending_alarms = 0;
    // With CLOCK_MAX as the empty mark, alarm_set makes the first alarm due before it the next one
    // without a special case.
    context->next_pending_alarm_clk = CLOCK_MAX;
    context->next_pending_alarm_idx = -1;
}

void alarm_context_destroy(alarm_context_t *context)
{
    if (context == nullptr) {
        return;
    }
    lib_free(context->name);
    context->name = nullptr;
    // alarm_destroy moves context->alarms on to the next alarm, which ends this loop. It also
    // updates the pending table, so the context must be freed last.
    while (context->alarms != nullptr) {
        alarm_destroy(context->alarms);
    }
    lib_free(context);
}

void alarm_context_time_warp(alarm_context_t *context, CLOCK warp_amount, int warp_direction)
{
    if (warp_direction == 0) {
        return;
    }
    // Every due clock moves by the same amount, so unless one wraps their order stays and
    // next_pending_alarm_idx remains right.
    for (unsigned int i = 0; i < context->num_pending_alarms; i++) {
        if (warp_direction > 0) {
            context->pending_alarms[i].clk += warp_amount;
        } else {
            context->pending_alarms[i].clk -= warp_amount;
        }
    }
    // CLOCK_MAX here means nothing is pending and must not be shifted with the rest.
    if (context->num_pending_alarms == 0) {
        context->next_pending_alarm_clk = CLOCK_MAX;
    } else if (warp_direction > 0) {
        context->next_pending_alarm_clk += warp_amount;
    } else {
        context->next_pending_alarm_clk -= warp_amount;
    }
}

alarm_t *alarm_new(alarm_context_t *context, const char *name, alarm_callback_t callback, void *data)
{
    alarm_t *alarm = (alarm_t *)lib_malloc(sizeof(alarm_t));
    alarm->name = lib_stralloc(name);
    alarm->context = context;
    alarm->callback = callback;
    alarm->pending_idx = -1;
    alarm->data = data;
    alarm->prev = nullptr;
    alarm->next = context->alarms;
    if (context->alarms != nullptr) {
        context->alarms->prev = alarm;
    }
    context->alarms = alarm;
    return alarm;
}

void alarm_destroy(alarm_t *alarm)
{
    if (alarm == nullptr) {
        return;
    }
    // Must come before the free: the pending table would otherwise keep a pointer to a dead alarm
    // and dispatch it.
    alarm_unset(alarm);
    alarm_context_t *context = alarm->context;
    if (alarm->prev != nullptr) {
        alarm->prev->next = alarm->next;
    } else {
        context->alarms = alarm->next;
    }
    if (alarm->next != nullptr) {
        alarm->next->prev = alarm->prev;
    }
    lib_free(alarm->name);
    lib_free(alarm);
}

void alarm_log_too_many_alarms(void)
{
    log_error(LOG_PLAIN, "alarm_set(): Too many alarms set!");
}
