/*
 * Snapshots are resumed whole or refused: a module that is there and
 * cannot be taken (an unknown major version, an expansion that cannot be
 * switched on, another video standard) refuses the snapshot, which puts
 * the machine back as it stood and names the cause on the LCD.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "c64/cart/c64cart.h"
#include "c64_harness.h"
#include "machine.h"
#include "maincpu.h"
#include "resources.h"
#include "tape/tape.h"
#include "testfiles.h"

namespace fs = std::filesystem;

namespace {

constexpr CLOCK BOOT_CLK = 2955744;
constexpr CLOCK FRAME = 312 * 63;
constexpr CLOCK RESET_CLK = 6;

std::vector<char> slurp(const std::string &name)
{
    std::ifstream in(name, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void put(const std::string &name, const std::vector<char> &bytes)
{
    std::ofstream(name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

/* The modules of a snapshot file: name and the offset of its header. */
std::vector<std::pair<std::string, size_t>> modules_of(const std::vector<char> &file)
{
    std::vector<std::pair<std::string, size_t>> list;
    size_t o = 37;
    while (o + 22 <= file.size()) {
        size_t size = static_cast<unsigned char>(file[o + 18]) | static_cast<unsigned char>(file[o + 19]) << 8
                      | static_cast<unsigned char>(file[o + 20]) << 16
                      | static_cast<size_t>(static_cast<unsigned char>(file[o + 21])) << 24;
        if (size < 22) {
            break;
        }
        list.emplace_back(std::string(file.data() + o, strnlen(file.data() + o, 16)), o);
        o += size;
    }
    return list;
}

/* The LCD's messages are on standard error as "ui_error: TEXT". */
std::string lcd_lines(const std::string &err)
{
    std::string lines;
    size_t at = 0;
    while ((at = err.find("ui_error: ", at)) != std::string::npos) {
        size_t end = err.find('\n', at);
        lines += err.substr(at + 10, end - at - 10) + "\n";
        at = end;
    }
    return lines;
}

int setting(const char *name)
{
    int v = -1;
    resources_get_int(name, &v);
    return v;
}

class SnapshotRefusal : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        if (!harness_machine(&why)) {
            GTEST_SKIP() << why;
        }
        dir = fs::temp_directory_path() / ("snaprefusal" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        if (IsSkipped()) {
            return;
        }
        tape_image_detach(1);
        cartridge_detach_image();
        resources_set_int("REU", 0);
        resources_set_int("GEORAM", 0);
        resources_set_string("REUfilename", "");
        resources_set_string("GEORAMfilename", "");
        harness_powerup_and_run(MACHINE_SYNC_PAL, 1000, {});
        fs::remove_all(dir);
    }
    std::string path(const char *name) const { return (dir / name).string(); }

    /* A snapshot of the booted machine in the standard, with ROMs and
       media. */
    std::vector<char> written(int standard, const std::string &file)
    {
        int rc = -1;
        harness_powerup_and_run(standard, BOOT_CLK + 1000, { harness_in_trap(BOOT_CLK, [&]() {
                                                              rc = machine_write_snapshot(file.c_str(), 1, 1, 0);
                                                          }) });
        EXPECT_EQ(rc, 0);
        return slurp(file);
    }
    /* A fresh power-up in the standard reads the file early on and runs
       until a refused one has booted again; its result, and the LCD's
       lines. */
    int resumed(int standard, const std::string &file, std::string *lcd)
    {
        int rc = 0;
        testing::internal::CaptureStderr();
        const CLOCK booted = RESET_CLK + BOOT_CLK + 20 * FRAME;
        harness_powerup_and_run(standard, BOOT_CLK + 1000, { harness_in_trap(1000, [&]() {
                                                              rc = machine_read_snapshot(file.c_str(), 0);
                                                              harness_set_stop(rc == 0 ? maincpu_clk + FRAME : booted);
                                                          }) });
        *lcd = lcd_lines(testing::internal::GetCapturedStderr());
        return rc;
    }
    fs::path dir;
};

} // namespace

