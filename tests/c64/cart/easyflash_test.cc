// The EasyFlash: the mode table, and a program booting from its ROMH that
// erases and programs the flash, with the write-back to the CRT at detach
// (only when the flash changed, only safely).
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <sys/resource.h>

#include "c64/c64io.h"
#include "c64/c64mem.h"
#include "c64/cart/c64cart.h"
#include "c64/cart/c64cartmem.h"
#include "cart_fixture.h"
#include "machine.h"
#include "mem.h"
#include "resources.h"

using namespace carttest;

namespace {

/* no_reset that also puts the write-back and the jumper back, after the
   cartridge has gone. */
struct flash_guard {
    flash_guard() { resources_set_int("CartridgeReset", 0); }
    ~flash_guard()
    {
        cartridge_detach_image();
        resources_set_int("CartridgeReset", 1);
        resources_set_int("EasyFlashWriteCRT", 0);
        resources_set_int("EasyFlashJumper", 0);
    }
};

/* The CRT's packets: (load address, bank) -> data. */
struct packet {
    WORD load;
    int bank;
    std::vector<BYTE> data;
};

std::vector<packet> packets_of(const std::vector<BYTE> &crt)
{
    std::vector<packet> out;
    for (size_t at = 64; at + 16 <= crt.size();) {
        size_t size = (size_t)crt[at + 14] << 8 | crt[at + 15];
        packet p;
        p.bank = crt[at + 10] << 8 | crt[at + 11];
        p.load = (WORD)(crt[at + 12] << 8 | crt[at + 13]);
        p.data.assign(crt.begin() + (long)at + 16, crt.begin() + (long)(at + 16 + size));
        out.push_back(p);
        at += 16 + size;
    }
    return out;
}

/* Boots the CRT and runs its program to the end ($02 = $A5). */
void boot_and_run(const std::string &crt)
{
    ASSERT_EQ(cartridge_attach_image(CARTRIDGE_CRT, crt.c_str()), 0);
    mem_ram[0x02] = 0;
    harness_powerup_and_run(MACHINE_SYNC_PAL, 200000, {});
    ASSERT_EQ(mem_ram[0x02], 0xa5);
}

} // namespace

TEST(CartEasyFlash, ModeTableBanksAndSixteenKilobyteWrites)
{
    NEED_MACHINE();
    temp_files tmp;
    flash_guard guard;
    crt_image c(CARTRIDGE_EASYFLASH);
    c.chip(0, 0x8000, 0x2000, 0x10).chip(63, 0x8000, 0x2000, 0x3f).chip(0, 0xa000, 0x2000, 0x80);
    std::string file = tmp.write("ef.crt", c.bytes);
    ASSERT_EQ(cartridge_attach_image(CARTRIDGE_CRT, file.c_str()), 0);
    EXPECT_EQ(mem_cartridge_type, CARTRIDGE_EASYFLASH);

    struct mode_case {
        int jumper;
        BYTE value;
        int mode;
    } cases[] = {
        { 0, 0, 3 }, { 1, 0, 2 }, { 0, 4, 2 }, { 1, 4, 2 }, { 0, 1, 3 }, { 1, 2, 0 },
        { 0, 2, 1 }, { 0, 6, 0 }, { 1, 7, 1 }, { 0, 0x85, 3 },
    };
    for (const mode_case &m : cases) {
        resources_set_int("EasyFlashJumper", m.jumper);
        c64io1_store(0xde02, m.value);
        EXPECT_EQ(mode(), m.mode) << "jumper " << m.jumper << " mode $" << std::hex << int(m.value);
    }
    resources_set_int("EasyFlashJumper", 0);
    mem_initialize_memory();
    EXPECT_EQ(mode(), 3);
    EXPECT_EQ(mem_read(0x8000), 0x10);
    EXPECT_EQ(mem_read(0xe000), 0x80);
    c64io1_store(0xde00, 0x3f);
    EXPECT_EQ(roml_bank, 63);
    EXPECT_EQ(mem_read(0x8000), 0x3f);
    EXPECT_EQ(mem_read(0xe000), 0xff);
    c64io1_store(0xde00, 0x40);
    EXPECT_EQ(roml_bank, 0);

    // The RAM page at $DF00.
    c64io2_store(0xdf33, 0x5c);
    EXPECT_EQ(c64io2_read(0xdf33), 0x5c);

    // 16 KB mode: a flash command sequence lands in the computer's RAM.
    c64io1_store(0xde02, 7);
    EXPECT_EQ(mode(), 1);
    mem_ram[0x8555] = 0;
    mem_store(0x8555, 0xaa);
    mem_store(0x82aa, 0x55);
    mem_store(0x8555, 0xa0);
    mem_store(0x8000, 0x00);
    EXPECT_EQ(mem_ram[0x8555], 0xa0);
    EXPECT_EQ(mem_ram[0x8000], 0x00);
    EXPECT_EQ(mem_read(0x8000), 0x10);
    EXPECT_EQ(roml_banks[0x555], 0x10);
}

