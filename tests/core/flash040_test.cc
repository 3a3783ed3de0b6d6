/*
 * flash040_test.cc - the 29F040 flash command state machine.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/flash040.h"
#include "maincpu.h"
#include "snapfile.h"

namespace {

// Puts one chip context on top of a 512 KB image filled with 0xFF, the erased state. Tests patch
// data after construction and expect the core to return those bytes, so the core works on this
// very buffer: resizing or replacing the vector would leave it with a stale pointer.
struct FlashRig {
    std::vector<BYTE> data = std::vector<BYTE>(0x80000, 0xff);
    flash040_context_t f{};
    explicit FlashRig(flash040_type_t type = FLASH040_TYPE_NORMAL)
    {
        flash040core_init(&f, type, data.data());
    }
    // Stores the pairs strictly in list order, since each write may move the command state machine
    // one step.
    void cmd(std::initializer_list<std::pair<unsigned, BYTE>> writes)
    {
        for (auto &w : writes) {
            flash040core_store(&f, w.first, w.second);
        }
    }
    // The third write goes back to a1, not a2. An erase needs this call with 0x80 and then a
    // second 0xAA, 0x55 pair ahead of the final command.
    void unlock(unsigned a1, unsigned a2, BYTE command)
    {
        cmd({{a1, 0xaa}, {a2, 0x55}, {a1, command}});
    }
};

TEST(Flash040, AutoselectIdsForBothUnlockVariants)
{
    struct {
        flash040_type_t type;
        unsigned a1, a2;
        bool unlocks;
    } cases[] = {
        {FLASH040_TYPE_NORMAL, 0x5555, 0x2aaa, true},
        {FLASH040_TYPE_NORMAL, 0x555, 0x2aa, false},
        {FLASH040_TYPE_B, 0x555, 0x2aa, true},
        {FLASH040_TYPE_B, 0x7d555, 0x3aaa, true}, /* only the masked bits count */
        {FLASH040_TYPE_NORMAL, 0x15555, 0x2aaa, true},
    };
    // The masked rows match through their low bits: 0x7D555 ends in 0x555 and 0x3AAA in 0x2AA,
    // while 0x15555 differs from 0x5555 only above bit 15.
    for (auto &c : cases) {
        FlashRig rig(c.type);
        // The seeds differ from the ID bytes, so each read shows whether it came from the array or
        // from autoselect.
        rig.data[0x00000] = 0x11;
        rig.data[0x00001] = 0x22;
        rig.data[0x10002] = 0x33;
        rig.data[0x00010] = 0x44;
        rig.unlock(c.a1, c.a2, 0x90);
        if (!c.unlocks) {
            EXPECT_EQ(rig.f.flash_state, FLASH040_STATE_READ);
            EXPECT_EQ(flash040core_read(&rig.f, 0), 0x11);
            continue;
        }
        EXPECT_EQ(flash040core_read(&rig.f, 0x00000), 0x01);
        EXPECT_EQ(flash040core_read(&rig.f, 0x00001), 0xa4);
        // Offset 2 answers 0x00 in the second sector too, so the ID is decoded from the low
        // address bits, while offset 0x10 still reads the array.
        EXPECT_EQ(flash040core_read(&rig.f, 0x10002), 0x00);
        EXPECT_EQ(flash040core_read(&rig.f, 0x00010), 0x44);
        rig.cmd({{0x1234, 0x00}, {0, 0x90}}); /* ignored in autoselect */
        EXPECT_EQ(flash040core_read(&rig.f, 0x00001), 0xa4);
        // 0xF0 needs neither an unlock nor a special address to leave autoselect.
        rig.cmd({{0x4321, 0xf0}});
        EXPECT_EQ(flash040core_read(&rig.f, 0x00001), 0x22);
        EXPECT_EQ(rig.f.flash_dirty, 0);
    }
}

TEST(Flash040, WrongUnlockByteReturnsToRead)
{
    struct {
        std::vector<std::pair<unsigned, BYTE>> writes;
    } cases[] = {
        {{{0x5555, 0xaa}, {0x2aaa, 0x54}, {0x5555, 0x90}}},
        {{{0x5555, 0xaa}, {0x2aab, 0x55}, {0x5555, 0x90}}},
        {{{0x5555, 0xaa}, {0x2aaa, 0x55}, {0x5554, 0x90}}},
        {{{0x5555, 0xaa}, {0x2aaa, 0x55}, {0x5555, 0x80}, {0x5555, 0xab}, {0x2aaa, 0x55},
          {0x5555, 0x10}}},
    };
    // Each row spoils a single step: the second byte, the second address, the third address, and
    // the first byte after 0x80. Writes that follow the bad one must find the chip back in read
    // mode and start nothing.
    for (auto &c : cases) {
        FlashRig rig;
        for (auto &w : c.writes) {
            flash040core_store(&rig.f, w.first, w.second);
        }
        EXPECT_EQ(rig.f.flash_state, FLASH040_STATE_READ);
        // Autoselect would answer 0xA4 here, so 0xFF shows the command was not taken.
        EXPECT_EQ(flash040core_read(&rig.f, 1), 0xff);
        EXPECT_EQ(rig.f.flash_dirty, 0);
    }
}

