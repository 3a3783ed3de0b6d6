/*
 * c64mem.cc - C64 memory map: PLA configurations, page tables, processor port.
 *
 * Configuration number: bit 0 LORAM, bit 1 HIRAM, bit 2 CHAREN (processor
 * port, an input counting as 1), bit 3 EXROM, bit 4 GAME (1 = asserted).
 */
#include "c64/c64mem.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "c64/c64cia.h"
#include "c64/c64io.h"
#include "c64/cart/c64cartmem.h"
#include "c64/cart/dqbb.h"
#include "c64/cart/mmc64.h"
#include "c64/cart/plus256k.h"
#include "c64/cart/plus60k.h"
#include "c64/cart/ramcart.h"
#include "c64/cart/reu.h"
#include "clkguard.h"
#include "datasette.h"
#include "machine.h"
#include "maincpu.h"
#include "monitor/monitor.h"
#include "ram.h"
#include "sid/sid.h"
#include "vicii/vicii.h"

// Maps each CPU access to a handler through tables indexed by PLA configuration and page, with the
// VIC bank as a further index for stores. The processor port and the EXROM/GAME lines form the
// configuration number, and each change passes through mem_pla_config_changed, which picks the
// matching rows. Beside the handlers stand base pointers and limits that let the CPU fetch code
// directly from memory. mem_initialize_memory must have filled the tables before any access. It
// lays RAM everywhere first, then ROM, I/O and cartridge windows over it. The monitor's bank
// functions mostly go around the tables.
BYTE mem_ram[C64_RAM_SIZE];
BYTE mem_color_ram[C64_COLOR_RAM_SIZE];
BYTE mem_chargen_rom[C64_CHARGEN_ROM_SIZE];
BYTE c64memrom_basic64_rom[C64_BASIC_ROM_SIZE];
BYTE c64memrom_kernal64_rom[C64_KERNAL_ROM_SIZE];
BYTE c64memrom_kernal64_trap_rom[C64_KERNAL_ROM_SIZE];

BYTE *mem_color_ram_cpu = mem_color_ram;
BYTE *mem_color_ram_vicii = mem_color_ram;
BYTE *mem_chargen_rom_ptr = mem_chargen_rom;

// 0x101 entries: 0x00-0xff are the real pages, and entry 0x100 repeats page 0 for an index that
// runs one past the top of memory.
read_func_ptr_t mem_read_tab[NUM_CONFIGS][0x101];
store_func_ptr_t mem_write_tab[NUM_VBANKS][NUM_CONFIGS][0x101];
// A null base means that the page has no directly readable memory and has to go through its
// handler.
BYTE *mem_read_base_tab[NUM_CONFIGS][0x101];
int mem_read_limit_tab[NUM_CONFIGS][0x101];

// While watchpoints are on, these replace the normal rows. Every entry is the same wrapper, which
// looks up the real handler itself.
static read_func_ptr_t mem_read_tab_watch[0x101];
static store_func_ptr_t mem_write_tab_watch[0x101];

int mem_config;
static int vbank;

/* Named "export" in the original interface; a C++ keyword. */
export_t export_lines;

pport_t pport;

static int tape_sense;
// 0xff can never equal a value masked to one bit, so the first port update always reports motor
// and write line to the datasette.
static BYTE old_port_data_out = 0xff;
static BYTE old_port_write_bit = 0xff;
static int watchpoints_active;

/* Set once the tables are built: from then on the VIC-II runs and RAM
   stores into its bank go through its hooks. */
static bool tables_built;

// Point at the CPU's own fetch base and limit, set by mem_set_bank_pointer. Null until then, so
// configuration changes before that moment leave them alone.
static BYTE **bank_base;
static int *bank_limit;

/* ------------------------------------------------------------------------ */
/* Configuration tables. */

const int c64meminit_io_config[NUM_CONFIGS] = {
    0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 1, 1, 1,
    2, 2, 2, 2, 2, 2, 2, 2, 0, 0, 0, 0, 0, 1, 1, 1
};

// ROML at 0x8000 needs EXROM with both LORAM and HIRAM high (11, 15, 27, 31). With GAME alone (16
// to 23) it appears whatever the port says.
const int c64meminit_roml_config[NUM_CONFIGS] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 0, 1
};

const int c64meminit_romh_config[NUM_CONFIGS] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1
};

// First page of the ROMH window: 0xe0 with GAME alone, 0xa0 with EXROM and GAME together. A 0
// means no window and is only read where c64meminit_romh_config is set.
const int c64meminit_romh_mapping[NUM_CONFIGS] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0xe0, 0xe0, 0xe0, 0xe0, 0xe0, 0xe0, 0xe0, 0xe0,
    0, 0, 0xa0, 0xa0, 0, 0, 0xa0, 0xa0
};

// BASIC needs LORAM and HIRAM high and GAME not asserted.
static inline bool config_has_basic(int config)
{
    return config == 3 || config == 7 || config == 11 || config == 15;
}

// One bit per configuration. The set bits are 2, 3, 6, 7, 10, 11, 14, 15, 26, 27, 30 and 31: HIRAM
// high, except in 16 to 23, where ROMH lies at 0xe000.
static inline bool config_has_kernal(int config)
{
    return (0xcc00ccccu >> config) & 1;
}

// CHAREN low with LORAM or HIRAM high, again not in 16 to 23. Configuration 24 is absent because
// both of those bits are low there, which leaves RAM.
static inline bool config_has_chargen(int config)
{
    return (config >= 1 && config <= 3) || (config >= 9 && config <= 11)
           || (config >= 25 && config <= 27);
}

/* Direct-fetch limits by region and configuration. */
static const int mstart[8] = { 0x00, 0x01, 0x10, 0x80, 0xa0, 0xc0, 0xd0, 0xe0 };
// Last page of each region, inclusive. mstart and mend together cover pages 0x00 to 0xff without
// gaps.
static const int mend[8] = { 0x00, 0x0f, 0x7f, 0x9f, 0xbf, 0xcf, 0xdf, 0xff };

