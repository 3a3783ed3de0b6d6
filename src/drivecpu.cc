/*
 * drivecpu.cc - the 6502 of each true drive: the instruction engine bound to
 * the drive's page tables and clock, run in catch-up windows of at most 4096
 * main cycles converted to drive cycles in 16.16 fixed point.
 */
#include "drivecpu.h"

#include <cstdio>

#include "drive/drive-glue.h"
#include "drive/drive.h"
#include "drive/rotation.h"
#include "lib.h"
#include "log.h"
#include "machine.h"
#include "maincpu.h"
#include "monitor/monitor.h"
#include "mos6510core.h"

// Runs each drive's processor behind the main one and catches it up on demand. drivecpu_execute
// converts elapsed main cycles into a target drive clock and steps the instruction engine through
// drivecpu_binding until that target is reached. Memory accesses go through per-page function
// tables, while set_bank_base offers a direct window for fetching code. The contexts are allocated
// by drivecpu_setup_context, then given guards and alarms by drivecpu_early_init_all, and only
// then can drivecpu_init build the memory map and request a reset. last_clk, last_exc_cycles and
// cycle_accum carry the timing from one catch-up to the next.
interrupt_cpu_status_t *drivecpu_int_status_ptr[DRIVE_NUM];

/* Drive cycles per main cycle of a 1 MHz drive, 16.16 fixed point. */
unsigned int sync_factor;

static void drive_jam(drive_context_t *drv);

// The image starts at $8000, so $C000 reads offset 0x4000. The address of this function also marks
// ROM pages: set_bank_base compares table entries with it, so a ROM page mapped through another
// function gets no fetch window.
BYTE drive_read_rom(drive_context_t *drv, WORD addr)
{
    return drv->drive->rom[addr & 0x7fff];
}

/* The old IEEE drives: 256 bytes of RIOT RAM repeated through $0000-$0FFF,
   with the RIOTs in pages 2 and 3. */
static bool riot_ram(unsigned int type)
{
    return type == 2040 || type == 3040 || type == 4040 || type == 8050 || type == 8250;
}

/* Fetch window for PC = addr. The ROM window covers only the 8K blocks from
   the one holding addr upwards whose pages read the ROM, so code in a RAM
   expansion inside the ROM range runs from the RAM. */
static void set_bank_base(drive_context_t *drv, unsigned int addr)
{
    drivecpu_context_t *cpu = drv->cpu;
    drive_t *drive = drv->drive;
    if (drive->type == 1001) {
        // A null base with limit -1 stands for no direct window.
        cpu->d_bank_base = nullptr;
        cpu->d_bank_limit = -1;
    } else if (addr < 0x2000 && riot_ram(drive->type)) {
        /* RIOT RAM is linear only in the zero page. */
        cpu->d_bank_base = addr < 0x100 ? drv->cpud->drive_ram : nullptr;
        // The limit leaves room for a three-byte instruction: one starting at 0x00fd ends at
        // 0x00ff. The limits 0x07fd and end - 3 follow the same rule.
        cpu->d_bank_limit = addr < 0x100 ? 0x00fd : -1;
    } else if (addr < 0x2000) {
        cpu->d_bank_base = drv->cpud->drive_ram;
        cpu->d_bank_limit = 0x07fd;
    } else if (addr >= drive->rom_start && drv->cpud->read_func[addr >> 8] == drive_read_rom) {
        // For addr = 0xc123 the search starts with end = 0xe000. If page 0xe0 also reads the ROM,
        // end becomes 0x10000 and the limit 0xfffd. Only the first page of each further block is
        // tested.
        unsigned int end = (addr & 0xe000) + 0x2000;
        while (end < 0x10000 && drv->cpud->read_func[end >> 8] == drive_read_rom) {
            end += 0x2000;
        }
        // The offset lets base + addr reach the same byte that drive_read_rom returns for
        // $8000-$FFFF.
        cpu->d_bank_base = drive->rom - 0x8000;
        cpu->d_bank_limit = (int)end - 3;
    } else {
        cpu->d_bank_base = nullptr;
        cpu->d_bank_limit = -1;
    }
}

namespace {

// Adapter that gives mos6510::step the registers, clock, memory and hooks of one drive. It holds
// only pointers, so drivecpu_execute can build a new one for each call; all lasting state stays in
// the contexts.
struct drivecpu_binding {
    drive_context_t *drv;
    drivecpu_context_t *cpu;
    drivecpud_context_t *cpud;

