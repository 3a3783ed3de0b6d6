/*
 * ciatimer.h - one interval timer of a 6526 CIA.
 *
 * The timer is not clocked cycle by cycle: it keeps a pipeline state word,
 * its counter and the clock up to which both are valid, and is stepped to a
 * given clock on access (catch up before you observe).  Its alarm is set to
 * the predicted clock of the next underflow; the owning CIA core decides
 * whether it needs that wake-up.
 */
#ifndef VIZO_CORE_CIATIMER_H
#define VIZO_CORE_CIATIMER_H

#include "types.h"

struct alarm_s;
struct snapshot_module_s;

typedef WORD ciat_tstate_t;

/* Pipeline state word bits (bit 13 is never used). */
#define CIAT_RUN     0x0001u /* start bit as written */
#define CIAT_CNT1    0x0002u /* counting stage 1 */
#define CIAT_PULSE   0x0004u /* one external count pulse */
#define CIAT_SINGLE  0x0008u /* one-shot bit as written */
#define CIAT_FORCE   0x0010u /* force-load strobe as written */
#define CIAT_CLKIN   0x0020u /* counts system clock cycles */
#define CIAT_CNT2    0x0040u /* counter decrements in the next step */
#define CIAT_FORCE1  0x0080u /* force load, one step later */
#define CIAT_SINGLE1 0x0100u /* one-shot bit, one step later */
#define CIAT_RELOAD  0x0200u /* counter loads from the latch in this step */
#define CIAT_UFLOW   0x0400u /* underflow in this step */
#define CIAT_CNT3    0x0800u /* stage 2 was set one step ago */
#define CIAT_SINGLE2 0x1000u /* one-shot bit, two steps later */

#define CIAT_TABLEN 0x4000

typedef struct ciat_s {
    const char *name;     /* for information only */
    ciat_tstate_t state;
    WORD latch;
    WORD cnt;
    CLOCK alarmclk;       /* next underflow, CLOCK_MAX = none */
    CLOCK clk;            /* state and cnt are valid at this clock */
    struct alarm_s *alarm;
} ciat_t;

/* Next-state table, built once by ciat_init_table(). */
extern ciat_tstate_t ciat_table[CIAT_TABLEN];
extern int ciat_init_table_initialized;

void ciat_init_table(void);
void ciat_init(ciat_t *state, const char *name, CLOCK cclk, struct alarm_s *alarm);
void ciat_reset(ciat_t *state, CLOCK cclk);
void ciat_prevent_clock_overflow(ciat_t *state, CLOCK sub);

/* ver is major * 256 + minor. */
int ciat_save_snapshot(ciat_t *state, CLOCK cclk, struct snapshot_module_s *m, int ver);
int ciat_load_snapshot(ciat_t *state, CLOCK cclk, WORD cnt, WORD latch, BYTE cr,
                       struct snapshot_module_s *m, int ver);

/* Steps the timer up to cclk; returns the number of underflows on the way. */
int ciat_update(ciat_t *state, CLOCK cclk);

/* One ordinary pipeline step; returns 1 when it underflowed. */
int ciat_step(ciat_t *state);

/* Predicted clock of the next underflow from the current state, or CLOCK_MAX. */
CLOCK ciat_predict(const ciat_t *state);

void ciat_set_alarm(ciat_t *state, CLOCK cclk);
void ciat_ack_alarm(ciat_t *state, CLOCK cclk);
void ciat_set_ctrl(ciat_t *state, CLOCK cclk, BYTE cr);
void ciat_set_latchlo(ciat_t *state, CLOCK cclk, BYTE byte);
void ciat_set_latchhi(ciat_t *state, CLOCK cclk, BYTE byte);
void ciat_single_step(ciat_t *state, CLOCK cclk);

static inline CLOCK ciat_alarm_clk(const ciat_t *state)
{
    return state->alarmclk;
}

static inline bool ciat_is_running(const ciat_t *state)
{
    return (state->state & CIAT_RUN) != 0;
}

static inline bool ciat_is_underflow_clk(const ciat_t *state)
{
    return (state->state & CIAT_UFLOW) != 0;
}

#endif
