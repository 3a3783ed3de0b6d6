// The cartridge port in the headless machine: the mapping byte, the
// register formulas of the simple ROM cartridges, every bank scheme run by
// the bank probe on the emulated CPU, the settings and the freeze NMI.
#include <cstring>

#include "c64/c64io.h"
#include "c64/c64mem.h"
#include "c64/c64rom.h"
#include "c64/cart/c64cart.h"
#include "c64/cart/c64cartmem.h"
#include "cart_fixture.h"
#include "interrupt.h"
#include "machine.h"
#include "maincpu.h"
#include "mem.h"
#include "resources.h"
#include "vicii/vicii.h"

using namespace carttest;

namespace {

// Builds a zero-filled image of the given size and overwrites single bytes at the listed offsets,
// so a test can tell which ROM byte the port shows. Offsets are not checked and must be below
// size.
std::vector<BYTE> image_with(size_t size, std::initializer_list<std::pair<size_t, BYTE>> bytes)
{
    std::vector<BYTE> data(size, 0);
    for (const auto &b : bytes) {
        data[b.first] = b.second;
    }
    return data;
}

} // namespace

// Passes mapping bytes straight to cartridge_config_changed and checks what it derives from them.
// Bits 0 and 1 hold the mode and the bits from 3 up the bank: 0x19 is 11 001 in binary, so bank 3
// in mode 1. In the pair 2,3 the two halves differ, and the exported lines follow the second byte.
TEST(CartMapping, MappingByteSetsLinesBanksAndVicUltimax)
{
    NEED_MACHINE();
    struct mapping_case {
        BYTE phi1, phi2;
        int game, exrom;
        int bank;
        // The two halves of the cycle have their own Ultimax flags. Bit 2 of the first byte makes
        // the difference between the rows 3,3 and 7,3: with it set, the first flag stays 1 and the
        // second drops to 0.
        unsigned int ultimax_phi1, ultimax_phi2;
    } cases[] = {
        { 3, 3, 1, 0, 0, 1, 1 },
        { 2, 3, 1, 0, 0, 0, 1 },
        { 7, 3, 1, 0, 0, 1, 0 },
        { 0x19, 0x19, 1, 1, 3, 0, 0 },
        { 6, 6, 0, 0, 0, 0, 0 },
    };
    // The export lines hold 1 for an active line. Mode 3 gives GAME 1 and EXROM 0, mode 1 sets
    // both, and mode 2 clears both, as 6,6 shows.
    for (const mapping_case &c : cases) {
        cartridge_config_changed(c.phi1, c.phi2, 0);
        EXPECT_EQ(export_lines.game, c.game) << int(c.phi1) << "," << int(c.phi2);
        EXPECT_EQ(export_lines.exrom, c.exrom) << int(c.phi1) << "," << int(c.phi2);
        EXPECT_EQ(roml_bank, c.bank);
        EXPECT_EQ(romh_bank, c.bank);
        EXPECT_EQ(cart_ultimax_phi1, c.ultimax_phi1) << int(c.phi1) << "," << int(c.phi2);
        EXPECT_EQ(cart_ultimax_phi2, c.ultimax_phi2) << int(c.phi1) << "," << int(c.phi2);
    }
    mem_initialize_memory();
}

TEST(CartMapping, UltimaxOpenAreaReadsTheVicBusAndRomhHoldsTheVectors)
{
    NEED_MACHINE();
    NEED_FIXTURE("ultimax.crt");
    no_reset guard;
    ASSERT_EQ(cartridge_attach_image(CARTRIDGE_CRT, fixture("ultimax.crt").c_str()), 0);
    EXPECT_EQ(mem_cartridge_type, CARTRIDGE_ULTIMAX);
    // mode() uses the same numbers as the low bits of the mapping byte: 0 is 8 KB, 1 is 16 KB, 2
    // is mapped out and 3 is Ultimax.
    EXPECT_EQ(mode(), 3);
    // RAM gets known values at both addresses, so a read that fell through to RAM would bring back
    // 0x42 or 0x43 and not what the VIC-II has on the bus.
    mem_ram[0x1234] = 0x42;
    mem_ram[0x5678] = 0x43;
    EXPECT_EQ(mem_read(0x1234), vicii_read_phi1());
    EXPECT_EQ(mem_read(0x5678), vicii_read_phi1());
    std::vector<BYTE> rom = read_file(VIZO_PRG_DIR "/c64/cart/ultimax.prg");
    ASSERT_EQ(rom.size(), 0x2000u);
    // ROMH covers $E000-$FFFF here, so the image offset is the address minus $E000: the reset
    // vector at $FFFC is byte 0x1ffc of the 8 KB image.
    EXPECT_EQ(mem_read(0xfffc), rom[0x1ffc]);
    EXPECT_EQ(mem_read(0xfffd), rom[0x1ffd]);
    EXPECT_EQ(mem_read(0xe000), rom[0]);
}

