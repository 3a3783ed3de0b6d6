/*
 * ide64.cc - the IDE64 interface.
 *
 * $DE20-$DE27 ATA task file (data, error/features, count, sector,
 * cylinder low/high, drive/head, status/command), $DE2E device control,
 * $DE30/$DE31 the 16-bit latch, $DE32-$DE35 bank, $DE5F the clock's
 * serial line, $DE60-$DEFF ROM, $DEFB kill port, $DEFC-$DEFF mode.
 * Sector positions in the image are 64-bit: LBA and CHS addresses pass
 * 4 GiB.  The image is created only when it does not exist.
 */
#include "c64/cart/ide64.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include "c64/c64io.h"
#include "c64/cart/c64cart.h"
#include "c64/cart/c64cartmem.h"
#include "c64/cart/c64cartsystem.h"
#include "c64/cart/cartsnapshot.h"
#include "cmdline.h"
#include "lib.h"
#include "log.h"
#include "resources.h"
#include "util.h"
#include "vicii/vicii.h"

namespace {

// Emulates an ATA disk, a banked ROM and a serial clock behind one I/O page. ide64_io1_store and
// ide64_io1_read decode the address; disk registers pass through two 16-bit latches, so a program
// fills the output latch before it touches a register for writing and fetches the input latch
// after touching one for reading. command starts a transfer, which data_write and data_read carry
// on word by word through ide_buffer, the file position of ide_disk marking the next sector.
// ide_identify is both the answer to the identify command and the geometry that seek checks
// against.
const int IO_SOURCE_IDE64 = 13;
const int COMMAND_NONE = -1;

/* Status bits. */
const BYTE ST_ERR = 0x01;
const BYTE ST_DRQ = 0x08;

log_t ide_log = LOG_DISCARD;

int current_bank;
int current_cfg;
// Bit 0 hides $DE5F-$DEFF, and bit 1 connects the clock. The port itself lies in the hidden range,
// so once bit 0 is set a program can't clear it; ide64_config_init does.
BYTE kill_port;

/* Task file. */
BYTE ide_error = 1;
BYTE ide_features;
BYTE ide_sector_count = 1;
BYTE ide_sector = 1;
BYTE ide_cylinder_low;
BYTE ide_cylinder_high;
BYTE ide_head;
BYTE ide_status = 0x50;
BYTE ide_control;
// Filled through $DE30 and $DE31. A store to a task file register passes on the low byte of this
// latch, a store to $DE20 the whole word.
WORD out_d030;
// Loaded by a read of $DE20-$DE2F, then fetched through $DE30 and $DE31.
WORD in_d030;
// Offset of the next word in ide_buffer. It moves by 2 and rests at 510, the last word, when no
// transfer runs.
int ide_bufp = 510;
int ide_cmd = COMMAND_NONE;
BYTE ide_remaining;
BYTE ide_buffer[512];

FILE *ide_disk;
bool image_pending;
BYTE ide_identify[128];

/* Clock. */
BYTE clock_data;
// Counts the bits of a clock transfer: the command is complete at 8, a data byte at 16. After each
// data byte it returns to 8, and it stops at 17.
int clock_tick;
BYTE clock_address;
// Bits 0-4 are the clock register, bit 5 marks a burst, in which the register advances after each
// byte.
int clock_burst;
BYTE clock_regs[32];
// The clock's 32 bytes of RAM as 64 characters plus a terminator, so that they can come from a
// settings string. Only the low four bits of a character count, the upper half of each byte first.
char ide64_DS1302[65];
// Replaces the system time when set; null means std::time.
time_t (*time_source)(void);

/* Settings. */
char *ide64_image_file;
char *ide64_configuration_string;
int settings_cylinders = 256;
int settings_heads = 4;
int settings_sectors = 16;
int settings_autodetect_size = 1;

log_t ide64_log(void)
{
    if (ide_log == LOG_DISCARD) {
        ide_log = log_open("IDE64");
    }
    return ide_log;
}

// Words lie low byte first, so that data_read can hand the array out directly. A double word has
// its low half in the first word.
unsigned int word(int n)
{
    return ide_identify[2 * n] | (unsigned int)ide_identify[2 * n + 1] << 8;
}

void set_word(int n, unsigned int value)
{
    ide_identify[2 * n] = (BYTE)value;
    ide_identify[2 * n + 1] = (BYTE)(value >> 8);
}

void set_dword(int n, unsigned long value)
{
    set_word(n, (unsigned int)(value & 0xffff));
    set_word(n + 1, (unsigned int)((value >> 16) & 0xffff));
}

unsigned long dword(int n)
{
    return word(n) | (unsigned long)word(n + 1) << 16;
}

/* Text of len characters at word n, the two of each word swapped. */
void set_text(int n, const char *text, int len)
{
    for (int i = 0; i < len; i++) {
        char c = i < (int)std::strlen(text) ? text[i] : ' ';
        // Text "2" at word 23 puts the character in byte 47 and a space in byte 46; spaces also
        // fill the rest.
        ide_identify[2 * n + (i ^ 1)] = (BYTE)c;
    }
}

// 256 cylinders, 4 heads and 16 sectors make 16384 sectors, or 8 MiB. Words 1, 3 and 6 hold the
// default geometry, 54 to 56 the current one, 57 the current capacity and 60 the total, each of
// the last two taking two words.
void identify_defaults(void)
{
    std::memset(ide_identify, 0, sizeof(ide_identify));
    set_word(0, 0x0040);
    set_word(1, 256);
    set_word(3, 4);
    set_word(6, 16);
    set_text(10, "20030815", 20);
    set_text(23, "2", 8);
    set_text(27, "IDE64 EMULATED HARD DISK", 40);
    set_word(47, 0x0001);
    set_word(49, 0x0200);
    set_word(53, 0x0001);
    set_word(54, 256);
    set_word(55, 4);
    set_word(56, 16);
    set_dword(57, 16384);
    set_word(59, 0x0101);
    set_dword(60, 16384);
}

// Its constructor fills the identify data during static initialization, before the resource
// setters overwrite single words of it.
struct identify_init {
    identify_init() { identify_defaults(); }
} identify_init_once;

// Packs the mode into the low bits and the bank above them: bank 2 with configuration 1 gives 17.
void apply_mapping(void)
{
    cartridge_config_changed(4, (BYTE)(current_cfg + 8 * current_bank), 0);
}

// Serves both the machine's reset and the device control register. The latches, the control byte
// and the file position are left as they are.
void task_file_reset(void)
{
    ide_error = 1;
    ide_sector_count = 1;
    ide_sector = 1;
    ide_cylinder_low = 0;
    ide_cylinder_high = 0;
    ide_head = 0;
    ide_status = 0x50;
    ide_bufp = 510;
    ide_cmd = COMMAND_NONE;
}

// Ends the transfer as well as reporting the error. The mask drops the data request bit: a status
// of $58 becomes $51, so a program waiting for data sees the error instead.
void failure(BYTE error)
{
    ide_error = error;
    ide_status = (BYTE)((ide_status & 0x16) | 0x40 | ST_ERR);
    ide_bufp = 510;
    ide_cmd = COMMAND_NONE;
}

// Moves the image to the sector named by the task file; ide_disk must be open. False means an
// address outside the geometry or a failed seek.
bool seek(void)
{
    unsigned long long position;
    // Bit 6 of the head register selects linear addressing, with its low four bits as the top of a
    // 28-bit sector number.
    if (ide_head & 0x40) {
        unsigned long lba = (unsigned long)(ide_head & 0x0f) << 24 | (unsigned long)ide_cylinder_high << 16
                            | (unsigned long)ide_cylinder_low << 8 | ide_sector;
        if (lba >= dword(57)) {
            return false;
        }
        position = (unsigned long long)lba * 512;
    } else {
        unsigned int heads = word(55) & 0xff;
        unsigned int sectors = word(56) & 0xff;
        unsigned int head = ide_head & 0x0f;
        unsigned int cylinder = (unsigned int)ide_cylinder_high << 8 | ide_cylinder_low;
        // Sectors count from 1, heads and cylinders from 0. With 4 heads and 16 sectors, cylinder
        // 1, head 2, sector 3 is sector (2 + 4 * 1) * 16 + 3 - 1 = 98, at byte 50176.
        if (ide_sector == 0 || ide_sector > sectors || head >= heads || cylinder >= word(54)) {
            return false;
        }
        position = ((unsigned long long)(head + heads * cylinder) * sectors + ide_sector - 1) * 512;
    }
    return fseeko(ide_disk, (off_t)position, SEEK_SET) == 0;
}

// The buffer is cleared first, so a short read at the end of the image leaves zeros behind the
// data rather than the previous sector. It still counts as a failure.
bool read_sector(void)
{
    std::memset(ide_buffer, 0, sizeof(ide_buffer));
    return std::fread(ide_buffer, 1, 512, ide_disk) == 512;
}

void command(BYTE value)
{
    // Commands to the second drive, or without an image, are dropped and leave the status
    // untouched.
    if ((ide_head & 0x10) || ide_disk == nullptr) {
        return;
    }
    switch (value) {
        case 0x20:
        case 0x21:
        case 0x30:
        case 0x31: {
            bool reading = value < 0x30;
            ide_status = (BYTE)((ide_status & 0x16) | 0x40);
            if (!seek()) {
                failure(0x10);
                return;
            }
            // A read fetches its first sector at once, so data is ready when the request bit
            // appears. A write waits for the program's words and touches the file only when a
            // sector is full.
            if (reading && !read_sector()) {
                failure(0x44);
                return;
            }
            ide_bufp = 0;
            ide_status |= ST_DRQ;
            ide_remaining = ide_sector_count;
            // Both variants of each command are folded into one code, which is all that data_read
            // and data_write test for.
            ide_cmd = reading ? 0x20 : 0x30;
            return;
        }
        case 0x91: {
            ide_status = (BYTE)((ide_status & 0x16) | 0x40);
            // Sets new heads and sectors for the existing cylinder count, refusing more than the
            // disk's total. On the default disk, head 3 and count 16 give 256 * 4 * 16 = 16384,
            // which just fits; count 17 gives 17408 and fails.
            unsigned long total = (unsigned long)word(54) * ((ide_head & 0x0f) + 1u) * ide_sector_count;
            if (total != 0 && total <= dword(60)) {
                set_word(55, (ide_head & 0x0f) + 1u);
                set_word(56, ide_sector_count);
                // This is also the limit for linear addresses in seek.
                set_dword(57, total);
            } else {
                failure(4);
            }
            return;
        }
        case 0xec:
            ide_status = (BYTE)((ide_status & 0x16) | 0x48);
            // ide_identify covers only the first 128 bytes, so the rest of the sector must be
            // zeroed.
            std::memset(ide_buffer, 0, sizeof(ide_buffer));
            std::memcpy(ide_buffer, ide_identify, sizeof(ide_identify));
            ide_bufp = 0;
            ide_remaining = 1;
            ide_cmd = 0xec;
            return;
        default:
            failure(4);
            return;
    }
}

/* A sector of the transfer is through; true when it was the last. */
bool last_sector_done(void)
{
    // The byte wraps, so a sector count of 0 means 256 sectors: the first decrement gives 255.
    if (--ide_remaining != 0) {
        return false;
    }
    ide_status &= (BYTE)~ST_DRQ;
    ide_cmd = COMMAND_NONE;
    ide_bufp = 510;
    return true;
}

// Takes one word from the output latch, low byte first. The word at offset 510 completes the
// sector and sends it to the file; without a write command running, nothing happens.
void data_write(void)
{
    if (ide_cmd != 0x30) {
        return;
    }
    ide_buffer[ide_bufp] = (BYTE)out_d030;
    ide_buffer[ide_bufp + 1] = (BYTE)(out_d030 >> 8);
    if (ide_bufp < 510) {
        ide_bufp += 2;
        return;
    }
    // Flushed for every sector, so that an error shows up in the status of the sector concerned.
    // An image opened read-only fails here too.
    if (std::fwrite(ide_buffer, 1, 512, ide_disk) != 512 || std::fflush(ide_disk) != 0) {
        failure(0x44);
        return;
    }
    if (last_sector_done()) {
        return;
    }
    ide_bufp = 0;
    ide_status |= ST_DRQ;
}

// Puts the next word into the input latch. Taking the last word of a sector loads the following
// one straight away, so its data is ready for the next access.
void data_read(void)
{
    if (ide_cmd != 0x20 && ide_cmd != 0xec) {
        in_d030 = vicii_read_phi1();
        return;
    }
    in_d030 = (WORD)(ide_buffer[ide_bufp] | ide_buffer[ide_bufp + 1] << 8);
    if (ide_bufp < 510) {
        ide_bufp += 2;
        return;
    }
    // Identify sets one remaining sector and so returns here, before the disk would be read.
    if (last_sector_done()) {
        return;
    }
    if (!read_sector()) {
        failure(0x44);
        return;
    }
    ide_bufp = 0;
    ide_status |= ST_DRQ;
}

// Holds for 0 to 99: 59 gives 59 + 5 * 6 = 89, which is $59.
BYTE bcd(int b)
{
    return (BYTE)(b + (b / 10) * 6);
}

// Takes the local time once per read command, so the bytes of a burst belong to the same moment
// and can't straddle a change of minute. Whatever clock_write stored in registers 0 to 6 is
// replaced.
void latch_time(void)
{
    time_t now = time_source != nullptr ? time_source() : std::time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    clock_regs[0] = bcd(t.tm_sec);
    clock_regs[1] = bcd(t.tm_min);
    clock_regs[2] = bcd(t.tm_hour);
    clock_regs[3] = bcd(t.tm_mday);
    clock_regs[4] = bcd(t.tm_mon + 1);
    // Sunday is 1 here and 0 in struct tm.
    clock_regs[5] = (BYTE)(t.tm_wday + 1);
    clock_regs[6] = bcd(t.tm_year % 100);
}

/* The next byte of a read command, then the register moves on in burst. */
void clock_load(void)
{
    int reg = clock_burst & 0x1f;
    if (clock_address & 0x40) {
        // The characters "AB", $41 and $42, yield $12.
        clock_data = (BYTE)(((ide64_DS1302[2 * reg] & 0x0f) << 4) | (ide64_DS1302[2 * reg + 1] & 0x0f));
    } else {
        clock_data = clock_regs[reg];
    }
    if (clock_burst & 0x20) {
        // Register 31 is followed by 0, and the burst bit stays set.
        clock_burst = 0x20 | ((reg + 1) & 0x1f);
    }
}

// Shifts in one bit, lowest first. The first eight bits form the command: bit 0 is set for
// reading, bits 1-5 give the register and bit 6 selects the RAM instead of the clock registers.
void clock_write(BYTE value)
{
    clock_data = (BYTE)((clock_data >> 1) | ((value & 1) << 7));
    if (clock_tick <= 16) {
        clock_tick++;
    }
    if (clock_tick == 8) {
        clock_address = clock_data;
        clock_burst = (clock_address >> 1) & 0x1f;
        // Register 31 is no register but asks for a burst from register 0: command $BF reads the
        // clock that way, while $81 reads register 0 alone.
        if (clock_burst == 0x1f) {
            clock_burst = 0x20;
        }
        if (clock_address & 1) {
            // One short of 16, so the very next clock_read loads a byte and delivers its first
            // bit.
            clock_tick = 15;
            if (!(clock_address & 0x40)) {
                latch_time();
            }
        }
    } else if (clock_tick == 16 && !(clock_address & 1)) {
        int reg = clock_burst & 0x1f;
        if (clock_address & 0x40) {
            // Stored in the form of the settings string: $12 becomes "AB".
            ide64_DS1302[2 * reg] = (char)(0x40 | (clock_data >> 4));
            ide64_DS1302[2 * reg + 1] = (char)(0x40 | (clock_data & 0x0f));
        } else {
            clock_regs[reg] = clock_data;
        }
        if (clock_burst & 0x20) {
            clock_burst = 0x20 | ((reg + 1) & 0x1f);
        }
        // The command stays in force, and the next eight bits form another data byte, for the
        // following register in a burst and for the same one otherwise.
        clock_tick = 8;
    }
}

// Each call advances the transfer by one bit. Bit 0 of the result is the current bit; the shift
// brings the next one down, until eight calls have used up the byte and a new one is loaded.
BYTE clock_read(void)
{
    if (clock_tick <= 16) {
        clock_tick++;
    }
    if (clock_tick == 16 && (clock_address & 1)) {
        clock_load();
        clock_tick = 8;
    }
    BYTE value = clock_data;
    clock_data >>= 1;
    return value;
}

/* Geometry from a formatted image's first 24 bytes. */
void autodetect_geometry(void)
{
    BYTE head[24];
    std::rewind(ide_disk);
    if (std::fread(head, 1, sizeof(head), ide_disk) != sizeof(head)) {
        log_message(ide64_log(), "Couldn't read disk geometry from image, using default 8 MiB.");
        // Leaves the present geometry in force. A newly created, empty image ends up here.
        return;
    }
    unsigned int cylinders, heads, sectors;
    unsigned long size;
    if (std::memcmp(head, "C64-IDE V", 9) == 0) {
        // The header holds the number of the last cylinder, high byte first, and of the last head,
        // hence the added ones: 0, 255 and 3 mean 256 cylinders and 4 heads.
        cylinders = (head[16] * 256u + head[17]) + 1;
        heads = (head[18] & 0x0fu) + 1;
        sectors = head[19];
        size = (unsigned long)cylinders * heads * sectors;
    } else if (std::memcmp(head + 8, "C64 CFS V", 9) == 0) {
        if (head[4] & 0x40) {
            size = (unsigned long)(head[4] & 0x0f) << 24 | (unsigned long)head[5] << 16
                   | (unsigned long)head[6] << 8 | head[7];
            // The image gives only a total here, so cylinder addressing reaches a single sector,
            // while linear addresses are checked against the size.
            cylinders = heads = sectors = 1;
            log_message(ide64_log(), "LBA geometry, %lu sectors total.", size);
        } else {
            cylinders = (head[5] * 256u + head[6]) + 1;
            heads = (head[4] & 0x0fu) + 1;
            sectors = head[7];
            size = (unsigned long)cylinders * heads * sectors;
        }
    } else {
        log_message(ide64_log(), "Disk is not formatted, using default 8 MiB.");
        return;
    }
    if (!(std::memcmp(head + 8, "C64 CFS V", 9) == 0 && (head[4] & 0x40))) {
        log_message(ide64_log(), "using %i/%i/%i CHS geometry, %lu sectors total.", (int)cylinders,
                    (int)heads, (int)sectors, size);
    }
    settings_cylinders = (int)cylinders;
    settings_heads = (int)heads;
    settings_sectors = (int)sectors;
    set_word(1, cylinders);
    set_word(54, cylinders);
    set_word(3, heads);
    set_word(55, heads);
    set_word(6, sectors);
    set_word(56, sectors);
    set_dword(57, size);
    set_dword(60, size);
}

/* Read-write; else created (never truncating one that exists); else
   read-only. */
void open_image(void)
{
    const char *name = ide64_image_file != nullptr ? ide64_image_file : "";
    ide_disk = std::fopen(name, "r+b");
    // Creation is tried only for a missing file; one that merely refuses writing goes on to the
    // read-only attempt.
    if (ide_disk == nullptr && errno == ENOENT) {
        // O_EXCL makes the call fail if the file has come into being since the first attempt, so
        // its contents can't be lost.
        int fd = ::open(name, O_RDWR | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) {
            ide_disk = ::fdopen(fd, "r+b");
            if (ide_disk == nullptr) {
                ::close(fd);
            }
        }
    }
    if (ide_disk == nullptr) {
        ide_disk = std::fopen(name, "rb");
    }
    if (ide_disk == nullptr) {
        log_message(ide64_log(), "Cannot use image file `%s'. NO DRIVE EMULATION!", name);
        return;
    }
    log_message(ide64_log(), "Using imagefile `%s'.", name);
    if (settings_autodetect_size) {
        autodetect_geometry();
    }
}

/* ------------------------------------------------------------------------ */
/* Settings and options. */

int set_image(const char *val, void *param)
{
    (void)param;
    util_string_set(&ide64_image_file, val);
    return 0;
}

int set_config(const char *val, void *param)
{
    (void)param;
    util_string_set(&ide64_configuration_string, val);
    // $40 stands for a zero half-byte, so a string shorter than 64 characters leaves the rest of
    // the RAM at zero. Longer strings are cut off.
    std::memset(ide64_DS1302, 0x40, 64);
    ide64_DS1302[64] = 0;
    if (val != nullptr) {
        size_t n = std::strlen(val);
        std::memcpy(ide64_DS1302, val, n < 64 ? n : 64);
    }
    return 0;
}

int set_cylinders(int val, void *param)
{
    (void)param;
    if (val < 0 || val > 1024) {
        return -1;
    }
    settings_cylinders = val;
    set_word(54, (unsigned int)val);
    return 0;
}

/* Heads and sectors: the low byte of their current-geometry word. */
int set_geometry_byte(int val, int max, int *setting, int word_index)
{
    if (val < 0 || val > max) {
        return -1;
    }
    *setting = val;
    // Writing the low byte is enough: the limits are below 256, and seek looks at nothing more.
    ide_identify[2 * word_index] = (BYTE)val;
    return 0;
}

int set_heads(int val, void *param)
{
    (void)param;
    return set_geometry_byte(val, 16, &settings_heads, 55);
}

int set_sectors(int val, void *param)
{
    (void)param;
    return set_geometry_byte(val, 63, &settings_sectors, 56);
}

int set_autodetect(int val, void *param)
{
    (void)param;
    settings_autodetect_size = val ? 1 : 0;
    return 0;
}

const resource_string_t resources_string[] = {
    { "IDE64Image", "ide.hdd", RES_EVENT_NO, nullptr, &ide64_image_file, set_image, nullptr },
    { "IDE64Config", "", RES_EVENT_NO, nullptr, &ide64_configuration_string, set_config, nullptr },
    RESOURCE_STRING_LIST_END
};

const resource_int_t resources_int[] = {
    { "IDE64Cylinders", 256, RES_EVENT_NO, nullptr, &settings_cylinders, set_cylinders, nullptr },
    { "IDE64Heads", 4, RES_EVENT_NO, nullptr, &settings_heads, set_heads, nullptr },
    { "IDE64Sectors", 16, RES_EVENT_NO, nullptr, &settings_sectors, set_sectors, nullptr },
    { "IDE64AutodetectSize", 1, RES_EVENT_NO, nullptr, &settings_autodetect_size, set_autodetect, nullptr },
    RESOURCE_INT_LIST_END
};

const cmdline_option_t cmdline_options[] = {
    { "-IDE64image", SET_RESOURCE, 1, nullptr, nullptr, "IDE64Image", nullptr, 0, 0, 65537, 65537, "<name>",
      "Specify name of IDE64 image file" },
    { "-IDE64cyl", SET_RESOURCE, 1, nullptr, nullptr, "IDE64Cylinders", nullptr, 0, 0, 65537, 65537, "<value>",
      "Set number of cylinders for the IDE64 emulation" },
    { "-IDE64hds", SET_RESOURCE, 1, nullptr, nullptr, "IDE64Heads", nullptr, 0, 0, 65537, 65537, "<value>",
      "Set number of heads for the IDE64 emulation" },
    { "-IDE64sec", SET_RESOURCE, 1, nullptr, nullptr, "IDE64Sectors", nullptr, 0, 0, 65537, 65537, "<value>",
      "Set number of sectors for the IDE64 emulation" },
    { "-IDE64autosize", SET_RESOURCE, 0, nullptr, nullptr, "IDE64AutodetectSize", (resource_value_t)1, 0, 0,
      65537, 65537, nullptr, "Autodetect geometry of formatted images" },
    { "+IDE64autosize", SET_RESOURCE, 0, nullptr, nullptr, "IDE64AutodetectSize", (resource_value_t)0, 0, 0,
      65537, 65537, nullptr, "Do not autodetect geometry of formatted images" },
    CMDLINE_LIST_END
};

} // namespace

