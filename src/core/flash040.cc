/*
 * flash040.cc - AMD 29F040-type flash memory chip.
 */
#include "core/flash040.h"

#include <cstring>

#include "maincpu.h"
#include "snapshot.h"

// Emulates a flash chip as a state machine: stores move flash_state along the command sequences
// and change the array, and reads return data, identification or status according to that state.
// Commands start with 0xaa and 0x55 at two unlock addresses, which flash_types gives for each chip
// type. Programming and erasing change the array within the store itself, and the state they enter
// on success is left by the next read. Each read also saves its result in last_read, which
// flash040core_store replays for read-modify-write instructions.
#define FLASH040_DUMP_VER_MAJOR 0
#define FLASH040_DUMP_VER_MINOR 0

// The masks drop the upper address bits before the compare, so unlock addresses repeat through the
// chip: for type B, 0xa555 AND 0x7ff is 0x555 and matches.
const flash_types_t flash_types[2] = {
    /* FLASH040_TYPE_NORMAL */
    {0x01, 0xa4, 0x80000, 0x5555, 0x2aaa, 0x7fff, 0x7fff},
    /* FLASH040_TYPE_B */
    {0x01, 0xa4, 0x80000, 0x555, 0x2aa, 0x7ff, 0x7ff},
};

namespace {

constexpr unsigned int SECTOR_SIZE = 0x10000;

// Any type other than FLASH040_TYPE_B is handled as the normal one, so the index stays inside the
// table.
const flash_types_t &type_of(const flash040_context_t *f)
{
    return flash_types[f->flash_type == FLASH040_TYPE_B ? 1 : 0];
}

/* Offsets beyond the chip wrap around inside it. */
unsigned int chip_offset(const flash040_context_t *f, unsigned int addr)
{
    // Works because the size is a power of two: with 0x80000 bytes, address 0x80123 becomes
    // 0x00123.
    return addr & (type_of(f).size - 1);
}

bool flash_magic_1(const flash040_context_t *f, unsigned int addr)
{
    return (addr & type_of(f).magic_1_mask) == type_of(f).magic_1_addr;
}

bool flash_magic_2(const flash040_context_t *f, unsigned int addr)
{
    return (addr & type_of(f).magic_2_mask) == type_of(f).magic_2_addr;
}

// Programming can only clear bits, hence the AND. Writing 0x3c over 0xf0 leaves 0x30, which
// differs from the requested byte and so ends in the error state, with the cell changed all the
// same.
void program_byte(flash040_context_t *f, unsigned int addr, BYTE byte)
{
    BYTE *cell = &f->flash_data[chip_offset(f, addr)];
    BYTE result = static_cast<BYTE>(*cell & byte);
    *cell = result;
    // Kept for the status byte, whose top bit is the complement of the requested data.
    f->program_byte = byte;
    f->flash_dirty = 1;
    /* A 0 -> 1 bit change cannot be programmed. */
    f->flash_state = result == byte ? FLASH040_STATE_BYTE_PROGRAM_HAPPENING
                                    : FLASH040_STATE_BYTE_PROGRAM_ERROR;
}

} // namespace

void flash040core_init(flash040_context_t *flash040_context, flash040_type_t type, BYTE *data)
{
    flash040_context->flash_dirty = 0;
    flash040_context->flash_data = data;
    flash040_context->flash_type = type;
    flash040_context->flash_state = FLASH040_STATE_READ;
}

// Abandons a command in progress; contents and flash_dirty stay as they are.
void flash040core_reset(flash040_context_t *flash040_context)
{
    flash040_context->flash_state = FLASH040_STATE_READ;
}

void flash040core_shutdown(flash040_context_t *flash040_context)
{
    (void)flash040_context;
}