TEST(Flash040, ProgramAndsAndFailsOnZeroToOne)
{
    FlashRig rig;
    rig.unlock(0x5555, 0x2aaa, 0xa0);
    rig.cmd({{0x40000, 0x0f}});
    EXPECT_EQ(rig.f.flash_dirty, 1);
    // This read must come before the state check: a successful program stays in its busy state
    // until a read completes it.
    EXPECT_EQ(flash040core_read(&rig.f, 0x40000), 0x0f);
    EXPECT_EQ(rig.f.flash_state, FLASH040_STATE_READ);

    /* 0xF0 over 0x0F: stores 0x00, then the status with the toggle bit */
    rig.unlock(0x5555, 0x2aaa, 0xa0);
    rig.cmd({{0x40000, 0xf0}});
    EXPECT_EQ(rig.data[0x40000], 0x00);
    // The error flag gives 0x20, and bit 7 is 0 as the complement of bit 7 in 0xF0. Bit 6 follows
    // bit 1 of the clock: clear at 1000 and 1001, set at 1002 and 1003, clear again at 1004.
    const BYTE expected[] = {0x20, 0x20, 0x60, 0x60, 0x20};
    for (int i = 0; i < 5; i++) {
        maincpu_clk = static_cast<CLOCK>(1000 + i);
        EXPECT_EQ(flash040core_read(&rig.f, 0x40000), expected[i]) << i;
    }
    rig.cmd({{0x40000, 0x00}, {0x5555, 0xaa}}); /* stays in the error state */
    EXPECT_EQ(rig.f.flash_state, FLASH040_STATE_BYTE_PROGRAM_ERROR);

    /* data polling shows the complement of bit 7 of the programmed byte */
    FlashRig poll;
    poll.data[5] = 0x00;
    poll.unlock(0x5555, 0x2aaa, 0xa0);
    // 0x00 AND 0x01 stays 0x00, which is not the byte asked for, so this program fails as well.
    // Bit 7 of 0x01 is 0, its complement gives 0x80, and with the error flag 0x20 the status is
    // 0xA0.
    poll.cmd({{5, 0x01}});
    maincpu_clk = 0;
    EXPECT_EQ(flash040core_read(&poll.f, 5), 0xa0);
    poll.cmd({{0, 0xf0}});
    EXPECT_EQ(flash040core_read(&poll.f, 5), 0x00);
}

TEST(Flash040, EraseSuspendResume)
{
    FlashRig rig;
    // Two probe bytes per 64 KB sector, so the check after the erase notices a sector cleared by
    // half or a neighbour touched.
    for (unsigned a = 0; a < 0x80000; a += 0x8000) {
        rig.data[a] = 0x00;
    }
    /* sector erase at 0x12345 clears 0x10000-0x1FFFF only */
    rig.unlock(0x5555, 0x2aaa, 0x80);
    rig.cmd({{0x5555, 0xaa}, {0x2aaa, 0x55}, {0x12345, 0x30}});
    EXPECT_EQ(rig.f.flash_state, FLASH040_STATE_SECTOR_ERASE);
    rig.cmd({{0, 0xb0}});
    EXPECT_EQ(rig.f.flash_state, FLASH040_STATE_SECTOR_ERASE_SUSPEND);
    // A byte other than resume leaves the suspended state alone; 0x30 then resumes without a new
    // unlock.
    rig.cmd({{0, 0x55}});
    EXPECT_EQ(rig.f.flash_state, FLASH040_STATE_SECTOR_ERASE_SUSPEND);
    rig.cmd({{0, 0x30}});
    EXPECT_EQ(rig.f.flash_state, FLASH040_STATE_SECTOR_ERASE);
    // The read also ends the erase, which is why the state is checked again after it.
    EXPECT_EQ(flash040core_read(&rig.f, 0x10000), 0xff);
    EXPECT_EQ(rig.f.flash_state, FLASH040_STATE_READ);
    for (unsigned a = 0; a < 0x80000; a += 0x8000) {
        EXPECT_EQ(rig.data[a], (a >> 16) == 1 ? 0xff : 0x00) << std::hex << a;
    }
    EXPECT_EQ(rig.f.flash_dirty, 1);

    /* chip erase */
    rig.unlock(0x5555, 0x2aaa, 0x80);
    rig.cmd({{0x5555, 0xaa}, {0x2aaa, 0x55}, {0x5555, 0x10}});
    EXPECT_EQ(rig.f.flash_state, FLASH040_STATE_CHIP_ERASE);
    // No chip read comes in between: the array is already erased while the state still reports the
    // erase as running.
    for (unsigned a = 0; a < 0x80000; a += 0x8000) {
        EXPECT_EQ(rig.data[a], 0xff);
    }
}

