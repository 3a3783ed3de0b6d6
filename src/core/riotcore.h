/*
 * riotcore.h - machine-independent 6532 RIOT core (I/O and timer part).
 *
 * Two 8-bit ports with direction registers, the interval timer with its
 * four prescalers and the PA7 edge detector, with one interrupt output.  The
 * chip's RAM belongs to the owner's memory map.  The timer is computed from a
 * reference clock on access; only its interrupt moment is an alarm.
 */
#ifndef VIZO_CORE_RIOTCORE_H
#define VIZO_CORE_RIOTCORE_H

#include "log.h"
#include "types.h"

struct alarm_s;
struct alarm_context_s;
struct clk_guard_s;
struct snapshot_s;

typedef struct riot_context_s {
    BYTE riot_io[4];            /* PRA, DDRA, PRB, DDRB */
    BYTE old_pa;
    BYTE old_pb;
    log_t log;
    struct alarm_s *alarm;
    CLOCK read_clk;
    int read_offset;
    BYTE last_read;
    BYTE r_edgectrl;            /* bit 0 PA7 rising edge, bit 1 PA7 interrupt enable */
    BYTE r_irqfl;               /* bit 7 timer, bit 6 PA7 edge */
    BYTE r_irqline;             /* 1 while the output is asserted */
    CLOCK r_write_clk;          /* timer reference clock */
    int r_N;                    /* count at the reference clock */
    int r_divider;              /* 1, 8, 64 or 1024 cycles per count */
    int r_irqen;
    char *myname;               /* owned */
    CLOCK *clk_ptr;
    int *rmw_flag;
    int enabled;
    void *prv;                  /* owner-private, freed with the context */
    void *context;

    void (*undump_pra)(struct riot_context_s *riot, BYTE byte);
    void (*undump_prb)(struct riot_context_s *riot, BYTE byte);
    void (*store_pra)(struct riot_context_s *riot, BYTE byte);
    void (*store_prb)(struct riot_context_s *riot, BYTE byte);
    BYTE (*read_pra)(struct riot_context_s *riot);
    BYTE (*read_prb)(struct riot_context_s *riot);
    void (*reset)(struct riot_context_s *riot);
    void (*set_irq)(struct riot_context_s *riot, int value, CLOCK clk);
    void (*restore_irq)(struct riot_context_s *riot, int value);
} riot_context_t;

void riotcore_setup_context(riot_context_t *riot_context);
void riotcore_init(riot_context_t *riot_context, struct alarm_context_s *alarm_context,
                   struct clk_guard_s *clk_guard, int number);
void riotcore_reset(riot_context_t *riot_context);
void riotcore_disable(riot_context_t *riot_context);
void riotcore_shutdown(riot_context_t *riot_context);

BYTE riotcore_read(riot_context_t *riot_context, WORD addr);
void riotcore_store(riot_context_t *riot_context, WORD addr, BYTE byte);

/* A PA7 edge: type 0 falling, 1 rising. */
void riotcore_signal(riot_context_t *riot_context, int sig, int type);

int riotcore_snapshot_write_module(riot_context_t *riot_context, struct snapshot_s *p);
int riotcore_snapshot_read_module(riot_context_t *riot_context, struct snapshot_s *p);

#endif
