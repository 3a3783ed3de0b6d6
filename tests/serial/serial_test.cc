#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "attach.h"
#include "diskimage/diskimage.h"
#include "imagecontents/imagecontents.h"
#include "lib.h"
#include "log.h"
#include "machine.h"
#include "resources.h"
#include "serial/serial.h"
#include "vdrive/diskfixture.h"
#include "vdrive/vdrive.h"

using namespace disktest;

namespace {

struct Bus {
    Bus()
    {
        static bool registered = false;
        if (!registered) {
            resources_init("C64");
            file_system_resources_init();
            registered = true;
        }
        resources_set_defaults();
        machine_bus_init();
        serial_iec_bus_init();
        file_system_init();
    }
    ~Bus()
    {
        file_system_detach_disk_shutdown();
        serial_iec_bus_reset();
    }
};

std::string read_channel(unsigned unit, unsigned ch, int *last_status = nullptr)
{
    std::string s;
    for (int i = 0; i < 100000; i++) {
        BYTE b;
        int st = serial_iec_read(unit, ch, &b);
        if (st & 0x80) {
            if (last_status) {
                *last_status = st;
            }
            return s;
        }
        s += (char)b;
        if (st & 0x40) {
            if (last_status) {
                *last_status = st;
            }
            break;
        }
    }
    return s;
}

int write_channel(unsigned unit, unsigned ch, const Bytes &data)
{
    int st = 0;
    for (BYTE b : data) {
        st |= serial_iec_write(unit, ch, b);
    }
    return st;
}

} // namespace

TEST(SerialBus, OpenTalkListenAndCloseReachTheVirtualDrive)
{
    TempDir dir;
    std::string img = dir / "bus.d64";
    ASSERT_EQ(vdrive_internal_create_format_disk_image(img.c_str(), "BUS,01", 1541), 0);
    Bus bus;
    ASSERT_EQ(file_system_attach_disk(8, img.c_str()), 0);
    EXPECT_STREQ(file_system_get_disk_name(8), img.c_str());
    EXPECT_EQ(serial_device_type_get(8), 0u);

    // A fresh drive answers with its DOS version.
    serial_iec_open(8, 15, "", 0);
    EXPECT_EQ(read_channel(8, 15), "73,VIRTUAL DRIVE EMULATION V2.2,00,00\r");

    const Bytes data = pattern(5000, 3);
    serial_iec_open(8, 2, "DATA,S,W", 8);
    EXPECT_EQ(write_channel(8, 2, data), 0);
    serial_iec_close(8, 2);
    serial_iec_open(8, 2, "DATA,S", 6);
    std::string back = read_channel(8, 2);
    serial_iec_close(8, 2);
    EXPECT_EQ(Bytes(back.begin(), back.end()), data);

    // A command sent as the OPEN name of channel 15 runs at UNLISTEN.
    serial_iec_open(8, 15, "S:DATA", 6);
    EXPECT_EQ(read_channel(8, 15), "01,FILES SCRATCHED,01,00\r");
    serial_iec_close(8, 15);

    // A name bigger than the buffer opens with its first 255 bytes: too long for a name.
    std::string longname(300, 'A');
    serial_iec_open(8, 3, longname.c_str(), (unsigned)longname.size());
    serial_iec_open(8, 15, "", 0);
    EXPECT_EQ(read_channel(8, 15), "62,FILE NOT FOUND,00,00\r");

    // The listing over the bus equals the one of the channel code.
    serial_iec_open(8, 0, "$", 1);
    std::string listing = read_channel(8, 0);
    serial_iec_close(8, 0);
    EXPECT_EQ(listing.size(), 64u);
    EXPECT_EQ(listing.substr(0, 2), std::string("\x01\x04", 2));

    // Block read through the unit-level library.
    BYTE block[256];
    ASSERT_EQ(serial_iec_lib_read_sector(8, 18, 0, block), 0);
    Bytes file = read_file(img);
    EXPECT_EQ(memcmp(block, file.data() + 357 * 256, 256), 0);
    // Block writes to a real drive are not supported and say so.
    EXPECT_EQ(serial_iec_lib_write_sector(8, 18, 0, block), -1);

    // The machine's forwarders give the same: blocks, the listing, and the
    // directory that the contents reader makes of it.
    BYTE again[256];
    ASSERT_EQ(machine_bus_lib_read_sector(8, 18, 0, again), 0);
    EXPECT_EQ(memcmp(again, block, 256), 0);
    EXPECT_EQ(machine_bus_lib_write_sector(8, 18, 0, block), -1);
    BYTE *buf = nullptr;
    int len = machine_bus_lib_directory(8, "$", &buf);
    ASSERT_GT(len, 0);
    EXPECT_EQ(std::string((char *)buf, (size_t)len), listing);
    lib_free(buf);
    image_contents_t *contents = machine_diskcontents_bus_read(8);
    ASSERT_NE(contents, nullptr);
    EXPECT_EQ(std::string((char *)contents->name, 3), "BUS");
    image_contents_destroy(contents);
    // A disk image on the real-drive link reads unit 8's blocks.
    disk_image_t real{};
    real.device = DISK_IMAGE_DEVICE_REAL;
    std::memset(again, 0, sizeof again);
    ASSERT_EQ(disk_image_read_sector(&real, again, 18, 0), 0);
    EXPECT_EQ(memcmp(again, block, 256), 0);
    // Its block writes go to the real-drive link too, which refuses them.
    FILE *log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    log_init_with_fd(log);
    EXPECT_EQ(disk_image_write_sector(&real, block, 18, 0), -1);
    log_init_with_fd(stdout);
    std::rewind(log);
    char line[100] = "";
    EXPECT_NE(std::fgets(line, sizeof line, log), nullptr);
    EXPECT_STREQ(line, "Real Device: Error - Cannot write T:18 S:0 to a real drive.\n");
    std::fclose(log);
}

