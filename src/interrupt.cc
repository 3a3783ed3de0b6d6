/*
 * interrupt.cc - interrupt status records, boundary requests and the
 * bookkeeping of cycles stolen from the main CPU.
 */
#include "interrupt.h"

#include <cstring>

#include "lib.h"
#include "log.h"
#include "maincpu.h"
#include "snapshot.h"

// Keeps, for one CPU, which sources hold the IRQ and NMI lines, and when, in CPU clocks, those
// lines were raised. Per-source bits in pending_int feed the counts nirq and nnmi, and these feed
// the summary word global_pending_int, which also holds the reset, trap, monitor and DMA requests.
// A record is created zeroed here, set up by interrupt_cpu_status_init, and given its sources by
// interrupt_cpu_status_int_new before any line can be raised. dma_maincpu_steal_cycles logs stolen
// cycles, which interrupt_fixup_int_clk uses to correct stamps that fall before the end of a
// steal.
interrupt_cpu_status_t *interrupt_cpu_status_new(void)
{
    return (interrupt_cpu_status_t *)lib_calloc(1, sizeof(interrupt_cpu_status_t));
}

// Sets only the source list and the opcode pointer, relying on a zeroed record for the rest. The
// array pointers are overwritten without being freed, so call it before sources are added.
// last_opcode_info_ptr is later read without a null test and must stay valid as long as the record
// is in use.
void interrupt_cpu_status_init(interrupt_cpu_status_t *cs, unsigned int *last_opcode_info_ptr)
{
    cs->num_ints = 0;
    cs->pending_int = nullptr;
    cs->int_name = nullptr;
    cs->last_opcode_info_ptr = last_opcode_info_ptr;
}

// Returns the index to pass to the set and restore functions: 0 for the first source, 1 for the
// second. Growing the arrays may move them, so callers should keep the index and not a pointer
// into pending_int.
int interrupt_cpu_status_int_new(interrupt_cpu_status_t *cs, const char *name)
{
    cs->num_ints++;
    cs->pending_int = (unsigned int *)lib_realloc(cs->pending_int, cs->num_ints * sizeof(unsigned int));
    cs->pending_int[cs->num_ints - 1] = 0;
    cs->int_name = (char **)lib_realloc(cs->int_name, cs->num_ints * sizeof(char *));
    cs->int_name[cs->num_ints - 1] = lib_stralloc(name);
    return (int)cs->num_ints - 1;
}

// Keeps the registered sources, their names and the opcode pointer, and clears everything else.
// That includes the NMI and reset hooks and any queued trap, so hooks must be set again
// afterwards.
void interrupt_cpu_status_reset(interrupt_cpu_status_t *cs)
{
    unsigned int num_ints = cs->num_ints;
    unsigned int *pending_int = cs->pending_int;
    char **int_name = cs->int_name;
    unsigned int *last_opcode_info_ptr = cs->last_opcode_info_ptr;

    // The memset below clears the record but not the separately allocated array, so its words are
    // cleared here.
    for (unsigned int i = 0; i < num_ints; i++) {
        pending_int[i] = 0;
    }
    std::memset(cs, 0, sizeof(interrupt_cpu_status_t));
    cs->num_ints = num_ints;
    cs->pending_int = pending_int;
    cs->int_name = int_name;
    cs->last_opcode_info_ptr = last_opcode_info_ptr;
}

void interrupt_cpu_status_destroy(interrupt_cpu_status_t *cs)
{
    if (cs != nullptr) {
        for (unsigned int i = 0; i < cs->num_ints; i++) {
            lib_free(cs->int_name[i]);
        }
        lib_free(cs->int_name);
        lib_free(cs->pending_int);
    }
    lib_free(cs);
}

// Stops at 0 instead of going below it: moving 500 down by 300 gives 200, moving 100 down by 300
// gives 0.
static CLOCK warp_down(CLOCK clk, CLOCK amount)
{
    return clk > amount ? clk - amount : 0;
}

// Only the sign of warp_direction counts. The three clocks must move together with the CPU clock,
// or the delay checks would compare times from different bases. The per-opcode DMA records are
// left as they are.
void interrupt_cpu_status_time_warp(interrupt_cpu_status_t *cs, CLOCK warp_amount, int warp_direction)
{
    if (warp_direction == 0) {
        return;
    }
    if (warp_direction > 0) {
        cs->irq_clk += warp_amount;
        cs->nmi_clk += warp_amount;
        cs->last_stolen_cycles_clk += warp_amount;
    } else {
        cs->irq_clk = warp_down(cs->irq_clk, warp_amount);
        cs->nmi_clk = warp_down(cs->nmi_clk, warp_amount);
        cs->last_stolen_cycles_clk = warp_down(cs->last_stolen_cycles_clk, warp_amount);
    }
}

