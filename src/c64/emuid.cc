/*
 * emuid.cc - the emulator identification block at $DFA0-$DFFF.
 */
#include "c64/emuid.h"

#include <array>
#include <cstring>

static std::array<BYTE, EMUID_SIZE> make_block()
{
    static const char text[]
        = "VIZO 1.6  C64 EMULATOR/IDENTIFICATION AREA/DFA0-DFFF/VERSION AT DFFC/ID AT DFFE/FLIP DFFF";
    static_assert(sizeof(text) - 1 == 89, "identification text is 89 bytes");
    std::array<BYTE, EMUID_SIZE> block{};
    std::memcpy(block.data(), text, 89);
    block[92] = 1;    /* major version of the block */
    block[93] = 1;    /* minor version */
    block[94] = 0x4b; /* 'K' */
    block[95] = 0x55; /* inverted on every read */
    return block;
}

static std::array<BYTE, EMUID_SIZE> emulator_id = make_block();

BYTE emuid_read(WORD addr)
{
    unsigned int offset = addr % EMUID_SIZE;
    if (offset == EMUID_SIZE - 1) {
        emulator_id[offset] ^= 0xff;
    }
    return emulator_id[offset];
}