/* Each module of four snapshots (one with an REU, a true drive with its
   ROM and a tape; one each with GeoRAM, a RamCart, a +60K) at major
   version 9: the snapshot is
   refused, the expansions it would switch on stay off, the machine boots
   again and the LCD gives a cause. */
TEST_F(SnapshotRefusal, AModuleOfAnUnknownMajorVersionRefusesTheWholeSnapshot)
{
    NEED_ROMS("d1541II");
    std::vector<char> tap = { 'C', '6', '4', '-', 'T', 'A', 'P', 'E', '-', 'R', 'A', 'W', 1, 0, 0, 0, 64, 0, 0, 0 };
    tap.resize(tap.size() + 64, 0x30);
    put(path("t.tap"), tap);
    const struct {
        const char *what;
        const char *unit;
        std::function<void()> on;
    } setups[] = {
        { "REU, drive, tape", "REU",
          [&] {
              resources_set_int("REUsize", 128);
              resources_set_int("REU", 1);
              resources_set_string("DosName1541ii", "d1541II");
              ASSERT_EQ(resources_set_int("Drive8Type", 1542), 0);
              ASSERT_EQ(resources_set_int("DriveTrueEmulation", 1), 0);
              ASSERT_EQ(tape_image_attach(1, path("t.tap").c_str()), 0);
          } },
        { "GeoRAM", "GEORAM", [] { resources_set_int("GEORAM", 1); } },
        { "RamCart", "RAMCART", [] { resources_set_int("RAMCART", 1); } },
        { "+60K", "PLUS60K", [] { resources_set_int("PLUS60K", 1); } },
    };
    std::set<std::string> seen;
    for (const auto &u : setups) {
        SCOPED_TRACE(u.what);
        u.on();
        ASSERT_EQ(setting(u.unit), 1);
        const std::vector<char> good = written(MACHINE_SYNC_PAL, path("good.sna"));
        ASSERT_FALSE(good.empty());
        resources_set_int(u.unit, 0);
        std::string lcd;
        ASSERT_EQ(resumed(MACHINE_SYNC_PAL, path("good.sna"), &lcd), 0) << lcd;
        ASSERT_EQ(setting(u.unit), 1);
        resources_set_int(u.unit, 0);
        for (const auto &[name, at] : modules_of(good)) {
            SCOPED_TRACE(name);
            seen.insert(name);
            std::vector<char> bad = good;
            bad[at + 16] = 9;
            put(path("bad.sna"), bad);
            EXPECT_EQ(resumed(MACHINE_SYNC_PAL, path("bad.sna"), &lcd), -1);
            EXPECT_EQ(setting(u.unit), 0);
            EXPECT_TRUE(harness_screen_contains("COMMODORE 64 BASIC V2")) << harness_screen_row(1);
            EXPECT_NE(lcd.find_first_not_of('\n'), std::string::npos) << "nothing on the LCD";
        }
        tape_image_detach(1);
        resources_set_int("Drive8Type", 0);
    }
    for (const char *name : { "MAINCPU", "C64MEM", "C64ROM", "REU1764", "GEORAM", "CARTRIDGE", "CIA1", "CIA2", "SID",
                              "SIDEXTENDED", "DRIVE", "DRIVECPU0", "DRIVEROM0", "NOIMAGE0", "VIC-II", "TAPIMAGE",
                              "TAPE", "DATASETTE", "KEYBOARD", "JOYSTICK", "RAMCART", "PLUS60K" }) {
        EXPECT_EQ(seen.count(name), 1u) << name << " not in the snapshots";
    }
}

/* The REU or GeoRAM of the snapshot cannot be switched on with the image
   file the running machine names (512 KB for a 128 KB unit): refused,
   the unit stays off, its image as it was. */
