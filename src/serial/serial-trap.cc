// Kernal serial-bus traps: ATN bytes, data bytes and received bytes go to the devices.
#include "lib.h"
#include "log.h"
#include "maincpu.h"
#include "mem.h"
#include "mos6510.h"
#include "printerdrv/printer.h"
#include "serial/serial.h"
#include "traps.h"


// Serves the kernal's serial routines without the bus lines: bytes are taken from emulated memory,
// passed to the serial_iec_bus functions, and data and status go back to memory and CPU registers.
// serial_trap_attention latches the device and secondary bytes that the send, receive and ready
// traps depend on. These four return 0 when the unit's gate is closed, leaving the work to the
// kernal, and 1 when they have done it. The trap list is installed and removed as a whole.
static log_t serial_log = LOG_DISCARD;

/* ------------------------------------------------------------------------ */
/* Traps */

static BYTE TrapDevice;
static BYTE TrapSecondary;
// Address where serial_trap_receive stores the byte; serial_trap_init can change it.
static WORD tmp_in = 0xa4;
static unsigned int serial_truedrive;
static unsigned int serial_drivetype[16];
static void (*eof_callback_func)(void);
static void (*attention_callback_func)(void);
static const trap_t *serial_traps;
static int traps_installed;

int serial_install_traps(void)
{
    // The flag makes a repeated install harmless. The list ends at the first entry whose func is
    // null.
    if (!traps_installed && serial_traps != nullptr) {
        for (const trap_t *t = serial_traps; t->func != nullptr; t++) {
            traps_add(t);
        }
        traps_installed = 1;
    }
    return 0;
}

int serial_remove_traps(void)
{
    if (traps_installed && serial_traps != nullptr) {
        for (const trap_t *t = serial_traps; t->func != nullptr; t++) {
            traps_remove(t);
        }
        traps_installed = 0;
    }
    return 0;
}

int serial_init(const trap_t *trap_list)
{
    serial_log = log_open("Serial");
    // Removal walks serial_traps, so the old list must go before the pointer is replaced.
    serial_remove_traps();
    serial_traps = trap_list;
    serial_install_traps();
    return printer_serial_late_init();
}

void serial_trap_init(WORD tmpin)
{
    tmp_in = tmpin;
}

void serial_traps_reset(void)
{
    serial_iec_bus_reset();
}

void serial_trap_truedrive_set(unsigned int flag)
{
    serial_truedrive = flag;
}

void serial_trap_drivetype_set(unsigned int unit, unsigned int flag)
{
    if (unit < 16) {
        serial_drivetype[unit] = flag;
    }
}

void serial_trap_addressed_get(BYTE *device, BYTE *secondary)
{
    *device = TrapDevice;
    *secondary = TrapSecondary;
}

void serial_trap_addressed_set(BYTE device, BYTE secondary)
{
    TrapDevice = device;
    TrapSecondary = secondary;
}

void serial_trap_eof_callback_set(void (*func)(void))
{
    eof_callback_func = func;
}

void serial_trap_attention_callback_set(void (*func)(void))
{
    attention_callback_func = func;
}

int serial_resources_init(void)
{
    return 0;
}

int serial_cmdline_options_init(void)
{
    return 0;
}

void serial_set_st(BYTE st)
{
    // Status bits are added to those already at 0x90, so an earlier error or end bit survives a
    // later status of 0.
    mem_store(0x90, (BYTE)(mem_read(0x90) | st));
}

/* While true drive emulation is on, a unit with a true drive of a serial-bus
   type is left to the kernal's own code on the bus lines; the printers and
   units without such a drive (no type, or no DOS ROM for it) stay served here. */
static bool gate_closed(unsigned int unit)
{
    // Callers pass the unit without command bits: 0x24 would miss the comparison with 4.
    return serial_truedrive && unit != 4 && unit != 5 && serial_drivetype[unit & 15];
}

