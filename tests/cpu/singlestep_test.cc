/*
 * Single-instruction cases: final registers, memory and cycle count of
 * every opcode except the JAMs on a flat RAM.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "singlestep.h"
#include "testfiles.h"

namespace {

// Replays the case file of each opcode that is not a jam through ss_load and ss_run on one shared
// flat_cpu. A file that cannot be loaded ends the test at once, while mismatches are counted per
// opcode. They fail the test except for the opcodes in kUnstable, which are only printed.
const std::string kDir = test_media("cpu/singlestep-6502");

/* Opcodes whose behaviour depends on the chip; reported, not required. */
const std::set<unsigned int> kUnstable = {0x8b, 0xab, 0x93, 0x9b, 0x9c, 0x9e, 0x9f};

bool is_jam(unsigned int op)
{
    return mos6510::opcode_table[op].kind == mos6510::ok::jam;
}

TEST(SingleStep, EveryOpcodeButJamsMatchesFinalStateAndCycles)
{
    NEED_MEDIA("cpu/singlestep-6502/a9.bin");
    auto cpu = std::make_unique<flat_cpu>();
    std::memset(cpu->mem, 0, sizeof cpu->mem);
    // ss_run needs the log to find and clear the addresses a case touched.
    cpu->logging = true;
    unsigned long total = 0;
    for (unsigned int op = 0; op < 256; op++) {
        if (is_jam(op)) {
            continue;
        }
        char name[16];
        std::snprintf(name, sizeof name, "/%02x.bin", op);
        std::vector<ss_case> cases;
        ASSERT_TRUE(ss_load(kDir + name, cases)) << name;
        unsigned int failed = 0;
        std::string first;
        for (const ss_case &c : cases) {
            std::string why;
            if (!ss_run(*cpu, c, &why)) {
                // Only the first mismatch of an opcode is kept as the example to show.
                if (failed++ == 0) {
                    first = why;
                }
            }
        }
        total += cases.size();
        if (kUnstable.count(op)) {
            if (failed) {
                std::printf("unstable $%02X: %u of %zu cases differ, e.g. %s\n", op, failed, cases.size(),
                            first.c_str());
            }
        } else {
            EXPECT_EQ(failed, 0u) << "opcode $" << std::hex << op << ": " << first;
        }
    }
    // Files with no cases would pass the loop above, so the total is checked as well.
    EXPECT_GT(total, 40000u);
}

} // namespace
