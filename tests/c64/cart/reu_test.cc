// The REU in the headless machine: the four transfer types through the
// memory map, address stepping, wrap and status per size, interrupts,
// the $FF00 trigger, the image file and the snapshot module.
#include <sys/stat.h>

#include <cstring>

#include "c64/c64io.h"
#include "c64/c64mem.h"
#include "c64/cart/reu.h"
#include "cart_fixture.h"
#include "interrupt.h"
#include "kbdbuf.h"
#include "machine.h"
#include "maincpu.h"
#include "mem.h"
#include "resources.h"
#include "snapshot.h"
#include "vicii/vicii.h"

using namespace carttest;

namespace {

void reg(int r, BYTE v)
{
    c64io2_store((WORD)(0xdf00 + r), v);
}

BYTE rd(int r)
{
    return c64io2_read((WORD)(0xdf00 + r));
}

/* Sets computer address, REU address (24 bits) and length. */
void setup(WORD c64, DWORD reu, WORD len)
{
    reg(2, c64 & 0xff);
    reg(3, c64 >> 8);
    reg(4, reu & 0xff);
    reg(5, (reu >> 8) & 0xff);
    reg(6, (reu >> 16) & 0xff);
    reg(7, len & 0xff);
    reg(8, len >> 8);
}

/* The unit switched on with a size and no image; off again at the end. */
struct reu_on {
    explicit reu_on(int kb = 512)
    {
        resources_set_string("REUfilename", "");
        resources_set_int("REUsize", kb);
        resources_set_int("REU", 1);
        reu_reset();
        rd(0);
    }
    ~reu_on()
    {
        resources_set_int("REU", 0);
        resources_set_int("REUfirstUnusedRegister", 11);
    }
};

void fill(WORD at, int n, BYTE seed)
{
    for (int i = 0; i < n; i++) {
        mem_ram[(WORD)(at + i)] = (BYTE)(seed + i * 7);
    }
}

/* A byte of REU RAM through a fetch of one byte to $02FF. */
BYTE reu_byte(DWORD at)
{
    reg(10, 0);
    setup(0x02ff, at, 1);
    reg(1, 0x91);
    return mem_ram[0x02ff];
}

} // namespace

TEST(Reu, TransferTypesMoveDataAndTakeOneCyclePerByte)
{
    NEED_MACHINE();
    reu_on on;
    fill(0x2000, 256, 0x11);
    reg(10, 0);

    // Stash 256 bytes to $012300, one cycle per byte (plus what the VIC-II
    // steals when the screen is on).
    setup(0x2000, 0x012300, 256);
    CLOCK before = maincpu_clk;
    reg(1, 0x90);
    EXPECT_GE(maincpu_clk - before, 256u);
    EXPECT_LT(maincpu_clk - before, 256u + 60);
    EXPECT_EQ(rd(0) & 0x60, 0x40);

    // Fetch back elsewhere.
    setup(0x3000, 0x012300, 256);
    reg(1, 0x91);
    EXPECT_EQ(std::memcmp(&mem_ram[0x3000], &mem_ram[0x2000], 256), 0);

    // Swap with a different block: twice the cycles, both sides exchanged.
    fill(0x3000, 256, 0x55);
    std::vector<BYTE> other(&mem_ram[0x3000], &mem_ram[0x3100]);
    std::vector<BYTE> first(&mem_ram[0x2000], &mem_ram[0x2100]);
    setup(0x3000, 0x012300, 256);
    before = maincpu_clk;
    reg(1, 0x92);
    EXPECT_GE(maincpu_clk - before, 512u);
    EXPECT_LT(maincpu_clk - before, 512u + 100);
    EXPECT_EQ(std::memcmp(&mem_ram[0x3000], first.data(), 256), 0);
    setup(0x3000, 0x012300, 256);
    reg(1, 0x92);
    EXPECT_EQ(std::memcmp(&mem_ram[0x3000], other.data(), 256), 0);

    // Verify against the same data: end of block, no fault.
    setup(0x2000, 0x012300, 256);
    reg(1, 0x93);
    EXPECT_EQ(rd(0) & 0x60, 0x40) << "fault against swapped-back data";
    setup(0x3000, 0x012300, 256);
    rd(0);
    reg(1, 0x93);
    EXPECT_EQ(rd(0) & 0x60, 0x20);

    // Command bits: execute cleared, immediate set after the transfer.
    EXPECT_EQ(rd(1), 0x13);
}

