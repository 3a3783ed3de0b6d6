/*
 * mmc64.cc - the MMC64.
 *
 * The card is a raw image; the SPI side understands reset ($40), init
 * ($41), stop ($4C), block length ($50), read one block ($51) and write
 * one block ($58).  Block positions are 64-bit and a block that does not
 * lie wholly inside the image is refused, so the computer never grows the
 * host file.  A changed BIOS is saved, with MMC64_bios_write, through a
 * file renamed over the old one; a failed save keeps the change pending.
 */
#include "c64/cart/mmc64.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <sys/types.h>

#include "arch/unix/gp2x/ui.h"
#include "c64/c64mem.h"
#include "c64/cart/c64cartmem.h"
#include "c64/cart/cartsnapshot.h"
#include "c64/cart/c64cartsystem.h"
#include "c64/cart/crt.h"
#include "c64/cart/plus60k.h"
#include "cmdline.h"
#include "ioutil.h"
#include "lib.h"
#include "log.h"
#include "machine.h"
#include "mem.h"
#include "resources.h"
#include "util.h"

// Emulates a cartridge with a BIOS at ROML and a memory card behind a byte-wide serial port, the
// card being a host file. Stores to $DF10 collect a command; execute_command turns it into a card
// state, and later reads and stores of that register are answered by this state. $DF11 to $DF13
// hold control bits, status bits and the unlock sequences. Enabling needs a loadable BIOS and a
// free export claim, and is put off until mmc64_init when asked for before the machine exists. A
// snapshot is staged and checked before it replaces the live state.
int mmc64_enabled;