// Takes one bus write without read-modify-write handling. The current state alone decides whether
// the byte is a command, an unlock step or data.
void flash040core_store_internal(flash040_context_t *flash040_context, unsigned int addr,
                                 BYTE byte)
{
    flash040_context_t *f = flash040_context;

    switch (f->flash_state) {
        case FLASH040_STATE_READ:
            if (byte == 0xaa && flash_magic_1(f, addr)) {
                f->flash_state = FLASH040_STATE_MAGIC_1;
            }
            break;
        case FLASH040_STATE_MAGIC_1:
            // A wrong byte or address drops the whole sequence. The failing byte is not looked at
            // again, so even 0xaa here does not start a new one.
            f->flash_state = byte == 0x55 && flash_magic_2(f, addr) ? FLASH040_STATE_MAGIC_2
                                                                    : FLASH040_STATE_READ;
            break;
        case FLASH040_STATE_MAGIC_2:
            // Set first so that an unknown command, or one at the wrong address, falls back to
            // plain reading.
            f->flash_state = FLASH040_STATE_READ;
            if (flash_magic_1(f, addr)) {
                if (byte == 0x90) {
                    f->flash_state = FLASH040_STATE_AUTOSELECT;
                } else if (byte == 0xa0) {
                    f->flash_state = FLASH040_STATE_BYTE_PROGRAM;
                } else if (byte == 0x80) {
                    f->flash_state = FLASH040_STATE_ERASE_MAGIC_1;
                }
            }
            break;
        // Both states ignore every other byte, and reads do not end them either; only 0xf0 or a
        // reset does.
        case FLASH040_STATE_AUTOSELECT:
        case FLASH040_STATE_BYTE_PROGRAM_ERROR:
            if (byte == 0xf0) {
                f->flash_state = FLASH040_STATE_READ;
            }
            break;
        // Here address and byte are the target cell and its data, so no value is treated as a
        // command.
        case FLASH040_STATE_BYTE_PROGRAM:
            program_byte(f, addr, byte);
            break;
        case FLASH040_STATE_ERASE_MAGIC_1:
            f->flash_state = byte == 0xaa && flash_magic_1(f, addr) ? FLASH040_STATE_ERASE_MAGIC_2
                                                                    : FLASH040_STATE_READ;
            break;
        case FLASH040_STATE_ERASE_MAGIC_2:
            f->flash_state = byte == 0x55 && flash_magic_2(f, addr) ? FLASH040_STATE_ERASE_SELECT
                                                                    : FLASH040_STATE_READ;
            break;
        // Chip erase must be written to the unlock address. Sector erase uses the address to
        // choose the sector, so that can be any location.
        case FLASH040_STATE_ERASE_SELECT:
            if (byte == 0x10 && flash_magic_1(f, addr)) {
                std::memset(f->flash_data, 0xff, type_of(f).size);
                f->flash_dirty = 1;
                f->flash_state = FLASH040_STATE_CHIP_ERASE;
            } else if (byte == 0x30) {
                // Rounds down to the 64 KiB sector: address 0x2abcd erases 0x20000 to 0x2ffff.
                std::memset(f->flash_data + (chip_offset(f, addr) & ~(SECTOR_SIZE - 1)), 0xff,
                            SECTOR_SIZE);
                f->flash_dirty = 1;
                f->flash_state = FLASH040_STATE_SECTOR_ERASE;
            } else {
                f->flash_state = FLASH040_STATE_READ;
            }
            break;
        // The sector is already blank at this point; suspend and resume only switch between two
        // states.
        case FLASH040_STATE_SECTOR_ERASE:
            if (byte == 0xb0) {
                f->flash_state = FLASH040_STATE_SECTOR_ERASE_SUSPEND;
            }
            break;
        case FLASH040_STATE_SECTOR_ERASE_SUSPEND:
            if (byte == 0x30) {
                f->flash_state = FLASH040_STATE_SECTOR_ERASE;
            }
            break;
        // Writes are ignored until a read or a reset returns the chip to reading.
        case FLASH040_STATE_BYTE_PROGRAM_HAPPENING:
        case FLASH040_STATE_CHIP_ERASE:
            break;
    }
}

void flash040core_store(flash040_context_t *flash040_context, unsigned int addr, BYTE byte)
{
    // A read-modify-write instruction writes the old value back one cycle before the new one. Both
    // writes pass through the state machine, so the first can advance or break a command sequence.
    if (maincpu_rmw_flag) {
        maincpu_clk--;
        flash040core_store_internal(flash040_context, addr, flash040_context->last_read);
        maincpu_clk++;
    }
    flash040core_store_internal(flash040_context, addr, byte);
}

