/*
 * interrupt.h - IRQ and NMI lines, boundary requests and DMA cycle stealing.
 *
 * Every CPU owns one interrupt_cpu_status_t. Devices register named sources
 * and raise or release the lines per source, stamping the first assertion
 * with the CPU clock; the CPU tests global_pending_int before every
 * instruction and decides from the stamped clocks when to take them.
 */
#ifndef VIZO_INTERRUPT_H
#define VIZO_INTERRUPT_H

#include "types.h"

/* Bits of the per-source words and of the summary word. */
enum cpu_int {
    IK_NONE = 0,
    IK_NMI = 1 << 0,
    IK_IRQ = 1 << 1,
    IK_RESET = 1 << 2,
    IK_TRAP = 1 << 3,
    IK_MONITOR = 1 << 4,
    IK_DMA = 1 << 5,
    IK_IRQPEND = 1 << 6
};

/* Bits of a CPU's last_opcode_info word above the opcode byte. */
#define LASTOP_BRANCH_DELAY 0x100 /* taken branch that stayed in its page */
#define LASTOP_SET_I 0x200        /* SEI or PLP set I while it was clear */
#define LASTOP_CLEARED_I 0x400    /* CLI or PLP cleared I while it was set */

/* Bound of the stolen-cycle records kept for one instruction. */
#define INTERRUPT_MAX_DMA_PER_OPCODE 10007

struct snapshot_module_s;

typedef void (*interrupt_trap_func_t)(WORD address, void *data);

typedef struct interrupt_cpu_status_s {
    unsigned int num_ints;
    unsigned int *pending_int; /* per source: IK_NMI / IK_IRQ while asserted */
    char **int_name;
    int nirq;
    CLOCK irq_clk;
    int nnmi;
    CLOCK nmi_clk;
    unsigned int num_dma_per_opcode;
    unsigned int num_cycles_left[INTERRUPT_MAX_DMA_PER_OPCODE];
    CLOCK dma_start_clk[INTERRUPT_MAX_DMA_PER_OPCODE];
    int reset;
    int trap;
    interrupt_trap_func_t trap_func;
    void *trap_data;
    unsigned int *last_opcode_info_ptr;
    int num_last_stolen_cycles;
    CLOCK last_stolen_cycles_clk;
    unsigned int global_pending_int;
    void (*nmi_trap_func)(void);
    void (*reset_trap_func)(void);
    int needs_global_restore;
} interrupt_cpu_status_t;

interrupt_cpu_status_t *interrupt_cpu_status_new(void);
void interrupt_cpu_status_init(interrupt_cpu_status_t *cs, unsigned int *last_opcode_info_ptr);
int interrupt_cpu_status_int_new(interrupt_cpu_status_t *cs, const char *name);
void interrupt_cpu_status_reset(interrupt_cpu_status_t *cs);
void interrupt_cpu_status_destroy(interrupt_cpu_status_t *cs);
void interrupt_cpu_status_time_warp(interrupt_cpu_status_t *cs, CLOCK warp_amount, int warp_direction);

void interrupt_log_wrong_nirq(void);
void interrupt_log_wrong_nnmi(void);

void interrupt_fixup_int_clk(interrupt_cpu_status_t *cs, CLOCK cpu_clk, CLOCK *int_clk);

void interrupt_trigger_reset(interrupt_cpu_status_t *cs, CLOCK cpu_clk);
void interrupt_ack_reset(interrupt_cpu_status_t *cs);
void interrupt_maincpu_trigger_trap(interrupt_trap_func_t trap_func, void *data);
void interrupt_do_trap(interrupt_cpu_status_t *cs, WORD address);
void interrupt_monitor_trap_on(interrupt_cpu_status_t *cs);
void interrupt_monitor_trap_off(interrupt_cpu_status_t *cs);
void interrupt_trigger_dma(interrupt_cpu_status_t *cs, CLOCK cpu_clk);
void interrupt_ack_dma(interrupt_cpu_status_t *cs);
void interrupt_set_nmi_trap_func(interrupt_cpu_status_t *cs, void (*nmi_trap_func)(void));
void interrupt_set_reset_trap_func(interrupt_cpu_status_t *cs, void (*reset_trap_func)(void));

void interrupt_restore_irq(interrupt_cpu_status_t *cs, int int_num, int value);
void interrupt_restore_nmi(interrupt_cpu_status_t *cs, int int_num, int value);

int interrupt_write_snapshot(interrupt_cpu_status_t *cs, struct snapshot_module_s *m);
int interrupt_write_new_snapshot(interrupt_cpu_status_t *cs, struct snapshot_module_s *m);
int interrupt_read_snapshot(interrupt_cpu_status_t *cs, struct snapshot_module_s *m);
int interrupt_read_new_snapshot(interrupt_cpu_status_t *cs, struct snapshot_module_s *m);

