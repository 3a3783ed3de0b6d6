/*
 * maincpu.h - the C64's 6510: globals, the main loop and the page tables
 * through which it reaches memory.
 */
#ifndef VIZO_MAINCPU_H
#define VIZO_MAINCPU_H

#include "types.h"
#include "alarm.h"
#include "clkguard.h"
#include "interrupt.h"
#include "mos6510.h"

struct snapshot_s;
struct monitor_interface_s;

/* Memory handlers of the page tables (index = address >> 8, 257 entries;
   entry 256 serves an access formed one past $FFFF and equals entry 0). */
typedef BYTE read_func_t(WORD addr);
typedef read_func_t *read_func_ptr_t;
typedef void store_func_t(WORD addr, BYTE value);
typedef store_func_t *store_func_ptr_t;

/* The current table rows, selected by the memory map. (In the reference
   naming these carry a leading underscore: _mem_read_tab_ptr,
   _mem_write_tab_ptr, _mem_read_base_tab_ptr.) Until the memory map
   installs its own, they point at a flat 64 KiB RAM. */
extern read_func_ptr_t *mem_read_tab_ptr;
extern store_func_ptr_t *mem_write_tab_ptr;
extern BYTE **mem_read_base_tab_ptr; /* page backing store or null */
extern int *mem_read_limit_tab_ptr;  /* direct fetch while PC < limit; -1 never */

/* The CPU's last program counter after a jump; the memory map recomputes the
   fetch window of this address when the configuration changes. */
extern unsigned int mem_old_reg_pc;

extern CLOCK maincpu_clk;
extern int maincpu_rmw_flag;
extern interrupt_cpu_status_t *maincpu_int_status;
extern alarm_context_t *maincpu_alarm_context;
extern clk_guard_t *maincpu_clk_guard;
extern struct monitor_interface_s *maincpu_monitor_interface; /* allocated by the machine */
extern unsigned int last_opcode_info;
extern mos6510_regs_t maincpu_regs;
extern unsigned int reg_pc;

/* Write cycles at the end of each opcode (the VIC-II leaves them to the CPU). */
extern const CLOCK maincpu_opcode_write_cycles[256];

static inline CLOCK maincpu_num_write_cycles(void)
{
    return maincpu_opcode_write_cycles[last_opcode_info & 0xff];
}

void maincpu_early_init(void);
void maincpu_init(void);
void maincpu_shutdown(void);
void maincpu_reset(void);
void cpu_reset(void);
[[noreturn]] void maincpu_mainloop(void);
void maincpu_generic_dma(void);
struct monitor_interface_s *maincpu_monitor_interface_get(void);

int maincpu_snapshot_write_module(struct snapshot_s *s);
int maincpu_snapshot_read_module(struct snapshot_s *s);

#endif
