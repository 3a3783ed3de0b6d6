/*
 * mon_internal.h - state and operations shared by the monitor's files:
 * memory spaces and addresses, output, the command parser, checkpoints,
 * the 6502 tables, memory, file and label commands.
 */
#ifndef VIZO_MON_INTERNAL_H
#define VIZO_MON_INTERNAL_H

#include <cstdio>

#include "monitor/mon_ui.h"
#include "monitor/monitor.h"
#include "mos6510.h"

/* Packs a memory space and a 16-bit location into one MON_ADDR and declares the state and
   functions that the monitor builds around that type. Ranges are handed over as two such values,
   and each space keeps its own current position in dot_addr. Byte patterns travel apart from the
   arguments: the mon_add_* functions fill one shared buffer, and hunt or fill then uses and
   empties it, so the calls must come in that order. Checkpoints are reached either by number or by
   address, and a condition hangs from its checkpoint as a tree of cond_node_t. */
struct console_s;

/* Address: memory space in bits 16 and up, 16-bit address below. */
typedef unsigned int MON_ADDR;
/* The location is masked to 16 bits so that a sum running past $ffff wraps instead of spilling
   into the space number: new_addr(m, 0x10005) has location $0005 and still space m. */
#define new_addr(m, l) (((unsigned int)(m) << 16) | ((l) & 0xffff))
/* There is no mask here: whatever stands above bit 15 becomes the space, so a MON_ADDR should be
   built with new_addr and not by plain addition, which can carry into the space. */
#define addr_memspace(a) ((MEMSPACE)((a) >> 16))
#define addr_location(a) ((WORD)((a) & 0xffff))
/* The space marks the address as bad, not the location, because 0 is a perfectly good location. */
#define BAD_ADDR (new_addr(e_invalid_space, 0))

/* The order matters: mon_memory_display uses these values as an index into its table of digits per
   byte. It also takes e_default_radix, the value 0, as a request for rows of characters instead of
   numbers. */
typedef enum { e_default_radix = 0, e_hexadecimal, e_decimal, e_octal, e_binary } RADIXTYPE;
typedef enum { e_OFF = 0, e_ON = 1, e_TOGGLE = 2 } ACTION;
typedef enum { e_A = 0, e_X, e_Y, e_PC, e_SP, e_FLAGS } REG_ID;
/* In a character display DF_SCREEN_CODE converts each byte to PETSCII first. In the numeric
   displays the format changes just the mark at the start of the line, '>' or '*'. */
typedef enum { DF_PETSCII = 0, DF_SCREEN_CODE = 1 } mon_display_format_t;

typedef enum {
    e_INV = 0, e_EQU, e_NEQ, e_GT, e_LT, e_GTE, e_LTE, e_AND, e_OR
} CONDITIONAL;

/* Nodes link to up to two children, so a condition is a binary tree, and a pointer to its root
   stands for the whole expression in the calls that evaluate, print and delete it. */
typedef struct cond_node_s {
    CONDITIONAL operation;
    int value;
    unsigned int reg_num; /* space in bits 16 and up, register id below */
    bool is_reg;
    bool is_parenthized;
    struct cond_node_s *child1;
    struct cond_node_s *child2;
} cond_node_t;

typedef struct breakpoint_s {
    int brknum;
    MON_ADDR start_addr;
    /* A full MON_ADDR with its own space bits, so it must be unpacked with addr_location before it
       is compared with a bare 16-bit location. */
    MON_ADDR end_addr;
    int hit_count;
    int ignore_count;
    cond_node_t *condition;
    char *command;
    bool trace;
    bool enabled;
    bool watch_load;
    bool watch_store;
    bool temporary;
    bool deleted; /* unlinked during a walk, freed after it */
} breakpoint_t;

/* A node points to its checkpoint and does not contain it. The same checkpoint can therefore be
   linked from several lists, and freeing a node leaves the checkpoint itself allocated. */
struct break_list_s {
    breakpoint_t *brkpt;
    struct break_list_s *next;
};