TEST(CartMapping, SimpleRomRegisterFormulas)
{
    NEED_MACHINE();
    temp_files tmp;
    no_reset guard;

    // Epyx FastLoad: $DF38 maps out (and shows ROM byte $1F38), $DF18 in.
    std::string epyx = tmp.write("epyx.bin", image_with(0x2000, { { 0x1f38, 0x5a }, { 0x1f19, 0x6b } }));
    ASSERT_EQ(cartridge_attach_image(CARTRIDGE_EPYX_FASTLOAD, epyx.c_str()), 0);
    EXPECT_EQ(mode(), 0);
    // The read has two effects that are checked apart: it returns image byte 0x1f00 plus the low
    // address byte, and it changes the mapping. $DF19 also shows its ROM byte, 0x6b, but leaves
    // the ROM out, unlike its neighbour $DF18.
    EXPECT_EQ(c64io2_read(0xdf38), 0x5a);
    EXPECT_EQ(mode(), 2);
    EXPECT_EQ(c64io2_read(0xdf19), 0x6b);
    EXPECT_EQ(mode(), 2);
    c64io2_read(0xdf18);
    EXPECT_EQ(mode(), 0);

    // Zaxxon: ROML reads pick the ROMH bank by address bit 12.
    std::string zaxxon = tmp.write("z.crt", crt_image(18).chip(0, 0x8000, 0x1000, 0x10)
                                              .chip(0, 0xa000, 0x2000, 0x20).chip(1, 0xa000, 0x2000, 0x21).bytes);
    ASSERT_EQ(cartridge_attach_image(CARTRIDGE_CRT, zaxxon.c_str()), 0);
    EXPECT_EQ(mode(), 1);
    // The order of these reads matters, since each ROML read sets the bank the next ROMH read
    // sees. $9000 has bit 12 set and selects bank 1, so $A000 gives 0x21; $8000 has it clear and
    // brings back 0x20. The 4 KB ROML chip appears twice, hence 0x10 at both addresses.
    EXPECT_EQ(mem_read(0x9000), 0x10);
    EXPECT_EQ(mem_read(0xa000), 0x21);
    EXPECT_EQ(mem_read(0x8000), 0x10);
    EXPECT_EQ(mem_read(0xa000), 0x20);

    // Ross: 8 KB after the attach, 16 KB from the first table build on.
    std::string ross = tmp.write("ross.crt", crt_image(23).chip(0, 0x8000, 0x4000, 0x30).bytes);
    ASSERT_EQ(cartridge_attach_image(CARTRIDGE_CRT, ross.c_str()), 0);
    EXPECT_EQ(mode(), 0);
    mem_initialize_memory();
    EXPECT_EQ(mode(), 1);

    // REX: $DFC0-$DFFF reads turn the ROM on, lower ones off; no bus drive.
    std::string rex = tmp.write("rex.crt", crt_image(12).chip(0, 0x8000, 0x2000).bytes);
    ASSERT_EQ(cartridge_attach_image(CARTRIDGE_CRT, rex.c_str()), 0);
    // The ROM is switched off first, so that the change to mode 0 below can come from the $DFC0
    // read alone.
    c64io2_read(0xdf00);
    EXPECT_EQ(mode(), 2);
    EXPECT_EQ(c64io2_read(0xdfc0), vicii_read_phi1());
    EXPECT_EQ(mode(), 0);

    // Structured Basic: $DE06 acts as $DE02 (bank 1), $DEFF switches off.
    std::string stb = tmp.write("stb.bin", image_with(0x4000, { { 0x0000, 0x40 }, { 0x2000, 0x41 } }));
    ASSERT_EQ(cartridge_attach_image(CARTRIDGE_STRUCTURED_BASIC, stb.c_str()), 0);
    EXPECT_EQ(mem_read(0x8000), 0x40);
    c64io1_store(0xde06, 0);
    EXPECT_EQ(mode(), 0);
    EXPECT_EQ(mem_read(0x8000), 0x41);
    c64io1_store(0xdeff, 0);
    EXPECT_EQ(mode(), 2);
    // A read of the register area switches just as a store does: $DE00 brings the ROM back after
    // $DEFF and selects bank 0, so $8000 shows 0x40 again.
    c64io1_read(0xde00);
    EXPECT_EQ(mem_read(0x8000), 0x40);
    // The raw image is exactly 16 KB: a load address is not taken.
    std::string stb_la = tmp.write("stb.prg", std::vector<BYTE>(0x4002, 0));
    EXPECT_EQ(cartridge_attach_image(CARTRIDGE_STRUCTURED_BASIC, stb_la.c_str()), -1);
}

