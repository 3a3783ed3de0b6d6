/*
 * CIA wiring (keyboard matrix and control ports on CIA 1, VIC bank on
 * CIA 2), the I/O-area dispatch with the identification block and read
 * collisions, and the claims on the ROML/ROMH lines.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "c64/c64cia.h"
#include "c64/c64io.h"
#include "c64/c64mem.h"
#include "c64_harness.h"
#include "joystick.h"
#include "keyboard.h"
#include "machine.h"
#include "mem.h"
#include "resources.h"
#include "vicii/vicii.h"

namespace {

class Wiring : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        if (!harness_machine(&why)) {
            GTEST_SKIP() << why;
        }
        harness_powerup_and_run(MACHINE_SYNC_PAL, 100, {});
        std::memset(keyarr, 0, sizeof(keyarr));
        std::memset(rev_keyarr, 0, sizeof(rev_keyarr));
        std::memset(joystick_value, 0, sizeof(joystick_value));
    }
    void TearDown() override
    {
        std::memset(keyarr, 0, sizeof(keyarr));
        std::memset(rev_keyarr, 0, sizeof(rev_keyarr));
        std::memset(joystick_value, 0, sizeof(joystick_value));
    }
    static void hold(int row, int col)
    {
        keyarr[row] |= 1u << col;
        rev_keyarr[col] |= 1u << row;
    }
};

TEST_F(Wiring, Cia1SeesKeyboardMatrixAndControlPorts)
{
    struct port_case {
        BYTE ddra, pra, ddrb, prb;
        int key_row, key_col;      /* -1: no key */
        BYTE joy1, joy2;
        BYTE want_pa, want_pb;
    };
    const port_case cases[] = {
        /* Row 0 driven low, key (0,4) held: column 4 reads low. */
        { 0xff, 0xfe, 0x00, 0x00, 0, 4, 0x00, 0x00, 0xfe, 0xef },
        /* Port 2 fire pulls PA4 low, and through the key in row 4 its column. */
        { 0xff, 0xff, 0x00, 0x00, 4, 1, 0x00, 0x10, 0xef, 0xfd },
        /* No key: port B outputs AND NOT control port 1. */
        { 0x00, 0x00, 0xff, 0xff, -1, 0, 0x05, 0x00, 0xff, 0xfa },
        /* Scanning the other way: column 7 driven low finds the key in row 3. */
        { 0x00, 0x00, 0xff, 0x7f, 3, 7, 0x00, 0x00, 0xf7, 0x7f },
    };
    for (const port_case &c : cases) {
        std::memset(keyarr, 0, sizeof(keyarr));
        std::memset(rev_keyarr, 0, sizeof(rev_keyarr));
        if (c.key_row >= 0) {
            hold(c.key_row, c.key_col);
        }
        joystick_value[1] = c.joy1;
        joystick_value[2] = c.joy2;
        cia1_store(0xdc02, c.ddra);
        cia1_store(0xdc03, c.ddrb);
        cia1_store(0xdc00, c.pra);
        cia1_store(0xdc01, c.prb);
        EXPECT_EQ(cia1_read(0xdc00), c.want_pa) << "pra " << std::hex << (int)c.pra;
        EXPECT_EQ(cia1_read(0xdc01), c.want_pb) << "pra " << std::hex << (int)c.pra;
    }
}

TEST_F(Wiring, VicBankFollowsCia2PortA)
{
    cia2_store(0xdd02, 0x3f);
    const struct { BYTE pa; int bank; } cases[] = {
        { 0x03, 0 }, { 0x02, 1 }, { 0x01, 2 }, { 0x00, 3 }, { 0xc7, 0 },
    };
    for (const auto &c : cases) {
        cia2_store(0xdd00, c.pa);
        EXPECT_EQ(mem_get_vbank(), c.bank) << (int)c.pa;
        EXPECT_EQ(mem_write_tab_ptr, mem_write_tab[c.bank][mem_config]);
    }
    /* The screen address the monitor reports uses the bank too. */
    cia2_store(0xdd00, 0x01);
    WORD base; BYTE rows, cols; int bank;
    mem_get_screen_parameter(&base, &rows, &cols, &bank);
    EXPECT_EQ(base & 0xc000, 0x8000);
    cia2_store(0xdd00, 0x03);
}

/* Both TOD clocks run from the mains: 50 Hz on a PAL machine, 60 Hz on an
   NTSC one. Two seconds with the matching CRA bit read 2.0 on both chips;
   the other bit divides by the wrong count. */
