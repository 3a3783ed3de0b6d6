/*
 * mos6510core.h - the NMOS 6502/6510 instruction engine, written once and
 * instantiated for every CPU through a binding type.
 *
 * A binding B supplies (all resolved at compile time, nothing virtual):
 *   CLOCK &clk();                     the CPU clock, advanced once per cycle
 *   unsigned int &pc();               the live program counter
 *   mos6510_regs_t &regs();           A, X, Y, SP, P and the lazy N/Z bytes
 *   unsigned int &last_opcode_info();
 *   int &rmw_flag();                  1 during the store of a read-modify-write
 *   interrupt_cpu_status_t *int_status();
 *   alarm_context_t *alarm_context();
 *   BYTE read(unsigned int addr);     addr may be one page past $FFFF
 *   void store(unsigned int addr, BYTE value);
 *   BYTE zread(unsigned int addr);    zero-page access
 *   void zstore(unsigned int addr, BYTE value);
 *   void push(BYTE value); BYTE pull();   direct stack access at $0100 + SP
 *   void jump(unsigned int addr);     sets PC and the fetch window
 *   const BYTE *fetch_base(); int fetch_limit();
 *   void export_regs(); void import_regs();
 *   void reset();                     before the reset vector is read
 *   void jam();                       clock already taken back by 2
 *   trap_result trap(DWORD *insn);    opcode $02
 *   void dma();
 *   void monitor_checks();            boundary work while IK_MONITOR is set
 *   void monitor_interrupt();         interrupt entry while the monitor steps
 *   void brk_hook();                  before BRK executes
 *   static constexpr bool byte_ready; void byte_ready_sample(); void byte_ready_clear();
 *
 * Bus timing: with T the clock at the opcode fetch, a read in cycle k is made
 * at T + k and a write in cycle k at T + k + 1.
 */
#ifndef VIZO_MOS6510CORE_H
#define VIZO_MOS6510CORE_H

#include "types.h"
#include "alarm.h"
#include "interrupt.h"
#include "mos6510.h"
#include "mos6510ops.h"

#define MOS6510_INLINE [[gnu::always_inline]] inline

