/*
 * tpicore.h - machine-independent 6525 TPI (tri-port interface) core.
 *
 * Ports A, B and C with direction registers; in interrupt mode port C is a
 * five-input priority interrupt controller with the CA and CB handshake
 * lines.  No timers, no alarms: everything happens at register accesses and
 * input changes.
 */
#ifndef VIZO_CORE_TPICORE_H
#define VIZO_CORE_TPICORE_H

#include "log.h"
#include "types.h"

struct snapshot_s;

#define TPI_PA    0
#define TPI_PB    1
#define TPI_PC    2 /* interrupt latch register in interrupt mode */
#define TPI_DDPA  3
#define TPI_DDPB  4
#define TPI_DDPC  5 /* interrupt mask in interrupt mode */
#define TPI_CREG  6
#define TPI_AIR   7

typedef struct tpi_context_s {
    BYTE c_tpi[8];
    BYTE irq_previous;          /* remembered level of each interrupt input */
    BYTE irq_stack;             /* latched interrupts behind the active one */
    BYTE tpi_last_read;
    unsigned int tpi_int_num;   /* first argument of set_int / restore_int */
    BYTE oldpa;
    BYTE oldpb;
    BYTE oldpc;
    BYTE ca_state;
    BYTE cb_state;
    log_t log;                  /* opened by the owner */
    char *myname;               /* owned; also the snapshot module name */
    int irq_line;
    unsigned int int_num;       /* kept for the owner */
    CLOCK *clk_ptr;
    int *rmw_flag;
    void *prv;                  /* owner-private, freed with the context */
    void *context;

    void (*store_pa)(struct tpi_context_s *tpi, BYTE byte);
    void (*store_pb)(struct tpi_context_s *tpi, BYTE byte);
    void (*store_pc)(struct tpi_context_s *tpi, BYTE byte);
    BYTE (*read_pa)(struct tpi_context_s *tpi);
    BYTE (*read_pb)(struct tpi_context_s *tpi);
    BYTE (*read_pc)(struct tpi_context_s *tpi);
    void (*undump_pa)(struct tpi_context_s *tpi, BYTE byte);
    void (*undump_pb)(struct tpi_context_s *tpi, BYTE byte);
    void (*undump_pc)(struct tpi_context_s *tpi, BYTE byte);
    void (*reset)(struct tpi_context_s *tpi);
    void (*set_ca)(struct tpi_context_s *tpi, int level);
    void (*set_cb)(struct tpi_context_s *tpi, int level);
    void (*set_int)(unsigned int int_num, int value);
    void (*restore_int)(unsigned int int_num, int value);
} tpi_context_t;

void tpicore_setup_context(tpi_context_t *tpi_context);
void tpicore_reset(tpi_context_t *tpi_context);
void tpicore_shutdown(tpi_context_t *tpi_context);

BYTE tpicore_read(tpi_context_t *tpi_context, WORD addr);
BYTE tpicore_peek(tpi_context_t *tpi_context, WORD addr);
void tpicore_store(tpi_context_t *tpi_context, WORD addr, BYTE byte);

/* Interrupt input bit (0-4) changes its level to state. */
void tpicore_set_int(tpi_context_t *tpi_context, int bit, int state);
void tpicore_restore_int(tpi_context_t *tpi_context, int bit, int state);

int tpicore_snapshot_write_module(tpi_context_t *tpi_context, struct snapshot_s *p);
int tpicore_snapshot_read_module(tpi_context_t *tpi_context, struct snapshot_s *p);

#endif