// A limit lies 3 bytes before the end of its window, so a three-byte fetch from 0x9ffd still ends
// at 0x9fff. -1 forbids direct fetching. Neighbouring regions share a value where memory runs on:
// in configuration 7 pages 0x01 to 0x9f are one stretch of RAM and all get 0x9ffd, where BASIC
// begins.
static int limit_for(int region, int config)
{
    static const int ram_all[7] = { 0xfffd, 0xfffd, 0xfffd, 0xfffd, 0xfffd, 0xfffd, 0xfffd };
    static const int chr[7] = { 0xcffd, 0xcffd, 0xcffd, 0xcffd, 0xcffd, 0xdffd, 0xfffd };
    static const int c3[7] = { 0x9ffd, 0x9ffd, 0x9ffd, 0xbffd, 0xcffd, 0xdffd, 0xfffd };
    static const int io[7] = { 0xcffd, 0xcffd, 0xcffd, 0xcffd, 0xcffd, -1, 0xfffd };
    static const int c7[7] = { 0x9ffd, 0x9ffd, 0x9ffd, 0xbffd, 0xcffd, -1, 0xfffd };
    static const int c10[7] = { 0x9ffd, 0x9ffd, 0x9ffd, -1, 0xcffd, 0xdffd, 0xfffd };
    static const int c11[7] = { 0x7ffd, 0x7ffd, -1, -1, 0xcffd, 0xdffd, 0xfffd };
    static const int c14[7] = { 0x9ffd, 0x9ffd, 0x9ffd, -1, 0xcffd, -1, 0xfffd };
    static const int c15[7] = { 0x7ffd, 0x7ffd, -1, -1, 0xcffd, -1, 0xfffd };
    static const int ultimax[7] = { 0x0ffd, -1, -1, -1, -1, -1, -1 };

    // Page 0 holds the processor port at addresses 0 and 1, so it must be read through zero_read.
    // The rows therefore start at region 1.
    if (region == 0) {
        return -1;
    }
    const int *row;
    switch (config) {
        case 0: case 4: case 8: case 12: case 24: case 28: row = ram_all; break;
        case 1: case 2: case 9: case 25: row = chr; break;
        case 3: row = c3; break;
        case 5: case 6: case 13: case 29: row = io; break;
        case 7: row = c7; break;
        case 10: case 26: row = c10; break;
        case 11: case 27: row = c11; break;
        case 14: case 30: row = c14; break;
        case 15: case 31: row = c15; break;
        default: row = ultimax; break;
    }
    return row[region - 1];
}

// Uses only the fixed rows above and does not look at the base table. The extra entry 0x100 stands
// for page 0 and so is -1 as well.
void mem_limit_init(int limit[NUM_CONFIGS][0x101])
{
    for (int config = 0; config < NUM_CONFIGS; config++) {
        for (int region = 0; region < 8; region++) {
            int value = limit_for(region, config);
            for (int page = mstart[region]; page <= mend[region]; page++) {
                limit[config][page] = value;
            }
        }
        limit[config][0x100] = -1;
    }
}

/* Against the base table as it stands: a page without a base is never
   fetched directly, and every other window ends 2 bytes before the run of
   contiguous bases it lies in, so that a fetch never reaches a page read
   through its handler. An internal RAM extension reads its RAM through
   handlers; the ROMs it leaves in place keep their windows, the KERNAL's
   onto the trap copy. */
static void limit_to_backing(int limit[NUM_CONFIGS][0x101])
{
    for (int config = 0; config < NUM_CONFIGS; config++) {
        int end = 0x100; /* the page after the run */
        // Going downwards means that the end of a run is known before its lower pages are reached.
        // If page 0xc0 does not continue page 0xbf, end becomes 0xc0 and the pages below get at
        // most 0xbffd.
        for (int page = 0xff; page >= 0; page--) {
            uintptr_t base = (uintptr_t)mem_read_base_tab[config][page];
            if (base == 0) {
                limit[config][page] = -1;
                continue;
            }
            if (page == 0xff || (uintptr_t)mem_read_base_tab[config][page + 1] != base + 0x100) {
                end = page + 1;
            }
            // The smaller value wins, so a limit of -1 from mem_limit_init stays -1 even where a
            // base exists.
            limit[config][page] = std::min(limit[config][page], (end << 8) - 3);
        }
    }
}

// The base table has to be in its final state before this call, as later changes to it are not
// seen in the limits.
void mem_limit_plus60k_init(int limit[NUM_CONFIGS][0x101])
{
    mem_limit_init(limit);
    limit_to_backing(limit);
}

void mem_limit_256k_init(int limit[NUM_CONFIGS][0x101])
{
    mem_limit_init(limit);
    limit_to_backing(limit);
}

/* ------------------------------------------------------------------------ */
/* Processor port. */

void c64pla_pport_reset(void)
{
    pport.dir = 0;
    pport.dir_read = 0;
    pport.data = 0x3f;
    pport.data_out = 0x3f;
    pport.data_read = 0x3f;
    pport.data_set_bit6 = 0;
    pport.data_set_bit7 = 0;
    pport.data_falloff_bit6 = 0;
    pport.data_falloff_bit7 = 0;
}