TEST(Reu, LengthZeroMovesSixtyFourKAndFixedAddressesFill)
{
    NEED_MACHINE();
    reu_on on;
    reg(10, 0);
    setup(0x0000, 0x020000, 0);
    CLOCK before = maincpu_clk;
    reg(1, 0x90);
    EXPECT_GE(maincpu_clk - before, 65536u);
    EXPECT_EQ(rd(2) | rd(3) << 8, 0x0000) << "the computer address went round once";
    EXPECT_EQ(rd(6), 0xfb) << "the REU address moved by 64 KB";
    EXPECT_EQ(rd(4) | rd(5) << 8, 0x0000);

    // $80 fixes the computer address: the REU is filled from one byte.
    mem_ram[0x4000] = 0xa5;
    reg(10, 0x80);
    setup(0x4000, 0x030000, 16);
    reg(1, 0x90);
    EXPECT_EQ(rd(2), 0x00);
    EXPECT_EQ(rd(3), 0x40);
    for (DWORD i = 0; i < 16; i++) {
        EXPECT_EQ(reu_byte(0x030000 + i), 0xa5) << i;
    }
    // $40 fixes the REU address: the computer side is filled.
    reg(10, 0x40);
    setup(0x5000, 0x030000, 32);
    reg(1, 0x91);
    for (int i = 0; i < 32; i++) {
        EXPECT_EQ(mem_ram[0x5000 + i], 0xa5) << i;
    }
    EXPECT_EQ(rd(4), 0x00);
    EXPECT_EQ(rd(6), 0xfb);
}

TEST(Reu, AutoloadRestoresTheProgrammedRegisters)
{
    NEED_MACHINE();
    reu_on on;
    reg(10, 0);
    setup(0x2000, 0x01fffe, 5);
    reg(1, 0x90);
    EXPECT_EQ(rd(7), 1);
    EXPECT_EQ(rd(8), 0);
    EXPECT_EQ(rd(2), 0x05);
    EXPECT_EQ(rd(3), 0x20);
    EXPECT_EQ(rd(4), 0x03);
    EXPECT_EQ(rd(5), 0x00);
    EXPECT_EQ(rd(6), 0xfa);

    setup(0x2000, 0x01fffe, 5);
    reg(1, 0xb0);
    EXPECT_EQ(rd(7), 5);
    EXPECT_EQ(rd(2), 0x00);
    EXPECT_EQ(rd(3), 0x20);
    EXPECT_EQ(rd(4), 0xfe);
    EXPECT_EQ(rd(5), 0xff);
    EXPECT_EQ(rd(6), 0xf9);
}

TEST(Reu, VerifyMismatchStatusAndRemainingCount)
{
    NEED_MACHINE();
    reu_on on;
    struct verify_case {
        int differ_at;  /* index of the differing byte in a 16-byte block */
        BYTE status;
        int length;
    } cases[] = {
        { 15, 0x60, 1 },
        { 14, 0x60, 1 },
        { 13, 0x20, 2 },
        { 3, 0x20, 12 },
    };
    for (const verify_case &c : cases) {
        fill(0x2000, 16, 0x30);
        reg(10, 0);
        setup(0x2000, 0x004000, 16);
        reg(1, 0x90);
        mem_ram[0x2000 + c.differ_at] ^= 0xff;
        setup(0x2000, 0x004000, 16);
        rd(0);
        reg(1, 0x93);
        EXPECT_EQ(rd(0) & 0xe0, c.status) << "differ at " << c.differ_at;
        EXPECT_EQ(rd(7), c.length) << "differ at " << c.differ_at;
    }
}

TEST(Reu, InterruptAtEndOfBlockAndStatusReadClears)
{
    NEED_MACHINE();
    reu_on on;
    reg(10, 0);
    reg(9, 0xc0);
    EXPECT_EQ(rd(9), 0xdf);
    setup(0x2000, 0, 4);
    reg(1, 0x90);
    EXPECT_NE(maincpu_int_status->global_pending_int & IK_IRQ, 0u);
    EXPECT_EQ(c64io2_read(0xdf00), 0xd0);
    EXPECT_EQ(c64io2_read(0xdf00), 0x10);
    EXPECT_EQ(maincpu_int_status->global_pending_int & IK_IRQ, 0u);

    // Enabling the mask after the block raises it too.
    reg(9, 0x00);
    reg(1, 0x90);
    EXPECT_EQ(maincpu_int_status->global_pending_int & IK_IRQ, 0u);
    reg(9, 0xc0);
    EXPECT_NE(maincpu_int_status->global_pending_int & IK_IRQ, 0u);
    rd(0);
    reg(9, 0);
}