    static constexpr bool byte_ready = true;

    CLOCK &clk() { return *drv->clk_ptr; }
    unsigned int &pc() { return cpu->cpu_regs.pc; }
    mos6510_regs_t &regs() { return cpu->cpu_regs; }
    unsigned int &last_opcode_info() { return cpu->last_opcode_info; }
    int &rmw_flag() { return cpu->rmw_flag; }
    interrupt_cpu_status_t *int_status() { return cpu->int_status; }
    alarm_context_t *alarm_context() { return cpu->alarm_context; }

    // An indexed address may run past $FFFF: 0x10005 selects page 0x100, which drivemem_init fills
    // with the handler of page 0, and the cast passes address 0x0005.
    BYTE read(unsigned int addr) { return cpud->read_func[addr >> 8](drv, (WORD)addr); }
    void store(unsigned int addr, BYTE value) { cpud->store_func[addr >> 8](drv, (WORD)addr, value); }
    BYTE zread(unsigned int addr) { return cpud->read_func[0](drv, (WORD)addr); }
    void zstore(unsigned int addr, BYTE value) { cpud->store_func[0](drv, (WORD)addr, value); }
    void push(BYTE value)
    {
        // Stack accesses go straight to pageone instead of through the page tables, so watchpoints
        // do not see them.
        cpu->pageone[cpu->cpu_regs.sp] = value;
        cpu->cpu_regs.sp--;
    }
    BYTE pull()
    {
        cpu->cpu_regs.sp++;
        return cpu->pageone[cpu->cpu_regs.sp];
    }
    void jump(unsigned int addr)
    {
        cpu->cpu_regs.pc = addr;
        // The new address may lie in another memory region, so the fetch window has to follow each
        // jump.
        set_bank_base(drv, addr);
    }
    const BYTE *fetch_base() { return cpu->d_bank_base; }
    int fetch_limit() { return cpu->d_bank_limit; }

    void export_regs() {}
    void import_regs() {}
    void reset()
    {
        // Remembered because the status reset below would lose a pending monitor request.
        bool monitor = (cpu->int_status->global_pending_int & IK_MONITOR) != 0;
        log_message(drv->drive->log, "RESET.");
        interrupt_cpu_status_reset(cpu->int_status);
        *drv->clk_ptr = 6;
        // Comes after the clock has been set, since rotation_reset takes the drive clock as its
        // new starting point.
        rotation_reset(drv->drive);
        machine_drive_reset(drv);
        if (monitor) {
            interrupt_monitor_trap_on(cpu->int_status);
        }
    }
    void jam() { drive_jam(drv); }

    /* Idle traps in the DOS ROMs; the 2 fetch cycles stay counted. */
    mos6510::trap_result trap(DWORD *)
    {
        unsigned int pc = cpu->cpu_regs.pc;
        bool skip = false;
        // Each known address continues elsewhere in the ROM. The first two also allow the waiting
        // time to be skipped, the third only moves the PC, and an unknown address is reported as a
        // jam.
        if (pc == 0xec9b) {
            cpu->cpu_regs.pc = 0xebff;
            skip = true;
        } else if (pc == 0xead9) {
            cpu->cpu_regs.pc = 0xeabd;
            skip = true;
        } else if (pc == 0xdaee) {
            cpu->cpu_regs.pc = 0xdaf6;
        } else {
            return mos6510::trap_result::jam;
        }
        if (skip && drv->drive->idling_method == DRIVE_IDLE_TRAP_IDLE) {
            // Skipping must stop at the next alarm or at the end of the window, whichever is
            // earlier. At clock 1000 with stop_clk 3000 and an alarm at 1800, the clock moves to
            // 1800.
            CLOCK next = alarm_context_next_pending_clk(cpu->alarm_context);
            CLOCK target = cpu->stop_clk < next ? cpu->stop_clk : next;
            if (target > *drv->clk_ptr) {
                *drv->clk_ptr = target;
            }
        }
        return mos6510::trap_result::done;
    }
    void dma() {}
    void monitor_checks()
    {
        // The PC is read again before each later check, because a monitor session started by an
        // earlier one may have changed it.
        MEMSPACE s = (MEMSPACE)cpu->monspace;
        caller_space = s;
        monitor_force_import(s);
        WORD pc = (WORD)(cpu->cpu_regs.pc & 0xffff);
        if (monitor_mask[s] & MI_BREAK) {
            if (monitor_breakpoint_check_checkpoint(s, pc, breakpoints[s])) {
                monitor_startup();
                monitor_check_moved_pc(s, pc);
            }
        }
        if (monitor_mask[s] & MI_STEP) {
            pc = (WORD)(cpu->cpu_regs.pc & 0xffff);
            monitor_check_icount(pc);
            monitor_check_moved_pc(s, pc);
        }
        if (monitor_mask[s] & MI_WATCH) {
            pc = (WORD)(cpu->cpu_regs.pc & 0xffff);
            monitor_check_watchpoints(pc);
            monitor_check_moved_pc(s, pc);
        }
    }
    void monitor_interrupt()
    {
        if (monitor_mask[cpu->monspace] & MI_STEP) {
            monitor_check_icount_interrupt();
        }
    }
    void brk_hook() {}
    void epilogue() {}

