// The MMC64: its BIOS at ROML (and flashing it back to the file), the SPI
// card commands against a host card image, write protection, and the
// software switch.
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "c64/c64io.h"
#include "c64/c64mem.h"
#include "c64/cart/c64cart.h"
#include "c64/cart/c64cartmem.h"
#include "c64/cart/mmc64.h"
#include "cart_fixture.h"
#include "machine.h"
#include "mem.h"
#include "resources.h"

using namespace carttest;

namespace {

std::vector<BYTE> pattern(size_t size, BYTE seed)
{
    std::vector<BYTE> data(size);
    for (size_t i = 0; i < size; i++) {
        data[i] = (BYTE)(i * 13 + (i >> 8) + seed);
    }
    return data;
}

void spi(std::initializer_list<BYTE> bytes)
{
    for (BYTE b : bytes) {
        c64io2_store(0xdf10, b);
    }
}

/* A command frame: $FF, command, 32-bit argument, three $FF, one more. */
void card_command(BYTE cmd, unsigned int arg)
{
    spi({ 0xff, cmd, (BYTE)(arg >> 24), (BYTE)(arg >> 16), (BYTE)(arg >> 8), (BYTE)arg, 0xff, 0xff, 0xff, 0xff });
}

struct mmc64_guard {
    temp_files tmp;
    ~mmc64_guard()
    {
        resources_set_int("MMC64", 0);
        resources_set_int("MMC64_RO", 0);
        resources_set_int("MMC64_flashjumper", 0);
        resources_set_int("MMC64_bios_write", 0);
        resources_set_string("MMC64BIOSfilename", "");
        resources_set_string("MMC64imagefilename", "");
        mem_initialize_memory();
    }
    int enable(const std::string &bios, const std::string &card)
    {
        resources_set_string("MMC64BIOSfilename", bios.c_str());
        resources_set_string("MMC64imagefilename", card.c_str());
        int r = resources_set_int("MMC64", 1);
        mem_initialize_memory();
        return r;
    }
};

} // namespace

TEST(CartMmc64, BiosSizesAndFlashingBackToTheFile)
{
    NEED_MACHINE();
    mmc64_guard g;
    std::vector<BYTE> bios = pattern(0x2002, 1);
    std::string with_address = g.tmp.write("bios.prg", bios);
    std::string odd = g.tmp.write("odd.bin", pattern(0x2001, 2));
    EXPECT_EQ(g.enable(odd, ""), -1);
    EXPECT_EQ(mmc64_enabled, 0);
    ASSERT_EQ(g.enable(with_address, ""), 0);
    EXPECT_EQ(mem_read(0x8000), bios[2]);
    EXPECT_EQ(mem_read(0x9fff), bios[0x2001]);
    EXPECT_EQ(c64io2_read(0xdf12), 0x08 | 0x04 | 0x02);   // no card
    EXPECT_EQ(c64io2_read(0xdf13), 0x64);

    // BIOS off: RAM at ROML.
    mem_ram[0x8000] = 0x5a;
    c64io2_store(0xdf11, 0x01);
    EXPECT_EQ(mem_read(0x8000), 0x5a);
    c64io2_store(0xdf11, 0x00);

    // Flash mode needs the jumper; a flashed byte is saved at disable.
    mem_store(0x8010, (BYTE)~bios[0x12]);
    EXPECT_EQ(mem_read(0x8010), bios[0x12]);
    EXPECT_EQ(mem_ram[0x8010], (BYTE)~bios[0x12]);
    resources_set_int("MMC64_flashjumper", 1);
    resources_set_int("MMC64_bios_write", 1);
    c64io2_store(0xdf11, 0x10);
    mem_store(0x8010, 0xa7);
    EXPECT_EQ(mem_read(0x8010), 0xa7);
    mmc64_shutdown();   // as at exit
    std::vector<BYTE> saved = read_file(with_address);
    ASSERT_EQ(saved.size(), bios.size());
    EXPECT_EQ(saved[0x12], 0xa7);
    saved[0x12] = bios[0x12];
    EXPECT_EQ(saved, bios);
}

// A BIOS file the running MMC64 refuses (missing, or of another size) leaves it
// on with the old file's name and BIOS.
TEST(CartMmc64, ARefusedBiosFileKeepsTheRunningBios)
{
    NEED_MACHINE();
    mmc64_guard g;
    std::vector<BYTE> bios = pattern(0x2000, 3);
    std::string good = g.tmp.write("bios.bin", bios);
    std::string odd = g.tmp.write("odd.bin", pattern(0x2001, 4));
    ASSERT_EQ(g.enable(good, ""), 0);
    for (const std::string &name : { odd, g.tmp.dir() + "/missing.bin" }) {
        SCOPED_TRACE(name);
        EXPECT_EQ(resources_set_string("MMC64BIOSfilename", name.c_str()), -1);
        const char *now = nullptr;
        resources_get_string("MMC64BIOSfilename", &now);
        EXPECT_STREQ(now, good.c_str());
        EXPECT_EQ(mmc64_enabled, 1);
        EXPECT_EQ(mem_read(0x8000), bios[0]);
        EXPECT_EQ(mem_read(0x9fff), bios[0x1fff]);
    }
}