TEST(Reu, CommandWithoutImmediateWaitsForFF00)
{
    NEED_MACHINE();
    reu_on on;
    fill(0x2000, 8, 0x70);
    reg(10, 0);
    setup(0x2000, 0x000100, 8);
    reg(1, 0x80);
    EXPECT_EQ(rd(0) & 0x40, 0);
    EXPECT_EQ(rd(1), 0x80);
    mem_store(0xff00, 0x12);
    EXPECT_EQ(rd(0) & 0x40, 0x40);
    EXPECT_EQ(reu_byte(0x000107), 0x70 + 49);
    // A second $FF00 write does nothing.
    CLOCK before = maincpu_clk;
    mem_store(0xff00, 0x12);
    EXPECT_EQ(maincpu_clk, before);
}

TEST(Reu, SizesStatusWrapAndMissingRam)
{
    NEED_MACHINE();
    struct size_case {
        int kb;
        BYTE status_bit4;
        DWORD probe;      /* REU address of a two-byte stash */
        BYTE at_probe;    /* what reads back there */
        DWORD next;       /* where the second byte went */
        BYTE at_next;
    } cases[] = {
        { 128, 0x00, 0x01ffff, 0x5a, 0x000000, 0xc3 },
        { 256, 0x10, 0x03ffff, 0x5a, 0x040000, 0xff },
        { 256, 0x10, 0x07ffff, 0xff, 0x000000, 0xc3 },
        { 512, 0x10, 0x07ffff, 0x5a, 0x000000, 0xc3 },
        { 1024, 0x10, 0x0fffff, 0x5a, 0x100000, 0xff },
        { 2048, 0x10, 0x0fffff, 0x5a, 0x100000, 0xc3 },
    };
    for (const size_case &c : cases) {
        reu_on on(c.kb);
        EXPECT_EQ(rd(0) & 0x10, c.status_bit4) << c.kb;
        mem_ram[0x2000] = 0x5a;
        mem_ram[0x2001] = 0xc3;
        reg(10, 0);
        setup(0x2000, c.probe, 2);
        reg(1, 0x90);
        EXPECT_EQ(reu_byte(c.probe), c.at_probe) << c.kb;
        EXPECT_EQ(reu_byte(c.next), c.at_next) << c.kb;
    }
}

TEST(Reu, RegistersBelowFirstUnusedOnlyAndExactAddressSideEffects)
{
    NEED_MACHINE();
    reu_on on;
    EXPECT_EQ(c64io2_read(0xdf0b), vicii_read_phi1());
    EXPECT_EQ(c64io2_read(0xdf20), vicii_read_phi1());
    EXPECT_EQ(resources_set_int("REUfirstUnusedRegister", 10), -1);
    ASSERT_EQ(resources_set_int("REUfirstUnusedRegister", 64), 0);
    EXPECT_EQ(c64io2_read(0xdf0b), 0xff);
    reg(10, 0);
    reg(9, 0xc0);
    setup(0x2000, 0, 1);
    reg(1, 0x90);
    EXPECT_EQ(c64io2_read(0xdf20), 0xd0);
    EXPECT_EQ(c64io2_read(0xdf20), 0xd0) << "a mirror read clears the status";
    rd(0);
    // A command at $DF21 is stored without a transfer.
    CLOCK before = maincpu_clk;
    c64io2_store(0xdf21, 0x90);
    EXPECT_EQ(maincpu_clk, before);
    EXPECT_EQ(rd(1), 0x90);
    reg(9, 0);
}