// The cartridge's second 8 KB take the KERNAL's place. The test follows that exchange, the counted
// accesses that switch ROML, and the way back to the old KERNAL on detach.
TEST(CartMapping, StarDosSwitchesByCountingAndGivesTheKernalBack)
{
    NEED_MACHINE();
    temp_files tmp;
    no_reset guard;
    // The bytes are copied before the attach because the cartridge's KERNAL is written into this
    // same array; a pointer would compare the array with itself.
    std::vector<BYTE> kernal(c64memrom_kernal64_rom, c64memrom_kernal64_rom + 0x2000);
    std::string stardos = tmp.write("stardos.prg", [] {
        // Offset 0x3ff0 is 0x1ff0 in the second 8 KB, which is where the KERNAL array must show
        // 0x77. The two bytes put in front are a load address of $8000, low byte first, making the
        // file 0x4002 bytes long.
        std::vector<BYTE> d = image_with(0x4000, { { 0x0000, 0x51 }, { 0x3ff0, 0x77 } });
        d.insert(d.begin(), { 0x00, 0x80 });
        return d;
    }());
    ASSERT_EQ(cartridge_attach_image(CARTRIDGE_STARDOS, stardos.c_str()), 0);
    EXPECT_EQ(mode(), 2);
    mem_initialize_memory();
    EXPECT_EQ(c64memrom_kernal64_rom[0x1ff0], 0x77);
    EXPECT_EQ(c64rom_cartkernal_active, 1);
    // The switch needs 256 accesses to $DE61: after 255 the ROM is still out, and the next read
    // maps it in. A single read of $DFA1 afterwards is not enough to turn it off.
    for (int i = 0; i < 255; i++) {
        c64io1_read(0xde61);
    }
    EXPECT_EQ(mode(), 2);
    c64io1_read(0xde61);
    EXPECT_EQ(mode(), 0);
    EXPECT_EQ(mem_read(0x8000), 0x51);
    c64io2_read(0xdfa1);
    EXPECT_EQ(mode(), 0);

    // The KERNAL file cannot be loaded now: the replaced KERNAL returns.
    resources_set_string("KernalName", "no-such-kernal");
    cartridge_detach_image();
    EXPECT_EQ(c64rom_cartkernal_active, 0);
    EXPECT_EQ(std::memcmp(c64memrom_kernal64_rom, kernal.data(), 0x2000), 0);
    // The trap copy is compared over its last 16 bytes, the stretch where the cartridge had placed
    // its 0x77.
    EXPECT_EQ(std::memcmp(c64memrom_kernal64_trap_rom + 0x1ff0, kernal.data() + 0x1ff0, 0x10), 0);
    resources_set_string("KernalName", "kernal");
}

