/*
 * monitor.cc - the monitor's core: memory spaces, the entry hooks of the
 * CPU loops, the command loop, output, stepping and the watch queue.
 */
#include "monitor/monitor.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "arch/unix/archdep.h"
#include "arch/unix/gp2x/ui.h"
#include "cmdline.h"
#include "console.h"
#include "interrupt.h"
#include "lib.h"
#include "log.h"
#include "monitor/mon_internal.h"
#include "vsync.h"

unsigned int monitor_mask[NUM_MEMSPACES];
break_list_t *breakpoints[NUM_MEMSPACES];
break_list_t *watchpoints_load[NUM_MEMSPACES];
break_list_t *watchpoints_store[NUM_MEMSPACES];
MEMSPACE caller_space = e_comp_space;

monitor_interface_t *mon_interfaces[NUM_MEMSPACES];
monitor_cpu_type_t *monitor_cpu_for_memspace[NUM_MEMSPACES];
MON_ADDR dot_addr[NUM_MEMSPACES];
MEMSPACE default_memspace = e_comp_space;
RADIXTYPE default_radix = e_hexadecimal;
int sidefx = 0;
int exit_mon = 0;
bool inside_monitor = false;
bool asm_mode = false;
MON_ADDR asm_mode_addr = BAD_ADDR;
volatile int mon_stop_output = 0;
int mon_console_close_on_leaving = 1;
console_t *console_log = nullptr;
monitor_cartridge_commands_t mon_cart_cmd;

const char *mon_memspace_string[] = { "default", "C", "8", "9", "10", "11" };
const char *_mon_space_strings[] = { "Default", "Computer", "Disk8", "Disk9", "Disk10", "Disk11", "<<Invalid>>" };

namespace {

struct cpu_type_node {
    monitor_cpu_type_t type;
    cpu_type_node *next;
};

struct supported_node {
    monitor_cpu_type_t *type;
    supported_node *next;
};

cpu_type_node *monitor_cpu_type_list = nullptr;
supported_node *monitor_cpu_type_supported[NUM_MEMSPACES];
bool force_array[NUM_MEMSPACES];

unsigned int watch_load_count[NUM_MEMSPACES];
unsigned int watch_store_count[NUM_MEMSPACES];
WORD watch_load_array[10][NUM_MEMSPACES];
WORD watch_store_array[10][NUM_MEMSPACES];
bool watch_load_occurred = false;
bool watch_store_occurred = false;

int mon_init_break = -1;
bool disassemble_on_entry = false;
bool monitor_trap_triggered = false;
char *last_cmd = nullptr;
int instruction_count = 0;
int skip_jsrs = 0;
int wait_for_return_level = 0;
/* A step command runs inside an instruction boundary whose step check may
   still follow; that check must not count the instruction not yet run. */
bool step_armed = false;
MEMSPACE step_space = e_comp_space;
CLOCK step_clk = 0;
bool input_end_logged = false;

constexpr size_t bigbuffersize = 10000;
char *bigbuffer = nullptr;
size_t bigbufferwrite = 0;

void monitor_mask_on(MEMSPACE mem, unsigned int bit)
{
    monitor_mask[mem] |= bit;
    if (mon_interfaces[mem] != nullptr && mon_interfaces[mem]->int_status != nullptr) {
        interrupt_monitor_trap_on(mon_interfaces[mem]->int_status);
    }
}

void monitor_mask_off_if_idle(MEMSPACE mem)
{
    if (monitor_mask[mem] == 0 && mon_interfaces[mem] != nullptr && mon_interfaces[mem]->int_status != nullptr) {
        interrupt_monitor_trap_off(mon_interfaces[mem]->int_status);
    }
}

void arm_step(void)
{
    monitor_interface_t *mi = mon_interfaces[caller_space];
    step_armed = mi != nullptr && mi->clk != nullptr;
    step_space = caller_space;
    step_clk = step_armed ? *mi->clk : 0;
}

bool step_check_is_same_boundary(void)
{
    if (!step_armed) {
        return false;
    }
    step_armed = false;
    monitor_interface_t *mi = mon_interfaces[caller_space];
    return caller_space == step_space && mi != nullptr && mi->clk != nullptr && *mi->clk == step_clk;
}

BYTE opcode_at_caller_pc(void)
{
    monitor_cpu_type_t *ct = monitor_cpu_for_memspace[caller_space];
    WORD pc = (WORD)ct->mon_register_get_val(caller_space, e_PC);
    return mon_get_mem_val(caller_space, pc);
}

int set_initial_breakpoint(const char *param, void *extra)
{
    (void)extra;
    char *end = nullptr;
    long v = std::strtol(param, &end, 0);
    /* only 0..65535; a sign or trailing text is no address */
    if (param[0] == '-' || param[0] == '+' || end == param || *end != '\0' || v < 0 || v >= 65536) {
        return -1;
    }
    mon_init_break = (int)v;
    return 0;
}

const cmdline_option_t cmdline_options[] = {
    { "-moncommands", CALL_FUNCTION, 1, set_playback_name, nullptr, nullptr, nullptr, 0, 0, 0, 0, "<name>",
      "Execute monitor commands from file" },
    { "-initbreak", CALL_FUNCTION, 1, set_initial_breakpoint, nullptr, nullptr, nullptr, 0, 0, 0, 0, "<value>",
      "Set an initial breakpoint for the monitor" },
    CMDLINE_LIST_END
};

void monitor_trap(WORD addr, void *data)
{
    (void)addr;
    (void)data;
    caller_space = e_comp_space;
    monitor_startup();
    /* the trap's caller imports the computer's registers on return */
    force_array[e_comp_space] = false;
}

/* A line handed over by a window front end (mon_set_command). */
char *pchCommandLine = nullptr;

char *uimon_in(const char *prompt)
{
    char *line = nullptr;
    while (line == nullptr && pchCommandLine == nullptr) {
        mon_flush_output();
        line = uimon_get_in(&pchCommandLine, prompt);
        if (line == nullptr && console_input_ended()) {
            break;
        }
    }
    if (pchCommandLine != nullptr) {
        lib_free(line);
        line = lib_stralloc(pchCommandLine);
        lib_free(pchCommandLine);
        pchCommandLine = nullptr;
    }
    return line;
}

} // namespace

