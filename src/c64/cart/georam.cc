/*
 * georam.cc - GeoRAM paged RAM expansion.
 */
#include "c64/cart/georam.h"

#include "c64/cart/ramimage.h"
#include "cmdline.h"
#include "resources.h"
#include "snapshot.h"

namespace {

// Maps one 256-byte page of a larger RAM into I/O 1, with the page and bank chosen by stores to
// the upper half of I/O 2. The RAM, its enabled flag and its file name live in unit, and the
// resource setters hand it the current size and georam_reset. Register values are reduced when
// they arrive, so the window functions index the RAM without a check of their own. Loading a
// snapshot goes through the same resources, so that the RAM has its right size before it is
// filled.
constexpr int IO_SOURCE_GEORAM = 3;

ramimage_unit unit("GEORAM", "GEORAM");
int georam_size_kb = 512;
// Page below 64 and bank below banks(). window_index relies on this, so a smaller size needs the
// bank brought back into range.
BYTE georam[2];  /* page, bank */

// The smallest size, 64 KB, gives four banks, so banks() is never zero where it serves as a
// divisor.
bool size_listed(int kb)
{
    switch (kb) {
        case 64: case 128: case 256: case 512: case 1024: case 2048: case 4096:
            return true;
        default:
            return false;
    }
}

int banks(void)
{
    return georam_size_kb / 16;
}

// Bank 2, page 3 and address $DE10 give 2 * 16384 + 3 * 256 + 16 = 33552.
size_t window_index(WORD addr)
{
    return (size_t)georam[1] * 16384 + (size_t)georam[0] * 256 + (addr & 0xff);
}

int set_enabled(int value, void *param)
{
    (void)param;
    return unit.set_enabled(value, georam_size_kb, georam_reset, nullptr);
}

int set_size(int value, void *param)
{
    (void)param;
    if (value == georam_size_kb) {
        return 0;
    }
    if (!size_listed(value)) {
        log_error(unit.log(), "Unknown GEORAM size %d.", value);
        return -1;
    }
    // The size is not assigned here: unit.change gets the old and new values and a setter to store
    // with.
    return unit.change(georam_size_kb, value, [](int kb) { georam_size_kb = kb; }, georam_size_kb, georam_reset);
}

int set_filename(const char *name, void *param)
{
    (void)param;
    return unit.set_filename(name, georam_size_kb, georam_reset);
}

const resource_string_t resources_string[] = {
    { "GEORAMfilename", "", RES_EVENT_NO, nullptr, &unit.filename, set_filename, nullptr },
    RESOURCE_STRING_LIST_END
};

const resource_int_t resources_int[] = {
    { "GEORAM", 0, RES_EVENT_STRICT, (resource_value_t)0, &unit.enabled, set_enabled, nullptr },
    { "GEORAMsize", 512, RES_EVENT_NO, nullptr, &georam_size_kb, set_size, nullptr },
    RESOURCE_INT_LIST_END
};

const cmdline_option_t cmdline_options[] = {
    { "-georam", SET_RESOURCE, 0, nullptr, nullptr, "GEORAM", (resource_value_t)1, 0, 0, 0, 0, nullptr,
      "Enable the GEORAM expansion unit" },
    { "+georam", SET_RESOURCE, 0, nullptr, nullptr, "GEORAM", (resource_value_t)0, 0, 0, 0, 0, nullptr,
      "Disable the GEORAM expansion unit" },
    { "-georamimage", SET_RESOURCE, 1, nullptr, nullptr, "GEORAMfilename", nullptr, 0, 0, 0, 0, "<name>",
      "Specify name of GEORAM image" },
    { "-georamsize", SET_RESOURCE, 1, nullptr, nullptr, "GEORAMsize", nullptr, 0, 0, 0, 0, "<size>",
      "Size of the GEORAM expansion unit" },
    CMDLINE_LIST_END
};

int window_on(WORD addr)
{
    (void)addr;
    return unit.enabled;
}

// Leaves $DF00-$DF7F to other devices.
int regs_on(WORD addr)
{
    return unit.enabled && addr >= 0xdf80;
}

constexpr char SNAP_MODULE[] = "GEORAM";
constexpr BYTE SNAP_MAJOR = 0;
constexpr BYTE SNAP_MINOR = 0;

int fail_module(snapshot_module_t *m)
{
    snapshot_module_close(m);
    return -1;
}

// Reads in the order georam_write_snapshot_module writes: size, registers, RAM. The version and
// size are checked before any setting changes.
int read_module(snapshot_t *s)
{
    BYTE major = 0, minor = 0;
    snapshot_module_t *m = snapshot_module_open(s, SNAP_MODULE, &major, &minor);
    if (m == nullptr) {
        return -1;
    }
    if (major != SNAP_MAJOR) {
        log_error(unit.log(), "Major version %d not valid; should be %d.", major, SNAP_MAJOR);
        return fail_module(m);
    }
    DWORD kb = 0;
    if (snapshot_module_read_dword(m, &kb) < 0) {
        return fail_module(m);
    }
    // The upper limit is tested while the value is still unsigned, so the cast to int gets a small
    // number.
    if (kb > 4096 || !size_listed((int)kb)) {
        log_error(unit.log(), "Size %d in snapshot not supported.", (int)kb);
        return fail_module(m);
    }
    // The size is set before the unit is enabled. The RAM length is then compared, 524288 bytes
    // for 512 KB, because the read below takes as many bytes as the RAM holds.
    if (resources_set_int("GEORAMsize", (int)kb) < 0 || resources_set_int("GEORAM", 1) < 0
        || unit.ram.size() != (size_t)kb * 1024) {
        log_error(LOG_PLAIN, "Cannot switch on the GEORAM of the snapshot.");
        return fail_module(m);
    }
    // Read into locals, so a failed read leaves the live registers alone.
    BYTE regs[2];
    if (snapshot_module_read_byte_array(m, regs, 2) < 0
        || snapshot_module_read_byte_array(m, unit.ram.data(), (unsigned int)unit.ram.size()) < 0) {
        return fail_module(m);
    }
    /* Reduced as the registers reduce a write. */
    georam[0] = (BYTE)(regs[0] % 64);
    // banks() already reflects the snapshot's size here: a stored 40 with 512 KB becomes 40 % 32 =
    // 8.
    georam[1] = (BYTE)(regs[1] % banks());
    return snapshot_module_close(m);
}

} // namespace

