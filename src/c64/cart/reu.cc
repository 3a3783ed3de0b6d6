/*
 * reu.cc - the 17xx RAM expansion unit (1700 128 KB, 1764 256 KB, 1750
 * 512 KB, and larger clones up to 16 MB).
 *
 * Registers (address AND $1F, served below the first unused register):
 * 0 status, 1 command, 2-3 computer address, 4-5 REU address, 6 bank,
 * 7-8 length, 9 interrupt mask, 10 address control.  The address and
 * length registers have shadow copies for autoload.
 */
#include "c64/cart/reu.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "c64/cart/ramimage.h"
#include "cmdline.h"
#include "interrupt.h"
#include "lib.h"
#include "log.h"
#include "machine.h"
#include "maincpu.h"
#include "mem.h"
#include "resources.h"
#include "snapshot.h"
#include "util.h"

namespace {

// Emulates the expansion unit's DMA controller. A register store goes through reu_store into rec,
// and an execute command then enters reu_dma, which either arms the transfer or runs transfer to
// its end inside the same call. The transfer moves bytes between CPU memory and the unit's RAM,
// advances the main clock itself, and finishes in update_regs, which sets status bits, rewrites
// the registers and may raise the interrupt. The size-dependent masks in opts have to match
// reu_size_kb, because reset, register access and address wrapping all use them. The interrupt
// number has to exist before a reset or transfer.
constexpr int IO_SOURCE_REU = 5;

constexpr BYTE ST_IRQ = 0x80;
constexpr BYTE ST_EOB = 0x40;
constexpr BYTE ST_FAULT = 0x20;

constexpr BYTE CMD_EXECUTE = 0x80;
constexpr BYTE CMD_AUTOLOAD = 0x20;
constexpr BYTE CMD_IMMEDIATE = 0x10;

constexpr BYTE CTL_FIX_C64 = 0x80;
constexpr BYTE CTL_FIX_REU = 0x40;

constexpr BYTE MASK_ENABLE = 0x80;
constexpr BYTE MASK_EOB = 0x40;
constexpr BYTE MASK_FAULT = 0x20;

struct rec_t {
    BYTE status;
    BYTE command;
    WORD base_computer;
    WORD base_reu;
    BYTE bank_reu;
    WORD transfer_length;
    BYTE int_mask_reg;
    BYTE address_control_reg;
    WORD base_computer_shadow;
    WORD base_reu_shadow;
    BYTE bank_reu_shadow;
    WORD transfer_length_shadow;
};

// Limits derived from the configured size. The two wrap values are end addresses at which a
// stepped REU address returns to 0, wrap_storing masks the address written back to the registers,
// and backed_up is the RAM size in bytes. The special wrap value also serves as a mask after
// subtracting 1, so it has to be 0 or a power of two.
struct rec_options_t {
    DWORD wrap_around;
    DWORD special_wrap_around_1700;
    DWORD wrap_storing;
    BYTE unused_bank_bits;
    BYTE status_preset;
    DWORD backed_up;
    int first_unused_register_address;
};

rec_t rec;
rec_options_t opts;
ramimage_unit unit("REU", "REU");
// An alias of the unit's own vector, so its length is whatever the unit last allocated;
// read_module compares that length with the snapshot's size before filling it.
std::vector<BYTE> &reu_ram = unit.ram;
// Stays -1 until reu_init obtains a number; the test there keeps the same number if reu_init runs
// again.
int reu_int_num = -1;
// True between an execute command without the immediate bit and the reu_dma(-1) call that releases
// it.
bool dma_armed;

/* Setting values. */
int &reu_enabled = unit.enabled;
int reu_size_kb = 512;
int first_unused_register = 11;

log_t log_reu(void)
{
    return unit.log();
}

bool size_listed(int kb)
{
    switch (kb) {
        case 128: case 256: case 512: case 1024: case 2048: case 4096: case 8192: case 16384:
            return true;
        default:
            return false;
    }
}

// Has to run whenever the size changes. At 128 KB the address counter still covers 512 KB, but RAM
// accesses are masked to 128 KB; 256 and 512 KB share one set of masks and differ in backed_up
// alone. Above 512 KB both wraps are 0, so no masking is done and all eight bank bits are kept.
void set_options(int kb)
{
    if (kb == 128) {
        opts.wrap_around = 0x80000;
        opts.special_wrap_around_1700 = 0x20000;
        opts.wrap_storing = 0x7ffff;
        opts.unused_bank_bits = 0xf8;
        opts.status_preset = 0x00;
    } else if (kb <= 512) {
        opts.wrap_around = 0x80000;
        opts.special_wrap_around_1700 = 0x80000;
        opts.wrap_storing = 0x7ffff;
        opts.unused_bank_bits = 0xf8;
        opts.status_preset = 0x10;
    } else {
        opts.wrap_around = 0;
        opts.special_wrap_around_1700 = 0;
        opts.wrap_storing = 0xffffffff;
        opts.unused_bank_bits = 0x00;
        opts.status_preset = 0x10;
    }
    opts.backed_up = (DWORD)kb * 1024;
}

// Raises the line when both the master enable and the matching cause bit are set: a mask write of
// $C0 with status $40 gives status $C0. It does not lower the line; reading $DF00, a reset or
// release_irq does that.
void update_irq(void)
{
    if ((rec.int_mask_reg & (MASK_ENABLE | MASK_EOB)) == (MASK_ENABLE | MASK_EOB) && (rec.status & ST_EOB)) {
        rec.status |= ST_IRQ;
        interrupt_set_irq(maincpu_int_status, reu_int_num, 1, maincpu_clk);
    }
    if ((rec.int_mask_reg & (MASK_ENABLE | MASK_FAULT)) == (MASK_ENABLE | MASK_FAULT) && (rec.status & ST_FAULT)) {
        rec.status |= ST_IRQ;
        interrupt_set_irq(maincpu_int_status, reu_int_num, 1, maincpu_clk);
    }
}

// Has no side effects, so the snapshot writer can use it too; acknowledging the status is left to
// reu_read. Unused bits read as 1: an interrupt mask written as $C0 reads back as $DF.
BYTE peek_reg(int reg)
{
    switch (reg) {
        case 0: return rec.status;
        case 1: return rec.command;
        case 2: return (BYTE)(rec.base_computer & 0xff);
        case 3: return (BYTE)(rec.base_computer >> 8);
        case 4: return (BYTE)(rec.base_reu & 0xff);
        case 5: return (BYTE)(rec.base_reu >> 8);
        case 6: return (BYTE)(rec.bank_reu | opts.unused_bank_bits);
        case 7: return (BYTE)(rec.transfer_length & 0xff);
        case 8: return (BYTE)(rec.transfer_length >> 8);
        case 9: return (BYTE)(rec.int_mask_reg | 0x1f);
        case 10: return (BYTE)(rec.address_control_reg | 0x3f);
        default: return 0xff;
    }
}

/* The byte goes into the current and the shadow word; the other byte
   comes from the shadow. */
void store_word(WORD &cur, WORD &shadow, bool high, BYTE value)
{
    // With the shadow at $C000 and the current word advanced to $1234, writing $10 to the low half
    // gives $C010 in both, not $1210.
    shadow = high ? (WORD)((shadow & 0x00ff) | (value << 8)) : (WORD)((shadow & 0xff00) | value);
    cur = shadow;
}

// Changes registers without starting a transfer or touching the interrupt line, which lets
// read_module replay saved values through it. Register 0 falls to the default case and is not
// writable here.
void poke_reg(int reg, BYTE value)
{
    switch (reg) {
        case 1: rec.command = value; break;
        case 2: case 3: store_word(rec.base_computer, rec.base_computer_shadow, reg == 3, value); break;
        case 4: case 5: store_word(rec.base_reu, rec.base_reu_shadow, reg == 5, value); break;
        case 6:
            // On a 512 KB unit $FF is stored as 7, and peek_reg puts the unused bits back so that
            // it reads as $FF.
            rec.bank_reu = (BYTE)(value & ~opts.unused_bank_bits);
            rec.bank_reu_shadow = rec.bank_reu;
            break;
        case 7: case 8: store_word(rec.transfer_length, rec.transfer_length_shadow, reg == 8, value); break;
        case 9: rec.int_mask_reg = (BYTE)(value | 0x1f); break;
        case 10: rec.address_control_reg = (BYTE)(value | 0x3f); break;
        default: break;
    }
}

/* The REU side of the bus: masked for the 1700, $FF above the RAM. */
BYTE reu_ram_read(DWORD r)
{
    // A special wrap of 0 means no mask. With 256 KB, address $50000 passes the $7FFFF mask
    // unchanged but lies above the $40000 bytes of RAM, so the result is $FF.
    DWORD index = opts.special_wrap_around_1700 ? (r & (opts.special_wrap_around_1700 - 1)) : r;
    return index < opts.backed_up ? reu_ram[index] : 0xff;
}

// Uses the same index as reu_ram_read; a store above the RAM is dropped, which also keeps it
// inside the vector.
void reu_ram_store(DWORD r, BYTE value)
{
    DWORD index = opts.special_wrap_around_1700 ? (r & (opts.special_wrap_around_1700 - 1)) : r;
    if (index < opts.backed_up) {
        reu_ram[index] = value;
    }
}

// The wrap is an equality test, so it fires on landing exactly on an end address: at 128 KB $1FFFF
// steps to 0, while a start at $20000 runs on to $7FFFF first. The mask in the RAM access
// functions keeps both cases inside the memory.
DWORD step_reu(DWORD r, DWORD step)
{
    r += step;
    if (r == opts.special_wrap_around_1700 || r == opts.wrap_around) {
        r = 0;
    }
    return r;
}

// Advances the clock before handling alarms, so that the memory access which follows sees devices
// brought up to the new cycle.
void tick(void)
{
    maincpu_clk++;
    machine_handle_pending_alarms(0);
}

// Ends a transfer. With autoload the registers return to their shadow values, ready for the same
// transfer again; otherwise they keep the remaining length and the advanced addresses, except that
// a fixed address is left as it was. The status bits have to be set before update_irq, which reads
// them.
void update_regs(WORD c, DWORD r, WORD length, BYTE bits)
{
    rec.status |= bits;
    if (rec.command & CMD_AUTOLOAD) {
        rec.base_computer = rec.base_computer_shadow;
        rec.base_reu = rec.base_reu_shadow;
        rec.bank_reu = rec.bank_reu_shadow;
        rec.transfer_length = rec.transfer_length_shadow;
    } else {
        rec.transfer_length = length;
        if (!(rec.address_control_reg & CTL_FIX_C64)) {
            rec.base_computer = c;
        }
        if (!(rec.address_control_reg & CTL_FIX_REU)) {
            DWORD stored = r & opts.wrap_storing;
            rec.base_reu = (WORD)(stored & 0xffff);
            rec.bank_reu = (BYTE)(stored >> 16);
        }
    }
    update_irq();
    // Clears the execute bit and sets the immediate bit, keeping the rest: command $91 becomes
    // $11. This has to follow the autoload test, which needs the command that was running.
    rec.command = (BYTE)((rec.command & 0x6f) | CMD_IMMEDIATE);
}

// The low two command bits choose the direction: 0 copies from the computer to the REU, 1 from the
// REU to the computer, 2 swaps and 3 compares. Local copies of the addresses advance, and rec is
// updated once, in update_regs.
void transfer(void)
{
    WORD c = rec.base_computer;
    DWORD r = (DWORD)rec.bank_reu * 65536 + rec.base_reu;
    // A length of 0 means 65536 bytes, which is why the counter is wider than the register.
    DWORD n = rec.transfer_length ? rec.transfer_length : 65536;
    WORD c_step = (rec.address_control_reg & CTL_FIX_C64) ? 0 : 1;
    DWORD r_step = (rec.address_control_reg & CTL_FIX_REU) ? 0 : 1;

    switch (rec.command & 3) {
        case 0:
            for (; n > 0; n--) {
                tick();
                reu_ram_store(r, mem_read(c));
                r = step_reu(r, r_step);
                c = (WORD)(c + c_step);
            }
            break;
        case 1:
            for (; n > 0; n--) {
                maincpu_clk++;
                mem_store(c, reu_ram_read(r));
                // Here the alarms are handled after the store, so the ones run by this call find
                // the new byte already written.
                machine_handle_pending_alarms(0);
                r = step_reu(r, r_step);
                c = (WORD)(c + c_step);
            }
            break;
        case 2:
            for (; n > 0; n--) {
                // The REU byte has to be saved first, because the next store overwrites the same
                // cell.
                BYTE from_reu = reu_ram_read(r);
                tick();
                reu_ram_store(r, mem_read(c));
                mem_store(c, from_reu);
                tick();
                r = step_reu(r, r_step);
                c = (WORD)(c + c_step);
            }
            break;
        default:
            // Since n is decremented before the test, it counts the bytes after the one just
            // compared. With length 5 and a mismatch on the second byte, n is 3: the length
            // register becomes 3 and both addresses point at the third byte.
            while (n > 0) {
                tick();
                BYTE a = reu_ram_read(r);
                BYTE b = mem_read(c);
                r = step_reu(r, r_step);
                c = (WORD)(c + c_step);
                n--;
                if (a == b) {
                    continue;
                }
                if (n > 0) {
                    tick();
                }
                if (n == 0) {
                    update_regs(c, r, 1, ST_EOB | ST_FAULT);
                } else if (n == 1) {
                    // One byte is left, so it is compared as well without moving the addresses; if
                    // it matches, end of block is reported together with the fault.
                    BYTE bits = reu_ram_read(r) != mem_read(c) ? ST_FAULT : (ST_EOB | ST_FAULT);
                    update_regs(c, r, 1, bits);
                } else {
                    update_regs(c, r, (WORD)n, ST_FAULT);
                }
                return;
            }
            break;
    }
    // Reached when the whole block went through; the length register ends at 1, not 0, unless
    // autoload restores it.
    update_regs(c, r, 1, ST_EOB);
}

void release_irq(void)
{
    interrupt_set_irq(maincpu_int_status, reu_int_num, 0, maincpu_clk);
}

int set_reu_enabled(int value, void *param)
{
    (void)param;
    return unit.set_enabled(value, reu_size_kb, reu_reset, release_irq);
}

int set_reu_size(int value, void *param)
{
    (void)param;
    if (value == reu_size_kb) {
        return 0;
    }
    if (!size_listed(value)) {
        log_error(log_reu(), "Unknown REU size %d.", value);
        return -1;
    }
    // The callback changes reu_size_kb and opts together, so the masks cannot lag behind the size.
    return unit.change(reu_size_kb, value, [](int kb) {
        reu_size_kb = kb;
        set_options(kb);
    }, reu_size_kb, reu_reset);
}

int set_reu_filename(const char *name, void *param)
{
    (void)param;
    return unit.set_filename(name, reu_size_kb, reu_reset);
}

int set_first_unused(int value, void *param)
{
    (void)param;
    // Registers 0 to 10 are implemented, so the limit has to lie above 10 to keep all of them
    // reachable.
    if (value <= 10) {
        log_error(log_reu(), "Invalid first unused REU address %02x.", (unsigned int)value);
        return -1;
    }
    first_unused_register = value;
    opts.first_unused_register_address = value;
    return 0;
}

const resource_string_t resources_string[] = {
    { "REUfilename", "", RES_EVENT_NO, nullptr, &unit.filename, set_reu_filename, nullptr },
    RESOURCE_STRING_LIST_END
};

const resource_int_t resources_int[] = {
    { "REU", 0, RES_EVENT_STRICT, (resource_value_t)0, &reu_enabled, set_reu_enabled, nullptr },
    { "REUsize", 512, RES_EVENT_NO, nullptr, &reu_size_kb, set_reu_size, nullptr },
    { "REUfirstUnusedRegister", 11, RES_EVENT_NO, nullptr, &first_unused_register, set_first_unused, nullptr },
    RESOURCE_INT_LIST_END
};

const cmdline_option_t cmdline_options[] = {
    { "-reu", SET_RESOURCE, 0, nullptr, nullptr, "REU", (resource_value_t)1, 0, 0, 0, 0, nullptr,
      "Enable the RAM expansion unit" },
    { "+reu", SET_RESOURCE, 0, nullptr, nullptr, "REU", (resource_value_t)0, 0, 0, 0, 0, nullptr,
      "Disable the RAM expansion unit" },
    { "-reuimage", SET_RESOURCE, 1, nullptr, nullptr, "REUfilename", nullptr, 0, 0, 0, 0, "<name>",
      "Specify name of REU image" },
    { "-reusize", SET_RESOURCE, 1, nullptr, nullptr, "REUsize", nullptr, 0, 0, 0, 0, "<size>",
      "Size of the RAM expansion unit" },
    CMDLINE_LIST_END
};

// With the limit at 11, $DF00 to $DF0A answer. A limit above 32 also exposes mirrors, such as
// $DF20 for register 0, but reu_read and reu_store attach their side effects to the exact
// addresses $DF00, $DF01 and $DF09.
int reu_answers(WORD addr)
{
    return reu_enabled && (int)(addr & 0xff) < opts.first_unused_register_address;
}

constexpr char SNAP_MODULE[] = "REU1764";
constexpr BYTE SNAP_MAJOR = 0;
constexpr BYTE SNAP_MINOR = 0;

int fail_module(snapshot_module_t *m)
{
    snapshot_module_close(m);
    return -1;
}

} // namespace