void c64pla_config_changed(int tape_sense_now, int caps_sense, BYTE pullup)
{
    // Output bits read back the data register; input bits read the level last driven or the
    // pull-up. With dir 0x2f, data 0x37, data_out 0x3f and pullup 0x17, the outputs give 0x27 and
    // the inputs 0x10, so 0x37 is read.
    pport.data_read = (BYTE)((pport.dir & pport.data)
                             | (~pport.dir & (pport.data_out | pullup)));
    if (!caps_sense && (pullup & 0x40)) {
        pport.data_read &= 0xbf;
    }
    // Only output bits are updated. An input bit keeps the level it had when last driven, and the
    // formula above uses that on later calls.
    pport.data_out = (BYTE)((pport.data_out & ~pport.dir) | (pport.data & pport.dir));

    /* Cassette motor input reads 0; cassette sense reads 0 while a key is down. */
    if (!(pport.dir & 0x20)) {
        pport.data_read &= 0xdf;
    }
    if (tape_sense_now && !(pport.dir & 0x10)) {
        pport.data_read &= 0xef;
    }

    // Motor and write line are passed on only when their bit has changed, since this function runs
    // on every configuration change. The motor bit is active low, hence the comparison with 0.
    BYTE motor = pport.data & pport.dir & 0x20;
    if (motor != old_port_data_out) {
        old_port_data_out = motor;
        datasette_set_motor(motor == 0);
    }
    BYTE write_bit = (BYTE)((pport.data | ~pport.dir) & 0x08);
    if (write_bit != old_port_write_bit) {
        old_port_write_bit = write_bit;
        datasette_toggle_write_bit(write_bit);
    }
    pport.dir_read = pport.dir;
}

// The decay of bits 6 and 7 is not a scheduled event. It is settled here, when the port is next
// read, by comparing the stored end time with the clock.
static void check_data_set_alarm(void)
{
    if (pport.data_falloff_bit6 && pport.data_set_clk_bit6 < maincpu_clk) {
        pport.data_falloff_bit6 = 0;
        pport.data_set_bit6 = 0;
    }
    if (pport.data_falloff_bit7 && pport.data_set_clk_bit7 < maincpu_clk) {
        pport.data_falloff_bit7 = 0;
        pport.data_set_bit7 = 0;
    }
}

static BYTE pport_read_data(void)
{
    check_data_set_alarm();
    BYTE value = pport.data_read;
    // Bits 6 and 7 read as 1 only while their charge flag is set, whatever data_read holds.
    if (!pport.data_set_bit7) {
        value &= 0x7f;
    }
    if (!pport.data_set_bit6) {
        value &= 0xbf;
    }
    return value;
}

/* The RAM behind the zero page ($02-$FF) and the stack: the computer's,
   or the low bank of an internal RAM extension. */
BYTE *mem_zero_ram = mem_ram;
/* Zero-page writes reach the VIC-II's bank writer: VIC bank 0, the
   computer's RAM and the tables built. */
static bool zero_vic_store;

// Caches a three-part test so that zero_store checks one flag. It must be called again whenever
// vbank, tables_built or mem_zero_ram changes, or stores would take the wrong path.
static void update_zero_vic_store(void)
{
    zero_vic_store = vbank == 0 && tables_built && mem_zero_ram == mem_ram;
}

void mem_set_zero_ram(BYTE *ram)
{
    mem_zero_ram = ram;
    update_zero_vic_store();
}

// Only the low address byte counts, so entry 0x100 of the table can use this handler too.
BYTE zero_read(WORD addr)
{
    addr &= 0xff;
    switch (addr) {
        case 0:
            return pport.dir_read;
        case 1:
            return pport_read_data();
        default:
            return mem_zero_ram[addr];
    }
}

void zero_store(WORD addr, BYTE value)
{
    addr &= 0xff;
    if (addr > 1) {
        if (zero_vic_store) {
            // With VIC bank 0 selected these bytes lie in memory the VIC-II displays from, so the
            // store has to pass its hook.
            vicii_mem_vbank_store(addr, value);
        } else {
            mem_zero_ram[addr] = value;
        }
        return;
    }

    /* The RAM cell under the port gets what the VIC-II drove in phi1. */
    if (!tables_built) {
        /* No VIC-II running yet. */
    } else if (zero_vic_store) {
        vicii_mem_vbank_store(addr, vicii_read_phi1_lowlevel());
    } else if (vbank == 0) {
        mem_zero_ram[addr] = vicii_read_phi1_lowlevel();
    } else {
        mem_ram[addr] = vicii_read_phi1_lowlevel();
        machine_handle_pending_alarms(maincpu_rmw_flag + 1);
    }

    if (addr == 0) {
        // Turning a charged bit from output to input starts its decay. A further write that leaves
        // it an input does not restart the time, because the falloff flag is already set.
        if (pport.data_set_bit7 && !(value & 0x80) && !pport.data_falloff_bit7) {
            pport.data_falloff_bit7 = 1;
            pport.data_set_clk_bit7 = maincpu_clk + C64_PPORT_FALLOFF_CYCLES;
        }
        if (pport.data_set_bit6 && !(value & 0x40) && !pport.data_falloff_bit6) {
            pport.data_falloff_bit6 = 1;
            pport.data_set_clk_bit6 = maincpu_clk + C64_PPORT_FALLOFF_CYCLES;
        }
        // Made an output again before the time ran out: the decay is called off and the charge
        // flag stays.
        if (pport.data_set_bit7 && (value & 0x80) && pport.data_falloff_bit7) {
            pport.data_falloff_bit7 = 0;
        }
        if (pport.data_set_bit6 && (value & 0x40) && pport.data_falloff_bit6) {
            pport.data_falloff_bit6 = 0;
        }
        // The configuration is recomputed only on a real change, which spares the table switch on
        // repeated writes of the same value.
        if (pport.dir != value) {
            pport.dir = value;
            mem_pla_config_changed();
        }
    } else {
        // A 1 written to a bit that is an output charges it. Writes while the bit is an input
        // leave the flag alone.
        if ((value & 0x80) && (pport.dir & 0x80)) {
            pport.data_set_bit7 = 1;
        }
        if ((value & 0x40) && (pport.dir & 0x40)) {
            pport.data_set_bit6 = 1;
        }
        if (pport.data != value) {
            pport.data = value;
            mem_pla_config_changed();
        }
    }
}