/* ------------------------------------------------------------------------ */

MEMSPACE monitor_diskspace_mem(int dnr)
{
    return (dnr >= 0 && dnr < 4) ? (MEMSPACE)(e_disk8_space + dnr) : e_default_space;
}

int monitor_diskspace_dnr(int mem)
{
    return (mem >= e_disk8_space && mem <= e_disk11_space) ? mem - e_disk8_space : -1;
}

void mon_flush_output(void)
{
    if (bigbuffer != nullptr && bigbufferwrite > 0) {
        bigbuffer[bigbufferwrite] = '\0';
        uimon_out(bigbuffer);
        bigbufferwrite = 0;
    }
}

int mon_out(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    char *text = lib_mvsprintf(format, ap);
    va_end(ap);
    int rc = 0;
    if (console_log == nullptr || console_log->console_cannot_output) {
        if (bigbuffer == nullptr) {
            bigbuffer = static_cast<char *>(lib_malloc(bigbuffersize + 1));
            bigbuffer[0] = '\0';
        }
        size_t len = std::strlen(text);
        if (bigbufferwrite + len > bigbuffersize) {
            mon_flush_output();
        }
        if (bigbufferwrite + len <= bigbuffersize) {
            std::memcpy(bigbuffer + bigbufferwrite, text, len + 1);
            bigbufferwrite += len;
        }
    } else {
        mon_flush_output();
        rc = uimon_out(text);
    }
    lib_free(text);
    return rc;
}

bool check_drive_emu_level_ok(int unit)
{
    if (unit < 8 || unit > 11) {
        return false;
    }
    if (mon_interfaces[monitor_diskspace_mem(unit - 8)] == nullptr) {
        mon_out("True drive emulation not supported for this machine.\n");
        return false;
    }
    return true;
}

BYTE mon_get_mem_val_ex(MEMSPACE mem, int bank, WORD addr)
{
    if (monitor_diskspace_dnr(mem) >= 0 && !check_drive_emu_level_ok(monitor_diskspace_dnr(mem) + 8)) {
        return 0;
    }
    monitor_interface_t *mi = mon_interfaces[mem];
    if (mi == nullptr || mi->mem_bank_read == nullptr) {
        return 0;
    }
    return mi->mem_bank_read(bank, addr, mi->context);
}

