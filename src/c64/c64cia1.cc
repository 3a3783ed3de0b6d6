/*
 * c64cia1.cc - CIA 1 wiring ($DC00-$DCFF, IRQ).
 *
 * Port A: keyboard matrix rows (output), control port 2 (input, active
 *         low), bits 6-7 select the paddles of port 1 or 2.
 * Port B: keyboard matrix columns (input), control port 1 (input, active
 *         low); bit 4 is also the light-pen line.
 * FLAG:   datasette read line.  SP/CNT: user port.
 */
#include <cstring>

#include "c64/c64cia.h"
#include "core/ciacore.h"
#include "interrupt.h"
#include "joystick.h"
#include "mouse.h"
#include "keyboard.h"
#include "lib.h"
#include "machine.h"
#include "maincpu.h"
#include "vicii/vicii.h"

// Connects a generic CIA core to the keyboard, control ports, mouse, light pen and IRQ line.
// cia1_setup_context allocates the context and fills it with the static callbacks here; the public
// read, peek and store calls then pass through the core, which reaches the outside world through
// those callbacks. Port reads combine the core's registers and last port outputs with the shared
// key matrix and joystick arrays. Setup must precede init, timing and register access.
static void cia1_pre_read(cia_context_t *cia)
{
    (void)cia;
    vicii_handle_pending_alarms_external(0);
}

static void cia1_pre_store(cia_context_t *cia)
{
    (void)cia;
    vicii_handle_pending_alarms_external_write();
}

static void cia_set_int_clk(cia_context_t *cia, int value, CLOCK clk)
{
    interrupt_set_irq(maincpu_int_status, (int)cia->int_num, value, clk);
}

static void cia_restore_int(cia_context_t *cia, int value)
{
    interrupt_restore_irq(maincpu_int_status, (int)cia->int_num, value);
}

static void do_reset_cia(cia_context_t *cia)
{
    (void)cia;
}

static void undump_ciapa(cia_context_t *cia, CLOCK clk, BYTE byte)
{
    (void)cia; (void)clk; (void)byte;
}

static void undump_ciapb(cia_context_t *cia, CLOCK clk, BYTE byte)
{
    (void)cia; (void)clk; (void)byte;
}

// A set bit in keyarr means a held key, while a zero bit in byte selects a row. A held column 4
// key in a selected row therefore pulls the pen line low: keyarr[0] = 0x10 with byte 0xfe triggers
// it.
static void store_ciapa(cia_context_t *cia, CLOCK clk, BYTE byte)
{
    (void)cia; (void)clk;
    /* The light-pen line is keyboard column 4. */
    for (int row = 0; row < 8; row++) {
        if ((keyarr[row] & 0x10) && !(byte & (1 << row))) {
            vicii_trigger_light_pen(maincpu_clk);
        }
    }
    mouse_set_paddle_port((BYTE)(byte >> 6));
    if (mouse_enabled && mouse_type == MOUSE_TYPE_NEOS && mouse_port == 2) {
        neos_mouse_store(byte);
    }
}

static void store_ciapb(cia_context_t *cia, CLOCK clk, BYTE byte)
{
    // Only a high-to-low change of bit 4 triggers the pen: 0xff to 0xef does, a repeated 0xef does
    // not. This needs old_pb to still hold the previous output when the callback runs.
    if ((cia->old_pb & 0x10) && !(byte & 0x10)) {
        vicii_trigger_light_pen(clk);
    }
    if (mouse_enabled && mouse_type == MOUSE_TYPE_NEOS && mouse_port == 1) {
        neos_mouse_store(byte);
    }
}

static void store_sdr(cia_context_t *cia, BYTE byte)
{
    (void)cia;
    if (extra_joystick_enable && extra_joystick_type == EXTRA_JOYSTICK_HIT) {
        extra_joystick_hit_store(byte);
    }
}

static void read_sdr(cia_context_t *cia)
{
    (void)cia;
}

/* NEOS and Amiga mice pull the lines of the port they are plugged into. */
static BYTE mouse_port_filter(BYTE v, int port)
{
    // Masking with AND means a mouse can only pull lines low, never raise one that a key or
    // joystick holds down. Other ports and mouse types leave v unchanged.
    if (mouse_enabled && mouse_port == port) {
        if (mouse_type == MOUSE_TYPE_NEOS) {
            v &= neos_mouse_read();
        }
        if (mouse_type == MOUSE_TYPE_AMIGA) {
            v &= amiga_mouse_read();
        }
    }
    return v;
}