static void clk_overflow_callback(CLOCK sub, void *data)
{
    (void)data;
    // The falloff flag doubles as a counter. It starts at 1, the first clock correction makes it 2
    // and the second 3, which ends the decay, so a port that is never read cannot keep an old end
    // time for long.
    if (pport.data_falloff_bit7) {
        if (++pport.data_falloff_bit7 >= 3) {
            pport.data_falloff_bit7 = 0;
            pport.data_set_bit7 = 0;
        }
    }
    if (pport.data_falloff_bit6) {
        if (++pport.data_falloff_bit6 >= 3) {
            pport.data_falloff_bit6 = 0;
            pport.data_set_bit6 = 0;
        }
    }
    // The end times move back with the CPU clock, so the comparison in check_data_set_alarm stays
    // valid.
    pport.data_set_clk_bit7 -= sub;
    pport.data_set_clk_bit6 -= sub;
}

/* ------------------------------------------------------------------------ */
/* Page handlers. */

BYTE ram_read(WORD addr)
{
    return mem_ram[addr];
}

void ram_store(WORD addr, BYTE value)
{
    mem_ram[addr] = value;
}

// Page 0xff has this one handler for all VIC banks, so it tests vbank itself. In bank 3 the page
// is the last one of the bank, hence the 3fxx hook.
void ram_hi_store(WORD addr, BYTE value)
{
    if (vbank == 3) {
        vicii_mem_vbank_3fxx_store(addr, value);
    } else {
        mem_ram[addr] = value;
    }
    // A store to 0xff00 can start a REU transfer that was armed to wait for it. The byte is
    // written first, so the transfer already finds it in RAM.
    if (addr == 0xff00) {
        reu_dma(-1);
    }
}

BYTE chargen_read(WORD addr)
{
    return mem_chargen_rom[addr & 0xfff];
}

void chargen_store(WORD addr, BYTE value)
{
    mem_chargen_rom[addr & 0xfff] = value;
}

// Colour RAM is four bits wide. The upper half comes from what the VIC-II has on the bus, and
// colorram_store masks its value to 0x0f so the OR does not disturb it.
BYTE colorram_read(WORD addr)
{
    return (BYTE)((vicii_read_phi1() & 0xf0) | mem_color_ram[addr & 0x3ff]);
}

void colorram_store(WORD addr, BYTE value)
{
    mem_color_ram[addr & 0x3ff] = value & 0x0f;
}

BYTE c64memrom_kernal64_read(WORD addr)
{
    return c64memrom_kernal64_rom[addr & 0x1fff];
}

BYTE c64memrom_basic64_read(WORD addr)
{
    return c64memrom_basic64_rom[addr & 0x1fff];
}

// Gives the copy of the KERNAL that carries the traps, whereas c64memrom_kernal64_read gives the
// plain one. Addresses below 0xe000 read 0.
BYTE c64memrom_trap_read(WORD addr)
{
    if (addr >= 0xe000) {
        return c64memrom_kernal64_trap_rom[addr & 0x1fff];
    }
    return 0;
}

void c64memrom_trap_store(WORD addr, BYTE value)
{
    if (addr >= 0xe000) {
        c64memrom_kernal64_trap_rom[addr & 0x1fff] = value;
    }
}

BYTE c64memrom_rom64_read(WORD addr)
{
    switch (addr & 0xf000) {
        case 0xa000: case 0xb000:
            return c64memrom_basic64_rom[addr & 0x1fff];
        case 0xd000:
            return mem_chargen_rom[addr & 0x0fff];
        case 0xe000: case 0xf000:
            return c64memrom_kernal64_rom[addr & 0x1fff];
        default:
            return 0;
    }
}

void c64memrom_rom64_store(WORD addr, BYTE value)
{
    switch (addr & 0xf000) {
        case 0xa000: case 0xb000:
            c64memrom_basic64_rom[addr & 0x1fff] = value;
            break;
        case 0xd000:
            mem_chargen_rom[addr & 0x0fff] = value;
            break;
        case 0xe000: case 0xf000:
            c64memrom_kernal64_rom[addr & 0x1fff] = value;
            break;
        default:
            break;
    }
}

// Records the address, then calls the handler from the full table. Going through mem_read_tab_ptr
// would end up here again without end, since it points at the watch table.
static BYTE read_watch(WORD addr)
{
    monitor_watch_push_load_addr(addr, e_comp_space);
    return mem_read_tab[mem_config][addr >> 8](addr);
}

static void store_watch(WORD addr, BYTE value)
{
    monitor_watch_push_store_addr(addr, e_comp_space);
    mem_write_tab[vbank][mem_config][addr >> 8](addr, value);
}

/* ------------------------------------------------------------------------ */
/* Table maintenance. */

void mem_read_tab_set(unsigned int config, unsigned int page, read_func_ptr_t func)
{
    mem_read_tab[config][page] = func;
}

void mem_read_base_set(unsigned int config, unsigned int page, BYTE *addr)
{
    mem_read_base_tab[config][page] = addr;
}

// Sets the handler for all VIC banks at once. Use it for pages whose stores do not depend on the
// bank.
void mem_set_write_hook(int config, int page, store_func_ptr_t func)
{
    for (int bank = 0; bank < NUM_VBANKS; bank++) {
        mem_write_tab[bank][config][page] = func;
    }
}

// Tells whether stores to a page still end in plain RAM, by comparing the handler with the RAM
// ones. Any other handler means that I/O or a cartridge has taken the page.
int check_256k_ram_write(int bank, int config, int page)
{
    store_func_ptr_t f = mem_write_tab[bank][config][page];
    return f == ram_store || f == ram_hi_store || f == vicii_mem_vbank_store
           || f == vicii_mem_vbank_39xx_store || f == vicii_mem_vbank_3fxx_store;
}