TEST(Reu, ImageFileKeepsRamAndIsNeverOverwrittenOnFailure)
{
    NEED_MACHINE();
    temp_files tmp;
    std::string image = tmp.write("reu.img", {});
    std::remove(image.c_str());
    {
        reu_on on(128);
        ASSERT_EQ(resources_set_string("REUfilename", image.c_str()), 0);
        struct stat st;
        ASSERT_EQ(stat(image.c_str(), &st), 0) << "created on enable";
        EXPECT_EQ(st.st_size, 131072);
        mem_ram[0x2000] = 0x42;
        mem_ram[0x2001] = 0x43;
        reg(10, 0);
        setup(0x2000, 0x01abcd, 2);
        reg(1, 0x90);
        ASSERT_EQ(resources_set_int("REU", 0), 0);
    }
    std::vector<BYTE> saved = read_file(image);
    ASSERT_EQ(saved.size(), 131072u);
    EXPECT_EQ(saved[0x1abcd], 0x42);
    EXPECT_EQ(saved[0x1abce], 0x43);

    // The file comes back on the next enable.
    ASSERT_EQ(resources_set_string("REUfilename", image.c_str()), 0);
    ASSERT_EQ(resources_set_int("REU", 1), 0);
    EXPECT_EQ(reu_byte(0x01abce), 0x43);
    ASSERT_EQ(resources_set_int("REU", 0), 0);

    // Another size does not fit the file: the enable fails, the file stays.
    ASSERT_EQ(resources_set_int("REUsize", 256), 0);
    EXPECT_EQ(resources_set_int("REU", 1), -1);
    EXPECT_EQ(reu_is_enabled(), 0);
    EXPECT_EQ(read_file(image), saved);

    // A save that cannot be written keeps the RAM, the setting and the file.
    ASSERT_EQ(resources_set_int("REUsize", 128), 0);
    ASSERT_EQ(resources_set_int("REU", 1), 0);
    // (The directory moves away: also as root nothing can be written.)
    std::string dir = image.substr(0, image.rfind('/'));
    std::string moved = dir + ".moved";
    ASSERT_EQ(std::rename(dir.c_str(), moved.c_str()), 0);
    EXPECT_EQ(resources_set_int("REU", 0), -1);
    EXPECT_EQ(reu_is_enabled(), 1);
    EXPECT_EQ(resources_set_int("REUsize", 512), -1) << "a size change must save first";
    EXPECT_EQ(reu_byte(0x01abce), 0x43);
    ASSERT_EQ(std::rename(moved.c_str(), dir.c_str()), 0);
    EXPECT_EQ(read_file(image), saved);
    ASSERT_EQ(resources_set_int("REU", 0), 0);
    resources_set_string("REUfilename", "");
    resources_set_int("REUsize", 512);
}

// A size or an image name the running REU's image does not fit is refused: the
// REU keeps the setting, its RAM and its registers, and the file stays.
TEST(Reu, ARefusedSizeOrImageKeepsTheRunningUnit)
{
    NEED_MACHINE();
    temp_files tmp;
    std::string image = tmp.write("reu.img", std::vector<BYTE>(131072, 0x5a));
    std::string other = tmp.write("other.img", std::vector<BYTE>(1000, 0x11));
    reu_on on(128);
    ASSERT_EQ(resources_set_string("REUfilename", image.c_str()), 0);
    struct Change {
        const char *what;
        int (*apply)(const std::string &other);
    };
    const Change changes[] = {
        { "REUsize 256", [](const std::string &) { return resources_set_int("REUsize", 256); } },
        { "REUfilename other.img",
          [](const std::string &o) { return resources_set_string("REUfilename", o.c_str()); } },
    };
    for (const Change &c : changes) {
        SCOPED_TRACE(c.what);
        reg(4, 0x34);
        EXPECT_EQ(c.apply(other), -1);
        int kb = 0;
        const char *name = nullptr;
        resources_get_int("REUsize", &kb);
        resources_get_string("REUfilename", &name);
        EXPECT_EQ(kb, 128);
        EXPECT_STREQ(name, image.c_str());
        EXPECT_EQ(reu_is_enabled(), 1);
        EXPECT_EQ(rd(4), 0x34) << "the registers are not reset";
        EXPECT_EQ(reu_byte(0x1abcd), 0x5a);
        EXPECT_EQ(read_file(other), std::vector<BYTE>(1000, 0x11));
    }
    ASSERT_EQ(resources_set_int("REU", 0), 0);
    EXPECT_EQ(read_file(image), std::vector<BYTE>(131072, 0x5a));
    resources_set_string("REUfilename", "");
}

