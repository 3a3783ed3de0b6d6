/*
 * maincpu.cc - the C64's 6510: globals, reset, the main loop, JAM and trap
 * handling, and the "MAINCPU" snapshot module.
 */
#include "maincpu.h"

#include "clkguard.h"
#include "interrupt.h"
#include "log.h"
#include "machine.h"
#include "maincpubinding.h"
#include "mem.h"
#include "monitor/monitor.h"
#include "snapshot.h"
#include "traps.h"

// Holds the 6510's shared state and the services that maincpu_binding calls for the instruction
// engine: reset, JAM answers, traps and monitor checks. The engine runs on the binding's own
// registers and on reg_pc; maincpu_regs is the exchange copy, filled by export_regs before such a
// service and read back by import_regs when the service may have changed it. The snapshot
// functions also work on maincpu_regs. maincpu_early_init has to allocate the interrupt status
// before maincpu_init, a reset or the main loop uses it.
read_func_ptr_t *mem_read_tab_ptr;
store_func_ptr_t *mem_write_tab_ptr;
BYTE **mem_read_base_tab_ptr;
int *mem_read_limit_tab_ptr;
unsigned int mem_old_reg_pc;

CLOCK maincpu_clk = 0;
int maincpu_rmw_flag = 0;
interrupt_cpu_status_t *maincpu_int_status = nullptr;
alarm_context_t *maincpu_alarm_context = nullptr;
clk_guard_t *maincpu_clk_guard = nullptr;
monitor_interface_t *maincpu_monitor_interface = nullptr;
unsigned int last_opcode_info = 0;
mos6510_regs_t maincpu_regs;
// The live program counter. maincpu_regs.pc matches it only after export_regs, and a value put
// into maincpu_regs.pc reaches it through import_regs.
unsigned int reg_pc = 0;

// Biased by the page address so that the full PC can index it: a jump to $C123 stores the page's
// pointer minus $C100, and index $C123 then lands $23 bytes into the page. Null when the page has
// no backing store.
BYTE *maincpu_bank_base = nullptr;
int maincpu_bank_limit = -1;

static const char snap_module_name[] = "MAINCPU";
#define SNAP_MAJOR 1
#define SNAP_MINOR 1

// The macros expand to the indices 0 to 255 in order, so an entry's position is its opcode.
// maincpu_num_write_cycles relies on this when it indexes with the low byte of last_opcode_info.
const CLOCK maincpu_opcode_write_cycles[256] = {
#define W(i) mos6510::write_cycles_tab[i]
#define W8(i) W(i), W(i + 1), W(i + 2), W(i + 3), W(i + 4), W(i + 5), W(i + 6), W(i + 7)
#define W64(i) W8(i), W8(i + 8), W8(i + 16), W8(i + 24), W8(i + 32), W8(i + 40), W8(i + 48), W8(i + 56)
    W64(0), W64(64), W64(128), W64(192)
#undef W64
#undef W8
#undef W
};

void maincpu_early_init(void)
{
    maincpu_int_status = interrupt_cpu_status_new();
}

void maincpu_init(void)
{
    // The address is passed, not the value, so the interrupt code can follow last_opcode_info as
    // it changes.
    interrupt_cpu_status_init(maincpu_int_status, &last_opcode_info);
}

void maincpu_shutdown(void)
{
    interrupt_cpu_status_destroy(maincpu_int_status);
    maincpu_int_status = nullptr;
}

void cpu_reset(void)
{
    // Sampled before the status is reset, so that a monitor trap requested earlier can be raised
    // again afterwards and is not lost with the reset.
    bool monitor = (maincpu_int_status->global_pending_int & IK_MONITOR) != 0;
    interrupt_cpu_status_reset(maincpu_int_status);
    if (monitor) {
        interrupt_monitor_trap_on(maincpu_int_status);
    }
    // Set before machine_reset, so whatever reads the clock during the machine's reset sees the
    // restarted time.
    maincpu_clk = 6;
    machine_reset();
}

void maincpu_reset(void)
{
    cpu_reset();
}

// The target of the binding's dma() hook; this machine has nothing to do there.
void maincpu_generic_dma(void)
{
}

void maincpu_monitor_interrupt(void)
{
    if (monitor_mask[e_comp_space] & MI_STEP) {
        monitor_check_icount_interrupt();
    }
}

int maincpu_monitor_force_import(void)
{
    caller_space = e_comp_space;
    return monitor_force_import(e_comp_space);
}

int maincpu_monitor_active(void)
{
    return monitor_mask[e_comp_space] != 0;
}

