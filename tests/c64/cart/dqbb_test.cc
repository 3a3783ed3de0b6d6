// The Double Quick Brown Box in the headless machine: the control
// register's modes, writes reaching both RAMs, and the ROML/ROMH claim.
#include "c64/c64io.h"
#include "c64/c64mem.h"
#include "c64/cart/c64cart.h"
#include "cart_fixture.h"
#include "mem.h"
#include "resources.h"

using namespace carttest;

TEST(Dqbb, ControlRegisterMapsWritesAndSwitchesOff)
{
    NEED_MACHINE();
    temp_files tmp;
    std::string image = tmp.write("dqbb.bin", {});
    // Only the name is wanted: the box is enabled with no image file there, and the file read at
    // the end was written by the box.
    std::remove(image.c_str());
    ASSERT_EQ(resources_set_string("DQBBfilename", image.c_str()), 0);
    ASSERT_EQ(resources_set_int("DQBB", 1), 0);
    pport.dir = 0x2f;
    pport.data = 0x37;
    // The port fields were set directly, so the memory map has to be worked out again by hand.
    mem_pla_config_changed();
    EXPECT_EQ(export_lines.exrom, 1) << "8 KB after enable";
    EXPECT_EQ(export_lines.game, 0);

    mem_ram[0xa000] = 0x11;
    // $DE42 reaches the same register as $DE00. Bit 2 selects 16 KB and bit 4 lets writes into the
    // box's RAM, so $04 below keeps the size but stops the writes.
    c64io1_store(0xde42, 0x14);
    EXPECT_EQ(export_lines.game, 1) << "16 KB";
    mem_store(0xa000, 0x5a);
    mem_store(0x8001, 0x6b);
    EXPECT_EQ(mem_read(0xa000), 0x5a) << "the box's RAM";
    EXPECT_EQ(mem_ram[0xa000], 0x5a) << "and the computer's RAM under it";
    EXPECT_EQ(mem_read(0x8001), 0x6b);

    c64io1_store(0xde00, 0x04);
    mem_store(0xa000, 0x77);
    EXPECT_EQ(mem_read(0xa000), 0x5a) << "not writable";
    EXPECT_EQ(mem_ram[0xa000], 0x77);

    c64io1_store(0xde00, 0x80);
    EXPECT_EQ(export_lines.exrom, 0) << "off";
    EXPECT_EQ(export_lines.game, 0);

    ASSERT_EQ(resources_set_int("DQBB", 0), 0);
    std::vector<BYTE> saved = read_file(image);
    ASSERT_EQ(saved.size(), 16384u);
    // Offset $2000 is $A000 - $8000. It holds $5A, not the $77 stored while the box was not
    // writable.
    EXPECT_EQ(saved[0x2000], 0x5a);
    EXPECT_EQ(saved[0x0001], 0x6b);
    resources_set_string("DQBBfilename", "");
}

TEST(Dqbb, RefusedWhileACartridgeHoldsRoml)
{
    NEED_MACHINE();
    NEED_FIXTURE("cart8.crt");
    resources_set_int("CartridgeReset", 0);
    ASSERT_EQ(cartridge_attach_image(CARTRIDGE_CRT, fixture("cart8.crt").c_str()), 0);
    EXPECT_EQ(resources_set_int("DQBB", 1), -1);
    // Starts at 1 so that a lookup that sets nothing fails the check.
    int on = 1;
    resources_get_int("DQBB", &on);
    EXPECT_EQ(on, 0);
    cartridge_detach_image();
    resources_set_int("CartridgeReset", 1);
}