TEST(Reu, SnapshotModuleRoundTripAndBadSizesRefused)
{
    NEED_MACHINE();
    temp_files tmp;
    std::string snap = tmp.write("reu.vsf", {});
    harness_powerup_and_run(-1, 40000, {});
    {
        reu_on on(256);
        mem_ram[0x2000] = 0x99;
        reg(10, 0);
        setup(0x2000, 0x03fff0, 1);
        reg(1, 0x90);
        reg(9, 0xc0);
        ASSERT_EQ(machine_write_snapshot(snap.c_str(), 0, 0, 0), 0);
    }
    ASSERT_EQ(reu_is_enabled(), 0);
    ASSERT_EQ(machine_read_snapshot(snap.c_str(), 0), 0);
    EXPECT_NE(maincpu_int_status->global_pending_int & IK_IRQ, 0u);
    int kb = 0;
    resources_get_int("REUsize", &kb);
    EXPECT_EQ(kb, 256);
    EXPECT_EQ(reu_is_enabled(), 1);
    EXPECT_EQ(c64io2_read(0xdf00) & 0xe0, 0xc0);
    EXPECT_EQ(rd(9), 0xdf);
    EXPECT_EQ(rd(4), 0xf1);
    reg(9, 0);
    EXPECT_EQ(reu_byte(0x03fff0), 0x99);

    // A snapshot without the module switches the unit off.
    std::string plain = tmp.write("plain.vsf", {});
    resources_set_int("REU", 0);
    ASSERT_EQ(machine_write_snapshot(plain.c_str(), 0, 0, 0), 0);
    resources_set_int("REU", 1);
    ASSERT_EQ(machine_read_snapshot(plain.c_str(), 0), 0);
    EXPECT_EQ(reu_is_enabled(), 0);
    BYTE major, minor;

    // Unlisted sizes are refused and leave the unit off.
    for (DWORD bad : { 100u, 16385u, 0x7fffffffu }) {
        std::string path = tmp.write("bad" + std::to_string(bad) + ".vsf", {});
        snapshot_t *w = snapshot_create(path.c_str(), 1, 0, "C64");
        snapshot_module_t *m = snapshot_module_create(w, "REU1764", 0, 0);
        snapshot_module_write_dword(m, bad);
        std::vector<BYTE> junk(200 * 1024, 0xee);
        snapshot_module_write_byte_array(m, junk.data(), (unsigned int)junk.size());
        snapshot_module_close(m);
        snapshot_close(w);
        snapshot_t *r = snapshot_open(path.c_str(), &major, &minor, "C64");
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(reu_read_snapshot_module(r), -1) << bad;
        snapshot_close(r);
        EXPECT_EQ(reu_is_enabled(), 0) << bad;
    }
    resources_set_int("REUsize", 512);
}

TEST(Reu, ProgramSeesCycleCountsInterruptAndFF00Trigger)
{
    NEED_MACHINE();
    std::vector<BYTE> prg = read_file(VIZO_PRG_DIR "/c64/cart/reuprog.prg");
    if (prg.size() < 3) {
        GTEST_SKIP() << "reuprog.prg was not built (cc65 missing?)";
    }
    reu_on on(512);
    int fed = -1;
    harness_powerup_and_run(-1, 7000000, { { 6000000, [&] {
        std::memset(&mem_ram[0xc000], 0, 16);
        std::memcpy(&mem_ram[0x0801], prg.data() + 2, prg.size() - 2);
        mem_set_basic_text(0x0801, (WORD)(0x0801 + prg.size() - 2));
        fed = kbdbuf_feed("RUN\r");
    } } });
    EXPECT_EQ(fed, 0);
    ASSERT_TRUE(harness_screen_contains("DONE")) << harness_screen_row(7) << harness_screen_row(8);
    auto word = [](int at) { return mem_ram[0xc000 + at] | (mem_ram[0xc001 + at] << 8); };
    EXPECT_EQ(word(0) - word(2), 256) << "stash: one cycle a byte";
    EXPECT_EQ(word(4) - word(6), 512) << "swap: two cycles a byte";
    EXPECT_EQ(mem_ram[0xc008], 0xd0) << "status read in the handler";
    EXPECT_EQ(mem_ram[0xc009], 1) << "handler runs once";
    EXPECT_EQ(mem_ram[0xc00a], 0x10);
    EXPECT_EQ(mem_ram[0xc00b], 0x10) << "nothing before $FF00";
    EXPECT_EQ(mem_ram[0xc00c], 0x80);
    EXPECT_EQ(mem_ram[0xc00d], 0x50);
    EXPECT_EQ(mem_ram[0xc00e], 0x10);
}