BYTE mon_get_mem_val(MEMSPACE mem, WORD addr)
{
    monitor_interface_t *mi = mon_interfaces[mem];
    return mon_get_mem_val_ex(mem, mi != nullptr ? mi->current_bank : 0, addr);
}

void mon_set_mem_val(MEMSPACE mem, WORD addr, BYTE val)
{
    if (monitor_diskspace_dnr(mem) >= 0 && !check_drive_emu_level_ok(monitor_diskspace_dnr(mem) + 8)) {
        return;
    }
    monitor_interface_t *mi = mon_interfaces[mem];
    if (mi != nullptr && mi->mem_bank_write != nullptr) {
        mi->mem_bank_write(mi->current_bank, addr, val, mi->context);
    }
}

bool mon_is_valid_addr(MON_ADDR a)
{
    return addr_memspace(a) != e_invalid_space;
}

void mon_evaluate_default_addr(MON_ADDR *a)
{
    if (addr_memspace(*a) == e_default_space) {
        *a = new_addr(default_memspace, addr_location(*a));
    }
}

int mon_inc_addr_location(MON_ADDR *a, unsigned int inc)
{
    unsigned int n = addr_location(*a) + inc;
    int wrapped = n > 0xffff;
    *a = new_addr(addr_memspace(*a), n & 0xffff);
    return wrapped;
}

bool mon_is_in_range(MON_ADDR start, MON_ADDR end, unsigned int loc)
{
    unsigned int s = addr_location(start);
    if (!mon_is_valid_addr(end)) {
        return loc == s;
    }
    unsigned int e = addr_location(end);
    if (s <= e) {
        return s <= loc && loc <= e;
    }
    return loc >= s || loc <= e;
}

unsigned int get_range_len(MON_ADDR a, MON_ADDR b)
{
    unsigned int s = addr_location(a);
    unsigned int e = addr_location(b);
    if (s <= e) {
        return e - s + 1;
    }
    return 65536 - s + e + 1;
}

long mon_evaluate_address_range(MON_ADDR *start, MON_ADDR *end, bool must_be_range, WORD default_len)
{
    if (mon_is_valid_addr(*start) && addr_memspace(*start) == addr_memspace(*end)) {
        if (addr_memspace(*start) == e_default_space) {
            mon_evaluate_default_addr(start);
            mon_evaluate_default_addr(end);
        }
        return get_range_len(*start, *end);
    }
    if (must_be_range) {
        return -1;
    }
    if (mon_is_valid_addr(*start)) {
        mon_evaluate_default_addr(start);
    } else {
        *start = dot_addr[default_memspace];
    }
    if (!mon_is_valid_addr(*end)) {
        *end = *start;
        mon_inc_addr_location(end, default_len);
        return default_len;
    }
    *end = new_addr(addr_memspace(*start), addr_location(*end));
    return get_range_len(*start, *end);
}

mon_reg_list_t *mon_register_list_get(int mem)
{
    return monitor_cpu_for_memspace[mem]->mon_register_list_get(mem);
}

void mon_set_force_import(MEMSPACE mem)
{
    force_array[mem] = true;
}

int monitor_force_import(MEMSPACE mem)
{
    bool r = force_array[mem];
    force_array[mem] = false;
    return r;
}

/* An unchanged PC resumes with the instruction at the stop. */
void monitor_check_moved_pc(MEMSPACE mem, WORD pc)
{
    while (monitor_force_import(mem)) {
        WORD to = (WORD)monitor_cpu_for_memspace[mem]->mon_register_get_val(mem, e_PC);
        if (to == pc || !(monitor_mask[mem] & MI_BREAK)
            || !monitor_breakpoint_check_checkpoint(mem, to, breakpoints[mem])) {
            return;
        }
        pc = to;
        monitor_startup();
    }
}

/* ------------------------------------------------------------------------ */
/* Commands kept here */