const c64io_device_t reu_io2_device = { reu_answers, reu_read, reu_store };

int reu_resources_init(void)
{
    // Filled directly from the initial values, because set_reu_size returns early for an unchanged
    // size and would leave opts at zero.
    set_options(reu_size_kb);
    opts.first_unused_register_address = first_unused_register;
    if (resources_register_string(resources_string) < 0) {
        return -1;
    }
    return resources_register_int(resources_int);
}

void reu_resources_shutdown(void)
{
    unit.free_name();
}

int reu_cmdline_options_init(void)
{
    return cmdline_register_options(cmdline_options);
}

void reu_init(void)
{
    log_reu();
    // The number has to be in place before take_up, which is handed reu_reset, a function that
    // drives this interrupt line.
    if (reu_int_num < 0) {
        reu_int_num = interrupt_cpu_status_int_new(maincpu_int_status, "REU");
    }
    unit.take_up(reu_size_kb, reu_reset);
}

void reu_reset(void)
{
    rec.status = opts.status_preset;
    rec.command = CMD_IMMEDIATE;
    rec.base_computer = rec.base_computer_shadow = 0;
    rec.base_reu = rec.base_reu_shadow = 0;
    // The bank starts with its unused bits set, for example $F8 at 512 KB; the address masks
    // reduce that to bank 0 when RAM is accessed.
    rec.bank_reu = rec.bank_reu_shadow = opts.unused_bank_bits;
    rec.transfer_length = rec.transfer_length_shadow = 0xffff;
    rec.int_mask_reg = 0x1f;
    rec.address_control_reg = 0x3f;
    interrupt_set_irq(maincpu_int_status, reu_int_num, 0, maincpu_clk);
}

