/*
 * monitor_test.cc - address arithmetic of the monitor and its 6502 table.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "monitor/mon_internal.h"

TEST(MonitorAddress, RangeLengthsAndMembership)
{
    // Each row gives start, end, expected length, one address that is inside and one just past a
    // limit. The third row wraps: $ffff to $0001 covers $ffff, $0000 and $0001, so the length is
    // 3, and $fffe is the nearest address outside. The last row needs a length wider than 16 bits,
    // and its outside address $10000 must not be cut down to $0000, which would count as a member.
    struct {
        unsigned int s, e;
        unsigned int len;
        unsigned int in, out;
    } cases[] = {
        { 0x1000, 0x1000, 1, 0x1000, 0x1001 },
        { 0x1000, 0x10ff, 0x100, 0x10ff, 0x1100 },
        { 0xffff, 0x0001, 3, 0x0000, 0xfffe },
        { 0x0000, 0xffff, 0x10000, 0x8000, 0x10000 },
    };
    for (auto &c : cases) {
        MON_ADDR s = new_addr(e_comp_space, c.s);
        MON_ADDR e = new_addr(e_comp_space, c.e);
        EXPECT_EQ(get_range_len(s, e), c.len) << std::hex << c.s;
        EXPECT_TRUE(mon_is_in_range(s, e, c.in)) << std::hex << c.s;
        EXPECT_FALSE(mon_is_in_range(s, e, c.out)) << std::hex << c.s;
    }
    /* a single address without end */
    EXPECT_TRUE(mon_is_in_range(new_addr(e_comp_space, 0x1234), BAD_ADDR, 0x1234));
    EXPECT_FALSE(mon_is_in_range(new_addr(e_comp_space, 0x1234), BAD_ADDR, 0x1235));

    // $fffe + 3 is $10001, which wraps to $0001. The return value 1 reports the wrap, and the
    // result must still belong to the drive 9 space.
    MON_ADDR a = new_addr(e_disk9_space, 0xfffe);
    EXPECT_EQ(mon_inc_addr_location(&a, 3), 1);
    EXPECT_EQ(a, new_addr(e_disk9_space, 1));
}

TEST(MonitorOpcodes, TableHoldsEveryOpcodeOnce)
{
    /* 151 documented opcodes, NOP only at $EA, JAM on the twelve halt codes */
    int documented = 0;
    int jams = 0;
    static const char *const docs[] = { "ADC", "AND", "ASL", "BCC", "BCS", "BEQ", "BIT", "BMI", "BNE", "BPL",
                                        "BRK", "BVC", "BVS", "CLC", "CLD", "CLI", "CLV", "CMP", "CPX", "CPY",
                                        "DEC", "DEX", "DEY", "EOR", "INC", "INX", "INY", "JMP", "JSR", "LDA",
                                        "LDX", "LDY", "LSR", "NOP", "ORA", "PHA", "PHP", "PLA", "PLP", "ROL",
                                        "ROR", "RTI", "RTS", "SBC", "SEC", "SED", "SEI", "STA", "STX", "STY",
                                        "TAX", "TAY", "TSX", "TXA", "TXS", "TYA" };
    // Names are compared exactly, so an undocumented opcode listed under a documented name would
    // push the first count above 151.
    for (unsigned int op = 0; op < 256; op++) {
        const asm_opcode_info_t *info = asm_opcode_info_6502(op);
        for (const char *d : docs) {
            if (std::strcmp(info->mnemonic, d) == 0) {
                documented++;
            }
        }
        if (std::strcmp(info->mnemonic, "JAM") == 0) {
            jams++;
            EXPECT_EQ((op & 0x0f), 2u);
        }
        if (std::strcmp(info->mnemonic, "NOP") == 0) {
            EXPECT_EQ(op, 0xeau);
        }
    }
    EXPECT_EQ(documented, 151);
    EXPECT_EQ(jams, 12);
    // $0a works on the accumulator, and $9e is an undocumented opcode indexed by Y. An indirect
    // jump takes 3 bytes, the opcode and a 16-bit address.
    EXPECT_EQ(asm_opcode_info_6502(0x0a)->addr_mode, ASM_ADDR_MODE_ACCUMULATOR);
    EXPECT_EQ(asm_opcode_info_6502(0x9e)->addr_mode, ASM_ADDR_MODE_ABSOLUTE_Y);
    EXPECT_EQ(asm_addr_mode_size(ASM_ADDR_MODE_ABS_INDIRECT), 3u);
}
