/*
 * sound.h - the sound core: device registry, sample buffer, sample
 * generation for elapsed cycles, per-frame flush and speed adjustment.
 */
#ifndef VIZO_SOUND_H
#define VIZO_SOUND_H

#include <cstddef>

#include "types.h"

/* Per-chip engine state; its layout belongs to the engine. */
typedef struct sound_s sound_t;

typedef double soundclk_t;

/* One output or recording device. Any slot but the name may be null. */
typedef struct sound_device_s {
    const char *name;
    int (*init)(const char *param, int *speed, int *fragsize, int *fragnr, int *channels);
    int (*write)(SWORD *pbuf, size_t nr);
    int (*dump)(WORD addr, BYTE byte, CLOCK clks);
    int (*flush)(char *state);
    int (*bufferspace)(void);
    void (*close)(void);
    int (*suspend)(void);
    int (*resume)(void);
    int need_attenuation;
} sound_device_t;

/* Speed adjustment modes ("SoundSpeedAdjustment"). */
#define SOUND_ADJUST_FLEXIBLE 0
#define SOUND_ADJUST_ADJUSTING 1
#define SOUND_ADJUST_EXACT 2

#define SOUND_MAX_DEVICES 32

/* Set-up, settings and options. */
int sound_resources_init(void);
int sound_cmdline_options_init(void);
void sound_resources_shutdown(void);
void sound_init(unsigned int clock_rate, unsigned int ticks_per_frame);
void sound_set_machine_parameter(long clock_rate, long ticks_per_frame);
void sound_set_relative_speed(int percent);
void sound_set_warp_mode(int on);

/* Device registry. */
int sound_register_device(sound_device_t *device);
int sound_device_num(void);
const char *sound_device_name(unsigned int num);

/* Run time. */
void sound_store(WORD addr, BYTE byte, int chipno);
int sound_read(WORD addr, int chipno);
double sound_flush(void);
void sound_suspend(void);
void sound_resume(void);
void sound_reset(void);
void sound_snapshot_prepare(void);
void sound_snapshot_finish(void);
long sound_sample_position(void);
sound_t *sound_get_psid(unsigned int channel);
int sound_open(void);
void sound_close(void);
int sound_error(const char *msg);
void sound_state_changed_set(void);
void sid_state_changed_set(void);

/* A sound cartridge's level n added to the sample e already there: plain
   sums for opposite signs, a soft sum for the same sign, saturated. */
SWORD sound_audio_mix(int e, int n);

/* The machine sound layer (SID front end and sound cartridges). */
int sound_machine_channels(void);
int sound_machine_cycle_based(void);
sound_t *sound_machine_open(int chipno);
int sound_machine_init(sound_t *psid, int speed, int cycles_per_sec);
void sound_machine_close(sound_t *psid);
int sound_machine_calculate_samples(sound_t *psid, SWORD *pbuf, int nr, int interleave,
                                    int *delta_t);
void sound_machine_store(sound_t *psid, WORD addr, BYTE byte);
BYTE sound_machine_read(sound_t *psid, WORD addr);
void sound_machine_reset(sound_t *psid, CLOCK cpu_clk);
void sound_machine_prevent_clk_overflow(sound_t *psid, CLOCK sub);
char *sound_machine_dump_state(sound_t *psid);
void sound_machine_enable(int enable);

/* Device registration, one per device, in registry order. */
int sound_init_uss_device(void);
int sound_init_dummy_device(void);
int sound_init_fs_device(void);
int sound_init_dump_device(void);
int sound_init_wav_device(void);
int sound_init_voc_device(void);
int sound_init_iff_device(void);
int sound_init_aiff_device(void);
int sound_init_movie_device(void);

/* Bridge to an external movie encoder. */
typedef struct soundmovie_buffer_s {
    SWORD *buffer;
    int size;
    int used;
} soundmovie_buffer_t;

typedef struct soundmovie_funcs_s {
    int (*init)(int speed, int channels, soundmovie_buffer_t **buffer);
    int (*encode)(soundmovie_buffer_t *buffer);
    void (*close)(void);
} soundmovie_funcs_t;

int soundmovie_start(soundmovie_funcs_t *funcs);
int soundmovie_stop(void);

#endif