/* Core state */
extern monitor_interface_t *mon_interfaces[NUM_MEMSPACES];
extern monitor_cpu_type_t *monitor_cpu_for_memspace[NUM_MEMSPACES];
/* Indexed by memory space. The memory displays store the address after the last row they printed
   here, which also holds when the output was stopped early. */
extern MON_ADDR dot_addr[NUM_MEMSPACES];
extern MEMSPACE default_memspace;
extern RADIXTYPE default_radix;
extern int sidefx;
extern int exit_mon;
extern bool inside_monitor;
extern bool asm_mode;
extern MON_ADDR asm_mode_addr;
/* Polled by the display and hunt loops, which end early once it is nonzero. It is volatile so that
   the loops read it afresh on each pass. */
extern volatile int mon_stop_output;
extern int mon_console_close_on_leaving;
/* May be null; the memory displays then assume 80 columns by 25 rows. */
extern struct console_s *console_log;

/* Indexed by MEMSPACE; the dumps print the entry between the line mark and the address. */
extern const char *mon_memspace_string[];
extern const char *_mon_space_strings[];

/* The attribute lets the compiler check the arguments against the format, so keep the two numbers
   in step with the parameter positions if the signature changes. */
int mon_out(const char *format, ...) __attribute__((format(printf, 1, 2)));
void mon_flush_output(void);
BYTE mon_get_mem_val(MEMSPACE mem, WORD addr);
BYTE mon_get_mem_val_ex(MEMSPACE mem, int bank, WORD addr);
void mon_set_mem_val(MEMSPACE mem, WORD addr, BYTE val);
bool check_drive_emu_level_ok(int unit);
bool mon_is_valid_addr(MON_ADDR a);
void mon_evaluate_default_addr(MON_ADDR *a);
int mon_inc_addr_location(MON_ADDR *a, unsigned int inc);
bool mon_is_in_range(MON_ADDR start, MON_ADDR end, unsigned int loc);
unsigned int get_range_len(MON_ADDR a, MON_ADDR b);
/* Works on the caller's start and end in place, so read the space and location from them after the
   call. The memory commands treat a negative result as an invalid range. */
long mon_evaluate_address_range(MON_ADDR *start, MON_ADDR *end, bool must_be_range, WORD default_len);
MEMSPACE monitor_diskspace_mem(int dnr);
int monitor_diskspace_dnr(int mem);
mon_reg_list_t *mon_register_list_get(int mem);
void mon_set_force_import(MEMSPACE mem);

void mon_jump(MON_ADDR a);
void mon_instructions_step(int count);
void mon_instructions_next(int count);
void mon_instruction_return(void);
void monitor_change_device(MEMSPACE mem);
void monitor_cpu_type_set(const char *name);
void mon_bank(MEMSPACE mem, const char *name);
void mon_set_command(struct console_s *cons, char *command, void (*after)(void));
int monitor_is_remote(void);

/* Command language */
void parse_and_execute_line(const char *input);
void mon_command_print_help(const char *cmd);
void mon_parser_reset(void);
extern int yydebug;

/* Checkpoints */
void mon_breakpoint_init(void);
int mon_breakpoint_add_checkpoint(MON_ADDR start, MON_ADDR end, bool is_trace, bool is_load, bool is_store,
                                  bool is_temp);
void mon_breakpoint_print_checkpoints(void);
void mon_breakpoint_switch_checkpoint(int op, int num);
void mon_breakpoint_set_ignore_count(int num, int count);
void mon_breakpoint_set_checkpoint_condition(int num, cond_node_t *cnode);
void mon_breakpoint_set_checkpoint_command(int num, char *cmd);
void mon_breakpoint_delete_checkpoint(int num);
int mon_evaluate_conditional(cond_node_t *cnode);
void mon_print_conditional(cond_node_t *cnode);
void mon_delete_conditional(cond_node_t *cnode);
/* BP_NONE is 0, so a plain truth test tells whether there is a checkpoint, not whether it is
   enabled; compare with BP_ACTIVE for that. */
