/*
 * A project-written ROM in a 1581 slot on unit 9: the CIA's device number
 * and write-protect inputs, WD1770 sector reads on both sides and a sector
 * write polled through DRQ, and the ATN edge on FLAG answered on the bus.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>

#include "diskimage/diskimage.h"
#include "drive/drive.h"
#include "drive/iec/wd1770.h"
#include "drivecpu.h"
#include "iecbus/iecbus.h"
#include "lib.h"
#include "maincpu.h"
#include "resources.h"
#include "sysfile.h"
#include "vdrive/diskfixture.h"

using namespace disktest;

namespace {

// Returns an opened image that the caller hands back to close_d81, or nullptr when the file cannot
// be opened, in which case media and image are already freed. The device is set before the media
// is created, and the name is a heap copy.
disk_image_t *open_d81(const std::string &name, unsigned read_only)
{
    disk_image_t *image = disk_image_create();
    image->device = DISK_DEVICE_FILE;
    image->read_only = read_only;
    image->gcr = nullptr;
    disk_image_media_create(image);
    disk_image_name_set(image, lib_stralloc(name.c_str()));
    if (disk_image_open(image) < 0) {
        disk_image_media_destroy(image);
        disk_image_destroy(image);
        return nullptr;
    }
    return image;
}

// Undoes open_d81 in reverse. The image must be detached from the WD1770 first, since its memory
// is gone afterwards.
void close_d81(disk_image_t *image)
{
    disk_image_close(image);
    disk_image_media_destroy(image);
    disk_image_destroy(image);
}

/* Run the drive until its RAM byte holds the value. */
bool run_until(drive_context_t *drv, CLOCK *main, WORD addr, BYTE value)
{
    // Gives up after 4000 steps of 1000 cycles, so a hung ROM fails the test instead of blocking
    // it. The caller's clock is advanced in place, so a later call carries on from there.
    for (int i = 0; i < 4000 && drv->cpud->drive_ram[addr] != value; i++) {
        *main += 1000;
        drivecpu_execute(drv, *main);
    }
    return drv->cpud->drive_ram[addr] == value;
}

} // namespace

TEST(Drive1581Probe, CiaPortsSectorsBothSidesWriteAndAtn)
{
    std::string probe = std::string(VIZO_PRG_DIR) + "/drive_1581_probe/probe1581.prg";
    if (access(probe.c_str(), R_OK) != 0) {
        GTEST_SKIP() << "probe ROM not built (ca65 missing?): " << probe;
    }
    resources_init("C64");
    sysfile_init("C64");
    sysfile_resources_init();
    drive_setup_context();
    ASSERT_EQ(drive_resources_init(), 0);
    resources_set_defaults();
    // The ROM name and the drive types have to be in place before drive_init further down.
    ASSERT_EQ(resources_set_string("DosName1581", probe.c_str()), 0);
    resources_set_int("Drive8Type", DRIVE_TYPE_NONE);
    resources_set_int("Drive9Type", DRIVE_TYPE_1581);
    drivecpu_early_init_all();
    iecbus_init();
    c64iec_init();
    ASSERT_EQ(drive_init(), 0);
    drive_set_machine_parameter(985248);
    ASSERT_EQ(resources_set_int("DriveTrueEmulation", 1), 0);
    drive_context_t *drv = drive_context[1];
    ASSERT_EQ(drv->drive->type, (unsigned)DRIVE_TYPE_1581);
    ASSERT_EQ(iecbus_configuration_get(), 2);

    TempDir dir;
    Bytes d81 = pattern(819200, 15);
    write_file(dir / "p.d81", d81);
    // Tracks count from 1 and sectors from 0, with 40 sectors of 256 bytes per track over both
    // sides: track 40, sector 20 starts at (39 * 40 + 20) * 256 = 404480.
    auto sector = [&](unsigned t, unsigned s) { return d81.data() + ((t - 1) * 40 + s) * 256; };

    /* Read-only first: write protect reads 0 and the write is refused. */
    for (unsigned read_only : {1u, 0u}) {
        SCOPED_TRACE(read_only);
        disk_image_t *image = open_d81(dir / "p.d81", read_only);
        ASSERT_NE(image, nullptr);
        ASSERT_EQ(wd1770_attach_image(image, 9), 0);
        drivecpu_reset(drv);
        drivecpu_reset_clk(drv);
        // Clears the 0xaa and 0xbb markers of the previous pass; with them still in RAM run_until
        // would return at once.
        memset(drv->cpud->drive_ram, 0, DRIVE_RAM_SIZE);
        CLOCK main = maincpu_clk;
        ASSERT_TRUE(run_until(drv, &main, 0x0702, 0xaa)) << "pc $" << std::hex << drv->cpu->cpu_regs.pc;
        BYTE *ram = drv->cpud->drive_ram;
        EXPECT_EQ((ram[0x0700] >> 3) & 3, 1) << "device number jumpers of unit 9";
        EXPECT_EQ(ram[0x0701] & 0x40, read_only ? 0 : 0x40) << "write protect";
        // A 512-byte disk sector covers two image sectors. Sectors 0-19 of a track belong to side
        // 0 and 20-39 to side 1.
        EXPECT_EQ(0, memcmp(ram + 0x0800, sector(40, 0), 512)) << "side 0";
        EXPECT_EQ(0, memcmp(ram + 0x0A00, sector(40, 20), 512)) << "side 1";
        EXPECT_EQ(drv->drive->current_half_track, 80);

        /* ATN from the computer: FLAG, then DATA pulled by the acknowledge
           only while ATN is held. */
        EXPECT_EQ(iecbus.cpu_port & 0x80, 0x80);
        main += 100;
        // 0xf7, with bit 3 low, asserts ATN; the 0xff written later releases it.
        iecbus_callback_write((BYTE)~0x08, main);
        ASSERT_TRUE(run_until(drv, &main, 0x0703, 0xbb));
        iecbus_callback_read(main);
        EXPECT_EQ(iecbus.cpu_port & 0x80, 0x00) << "DATA held while ATN is asserted";
        main += 100;
        iecbus_callback_write(0xff, main);
        EXPECT_EQ(iecbus.cpu_port & 0x80, 0x80) << "DATA released with ATN";

        wd1770_detach_image(image, 9);
        close_d81(image);
        Bytes now = read_file(dir / "p.d81");
        Bytes written(512);
        for (int i = 0; i < 256; i++) {
            written[i] = (BYTE)(i ^ 0x5a);
            written[256 + i] = (BYTE)(i ^ 0xa5);
        }
        // Disk sectors count from 1, so sector 5 starts at image sector (5 - 1) * 2 = 8 of track
        // 40. The write spares sectors 0 and 20, which the read checks use.
        const BYTE *at = now.data() + (39 * 40 + 8) * 256;
        if (read_only) {
            EXPECT_EQ(0, memcmp(at, sector(40, 8), 512)) << "protected image unchanged";
        } else {
            EXPECT_EQ(0, memcmp(at, written.data(), 512)) << "sector 5 of side 0: image sectors 8-9";
        }
    }
    resources_set_int("DriveTrueEmulation", 0);
}