int ide64_resources_init(void)
{
    if (resources_register_string(resources_string) < 0) {
        return -1;
    }
    return resources_register_int(resources_int);
}

void ide64_resources_shutdown(void)
{
    lib_free(ide64_image_file);
    ide64_image_file = nullptr;
    lib_free(ide64_configuration_string);
    ide64_configuration_string = nullptr;
}

int ide64_cmdline_options_init(void)
{
    return cmdline_register_options(cmdline_options);
}

int ide64_bin_attach(const char *filename, BYTE *rawcart)
{
    // The claim follows the load, so a file that can't be read leaves the slot and an open disk
    // image alone. rawcart must hold 64 KB.
    if (util_file_load(filename, rawcart, 0x10000, LOAD_FLAG_SKIP_ADDRESS | LOAD_FLAG_REPEAT) < 0
        || cart_claim(CARTRIDGE_IDE64) < 0) {
        return -1;
    }
    if (ide_disk != nullptr) {
        std::fclose(ide_disk);
        ide_disk = nullptr;
    }
    /* Options come before the machine starts, and -IDE64image may follow
       -cartide: then the first table build opens the image. */
    image_pending = true;
    if (cart_machine_ready) {
        image_pending = false;
        open_image();
    }
    return 0;
}

void ide64_setup(const BYTE *rawcart)
{
    // Four banks of 16 KB; ide64_io1_read indexes this array by current_bank in such steps.
    std::memcpy(roml_banks, rawcart, 0x10000);
    std::memcpy(romh_banks, rawcart, 0x10000);
    current_bank = 0;
    current_cfg = 0;
    apply_mapping();
}