TEST(CartEasyFlash, FlashedBytesAreWrittenBackAndOnlyWhenChanged)
{
    NEED_MACHINE();
    NEED_FIXTURE("ef_write.crt");
    NEED_FIXTURE("ef_read.crt");
    temp_files tmp;
    flash_guard guard;
    resources_set_int("EasyFlashWriteCRT", 1);

    std::vector<BYTE> original = read_file(fixture("ef_write.crt"));
    std::string crt = tmp.write("ef_write.crt", original);
    boot_and_run(crt);
    EXPECT_EQ(std::memcmp(roml_banks + 8 * 0x2000, "FLASHED!", 8), 0);
    cartridge_detach_image();

    std::vector<packet> got = packets_of(read_file(crt));
    ASSERT_EQ(got.size(), 4u);
    int found = 0;
    for (const packet &p : got) {
        ASSERT_EQ(p.data.size(), 0x2000u);
        EXPECT_FALSE(std::all_of(p.data.begin(), p.data.end(), [](BYTE b) { return b == 0xff; }));
        if (p.load == 0x8000 && p.bank == 8) {
            found++;
            EXPECT_EQ(std::memcmp(p.data.data(), "FLASHED!", 8), 0);
            EXPECT_TRUE(std::all_of(p.data.begin() + 8, p.data.end(), [](BYTE b) { return b == 0xff; }));
        } else if (p.load == 0x8000 && p.bank == 1) {
            found++;
            EXPECT_EQ(p.data[100], 1);
        } else if (p.load == 0xa000 && p.bank == 0) {
            found++;
            std::vector<BYTE> prog = read_file(VIZO_PRG_DIR "/c64/cart/efprog.prg");
            EXPECT_EQ(p.data, prog);
        } else {
            EXPECT_EQ(p.load, 0x8000);
            EXPECT_EQ(p.bank, 0);
        }
    }
    EXPECT_EQ(found, 3);

    // The rewritten file attaches and shows the flashed bank.
    ASSERT_EQ(cartridge_attach_image(CARTRIDGE_CRT, crt.c_str()), 0);
    c64io1_store(0xde00, 8);
    EXPECT_EQ(mem_read(0x8000), 'F');
    cartridge_detach_image();

    // A run that writes no flash leaves the file untouched.
    std::vector<BYTE> unchanged = read_file(fixture("ef_read.crt"));
    std::string read_only = tmp.write("ef_read.crt", unchanged);
    boot_and_run(read_only);
    cartridge_detach_image();
    EXPECT_EQ(read_file(read_only), unchanged);

    // Without EasyFlashWriteCRT nothing is written.
    resources_set_int("EasyFlashWriteCRT", 0);
    std::string kept = tmp.write("ef_kept.crt", original);
    boot_and_run(kept);
    cartridge_detach_image();
    EXPECT_EQ(read_file(kept), original);
    harness_powerup_and_run(MACHINE_SYNC_PAL, 100, {});
}

// The write-back cannot be completed (here: the file size limit stops the
// new file): the original stays whole and the user is told.
TEST(CartEasyFlash, FailedWriteBackKeepsTheOriginalAndShowsTheError)
{
    NEED_MACHINE();
    NEED_FIXTURE("ef_write.crt");
    temp_files tmp;
    flash_guard guard;
    resources_set_int("EasyFlashWriteCRT", 1);
    std::vector<BYTE> original = read_file(fixture("ef_write.crt"));
    std::string crt = tmp.write("ef_fail.crt", original);
    boot_and_run(crt);

    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit small = old;
    small.rlim_cur = 4096;
    void (*old_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    testing::internal::CaptureStderr();
    cartridge_detach_image();
    std::string err = testing::internal::GetCapturedStderr();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_EQ(read_file(crt), original);
    EXPECT_NE(err.find("ui_error: EasyFlash: Cannot write"), std::string::npos) << err;

    // A compressed CRT is read through an unpacked copy: it is not
    // overwritten with a plain one.
    std::vector<BYTE> packed;
    {
        std::string plain = tmp.write("ef_packed.crt", original);
        std::string cmd = "gzip -c " + plain + " > " + plain + ".gz";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string gz = tmp.dir() + "/ef_packed.crt.gz";
    packed = read_file(gz);
    boot_and_run(gz);
    testing::internal::CaptureStderr();
    cartridge_detach_image();
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_file(gz), packed);
    EXPECT_NE(err.find("ui_error: EasyFlash: The changed flash is not written"), std::string::npos) << err;
    std::remove(gz.c_str());
    harness_powerup_and_run(MACHINE_SYNC_PAL, 100, {});
}