void interrupt_log_wrong_nirq(void)
{
    log_error(LOG_PLAIN, "interrupt_set_irq(): wrong nirq!");
}

void interrupt_log_wrong_nnmi(void)
{
    log_error(LOG_PLAIN, "interrupt_set_nmi(): wrong nnmi!");
}

// Finds the stamp for an interrupt raised at cpu_clk, before the last steal ended. With one steal
// from 100 to 140 that began with 3 cycles left and an interrupt at 110, d is 1 and the stamp is
// 140 - 2 = 138. If no cycles had been left, or no steal is recorded, it would be
// last_stolen_cycles_clk itself.
void interrupt_fixup_int_clk(interrupt_cpu_status_t *cs, CLOCK cpu_clk, CLOCK *int_clk)
{
    CLOCK d = (*cs->last_opcode_info_ptr & LASTOP_BRANCH_DELAY) ? 2 : 1;
    CLOCK left = 0, last_left = 0, last_start = CLOCK_MAX;
    bool stopped = false;

    // Goes from the newest record back to the first steal that had begun by cpu_clk + 1. last_left
    // and last_start then describe the steal that followed it.
    for (int k = (int)cs->num_dma_per_opcode - 1; k >= 0; k--) {
        left = cs->num_cycles_left[k];
        if (cs->dma_start_clk[k] - 1 <= cpu_clk) {
            stopped = true;
            break;
        }
        last_left = left;
        last_start = cs->dma_start_clk[k];
    }
    if (!stopped) {
        left = last_left;
    }
    // Cycles before the next steal cannot exceed the clocks up to its start. With 5 left at the
    // steal found, 2 at the next one starting at 110, and cpu_clk 107, the difference 3 exceeds
    // 110 - 107 - 1 = 2, so left becomes 4.
    if (left - last_left > last_start - cpu_clk - 1) {
        left = last_left + last_start - cpu_clk - 1;
    }
    CLOCK result = cs->last_stolen_cycles_clk;
    if (d <= left) {
        result -= d + 1;
    }
    *int_clk = result;
}

void interrupt_trigger_reset(interrupt_cpu_status_t *cs, CLOCK cpu_clk)
{
    (void)cpu_clk;
    if (cs == nullptr) {
        return;
    }
    cs->global_pending_int |= IK_RESET;
}

void interrupt_ack_reset(interrupt_cpu_status_t *cs)
{
    // Cleared before the hook runs, so a reset requested by the hook itself is not lost.
    cs->global_pending_int &= ~(unsigned int)IK_RESET;
    if (cs->reset_trap_func) {
        cs->reset_trap_func();
    }
}

// Always queues on the main CPU. There is one slot: a second request before the first is taken
// replaces both function and data. The data must stay valid until the trap has run.
void interrupt_maincpu_trigger_trap(interrupt_trap_func_t trap_func, void *data)
{
    interrupt_cpu_status_t *cs = maincpu_int_status;
    cs->trap_data = data;
    cs->global_pending_int |= IK_TRAP;
    cs->trap_func = trap_func;
}

void interrupt_do_trap(interrupt_cpu_status_t *cs, WORD address)
{
    // Cleared first, so that the trap function may queue another trap while it runs.
    cs->global_pending_int &= ~(unsigned int)IK_TRAP;
    if (cs->trap_func) {
        cs->trap_func(address, cs->trap_data);
    }
}

// Has no acknowledge function of its own; the request stays set until interrupt_monitor_trap_off
// clears it or the record's flags are cleared or reloaded.
void interrupt_monitor_trap_on(interrupt_cpu_status_t *cs)
{
    cs->global_pending_int |= IK_MONITOR;
}

void interrupt_monitor_trap_off(interrupt_cpu_status_t *cs)
{
    cs->global_pending_int &= ~(unsigned int)IK_MONITOR;
}

void interrupt_trigger_dma(interrupt_cpu_status_t *cs, CLOCK cpu_clk)
{
    (void)cpu_clk;
    cs->global_pending_int |= IK_DMA;
}

void interrupt_ack_dma(interrupt_cpu_status_t *cs)
{
    cs->global_pending_int &= ~(unsigned int)IK_DMA;
}

