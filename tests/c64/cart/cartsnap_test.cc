// The cartridge port in snapshots: each family's mapping, registers and
// RAM come back into a machine that had no cartridge, and no corrupt
// byte of the "CARTRIDGE" module crashes the reader; each RAM expansion
// comes back on, with its registers and RAM, into a machine where it was
// off.
#include <cstring>
#include <functional>

#include "c64/c64io.h"
#include "c64/c64mem.h"
#include "c64/cart/actionreplay.h"
#include "c64/cart/c64cart.h"
#include "c64/cart/c64cartmem.h"
#include "c64/cart/isepic.h"
#include "cart_fixture.h"
#include "machine.h"
#include "mem.h"
#include "resources.h"
#include "vicii/viciitypes.h"

using namespace carttest;

namespace {

// One cartridge and the state to carry through a snapshot. attach returns 0 on success and gets
// the temporary files for cases that build their own image; poke must leave something that check
// can tell from the state right after an attach.
struct snap_case {
    const char *name;
    std::function<int(temp_files &)> attach;
    std::function<void()> poke;  /* the program's register writes */
    std::function<void()> check; /* after the snapshot is read back */
};

// Fills each 8 KB bank with its own number, so a read tells the bank: byte 0x1fff is 0 and byte
// 0x2000 is 1. The 64 KB image used below has banks 0 to 7.
std::vector<BYTE> numbered_banks(size_t size)
{
    std::vector<BYTE> data(size);
    for (size_t i = 0; i < size; i++) {
        data[i] = (BYTE)(i >> 13);
    }
    return data;
}

// Two of the fixtures are named here without a test for their presence, so the callers ask for
// banktext.crt and freeze_1.crt before they use the list.
std::vector<snap_case> cases(void)
{
    return {
        { "type 19, bank 2",
          [](temp_files &) { return cartridge_attach_image(CARTRIDGE_CRT, fixture("banktext.crt").c_str()); },
          [] { c64io1_store(0xde00, 0x02); },
          [] {
              EXPECT_EQ(mem_cartridge_type, CARTRIDGE_MAGIC_DESK);
              EXPECT_EQ(roml_bank, 2);
              EXPECT_EQ(mode(), 0);
              EXPECT_EQ(mem_read(0x8000), 0xb2);
          } },
        { "type 19, ROM off",
          [](temp_files &) { return cartridge_attach_image(CARTRIDGE_CRT, fixture("banktext.crt").c_str()); },
          [] { c64io1_store(0xde00, 0x81); },
          [] {
              // 0x81 selects bank 1 and sets bit 7, which turns the ROM off. The bank must survive
              // although nothing of it can be seen in the memory map.
              EXPECT_EQ(roml_bank, 1);
              EXPECT_EQ(mode(), 2);
          } },
        { "Retro Replay, RAM bank and extended register",
          [](temp_files &t) {
              return cartridge_attach_image(CARTRIDGE_RETRO_REPLAY, t.write("rr.bin", numbered_banks(0x10000)).c_str());
          },
          [] {
              c64io1_store(0xde01, 0x42);
              // Offset 0x2010 is byte 0x10 of the second 8 KB of RAM. The value 0xa8 then selects
              // bank 5, bit 7 counting 4 and bit 3 counting 1, with RAM in place of ROM. The RAM
              // does not count the 4, so its bank 1 appears and $8010 shows 0x21, where the ROM
              // would show 5.
              export_ram0[0x2010] = 0x21;
              c64io1_store(0xde00, 0xa8);
          },
          [] {
              EXPECT_EQ(mem_cartridge_type, CARTRIDGE_RETRO_REPLAY);
              EXPECT_EQ(roml_bank, 5);
              EXPECT_EQ(mem_read(0x8010), 0x21);
              // The expected value is 0xca: the bank bits 0x80 and 0x08 from $DE00 together with
              // 0x42 from the extended register. The RAM bit 0x20 is not read back.
              EXPECT_EQ(c64io1_read(0xde00), 0x80 | 0x08 | 0x40 | 0x02);
              c64io1_store(0xde01, 0x00); /* written once: still locked */
              EXPECT_EQ(c64io1_read(0xde00) & 0x42, 0x42);
          } },
        { "EasyFlash, bank, mode and RAM",
          [](temp_files &t) {
              crt_image c(CARTRIDGE_EASYFLASH);
              // Banks 0 and 5 have different fill bytes, so a restore that lost the bank number
              // would show 0x10 at $8000 and not 0x15.
              c.chip(0, 0x8000, 0x2000, 0x10).chip(5, 0x8000, 0x2000, 0x15).chip(5, 0xa000, 0x2000, 0x95);
              return cartridge_attach_image(CARTRIDGE_CRT, t.write("ef.crt", c.bytes).c_str());
          },
          [] {
              c64io1_store(0xde00, 5);
              c64io1_store(0xde02, 7);
              // This byte goes to the cartridge's own RAM in the I/O area, which the snapshot has
              // to carry apart from the ROM banks and the two registers.
              c64io2_store(0xdf10, 0x5a);
          },
          [] {
              EXPECT_EQ(mem_cartridge_type, CARTRIDGE_EASYFLASH);
              EXPECT_EQ(mode(), 1);
              EXPECT_EQ(mem_read(0x8000), 0x15);
              EXPECT_EQ(mem_read(0xa000), 0x95);
              EXPECT_EQ(c64io2_read(0xdf10), 0x5a);
          } },
        { "Action Replay, switched off in bank 1",
          [](temp_files &) { return cartridge_attach_image(CARTRIDGE_CRT, fixture("freeze_1.crt").c_str()); },
          [] { c64io1_store(0xde00, 0x0c); },
          [] {
              EXPECT_EQ(mem_cartridge_type, CARTRIDGE_ACTION_REPLAY);
              // 0x0c has bit 3 for bank 1 and bit 2 to switch the cartridge off. Off means that
              // its registers no longer answer; the mapping chosen by the same write remains, so
              // $8000 still reads from bank 1.
              EXPECT_EQ(actionreplay_get_active(), 0);
              EXPECT_EQ(roml_bank, 1);
              EXPECT_EQ(mem_read(0x8000), 1);
          } },
        { "Expert, switched on",
          [](temp_files &) { return cartridge_attach_image(CARTRIDGE_EXPERT, nullptr); },
          [] {
              resources_set_int("CartridgeMode", 2);
              // The Expert is attached without an image, and its memory is filled here directly,
              // so this byte can return only through the snapshot.
              roml_banks[0x10] = 0x5a;
          },
          [] {
              /* the attach of the restore chose program mode; the switch wins */
              EXPECT_EQ(mem_cartridge_type, CARTRIDGE_EXPERT);
              int setting = -1;
              resources_get_int("CartridgeMode", &setting);
              EXPECT_EQ(setting, 2);
              EXPECT_EQ(mode(), 2);
              // In the switched-on state the memory is mapped out at this point, so the byte
              // cannot be seen. Program mode maps it as 8 KB at $8000 and makes the check
              // possible.
              resources_set_int("CartridgeMode", 1);
              EXPECT_EQ(mode(), 0);
              EXPECT_EQ(mem_read(0x8010), 0x5a);
          } },
    };
}

/* A machine with the case's cartridge after its register writes, saved. */
void save_case(const snap_case &c, temp_files &tmp, const std::string &file)
{
    harness_powerup_and_run(MACHINE_SYNC_PAL, 1000, {});
    ASSERT_EQ(c.attach(tmp), 0);
    mem_initialize_memory();
    c.poke();
    ASSERT_EQ(machine_write_snapshot(file.c_str(), 0, 0, 0), 0);
}

/* A machine without a cartridge. */
void fresh_machine(void)
{
    cartridge_detach_image();
    harness_powerup_and_run(MACHINE_SYNC_PAL, 1000, {});
    ASSERT_EQ(mem_cartridge_type, CARTRIDGE_NONE);
}

} // namespace