void mon_jump(MON_ADDR a)
{
    mon_evaluate_default_addr(&a);
    MEMSPACE mem = addr_memspace(a);
    monitor_cpu_for_memspace[mem]->mon_register_set_val(mem, e_PC, addr_location(a));
    exit_mon = 1;
}

static void start_stepping(int count, int skip, const char *message)
{
    if (count < 0) {
        count = 1;
        mon_console_close_on_leaving = 0;
    } else {
        if (message != nullptr) {
            mon_out(message, count);
        }
        if (count == 1) {
            mon_console_close_on_leaving = 0;
        }
    }
    skip_jsrs = skip;
    wait_for_return_level = 0;
    instruction_count = count;
    exit_mon = 1;
    arm_step();
    monitor_mask_on(caller_space, MI_STEP);
}

void mon_instructions_step(int count)
{
    start_stepping(count, 0, "Stepping through the next %d instruction(s).\n");
}

void mon_instructions_next(int count)
{
    start_stepping(count, 1, "Nexting through the next %d instruction(s).\n");
    wait_for_return_level = opcode_at_caller_pc() == 0x20 ? 1 : 0;
}

void mon_instruction_return(void)
{
    BYTE op = opcode_at_caller_pc();
    instruction_count = 1;
    wait_for_return_level = op == 0x60 ? 0 : (op == 0x20 ? 2 : 1);
    exit_mon = 1;
    skip_jsrs = 1;
    arm_step();
    monitor_mask_on(caller_space, MI_STEP);
}

void monitor_change_device(MEMSPACE mem)
{
    mon_out("Setting default device to `%s'\n", _mon_space_strings[mem]);
    default_memspace = mem;
}

void monitor_cpu_type_set(const char *name)
{
    int type = -1;
    if (name != nullptr) {
        if (strcasecmp(name, "6502") == 0 || strcasecmp(name, "6510") == 0) {
            type = CPU_6502;
        } else if (strcasecmp(name, "z80") == 0) {
            type = CPU_Z80;
        } else if (strcasecmp(name, "6502dtv") == 0 || strcasecmp(name, "6510dtv") == 0) {
            type = CPU_6502DTV;
        }
    }
    if (type >= 0) {
        for (supported_node *s = monitor_cpu_type_supported[default_memspace]; s != nullptr; s = s->next) {
            if ((int)s->type->cpu_type == type) {
                monitor_cpu_for_memspace[default_memspace] = s->type;
                uimon_notify_change();
                return;
            }
        }
    }
    if (name != nullptr && name[0] != '\0') {
        mon_out("Unknown CPU type `%s'\n", name);
    }
    mon_out("This device (%s) supports the following CPU types:", _mon_space_strings[default_memspace]);
    for (supported_node *s = monitor_cpu_type_supported[default_memspace]; s != nullptr; s = s->next) {
        switch (s->type->cpu_type) {
            case CPU_6502: mon_out(" 6502"); break;
            case CPU_Z80: mon_out(" Z80"); break;
            case CPU_6502DTV: mon_out(" 6502DTV"); break;
            default: mon_out(" unknown(%d)", (int)s->type->cpu_type); break;
        }
    }
    mon_out("\n");
}

void mon_bank(MEMSPACE mem, const char *name)
{
    if (mem == e_default_space) {
        mem = default_memspace;
    }
    monitor_interface_t *mi = mon_interfaces[mem];
    if (mi == nullptr || mi->mem_bank_list == nullptr) {
        mon_out("Banks not available in this memspace\n");
        return;
    }
    if (name == nullptr) {
        mon_out("Available banks (some may be equivalent to others):\n");
        for (const char **p = mi->mem_bank_list(); *p != nullptr; p++) {
            mon_out("%s\t", *p);
        }
        mon_out("\n");
        return;
    }
    int bank = mi->mem_bank_from_name(name);
    if (bank < 0) {
        mon_out("Unknown bank name `%s'\n", name);
        return;
    }
    mi->current_bank = bank;
}

/* ------------------------------------------------------------------------ */
/* Hooks for the CPU loops */