// Each probe CRT holds the probe in bank 0 and its step table; the probe
// runs on the emulated CPU and records what $9FF0 and $BFF0 show.
TEST(CartBanks, EveryBankSchemeShowsTheBanksItsRuleSelects)
{
    NEED_MACHINE();
    const int types[] = { 5, 7, 15, 17, 19, 8, 21, 24, 25, 26, 27, 18, 22, 23 };
    for (int type : types) {
        std::string name = "bank_" + std::to_string(type) + ".crt";
        NEED_FIXTURE(name);
        ASSERT_EQ(cartridge_attach_image(CARTRIDGE_CRT, fixture(name).c_str()), 0) << name;
        // Clears the 1 KB where the probe records its results, so that values from the type before
        // are not taken for new ones.
        std::memset(mem_ram + 0x0400, 0, 0x400);
        harness_powerup_and_run(MACHINE_SYNC_PAL, 400000, {});
        ASSERT_EQ(mem_ram[0x02a7], 0xa5) << name << ": the probe did not finish";
        int checks = 0;
        // The table is walked after the run, in RAM at $C400: six bytes a step, ended by a first
        // byte of 0. A first byte of 3 marks a check; other steps leave no result and are passed
        // over without counting.
        for (const BYTE *step = mem_ram + 0xc400; step[0] != 0; step += 6) {
            if (step[0] != 3) {
                continue;
            }
            // Each check has two result bytes, so check 3 lies at $0406. The second one is
            // compared when bit 0 of the step's second byte says that $BFF0 matters for it.
            const BYTE *got = mem_ram + 0x0400 + 2 * checks;
            EXPECT_EQ(got[0], step[4]) << name << " check " << checks << ": $9FF0";
            if (step[1] & 1) {
                EXPECT_EQ(got[1], step[5]) << name << " check " << checks << ": $BFF0";
            }
            checks++;
        }
        // An empty or nearly empty table would pass the loop without comparing much, so more than
        // two checks are required.
        EXPECT_GT(checks, 2) << name;
        cartridge_detach_image();
    }
}

TEST(CartStart, EightAndSixteenKilobyteCartridgesRunFromTheirVectors)
{
    NEED_MACHINE();
    struct start_case {
        int type;
        const char *file;
        const char *marker;
        BYTE border;
    } cases[] = {
        { CARTRIDGE_CRT, "cart8.crt", "CART8 OK", 2 },
        { CARTRIDGE_GENERIC_8KB, "cart8.prg", "CART8 OK", 2 },
        { CARTRIDGE_CRT, "cart16.crt", "CART16 OK", 5 },
        { CARTRIDGE_GENERIC_16KB, "cart16.bin", "CART16 OK", 5 },
    };
    for (const start_case &c : cases) {
        NEED_FIXTURE(c.file);
        ASSERT_EQ(cartridge_attach_image(c.type, fixture(c.file).c_str()), 0) << c.file;
        // About two and a half seconds of PAL time, enough for the KERNAL's start and the
        // cartridge's own output.
        harness_powerup_and_run(MACHINE_SYNC_PAL, 2500000, {});  // RAMTAS stops at $8000
        EXPECT_TRUE(harness_screen_contains(c.marker)) << c.file << ": " << harness_screen_row(0);
        // The border colour is the low four bits of $D020, so the upper ones are masked off before
        // the comparison.
        EXPECT_EQ(vicii_peek(0xd020) & 15, c.border) << c.file;
        cartridge_detach_image();
    }
    NEED_FIXTURE("ultimax.crt");
    ASSERT_EQ(cartridge_attach_image(CARTRIDGE_CRT, fixture("ultimax.crt").c_str()), 0);
    // A far shorter run is enough here: in Ultimax mode the reset vector comes from the cartridge,
    // so its code starts without the KERNAL's memory test.
    harness_powerup_and_run(MACHINE_SYNC_PAL, 100000, {});
    EXPECT_TRUE(harness_screen_contains("ULTIMAX OK")) << harness_screen_row(0);
    EXPECT_EQ(vicii_peek(0xd020) & 15, 6);
    cartridge_detach_image();
    harness_powerup_and_run(MACHINE_SYNC_PAL, 100, {});
}