    void byte_ready_sample()
    {
        drive_t *d = drv->drive;
        if (d->byte_ready_active == (BRA_BYTE_READY | BRA_MOTOR_ON)) {
            // The disk must be advanced first so that the edge reflects the current clock. The
            // edge stays set here until byte_ready_clear or other code resets it.
            rotation_rotate_disk(d);
            if (d->byte_ready_edge) {
                cpu->cpu_regs.p |= P_OVERFLOW;
            }
        }
    }
    void byte_ready_clear()
    {
        drive_t *d = drv->drive;
        if (d->byte_ready_active == (BRA_BYTE_READY | BRA_MOTOR_ON)) {
            // Advancing before clearing consumes bytes that completed up to now; otherwise a later
            // rotation would raise their edge belatedly.
            rotation_rotate_disk(d);
        }
        d->byte_ready_edge = 0;
    }
};

} // namespace

static const char *drive_jam_name(unsigned int type)
{
    switch (type) {
        case 1541: return "  1541";
        case 1542: return "1541-II";
        case 1551: return "  1551";
        case 1570: return "  1570";
        case 1571: return "  1571";
        case 1573: return "  1571CR";
        case 1581: return "  1581";
        case 2031: return "  2031";
        case 2040: return "  2040";
        case 3040: return "  3040";
        case 4040: return "  4040";
        case 1001: return "  1001";
        case 8050: return "  8050";
        case 8250: return "  8250";
        default: return "  Drive";
    }
}

static void drive_jam(drive_context_t *drv)
{
    drivecpu_context_t *cpu = drv->cpu;
    switch (machine_jam("%s CPU: JAM at $%04X  ", drive_jam_name(drv->drive->type), cpu->cpu_regs.pc & 0xffff)) {
        case JAM_CHOICE_RESET:
            // The PC and the fetch window have to change together, or the engine could fetch
            // through a window chosen for the old address.
            cpu->cpu_regs.pc = 0xeaa0;
            set_bank_base(drv, 0xeaa0);
            machine_trigger_reset(0);
            break;
        case JAM_CHOICE_POWERUP:
            cpu->cpu_regs.pc = 0xeaa0;
            set_bank_base(drv, 0xeaa0);
            machine_trigger_reset(1);
            break;
        case JAM_CHOICE_MONITOR:
            caller_space = (MEMSPACE)cpu->monspace;
            monitor_startup();
            break;
        // The clock has to advance here, otherwise a jammed processor would never reach stop_clk
        // and the loop in drivecpu_execute would not end.
        default:
            (*drv->clk_ptr)++;
            break;
    }
}

static BYTE drive_bank_read(int bank, WORD addr, void *context)
{
    (void)bank;
    drive_context_t *drv = (drive_context_t *)context;
    // Uses the active table, so monitor accesses reach the same handlers as the processor. The
    // bank number has no effect.
    return drv->cpud->read_func[addr >> 8](drv, addr);
}

static void drive_bank_write(int bank, WORD addr, BYTE byte, void *context)
{
    (void)bank;
    drive_context_t *drv = (drive_context_t *)context;
    drv->cpud->store_func[addr >> 8](drv, addr, byte);
}

static void drive_set_bank_base(void *context)
{
    drivecpu_set_bank_base((drive_context_t *)context);
}

