// The bit-level IEC device engine: the kernal's own serial code (traps
// off) against unit 8 served from a D64, and the engine's timing table.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "attach.h"
#include "c64/c64mem.h"
#include "c64_harness.h"
#include "iecbus/iecbus.h"
#include "iecbus/serial-iec-device.h"
#include "kbdbuf.h"
#include "machine.h"
#include "maincpu.h"
#include "resources.h"
#include "testfiles.h"

namespace {

const std::string disk = test_media("real/openroms-testdisk.d64");
// Clock cycles given to the power-up before typing starts, about 2.5 seconds at the PAL rate of
// 985248 per second.
const CLOCK boot = 2500000;

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper it would
// leave only the helper and the test would go on.
#define NEED_MACHINE_AND_DISK()                                   \
    do {                                                          \
        std::string why_;                                         \
        if (!harness_machine(&why_)) {                            \
            GTEST_SKIP() << why_;                                 \
        }                                                         \
        NEED_MEDIA("real/openroms-testdisk.d64");                 \
    } while (0)

/* Types cmd after boot and runs on; returns the bytes from $0801 to the
   end of the loaded program. */
std::vector<BYTE> load_with(const std::string &cmd, CLOCK run = 6000000)
{
    harness_powerup_and_run(MACHINE_SYNC_PAL, boot + run,
                            { { boot, [cmd] { kbdbuf_feed(cmd.c_str()); } } });
    // The kernal leaves the end address of a LOAD in $AE/$AF, low byte first: $20 and $09 give
    // $0920, so 287 bytes are returned. An end at or below $0801 gives an empty vector instead of
    // a reversed range.
    unsigned int end = mem_ram[0xae] | (mem_ram[0xaf] << 8);
    if (end <= 0x0801) {
        return {};
    }
    return std::vector<BYTE>(mem_ram + 0x0801, mem_ram + end);
}

std::string screen(void)
{
    std::string all;
    for (int row = 0; row < 12; row++) {
        all += harness_screen_row(row) + "\n";
    }
    return all;
}

/* Unit 8 through the engine with the traps off, for one test. */
struct engine_on {
    engine_on()
    {
        resources_set_int("VirtualDevices", 0);
        resources_set_int("IECDevice8", 1);
    }
    // Being a destructor, this also brings the traps back when a failed ASSERT returns from the
    // test early, so later tests don't inherit the engine.
    ~engine_on()
    {
        resources_set_int("IECDevice8", 0);
        resources_set_int("VirtualDevices", 1);
    }
};

} // namespace

TEST(SerialIecDevice, KernalLoadsDirectoryAndFileLikeThroughTheTraps)
{
    NEED_MACHINE_AND_DISK();
    ASSERT_EQ(file_system_attach_disk(8, disk.c_str()), 0);
    std::vector<BYTE> dir_ref = load_with("LOAD\"$\",8\r");
    std::vector<BYTE> file_ref = load_with("LOAD\"ROMEO & JULIET\",8\r");
    // Two failed loads would compare equal as empty vectors, so the references, loaded with the
    // traps still on, must have content first. More than 254 bytes also means that the file needs
    // more than one disk block.
    ASSERT_GT(dir_ref.size(), 30u);
    ASSERT_GT(file_ref.size(), 254u);
    {
        engine_on on;
        EXPECT_EQ(iecbus_configuration_get(), 3);
        EXPECT_EQ(load_with("LOAD\"$\",8\r"), dir_ref);
        EXPECT_EQ(load_with("LOAD\"ROMEO & JULIET\",8\r"), file_ref);
        EXPECT_TRUE(harness_screen_contains("READY.")) << harness_screen_row(4);
    }
    file_system_detach_disk(8);
    harness_powerup_and_run(MACHINE_SYNC_PAL, 100, {});
}