TEST(CartMmc64, CardBlocksReadAndWriteTheirImageBytes)
{
    NEED_MACHINE();
    mmc64_guard g;
    std::string bios = g.tmp.write("bios.bin", pattern(0x2000, 3));
    std::vector<BYTE> card = pattern(0x1000, 4);
    std::string image = g.tmp.write("card.img", card);
    ASSERT_EQ(g.enable(bios, image), 0);
    EXPECT_EQ(c64io2_read(0xdf12), 0x04 | 0x02);
    c64io2_store(0xdf11, 0x42);   // SPI mode, card selected
    EXPECT_EQ(c64io2_read(0xdf13), 1);

    // $FF $FF $FF: the buffer holds one $FF, so a command still follows.
    spi({ 0xff, 0xff, 0xff });
    spi({ 0x51, 0, 0, 2, 0, 0xff, 0xff, 0xff, 0xff });
    EXPECT_EQ(c64io2_read(0xdf10), 0xfe);
    EXPECT_EQ(c64io2_read(0xdf10), 0xfe);
    std::vector<BYTE> block;
    for (int i = 0; i < 512; i++) {
        block.push_back(c64io2_read(0xdf10));
    }
    EXPECT_EQ(block, std::vector<BYTE>(card.begin() + 0x200, card.begin() + 0x400));
    EXPECT_EQ(c64io2_read(0xdf10), 0);
    EXPECT_EQ(c64io2_read(0xdf10), 1);

    // A block past the image's end is refused.
    card_command(0x51, 0xf00);
    c64io2_read(0xdf10);
    c64io2_read(0xdf10);
    EXPECT_EQ(c64io2_read(0xdf10), 0);

    // CMD24 at $400: exactly those 512 bytes change.
    card_command(0x58, 0x400);
    spi({ 0x12, 0xfe });
    for (int i = 0; i < 512; i++) {
        c64io2_store(0xdf10, (BYTE)(0x80 ^ i));
    }
    spi({ 0x00, 0x00, 0x33 });
    EXPECT_EQ(c64io2_read(0xdf10), 0xff);
    std::vector<BYTE> want = card;
    for (int i = 0; i < 512; i++) {
        want[0x400 + i] = (BYTE)(0x80 ^ i);
    }
    EXPECT_EQ(read_file(image), want);

    // Past the end, and on a write-protected card: refused.
    card_command(0x58, 0xe01);
    spi({ 0xfe });
    for (int i = 0; i < 600; i++) {
        c64io2_store(0xdf10, 0x11);
    }
    EXPECT_EQ(read_file(image), want);
    ASSERT_EQ(resources_set_int("MMC64_RO", 1), 0);
    card_command(0x58, 0x000);
    spi({ 0xfe });
    for (int i = 0; i < 515; i++) {
        c64io2_store(0xdf10, 0x22);
    }
    EXPECT_EQ(read_file(image), want);
    EXPECT_EQ(c64io2_read(0xdf12) & 0x10, 0x10);
}

TEST(CartMmc64, UnlockedBitSevenSwitchesItOffUntilTheWakeSequence)
{
    NEED_MACHINE();
    mmc64_guard g;
    std::vector<BYTE> bios = pattern(0x2000, 5);
    ASSERT_EQ(g.enable(g.tmp.write("bios.bin", bios), ""), 0);
    mem_ram[0x8100] = 0x3c;

    c64io2_store(0xdf11, 0x80);   // not unlocked: stays on
    EXPECT_EQ(mem_read(0x8100), bios[0x100]);
    c64io2_store(0xdf13, 0x55);
    c64io2_store(0xdf13, 0xaa);
    c64io2_store(0xdf11, 0x81);
    EXPECT_EQ(c64io2_read(0xdf11) & 0x80, 0x80);
    EXPECT_EQ(mem_read(0x8100), 0x3c);
    c64io2_store(0xdf11, 0x00);   // ignored while off
    EXPECT_EQ(c64io2_read(0xdf11) & 0x81, 0x81);
    EXPECT_EQ(mem_read(0x8100), 0x3c);
    c64io2_store(0xdf13, 0x0a);
    c64io2_store(0xdf13, 0x1c);
    EXPECT_EQ(c64io2_read(0xdf11) & 0x80, 0);
    c64io2_store(0xdf11, 0x00);
    EXPECT_EQ(mem_read(0x8100), bios[0x100]);
}

/* A block read from the card's last 32-bit address runs past 4 GiB; a
   snapshot taken inside it keeps the whole 64-bit position, so after it
   is read back the block goes on with the bytes beyond 4 GiB. */