void ide64_config_init(void)
{
    // The image must be open before a program can issue its first command, as command ignores
    // everything without one.
    if (image_pending) {
        image_pending = false;
        open_image();
    }
    clock_data = 0;
    current_bank = 0;
    current_cfg = 0;
    kill_port = 0;
    task_file_reset();
    apply_mapping();
}

void ide64_detach(void)
{
    // Without this a later ide64_config_init would open an image for a cartridge that is gone.
    image_pending = false;
    cart_release(CARTRIDGE_IDE64);
    if (ide_disk != nullptr) {
        std::fclose(ide_disk);
        ide_disk = nullptr;
    }
}

// Reading a disk register only loads the input latch and returns what the video chip has on the
// bus; the value itself comes from $DE30 and $DE31. io_source is set just for the addresses that
// the interface answers itself.
BYTE ide64_io1_read(WORD addr)
{
    unsigned int low = addr & 0xff;
    if ((kill_port & 1) && low >= 0x5f) {
        return vicii_read_phi1();
    }
    if (low >= 0x60) {
        io_source = IO_SOURCE_IDE64;
        // Bank 2 and address $DE60 give $8000 + $1E60 = $9E60.
        return roml_banks[((unsigned int)current_bank << 14) + (addr & 0x3fffu)];
    }
    bool second = (ide_head & 0x10) != 0;
    switch (low) {
        case 0x20: data_read(); break;
        case 0x21: in_d030 = ide_error; break;
        case 0x22: in_d030 = ide_sector_count; break;
        case 0x23: in_d030 = ide_sector; break;
        case 0x24: in_d030 = ide_cylinder_low; break;
        case 0x25: in_d030 = ide_cylinder_high; break;
        case 0x26: in_d030 = ide_head; break;
        case 0x27:
        // A status of 0 tells a program that there is no second drive.
        case 0x2e: in_d030 = second ? 0 : ide_status; break;
        case 0x28: case 0x29: case 0x2a: case 0x2b: case 0x2c: case 0x2d: case 0x2f:
            in_d030 = vicii_read_phi1();
            break;
        case 0x30:
            io_source = IO_SOURCE_IDE64;
            return (BYTE)in_d030;
        case 0x31:
            io_source = IO_SOURCE_IDE64;
            return (BYTE)(in_d030 >> 8);
        case 0x32:
            io_source = IO_SOURCE_IDE64;
            // Bits 3-2 are the bank, bit 1 the inverse of configuration bit 0, and bit 0 is
            // configuration bit 1. Bank 2 with configuration 1 reads as $18.
            return (BYTE)(0x10 | (current_bank << 2) | (((current_cfg & 1) ^ 1) << 1) | ((current_cfg >> 1) & 1));
        case 0x5f:
            io_source = IO_SOURCE_IDE64;
            return (kill_port & 2) ? clock_read() : 1;
        default:
            break;
    }
    return vicii_read_phi1();
}

