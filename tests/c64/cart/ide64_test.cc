// The IDE64 against host image files: IDENTIFY, READ and WRITE SECTORS in
// CHS and LBA (also past 4 GiB), the geometry of formatted images, the
// clock, the kill port, and how the image file is opened.
#include <cstring>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "c64/c64io.h"
#include "c64/c64mem.h"
#include "c64/cart/c64cart.h"
#include "c64/cart/c64cartmem.h"
#include "c64/cart/ide64.h"
#include "cart_fixture.h"
#include "machine.h"
#include "mem.h"
#include "resources.h"
#include "vicii/vicii.h"

using namespace carttest;

namespace {

/* ATA task-file registers (register 0 is the data port). */
const int ERROR = 1, COUNT = 2, SECTOR = 3, CYL_LOW = 4, CYL_HIGH = 5, HEAD = 6, COMMAND = 7;

void task(int reg, BYTE value)
{
    c64io1_store(0xde30, value);
    c64io1_store((WORD)(0xde20 + reg), 0);
}

BYTE task_read(int reg)
{
    c64io1_read((WORD)(0xde20 + reg));
    return c64io1_read(0xde30);
}

WORD data_read(void)
{
    c64io1_read(0xde20);
    return (WORD)(c64io1_read(0xde30) | c64io1_read(0xde31) << 8);
}

void data_write(WORD w)
{
    c64io1_store(0xde30, (BYTE)w);
    c64io1_store(0xde31, (BYTE)(w >> 8));
    c64io1_store(0xde20, 0);
}

/* Sector n of an image: its number in the first four bytes, then n. */
void put_sector(int fd, unsigned long long n)
{
    BYTE s[512];
    std::memset(s, (int)(n & 0xff), sizeof(s));
    for (int i = 0; i < 4; i++) {
        s[i] = (BYTE)(n >> (8 * i));
    }
    ASSERT_EQ(pwrite(fd, s, sizeof(s), (off_t)(n * 512)), 512);
}

unsigned long sector_number(void)
{
    WORD a = data_read();
    WORD b = data_read();
    return a | (unsigned long)b << 16;
}

time_t fixed_time(void)
{
    struct tm t {};
    t.tm_year = 126;
    t.tm_mon = 11;
    t.tm_mday = 27;
    t.tm_hour = 12;
    t.tm_min = 34;
    t.tm_sec = 56;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

struct ide_guard {
    temp_files tmp;
    std::string rom;
    ide_guard()
    {
        resources_set_int("CartridgeReset", 0);
        rom = tmp.write("ide64.bin", std::vector<BYTE>(0x10000, 0x64));
    }
    ~ide_guard()
    {
        cartridge_detach_image();
        resources_set_int("CartridgeReset", 1);
        resources_set_string("IDE64Image", "ide.hdd");
        ide64_set_time_source(nullptr);
    }
    /* Attaches with the image; fd stays open for checks. */
    void attach(const std::string &image)
    {
        resources_set_string("IDE64Image", image.c_str());
        ASSERT_EQ(cartridge_attach_image(CARTRIDGE_IDE64, rom.c_str()), 0);
        mem_initialize_memory();
    }
};

std::string image_path(temp_files &tmp, const char *name, off_t size, int *fd)
{
    std::string path = tmp.write(name, {});
    *fd = open(path.c_str(), O_RDWR);
    EXPECT_GE(*fd, 0);
    EXPECT_EQ(ftruncate(*fd, size), 0);
    return path;
}

/* A sparse 8 GiB image in LBA mode (its CFS header); sector 0x900000
   sits at 4.5 GiB. */
std::string lba_image(temp_files &tmp, int *fd)
{
    std::string path = image_path(tmp, "big.hdd", (off_t)8 << 30, fd);
    BYTE cfs[24] = {};
    cfs[4] = 0x41;
    std::memcpy(cfs + 8, "C64 CFS V", 9);
    EXPECT_EQ(pwrite(*fd, cfs, sizeof(cfs), 0), (ssize_t)sizeof(cfs));
    return path;
}

} // namespace

TEST(CartIde64, IdentifyGivesTheDriveWordsAndEndsAfter256Reads)
{
    NEED_MACHINE();
    ide_guard g;
    int fd;
    std::string image = image_path(g.tmp, "disk.hdd", 8 << 20, &fd);
    g.attach(image);
    task(HEAD, 0);
    task(COMMAND, 0xec);
    EXPECT_TRUE(task_read(COMMAND) & 0x08);
    WORD words[256];
    for (int i = 0; i < 256; i++) {
        if (i == 255) {
            EXPECT_TRUE(task_read(COMMAND) & 0x08);
        }
        words[i] = data_read();
    }
    EXPECT_FALSE(task_read(COMMAND) & 0x08);
    EXPECT_EQ(words[0], 0x0040);
    EXPECT_EQ(words[1], 256);
    EXPECT_EQ(words[3], 4);
    EXPECT_EQ(words[6], 16);
    EXPECT_EQ(words[49], 0x0200);
    EXPECT_EQ(words[57] | (unsigned long)words[58] << 16, 16384u);
    std::string model;
    for (int w = 27; w <= 46; w++) {
        model += (char)(words[w] >> 8);
        model += (char)(words[w] & 0xff);
    }
    EXPECT_EQ(model, "IDE64 EMULATED HARD DISK                ");
    close(fd);
}

TEST(CartIde64, SectorsInChsAndLbaMapToTheirFileBytesAlsoPastFourGigabytes)
{
    NEED_MACHINE();
    ide_guard g;
    int fd;
    std::string image = image_path(g.tmp, "disk.hdd", 8 << 20, &fd);
    for (unsigned long long n : { 0ull, 1ull, 100ull, 101ull, 228ull, 255ull, 16383ull }) {
        put_sector(fd, n);
    }
    g.attach(image);

    // CHS: cylinder 3, head 2, sector 5: ((2 + 4 * 3) * 16 + 5 - 1) = 228.
    task(HEAD, 0x02);
    task(CYL_HIGH, 0);
    task(CYL_LOW, 3);
    task(SECTOR, 5);
    task(COUNT, 1);
    task(COMMAND, 0x20);
    EXPECT_EQ(sector_number(), 228u);

    // LBA 100 then 101 in one transfer.
    task(HEAD, 0x40);
    task(CYL_LOW, 0);
    task(SECTOR, 100);
    task(COUNT, 2);
    task(COMMAND, 0x20);
    EXPECT_EQ(sector_number(), 100u);
    for (int i = 2; i < 256; i++) {
        data_read();
    }
    EXPECT_EQ(sector_number(), 101u);

    // Count 0 moves 256 sectors.
    task(SECTOR, 0);
    task(COUNT, 0);
    task(COMMAND, 0x20);
    unsigned long last = 0;
    for (int s = 0; s < 256; s++) {
        EXPECT_TRUE(task_read(COMMAND) & 0x08) << s;
        last = sector_number();
        for (int i = 2; i < 256; i++) {
            data_read();
        }
    }
    EXPECT_EQ(last, 255u);
    EXPECT_FALSE(task_read(COMMAND) & 0x08);

    // WRITE at LBA 1: exactly its 512 bytes change.
    task(SECTOR, 1);
    task(COUNT, 1);
    task(COMMAND, 0x30);
    for (int i = 0; i < 256; i++) {
        data_write((WORD)(0xa500 + i));
    }
    EXPECT_FALSE(task_read(COMMAND) & 0x08);
    BYTE back[3 * 512];
    ASSERT_EQ(pread(fd, back, sizeof(back), 0), (ssize_t)sizeof(back));
    EXPECT_EQ(back[0], 0);
    EXPECT_EQ(back[511], 0);
    for (int i = 0; i < 256; i++) {
        EXPECT_EQ(back[512 + 2 * i], (BYTE)i);
        EXPECT_EQ(back[512 + 2 * i + 1], 0xa5);
    }
    EXPECT_EQ(back[1024], 0);   // sector 2 was never written: zeros

    // CHS sector 0 and LBA at the capacity fail with $10.
    task(HEAD, 0);
    task(SECTOR, 0);
    task(COMMAND, 0x20);
    EXPECT_EQ(task_read(COMMAND) & 0x09, 0x01);
    EXPECT_EQ(task_read(ERROR), 0x10);
    task(HEAD, 0x40);
    task(CYL_HIGH, 0x00);
    task(CYL_LOW, 0x40);
    task(SECTOR, 0);
    task(COMMAND, 0x20);
    EXPECT_EQ(task_read(ERROR), 0x10);
    task(CYL_LOW, 0x3f);
    task(SECTOR, 0xff);
    task(COMMAND, 0x20);
    EXPECT_EQ(sector_number(), 16383u);
    cartridge_detach_image();
    close(fd);

    // An LBA image of 8 GiB (sparse): sector 9437184 sits at 4.5 GiB.
    std::string big = lba_image(g.tmp, &fd);
    const unsigned long long far = 0x900000;
    put_sector(fd, far);
    g.attach(big);
    task(HEAD, 0x40);
    task(CYL_HIGH, 0x90);
    task(CYL_LOW, 0x00);
    task(SECTOR, 0x00);
    task(COUNT, 1);
    task(COMMAND, 0x20);
    EXPECT_EQ(sector_number(), far);
    task(SECTOR, 0x01);
    task(COMMAND, 0x30);
    for (int i = 0; i < 256; i++) {
        data_write(0x1234);
    }
    BYTE w[2];
    ASSERT_EQ(pread(fd, w, 2, (off_t)((far + 1) * 512 + 510)), 2);
    EXPECT_EQ(w[0], 0x34);
    EXPECT_EQ(w[1], 0x12);
    cartridge_detach_image();
    close(fd);
}

TEST(CartIde64, FormattedImageGeometryClockKillPortAndImageOpening)
{
    NEED_MACHINE();
    ide_guard g;
    int fd;
    std::string image = image_path(g.tmp, "chs.hdd", 1 << 20, &fd);
    BYTE head[24] = {};
    std::memcpy(head, "C64-IDE V", 9);
    head[17] = 99;
    head[18] = 7;
    head[19] = 32;
    ASSERT_EQ(pwrite(fd, head, sizeof(head), 0), (ssize_t)sizeof(head));
    g.attach(image);
    int cylinders = 0;
    resources_get_int("IDE64Cylinders", &cylinders);
    EXPECT_EQ(cylinders, 100);
    task(COMMAND, 0xec);
    WORD words[64];
    for (int i = 0; i < 64; i++) {
        words[i] = data_read();
    }
    EXPECT_EQ(words[1], 100);
    EXPECT_EQ(words[3], 8);
    EXPECT_EQ(words[6], 32);
    EXPECT_EQ(words[57] | (unsigned long)words[58] << 16, 100u * 8 * 32);
    EXPECT_EQ(resources_set_int("IDE64Heads", 17), -1);

    // Clock: command $81 (read seconds), then eight reads, LSB first.
    ide64_set_time_source(fixed_time);
    c64io1_store(0xdefb, 0x02);
    for (int bit = 0; bit < 8; bit++) {
        c64io1_store(0xde5f, (0x81 >> bit) & 1);
    }
    int seconds = 0;
    for (int bit = 0; bit < 8; bit++) {
        seconds |= (c64io1_read(0xde5f) & 1) << bit;
    }
    EXPECT_EQ(seconds, 0x56);

    // Mode registers and the kill port.
    c64io1_store(0xdefe, 0);
    EXPECT_TRUE(export_lines.game && !export_lines.exrom);
    EXPECT_EQ(cart_ultimax_phi1, 0u);
    export_ram0[0x1234] = 0x12;
    export_ram0[0x4567] = 0x45;
    EXPECT_EQ(mem_read(0x1234), 0x12);
    EXPECT_EQ(mem_read(0xc567), 0x45);
    c64io1_store(0xde33, 0);
    EXPECT_EQ(c64io1_read(0xde32), 0x10 | 1 << 2 | 0 << 1 | 1);
    c64io1_store(0xdefb, 0x01);
    EXPECT_FALSE(export_lines.game || export_lines.exrom);
    c64io1_store(0xdefc, 0);
    EXPECT_FALSE(export_lines.game || export_lines.exrom);
    EXPECT_EQ(c64io1_read(0xde60), vicii_read_phi1());
    mem_initialize_memory();
    EXPECT_EQ(c64io1_read(0xde60), 0x64);
    cartridge_detach_image();
    close(fd);

    // A missing image is created empty; an existing one is never cut.
    std::string fresh = g.tmp.dir() + "/new.hdd";
    g.attach(fresh);
    struct stat st;
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    cartridge_detach_image();
    std::remove(fresh.c_str());
    g.attach(image);
    ASSERT_EQ(stat(image.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 1 << 20);
}

/* A snapshot taken inside a multi-sector transfer at 4.5 GiB keeps the
   whole 64-bit image position: after it is read back, the transfer goes
   on with the next sector there, not with one 4 GiB lower. */
TEST(CartIde64, TransferPastFourGigabytesGoesOnFromASnapshot)
{
    NEED_MACHINE();
    ide_guard g;
    int fd;
    std::string big = lba_image(g.tmp, &fd);
    const unsigned long long far = 0x900000;
    put_sector(fd, far);
    put_sector(fd, far + 1);
    put_sector(fd, (far + 1) & 0x7fffff); /* where a 32-bit position would land */
    close(fd);
    const std::string snap = g.tmp.dir() + "/ide.vsf";
    harness_powerup_and_run(MACHINE_SYNC_PAL, 1000, {});
    g.attach(big);
    task(HEAD, 0x40);
    task(CYL_HIGH, 0x90);
    task(CYL_LOW, 0x00);
    task(SECTOR, 0x00);
    task(COUNT, 2);
    task(COMMAND, 0x20);
    EXPECT_EQ(sector_number(), far);
    for (int i = 2; i < 100; i++) {
        data_read();
    }
    ASSERT_EQ(machine_write_snapshot(snap.c_str(), 0, 0, 0), 0);

    task(CYL_HIGH, 0x00);
    task(COUNT, 1);
    task(COMMAND, 0x20); /* elsewhere: sector 0 */
    ASSERT_EQ(machine_read_snapshot(snap.c_str(), 0), 0);
    for (int i = 100; i < 256; i++) {
        data_read();
    }
    EXPECT_EQ(sector_number(), far + 1);

    /* a snapshot of the 32-bit layout still loads */
    std::vector<BYTE> old = snapshot_without_last_dword(read_file(snap), "CARTRIDGE");
    ASSERT_FALSE(old.empty());
    const std::string old_snap = g.tmp.write("old.vsf", old);
    EXPECT_EQ(machine_read_snapshot(old_snap.c_str(), 0), 0);
    cartridge_detach_image();
}