// Writes each case's snapshot, empties the port and reads the file back before the check, so
// leftovers of the attached cartridge cannot stand in for restored data.
TEST(CartSnapshot, FamiliesComeBackWithTheirMappingRegistersAndRam)
{
    NEED_MACHINE();
    NEED_FIXTURE("banktext.crt");
    NEED_FIXTURE("freeze_1.crt");
    for (const snap_case &c : cases()) {
        SCOPED_TRACE(c.name);
        temp_files tmp;
        no_reset guard;
        std::string file = tmp.dir() + "/cart.vsf";
        save_case(c, tmp, file);
        fresh_machine();
        ASSERT_EQ(machine_read_snapshot(file.c_str(), 0), 0);
        c.check();
        std::remove(file.c_str());
    }
}

TEST(CartSnapshot, NoCorruptByteOfTheModuleCrashes)
{
    NEED_MACHINE();
    NEED_FIXTURE("banktext.crt");
    NEED_FIXTURE("freeze_1.crt");
    for (const snap_case &c : cases()) {
        SCOPED_TRACE(c.name);
        temp_files tmp;
        no_reset guard;
        std::string file = tmp.dir() + "/cart.vsf";
        save_case(c, tmp, file);
        std::vector<BYTE> bytes = read_file(file);
        static const char name[] = "CARTRIDGE";
        // The search includes the terminating zero, so a longer module name that begins with the
        // same letters does not match.
        auto at = std::search(bytes.begin(), bytes.end(), name, name + sizeof name);
        ASSERT_NE(at, bytes.end());
        size_t module = (size_t)(at - bytes.begin());
        /* The head, the mapping and the first family fields. */
        for (size_t i = module + 16; i < module + 128 && i < bytes.size(); i++) {
            for (BYTE v : { (BYTE)0xff, (BYTE)0x80 }) {
                // Each try starts from the good bytes, so exactly one position is replaced. 0xff
                // sets all bits and 0x80 the top bit alone, which gives large or negative numbers
                // in lengths and bank fields.
                std::vector<BYTE> bad = bytes;
                bad[i] = v;
                std::string badfile = tmp.write("bad.vsf", bad);
                int rc = machine_read_snapshot(badfile.c_str(), 0);
                // Either answer is right, since some bytes are plain data in which another value
                // is as good. What counts is a defined result, and bank numbers that still index
                // within 64 banks after an accepted or a refused read.
                EXPECT_TRUE(rc == 0 || rc == -1);
                EXPECT_TRUE(roml_bank >= 0 && roml_bank < 64 && romh_bank >= 0 && romh_bank < 64);
            }
        }
        std::remove(file.c_str());
    }
    // The last read may have left a cartridge or half a state behind, so the next test gets an
    // empty port and a new start.
    fresh_machine();
}

