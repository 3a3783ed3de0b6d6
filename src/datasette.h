/*
 * datasette.h - the datasette: plays an attached TAP pulse by pulse into
 * CIA 1's FLAG line (one main-CPU alarm, "Datasette") and records the
 * processor port's write line, with the deck's buttons, the motor on
 * port bit 5 and the three-digit counter.
 *
 * Wiring: the processor port calls datasette_set_motor and
 * datasette_toggle_write_bit; the machine provides
 * datasette_set_tape_sense (port bit 4) and datasette_trigger_flux_change
 * (CIA 1 FLAG).
 */
#ifndef VIZO_DATASETTE_H
#define VIZO_DATASETTE_H

#include "types.h"

struct snapshot_s;
struct tap_s;

int datasette_resources_init(void);
int datasette_cmdline_options_init(void);
void datasette_init(void);
void datasette_set_tape_image(struct tap_s *image);
void datasette_control(int command);
void datasette_event_playback(CLOCK offset, void *data);
void datasette_reset(void);
void datasette_reset_counter(void);
int datasette_write_snapshot(struct snapshot_s *s);
int datasette_read_snapshot(struct snapshot_s *s);

/* Called by the processor port. */
extern void datasette_set_motor(int flag);
extern void datasette_toggle_write_bit(int write_bit);

/* Called by the datasette; provided by the machine. */
extern void datasette_set_tape_sense(int sense);
extern void datasette_trigger_flux_change(unsigned int on);

#endif