typedef enum { BP_NONE = 0, BP_INACTIVE = 1, BP_ACTIVE = 2 } mon_breakpoint_type_t;
mon_breakpoint_type_t mon_breakpoint_is(MON_ADDR address);
void mon_breakpoint_set(MON_ADDR address);
void mon_breakpoint_unset(MON_ADDR address);
void mon_breakpoint_enable(MON_ADDR address);
void mon_breakpoint_disable(MON_ADDR address);
void mon_breakpoint_shutdown(void);

/* 6502 */
void mon_start_assemble_mode(MON_ADDR addr);
const char *mon_disassemble_to_string_ex(MEMSPACE mem, unsigned int addr, unsigned int x, unsigned int p1,
                                         unsigned int p2, unsigned int p3, int hex_mode, unsigned int *len);
unsigned int mon_disassemble_instr(MON_ADDR addr);
void mon_disassemble_lines(MON_ADDR start, MON_ADDR end);
void mon_backtrace(void);
unsigned int asm_addr_mode_size(asm_addr_mode_t mode);
const asm_opcode_info_t *asm_opcode_info_6502(unsigned int opcode);

/* Memory commands */
void mon_memory_display(int radix, MON_ADDR start, MON_ADDR end, mon_display_format_t format);
void mon_memory_display_data(MON_ADDR start, MON_ADDR end, unsigned int x, unsigned int y);
/* The bytes to look for are not a parameter: they must already be in the shared buffer, which is
   empty again on return. mon_memory_fill works the same way. */
void mon_memory_hunt(MON_ADDR start, MON_ADDR end);
void mon_memory_compare(MON_ADDR start, MON_ADDR end, MON_ADDR dest);
void mon_memory_move(MON_ADDR start, MON_ADDR end, MON_ADDR dest);
void mon_memory_fill(MON_ADDR start, MON_ADDR end);
void mon_display_io_regs(void);
void mon_display_screen(void);
void mon_print_convert(int val);
/* false when the 256-byte buffer is full */
bool mon_add_number_to_buffer(int number);
/* Hunt ANDs the memory byte with mask before comparing, so number must have zeros where mask has
   them. With mask $f0, number $30 matches $30 to $3f. Fill ignores the mask. */
bool mon_add_number_masked_to_buffer(int number, int mask);
bool mon_add_string_to_buffer(const char *str);
void clear_buffer(void);

/* Files, disks, labels, command files */
void mon_file_load(const char *filename, int device, MON_ADDR start_addr, bool is_bload);
void mon_file_save(const char *filename, int device, MON_ADDR start_addr, MON_ADDR end_addr, bool is_bsave);
void mon_drive_execute_disk_cmd(const char *cmd);
void mon_drive_block_cmd(int op, int track, int sector, MON_ADDR addr);
void mon_attach(const char *filename, int device);
void mon_detach(int device);
void mon_add_name_to_symbol_table(MON_ADDR addr, const char *name);
void mon_remove_name_from_symbol_table(MEMSPACE mem, const char *name);
const char *mon_symbol_table_lookup_name(MEMSPACE mem, WORD addr);
int mon_symbol_table_lookup_addr(MEMSPACE mem, const char *name);
void mon_print_symbol_table(MEMSPACE mem);
void mon_save_symbols(MEMSPACE mem, const char *filename);
void mon_labels_clear_all(void);
void mon_record_commands(const char *filename);
void mon_end_recording(void);
void mon_record_line(const char *line);
void mon_playback_init(const char *filename, bool labels_only);
int set_playback_name(const char *param, void *extra);
void mon_playback_pending(void);
int mon_playback_depth(void);
void mon_file_shutdown(void);
void mon_dump(const char *filename);
void mon_undump(const char *filename);
void mon_screenshot_save(const char *filename, int format);
void mon_tape_ctrl(int command);
void mon_reset_machine(int type);
void mon_keyboard_feed(const char *text);
void mon_resource_get(const char *name);
void mon_resource_set(const char *name, const char *value);
void mon_show_pwd(void);
void mon_change_dir(const char *path);
void mon_show_dir(const char *path);
void mon_cart_freeze(void);
/* the command that the label-file playback may run */
extern bool mon_labels_only;


#endif
