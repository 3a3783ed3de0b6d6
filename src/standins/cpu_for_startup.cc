/*
 * Temporary stand-ins for the main CPU, its alarms, clock guard, interrupt
 * lines, traps and the drive CPUs until they exist.  The main loop only
 * waits for a signal.
 */
#include <unistd.h>

#include "alarm.h"
#include "arch/unix/archdep.h"
#include "clkguard.h"
#include "drivecpu.h"
#include "interrupt.h"
#include "lib.h"
#include "maincpu.h"
#include "snapshot.h"
#include "traps.h"

// Start-up gets zero-filled blocks where it needs a pointer and empty functions elsewhere.
// maincpu_early_init allocates the interrupt status that maincpu_shutdown frees, while alarm
// contexts and clock guards are made and released in new/destroy pairs by whoever asks for them.
// Clocks, traps and resets passed in are dropped, so nothing is ever scheduled or delivered.
// maincpu_mainloop has no exit of its own.
interrupt_cpu_status_t *maincpu_int_status = nullptr;
alarm_context_t *maincpu_alarm_context = nullptr;

void maincpu_early_init(void)
{
    // Run this once before each maincpu_shutdown: a second call would overwrite the pointer and
    // lose the first block.
    maincpu_int_status = static_cast<interrupt_cpu_status_t *>(lib_calloc(1, sizeof(interrupt_cpu_status_t)));
}

void maincpu_init(void)
{
}

void maincpu_shutdown(void)
{
    lib_free(maincpu_int_status);
    maincpu_int_status = nullptr;
}

void maincpu_mainloop(void)
{
    // Sleeping 20000 microseconds per turn gives at most about 50 signal checks a second and keeps
    // the loop from using up the processor.
    for (;;) {
        signals_check();
        ::usleep(20000);
    }
}

alarm_context_t *alarm_context_new(const char *name)
{
    (void)name;
    return static_cast<alarm_context_t *>(lib_calloc(1, sizeof(alarm_context_t)));
}

void alarm_context_destroy(alarm_context_t *context)
{
    lib_free(context);
}

void alarm_context_time_warp(alarm_context_t *context, CLOCK warp_amount, int warp_direction)
{
    (void)context;
    (void)warp_amount;
    (void)warp_direction;
}

clk_guard_t *clk_guard_new(CLOCK *clk_ptr, CLOCK clk_max_value)
{
    (void)clk_ptr;
    (void)clk_max_value;
    // The clock pointer and limit are not kept, so this guard never watches the clock.
    return static_cast<clk_guard_t *>(lib_calloc(1, sizeof(clk_guard_t)));
}

void clk_guard_destroy(clk_guard_t *guard)
{
    lib_free(guard);
}

void interrupt_cpu_status_time_warp(interrupt_cpu_status_t *cs, CLOCK warp_amount, int warp_direction)
{
    (void)cs;
    (void)warp_amount;
    (void)warp_direction;
}

void interrupt_trigger_reset(interrupt_cpu_status_t *cs, CLOCK cpu_clk)
{
    (void)cs;
    (void)cpu_clk;
}

void traps_shutdown(void)
{
}

void drivecpu_early_init_all(void)
{
}

mos6510_regs_t maincpu_regs;
unsigned int reg_pc = 0;

void interrupt_maincpu_trigger_trap(interrupt_trap_func_t trap_func, void *data)
{
    (void)trap_func;
    (void)data;
}

int traps_add(const trap_t *trap)
{
    (void)trap;
    return 0;
}

int traps_remove(const trap_t *trap)
{
    (void)trap;
    return 0;
}

snapshot_t *snapshot_open(const char *filename, BYTE *major_version_return, BYTE *minor_version_return,
                          const char *snapshot_machine_name)
{
    (void)filename;
    (void)major_version_return;
    (void)minor_version_return;
    (void)snapshot_machine_name;
    // The two version outputs stay unwritten, so a caller must not read them after this null.
    return nullptr;
}

int snapshot_close(snapshot_t *s)
{
    (void)s;
    return -1;
}