TEST(CartSettings, FileAndTypeChangesAttachAndDefaultsOnlyRecord)
{
    NEED_MACHINE();
    NEED_FIXTURE("cart8.crt");
    NEED_FIXTURE("cart16.crt");
    no_reset guard;
    // The file name is emptied first, so choosing a type has nothing to attach yet and the port is
    // still empty below.
    ASSERT_EQ(resources_set_string("CartridgeFile", ""), 0);
    ASSERT_EQ(resources_set_int("CartridgeType", CARTRIDGE_CRT), 0);
    EXPECT_EQ(mem_cartridge_type, CARTRIDGE_NONE);
    ASSERT_EQ(resources_set_string("CartridgeFile", fixture("cart16.crt").c_str()), 0);
    // The setting says CRT, while mem_cartridge_type holds the kind found inside the CRT file. A
    // changed result therefore shows that the new file was attached.
    EXPECT_EQ(mem_cartridge_type, CARTRIDGE_GENERIC_16KB);
    ASSERT_EQ(resources_set_string("CartridgeFile", fixture("cart8.crt").c_str()), 0);
    EXPECT_EQ(mem_cartridge_type, CARTRIDGE_GENERIC_8KB);

    // A file that is no CRT is refused before anything is detached.
    EXPECT_LT(resources_set_string("CartridgeFile", "/no/such.crt"), 0);
    EXPECT_EQ(mem_cartridge_type, CARTRIDGE_GENERIC_8KB);

    ASSERT_EQ(cartridge_attach_image(CARTRIDGE_CRT, fixture("cart16.crt").c_str()), 0);
    // Until here CartridgeFile still names cart8.crt. Recording the default must store the
    // attached cart16.crt and its type, and leave the cartridge itself in place.
    cartridge_set_default();
    const char *file = nullptr;
    ASSERT_EQ(resources_get_string("CartridgeFile", &file), 0);
    EXPECT_EQ(std::string(file), fixture("cart16.crt"));
    int type = -1;
    resources_get_int("CartridgeType", &type);
    EXPECT_EQ(type, CARTRIDGE_CRT);
    EXPECT_EQ(mem_cartridge_type, CARTRIDGE_GENERIC_16KB);

    // No type or no name: nothing happens.
    EXPECT_EQ(cartridge_attach_image(CARTRIDGE_NONE, fixture("cart8.crt").c_str()), 0);
    EXPECT_EQ(cartridge_attach_image(CARTRIDGE_CRT, ""), 0);
    EXPECT_EQ(cartridge_attach_image(CARTRIDGE_GENERIC_8KB, nullptr), 0);
    EXPECT_EQ(mem_cartridge_type, CARTRIDGE_GENERIC_16KB);

    // A raw image replaces the cartridge: the old one goes first, and a
    // refused image leaves the port empty.
    EXPECT_LT(cartridge_attach_image(CARTRIDGE_IEEE488, fixture("cart16.crt").c_str()), 0);
    EXPECT_EQ(mem_cartridge_type, CARTRIDGE_NONE);
    // With an empty port the freeze button has nothing to act on, so no NMI source may be raised.
    cartridge_trigger_freeze();
    EXPECT_EQ(maincpu_int_status->nnmi, 0);
}