void monitor_check_icount(WORD addr)
{
    (void)addr;
    if (instruction_count == 0 || step_check_is_same_boundary()) {
        return;
    }
    if (wait_for_return_level == 0) {
        instruction_count--;
    }
    if (skip_jsrs == 1) {
        BYTE op = opcode_at_caller_pc();
        if (op == 0x20) {
            wait_for_return_level++;
        }
        if (op == 0x60) {
            wait_for_return_level--;
        }
        if (op == 0x40) {
            wait_for_return_level--;
        }
        if (wait_for_return_level < 0) {
            instruction_count = 0;
            wait_for_return_level = 0;
        } else if (instruction_count != 0) {
            return;
        }
    } else if (instruction_count != 0) {
        return;
    }
    if (monitor_mask[caller_space] & MI_STEP) {
        disassemble_on_entry = true;
        monitor_mask[caller_space] &= ~(unsigned int)MI_STEP;
    }
    monitor_mask_off_if_idle(caller_space);
    monitor_startup();
}

void monitor_check_icount_interrupt(void)
{
    if (instruction_count != 0 && skip_jsrs == 1) {
        wait_for_return_level++;
    }
}

void monitor_watch_push_load_addr(WORD addr, MEMSPACE mem)
{
    if (inside_monitor || watch_load_count[mem] >= 9) {
        return;
    }
    watch_load_array[watch_load_count[mem]++][mem] = addr;
    watch_load_occurred = true;
}

void monitor_watch_push_store_addr(WORD addr, MEMSPACE mem)
{
    if (inside_monitor || watch_store_count[mem] >= 9) {
        return;
    }
    watch_store_array[watch_store_count[mem]++][mem] = addr;
    watch_store_occurred = true;
}

static bool watchpoints_check_queue(MEMSPACE mem, unsigned int *count, WORD array[10][NUM_MEMSPACES],
                                    break_list_t **lists)
{
    unsigned int n = count[mem];
    count[mem] = 0;
    bool hit = false;
    while (n > 0) {
        n--;
        if (monitor_breakpoint_check_checkpoint(mem, array[n][mem], lists[mem])) {
            hit = true;
        }
    }
    return hit;
}

void monitor_check_watchpoints(WORD addr)
{
    (void)addr;
    static const MEMSPACE order[] = { e_comp_space, e_disk8_space, e_disk9_space, e_disk10_space, e_disk11_space };
    if (watch_load_occurred) {
        for (MEMSPACE m : order) {
            if (watchpoints_check_queue(m, watch_load_count, watch_load_array, watchpoints_load)) {
                caller_space = m;
                monitor_startup();
            }
        }
        watch_load_occurred = false;
    }
    if (watch_store_occurred) {
        for (MEMSPACE m : order) {
            if (watchpoints_check_queue(m, watch_store_count, watch_store_array, watchpoints_store)) {
                caller_space = m;
                monitor_startup();
            }
        }
        watch_store_occurred = false;
    }
}

void monitor_abort(void)
{
    mon_stop_output = 1;
}

void monitor_startup_trap(void)
{
    if (!inside_monitor && !monitor_trap_triggered) {
        monitor_trap_triggered = true;
        interrupt_maincpu_trigger_trap(monitor_trap, nullptr);
    }
}

/* ------------------------------------------------------------------------ */
/* Entry and the command loop */