// Lays ROM, I/O and cartridge windows over tables that already hold RAM everywhere. Later blocks
// overwrite earlier ones, so their order matters. BASIC and KERNAL change only the read side, and
// stores there still reach the RAM beneath.
void c64meminit(unsigned int base)
{
    for (unsigned int i = 0; i < NUM_CONFIGS; i++) {
        unsigned int config = base + i;
        if (config_has_basic((int)i)) {
            for (int page = 0xa0; page <= 0xbf; page++) {
                mem_read_tab_set(config, page, c64memrom_basic64_read);
                mem_read_base_set(config, page, c64memrom_basic64_rom + ((page & 0x1f) << 8));
            }
        }
        if (c64meminit_io_config[i] == 1) {
            for (int page = 0xd0; page <= 0xd3; page++) {
                mem_read_tab_set(config, page, vicii_read);
                mem_set_write_hook((int)config, page, vicii_store);
            }
            for (int page = 0xd4; page <= 0xd7; page++) {
                mem_read_tab_set(config, page, sid_read);
                mem_set_write_hook((int)config, page, sid_store);
            }
            for (int page = 0xd8; page <= 0xdb; page++) {
                mem_read_tab_set(config, page, colorram_read);
                mem_set_write_hook((int)config, page, colorram_store);
            }
            mem_read_tab_set(config, 0xdc, cia1_read);
            mem_set_write_hook((int)config, 0xdc, cia1_store);
            mem_read_tab_set(config, 0xdd, cia2_read);
            mem_set_write_hook((int)config, 0xdd, cia2_store);
            mem_read_tab_set(config, 0xde, c64io1_read);
            mem_set_write_hook((int)config, 0xde, c64io1_store);
            mem_read_tab_set(config, 0xdf, c64io2_read);
            mem_set_write_hook((int)config, 0xdf, c64io2_store);
            // Registers may change or react when read, so no page of the I/O area has a base.
            for (int page = 0xd0; page <= 0xdf; page++) {
                mem_read_base_set(config, page, nullptr);
            }
        } else if (c64meminit_io_config[i] == 2) {
            for (int page = 0xd0; page <= 0xdf; page++) {
                mem_read_tab_set(config, page, ultimax_d000_dfff_read);
                mem_set_write_hook((int)config, page, ultimax_d000_dfff_store);
                mem_read_base_set(config, page, nullptr);
            }
        }
        if (config_has_kernal((int)i)) {
            for (int page = 0xe0; page <= 0xff; page++) {
                mem_read_tab_set(config, page, c64memrom_kernal64_read);
                // The handler reads the plain KERNAL but the base points at the trap copy: code
                // fetched directly meets the traps, while a program that reads the ROM as data
                // sees the original bytes.
                mem_read_base_set(config, page, c64memrom_kernal64_trap_rom + ((page & 0x1f) << 8));
            }
        }
        if (c64meminit_roml_config[i]) {
            for (int page = 0x80; page <= 0x9f; page++) {
                mem_read_tab_set(config, page, roml_read);
                mem_read_base_set(config, page, nullptr);
                mem_set_write_hook((int)config, page, roml_no_ultimax_store);
            }
        }
        if (c64meminit_romh_config[i]) {
            int first = c64meminit_romh_mapping[i];
            for (int page = first; page < first + 0x20; page++) {
                mem_read_tab_set(config, page, romh_read);
                mem_read_base_set(config, page, nullptr);
                // Only the window at 0xa000 gets its store handler here. For the one at 0xe000 the
                // block for 16 to 23 below sets romh_store.
                if (page >= 0xa0 && page <= 0xbf) {
                    mem_set_write_hook((int)config, page, romh_no_ultimax_store);
                }
            }
        }
        // GAME without EXROM. Only pages 0x00 to 0x0f keep their RAM; the rest goes to cartridge
        // handlers. This must follow the ROML block, whose store handler it replaces.
        if (i >= 16 && i <= 23) {
            for (int page = 0x10; page <= 0x7f; page++) {
                mem_read_tab_set(config, page, ultimax_1000_7fff_read);
                mem_set_write_hook((int)config, page, ultimax_1000_7fff_store);
                mem_read_base_set(config, page, nullptr);
            }
            for (int page = 0x80; page <= 0x9f; page++) {
                mem_set_write_hook((int)config, page, roml_store);
            }
            for (int page = 0xa0; page <= 0xbf; page++) {
                mem_read_tab_set(config, page, ultimax_a000_bfff_read);
                mem_set_write_hook((int)config, page, ultimax_a000_bfff_store);
                mem_read_base_set(config, page, nullptr);
            }
            for (int page = 0xc0; page <= 0xcf; page++) {
                mem_read_tab_set(config, page, ultimax_c000_cfff_read);
                mem_set_write_hook((int)config, page, ultimax_c000_cfff_store);
                mem_read_base_set(config, page, nullptr);
            }
            for (int page = 0xe0; page <= 0xff; page++) {
                mem_set_write_hook((int)config, page, romh_store);
            }
        }
    }
}

// The base and limit rows follow the configuration even while watchpoints are on; only the handler
// rows are swapped.
static void select_tables(void)
{
    if (watchpoints_active) {
        mem_read_tab_ptr = mem_read_tab_watch;
        mem_write_tab_ptr = mem_write_tab_watch;
    } else {
        mem_read_tab_ptr = mem_read_tab[mem_config];
        mem_write_tab_ptr = mem_write_tab[vbank][mem_config];
    }
    mem_read_base_tab_ptr = mem_read_base_tab[mem_config];
    mem_read_limit_tab_ptr = mem_read_limit_tab[mem_config];
}