// interrupt_ack_nmi calls the function after clearing the NMI request; null means no call.
void interrupt_set_nmi_trap_func(interrupt_cpu_status_t *cs, void (*nmi_trap_func)(void))
{
    cs->nmi_trap_func = nmi_trap_func;
}

void interrupt_set_reset_trap_func(interrupt_cpu_status_t *cs, void (*reset_trap_func)(void))
{
    cs->reset_trap_func = reset_trap_func;
}

void interrupt_restore_irq(interrupt_cpu_status_t *cs, int int_num, int value)
{
    if (cs == nullptr || int_num < 0 || (unsigned int)int_num >= cs->num_ints) {
        return;
    }
    unsigned int &bits = cs->pending_int[int_num];
    // 0 means the counts and summary word are already in place, as after a complete
    // interrupt_read_new_snapshot, so only the source's own bit is set. Otherwise they are rebuilt
    // source by source: two raised sources take nirq from 0 to 2. Counting in both cases would
    // count each source twice.
    if (!cs->needs_global_restore) {
        if (value) {
            bits |= IK_IRQ;
        } else {
            bits &= ~(unsigned int)IK_IRQ;
        }
        return;
    }
    if (value && !(bits & IK_IRQ)) {
        cs->nirq++;
        cs->global_pending_int |= IK_IRQ;
        bits |= IK_IRQ;
    } else if (!value && (bits & IK_IRQ) && cs->nirq > 0) {
        bits &= ~(unsigned int)IK_IRQ;
        if (--cs->nirq == 0) {
            cs->global_pending_int &= ~(unsigned int)IK_IRQ;
        }
    }
}

void interrupt_restore_nmi(interrupt_cpu_status_t *cs, int int_num, int value)
{
    if (cs == nullptr || int_num < 0 || (unsigned int)int_num >= cs->num_ints) {
        return;
    }
    unsigned int &bits = cs->pending_int[int_num];
    if (!cs->needs_global_restore) {
        if (value) {
            bits |= IK_NMI;
        } else {
            bits &= ~(unsigned int)IK_NMI;
        }
        return;
    }
    if (value && !(bits & IK_NMI)) {
        if (cs->nnmi == 0 && !(cs->global_pending_int & IK_NMI)) {
            cs->global_pending_int |= IK_NMI;
        }
        cs->nnmi++;
        bits |= IK_NMI;
    } else if (!value && (bits & IK_NMI) && cs->nnmi > 0) {
        cs->nnmi--;
        bits &= ~(unsigned int)IK_NMI;
        // Releasing a source withdraws the NMI request only if it was stamped at the current
        // clock. An older request stays pending until it is acknowledged, since an NMI is
        // triggered by an edge and outlasts the line.
        if (cs->nmi_clk == maincpu_clk) {
            cs->global_pending_int &= ~(unsigned int)IK_NMI;
        }
    }
}

// interrupt_read_snapshot reads these four words in the same order, so a change to one needs the
// same change in the other.
int interrupt_write_snapshot(interrupt_cpu_status_t *cs, snapshot_module_t *m)
{
    if (snapshot_module_write_dword(m, cs->irq_clk) < 0 || snapshot_module_write_dword(m, cs->nmi_clk) < 0
        || snapshot_module_write_dword(m, (DWORD)cs->num_last_stolen_cycles) < 0
        || snapshot_module_write_dword(m, cs->last_stolen_cycles_clk) < 0) {
        return -1;
    }
    return 0;
}

int interrupt_write_new_snapshot(interrupt_cpu_status_t *cs, snapshot_module_t *m)
{
    if (snapshot_module_write_dword(m, (DWORD)cs->nirq) < 0 || snapshot_module_write_dword(m, (DWORD)cs->nnmi) < 0
        || snapshot_module_write_dword(m, cs->global_pending_int) < 0) {
        return -1;
    }
    return 0;
}

int interrupt_read_snapshot(interrupt_cpu_status_t *cs, snapshot_module_t *m)
{
    // The lines are cleared before anything is read, so they stay cleared when this returns -1.
    // The clocks are stored only after all four words have been read and checked.
    for (unsigned int i = 0; i < cs->num_ints; i++) {
        cs->pending_int[i] = 0;
    }
    cs->global_pending_int = 0;
    cs->reset = 0;
    cs->trap = 0;
    cs->nnmi = 0;
    cs->nirq = 0;

    DWORD irq_clk, nmi_clk, stolen, stolen_clk;
    if (snapshot_module_read_dword(m, &irq_clk) < 0 || snapshot_module_read_dword(m, &nmi_clk) < 0
        || snapshot_module_read_dword(m, &stolen) < 0 || snapshot_module_read_dword(m, &stolen_clk) < 0) {
        return -1;
    }
    /* DMA steals at most a few lines' worth of cycles from one opcode. */
    if (stolen > 0x10000) {
        return -1;
    }
    cs->irq_clk = irq_clk;
    cs->nmi_clk = nmi_clk;
    cs->num_last_stolen_cycles = (int)stolen;
    cs->last_stolen_cycles_clk = stolen_clk;
    // Assumes the counts must be rebuilt by the restore functions, until
    // interrupt_read_new_snapshot has read them all and sets this back to 0.
    cs->needs_global_restore = 1;
    return 0;
}