namespace {

// setting names the integer resource that switches the expansion on and off. The settings function
// runs before the switch-on, and poke after the power-up that follows it.
struct expansion_case {
    const char *name;
    const char *setting;
    std::function<void(temp_files &)> settings; /* image files and the like */
    std::function<void()> poke;
    std::function<void()> check;
};

} // namespace

TEST(CartSnapshot, ExpansionsComeBackOnWithTheirRegistersAndRam)
{
    NEED_MACHINE();
    const expansion_case cases[] = {
        { "DQBB, 16 KB and writable", "DQBB",
          [](temp_files &t) { resources_set_string("DQBBfilename", (t.dir() + "/dqbb.bin").c_str()); },
          [] {
              mem_store(0xde00, 0x14);
              mem_store(0xa000, 0x5a);
          },
          [] {
              EXPECT_EQ(mode(), 1);
              // Clearing the computer's own RAM below means that 0x5a can be read only from the
              // expansion.
              mem_ram[0xa000] = 0;
              EXPECT_EQ(mem_read(0xa000), 0x5a);
          } },
        { "Isepic, switched on, page 5", "Isepic", [](temp_files &) { resources_set_int("IsepicSwitch", 1); },
          [] {
              isepic_freeze(); /* the mapping the switch's freeze gives */
              // Here a read selects the page by its low address bits, $DE05 for page 5. The byte
              // stored next through $DF10 belongs to that page.
              c64io1_read(0xde05);
              c64io2_store(0xdf10, 0x77);
          },
          [] {
              EXPECT_EQ(mode(), 3);
              EXPECT_EQ(c64io2_read(0xdf10), 0x77);
              // Page 0 must show something else than 0x77, which proves that the byte was found in
              // page 5 and not in memory common to the pages.
              c64io1_read(0xde00);
              EXPECT_NE(c64io2_read(0xdf10), 0x77);
          } },
        { "+60K, the expansion bank", "PLUS60K",
          [](temp_files &t) { resources_set_string("PLUS60Kfilename", (t.dir() + "/p60.bin").c_str()); },
          [] {
              mem_store(0xd100, 0x80);
              mem_store(0x2000, 0x66);
          },
          [] {
              EXPECT_EQ(mem_read(0x2000), 0x66);
              // Turning back to the computer's bank must make the CPU read mem_ram again, so the
              // 0x66 before came from the expansion and the register still works.
              mem_store(0xd100, 0x00);
              EXPECT_EQ(mem_read(0x2000), mem_ram[0x2000]);
          } },
        { "+256K, banks and the VIC-II's bank", "PLUS256K",
          [](temp_files &t) { resources_set_string("PLUS256Kfilename", (t.dir() + "/p256.bin").c_str()); },
          [] {
              mem_store(0xd100, 0x46);
              mem_store(0x2000, 0x77);
          },
          [] {
              EXPECT_EQ(mem_read(0x2000), 0x77);
              // The CPU's byte must also be where the VIC-II looks. The restore therefore has to
              // set the chip's memory base as well as the CPU's mapping.
              EXPECT_EQ(vicii.ram_base_phi1[0x2000], 0x77);
          } },
        { "256K, segments", "C64_256K",
          [](temp_files &t) { resources_set_string("C64_256Kfilename", (t.dir() + "/256k.bin").c_str()); },
          [] {
              mem_store(0xdf83, 0x04);
              mem_store(0xdf82, 0x3e);
              // The segment registers are written first, so that this store already goes to the
              // chosen segment. In the check the register and the byte must both be back for $8000
              // to show 0x99.
              mem_store(0x8000, 0x99);
          },
          [] {
              EXPECT_EQ(mem_read(0xdf82), 0x3e);
              EXPECT_EQ(mem_read(0x8000), 0x99);
          } },
        { "MMC64, card selected", "MMC64",
          [](temp_files &t) {
              resources_set_string("MMC64BIOSfilename", t.write("bios.bin", std::vector<BYTE>(0x2000, 0x42)).c_str());
          },
          [] {
              mem_store(0xdf11, 0x02);
              mem_store(0xdf13, 0x55);
          },
          [] {
              EXPECT_EQ(mem_read(0xdf11), 0x02);
              // A value of 0x64 would mean that the selection was lost. The BIOS byte at $8000
              // tells separately that the ROM came back and is mapped.
              EXPECT_NE(mem_read(0xdf13), 0x64) << "card selected";
              EXPECT_EQ(mem_read(0x8000), 0x42);
          } },
    };
    for (const expansion_case &c : cases) {
        SCOPED_TRACE(c.name);
        temp_files tmp;
        std::string file = tmp.dir() + "/exp.vsf";
        // The file names are set before the switch-on, so the expansion works with files in this
        // case's temporary directory.
        c.settings(tmp);
        ASSERT_EQ(resources_set_int(c.setting, 1), 0);
        harness_powerup_and_run(MACHINE_SYNC_PAL, 40000, {});
        c.poke();
        ASSERT_EQ(machine_write_snapshot(file.c_str(), 0, 0, 0), 0);

        // Switching off and starting anew removes the poked state. The setting, the registers and
        // the RAM then have to come from the file.
        ASSERT_EQ(resources_set_int(c.setting, 0), 0);
        harness_powerup_and_run(MACHINE_SYNC_PAL, 40000, {});
        ASSERT_EQ(machine_read_snapshot(file.c_str(), 0), 0);
        int on = 0;
        resources_get_int(c.setting, &on);
        EXPECT_EQ(on, 1);
        c.check();

        /* A snapshot written with it off switches it off again. */
        std::string off = tmp.dir() + "/off.vsf";
        ASSERT_EQ(resources_set_int(c.setting, 0), 0);
        harness_powerup_and_run(MACHINE_SYNC_PAL, 40000, {});
        ASSERT_EQ(machine_write_snapshot(off.c_str(), 0, 0, 0), 0);
        // The snapshot with the expansion on is read once more first. Without it the expansion
        // would already be off, and the last read would have nothing to switch.
        ASSERT_EQ(machine_read_snapshot(file.c_str(), 0), 0);
        ASSERT_EQ(machine_read_snapshot(off.c_str(), 0), 0);
        resources_get_int(c.setting, &on);
        EXPECT_EQ(on, 0);
        // One case turns this switch on, and the expansion's own setting does not undo it; the
        // following cases are to run with it off.
        resources_set_int("IsepicSwitch", 0);
        std::remove(file.c_str());
        std::remove(off.c_str());
    }
    harness_powerup_and_run(MACHINE_SYNC_PAL, 1000, {});
}