monitor_interface_t *drivecpu_monitor_interface_get(unsigned int dnr)
{
    // Callers must expect null for a bad number or a slot that has not been set up.
    if (dnr >= DRIVE_NUM || drive_context[dnr] == nullptr || drive_context[dnr]->cpu == nullptr) {
        return nullptr;
    }
    return drive_context[dnr]->cpu->monitor_interface;
}

// Allocates everything zeroed. The alarm context and clock guard stay null until
// drivecpu_early_init_all, and the page tables stay empty until drivemem_init, so the processor
// must not run before both.
void drivecpu_setup_context(drive_context_t *drv)
{
    drivecpu_context_t *cpu = (drivecpu_context_t *)lib_calloc(1, sizeof(drivecpu_context_t));
    drv->cpu = cpu;
    drv->cpud = (drivecpud_context_t *)lib_calloc(1, sizeof(drivecpud_context_t));
    cpu->int_status = interrupt_cpu_status_new();
    interrupt_cpu_status_init(cpu->int_status, &cpu->last_opcode_info);
    if (drv->mynumber >= 0 && drv->mynumber < DRIVE_NUM) {
        drivecpu_int_status_ptr[drv->mynumber] = cpu->int_status;
    }
    char name[32];
    std::snprintf(name, sizeof name, "DRIVECPU%d", drv->mynumber);
    cpu->snap_module_name = lib_stralloc(name);
    std::snprintf(name, sizeof name, "DRIVE#%d", drv->mynumber + 8);
    cpu->identification_string = lib_stralloc(name);
    // Zero would be a valid limit, so the missing window has to be marked explicitly.
    cpu->d_bank_limit = -1;
    cpu->monspace = e_disk8_space + drv->mynumber;

    /* a peek at an I/O page has the side effects of a read */
    monitor_interface_t *mi = (monitor_interface_t *)lib_calloc(1, sizeof(monitor_interface_t));
    // The interface points into this context rather than copying it, so it must not be used after
    // drivecpu_shutdown.
    mi->cpu_regs = &cpu->cpu_regs;
    mi->int_status = cpu->int_status;
    mi->clk = drv->clk_ptr;
    mi->current_bank = 0;
    mi->mem_bank_read = drive_bank_read;
    mi->mem_bank_peek = drive_bank_read;
    mi->mem_bank_write = drive_bank_write;
    mi->mem_ioreg_list_get = drivemem_ioreg_list_get;
    mi->toggle_watchpoints_func = drivecpu_toggle_watchpoints;
    mi->set_bank_base = drive_set_bank_base;
    mi->context = drv;
    cpu->monitor_interface = mi;
}

void drivecpu_early_init_all(void)
{
    for (int i = 0; i < DRIVE_NUM; i++) {
        drive_context_t *drv = drive_context[i];
        if (drv == nullptr) {
            continue;
        }
        // Guard and alarm context come before machine_drive_init because chip init functions such
        // as riot2_init take both pointers from the cpu context.
        drv->cpu->clk_guard = clk_guard_new(drv->clk_ptr, 0xfff00000);
        drv->cpu->alarm_context = alarm_context_new(drv->cpu->identification_string);
        machine_drive_init(drv);
    }
}

void drivecpu_init(drive_context_t *drv, int type)
{
    // The map comes first: the reset requested next runs with the first instruction step and then
    // needs working handlers.
    drivemem_init(drv, (unsigned int)type);
    drivecpu_reset(drv);
}

void drivecpu_reset_clk(drive_context_t *drv)
{
    // Main cycles before this moment are dropped, and so is any overshoot left from an earlier
    // window.
    drv->cpu->last_clk = maincpu_clk;
    drv->cpu->last_exc_cycles = 0;
}

void drivecpu_reset(drive_context_t *drv)
{
    drivecpu_context_t *cpu = drv->cpu;
    *drv->clk_ptr = 0;
    drivecpu_reset_clk(drv);
    bool monitor = (cpu->int_status->global_pending_int & IK_MONITOR) != 0;
    interrupt_cpu_status_reset(cpu->int_status);
    if (monitor) {
        interrupt_monitor_trap_on(cpu->int_status);
    }
    // This only requests the reset. The binding's reset hook does the actual work once the engine
    // handles the request.
    interrupt_trigger_reset(cpu->int_status, *drv->clk_ptr);
}

void drivecpu_trigger_reset(unsigned int dnr)
{
    if (dnr < DRIVE_NUM && drive_context[dnr] != nullptr) {
        drive_context_t *drv = drive_context[dnr];
        interrupt_trigger_reset(drv->cpu->int_status, *drv->clk_ptr + 1);
    }
}