namespace {

const int IO_SOURCE_MMC64 = 23;

log_t mmc64_log = LOG_DISCARD;

// Room for an 8 KB BIOS with two leading bytes; mmc64_bios_offset is 0 or 2 and tells where the
// ROM contents start.
BYTE mmc64_bios[0x2002];
int mmc64_bios_offset;
int mmc64_bios_changed;

FILE *mmc64_image_file;
int mmc64_image_file_readonly;
unsigned int mmc64_block_size = 512;
// Counts the bytes taken for the current block write; it is not the position in the file, which
// the stream itself keeps.
unsigned int mmc64_image_pointer;
// Number of the current read within a block answer, counted from 1 by block_read; 0 after a read
// command.
unsigned int mmc64_read_firstbyte;
// Step of a block write: 0 waits for the start byte, 1 takes data, 2 and 3 swallow two trailing
// bytes, 4 is finished.
int mmc64_write_sequence;
// 0 idle, 1 reset, 2 init, 3 reading, 4 read refused, 5 writing, 6 write refused, 7 write
// finished.
int mmc64_card_state;
int mmc64_card_reset_count;
int mmc64_answered_state = -1; /* none since the last command */
BYTE mmc64_cmd_puffer[9];
// Bytes collected so far, 0 to 9; at 9 the buffer is full and the command is waiting to be run.
int mmc64_cmd_puffer_pointer;

/* Control bits, each as its bit value. */
BYTE mmc64_active;
// These hold 0 or the bit in place (0x40, 0x20 and so on), so a register read can just add them
// up. The one before, mmc64_active, is 0x80 when the MMC64 is switched off.
BYTE mmc64_spi_mode;
BYTE mmc64_extrom;
BYTE mmc64_flashmode;
BYTE mmc64_cport;
BYTE mmc64_speed;
BYTE mmc64_cardsel;
BYTE mmc64_biossel;

/* Status bits. */
BYTE mmc64_writeprotect;
BYTE mmc64_flashjumper;
// Reads inverted: 0x08 while no image is open, 0 once one is.
BYTE mmc64_cardpresent = 0x08;
BYTE mmc64_extexrom = 0x04;
BYTE mmc64_extgame = 0x02;
BYTE mmc64_spistatus;

// An enable asked for before the machine existed; mmc64_init carries it out.
bool enable_pending;

// Set by the unlock pair and used up by the next control store.
int mmc64_bit7_unlocked;
BYTE mmc64_unlocking[2];
// The one address the clock port answers at, $DE02 or $DF22, chosen by control bit 3.
WORD mmc64_hw_clockport = 0xde02;
int mmc64_clockport_enabled = 1;

/* Settings. */
char *mmc64_bios_filename;
char *mmc64_image_filename;
int mmc64_readonly;
int mmc64_flashjumper_setting;
int mmc64_revision;
int mmc64_bios_write;

c64export_resource_t claim = { "MMC64", 1, 0 };

log_t log_of(void)
{
    // The log is opened at its first use, so callers need no set-up order.
    if (mmc64_log == LOG_DISCARD) {
        mmc64_log = log_open("MMC64");
    }
    return mmc64_log;
}

void exrom(int active)
{
    export_lines.exrom = active ? 1 : 0;
    // Before the cartridge tables exist only the line is recorded, as there is no mapping to
    // recompute yet.
    if (cart_tables_ready) {
        mem_pla_config_changed();
    }
}

void close_image(void)
{
    if (mmc64_image_file != nullptr) {
        std::fclose(mmc64_image_file);
        mmc64_image_file = nullptr;
    }
}

void open_image(void)
{
    close_image();
    mmc64_image_file_readonly = 0;
    mmc64_cardpresent = 0x08;
    if (mmc64_image_filename == nullptr || *mmc64_image_filename == '\0') {
        return;
    }
    // Read and write access is tried first. A file that opens only for reading also forces the
    // read-only setting on, and set_readonly then refuses to turn it off.
    mmc64_image_file = std::fopen(mmc64_image_filename, "r+b");
    if (mmc64_image_file == nullptr) {
        mmc64_image_file = std::fopen(mmc64_image_filename, "rb");
        if (mmc64_image_file == nullptr) {
            return;
        }
        mmc64_image_file_readonly = 1;
        mmc64_readonly = 1;
    }
    mmc64_cardpresent = 0;
    mmc64_writeprotect = mmc64_readonly ? 0x10 : 0;
}

int load_bios(void)
{
    if (mmc64_bios_filename == nullptr || *mmc64_bios_filename == '\0') {
        return -1;
    }
    FILE *f = std::fopen(mmc64_bios_filename, "rb");
    if (f == nullptr) {
        return -1;
    }
    /* A file that does not fit leaves the BIOS in place as it was. */
    BYTE bios[sizeof(mmc64_bios)];
    size_t got = std::fread(bios, 1, sizeof(bios), f);
    // Reading one byte more tells a file of exactly 0x2002 bytes from a longer one, which the read
    // above would cut off silently.
    int extra = std::fgetc(f);
    std::fclose(f);
    if (extra != EOF || (got != 0x2000 && got != 0x2002)) {
        return -1;
    }
    std::memcpy(mmc64_bios, bios, got);
    // A file of 8194 bytes keeps its first two bytes in the buffer, and the offset skips them when
    // the ROM is read.
    mmc64_bios_offset = got == 0x2002 ? 2 : 0;
    mmc64_bios_changed = 0;
    return 0;
}

void save_bios(void)
{
    if (!mmc64_bios_changed || !mmc64_bios_write) {
        return;
    }
    // The two leading bytes, if there were any, are written back as well: 2 + 0x2000 = 8194 bytes,
    // so the file loads again the same way.
    if (cart_file_replace(mmc64_bios_filename, mmc64_bios, (size_t)mmc64_bios_offset + 0x2000) == 0) {
        mmc64_bios_changed = 0;
    } else {
        log_error(log_of(), "Cannot write the changed BIOS to `%s'.", mmc64_bios_filename ? mmc64_bios_filename : "");
    }
}

void control_reset(void)
{
    // Only control bits and the clock port address that depends on them; the status bits are left
    // to the callers.
    mmc64_active = mmc64_spi_mode = mmc64_extrom = mmc64_flashmode = 0;
    mmc64_cport = mmc64_speed = mmc64_cardsel = mmc64_biossel = 0;
    mmc64_hw_clockport = 0xde02;
}

// Serves the machine reset, the enable and the card's own reset command, so that command also
// clears the control bits and sets the block size back to 512.
void register_reset(void)
{
    mmc64_extexrom = 0x04;
    mmc64_extgame = 0x02;
    mmc64_image_pointer = 0;
    mmc64_block_size = 512;
    control_reset();
    mmc64_spistatus = 0;
    mmc64_clockport_enabled = 1;
    mmc64_card_reset_count = 0;
    mmc64_cmd_puffer_pointer = 0;
    // While enable() is still at work this is 0, and the EXROM line stays alone until the claim
    // has succeeded.
    if (mmc64_enabled) {
        exrom(1);
    }
}

int enable(void)
{
    // The claim is queried before the BIOS is loaded, so a conflict is found without replacing the
    // BIOS in memory.
    if (c64export_query(&claim) < 0 || load_bios() < 0) {
        return -1;
    }
    open_image();
    register_reset();
    // The claim can still fail here; the image opened above is then closed, and mmc64_enabled
    // stays 0.
    if (c64export_add(&claim) < 0) {
        close_image();
        return -1;
    }
    mmc64_enabled = 1;
    exrom(1);
    if (cart_machine_ready) {
        machine_trigger_reset(MACHINE_RESET_MODE_HARD);
    }
    return 0;
}

void disable(void)
{
    close_image();
    // Runs while the changed BIOS is still in memory; without a change or without the write
    // setting it does nothing.
    save_bios();
    mmc64_enabled = 0;
    if (cart_machine_ready) {
        machine_trigger_reset(MACHINE_RESET_MODE_HARD);
    }
    c64export_remove(&claim);
    exrom(0);
}

/* Positions the card at a block that lies wholly inside the image. */
bool seek_block(unsigned long long address)
{
    // The size is taken anew for each command, so a file that changed on the host is judged by its
    // present length.
    if (fseeko(mmc64_image_file, 0, SEEK_END) != 0) {
        return false;
    }
    off_t size = ftello(mmc64_image_file);
    // Both terms come from 32-bit values and are added in 64 bits, so the sum cannot wrap. With an
    // image of 1048576 bytes and 512-byte blocks, address 1048064 just fits and 1048065 is
    // refused.
    if (size < 0 || address + mmc64_block_size > (unsigned long long)size) {
        return false;
    }
    // The seek also lets a stream opened for update change between reading and writing, which C
    // allows only after a positioning call.
    return fseeko(mmc64_image_file, (off_t)address, SEEK_SET) == 0;
}

void execute_command(void)
{
    const BYTE *b = mmc64_cmd_puffer;
    log_message(log_of(), "Executing CMD %02x %02x %02x %02x %02x %02x %02x %02x %02x", b[0], b[1], b[2], b[3],
                b[4], b[5], b[6], b[7], b[8]);
    // Bytes 2 to 5 form the argument, highest first: 00 00 02 00 gives 512, which is a byte
    // address for block commands and a length for 0x50.
    unsigned long long arg = (unsigned long long)b[2] << 24 | (unsigned long long)b[3] << 16
                             | (unsigned long long)b[4] << 8 | b[5];
    switch (b[1]) {
        case 0x40:
            log_message(log_of(), "CMD Reset received");
            // Clears the answer counter too, so the reset answers start at their first entry.
            register_reset();
            mmc64_card_state = 1;
            break;
        case 0x41:
            log_message(log_of(), "CMD Init received");
            mmc64_card_state = 2;
            break;
        case 0x4c:
            log_message(log_of(), "CMD Stop received");
            mmc64_card_state = 0;
            break;
        case 0x50:
            log_message(log_of(), "CMD Set Block Size received");
            // Taken as given; seek_block checks the length against the image when a block is asked
            // for.
            mmc64_block_size = (unsigned int)arg;
            mmc64_card_state = 0;
            break;
        case 0x51:
            log_message(log_of(), "CMD Block Read received");
            mmc64_read_firstbyte = 0;
            if (mmc64_image_file == nullptr) {
                mmc64_card_state = 4;
                break;
            }
            log_message(log_of(), "Address: %08x", (unsigned int)arg);
            // A refused read still gets a state of its own, in which block_read goes through the
            // same sequence with zeros as data.
            mmc64_card_state = seek_block(arg) ? 3 : 4;
            break;
        case 0x58:
            log_message(log_of(), "CMD Block Write received");
            mmc64_write_sequence = 0;
            // Size 0 is refused because spi_store writes a byte before it compares the count, so
            // one byte would reach the file.
            if (mmc64_image_file == nullptr || mmc64_block_size == 0) {
                mmc64_card_state = 6;
                break;
            }
            log_message(log_of(), "Address: %08x", (unsigned int)arg);
            mmc64_card_state = 5;
            // The write protection is looked at once per command, here, and not for each byte.
            if (!seek_block(arg) || mmc64_writeprotect) {
                mmc64_card_state = 6;
            }
            break;
        case 0xff:
            log_message(log_of(), "Hard reset received");
            mmc64_card_state = 0;
            break;
        default:
            break;
    }
    // A new command may log its first answer again, even when the card state is the same as
    // before.
    mmc64_answered_state = -1;
    mmc64_cmd_puffer_pointer = 0;
}

void spi_store(BYTE value)
{
    // During a block write each stored byte belongs to the block, even 0xff; command bytes are
    // collected again only after the state has moved on to 7.
    if (mmc64_card_state == 5 || mmc64_card_state == 6) {
        switch (mmc64_write_sequence) {
            case 0:
                // Bytes before the start byte 0xfe are skipped.
                if (value == 0xfe) {
                    mmc64_write_sequence = 1;
                    mmc64_image_pointer = 0;
                }
                break;
            case 1:
                // A failed host write drops to the refused state, which goes on counting bytes
                // without storing them, so the program on the computer still gets to the end of
                // its block.
                if (mmc64_card_state == 5 && std::fputc(value, mmc64_image_file) == EOF) {
                    mmc64_card_state = 6;
                }
                if (++mmc64_image_pointer >= mmc64_block_size) {
                    mmc64_write_sequence = 2;
                    if (mmc64_card_state == 5) {
                        // The finished block is passed on to the host right away instead of
                        // waiting in the stream's buffer.
                        std::fflush(mmc64_image_file);
                    }
                }
                break;
            case 2:
                mmc64_write_sequence = 3;
                break;
            case 3:
                // The next SPI read sees this state, answers 0xff once and returns the card to
                // idle.
                mmc64_card_state = 7;
                mmc64_write_sequence = 4;
                break;
            default:
                break;
        }
        return;
    }
    // A command starts with one 0xff, kept as byte 0.
    if (mmc64_cmd_puffer_pointer == 0) {
        if (value == 0xff) {
            mmc64_cmd_puffer[0] = 0xff;
            mmc64_cmd_puffer_pointer = 1;
        }
        return;
    }
    // A second 0xff in a row drops the start again, so in a run of 0xff bytes the pointer goes 1,
    // 0, 1, 0 until a command byte follows.
    if (mmc64_cmd_puffer_pointer == 1 && value == 0xff) {
        mmc64_cmd_puffer_pointer = 0;
        return;
    }
    if (mmc64_cmd_puffer_pointer < 9) {
        mmc64_cmd_puffer[mmc64_cmd_puffer_pointer++] = value;
        // The block size command runs as soon as its ninth byte is in. Other commands wait for one
        // more store, whose value is not looked at and only sets them off.
        if (mmc64_cmd_puffer_pointer == 9 && mmc64_cmd_puffer[1] == 0x50) {
            execute_command();
        }
        return;
    }
    execute_command();
}

BYTE image_byte(void)
{
    // A refused read must not move the file position, so zeros are made up here.
    if (mmc64_card_state == 4 || mmc64_image_file == nullptr) {
        return 0;
    }
    int c = std::fgetc(mmc64_image_file);
    return c == EOF ? 0 : (BYTE)c;
}

BYTE block_read(void)
{
    unsigned int n = mmc64_block_size;
    if (mmc64_spi_mode) {
        // The count stops at n + 5, so further reads keep giving the last answer. With 512-byte
        // blocks, reads 1 and 2 give 0xfe, 3 to 514 the data, 515 gives 0, 516 gives 1, and 517
        // onwards 0.
        if (mmc64_read_firstbyte < n + 5) {
            mmc64_read_firstbyte++;
        }
        unsigned int c = mmc64_read_firstbyte;
        if (c <= 2) {
            return 0xfe;
        }
        if (c <= n + 2) {
            return image_byte();
        }
        return c == n + 4 ? 1 : 0;
    }
    if (mmc64_read_firstbyte < n + 2) {
        mmc64_read_firstbyte++;
    }
    unsigned int c = mmc64_read_firstbyte;
    if (c == 1) {
        return 0xfe;
    }
    if (c <= n) {
        return image_byte();
    }
    return c == n + 1 ? 0 : 1;
}

/* The first answer in a card state is logged; a BIOS polling the card
   in that state reads on without a line per read. */
bool first_answer(void)
{
    // Returning to the same state through a new command counts as new, because execute_command
    // sets the remembered state to -1.
    if (mmc64_answered_state == mmc64_card_state) {
        return false;
    }
    mmc64_answered_state = mmc64_card_state;
    return true;
}

BYTE spi_read(void)
{
    static const BYTE reset_answer[6] = { 0, 1, 1, 0, 1, 1 };
    switch (mmc64_card_state) {
        case 1: {
            int n = mmc64_card_reset_count;
            if (first_answer()) {
                log_message(log_of(), "Card Reset Response!");
                log_message(log_of(), "Reset %d", n);
            }
            // The index cycles through 0 to 5, so a program that keeps polling sees the six
            // answers again and again.
            mmc64_card_reset_count = (n + 1) % 6;
            return reset_answer[n];
        }
        case 2:
            if (first_answer()) {
                log_message(log_of(), "SPI Card Init Response!");
            }
            return 0;
        case 3:
        case 4:
            return block_read();
        case 7:
            // The end of a write is reported once; the read after it finds the idle card and gets
            // 0.
            mmc64_card_state = 0;
            return 0xff;
        default:
            return 0;
    }
}

void control_store(BYTE value)
{
    // Bit 7 counts only when the store comes after the unlock pair 0x55, 0xaa.
    if (mmc64_bit7_unlocked && (value & 0x80)) {
        log_message(log_of(), "disabling MMC64");
        mmc64_active = 0x80;
        export_lines.exrom = 0;
    }
    // Any control store uses up the unlock, whether or not bit 7 was set in it.
    mmc64_bit7_unlocked = 0;
    mmc64_spi_mode = value & 0x40;
    mmc64_extrom = value & 0x20;
    // Without the jumper the flash bit keeps its old value, and mmc64_roml_store tests the jumper
    // as well.
    if (mmc64_flashjumper) {
        mmc64_flashmode = value & 0x10;
    }
    mmc64_cport = value & 0x08;
    mmc64_hw_clockport = mmc64_cport ? 0xdf22 : 0xde02;
    mmc64_speed = value & 0x04;
    mmc64_cardsel = value & 0x02;
    mmc64_biossel = value & 0x01;
    exrom(!(value & 1));
}

BYTE io2_read(WORD addr)
{
    io_source = IO_SOURCE_MMC64;
    switch (addr & 0xff) {
        case 0x10:
            return spi_read();
        case 0x11:
            // Each term is 0 or its own bit, so the sum works like an OR: SPI mode and card select
            // alone give 0x40 + 0x02 = 0x42.
            return (BYTE)(mmc64_active + mmc64_spi_mode + mmc64_extrom + mmc64_flashmode + mmc64_cport + mmc64_speed
                          + mmc64_cardsel + mmc64_biossel);
        case 0x12:
            // After a reset with a writable image and no flash jumper this is 0x04 + 0x02 = 0x06;
            // without an image 0x08 is added, giving 0x0e.
            return (BYTE)(mmc64_writeprotect + mmc64_flashjumper + mmc64_cardpresent + mmc64_extexrom + mmc64_extgame
                          + mmc64_spistatus);
        default:
            // io2_enabled lets only $DF10 to $DF13 through, so this is $DF13: an identification
            // value, or the revision while the card select bit is set.
            if (!mmc64_cardsel) {
                return 0x64;
            }
            return mmc64_revision ? 2 : 1;
    }
}

void io2_store(WORD addr, BYTE value)
{
    switch (addr & 0xff) {
        case 0x10:
            // While the MMC64 is switched off, $DF10 and $DF11 ignore stores; $DF13 still listens,
            // since it is the way back on.
            if (!mmc64_active) {
                spi_store(value);
            }
            break;
        case 0x11:
            if (!mmc64_active) {
                control_store(value);
            }
            break;
        case 0x13:
            // The last two stored values are kept, so a pair is recognised wherever it falls in a
            // run of stores: 0x00, 0x55, 0xaa unlocks on the third.
            mmc64_unlocking[0] = mmc64_unlocking[1];
            mmc64_unlocking[1] = value;
            if (mmc64_unlocking[0] == 0x55 && mmc64_unlocking[1] == 0xaa) {
                log_message(log_of(), "bit 7 unlocked");
                mmc64_bit7_unlocked = 1;
            }
            if (mmc64_unlocking[0] == 0x0a && mmc64_unlocking[1] == 0x1c) {
                mmc64_active = 0;
                exrom(1);
            }
            break;
        default:
            break;
    }
}

int io2_enabled(WORD addr)
{
    return mmc64_enabled && addr >= 0xdf10 && addr <= 0xdf13;
}

int clockport_enabled(WORD addr)
{
    // Both clock port devices share this test. As mmc64_hw_clockport holds a single address, at
    // most one of them answers at a time.
    return mmc64_enabled && addr == mmc64_hw_clockport;
}

void clockport_store(WORD addr, BYTE value)
{
    (void)addr;
    mmc64_clockport_enable_store(value);
}

/* ------------------------------------------------------------------------ */
/* Settings and options. */

int set_enabled(int val, void *param)
{
    (void)param;
    /* Options come before the machine exists and -mmc64bios may follow
       -mmc64: mmc64_init enables it then. */
    if (!cart_machine_ready) {
        enable_pending = val != 0;
        return 0;
    }
    // Setting the current value again does nothing, so it causes no reset and no reload.
    if (val && !mmc64_enabled) {
        return enable();
    }
    if (!val && mmc64_enabled) {
        disable();
    }
    return 0;
}

int set_bios_filename(const char *val, void *param)
{
    (void)param;
    // The same name again would otherwise reload the BIOS and reset the machine.
    if (mmc64_bios_filename != nullptr && val != nullptr && std::strcmp(mmc64_bios_filename, val) == 0) {
        return 0;
    }
    /* Refused: the old name and its BIOS stay. */
    if (util_string_set_taken(&mmc64_bios_filename, val, [] { return mmc64_enabled ? load_bios() : 0; }) < 0) {
        return -1;
    }
    if (mmc64_enabled && cart_machine_ready) {
        machine_trigger_reset(MACHINE_RESET_MODE_HARD);
    }
    return 0;
}

int set_image_filename(const char *val, void *param)
{
    (void)param;
    // A non-zero result skips the reopening, so a transfer under way in the current image is not
    // disturbed.
    if (util_string_set(&mmc64_image_filename, val) != 0) {
        return 0;
    }
    if (mmc64_enabled) {
        open_image();
    }
    return 0;
}

int set_readonly(int val, void *param)
{
    (void)param;
    // An image that the host lets us only read cannot be made writable by the setting.
    if (!val && mmc64_image_file_readonly) {
        mmc64_readonly = 1;
        return -1;
    }
    mmc64_readonly = val ? 1 : 0;
    mmc64_writeprotect = mmc64_readonly ? 0x10 : 0;
    return 0;
}

int set_flashjumper(int val, void *param)
{
    (void)param;
    // Kept twice: as 0 or 1 for the setting, and as the status register's bit 0x20.
    mmc64_flashjumper_setting = val ? 1 : 0;
    mmc64_flashjumper = val ? 0x20 : 0;
    return 0;
}

int set_revision(int val, void *param)
{
    (void)param;
    mmc64_revision = val;
    return 0;
}

int set_bios_write(int val, void *param)
{
    (void)param;
    mmc64_bios_write = val ? 1 : 0;
    return 0;
}

const resource_string_t resources_string[] = {
    { "MMC64BIOSfilename", "", RES_EVENT_NO, nullptr, &mmc64_bios_filename, set_bios_filename, nullptr },
    { "MMC64imagefilename", "", RES_EVENT_NO, nullptr, &mmc64_image_filename, set_image_filename, nullptr },
    RESOURCE_STRING_LIST_END
};

const resource_int_t resources_int[] = {
    { "MMC64", 0, RES_EVENT_STRICT, (resource_value_t)0, &mmc64_enabled, set_enabled, nullptr },
    { "MMC64_RO", 0, RES_EVENT_NO, nullptr, &mmc64_readonly, set_readonly, nullptr },
    { "MMC64_flashjumper", 0, RES_EVENT_NO, nullptr, &mmc64_flashjumper_setting, set_flashjumper, nullptr },
    { "MMC64_revision", 0, RES_EVENT_NO, nullptr, &mmc64_revision, set_revision, nullptr },
    { "MMC64_bios_write", 0, RES_EVENT_NO, nullptr, &mmc64_bios_write, set_bios_write, nullptr },
    RESOURCE_INT_LIST_END
};

const cmdline_option_t cmdline_options[] = {
    { "-mmc64", SET_RESOURCE, 0, nullptr, nullptr, "MMC64", (resource_value_t)1, 0, 0, 65537, 65537, nullptr,
      "Enable the MMC64 expansion" },
    { "+mmc64", SET_RESOURCE, 0, nullptr, nullptr, "MMC64", (resource_value_t)0, 0, 0, 65537, 65537, nullptr,
      "Disable the MMC64 expansion" },
    { "-mmc64bios", SET_RESOURCE, 1, nullptr, nullptr, "MMC64BIOSfilename", nullptr, 0, 0, 65537, 65537, "<name>",
      "Specify name of MMC64 BIOS image" },
    { "-mmc64image", SET_RESOURCE, 1, nullptr, nullptr, "MMC64imagefilename", nullptr, 0, 0, 65537, 65537, "<name>",
      "Specify name of MMC64 image" },
    { "-mmc64readonly", SET_RESOURCE, 0, nullptr, nullptr, "MMC64_RO", (resource_value_t)1, 0, 0, 65537, 65537,
      nullptr, "Set the MMC64 card to read-only" },
    { "-mmc64readwrite", SET_RESOURCE, 0, nullptr, nullptr, "MMC64_RO", (resource_value_t)0, 0, 0, 65537, 65537,
      nullptr, "Set the MMC64 card to read/write" },
    { "-mmc64bioswrite", SET_RESOURCE, 0, nullptr, nullptr, "MMC64_bios_write", (resource_value_t)1, 0, 0, 65537,
      65537, nullptr, "Save the MMC64 bios when changed" },
    CMDLINE_LIST_END
};

} // namespace

