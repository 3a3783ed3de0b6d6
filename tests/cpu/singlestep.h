/*
 * singlestep.h - runs per-opcode single-instruction cases (initial state,
 * final state, bus cycles) against the engine on a flat RAM.
 */
#ifndef VIZO_TESTS_SINGLESTEP_H
#define VIZO_TESTS_SINGLESTEP_H

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "flatcpu.h"

/* Reads binary files of single-instruction cases and replays them on a flat_cpu. ss_load turns a
   file into ss_case records, each with the state before and after one instruction and its cycle
   count. ss_run puts the initial state into the CPU, executes one instruction and compares
   registers, listed memory and clock with the final state. The same CPU serves many cases, so
   ss_run zeroes the memory it used before it returns, and expects zeroed memory when it starts. */
struct ss_state {
    unsigned int pc;
    BYTE s, a, x, y, p;
    std::vector<std::pair<WORD, BYTE>> ram;
};

struct ss_case {
    ss_state initial, final_;
    unsigned int ncycles;
};

/* Returns false when the file is unreadable or malformed. */
static inline bool ss_load(const std::string &path, std::vector<ss_case> &cases)
{
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        return false;
    }
    std::vector<BYTE> d;
    BYTE buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        d.insert(d.end(), buf, buf + n);
    }
    std::fclose(f);
    size_t pos = 0;
    bool ok = true;
    /* Past the end it returns 0 and clears ok, which is not set again, so the parsers can read on
       and the loops stop at their next test. */
    auto u8 = [&]() -> unsigned int {
        if (pos >= d.size()) {
            ok = false;
            return 0;
        }
        return d[pos++];
    };
    auto u16 = [&]() -> unsigned int {
        /* The low byte gets its own statement because C++ does not fix the order in which the
           operands of | are evaluated. Bytes $34 $12 give $1234. */
        unsigned int lo = u8();
        return lo | (u8() << 8);
    };
    auto state = [&](ss_state &st) {
        /* A state takes 8 bytes plus 3 for each RAM entry, so one with two entries takes 14. */
        st.pc = u16();
        st.s = (BYTE)u8();
        st.a = (BYTE)u8();
        st.x = (BYTE)u8();
        st.y = (BYTE)u8();
        st.p = (BYTE)u8();
        unsigned int cnt = u8();
        for (unsigned int i = 0; i < cnt && ok; i++) {
            WORD addr = (WORD)u16();
            st.ram.emplace_back(addr, (BYTE)u8());
        }
    };
    unsigned int count = u16();
    for (unsigned int i = 0; i < count && ok; i++) {
        ss_case c;
        state(c.initial);
        state(c.final_);
        c.ncycles = u8();
        /* The bus cycles are skipped at 4 bytes each, only their number being kept. The skip can
           pass the end of the data, hence the test that follows. */
        pos += 4 * c.ncycles;
        if (pos > d.size()) {
            ok = false;
        }
        cases.push_back(std::move(c));
    }
    /* Bytes left over after the last case also make the file malformed. */
    return ok && pos == d.size();
}

/* Run one case; on a mismatch describe it in *why. */
static inline bool ss_run(flat_cpu &cpu, const ss_case &c, std::string *why)
{
    for (auto &m : c.initial.ram) {
        cpu.mem[m.first] = m.second;
    }
    cpu.pc_ = c.initial.pc;
    cpu.r.sp = c.initial.s;
    cpu.r.a = c.initial.a;
    cpu.r.x = c.initial.x;
    cpu.r.y = c.initial.y;
    mos6510_set_status(&cpu.r, c.initial.p);
    cpu.clock = 0;
    cpu.run_one();

    char text[256];
    bool ok = true;
    std::string out;
    /* P of the engine keeps B as last loaded; the chip has no such latch */
    BYTE p = (BYTE)((mos6510_get_status(&cpu.r) & ~P_BREAK) | (c.final_.p & P_BREAK));
    if (cpu.pc_ != c.final_.pc || cpu.r.sp != c.final_.s || cpu.r.a != c.final_.a || cpu.r.x != c.final_.x
        || cpu.r.y != c.final_.y || p != c.final_.p) {
        std::snprintf(text, sizeof text,
                      "regs pc=%04X s=%02X a=%02X x=%02X y=%02X p=%02X, expected pc=%04X s=%02X a=%02X x=%02X y=%02X p=%02X; ",
                      cpu.pc_, cpu.r.sp, cpu.r.a, cpu.r.x, cpu.r.y, p, c.final_.pc, c.final_.s, c.final_.a,
                      c.final_.x, c.final_.y, c.final_.p);
        out += text;
        ok = false;
    }
    /* Only the addresses listed in the final state are compared; a stray write elsewhere is not
       reported. */
    for (auto &m : c.final_.ram) {
        if (cpu.mem[m.first] != m.second) {
            std::snprintf(text, sizeof text, "mem[%04X]=%02X expected %02X; ", m.first, cpu.mem[m.first], m.second);
            out += text;
            ok = false;
        }
    }
    /* The clock was set to 0 before the run, so it now equals the cycles used. */
    if (cpu.clock != c.ncycles) {
        std::snprintf(text, sizeof text, "%u cycles, expected %u; ", (unsigned int)cpu.clock, c.ncycles);
        out += text;
        ok = false;
    }
    /* leave the RAM clean for the next case */
    for (auto &m : c.initial.ram) {
        cpu.mem[m.first] = 0;
    }
    for (auto &m : c.final_.ram) {
        cpu.mem[m.first] = 0;
    }
    /* The log covers addresses that neither list names, which works only while cpu.logging is on. */
    for (auto &a : cpu.log) {
        cpu.mem[a.addr] = 0;
    }
    cpu.log.clear();
    /* On a match *why becomes an empty string. */
    if (why) {
        *why = out;
    }
    return ok;
}

#endif
