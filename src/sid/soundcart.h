/*
 * soundcart.h - the sound side of the three sound cartridges: the
 * Digimax (four 8-bit DACs), the SFX Sound Sampler (one DAC) and the SFX
 * Sound Expander (a YM3526 or YM3812). The CPU side (src/c64/cart/) keeps
 * latches and settings and passes every write through the sound core at
 * sound addresses 32..35, 64 and 96, so the samples generated before a
 * write use the old value. Their samples are mixed into the SID's by the
 * machine sound layer; with a cycle-based SID engine they stay silent.
 */
#ifndef VIZO_SID_SOUNDCART_H
#define VIZO_SID_SOUNDCART_H

#include "sid/fmopl.h"
#include "sound.h"
#include "types.h"

/* Settings, written by the CPU side's setters. */
extern int digimax_enabled;
extern int digimax_address;
extern int sfx_soundsampler_enabled;
extern int sfx_soundexpander_enabled;
extern int sfx_soundexpander_chip;

/* CPU-side latches. */
extern BYTE digimax_sound_data[4];
extern BYTE sfx_soundsampler_sound_data;

/* The current chip of each type, or null. */
extern FM_OPL *YM3526_chip;
extern FM_OPL *YM3812_chip;

/* The chip of the selected type, or null. */
FM_OPL *sfx_soundexpander_current_chip(void);

int digimax_sound_machine_init(sound_t *psid, int speed, int cycles_per_sec);
void digimax_sound_machine_store(sound_t *psid, WORD reg, BYTE value);
BYTE digimax_sound_machine_read(sound_t *psid, WORD reg);
void digimax_sound_reset(void);
int digimax_sound_machine_calculate_samples(sound_t *psid, SWORD *pbuf, int nr, int interleave,
                                            int *delta_t);

int sfx_soundsampler_sound_machine_init(sound_t *psid, int speed, int cycles_per_sec);
void sfx_soundsampler_sound_machine_store(sound_t *psid, WORD addr, BYTE value);
BYTE sfx_soundsampler_sound_machine_read(sound_t *psid, WORD addr);
void sfx_soundsampler_sound_reset(void);
int sfx_soundsampler_sound_machine_calculate_samples(sound_t *psid, SWORD *pbuf, int nr,
                                                     int interleave, int *delta_t);

int sfx_soundexpander_sound_machine_init(sound_t *psid, int speed, int cycles_per_sec);
void sfx_soundexpander_sound_machine_store(sound_t *psid, WORD addr, BYTE value);
BYTE sfx_soundexpander_sound_machine_read(sound_t *psid, WORD addr);
void sfx_soundexpander_sound_reset(void);
void sfx_soundexpander_sound_machine_close(sound_t *psid);
int sfx_soundexpander_sound_machine_calculate_samples(sound_t *psid, SWORD *pbuf, int nr,
                                                      int interleave, int *delta_t);

/* Is the cycle-exact SID engine open now? The cartridges refuse to be
   switched on while it is. */
int soundcart_cycle_exact_open(void);

/* The sound core opened its engine; a cycle-based one cannot serve the
   cartridges, and each one that is on says so once. */
void soundcart_engine_opened(int cycle_based);

/* The texts shown when a cartridge meets the cycle-exact engine. */
extern const char *const text_digimax_not_with_sorvu;
extern const char *const text_sfx_ss_not_with_sorvu;
extern const char *const text_sfx_se_not_with_sorvu;

#endif