const c64io_device_t mmc64_io2_device = { io2_enabled, io2_read, io2_store };
// The clock port takes stores only; it has no read handler.
const c64io_device_t mmc64_clockport_io1_device = { clockport_enabled, nullptr, clockport_store };
const c64io_device_t mmc64_clockport_io2_device = { clockport_enabled, nullptr, clockport_store };

int mmc64_resources_init(void)
{
    if (resources_register_string(resources_string) < 0) {
        return -1;
    }
    return resources_register_int(resources_int);
}

void mmc64_resources_shutdown(void)
{
    lib_free(mmc64_bios_filename);
    mmc64_bios_filename = nullptr;
    lib_free(mmc64_image_filename);
    mmc64_image_filename = nullptr;
}

int mmc64_cmdline_options_init(void)
{
    return cmdline_register_options(cmdline_options);
}

void mmc64_init(void)
{
    if (enable_pending) {
        // Cleared first, so a failed enable is reported once and not tried again.
        enable_pending = false;
        if (enable() < 0) {
            log_error(log_of(), "Cannot enable the MMC64: BIOS `%s' missing or not 8192 bytes, or ROML in use.",
                      mmc64_bios_filename ? mmc64_bios_filename : "");
        }
    }
}

void mmc64_reset(void)
{
    register_reset();
}

