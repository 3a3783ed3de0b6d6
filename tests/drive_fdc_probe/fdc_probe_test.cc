/*
 * Project-written DOS ROMs in slot 0 (a 4040 through "DosName4040" with a
 * D64, a 1001 through "DosName1001" with a D80) on the whole machine: the
 * drive CPU does the controller's start-up handshake and queues seek,
 * read, write, verify and failing jobs; the results are read from the
 * drive's RAM and the written sector from the image; the controller's
 * state through a machine snapshot.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>

#include "c64_harness.h"
#include "attach.h"
#include "diskimage/diskimage.h"
#include "drive/drive.h"
#include "drive/ieee/fdc.h"
#include "drivecpu.h"
#include "iecbus/iecbus.h"
#include "machine.h"
#include "maincpu.h"
#include "resources.h"
#include "vdrive/diskfixture.h"
#include "vdrive/vdrive.h"

using namespace disktest;

namespace {

std::string probe(const char *name)
{
    return std::string(VIZO_PRG_DIR) + "/drive_fdc_probe/" + name + ".prg";
}

bool machine_up(std::string *why)
{
    static int state = -1;
    if (state >= 0) {
        return state == 1;
    }
    state = 0;
    for (const char *p : { "probe4040", "probe1001" }) {
        if (access(probe(p).c_str(), R_OK) != 0) {
            *why = "probe ROM not built (ca65 missing?): " + probe(p);
            return false;
        }
    }
    harness_registry();
    resources_set_string("DosName4040", probe("probe4040").c_str());
    resources_set_string("DosName1001", probe("probe1001").c_str());
    /* The IEEE-488 bus is there while its cartridge is plugged in. */
    iecbus_ieee488_attached(1);
    if (!harness_machine(why)) {
        return false;
    }
    resources_set_int("DriveTrueEmulation", 1);
    state = 1;
    return true;
}

struct ProbeCase {
    const char *name;
    unsigned int drive_type;
    unsigned int image_type;
    const char *file;
    size_t size;
    size_t id_at; /* disk ID in the header sector */
    BYTE handshake_end;
};

const ProbeCase probe_cases[] = {
    { "4040 with a D64", DRIVE_TYPE_4040, DISK_TYPE_D64, "disk.d64", 174848, 17 * 21 * 256 + 0xa2, 15 },
    { "1001 with a D80", DRIVE_TYPE_1001, DISK_TYPE_D80, "disk.d80", 533248, 38 * 29 * 256 + 0x18, 3 },
};

TEST(FdcProbe, DosHandshakeAndJobsOnTheImage)
{
    std::string why;
    if (!machine_up(&why)) {
        GTEST_SKIP() << why;
    }
    for (const ProbeCase &c : probe_cases) {
        SCOPED_TRACE(c.name);
        resources_set_int("Drive8Type", (int)c.drive_type);
        if (drive_context[0]->drive->type != c.drive_type) {
            GTEST_SKIP() << "drive type " << c.drive_type << " cannot be set in slot 0";
        }
        TempDir dir;
        Bytes data = pattern(c.size, c.drive_type);
        data[c.id_at] = 'P';
        data[c.id_at + 1] = 'R';
        write_file(dir / c.file, data);
        ASSERT_EQ(file_system_attach_disk(8, (dir / c.file).c_str()), 0);
        disk_image_t *image = file_system_get_vdrive(8)->image;
        BYTE *ram = drive_context[0]->cpud->drive_ram;
        memset(ram, 0, DRIVE_RAM_SIZE);
        harness_powerup_and_run(-1, 3000000, {});
        EXPECT_EQ(fdc[0].image, image);
        ASSERT_EQ(ram[0x4f], 0xaa) << "probe did not finish; pc $" << std::hex
                                  << drive_context[0]->cpu->cpu_regs.pc;
        EXPECT_EQ(ram[0x30], c.handshake_end);
        if (c.drive_type == DRIVE_TYPE_1001) {
            EXPECT_EQ(ram[0x31], 2) << "disk sides";
        }
        EXPECT_EQ(ram[0x40], 1) << "seek";
        EXPECT_EQ(ram[0x41], 1) << "read";
        EXPECT_EQ(ram[0x42], 1) << "write";
        EXPECT_EQ(ram[0x43], 1) << "verify";
        EXPECT_EQ(ram[0x46], 7) << "verify mismatch";
        EXPECT_EQ(ram[0x44], 11) << "wrong ID";
        EXPECT_EQ(ram[0x45], 3) << "drive 1";
        /* The seek put the disk's ID into header 0 ($1021), the read its
           track 18 sector 0 into buffer 0 ($1100). */
        EXPECT_EQ(ram[0x121] ^ 0xff, 'P');
        EXPECT_EQ(ram[0x122], 'R');
        Bytes s18(256), s1(256);
        ASSERT_EQ(disk_image_read_sector(image, s18.data(), 18, 0), 0);
        EXPECT_EQ(0, memcmp(ram + 0x200, s18.data(), 256));
        ASSERT_EQ(disk_image_read_sector(image, s1.data(), 1, 1), 0);
        for (int i = 0; i < 256; i++) {
            ASSERT_EQ(s1[i], i) << "written sector, byte " << i;
        }

        /* The machine's snapshot carries the controller: state, distance to
           its next run and the last job's place come back after a power-up. */
        std::string snap = dir / "m.vsf";
        int wrc = -1, rrc = -1;
        CLOCK distance = 0, restored = 0;
        unsigned int track = 0, sector = 0;
        harness_run_on(maincpu_clk + 100000, { harness_in_trap(maincpu_clk + 50000, [&] {
                           wrc = machine_write_snapshot(snap.c_str(), 0, 0, 0);
                           distance = fdc[0].alarm_clk - drive_clk[0];
                           track = fdc[0].last_track;
                           sector = fdc[0].last_sector;
                       }) });
        ASSERT_EQ(wrc, 0);
        EXPECT_EQ(track, 18u);
        harness_powerup_and_run(-1, 3000, { harness_in_trap(1000, [&] {
                                    fdc[0].fdc_state = 1;
                                    fdc[0].last_track = 0;
                                    fdc[0].last_sector = 99;
                                    rrc = machine_read_snapshot(snap.c_str(), 0);
                                    restored = fdc[0].alarm_clk - drive_clk[0];
                                }) });
        ASSERT_EQ(rrc, 0);
        EXPECT_EQ(fdc[0].fdc_state, FDC_STATE_RUNNING);
        EXPECT_EQ(restored, distance);
        EXPECT_EQ(fdc[0].last_track, track);
        EXPECT_EQ(fdc[0].last_sector, sector);
        file_system_detach_disk(8);
    }
}

} // namespace
