// GeoRAM in the headless machine: the register reduction per size, the
// window, the image file layout and the snapshot module.
#include <cstring>

#include "c64/c64io.h"
#include "c64/cart/georam.h"
#include "cart_fixture.h"
#include "machine.h"
#include "resources.h"
#include "snapshot.h"
#include "vicii/vicii.h"

using namespace carttest;

namespace {

// Drives the emulated GeoRAM through the I/O addresses a C64 program uses and checks what the
// window, the image file and the snapshot then hold. A test usually creates a georam_on, points
// the registers with select() and moves bytes through the window at $DE00. The size is set before
// enabling, and the destructor disables before it returns to 512 KB. Machine and resources are
// shared by the tests, so whatever enables GeoRAM without the guard has to switch it off itself.
struct georam_on {
    explicit georam_on(int kb = 512)
    {
        resources_set_string("GEORAMfilename", "");
        resources_set_int("GEORAMsize", kb);
        resources_set_int("GEORAM", 1);
    }
    ~georam_on()
    {
        resources_set_int("GEORAM", 0);
        resources_set_string("GEORAMfilename", "");
        resources_set_int("GEORAMsize", 512);
    }
};

/* Marks page/bank by writing through the window, then reads the byte back
   as it is in the RAM behind. */
void select(int page, int bank)
{
    c64io2_store(0xdffe, (BYTE)page);
    c64io2_store(0xdfff, (BYTE)bank);
}

} // namespace

TEST(GeoRam, RegistersReduceModuloAndTheWindowShowsThatPage)
{
    NEED_MACHINE();
    // A page is 256 bytes and a bank 16 KB, so the page counts modulo 64 and the bank modulo kb /
    // 16: with 512 KB, page 100 becomes 36 and bank 40 becomes 8; with 64 KB, bank 4 wraps to 0;
    // with 4096 KB, bank 255 is the last one and stays.
    struct reg_case {
        int kb;
        int page_written, bank_written;
        int page, bank;
    } cases[] = {
        { 512, 100, 40, 36, 8 },
        { 64, 63, 4, 63, 0 },
        { 4096, 0, 255, 0, 255 },
    };
    for (const reg_case &c : cases) {
        georam_on on(c.kb);
        select(c.page, c.bank);
        c64io1_store(0xde10, 0x77);
        select(c.page_written, c.bank_written);
        EXPECT_EQ(c64io1_read(0xde10), 0x77) << c.kb;
        EXPECT_EQ(io_source, 0);
        // Flipping the lowest page bit selects the neighbour in the same bank, 37 instead of 36,
        // so the window must follow the register.
        select(c.page ^ 1, c.bank);
        EXPECT_NE(c64io1_read(0xde10), 0x77) << c.kb;
        // The registers are write-only: $DF80-$DFFF is not answered.
        EXPECT_EQ(c64io2_read(0xdffe), vicii_read_phi1());
    }
}

TEST(GeoRam, ImageHoldsBanksAndPagesAtTheirOffsetsAndComesBack)
{
    NEED_MACHINE();
    temp_files tmp;
    std::string image = tmp.write("geo.img", {});
    std::remove(image.c_str());
    {
        georam_on on(128);
        ASSERT_EQ(resources_set_string("GEORAMfilename", image.c_str()), 0);
        select(5, 6);
        c64io1_store(0xde42, 0xab);
        ASSERT_EQ(resources_set_int("GEORAM", 0), 0);
        std::vector<BYTE> saved = read_file(image);
        ASSERT_EQ(saved.size(), 131072u);
        // Bank 6, page 5, offset $42 gives 98304 + 1280 + 66 = 99650.
        EXPECT_EQ(saved[6 * 16384 + 5 * 256 + 0x42], 0xab);

        ASSERT_EQ(resources_set_int("GEORAM", 1), 0);
        select(5, 6);
        EXPECT_EQ(c64io1_read(0xde42), 0xab);
        ASSERT_EQ(resources_set_int("GEORAM", 0), 0);
        // Another size does not fit: refused, the file stays as it was.
        ASSERT_EQ(resources_set_int("GEORAMsize", 64), 0);
        EXPECT_EQ(resources_set_int("GEORAM", 1), -1);
        EXPECT_EQ(read_file(image), saved);
        EXPECT_EQ(resources_set_int("GEORAMsize", 100), -1);
    }
}

TEST(GeoRam, SnapshotRoundTripAndBadModulesRefusedOrReduced)
{
    NEED_MACHINE();
    temp_files tmp;
    harness_powerup_and_run(-1, 40000, {});
    std::string snap = tmp.write("geo.vsf", {});
    {
        georam_on on(256);
        select(9, 3);
        c64io1_store(0xde01, 0x5c);
        ASSERT_EQ(machine_write_snapshot(snap.c_str(), 0, 0, 0), 0);
    }
    // The guard has switched GeoRAM off and put the size back to 512, so the enabled state and the
    // 256 KB below can only come from the snapshot.
    ASSERT_EQ(georam_is_enabled(), 0);
    ASSERT_EQ(machine_read_snapshot(snap.c_str(), 0), 0);
    EXPECT_EQ(georam_is_enabled(), 1);
    int kb = 0;
    resources_get_int("GEORAMsize", &kb);
    EXPECT_EQ(kb, 256);
    EXPECT_EQ(c64io1_read(0xde01), 0x5c) << "registers and RAM restored";

    struct bad_case {
        DWORD kb;
        BYTE page, bank;
        int result;
    } cases[] = {
        { 8192, 0, 0, -1 },
        { 100, 0, 0, -1 },
        { 64, 200, 255, 0 },
    };
    for (const bad_case &c : cases) {
        std::string path = tmp.write("bad" + std::to_string(c.kb) + ".vsf", {});
        snapshot_t *w = snapshot_create(path.c_str(), 1, 0, "C64");
        snapshot_module_t *m = snapshot_module_create(w, "GEORAM", 0, 0);
        snapshot_module_write_dword(m, c.kb);
        BYTE regs[2] = { c.page, c.bank };
        snapshot_module_write_byte_array(m, regs, 2);
        std::vector<BYTE> ram(64 * 1024, 0x11);
        // The RAM block is 64 KB in each case. For the last one, page 200 % 64 = 8 and bank 255 %
        // 4 = 3, so the marker sits at 3 * 16384 + 8 * 256 = 51200.
        ram[(c.bank % 4) * 16384 + (c.page % 64) * 256] = 0x99;
        snapshot_module_write_byte_array(m, ram.data(), (unsigned int)ram.size());
        snapshot_module_close(m);
        snapshot_close(w);
        BYTE major, minor;
        snapshot_t *r = snapshot_open(path.c_str(), &major, &minor, "C64");
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(georam_read_snapshot_module(r), c.result) << c.kb;
        snapshot_close(r);
        // The first case starts with GeoRAM still on from the snapshot above, so a refused module
        // must also leave it disabled.
        EXPECT_EQ(georam_is_enabled(), c.result == 0 ? 1 : 0) << c.kb;
        if (c.result == 0) {
            EXPECT_EQ(c64io1_read(0xde00), 0x99) << "page and bank reduced";
        }
    }
    // No guard is alive here and the last case left GeoRAM enabled.
    resources_set_int("GEORAM", 0);
    resources_set_int("GEORAMsize", 512);
}