BYTE flash040core_read(flash040_context_t *flash040_context, unsigned int addr)
{
    flash040_context_t *f = flash040_context;
    BYTE value;

    switch (f->flash_state) {
        // Only the low eight address bits select the identification bytes; other offsets still
        // show the array.
        case FLASH040_STATE_AUTOSELECT:
            switch (addr & 0xff) {
                case 0:
                    value = type_of(f).manufacturer_ID;
                    break;
                case 1:
                    value = type_of(f).device_ID;
                    break;
                case 2:
                    value = 0x00; /* no sector protected */
                    break;
                default:
                    value = f->flash_data[chip_offset(f, addr)];
                    break;
            }
            break;
        case FLASH040_STATE_BYTE_PROGRAM_HAPPENING:
        case FLASH040_STATE_CHIP_ERASE:
        case FLASH040_STATE_SECTOR_ERASE:
        case FLASH040_STATE_SECTOR_ERASE_SUSPEND:
            // The work was finished in the store, so the first read already returns the final data
            // instead of a status.
            f->flash_state = FLASH040_STATE_READ;
            value = f->flash_data[chip_offset(f, addr)];
            break;
        case FLASH040_STATE_BYTE_PROGRAM_ERROR:
            /* error bit, toggle bit every two cycles, data polling complement */
            value = 0x20;
            // For a program byte of 0x3c the status alternates between 0xa0 and 0xe0, because its
            // top bit is 0.
            if (maincpu_clk & 2) {
                value |= 0x40;
            }
            if (!(f->program_byte & 0x80)) {
                value |= 0x80;
            }
            break;
        // Includes the states inside an unlock sequence, so reads between the command writes do
        // not disturb it.
        default:
            value = f->flash_data[chip_offset(f, addr)];
            break;
    }
    f->last_read = value;
    return value;
}

// Bypasses the state machine: it shows the array even in autoselect or error state and leaves
// flash_state and last_read alone.
BYTE flash040core_peek(flash040_context_t *flash040_context, unsigned int addr)
{
    return flash040_context->flash_data[chip_offset(flash040_context, addr)];
}

// Saves the command state, not the flash contents, the chip type or flash_dirty.
int flash040core_snapshot_write_module(snapshot_t *s, flash040_context_t *flash040_context,
                                       const char *name)
{
    snapshot_module_t *m = snapshot_module_create(s, name, FLASH040_DUMP_VER_MAJOR,
                                                  FLASH040_DUMP_VER_MINOR);
    if (m == nullptr) {
        return -1;
    }
    if (snapshot_module_write_byte(m, static_cast<BYTE>(flash040_context->flash_state)) < 0
        || snapshot_module_write_byte(m, flash040_context->program_byte) < 0
        || snapshot_module_write_byte(m, flash040_context->last_read) < 0) {
        snapshot_module_close(m);
        return -1;
    }
    return snapshot_module_close(m);
}

int flash040core_snapshot_read_module(snapshot_t *s, flash040_context_t *flash040_context,
                                      const char *name)
{
    BYTE vmajor = 0;
    BYTE vminor = 0;
    snapshot_module_t *m = snapshot_module_open(s, name, &vmajor, &vminor);
    if (m == nullptr) {
        return -1;
    }
    if (snapshot_module_check_major(vmajor, vminor, FLASH040_DUMP_VER_MAJOR, FLASH040_DUMP_VER_MINOR) < 0) {
        snapshot_module_close(m);
        return -1;
    }
    BYTE state = 0;
    BYTE program = 0;
    BYTE last = 0;
    // Everything is read and the state is range-checked before the context is touched, so a short
    // or bad module leaves the chip unchanged.
    if (snapshot_module_read_byte(m, &state) < 0 || snapshot_module_read_byte(m, &program) < 0
        || snapshot_module_read_byte(m, &last) < 0
        || state > FLASH040_STATE_SECTOR_ERASE_SUSPEND) {
        snapshot_module_close(m);
        return -1;
    }
    flash040_context->program_byte = program;
    flash040_context->last_read = last;
    flash040_context->flash_state = static_cast<flash040_state_t>(state);
    return snapshot_module_close(m);
}
