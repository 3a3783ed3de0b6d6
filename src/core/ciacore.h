/*
 * ciacore.h - machine-independent 6526 CIA core.
 *
 * Two 8-bit ports, two interval timers (ciatimer.h), a BCD time-of-day
 * clock with alarm, the serial shift register and the interrupt control
 * register.  The owner allocates a zero-filled context, points it at its
 * CPU's clock and read-modify-write flag, names it and fills the callback
 * slots; the core knows nothing of the machine.
 *
 * Timing: every register access first catches the timers up to the access
 * clock; alarms wake the chip only for events nobody polls (timer underflows
 * that raise an interrupt, drive PB6/PB7, shift the serial port or cascade,
 * and each cycle of the power-line frequency on the TOD pin).
 *
 * TOD: the pin sees the owner's power-line frequency (ciacore_set_tod_input);
 * a prescaler counts 5 (CRA bit 7 set, 50 Hz) or 6 (60 Hz) of its cycles
 * per tenth of a second, so a mismatched bit runs the clock fast or slow as
 * on the real chip. Without a frequency the pin ticks every todticks cycles.
 */
#ifndef VIZO_CORE_CIACORE_H
#define VIZO_CORE_CIACORE_H

#include "log.h"
#include "types.h"

struct alarm_s;
struct alarm_context_s;
struct clk_guard_s;
struct interrupt_cpu_status_s;
struct snapshot_s;
struct ciat_s;

/* Register indexes (address AND 0x0f). */
#define CIA_PRA       0
#define CIA_PRB       1
#define CIA_DDRA      2
#define CIA_DDRB      3
#define CIA_TAL       4
#define CIA_TAH       5
#define CIA_TBL       6
#define CIA_TBH       7
#define CIA_TOD_TEN   8
#define CIA_TOD_SEC   9
#define CIA_TOD_MIN  10
#define CIA_TOD_HR   11
#define CIA_SDR      12
#define CIA_ICR      13
#define CIA_CRA      14
#define CIA_CRB      15

typedef struct cia_context_s {
    BYTE c_cia[16];             /* registers as written; timers live in ta/tb */
    struct alarm_s *ta_alarm;
    struct alarm_s *tb_alarm;
    struct alarm_s *tod_alarm;
    int irqflags;               /* bit 0 TA, 1 TB, 2 TOD, 3 SDR, 4 FLAG; 7 signalled */
    BYTE irq_enabled;           /* 1 while the interrupt output is asserted */
    CLOCK rdi;                  /* clock of the last ICR read, 0 = none */
    unsigned int tat;           /* PB6 toggle */
    unsigned int tbt;           /* PB7 toggle */
    CLOCK todclk;               /* next TOD tick */
    unsigned int sr_bits;       /* timer A underflows until the shifted byte is out */
    int sdr_valid;              /* a written byte waits to be shifted out */
    BYTE shifter;
    BYTE old_pa;
    BYTE old_pb;
    char todstopped;
    char todlatched;
    BYTE todalarm[4];           /* tenths, seconds, minutes, hours */
    BYTE todlatch[4];
    int todticks;               /* cycles per TOD pin cycle, whole part */
    int todticks_rem;           /* ... and remainder, in 1/tod_power_hz cycles */
    int tod_power_hz;           /* frequency on the TOD pin, 0 = todticks as set */
    int tod_rem_acc;            /* remainder carried to the next pin cycle */
    int tod_prescaler;          /* pin cycles counted towards the next tenth */
    log_t log;
    struct ciat_s *ta;
    struct ciat_s *tb;
    CLOCK read_clk;             /* clock of the first read at the current CPU clock */
    int read_offset;            /* reads already done at read_clk */
    BYTE last_read;             /* for the double write of read-modify-write */
    int debugFlag;
    int irq_line;               /* IK_IRQ or IK_NMI */
    unsigned int int_num;
    char *myname;               /* owned */
    CLOCK *clk_ptr;
    int *rmw_flag;
    int enabled;
    void *prv;                  /* owner-private, freed with the context */
    void *context;              /* owner's context, unused by the core */

    /* Callback slots; every one takes the context first. */
    void (*undump_ciapa)(struct cia_context_s *cia, CLOCK clk, BYTE byte);
    void (*undump_ciapb)(struct cia_context_s *cia, CLOCK clk, BYTE byte);
    void (*store_ciapa)(struct cia_context_s *cia, CLOCK clk, BYTE byte);
    void (*store_ciapb)(struct cia_context_s *cia, CLOCK clk, BYTE byte);
    void (*store_sdr)(struct cia_context_s *cia, BYTE byte);
    BYTE (*read_ciapa)(struct cia_context_s *cia);
    BYTE (*read_ciapb)(struct cia_context_s *cia);
    void (*read_ciaicr)(struct cia_context_s *cia);
    void (*read_sdr)(struct cia_context_s *cia);
    void (*cia_set_int_clk)(struct cia_context_s *cia, int value, CLOCK clk);
    void (*cia_restore_int)(struct cia_context_s *cia, int value);
    void (*do_reset_cia)(struct cia_context_s *cia);
    void (*pulse_ciapc)(struct cia_context_s *cia, CLOCK clk);
    void (*pre_store)(struct cia_context_s *cia);   /* optional */
    void (*pre_read)(struct cia_context_s *cia);    /* optional */
    void (*pre_peek)(struct cia_context_s *cia);    /* optional */
} cia_context_t;

void ciacore_setup_context(cia_context_t *cia_context);
void ciacore_init(cia_context_t *cia_context, struct alarm_context_s *alarm_context,
                  struct interrupt_cpu_status_s *int_status, struct clk_guard_s *clk_guard);
void ciacore_reset(cia_context_t *cia_context);
void ciacore_disable(cia_context_t *cia_context);
void ciacore_shutdown(cia_context_t *cia_context);

BYTE ciacore_read(cia_context_t *cia_context, WORD addr);
BYTE ciacore_peek(cia_context_t *cia_context, WORD addr);
void ciacore_store(cia_context_t *cia_context, WORD addr, BYTE byte);

/* The TOD pin runs at power_hz on a CPU of cycles_per_sec; takes effect
   from the next pin cycle. */
void ciacore_set_tod_input(cia_context_t *cia_context, long cycles_per_sec, int power_hz);

void ciacore_set_flag(cia_context_t *cia_context);
void ciacore_set_sdr(cia_context_t *cia_context, BYTE data);

int ciacore_snapshot_write_module(cia_context_t *cia_context, struct snapshot_s *s);
int ciacore_snapshot_read_module(cia_context_t *cia_context, struct snapshot_s *s);

#endif
