/*
 * mon_ui_test.cc - the window views on the machine's memory: pane lines,
 * label lines, checkpoint marks, scrolling and the popup choices.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "c64_harness.h"
#include "monitor/mon_internal.h"

namespace {

std::vector<std::string> texts(mon_disassembly_t *l)
{
    std::vector<std::string> v;
    for (mon_disassembly_t *p = l; p != nullptr; p = p->next) {
        v.push_back(p->content);
    }
    return v;
}

class MonitorViews : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        if (!harness_machine(&why)) {
            GTEST_SKIP() << why;
        }
        static bool running = false;
        if (!running) {
            harness_powerup_and_run(-1, 20000, {});
            running = true;
        }
        /* $0FF0-$0FFF NOP, then LDA #$01 / STA $0400 / NOP */
        for (WORD a = 0x0ff0; a < 0x1000; a++) {
            mon_set_mem_val(e_comp_space, a, 0xea);
        }
        const BYTE code[] = { 0xa9, 0x01, 0x8d, 0x00, 0x04, 0xea, 0xea, 0xea };
        for (WORD i = 0; i < sizeof code; i++) {
            mon_set_mem_val(e_comp_space, (WORD)(0x1000 + i), code[i]);
        }
    }
    void TearDown() override
    {
        mon_breakpoint_delete_checkpoint(-1);
        mon_labels_clear_all();
    }
};

} // namespace

TEST_F(MonitorViews, DisassemblyLinesLabelsAndMarks)
{
    mon_disassembly_private_t d;
    mon_disassembly_init(&d);
    mon_navigate_scroll_to(&d.nav, 0x1000);
    mon_navigate_set_currentaddress(&d.nav, 0x1002);
    mon_add_name_to_symbol_table(new_addr(e_comp_space, 0x1002), ".store");
    mon_breakpoint_set(new_addr(e_comp_space, 0x1005));
    mon_breakpoint_disable(new_addr(e_comp_space, 0x1005));

    mon_disassembly_t *lines = mon_disassembly_get_lines(&d, 4, 4);
    std::vector<std::string> t = texts(lines);
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[0], "1000: A9 01      LDA #$01          ");
    EXPECT_EQ(t[1], ".store:");
    EXPECT_EQ(t[2], "1002: 8D 00 04   STA $0400          ");
    EXPECT_EQ(t[3], "1005: EA         NOP          ");
    EXPECT_TRUE(lines->next->next->flags.active_line);
    mon_disassembly_t *nop = lines->next->next->next;
    EXPECT_TRUE(nop->flags.is_breakpoint);
    EXPECT_FALSE(nop->flags.breakpoint_active);
    EXPECT_EQ(mon_navigate_get_endaddress(&d.nav), 0x1005);
    mon_lines_free(lines);

    /* popup on the NOP line: a disabled checkpoint */
    unsigned int mask = 0;
    unsigned int def = 0;
    mon_disassembly_determine_popup_commands(&d, 0, 3, &mask, &def);
    EXPECT_EQ(d.AddrClicked, new_addr(e_comp_space, 0x1005));
    EXPECT_EQ(mask & 0x0f, 7u);
    EXPECT_EQ(def, 1u);
    mon_disassembly_enable_breakpoint(&d);
    mon_disassembly_determine_popup_commands(&d, 0, 3, &mask, &def);
    EXPECT_EQ(mask & 0x0f, 10u);
    EXPECT_EQ(def, 2u);
    mon_disassembly_unset_breakpoint(&d);
    EXPECT_EQ(mon_breakpoint_is(new_addr(e_comp_space, 0x1005)), BP_NONE);
}

TEST_F(MonitorViews, ScrollingFollowsInstructions)
{
    mon_disassembly_private_t d;
    mon_disassembly_init(&d);
    mon_navigate_scroll_to(&d.nav, 0x1000);
    mon_lines_free(mon_disassembly_get_lines(&d, 3, 3));
    EXPECT_EQ(mon_navigate_scroll(&d.nav, MON_SCROLL_DOWN), 0x1002);
    EXPECT_EQ(mon_navigate_scroll(&d.nav, MON_SCROLL_PAGE_DOWN), 0x1006);
    mon_navigate_scroll_to(&d.nav, 0x1005);
    EXPECT_EQ(mon_navigate_scroll(&d.nav, MON_SCROLL_UP), 0x1002);
    /* a page of one line scrolls by nothing */
    mon_lines_free(mon_disassembly_get_lines(&d, 1, 1));
    EXPECT_EQ(mon_navigate_scroll(&d.nav, MON_SCROLL_PAGE_UP), 0x1002);
    WORD before = mon_navigate_get_currentaddress(&d.nav);
    mon_navigate_goto_string(&d.nav, "12zz");
    EXPECT_EQ(mon_navigate_get_currentaddress(&d.nav), before);
    mon_navigate_goto_string(&d.nav, "2000");
    EXPECT_EQ(mon_navigate_get_currentaddress(&d.nav), 0x2000);
    EXPECT_EQ(mon_navigate_get_startaddress(&d.nav), 0x2000);
}

TEST_F(MonitorViews, MemoryPanesShowMemory)
{
    mon_memory_private_t m;
    mon_memory_init(&m);
    mon_navigate_scroll_to(&m.nav, 0x1000);
    mon_memory_t *lines = mon_memory_get_lines(&m, 1, 1);
    ASSERT_NE(lines, nullptr);
    EXPECT_STREQ(lines->content, ">C:1000  a9 01 8d 00  04 ea ea ea   ........");
    mon_lines_free(lines);
    EXPECT_EQ(mon_memory_get_lines(&m, 3, 0), nullptr);

    lines = mon_dump_get_lines(&m, 2, 2);
    std::vector<std::string> t = texts(lines);
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0], "1000: $A9   169   ' '");
    EXPECT_EQ(t[1], "1001: $01   001   ' '");
    mon_lines_free(lines);
}
