/*
 * Whole-machine snapshots on the genuine ROMs: a run restored from a
 * snapshot continues exactly as the original, ROM modules, version and
 * corrupt-file refusals.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <zlib.h>

#include "c64/c64mem.h"
#include "c64/c64snapshot.h"
#include "c64_harness.h"
#include "core/ciacore.h"
#include "interrupt.h"
#include "kbdbuf.h"
#include "machine.h"
#include "maincpu.h"
#include "c64/c64cia.h"
#include "vicii/vicii.h"

namespace fs = std::filesystem;

namespace {

constexpr CLOCK BOOT_CLK = 2955744;
constexpr CLOCK FRAME = 312 * 63;
/* A refused snapshot resets the machine, served at once after the trap:
   the CPU's reset starts the clock again here. */
constexpr CLOCK RESET_CLK = 6;


std::vector<BYTE> load_prg(const std::string &name)
{
    std::ifstream f(name, std::ios::binary);
    return std::vector<BYTE>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

/* What the user and the program can see: RAM, colour RAM, chip registers. */
uLong machine_hash(void)
{
    uLong h = crc32(0, mem_ram, C64_RAM_SIZE);
    for (WORD a = 0xd000; a < 0xd02f; a++) {
        if (a == 0xd01e || a == 0xd01f) {
            continue; /* cleared by reading */
        }
        BYTE v = vicii_peek(a);
        h = crc32(h, &v, 1);
    }
    for (WORD a = 0; a < 16; a++) {
        BYTE v = ciacore_peek(machine_context.cia1, a);
        BYTE w = ciacore_peek(machine_context.cia2, a);
        h = crc32(h, &v, 1);
        h = crc32(h, &w, 1);
    }
    return h;
}

class MachineSnapshot : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        if (!harness_machine(&why)) {
            GTEST_SKIP() << why;
        }
        prg = load_prg(std::string(VIZO_PRG_DIR) + "/snapshot/rasterirq.prg");
        ASSERT_GT(prg.size(), 2u);
        dir = fs::temp_directory_path() / ("snaptest" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        fs::remove_all(dir);
    }
    /* Boot, put the raster program in memory and start it. */
    std::vector<harness_step> start_program(void)
    {
        std::vector<BYTE> p = prg;
        return { { BOOT_CLK, [p]() {
                      std::memcpy(mem_ram + 0x0801, p.data() + 2, p.size() - 2);
                      kbdbuf_feed("SYS2061\r");
                  } } };
    }
    std::string path(const char *name) const
    {
        return (dir / name).string();
    }
    std::vector<BYTE> prg;
    fs::path dir;
};

TEST_F(MachineSnapshot, RestoredRunContinuesExactlyAsTheOriginal)
{
    /* Snapshot points: start of a frame, mid-line, inside a bad line
       (line 51 = $33 with YSCROLL 3 is a bad line). */
    const CLOCK base = BOOT_CLK + 20 * FRAME;
    const CLOCK points[] = { base, base + 100 * 63 + 31, base + 51 * 63 + 20 };
    for (CLOCK at : points) {
        SCOPED_TRACE(at);
        const std::string file = path("run.vsf");
        const CLOCK end = at + 100 * FRAME;
        CLOCK saved_clk = 0;
        int write_rc = -1;
        std::vector<harness_step> steps = start_program();
        steps.push_back(harness_in_trap(at, [&]() {
            saved_clk = maincpu_clk;
            write_rc = machine_write_snapshot(file.c_str(), 0, 0, 0);
        }));
        harness_powerup_and_run(-1, end, steps);
        ASSERT_EQ(write_rc, 0);
        ASSERT_GE(saved_clk, at);
        /* The program runs: its interrupt moves sprite 0 every frame. */
        ASSERT_NE(vicii_peek(0xd000), 100);
        ASSERT_EQ(vicii_peek(0xd015), 1);
        const uLong original = machine_hash();
        const BYTE border = vicii_peek(0xd020);

        /* A fresh power-up that restores the snapshot early on. */
        int read_rc = -1;
        CLOCK restored_clk = 0;
        harness_powerup_and_run(-1, end, { harness_in_trap(1000, [&]() {
                                             read_rc = machine_read_snapshot(file.c_str(), 0);
                                             restored_clk = maincpu_clk;
                                         }) });
        ASSERT_EQ(read_rc, 0);
        EXPECT_EQ(restored_clk, saved_clk);
        EXPECT_EQ(machine_hash(), original);
        EXPECT_EQ(vicii_peek(0xd020), border);
    }
}