/* The loop imports maincpu_regs after every call that may have entered the
   monitor, so the monitor's request to import them is taken here and must
   not fire again at a later boundary with a stale copy. */
static void maincpu_monitor_import_taken(void)
{
    monitor_force_import(e_comp_space);
}

/* The registers are in maincpu_regs; the mask is re-read before each step. */
int maincpu_monitor_run_checks(void)
{
    int import = 0;
    WORD pc = (WORD)(maincpu_regs.pc & 0xffff);
    if (monitor_mask[e_comp_space] & MI_BREAK) {
        if (monitor_breakpoint_check_checkpoint(e_comp_space, pc, breakpoints[e_comp_space])) {
            monitor_startup();
            monitor_check_moved_pc(e_comp_space, pc);
            import = 1;
        }
    }
    if (monitor_mask[e_comp_space] & MI_STEP) {
        // Read again because the breakpoint check above may have entered the monitor, where the
        // user can change the PC.
        pc = (WORD)(maincpu_regs.pc & 0xffff);
        monitor_check_icount(pc);
        monitor_check_moved_pc(e_comp_space, pc);
        import = 1;
    }
    if (monitor_mask[e_comp_space] & MI_WATCH) {
        pc = (WORD)(maincpu_regs.pc & 0xffff);
        monitor_check_watchpoints(pc);
        monitor_check_moved_pc(e_comp_space, pc);
        import = 1;
    }
    // Nonzero after a breakpoint hit, and whenever step or watch checks ran, even if they changed
    // no register. A breakpoint check without a hit leaves it zero and spares the import.
    return import;
}

// Refills the structure on each call. The machine must have allocated it already, and
// maincpu_early_init must have run, since the interrupt status pointer is copied here.
monitor_interface_t *maincpu_monitor_interface_get(void)
{
    monitor_interface_t *mi = maincpu_monitor_interface;
    mi->cpu_regs = &maincpu_regs;
    mi->z80_cpu_regs = nullptr;
    mi->dtv_cpu_regs = nullptr;
    mi->int_status = maincpu_int_status;
    mi->clk = &maincpu_clk;
    mi->current_bank = 0;
    mi->mem_bank_list = mem_bank_list;
    mi->mem_bank_from_name = mem_bank_from_name;
    mi->mem_bank_read = mem_bank_read;
    mi->mem_bank_peek = mem_bank_peek;
    mi->mem_bank_write = mem_bank_write;
    mi->mem_ioreg_list_get = mem_ioreg_list_get;
    mi->toggle_watchpoints_func = mem_toggle_watchpoints;
    // No hook is needed for the computer: import_regs goes through jump(), which derives the fetch
    // window from the new PC.
    mi->set_bank_base = nullptr;
    mi->get_line_cycle = machine_get_line_cycle;
    return mi;
}

// Asks the user what to do and tells the binding's jam() how to go on. For both reset choices the
// reset is done here, and the binding then loads the PC from $FFFC/$FFFD.
maincpu_jam_action maincpu_jam(void)
{
    switch (machine_jam("   Main CPU: JAM at $%04X   ", reg_pc & 0xffff)) {
        case JAM_CHOICE_RESET:
            interrupt_ack_reset(maincpu_int_status);
            cpu_reset();
            return MAINCPU_JAM_RESET_VECTOR;
        case JAM_CHOICE_POWERUP:
            mem_powerup();
            interrupt_ack_reset(maincpu_int_status);
            cpu_reset();
            return MAINCPU_JAM_RESET_VECTOR;
        case JAM_CHOICE_MONITOR:
            caller_space = e_comp_space;
            monitor_startup();
            maincpu_monitor_import_taken();
            return MAINCPU_JAM_IMPORT;
        default:
            // Time has to go on while the CPU hangs, so each unanswered JAM costs one cycle.
            maincpu_clk++;
            return MAINCPU_JAM_STAY;
    }
}

// Outside addresses where the memory map allows ROM traps, the opcode counts as a plain JAM and
// the registry is not asked.
mos6510::trap_result maincpu_trap(DWORD *insn)
{
    if (!mem_rom_trap_allowed((WORD)(reg_pc & 0xffff))) {
        return mos6510::trap_result::jam;
    }
    return maincpu_trap_dispatch(insn);
}

// Translates the registry's answer: $FFFFFFFF means no trap took the address, 0 means the trap did
// all the work, and other values are the instruction to run instead. *insn is written only in that
// last case.
mos6510::trap_result maincpu_trap_dispatch(DWORD *insn)
{
    DWORD r = traps_handler();
    if (r == 0xffffffff) {
        return mos6510::trap_result::jam;
    }
    if (r == 0) {
        return mos6510::trap_result::done;
    }
    *insn = r;
    return mos6510::trap_result::substitute;
}