void mmc64_init_card_config(void)
{
    // Unlike mmc64_reset this leaves the card side alone: block size, command buffer and answer
    // counter keep their values.
    mmc64_extexrom = 0x04;
    mmc64_spistatus = 0;
    control_reset();
    if (mmc64_enabled) {
        exrom(1);
    }
}

void mmc64_shutdown(void)
{
    // When the MMC64 is off, disable() has already closed the image and saved the BIOS.
    if (mmc64_enabled) {
        close_image();
        save_bios();
    }
}

BYTE mmc64_roml_read(WORD addr)
{
    if (!mmc64_active && !mmc64_biossel) {
        // The mask reduces the address to the 8 KB ROM: $8000 reads the byte at the offset itself,
        // $9FFF the one 0x1fff further on.
        return mmc64_bios[mmc64_bios_offset + (addr & 0x1fff)];
    }
    return ram_expansion_read(addr);
}

void mmc64_roml_store(WORD addr, BYTE value)
{
    if (!mmc64_active && !mmc64_biossel && mmc64_flashjumper && mmc64_flashmode) {
        BYTE *cell = &mmc64_bios[mmc64_bios_offset + (addr & 0x1fff)];
        // Only a byte that differs marks the BIOS as changed, so flashing the same contents again
        // causes no save.
        if (*cell != value) {
            *cell = value;
            mmc64_bios_changed = 1;
            return;
        }
    }
    mem_store_without_romlh(addr, value);
}