void monitor_startup(void)
{
    if (console_input_ended()) {
        /* nothing can be typed any more; the machine runs on */
        if (!input_end_logged) {
            log_message(LOG_PLAIN, "Monitor: the console input has ended; the monitor is not entered again.");
            input_end_logged = true;
        }
        exit_mon = 0;
        return;
    }
    if (mon_console_close_on_leaving) {
        console_log = uimon_window_open();
        uimon_set_interface(mon_interfaces, NUM_MEMSPACES);
    } else {
        console_log = uimon_window_resume();
        mon_console_close_on_leaving = 1;
    }
    signals_abort_set();
    monitor_trap_triggered = false;
    inside_monitor = true;
    vsync_suspend_speed_eval();
    uimon_notify_change();

    for (int m = e_comp_space; m <= e_disk11_space; m++) {
        if (mon_interfaces[m] != nullptr && monitor_cpu_for_memspace[m] != nullptr) {
            dot_addr[m] = new_addr(m, monitor_cpu_for_memspace[m]->mon_register_get_val(m, e_PC));
        }
    }

    mon_out("\n** Monitor");
    monitor_interface_t *mi = mon_interfaces[caller_space];
    if (caller_space == e_comp_space && mi != nullptr && mi->get_line_cycle != nullptr) {
        unsigned int line = 0;
        unsigned int cycle = 0;
        int half = -1;
        mi->get_line_cycle(&line, &cycle, &half);
        if (half == -1) {
            mon_out(" %03i %03i\n", line, cycle);
        } else {
            mon_out(" %03i %03i %i\n", line, cycle, half);
        }
    } else {
        mon_out("\n");
    }

    if (disassemble_on_entry) {
        mon_disassemble_instr(dot_addr[caller_space]);
        disassemble_on_entry = false;
    }

    while (exit_mon == 0) {
        char prompt[40];
        if (asm_mode) {
            std::snprintf(prompt, sizeof prompt, ".%04x  ", addr_location(asm_mode_addr));
        } else {
            std::snprintf(prompt, sizeof prompt, "(%s:$%04x) ", mon_memspace_string[default_memspace],
                          addr_location(dot_addr[default_memspace]));
        }
        char *line = uimon_in(prompt);
        mon_stop_output = 0;
        if (console_input_ended()) {
            lib_free(line);
            mon_out("\n");
            log_message(LOG_PLAIN, "Monitor: the console input has ended; leaving the monitor.");
            input_end_logged = true;
            exit_mon = 1;
            break;
        }
        if (line == nullptr) {
            mon_out("\n");
            continue;
        }
        if (line[0] == '\0' && !asm_mode) {
            lib_free(line);
            if (last_cmd == nullptr) {
                continue;
            }
            line = lib_stralloc(last_cmd);
        }
        mon_record_line(line);
        parse_and_execute_line(line);
        mon_playback_pending();
        lib_free(last_cmd);
        last_cmd = line;
        uimon_notify_change();
    }

    inside_monitor = false;
    vsync_suspend_speed_eval();
    exit_mon--;
    if (exit_mon != 0) {
        mon_flush_output();
        std::exit(0);
    }
    signals_abort_unset();
    if (console_log != nullptr && !console_log->console_can_stay_open) {
        mon_console_close_on_leaving = 1;
    }
    mon_flush_output();
    if (mon_console_close_on_leaving) {
        uimon_window_close();
    } else {
        uimon_window_suspend();
    }
    console_log = nullptr;
}

void mon_set_command(console_t *cons, char *command, void (*after)(void))
{
    lib_free(pchCommandLine);
    pchCommandLine = lib_stralloc(command);
    if (cons != nullptr) {
        console_out(cons, "%s\n", command);
    }
    if (after != nullptr) {
        after();
    }
}

int monitor_is_remote(void)
{
    return 0;
}

/* ------------------------------------------------------------------------ */
/* Start-up and shut-down */

int monitor_cmdline_options_init(void)
{
    std::memset(&mon_cart_cmd, 0, sizeof mon_cart_cmd);
    return cmdline_register_options(cmdline_options);
}

monitor_interface_t *monitor_interface_new(void)
{
    return static_cast<monitor_interface_t *>(lib_calloc(1, sizeof(monitor_interface_t)));
}

void monitor_interface_destroy(monitor_interface_t *mi)
{
    lib_free(mi);
}

static void supported_add(MEMSPACE mem, CPU_TYPE_t type)
{
    for (cpu_type_node *n = monitor_cpu_type_list; n != nullptr && n->next != nullptr; n = n->next) {
        if (n->type.cpu_type == type) {
            auto *s = static_cast<supported_node *>(lib_malloc(sizeof(supported_node)));
            s->type = &n->type;
            s->next = monitor_cpu_type_supported[mem];
            monitor_cpu_type_supported[mem] = s;
            return;
        }
    }
}

