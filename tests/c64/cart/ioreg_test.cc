// The monitor's I/O register list: every expansion-port device that is on
// names its register ranges after the four chips; one device at a time.
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "c64/c64io.h"
#include "c64/c64mem.h"
#include "c64/cart/c64cart.h"
#include "c64/cart/c64cartmem.h"
#include "cart_fixture.h"
#include "mem.h"
#include "monitor/monitor.h"
#include "resources.h"

using namespace carttest;

namespace {

// Walks a table of devices through the machine and compares the ranges each one reports with the
// ranges expected of it. A row's first closure switches the device on, device_entries fetches what
// follows the four fixed chips, and a second closure switches it off, after which the list must be
// empty again. Resources and cartridge state are global, so a row that left something on would
// spoil the rows after it.
struct ioreg {
    std::string name;
    unsigned int start, end;
    // EXPECT_EQ compares whole vectors with this, element by element, so the order of ranges
    // counts too: GeoRAM must list $DE00-$DEFF before $DFFE-$DFFF.
    bool operator==(const ioreg &o) const { return name == o.name && start == o.start && end == o.end; }
};

// GoogleTest finds this through the argument's type and prints an entry as, say, "GEORAM
// de00-deff" instead of raw bytes.
std::ostream &operator<<(std::ostream &os, const ioreg &r)
{
    return os << r.name << " " << std::hex << r.start << "-" << r.end;
}

/* The entries after VIC-II, SID, CIA1 and CIA2. */
std::vector<ioreg> device_entries(void)
{
    std::vector<ioreg> all;
    mem_ioreg_list_t *list = mem_ioreg_list_get(nullptr);
    // The last entry is the one whose next is zero; testing that after the push keeps it in the
    // result. A null list yields no entries.
    for (unsigned int i = 0; list != nullptr; i++) {
        all.push_back({ list[i].name, list[i].start, list[i].end });
        if (!list[i].next) {
            break;
        }
    }
    // The array belongs to the caller. Names were copied into strings above, and freeing a null
    // pointer does nothing.
    std::free(list);
    // EXPECT rather than ASSERT, which can't be used in a function that returns a value. Execution
    // goes on after a failure, so the size is tested again before each use below.
    EXPECT_GE(all.size(), 4u);
    EXPECT_EQ(all.size() >= 4 ? all[3].name : "", "CIA2");
    return all.size() >= 4 ? std::vector<ioreg>(all.begin() + 4, all.end()) : all;
}

std::vector<BYTE> rom(size_t size)
{
    return std::vector<BYTE>(size, 0x60);
}

// A failed ASSERT leaves only this function, skipping the memory setup; the calling closure and
// the table loop carry on.
void attach(int type, const std::string &file)
{
    ASSERT_EQ(cartridge_attach_image(type, file.c_str()), 0) << file;
    mem_initialize_memory();
}

} // namespace