void drivecpu_wake_up(drive_context_t *drv)
{
    drivecpu_context_t *cpu = drv->cpu;
    /* only a main clock that is really past the drive counts as a long
       sleep; a catch-up to a later clock (rebasing) is not one */
    if (maincpu_clk > cpu->last_clk && maincpu_clk - cpu->last_clk > 0xffffff && *drv->clk_ptr > 934639) {
        log_message(drv->drive->log, "Skipping cycles.");
        // The gap is discarded rather than run, so the caller then executes at most the cycles
        // after the current main clock.
        cpu->last_clk = maincpu_clk;
    }
}

void drivecpu_sleep(drive_context_t *drv)
{
    (void)drv;
}

void drivecpu_set_bank_base(drive_context_t *drv)
{
    // Needed after the memory map or the PC has been changed from outside the engine, as neither
    // refreshes the window by itself.
    set_bank_base(drv, drv->cpu->cpu_regs.pc);
}

// Brings the drive up to main clock clk_value. Whole instructions are executed, so the drive may
// end slightly late; that overshoot is deducted from the next window.
void drivecpu_execute(drive_context_t *drv, CLOCK clk_value)
{
    drivecpu_context_t *cpu = drv->cpu;
    drivecpud_context_t *cpud = drv->cpud;
    drivecpu_binding b{drv, cpu, cpud};

    drivecpu_wake_up(drv);
    // A clock already reached needs no work, and the unsigned subtraction below would wrap for an
    // earlier one.
    if (clk_value <= cpu->last_clk) {
        return;
    }
    CLOCK cycles = clk_value - cpu->last_clk;
    while (cycles != 0) {
        CLOCK n = cycles > 4096 ? 4096 : cycles;
        cycles -= n;
        // If the last window should have ended at 1000 but the instruction finished at 1003,
        // last_exc_cycles is 3 and the new target again counts from 1000.
        cpu->stop_clk = *drv->clk_ptr - cpu->last_exc_cycles + (CLOCK)cpud->clk_conv_table[n];
        cpu->cycle_accum += (CLOCK)cpud->clk_mod_table[n];
        // Collects the fractions that the whole-cycle table drops. With a remainder of 20480 per
        // window, the fourth window reaches 81920, adds one cycle and keeps 16384.
        if (cpu->cycle_accum >= 0x10000) {
            cpu->cycle_accum -= 0x10000;
            cpu->stop_clk++;
        }
        while (*drv->clk_ptr < cpu->stop_clk) {
            mos6510::step(b);
        }
        // The loop ends only at or past stop_clk, so this cannot go negative.
        cpu->last_exc_cycles = *drv->clk_ptr - cpu->stop_clk;
    }
    // Set after the loop, so code called during a step still sees the old value.
    cpu->last_clk = clk_value;
}

void drivecpu_execute_all(CLOCK clk_value)
{
    for (int i = 0; i < DRIVE_NUM; i++) {
        drive_context_t *drv = drive_context[i];
        if (drv != nullptr && drv->drive != nullptr && drv->drive->enable) {
            drivecpu_execute(drv, clk_value);
        }
    }
}

// Expects the main clock to be lowered by sub already. The drive clock is a separate counter, so
// its own guard is checked even when sub is 0.
void drivecpu_prevent_clk_overflow_all(CLOCK sub)
{
    for (int i = 0; i < DRIVE_NUM; i++) {
        drive_context_t *drv = drive_context[i];
        if (drv == nullptr || drv->cpu == nullptr) {
            continue;
        }
        if (sub != 0) {
            if (drv->drive != nullptr && drv->drive->enable) {
                /* A slot that lags is caught up alone, to the main clock of the
                   old base; slots rebased before it must not run again. */
                if (drv->cpu->last_clk < sub) {
                    // With last_clk 900, sub 1000 and maincpu_clk 50 the drive runs to 1050, and
                    // the subtraction then gives 50. Without the catch-up 900 - 1000 would wrap.
                    drivecpu_execute(drv, maincpu_clk + sub);
                }
                drv->cpu->last_clk -= sub;
            } else {
                // A disabled drive has no cycles to make up and simply joins the new base.
                drv->cpu->last_clk = maincpu_clk;
            }
        }
        if (drv->cpu->clk_guard != nullptr) {
            clk_guard_prevent_overflow(drv->cpu->clk_guard);
        }
    }
}

