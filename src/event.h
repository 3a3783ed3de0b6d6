/*
 * event.h - the event history: inputs with the clock at which they took
 * effect, recorded between a start and an end snapshot and played back.
 */
#ifndef VIZO_EVENT_H
#define VIZO_EVENT_H

#include "types.h"

struct snapshot_s;

/* Event kinds; numbers and data layouts are part of the file format. */
#define EVENT_LIST_END 0
#define EVENT_KEYBOARD_MATRIX 1
#define EVENT_KEYBOARD_RESTORE 2
#define EVENT_JOYSTICK_VALUE 3
#define EVENT_DATASETTE 4
#define EVENT_INITIAL 5
#define EVENT_ATTACHDISK 6
#define EVENT_ATTACHTAPE 7
#define EVENT_RESETCPU 8
#define EVENT_TIMESTAMP 9
#define EVENT_ATTACHIMAGE 10
#define EVENT_OVERFLOW 11
#define EVENT_KEYBOARD_DELAY 12
#define EVENT_JOYSTICK_DELAY 13
#define EVENT_SYNC_TEST 14
#define EVENT_KEYBOARD_CLEAR 15
#define EVENT_RESOURCE 16

typedef struct event_list_s {
    unsigned int type;
    CLOCK clk;
    unsigned int size;
    void *data;
    struct event_list_s *next;
} event_list_t;

typedef struct event_list_state_s {
    event_list_t *base;
    event_list_t *current;
} event_list_state_t;

int event_snapshot_write_module(struct snapshot_s *s, int event_mode);
int event_snapshot_read_module(struct snapshot_s *s, int event_mode);

/* The history's list (null before anything created it). */
event_list_state_t *event_history_list(void);

#endif