/* The VIC-II reads the +256K's RAM (its characters there) when a snapshot
   read in the middle of a line switches the expansion off and frees that
   RAM, also when the snapshot is then refused: the rest of the line and
   the next ones are drawn from the computer's RAM. */
TEST(CartSnapshot, ExpansionSwitchedOffMidLineLeavesTheVicNothingFreed)
{
    NEED_MACHINE();
    temp_files tmp;
    std::string on = tmp.dir() + "/on.vsf", off = tmp.dir() + "/off.vsf", bad = tmp.dir() + "/bad.vsf";
    resources_set_string("PLUS256Kfilename", (tmp.dir() + "/p256.bin").c_str());
    ASSERT_EQ(resources_set_int("PLUS256K", 0), 0);
    harness_powerup_and_run(MACHINE_SYNC_PAL, 40000, {});
    ASSERT_EQ(machine_write_snapshot(off.c_str(), 0, 0, 0), 0);
    /* the refused one: cut inside its last modules */
    std::vector<BYTE> bytes = read_file(off);
    ASSERT_GT(bytes.size(), 64u);
    // Dropping 64 bytes from the end lets the reader take in the earlier modules before it meets
    // the cut. The size check above keeps this subtraction from wrapping around.
    const size_t cut = bytes.size() - 64;
    FILE *f = std::fopen(bad.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, cut, f), cut);
    std::fclose(f);

    ASSERT_EQ(resources_set_int("PLUS256K", 1), 0);
    harness_powerup_and_run(MACHINE_SYNC_PAL, 40000, {});
    std::vector<harness_step> steps;
    CLOCK at = maincpu_clk + 3000;
    bool written = false;
    steps.push_back(harness_in_trap(at, [&] {
        mem_store(0xd018, 0x1c); /* characters at $3000, in the expansion's RAM */
        // The result is kept in a variable for a check after the run, since the steps below ignore
        // what their reads return.
        written = machine_write_snapshot(on.c_str(), 0, 0, 0) == 0;
    }));
    // A PAL frame has 312 lines of 63 cycles, 19656 in all. Two frames pass first, so the VIC-II
    // has drawn from the expansion's RAM, and the 30 cycles more put the first read inside a line.
    at += 2 * 19656 + 30;
    // The steps lie 7 * 63 + 11 = 452 cycles apart. That is no multiple of a line, so the planned
    // clocks move on by 11 cycles within the line from one step to the next.
    for (int i = 0; i < 12; i++, at += 63 * 7 + 11) {
        // The files come in the order off, on, bad, on and then again from the start. Each read
        // that should switch the expansion off thus follows one that switched it on.
        const std::string &next = (i % 2 == 1) ? on : (i % 4 == 0 ? off : bad);
        // next is a reference, so the lambda refers to the string on, off or bad itself, and these
        // live until the test ends. That is also why comparing addresses tells which file is being
        // read.
        steps.push_back(harness_in_trap(at, [&next, &on] {
            // The base must be noted before the read, which frees the memory. Afterwards the old
            // address serves just for comparison and is never read through.
            const BYTE *old = vicii.ram_base_phi1;
            bool expansion = old != mem_ram;
            machine_read_snapshot(next.c_str(), 0);
            if (&next == &on || !expansion) {
                return;
            }
            /* the expansion's RAM is freed: no pointer of the VIC-II is left in it */
            for (const BYTE *p : { (const BYTE *)vicii.chargen_ptr, (const BYTE *)vicii.screen_ptr,
                                   (const BYTE *)vicii.bitmap_low_ptr, (const BYTE *)vicii.bitmap_high_ptr }) {
                // The range covers the 256 KB of the expansion, 0x40000 bytes from the noted base.
                // A pointer inside it would make the VIC-II fetch from freed memory on the rest of
                // the line.
                EXPECT_FALSE(p >= old && p < old + 0x40000) << next;
            }
        }));
    }
    // Three more frames are drawn after the last step, so a stale pointer would also be used for
    // whole pictures and not just for one line.
    harness_run_on(at + 3 * 19656, steps);
    EXPECT_TRUE(written);
    resources_set_int("PLUS256K", 0);
    harness_powerup_and_run(MACHINE_SYNC_PAL, 1000, {});
}

