/*
 * A project-written drive ROM in a 1541 slot: motor, stepper, SYNC, header and
 * data block read through VIA 2, and the byte-ready interval timed by VIA 2.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>

#include "diskimage/diskimage.h"
#include "drive/drive.h"
#include "drive/gcr.h"
#include "drivecpu.h"
#include "iecbus/iecbus.h"
#include "lib.h"
#include "maincpu.h"
#include "resources.h"
#include "sysfile.h"
#include "vdrive/diskfixture.h"

using namespace disktest;

// Runs the drive without a C64 around it: the test advances the drive CPU itself and reads the
// results the probe ROM leaves in drive RAM.
TEST(DriveProbe, ReadsTrack18Sector0AndTimesByteReady)
{
    std::string probe = std::string(VIZO_PRG_DIR) + "/drive_probe/probe.prg";
    if (access(probe.c_str(), R_OK) != 0) {
        GTEST_SKIP() << "probe ROM not built (ca65 missing?): " << probe;
    }
    resources_init("C64");
    sysfile_init("C64");
    sysfile_resources_init();
    drive_setup_context();
    ASSERT_EQ(drive_resources_init(), 0);
    resources_set_defaults();
    // The ROM name comes after the defaults, which would overwrite it, and before the drive is
    // started.
    ASSERT_EQ(resources_set_string("DosName1541", probe.c_str()), 0);
    resources_set_int("Drive8Type", DRIVE_TYPE_1541);
    drivecpu_early_init_all();
    iecbus_init();
    c64iec_init();
    ASSERT_EQ(drive_init(), 0);
    // The PAL C64 clock in Hz, against which the drive's own clock is scaled.
    drive_set_machine_parameter(985248);
    ASSERT_EQ(resources_set_int("DriveTrueEmulation", 1), 0);
    drive_context_t *drv = drive_context[0];
    ASSERT_EQ(drv->drive->type, (unsigned)DRIVE_TYPE_1541);

    TempDir dir;
    Bytes d64 = pattern(D64_FILE_SIZE_35, 11);
    write_file(dir / "p.d64", d64);
    disk_image_t *image = disk_image_create();
    image->device = DISK_DEVICE_FILE;
    disk_image_media_create(image);
    disk_image_name_set(image, lib_stralloc((dir / "p.d64").c_str()));
    ASSERT_EQ(disk_image_open(image), 0);
    ASSERT_EQ(drive_image_attach(image, 8), 0);
    /* Past the disk-change window of the sensor and port A. */
    drv->drive->attach_clk = 0;

    /* The header GCR of 18/0 as the probe must find it. */
    const BYTE *sector = d64.data() + 357 * 256;
    // Sector 357 is 18/0, as 17 tracks of 21 sectors come before it; its bytes 162 and 163 are the
    // disk ID. Here just the header half of the result matters, so the data block can stay empty
    // apart from its mark 7.
    BYTE block[260] = {7};
    BYTE rec[360];
    gcr_convert_sector_to_GCR(block, rec, 18, 0, sector[162], sector[163], 0);
    drivecpu_reset(drv);
    drivecpu_reset_clk(drv);
    // The first 5 bytes of the record are the sync mark. The 8 header bytes after it take 10 bytes
    // in GCR, where 4 bytes become 5.
    memcpy(drv->cpud->drive_ram + 0x200, rec + 5, 10);

    CLOCK main = maincpu_clk;
    // The probe reports its end with $AA at $0700. The limit is 4000 slices of 1000 cycles, about
    // 4 seconds, so a hanging probe fails the assertion below.
    for (int i = 0; i < 4000 && drv->cpud->drive_ram[0x700] != 0xaa; i++) {
        main += 1000;
        drivecpu_execute(drv, main);
    }
    ASSERT_EQ(drv->cpud->drive_ram[0x700], 0xaa) << "probe did not finish, pc $" << std::hex
                                                  << drv->cpu->cpu_regs.pc;
    // Half tracks count two per track, so track 18 is 36.
    EXPECT_EQ(drv->drive->current_half_track, 36);

    BYTE hdr[8];
    gcr_convert_GCR_to_4bytes(drv->cpud->drive_ram + 0x300, hdr);
    gcr_convert_GCR_to_4bytes(drv->cpud->drive_ram + 0x305, hdr + 4);
    EXPECT_EQ(hdr[0], 0x08);
    EXPECT_EQ(hdr[2], 0);
    EXPECT_EQ(hdr[3], 18);
    // The header stores the second ID character before the first, so the indexes cross over.
    EXPECT_EQ(hdr[5], sector[162]);
    EXPECT_EQ(hdr[4], sector[163]);
    BYTE *ram = drv->cpud->drive_ram;
    BYTE data[260];
    // 325 GCR bytes decode to 260: the mark, 256 data bytes, the checksum and two fill bytes.
    gcr_convert_GCR_to_sector(data, ram + 0x400, ram + 0x400, 325);
    EXPECT_EQ(data[0], 0x07);
    EXPECT_EQ(0, memcmp(data + 1, sector, 256));

    /* Timer counts down: start - end over 16 bytes, fast and slow polling. */
    auto span = [&](int i) {
        // Four bytes per measurement: start and end count, low byte first. A start of 1000 and an
        // end of 584 give 416 cycles, or 26 for each of the 16 bytes.
        const BYTE *m = ram + 0x600 + 4 * i;
        return (int)(m[0] | (m[1] << 8)) - (int)(m[2] | (m[3] << 8));
    };
    // Expected cycles per byte at 1 MHz: 26 is 3.25 microseconds per bit, the fastest density, and
    // 32 is 4 microseconds, the slowest.
    const struct {
        int fast, slow;
        double cycles;
    } zones[] = {{0, 1, 26.0}, {2, 3, 32.0}};
    for (const auto &z : zones) {
        double fast = span(z.fast) / 16.0;
        double slow = span(z.slow) / 16.0;
        EXPECT_NEAR(fast, z.cycles, 1.0) << z.cycles;
        EXPECT_NEAR(slow, z.cycles, 1.0) << z.cycles;
        // The polling speed must not change the measured interval.
        EXPECT_NEAR(fast, slow, 1.0) << z.cycles;
    }
    resources_set_int("DriveTrueEmulation", 0);
    drive_image_detach(image, 8);
    disk_image_close(image);
    disk_image_media_destroy(image);
    disk_image_destroy(image);
}