// Must run after any change to the port, the export lines or the tape sense. An input bit counts
// as 1: with dir 0 the low bits are 7, EXROM adds 8 and GAME 16, so 7 with EXROM gives 15.
void mem_pla_config_changed(void)
{
    mem_config = (((~pport.dir) | pport.data) & 7) | (export_lines.exrom << 3)
                 | (export_lines.game << 4);

    c64pla_config_changed(tape_sense, 1, 0x17);

    select_tables();

    // The CPU may be fetching from a page whose contents have just been switched. Its cached
    // window is replaced at once, or it would go on running code from the old memory. The page
    // address is subtracted so that the full address can serve as the index.
    if (bank_base != nullptr) {
        unsigned int pc = mem_old_reg_pc & 0xffff;
        BYTE *base = mem_read_base_tab_ptr[pc >> 8];
        *bank_base = base != nullptr ? base - (pc & 0xff00) : nullptr;
        *bank_limit = mem_read_limit_tab_ptr[pc >> 8];
    }
}

static void expert_config_fixup(void)
{
    static const int roml_cfgs[] = { 11, 15, 16, 17, 18, 19, 20, 21, 22, 23, 27, 31 };
    for (int config : roml_cfgs) {
        for (int page = 0x80; page <= 0x9f; page++) {
            mem_set_write_hook(config, page, roml_store);
        }
    }
    // In 8 to 15 ROML appears at 0x8000 whatever the port bits are. The limit is set to -1
    // together with the null base, because mem_limit_init gave RAM windows to some of these
    // configurations.
    for (int config = 8; config <= 15; config++) {
        for (int page = 0x80; page <= 0x9f; page++) {
            mem_read_tab_set(config, page, roml_read);
            mem_read_base_set(config, page, nullptr);
            mem_read_limit_tab[config][page] = -1;
            mem_set_write_hook(config, page, roml_store);
        }
    }
    // Each of 16 to 23 takes over pages from the configuration with the same port bits, for
    // example 23 from 7, so the rows for 0 to 7 must be complete by now.
    for (int n = 0; n < 8; n++) {
        int u = 16 + n;
        for (int page = 0x10; page <= 0x7f; page++) {
            mem_read_tab[u][page] = mem_read_tab[n][page];
            mem_set_write_hook(u, page, mem_write_tab[0][n][page]);
            mem_read_base_tab[u][page] = mem_read_base_tab[n][page];
        }
        for (int page = 0xa0; page <= 0xbf; page++) {
            mem_read_tab[u][page] = mem_read_tab[n][page];
            mem_set_write_hook(u, page, mem_write_tab[0][n][page]);
        }
        for (int page = 0xc0; page <= 0xcf; page++) {
            mem_read_tab[u][page] = mem_read_tab[n][page];
            mem_set_write_hook(u, page, mem_write_tab[0][n][page]);
            mem_read_base_tab[u][page] = mem_read_base_tab[n][page];
        }
    }
}

// Rebuilds everything and may be called repeatedly. The order is fixed: limits and RAM, then
// chargen, c64meminit, the copies of page 0, the port reset, and last the cartridges and RAM
// extensions, which start from the finished tables.
void mem_initialize_memory(void)
{
    mem_chargen_rom_ptr = mem_chargen_rom;
    mem_color_ram_cpu = mem_color_ram;
    mem_color_ram_vicii = mem_color_ram;

    mem_limit_init(mem_read_limit_tab);

    for (int page = 0; page <= 0x100; page++) {
        mem_read_tab_watch[page] = read_watch;
        mem_write_tab_watch[page] = store_watch;
    }

    for (int config = 0; config < NUM_CONFIGS; config++) {
        mem_read_tab[config][0] = zero_read;
        mem_set_write_hook(config, 0, zero_store);
        mem_read_base_tab[config][0] = mem_ram;
        for (int page = 1; page <= 0xfe; page++) {
            mem_read_tab[config][page] = ram_read;
            mem_read_base_tab[config][page] = mem_ram + (page << 8);
            for (int bank = 0; bank < NUM_VBANKS; bank++) {
                store_func_ptr_t f;
                // A page lies in the bank given by its top two bits. Page 0x7f is in bank 1 with
                // offset 0x3f and gets the 3fxx hook there; for the other three banks it is
                // ordinary RAM.
                if ((page >> 6) == bank) {
                    switch (page & 0x3f) {
                        case 0x39: f = vicii_mem_vbank_39xx_store; break;
                        case 0x3f: f = vicii_mem_vbank_3fxx_store; break;
                        default: f = vicii_mem_vbank_store; break;
                    }
                } else {
                    f = ram_store;
                }
                mem_write_tab[bank][config][page] = f;
            }
        }
        mem_read_tab[config][0xff] = ram_read;
        mem_read_base_tab[config][0xff] = mem_ram + 0xff00;
        mem_set_write_hook(config, 0xff, ram_hi_store);

        if (config_has_chargen(config)) {
            for (int page = 0xd0; page <= 0xdf; page++) {
                mem_read_tab[config][page] = chargen_read;
                mem_read_base_tab[config][page] = mem_chargen_rom + ((page & 0x0f) << 8);
            }
        }
    }

    c64meminit(0);
    // Set before update_zero_vic_store, which reads it. Until then zero_store leaves the VIC-II
    // alone.
    tables_built = true;
    update_zero_vic_store();

    for (int config = 0; config < NUM_CONFIGS; config++) {
        mem_read_tab[config][0x100] = mem_read_tab[config][0];
        mem_read_base_tab[config][0x100] = mem_read_base_tab[config][0];
        for (int bank = 0; bank < NUM_VBANKS; bank++) {
            mem_write_tab[bank][config][0x100] = mem_write_tab[bank][config][0];
        }
    }

    // Valid rows for the state after reset, in which all port lines read high.
    // mem_pla_config_changed below selects again and puts the watch tables back if watchpoints are
    // on.
    mem_read_tab_ptr = mem_read_tab[7];
    mem_write_tab_ptr = mem_write_tab[vbank][7];
    mem_read_base_tab_ptr = mem_read_base_tab[7];
    mem_read_limit_tab_ptr = mem_read_limit_tab[7];

    // Runs after c64meminit because it copies from and overwrites the rows made there.
    if (mem_cartridge_type == 6) {
        expert_config_fixup();
    }

    vicii_set_chargen_addr_options(0x7000, 0x1000);

    c64pla_pport_reset();
    export_lines.exrom = 0;
    export_lines.game = 0;
    mem_pla_config_changed();

    cartridge_init_config();
    ramcart_init_config();
    plus60k_init_config();
    plus256k_init_config();
    c64_256k_init_config();
    if (mmc64_enabled) {
        for (int config = 0; config < NUM_CONFIGS; config++) {
            for (int page = 0x80; page <= 0x9f; page++) {
                // Only pages that still read through roml_read get the MMC64 store handler, so a
                // page taken over by the init calls above is left as it is.
                if (mem_read_tab[config][page] == roml_read) {
                    mem_set_write_hook(config, page, mmc64_roml_store);
                }
            }
        }
        mmc64_init_card_config();
    }
    dqbb_init_config();
}