/* The main CPU loses num cycles beginning at start_clk + sub (VIC-II DMA). */
void dma_maincpu_steal_cycles(CLOCK start_clk, int num, CLOCK sub);

static inline void interrupt_set_irq(interrupt_cpu_status_t *cs, int int_num, int value, CLOCK cpu_clk)
{
    if (cs == nullptr || int_num < 0 || (unsigned int)int_num >= cs->num_ints) {
        return;
    }
    if (value) {
        if (!(cs->pending_int[int_num] & IK_IRQ)) {
            cs->nirq++;
            cs->global_pending_int |= IK_IRQ | IK_IRQPEND;
            cs->pending_int[int_num] |= IK_IRQ;
            if (cpu_clk >= cs->last_stolen_cycles_clk) {
                cs->irq_clk = cpu_clk;
            } else {
                interrupt_fixup_int_clk(cs, cpu_clk, &cs->irq_clk);
            }
        }
    } else {
        if (cs->pending_int[int_num] & IK_IRQ) {
            if (cs->nirq > 0) {
                cs->pending_int[int_num] &= ~(unsigned int)IK_IRQ;
                if (--cs->nirq == 0) {
                    cs->global_pending_int &= ~(unsigned int)IK_IRQ;
                }
            } else {
                interrupt_log_wrong_nirq();
            }
        }
    }
}

static inline void interrupt_set_nmi(interrupt_cpu_status_t *cs, int int_num, int value, CLOCK cpu_clk)
{
    if (cs == nullptr || int_num < 0 || (unsigned int)int_num >= cs->num_ints) {
        return;
    }
    if (value) {
        if (!(cs->pending_int[int_num] & IK_NMI)) {
            if (cs->nnmi == 0 && !(cs->global_pending_int & IK_NMI)) {
                cs->global_pending_int |= IK_NMI;
                if (cpu_clk >= cs->last_stolen_cycles_clk) {
                    cs->nmi_clk = cpu_clk;
                } else {
                    interrupt_fixup_int_clk(cs, cpu_clk, &cs->nmi_clk);
                }
            }
            cs->nnmi++;
            cs->pending_int[int_num] |= IK_NMI;
        }
    } else {
        if (cs->pending_int[int_num] & IK_NMI) {
            if (cs->nnmi > 0) {
                cs->nnmi--;
                cs->pending_int[int_num] &= ~(unsigned int)IK_NMI;
            } else {
                interrupt_log_wrong_nnmi();
            }
        }
    }
}

static inline void interrupt_set_int(interrupt_cpu_status_t *cs, int int_num, int value, CLOCK cpu_clk)
{
    interrupt_set_nmi(cs, int_num, value & IK_NMI, cpu_clk);
    interrupt_set_irq(cs, int_num, value & IK_IRQ, cpu_clk);
}

static inline int interrupt_get_irq(const interrupt_cpu_status_t *cs, int int_num)
{
    return (int)(cs->pending_int[int_num] & IK_IRQ);
}

static inline int interrupt_get_nmi(const interrupt_cpu_status_t *cs, int int_num)
{
    return (int)(cs->pending_int[int_num] & IK_NMI);
}

/* Used by the CPU when it takes an interrupt. */
static inline void interrupt_ack_nmi(interrupt_cpu_status_t *cs)
{
    cs->global_pending_int &= ~(unsigned int)IK_NMI;
    if (cs->nmi_trap_func) {
        cs->nmi_trap_func();
    }
}

static inline void interrupt_ack_irq(interrupt_cpu_status_t *cs)
{
    cs->global_pending_int &= ~(unsigned int)IK_IRQPEND;
}

/* Interrupt recognition at an instruction boundary (clk is the CPU clock). */
static inline int interrupt_check_nmi_delay(const interrupt_cpu_status_t *cs, CLOCK cpu_clk)
{
    CLOCK nmi_clk = cs->nmi_clk + 2;
    if (*cs->last_opcode_info_ptr & LASTOP_BRANCH_DELAY) {
        nmi_clk++;
    }
    return cpu_clk >= nmi_clk;
}

static inline int interrupt_check_irq_delay(const interrupt_cpu_status_t *cs, CLOCK cpu_clk)
{
    CLOCK irq_clk = cs->irq_clk + 2;
    if (*cs->last_opcode_info_ptr & LASTOP_BRANCH_DELAY) {
        irq_clk++;
    }
    return cpu_clk >= irq_clk;
}

#endif
