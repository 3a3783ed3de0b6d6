/*
 * tap.h - TAP images ("C64-TAPE-RAW"): recorded pulses, one byte per pulse
 * in units of 8 cycles; a zero byte is a long pause (version 0) or starts a
 * 24-bit cycle count (versions 1 and 2, which stores half-waves).
 *
 * The datasette plays and records an open tap_t; the decoder below finds
 * pilot tones and decodes the kernal's CBM encoding and Turbo Tape into
 * file records and bytes for listings and tape reads.
 */
#ifndef VIZO_TAPE_TAP_H
#define VIZO_TAPE_TAP_H

#include <cstdio>

#include "tape/tape.h"
#include "types.h"

#define TAP_HDR_SIZE 20
#define TAP_HDR_MAGIC_OFFSET 0
#define TAP_HDR_VERSION 12
#define TAP_HDR_SYSTEM 13
#define TAP_HDR_LEN 16

/* Deck states kept in tap_t.mode. */
#define DATASETTE_CONTROL_STOP 0
#define DATASETTE_CONTROL_START 1
#define DATASETTE_CONTROL_FORWARD 2
#define DATASETTE_CONTROL_REWIND 3
#define DATASETTE_CONTROL_RECORD 4
#define DATASETTE_CONTROL_RESET 5
#define DATASETTE_CONTROL_RESET_COUNTER 6

typedef struct tap_s {
    char *file_name;
    FILE *fd;
    int size;
    BYTE version;
    BYTE system;
    BYTE name[12];
    int current_file_number;
    int current_file_seek_position;
    size_t current_file_data_pos;
    size_t current_file_size;
    BYTE *current_file_data;
    int offset;
    tape_file_record_t *tap_file_record;
    int cycle_counter;
    int cycle_counter_total;
    int counter;
    int mode;
    int read_only;
    int has_changed;
} tap_t;

/* Container. A TAP holds at least this many bytes of pulses. */
#define TAP_MIN_PULSE_BYTES 3
tap_t *tap_open(const char *name, unsigned int *read_only);
/* The pulse bytes behind the TAP header of a file; -1 when the file cannot
   be opened, -2 when it has no TAP header. */
long tap_pulse_bytes(const char *name);
int tap_close(tap_t *tap);
int tap_create(const char *name);
void tap_get_header(tap_t *tap, BYTE *name);
tape_file_record_t *tap_get_current_file_record(tap_t *tap);

/* Decoder: pulse limits in 8-cycle units. */
void tap_init(const tape_init_t *init);
int tap_seek_start(tap_t *tap);
int tap_seek_to_file(tap_t *tap, unsigned int file_number);
int tap_seek_to_next_file(tap_t *tap, unsigned int allow_rewind);
int tap_read(tap_t *tap, BYTE *buf, size_t size);

/* Decoder steps, at the stream's current position. Results: -1 end of
   file; -2 bad pulse, countdown or header type; -3 end of block (CBM) or
   wrong block type (TT); -4 block too long (CBM) or bad byte (TT); -5
   more than 30 bad bytes in the first copy (CBM) or checksum (TT); -6 a
   byte bad in both copies (CBM) or no pilot (TT); -7 checksum (CBM). */
int tap_find_pilot(tap_t *tap, int type);
int tap_find_header(tap_t *tap);
int tap_determine_pilot_type(tap_t *tap);
int tap_cbm_read_byte(tap_t *tap);
int tap_cbm_skip_pilot(tap_t *tap);
int tap_cbm_read_block(tap_t *tap, BYTE *buffer, int size);
int tap_cbm_read_header(tap_t *tap);
int tap_tt_read_byte(tap_t *tap);
int tap_tt_read_block(tap_t *tap, int type, BYTE *buffer, int size);
int tap_tt_read_header(tap_t *tap);

#endif