TEST_F(MachineSnapshot, RomModuleReplacesRomsAndTrapsStillWork)
{
    const std::string with = path("with.vsf");
    const std::string without = path("without.vsf");
    int rc1 = -1, rc2 = -1;
    harness_powerup_and_run(-1, BOOT_CLK + 1000, { harness_in_trap(BOOT_CLK, [&]() {
                                                     rc1 = machine_write_snapshot(with.c_str(), 1, 0, 0);
                                                     rc2 = machine_write_snapshot(without.c_str(), 0, 0, 0);
                                                 }) });
    ASSERT_EQ(rc1, 0);
    ASSERT_EQ(rc2, 0);
    EXPECT_GT(fs::file_size(with), fs::file_size(without) + 8192 + 8192 + 4096 - 1);

    const BYTE kernal0 = c64memrom_kernal64_rom[0];
    const BYTE chargen0 = mem_chargen_rom[8];
    int rc = -1;
    harness_powerup_and_run(-1, BOOT_CLK + 2000, { harness_in_trap(BOOT_CLK, [&]() {
                                                     c64memrom_kernal64_rom[0] ^= 0xff;
                                                     mem_chargen_rom[8] ^= 0xff;
                                                     rc = machine_read_snapshot(without.c_str(), 0);
                                                 }) });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(c64memrom_kernal64_rom[0], kernal0 ^ 0xff); /* no ROM module: untouched */

    harness_powerup_and_run(-1, BOOT_CLK + 2000, { harness_in_trap(BOOT_CLK, [&]() {
                                                     rc = machine_read_snapshot(with.c_str(), 0);
                                                 }) });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(c64memrom_kernal64_rom[0], kernal0);
    EXPECT_EQ(mem_chargen_rom[8], chargen0);
    EXPECT_EQ(c64memrom_kernal64_trap_rom[0], kernal0);

    /* After the ROMs were replaced the machine still boots and prints. */
    harness_powerup_and_run(-1, BOOT_CLK + 10 * FRAME,
                            { { BOOT_CLK, []() { kbdbuf_feed("PRINT 6*7\r"); } } });
    EXPECT_TRUE(harness_screen_contains(" 42"));
}