void monitor_init(monitor_interface_t *maincpu_interface, monitor_interface_t *drive_interface_init[],
                  monitor_cpu_type_t **asmarray)
{
    default_memspace = e_comp_space;
    yydebug = 0;
    sidefx = 0;
    default_radix = e_hexadecimal;
    instruction_count = 0;
    skip_jsrs = 0;
    wait_for_return_level = 0;
    mon_breakpoint_init();
    clear_buffer();
    asm_mode = false;
    mon_end_recording();
    mon_ui_init();

    cpu_type_node **tail = &monitor_cpu_type_list;
    for (int i = 0; asmarray != nullptr && asmarray[i] != nullptr; i++) {
        auto *n = static_cast<cpu_type_node *>(lib_calloc(1, sizeof(cpu_type_node)));
        n->type = *asmarray[i];
        *tail = n;
        tail = &n->next;
    }
    *tail = static_cast<cpu_type_node *>(lib_calloc(1, sizeof(cpu_type_node)));

    monitor_interface_t *ifs[NUM_MEMSPACES] = { nullptr, maincpu_interface };
    for (int d = 0; d < 4; d++) {
        ifs[e_disk8_space + d] = drive_interface_init != nullptr ? drive_interface_init[d] : nullptr;
    }
    for (int m = 0; m < NUM_MEMSPACES; m++) {
        monitor_cpu_type_supported[m] = nullptr;
    }
    for (int m = e_comp_space; m <= e_disk11_space; m++) {
        monitor_interface_t *mi = ifs[m];
        if (mi != nullptr) {
            if (mi->z80_cpu_regs != nullptr) {
                supported_add((MEMSPACE)m, CPU_Z80);
            }
            if (mi->dtv_cpu_regs != nullptr) {
                supported_add((MEMSPACE)m, CPU_6502DTV);
            }
            if (mi->cpu_regs != nullptr) {
                supported_add((MEMSPACE)m, CPU_6502);
            }
        }
        monitor_cpu_for_memspace[m] = monitor_cpu_type_supported[m] != nullptr ? monitor_cpu_type_supported[m]->type
                                                                                : &monitor_cpu_type_list->type;
    }
    monitor_cpu_for_memspace[0] = monitor_cpu_for_memspace[1];

    watch_load_occurred = false;
    watch_store_occurred = false;
    mon_labels_clear_all();
    for (int m = e_comp_space; m <= e_disk11_space; m++) {
        watch_load_count[m] = 0;
        watch_store_count[m] = 0;
        monitor_mask[m] = 0;
        dot_addr[m] = new_addr(m, 0);
        mon_interfaces[m] = ifs[m];
    }
    asm_mode_addr = BAD_ADDR;
    caller_space = e_comp_space;

    if (mon_init_break != -1) {
        mon_breakpoint_add_checkpoint(new_addr(e_default_space, mon_init_break), BAD_ADDR, false, false, false,
                                      false);
    }
    mon_playback_pending();
}

void monitor_shutdown(void)
{
    mon_breakpoint_shutdown();
    mon_file_shutdown();
    mon_labels_clear_all();
    while (monitor_cpu_type_list != nullptr) {
        cpu_type_node *n = monitor_cpu_type_list->next;
        lib_free(monitor_cpu_type_list);
        monitor_cpu_type_list = n;
    }
    for (int m = 0; m < NUM_MEMSPACES; m++) {
        while (monitor_cpu_type_supported[m] != nullptr) {
            supported_node *n = monitor_cpu_type_supported[m]->next;
            lib_free(monitor_cpu_type_supported[m]);
            monitor_cpu_type_supported[m] = n;
        }
        monitor_cpu_for_memspace[m] = nullptr;
        mon_interfaces[m] = nullptr;
    }
    lib_free(last_cmd);
    last_cmd = nullptr;
    lib_free(pchCommandLine);
    pchCommandLine = nullptr;
    lib_free(bigbuffer);
    bigbuffer = nullptr;
    bigbufferwrite = 0;
}

void mon_ioreg_add_list(mem_ioreg_list_t **list, const char *name, int start, int end)
{
    mem_ioreg_list_t *base = *list;
    unsigned int n = 0;
    if (base != nullptr) {
        while (base[n].next != 0) {
            n++;
        }
        n++;
    }
    base = static_cast<mem_ioreg_list_t *>(lib_realloc(base, sizeof(mem_ioreg_list_t) * (n + 1)));
    if (n > 0) {
        base[n - 1].next = 1;
    }
    base[n].name = name;
    base[n].start = static_cast<WORD>(start);
    base[n].end = static_cast<WORD>(end);
    base[n].next = 0;
    *list = base;
}