int serial_trap_serves_unit(unsigned int unit)
{
    return gate_closed(unit) ? 0 : 1;
}

static void clear_carry_and_interrupt(void)
{
    // A clear carry tells the kernal's caller that no error occurred.
    maincpu_regs.p &= (BYTE)~(P_CARRY | P_INTERRUPT);
}

int serial_trap_attention(void)
{
    BYTE b = mem_read(0x95);
    // A listen or talk byte is judged by the unit it names, other bytes by the unit addressed
    // before.
    if ((b & 0xf0) == 0x20 || (b & 0xf0) == 0x40) {
        if (gate_closed(b & 15)) {
            // Latched although the trap declines, so the bytes that follow are declined too. After
            // 0x28 for a closed unit 8, the secondary 0xf2 finds unit 8 here and also goes to the
            // kernal.
            TrapDevice = b;
            return 0;
        }
    } else if (gate_closed(TrapDevice & 15)) {
        return 0;
    }

    if (b == 0x3f) {
        serial_iec_bus_unlisten(TrapDevice, TrapSecondary, serial_set_st);
    } else if (b == 0x5f) {
        serial_iec_bus_untalk(TrapDevice, TrapSecondary, serial_set_st);
    } else {
        switch (b & 0xf0) {
            case 0x20:
            case 0x40:
                TrapDevice = b;
                break;
            case 0x60:
                TrapSecondary = b;
                // The secondary alone does not give the direction: 0x62 after 0x28 means listen,
                // after 0x48 it means talk.
                switch (TrapDevice & 0xf0) {
                    case 0x20:
                        serial_iec_bus_listen(TrapDevice, TrapSecondary, serial_set_st);
                        break;
                    case 0x40:
                        serial_iec_bus_talk(TrapDevice, TrapSecondary, serial_set_st);
                        break;
                    default:
                        break;
                }
                break;
            case 0xe0:
                TrapSecondary = b;
                serial_iec_bus_close(TrapDevice, TrapSecondary, serial_set_st);
                break;
            case 0xf0:
                TrapSecondary = b;
                serial_iec_bus_open(TrapDevice, TrapSecondary, serial_set_st);
                break;
            default:
                break;
        }
    }

    // A unit without an attached device adds 0x80 to the status, but the trap still counts as
    // handled.
    if (!serial_device_get(TrapDevice & 15)->inuse) {
        serial_set_st(0x80);
    }
    clear_carry_and_interrupt();
    if (attention_callback_func != nullptr) {
        attention_callback_func();
    }
    return 1;
}

int serial_trap_send(void)
{
    if (gate_closed(TrapDevice & 15)) {
        return 0;
    }
    serial_iec_bus_write(TrapDevice, TrapSecondary, mem_read(0x95), serial_set_st);
    clear_carry_and_interrupt();
    return 1;
}

int serial_trap_receive(void)
{
    if (gate_closed(TrapDevice & 15)) {
        return 0;
    }
    BYTE data = serial_iec_bus_read(TrapDevice, TrapSecondary, serial_set_st);
    mem_store(tmp_in, data);
    // The read has already put its status at 0x90 through serial_set_st, so this test must come
    // after it.
    if ((mem_read(0x90) & 0x40) && eof_callback_func != nullptr) {
        eof_callback_func();
    }
    maincpu_regs.a = data;
    // Both flag fields take the byte itself, so they agree with the value in A.
    maincpu_regs.n = data;
    maincpu_regs.z = data;
    clear_carry_and_interrupt();
    return 1;
}

int serial_trap_ready(void)
{
    if (gate_closed(TrapDevice & 15)) {
        return 0;
    }
    // A is 1, and n and z are set to suit a positive, non-zero value. Carry is left as it was.
    maincpu_regs.a = 1;
    maincpu_regs.n = 0;
    maincpu_regs.z = 1;
    maincpu_regs.p &= (BYTE)~P_INTERRUPT;
    return 1;
}
