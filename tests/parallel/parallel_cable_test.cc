// The parallel cable: a program on the C64 moves 256 bytes each way between
// CIA 2 port B and a 1541-II's VIA 1 port A with the PC/FLAG and CB1
// handshakes; the cable's line table; the Professional DOS address latch.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "c64/c64mem.h"
#include "c64_harness.h"
#include "drive/drive.h"
#include "drivecpu.h"
#include "kbdbuf.h"
#include "machine.h"
#include "maincpu.h"
#include "parallel/parallel-cable.h"
#include "resources.h"
#include "testfiles.h"

namespace {

const CLOCK boot = 2500000;

bool machine_with_drive(std::string *why)
{
    static int state = -1;
    static std::string reason;
    if (state < 0) {
        state = 0;
        reason = test_missing_roms({ "d1541II" });
        if (reason.empty()) {
            harness_registry();
            resources_set_string("DosName1541ii", "d1541II");
            resources_set_int("Drive8Type", DRIVE_TYPE_1541II);
            state = harness_machine(&reason) ? 1 : 0;
        }
    }
    *why = reason;
    return state == 1;
}

std::vector<BYTE> read_file(const std::string &path)
{
    std::vector<BYTE> data;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f != nullptr) {
        int c;
        while ((c = std::fgetc(f)) != EOF) {
            data.push_back((BYTE)c);
        }
        std::fclose(f);
    }
    return data;
}

} // namespace

TEST(ParallelCable, ProgramMovesAPageEachWayWithTheDrivesOwnDos)
{
    std::string why;
    if (!machine_with_drive(&why)) {
        GTEST_SKIP() << why;
    }
    NEED_ROMS("dos1571");
    std::vector<BYTE> prg = read_file(std::string(VIZO_PRG_DIR) + "/parallel/cablexfer.prg");
    if (prg.size() < 3) {
        GTEST_SKIP() << "cc65 test program cablexfer.prg is missing";
    }
    struct drive_case {
        int type;
        const char *rom;
        BYTE routine;  // 0: VIA 1 port A and CB1, 1: CIA port B and FLAG
    } cases[] = {
        { DRIVE_TYPE_1541II, "d1541II", 0 },
        { DRIVE_TYPE_1571, "dos1571", 1 },
    };
    for (const drive_case &c : cases) {
        ASSERT_EQ(resources_set_int("Drive8Type", c.type), 0);
        ASSERT_EQ(resources_set_int("DriveTrueEmulation", 1), 0);
        ASSERT_EQ(resources_set_int("Drive8ParallelCable", 1), 0);
        harness_powerup_and_run(MACHINE_SYNC_PAL, boot + 8000000,
                                { { boot, [&prg, &c] {
                                       unsigned int at = prg[0] | (prg[1] << 8);
                                       for (size_t i = 2; i < prg.size(); i++) {
                                           mem_ram[at + i - 2] = prg[i];
                                       }
                                       mem_ram[0xc100] = 0;
                                       mem_ram[0xc101] = c.routine;
                                       kbdbuf_feed("SYS2061\r");
                                   } } });
        EXPECT_EQ(mem_ram[0xc100], 0x5a) << c.rom << ": the transfer did not finish";
        const BYTE *drive_got = drive_context[0]->cpud->drive_ram + 0x600;
        int bad_in = 0, bad_out = 0;
        for (int y = 0; y < 256; y++) {
            BYTE sent = (BYTE)(y * 7 + 3);
            bad_in += drive_got[y] != sent;
            bad_out += mem_ram[0xc000 + y] != (BYTE)~sent;
        }
        EXPECT_EQ(bad_in, 0) << c.rom << ": bytes the drive got wrong";
        EXPECT_EQ(bad_out, 0) << c.rom << ": bytes the C64 got wrong";
        resources_set_int("Drive8ParallelCable", 0);
        resources_set_int("DriveTrueEmulation", 0);
    }
    resources_set_int("Drive8Type", DRIVE_TYPE_1541II);
    harness_powerup_and_run(MACHINE_SYNC_PAL, 100, {});
}

/* Slots 0 and 1 pretend to be enabled with the given cable types. */
struct cabled_slots {
    unsigned int enable[2];
    int cable[2];
    cabled_slots(int c0, int c1)
    {
        for (int i = 0; i < 2; i++) {
            enable[i] = drive_context[i]->drive->enable;
            cable[i] = drive_context[i]->drive->parallel_cable;
            drive_context[i]->drive->enable = 1;
        }
        drive_context[0]->drive->parallel_cable = c0;
        drive_context[1]->drive->parallel_cable = c1;
    }
    ~cabled_slots()
    {
        for (int i = 0; i < 2; i++) {
            drive_context[i]->drive->enable = enable[i];
            drive_context[i]->drive->parallel_cable = cable[i];
            parallel_cable_drive_write(0xff, 0, (unsigned int)i);
        }
        parallel_cable_cpu_write(0xff);
    }
};

