/*
 * flatcpu.h - the instruction engine bound to a flat 64 KiB RAM, for tests.
 * Every bus access is logged with the clock it was made at.
 */
#ifndef VIZO_TESTS_FLATCPU_H
#define VIZO_TESTS_FLATCPU_H

#include <cstring>
#include <vector>

#include "mos6510core.h"

/* Supplies the instruction engine with a CPU whose registers, clock and 64 KiB of memory are plain
   members that a test can set and inspect. The engine reaches them through the accessors and bus
   methods, and the hooks with empty bodies switch off what a flat machine does not need. With
   logging on, read and store append a flat_access before they touch mem. A caller that uses
   mos6510::step sets cs and ac first, while run_one fetches and executes on its own. */
struct flat_access {
    unsigned int addr;
    BYTE value;
    char kind; /* 'r' or 'w' */
    CLOCK clk;
    int rmw;
};

struct flat_cpu {
    BYTE mem[0x10000];
    CLOCK clock = 0;
    unsigned int pc_ = 0;
    mos6510_regs_t r{};
    unsigned int loi = 0;
    int rmw = 0;
    interrupt_cpu_status_t *cs = nullptr;
    alarm_context_t *ac = nullptr;
    bool fast_fetch = false;
    bool logging = false;
    int jams = 0;
    std::vector<flat_access> log;

    static constexpr bool byte_ready = false;

    CLOCK &clk() { return clock; }
    unsigned int &pc() { return pc_; }
    mos6510_regs_t &regs() { return r; }
    unsigned int &last_opcode_info() { return loi; }
    int &rmw_flag() { return rmw; }
    interrupt_cpu_status_t *int_status() { return cs; }
    alarm_context_t *alarm_context() { return ac; }
    BYTE read(unsigned int addr)
    {
        /* The address is cut to 16 bits before it is logged or used, so $FFFF + 2 wraps to $0001. */
        addr &= 0xffff;
        if (logging) {
            log.push_back({addr, mem[addr], 'r', clock, rmw});
        }
        return mem[addr];
    }
    void store(unsigned int addr, BYTE value)
    {
        addr &= 0xffff;
        if (logging) {
            log.push_back({addr, value, 'w', clock, rmw});
        }
        mem[addr] = value;
    }
    BYTE zread(unsigned int addr) { return read(addr & 0xff); }
    void zstore(unsigned int addr, BYTE value) { store(addr & 0xff, value); }
    /* Stores first and decrements after: with sp $FF the byte goes to $01FF and sp becomes $FE.
       push and pull index mem directly, so they leave no log entries. */
    void push(BYTE value)
    {
        mem[0x100 + r.sp] = value;
        r.sp--;
    }
    BYTE pull()
    {
        r.sp++;
        return mem[0x100 + r.sp];
    }
    void jump(unsigned int addr) { pc_ = addr & 0xffff; }
    const BYTE *fetch_base() { return mem; }
    /* $FFFD is the last address from which three bytes fit inside mem; -1 lies below all
       addresses. */
    int fetch_limit() { return fast_fetch ? 0xfffd : -1; }
    void export_regs() {}
    void import_regs() {}
    void reset() {}
    void jam()
    {
        /* The clock advances on a jam too, so a loop bounded by clock still ends. */
        jams++;
        clock++;
    }
    mos6510::trap_result trap(DWORD *) { return mos6510::trap_result::jam; }
    void dma() {}
    void monitor_checks() {}
    void monitor_interrupt() {}
    void brk_hook() {}
    void epilogue() {}
    void byte_ready_sample() {}
    void byte_ready_clear() {}

    /* Execute exactly one instruction without the boundary work. */
    void run_one()
    {
        unsigned int opcode, o8, o16;
        mos6510::fetch(*this, opcode, o8, o16);
        loi = opcode;
        mos6510::execute_inline(*this, opcode, o8, o16);
    }
};

#endif