TEST_F(SnapshotRefusal, AnExpansionThatCannotBeSwitchedOnRefusesTheSnapshot)
{
    const std::vector<char> image(512 * 1024, '\x5a');
    const struct {
        const char *unit, *size, *file;
        const char *cause;
    } cases[] = {
        { "REU", "REUsize", "REUfilename", "Cannot switch on the REU of the snapshot." },
        { "GEORAM", "GEORAMsize", "GEORAMfilename", "Cannot switch on the GEORAM of the snapshot." },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.unit);
        resources_set_int(c.size, 128);
        resources_set_int(c.unit, 1);
        ASSERT_EQ(setting(c.unit), 1);
        written(MACHINE_SYNC_PAL, path("s.sna"));
        resources_set_int(c.unit, 0);
        resources_set_int(c.size, 512);
        put(path("pre.img"), image);
        ASSERT_EQ(resources_set_string(c.file, path("pre.img").c_str()), 0);
        std::string lcd;
        EXPECT_EQ(resumed(MACHINE_SYNC_PAL, path("s.sna"), &lcd), -1);
        EXPECT_NE(lcd.find(std::string(c.cause) + "\n"), std::string::npos) << lcd;
        EXPECT_EQ(setting(c.unit), 0);
        EXPECT_EQ(setting(c.size), 512);
        EXPECT_TRUE(slurp(path("pre.img")) == image) << "the image changed";
        resources_set_string(c.file, "");
    }
}

/* A snapshot of one video standard read while the machine runs another:
   refused, the machine keeps its standard, and the LCD says which
   standard the snapshot wants. */
TEST_F(SnapshotRefusal, AnotherVideoStandardIsRefusedAndNamed)
{
    const struct {
        int taken, resumed;
        const char *said;
    } cases[] = {
        { MACHINE_SYNC_NTSC, MACHINE_SYNC_PAL, "The snapshot was taken with NTSC timing: resume it with -ntsc." },
        { MACHINE_SYNC_PAL, MACHINE_SYNC_NTSC, "The snapshot was taken with PAL timing: resume it with -pal." },
        { MACHINE_SYNC_NTSCOLD, MACHINE_SYNC_PAL,
          "The snapshot was taken with old NTSC timing: resume it with -ntscold." },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.said);
        written(c.taken, path("s.sna"));
        std::string lcd;
        EXPECT_EQ(resumed(c.resumed, path("s.sna"), &lcd), -1);
        EXPECT_NE(lcd.find(std::string(c.said) + "\n"), std::string::npos) << lcd;
        EXPECT_EQ(setting("MachineVideoStandard"), c.resumed);
    }
}

/* A cartridge attached by hand gives way to the snapshot's, and the LCD
   says so, only when the snapshot is resumed. */
TEST_F(SnapshotRefusal, TheReplacedCartridgeIsNamedOnlyWhenTheSnapshotIsResumed)
{
    std::vector<char> rom(0x2000, '\x11');
    put(path("rom.bin"), rom);
    const std::vector<char> good = written(MACHINE_SYNC_PAL, path("good.sna"));
    std::vector<char> bad = good;
    for (const auto &[name, at] : modules_of(good)) {
        if (name == "VIC-II") {
            bad[at + 16] = 9;
        }
    }
    put(path("bad.sna"), bad);
    const std::string said = "The snapshot replaces the attached cartridge `" + path("rom.bin") + "'.\n";
    for (bool refused : { true, false }) {
        SCOPED_TRACE(refused ? "refused" : "resumed");
        ASSERT_EQ(cartridge_attach_image(CARTRIDGE_GENERIC_8KB, path("rom.bin").c_str()), 0);
        std::string lcd;
        EXPECT_EQ(resumed(MACHINE_SYNC_PAL, path(refused ? "bad.sna" : "good.sna"), &lcd), refused ? -1 : 0);
        EXPECT_EQ(lcd.find(said) != std::string::npos, !refused) << lcd;
        EXPECT_EQ(cartridge_get_file_name(0) != nullptr, refused);
        cartridge_detach_image();
    }
}
