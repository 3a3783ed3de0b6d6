/*
 * sid.h - the SID front end: register access from the CPU, the stereo SID,
 * engine selection, settings, options and snapshots.
 */
#ifndef VIZO_SID_SID_H
#define VIZO_SID_SID_H

#include "snapshot.h"
#include "sound.h"
#include "types.h"

/* Engine-neutral chip state for snapshots. */
typedef struct sid_snapshot_state_s {
    BYTE sid_register[32];
    BYTE bus_value;
    DWORD bus_value_ttl;
    DWORD accumulator[3];
    DWORD shift_register[3];
    WORD rate_counter[3];
    WORD rate_counter_period[3];
    WORD exponential_counter[3];
    WORD exponential_counter_period[3];
    BYTE envelope_counter[3];
    BYTE envelope_state[3];
    BYTE hold_zero[3];
} sid_snapshot_state_t;

/* Operations of one SID engine. calculate_samples with a null pbuf runs the
   chip without producing output: a cycle-based engine consumes all *delta_t
   cycles, a per-sample engine takes nr sample steps; every value the CPU can
   read back stays as exact as with output. */
typedef struct sid_engine_s {
    sound_t *(*open)(BYTE *sidstate);
    int (*init)(sound_t *psid, int speed, int cycles_per_sec);
    void (*close)(sound_t *psid);
    BYTE (*read)(sound_t *psid, WORD addr);
    void (*store)(sound_t *psid, WORD addr, BYTE byte);
    void (*reset)(sound_t *psid, CLOCK cpu_clk);
    int (*calculate_samples)(sound_t *psid, SWORD *pbuf, int nr, int interleave, int *delta_t);
    void (*prevent_clk_overflow)(sound_t *psid, CLOCK sub);
    char *(*dump_state)(sound_t *psid);
    void (*state_read)(sound_t *psid, sid_snapshot_state_t *sid_state);
    void (*state_write)(sound_t *psid, sid_snapshot_state_t *sid_state);
} sid_engine_t;

#define SID_ENGINE_RUVEDED 0
#define SID_ENGINE_SORVU 1

#define SID_MODEL_6581 0
#define SID_MODEL_8580 1
#define SID_MODEL_8580D 2
#define SID_MODEL_DTVSID 4
#define SID_MODEL_DEFAULT 99

/* CPU side. */
BYTE sid_read(WORD addr);
void sid_store(WORD addr, BYTE byte);
BYTE sid2_read(WORD addr);
void sid2_store(WORD addr, BYTE byte);
void sid_reset(void);
void sid_set_machine_parameter(long clock_rate);
BYTE *sid_get_siddata(unsigned int channel);
void sid_state_read(unsigned int channel, sid_snapshot_state_t *sid_state);
void sid_state_write(unsigned int channel, sid_snapshot_state_t *sid_state);
int sid_set_engine_model(int engine, int model);
int sid_common_set_engine_model(const char *param, void *extra_param);
int sid_engine_set(int engine);
int sid_set_sid_stereo_address(int val, void *param);
int machine_sid2_check_range(unsigned int sid2_adr);

int sid_resources_init(void);
int sid_cmdline_options_init(void);
int sid_snapshot_write_module(snapshot_t *s);
int sid_snapshot_read_module(snapshot_t *s);

/* Read by the I/O dispatch. */
extern int sid_stereo;
extern int sid_stereo_address_start;
extern int sid_stereo_address_end;

/* Engine side, called by the machine sound layer. */
sound_t *sid_sound_machine_open(int chipno);
int sid_sound_machine_init(sound_t *psid, int speed, int cycles_per_sec);
void sid_sound_machine_close(sound_t *psid);
BYTE sid_sound_machine_read(sound_t *psid, WORD addr);
void sid_sound_machine_store(sound_t *psid, WORD addr, BYTE byte);
void sid_sound_machine_reset(sound_t *psid, CLOCK cpu_clk);
int sid_sound_machine_calculate_samples(sound_t *psid, SWORD *pbuf, int nr, int interleave,
                                        int *delta_t);
void sid_sound_machine_prevent_clk_overflow(sound_t *psid, CLOCK sub);
char *sid_sound_machine_dump_state(sound_t *psid);
int sid_sound_machine_cycle_based(void);
int sid_sound_machine_channels(void);
void sid_sound_machine_enable(int enable);

/* The two engines. */
extern sid_engine_t ruveded_hooks;
extern sid_engine_t sorvu_hooks;

#endif
