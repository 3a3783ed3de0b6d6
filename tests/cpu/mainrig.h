/*
 * mainrig.h - the main CPU binding over test page tables on mem_ram, with a
 * few magic I/O addresses in page $DE and a log of every handler access.
 */
#ifndef VIZO_TESTS_MAINRIG_H
#define VIZO_TESTS_MAINRIG_H

#include <cstring>
#include <vector>

#include "alarm.h"
#include "interrupt.h"
#include "maincpubinding.h"

/* Runs the main CPU binding on page tables whose handlers log each access and then act on a few
   addresses in page $DE. The constructor points the global table pointers at the rig's own arrays,
   creates the interrupt status and alarm context if they do not exist, and clears memory, log and
   clock. The CPU state is global and the log static, so rigs are meant to be used one after
   another, and a rig must stay alive while the CPU steps. Code is placed with load() after
   construction, because the constructor zeroes mem_ram. */
struct rig_access {
    unsigned int addr;
    BYTE value;
    char kind;
    CLOCK clk;
    int rmw;
    unsigned int pc;
};

/* $DE00 store: raise IRQ; $DE01 store: release IRQ; $DE02 read: raise IRQ;
   $DE03 store: request a trap; $DE04 store: NMI edge (raise and release). */
struct main_rig {
    static inline std::vector<rig_access> log;
    static inline int irq_src, nmi_src;
    static inline interrupt_trap_func_t trap_func;

    read_func_ptr_t rtab[0x101];
    store_func_ptr_t wtab[0x101];
    BYTE *btab[0x101];
    int ltab[0x101];

    static BYTE io_read(WORD addr)
    {
        /* The entry is made before the IRQ is raised, so it shows the clock and pc of the access
           itself. */
        log.push_back({addr, mem_ram[addr], 'r', maincpu_clk, maincpu_rmw_flag, reg_pc});
        if ((addr >> 8) == 0xde && (addr & 0xff) == 2) {
            interrupt_set_irq(maincpu_int_status, irq_src, 1, maincpu_clk);
        }
        return mem_ram[addr];
    }
    static void io_store(WORD addr, BYTE value)
    {
        log.push_back({addr, value, 'w', maincpu_clk, maincpu_rmw_flag, reg_pc});
        if ((addr >> 8) == 0xde) {
            switch (addr & 0xff) {
                case 0:
                    interrupt_set_irq(maincpu_int_status, irq_src, 1, maincpu_clk);
                    break;
                case 1:
                    interrupt_set_irq(maincpu_int_status, irq_src, 0, maincpu_clk);
                    break;
                case 3:
                    interrupt_maincpu_trigger_trap(trap_func, nullptr);
                    break;
                case 4:
                    /* The line is released at the same clock, so that the next store to $DE04 can
                       produce a new edge. */
                    interrupt_set_nmi(maincpu_int_status, nmi_src, 1, maincpu_clk);
                    interrupt_set_nmi(maincpu_int_status, nmi_src, 0, maincpu_clk);
                    break;
            }
            /* Stores to page $DE leave mem_ram alone, so a later read there returns what load() or
               the clearing put in place. */
            return;
        }
        mem_ram[addr] = value;
    }

    /* fast: direct opcode fetch from RAM pages (page $DE never). */
    main_rig(bool fast)
    {
        for (int i = 0; i < 0x101; i++) {
            rtab[i] = io_read;
            wtab[i] = io_store;
            /* A null base sends page $DE through io_read. Index $100 has none because it would
               point past the 64K used here. */
            btab[i] = (i < 0x100 && fast && i != 0xde) ? mem_ram + (i << 8) : nullptr;
            ltab[i] = btab[i] ? 0xfffd : -1;
        }
        mem_read_tab_ptr = rtab;
        mem_write_tab_ptr = wtab;
        mem_read_base_tab_ptr = btab;
        mem_read_limit_tab_ptr = ltab;
        /* The source numbers are static, so later rigs reuse them instead of registering new
           sources each time. */
        if (maincpu_int_status == nullptr) {
            maincpu_early_init();
            maincpu_init();
            irq_src = interrupt_cpu_status_int_new(maincpu_int_status, "TestIRQ");
            nmi_src = interrupt_cpu_status_int_new(maincpu_int_status, "TestNMI");
        }
        interrupt_cpu_status_reset(maincpu_int_status);
        if (maincpu_alarm_context == nullptr) {
            maincpu_alarm_context = alarm_context_new("MainCPU");
        }
        /* The loop takes entry 0 until the count is zero, so it relies on alarm_unset shrinking
           the list. */
        while (maincpu_alarm_context->num_pending_alarms) {
            alarm_unset(maincpu_alarm_context->pending_alarms[0].alarm);
        }
        std::memset(mem_ram, 0, 0x10000);
        log.clear();
        maincpu_clk = 0;
        maincpu_rmw_flag = 0;
        last_opcode_info = 0;
    }
    ~main_rig()
    {
        /* An IRQ left raised by a store to $DE00 must not carry over into the next rig. */
        for (unsigned int i = 0; i < maincpu_int_status->num_ints; i++) {
            maincpu_int_status->pending_int[i] = 0;
        }
        interrupt_cpu_status_reset(maincpu_int_status);
    }
    void load(unsigned int addr, std::initializer_list<BYTE> bytes)
    {
        for (BYTE v : bytes) {
            /* The address wraps: loading two bytes at $FFFF fills $FFFF and then $0000. */
            mem_ram[addr++ & 0xffff] = v;
        }
    }
};

#endif
