/*
 * mos6510ops.h - the opcode map of the NMOS 6502/6510: mnemonic, addressing
 * mode, kind and base cycle count of all 256 opcodes. Shared by the
 * instruction engine, the disassembler and the tests.
 */
#ifndef VIZO_MOS6510OPS_H
#define VIZO_MOS6510OPS_H

#include <array>
#include <cstdint>

#include "types.h"

namespace mos6510 {

/* Addressing modes. */
enum class am : uint8_t {
    // No operand byte follows the opcode. BRK carries this mode too, so mode_length gives 1 for
    // it. As the first enumerator it has value 0, which is also what a value-initialised
    // opcode_info would hold.
    impl, /* implied (also the JAMs) */
    // The shift or rotate works on the accumulator and never touches memory, which is why these
    // opcodes are kind other with 2 cycles while the same mnemonics with a memory operand are rmw.
    acc,  /* accumulator */
    // The operand is the byte after the opcode, so no address is formed and no index can carry.
    imm,  /* #immediate */
    // One operand byte gives an address in page $00, which saves a fetch cycle against abs: LDA
    // takes 3 cycles here and 4 there.
    zp,
    // The sum of operand and X wraps inside page $00, for example $F0 with X = $20 gives $10, not
    // $0110. There is no carry into a high byte, so no entry with this mode has page_penalty set.
    zpx,
    // Same wrap as zpx but with Y. Only STX, SAX, LDX and LAX use it, the opcodes whose own
    // register is X.
    zpy,
    // Two operand bytes, low byte first. For JMP and JSR the address is the jump target itself,
    // not the place of a data operand.
    abs,
    // The index is added to a full 16-bit address, so the low byte can carry into the high byte.
    // Reads pay for that only when it happens; stores and rmw opcodes have the extra cycle in
    // their base count.
    absx,
    absy,
    // The two operand bytes point at the target address, so JMP needs 5 cycles here against 3 with
    // abs.
    ind,  /* (abs), JMP only */
    // X is added to the zero-page operand before the pointer is fetched, so the final address is
    // not indexed and the cycle count is fixed.
    indx, /* (zp,X) */
    // Y is added after the pointer has been fetched from page zero, so the carry rule applies to
    // the final address: reads take 5 cycles, or 6 when Y carries into the next page.
    indy, /* (zp),Y */
    // The operand is a signed distance from the address after the two-byte instruction. A branch
    // at $1000 with operand $FE (-2) goes to $1002 - 2 = $1000, that is, to itself.
    rel   /* branches */
};

/* Kind of instruction for the bus-timing rules. */
enum class ok : uint8_t {
    read,   /* reads its operand from memory (page-carry rule applies) */
    // Indexed stores cost the same with or without a carry, because the CPU must settle the
    // address before it may write: STA absx is a flat 5 cycles, while LDA absx is 4 plus a
    // possible 1.
    store,  /* ends with a store of a register value */
    // As with stores, the indexed forms have a fixed count, for example 7 for INC absx, and never
    // carry a page penalty.
    rmw,    /* read-modify-write of memory */
    // A taken branch costs one cycle more, and another if the target lies in a different page.
    // Neither is in the table: page_penalty is false for branches, since it speaks of index
    // carries only.
    branch,
    // Entries of this kind have a cycle count of 0, since the instruction never completes. Code
    // that adds up cycles must not rely on every opcode advancing the clock.
    jam,    /* halts the CPU */
    // Everything the rules above do not cover, not just register-only work. PHA, PHP, JSR and BRK
    // are here although they write to the stack, so write_cycles_tab has to pick them out by
    // opcode number.
    other
};

// One row of opcode_table. The row does not hold its own opcode, as the position in the array
// supplies it. The fields must agree with one another: page_penalty is true only for reads with
// absx, absy or indy, and the length is not stored but follows from mode through mode_length.
struct opcode_info {
    // Points to a string literal, so it lives as long as the program and needs no freeing. It does
    // not identify an opcode: LDA appears once for each addressing mode, and JAM and NOOP repeat
    // even with the same mode. The documented no-operation $EA is the only NOP; the undocumented
    // ones are spelled NOOP.
    const char *mnemonic;
    am mode;
    ok kind;
    uint8_t cycles;    /* base count; branches: not taken */
    // Example with LDA absx ($BD), base 4: address $10F0 with X = $05 gives $10F5 and takes 4
    // cycles, while X = $20 gives $1110, crosses into the next page and takes 5.
    bool page_penalty; /* one more cycle when the index carries */
};

// Indexed directly by the opcode byte, so the order of the rows is the data: the opcode in each
// trailing comment is not checked by the compiler, and swapping two rows silently swaps two
// instructions. Too many rows fail to compile, but a dropped row does not: the later ones shift
// down by one and the last becomes a zeroed entry with a null mnemonic, mode impl and kind read.
// Both tables further down are computed from this one, so a change of mode or kind here also
// alters the fetch and write-cycle data.
inline constexpr std::array<opcode_info, 256> opcode_table = {{
    {"BRK", am::impl, ok::other, 7, false}, /* $00 */
    {"ORA", am::indx, ok::read, 6, false}, /* $01 */
    {"JAM", am::impl, ok::jam, 0, false}, /* $02 */
    {"SLO", am::indx, ok::rmw, 8, false}, /* $03 */
    {"NOOP", am::zp, ok::other, 3, false}, /* $04 */
    {"ORA", am::zp, ok::read, 3, false}, /* $05 */
    {"ASL", am::zp, ok::rmw, 5, false}, /* $06 */
    {"SLO", am::zp, ok::rmw, 5, false}, /* $07 */
    {"PHP", am::impl, ok::other, 3, false}, /* $08 */
    {"ORA", am::imm, ok::read, 2, false}, /* $09 */
    {"ASL", am::acc, ok::other, 2, false}, /* $0A */
    {"ANC", am::imm, ok::other, 2, false}, /* $0B */
    {"NOOP", am::abs, ok::read, 4, false}, /* $0C */
    {"ORA", am::abs, ok::read, 4, false}, /* $0D */
    {"ASL", am::abs, ok::rmw, 6, false}, /* $0E */
    {"SLO", am::abs, ok::rmw, 6, false}, /* $0F */
    {"BPL", am::rel, ok::branch, 2, false}, /* $10 */
    {"ORA", am::indy, ok::read, 5, true}, /* $11 */
    {"JAM", am::impl, ok::jam, 0, false}, /* $12 */
    {"SLO", am::indy, ok::rmw, 8, false}, /* $13 */
    {"NOOP", am::zpx, ok::other, 4, false}, /* $14 */
    {"ORA", am::zpx, ok::read, 4, false}, /* $15 */
    {"ASL", am::zpx, ok::rmw, 6, false}, /* $16 */
    {"SLO", am::zpx, ok::rmw, 6, false}, /* $17 */
    {"CLC", am::impl, ok::other, 2, false}, /* $18 */
    {"ORA", am::absy, ok::read, 4, true}, /* $19 */
    {"NOOP", am::impl, ok::other, 2, false}, /* $1A */
    {"SLO", am::absy, ok::rmw, 7, false}, /* $1B */
    {"NOOP", am::absx, ok::read, 4, true}, /* $1C */
    {"ORA", am::absx, ok::read, 4, true}, /* $1D */
    {"ASL", am::absx, ok::rmw, 7, false}, /* $1E */
    {"SLO", am::absx, ok::rmw, 7, false}, /* $1F */
    {"JSR", am::abs, ok::other, 6, false}, /* $20 */
    {"AND", am::indx, ok::read, 6, false}, /* $21 */
    {"JAM", am::impl, ok::jam, 0, false}, /* $22 */
    {"RLA", am::indx, ok::rmw, 8, false}, /* $23 */
    {"BIT", am::zp, ok::read, 3, false}, /* $24 */
    {"AND", am::zp, ok::read, 3, false}, /* $25 */
    {"ROL", am::zp, ok::rmw, 5, false}, /* $26 */
    {"RLA", am::zp, ok::rmw, 5, false}, /* $27 */
    {"PLP", am::impl, ok::other, 4, false}, /* $28 */
    {"AND", am::imm, ok::read, 2, false}, /* $29 */
    {"ROL", am::acc, ok::other, 2, false}, /* $2A */
    {"ANC", am::imm, ok::other, 2, false}, /* $2B */
    {"BIT", am::abs, ok::read, 4, false}, /* $2C */
    {"AND", am::abs, ok::read, 4, false}, /* $2D */
    {"ROL", am::abs, ok::rmw, 6, false}, /* $2E */
    {"RLA", am::abs, ok::rmw, 6, false}, /* $2F */
    {"BMI", am::rel, ok::branch, 2, false}, /* $30 */
    {"AND", am::indy, ok::read, 5, true}, /* $31 */
    {"JAM", am::impl, ok::jam, 0, false}, /* $32 */
    {"RLA", am::indy, ok::rmw, 8, false}, /* $33 */
    {"NOOP", am::zpx, ok::other, 4, false}, /* $34 */
    {"AND", am::zpx, ok::read, 4, false}, /* $35 */
    {"ROL", am::zpx, ok::rmw, 6, false}, /* $36 */
    {"RLA", am::zpx, ok::rmw, 6, false}, /* $37 */
    {"SEC", am::impl, ok::other, 2, false}, /* $38 */
    {"AND", am::absy, ok::read, 4, true}, /* $39 */
    {"NOOP", am::impl, ok::other, 2, false}, /* $3A */
    {"RLA", am::absy, ok::rmw, 7, false}, /* $3B */
    {"NOOP", am::absx, ok::read, 4, true}, /* $3C */
    {"AND", am::absx, ok::read, 4, true}, /* $3D */
    {"ROL", am::absx, ok::rmw, 7, false}, /* $3E */
    {"RLA", am::absx, ok::rmw, 7, false}, /* $3F */
    {"RTI", am::impl, ok::other, 6, false}, /* $40 */
    {"EOR", am::indx, ok::read, 6, false}, /* $41 */
    {"JAM", am::impl, ok::jam, 0, false}, /* $42 */
    {"SRE", am::indx, ok::rmw, 8, false}, /* $43 */
    {"NOOP", am::zp, ok::other, 3, false}, /* $44 */
    {"EOR", am::zp, ok::read, 3, false}, /* $45 */
    {"LSR", am::zp, ok::rmw, 5, false}, /* $46 */
    {"SRE", am::zp, ok::rmw, 5, false}, /* $47 */
    {"PHA", am::impl, ok::other, 3, false}, /* $48 */
    {"EOR", am::imm, ok::read, 2, false}, /* $49 */
    {"LSR", am::acc, ok::other, 2, false}, /* $4A */
    {"ASR", am::imm, ok::other, 2, false}, /* $4B */
    {"JMP", am::abs, ok::other, 3, false}, /* $4C */
    {"EOR", am::abs, ok::read, 4, false}, /* $4D */
    {"LSR", am::abs, ok::rmw, 6, false}, /* $4E */
    {"SRE", am::abs, ok::rmw, 6, false}, /* $4F */
    {"BVC", am::rel, ok::branch, 2, false}, /* $50 */
    {"EOR", am::indy, ok::read, 5, true}, /* $51 */
    {"JAM", am::impl, ok::jam, 0, false}, /* $52 */
    {"SRE", am::indy, ok::rmw, 8, false}, /* $53 */
    {"NOOP", am::zpx, ok::other, 4, false}, /* $54 */
    {"EOR", am::zpx, ok::read, 4, false}, /* $55 */
    {"LSR", am::zpx, ok::rmw, 6, false}, /* $56 */
    {"SRE", am::zpx, ok::rmw, 6, false}, /* $57 */
    {"CLI", am::impl, ok::other, 2, false}, /* $58 */
    {"EOR", am::absy, ok::read, 4, true}, /* $59 */
    {"NOOP", am::impl, ok::other, 2, false}, /* $5A */
    {"SRE", am::absy, ok::rmw, 7, false}, /* $5B */
    {"NOOP", am::absx, ok::read, 4, true}, /* $5C */
    {"EOR", am::absx, ok::read, 4, true}, /* $5D */
    {"LSR", am::absx, ok::rmw, 7, false}, /* $5E */
    {"SRE", am::absx, ok::rmw, 7, false}, /* $5F */
    {"RTS", am::impl, ok::other, 6, false}, /* $60 */
    {"ADC", am::indx, ok::read, 6, false}, /* $61 */
    {"JAM", am::impl, ok::jam, 0, false}, /* $62 */
    {"RRA", am::indx, ok::rmw, 8, false}, /* $63 */
    {"NOOP", am::zp, ok::other, 3, false}, /* $64 */
    {"ADC", am::zp, ok::read, 3, false}, /* $65 */
    {"ROR", am::zp, ok::rmw, 5, false}, /* $66 */
    {"RRA", am::zp, ok::rmw, 5, false}, /* $67 */
    {"PLA", am::impl, ok::other, 4, false}, /* $68 */
    {"ADC", am::imm, ok::read, 2, false}, /* $69 */
    {"ROR", am::acc, ok::other, 2, false}, /* $6A */
    {"ARR", am::imm, ok::other, 2, false}, /* $6B */
    {"JMP", am::ind, ok::other, 5, false}, /* $6C */
    {"ADC", am::abs, ok::read, 4, false}, /* $6D */
    {"ROR", am::abs, ok::rmw, 6, false}, /* $6E */
    {"RRA", am::abs, ok::rmw, 6, false}, /* $6F */
    {"BVS", am::rel, ok::branch, 2, false}, /* $70 */
    {"ADC", am::indy, ok::read, 5, true}, /* $71 */
    {"JAM", am::impl, ok::jam, 0, false}, /* $72 */
    {"RRA", am::indy, ok::rmw, 8, false}, /* $73 */
    {"NOOP", am::zpx, ok::other, 4, false}, /* $74 */
    {"ADC", am::zpx, ok::read, 4, false}, /* $75 */
    {"ROR", am::zpx, ok::rmw, 6, false}, /* $76 */
    {"RRA", am::zpx, ok::rmw, 6, false}, /* $77 */
    {"SEI", am::impl, ok::other, 2, false}, /* $78 */
    {"ADC", am::absy, ok::read, 4, true}, /* $79 */
    {"NOOP", am::impl, ok::other, 2, false}, /* $7A */
    {"RRA", am::absy, ok::rmw, 7, false}, /* $7B */
    {"NOOP", am::absx, ok::read, 4, true}, /* $7C */
    {"ADC", am::absx, ok::read, 4, true}, /* $7D */
    {"ROR", am::absx, ok::rmw, 7, false}, /* $7E */
    {"RRA", am::absx, ok::rmw, 7, false}, /* $7F */
    {"NOOP", am::imm, ok::other, 2, false}, /* $80 */
    {"STA", am::indx, ok::store, 6, false}, /* $81 */
    {"NOOP", am::imm, ok::other, 2, false}, /* $82 */
    {"SAX", am::indx, ok::store, 6, false}, /* $83 */
    {"STY", am::zp, ok::store, 3, false}, /* $84 */
    {"STA", am::zp, ok::store, 3, false}, /* $85 */
    {"STX", am::zp, ok::store, 3, false}, /* $86 */
    {"SAX", am::zp, ok::store, 3, false}, /* $87 */
    {"DEY", am::impl, ok::other, 2, false}, /* $88 */
    {"NOOP", am::imm, ok::other, 2, false}, /* $89 */
    {"TXA", am::impl, ok::other, 2, false}, /* $8A */
    {"ANE", am::imm, ok::other, 2, false}, /* $8B */
    {"STY", am::abs, ok::store, 4, false}, /* $8C */
    {"STA", am::abs, ok::store, 4, false}, /* $8D */
    {"STX", am::abs, ok::store, 4, false}, /* $8E */
    {"SAX", am::abs, ok::store, 4, false}, /* $8F */
    {"BCC", am::rel, ok::branch, 2, false}, /* $90 */
    {"STA", am::indy, ok::store, 6, false}, /* $91 */
    {"JAM", am::impl, ok::jam, 0, false}, /* $92 */
    {"SHA", am::indy, ok::store, 6, false}, /* $93 */
    {"STY", am::zpx, ok::store, 4, false}, /* $94 */
    {"STA", am::zpx, ok::store, 4, false}, /* $95 */
    {"STX", am::zpy, ok::store, 4, false}, /* $96 */
    {"SAX", am::zpy, ok::store, 4, false}, /* $97 */
    {"TYA", am::impl, ok::other, 2, false}, /* $98 */
    {"STA", am::absy, ok::store, 5, false}, /* $99 */
    {"TXS", am::impl, ok::other, 2, false}, /* $9A */
    {"SHS", am::absy, ok::store, 5, false}, /* $9B */
    {"SHY", am::absx, ok::store, 5, false}, /* $9C */
    {"STA", am::absx, ok::store, 5, false}, /* $9D */
    {"SHX", am::absy, ok::store, 5, false}, /* $9E */
    {"SHA", am::absy, ok::store, 5, false}, /* $9F */
    {"LDY", am::imm, ok::read, 2, false}, /* $A0 */
    {"LDA", am::indx, ok::read, 6, false}, /* $A1 */
    {"LDX", am::imm, ok::read, 2, false}, /* $A2 */
    {"LAX", am::indx, ok::read, 6, false}, /* $A3 */
    {"LDY", am::zp, ok::read, 3, false}, /* $A4 */
    {"LDA", am::zp, ok::read, 3, false}, /* $A5 */
    {"LDX", am::zp, ok::read, 3, false}, /* $A6 */
    {"LAX", am::zp, ok::read, 3, false}, /* $A7 */
    {"TAY", am::impl, ok::other, 2, false}, /* $A8 */
    {"LDA", am::imm, ok::read, 2, false}, /* $A9 */
    {"TAX", am::impl, ok::other, 2, false}, /* $AA */
    {"LXA", am::imm, ok::other, 2, false}, /* $AB */
    {"LDY", am::abs, ok::read, 4, false}, /* $AC */
    {"LDA", am::abs, ok::read, 4, false}, /* $AD */
    {"LDX", am::abs, ok::read, 4, false}, /* $AE */
    {"LAX", am::abs, ok::read, 4, false}, /* $AF */
    {"BCS", am::rel, ok::branch, 2, false}, /* $B0 */
    {"LDA", am::indy, ok::read, 5, true}, /* $B1 */
    {"JAM", am::impl, ok::jam, 0, false}, /* $B2 */
    {"LAX", am::indy, ok::read, 5, true}, /* $B3 */
    {"LDY", am::zpx, ok::read, 4, false}, /* $B4 */
    {"LDA", am::zpx, ok::read, 4, false}, /* $B5 */
    {"LDX", am::zpy, ok::read, 4, false}, /* $B6 */
    {"LAX", am::zpy, ok::read, 4, false}, /* $B7 */
    {"CLV", am::impl, ok::other, 2, false}, /* $B8 */
    {"LDA", am::absy, ok::read, 4, true}, /* $B9 */
    {"TSX", am::impl, ok::other, 2, false}, /* $BA */
    {"LAS", am::absy, ok::read, 4, true}, /* $BB */
    {"LDY", am::absx, ok::read, 4, true}, /* $BC */
    {"LDA", am::absx, ok::read, 4, true}, /* $BD */
    {"LDX", am::absy, ok::read, 4, true}, /* $BE */
    {"LAX", am::absy, ok::read, 4, true}, /* $BF */
    {"CPY", am::imm, ok::read, 2, false}, /* $C0 */
    {"CMP", am::indx, ok::read, 6, false}, /* $C1 */
    {"NOOP", am::imm, ok::other, 2, false}, /* $C2 */
    {"DCP", am::indx, ok::rmw, 8, false}, /* $C3 */
    {"CPY", am::zp, ok::read, 3, false}, /* $C4 */
    {"CMP", am::zp, ok::read, 3, false}, /* $C5 */
    {"DEC", am::zp, ok::rmw, 5, false}, /* $C6 */
    {"DCP", am::zp, ok::rmw, 5, false}, /* $C7 */
    {"INY", am::impl, ok::other, 2, false}, /* $C8 */
    {"CMP", am::imm, ok::read, 2, false}, /* $C9 */
    {"DEX", am::impl, ok::other, 2, false}, /* $CA */
    {"SBX", am::imm, ok::other, 2, false}, /* $CB */
    {"CPY", am::abs, ok::read, 4, false}, /* $CC */
    {"CMP", am::abs, ok::read, 4, false}, /* $CD */
    {"DEC", am::abs, ok::rmw, 6, false}, /* $CE */
    {"DCP", am::abs, ok::rmw, 6, false}, /* $CF */
    {"BNE", am::rel, ok::branch, 2, false}, /* $D0 */
    {"CMP", am::indy, ok::read, 5, true}, /* $D1 */
    {"JAM", am::impl, ok::jam, 0, false}, /* $D2 */
    {"DCP", am::indy, ok::rmw, 8, false}, /* $D3 */
    {"NOOP", am::zpx, ok::other, 4, false}, /* $D4 */
    {"CMP", am::zpx, ok::read, 4, false}, /* $D5 */
    {"DEC", am::zpx, ok::rmw, 6, false}, /* $D6 */
    {"DCP", am::zpx, ok::rmw, 6, false}, /* $D7 */
    {"CLD", am::impl, ok::other, 2, false}, /* $D8 */
    {"CMP", am::absy, ok::read, 4, true}, /* $D9 */
    {"NOOP", am::impl, ok::other, 2, false}, /* $DA */
    {"DCP", am::absy, ok::rmw, 7, false}, /* $DB */
    {"NOOP", am::absx, ok::read, 4, true}, /* $DC */
    {"CMP", am::absx, ok::read, 4, true}, /* $DD */
    {"DEC", am::absx, ok::rmw, 7, false}, /* $DE */
    {"DCP", am::absx, ok::rmw, 7, false}, /* $DF */
    {"CPX", am::imm, ok::read, 2, false}, /* $E0 */
    {"SBC", am::indx, ok::read, 6, false}, /* $E1 */
    {"NOOP", am::imm, ok::other, 2, false}, /* $E2 */
    {"ISB", am::indx, ok::rmw, 8, false}, /* $E3 */
    {"CPX", am::zp, ok::read, 3, false}, /* $E4 */
    {"SBC", am::zp, ok::read, 3, false}, /* $E5 */
    {"INC", am::zp, ok::rmw, 5, false}, /* $E6 */
    {"ISB", am::zp, ok::rmw, 5, false}, /* $E7 */
    {"INX", am::impl, ok::other, 2, false}, /* $E8 */
    {"SBC", am::imm, ok::read, 2, false}, /* $E9 */
    {"NOP", am::impl, ok::other, 2, false}, /* $EA */
    {"USBC", am::imm, ok::read, 2, false}, /* $EB */
    {"CPX", am::abs, ok::read, 4, false}, /* $EC */
    {"SBC", am::abs, ok::read, 4, false}, /* $ED */
    {"INC", am::abs, ok::rmw, 6, false}, /* $EE */
    {"ISB", am::abs, ok::rmw, 6, false}, /* $EF */
    {"BEQ", am::rel, ok::branch, 2, false}, /* $F0 */
    {"SBC", am::indy, ok::read, 5, true}, /* $F1 */
    {"JAM", am::impl, ok::jam, 0, false}, /* $F2 */
    {"ISB", am::indy, ok::rmw, 8, false}, /* $F3 */
    {"NOOP", am::zpx, ok::other, 4, false}, /* $F4 */
    {"SBC", am::zpx, ok::read, 4, false}, /* $F5 */
    {"INC", am::zpx, ok::rmw, 6, false}, /* $F6 */
    {"ISB", am::zpx, ok::rmw, 6, false}, /* $F7 */
    {"SED", am::impl, ok::other, 2, false}, /* $F8 */
    {"SBC", am::absy, ok::read, 4, true}, /* $F9 */
    {"NOOP", am::impl, ok::other, 2, false}, /* $FA */
    {"ISB", am::absy, ok::rmw, 7, false}, /* $FB */
    {"NOOP", am::absx, ok::read, 4, true}, /* $FC */
    {"SBC", am::absx, ok::read, 4, true}, /* $FD */
    {"INC", am::absx, ok::rmw, 7, false}, /* $FE */
    {"ISB", am::absx, ok::rmw, 7, false}, /* $FF */
}};

/* Bytes an instruction occupies, by addressing mode. */
constexpr unsigned int mode_length(am mode)
{
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // here when a mode is added. The result counts the opcode byte plus its operand bytes.
    switch (mode) {
        case am::impl:
        case am::acc:
            return 1;
        case am::imm:
        case am::zp:
        case am::zpx:
        case am::zpy:
        case am::indx:
        case am::indy:
        case am::rel:
            // One operand byte: a value, a zero-page address, a zero-page pointer or a branch
            // distance.
            return 2;
        case am::abs:
        case am::absx:
        case am::absy:
        case am::ind:
            // JSR is included, since its mode is abs, even though fetch_tab leaves it out. The two
            // answer different questions: how long the instruction is, and how much of it the
            // initial fetch reads.
            return 3;
    }
    // Reached only if a value outside the enumerators is cast to am. It also gives every path a
    // return value.
    return 1;
}

/* 1 where the fetch reads two operand bytes; JSR reads its high byte late. */
inline constexpr std::array<uint8_t, 256> fetch_tab = [] {
    // The lambda runs at compile time, so the table is a constant that cannot drift from
    // opcode_table and needs no set-up call before use.
    std::array<uint8_t, 256> t{};
    // The counter must be wider than 8 bits: a uint8_t would wrap from 255 to 0 and the loop would
    // never end.
    for (unsigned int op = 0; op < 256; op++) {
        am m = opcode_table[op].mode;
        // These four modes are the ones with a length of 3. JSR ($20) is taken out because the CPU
        // pushes the return address before it reads the high byte of the target; reading that byte
        // early would miss a change made by the push when the code itself lies in the stack page.
        // So $4C (JMP abs) gives 1, $20 gives 0, and $A5 (LDA zp) gives 0.
        t[op] = (op != 0x20 && (m == am::abs || m == am::absx || m == am::absy || m == am::ind)) ? 1 : 0;
    }
    return t;
}();

/* Write cycles at the end of each opcode. */
inline constexpr std::array<CLOCK, 256> write_cycles_tab = [] {
    // The braces zero every element, and opcodes that match no branch below keep that 0: reads,
    // branches, JAMs and register-only instructions write nothing.
    std::array<CLOCK, 256> t{};
    for (unsigned int op = 0; op < 256; op++) {
        const opcode_info &o = opcode_table[op];
        // PHA ($48) and PHP ($08) push one byte, the same bus activity as a store, but their kind
        // is other, so they are named by number. The branches of this chain exclude one another,
        // as none of the numbered opcodes is a store or rmw.
        if (o.kind == ok::store || op == 0x48 || op == 0x08) {
            t[op] = 1;
        } else if (o.kind == ok::rmw || op == 0x20) {
            // An NMOS read-modify-write puts the unchanged value back before it writes the result:
            // INC on a byte holding $41 writes $41, then $42. Hardware registers see both writes.
            // JSR ($20) also has two, the high and then the low byte of the return address.
            t[op] = 2;
        } else if (op == 0x00) {
            // BRK pushes the high byte and low byte of the program counter and then the status
            // register.
            t[op] = 3;
        }
    }
    return t;
}();

} // namespace mos6510

#endif