void ide64_io1_store(WORD addr, BYTE value)
{
    unsigned int low = addr & 0xff;
    if ((kill_port & 1) && low >= 0x5f) {
        return;
    }
    // For $DE21-$DE27 the store is just a trigger: the register takes this latch byte and ignores
    // the value written.
    BYTE latch = (BYTE)out_d030;
    switch (low) {
        case 0x30: out_d030 = (WORD)((out_d030 & 0xff00) | value); break;
        case 0x31: out_d030 = (WORD)((out_d030 & 0x00ff) | value << 8); break;
        case 0x20: data_write(); break;
        case 0x21: ide_features = latch; break;
        case 0x22: ide_sector_count = latch; break;
        case 0x23: ide_sector = latch; break;
        case 0x24: ide_cylinder_low = latch; break;
        case 0x25: ide_cylinder_high = latch; break;
        case 0x26: ide_head = latch; break;
        case 0x27: command(latch); break;
        case 0x2e: {
            BYTE old = ide_control;
            ide_control = value;
            // The reset happens when bit 2 falls; setting it alone does nothing.
            if ((old & 4) && !(value & 4)) {
                task_file_reset();
            }
            break;
        }
        case 0x32: case 0x33: case 0x34: case 0x35:
            current_bank = (int)(low - 0x32);
            apply_mapping();
            break;
        // The address alone selects the configuration, equal to its two low bits with bit 0
        // inverted.
        case 0xfc: current_cfg = 1; apply_mapping(); break;
        case 0xfd: current_cfg = 0; apply_mapping(); break;
        case 0xfe: current_cfg = 3; apply_mapping(); break;
        case 0xff: current_cfg = 2; apply_mapping(); break;
        case 0xfb:
            // Connecting the clock starts a new transfer at the first command bit; writing the bit
            // again while it is set doesn't disturb one in progress.
            if (!(kill_port & 2) && (value & 2)) {
                clock_tick = 0;
            }
            kill_port = value;
            // The configuration must change now, since later stores to the mode addresses are
            // ignored while bit 0 is set.
            if (value & 1) {
                current_cfg = 2;
                apply_mapping();
            }
            break;
        case 0x5f:
            if (kill_port & 2) {
                clock_write(value);
            } else {
                apply_mapping();
            }
            break;
        default:
            break;
    }
}

