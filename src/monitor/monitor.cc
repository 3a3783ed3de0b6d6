/*
 * monitor.cc - the monitor's entry points.  No interactive monitor is
 * built in: no checkpoints exist, so every check answers "no stop".
 */
#include "monitor/monitor.h"

#include <cstring>

#include "cmdline.h"
#include "lib.h"

unsigned int monitor_mask[NUM_MEMSPACES];
break_list_t *breakpoints[NUM_MEMSPACES];
break_list_t *watchpoints_load[NUM_MEMSPACES];
break_list_t *watchpoints_store[NUM_MEMSPACES];
MEMSPACE caller_space = e_comp_space;

bool monitor_breakpoint_check_checkpoint(MEMSPACE mem, WORD addr, break_list_t *list)
{
    (void)mem;
    (void)addr;
    (void)list;
    return false;
}

void monitor_check_icount(WORD addr)
{
    (void)addr;
}

void monitor_check_icount_interrupt(void)
{
}

void monitor_check_watchpoints(WORD addr)
{
    (void)addr;
}

int monitor_force_import(MEMSPACE mem)
{
    (void)mem;
    return 0;
}

void monitor_startup(void)
{
}

void monitor_watch_push_load_addr(WORD addr, MEMSPACE mem)
{
    (void)addr;
    (void)mem;
}

void monitor_watch_push_store_addr(WORD addr, MEMSPACE mem)
{
    (void)addr;
    (void)mem;
}

void monitor_abort(void)
{
}

void monitor_init(monitor_interface_t *maincpu_interface, monitor_interface_t *drive_interface_init[],
                  monitor_cpu_type_t **asmarray)
{
    (void)maincpu_interface;
    (void)drive_interface_init;
    (void)asmarray;
}

void asm6502_init(monitor_cpu_type_t *ct)
{
    (void)ct;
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

int monitor_cmdline_options_init(void)
{
    static const cmdline_option_t options[] = { CMDLINE_LIST_END };
    return cmdline_register_options(options);
}

void monitor_shutdown(void)
{
}