namespace {

/* The data of a module in a snapshot file: its first byte, or 0. */
size_t module_data(const std::vector<BYTE> &snap, const char *module)
{
    std::vector<BYTE> name(16, 0);
    std::memcpy(name.data(), module, std::strlen(module));
    auto at = std::search(snap.begin(), snap.end(), name.begin(), name.end());
    return at == snap.end() ? 0 : (size_t)(at - snap.begin()) + 22;
}

/* Past a string field (its length word, then the bytes). */
size_t skip_text(const std::vector<BYTE> &snap, size_t at)
{
    return at + 2 + (snap[at] | snap[at + 1] << 8);
}

// Describes how to damage one field of a snapshot and how to tell that the unit did not take it.
// check runs both before the snapshot is written and after the refusal, so it must leave the unit
// as it found it.
struct bad_field_case {
    const char *name;
    std::function<void(temp_files &)> on; /* settings and image files */
    std::function<void()> poke;           /* the registers before the snapshot */
    const char *module;
    // The function gets the place where the module's data starts and returns a position in the
    // whole file. It needs the bytes too, because strings ahead of the field vary in length.
    std::function<size_t(const std::vector<BYTE> &, size_t)> field; /* its offset from the module's data */
    DWORD bad;
    std::function<void()> check; /* the unit as the poke left it */
    std::function<void()> off;
};

} // namespace