BYTE ide64_get_killport(void)
{
    return kill_port;
}

void ide64_set_time_source(time_t (*source)(void))
{
    time_source = source;
}

// One sequence of calls saves and restores, so its order is the format. When saving, the function
// ends after the file position, and the range checks apply to loading only.
int ide64_snapshot(snapshot_io &io)
{
    /* The bank, configuration, buffer position and command steer the
       mapping and index the buffer: read into locals, taken once in
       range. */
    int bank = current_bank, cfg = current_cfg, bufp = ide_bufp, cmd = ide_cmd;
    int tick = clock_tick, burst = clock_burst;
    io.integer(bank);
    io.integer(cfg);
    io.byte(kill_port);
    io.byte(ide_error);
    io.byte(ide_features);
    io.byte(ide_sector_count);
    io.byte(ide_sector);
    io.byte(ide_cylinder_low);
    io.byte(ide_cylinder_high);
    io.byte(ide_head);
    io.byte(ide_status);
    io.byte(ide_control);
    io.word(out_d030);
    io.word(in_d030);
    io.integer(bufp);
    io.integer(cmd);
    io.byte(ide_remaining);
    io.bytes(ide_buffer, sizeof ide_buffer);
    io.bytes(ide_identify, sizeof ide_identify);
    io.byte(clock_data);
    io.integer(tick);
    io.byte(clock_address);
    io.integer(burst);
    io.bytes(clock_regs, sizeof clock_regs);
    io.bytes((BYTE *)ide64_DS1302, 64);
    /* A multi-sector transfer goes on where the last sector ended. */
    uint64_t position = 0;
    io.file_position(ide_disk, position);
    if (!io.reading()) {
        return 0;
    }
    // The terminator is not part of the saved 64 characters.
    ide64_DS1302[64] = '\0';
    // Bank 3 is the last that fits the 64 KB ROM, 17 is where the bit count stops, and $3F covers
    // the register number together with the burst bit.
    if (!io.ok() || bank < 0 || bank > 3 || cfg < 0 || cfg > 3 || bufp < 0 || bufp > 510
        || (cmd != COMMAND_NONE && cmd != 0x20 && cmd != 0x30 && cmd != 0xec) || tick < 0 || tick > 17
        || burst < 0 || burst > 0x3f) {
        return -1;
    }
    current_bank = bank;
    current_cfg = cfg;
    ide_bufp = bufp;
    ide_cmd = cmd;
    clock_tick = tick;
    clock_burst = burst;
    if (ide_disk != nullptr) {
        fseeko(ide_disk, (off_t)position, SEEK_SET);
    }
    return 0;
}