void mmc64_clockport_enable_store(BYTE value)
{
    mmc64_clockport_enabled = value & 1;
}

namespace {

std::string absolute(const char *name)
{
    std::string s = name != nullptr ? name : "";
    // A relative name gets the current directory in front: "bios.bin" in "/c64" becomes
    // "/c64/bios.bin". An empty name stays empty, and so means no file in a snapshot too.
    if (!s.empty() && s[0] != '/') {
        char *cwd = ioutil_current_dir();
        if (cwd != nullptr) {
            s = std::string(cwd) + "/" + s;
            lib_free(cwd);
        }
    }
    return s;
}

bool same_name(const std::string &a, const char *b)
{
    return a == absolute(b);
}

/* The snapshot's files must still be there. */
int take_file(const char *setting, const std::string &name, const char *now)
{
    if (same_name(name, now)) {
        return 0;
    }
    // An empty name needs no file and passes on to the setting, which clears it.
    if (!name.empty() && !util_file_exists(name.c_str())) {
        log_error(LOG_PLAIN, "MMC64 image `%s' of the snapshot not found.", name.c_str());
        ui_error("MMC64 image `%s' of the snapshot not found.", name.c_str());
        return -1;
    }
    // Going through the setting runs its setter, so an enabled MMC64 loads or opens the new file
    // at once.
    return resources_set_string(setting, name.c_str());
}

} // namespace

