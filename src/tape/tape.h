/*
 * tape.h - the tape unit (unit 1): one T64 or TAP image, the image layer
 * that listings read through, the kernal tape traps and the snapshot
 * modules "TAPE" and "TAPIMAGE".
 *
 * While a TAP is attached the datasette plays it into CIA 1's FLAG line
 * and the tape traps are out of the trap list; with a T64 or nothing they
 * are in it and the kernal's header search and block receive are served
 * from the archive in one step.
 */
#ifndef VIZO_TAPE_TAPE_H
#define VIZO_TAPE_TAPE_H

#include "types.h"

struct snapshot_s;
struct trap_s;

#define TAPE_TYPE_T64 0
#define TAPE_TYPE_TAP 1

/* Encodings of a tape file. */
#define TAPE_ENCODING_NONE 0
#define TAPE_ENCODING_CBM 1
#define TAPE_ENCODING_TURBOTAPE 2

typedef struct tape_image_s {
    char *name;
    unsigned int read_only;
    int type;
    void *data;
} tape_image_t;

typedef struct tape_file_record_s {
    BYTE name[17];
    BYTE type;
    BYTE encoding;
    WORD start_addr;
    WORD end_addr;
} tape_file_record_t;

typedef struct tape_init_s {
    WORD buffer_pointer_addr;
    WORD st_addr;
    WORD verify_flag_addr;
    WORD irqtmp;
    int irqval;
    WORD stal_addr;
    WORD eal_addr;
    WORD kbd_buf_addr;
    WORD kbd_buf_pending_addr;
    const struct trap_s *trap_list;
    int pulse_short_min;
    int pulse_short_max;
    int pulse_middle_min;
    int pulse_middle_max;
    int pulse_long_min;
    int pulse_long_max;
} tape_init_t;

extern tape_image_t *tape_image_dev1;

/* Tape unit. */
int tape_init(const tape_init_t *init);
int tape_deinstall(void);
void tape_shutdown(void);
int tape_image_attach(unsigned int unit, const char *name);
int tape_image_detach(unsigned int unit);
int tape_image_detach_internal(unsigned int unit);
void tape_image_event_playback(unsigned int unit, const char *filename);
const char *tape_get_file_name(void);
int tape_tap_attched(void);
/* The machine's shut-down detaches without recording a history event. */
void tape_unit_shutdown_begin(void);

/* Image layer. */
int tape_image_open(tape_image_t *image);
int tape_image_close(tape_image_t *image);
int tape_image_create(const char *name);
int tape_read(tape_image_t *image, BYTE *buf, size_t size);
int tape_seek_start(tape_image_t *image);
int tape_seek_to_file(tape_image_t *image, unsigned int file_number);
int tape_seek_to_next_file(tape_image_t *image, unsigned int allow_rewind);
void tape_get_header(tape_image_t *image, BYTE *name);
tape_file_record_t *tape_get_current_file_record(tape_image_t *image);
tape_image_t *tape_internal_open_tape_image(const char *name, unsigned int read_only);
int tape_internal_close_tape_image(tape_image_t *image);

/* Kernal tape traps. */
int tape_find_header_trap(void);
int tape_receive_trap(void);

/* Snapshot modules "TAPIMAGE", "TAPE" (and the datasette's). */
int tape_snapshot_write_module(struct snapshot_s *s, int save_image);
int tape_snapshot_read_module(struct snapshot_s *s);

/* The kernal writes while a T64 is attached: nothing records; said once
   per attached archive. */
void tape_t64_write_refused(void);

/* Internal to the tape room: the temporary copy a snapshot attached
   (removed when that image is detached). */
void tape_set_temporary_file(const char *name);

#endif
