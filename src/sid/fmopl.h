/*
 * fmopl.h - the YM3526 (OPL) and YM3812 (OPL2) FM sound chips: nine
 * two-operator channels, envelopes, tremolo and vibrato, the rhythm
 * section with its noise generator, and the status register. Samples are
 * 16-bit mono at the rate given when the chip is made.
 */
#ifndef VIZO_SID_FMOPL_H
#define VIZO_SID_FMOPL_H

#include "types.h"

typedef struct OPL_SLOT {
    int ar, dr, rr;         /* 0 or 16 + 4 * register nibble */
    BYTE KSR;               /* key code shift: 0 or 2 */
    BYTE ksl;               /* key-scale shift: 3 - KSL, 31 when KSL is 0 */
    BYTE ksr;               /* key code >> KSR */
    BYTE mul;               /* multiplier * 2 */
    DWORD Cnt;              /* phase, 16.16 with a 10-bit table index */
    DWORD Incr;
    BYTE FB;                /* feedback shift, 0 = none */
    int op1_out[2];         /* the modulator's last two outputs */
    BYTE CON;               /* 1: the modulator goes to the output */
    BYTE eg_type;           /* 1 sustained, 0 percussive */
    BYTE state;             /* 4 attack, 3 decay, 2 sustain, 1 release, 0 off */
    DWORD TL;
    int TLL;
    int volume;             /* attenuation 0..511 */
    DWORD sl;
    BYTE eg_sh_ar, eg_sel_ar, eg_sh_dr, eg_sel_dr, eg_sh_rr, eg_sel_rr;
    DWORD key;              /* 1 normal, 2 rhythm, 4 CSM */
    DWORD AMmask;
    BYTE vib;
    unsigned int wavetable; /* 0, 1024, 2048 or 3072 */
} OPL_SLOT;

typedef struct OPL_CH {
    OPL_SLOT SLOT[2];
    DWORD block_fnum;       /* block << 10 | F-number */
    DWORD fc;
    DWORD ksl_base;
    BYTE kcode;
} OPL_CH;

typedef struct fm_opl_f {
    OPL_CH P_CH[9];
    DWORD eg_cnt;
    DWORD eg_timer, eg_timer_add, eg_timer_overflow;
    BYTE rhythm;
    DWORD fn_tab[1024];
    BYTE lfo_am_depth;
    BYTE lfo_pm_depth_range;
    DWORD lfo_am_cnt, lfo_am_inc, lfo_pm_cnt, lfo_pm_inc;
    DWORD noise_rng, noise_p, noise_f;
    BYTE wavesel;
    DWORD T[2];
    BYTE st[2];
    BYTE type;              /* 0 YM3526, 1 YM3812 */
    BYTE address;
    BYTE status, statusmask;
    BYTE mode;
    DWORD clock, rate;
    double freqbase;
} FM_OPL;

/* Shared tables, built with the first chip and kept. */
#define FMOPL_TL_TAB_LEN 6144
extern int fmopl_tl_tab[FMOPL_TL_TAB_LEN];
extern unsigned int fmopl_sin_tab[4096];

FM_OPL *ym3526_init(DWORD clock, DWORD rate);
FM_OPL *ym3812_init(DWORD clock, DWORD rate);
void ym3526_shutdown(FM_OPL *chip);
void ym3812_shutdown(FM_OPL *chip);
void ym3526_reset_chip(FM_OPL *chip);
void ym3812_reset_chip(FM_OPL *chip);
int ym3526_write(FM_OPL *chip, int port, int value);
int ym3812_write(FM_OPL *chip, int port, int value);
BYTE ym3526_read(FM_OPL *chip, int port);
BYTE ym3812_read(FM_OPL *chip, int port);
int ym3526_timer_over(FM_OPL *chip, int c);
int ym3812_timer_over(FM_OPL *chip, int c);
void ym3526_update_one(FM_OPL *chip, SWORD *buffer, int length);
void ym3812_update_one(FM_OPL *chip, SWORD *buffer, int length);

#endif
