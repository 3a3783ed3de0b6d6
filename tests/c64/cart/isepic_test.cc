// Isepic in the headless machine: page selection by address bits, the
// switch's NMI with the vector from the current page, and enabling with
// the switch already on.
#include <cstring>

#include "c64/c64io.h"
#include "c64/c64mem.h"
#include "cart_fixture.h"
#include "interrupt.h"
#include "maincpu.h"
#include "mem.h"
#include "resources.h"

using namespace carttest;

TEST(Isepic, PagesSwitchNmiAndVectorFromThePage)
{
    NEED_MACHINE();
    bool nmi_at_enable = true;
    int game = 0, exrom = 1;
    harness_powerup_and_run(-1, 3200000, {
        { 3000000, [&] {
              // Switch first, then enable: Ultimax at once, no NMI.
              resources_set_int("IsepicSwitch", 1);
              resources_set_int("Isepic", 1);
              nmi_at_enable = (maincpu_int_status->global_pending_int & IK_NMI) != 0;
              game = export_lines.game;
              exrom = export_lines.exrom;
              struct { WORD select; BYTE mark; } pages[] = {
                  { 0xde05, 0x55 }, { 0xde01, 0x44 }, { 0xde04, 0x11 }, { 0xde02, 0x22 },
              };
              for (const auto &p : pages) {
                  c64io1_read(p.select);
                  c64io2_store(0xdf00, p.mark);
              }
              for (const auto &p : pages) {
                  c64io1_store(p.select, 0);
                  EXPECT_EQ(c64io2_read(0xdf00), p.mark) << std::hex << p.select;
              }
              // Page 5 holds the NMI vector of a handler at $C100.
              c64io1_read(0xde05);
              c64io2_store(0xdffa, 0x00);
              c64io2_store(0xdffb, 0xc1);
              EXPECT_EQ(mem_read(0xfffa), 0x00) << "the vector through the Ultimax map";
              EXPECT_EQ(mem_read(0xfffb), 0xc1);
              EXPECT_EQ(mem_read(0xfffc), 0xe2) << "the rest is the normal map";
              resources_set_int("IsepicSwitch", 0);
              static const BYTE handler[] = { 0xee, 0x00, 0xc0, 0x40 }; /* inc $c000; rti */
              std::memcpy(&mem_ram[0xc100], handler, sizeof handler);
              mem_ram[0xc000] = 0;
          } },
        { 3100000, [&] { resources_set_int("IsepicSwitch", 1); } },
    });
    EXPECT_FALSE(nmi_at_enable);
    EXPECT_EQ(game, 1);
    EXPECT_EQ(exrom, 0);
    EXPECT_EQ(mem_ram[0xc000], 1) << "the handler at the page's vector ran once";
    EXPECT_EQ(export_lines.game, 1) << "frozen: Ultimax";
    resources_set_int("IsepicSwitch", 0);
    EXPECT_EQ(export_lines.game, 0);
    resources_set_int("Isepic", 0);
}
