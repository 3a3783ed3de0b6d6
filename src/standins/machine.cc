/*
 * Stand-ins for the machine and its memory map until they exist: a flat
 * 64 KiB RAM behind the CPU's page tables, no chips, JAMs continue.
 */
#include "interrupt.h"
#include "maincpu.h"
#include "monitor/monitor.h"

// All reads and writes, whether through the page tables, the zero-page functions or the monitor's
// bank functions, end in the one array mem_ram. The tables are filled and published through the
// mem_*_tab_ptr pointers during static initialisation, before main runs. Bank numbers are accepted
// but make no difference to which byte is reached.
BYTE mem_ram[0x10000];

static BYTE flat_read(WORD addr)
{
    return mem_ram[addr];
}

static void flat_store(WORD addr, BYTE value)
{
    mem_ram[addr] = value;
}

// 0x101 entries: one for each of the 256 pages and one more at index 0x100.
static read_func_ptr_t flat_read_tab[0x101];
static store_func_ptr_t flat_write_tab[0x101];
static BYTE *flat_base_tab[0x101];
static int flat_limit_tab[0x101];

static BYTE **cpu_bank_base;
static int *cpu_bank_limit;

// The variable exists for its initialiser, which does the installing as a side effect.
static const bool flat_installed = [] {
    for (int i = 0; i < 0x101; i++) {
        flat_read_tab[i] = flat_read;
        flat_write_tab[i] = flat_store;
        // Each base points at the start of its own page, so page 0x12 gets mem_ram + 0x1200. The
        // extra entry has no memory behind it and gets a null base and a limit of -1.
        flat_base_tab[i] = (i < 0x100) ? mem_ram + (i << 8) : nullptr;
        flat_limit_tab[i] = (i < 0x100) ? 0xfffd : -1;
    }
    mem_read_tab_ptr = flat_read_tab;
    mem_write_tab_ptr = flat_write_tab;
    mem_read_base_tab_ptr = flat_base_tab;
    mem_read_limit_tab_ptr = flat_limit_tab;
    return true;
}();

BYTE zero_read(WORD addr)
{
    // The mask wraps the address within page zero: 0x0102 reads byte 0x02.
    return mem_ram[addr & 0xff];
}

void zero_store(WORD addr, BYTE value)
{
    mem_ram[addr & 0xff] = value;
}

void mem_set_bank_pointer(BYTE **base, int *limit)
{
    cpu_bank_base = base;
    cpu_bank_limit = limit;
}

int mem_rom_trap_allowed(WORD addr)
{
    // Traps are allowed from 0xe000 up to the top of memory, whatever the bank set-up.
    return addr >= 0xe000;
}

void mem_powerup(void)
{
}

void machine_bus_status_virtualdevices_set(unsigned int enable)
{
    (void)enable;
}

static const char *stand_in_banknames[] = {"default", "cpu", "ram", nullptr};

const char **mem_bank_list(void)
{
    return stand_in_banknames;
}

int mem_bank_from_name(const char *name)
{
    (void)name;
    return -1;
}

BYTE mem_bank_read(int bank, WORD addr, void *context)
{
    (void)bank;
    (void)context;
    return mem_ram[addr];
}

BYTE mem_bank_peek(int bank, WORD addr, void *context)
{
    return mem_bank_read(bank, addr, context);
}

void mem_bank_write(int bank, WORD addr, BYTE byte, void *context)
{
    (void)bank;
    (void)context;
    mem_ram[addr] = byte;
}

mem_ioreg_list_t *mem_ioreg_list_get(void *context)
{
    (void)context;
    return nullptr;
}

void mem_toggle_watchpoints(int flag, void *context)
{
    (void)flag;
    (void)context;
}

void machine_get_line_cycle(unsigned int *line, unsigned int *cycle, int *half_cycle)
{
    *line = 0;
    *cycle = 0;
    *half_cycle = -1;
}
