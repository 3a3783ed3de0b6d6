/*
 * monitor.h - the machine-code monitor's hooks called by the CPU loops,
 * the memory map and the machine layer.
 */
#ifndef VIZO_MONITOR_H
#define VIZO_MONITOR_H

#include "types.h"

/* Ties the monitor to the emulated CPUs through records of pointers. A monitor_interface_t gives
   it one CPU's registers, clock, interrupt status and memory banks, while a monitor_cpu_type_t
   gives it the assembler, opcode and register routines for one CPU type. monitor_init takes the
   main CPU's interface together with the drive interfaces and the CPU type records. The mask and
   checkpoint lists are arrays over MEMSPACE, so one index selects all the state of a space. */
struct interrupt_cpu_status_s;
struct mos6510_regs_s;

/* The values run from 0 without gaps because they index arrays; e_invalid_space has to stay last,
   since its value, 6, is the number of spaces. */
typedef enum mon_mem_space {
    e_default_space = 0,
    e_comp_space,
    e_disk8_space,
    e_disk9_space,
    e_disk10_space,
    e_disk11_space,
    e_invalid_space
} MEMSPACE;

#define NUM_MEMSPACES e_invalid_space

/* Separate bits, so that one mask can hold several reasons at once: breakpoints with stepping give
   1 | 4 = 5. */
#define MI_BREAK (1 << 0)
#define MI_WATCH (1 << 1)
#define MI_STEP  (1 << 2)

typedef struct mem_ioreg_list_s {
    const char *name;
    WORD start;
    WORD end;
    unsigned int next;
} mem_ioreg_list_t;

/* A checkpoint list; its records are the monitor's own. */
typedef struct break_list_s break_list_t;

/* Registers, interrupt status and clock are held by pointer, so a change made through them reaches
   the record they point to. The context member is untyped and matches the last argument that most
   of the functions take. */
typedef struct monitor_interface_s {
    struct mos6510_regs_s *cpu_regs;
    void *z80_cpu_regs;
    void *dtv_cpu_regs;
    struct interrupt_cpu_status_s *int_status;
    CLOCK *clk;
    int current_bank;
    const char **(*mem_bank_list)(void);
    int (*mem_bank_from_name)(const char *name);
    BYTE (*mem_bank_read)(int bank, WORD addr, void *context);
    BYTE (*mem_bank_peek)(int bank, WORD addr, void *context);
    void (*mem_bank_write)(int bank, WORD addr, BYTE byte, void *context);
    mem_ioreg_list_t *(*mem_ioreg_list_get)(void *context);
    void (*toggle_watchpoints_func)(int value, void *context);
    void (*set_bank_base)(void *context);
    void (*get_line_cycle)(unsigned int *line, unsigned int *cycle, int *half_cycle);
    void *context;
} monitor_interface_t;

typedef enum { CPU_6502 = 0, CPU_Z80 = 1, CPU_6502DTV = 2 } CPU_TYPE_t;

/* The numbering has a gap: RELATIVE is 12 and IMMEDIATE_16 is fixed at 18, so a table indexed by
   mode needs 19 entries, not 14. */
typedef enum {
    ASM_ADDR_MODE_IMPLIED = 0,
    ASM_ADDR_MODE_ACCUMULATOR,
    ASM_ADDR_MODE_IMMEDIATE,
    ASM_ADDR_MODE_ZERO_PAGE,
    ASM_ADDR_MODE_ZERO_PAGE_X,
    ASM_ADDR_MODE_ZERO_PAGE_Y,
    ASM_ADDR_MODE_ABSOLUTE,
    ASM_ADDR_MODE_ABSOLUTE_X,
    ASM_ADDR_MODE_ABSOLUTE_Y,
    ASM_ADDR_MODE_ABS_INDIRECT,
    ASM_ADDR_MODE_INDIRECT_X,
    ASM_ADDR_MODE_INDIRECT_Y,
    ASM_ADDR_MODE_RELATIVE,
    ASM_ADDR_MODE_IMMEDIATE_16 = 18
} asm_addr_mode_t;

typedef struct asm_opcode_info_s {
    const char *mnemonic;
    asm_addr_mode_t addr_mode;
} asm_opcode_info_t;

typedef struct mon_reg_list_s {
    const char *name;
    unsigned int val;
    unsigned int size;
    unsigned int flags;
    struct mon_reg_list_s *next;
} mon_reg_list_t;

/* Values are read as unsigned int but set as WORD, so nothing wider than 16 bits can be passed to
   mon_register_set_val. */
struct monitor_cpu_type_s {
    CPU_TYPE_t cpu_type;
    unsigned int (*asm_addr_mode_get_size)(unsigned int mode, unsigned int p0, unsigned int p1, unsigned int p2);
    const asm_opcode_info_t *(*asm_opcode_info_get)(unsigned int p0, unsigned int p1, unsigned int p2);
    int (*mon_assemble_instr)(const char *opcode_name, unsigned int operand);
    unsigned int (*mon_register_get_val)(int mem, int reg_id);
    void (*mon_register_set_val)(int mem, int reg_id, WORD val);
    void (*mon_register_print)(int mem);
    mon_reg_list_t *(*mon_register_list_get)(int mem);
    void (*mon_register_list_set)(mon_reg_list_t *mon_reg_list, int mem);
};

typedef struct monitor_cpu_type_s monitor_cpu_type_t;

typedef struct monitor_cartridge_commands_s {
    int (*cartridge_attach_image)(int type, const char *filename);
    void (*cartridge_detach_image)(void);
    void (*cartridge_trigger_freeze)(void);
    void (*cartridge_trigger_freeze_nmi_only)(void);
} monitor_cartridge_commands_t;

extern monitor_cartridge_commands_t mon_cart_cmd;

/* Sized by NUM_MEMSPACES, so slot 0 belongs to e_default_space and e_invalid_space must never be
   used as an index. */
extern unsigned int monitor_mask[NUM_MEMSPACES];
extern break_list_t *breakpoints[NUM_MEMSPACES];
extern break_list_t *watchpoints_load[NUM_MEMSPACES];
extern break_list_t *watchpoints_store[NUM_MEMSPACES];
extern MEMSPACE caller_space;

bool monitor_breakpoint_check_checkpoint(MEMSPACE mem, WORD addr, break_list_t *list);
void monitor_check_icount(WORD addr);
void monitor_check_icount_interrupt(void);
void monitor_check_watchpoints(WORD addr);
int monitor_force_import(MEMSPACE mem);
/* After the monitor ran from the CPU loop of mem at pc: a PC moved there
   (goto, r pc) lands on an instruction not tested yet, so its breakpoints
   stop the CPU before it runs; takes the import request. */
void monitor_check_moved_pc(MEMSPACE mem, WORD pc);
void monitor_startup(void);
void monitor_watch_push_load_addr(WORD addr, MEMSPACE mem);
void monitor_watch_push_store_addr(WORD addr, MEMSPACE mem);
void monitor_abort(void);
void monitor_startup_trap(void);
monitor_interface_t *monitor_interface_new(void);
void monitor_interface_destroy(monitor_interface_t *mi);
void monitor_init(monitor_interface_t *maincpu_interface, monitor_interface_t *drive_interface_init[],
                  monitor_cpu_type_t **asmarray);
void asm6502_init(monitor_cpu_type_t *ct);
void mon_ioreg_add_list(mem_ioreg_list_t **list, const char *name, int start, int end);
int monitor_cmdline_options_init(void);
void monitor_shutdown(void);

#endif
