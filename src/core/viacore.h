/*
 * viacore.h - machine-independent 6522 VIA core.
 *
 * Two 8-bit ports with direction registers and input latches, the CA1/CA2/
 * CB1/CB2 control lines with their handshake modes, timer 1 (one-shot or
 * free-running, PB7 output), timer 2 (interval timer), the shift register as
 * a plain register, and the interrupt flag and enable registers.  Timers are
 * not stepped: their counters are computed from reference clocks on access;
 * alarms mark only the interrupt moments.
 */
#ifndef VIZO_CORE_VIACORE_H
#define VIZO_CORE_VIACORE_H

#include "log.h"
#include "types.h"

struct alarm_s;
struct alarm_context_s;
struct clk_guard_s;
struct interrupt_cpu_status_s;
struct snapshot_s;

/* Register indexes (address AND 0x0f). */
#define VIA_PRB      0
#define VIA_PRA      1
#define VIA_DDRB     2
#define VIA_DDRA     3
#define VIA_T1CL     4
#define VIA_T1CH     5
#define VIA_T1LL     6
#define VIA_T1LH     7
#define VIA_T2CL     8
#define VIA_T2CH     9
#define VIA_SR      10
#define VIA_ACR     11
#define VIA_PCR     12
#define VIA_IFR     13
#define VIA_IER     14
#define VIA_PRA_NHS 15

/* Control lines for viacore_signal(). */
#define VIA_SIG_CA1 0
#define VIA_SIG_CA2 1
#define VIA_SIG_CB1 2
#define VIA_SIG_CB2 3
#define VIA_SIG_FALL 0
#define VIA_SIG_RISE 1

typedef struct via_context_s {
    BYTE via[16];
    int ifr;                    /* bit 0 CA2, 1 CA1, 2 SR, 3 CB2, 4 CB1, 5 T2, 6 T1 */
    int ier;
    unsigned int tal;           /* timer 1 latch as used by the counter */
    unsigned int tbl;           /* timer 2 latch */
    CLOCK tau;                  /* timer 1 stands at $FFFF here (current or next underflow) */
    CLOCK tbu;                  /* timer 2 counter is (tbu - clk - 2) & $FFFF */
    CLOCK tai;                  /* pending timer 1 interrupt, 0 = none */
    CLOCK tbi;                  /* pending timer 2 interrupt, 0 = none */
    int pb7;
    int pb7x;
    int pb7o;
    int pb7xx;
    int pb7sx;
    BYTE oldpa;
    BYTE oldpb;
    BYTE ila;
    BYTE ilb;
    int ca2_state;
    int cb2_state;
    struct alarm_s *t1_alarm;
    struct alarm_s *t2_alarm;
    log_t log;
    CLOCK read_clk;
    int read_offset;
    BYTE last_read;
    int irq_line;
    unsigned int int_num;
    char *myname;               /* owned */
    char *my_module_name;       /* owned; snapshot module and log name */
    char *my_module_name_alt1;  /* owned, may be null */
    char *my_module_name_alt2;  /* owned, may be null */
    CLOCK *clk_ptr;
    int *rmw_flag;
    int write_offset;
    int enabled;
    void *prv;                  /* owner-private, freed with the context */
    void *context;

    /* Callback slots; every one takes the context first. */
    void (*undump_pra)(struct via_context_s *via, BYTE byte);
    void (*undump_prb)(struct via_context_s *via, BYTE byte);
    void (*undump_pcr)(struct via_context_s *via, BYTE byte);
    void (*undump_acr)(struct via_context_s *via, BYTE byte);
    void (*store_pra)(struct via_context_s *via, BYTE byte, BYTE oldpa, WORD addr);
    void (*store_prb)(struct via_context_s *via, BYTE byte, BYTE oldpb, WORD addr);
    BYTE (*store_pcr)(struct via_context_s *via, BYTE byte, WORD addr);
    void (*store_acr)(struct via_context_s *via, BYTE byte);
    void (*store_sr)(struct via_context_s *via, BYTE byte);
    void (*store_t2l)(struct via_context_s *via, BYTE byte);
    BYTE (*read_pra)(struct via_context_s *via, WORD addr);
    BYTE (*read_prb)(struct via_context_s *via);
    void (*set_int)(struct via_context_s *via, unsigned int int_num, int value, CLOCK clk);
    void (*restore_int)(struct via_context_s *via, unsigned int int_num, int value);
    void (*set_ca2)(struct via_context_s *via, int state);
    void (*set_cb2)(struct via_context_s *via, int state);
    void (*reset)(struct via_context_s *via);   /* optional */
} via_context_t;

void viacore_setup_context(via_context_t *via_context);
void viacore_init(via_context_t *via_context, struct alarm_context_s *alarm_context,
                  struct interrupt_cpu_status_s *int_status, struct clk_guard_s *clk_guard);
void viacore_reset(via_context_t *via_context);
void viacore_disable(via_context_t *via_context);
void viacore_shutdown(via_context_t *via_context);

BYTE viacore_read(via_context_t *via_context, WORD addr);
BYTE viacore_peek(via_context_t *via_context, WORD addr);
void viacore_store(via_context_t *via_context, WORD addr, BYTE byte);

/* An edge on a control input: line VIA_SIG_CA1 ... VIA_SIG_CB2, edge 1 rising. */
void viacore_signal(via_context_t *via_context, int line, int edge);

int viacore_snapshot_write_module(via_context_t *via_context, struct snapshot_s *s);
int viacore_snapshot_read_module(via_context_t *via_context, struct snapshot_s *s);

#endif