void drivecpu_toggle_watchpoints(int flag, void *context)
{
    drive_context_t *drv = (drive_context_t *)context;
    drivecpud_context_t *cpud = drv->cpud;
    // Covers the extra entry 0x100 too, so wrapped accesses follow the same setting. The watch
    // handlers forward to the nowatch tables, which keeps them from calling themselves.
    for (int i = 0; i < 0x101; i++) {
        cpud->read_func[i] = flag ? cpud->read_func_watch[i] : cpud->read_func_nowatch[i];
        cpud->store_func[i] = flag ? cpud->store_func_watch[i] : cpud->store_func_nowatch[i];
    }
}

void drivecpu_shutdown(drive_context_t *drv)
{
    drivecpu_context_t *cpu = drv->cpu;
    if (cpu == nullptr) {
        return;
    }
    if (cpu->alarm_context != nullptr) {
        alarm_context_destroy(cpu->alarm_context);
    }
    if (cpu->clk_guard != nullptr) {
        clk_guard_destroy(cpu->clk_guard);
    }
    lib_free(cpu->monitor_interface);
    interrupt_cpu_status_destroy(cpu->int_status);
    if (drv->mynumber >= 0 && drv->mynumber < DRIVE_NUM) {
        drivecpu_int_status_ptr[drv->mynumber] = nullptr;
    }
    lib_free(cpu->snap_module_name);
    lib_free(cpu->identification_string);
    // The context structures still exist at this point, but alarms, guard and interrupt status are
    // already destroyed, so code reached from here must not use them.
    machine_drive_shutdown(drv);
    lib_free(drv->cpud);
    lib_free(cpu);
    // Cleared pointers make a second shutdown return at once.
    drv->cpud = nullptr;
    drv->cpu = nullptr;
}

/* Clock conversion */

void drivesync_clock_frequency(unsigned int type, drive_t *drive)
{
    // Acts as a multiplier in drivesync_factor, so the conversion tables must be rebuilt after a
    // change.
    drive->clock_frequency = (type == 1551 || type == 1581) ? 2 : 1;
}

void drivesync_factor(drive_context_t *drv)
{
    drivecpud_context_t *cpud = drv->cpud;
    unsigned long f = (unsigned long)drv->drive->clock_frequency * sync_factor;
    unsigned long acc = 0;
    cpud->clk_conv_table[0] = 0;
    cpud->clk_mod_table[0] = 0;
    // Index 4096 is used by drivecpu_execute, so the table needs at least 4097 entries. With f =
    // 66517, n = 3 gives 199551, stored as 3 whole cycles and a fraction of 2943.
    for (int n = 1; n < DRIVE_CLK_TABLE_SIZE; n++) {
        acc = (DWORD)(acc + f);
        cpud->clk_conv_table[n] = acc >> 16;
        cpud->clk_mod_table[n] = acc & 0xffff;
    }
}

void drive_set_machine_parameter(long cycles_per_sec)
{
    // cycles_per_sec must be positive. A main clock of 985248 Hz gives 66517, about 1.015 drive
    // cycles per main cycle.
    sync_factor = (unsigned int)(1000000.0 / (double)cycles_per_sec * 65536.0);
    for (int i = 0; i < DRIVE_NUM; i++) {
        drive_context_t *drv = drive_context[i];
        if (drv != nullptr && drv->drive != nullptr && drv->cpud != nullptr) {
            drivesync_factor(drv);
        }
    }
}

/* Memory map building blocks */

static BYTE drive_read_free(drive_context_t *drv, WORD addr)
{
    (void)drv;
    // Unmapped addresses return their own high byte, so $1234 reads 0x12.
    return (BYTE)(addr >> 8);
}

static void drive_store_free(drive_context_t *drv, WORD addr, BYTE value)
{
    (void)drv;
    (void)addr;
    (void)value;
}

static BYTE drive_read_watch(drive_context_t *drv, WORD addr)
{
    // The access is recorded first and then passed on, so the watched page behaves as it would
    // without the watch.
    monitor_watch_push_load_addr(addr, (MEMSPACE)drv->cpu->monspace);
    return drv->cpud->read_func_nowatch[addr >> 8](drv, addr);
}

