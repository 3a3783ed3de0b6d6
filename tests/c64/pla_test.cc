/*
 * The 32 memory configurations against the PLA table of the C64, and the
 * direct-fetch windows derived from them.
 */
#include <gtest/gtest.h>

#include <string>

#include "c64/c64cia.h"
#include "c64/c64io.h"
#include "c64/c64mem.h"
#include "c64/cart/c64cartmem.h"
#include "sid/sid.h"
#include "vicii/vicii.h"

namespace {

/* What the CPU sees in one region, named as in the published table. */
std::string region_kind(int config, int page)
{
    // Handlers are compared by address and not called, so no ROM contents or chip state can
    // influence the answer. The order of the tests does not matter as long as the handlers are
    // distinct functions.
    read_func_ptr_t f = mem_read_tab[config][page];
    if (f == ram_read) return "RAM";
    if (f == c64memrom_basic64_read) return "BASIC";
    if (f == c64memrom_kernal64_read) return "KERNAL";
    if (f == chargen_read) return "CHARGEN";
    if (f == vicii_read || f == sid_read || f == colorram_read || f == cia1_read
        || f == cia2_read || f == c64io1_read || f == c64io2_read) return "IO";
    if (f == roml_read) return "ROML";
    if (f == romh_read) return "ROMH";
    if (f == ultimax_1000_7fff_read || f == ultimax_a000_bfff_read
        || f == ultimax_c000_cfff_read) return "OPEN";
    if (f == ultimax_d000_dfff_read) return "UIO";
    // A handler not listed above matches no name in the table, so a wrong pointer shows up as a
    // failed comparison.
    return "?";
}

// One row holds for configurations first to last inclusive, which lets the eight identical ones
// from 16 to 23 share a row. The strings must be spelled exactly as region_kind returns them.
struct pla_row {
    int first, last;                 /* configurations */
    const char *r1000, *r8000, *ra000, *rc000, *rd000, *re000;
};

/* GAME EXROM CHAREN HIRAM LORAM -> $1000 $8000 $A000 $C000 $D000 $E000. */
const pla_row pla_table[] = {
    { 0, 0, "RAM", "RAM", "RAM", "RAM", "RAM", "RAM" },
    { 1, 1, "RAM", "RAM", "RAM", "RAM", "CHARGEN", "RAM" },
    { 2, 2, "RAM", "RAM", "RAM", "RAM", "CHARGEN", "KERNAL" },
    { 3, 3, "RAM", "RAM", "BASIC", "RAM", "CHARGEN", "KERNAL" },
    { 4, 4, "RAM", "RAM", "RAM", "RAM", "RAM", "RAM" },
    { 5, 5, "RAM", "RAM", "RAM", "RAM", "IO", "RAM" },
    { 6, 6, "RAM", "RAM", "RAM", "RAM", "IO", "KERNAL" },
    { 7, 7, "RAM", "RAM", "BASIC", "RAM", "IO", "KERNAL" },
    { 8, 8, "RAM", "RAM", "RAM", "RAM", "RAM", "RAM" },
    { 9, 9, "RAM", "RAM", "RAM", "RAM", "CHARGEN", "RAM" },
    { 10, 10, "RAM", "RAM", "RAM", "RAM", "CHARGEN", "KERNAL" },
    { 11, 11, "RAM", "ROML", "BASIC", "RAM", "CHARGEN", "KERNAL" },
    { 12, 12, "RAM", "RAM", "RAM", "RAM", "RAM", "RAM" },
    { 13, 13, "RAM", "RAM", "RAM", "RAM", "IO", "RAM" },
    { 14, 14, "RAM", "RAM", "RAM", "RAM", "IO", "KERNAL" },
    { 15, 15, "RAM", "ROML", "BASIC", "RAM", "IO", "KERNAL" },
    { 16, 23, "OPEN", "ROML", "OPEN", "OPEN", "UIO", "ROMH" },
    { 24, 24, "RAM", "RAM", "RAM", "RAM", "RAM", "RAM" },
    { 25, 25, "RAM", "RAM", "RAM", "RAM", "CHARGEN", "RAM" },
    { 26, 26, "RAM", "RAM", "ROMH", "RAM", "CHARGEN", "KERNAL" },
    { 27, 27, "RAM", "ROML", "ROMH", "RAM", "CHARGEN", "KERNAL" },
    { 28, 28, "RAM", "RAM", "RAM", "RAM", "RAM", "RAM" },
    { 29, 29, "RAM", "RAM", "RAM", "RAM", "IO", "RAM" },
    { 30, 30, "RAM", "RAM", "ROMH", "RAM", "IO", "KERNAL" },
    { 31, 31, "RAM", "ROML", "ROMH", "RAM", "IO", "KERNAL" },
};

// The lookup tables are globals, so they are built anew before each test.
class Pla : public ::testing::Test {
protected:
    void SetUp() override { mem_initialize_memory(); }
};

TEST_F(Pla, EveryConfigurationMatchesThePublishedTable)
{
    // The six regions join without a gap from page $10 to $FF. Pages $01 to $0F are checked apart,
    // because they stay RAM even in configurations 16 to 23, where $1000 is open.
    static const int region_first[6] = { 0x10, 0x80, 0xa0, 0xc0, 0xd0, 0xe0 };
    static const int region_last[6] = { 0x7f, 0x9f, 0xbf, 0xcf, 0xdf, 0xff };
    int covered = 0;
    for (const pla_row &row : pla_table) {
        // The order must match region_first and region_last, since r indexes all three.
        const char *want[6] = { row.r1000, row.r8000, row.ra000, row.rc000, row.rd000, row.re000 };
        for (int config = row.first; config <= row.last; config++) {
            // Counting the configurations catches a row dropped from the table, which the
            // comparisons alone would not notice.
            covered++;
            for (int r = 0; r < 6; r++) {
                for (int page = region_first[r]; page <= region_last[r]; page++) {
                    ASSERT_EQ(region_kind(config, page), want[r])
                        << "config " << config << " page $" << std::hex << page;
                }
            }
            for (int page = 1; page <= 0x0f; page++) {
                ASSERT_EQ(region_kind(config, page), "RAM") << "config " << config;
            }
            EXPECT_EQ(mem_read_tab[config][0], zero_read);
            // The tables have an entry past page $FF. It must repeat page 0, so that a lookup with
            // index $100 reaches the same handler as one with index 0.
            EXPECT_EQ(mem_read_tab[config][0x100], mem_read_tab[config][0]);
        }
    }
    EXPECT_EQ(covered, 32);
}

TEST_F(Pla, IoPagesReachTheirChips)
{
    // These are the configurations whose $D000 column says IO. region_kind gives one name to all
    // the chips, so a swap between two of them would pass the table test and is caught only here.
    // Configurations 16 to 23 have a handler of their own for the whole area and are left out.
    for (int config : { 5, 6, 7, 13, 14, 15, 29, 30, 31 }) {
        EXPECT_EQ(mem_read_tab[config][0xd4], sid_read);
        EXPECT_EQ(mem_read_tab[config][0xd8], colorram_read);
        EXPECT_EQ(mem_read_tab[config][0xdc], cia1_read);
        EXPECT_EQ(mem_read_tab[config][0xdd], cia2_read);
        EXPECT_EQ(mem_read_tab[config][0xde], c64io1_read);
        EXPECT_EQ(mem_read_tab[config][0xdf], c64io2_read);
        EXPECT_EQ(mem_write_tab[0][config][0xdc], cia1_store);
    }
}

TEST_F(Pla, WritesIntoTheVicBankGoThroughTheVicHooks)
{
    // Configuration 0 is RAM throughout, so the choice of store handler depends on the VIC bank
    // alone. A bank is 64 pages: page $79 gives $79 >> 6 = 1 and $79 & $3F = $39, so with bank 1
    // it needs the 39xx hook and with any other bank plain ram_store. Page 0 is not looked at, and
    // page $FF has its own handler whatever the bank.
    for (int bank = 0; bank < 4; bank++) {
        for (int page = 1; page <= 0xfe; page++) {
            store_func_ptr_t f = mem_write_tab[bank][0][page];
            if ((page >> 6) != bank) {
                ASSERT_EQ(f, ram_store) << bank << " " << page;
            } else if ((page & 0x3f) == 0x39) {
                ASSERT_EQ(f, vicii_mem_vbank_39xx_store);
            } else if ((page & 0x3f) == 0x3f) {
                ASSERT_EQ(f, vicii_mem_vbank_3fxx_store);
            } else {
                ASSERT_EQ(f, vicii_mem_vbank_store);
            }
        }
        EXPECT_EQ(mem_write_tab[bank][0][0xff], ram_hi_store);
        /* ROM areas write the RAM underneath. */
        EXPECT_TRUE(check_256k_ram_write(bank, 7, 0xa0));
        EXPECT_TRUE(check_256k_ram_write(bank, 7, 0xe0));
        // In configuration 7 page $D0 is I/O, so a store there goes to a chip and not to RAM.
        EXPECT_FALSE(check_256k_ram_write(bank, 7, 0xd0));
    }
}

TEST_F(Pla, DirectFetchWindowsNeverLeaveTheirBackingArray)
{
    // A limit is the last address of the window minus 2, so a three-byte instruction starting
    // there still fits: BASIC ends at $BFFF and gives $BFFD. The value -1 means the page has no
    // window. A window may span several regions; in configuration 1 it runs through RAM up to
    // $CFFF, where CHARGEN begins.
    struct limit_case { int config; int page; int limit; };
    const limit_case cases[] = {
        { 0, 0x00, -1 }, { 0, 0x05, 0xfffd }, { 0, 0xd0, 0xfffd },
        { 7, 0x08, 0x9ffd }, { 7, 0xa0, 0xbffd }, { 7, 0xc0, 0xcffd }, { 7, 0xd0, -1 },
        { 7, 0xe0, 0xfffd }, { 3, 0xd0, 0xdffd }, { 1, 0x20, 0xcffd },
        { 10, 0xa0, -1 }, { 11, 0x80, -1 }, { 15, 0x10, 0x7ffd },
        { 16, 0x05, 0x0ffd }, { 20, 0x10, -1 }, { 23, 0xe0, -1 }, { 31, 0xd0, -1 },
    };
    for (const limit_case &c : cases) {
        EXPECT_EQ(mem_read_limit_tab[c.config][c.page], c.limit)
            << "config " << c.config << " page $" << std::hex << c.page;
    }
    // The sampled cases are backed by a sweep over every page: a limit of 0 or more promises a
    // usable base pointer, and the extra entry $100 never offers a window.
    for (int config = 0; config < 32; config++) {
        EXPECT_EQ(mem_read_limit_tab[config][0x100], -1);
        for (int page = 0; page < 0x100; page++) {
            if (mem_read_limit_tab[config][page] >= 0) {
                ASSERT_NE(mem_read_base_tab[config][page], nullptr)
                    << "config " << config << " page " << page;
            }
        }
    }
    // A base points at the first byte of its own page inside the array, not at the start of the
    // ROM. Page $A1 is the second page of BASIC, hence the offset $100. The kernal window uses the
    // trap copy of the ROM.
    EXPECT_EQ(mem_read_base_tab[7][0xa1], c64memrom_basic64_rom + 0x100);
    EXPECT_EQ(mem_read_base_tab[7][0xe2], c64memrom_kernal64_trap_rom + 0x200);
    EXPECT_EQ(mem_read_base_tab[3][0xd8], mem_chargen_rom + 0x800);
}

TEST_F(Pla, RomReadsShowRomAndStoresChangeTheRamUnderneath)
{
    // The test plants its own ROM byte, so it does not depend on a loaded ROM image. Configuration
    // 7 shows BASIC at $A000 and configuration 4 shows RAM, which makes the stored $22 visible
    // only in the latter.
    c64memrom_basic64_rom[0] = 0x94;
    mem_ram[0xa000] = 0x11;
    EXPECT_EQ(mem_read_tab[7][0xa0](0xa000), 0x94);
    mem_write_tab[0][7][0xa0](0xa000, 0x22);
    EXPECT_EQ(mem_read_tab[7][0xa0](0xa000), 0x94);
    EXPECT_EQ(mem_read_tab[4][0xa0](0xa000), 0x22);
}

TEST_F(Pla, ColorRamKeepsOnlyTheLowNibble)
{
    // The two addresses are the first and last cells: $DBFF - $D800 = $3FF. The upper nibble is
    // dropped on the store, so $36 is kept as $06.
    colorram_store(0xd800, 0xff);
    EXPECT_EQ(mem_color_ram[0], 0x0f);
    colorram_store(0xdbff, 0x36);
    EXPECT_EQ(mem_color_ram[0x3ff], 0x06);
}

}  // namespace