TEST(CartMmc64, BlockPastFourGigabytesGoesOnFromASnapshot)
{
    NEED_MACHINE();
    mmc64_guard g;
    std::string bios = g.tmp.write("bios.bin", pattern(0x2000, 3));
    std::string image = g.tmp.write("card.img", pattern(0x200, 9)); /* where a 32-bit position would land */
    const unsigned long long start = 0xffffff00ull;
    const std::vector<BYTE> far = pattern(0x200, 5);
    int fd = open(image.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, far.data(), far.size(), (off_t)start), (ssize_t)far.size());
    close(fd);
    const std::string snap = g.tmp.dir() + "/card.vsf";
    ASSERT_EQ(g.enable(bios, image), 0);
    harness_powerup_and_run(MACHINE_SYNC_PAL, 40000, {});
    c64io2_store(0xdf11, 0x42); // SPI mode, card selected
    card_command(0x51, (unsigned int)start);
    EXPECT_EQ(c64io2_read(0xdf10), 0xfe);
    EXPECT_EQ(c64io2_read(0xdf10), 0xfe);
    std::vector<BYTE> block;
    for (int i = 0; i < 300; i++) {
        block.push_back(c64io2_read(0xdf10));
    }
    ASSERT_EQ(machine_write_snapshot(snap.c_str(), 0, 0, 0), 0);

    card_command(0x51, 0); /* elsewhere */
    ASSERT_EQ(machine_read_snapshot(snap.c_str(), 0), 0);
    for (int i = 300; i < 512; i++) {
        block.push_back(c64io2_read(0xdf10));
    }
    EXPECT_EQ(block, far);

    /* a snapshot of the 32-bit layout still loads, at the 32-bit position */
    std::vector<BYTE> old = snapshot_without_last_dword(read_file(snap), "MMC64");
    ASSERT_FALSE(old.empty());
    const std::string old_snap = g.tmp.write("old.vsf", old);
    ASSERT_EQ(machine_read_snapshot(old_snap.c_str(), 0), 0);
    const std::vector<BYTE> low = pattern(0x200, 9);
    const size_t wrapped = (size_t)((start + 300) & 0xffffffffu);
    EXPECT_EQ(c64io2_read(0xdf10), low[wrapped]);
}

/* A BIOS polling the card in one state logs its answer once, not at every
   read; the next command's answer is logged again. */
TEST(CartMmc64, PolledCardLogsEachStateOnce)
{
    NEED_MACHINE();
    mmc64_guard g;
    ASSERT_EQ(g.enable(g.tmp.write("bios.bin", pattern(0x2000, 3)), ""), 0);
    c64io2_store(0xdf11, 0x42); // SPI mode, card selected
    auto count = [](const std::string &log, const std::string &line) {
        size_t n = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) {
            n++;
        }
        return n;
    };
    std::string answers;
    std::string log = harness_log_of([&] {
        for (BYTE cmd : { 0x40, 0x41, 0x40 }) {
            card_command(cmd, 0);
            for (int i = 0; i < 1000; i++) {
                answers += (char)('0' + c64io2_read(0xdf10));
            }
        }
    });
    EXPECT_EQ(count(log, "Card Reset Response!"), 2u) << log.substr(0, 2000);
    EXPECT_EQ(count(log, "SPI Card Init Response!"), 1u);
    EXPECT_LE(count(log, "\n"), 20u);
    /* the answers themselves are as before: the reset cycle, then zeros */
    EXPECT_EQ(answers.substr(0, 12), "011011011011");
    EXPECT_EQ(answers.substr(1000, 12), "000000000000");
}

/* A snapshot taken after a block was written (the write sequence at its
   end) loads again. */
TEST(CartMmc64, SnapshotAfterABlockWriteLoads)
{
    NEED_MACHINE();
    mmc64_guard g;
    std::string bios = g.tmp.write("bios.bin", pattern(0x2000, 3));
    std::string image = g.tmp.write("card.img", pattern(0x1000, 4));
    ASSERT_EQ(g.enable(bios, image), 0);
    harness_powerup_and_run(MACHINE_SYNC_PAL, 40000, {});
    c64io2_store(0xdf11, 0x42);
    card_command(0x58, 0x400);
    spi({ 0x12, 0xfe });
    for (int i = 0; i < 512; i++) {
        c64io2_store(0xdf10, (BYTE)i);
    }
    spi({ 0x00, 0x00, 0x33 });
    const std::string snap = g.tmp.dir() + "/written.vsf";
    ASSERT_EQ(machine_write_snapshot(snap.c_str(), 0, 0, 0), 0);
    EXPECT_EQ(machine_read_snapshot(snap.c_str(), 0), 0);
    EXPECT_EQ(c64io2_read(0xdf10), 0xff); /* the write's answer is still due */
    std::remove(snap.c_str());
}