const c64io_device_t georam_io1_device = { window_on, georam_window_read, georam_window_store };
// No read function is given: the registers are write-only.
const c64io_device_t georam_io2_device = { regs_on, nullptr, georam_reg_store };

int georam_resources_init(void)
{
    if (resources_register_string(resources_string) < 0) {
        return -1;
    }
    return resources_register_int(resources_int);
}

void georam_resources_shutdown(void)
{
    unit.free_name();
}

int georam_cmdline_options_init(void)
{
    return cmdline_register_options(cmdline_options);
}

void georam_init(void)
{
    unit.log();
    unit.take_up(georam_size_kb, georam_reset);
}

void georam_reset(void)
{
    georam[0] = 0;
    georam[1] = 0;
}

// The flag stays set when deactivate reports a failure.
void georam_shutdown(void)
{
    if (unit.enabled && unit.deactivate() == 0) {
        unit.enabled = 0;
    }
}

int georam_is_enabled(void)
{
    return unit.enabled;
}

BYTE georam_window_read(WORD addr)
{
    io_source = IO_SOURCE_GEORAM;
    return unit.ram[window_index(addr)];
}

void georam_window_store(WORD addr, BYTE value)
{
    unit.ram[window_index(addr)] = value;
}

// Only address bit 0 is decoded, so the register pair repeats through the range. A 70 stored at
// $DF80 selects page 6.
void georam_reg_store(WORD addr, BYTE value)
{
    if (addr & 1) {
        georam[1] = (BYTE)(value % banks());
    } else {
        georam[0] = (BYTE)(value % 64);
    }
}

int georam_write_snapshot_module(snapshot_t *s)
{
    snapshot_module_t *m = snapshot_module_create(s, SNAP_MODULE, SNAP_MAJOR, SNAP_MINOR);
    if (m == nullptr) {
        return -1;
    }
    // The size goes first because the reader needs it to set up the RAM before the contents
    // arrive.
    if (snapshot_module_write_dword(m, (DWORD)georam_size_kb) < 0
        || snapshot_module_write_byte_array(m, georam, 2) < 0
        || snapshot_module_write_byte_array(m, unit.ram.data(), (unsigned int)unit.ram.size()) < 0) {
        return fail_module(m);
    }
    return snapshot_module_close(m);
}

// read_module may already have switched the unit on when it fails, so it is switched off here
// rather than left running with partly loaded contents.
int georam_read_snapshot_module(snapshot_t *s)
{
    if (read_module(s) < 0) {
        resources_set_int("GEORAM", 0);
        return -1;
    }
    return 0;
}
