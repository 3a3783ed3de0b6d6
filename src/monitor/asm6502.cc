/*
 * asm6502.cc - the 6502 family for the monitor: opcode table, one-line
 * assembler, disassembler, register access and the JSR backtrace.
 */
#include <cstring>
#include <strings.h>

#include "lib.h"
#include "log.h"
#include "monitor/mon_internal.h"

namespace {

// Gives the monitor its view of a 6502: it assembles and disassembles single instructions, reads
// and writes registers, and lists likely JSR callers from the stack. Everything about instructions
// rests on this table, whose position is the opcode byte, so an entry must never be moved.
// asm6502_init hands the local functions to the monitor as a set of pointers, through which
// mon_backtrace also reads the stack pointer. Assembling and disassembling share the monitor's
// current addresses: asm_mode_addr says where the next instruction goes, and dot_addr remembers
// for each memory space where listing goes on.
const asm_opcode_info_t opcode_list[256] = {
    { "BRK", ASM_ADDR_MODE_IMPLIED }, { "ORA", ASM_ADDR_MODE_INDIRECT_X },
    { "JAM", ASM_ADDR_MODE_IMPLIED }, { "SLO", ASM_ADDR_MODE_INDIRECT_X },
    { "NOOP", ASM_ADDR_MODE_ZERO_PAGE }, { "ORA", ASM_ADDR_MODE_ZERO_PAGE },
    { "ASL", ASM_ADDR_MODE_ZERO_PAGE }, { "SLO", ASM_ADDR_MODE_ZERO_PAGE },
    { "PHP", ASM_ADDR_MODE_IMPLIED }, { "ORA", ASM_ADDR_MODE_IMMEDIATE },
    { "ASL", ASM_ADDR_MODE_ACCUMULATOR }, { "ANC", ASM_ADDR_MODE_IMMEDIATE },
    { "NOOP", ASM_ADDR_MODE_ABSOLUTE }, { "ORA", ASM_ADDR_MODE_ABSOLUTE },
    { "ASL", ASM_ADDR_MODE_ABSOLUTE }, { "SLO", ASM_ADDR_MODE_ABSOLUTE },
    { "BPL", ASM_ADDR_MODE_RELATIVE }, { "ORA", ASM_ADDR_MODE_INDIRECT_Y },
    { "JAM", ASM_ADDR_MODE_IMPLIED }, { "SLO", ASM_ADDR_MODE_INDIRECT_Y },
    { "NOOP", ASM_ADDR_MODE_ZERO_PAGE_X }, { "ORA", ASM_ADDR_MODE_ZERO_PAGE_X },
    { "ASL", ASM_ADDR_MODE_ZERO_PAGE_X }, { "SLO", ASM_ADDR_MODE_ZERO_PAGE_X },
    { "CLC", ASM_ADDR_MODE_IMPLIED }, { "ORA", ASM_ADDR_MODE_ABSOLUTE_Y },
    { "NOOP", ASM_ADDR_MODE_IMPLIED }, { "SLO", ASM_ADDR_MODE_ABSOLUTE_Y },
    { "NOOP", ASM_ADDR_MODE_ABSOLUTE_X }, { "ORA", ASM_ADDR_MODE_ABSOLUTE_X },
    { "ASL", ASM_ADDR_MODE_ABSOLUTE_X }, { "SLO", ASM_ADDR_MODE_ABSOLUTE_X },
    { "JSR", ASM_ADDR_MODE_ABSOLUTE }, { "AND", ASM_ADDR_MODE_INDIRECT_X },
    { "JAM", ASM_ADDR_MODE_IMPLIED }, { "RLA", ASM_ADDR_MODE_INDIRECT_X },
    { "BIT", ASM_ADDR_MODE_ZERO_PAGE }, { "AND", ASM_ADDR_MODE_ZERO_PAGE },
    { "ROL", ASM_ADDR_MODE_ZERO_PAGE }, { "RLA", ASM_ADDR_MODE_ZERO_PAGE },
    { "PLP", ASM_ADDR_MODE_IMPLIED }, { "AND", ASM_ADDR_MODE_IMMEDIATE },
    { "ROL", ASM_ADDR_MODE_ACCUMULATOR }, { "ANC", ASM_ADDR_MODE_IMMEDIATE },
    { "BIT", ASM_ADDR_MODE_ABSOLUTE }, { "AND", ASM_ADDR_MODE_ABSOLUTE },
    { "ROL", ASM_ADDR_MODE_ABSOLUTE }, { "RLA", ASM_ADDR_MODE_ABSOLUTE },
    { "BMI", ASM_ADDR_MODE_RELATIVE }, { "AND", ASM_ADDR_MODE_INDIRECT_Y },
    { "JAM", ASM_ADDR_MODE_IMPLIED }, { "RLA", ASM_ADDR_MODE_INDIRECT_Y },
    { "NOOP", ASM_ADDR_MODE_ZERO_PAGE_X }, { "AND", ASM_ADDR_MODE_ZERO_PAGE_X },
    { "ROL", ASM_ADDR_MODE_ZERO_PAGE_X }, { "RLA", ASM_ADDR_MODE_ZERO_PAGE_X },
    { "SEC", ASM_ADDR_MODE_IMPLIED }, { "AND", ASM_ADDR_MODE_ABSOLUTE_Y },
    { "NOOP", ASM_ADDR_MODE_IMPLIED }, { "RLA", ASM_ADDR_MODE_ABSOLUTE_Y },
    { "NOOP", ASM_ADDR_MODE_ABSOLUTE_X }, { "AND", ASM_ADDR_MODE_ABSOLUTE_X },
    { "ROL", ASM_ADDR_MODE_ABSOLUTE_X }, { "RLA", ASM_ADDR_MODE_ABSOLUTE_X },
    { "RTI", ASM_ADDR_MODE_IMPLIED }, { "EOR", ASM_ADDR_MODE_INDIRECT_X },
    { "JAM", ASM_ADDR_MODE_IMPLIED }, { "SRE", ASM_ADDR_MODE_INDIRECT_X },
    { "NOOP", ASM_ADDR_MODE_ZERO_PAGE }, { "EOR", ASM_ADDR_MODE_ZERO_PAGE },
    { "LSR", ASM_ADDR_MODE_ZERO_PAGE }, { "SRE", ASM_ADDR_MODE_ZERO_PAGE },
    { "PHA", ASM_ADDR_MODE_IMPLIED }, { "EOR", ASM_ADDR_MODE_IMMEDIATE },
    { "LSR", ASM_ADDR_MODE_ACCUMULATOR }, { "ASR", ASM_ADDR_MODE_IMMEDIATE },
    { "JMP", ASM_ADDR_MODE_ABSOLUTE }, { "EOR", ASM_ADDR_MODE_ABSOLUTE },
    { "LSR", ASM_ADDR_MODE_ABSOLUTE }, { "SRE", ASM_ADDR_MODE_ABSOLUTE },
    { "BVC", ASM_ADDR_MODE_RELATIVE }, { "EOR", ASM_ADDR_MODE_INDIRECT_Y },
    { "JAM", ASM_ADDR_MODE_IMPLIED }, { "SRE", ASM_ADDR_MODE_INDIRECT_Y },
    { "NOOP", ASM_ADDR_MODE_ZERO_PAGE_X }, { "EOR", ASM_ADDR_MODE_ZERO_PAGE_X },
    { "LSR", ASM_ADDR_MODE_ZERO_PAGE_X }, { "SRE", ASM_ADDR_MODE_ZERO_PAGE_X },
    { "CLI", ASM_ADDR_MODE_IMPLIED }, { "EOR", ASM_ADDR_MODE_ABSOLUTE_Y },
    { "NOOP", ASM_ADDR_MODE_IMPLIED }, { "SRE", ASM_ADDR_MODE_ABSOLUTE_Y },
    { "NOOP", ASM_ADDR_MODE_ABSOLUTE_X }, { "EOR", ASM_ADDR_MODE_ABSOLUTE_X },
    { "LSR", ASM_ADDR_MODE_ABSOLUTE_X }, { "SRE", ASM_ADDR_MODE_ABSOLUTE_X },
    { "RTS", ASM_ADDR_MODE_IMPLIED }, { "ADC", ASM_ADDR_MODE_INDIRECT_X },
    { "JAM", ASM_ADDR_MODE_IMPLIED }, { "RRA", ASM_ADDR_MODE_INDIRECT_X },
    { "NOOP", ASM_ADDR_MODE_ZERO_PAGE }, { "ADC", ASM_ADDR_MODE_ZERO_PAGE },
    { "ROR", ASM_ADDR_MODE_ZERO_PAGE }, { "RRA", ASM_ADDR_MODE_ZERO_PAGE },
    { "PLA", ASM_ADDR_MODE_IMPLIED }, { "ADC", ASM_ADDR_MODE_IMMEDIATE },
    { "ROR", ASM_ADDR_MODE_ACCUMULATOR }, { "ARR", ASM_ADDR_MODE_IMMEDIATE },
    { "JMP", ASM_ADDR_MODE_ABS_INDIRECT }, { "ADC", ASM_ADDR_MODE_ABSOLUTE },
    { "ROR", ASM_ADDR_MODE_ABSOLUTE }, { "RRA", ASM_ADDR_MODE_ABSOLUTE },
    { "BVS", ASM_ADDR_MODE_RELATIVE }, { "ADC", ASM_ADDR_MODE_INDIRECT_Y },
    { "JAM", ASM_ADDR_MODE_IMPLIED }, { "RRA", ASM_ADDR_MODE_INDIRECT_Y },
    { "NOOP", ASM_ADDR_MODE_ZERO_PAGE_X }, { "ADC", ASM_ADDR_MODE_ZERO_PAGE_X },
    { "ROR", ASM_ADDR_MODE_ZERO_PAGE_X }, { "RRA", ASM_ADDR_MODE_ZERO_PAGE_X },
    { "SEI", ASM_ADDR_MODE_IMPLIED }, { "ADC", ASM_ADDR_MODE_ABSOLUTE_Y },
    { "NOOP", ASM_ADDR_MODE_IMPLIED }, { "RRA", ASM_ADDR_MODE_ABSOLUTE_Y },
    { "NOOP", ASM_ADDR_MODE_ABSOLUTE_X }, { "ADC", ASM_ADDR_MODE_ABSOLUTE_X },
    { "ROR", ASM_ADDR_MODE_ABSOLUTE_X }, { "RRA", ASM_ADDR_MODE_ABSOLUTE_X },
    { "NOOP", ASM_ADDR_MODE_IMMEDIATE }, { "STA", ASM_ADDR_MODE_INDIRECT_X },
    { "NOOP", ASM_ADDR_MODE_IMMEDIATE }, { "SAX", ASM_ADDR_MODE_INDIRECT_X },
    { "STY", ASM_ADDR_MODE_ZERO_PAGE }, { "STA", ASM_ADDR_MODE_ZERO_PAGE },
    { "STX", ASM_ADDR_MODE_ZERO_PAGE }, { "SAX", ASM_ADDR_MODE_ZERO_PAGE },
    { "DEY", ASM_ADDR_MODE_IMPLIED }, { "NOOP", ASM_ADDR_MODE_IMMEDIATE },
    { "TXA", ASM_ADDR_MODE_IMPLIED }, { "ANE", ASM_ADDR_MODE_IMMEDIATE },
    { "STY", ASM_ADDR_MODE_ABSOLUTE }, { "STA", ASM_ADDR_MODE_ABSOLUTE },
    { "STX", ASM_ADDR_MODE_ABSOLUTE }, { "SAX", ASM_ADDR_MODE_ABSOLUTE },
    { "BCC", ASM_ADDR_MODE_RELATIVE }, { "STA", ASM_ADDR_MODE_INDIRECT_Y },
    { "JAM", ASM_ADDR_MODE_IMPLIED }, { "SHA", ASM_ADDR_MODE_INDIRECT_Y },
    { "STY", ASM_ADDR_MODE_ZERO_PAGE_X }, { "STA", ASM_ADDR_MODE_ZERO_PAGE_X },
    { "STX", ASM_ADDR_MODE_ZERO_PAGE_Y }, { "SAX", ASM_ADDR_MODE_ZERO_PAGE_Y },
    { "TYA", ASM_ADDR_MODE_IMPLIED }, { "STA", ASM_ADDR_MODE_ABSOLUTE_Y },
    { "TXS", ASM_ADDR_MODE_IMPLIED }, { "SHS", ASM_ADDR_MODE_ABSOLUTE_Y },
    { "SHY", ASM_ADDR_MODE_ABSOLUTE_X }, { "STA", ASM_ADDR_MODE_ABSOLUTE_X },
    { "SHX", ASM_ADDR_MODE_ABSOLUTE_Y }, { "SHA", ASM_ADDR_MODE_ABSOLUTE_Y },
    { "LDY", ASM_ADDR_MODE_IMMEDIATE }, { "LDA", ASM_ADDR_MODE_INDIRECT_X },
    { "LDX", ASM_ADDR_MODE_IMMEDIATE }, { "LAX", ASM_ADDR_MODE_INDIRECT_X },
    { "LDY", ASM_ADDR_MODE_ZERO_PAGE }, { "LDA", ASM_ADDR_MODE_ZERO_PAGE },
    { "LDX", ASM_ADDR_MODE_ZERO_PAGE }, { "LAX", ASM_ADDR_MODE_ZERO_PAGE },
    { "TAY", ASM_ADDR_MODE_IMPLIED }, { "LDA", ASM_ADDR_MODE_IMMEDIATE },
    { "TAX", ASM_ADDR_MODE_IMPLIED }, { "LXA", ASM_ADDR_MODE_IMMEDIATE },
    { "LDY", ASM_ADDR_MODE_ABSOLUTE }, { "LDA", ASM_ADDR_MODE_ABSOLUTE },
    { "LDX", ASM_ADDR_MODE_ABSOLUTE }, { "LAX", ASM_ADDR_MODE_ABSOLUTE },
    { "BCS", ASM_ADDR_MODE_RELATIVE }, { "LDA", ASM_ADDR_MODE_INDIRECT_Y },
    { "JAM", ASM_ADDR_MODE_IMPLIED }, { "LAX", ASM_ADDR_MODE_INDIRECT_Y },
    { "LDY", ASM_ADDR_MODE_ZERO_PAGE_X }, { "LDA", ASM_ADDR_MODE_ZERO_PAGE_X },
    { "LDX", ASM_ADDR_MODE_ZERO_PAGE_Y }, { "LAX", ASM_ADDR_MODE_ZERO_PAGE_Y },
    { "CLV", ASM_ADDR_MODE_IMPLIED }, { "LDA", ASM_ADDR_MODE_ABSOLUTE_Y },
    { "TSX", ASM_ADDR_MODE_IMPLIED }, { "LAS", ASM_ADDR_MODE_ABSOLUTE_Y },
    { "LDY", ASM_ADDR_MODE_ABSOLUTE_X }, { "LDA", ASM_ADDR_MODE_ABSOLUTE_X },
    { "LDX", ASM_ADDR_MODE_ABSOLUTE_Y }, { "LAX", ASM_ADDR_MODE_ABSOLUTE_Y },
    { "CPY", ASM_ADDR_MODE_IMMEDIATE }, { "CMP", ASM_ADDR_MODE_INDIRECT_X },
    { "NOOP", ASM_ADDR_MODE_IMMEDIATE }, { "DCP", ASM_ADDR_MODE_INDIRECT_X },
    { "CPY", ASM_ADDR_MODE_ZERO_PAGE }, { "CMP", ASM_ADDR_MODE_ZERO_PAGE },
    { "DEC", ASM_ADDR_MODE_ZERO_PAGE }, { "DCP", ASM_ADDR_MODE_ZERO_PAGE },
    { "INY", ASM_ADDR_MODE_IMPLIED }, { "CMP", ASM_ADDR_MODE_IMMEDIATE },
    { "DEX", ASM_ADDR_MODE_IMPLIED }, { "SBX", ASM_ADDR_MODE_IMMEDIATE },
    { "CPY", ASM_ADDR_MODE_ABSOLUTE }, { "CMP", ASM_ADDR_MODE_ABSOLUTE },
    { "DEC", ASM_ADDR_MODE_ABSOLUTE }, { "DCP", ASM_ADDR_MODE_ABSOLUTE },
    { "BNE", ASM_ADDR_MODE_RELATIVE }, { "CMP", ASM_ADDR_MODE_INDIRECT_Y },
    { "JAM", ASM_ADDR_MODE_IMPLIED }, { "DCP", ASM_ADDR_MODE_INDIRECT_Y },
    { "NOOP", ASM_ADDR_MODE_ZERO_PAGE_X }, { "CMP", ASM_ADDR_MODE_ZERO_PAGE_X },
    { "DEC", ASM_ADDR_MODE_ZERO_PAGE_X }, { "DCP", ASM_ADDR_MODE_ZERO_PAGE_X },
    { "CLD", ASM_ADDR_MODE_IMPLIED }, { "CMP", ASM_ADDR_MODE_ABSOLUTE_Y },
    { "NOOP", ASM_ADDR_MODE_IMPLIED }, { "DCP", ASM_ADDR_MODE_ABSOLUTE_Y },
    { "NOOP", ASM_ADDR_MODE_ABSOLUTE_X }, { "CMP", ASM_ADDR_MODE_ABSOLUTE_X },
    { "DEC", ASM_ADDR_MODE_ABSOLUTE_X }, { "DCP", ASM_ADDR_MODE_ABSOLUTE_X },
    { "CPX", ASM_ADDR_MODE_IMMEDIATE }, { "SBC", ASM_ADDR_MODE_INDIRECT_X },
    { "NOOP", ASM_ADDR_MODE_IMMEDIATE }, { "ISB", ASM_ADDR_MODE_INDIRECT_X },
    { "CPX", ASM_ADDR_MODE_ZERO_PAGE }, { "SBC", ASM_ADDR_MODE_ZERO_PAGE },
    { "INC", ASM_ADDR_MODE_ZERO_PAGE }, { "ISB", ASM_ADDR_MODE_ZERO_PAGE },
    { "INX", ASM_ADDR_MODE_IMPLIED }, { "SBC", ASM_ADDR_MODE_IMMEDIATE },
    { "NOP", ASM_ADDR_MODE_IMPLIED }, { "USBC", ASM_ADDR_MODE_IMMEDIATE },
    { "CPX", ASM_ADDR_MODE_ABSOLUTE }, { "SBC", ASM_ADDR_MODE_ABSOLUTE },
    { "INC", ASM_ADDR_MODE_ABSOLUTE }, { "ISB", ASM_ADDR_MODE_ABSOLUTE },
    { "BEQ", ASM_ADDR_MODE_RELATIVE }, { "SBC", ASM_ADDR_MODE_INDIRECT_Y },
    { "JAM", ASM_ADDR_MODE_IMPLIED }, { "ISB", ASM_ADDR_MODE_INDIRECT_Y },
    { "NOOP", ASM_ADDR_MODE_ZERO_PAGE_X }, { "SBC", ASM_ADDR_MODE_ZERO_PAGE_X },
    { "INC", ASM_ADDR_MODE_ZERO_PAGE_X }, { "ISB", ASM_ADDR_MODE_ZERO_PAGE_X },
    { "SED", ASM_ADDR_MODE_IMPLIED }, { "SBC", ASM_ADDR_MODE_ABSOLUTE_Y },
    { "NOOP", ASM_ADDR_MODE_IMPLIED }, { "ISB", ASM_ADDR_MODE_ABSOLUTE_Y },
    { "NOOP", ASM_ADDR_MODE_ABSOLUTE_X }, { "SBC", ASM_ADDR_MODE_ABSOLUTE_X },
    { "INC", ASM_ADDR_MODE_ABSOLUTE_X }, { "ISB", ASM_ADDR_MODE_ABSOLUTE_X },
};

// Instruction length in bytes, opcode included, indexed by the addressing mode's value. The order
// must follow asm_addr_mode_t, and get_size's limit of 13 must follow the number of entries.
const unsigned int addr_mode_size[] = { 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 2, 2, 2 };

// The unnamed parameters are there for the shared function pointer type; on this CPU the mode
// alone decides the length. An unknown mode gives 0, which no valid instruction has.
unsigned int get_size(unsigned int mode, unsigned int, unsigned int, unsigned int)
{
    return mode < 13 ? addr_mode_size[mode] : 0;
}

// The first byte is enough to identify an instruction here, so the two following bytes that the
// interface passes are ignored.
const asm_opcode_info_t *opcode_info_get(unsigned int p0, unsigned int, unsigned int)
{
    return &opcode_list[p0 & 0xff];
}

// Assembles one instruction at asm_mode_addr. The operand carries the addressing mode in its upper
// 16 bits and the value in its lower 16. Returns the instruction's size, or -1 after a message; on
// failure neither memory nor the current addresses have changed, because the writes come after all
// checks.
int assemble_instr(const char *opcode_name, unsigned int operand)
{
    MON_ADDR a = asm_mode_addr;
    MEMSPACE mem = addr_memspace(a);
    WORD loc = addr_location(a);
    auto mode = (asm_addr_mode_t)(operand >> 16);
    unsigned int value = operand & 0xffff;
    /* an opcode of the written mode wins over the substitutions, so ASL A
       is the accumulator form and not ASL $0A */
    for (unsigned int pass = 0; pass < 2 * 256; pass++) {
        unsigned int i = pass & 0xff;
        bool exact_pass = pass < 256;
        const asm_opcode_info_t *op = &opcode_list[i];
        // Names compare without regard to case, and the lowest fitting opcode wins. JAM therefore
        // assembles to $02, although several opcodes carry that name, while NOP gives $EA because
        // the other no-operations are listed as NOOP.
        if (strcasecmp(op->mnemonic, opcode_name) != 0) {
            continue;
        }
        unsigned int v = value;
        bool match = op->addr_mode == mode;
        if (exact_pass && !match) {
            continue;
        }
        // Lets a shift be written without its operand: a bare ASL becomes the accumulator form,
        // $0A.
        if (!match && mode == ASM_ADDR_MODE_IMPLIED && op->addr_mode == ASM_ADDR_MODE_ACCUMULATOR) {
            match = true;
        } else if (!match && (mode == ASM_ADDR_MODE_ZERO_PAGE || mode == ASM_ADDR_MODE_ABSOLUTE)
                   && op->addr_mode == ASM_ADDR_MODE_RELATIVE) {
            // A branch is written with its target address, which the parser delivers as a zero
            // page or absolute operand. The distance is taken from the branch's own first byte.
            int offset = (int)value - (int)loc;
            // The CPU counts from the byte after the two-byte branch, so the signed range -128 to
            // 127 becomes -126 to 129 here.
            if (offset < -126 || offset > 129) {
                mon_out("Branch offset too large.\n");
                return -1;
            }
            // Converts to the stored displacement. At $1000 a branch to itself has distance 0 and
            // stores $FE; the farthest forward target, $1081, has distance 129 and stores $7F.
            v = (unsigned int)(offset - 2) & 0xff;
            match = true;
        } else if (!match && mode == ASM_ADDR_MODE_ACCUMULATOR
                   && (op->addr_mode == ASM_ADDR_MODE_ZERO_PAGE || op->addr_mode == ASM_ADDR_MODE_ABSOLUTE)) {
            // The operand A was read as the accumulator, but this instruction has no such form, so
            // it is taken as the hexadecimal number $0A. LDA A thus assembles as LDA $0A, bytes A5
            // 0A.
            v = 10;
            match = true;
        } else if (!match && mode == ASM_ADDR_MODE_ZERO_PAGE && op->addr_mode == ASM_ADDR_MODE_ABSOLUTE) {
            // Widens a small address when the instruction has no zero page form: JMP $10 is stored
            // as 4C 10 00. For instructions with both forms the first round has already chosen the
            // short one.
            match = true;
        }
        if (!match) {
            continue;
        }
        unsigned int size = addr_mode_size[op->addr_mode];
        // The loop index is the opcode itself. Operand bytes follow low byte first, and the WORD
        // casts wrap an instruction at $FFFF round to $0000.
        mon_set_mem_val(mem, loc, (BYTE)i);
        if (size >= 2) {
            mon_set_mem_val(mem, (WORD)(loc + 1), (BYTE)(v & 0xff));
        }
        if (size == 3) {
            mon_set_mem_val(mem, (WORD)(loc + 2), (BYTE)(v >> 8));
        }
        // Moves on to the next free address, so consecutive lines assemble one after the other;
        // dot_addr follows, so a listing goes on from the same place.
        mon_inc_addr_location(&asm_mode_addr, size);
        dot_addr[mem] = asm_mode_addr;
        return (int)size;
    }
    mon_out("Instruction not valid.\n");
    return -1;
}

// Tells whether a memory space may be accessed. A negative drive number means the space belongs to
// no drive and passes; otherwise drive 0 is checked as unit 8, drive 1 as unit 9 and so on.
bool drive_ok(int mem)
{
    int dnr = monitor_diskspace_dnr(mem);
    return dnr < 0 || check_drive_emu_level_ok(dnr + 8);
}

// Null when the space has no monitor interface or its CPU has no 6502 registers; callers must test
// for it.
mos6510_regs_t *regs_of(int mem)
{
    monitor_interface_t *mi = mon_interfaces[mem];
    return mi != nullptr ? mi->cpu_regs : nullptr;
}

// Reads the exported register copy, not the running engine's. Returns 0 for a drive that is not
// available, for missing registers and for an unknown id, so 0 alone does not tell failure from a
// real zero.
unsigned int register_get_val(int mem, int reg_id)
{
    if (!drive_ok(mem)) {
        return 0;
    }
    mos6510_regs_t *r = regs_of(mem);
    if (r == nullptr) {
        return 0;
    }
    switch (reg_id) {
        case e_A: return r->a;
        case e_X: return r->x;
        case e_Y: return r->y;
        case e_PC: return r->pc & 0xffff;
        case e_SP: return r->sp;
        // The status byte is not stored as such: N is bit 7 of n, Z is set when z is zero, and the
        // rest is in p. With n=$80, p=$01 and z=5 the result is $81.
        case e_FLAGS: return (unsigned int)((r->n & 0x80) | r->p | (r->z == 0 ? P_ZERO : 0));
        default:
            log_error(LOG_PLAIN, "Unknown register!");
            return 0;
    }
}

// Changes the exported copy and then asks for it to be imported, since the CPU works on registers
// of its own. Does nothing if the drive or its registers are not available.
void register_set_val(int mem, int reg_id, WORD val)
{
    if (!drive_ok(mem)) {
        return;
    }
    mos6510_regs_t *r = regs_of(mem);
    if (r == nullptr) {
        return;
    }
    switch (reg_id) {
        case e_A: r->a = (BYTE)val; break;
        case e_X: r->x = (BYTE)val; break;
        case e_Y: r->y = (BYTE)val; break;
        case e_SP: r->sp = (BYTE)val; break;
        case e_PC:
            r->pc = val;
            // The computer's fetch window is rebuilt when its registers are imported; other CPUs
            // that supply this hook have theirs updated here, right after the PC changed.
            if (mem != e_comp_space && mon_interfaces[mem]->set_bank_base != nullptr) {
                mon_interfaces[mem]->set_bank_base(mon_interfaces[mem]->context);
            }
            break;
        case e_FLAGS:
            // Splits the byte the way register_get_val puts it together. $82 gives n=$82, p=$00
            // and z=0, which reads back as $82. The mask $7D keeps N and Z out of p, where they
            // would otherwise stay set after later instructions changed n or z.
            r->n = (BYTE)val;
            r->p = (BYTE)(val & 0x7d);
            r->z = (val & P_ZERO) ? 0 : 1;
            break;
        default:
            log_error(LOG_PLAIN, "Unknown register!");
            // Leaves without requesting an import, because no register was changed.
            return;
    }
    // Without this request the CPU would carry on with its own registers and the new value would
    // be lost.
    mon_set_force_import((MEMSPACE)mem);
}

// Prints a heading and one line of values. The space is checked first, since it indexes
// mon_interfaces below.
void register_print(int mem)
{
    if (mem < e_comp_space || mem > e_disk11_space) {
        log_error(LOG_PLAIN, "Unknown memory space!");
        return;
    }
    if (!drive_ok(mem)) {
        return;
    }
    monitor_interface_t *mi = mon_interfaces[mem];
    // Raster position exists only for the computer. Testing the space first also keeps mi from
    // being used for a drive.
    bool raster = mem == e_comp_space && mi->get_line_cycle != nullptr;
    mon_out("  ADDR AC XR YR SP 00 01 NV-BDIZC");
    mon_out(raster ? " LIN CYC\n" : "\n");
    unsigned int f = register_get_val(mem, e_FLAGS);
    // The flags are printed as single bits under NV-BDIZC. Bit 5 has no storage in the CPU, so its
    // column is a fixed 1.
    mon_out(".;%04x %02x %02x %02x %02x %02x %02x %d%d%c%d%d%d%d%d", register_get_val(mem, e_PC),
            register_get_val(mem, e_A), register_get_val(mem, e_X), register_get_val(mem, e_Y),
            register_get_val(mem, e_SP), mon_get_mem_val((MEMSPACE)mem, 0), mon_get_mem_val((MEMSPACE)mem, 1),
            (f >> 7) & 1, (f >> 6) & 1, '1', (f >> 4) & 1, (f >> 3) & 1, (f >> 2) & 1, (f >> 1) & 1, f & 1);
    if (raster) {
        unsigned int line = 0;
        unsigned int cycle = 0;
        // The -1 marks that no half cycle was reported; the third column appears only if the
        // callback replaces it.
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
}

// Builds a linked list inside one allocation: each next points to the following array element, so
// the elements cannot be freed one by one. The computer gets nine entries; other spaces get seven,
// without the processor port at addresses 0 and 1.
mon_reg_list_t *register_list_get(int mem)
{
    const char *names[] = { "PC", "AC", "XR", "YR", "SP", "00", "01", "FL", "NV-BDIZC" };
    unsigned int count = mem == e_comp_space ? 9 : 7;
    auto *list = static_cast<mon_reg_list_t *>(lib_calloc(count, sizeof(mon_reg_list_t)));
    unsigned int j = 0;
    for (unsigned int i = 0; i < 9; i++) {
        // Entries 5 and 6 are the port bytes. Skipping them makes i run ahead of j, so i selects
        // the register while j counts the filled elements.
        if (mem != e_comp_space && (i == 5 || i == 6)) {
            continue;
        }
        mon_reg_list_t *e = &list[j];
        e->name = names[i];
        e->size = i == 0 ? 16 : 8;
        switch (i) {
            case 0: e->val = register_get_val(mem, e_PC); break;
            case 1: e->val = register_get_val(mem, e_A); break;
            case 2: e->val = register_get_val(mem, e_X); break;
            case 3: e->val = register_get_val(mem, e_Y); break;
            case 4: e->val = register_get_val(mem, e_SP); break;
            case 5: e->val = mon_get_mem_val((MEMSPACE)mem, 0); break;
            case 6: e->val = mon_get_mem_val((MEMSPACE)mem, 1); break;
            default:
                // Serves entries 7 and 8, which both hold the status byte: FL as a plain number,
                // NV-BDIZC marked by flags=1 as a set of single bits. The unused bit is added
                // because register_get_val does not supply it.
                e->val = register_get_val(mem, e_FLAGS) | P_UNUSED;
                e->flags = i == 8 ? 1 : 0;
                break;
        }
        // The last filled element ends the list; count must match the number of entries not
        // skipped above.
        e->next = j + 1 < count ? &list[j + 1] : nullptr;
        j++;
    }
    return list;
}

// Writes a list back by name, so the entries may come in any order and the list may be partial.
// Unknown names are passed over. Of the two status entries only NV-BDIZC is taken; FL changes
// nothing.
void register_list_set(mon_reg_list_t *list, int mem)
{
    for (; list != nullptr; list = list->next) {
        WORD v = (WORD)(list->val & 0xffff);
        if (std::strcmp(list->name, "PC") == 0) {
            register_set_val(mem, e_PC, v);
        } else if (std::strcmp(list->name, "AC") == 0) {
            register_set_val(mem, e_A, v);
        } else if (std::strcmp(list->name, "XR") == 0) {
            register_set_val(mem, e_X, v);
        } else if (std::strcmp(list->name, "YR") == 0) {
            register_set_val(mem, e_Y, v);
        } else if (std::strcmp(list->name, "SP") == 0) {
            register_set_val(mem, e_SP, v);
        } else if (std::strcmp(list->name, "00") == 0) {
            mon_set_mem_val((MEMSPACE)mem, 0, (BYTE)v);
        } else if (std::strcmp(list->name, "01") == 0) {
            mon_set_mem_val((MEMSPACE)mem, 1, (BYTE)v);
        } else if (std::strcmp(list->name, "NV-BDIZC") == 0) {
            register_set_val(mem, e_FLAGS, v);
        }
    }
}

// The single result buffer of the disassembler. Each call overwrites it, so a caller has to use or
// copy the text before the next one.
char disassembly[128];

} // namespace

unsigned int asm_addr_mode_size(asm_addr_mode_t mode)
{
    return get_size(mode, 0, 0, 0);
}

// The mask keeps the index within the 256 entries, so the result is never null.
const asm_opcode_info_t *asm_opcode_info_6502(unsigned int opcode)
{
    return &opcode_list[opcode & 0xff];
}

// Fills in the table through which the monitor reaches this CPU; the functions themselves are
// local to this file.
void asm6502_init(monitor_cpu_type_t *ct)
{
    ct->cpu_type = CPU_6502;
    ct->asm_addr_mode_get_size = get_size;
    ct->asm_opcode_info_get = opcode_info_get;
    ct->mon_assemble_instr = assemble_instr;
    ct->mon_register_get_val = register_get_val;
    ct->mon_register_set_val = register_set_val;
    ct->mon_register_print = register_print;
    ct->mon_register_list_get = register_list_get;
    ct->mon_register_list_set = register_list_set;
}

// The address is resolved before it is stored, since assemble_instr takes memory space and
// location straight from asm_mode_addr.
void mon_start_assemble_mode(MON_ADDR addr)
{
    asm_mode = true;
    mon_evaluate_default_addr(&addr);
    asm_mode_addr = addr;
}

// Formats one instruction from bytes the caller has already read: x is the opcode, p1 to p3 the
// bytes after it. The text is built in two steps, bytes and mnemonic first, then the operand as a
// label or a number. The length goes to len unless that is null.
const char *mon_disassemble_to_string_ex(MEMSPACE mem, unsigned int addr, unsigned int x, unsigned int p1,
                                         unsigned int p2, unsigned int p3, int hex_mode, unsigned int *len)
{
    (void)mem;
    const asm_opcode_info_t *op = &opcode_list[x & 0xff];
    unsigned int size = addr_mode_size[op->addr_mode];
    char *b = disassembly;
    size_t n = sizeof disassembly;
    int w;
    switch (size) {
        // The padding shrinks as more bytes are printed, so for one, two and three bytes the
        // mnemonic starts in the same column, 11 characters in.
        case 1: w = std::snprintf(b, n, "%02X         %s", x, op->mnemonic); break;
        case 2: w = std::snprintf(b, n, "%02X %02X      %s", x, p1, op->mnemonic); break;
        case 3: w = std::snprintf(b, n, "%02X %02X %02X   %s", x, p1, p2, op->mnemonic); break;
        case 4: w = std::snprintf(b, n, "%02X %02X %02X %02X %s", x, p1, p2, p3, op->mnemonic); break;
        default:
            mon_out("Invalid opcode length: %d\n", size);
            w = std::snprintf(b, n, "            %s", op->mnemonic);
            break;
    }
    // The operand is appended behind the mnemonic, with n reduced to the space left; a long label
    // is cut off there and cannot overrun the buffer.
    b += w;
    n -= (size_t)w;
    // The operand is stored low byte first: p1=$34 and p2=$12 give $1234.
    unsigned int word = p1 | (p2 << 8);
    const char *label = nullptr;
    switch (op->addr_mode) {
        case ASM_ADDR_MODE_ZERO_PAGE_X:
        case ASM_ADDR_MODE_ZERO_PAGE_Y:
        case ASM_ADDR_MODE_INDIRECT_X:
        case ASM_ADDR_MODE_INDIRECT_Y:
            label = mon_symbol_table_lookup_name(e_comp_space, (WORD)p1);
            break;
        case ASM_ADDR_MODE_ABSOLUTE:
        case ASM_ADDR_MODE_ABSOLUTE_X:
        case ASM_ADDR_MODE_ABSOLUTE_Y:
        case ASM_ADDR_MODE_ABS_INDIRECT:
            label = mon_symbol_table_lookup_name(e_comp_space, (WORD)word);
            break;
        case ASM_ADDR_MODE_RELATIVE:
            // The displacement is signed and counts from the byte after the branch: at $1000 the
            // byte $FE is -2 and gives $1000 again. The mask wraps targets past either end of
            // memory.
            word = (addr + (unsigned int)(signed char)p1 + 2) & 0xffff;
            label = mon_symbol_table_lookup_name(e_comp_space, (WORD)word);
            break;
        default:
            break;
    }
    const char *plus = "";
    // An absolute address without a label may be the second byte of a labelled word. With a label
    // at $1234, an access to $1235 is shown as that label followed by +1.
    if (label == nullptr && op->addr_mode == ASM_ADDR_MODE_ABSOLUTE) {
        label = mon_symbol_table_lookup_name(e_comp_space, (WORD)(word - 1));
        plus = "+1";
    }
    if (label != nullptr) {
        switch (op->addr_mode) {
            case ASM_ADDR_MODE_ZERO_PAGE_X: case ASM_ADDR_MODE_ABSOLUTE_X: std::snprintf(b, n, " %s,X", label); break;
            case ASM_ADDR_MODE_ZERO_PAGE_Y: case ASM_ADDR_MODE_ABSOLUTE_Y: std::snprintf(b, n, " %s,Y", label); break;
            case ASM_ADDR_MODE_INDIRECT_X: std::snprintf(b, n, " (%s,X)", label); break;
            case ASM_ADDR_MODE_INDIRECT_Y: std::snprintf(b, n, " (%s),Y", label); break;
            case ASM_ADDR_MODE_ABS_INDIRECT: std::snprintf(b, n, " (%s)", label); break;
            // The plus text is empty except for absolute operands, the one mode that tries the
            // neighbouring address.
            default: std::snprintf(b, n, " %s%s", label, plus); break;
        }
    } else {
        bool hx = hex_mode != 0;
        switch (op->addr_mode) {
            case ASM_ADDR_MODE_IMPLIED: break;
            case ASM_ADDR_MODE_ACCUMULATOR: std::snprintf(b, n, " A"); break;
            // Here and below, hex_mode chooses between hexadecimal with $ and plain decimal.
            case ASM_ADDR_MODE_IMMEDIATE: std::snprintf(b, n, hx ? " #$%02X" : " %3d", p1); break;
            case ASM_ADDR_MODE_ZERO_PAGE: std::snprintf(b, n, hx ? " $%02X" : " %3d", p1); break;
            case ASM_ADDR_MODE_ZERO_PAGE_X: std::snprintf(b, n, hx ? " $%02X,X" : " %3d,X", p1); break;
            case ASM_ADDR_MODE_ZERO_PAGE_Y: std::snprintf(b, n, hx ? " $%02X,Y" : " %3d,Y", p1); break;
            case ASM_ADDR_MODE_ABSOLUTE: std::snprintf(b, n, hx ? " $%04X" : " %5d", word); break;
            case ASM_ADDR_MODE_ABSOLUTE_X: std::snprintf(b, n, hx ? " $%04X,X" : " %5d,X", word); break;
            case ASM_ADDR_MODE_ABSOLUTE_Y: std::snprintf(b, n, hx ? " $%04X,Y" : " %5d,Y", word); break;
            case ASM_ADDR_MODE_ABS_INDIRECT: std::snprintf(b, n, hx ? " ($%04X)" : " (%5d)", word); break;
            case ASM_ADDR_MODE_INDIRECT_X: std::snprintf(b, n, hx ? " ($%02X,X)" : " (%3d,X)", p1); break;
            case ASM_ADDR_MODE_INDIRECT_Y: std::snprintf(b, n, hx ? " ($%02X),Y" : " (%3d),Y", p1); break;
            case ASM_ADDR_MODE_RELATIVE: std::snprintf(b, n, hx ? " $%04X" : " %5d", word); break;
            default: break;
        }
    }
    if (len != nullptr) {
        *len = size;
    }
    return disassembly;
}

// Prints one instruction, preceded by a line of its own if its address has a label, and returns
// the size so that the caller can find the next instruction.
unsigned int mon_disassemble_instr(MON_ADDR addr)
{
    MEMSPACE mem = addr_memspace(addr);
    WORD loc = addr_location(addr);
    BYTE b[4];
    for (unsigned int i = 0; i < 4; i++) {
        // Reads four bytes before the length is known, as that depends on the first. The cast
        // wraps the address at $FFFF.
        b[i] = mon_get_mem_val(mem, (WORD)(loc + i));
    }
    const char *label = mon_symbol_table_lookup_name(mem, loc);
    if (label != nullptr) {
        mon_out(".%s:%04x   %s:\n", mon_memspace_string[mem], loc, label);
    }
    unsigned int size = 0;
    const char *text = mon_disassemble_to_string_ex(mem, loc, b[0], b[1], b[2], b[3], 1, &size);
    mon_out(".%s:%04x   %s\n", mon_memspace_string[mem], loc, text);
    return size;
}

// Lists instructions over a range; 40 is passed as the default length for when no end is given.
void mon_disassemble_lines(MON_ADDR start, MON_ADDR end)
{
    long len = mon_evaluate_address_range(&start, &end, false, 40);
    MEMSPACE mem = addr_memspace(start);
    dot_addr[mem] = start;
    long done = 0;
    // Counts bytes, not lines. Whole instructions are printed, so the last one may reach past the
    // end. The loop ends because each opcode in the table has a size of at least 1, or earlier
    // when the user stops the output.
    while (!mon_stop_output && done <= len) {
        unsigned int size = mon_disassemble_instr(dot_addr[mem]);
        done += size;
        // Advancing dot_addr itself lets the next listing continue behind the last line printed.
        mon_inc_addr_location(&dot_addr[mem], size);
    }
}

// Guesses the chain of callers from the stack contents. The stack does not mark return addresses,
// so each adjacent pair of bytes is tried, and data that happens to fit is listed too.
void mon_backtrace(void)
{
    MEMSPACE mem = default_memspace;
    unsigned int sp = monitor_cpu_for_memspace[mem]->mon_register_get_val(mem, e_SP);
    // SP points to the next free byte, so the newest pushed byte is one above it.
    unsigned int i = (0x100 + sp + 1) & 0xffff;
    // A return address takes two bytes, the last possible pair being $1FE and $1FF. With SP=$FE
    // only $1FF is in use and there is nothing to look at.
    if (i > 0x1fe) {
        return;
    }
    for (int k = 0; i < 0x1ff; i++, k++) {
        unsigned int w = mon_get_mem_val(mem, (WORD)i) | (mon_get_mem_val(mem, (WORD)(i + 1)) << 8);
        // JSR pushes the address of its own last byte, two past its opcode. The stack bytes 02 10
        // give $1002 and so a possible JSR at $1000.
        w = (w - 2) & 0xffff;
        // $20 is the opcode of JSR; other pairs are dropped. The printed k is the pair's distance
        // in bytes from the top of the stack, not the call depth.
        if (mon_get_mem_val(mem, (WORD)w) == 0x20) {
            mon_out("(%d) %04x\n", k, w);
        }
    }
}