static BYTE read_ciapa(cia_context_t *cia)
{
    // Joystick 1 shares the column lines, so a closed switch selects a column just as a zero
    // output does. With old_pb 0xff and joystick value 0x01, columns becomes 0xfe and column 0 is
    // scanned.
    BYTE columns = (BYTE)(cia->old_pb & ~joystick_value[1]);
    BYTE v = 0xff;
    for (int col = 0; col < 8; col++) {
        if (!(columns & (1 << col))) {
            v &= (BYTE)~rev_keyarr[col];
        }
    }
    // Output pins supply their latch bit and input pins float high, then joystick 2 pulls its
    // lines low. With DDRA 0xff, PRA 0x7f and joystick 0x10, the mask is 0x6f.
    v &= (BYTE)((cia->c_cia[CIA_PRA] | ~cia->c_cia[CIA_DDRA]) & ~joystick_value[2]);
    return mouse_port_filter(v, 2);
}

static BYTE read_ciapb(cia_context_t *cia)
{
    // Mirror of read_ciapa, scanning by row: old_pa 0xfe selects row 0, and keyarr[0] = 0x02 then
    // clears bit 1, giving 0xfd.
    BYTE rows = (BYTE)(cia->old_pa & ~joystick_value[2]);
    BYTE v = 0xff;
    for (int row = 0; row < 8; row++) {
        if (!(rows & (1 << row))) {
            v &= (BYTE)~keyarr[row];
        }
    }
    v &= (BYTE)((cia->c_cia[CIA_PRB] | ~cia->c_cia[CIA_DDRB]) & ~joystick_value[1]);
    return mouse_port_filter(v, 1);
}

static void read_ciaicr(cia_context_t *cia)
{
    (void)cia;
}

static void pulse_ciapc(cia_context_t *cia, CLOCK clk)
{
    (void)cia; (void)clk;
}

void cia1_setup_context(machine_context_t *machine_context)
{
    cia_context_t *cia = (cia_context_t *)lib_calloc(1, sizeof(cia_context_t));
    machine_context->cia1 = cia;

    cia->prv = nullptr;
    cia->context = nullptr;
    cia->rmw_flag = &maincpu_rmw_flag;
    cia->clk_ptr = &maincpu_clk;
    ciacore_setup_context(cia);
    /* Until the machine's timing is known: a PAL machine on 50 Hz mains. */
    ciacore_set_tod_input(cia, C64_PAL_CYCLES_PER_SEC, 50);

    cia->irq_line = IK_IRQ;
    cia->debugFlag = 0;
    cia->myname = lib_stralloc("CIA1");

    cia->undump_ciapa = undump_ciapa;
    cia->undump_ciapb = undump_ciapb;
    cia->store_ciapa = store_ciapa;
    cia->store_ciapb = store_ciapb;
    cia->store_sdr = store_sdr;
    cia->read_ciapa = read_ciapa;
    cia->read_ciapb = read_ciapb;
    cia->read_ciaicr = read_ciaicr;
    cia->read_sdr = read_sdr;
    cia->cia_set_int_clk = cia_set_int_clk;
    cia->cia_restore_int = cia_restore_int;
    cia->do_reset_cia = do_reset_cia;
    cia->pulse_ciapc = pulse_ciapc;
    cia->pre_store = cia1_pre_store;
    cia->pre_read = cia1_pre_read;
    // Peeks share the read hook, so even a peek makes the VIC-II handle its pending alarms.
    cia->pre_peek = cia1_pre_read;
}

void cia1_init(cia_context_t *cia_context)
{
    (void)cia_context;
    // Uses the global machine_context, which the parameter of the same name hides in
    // cia1_setup_context; setup must have been given that same global.
    ciacore_init(machine_context.cia1, maincpu_alarm_context, maincpu_int_status,
                 maincpu_clk_guard);
}

/* The TOD pin is fed from the power line: 50 Hz for PAL machines, 60 Hz for NTSC. */
void cia1_set_timing(long cycles_per_sec, int power_hz)
{
    ciacore_set_tod_input(machine_context.cia1, cycles_per_sec, power_hz);
}

BYTE cia1_read(WORD addr)
{
    return ciacore_read(machine_context.cia1, addr);
}

BYTE cia1_peek(WORD addr)
{
    return ciacore_peek(machine_context.cia1, addr);
}

void cia1_store(WORD addr, BYTE data)
{
    ciacore_store(machine_context.cia1, addr, data);
}

void cia1_set_extended_keyboard_rows_mask(BYTE value)
{
    (void)value;
}