namespace {

/* The module's registers and card state, staged: a read module is
   checked whole before the MMC64 takes any of it. */
struct snap_state {
    // Has the live buffer's size, so copying between the two stays in step if that size changes.
    BYTE bios[sizeof mmc64_bios];
    int bios_offset, bios_changed;
    unsigned int block_size, image_pointer, read_firstbyte;
    int write_sequence, card_state, card_reset_count;
    BYTE cmd_puffer[sizeof mmc64_cmd_puffer];
    int cmd_puffer_pointer;
    BYTE active, spi_mode, extrom, flashmode, cport, speed, cardsel, biossel;
    BYTE writeprotect, flashjumper, cardpresent, extexrom, extgame, spistatus;
    BYTE unlocking[2];
    int bit7_unlocked;
    WORD hw_clockport;
    int clockport_enabled;
};

// The order of these calls is the layout of the snapshot module, for saving as for reading. A new
// field has to be added here, in snap_state and in pair_fields.
void state_fields(snapshot_io &io, snap_state &st)
{
    io.bytes(st.bios, sizeof st.bios);
    io.integer(st.bios_offset);
    io.flag(st.bios_changed);
    io.integer(st.block_size);
    io.integer(st.image_pointer);
    io.integer(st.read_firstbyte);
    io.integer(st.write_sequence);
    io.integer(st.card_state);
    io.integer(st.card_reset_count);
    io.bytes(st.cmd_puffer, sizeof st.cmd_puffer);
    io.integer(st.cmd_puffer_pointer);
    for (BYTE *b : { &st.active, &st.spi_mode, &st.extrom, &st.flashmode, &st.cport, &st.speed, &st.cardsel,
                     &st.biossel, &st.writeprotect, &st.flashjumper, &st.cardpresent, &st.extexrom, &st.extgame,
                     &st.spistatus, &st.unlocking[0], &st.unlocking[1] }) {
        io.byte(*b);
    }
    io.flag(st.bit7_unlocked);
    io.word(st.hw_clockport);
    io.flag(st.clockport_enabled);
}

/* The BIOS is indexed with its offset, the reset answer and the command
   buffer with their counters. The write sequence ends at 4. */
bool state_valid(const snap_state &st)
{
    return (st.bios_offset == 0 || st.bios_offset == 2) && st.card_state >= 0 && st.card_state <= 7
           && st.card_reset_count >= 0 && st.card_reset_count <= 5 && st.cmd_puffer_pointer >= 0
           && st.cmd_puffer_pointer <= 9 && st.write_sequence >= 0 && st.write_sequence <= 4
           && (st.hw_clockport == 0xde02 || st.hw_clockport == 0xdf22);
}

/* Calls f(live, staged) for each field of the module. */
template <class F>
void pair_fields(snap_state &st, F f)
{
    // Both directions of copying go through this one list, so take_live and give_live cannot cover
    // different fields.
    f(mmc64_bios, st.bios);
    f(mmc64_bios_offset, st.bios_offset);
    f(mmc64_bios_changed, st.bios_changed);
    f(mmc64_block_size, st.block_size);
    f(mmc64_image_pointer, st.image_pointer);
    f(mmc64_read_firstbyte, st.read_firstbyte);
    f(mmc64_write_sequence, st.write_sequence);
    f(mmc64_card_state, st.card_state);
    f(mmc64_card_reset_count, st.card_reset_count);
    f(mmc64_cmd_puffer, st.cmd_puffer);
    f(mmc64_cmd_puffer_pointer, st.cmd_puffer_pointer);
    f(mmc64_active, st.active);
    f(mmc64_spi_mode, st.spi_mode);
    f(mmc64_extrom, st.extrom);
    f(mmc64_flashmode, st.flashmode);
    f(mmc64_cport, st.cport);
    f(mmc64_speed, st.speed);
    f(mmc64_cardsel, st.cardsel);
    f(mmc64_biossel, st.biossel);
    f(mmc64_writeprotect, st.writeprotect);
    f(mmc64_flashjumper, st.flashjumper);
    f(mmc64_cardpresent, st.cardpresent);
    f(mmc64_extexrom, st.extexrom);
    f(mmc64_extgame, st.extgame);
    f(mmc64_spistatus, st.spistatus);
    f(mmc64_unlocking, st.unlocking);
    f(mmc64_bit7_unlocked, st.bit7_unlocked);
    f(mmc64_hw_clockport, st.hw_clockport);
    f(mmc64_clockport_enabled, st.clockport_enabled);
}

template <class T>
void copy_field(const T &from, T &to)
{
    to = from;
}

// Arrays cannot be assigned, so the BIOS, the command buffer and the unlock bytes are picked up by
// this overload; N makes both sides equally long.
template <class T, std::size_t N>
void copy_field(const T (&from)[N], T (&to)[N])
{
    std::memcpy(to, from, sizeof to);
}

void take_live(snap_state &st)
{
    pair_fields(st, [](auto &live, auto &staged) { copy_field(live, staged); });
}

void give_live(snap_state &st)
{
    pair_fields(st, [](auto &live, auto &staged) { copy_field(staged, live); });
    // Log state is not part of the snapshot; the restored card may log its next answer.
    mmc64_answered_state = -1;
}

} // namespace