TEST(SerialBus, CommandOnAFreshDiskAnswersWithItsOwnMessage)
{
    TempDir dir;
    std::string img = dir / "fresh.d64";
    ASSERT_EQ(vdrive_internal_create_format_disk_image(img.c_str(), "FRESH,01", 1541), 0);
    Bus bus;
    ASSERT_EQ(file_system_attach_disk(8, img.c_str()), 0);
    // The power-on message is left unread; the command replaces it.
    serial_iec_open(8, 15, "S:A", 3);
    EXPECT_EQ(read_channel(8, 15), "62,FILE NOT FOUND,01,00\r");
    serial_iec_close(8, 15);
    serial_iec_open(8, 15, "I", 1);
    EXPECT_EQ(read_channel(8, 15), "00, OK,00,00\r");
    serial_iec_close(8, 15);
}

TEST(SerialBus, EmptyUnitsAreNotPresent)
{
    Bus bus;
    int st = 0;
    // Units 12-15 have no device at all.
    serial_iec_open(12, 2, "X", 1);
    EXPECT_EQ(serial_iec_write(12, 2, 'A') & 0x83, 0x83);
    BYTE b;
    EXPECT_EQ(serial_iec_read(12, 2, &b) & 0x80, 0x80);
    read_channel(13, 15, &st);
    EXPECT_EQ(st & 0x80, 0x80);
    serial_iec_close(12, 2);
    // Detaching puts a disk unit back to its host-directory drive.
    TempDir dir;
    std::string img = dir / "d.d64";
    ASSERT_EQ(vdrive_internal_create_format_disk_image(img.c_str(), "D,01", 1541), 0);
    ASSERT_EQ(file_system_attach_disk(9, img.c_str()), 0);
    EXPECT_STREQ(serial_device_get(9)->name, "CBM Disk Drive");
    file_system_detach_disk(9);
    EXPECT_EQ(file_system_get_disk_name(9), nullptr);
    EXPECT_STREQ(serial_device_get(9)->name, "FS Drive");
    // An image that cannot be opened leaves the old one attached.
    ASSERT_EQ(file_system_attach_disk(9, img.c_str()), 0);
    EXPECT_EQ(file_system_attach_disk(9, (dir / "missing.d64").c_str()), -1);
    EXPECT_STREQ(file_system_get_disk_name(9), img.c_str());
    EXPECT_EQ(machine_bus_device_attach(16, "x", nullptr, nullptr, nullptr, nullptr, nullptr,
                                        nullptr),
              1);
    EXPECT_EQ(machine_bus_device_detach(16), -1);
}