TEST_F(Wiring, TodClocksRunFromThePowerLine)
{
    struct {
        int standard;
        BYTE cra;
        CLOCK cycles_per_sec;
        BYTE seconds, tenths;
    } cases[] = {
        { MACHINE_SYNC_PAL, 0x80, C64_PAL_CYCLES_PER_SEC, 2, 0 },
        { MACHINE_SYNC_PAL, 0x00, C64_PAL_CYCLES_PER_SEC, 1, 6 },
        { MACHINE_SYNC_NTSC, 0x00, C64_NTSC_CYCLES_PER_SEC, 2, 0 },
        { MACHINE_SYNC_NTSC, 0x80, C64_NTSC_CYCLES_PER_SEC, 2, 4 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.standard << " CRA " << int(c.cra));
        const CLOCK start = 100000;
        std::vector<BYTE> tod1, tod2;
        auto start_tod = [&]() {
            for (WORD base : { 0xdc00, 0xdd00 }) {
                auto store = base == 0xdc00 ? cia1_store : cia2_store;
                store(base + 0x0e, c.cra);
                store(base + 0x0b, 0x01);
                store(base + 0x0a, 0x00);
                store(base + 0x09, 0x00);
                store(base + 0x08, 0x00);
            }
        };
        /* Two seconds and a pin cycle after the start. */
        const CLOCK end = start + 2 * c.cycles_per_sec + c.cycles_per_sec / 50;
        auto read_tod = [&]() {
            for (WORD base : { 0xdc00, 0xdd00 }) {
                auto read = base == 0xdc00 ? cia1_read : cia2_read;
                std::vector<BYTE> &v = base == 0xdc00 ? tod1 : tod2;
                v = { read(base + 0x0b), read(base + 0x0a), read(base + 0x09), read(base + 0x08) };
            }
        };
        harness_powerup_and_run(c.standard, end + 10, { { start, start_tod }, { end, read_tod } });
        const std::vector<BYTE> shown = { 0x01, 0x00, c.seconds, c.tenths };
        EXPECT_EQ(tod1, shown);
        EXPECT_EQ(tod2, shown);
    }
    harness_powerup_and_run(MACHINE_SYNC_PAL, 100, {});
}

TEST_F(Wiring, EmulatorIdOnlyWhenEnabled)
{
    resources_set_int("EmuID", 0);
    ASSERT_EQ(mem_config, 7);
    BYTE off = mem_read(0xdfa0);
    EXPECT_EQ(off, vicii_read_phi1());
    resources_set_int("EmuID", 1);
    EXPECT_EQ(mem_read(0xdfa0), 'V');
    EXPECT_EQ(mem_read(0xdfa1), 'I');
    EXPECT_EQ(mem_read(0xdffe), 0x4b);
    BYTE a = mem_read(0xdfff);
    BYTE b = mem_read(0xdfff);
    EXPECT_EQ(a ^ b, 0xff);
    resources_set_int("EmuID", 0);
    EXPECT_EQ(mem_read(0xdfff), vicii_read_phi1());
}

int test_device_id;
int test_enabled(WORD addr) { return addr == 0xdfa0; }
BYTE test_read(WORD addr) { (void)addr; io_source = test_device_id; return 0x42; }
const c64io_device_t test_device = { test_enabled, test_read, nullptr };

TEST_F(Wiring, ReadCollisionDetachesEveryDeviceInvolved)
{
    test_device_id = 8;  /* a cartridge */
    c64io_register_device(2, &test_device);
    resources_set_int("EmuID", 0);
    EXPECT_EQ(mem_read(0xdfa0), 0x42);  /* one answer: its byte */

    resources_set_int("EmuID", 1);
    BYTE collided = mem_read(0xdfa0);  /* test device and the identification */
    EXPECT_EQ(collided, vicii_read_phi1());
    int emuid = -1;
    resources_get_int("EmuID", &emuid);
    EXPECT_EQ(emuid, 0);
    c64io_unregister_device(2, &test_device);
    EXPECT_STREQ(get_io_source_name(21), "EMU ID");
    EXPECT_STREQ(get_io_source_name(0), "NONE");
    EXPECT_STREQ(get_io_source_name(99), "Unknown");
}

TEST(Export, ClaimsOnRomlAndRomh)
{
    harness_registry();
    c64export_resources_init();
    const c64export_resource_t a = { "A", 1, 0 };
    const c64export_resource_t b = { "B", 1, 1 };
    const c64export_resource_t c = { "C", 0, 1 };
    EXPECT_EQ(c64export_add(&b), 0);
    EXPECT_EQ(c64export_add(&a), -1);    /* ROML held by B */
    EXPECT_EQ(c64export_add(&b), 0);     /* B may claim again */
    EXPECT_EQ(c64export_remove(&a), -1); /* A holds nothing: B keeps ROML */
    EXPECT_EQ(c64export_query(&a), -1);
    EXPECT_EQ(c64export_add(&c), -1);    /* ROMH held by B */
    EXPECT_EQ(c64export_remove(&b), 0);
    EXPECT_EQ(c64export_remove(&b), -1);
    EXPECT_EQ(c64export_add(&a), 0);
    EXPECT_EQ(c64export_add(&c), 0);
    EXPECT_EQ(c64export_remove(&a), 0);
    EXPECT_EQ(c64export_remove(&c), 0);
}

}  // namespace