int mmc64_snapshot(snapshot_io &io, bool setup)
{
    std::string bios = absolute(mmc64_bios_filename);
    std::string image = absolute(mmc64_image_filename);
    io.text(bios);
    io.text(image);
    if (setup) {
        // The setup pass comes first and only brings the two file names into place, so the BIOS
        // and the image can be opened before the state is restored.
        if (!io.ok() || take_file("MMC64BIOSfilename", bios, mmc64_bios_filename) < 0
            || take_file("MMC64imagefilename", image, mmc64_image_filename) < 0) {
            return -1;
        }
        return 0;
    }
    // The state fits only these files. If the names no longer match, it is refused before a field
    // is touched.
    if (!same_name(bios, mmc64_bios_filename) || !same_name(image, mmc64_image_filename)) {
        return -1;
    }
    // On the heap, as the staged copy holds the whole BIOS of more than 8 KB.
    auto st = std::make_unique<snap_state>();
    // Filled from the live state first, which is what gets written when saving; when reading,
    // state_fields overwrites it.
    take_live(*st);
    state_fields(io, *st);
    /* A block transfer goes on where it stood in the card image (a block
       may end past 4 GiB). */
    uint64_t position = 0;
    io.file_position(mmc64_image_file, position);
    if (!io.reading()) {
        return 0;
    }
    // Nothing live has changed up to here, so a bad module leaves the running state as it was.
    if (!io.ok() || !state_valid(*st)) {
        return -1;
    }
    give_live(*st);
    if (mmc64_image_file != nullptr) {
        // The card state may be in the middle of a block, and the next byte is read or written at
        // the stream's position.
        fseeko(mmc64_image_file, (off_t)position, SEEK_SET);
    }
    return 0;
}