TEST(SerialIecDevice, LoadsAndRunsAProgramToItsOwnAddress)
{
    NEED_MACHINE_AND_DISK();
    std::string marker = std::string(VIZO_PRG_DIR) + "/autostart/marker.prg";
    if (access(marker.c_str(), R_OK) != 0 || std::system("command -v cc1541 >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "cc1541 or the cc65 program " << marker << " is missing";
    }
    // mkdtemp overwrites the X characters in place, so this has to be a writable array.
    char dir[] = "/tmp/iecdevXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string img = std::string(dir) + "/m.d64";
    std::string cmd = "cc1541 -n 'engine' -i 'e1' -f 'marker' -w '" + marker + "' '" + img + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    ASSERT_EQ(file_system_attach_disk(8, img.c_str()), 0);
    {
        engine_on on;
        // The star takes the first file, here the only one on the image, and secondary address 1
        // makes the kernal use the load address stored in the file instead of the start of BASIC.
        harness_powerup_and_run(MACHINE_SYNC_PAL, boot + 8000000,
                                { { boot, [] { kbdbuf_feed("LOAD\"*\",8,1\rRUN\r"); } } });
        EXPECT_TRUE(harness_screen_contains("VIZO MARKER OK")) << screen();
    }
    file_system_detach_disk(8);
    std::remove(img.c_str());
    rmdir(dir);
    harness_powerup_and_run(MACHINE_SYNC_PAL, 100, {});
}

TEST(SerialIecDevice, SavedProgramReadsBackThroughTheTraps)
{
    NEED_MACHINE_AND_DISK();
    char dir[] = "/tmp/iecdevXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // SAVE writes to the image, so the test works on a copy and leaves the shared test disk as it
    // was.
    std::string copy = std::string(dir) + "/work.d64";
    {
        FILE *in = std::fopen(disk.c_str(), "rb");
        FILE *out = std::fopen(copy.c_str(), "wb");
        ASSERT_TRUE(in != nullptr && out != nullptr);
        int c;
        while ((c = std::fgetc(in)) != EOF) {
            std::fputc(c, out);
        }
        std::fclose(in);
        std::fclose(out);
    }
    ASSERT_EQ(file_system_attach_disk(8, copy.c_str()), 0);
    std::vector<BYTE> saved;
    {
        engine_on on;
        const char *prog = "10 PRINT\"SAVED BY BITS\":REM 0123456789\r20 GOTO 10\rSAVE\"BITS\",8\r";
        harness_powerup_and_run(MACHINE_SYNC_PAL, boot + 6000000, { { boot, [prog] { kbdbuf_feed(prog); } } });
        // The program was typed, not loaded, so its end comes from $2D/$2E, the start of variables
        // just behind it. The two lines take 34 and 9 bytes and the end marker 2, so 45 bytes
        // reach up to $082E.
        unsigned int end = mem_ram[0x2d] | (mem_ram[0x2e] << 8);
        saved.assign(mem_ram + 0x0801, mem_ram + end);
        EXPECT_FALSE(harness_screen_contains("ERROR")) << screen();
    }
    ASSERT_GT(saved.size(), 20u);
    // engine_on is gone by now, so the traps read back what the engine wrote; a mistake the engine
    // made alike in both directions would still show.
    EXPECT_EQ(load_with("LOAD\"BITS\",8\r"), saved);
    file_system_detach_disk(8);
    std::remove(copy.c_str());
    rmdir(dir);
    harness_powerup_and_run(MACHINE_SYNC_PAL, 100, {});
}

TEST(SerialIecDevice, CommandChannelAndOtherUnits)
{
    NEED_MACHINE_AND_DISK();
    ASSERT_EQ(file_system_attach_disk(8, disk.c_str()), 0);
    {
        engine_on on;
        // then a LISTEN for unit 9: unit 8 ignores the rest of that sequence
        const char *prog = "10 OPEN1,8,15:INPUT#1,A,B$:PRINTA;B$:CLOSE1\r20 OPEN2,9,2,\"X\"\rRUN\r";
        harness_powerup_and_run(MACHINE_SYNC_PAL, boot + 6000000, { { boot, [prog] { kbdbuf_feed(prog); } } });
        // The blank before 73 comes from PRINT, which keeps a sign position in front of a positive
        // number.
        EXPECT_TRUE(harness_screen_contains(" 73 VIRTUAL DRIVE")) << screen();
        EXPECT_TRUE(harness_screen_contains("DEVICE NOT PRESENT")) << screen();
        EXPECT_EQ(serial_iec_device_state[8].state, 22);
        EXPECT_EQ(serial_iec_device_state[8].flags & 0xe0, 0);
        EXPECT_EQ(iecbus.drv_bus[8], 0xc0) << "unit 8 left a line pulled";
    }
    file_system_detach_disk(8);
    harness_powerup_and_run(MACHINE_SYNC_PAL, 100, {});
}

TEST(SerialIecDevice, TimeoutsAndResendOfAnUnacknowledgedByte)
{
    std::string why;
    if (!harness_machine(&why)) {
        GTEST_SKIP() << why;
    }
    serial_iec_device_set_machine_parameter(985248);
    // Microseconds become cycles rounded to the nearest: 60 give 59.11 and so 59, 1000 give 985.25
    // and so 985, 100 give 98.52 and so 99.
    EXPECT_EQ(serial_iec_device_cycles(60), 59u);
    EXPECT_EQ(serial_iec_device_cycles(1000), 985u);
    EXPECT_EQ(serial_iec_device_cycles(100), 99u);

    ASSERT_EQ(set_iec_device_enable(1, 8), 0);
    EXPECT_EQ(set_iec_device_enable(1, 7), -1);
    serial_iec_device_state_t &d = serial_iec_device_state[8];
    d.flags = 0x20;  // talking, the byte sent
    d.state = 22;
    d.timeout = 0;
    iecbus.drv_port = 0x85;  // ATN, CLK and DATA high: no acknowledge
    // Each step continues from the state the last one left, so the order matters. The first, at
    // 1000, starts a wait of 985 cycles that ends at 1985; the pause of 99 cycles from there ends
    // at 2084.
    struct step {
        CLOCK clk;
        BYTE port;
        int state;
        BYTE lines;
    } steps[] = {
        { 1000, 0x85, 23, 0x80 },        // CLK pulled, 1000 us to acknowledge
        { 1984, 0x85, 23, 0x80 },        // one cycle early
        { 1985, 0x85, 24, 0xc0 },        // released, 100 us pause
        { 2084, 0x85, 25, 0x80 },        // CLK pulled again
        { 2100, 0x85, 25, 0x80 },
        { 2101, 0x84, 1, 0x80 },         // DATA low: resend from state 1
    };
    for (const step &s : steps) {
        iecbus.drv_port = s.port;
        serial_iec_device_exec(s.clk);
        EXPECT_EQ(d.state, s.state) << "at " << s.clk;
        EXPECT_EQ(iecbus.drv_bus[8], s.lines) << "at " << s.clk;
    }

    // Channel 15's status survives enable and reset; the others are cleared.
    d.st[15] = 0x42;
    d.st[2] = 0x40;
    serial_iec_device_reset();
    EXPECT_EQ(d.st[15], 0x42);
    EXPECT_EQ(d.st[2], 0);
    d.st[2] = 0x40;
    set_iec_device_enable(0, 8);
    set_iec_device_enable(1, 8);
    EXPECT_EQ(d.st[15], 0x42);
    EXPECT_EQ(d.st[2], 0);
    set_iec_device_enable(0, 8);
    EXPECT_EQ(iecbus.drv_bus[8], 0xc0);
    // The last step left DATA low (0x84); this puts the shared bus input back to all lines high.
    iecbus.drv_port = 0x85;
}