/* A module whose field would index the unit's memory out of range is
   refused, and the unit keeps the state it had: its reads and writes stay
   inside its memory, right after the refusal and once the machine runs
   (the KERNAL reads the MMC64's BIOS at its cartridge check). */
TEST(CartSnapshot, FieldOutOfRangeRefusesTheModuleAndLeavesTheUnitAsItWas)
{
    NEED_MACHINE();
    std::vector<BYTE> bios(0x2000);
    for (size_t i = 0; i < bios.size(); i++) {
        // Neighbouring bytes differ, so a read through a shifted offset is noticed: bios[4] is 4 *
        // 7 + 3 = 31, and the byte after it is 38.
        bios[i] = (BYTE)(i * 7 + 3);
    }
    const bad_field_case cases[] = {
        { "MMC64, BIOS offset",
          [&bios](temp_files &t) {
              resources_set_string("MMC64BIOSfilename", t.write("bios.bin", bios).c_str());
              resources_set_int("MMC64", 1);
          },
          [] {}, "MMC64",
          [](const std::vector<BYTE> &s, size_t at) { return skip_text(s, skip_text(s, at)) + 0x2002; }, 0x20000,
          [&bios] {
              // The damaged offset is 0x20000, far beyond the 8 KB BIOS. If it were taken over,
              // this read would leave the image instead of returning bios[4].
              EXPECT_EQ(mem_read(0x8004), bios[4]);
              /* flash mode writes through the same offset */
              resources_set_int("MMC64_flashjumper", 1);
              c64io2_store(0xdf11, 0x10);
              mem_store(0x8004, (BYTE)~bios[4]);
              EXPECT_EQ(mem_read(0x8004), (BYTE)~bios[4]);
              // The old byte is written back and flash mode is left again, because the snapshot is
              // taken after the first check and the second one expects the same contents.
              mem_store(0x8004, bios[4]);
              c64io2_store(0xdf11, 0x00);
              resources_set_int("MMC64_flashjumper", 0);
          },
          [] {
              resources_set_int("MMC64", 0);
              resources_set_string("MMC64BIOSfilename", "");
          } },
        { "Isepic, RAM page",
          [](temp_files &) {
              resources_set_int("Isepic", 1);
              resources_set_int("IsepicSwitch", 1);
          },
          [] {
              isepic_freeze();
              // Page 5 is selected before the store, so the check finds 0x77 only as long as the
              // page number is still 5. The damaged file gives 8, the first number past pages 0 to
              // 7.
              c64io1_read(0xde05);
              c64io2_store(0xdf10, 0x77);
          },
          "ISEPIC", [](const std::vector<BYTE> &, size_t at) { return at + 1; }, 8,
          [] { EXPECT_EQ(c64io2_read(0xdf10), 0x77); },
          [] {
              resources_set_int("IsepicSwitch", 0);
              resources_set_int("Isepic", 0);
          } },
    };
    for (const bad_field_case &c : cases) {
        SCOPED_TRACE(c.name);
        temp_files tmp;
        c.on(tmp);
        harness_powerup_and_run(MACHINE_SYNC_PAL, 40000, {});
        mem_initialize_memory();
        c.poke();
        // Run once on the good state, the check proves that it holds there. A failure after the
        // refused read then points to that read.
        c.check();
        std::string file = tmp.dir() + "/good.vsf";
        ASSERT_EQ(machine_write_snapshot(file.c_str(), 0, 0, 0), 0);
        std::vector<BYTE> snap = read_file(file);
        std::remove(file.c_str());
        size_t data = module_data(snap, c.module);
        ASSERT_NE(data, 0u);
        size_t at = c.field(snap, data);
        // The four bytes written next must lie within the file, or the loop would write past the
        // vector.
        ASSERT_LT(at + 4, snap.size());
        for (int i = 0; i < 4; i++) {
            // The field is stored low byte first: 0x20000 becomes 00 00 02 00, and 8 becomes 08 00
            // 00 00.
            snap[at + i] = (BYTE)(c.bad >> (8 * i));
        }
        std::string bad = tmp.write("bad.vsf", snap);
        EXPECT_EQ(machine_read_snapshot(bad.c_str(), 0), -1);
        // The same check must hold right after the refusal. The three frames that follow let the
        // CPU and the VIC-II use the unit, so a bad index that no direct read showed would come
        // into play.
        c.check();
        harness_run_on(maincpu_clk + 3 * 19656, {});
        // Switches the unit off before the next case, so that two units do not share the I/O area.
        c.off();
    }
    harness_powerup_and_run(MACHINE_SYNC_PAL, 1000, {});
}