// Words that cannot be read are not an error here: it returns 0 and needs_global_restore keeps its
// value, so a snapshot without them still loads. Only values out of range give -1.
int interrupt_read_new_snapshot(interrupt_cpu_status_t *cs, snapshot_module_t *m)
{
    DWORD nirq, nnmi, flags;
    if (snapshot_module_read_dword(m, &nirq) < 0) {
        return 0;
    }
    /* Counts of raised sources and the known flag bits only. */
    if (nirq > cs->num_ints) {
        return -1;
    }
    cs->nirq = (int)nirq;
    if (snapshot_module_read_dword(m, &nnmi) < 0) {
        return 0;
    }
    if (nnmi > cs->num_ints) {
        return -1;
    }
    cs->nnmi = (int)nnmi;
    if (snapshot_module_read_dword(m, &flags) < 0) {
        return 0;
    }
    // The mask covers the seven flags from IK_NMI to IK_IRQPEND, bits 0 to 6; a new flag would
    // need a wider mask.
    if (flags & ~0x7fu) {
        return -1;
    }
    cs->needs_global_restore = 0;
    cs->global_pending_int = flags;
    return 0;
}

// Moves the CPU clock past the steal and adjusts the interrupt stamps. With start_clk 100, sub 0,
// num 40 and maincpu_clk 103, it records 3 cycles left at 100, sets maincpu_clk to 143 and
// last_stolen_cycles_clk to 140.
void dma_maincpu_steal_cycles(CLOCK start_clk, int num, CLOCK sub)
{
    if (num == 0) {
        return;
    }
    interrupt_cpu_status_t *cs = maincpu_int_status;

    // A steal starting exactly where the last one ended is added to it: 40 cycles followed by 3
    // count as 43.
    if (cs->last_stolen_cycles_clk == start_clk) {
        cs->num_last_stolen_cycles += num;
    } else {
        cs->num_last_stolen_cycles = num;
    }

    CLOCK s = start_clk + sub;
    unsigned int i = cs->num_dma_per_opcode;
    /* records past the bound are dropped; the clocks below still follow */
    if (i < INTERRUPT_MAX_DMA_PER_OPCODE) {
        cs->num_cycles_left[i] = maincpu_clk - s;
        cs->dma_start_clk[i] = s;
        cs->num_dma_per_opcode = i + 1;
    }

    CLOCK d = (*cs->last_opcode_info_ptr & LASTOP_BRANCH_DELAY) ? 2 : 1;
    bool first = cs->num_dma_per_opcode == 1;
    // Both corrections need the clock and stamps from before the steal, so they are worked out
    // ahead of the updates and subtracted at the end. With s 100, maincpu_clk 101, d 1 and irq_clk
    // 100, the stamp ends at 139 instead of 140.
    CLOCK irq_sub = (cs->irq_clk >= start_clk && maincpu_clk - d == s && first) ? 1 : 0;
    CLOCK nmi_sub = (cs->nmi_clk >= start_clk && maincpu_clk - d == s && first) ? 1 : 0;

    maincpu_clk += (CLOCK)num;
    cs->last_stolen_cycles_clk = s + (CLOCK)num;

    // A stamp at or before the steal moves along by its length, so those cycles do not count
    // towards the recognition delay: 90 becomes 130 for 40 cycles from 100. A later stamp is
    // placed at the end of the steal, so 101 becomes 140.
    if (s >= cs->irq_clk) {
        cs->irq_clk += (CLOCK)num;
    } else {
        cs->irq_clk = s + (CLOCK)num;
    }
    if (s >= cs->nmi_clk) {
        cs->nmi_clk += (CLOCK)num;
    } else {
        cs->nmi_clk = s + (CLOCK)num;
    }
    cs->irq_clk -= irq_sub;
    cs->nmi_clk -= nmi_sub;
}