void mem_set_exrom(int active)
{
    export_lines.exrom = active ? 0 : 1;
    mem_pla_config_changed();
}

// Goes through the full configuration update because the sense line shows up in bit 4 of the
// port's read value.
void mem_set_tape_sense(int sense)
{
    tape_sense = sense;
    mem_pla_config_changed();
}

// Only the store side depends on the VIC bank, so the read rows stay. With watchpoints on nothing
// needs switching, as store_watch uses vbank on each call.
void mem_set_vbank(int new_vbank)
{
    vbank = new_vbank & 3;
    update_zero_vic_store();
    if (!watchpoints_active) {
        mem_write_tab_ptr = mem_write_tab[vbank][mem_config];
    }
    vicii_set_vbank(vbank);
}

int mem_get_vbank(void)
{
    return vbank;
}

void mem_set_bank_pointer(BYTE **base, int *limit)
{
    bank_base = base;
    bank_limit = limit;
}

void mem_toggle_watchpoints(int flag, void *context)
{
    (void)context;
    watchpoints_active = flag != 0;
    if (watchpoints_active) {
        mem_read_tab_ptr = mem_read_tab_watch;
        mem_write_tab_ptr = mem_write_tab_watch;
    } else {
        mem_read_tab_ptr = mem_read_tab[mem_config];
        mem_write_tab_ptr = mem_write_tab[vbank][mem_config];
    }
}

/* ------------------------------------------------------------------------ */
/* Byte access. */

BYTE mem_read(WORD addr)
{
    return mem_read_tab_ptr[addr >> 8](addr);
}

void mem_store(WORD addr, BYTE value)
{
    mem_write_tab_ptr[addr >> 8](addr, value);
}

// Keeps only the three port bits, as if no cartridge pulled EXROM or GAME: configuration 23 is
// read as 7.
BYTE mem_read_without_ultimax(WORD addr)
{
    return mem_read_tab[mem_config & 7][addr >> 8](addr);
}

void mem_store_without_ultimax(WORD addr, BYTE value)
{
    mem_write_tab[vbank][mem_config & 7][addr >> 8](addr, value);
}

// Configuration 0 has RAM in every page above 0, so the byte lands beneath any ROM or I/O. Page 0
// still goes through zero_store.
void mem_store_without_romlh(WORD addr, BYTE value)
{
    mem_write_tab[vbank][0][addr >> 8](addr, value);
}

// A trap is valid only where the KERNAL is visible; with RAM or ROMH at 0xe000 the same address
// holds other code.
int mem_rom_trap_allowed(WORD addr)
{
    return addr >= 0xe000 && config_has_kernal(mem_config);
}

// Reaches the chips by address whatever the current configuration shows there. Addresses outside
// 0xd000 to 0xdfff give 0xff.
BYTE read_bank_io(WORD addr)
{
    switch (addr & 0xff00) {
        case 0xd000: case 0xd100: case 0xd200: case 0xd300:
            return vicii_read(addr);
        case 0xd400: case 0xd500: case 0xd600: case 0xd700:
            return sid_read(addr);
        case 0xd800: case 0xd900: case 0xda00: case 0xdb00:
            return colorram_read(addr);
        case 0xdc00:
            return cia1_read(addr);
        case 0xdd00:
            return cia2_read(addr);
        case 0xde00:
            return c64io1_read(addr);
        case 0xdf00:
            return c64io2_read(addr);
        default:
            return 0xff;
    }
}

void store_bank_io(WORD addr, BYTE value)
{
    switch (addr & 0xff00) {
        case 0xd000: case 0xd100: case 0xd200: case 0xd300:
            vicii_store(addr, value);
            break;
        case 0xd400: case 0xd500: case 0xd600: case 0xd700:
            sid_store(addr, value);
            break;
        case 0xd800: case 0xd900: case 0xda00: case 0xdb00:
            colorram_store(addr, value);
            break;
        case 0xdc00:
            cia1_store(addr, value);
            break;
        case 0xdd00:
            cia2_store(addr, value);
            break;
        case 0xde00:
            c64io1_store(addr, value);
            break;
        case 0xdf00:
            c64io2_store(addr, value);
            break;
        default:
            break;
    }
}

BYTE peek_bank_io(WORD addr)
{
    switch (addr & 0xff00) {
        case 0xd000: case 0xd100: case 0xd200: case 0xd300:
            return vicii_peek(addr);
        case 0xdc00:
            return cia1_peek(addr);
        case 0xdd00:
            return cia2_peek(addr);
        default:
            return read_bank_io(addr);
    }
}

/* ------------------------------------------------------------------------ */
/* Monitor banks. */

static const char *banknames[] = { "default", "cpu", "ram", "rom", "io", "cart", nullptr };
// Runs parallel to banknames, so both must be changed together. "default" and "ram" share number
// 1.
static const int banknums[] = { 1, 0, 1, 2, 3, 4 };

const char **mem_bank_list(void)
{
    return banknames;
}

