/*
 * drivecpu.h - the 6502 of a true drive: the instruction engine bound to the
 * drive's clock, page tables, interrupt status and alarm context, run in
 * catch-up windows behind the main CPU.
 */
#ifndef VIZO_DRIVECPU_H
#define VIZO_DRIVECPU_H

#include "types.h"
#include "alarm.h"
#include "clkguard.h"
#include "interrupt.h"
#include "mos6510.h"
#include "drive/drivetypes.h"

struct monitor_interface_s;
struct snapshot_s;

typedef BYTE drive_read_func_t(drive_context_t *drv, WORD addr);
typedef void drive_store_func_t(drive_context_t *drv, WORD addr, BYTE value);

#define DRIVE_RAM_SIZE 0x2000
#define DRIVE_CLK_TABLE_SIZE 4097

typedef struct drivecpu_context_s {
    int traceflg;
    int rmw_flag;
    interrupt_cpu_status_t *int_status;
    alarm_context_t *alarm_context;
    clk_guard_t *clk_guard;
    struct monitor_interface_s *monitor_interface;
    CLOCK last_clk;        /* main clock up to which the drive has run */
    CLOCK last_exc_cycles; /* drive cycles the last window was overrun */
    CLOCK stop_clk;        /* drive clock at which the current window ends */
    CLOCK cycle_accum;     /* fraction of a drive cycle, 1/65536 units */
    BYTE *d_bank_base;
    int d_bank_limit;
    unsigned int last_opcode_info;
    mos6510_regs_t cpu_regs;
    BYTE *pageone;
    int monspace;
    char *snap_module_name;
    char *identification_string;
} drivecpu_context_t;

typedef struct drivecpud_context_s {
    BYTE drive_ram[DRIVE_RAM_SIZE];
    drive_read_func_t *read_func[0x101];
    drive_store_func_t *store_func[0x101];
    drive_read_func_t *read_func_watch[0x101];
    drive_store_func_t *store_func_watch[0x101];
    drive_read_func_t *read_func_nowatch[0x101];
    drive_store_func_t *store_func_nowatch[0x101];
    unsigned long clk_conv_table[DRIVE_CLK_TABLE_SIZE];
    unsigned long clk_mod_table[DRIVE_CLK_TABLE_SIZE];
} drivecpud_context_t;

extern interrupt_cpu_status_t *drivecpu_int_status_ptr[DRIVE_NUM];
extern unsigned int sync_factor; /* drive cycles per main cycle, 16.16, 1 MHz drive */

void drivecpu_setup_context(drive_context_t *drv);
void drivecpu_early_init_all(void);
void drivecpu_execute_all(CLOCK clk_value);
void drivecpu_prevent_clk_overflow_all(CLOCK sub);
void drivecpu_init(drive_context_t *drv, int type);
void drivecpu_reset(drive_context_t *drv);
void drivecpu_reset_clk(drive_context_t *drv);
void drivecpu_trigger_reset(unsigned int dnr);
void drivecpu_wake_up(drive_context_t *drv);
void drivecpu_sleep(drive_context_t *drv);
void drivecpu_execute(drive_context_t *drv, CLOCK clk_value);
void drivecpu_set_bank_base(drive_context_t *drv);
void drivecpu_toggle_watchpoints(int flag, void *context);
void drivecpu_shutdown(drive_context_t *drv);
struct monitor_interface_s *drivecpu_monitor_interface_get(unsigned int dnr);

/* Memory map building blocks: free pages read their high address byte. */
void drivemem_init(drive_context_t *drv, unsigned int type);
void drivemem_set_func(drivecpud_context_t *cpud, unsigned int start, unsigned int stop,
                       drive_read_func_t *read_func, drive_store_func_t *store_func);
struct mem_ioreg_list_s *drivemem_ioreg_list_get(void *context);

/* Main-to-drive clock conversion tables. */
void drive_set_machine_parameter(long cycles_per_sec);
void drivesync_factor(drive_context_t *drv);
void drivesync_clock_frequency(unsigned int type, drive_t *drive);

/* Byte read from the slot's ROM window (drive address AND $7FFF). */
BYTE drive_read_rom(drive_context_t *drv, WORD addr);

#endif
