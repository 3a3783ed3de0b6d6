/*
 * datasette.h - the datasette as the machine's processor port and CIA 1 see it.
 */
#ifndef VIZO_DATASETTE_H
#define VIZO_DATASETTE_H

/* Called by the processor port. */
extern void datasette_set_motor(int flag);
extern void datasette_toggle_write_bit(int write_bit);

/* Called by the datasette; provided by the machine. */
extern void datasette_set_tape_sense(int sense);
extern void datasette_trigger_flux_change(unsigned int on);

#endif