// A raw image the settings name that does not load, by file or by type, is
// refused: the attached cartridge stays with its banks, and both settings keep
// their values.
TEST(CartSettings, ARefusedFileOrTypeKeepsTheAttachedCartridge)
{
    NEED_MACHINE();
    no_reset guard;
    temp_files tmp;
    // Markers at the first and last byte appear at $8000 and $9FFF, so the later reads check both
    // ends of the 8 KB bank.
    std::string good = tmp.write("good.bin", image_with(0x2000, { { 0, 0x3c }, { 0x1fff, 0xc3 } }));
    std::string shorter = tmp.write("short.bin", std::vector<BYTE>(100, 0x11));
    ASSERT_EQ(resources_set_string("CartridgeFile", ""), 0);
    ASSERT_EQ(resources_set_int("CartridgeType", CARTRIDGE_GENERIC_8KB), 0);
    ASSERT_EQ(resources_set_string("CartridgeFile", good.c_str()), 0);
    ASSERT_EQ(mem_cartridge_type, CARTRIDGE_GENERIC_8KB);
    struct Change {
        const char *what;
        // A plain function pointer suffices because the lambdas capture nothing; the directory
        // comes in as an argument for that reason.
        int (*apply)(const std::string &dir);
    };
    const Change changes[] = {
        { "missing file", [](const std::string &d) { return resources_set_string("CartridgeFile", (d + "/none.bin").c_str()); } },
        { "shorter file", [](const std::string &d) { return resources_set_string("CartridgeFile", (d + "/short.bin").c_str()); } },
        { "16 KB type", [](const std::string &) { return resources_set_int("CartridgeType", CARTRIDGE_GENERIC_16KB); } },
    };
    // Each change is refused for its own cause: no file, 100 bytes where 8 KB are needed, and an 8
    // KB file under a 16 KB type. The changes follow one another on the same cartridge, so a
    // refusal that altered something would also upset the next round.
    for (const Change &c : changes) {
        SCOPED_TRACE(c.what);
        EXPECT_LT(c.apply(tmp.dir()), 0);
        EXPECT_EQ(mem_cartridge_type, CARTRIDGE_GENERIC_8KB);
        EXPECT_EQ(mem_read(0x8000), 0x3c);
        EXPECT_EQ(mem_read(0x9fff), 0xc3);
        const char *file = nullptr;
        int type = 0;
        resources_get_string("CartridgeFile", &file);
        resources_get_int("CartridgeType", &type);
        EXPECT_EQ(std::string(file), good);
        EXPECT_EQ(type, CARTRIDGE_GENERIC_8KB);
    }
    resources_set_string("CartridgeFile", "");
    resources_set_int("CartridgeType", CARTRIDGE_NONE);
}

// NMI routine at $C000: INC $C100, RTI.
TEST(CartFreeze, DetachReleasesTheHeldNmiSoRestoreWorksAgain)
{
    NEED_MACHINE();
    NEED_FIXTURE("cart8.crt");
    // The KERNAL sets up the vectors at $0318 during its start. The routine is installed after
    // that, or its vector would be overwritten.
    const CLOCK ready = 2500000;
    BYTE before_detach = 0;
    harness_powerup_and_run(MACHINE_SYNC_PAL, ready + 400000, {
        harness_in_trap(ready, [] {
            // INC changes no register, and RTI restores the flags, so the routine needs to save
            // nothing of the interrupted program.
            static const BYTE nmi[] = { 0xee, 0x00, 0xc1, 0x40 };
            std::memcpy(mem_ram + 0xc000, nmi, sizeof(nmi));
            mem_ram[0xc100] = 0;
            mem_ram[0x0318] = 0x00;
            mem_ram[0x0319] = 0xc0;
            // Without this the attach and the detach would reset the machine, and the KERNAL's
            // start would replace the vector and spoil the count.
            resources_set_int("CartridgeReset", 0);
            cartridge_attach_image(CARTRIDGE_CRT, fixture("cart8.crt").c_str());
            cartridge_trigger_freeze_nmi_only();
        }),
        { ready + 100000, [] { machine_set_restore_key(1); } },
        harness_in_trap(ready + 200000, [&] {
            // The count is taken before the detach. The freeze gave 1, and the RESTORE press in
            // between adds nothing, because an NMI needs a new edge and the line is still held.
            before_detach = mem_ram[0xc100];
            cartridge_detach_image();
        }),
        { ready + 300000, [] { machine_set_restore_key(1); } },
    });
    resources_set_int("CartridgeReset", 1);
    EXPECT_EQ(before_detach, 1);   // the held line hides RESTORE's edge
    // The second count comes from the press after the detach, which can make an edge again. No NMI
    // source may remain at the end.
    EXPECT_EQ(mem_ram[0xc100], 2);
    EXPECT_EQ(maincpu_int_status->nnmi, 0);
    harness_powerup_and_run(MACHINE_SYNC_PAL, 100, {});
}