TEST(Flash040, AddressesWrapInsideTheChip)
{
    FlashRig rig;
    rig.data[0x00010] = 0x5a;
    // Both addresses keep 0x00010 in their low 19 bits, the size of the chip.
    EXPECT_EQ(flash040core_read(&rig.f, 0x80010), 0x5a);
    EXPECT_EQ(flash040core_peek(&rig.f, 0xfff80010u), 0x5a);
    rig.unlock(0x5555, 0x2aaa, 0x80);
    rig.cmd({{0x5555, 0xaa}, {0x2aaa, 0x55}, {0xfff70000u, 0x30}});
    EXPECT_EQ(rig.data[0x70000], 0xff);
}

TEST(Flash040, ReadModifyWriteWritesTheValueReadFirst)
{
    /* program mode: the value read is programmed first, the new one is
       then ignored while the program completes */
    FlashRig rig;
    rig.data[0x300] = 0x0f;
    rig.unlock(0x5555, 0x2aaa, 0xa0);
    EXPECT_EQ(flash040core_read(&rig.f, 0x300), 0x0f);
    maincpu_rmw_flag = 1;
    // The core first programs 0x0F, the value just read: 0x0F AND 0x0F matches, so the program
    // succeeds. A direct write of 0xFF would fail and end in the error state, because zeros cannot
    // turn into ones.
    flash040core_store(&rig.f, 0x300, 0xff);
    maincpu_rmw_flag = 0;
    EXPECT_EQ(rig.f.flash_state, FLASH040_STATE_BYTE_PROGRAM_HAPPENING);
    EXPECT_EQ(rig.data[0x300], 0x0f);

    /* unlock: the first write of 0xAA where 0x55 belongs breaks the sequence */
    flash040core_read(&rig.f, 0x300); /* completes the program */
    rig.data[0x2aaa] = 0xaa;
    EXPECT_EQ(flash040core_read(&rig.f, 0x2aaa), 0xaa);
    flash040core_store(&rig.f, 0x5555, 0xaa);
    maincpu_rmw_flag = 1;
    flash040core_store(&rig.f, 0x2aaa, 0x55);
    maincpu_rmw_flag = 0;
    EXPECT_EQ(rig.f.flash_state, FLASH040_STATE_READ); /* last_read 0xAA broke it */
}

} // namespace

namespace {

TEST(Flash040Snapshot, RoundTripAndShortModule)
{
    SnapFile file("flash");
    FlashRig a;
    a.unlock(0x5555, 0x2aaa, 0xa0);
    // No read follows, so the chip is saved in the middle of a program and the snapshot has to
    // carry the busy state and the byte.
    a.cmd({{0x100, 0x7f}});
    snapshot_t *s = file.create();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(flash040core_snapshot_write_module(s, &a.f, "EasyFlash1"), 0);
    ASSERT_EQ(snapshot_close(s), 0);

    FlashRig b;
    s = file.open();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(flash040core_snapshot_read_module(s, &b.f, "EasyFlash1"), 0);
    snapshot_close(s);
    EXPECT_EQ(b.f.flash_state, FLASH040_STATE_BYTE_PROGRAM_HAPPENING);
    EXPECT_EQ(b.f.program_byte, 0x7f);

    struct {
        BYTE major;
        std::vector<BYTE> bytes;
    } bad[] = {{0, {4, 0x12}}, {1, {4, 0x12, 0x34}}, {0, {0x40, 0, 0}}};
    for (auto &c : bad) {
        file.write_raw_module("EasyFlash1", c.major, 0, c.bytes);
        // A fresh rig for each row, so the read state checked below is not left over from an
        // earlier load.
        FlashRig r;
        s = file.open();
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(flash040core_snapshot_read_module(s, &r.f, "EasyFlash1"), -1);
        EXPECT_EQ(r.f.flash_state, FLASH040_STATE_READ);
        snapshot_close(s);
    }
}

} // namespace