static void drive_store_watch(drive_context_t *drv, WORD addr, BYTE value)
{
    monitor_watch_push_store_addr(addr, (MEMSPACE)drv->cpu->monspace);
    drv->cpud->store_func_nowatch[addr >> 8](drv, addr, value);
}

void drivemem_set_func(drivecpud_context_t *cpud, unsigned int start, unsigned int stop, drive_read_func_t *read_func,
                       drive_store_func_t *store_func)
{
    // The range excludes stop, and a null function leaves the present handler in place. Only the
    // nowatch tables change; the processor sees the result after drivemem_init or
    // drivecpu_toggle_watchpoints copies them.
    for (unsigned int i = start; i < stop && i < 0x101; i++) {
        if (read_func != nullptr) {
            cpud->read_func_nowatch[i] = read_func;
        }
        if (store_func != nullptr) {
            cpud->store_func_nowatch[i] = store_func;
        }
    }
}

void drivemem_init(drive_context_t *drv, unsigned int type)
{
    drivecpud_context_t *cpud = drv->cpud;
    for (int i = 0; i < 0x101; i++) {
        cpud->read_func_watch[i] = drive_read_watch;
        cpud->store_func_watch[i] = drive_store_watch;
        cpud->read_func_nowatch[i] = drive_read_free;
        cpud->store_func_nowatch[i] = drive_store_free;
    }
    // Runs after the defaults are filled in, so pages that the machine code leaves alone stay
    // unmapped.
    machine_drive_mem_init(drv, type);
    // Must follow the machine's mapping, so that the wrap-around page repeats the final handlers
    // of page 0.
    cpud->read_func_nowatch[0x100] = cpud->read_func_nowatch[0];
    cpud->store_func_nowatch[0x100] = cpud->store_func_nowatch[0];
    for (int i = 0; i < 0x101; i++) {
        // The active tables start without watchpoints; any set earlier have to be switched on
        // again.
        cpud->read_func[i] = cpud->read_func_nowatch[i];
        cpud->store_func[i] = cpud->store_func_nowatch[i];
    }
    // rom_start is the lowest address at which set_bank_base looks for ROM. Type 0 and unknown
    // types keep the previous value.
    switch (type) {
        case 0:
            break;
        case 1001:
        case 1542:
        case 1551:
        case 2031:
        case 8050:
        case 8250:
            drv->drive->rom_start = 0xc000;
            break;
        case 1541:
        case 1570:
        case 1571:
        case 1573:
        case 1581:
            drv->drive->rom_start = 0x8000;
            break;
        case 2040:
            drv->drive->rom_start = 0xe000;
            break;
        case 3040:
        case 4040:
            drv->drive->rom_start = 0xd000;
            break;
        default:
            log_error(LOG_PLAIN, "DRIVEMEM: Unknown drive type `%i'.", (int)type);
            break;
    }
}

mem_ioreg_list_t *drivemem_ioreg_list_get(void *context)
{
    drive_context_t *drv = (drive_context_t *)context;
    // The list starts empty and stays null for a type that is not handled below.
    mem_ioreg_list_t *list = nullptr;
    switch (drv->drive->type) {
        case 1001:
        case 2040:
        case 3040:
        case 4040:
        case 8050:
        case 8250:
            mon_ioreg_add_list(&list, "RIOT1", 0x0200, 0x021f);
            mon_ioreg_add_list(&list, "RIOT2", 0x0280, 0x029f);
            break;
        case 1541:
        case 1542:
        case 2031:
            mon_ioreg_add_list(&list, "VIA1", 0x1800, 0x180f);
            mon_ioreg_add_list(&list, "VIA2", 0x1c00, 0x1c0f);
            break;
        case 1570:
        case 1571:
        case 1573:
            mon_ioreg_add_list(&list, "VIA1", 0x1800, 0x180f);
            mon_ioreg_add_list(&list, "VIA2", 0x1c00, 0x1c0f);
            mon_ioreg_add_list(&list, "WD1770", 0x2000, 0x2003);
            mon_ioreg_add_list(&list, "CIA", 0x4000, 0x400f);
            break;
        case 1581:
            mon_ioreg_add_list(&list, "CIA", 0x4000, 0x400f);
            mon_ioreg_add_list(&list, "WD1770", 0x6000, 0x6003);
            break;
        default:
            log_error(LOG_PLAIN, "DRIVEMEM: Unknown drive type `%i'.", (int)drv->drive->type);
            break;
    }
    return list;
}