void reu_shutdown(void)
{
    if (reu_enabled && unit.deactivate() == 0) {
        reu_enabled = 0;
    }
}

int reu_is_enabled(void)
{
    return reu_enabled;
}

BYTE reu_read(WORD addr)
{
    int reg = addr & 0x1f;
    // Fetched before the acknowledge below, so the reader still sees the bits being cleared:
    // status $D0 is returned as $D0 and left as $10.
    BYTE value = peek_reg(reg);
    io_source = IO_SOURCE_REU;
    if (addr == 0xdf00) {
        rec.status &= (BYTE)~(ST_IRQ | ST_EOB | ST_FAULT);
        interrupt_set_irq(maincpu_int_status, reu_int_num, 0, maincpu_clk);
    }
    return value;
}

void reu_store(WORD addr, BYTE value)
{
    if (!reu_answers(addr)) {
        return;
    }
    // The register has to be stored first, since transfer takes its direction and autoload flag
    // from rec.command.
    poke_reg(addr & 0x1f, value);
    if (addr == 0xdf01 && (value & CMD_EXECUTE)) {
        reu_dma(value & CMD_IMMEDIATE ? 1 : 0);
    } else if (addr == 0xdf09) {
        // Enabling a cause whose status bit is already set raises the interrupt at once.
        update_irq();
    }
}