int mem_bank_from_name(const char *name)
{
    for (int i = 0; banknames[i] != nullptr; i++) {
        if (std::strcmp(name, banknames[i]) == 0) {
            return banknums[i];
        }
    }
    return -1;
}

// Where no ROM exists, at 0x0000 to 0x9fff and 0xc000 to 0xcfff, the RAM shows through.
static BYTE bank_rom_read(WORD addr)
{
    switch (addr & 0xf000) {
        case 0xa000: case 0xb000: case 0xd000: case 0xe000: case 0xf000:
            return c64memrom_rom64_read(addr);
        default:
            return mem_ram[addr];
    }
}

// The mask keeps the offset within the first 8K of each ROM array, so a bank the cartridge has
// switched in is not taken into account.
static BYTE bank_cart_read(WORD addr)
{
    if (addr >= 0x8000 && addr <= 0x9fff) {
        return roml_banks[addr & 0x1fff];
    }
    if (addr >= 0xa000 && addr <= 0xbfff) {
        return romh_banks[addr & 0x1fff];
    }
    return bank_rom_read(addr);
}

BYTE mem_bank_read(int bank, WORD addr, void *context)
{
    (void)context;
    switch (bank) {
        case 0:
            return mem_read(addr);
        case 2:
            return bank_rom_read(addr);
        case 3:
            if (addr >= 0xd000 && addr <= 0xdfff) {
                return read_bank_io(addr);
            }
            return bank_cart_read(addr);
        case 4:
            return bank_cart_read(addr);
        default:
            return mem_ram[addr];
    }
}

BYTE mem_bank_peek(int bank, WORD addr, void *context)
{
    if (bank == 0) {
        return mem_read(addr);
    }
    if (bank == 3 && addr >= 0xd000 && addr <= 0xdfff) {
        return peek_bank_io(addr);
    }
    return mem_bank_read(bank, addr, context);
}

void mem_bank_write(int bank, WORD addr, BYTE byte, void *context)
{
    (void)context;
    switch (bank) {
        case 0:
            mem_store(addr, byte);
            return;
        case 3:
            if (addr >= 0xd000 && addr <= 0xdfff) {
                store_bank_io(addr, byte);
                return;
            }
            // Outside the I/O area the "io" bank follows the rules of the "rom" bank: stores to
            // ROM addresses are dropped and the rest goes to RAM.
            [[fallthrough]];
        case 2:
            if (addr >= 0xa000 && addr <= 0xbfff) {
                return;
            }
            if (addr >= 0xd000) {
                return;
            }
            mem_ram[addr] = byte;
            return;
        default:
            mem_ram[addr] = byte;
            return;
    }
}

// Starts from an empty list on each call, so it shows the devices that are enabled at that moment.
mem_ioreg_list_t *mem_ioreg_list_get(void *context)
{
    (void)context;
    mem_ioreg_list_t *list = nullptr;
    mon_ioreg_add_list(&list, "VIC-II", 0xd000, 0xd02e);
    mon_ioreg_add_list(&list, "SID", 0xd400, 0xd41f);
    mon_ioreg_add_list(&list, "CIA1", 0xdc00, 0xdc0f);
    mon_ioreg_add_list(&list, "CIA2", 0xdd00, 0xdd0f);
    c64io_ioreg_add_list(&list);
    return list;
}

/* ------------------------------------------------------------------------ */
/* Other services. */

void mem_get_basic_text(WORD *start, WORD *end)
{
    if (start != nullptr) {
        *start = (WORD)(mem_ram[0x2b] | (mem_ram[0x2c] << 8));
    }
    if (end != nullptr) {
        *end = (WORD)(mem_ram[0x2d] | (mem_ram[0x2e] << 8));
    }
}

void mem_set_basic_text(WORD start, WORD end)
{
    mem_ram[0x2b] = mem_ram[0xac] = (BYTE)(start & 0xff);
    mem_ram[0x2c] = mem_ram[0xad] = (BYTE)(start >> 8);
    // The end goes into the starts of variables and arrays and the end of arrays alike, so BASIC
    // finds no variables after the program. The pointers at 0xac to 0xaf are kept in step.
    mem_ram[0x2d] = mem_ram[0x2f] = mem_ram[0x31] = mem_ram[0xae] = (BYTE)(end & 0xff);
    mem_ram[0x2e] = mem_ram[0x30] = mem_ram[0x32] = mem_ram[0xaf] = (BYTE)(end >> 8);
}

// The top four bits of 0xd018 choose the screen in 1K steps and the inverted low bits of 0xdd00
// the 16K bank. With 0x15 and 0x97 this gives 0x0400 in bank 0. The peek functions are used for
// both registers.
void mem_get_screen_parameter(WORD *base, BYTE *rows, BYTE *columns, int *bank)
{
    *base = (WORD)(((vicii_peek(0xd018) & 0xf0) << 6)
                   | (((~cia2_peek(0xdd00)) & 3) << 14));
    *rows = 25;
    *columns = 40;
    *bank = 0;
}

void mem_color_ram_to_snapshot(BYTE *color_ram)
{
    std::memcpy(color_ram, mem_color_ram, C64_COLOR_RAM_SIZE);
}

void mem_color_ram_from_snapshot(BYTE *color_ram)
{
    std::memcpy(mem_color_ram, color_ram, C64_COLOR_RAM_SIZE);
}

void mem_powerup(void)
{
    ram_init(mem_ram, C64_RAM_SIZE);
    std::memset(export_ram0, 0xff, sizeof(export_ram0));
}

// Registers the clock callback once; repeated resets only call mem_initialize_memory, so the end
// times are not corrected twice.
void c64_mem_init(void)
{
    clk_guard_add_callback(maincpu_clk_guard, clk_overflow_callback, nullptr);
    /* Valid tables before the first reset builds them again. */
    mem_initialize_memory();
}