TEST_F(MachineSnapshot, WrongVersionAndCorruptFilesAreRefused)
{
    const std::string good = path("good.vsf");
    int rc = -1;
    harness_powerup_and_run(-1, BOOT_CLK + 1000, { harness_in_trap(BOOT_CLK, [&]() {
                                                     rc = machine_write_snapshot(good.c_str(), 1, 0, 0);
                                                 }) });
    ASSERT_EQ(rc, 0);
    std::ifstream in(good, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string magic = "Vizo Snapshot File";
    ASSERT_EQ(std::string(bytes.data(), magic.size()), magic);

    std::vector<std::pair<std::string, std::vector<char>>> fixtures;
    std::vector<char> v11 = bytes;
    v11[magic.size() + 2] = 1; /* minor version: 1.1 */
    fixtures.push_back({ "version 1.1", v11 });
    for (size_t cut : { size_t(40), size_t(60), size_t(200), bytes.size() / 3, bytes.size() / 2,
                        bytes.size() - 30000, bytes.size() - 100, bytes.size() - 1 }) {
        fixtures.push_back({ "cut at " + std::to_string(cut), std::vector<char>(bytes.begin(), bytes.begin() + cut) });
    }
    /* A module whose size field points far past the end of the file. */
    std::vector<char> oversized = bytes;
    size_t mod = magic.size() + 3 + 16;
    oversized[mod + 16 + 2] = '\x7f';
    oversized[mod + 16 + 3] = '\x7f';
    oversized[mod + 16 + 4] = '\x7f';
    oversized[mod + 16 + 5] = '\x7f';
    fixtures.push_back({ "oversized module", oversized });

    for (const auto &f : fixtures) {
        SCOPED_TRACE(f.first);
        const std::string name = path("bad.vsf");
        std::ofstream(name, std::ios::binary).write(f.second.data(), static_cast<std::streamsize>(f.second.size()));
        int read_rc = 0;
        harness_powerup_and_run(-1, BOOT_CLK + 1000, { harness_in_trap(BOOT_CLK, [&]() {
                                                         read_rc = machine_read_snapshot(name.c_str(), 0);
                                                     }) });
        EXPECT_EQ(read_rc, -1);
    }

    /* A path in a missing directory: -1 and no file. */
    const std::string missing = path("nodir/x.vsf");
    harness_powerup_and_run(-1, BOOT_CLK + 1000, { harness_in_trap(BOOT_CLK, [&]() {
                                                     rc = machine_write_snapshot(missing.c_str(), 0, 0, 0);
                                                 }) });
    EXPECT_EQ(rc, -1);
    EXPECT_FALSE(fs::exists(missing));
}

/* Where a module's data starts in a snapshot file, and its length. */
std::pair<size_t, size_t> module_data(const std::vector<char> &file, const std::string &name)
{
    size_t o = 37;
    while (o + 22 <= file.size()) {
        std::string n(file.data() + o, strnlen(file.data() + o, 16));
        size_t size = static_cast<unsigned char>(file[o + 18]) | static_cast<unsigned char>(file[o + 19]) << 8
                      | static_cast<unsigned char>(file[o + 20]) << 16
                      | static_cast<size_t>(static_cast<unsigned char>(file[o + 21])) << 24;
        if (size < 22) {
            break;
        }
        if (n == name) {
            return { o + 22, size - 22 };
        }
        o += size;
    }
    return { 0, 0 };
}

/* A good snapshot of the booted machine whose screen is filled with "X":
   a machine that resets afterwards shows the start-up banner again. */
std::vector<char> marked_snapshot(const std::string &file)
{
    int rc = -1;
    harness_powerup_and_run(-1, BOOT_CLK + 1000, { harness_in_trap(BOOT_CLK, [&]() {
                                                     std::memset(mem_ram + 0x0400, 0x18, 1000);
                                                     rc = machine_write_snapshot(file.c_str(), 0, 0, 0);
                                                 }) });
    EXPECT_EQ(rc, 0);
    std::ifstream in(file, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_F(MachineSnapshot, CorruptFieldsAreRefusedAndTheMachineResets)
{
    const std::vector<char> good = marked_snapshot(path("good.vsf"));
    ASSERT_FALSE(good.empty());
    const struct {
        const char *what;
        const char *module;
        size_t offset;
        std::vector<unsigned char> bytes;
    } cases[] = {
        { "main clock $FFFFFFFF", "MAINCPU", 0, { 0xff, 0xff, 0xff, 0xff } },
        { "raised IRQ sources", "MAINCPU", 31, { 0xff, 0xff, 0xff, 0x7f } },
        { "IRQ raised far ahead", "MAINCPU", 15, { 0x00, 0x00, 0x00, 0x80 } },
        { "EXROM line", "C64MEM", 2, { 0xff } },
        { "GAME line", "C64MEM", 3, { 0x80 } },
        { "CIA 1 TOD tick", "CIA1", 33, { 0xff, 0xff, 0xff, 0xff } },
        { "SID engine", "SID", 1, { 7 } },
        { "SID bus value lifetime", "SIDEXTENDED", 33, { 0x00, 0x00, 0x00, 0x80 } },
        { "SID rate period", "SIDEXTENDED", 82, { 0x34, 0x12 } },
        { "VIC-II next fetch", "VIC-II", 1218, { 0x00, 0x00, 0xff, 0xff } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<char> bad = good;
        auto [data, len] = module_data(bad, c.module);
        ASSERT_NE(data, 0u);
        ASSERT_LE(c.offset + c.bytes.size(), len);
        std::memcpy(bad.data() + data + c.offset, c.bytes.data(), c.bytes.size());
        const std::string name = path("bad.vsf");
        std::ofstream(name, std::ios::binary).write(bad.data(), static_cast<std::streamsize>(bad.size()));
        int read_rc = 0;
        harness_powerup_and_run(-1, BOOT_CLK + 1000, { harness_in_trap(1000, [&]() {
                                                         read_rc = machine_read_snapshot(name.c_str(), 0);
                                                         harness_set_stop(RESET_CLK + BOOT_CLK + 20 * FRAME);
                                                     }) });
        EXPECT_EQ(read_rc, -1);
        EXPECT_TRUE(harness_screen_contains("COMMODORE 64 BASIC V2")) << harness_screen_row(1);
        EXPECT_TRUE(harness_screen_contains("READY."));
    }
}

/* Every byte of every module but RAM and the screen buffers, set to $FF
   or $80: the read takes it or refuses it, and the machine runs on. */
TEST_F(MachineSnapshot, NoSingleCorruptByteCrashesOrHangs)
{
    const std::vector<char> good = marked_snapshot(path("good.vsf"));
    ASSERT_FALSE(good.empty());
    std::vector<size_t> offsets;
    for (const char *module : { "MAINCPU", "C64MEM", "CIA1", "CIA2", "SID", "SIDEXTENDED", "VIC-II", "KEYBOARD",
                                "JOYSTICK" }) {
        auto [data, len] = module_data(good, module);
        ASSERT_NE(data, 0u) << module;
        for (size_t i = 0; i < len; i++) {
            bool ram = std::string(module) == "C64MEM" && i >= 4 && i < 4 + 65536;
            bool buffers = std::string(module) == "VIC-II" && i >= 3 && i < 3 + 40 + 1024 + 4 + 40;
            if (!ram && !buffers) {
                offsets.push_back(data + i);
            }
        }
    }
    const std::string name = path("bad.vsf");
    int refused = 0, taken = 0;
    for (unsigned char value : { 0xff, 0x80 }) {
        for (size_t at : offsets) {
            std::vector<char> bad = good;
            if (static_cast<unsigned char>(bad[at]) == value) {
                continue;
            }
            bad[at] = static_cast<char>(value);
            std::ofstream(name, std::ios::binary).write(bad.data(), static_cast<std::streamsize>(bad.size()));
            int read_rc = 0;
            harness_powerup_and_run(-1, BOOT_CLK, { harness_in_trap(1000, [&]() {
                                                      read_rc = machine_read_snapshot(name.c_str(), 0);
                                                      harness_set_stop((read_rc == 0 ? maincpu_clk : RESET_CLK)
                                                                       + 2 * FRAME);
                                                  }) });
            ASSERT_TRUE(read_rc == 0 || read_rc == -1) << at;
            (read_rc == 0 ? taken : refused)++;
        }
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(taken, 0);
}

} /* namespace */