// A positive start runs the transfer now, 0 only arms it, and a negative one runs it if it was
// armed.
void reu_dma(int start)
{
    if (!reu_enabled) {
        return;
    }
    if (start == 0) {
        dma_armed = true;
        return;
    }
    if (start < 0 && !dma_armed) {
        return;
    }
    // Cleared before the transfer, so a reu_dma(-1) call made while bytes are being stored returns
    // without starting a second one.
    dma_armed = false;
    transfer();
}

int reu_write_snapshot_module(snapshot_t *s)
{
    snapshot_module_t *m = snapshot_module_create(s, SNAP_MODULE, SNAP_MAJOR, SNAP_MINOR);
    if (m == nullptr) {
        return -1;
    }
    BYTE regs[16];
    for (int i = 0; i < 16; i++) {
        regs[i] = peek_reg(i);
    }
    if (snapshot_module_write_dword(m, (DWORD)reu_size_kb) < 0
        || snapshot_module_write_byte_array(m, regs, sizeof regs) < 0
        || snapshot_module_write_byte_array(m, reu_ram.data(), (unsigned int)reu_ram.size()) < 0) {
        return fail_module(m);
    }
    return snapshot_module_close(m);
}

namespace {

int read_module(snapshot_t *s)
{
    BYTE major = 0, minor = 0;
    snapshot_module_t *m = snapshot_module_open(s, SNAP_MODULE, &major, &minor);
    if (m == nullptr) {
        return -1;
    }
    if (major != SNAP_MAJOR) {
        log_error(log_reu(), "Major version %d not valid; should be %d.", major, SNAP_MAJOR);
        return fail_module(m);
    }
    DWORD kb = 0;
    if (snapshot_module_read_dword(m, &kb) < 0) {
        return fail_module(m);
    }
    /* Only the unit's sizes: the RAM read below is exactly the one
       allocated. */
    if (kb > 16384 || !size_listed((int)kb)) {
        log_error(log_reu(), "Size %d in snapshot not supported.", (int)kb);
        return fail_module(m);
    }
    // Size first, then enable, then the length check: the RAM has to be allocated at the saved
    // size before the array is read into it. Registers come later still, as switching on may reset
    // them.
    if (resources_set_int("REUsize", (int)kb) < 0 || resources_set_int("REU", 1) < 0
        || reu_ram.size() != (size_t)kb * 1024) {
        log_error(LOG_PLAIN, "Cannot switch on the REU of the snapshot.");
        return fail_module(m);
    }
    BYTE regs[16];
    if (snapshot_module_read_byte_array(m, regs, sizeof regs) < 0
        || snapshot_module_read_byte_array(m, reu_ram.data(), (unsigned int)reu_ram.size()) < 0) {
        return fail_module(m);
    }
    // Replaying through poke_reg fills current and shadow registers alike, and a saved execute bit
    // starts nothing. Register 0 is skipped because poke_reg ignores it; the status is assigned
    // directly afterwards.
    for (int i = 1; i < 16; i++) {
        poke_reg(i, regs[i]);
    }
    rec.status = regs[0];
    interrupt_restore_irq(maincpu_int_status, reu_int_num, rec.status & ST_IRQ);
    return snapshot_module_close(m);
}

} // namespace

int reu_read_snapshot_module(snapshot_t *s)
{
    // A failure can come after the unit was enabled, so it is switched off again rather than left
    // running with partly read contents.
    if (read_module(s) < 0) {
        resources_set_int("REU", 0);
        return -1;
    }
    return 0;
}
