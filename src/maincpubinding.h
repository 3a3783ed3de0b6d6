/*
 * maincpubinding.h - the instruction engine bound to the C64: the memory
 * map's page tables, maincpu_clk, the main interrupt status and alarms.
 * The main loop and the tests instantiate the engine with it.
 */
#ifndef VIZO_MAINCPUBINDING_H
#define VIZO_MAINCPUBINDING_H

#include "maincpu.h"
#include "mem.h"
#include "mos6510core.h"

/* Provided by the memory map. */
extern BYTE mem_ram[];
extern BYTE *mem_zero_ram;

/* The fetch window; the memory map updates it through mem_set_bank_pointer. */
extern BYTE *maincpu_bank_base;
extern int maincpu_bank_limit;

/* What the loop does after a JAM was answered (registers in maincpu_regs). */
enum maincpu_jam_action { MAINCPU_JAM_STAY, MAINCPU_JAM_RESET_VECTOR, MAINCPU_JAM_IMPORT };

maincpu_jam_action maincpu_jam(void);
mos6510::trap_result maincpu_trap(DWORD *insn);
/* The registry's answer for the exported PC, without the memory map's test. */
mos6510::trap_result maincpu_trap_dispatch(DWORD *insn);
void maincpu_monitor_interrupt(void);
/* Boundary monitor checks: the forced import, whether the monitor watches
   this CPU at all, and the checks proper (registers exported; nonzero when
   they must be imported again). */
int maincpu_monitor_force_import(void);
int maincpu_monitor_active(void);
int maincpu_monitor_run_checks(void);

struct maincpu_binding {
    mos6510_regs_t r{};

    static constexpr bool byte_ready = false;

    CLOCK &clk() { return maincpu_clk; }
    unsigned int &pc() { return reg_pc; }
    mos6510_regs_t &regs() { return r; }
    unsigned int &last_opcode_info() { return ::last_opcode_info; }
    int &rmw_flag() { return maincpu_rmw_flag; }
    interrupt_cpu_status_t *int_status() { return maincpu_int_status; }
    alarm_context_t *alarm_context() { return maincpu_alarm_context; }

    BYTE read(unsigned int addr) { return mem_read_tab_ptr[addr >> 8]((WORD)addr); }
    void store(unsigned int addr, BYTE value) { mem_write_tab_ptr[addr >> 8]((WORD)addr, value); }
    BYTE zread(unsigned int addr) { return zero_read((WORD)addr); }
    void zstore(unsigned int addr, BYTE value) { zero_store((WORD)addr, value); }
    void push(BYTE value)
    {
        mem_zero_ram[0x100 + r.sp] = value;
        r.sp--;
    }
    BYTE pull()
    {
        r.sp++;
        return mem_zero_ram[0x100 + r.sp];
    }
    void jump(unsigned int addr)
    {
        reg_pc = addr;
        BYTE *base = mem_read_base_tab_ptr[addr >> 8];
        maincpu_bank_base = base ? base - (addr & 0xff00) : nullptr;
        maincpu_bank_limit = mem_read_limit_tab_ptr[addr >> 8];
        mem_old_reg_pc = addr;
    }
    const BYTE *fetch_base() { return maincpu_bank_base; }
    int fetch_limit() { return maincpu_bank_limit; }

    void export_regs()
    {
        maincpu_regs = r;
        maincpu_regs.pc = reg_pc;
    }
    void import_regs()
    {
        unsigned int pc = maincpu_regs.pc;
        r = maincpu_regs;
        jump(pc);
    }
    void reset() { cpu_reset(); }
    void jam()
    {
        export_regs();
        switch (maincpu_jam()) {
            case MAINCPU_JAM_STAY:
                break;
            case MAINCPU_JAM_RESET_VECTOR: {
                unsigned int lo = read(0xfffc);
                unsigned int hi = read(0xfffd);
                jump(lo | (hi << 8));
                break;
            }
            case MAINCPU_JAM_IMPORT:
                import_regs();
                break;
        }
    }
    mos6510::trap_result trap(DWORD *insn)
    {
        export_regs();
        mos6510::trap_result res = maincpu_trap(insn);
        if (res != mos6510::trap_result::jam) {
            import_regs();
        }
        return res;
    }
    void dma() { maincpu_generic_dma(); }
    void monitor_checks()
    {
        if (maincpu_monitor_force_import()) {
            import_regs();
        }
        if (maincpu_monitor_active()) {
            export_regs();
            if (maincpu_monitor_run_checks()) {
                import_regs();
            }
        }
    }
    void monitor_interrupt() { maincpu_monitor_interrupt(); }
    void brk_hook()
    {
        export_regs();
    }
    void epilogue() { maincpu_int_status->num_dma_per_opcode = 0; }
    void byte_ready_sample() {}
    void byte_ready_clear() {}
};

#endif