TEST(ParallelCable, LinesHandshakesAndSettings)
{
    std::string why;
    if (!machine_with_drive(&why)) {
        GTEST_SKIP() << why;
    }
    {
        cabled_slots slots(0, 0);
        parallel_cable_cpu_write(0x5a);
        parallel_cable_drive_write(0x0f, 0, 0);
        EXPECT_EQ(parallel_cable_cpu_read(), 0x5a) << "no drive on a cable: the computer's own byte";
    }
    {
        cabled_slots slots(1, 1);  // slot 1 has no CPU here: nothing that runs the drives
        parallel_cable_cpu_undump(0xfe);
        parallel_cable_drive_write(0xf3, 0, 0);
        parallel_cable_drive_write(0x7f, 0, 1);
        EXPECT_EQ(parallel_cable_drive_read(0), 0x72) << "two cabled drives and the computer AND";
        parallel_cable_drive_write(0x00, 2, 1);  // handshake only
        EXPECT_EQ(parallel_cable_drive_read(0), 0x72) << "a handshake-only write changed the byte";
    }
    {
        cabled_slots slots(0, 0);
        (void)mem_read(0xdd0d);
        parallel_cable_drive_write(0x00, 2, 0);
        EXPECT_NE(mem_read(0xdd0d) & 0x10, 0) << "FLAG not raised";
    }
    {
        cabled_slots slots(2, 0);
        mc6821_store(0, 1, 0x00);    // CRA bit 2 clear: DDRA
        mc6821_store(0, 0, 0x0f);    // DDRA: PRA (0) with the inputs high
        EXPECT_EQ(parallel_cable_cpu_read(), 0xf0);
        mc6821_store(0, 1, 0x04);    // port register selected
        mc6821_store(0, 0, 0xa5);
        EXPECT_EQ(parallel_cable_cpu_read(), 0xa5);
        parallel_cable_cpu_pulse();  // computer strobe: CA1 flag
        EXPECT_NE(mc6821_read(0, 1) & 0x80, 0);
        (void)mc6821_read(0, 0);
        EXPECT_EQ(mc6821_read(0, 1) & 0x80, 0) << "reading port A clears CA1";
        mc6821_store(0, 1, 0x00);
        mc6821_store(0, 0, 0x00);
    }
    int cable = -1;
    ASSERT_EQ(resources_set_int("Drive8ParallelCable", 2), 0);
    EXPECT_EQ(resources_set_int("Drive8ParallelCable", 3), -1);
    resources_get_int("Drive8ParallelCable", &cable);
    EXPECT_EQ(cable, 2) << "a refused cable type replaced the old one";
    resources_set_int("Drive8ParallelCable", 0);
}

// Professional DOS: an 8 KB ROM whose bytes hold their own offsets shows
// which ROM address each read of $6000-$7FFF reaches through the latch.
TEST(ParallelCable, ProfessionalDosAddressLatch)
{
    std::string why;
    if (!machine_with_drive(&why)) {
        GTEST_SKIP() << why;
    }
    char path[] = "/tmp/profdosXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::vector<BYTE> rom(0x2000);
    for (size_t i = 0; i < rom.size(); i++) {
        rom[i] = (BYTE)((i >> 8) ^ (i & 0xff));  // distinct per (page, low byte)
    }
    ASSERT_EQ(write(fd, rom.data(), rom.size()), (ssize_t)rom.size());
    close(fd);
    ASSERT_EQ(resources_set_string("DriveProfDOS1571Name", path), 0);
    drive_context_t *drv = drive_context[0];
    iec_c64exp_reset(drv);
    struct read_case {
        WORD addr;
        unsigned int rom_at;  // expected ROM offset
    } cases[] = {
        { 0x6123, 0x0123 },   // below $7000: plain
        { 0x7abc, 0x1a0b },   // bit 11 set: latch 0 as bits 4-7, address bits 4-7 as 0-3
        { 0x7456, 0x14b6 },   // bit 11 clear: latch (b) as bits 4-7, address bits 0-3 kept
        { 0x7f00, 0x1f60 },   // latch 6 from the previous a AND $F
        { 0x7801, 0x1800 },   // latch 0 again (from $1f60)
    };
    for (const read_case &c : cases) {
        BYTE want = (BYTE)((c.rom_at >> 8) ^ (c.rom_at & 0xff));
        EXPECT_EQ(profdos_read(0, c.addr), want) << std::hex << c.addr;
    }
    resources_set_string("DriveProfDOS1571Name", "");
    iec_c64exp_reset(drv);
    std::remove(path);
}
