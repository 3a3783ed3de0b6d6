// RamCart in the headless machine: register masks per size, the window
// bank, the read-only view at $8000, EXROM and the ROML claim.
#include "c64/c64io.h"
#include "c64/c64mem.h"
#include "c64/cart/c64cart.h"
#include "cart_fixture.h"
#include "mem.h"
#include "resources.h"
#include "vicii/vicii.h"

using namespace carttest;

namespace {

// Holds the unit on for one scope. The size is set before the switch-on, and the destructor leaves
// RAMCART off, read-only mode off and the size at 128 for whatever runs next.
struct ramcart_on {
    explicit ramcart_on(int kb)
    {
        resources_set_int("RAMCARTsize", kb);
        EXPECT_EQ(resources_set_int("RAMCART", 1), 0);
    }
    ~ramcart_on()
    {
        resources_set_int("RAMCART", 0);
        resources_set_int("RAMCART_RO", 0);
        resources_set_int("RAMCARTsize", 128);
    }
};

} // namespace

// Both sizes get the same writes: page $12, then $33 with bank 0 and $44 with $DE01 = $FF. With
// 128 KB these are two different bytes; with 64 KB the bank stays 0, so $44 replaces $33.
TEST(RamCart, RegistersWindowAndReadOnlyViewPerSize)
{
    NEED_MACHINE();
    struct size_case {
        int kb;
        bool bank_kept;   /* $DE01 stores bits 7 and 0 */
        bool ro_window;   /* RAMCART_RO shows the page at $8000 */
    } cases[] = {
        { 128, true, true },
        { 64, false, false },
    };
    for (const size_case &c : cases) {
        ramcart_on on(c.kb);
        EXPECT_EQ(export_lines.exrom, 1) << "EXROM held";
        c64io1_store(0xde00, 0x12);
        c64io1_store(0xde01, 0x00);
        c64io2_store(0xdf05, 0x33);
        c64io1_store(0xde01, 0xff);
        c64io2_store(0xdf05, 0x44);
        BYTE bank = c64io1_read(0xde01);
        if (c.bank_kept) {
            EXPECT_EQ(bank & 0x81, 0x81) << c.kb;
            // Bits 1 to 6 are not stored; they show what the VIC-II has on the bus.
            EXPECT_EQ(bank & 0x7e, vicii_read_phi1() & 0x7e) << c.kb;
            c64io1_store(0xde01, 0x00);
            EXPECT_EQ(c64io2_read(0xdf05), 0x33) << "bank 0 kept apart from bank 1";
            // $01 finds the byte written under $FF, so bit 7 is kept but picks no other bank. Bank
            // 1 stays selected for the read-only check below.
            c64io1_store(0xde01, 0x01);
            EXPECT_EQ(c64io2_read(0xdf05), 0x44);
        } else {
            EXPECT_EQ(bank, 0) << c.kb;
            EXPECT_EQ(c64io2_read(0xdf05), 0x44);
        }
        EXPECT_EQ(c64io1_read(0xde80), 0x12) << "even address: the page";

        // $8000: the computer's RAM, or in read-only mode the page (128 KB).
        pport.dir = 0x2f;
        pport.data = 0x37;
        // The port fields were set directly, so the memory map has to be told before $8005 is
        // read.
        mem_pla_config_changed();
        mem_ram[0x8005] = 0x5e;
        EXPECT_EQ(mem_read(0x8005), 0x5e) << c.kb;
        resources_set_int("RAMCART_RO", 1);
        // Offset 5 of page $12 in bank 1 holds the $44 stored through $DF05.
        EXPECT_EQ(mem_read(0x8005), c.ro_window ? 0x44 : 0x5e) << c.kb;
        // The view is one page long: $8105 is the computer's RAM again.
        EXPECT_EQ(mem_read(0x8105), mem_ram[0x8105]) << c.kb;
        resources_set_int("RAMCART_RO", 0);
    }
    // The last ramcart_on has been destroyed at the end of its pass.
    EXPECT_EQ(export_lines.exrom, 0) << "EXROM released";
}

TEST(RamCart, RefusedWhileACartridgeHoldsRoml)
{
    NEED_MACHINE();
    NEED_FIXTURE("cart8.crt");
    resources_set_int("CartridgeReset", 0);
    ASSERT_EQ(cartridge_attach_image(CARTRIDGE_CRT, fixture("cart8.crt").c_str()), 0);
    EXPECT_EQ(resources_set_int("RAMCART", 1), -1);
    // Starts at 1, so the 0 expected below must come from the resource itself.
    int on = 1;
    resources_get_int("RAMCART", &on);
    EXPECT_EQ(on, 0);
    cartridge_detach_image();
    resources_set_int("CartridgeReset", 1);
}
