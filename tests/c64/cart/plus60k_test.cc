// The +60K extension in the headless machine: the register at $D040, the
// VIC-II and the mirrors beside it, both banks keeping their contents,
// and the image file.
#include "c64/c64mem.h"
#include "c64/cart/plus60k.h"
#include "cart_fixture.h"
#include "mem.h"
#include "resources.h"

using namespace carttest;

// PLUS60Kbase is set before PLUS60K goes on. The test then tells the banks apart by giving one
// address two values: mem_store and mem_read go through the memory map, while mem_ram shows the
// computer's RAM directly.
TEST(Plus60k, RegisterAtD040SwitchesTheUpperBank)
{
    NEED_MACHINE();
    temp_files tmp;
    std::string image = tmp.write("p60.img", {});
    // Only the path is wanted: the unit is switched on with no file at that name.
    std::remove(image.c_str());
    ASSERT_EQ(resources_set_int("PLUS60Kbase", 0xd040), 0);
    EXPECT_EQ(resources_set_int("PLUS60Kbase", 0xd080), -1);
    ASSERT_EQ(resources_set_string("PLUS60Kfilename", image.c_str()), 0);
    ASSERT_EQ(resources_set_int("PLUS60K", 1), 0);
    harness_powerup_and_run(-1, 40000, {});

    mem_store(0x2000, 0x11);
    mem_store(0x0f00, 0x22);
    mem_store(0xd040, 0x80);
    // The register does not read back the $80 just stored.
    EXPECT_EQ(mem_read(0xd040), 0xff);
    mem_store(0x2000, 0x33);
    mem_store(0x0f00, 0x44);
    EXPECT_EQ(mem_ram[0x2000], 0x11) << "the computer's RAM stays";
    EXPECT_EQ(mem_read(0x2000), 0x33);
    EXPECT_EQ(mem_ram[0x0f00], 0x44) << "below $1000 only the computer's RAM";
    mem_store(0xd000, 0x80);
    EXPECT_EQ(mem_read(0xd000), 0x80) << "the VIC-II's sprite 0 X";
    // $D080 would mirror $D000 and return the $80 just stored; instead both reads give the high
    // byte of their own address.
    EXPECT_EQ(mem_read(0xd080), 0xd0);
    EXPECT_EQ(mem_read(0xd2ff), 0xd2);
    mem_store(0xd040, 0x00);
    EXPECT_EQ(mem_read(0x2000), 0x11);
    mem_store(0xd040, 0x80);
    EXPECT_EQ(mem_read(0x2000), 0x33);
    mem_store(0xd040, 0x00);

    ASSERT_EQ(resources_set_int("PLUS60K", 0), 0);
    // Switching off writes the image. It has 60 * 1024 = 61440 bytes and starts at $1000, so $2000
    // is found at offset $1000.
    std::vector<BYTE> saved = read_file(image);
    ASSERT_EQ(saved.size(), 61440u);
    EXPECT_EQ(saved[0x1000], 0x33);
    harness_powerup_and_run(-1, 40000, {});
    mem_store(0x2000, 0x55);
    EXPECT_EQ(mem_ram[0x2000], 0x55) << "off: plain RAM again";
    resources_set_string("PLUS60Kfilename", "");
    // The tests below write the register at $D100, so the base has to go back there.
    resources_set_int("PLUS60Kbase", 0xd100);
}

TEST(Plus60k, RamCartsRomlViewGoesThroughTheUpperBank)
{
    NEED_MACHINE();
    ASSERT_EQ(resources_set_int("PLUS60K", 1), 0);
    ASSERT_EQ(resources_set_int("RAMCART", 1), 0);
    harness_powerup_and_run(-1, 40000, {});
    // Written past the memory map, so $12 is in the computer's RAM whichever bank is selected.
    mem_ram[0x8010] = 0x12;
    mem_store(0xd100, 0x80);
    mem_store(0x8010, 0x34);
    EXPECT_EQ(mem_read(0x8010), 0x34) << "ROML read of the expansion bank";
    mem_store(0xd100, 0x00);
    EXPECT_EQ(mem_read(0x8010), 0x12);
    resources_set_int("RAMCART", 0);
    resources_set_int("PLUS60K", 0);
}

// Code that runs on from $0FFF into $1000 without a jump is fetched from
// the upper bank the register selects, not from the computer's RAM.
TEST(Plus60k, CodeRunningOnIntoTheUpperBankIsFetchedFromIt)
{
    NEED_MACHINE();
    ASSERT_EQ(resources_set_int("PLUS60K", 1), 0);
    /* NOPs up to $0FFF; at $1000 LDA #n, STA $02, JMP $1004 */
    static const BYTE computer[] = { 0xa9, 0x11, 0x85, 0x02, 0x4c, 0x04, 0x10 };
    // Same program with another operand: $02 ends as $60 if fetched here, $11 if fetched from the
    // computer's RAM.
    static const BYTE bank[] = { 0xa9, 0x60, 0x85, 0x02, 0x4c, 0x04, 0x10 };
    const CLOCK ready = 2500000;
    // The 2000 extra cycles suffice: 256 NOPs take 512, and the program then stores once and
    // loops.
    harness_powerup_and_run(-1, ready + 2000, {
        harness_in_trap(ready, [] {
            std::memset(mem_ram + 0x0f00, 0xea, 0x100);
            std::memcpy(mem_ram + 0x1000, computer, sizeof(computer));
            mem_store(0xd100, 0x80);
            for (size_t i = 0; i < sizeof(bank); i++) {
                // With the upper bank selected these stores leave the copy in mem_ram alone.
                mem_store((WORD)(0x1000 + i), bank[i]);
            }
            mem_ram[0x02] = 0;
            maincpu_regs.pc = 0x0f00;
        }),
    });
    EXPECT_EQ(mem_ram[0x02], 0x60);
    mem_store(0xd100, 0x00);
    resources_set_int("PLUS60K", 0);
}