TEST(MonitorIoRegs, EachDeviceThatIsOnNamesItsRanges)
{
    NEED_MACHINE();
    temp_files tmp;
    resources_set_int("CartridgeReset", 0);
    std::string bios = tmp.write("bios.bin", rom(0x2000));
    std::string card = tmp.write("card.img", {});
    std::string ef = tmp.write("ef.crt", crt_image(CARTRIDGE_EASYFLASH).chip(0, 0x8000, 0x2000).bytes);
    std::string kcs = tmp.write("kcs.crt", crt_image(CARTRIDGE_KCS_POWER).chip(0, 0x8000, 0x2000)
                                               .chip(0, 0xa000, 0x2000).bytes);
    std::string fc1 = tmp.write("fc1.crt", crt_image(CARTRIDGE_FINAL_I).chip(0, 0x8000, 0x4000).bytes);
    crt_image fc3c(CARTRIDGE_FINAL_III);
    crt_image mfc(CARTRIDGE_MAGIC_FORMEL);
    for (int k = 0; k < 8; k++) {
        // Both cartridges come to 64K: four banks of 16K for the one, eight banks of 8K for the
        // other.
        if (k < 4) {
            fc3c.chip(k, 0x8000, 0x4000);
        }
        mfc.chip(k, 0x8000, 0x2000);
    }
    std::string fc3 = tmp.write("fc3.crt", fc3c.bytes);
    std::string mf = tmp.write("mf.crt", mfc.bytes);
    std::string r16 = tmp.write("r16.bin", rom(0x4000));
    std::string r32 = tmp.write("r32.bin", rom(0x8000));
    std::string r64 = tmp.write("r64.bin", rom(0x10000));
    resources_set_string("IDE64Image", tmp.write("ide.hdd", {}).c_str());

    // Captures by value, because the closure runs after this call has returned. The name is kept
    // as a bare pointer, so pass a string literal.
    auto setting = [](const char *name, int on_value) {
        return [=] {
            resources_set_int(name, on_value);
            mem_initialize_memory();
        };
    };
    // The optional step runs after the attach, as its register write has to reach the cartridge
    // just plugged in. Left out, it is an empty function and tests false.
    auto cart = [](int type, const std::string &file, std::function<void()> then = nullptr) {
        return [=] {
            attach(type, file);
            if (then) {
                then();
            }
        };
    };
    struct device_case {
        const char *what;
        std::function<void()> on;
        std::function<void()> off;
        std::vector<ioreg> want;
    };
    std::function<void()> detach = [] { cartridge_detach_image(); };
    // An empty list is a valid expectation too: after $04 goes to $DE00 the Action Replay is still
    // attached but names nothing. Register writes can also move a range: $40 to $DE01 shifts Retro
    // Replay's second one from $DF00-$DFFF to $DE02-$DEFF. The 256K row sets its base before
    // enabling and restores it after disabling, and the MMC64 row names its files before switching
    // on.
    const device_case cases[] = {
        { "256K", [] { resources_set_int("C64_256Kbase", 0xdf00); resources_set_int("C64_256K", 1); },
          [] { resources_set_int("C64_256K", 0); resources_set_int("C64_256Kbase", 0xdf80); },
          { { "C64_256K", 0xdf00, 0xdf7f } } },
        { "GeoRAM", setting("GEORAM", 1), setting("GEORAM", 0),
          { { "GEORAM", 0xde00, 0xdeff }, { "GEORAM", 0xdffe, 0xdfff } } },
        { "Isepic", setting("Isepic", 1), setting("Isepic", 0), { { "ISEPIC", 0xde00, 0xdfff } } },
        { "MMC64",
          [&] {
              resources_set_string("MMC64BIOSfilename", bios.c_str());
              resources_set_string("MMC64imagefilename", card.c_str());
              ASSERT_EQ(resources_set_int("MMC64", 1), 0);
          },
          [] {
              resources_set_int("MMC64", 0);
              resources_set_string("MMC64BIOSfilename", "");
              resources_set_string("MMC64imagefilename", "");
          },
          { { "MMC64", 0xdf10, 0xdf13 } } },
        { "RamCart", setting("RAMCART", 1), setting("RAMCART", 0),
          { { "RAMCART", 0xde00, 0xde01 }, { "RAMCART", 0xdf00, 0xdfff } } },
        { "REU", setting("REU", 1), setting("REU", 0), { { "REU", 0xdf00, 0xdf0f } } },
        { "Action Replay", cart(CARTRIDGE_ACTION_REPLAY, r32), detach, { { "ACTION REPLAY", 0xdf00, 0xdfff } } },
        { "Action Replay switched off", cart(CARTRIDGE_ACTION_REPLAY, r32, [] { c64io1_store(0xde00, 0x04); }),
          detach, {} },
        { "Action Replay 3", cart(CARTRIDGE_ACTION_REPLAY3, r16), detach, { { "ACTION REPLAY 3", 0xdf00, 0xdfff } } },
        { "Action Replay 3 switched off", cart(CARTRIDGE_ACTION_REPLAY3, r16, [] { c64io1_store(0xde00, 0x04); }),
          detach, {} },
        { "Action Replay 4", cart(CARTRIDGE_ACTION_REPLAY4, r32), detach, { { "ACTION REPLAY 4", 0xdf00, 0xdfff } } },
        { "Action Replay 4 switched off", cart(CARTRIDGE_ACTION_REPLAY4, r32, [] { c64io1_store(0xde00, 0x04); }),
          detach, {} },
        { "KCS Power", cart(CARTRIDGE_CRT, kcs), detach, { { "KCS POWER", 0xde00, 0xdfff } } },
        { "Final Cartridge I", cart(CARTRIDGE_CRT, fc1), detach, { { "FINAL CARTRIDGE I", 0xde00, 0xdfff } } },
        { "Final Cartridge III", cart(CARTRIDGE_CRT, fc3), detach, { { "FINAL CARTRIDGE III", 0xde00, 0xdfff } } },
        { "Magic Formel", cart(CARTRIDGE_CRT, mf), detach, { { "MAGIC FORMEL", 0xde00, 0xdeff } } },
        { "Super Snapshot V4", cart(CARTRIDGE_SUPER_SNAPSHOT, r32), detach,
          { { "SUPER SNAPSHOT V4", 0xde00, 0xdfff } } },
        { "Super Snapshot V5", cart(CARTRIDGE_SUPER_SNAPSHOT_V5, r64), detach,
          { { "SUPER SNAPSHOT V5", 0xde00, 0xdeff } } },
        { "EasyFlash", cart(CARTRIDGE_CRT, ef), detach, { { "EASYFLASH", 0xdf00, 0xdfff } } },
        { "Retro Replay", cart(CARTRIDGE_RETRO_REPLAY, r64), detach,
          { { "RETRO REPLAY", 0xde00, 0xde01 }, { "RETRO REPLAY", 0xdf00, 0xdfff } } },
        { "Retro Replay in REU mapping", cart(CARTRIDGE_RETRO_REPLAY, r64, [] { c64io1_store(0xde01, 0x40); }),
          detach, { { "RETRO REPLAY", 0xde00, 0xde01 }, { "RETRO REPLAY", 0xde02, 0xdeff } } },
        { "Retro Replay switched off", cart(CARTRIDGE_RETRO_REPLAY, r64, [] { c64io1_store(0xde00, 0x04); }),
          detach, {} },
        { "IDE64", cart(CARTRIDGE_IDE64, r64), detach, { { "IDE64", 0xde30, 0xde32 }, { "IDE64", 0xde5f, 0xdeff } } },
        { "IDE64 killed", cart(CARTRIDGE_IDE64, r64, [] { c64io1_store(0xdefb, 0x01); }), detach,
          { { "IDE64", 0xde30, 0xde32 } } },
        { "IEEE-488", cart(CARTRIDGE_IEEE488, tmp.write("ieee.bin", rom(0x1000))), detach,
          { { "IEEE488", 0xdf00, 0xdf07 } } },
    };
    // Catches anything an earlier test left on, which would otherwise be blamed on the first row.
    EXPECT_EQ(device_entries(), std::vector<ioreg>{}) << "nothing attached";
    for (const device_case &c : cases) {
        c.on();
        EXPECT_EQ(device_entries(), c.want) << c.what;
        c.off();
        mem_initialize_memory();
        EXPECT_EQ(device_entries(), std::vector<ioreg>{}) << c.what << " off";
    }
    // Settings outlive the test, so the IDE64 image must stop naming the temporary file.
    resources_set_string("IDE64Image", "ide.hdd");
    resources_set_int("CartridgeReset", 1);
}
