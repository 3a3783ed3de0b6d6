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

typedef struct event_image_list_s {
    char *orig_filename;
    char *mapped_filename;
    struct event_image_list_s *next;
} event_image_list_t;

extern int event_resources_init(void);
extern int event_cmdline_options_init(void);
extern void event_init(void);
extern void event_shutdown(void);

extern void event_record(unsigned int type, void *data, unsigned int size);
extern void event_record_attach_image(unsigned int unit, const char *filename, unsigned int read_only);
extern int event_record_active(void);
extern int event_playback_active(void);

extern int event_record_start(void);
extern int event_record_stop(void);
extern int event_record_set_milestone(void);
extern int event_record_reset_milestone(void);
extern int event_playback_start(void);
extern int event_playback_stop(void);

extern void event_reset_ack(void);

extern void event_playback_event_list(event_list_state_t *list);
extern void event_register_event_list(event_list_state_t *list);
extern void event_clear_list(event_list_state_t *list);
extern void event_record_in_list(event_list_state_t *list, unsigned int type, void *data, unsigned int size);
extern void event_record_attach_in_list(event_list_state_t *list, unsigned int unit, const char *filename,
                                        unsigned int read_only);

/* EventSnapshotDir followed by name; owned here, replaced by the next call. */
extern const char *event_snapshot_path(const char *name);

/* Network play is not built in: these answer at once. */
#define NETWORK_IDLE 0
extern int network_connected(void);
extern int network_get_mode(void);
extern void network_event_record(unsigned int type, void *data, unsigned int size);
extern void network_attach_image(unsigned int unit, const char *filename);
extern int network_resources_init(void);
extern int network_start_server(void);
extern int network_connect_client(void);
extern void network_disconnect(void);
extern void network_suspend(void);
extern void network_hook(void);
extern void network_shutdown(void);
extern int event_network_start(void);
extern int event_network_stop(void);

int event_snapshot_write_module(struct snapshot_s *s, int event_mode);
int event_snapshot_read_module(struct snapshot_s *s, int event_mode);

/* The history's list (null before anything created it). */
event_list_state_t *event_history_list(void);

#endif
