/*
 * ROM loading: checksums, refused files, and the KERNAL revision patches.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "c64/c64mem.h"
#include "c64/c64rom.h"
#include "c64_harness.h"
#include "resources.h"
#include "serial/serial.h"
#include "testfiles.h"
#include "traps.h"

namespace {

// Checks the ROM images held in memory, using byte sums for known contents and before-and-after
// copies for requests that must change nothing. The Rom fixture asks the harness for a machine
// first and skips the test if there is none. The KERNAL exists twice, as a plain image and as a
// trap copy with opcodes patched in, and the tests compare the two or count the patches. Images
// and resources outlive a test, so those that switch files select the standard names again.
unsigned int sum(const BYTE *data, unsigned int size)
{
    unsigned int s = 0;
    for (unsigned int i = 0; i < size; i++) {
        s += data[i];
    }
    return s & 0xffff;
}

class Rom : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        if (!harness_machine(&why)) {
            GTEST_SKIP() << why;
        }
    }
};

TEST_F(Rom, GenuineImagesCarryTheirKnownSums)
{
    EXPECT_EQ(sum(c64memrom_basic64_rom, C64_BASIC_ROM_SIZE), 15702u);
    // Offset $1F80 is address $FF80, the KERNAL's revision byte.
    EXPECT_EQ(c64memrom_kernal64_rom[0x1f80], 3);
    unsigned int k = sum(c64memrom_kernal64_rom, C64_KERNAL_ROM_SIZE);
    EXPECT_TRUE(k == 50954u || k == 50633u) << k;
    /* The trap copy differs only where ROM traps put their opcode $02. */
    int differ = 0;
    for (unsigned int i = 0; i < C64_KERNAL_ROM_SIZE; i++) {
        if (c64memrom_kernal64_rom[i] != c64memrom_kernal64_trap_rom[i]) {
            differ++;
            EXPECT_EQ(c64memrom_kernal64_trap_rom[i], 0x02) << "at $" << std::hex << (0xe000 + i);
        }
    }
    EXPECT_LT(differ, 16);
}

TEST_F(Rom, PatchRequests)
{
    // Taken once before all the rows, so each request, accepted or refused, is compared with the
    // same untouched image.
    std::vector<BYTE> before(c64memrom_kernal64_rom, c64memrom_kernal64_rom + C64_KERNAL_ROM_SIZE);
    struct patch_case { const char *rev; int result; };
    const patch_case cases[] = {
        { "", 0 },        /* nothing asked */
        { "3", 0 },       /* already revision 3: only a warning */
        { "2", -1 },      /* no such revision */
        { "abc", -1 },    /* not a revision */
        { "sx", -1 },     /* SX-64: bytes of that revision are not built in */
        { "-1", -1 },     /* revision 0: likewise */
    };
    for (const patch_case &c : cases) {
        EXPECT_EQ(patch_rom(c.rev), c.result) << c.rev;
        EXPECT_EQ(std::memcmp(before.data(), c64memrom_kernal64_rom, C64_KERNAL_ROM_SIZE), 0) << c.rev;
    }
}

TEST_F(Rom, MissingOrShortFilesAreRefusedAndKeepTheImage)
{
    std::vector<BYTE> before(mem_chargen_rom, mem_chargen_rom + C64_CHARGEN_ROM_SIZE);
    std::string shortfile = std::string(VIZO_BUILD_DIR) + "/short_chargen";
    // The temporary stream closes at the end of this statement, so all 100 bytes are on disk
    // before the load below.
    std::ofstream(shortfile) << std::string(100, 'x');
    EXPECT_LT(resources_set_string("ChargenName", "no-such-chargen"), 0);
    EXPECT_LT(resources_set_string("ChargenName", shortfile.c_str()), 0);
    EXPECT_EQ(std::memcmp(before.data(), mem_chargen_rom, C64_CHARGEN_ROM_SIZE), 0);
    EXPECT_EQ(resources_set_string("ChargenName", "chargen"), 0);
}

TEST_F(Rom, KernalChangeKeepsTheSerialTraps)
{
    // Counts the table's addresses that hold the trap opcode in the trap copy. The copy starts at
    // $E000, hence the subtraction, and an entry with a null function ends the table.
    auto installed = [] {
        int n = 0;
        for (const trap_t *t = c64_serial_traps; t->func != nullptr; t++) {
            n += c64memrom_kernal64_trap_rom[t->address - 0xe000] == 0x02;
        }
        return n;
    };
    ASSERT_EQ(installed(), 5);
    const std::string other = test_rom("kernal");
    // Another valid image, a load that cannot succeed, then the standard one: the traps must be in
    // place after each.
    const char *names[] = { other.c_str(), "no-such-kernal", "kernal" };
    for (const char *name : names) {
        resources_set_string("KernalName", name);
        EXPECT_EQ(installed(), 5) << name;
        // Starts at -1 so that a failed read cannot pass for 1.
        int vd = -1;
        resources_get_int("VirtualDevices", &vd);
        EXPECT_EQ(vd, 1) << name;
    }
    /* Switched off, a KERNAL change leaves the copy clean. */
    resources_set_int("VirtualDevices", 0);
    resources_set_string("KernalName", other.c_str());
    EXPECT_EQ(installed(), 0);
    // Selected while the traps are off, so switching them on must patch the standard image.
    resources_set_string("KernalName", "kernal");
    resources_set_int("VirtualDevices", 1);
    EXPECT_EQ(installed(), 5);
}

}  // namespace