void maincpu_mainloop(void)
{
    mem_set_bank_pointer(&maincpu_bank_base, &maincpu_bank_limit);
    // Only requests the reset. The engine has to take it in its loop, which is why the PC and the
    // fetch window can start out empty below.
    machine_trigger_reset(0);
    maincpu_binding b;
    reg_pc = 0;
    maincpu_bank_base = nullptr;
    maincpu_bank_limit = 0;
    for (;;) {
        mos6510::step(b);
    }
}

/* Snapshot */

int maincpu_snapshot_write_module(snapshot_t *s)
{
    snapshot_module_t *m = snapshot_module_create(s, snap_module_name, SNAP_MAJOR, SNAP_MINOR);
    if (m == nullptr) {
        return -1;
    }
    if (snapshot_module_write_dword(m, maincpu_clk) < 0 || snapshot_module_write_byte(m, maincpu_regs.a) < 0
        || snapshot_module_write_byte(m, maincpu_regs.x) < 0 || snapshot_module_write_byte(m, maincpu_regs.y) < 0
        || snapshot_module_write_byte(m, maincpu_regs.sp) < 0
        || snapshot_module_write_word(m, (WORD)maincpu_regs.pc) < 0
        || snapshot_module_write_byte(m, mos6510_get_status(&maincpu_regs)) < 0
        || snapshot_module_write_dword(m, last_opcode_info) < 0
        || interrupt_write_snapshot(maincpu_int_status, m) < 0
        || interrupt_write_new_snapshot(maincpu_int_status, m) < 0) {
        snapshot_module_close(m);
        return -1;
    }
    return snapshot_module_close(m);
}

int maincpu_snapshot_read_module(snapshot_t *s)
{
    BYTE major, minor;
    snapshot_module_t *m = snapshot_module_open(s, snap_module_name, &major, &minor);
    if (m == nullptr) {
        return -1;
    }
    if (snapshot_module_check_major(major, minor, SNAP_MAJOR, SNAP_MINOR) < 0) {
        snapshot_module_close(m);
        return -1;
    }
    BYTE a, x, y, sp, status;
    WORD pc;
    CLOCK clk;
    DWORD opinfo;
    // Read in the order the write function used, and into locals first, so a truncated module or a
    // clock out of range leaves the registers and the clock as they were.
    if (snapshot_module_read_dword(m, &clk) < 0 || snapshot_module_read_byte(m, &a) < 0
        || snapshot_module_read_byte(m, &x) < 0 || snapshot_module_read_byte(m, &y) < 0
        || snapshot_module_read_byte(m, &sp) < 0 || snapshot_module_read_word(m, &pc) < 0
        || snapshot_module_read_byte(m, &status) < 0 || snapshot_module_read_dword(m, &opinfo) < 0) {
        snapshot_module_close(m);
        return -1;
    }
    /* A running machine's clock never passes the guard's threshold by more
       than a frame; anything later would run every device's catch-up over
       billions of cycles. */
    if (maincpu_clk_guard != nullptr && clk > maincpu_clk_guard->clk_max_value + 0x10000) {
        log_error(LOG_PLAIN, "Snapshot clock $%08x out of range.", (unsigned int)clk);
        snapshot_module_close(m);
        return -1;
    }
    maincpu_rmw_flag = 0;
    maincpu_clk = clk;
    last_opcode_info = opinfo;
    maincpu_regs.a = a;
    maincpu_regs.x = x;
    maincpu_regs.y = y;
    maincpu_regs.sp = sp;
    maincpu_regs.pc = pc;
    // Undoes mos6510_get_status: N is bit 7 of n, Z is set when z is zero, and p keeps the other
    // flags. Status $83 gives n=$83, p=$01 and z=0.
    maincpu_regs.n = status;
    maincpu_regs.p = (BYTE)(status & 0x7d);
    maincpu_regs.z = (status & P_ZERO) ? 0 : 1;
    /* Interrupt lines raised at most a few cycles ahead of the clock. */
    if (interrupt_read_snapshot(maincpu_int_status, m) < 0 || interrupt_read_new_snapshot(maincpu_int_status, m) < 0
        || (maincpu_int_status->irq_clk > clk && maincpu_int_status->irq_clk - clk > 64)
        || (maincpu_int_status->nmi_clk > clk && maincpu_int_status->nmi_clk - clk > 64)) {
        log_error(LOG_PLAIN, "Snapshot interrupt state out of range.");
        snapshot_module_close(m);
        return -1;
    }
    return snapshot_module_close(m);
}