namespace mos6510 {

// Tells op_trap how to go on after the binding has looked at opcode $02. Only substitute makes use
// of the DWORD filled in by the binding.
enum class trap_result {
    done,      /* served; registers were re-imported */
    jam,       /* no trap here: behave as a JAM */
    substitute /* execute the instruction in *insn instead */
};

// Selects which registers op_sh ANDs with the incremented high byte. shs differs from the others
// in that it also loads SP.
enum class sh_kind { sha, shx, shy, shs };

// Keeps the result itself instead of working out flags: N is later taken from bit 7 of n, and Z
// from z being 0. A result of $00 reads as Z set and N clear, $80 as N set and Z clear. Two
// separate bytes are needed because BIT, decimal ADC and decimal ARR take N and Z from different
// values.
template <class B> MOS6510_INLINE void set_nz(B &b, BYTE v)
{
    b.regs().n = v;
    b.regs().z = v;
}

// Rebuilds the status byte from the lazy flags. N and Z are ORed in, which works only while p
// holds neither bit 7 nor bit 1. With n = $80, z = $80 and p = $01 the result is $A1. B comes from
// p as it stands, so op_php and op_brk OR it in, and do_interrupt clears it beforehand.
template <class B> MOS6510_INLINE BYTE status_byte(B &b)
{
    mos6510_regs_t &r = b.regs();
    return (BYTE)((r.n & P_SIGN) | r.p | (r.z ? 0 : P_ZERO) | P_UNUSED);
}

template <class B> MOS6510_INLINE void load_status(B &b, BYTE s)
{
    mos6510_regs_t &r = b.regs();
    // The mask $7d drops bits 7 and 1, so N and Z live only in n and z. Loading $83 leaves p =
    // $01, n = $83 and z = 0, which reads back as N, Z and C set.
    r.p = (BYTE)(s & 0x7d);
    r.n = s;
    r.z = (s & P_ZERO) ? 0 : 1;
}

// The mask makes the PC wrap at 64K: a two-byte instruction at $FFFF is followed by $0001. This
// writes the PC directly and leaves the fetch window alone, so it suits only the step to the
// following instruction; control transfers use jump.
template <class B> MOS6510_INLINE void advance_pc(B &b, unsigned int n)
{
    b.pc() = (b.pc() + n) & 0xffff;
}

/* Byte-ready coupling of V (drive CPUs only). */
template <class B> MOS6510_INLINE void byte_ready_sample(B &b)
{
    // The call depends on the template parameter, so for a binding whose byte_ready is false it is
    // not instantiated and the function need not exist.
    if constexpr (B::byte_ready) {
        b.byte_ready_sample();
    }
}

// ADC, SBC, ARR, BIT and CLV clear V through here so that a byte-ready binding is told about it.
// load_status does not come this way, as it writes V straight from the loaded byte.
template <class B> MOS6510_INLINE void clear_v(B &b)
{
    if constexpr (B::byte_ready) {
        b.byte_ready_clear();
    }
    b.regs().p &= (BYTE)~P_OVERFLOW;
}

// Setting V needs only the bit in p, but clearing it has to go through clear_v so that
// byte_ready_clear is called where the binding has it.
template <class B> MOS6510_INLINE void set_v(B &b, bool v)
{
    if (v) {
        b.regs().p |= P_OVERFLOW;
    } else {
        clear_v(b);
    }
}

/* ALU */

template <class B> MOS6510_INLINE void alu_adc(B &b, BYTE m)
{
    mos6510_regs_t &r = b.regs();
    unsigned int a = r.a;
    unsigned int c = r.p & P_CARRY;
    if (!(r.p & P_DECIMAL)) {
        unsigned int s = a + m + c;
        // Signed overflow: both operands have the same sign and the sum has the other. $50 + $50 =
        // $A0 sets V, while $50 + $D0 cannot. Only bit 7 of s is looked at, so a carry into bit 8
        // does no harm.
        bool v = !((a ^ m) & 0x80) && ((a ^ s) & 0x80);
        r.p = (BYTE)((r.p & ~P_CARRY) | (s > 0xff ? P_CARRY : 0));
        r.a = (BYTE)s;
        set_nz(b, r.a);
        set_v(b, v);
    } else {
        // Decimal mode adds the low digits first. $19 + $28 gives 9 + 8 = 17, which is above 9, so
        // the digit becomes (17 + 6) & $0f = 7 and $10 is carried into the high digits, making
        // $47.
        unsigned int t = (a & 0x0f) + (m & 0x0f) + c;
        if (t <= 9) {
            t = (t & 0x0f) + (a & 0xf0) + (m & 0xf0);
        } else {
            t = ((t + 6) & 0x0f) + (a & 0xf0) + (m & 0xf0) + 0x10;
        }
        // In decimal mode Z follows the plain binary sum, while N and V are taken before the high
        // digit is corrected. For $99 + $01, A ends as $00, yet z is $9A and t is $A0 at this
        // point, so Z is clear and N is set.
        r.z = (BYTE)(a + m + c);
        r.n = (BYTE)(t & 0x80);
        bool v = ((a ^ t) & 0x80) && !((a ^ m) & 0x80);
        // A high digit above 9 gets 6 added, which pushes the carry into bit 8. $A0 becomes $100,
        // so C is set by the next test and A keeps $00.
        if ((t & 0x1f0) > 0x90) {
            t += 0x60;
        }
        r.p = (BYTE)((r.p & ~P_CARRY) | ((t & 0xff0) > 0xf0 ? P_CARRY : 0));
        r.a = (BYTE)t;
        set_v(b, v);
    }
}

template <class B> MOS6510_INLINE void alu_sbc(B &b, BYTE m)
{
    mos6510_regs_t &r = b.regs();
    unsigned int a = r.a;
    // C is an inverted borrow for subtraction. It has to be read here, since the flag is
    // overwritten below before the decimal branch needs the old value.
    unsigned int borrow = (r.p & P_CARRY) ? 0 : 1;
    // Masking to 16 bits turns a negative difference into a value above $ff, which is what the
    // carry test looks for. $10 - $20 without borrow gives $FFF0, so C is cleared; $20 - $10 gives
    // $10 and sets it.
    unsigned int t = (a - m - borrow) & 0xffff;
    // Overflow needs operands of different sign and a result whose sign differs from that of A.
    // This and the other flags come from the binary difference in decimal mode too; only A is
    // computed differently there.
    bool v = ((a ^ m) & 0x80) && ((a ^ t) & 0x80);
    r.p = (BYTE)((r.p & ~P_CARRY) | (t <= 0xff ? P_CARRY : 0));
    set_nz(b, (BYTE)t);
    if (!(r.p & P_DECIMAL)) {
        r.a = (BYTE)t;
    } else {
        int ia = (int)a, im = (int)m, ib = (int)borrow;
        int lo = (ia & 0x0f) - (im & 0x0f) - ib;
        int res;
        // lo lies between -16 and 15, and bit 4 is set exactly for the negative values, so it
        // signals a borrow from the high digit. $42 - $13 gives lo = -1, the low digit (-7) & $0f
        // = 9 and the high part $40 - $10 - $10 = $20, together $29.
        if (lo & 0x10) {
            res = ((lo - 6) & 0x0f) | ((ia & 0xf0) - (im & 0xf0) - 0x10);
        } else {
            res = (lo & 0x0f) | ((ia & 0xf0) - (im & 0xf0));
        }
        // Bit 8 is set when the high digits went below zero, and taking off $60 brings them back
        // to 0-9. $10 - $20 gives -$10, then -$70, whose low byte is $90.
        if (res & 0x100) {
            res -= 0x60;
        }
        r.a = (BYTE)res;
    }
    set_v(b, v);
}

// Works as a subtraction that keeps only flags: no borrow comes in, and V and decimal mode play no
// part. Equal values give C set and Z set; $10 against $20 gives C clear and n = $F0. DCP passes
// the byte it has just decremented as m.
template <class B> MOS6510_INLINE void alu_cmp(B &b, BYTE reg, BYTE m)
{
    mos6510_regs_t &r = b.regs();
    r.p = (BYTE)((r.p & ~P_CARRY) | (reg >= m ? P_CARRY : 0));
    set_nz(b, (BYTE)(reg - m));
}

// N and V are copied from the operand, while Z comes from its AND with A. With A = $01 and m =
// $C0, all three of N, V and Z end up set, a state that one shared result byte could not express.
template <class B> MOS6510_INLINE void alu_bit(B &b, BYTE m)
{
    mos6510_regs_t &r = b.regs();
    r.n = m;
    r.z = (BYTE)(r.a & m);
    if (m & 0x40) {
        r.p |= P_OVERFLOW;
    } else {
        clear_v(b);
    }
}

// Writes only C and returns the shifted byte; N and Z are left to the caller, because SLO takes
// them from A after its OR and plain ASL takes them from the byte. $81 becomes $02 with C set.
template <class B> MOS6510_INLINE BYTE alu_asl(B &b, BYTE m)
{
    mos6510_regs_t &r = b.regs();
    r.p = (BYTE)((r.p & ~P_CARRY) | (m >> 7));
    return (BYTE)(m << 1);
}

// Bit 0 goes to C and 0 enters at bit 7, so plain LSR always leaves N clear. $03 becomes $01 with
// C set. N and Z are the caller's work, as SRE sets them from A.
template <class B> MOS6510_INLINE BYTE alu_lsr(B &b, BYTE m)
{
    mos6510_regs_t &r = b.regs();
    r.p = (BYTE)((r.p & ~P_CARRY) | (m & 1));
    return (BYTE)(m >> 1);
}

template <class B> MOS6510_INLINE BYTE alu_rol(B &b, BYTE m)
{
    mos6510_regs_t &r = b.regs();
    // The result has to be formed before p changes, because the old C enters at bit 0 and the next
    // line replaces it with bit 7. $80 with C set becomes $01, again with C set.
    BYTE v = (BYTE)((m << 1) | (r.p & P_CARRY));
    r.p = (BYTE)((r.p & ~P_CARRY) | (m >> 7));
    return v;
}

// The old C enters at bit 7 and bit 0 leaves into C: $01 with C set becomes $80 with C set. For
// RRA, the C written here is the carry that alu_adc then adds.
template <class B> MOS6510_INLINE BYTE alu_ror(B &b, BYTE m)
{
    mos6510_regs_t &r = b.regs();
    BYTE v = (BYTE)((m >> 1) | ((r.p & P_CARRY) << 7));
    r.p = (BYTE)((r.p & ~P_CARRY) | (m & 1));
    return v;
}

// Wraps from $FF to $00 and leaves C alone. The unnamed binding parameter gives it the same call
// form as the shift functions.
template <class B> MOS6510_INLINE BYTE alu_inc(B &, BYTE m)
{
    return (BYTE)(m + 1);
}

// Wraps from $00 to $FF without touching any flag. DEC sets N and Z afterwards, and DCP sets C as
// well through alu_cmp.
template <class B> MOS6510_INLINE BYTE alu_dec(B &, BYTE m)
{
    return (BYTE)(m - 1);
}

// After the AND, C receives bit 7 of the result, so C and N agree. A = $FF with m = $80 gives A =
// $80 and both flags set.
template <class B> MOS6510_INLINE void alu_anc(B &b, BYTE m)
{
    mos6510_regs_t &r = b.regs();
    r.a = (BYTE)(r.a & m);
    set_nz(b, r.a);
    r.p = (BYTE)((r.p & ~P_CARRY) | (r.a >> 7));
}

// An AND followed by a shift right. C takes bit 0 of the ANDed value, not of A: A = $FF with m =
// $02 gives t = $02, C clear and A = $01.
template <class B> MOS6510_INLINE void alu_asr(B &b, BYTE m)
{
    mos6510_regs_t &r = b.regs();
    BYTE t = (BYTE)(r.a & m);
    r.p = (BYTE)((r.p & ~P_CARRY) | (t & 1));
    r.a = (BYTE)(t >> 1);
    set_nz(b, r.a);
}

template <class B> MOS6510_INLINE void alu_arr(B &b, BYTE m)
{
    mos6510_regs_t &r = b.regs();
    unsigned int t = r.a & m;
    // The AND result is rotated right with the old C entering at bit 7. t is kept as well, because
    // the decimal branch makes its corrections from the value before the rotation.
    unsigned int res = (t >> 1) | ((r.p & P_CARRY) << 7);
    if (!(r.p & P_DECIMAL)) {
        r.a = (BYTE)res;
        set_nz(b, r.a);
        // Unlike ROR, C is bit 6 of the rotated result and V is bit 6 XOR bit 5. A = $FF, m = $C0
        // and C clear give res = $60, so C is set and V is clear.
        r.p = (BYTE)((r.p & ~P_CARRY) | ((res >> 6) & 1));
        set_v(b, ((res >> 6) ^ (res >> 5)) & 1);
    } else {
        // N is the old C, which was rotated into bit 7, so it has to be read before C is rewritten
        // below. Z and V also come from the value before the digit corrections.
        r.n = (BYTE)((r.p & P_CARRY) << 7);
        r.z = (BYTE)res;
        bool v = ((res ^ t) & 0x40) != 0;
        // Each digit of t is corrected on its own. For t = $55 with C clear, res is $2A; the low
        // digit gives 5 + 1 > 5, so res becomes $20, then the high digit gives $60 > $50, so res
        // becomes $80 and C is set.
        if ((t & 0x0f) + (t & 1) > 5) {
            res = ((res + 6) & 0x0f) | (res & 0xf0);
        }
        if ((t & 0xf0) + (t & 0x10) > 0x50) {
            res = ((res + 0x60) & 0xf0) | (res & 0x0f);
            r.p |= P_CARRY;
        } else {
            r.p &= (BYTE)~P_CARRY;
        }
        r.a = (BYTE)res;
        set_v(b, v);
    }
}

// Subtracts from A AND X without a borrow coming in, and sets C as a compare does. V and decimal
// mode have no influence. With A = $0F, X = $FC and m = $02, X becomes $0C - $02 = $0A and C is
// set; A keeps its value.
template <class B> MOS6510_INLINE void alu_sbx(B &b, BYTE m)
{
    mos6510_regs_t &r = b.regs();
    unsigned int ax = r.a & r.x;
    r.p = (BYTE)((r.p & ~P_CARRY) | (ax >= m ? P_CARRY : 0));
    r.x = (BYTE)(ax - m);
    set_nz(b, r.x);
}

/* Addressing patterns. After the fetch the clock is T + 2, or T + 3 for
   the opcodes of fetch_tab. */

template <am M, class B, class Op> MOS6510_INLINE void op_read(B &b, unsigned int o8, unsigned int o16, Op op)
{
    mos6510_regs_t &r = b.regs();
    CLOCK &clk = b.clk();
    BYTE v;
    if constexpr (M == am::imm) {
        // The operand came with the fetch, so there is no further bus access and the instruction
        // stays at two cycles.
        v = (BYTE)o8;
        advance_pc(b, 2);
    } else if constexpr (M == am::zp) {
        v = b.zread(o8);
        clk++;
        advance_pc(b, 2);
    } else if constexpr (M == am::zpx || M == am::zpy) {
        // The sum is cut to eight bits, so indexing never leaves page zero: o8 = $F0 with X = $20
        // reads $10. Two cycles are added, one for the indexing and one for the read, making four
        // in all.
        v = b.zread((o8 + (M == am::zpx ? r.x : r.y)) & 0xff);
        clk += 2;
        advance_pc(b, 2);
    } else if constexpr (M == am::abs) {
        v = b.read(o16);
        clk++;
        advance_pc(b, 3);
    } else if constexpr (M == am::absx || M == am::absy) {
        unsigned int idx = (M == am::absx) ? r.x : r.y;
        unsigned int ea = o16 + idx;
        // On a page crossing the CPU first reads with the high byte not yet corrected, which costs
        // a cycle. $12F0 + $20 reads $1210 and then $1310. The extra read must go through the
        // binding, since reading an I/O address may have side effects.
        if ((o16 & 0xff) + idx > 0xff) {
            b.read((o16 & 0xff00) | (ea & 0xff));
            clk++;
        }
        // ea is not wrapped to 16 bits and can reach $FFFF + $FF = $100FE; this is why read has to
        // accept a page past $FFFF.
        v = b.read(ea);
        clk++;
        advance_pc(b, 3);
    } else if constexpr (M == am::indx) {
        // Both the indexed pointer address and the fetch of its high byte wrap within page zero.
        // With o8 = $F0 and X = $0F, the low byte comes from $FF and the high byte from $00.
        unsigned int p = (o8 + r.x) & 0xff;
        clk++;
        unsigned int lo = b.zread(p);
        clk++;
        unsigned int hi = b.zread((p + 1) & 0xff);
        clk++;
        v = b.read(lo | (hi << 8));
        clk++;
        advance_pc(b, 2);
    } else if constexpr (M == am::indy) {
        unsigned int lo = b.zread(o8);
        clk++;
        unsigned int hi = b.zread((o8 + 1) & 0xff);
        clk++;
        unsigned int base = lo | (hi << 8);
        unsigned int ea = base + r.y;
        // Y is added after the pointer has been read, so a crossing depends on the pointer's low
        // byte: a pointer of $20F8 with Y = $10 reads $2008 first, then $2108, and takes six
        // cycles instead of five.
        if (lo + r.y > 0xff) {
            b.read((base & 0xff00) | (ea & 0xff));
            clk++;
        }
        v = b.read(ea);
        clk++;
        advance_pc(b, 2);
    } else {
        // Reached only with a mode that has no branch above; the condition is then false and stops
        // the build. It has to depend on M, as a plain false might be rejected even for valid
        // modes.
        static_assert(M == am::imm, "no read form");
    }
    // Called once the clock and the PC are final, so an ALU action need not deal with either.
    op(v);
}

/* GeneralZp: the store goes through the general store operation at page $00. */
template <am M, bool GeneralZp, class B> MOS6510_INLINE void op_store(B &b, unsigned int o8, unsigned int o16, BYTE value)
{
    mos6510_regs_t &r = b.regs();
    CLOCK &clk = b.clk();
    // In each branch the PC moves on and the clock is raised before the store, because a write in
    // cycle k belongs at T + k + 1. For zero page the fetch leaves T + 2 and the write of cycle 2
    // is made at T + 3.
    if constexpr (M == am::zp) {
        advance_pc(b, 2);
        clk++;
        b.zstore(o8, value);
    } else if constexpr (M == am::zpx || M == am::zpy) {
        unsigned int ea = (o8 + (M == am::zpx ? r.x : r.y)) & 0xff;
        advance_pc(b, 2);
        clk += 2;
        // Settled at compile time. Only SAX zero page,Y asks for the general store; the other
        // indexed zero-page stores use zstore.
        if constexpr (GeneralZp) {
            b.store(ea, value);
        } else {
            b.zstore(ea, value);
        }
    } else if constexpr (M == am::abs) {
        advance_pc(b, 3);
        clk++;
        b.store(o16, value);
    } else if constexpr (M == am::absx || M == am::absy) {
        unsigned int ea = o16 + ((M == am::absx) ? r.x : r.y);
        advance_pc(b, 3);
        // Indexed stores make this read at the uncorrected address whether or not a page is
        // crossed, so unlike loads they have no shorter case: absolute,X takes five cycles every
        // time.
        b.read((o16 & 0xff00) | (ea & 0xff));
        clk += 2;
        b.store(ea, value);
    } else if constexpr (M == am::indx) {
        unsigned int p = (o8 + r.x) & 0xff;
        advance_pc(b, 2);
        clk++;
        unsigned int lo = b.zread(p);
        clk++;
        unsigned int hi = b.zread((p + 1) & 0xff);
        // One cycle for reading the high byte of the pointer and one for the write itself, so the
        // store happens at T + 6.
        clk += 2;
        b.store(lo | (hi << 8), value);
    } else if constexpr (M == am::indy) {
        advance_pc(b, 2);
        unsigned int lo = b.zread(o8);
        clk++;
        unsigned int hi = b.zread((o8 + 1) & 0xff);
        clk++;
        unsigned int base = lo | (hi << 8);
        unsigned int ea = base + r.y;
        // With a pointer of $20F8 and Y = $10 this reads $2008 before $2108 is written. Without a
        // crossing it reads the target address itself.
        b.read((base & 0xff00) | (ea & 0xff));
        clk += 2;
        b.store(ea, value);
    } else {
        static_assert(M == am::zp, "no store form");
    }
}

/* The high-byte stores SHA, SHX, SHY and SHS. */
template <am M, class B> MOS6510_INLINE void op_sh(B &b, unsigned int o8, unsigned int o16, sh_kind kind)
{
    mos6510_regs_t &r = b.regs();
    CLOCK &clk = b.clk();
    unsigned int base, idx, h1;
    if constexpr (M == am::indy) {
        advance_pc(b, 2);
        unsigned int lo = b.zread(o8);
        clk++;
        unsigned int hi = b.zread((o8 + 1) & 0xff);
        clk++;
        base = lo | (hi << 8);
        idx = r.y;
        // The two forms derive h1 differently: here it is the pointer's high byte plus one, while
        // the absolute forms below add one to the high byte of the indexed address. It may reach
        // $100, but the AND with an eight-bit register removes that bit.
        h1 = hi + 1;
    } else {
        advance_pc(b, 3);
        base = o16;
        idx = (M == am::absx) ? r.x : r.y;
        h1 = (((base + idx) >> 8) & 0xff) + 1;
    }
    unsigned int ea = base + idx;
    b.read((base & 0xff00) | (ea & 0xff));
    clk += 2;
    unsigned int v;
    switch (kind) {
        case sh_kind::sha:
            v = r.a & r.x & h1;
            break;
        case sh_kind::shx:
            v = r.x & h1;
            break;
        case sh_kind::shy:
            v = r.y & h1;
            break;
        // SHS. SP is loaded with A AND X first, and the stored value is then formed from the new
        // SP.
        default:
            r.sp = (BYTE)(r.a & r.x);
            v = r.sp & h1;
            break;
    }
    v &= 0xff;
    // When the index crosses a page, the stored value also replaces the high byte of the address.
    // SHX with base $12F0, Y = $20 and X = $05 has h1 = $14, so v = $04 and the write goes to
    // $0410 instead of $1310.
    if ((base & 0xff) + idx > 0xff) {
        ea = (v << 8) | (ea & 0xff);
    }
    b.store(ea, (BYTE)v);
}

/* GeneralZpRead: the zero-page read goes through the general read (DEC and
   DCP zero page,X). The final store always uses the general store. */
template <am M, bool GeneralZpRead, class B, class Mod, class Post>
MOS6510_INLINE void op_rmw(B &b, unsigned int o8, unsigned int o16, Mod mod, Post post)
{
    mos6510_regs_t &r = b.regs();
    CLOCK &clk = b.clk();
    unsigned int ea;
    BYTE v;
    if constexpr (M == am::zp) {
        ea = o8;
        v = b.zread(ea);
        // Covers the read, the cycle in which the byte is modified and the cycle of the final
        // write, so the store below is made at T + 5. The other branches end with the same three
        // cycles after their read.
        clk += 3;
        advance_pc(b, 2);
    } else if constexpr (M == am::zpx) {
        ea = (o8 + r.x) & 0xff;
        // Chosen at compile time; only DEC and DCP zero page,X set it. The address has already
        // been wrapped, so both kinds of read stay in page zero.
        if constexpr (GeneralZpRead) {
            v = b.read(ea);
        } else {
            v = b.zread(ea);
        }
        clk += 4;
        advance_pc(b, 2);
    } else if constexpr (M == am::abs) {
        ea = o16;
        v = b.read(ea);
        clk += 3;
        advance_pc(b, 3);
    } else if constexpr (M == am::absx || M == am::absy) {
        ea = o16 + ((M == am::absx) ? r.x : r.y);
        // Made whether or not a page is crossed, so the indexed forms have a fixed length:
        // absolute,X always takes seven cycles.
        b.read((o16 & 0xff00) | (ea & 0xff));
        clk++;
        v = b.read(ea);
        clk += 3;
        advance_pc(b, 3);
    } else if constexpr (M == am::indx) {
        unsigned int p = (o8 + r.x) & 0xff;
        clk++;
        unsigned int lo = b.zread(p);
        clk++;
        unsigned int hi = b.zread((p + 1) & 0xff);
        clk++;
        ea = lo | (hi << 8);
        v = b.read(ea);
        clk += 3;
        advance_pc(b, 2);
    } else if constexpr (M == am::indy) {
        unsigned int lo = b.zread(o8);
        clk++;
        unsigned int hi = b.zread((o8 + 1) & 0xff);
        clk++;
        unsigned int base = lo | (hi << 8);
        ea = base + r.y;
        // The same fixed dummy read for (zp),Y, followed by the real read one cycle later. The
        // instruction always takes eight cycles.
        b.read((base & 0xff00) | (ea & 0xff));
        clk++;
        v = b.read(ea);
        clk += 3;
        advance_pc(b, 2);
    } else {
        static_assert(M == am::zp, "no read-modify-write form");
    }
    // mod sees the old byte and sets C from it before the store. post gets the new byte after the
    // store and sets the remaining flags or combines it with A, as SLO, RLA, SRE, RRA, DCP and ISB
    // do.
    BYTE nv = mod(v);
    // Raised around this one store only, so the binding can tell it from a plain one. If it stayed
    // at 1, the next ordinary store would be taken for part of a read-modify-write.
    b.rmw_flag() = 1;
    b.store(ea, nv);
    b.rmw_flag() = 0;
    post(nv);
}

// Adds no cycles: the two that fetch has counted are the whole instruction, because the CPU also
// reads the byte after a one-byte opcode.
template <class B> MOS6510_INLINE void op_implied(B &b)
{
    advance_pc(b, 1);
}

// Only cycles are counted for the zero-page forms; no read is made. The absolute NOOPs use op_read
// with an empty action instead, as their reads can reach I/O addresses.
template <am M, class B> MOS6510_INLINE void op_noop(B &b)
{
    if constexpr (M == am::zp) {
        b.clk() += 1;
    } else if constexpr (M == am::zpx) {
        b.clk() += 2;
    }
    advance_pc(b, mode_length(M));
}

template <class B> MOS6510_INLINE void op_branch(B &b, unsigned int o8, bool cond)
{
    // The offset counts from the following instruction, so the PC has to move before the target is
    // worked out. An untaken branch ends here with two cycles.
    advance_pc(b, 2);
    if (cond) {
        unsigned int pc = b.pc();
        CLOCK &clk = b.clk();
        b.read(pc);
        clk++;
        // The operand is sign-extended: $FE means -2 and leads back to the branch itself, while
        // $7F is the farthest step forward.
        unsigned int target = (pc + (unsigned int)(int)(SIGNED_CHAR)o8) & 0xffff;
        // A target in another page costs a fourth cycle, with a read in the old page: from $12F0
        // with offset $20 it reads $1210 before going to $1310.
        if ((target ^ pc) & 0xff00) {
            b.read((pc & 0xff00) | (target & 0xff));
            clk++;
        } else {
            // Marks a taken branch that stays in its page, for the interrupt timing at the next
            // boundary. The flag is ORed in so that the opcode stored by step is kept.
            b.last_opcode_info() |= LASTOP_BRANCH_DELAY;
        }
        b.jump(target);
    }
}

template <class B> MOS6510_INLINE void op_jmp(B &b, unsigned int o16)
{
    b.jump(o16);
}

// The pointer's high byte is read without a carry into the page: a pointer at $12FF takes its low
// byte from $12FF and its high byte from $1200.
template <class B> MOS6510_INLINE void op_jmp_ind(B &b, unsigned int o16)
{
    CLOCK &clk = b.clk();
    unsigned int lo = b.read(o16);
    clk++;
    unsigned int hi = b.read((o16 & 0xff00) | ((o16 + 1) & 0xff));
    clk++;
    b.jump(lo | (hi << 8));
}

// Pushes the address of its own last byte, not of the next instruction; op_rts makes up for it by
// adding one. A JSR at $1000 pushes $10 and then $02, and the return goes to $1003.
template <class B> MOS6510_INLINE void op_jsr(B &b, unsigned int o8)
{
    advance_pc(b, 2);
    unsigned int pc = b.pc();
    b.push((BYTE)(pc >> 8));
    b.push((BYTE)pc);
    b.clk() += 3;
    // The high byte of the target is read only after the pushes, which is why the function takes
    // o8 and not o16. If the instruction lies in the stack page, the pushes can change this byte
    // before it is read.
    unsigned int hi = b.read(pc);
    b.clk()++;
    b.jump((hi << 8) | o8);
}

template <class B> MOS6510_INLINE void op_rts(B &b)
{
    unsigned int lo = b.pull();
    unsigned int hi = b.pull();
    unsigned int addr = lo | (hi << 8);
    b.clk() += 3;
    // A dummy read at the pulled address, before it is incremented. Its value is dropped, but the
    // access and its cycle still count.
    b.read(addr);
    b.clk()++;
    b.jump((addr + 1) & 0xffff);
}

template <class B> MOS6510_INLINE void op_rti(B &b)
{
    load_status(b, b.pull());
    unsigned int lo = b.pull();
    unsigned int hi = b.pull();
    b.clk() += 4;
    b.jump(lo | (hi << 8));
}

template <class B> MOS6510_INLINE void op_brk(B &b)
{
    b.brk_hook();
    // Steps over the byte after the opcode, so a BRK at $1000 pushes $1002 and RTI resumes there.
    advance_pc(b, 2);
    unsigned int pc = b.pc();
    b.push((BYTE)(pc >> 8));
    b.push((BYTE)pc);
    b.push((BYTE)(status_byte(b) | P_BREAK));
    b.regs().p |= P_BREAK | P_INTERRUPT;
    b.clk() += 5;
    unsigned int lo = b.read(0xfffe);
    unsigned int hi = b.read(0xffff);
    b.jump(lo | (hi << 8));
}

template <class B> MOS6510_INLINE void op_pha(B &b)
{
    b.push(b.regs().a);
    b.clk() += 1;
    advance_pc(b, 1);
}

template <class B> MOS6510_INLINE void op_php(B &b)
{
    // Has to precede the push, so that a V flag raised through byte ready is in the saved status.
    byte_ready_sample(b);
    b.push((BYTE)(status_byte(b) | P_BREAK));
    b.clk() += 1;
    advance_pc(b, 1);
}

// Four cycles, against three for PHA, and unlike PHA it sets N and Z.
template <class B> MOS6510_INLINE void op_pla(B &b)
{
    b.regs().a = b.pull();
    set_nz(b, b.regs().a);
    b.clk() += 2;
    advance_pc(b, 1);
}

template <class B> MOS6510_INLINE void op_plp(B &b, unsigned int opcode)
{
    BYTE s = b.pull();
    BYTE p = b.regs().p;
    if ((s & P_INTERRUPT) && !(p & P_INTERRUPT)) {
        b.last_opcode_info() = opcode | LASTOP_SET_I;
    } else if (!(s & P_INTERRUPT) && (p & P_INTERRUPT)) {
        b.last_opcode_info() = opcode | LASTOP_CLEARED_I;
    }
    load_status(b, s);
    b.clk() += 2;
    advance_pc(b, 1);
}

template <class B> MOS6510_INLINE void op_cli(B &b)
{
    if (b.regs().p & P_INTERRUPT) {
        b.last_opcode_info() |= LASTOP_CLEARED_I;
    }
    b.regs().p &= (BYTE)~P_INTERRUPT;
    advance_pc(b, 1);
}

template <class B> MOS6510_INLINE void op_sei(B &b)
{
    if (!(b.regs().p & P_INTERRUPT)) {
        b.last_opcode_info() |= LASTOP_SET_I;
    }
    b.regs().p |= P_INTERRUPT;
    advance_pc(b, 1);
}

template <class B> MOS6510_INLINE void op_clv(B &b)
{
    clear_v(b);
    advance_pc(b, 1);
}

// Puts the clock back to T, the opcode's own fetch time. The PC is not advanced, so it still
// points at the JAM when the binding takes over.
template <class B> inline void op_jam(B &b)
{
    b.clk() -= 2;
    b.jam();
}

// Declared ahead because op_trap calls it, while its body contains execute_inline, which in turn
// calls op_trap.
template <class B> void execute(B &b, unsigned int opcode, unsigned int o8, unsigned int o16);

template <class B> inline void op_trap(B &b, unsigned int opcode)
{
    (void)opcode;
    DWORD insn = 0;
    switch (b.trap(&insn)) {
        case trap_result::done:
            // The binding has imported the registers again, including the PC, so neither is
            // touched here.
            return;
        case trap_result::jam:
            op_jam(b);
            return;
        case trap_result::substitute: {
            b.clk() -= 2;
            // The instruction is packed with the opcode in the low byte and the operands above it:
            // $00FCE24C unpacks to opcode $4C, o8 = $E2 and o16 = $FCE2.
            unsigned int op = insn & 0xff;
            unsigned int lo = (insn >> 8) & 0xff;
            // Replaces the $02 stored by step, so that interrupt timing follows the instruction
            // that really runs. It has to come before execute, which may OR flags into it.
            b.last_opcode_info() = op;
            execute(b, op, lo, lo | (((insn >> 16) & 0xff) << 8));
            return;
        }
    }
}

/* Execute one opcode whose fetch has been done (operands o8 and o16). */
template <class B> MOS6510_INLINE void execute_inline(B &b, unsigned int opcode, unsigned int o8, unsigned int o16)
{
    // A reference to the live registers, captured by the lambdas below, so what they write takes
    // effect at once.
    mos6510_regs_t &r = b.regs();
    switch (opcode) {
        case 0x00: /* BRK impl */
            op_brk(b);
            break;
        case 0x01: /* ORA indx */
            op_read<am::indx>(b, o8, o16, [&](BYTE m) { r.a = (BYTE)(r.a | m); set_nz(b, r.a); });
            break;
        case 0x02: /* JAM impl */
            // Only $02 asks the binding for a trap; the other JAM opcodes go straight to op_jam.
            op_trap(b, opcode);
            break;
        case 0x03: /* SLO indx */
            // The first lambda makes the byte to be stored, the second ORs that stored byte into
            // A. C comes from the shift, N and Z from A.
            op_rmw<am::indx, false>(b, o8, o16, [&](BYTE m) { return alu_asl(b, m); }, [&](BYTE v) { r.a = (BYTE)(r.a | v); set_nz(b, r.a); });
            break;
        case 0x04: /* NOOP zp */
            op_noop<am::zp>(b);
            break;
        case 0x05: /* ORA zp */
            op_read<am::zp>(b, o8, o16, [&](BYTE m) { r.a = (BYTE)(r.a | m); set_nz(b, r.a); });
            break;
        case 0x06: /* ASL zp */
            op_rmw<am::zp, false>(b, o8, o16, [&](BYTE m) { return alu_asl(b, m); }, [&](BYTE v) { set_nz(b, v); });
            break;
        case 0x07: /* SLO zp */
            op_rmw<am::zp, false>(b, o8, o16, [&](BYTE m) { return alu_asl(b, m); }, [&](BYTE v) { r.a = (BYTE)(r.a | v); set_nz(b, r.a); });
            break;
        case 0x08: /* PHP impl */
            op_php(b);
            break;
        case 0x09: /* ORA imm */
            op_read<am::imm>(b, o8, o16, [&](BYTE m) { r.a = (BYTE)(r.a | m); set_nz(b, r.a); });
            break;
        case 0x0A: /* ASL acc */
            r.a = alu_asl(b, r.a); set_nz(b, r.a); op_implied(b);
            break;
        case 0x0B: /* ANC imm */
            op_read<am::imm>(b, o8, o16, [&](BYTE m) { alu_anc(b, m); });
            break;
        case 0x0C: /* NOOP abs */
            // The value is dropped, but the read is made because it may affect the device at that
            // address.
            op_read<am::abs>(b, o8, o16, [&](BYTE m) { (void)m; });
            break;
        case 0x0D: /* ORA abs */
            op_read<am::abs>(b, o8, o16, [&](BYTE m) { r.a = (BYTE)(r.a | m); set_nz(b, r.a); });
            break;
        case 0x0E: /* ASL abs */
            op_rmw<am::abs, false>(b, o8, o16, [&](BYTE m) { return alu_asl(b, m); }, [&](BYTE v) { set_nz(b, v); });
            break;
        case 0x0F: /* SLO abs */
            op_rmw<am::abs, false>(b, o8, o16, [&](BYTE m) { return alu_asl(b, m); }, [&](BYTE v) { r.a = (BYTE)(r.a | v); set_nz(b, r.a); });
            break;
        case 0x10: /* BPL rel */
            op_branch(b, o8, !(r.n & 0x80));
            break;
        case 0x11: /* ORA indy */
            op_read<am::indy>(b, o8, o16, [&](BYTE m) { r.a = (BYTE)(r.a | m); set_nz(b, r.a); });
            break;
        case 0x12: /* JAM impl */
            op_jam(b);
            break;
        case 0x13: /* SLO indy */
            op_rmw<am::indy, false>(b, o8, o16, [&](BYTE m) { return alu_asl(b, m); }, [&](BYTE v) { r.a = (BYTE)(r.a | v); set_nz(b, r.a); });
            break;
        case 0x14: /* NOOP zpx */
            op_noop<am::zpx>(b);
            break;
        case 0x15: /* ORA zpx */
            op_read<am::zpx>(b, o8, o16, [&](BYTE m) { r.a = (BYTE)(r.a | m); set_nz(b, r.a); });
            break;
        case 0x16: /* ASL zpx */
            op_rmw<am::zpx, false>(b, o8, o16, [&](BYTE m) { return alu_asl(b, m); }, [&](BYTE v) { set_nz(b, v); });
            break;
        case 0x17: /* SLO zpx */
            op_rmw<am::zpx, false>(b, o8, o16, [&](BYTE m) { return alu_asl(b, m); }, [&](BYTE v) { r.a = (BYTE)(r.a | v); set_nz(b, r.a); });
            break;
        case 0x18: /* CLC impl */
            r.p &= (BYTE)~P_CARRY; op_implied(b);
            break;
        case 0x19: /* ORA absy */
            op_read<am::absy>(b, o8, o16, [&](BYTE m) { r.a = (BYTE)(r.a | m); set_nz(b, r.a); });
            break;
        case 0x1A: /* NOOP impl */
            op_noop<am::impl>(b);
            break;
        case 0x1B: /* SLO absy */
            op_rmw<am::absy, false>(b, o8, o16, [&](BYTE m) { return alu_asl(b, m); }, [&](BYTE v) { r.a = (BYTE)(r.a | v); set_nz(b, r.a); });
            break;
        case 0x1C: /* NOOP absx */
            op_read<am::absx>(b, o8, o16, [&](BYTE m) { (void)m; });
            break;
        case 0x1D: /* ORA absx */
            op_read<am::absx>(b, o8, o16, [&](BYTE m) { r.a = (BYTE)(r.a | m); set_nz(b, r.a); });
            break;
        case 0x1E: /* ASL absx */
            op_rmw<am::absx, false>(b, o8, o16, [&](BYTE m) { return alu_asl(b, m); }, [&](BYTE v) { set_nz(b, v); });
            break;
        case 0x1F: /* SLO absx */
            op_rmw<am::absx, false>(b, o8, o16, [&](BYTE m) { return alu_asl(b, m); }, [&](BYTE v) { r.a = (BYTE)(r.a | v); set_nz(b, r.a); });
            break;
        case 0x20: /* JSR abs */
            op_jsr(b, o8);
            break;
        case 0x21: /* AND indx */
            op_read<am::indx>(b, o8, o16, [&](BYTE m) { r.a = (BYTE)(r.a & m); set_nz(b, r.a); });
            break;
        case 0x22: /* JAM impl */
            op_jam(b);
            break;
        case 0x23: /* RLA indx */
            // C supplies bit 0 of the rotated byte and receives its old bit 7; A is then ANDed
            // with the byte as stored.
            op_rmw<am::indx, false>(b, o8, o16, [&](BYTE m) { return alu_rol(b, m); }, [&](BYTE v) { r.a = (BYTE)(r.a & v); set_nz(b, r.a); });
            break;
        case 0x24: /* BIT zp */
            op_read<am::zp>(b, o8, o16, [&](BYTE m) { alu_bit(b, m); });
            break;
        case 0x25: /* AND zp */
            op_read<am::zp>(b, o8, o16, [&](BYTE m) { r.a = (BYTE)(r.a & m); set_nz(b, r.a); });
            break;
        case 0x26: /* ROL zp */
            op_rmw<am::zp, false>(b, o8, o16, [&](BYTE m) { return alu_rol(b, m); }, [&](BYTE v) { set_nz(b, v); });
            break;
        case 0x27: /* RLA zp */
            op_rmw<am::zp, false>(b, o8, o16, [&](BYTE m) { return alu_rol(b, m); }, [&](BYTE v) { r.a = (BYTE)(r.a & v); set_nz(b, r.a); });
            break;
        case 0x28: /* PLP impl */
            op_plp(b, opcode);
            break;
        case 0x29: /* AND imm */
            op_read<am::imm>(b, o8, o16, [&](BYTE m) { r.a = (BYTE)(r.a & m); set_nz(b, r.a); });
            break;
        case 0x2A: /* ROL acc */
            r.a = alu_rol(b, r.a); set_nz(b, r.a); op_implied(b);
            break;
        case 0x2B: /* ANC imm */
            op_read<am::imm>(b, o8, o16, [&](BYTE m) { alu_anc(b, m); });
            break;
        case 0x2C: /* BIT abs */
            op_read<am::abs>(b, o8, o16, [&](BYTE m) { alu_bit(b, m); });
            break;
        case 0x2D: /* AND abs */
            op_read<am::abs>(b, o8, o16, [&](BYTE m) { r.a = (BYTE)(r.a & m); set_nz(b, r.a); });
            break;
        case 0x2E: /* ROL abs */
            op_rmw<am::abs, false>(b, o8, o16, [&](BYTE m) { return alu_rol(b, m); }, [&](BYTE v) { set_nz(b, v); });
            break;
        case 0x2F: /* RLA abs */
            op_rmw<am::abs, false>(b, o8, o16, [&](BYTE m) { return alu_rol(b, m); }, [&](BYTE v) { r.a = (BYTE)(r.a & v); set_nz(b, r.a); });
            break;
        case 0x30: /* BMI rel */
            op_branch(b, o8, (r.n & 0x80));
            break;
        case 0x31: /* AND indy */
            op_read<am::indy>(b, o8, o16, [&](BYTE m) { r.a = (BYTE)(r.a & m); set_nz(b, r.a); });
            break;
        case 0x32: /* JAM impl */
            op_jam(b);
            break;
        case 0x33: /* RLA indy */
            op_rmw<am::indy, false>(b, o8, o16, [&](BYTE m) { return alu_rol(b, m); }, [&](BYTE v) { r.a = (BYTE)(r.a & v); set_nz(b, r.a); });
            break;
        case 0x34: /* NOOP zpx */
            op_noop<am::zpx>(b);
            break;
        case 0x35: /* AND zpx */
            op_read<am::zpx>(b, o8, o16, [&](BYTE m) { r.a = (BYTE)(r.a & m); set_nz(b, r.a); });
            break;
        case 0x36: /* ROL zpx */
            op_rmw<am::zpx, false>(b, o8, o16, [&](BYTE m) { return alu_rol(b, m); }, [&](BYTE v) { set_nz(b, v); });
            break;
        case 0x37: /* RLA zpx */
            op_rmw<am::zpx, false>(b, o8, o16, [&](BYTE m) { return alu_rol(b, m); }, [&](BYTE v) { r.a = (BYTE)(r.a & v); set_nz(b, r.a); });
            break;
        case 0x38: /* SEC impl */
            r.p |= P_CARRY; op_implied(b);
            break;
        case 0x39: /* AND absy */
            op_read<am::absy>(b, o8, o16, [&](BYTE m) { r.a = (BYTE)(r.a & m); set_nz(b, r.a); });
            break;
        case 0x3A: /* NOOP impl */
            op_noop<am::impl>(b);
            break;
        case 0x3B: /* RLA absy */
            op_rmw<am::absy, false>(b, o8, o16, [&](BYTE m) { return alu_rol(b, m); }, [&](BYTE v) { r.a = (BYTE)(r.a & v); set_nz(b, r.a); });
            break;
        case 0x3C: /* NOOP absx */
            op_read<am::absx>(b, o8, o16, [&](BYTE m) { (void)m; });
            break;
        case 0x3D: /* AND absx */
            op_read<am::absx>(b, o8, o16, [&](BYTE m) { r.a = (BYTE)(r.a & m); set_nz(b, r.a); });
            break;
        case 0x3E: /* ROL absx */
            op_rmw<am::absx, false>(b, o8, o16, [&](BYTE m) { return alu_rol(b, m); }, [&](BYTE v) { set_nz(b, v); });
            break;
        case 0x3F: /* RLA absx */
            op_rmw<am::absx, false>(b, o8, o16, [&](BYTE m) { return alu_rol(b, m); }, [&](BYTE v) { r.a = (BYTE)(r.a & v); set_nz(b, r.a); });
            break;
        case 0x40: /* RTI impl */
            op_rti(b);
            break;
        case 0x41: /* EOR indx */
            op_read<am::indx>(b, o8, o16, [&](BYTE m) { r.a = (BYTE)(r.a ^ m); set_nz(b, r.a); });
            break;
        case 0x42: /* JAM impl */
            op_jam(b);
            break;
        case 0x43: /* SRE indx */
            op_rmw<am::indx, false>(b, o8, o16, [&](BYTE m) { return alu_lsr(b, m); }, [&](BYTE v) { r.a = (BYTE)(r.a ^ v); set_nz(b, r.a); });
            break;
        case 0x44: /* NOOP zp */
            op_noop<am::zp>(b);
            break;
        case 0x45: /* EOR zp */
            op_read<am::zp>(b, o8, o16, [&](BYTE m) { r.a = (BYTE)(r.a ^ m); set_nz(b, r.a); });
            break;
        case 0x46: /* LSR zp */
            op_rmw<am::zp, false>(b, o8, o16, [&](BYTE m) { return alu_lsr(b, m); }, [&](BYTE v) { set_nz(b, v); });
            break;
        case 0x47: /* SRE zp */
            op_rmw<am::zp, false>(b, o8, o16, [&](BYTE m) { return alu_lsr(b, m); }, [&](BYTE v) { r.a = (BYTE)(r.a ^ v); set_nz(b, r.a); });
            break;
        case 0x48: /* PHA impl */
            op_pha(b);
            break;
        case 0x49: /* EOR imm */
            op_read<am::imm>(b, o8, o16, [&](BYTE m) { r.a = (BYTE)(r.a ^ m); set_nz(b, r.a); });
            break;
        case 0x4A: /* LSR acc */
            r.a = alu_lsr(b, r.a); set_nz(b, r.a); op_implied(b);
            break;
        case 0x4B: /* ASR imm */
            op_read<am::imm>(b, o8, o16, [&](BYTE m) { alu_asr(b, m); });
            break;
        case 0x4C: /* JMP abs */
            op_jmp(b, o16);
            break;
        case 0x4D: /* EOR abs */
            op_read<am::abs>(b, o8, o16, [&](BYTE m) { r.a = (BYTE)(r.a ^ m); set_nz(b, r.a); });
            break;
        case 0x4E: /* LSR abs */
            op_rmw<am::abs, false>(b, o8, o16, [&](BYTE m) { return alu_lsr(b, m); }, [&](BYTE v) { set_nz(b, v); });
            break;
        case 0x4F: /* SRE abs */
            op_rmw<am::abs, false>(b, o8, o16, [&](BYTE m) { return alu_lsr(b, m); }, [&](BYTE v) { r.a = (BYTE)(r.a ^ v); set_nz(b, r.a); });
            break;
        case 0x50: /* BVC rel */
            // V may be raised from outside on a byte-ready CPU, so it is sampled before the
            // condition is evaluated. BVS does the same.
            byte_ready_sample(b); op_branch(b, o8, !(r.p & P_OVERFLOW));
            break;
        case 0x51: /* EOR indy */
            op_read<am::indy>(b, o8, o16, [&](BYTE m) { r.a = (BYTE)(r.a ^ m); set_nz(b, r.a); });
            break;
        case 0x52: /* JAM impl */
            op_jam(b);
            break;
        case 0x53: /* SRE indy */
            op_rmw<am::indy, false>(b, o8, o16, [&](BYTE m) { return alu_lsr(b, m); }, [&](BYTE v) { r.a = (BYTE)(r.a ^ v); set_nz(b, r.a); });
            break;
        case 0x54: /* NOOP zpx */
            op_noop<am::zpx>(b);
            break;
        case 0x55: /* EOR zpx */
            op_read<am::zpx>(b, o8, o16, [&](BYTE m) { r.a = (BYTE)(r.a ^ m); set_nz(b, r.a); });
            break;
        case 0x56: /* LSR zpx */
            op_rmw<am::zpx, false>(b, o8, o16, [&](BYTE m) { return alu_lsr(b, m); }, [&](BYTE v) { set_nz(b, v); });
            break;
        case 0x57: /* SRE zpx */
            op_rmw<am::zpx, false>(b, o8, o16, [&](BYTE m) { return alu_lsr(b, m); }, [&](BYTE v) { r.a = (BYTE)(r.a ^ v); set_nz(b, r.a); });
            break;
        case 0x58: /* CLI impl */
            op_cli(b);
            break;
        case 0x59: /* EOR absy */
            op_read<am::absy>(b, o8, o16, [&](BYTE m) { r.a = (BYTE)(r.a ^ m); set_nz(b, r.a); });
            break;
        case 0x5A: /* NOOP impl */
            op_noop<am::impl>(b);
            break;
        case 0x5B: /* SRE absy */
            op_rmw<am::absy, false>(b, o8, o16, [&](BYTE m) { return alu_lsr(b, m); }, [&](BYTE v) { r.a = (BYTE)(r.a ^ v); set_nz(b, r.a); });
            break;
        case 0x5C: /* NOOP absx */
            op_read<am::absx>(b, o8, o16, [&](BYTE m) { (void)m; });
            break;
        case 0x5D: /* EOR absx */
            op_read<am::absx>(b, o8, o16, [&](BYTE m) { r.a = (BYTE)(r.a ^ m); set_nz(b, r.a); });
            break;
        case 0x5E: /* LSR absx */
            op_rmw<am::absx, false>(b, o8, o16, [&](BYTE m) { return alu_lsr(b, m); }, [&](BYTE v) { set_nz(b, v); });
            break;
        case 0x5F: /* SRE absx */
            op_rmw<am::absx, false>(b, o8, o16, [&](BYTE m) { return alu_lsr(b, m); }, [&](BYTE v) { r.a = (BYTE)(r.a ^ v); set_nz(b, r.a); });
            break;
        case 0x60: /* RTS impl */
            op_rts(b);
            break;
        case 0x61: /* ADC indx */
            op_read<am::indx>(b, o8, o16, [&](BYTE m) { alu_adc(b, m); });
            break;
        case 0x62: /* JAM impl */
            op_jam(b);
            break;
        case 0x63: /* RRA indx */
            // The add uses the bit just rotated out as its carry, and follows decimal mode as ADC
            // does. $01 with C clear is stored as $00 and still adds 1 to A.
            op_rmw<am::indx, false>(b, o8, o16, [&](BYTE m) { return alu_ror(b, m); }, [&](BYTE v) { alu_adc(b, v); });
            break;
        case 0x64: /* NOOP zp */
            op_noop<am::zp>(b);
            break;
        case 0x65: /* ADC zp */
            op_read<am::zp>(b, o8, o16, [&](BYTE m) { alu_adc(b, m); });
            break;
        case 0x66: /* ROR zp */
            op_rmw<am::zp, false>(b, o8, o16, [&](BYTE m) { return alu_ror(b, m); }, [&](BYTE v) { set_nz(b, v); });
            break;
        case 0x67: /* RRA zp */
            op_rmw<am::zp, false>(b, o8, o16, [&](BYTE m) { return alu_ror(b, m); }, [&](BYTE v) { alu_adc(b, v); });
            break;
        case 0x68: /* PLA impl */
            op_pla(b);
            break;
        case 0x69: /* ADC imm */
            op_read<am::imm>(b, o8, o16, [&](BYTE m) { alu_adc(b, m); });
            break;
        case 0x6A: /* ROR acc */
            r.a = alu_ror(b, r.a); set_nz(b, r.a); op_implied(b);
            break;
        case 0x6B: /* ARR imm */
            op_read<am::imm>(b, o8, o16, [&](BYTE m) { alu_arr(b, m); });
            break;
        case 0x6C: /* JMP ind */
            op_jmp_ind(b, o16);
            break;
        case 0x6D: /* ADC abs */
            op_read<am::abs>(b, o8, o16, [&](BYTE m) { alu_adc(b, m); });
            break;
        case 0x6E: /* ROR abs */
            op_rmw<am::abs, false>(b, o8, o16, [&](BYTE m) { return alu_ror(b, m); }, [&](BYTE v) { set_nz(b, v); });
            break;
        case 0x6F: /* RRA abs */
            op_rmw<am::abs, false>(b, o8, o16, [&](BYTE m) { return alu_ror(b, m); }, [&](BYTE v) { alu_adc(b, v); });
            break;
        case 0x70: /* BVS rel */
            byte_ready_sample(b); op_branch(b, o8, (r.p & P_OVERFLOW));
            break;
        case 0x71: /* ADC indy */
            op_read<am::indy>(b, o8, o16, [&](BYTE m) { alu_adc(b, m); });
            break;
        case 0x72: /* JAM impl */
            op_jam(b);
            break;
        case 0x73: /* RRA indy */
            op_rmw<am::indy, false>(b, o8, o16, [&](BYTE m) { return alu_ror(b, m); }, [&](BYTE v) { alu_adc(b, v); });
            break;
        case 0x74: /* NOOP zpx */
            op_noop<am::zpx>(b);
            break;
        case 0x75: /* ADC zpx */
            op_read<am::zpx>(b, o8, o16, [&](BYTE m) { alu_adc(b, m); });
            break;
        case 0x76: /* ROR zpx */
            op_rmw<am::zpx, false>(b, o8, o16, [&](BYTE m) { return alu_ror(b, m); }, [&](BYTE v) { set_nz(b, v); });
            break;
        case 0x77: /* RRA zpx */
            op_rmw<am::zpx, false>(b, o8, o16, [&](BYTE m) { return alu_ror(b, m); }, [&](BYTE v) { alu_adc(b, v); });
            break;
        case 0x78: /* SEI impl */
            op_sei(b);
            break;
        case 0x79: /* ADC absy */
            op_read<am::absy>(b, o8, o16, [&](BYTE m) { alu_adc(b, m); });
            break;
        case 0x7A: /* NOOP impl */
            op_noop<am::impl>(b);
            break;
        case 0x7B: /* RRA absy */
            op_rmw<am::absy, false>(b, o8, o16, [&](BYTE m) { return alu_ror(b, m); }, [&](BYTE v) { alu_adc(b, v); });
            break;
        case 0x7C: /* NOOP absx */
            op_read<am::absx>(b, o8, o16, [&](BYTE m) { (void)m; });
            break;
        case 0x7D: /* ADC absx */
            op_read<am::absx>(b, o8, o16, [&](BYTE m) { alu_adc(b, m); });
            break;
        case 0x7E: /* ROR absx */
            op_rmw<am::absx, false>(b, o8, o16, [&](BYTE m) { return alu_ror(b, m); }, [&](BYTE v) { set_nz(b, v); });
            break;
        case 0x7F: /* RRA absx */
            op_rmw<am::absx, false>(b, o8, o16, [&](BYTE m) { return alu_ror(b, m); }, [&](BYTE v) { alu_adc(b, v); });
            break;
        case 0x80: /* NOOP imm */
            op_noop<am::imm>(b);
            break;
        case 0x81: /* STA indx */
            op_store<am::indx, false>(b, o8, o16, r.a);
            break;
        case 0x82: /* NOOP imm */
            op_noop<am::imm>(b);
            break;
        case 0x83: /* SAX indx */
            // Stores A AND X without changing a register or a flag.
            op_store<am::indx, false>(b, o8, o16, (BYTE)(r.a & r.x));
            break;
        case 0x84: /* STY zp */
            op_store<am::zp, false>(b, o8, o16, r.y);
            break;
        case 0x85: /* STA zp */
            op_store<am::zp, false>(b, o8, o16, r.a);
            break;
        case 0x86: /* STX zp */
            op_store<am::zp, false>(b, o8, o16, r.x);
            break;
        case 0x87: /* SAX zp */
            op_store<am::zp, false>(b, o8, o16, (BYTE)(r.a & r.x));
            break;
        case 0x88: /* DEY impl */
            r.y--; set_nz(b, r.y); op_implied(b);
            break;
        case 0x89: /* NOOP imm */
            op_noop<am::imm>(b);
            break;
        case 0x8A: /* TXA impl */
            r.a = r.x; set_nz(b, r.a); op_implied(b);
            break;
        case 0x8B: /* ANE imm */
            // ORing with $ee makes every bit of A except 4 and 0 count as 1. With A = $00 and X =
            // m = $FF the result is $EE, with A = $11 it is $FF.
            op_read<am::imm>(b, o8, o16, [&](BYTE m) { r.a = (BYTE)((r.a | 0xee) & r.x & m); set_nz(b, r.a); });
            break;
        case 0x8C: /* STY abs */
            op_store<am::abs, false>(b, o8, o16, r.y);
            break;
        case 0x8D: /* STA abs */
            op_store<am::abs, false>(b, o8, o16, r.a);
            break;
        case 0x8E: /* STX abs */
            op_store<am::abs, false>(b, o8, o16, r.x);
            break;
        case 0x8F: /* SAX abs */
            op_store<am::abs, false>(b, o8, o16, (BYTE)(r.a & r.x));
            break;
        case 0x90: /* BCC rel */
            op_branch(b, o8, !(r.p & P_CARRY));
            break;
        case 0x91: /* STA indy */
            op_store<am::indy, false>(b, o8, o16, r.a);
            break;
        case 0x92: /* JAM impl */
            op_jam(b);
            break;
        case 0x93: /* SHA indy */
            op_sh<am::indy>(b, o8, o16, sh_kind::sha);
            break;
        case 0x94: /* STY zpx */
            op_store<am::zpx, false>(b, o8, o16, r.y);
            break;
        case 0x95: /* STA zpx */
            op_store<am::zpx, false>(b, o8, o16, r.a);
            break;
        case 0x96: /* STX zpy */
            op_store<am::zpy, false>(b, o8, o16, r.x);
            break;
        case 0x97: /* SAX zpy */
            // The true argument sends this store through b.store, unlike STX zero page,Y above.
            op_store<am::zpy, true>(b, o8, o16, (BYTE)(r.a & r.x));
            break;
        case 0x98: /* TYA impl */
            r.a = r.y; set_nz(b, r.a); op_implied(b);
            break;
        case 0x99: /* STA absy */
            op_store<am::absy, false>(b, o8, o16, r.a);
            break;
        case 0x9A: /* TXS impl */
            // Sets no flags, in contrast to TSX, which sets N and Z from SP.
            r.sp = r.x; op_implied(b);
            break;
        case 0x9B: /* SHS absy */
            op_sh<am::absy>(b, o8, o16, sh_kind::shs);
            break;
        case 0x9C: /* SHY absx */
            op_sh<am::absx>(b, o8, o16, sh_kind::shy);
            break;
        case 0x9D: /* STA absx */
            op_store<am::absx, false>(b, o8, o16, r.a);
            break;
        case 0x9E: /* SHX absy */
            op_sh<am::absy>(b, o8, o16, sh_kind::shx);
            break;
        case 0x9F: /* SHA absy */
            op_sh<am::absy>(b, o8, o16, sh_kind::sha);
            break;
        case 0xA0: /* LDY imm */
            op_read<am::imm>(b, o8, o16, [&](BYTE m) { r.y = m; set_nz(b, m); });
            break;
        case 0xA1: /* LDA indx */
            op_read<am::indx>(b, o8, o16, [&](BYTE m) { r.a = m; set_nz(b, m); });
            break;
        case 0xA2: /* LDX imm */
            op_read<am::imm>(b, o8, o16, [&](BYTE m) { r.x = m; set_nz(b, m); });
            break;
        case 0xA3: /* LAX indx */
            op_read<am::indx>(b, o8, o16, [&](BYTE m) { r.a = r.x = m; set_nz(b, m); });
            break;
        case 0xA4: /* LDY zp */
            op_read<am::zp>(b, o8, o16, [&](BYTE m) { r.y = m; set_nz(b, m); });
            break;
        case 0xA5: /* LDA zp */
            op_read<am::zp>(b, o8, o16, [&](BYTE m) { r.a = m; set_nz(b, m); });
            break;
        case 0xA6: /* LDX zp */
            op_read<am::zp>(b, o8, o16, [&](BYTE m) { r.x = m; set_nz(b, m); });
            break;
        case 0xA7: /* LAX zp */
            op_read<am::zp>(b, o8, o16, [&](BYTE m) { r.a = r.x = m; set_nz(b, m); });
            break;
        case 0xA8: /* TAY impl */
            r.y = r.a; set_nz(b, r.y); op_implied(b);
            break;
        case 0xA9: /* LDA imm */
            op_read<am::imm>(b, o8, o16, [&](BYTE m) { r.a = m; set_nz(b, m); });
            break;
        case 0xAA: /* TAX impl */
            r.x = r.a; set_nz(b, r.x); op_implied(b);
            break;
        case 0xAB: /* LXA imm */
            // The same formula as ANE but without X as an input; the result goes to both A and X.
            op_read<am::imm>(b, o8, o16, [&](BYTE m) { r.a = r.x = (BYTE)((r.a | 0xee) & m); set_nz(b, r.a); });
            break;
        case 0xAC: /* LDY abs */
            op_read<am::abs>(b, o8, o16, [&](BYTE m) { r.y = m; set_nz(b, m); });
            break;
        case 0xAD: /* LDA abs */
            op_read<am::abs>(b, o8, o16, [&](BYTE m) { r.a = m; set_nz(b, m); });
            break;
        case 0xAE: /* LDX abs */
            op_read<am::abs>(b, o8, o16, [&](BYTE m) { r.x = m; set_nz(b, m); });
            break;
        case 0xAF: /* LAX abs */
            op_read<am::abs>(b, o8, o16, [&](BYTE m) { r.a = r.x = m; set_nz(b, m); });
            break;
        case 0xB0: /* BCS rel */
            op_branch(b, o8, (r.p & P_CARRY));
            break;
        case 0xB1: /* LDA indy */
            op_read<am::indy>(b, o8, o16, [&](BYTE m) { r.a = m; set_nz(b, m); });
            break;
        case 0xB2: /* JAM impl */
            op_jam(b);
            break;
        case 0xB3: /* LAX indy */
            op_read<am::indy>(b, o8, o16, [&](BYTE m) { r.a = r.x = m; set_nz(b, m); });
            break;
        case 0xB4: /* LDY zpx */
            op_read<am::zpx>(b, o8, o16, [&](BYTE m) { r.y = m; set_nz(b, m); });
            break;
        case 0xB5: /* LDA zpx */
            op_read<am::zpx>(b, o8, o16, [&](BYTE m) { r.a = m; set_nz(b, m); });
            break;
        case 0xB6: /* LDX zpy */
            op_read<am::zpy>(b, o8, o16, [&](BYTE m) { r.x = m; set_nz(b, m); });
            break;
        case 0xB7: /* LAX zpy */
            op_read<am::zpy>(b, o8, o16, [&](BYTE m) { r.a = r.x = m; set_nz(b, m); });
            break;
        case 0xB8: /* CLV impl */
            op_clv(b);
            break;
        case 0xB9: /* LDA absy */
            op_read<am::absy>(b, o8, o16, [&](BYTE m) { r.a = m; set_nz(b, m); });
            break;
        case 0xBA: /* TSX impl */
            r.x = r.sp; set_nz(b, r.x); op_implied(b);
            break;
        case 0xBB: /* LAS absy */
            // The operand is ANDed with SP, and the result goes to SP, A and X alike.
            op_read<am::absy>(b, o8, o16, [&](BYTE m) { r.sp = (BYTE)(r.sp & m); r.a = r.x = r.sp; set_nz(b, r.sp); });
            break;
        case 0xBC: /* LDY absx */
            op_read<am::absx>(b, o8, o16, [&](BYTE m) { r.y = m; set_nz(b, m); });
            break;
        case 0xBD: /* LDA absx */
            op_read<am::absx>(b, o8, o16, [&](BYTE m) { r.a = m; set_nz(b, m); });
            break;
        case 0xBE: /* LDX absy */
            op_read<am::absy>(b, o8, o16, [&](BYTE m) { r.x = m; set_nz(b, m); });
            break;
        case 0xBF: /* LAX absy */
            op_read<am::absy>(b, o8, o16, [&](BYTE m) { r.a = r.x = m; set_nz(b, m); });
            break;
        case 0xC0: /* CPY imm */
            op_read<am::imm>(b, o8, o16, [&](BYTE m) { alu_cmp(b, r.y, m); });
            break;
        case 0xC1: /* CMP indx */
            op_read<am::indx>(b, o8, o16, [&](BYTE m) { alu_cmp(b, r.a, m); });
            break;
        case 0xC2: /* NOOP imm */
            op_noop<am::imm>(b);
            break;
        case 0xC3: /* DCP indx */
            // Stores the decremented byte and then compares A with it, so C, N and Z come from the
            // compare alone. With A = $10 and memory $11, the byte becomes $10 and Z and C are
            // set.
            op_rmw<am::indx, false>(b, o8, o16, [&](BYTE m) { return alu_dec(b, m); }, [&](BYTE v) { alu_cmp(b, r.a, v); });
            break;
        case 0xC4: /* CPY zp */
            op_read<am::zp>(b, o8, o16, [&](BYTE m) { alu_cmp(b, r.y, m); });
            break;
        case 0xC5: /* CMP zp */
            op_read<am::zp>(b, o8, o16, [&](BYTE m) { alu_cmp(b, r.a, m); });
            break;
        case 0xC6: /* DEC zp */
            op_rmw<am::zp, false>(b, o8, o16, [&](BYTE m) { return alu_dec(b, m); }, [&](BYTE v) { set_nz(b, v); });
            break;
        case 0xC7: /* DCP zp */
            op_rmw<am::zp, false>(b, o8, o16, [&](BYTE m) { return alu_dec(b, m); }, [&](BYTE v) { alu_cmp(b, r.a, v); });
            break;
        case 0xC8: /* INY impl */
            r.y++; set_nz(b, r.y); op_implied(b);
            break;
        case 0xC9: /* CMP imm */
            op_read<am::imm>(b, o8, o16, [&](BYTE m) { alu_cmp(b, r.a, m); });
            break;
        case 0xCA: /* DEX impl */
            r.x--; set_nz(b, r.x); op_implied(b);
            break;
        case 0xCB: /* SBX imm */
            op_read<am::imm>(b, o8, o16, [&](BYTE m) { alu_sbx(b, m); });
            break;
        case 0xCC: /* CPY abs */
            op_read<am::abs>(b, o8, o16, [&](BYTE m) { alu_cmp(b, r.y, m); });
            break;
        case 0xCD: /* CMP abs */
            op_read<am::abs>(b, o8, o16, [&](BYTE m) { alu_cmp(b, r.a, m); });
            break;
        case 0xCE: /* DEC abs */
            op_rmw<am::abs, false>(b, o8, o16, [&](BYTE m) { return alu_dec(b, m); }, [&](BYTE v) { set_nz(b, v); });
            break;
        case 0xCF: /* DCP abs */
            op_rmw<am::abs, false>(b, o8, o16, [&](BYTE m) { return alu_dec(b, m); }, [&](BYTE v) { alu_cmp(b, r.a, v); });
            break;
        case 0xD0: /* BNE rel */
            op_branch(b, o8, r.z != 0);
            break;
        case 0xD1: /* CMP indy */
            op_read<am::indy>(b, o8, o16, [&](BYTE m) { alu_cmp(b, r.a, m); });
            break;
        case 0xD2: /* JAM impl */
            op_jam(b);
            break;
        case 0xD3: /* DCP indy */
            op_rmw<am::indy, false>(b, o8, o16, [&](BYTE m) { return alu_dec(b, m); }, [&](BYTE v) { alu_cmp(b, r.a, v); });
            break;
        case 0xD4: /* NOOP zpx */
            op_noop<am::zpx>(b);
            break;
        case 0xD5: /* CMP zpx */
            op_read<am::zpx>(b, o8, o16, [&](BYTE m) { alu_cmp(b, r.a, m); });
            break;
        case 0xD6: /* DEC zpx */
            // The true argument selects the general read for the operand; INC zero page,X uses
            // zread instead.
            op_rmw<am::zpx, true>(b, o8, o16, [&](BYTE m) { return alu_dec(b, m); }, [&](BYTE v) { set_nz(b, v); });
            break;
        case 0xD7: /* DCP zpx */
            op_rmw<am::zpx, true>(b, o8, o16, [&](BYTE m) { return alu_dec(b, m); }, [&](BYTE v) { alu_cmp(b, r.a, v); });
            break;
        case 0xD8: /* CLD impl */
            r.p &= (BYTE)~P_DECIMAL; op_implied(b);
            break;
        case 0xD9: /* CMP absy */
            op_read<am::absy>(b, o8, o16, [&](BYTE m) { alu_cmp(b, r.a, m); });
            break;
        case 0xDA: /* NOOP impl */
            op_noop<am::impl>(b);
            break;
        case 0xDB: /* DCP absy */
            op_rmw<am::absy, false>(b, o8, o16, [&](BYTE m) { return alu_dec(b, m); }, [&](BYTE v) { alu_cmp(b, r.a, v); });
            break;
        case 0xDC: /* NOOP absx */
            op_read<am::absx>(b, o8, o16, [&](BYTE m) { (void)m; });
            break;
        case 0xDD: /* CMP absx */
            op_read<am::absx>(b, o8, o16, [&](BYTE m) { alu_cmp(b, r.a, m); });
            break;
        case 0xDE: /* DEC absx */
            op_rmw<am::absx, false>(b, o8, o16, [&](BYTE m) { return alu_dec(b, m); }, [&](BYTE v) { set_nz(b, v); });
            break;
        case 0xDF: /* DCP absx */
            op_rmw<am::absx, false>(b, o8, o16, [&](BYTE m) { return alu_dec(b, m); }, [&](BYTE v) { alu_cmp(b, r.a, v); });
            break;
        case 0xE0: /* CPX imm */
            op_read<am::imm>(b, o8, o16, [&](BYTE m) { alu_cmp(b, r.x, m); });
            break;
        case 0xE1: /* SBC indx */
            op_read<am::indx>(b, o8, o16, [&](BYTE m) { alu_sbc(b, m); });
            break;
        case 0xE2: /* NOOP imm */
            op_noop<am::imm>(b);
            break;
        case 0xE3: /* ISB indx */
            // Subtracts the incremented byte with the borrow from C as it was, since alu_inc
            // leaves C alone. Decimal mode applies as for SBC.
            op_rmw<am::indx, false>(b, o8, o16, [&](BYTE m) { return alu_inc(b, m); }, [&](BYTE v) { alu_sbc(b, v); });
            break;
        case 0xE4: /* CPX zp */
            op_read<am::zp>(b, o8, o16, [&](BYTE m) { alu_cmp(b, r.x, m); });
            break;
        case 0xE5: /* SBC zp */
            op_read<am::zp>(b, o8, o16, [&](BYTE m) { alu_sbc(b, m); });
            break;
        case 0xE6: /* INC zp */
            op_rmw<am::zp, false>(b, o8, o16, [&](BYTE m) { return alu_inc(b, m); }, [&](BYTE v) { set_nz(b, v); });
            break;
        case 0xE7: /* ISB zp */
            op_rmw<am::zp, false>(b, o8, o16, [&](BYTE m) { return alu_inc(b, m); }, [&](BYTE v) { alu_sbc(b, v); });
            break;
        case 0xE8: /* INX impl */
            r.x++; set_nz(b, r.x); op_implied(b);
            break;
        case 0xE9: /* SBC imm */
            op_read<am::imm>(b, o8, o16, [&](BYTE m) { alu_sbc(b, m); });
            break;
        case 0xEA: /* NOP impl */
            op_implied(b);
            break;
        case 0xEB: /* USBC imm */
            // Behaves exactly as SBC immediate, opcode $E9.
            op_read<am::imm>(b, o8, o16, [&](BYTE m) { alu_sbc(b, m); });
            break;
        case 0xEC: /* CPX abs */
            op_read<am::abs>(b, o8, o16, [&](BYTE m) { alu_cmp(b, r.x, m); });
            break;
        case 0xED: /* SBC abs */
            op_read<am::abs>(b, o8, o16, [&](BYTE m) { alu_sbc(b, m); });
            break;
        case 0xEE: /* INC abs */
            op_rmw<am::abs, false>(b, o8, o16, [&](BYTE m) { return alu_inc(b, m); }, [&](BYTE v) { set_nz(b, v); });
            break;
        case 0xEF: /* ISB abs */
            op_rmw<am::abs, false>(b, o8, o16, [&](BYTE m) { return alu_inc(b, m); }, [&](BYTE v) { alu_sbc(b, v); });
            break;
        case 0xF0: /* BEQ rel */
            // z holds a result and not the flag, so 0 means that Z is set.
            op_branch(b, o8, r.z == 0);
            break;
        case 0xF1: /* SBC indy */
            op_read<am::indy>(b, o8, o16, [&](BYTE m) { alu_sbc(b, m); });
            break;
        case 0xF2: /* JAM impl */
            op_jam(b);
            break;
        case 0xF3: /* ISB indy */
            op_rmw<am::indy, false>(b, o8, o16, [&](BYTE m) { return alu_inc(b, m); }, [&](BYTE v) { alu_sbc(b, v); });
            break;
        case 0xF4: /* NOOP zpx */
            op_noop<am::zpx>(b);
            break;
        case 0xF5: /* SBC zpx */
            op_read<am::zpx>(b, o8, o16, [&](BYTE m) { alu_sbc(b, m); });
            break;
        case 0xF6: /* INC zpx */
            op_rmw<am::zpx, false>(b, o8, o16, [&](BYTE m) { return alu_inc(b, m); }, [&](BYTE v) { set_nz(b, v); });
            break;
        case 0xF7: /* ISB zpx */
            op_rmw<am::zpx, false>(b, o8, o16, [&](BYTE m) { return alu_inc(b, m); }, [&](BYTE v) { alu_sbc(b, v); });
            break;
        case 0xF8: /* SED impl */
            r.p |= P_DECIMAL; op_implied(b);
            break;
        case 0xF9: /* SBC absy */
            op_read<am::absy>(b, o8, o16, [&](BYTE m) { alu_sbc(b, m); });
            break;
        case 0xFA: /* NOOP impl */
            op_noop<am::impl>(b);
            break;
        case 0xFB: /* ISB absy */
            op_rmw<am::absy, false>(b, o8, o16, [&](BYTE m) { return alu_inc(b, m); }, [&](BYTE v) { alu_sbc(b, v); });
            break;
        case 0xFC: /* NOOP absx */
            op_read<am::absx>(b, o8, o16, [&](BYTE m) { (void)m; });
            break;
        case 0xFD: /* SBC absx */
            op_read<am::absx>(b, o8, o16, [&](BYTE m) { alu_sbc(b, m); });
            break;
        case 0xFE: /* INC absx */
            op_rmw<am::absx, false>(b, o8, o16, [&](BYTE m) { return alu_inc(b, m); }, [&](BYTE v) { set_nz(b, v); });
            break;
        case 0xFF: /* ISB absx */
            op_rmw<am::absx, false>(b, o8, o16, [&](BYTE m) { return alu_inc(b, m); }, [&](BYTE v) { alu_sbc(b, v); });
            break;
    }
}

// An ordinary function around the always-inlined body. op_trap needs it to run a substituted
// instruction, as the body cannot be inlined into itself.
template <class B> void execute(B &b, unsigned int opcode, unsigned int o8, unsigned int o16)
{
    execute_inline(b, opcode, o8, o16);
}

/* NMI or IRQ entry at an instruction boundary. */
template <class B> MOS6510_INLINE void do_interrupt(B &b, bool nmi)
{
    interrupt_cpu_status_t *cs = b.int_status();
    // Called while the PC still points at the interrupted instruction and nothing has been pushed.
    b.monitor_interrupt();
    if (nmi) {
        interrupt_ack_nmi(cs);
    } else {
        interrupt_ack_irq(cs);
    }
    mos6510_regs_t &r = b.regs();
    // A clear B in the pushed status lets a handler tell an IRQ from a BRK, as both use the vector
    // at $FFFE. The PC is pushed unchanged, so RTI resumes at the instruction that had not run
    // yet.
    r.p &= (BYTE)~P_BREAK;
    unsigned int pc = b.pc();
    b.push((BYTE)(pc >> 8));
    b.push((BYTE)pc);
    b.push(status_byte(b));
    r.p |= P_INTERRUPT;
    unsigned int vec = nmi ? 0xfffa : 0xfffe;
    unsigned int lo = b.read(vec);
    unsigned int hi = b.read(vec + 1);
    b.jump(lo | (hi << 8));
    // Drops the LASTOP flags of the instruction before the interrupt. It was judged with them
    // already, and they must not affect the boundary after the entry.
    b.last_opcode_info() = 0;
    // All seven cycles are added at the end, so the pushes and vector reads above are made at the
    // clock of the boundary.
    b.clk() += 7;
}

template <class B> MOS6510_INLINE void dispatch_alarms(B &b)
{
    alarm_context_t *ac = b.alarm_context();
    // The next time is asked for again after each dispatch, because a handler may schedule another
    // alarm that is already due. The loop ends only once the next one lies beyond the clock.
    while (b.clk() >= alarm_context_next_pending_clk(ac)) {
        alarm_context_dispatch(ac, b.clk());
    }
}

/* Requests and interrupts pending at the boundary (ik nonzero). */
template <class B> [[gnu::noinline]] void serve_boundary(B &b, unsigned int ik)
{
    interrupt_cpu_status_t *cs = b.int_status();
    CLOCK clk = b.clk();
    unsigned int loi = b.last_opcode_info();

    // NMI goes first, and the else-if allows one interrupt entry per boundary. An NMI whose delay
    // has not passed yet still leaves room for an IRQ here.
    if ((ik & IK_NMI) && interrupt_check_nmi_delay(cs, clk)) {
        do_interrupt(b, true);
    } else if ((ik & (IK_IRQ | IK_IRQPEND)) && (!(b.regs().p & P_INTERRUPT) || (loi & LASTOP_SET_I))
               && interrupt_check_irq_delay(cs, clk)) {
        if (loi & LASTOP_CLEARED_I) {
            cs->global_pending_int |= IK_IRQPEND;
        } else {
            do_interrupt(b, false);
        }
    }
    if (ik & IK_TRAP) {
        // A trap handler works on the exported register record, so the live values are written out
        // before it and read back after it.
        b.export_regs();
        interrupt_do_trap(cs, (WORD)(b.pc() & 0xffff));
        b.import_regs();
        // ik was read before the trap ran, so a reset requested by the handler is picked up here
        // and served at this same boundary.
        if (cs->global_pending_int & IK_RESET) {
            ik |= IK_RESET;
        }
    }
    if (ik & IK_RESET) {
        interrupt_ack_reset(cs);
        b.reset();
        // Read after b.reset has run, so the start address comes from the memory as the reset
        // leaves it.
        unsigned int lo = b.read(0xfffc);
        unsigned int hi = b.read(0xfffd);
        b.jump(lo | (hi << 8));
    }
    // Comes after interrupts, traps and reset have settled the PC, so the checks see the
    // instruction that would run next.
    if (ik & IK_MONITOR) {
        b.monitor_checks();
    }
    if (ik & IK_DMA) {
        b.export_regs();
        interrupt_ack_dma(cs);
        b.dma();
        b.import_regs();
        // Jumping to the current PC changes no address but sets up the fetch window again, in case
        // the DMA work changed the PC or the memory behind it.
        b.jump(b.pc());
    }
    // A remembered IRQ is dropped once it stands alone. While IK_IRQ is still set, both bits stay
    // for the next boundary.
    if ((cs->global_pending_int & (IK_IRQPEND | IK_IRQ)) == IK_IRQPEND) {
        cs->global_pending_int &= ~(unsigned int)IK_IRQPEND;
    }
    // An interrupt entry takes seven cycles, so alarms may have fallen due since step dispatched
    // them; they have to run before the next opcode is fetched.
    dispatch_alarms(b);
}

/* Fetch the opcode and its operand bytes (T -> T + 2 or T + 3). */
template <class B> MOS6510_INLINE void fetch(B &b, unsigned int &opcode, unsigned int &o8, unsigned int &o16)
{
    unsigned int pc = b.pc();
    CLOCK &clk = b.clk();
    // Below the limit, the bytes come straight from memory without a read call. The signed compare
    // means that a limit of 0 or less sends every fetch through b.read.
    if ((int)pc < b.fetch_limit()) {
        // The base is indexed with the full PC, not with an offset into the window. Three bytes
        // are read whatever the opcode's length, so the limit has to leave two readable bytes
        // after the last allowed PC.
        const BYTE *p = b.fetch_base() + pc;
        opcode = p[0];
        o8 = p[1];
        o16 = o8 | ((unsigned int)p[2] << 8);
        clk += 2 + fetch_tab[opcode];
    } else {
        opcode = b.read(pc);
        clk++;
        // Every one- or two-byte opcode gets this read too. Addresses wrap, so an opcode at $FFFF
        // takes its operand from $0000.
        o8 = b.read((pc + 1) & 0xffff);
        clk++;
        o16 = o8;
        // The third byte is read only for opcodes marked in fetch_tab, as an unneeded read could
        // disturb a device. Otherwise o16 is just o8 here, whereas the fast path fills in its high
        // byte, so unmarked opcodes must not rely on o16.
        if (fetch_tab[opcode]) {
            o16 |= (unsigned int)b.read((pc + 2) & 0xffff) << 8;
            clk++;
        }
    }
}

/* One instruction with the work around it. */
template <class B> MOS6510_INLINE void step(B &b)
{
    // Has to come before the pending requests are read, because an alarm handler may raise an
    // interrupt that belongs to this boundary.
    dispatch_alarms(b);
    unsigned int ik = b.int_status()->global_pending_int;
    /* An IRQ held off by the I flag (pending or not) needs no service. */
    if (ik && ((ik & ~(unsigned int)IK_IRQPEND) != IK_IRQ || !(b.regs().p & P_INTERRUPT)
               || (b.last_opcode_info() & LASTOP_SET_I))) {
        serve_boundary(b, ik);
    }
    unsigned int opcode, o8, o16;
    fetch(b, opcode, o8, o16);
    // Stored after serve_boundary, which still needs the flags of the previous instruction, and
    // before execution, where CLI, SEI, PLP and branches add their own.
    b.last_opcode_info() = opcode;
    execute_inline(b, opcode, o8, o16);
    // The binding's own work after each instruction; a binding has to supply this function as
    // well.
    b.epilogue();
}

} // namespace mos6510

#endif
