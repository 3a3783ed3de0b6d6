/*
 * c64cia2.cc - CIA 2 wiring ($DD00-$DDFF, NMI).
 *
 * Port A: bits 0-1 VIC-II bank (inverted), bit 2 user-port PA2 (printer
 *         strobe), bits 3-5 serial ATN/CLK/DATA out (inverted), bits 6-7
 *         serial CLK/DATA in.
 * Port B: user port (printer data, parallel drive cable, joystick adapters).
 * PC:     handshake to the parallel cable and the user-port printer.
 * FLAG:   parallel cable handshake, printer busy, RS-232 start bit.
 */
#include "c64/c64cia.h"
#include "c64/c64mem.h"
#include "c64/cart/soundcarts.h"
#include "core/ciacore.h"
#include "iecbus/iecbus.h"
#include "interrupt.h"
#include "joystick.h"
#include "lib.h"
#include "machine.h"
#include "maincpu.h"
#include "parallel/parallel-cable.h"
#include "printerdrv/printer.h"
#include "rs232drv/rs232drv.h"
#include "vicii/vicii.h"

static int vbank;

static void set_vbank(int bank)
{
    vbank = bank;
    mem_set_vbank(bank);
}

static void cia2_pre_read(cia_context_t *cia)
{
    (void)cia;
    vicii_handle_pending_alarms_external(0);
}

static void cia2_pre_store(cia_context_t *cia)
{
    (void)cia;
    vicii_handle_pending_alarms_external_write();
}

static void cia_set_int_clk(cia_context_t *cia, int value, CLOCK clk)
{
    interrupt_set_nmi(maincpu_int_status, (int)cia->int_num, value, clk);
}

static void cia_restore_int(cia_context_t *cia, int value)
{
    interrupt_restore_nmi(maincpu_int_status, (int)cia->int_num, value);
}

static void do_reset_cia(cia_context_t *cia)
{
    (void)cia;
    /* PA2 is released (high) at reset: no strobe edge when the kernal
       sets it as an output with the same level. */
    printer_userport_write_strobe(0);
    printer_userport_write_data(0xff);
    set_vbank(0);
}

static void undump_ciapa(cia_context_t *cia, CLOCK clk, BYTE byte)
{
    (void)cia; (void)clk;
    set_vbank(~byte & 3);
    iecbus_cpu_undump((BYTE)~byte);
}

static void undump_ciapb(cia_context_t *cia, CLOCK clk, BYTE byte)
{
    (void)cia; (void)clk;
    parallel_cable_cpu_undump(byte);
    printer_userport_write_data(byte);
    if (extra_joystick_enable && extra_joystick_type == EXTRA_JOYSTICK_CGA) {
        extra_joystick_cga_store(byte);
    }
}

static void store_ciapa(cia_context_t *cia, CLOCK clk, BYTE byte)
{
    (void)clk;
    if (byte == cia->old_pa) {
        return;
    }
    int new_vbank = ~byte & 3;
    if (new_vbank != vbank) {
        set_vbank(new_vbank);
    }
    iecbus_callback_write((BYTE)~byte, maincpu_clk);
    printer_userport_write_strobe(~byte & 4);
}

static void store_ciapb(cia_context_t *cia, CLOCK clk, BYTE byte)
{
    (void)cia; (void)clk;
    parallel_cable_cpu_write(byte);
    if (extra_joystick_enable && extra_joystick_type == EXTRA_JOYSTICK_CGA) {
        extra_joystick_cga_store(byte);
    }
}

static void pulse_ciapc(cia_context_t *cia, CLOCK clk)
{
    (void)clk;
    parallel_cable_cpu_pulse();
    printer_userport_write_data(cia->old_pb);
}

static void store_sdr(cia_context_t *cia, BYTE byte)
{
    (void)cia; (void)byte;
}

static void read_sdr(cia_context_t *cia)
{
    if (extra_joystick_enable && extra_joystick_type == EXTRA_JOYSTICK_HIT) {
        cia->c_cia[CIA_SDR] = extra_joystick_hit_read_button2();
    }
}

static BYTE read_ciapa(cia_context_t *cia)
{
    BYTE v = (BYTE)(iecbus_callback_read(maincpu_clk)
                    | ((cia->c_cia[CIA_PRA] | ~cia->c_cia[CIA_DDRA]) & 0x3f));
    if (extra_joystick_enable && extra_joystick_type == EXTRA_JOYSTICK_HIT) {
        v = (BYTE)((v & 0xfb) | extra_joystick_hit_read_button1());
    }
    return v;
}

static BYTE read_ciapb(cia_context_t *cia)
{
    BYTE input = 0xff;
    if (extra_joystick_enable) {
        switch (extra_joystick_type) {
            case EXTRA_JOYSTICK_CGA: input = extra_joystick_cga_read(); break;
            case EXTRA_JOYSTICK_PET: input = extra_joystick_pet_read(); break;
            case EXTRA_JOYSTICK_HUMMER: input = extra_joystick_hummer_read(); break;
            case EXTRA_JOYSTICK_OEM: input = extra_joystick_oem_read(); break;
            case EXTRA_JOYSTICK_HIT: input = extra_joystick_hit_read(); break;
            default: input = 0xff; break;
        }
    } else {
        input = parallel_cable_cpu_read();
    }
    return (BYTE)((input & ~cia->c_cia[CIA_DDRB])
                  | (cia->c_cia[CIA_PRB] & cia->c_cia[CIA_DDRB]));
}

static void read_ciaicr(cia_context_t *cia)
{
    (void)cia;
    parallel_cable_cpu_execute();
}

/* The user-port printer's busy pulse reaches CIA 2's FLAG input. */
static void c64printer_userport_set_busy(unsigned int b)
{
    if (b) {
        ciacore_set_flag(machine_context.cia2);
    }
}

void cia2_setup_context(machine_context_t *machine_context)
{
    printer_userport_set_busy_func(c64printer_userport_set_busy);
    cia_context_t *cia = (cia_context_t *)lib_calloc(1, sizeof(cia_context_t));
    machine_context->cia2 = cia;

    cia->prv = nullptr;
    cia->context = nullptr;
    cia->rmw_flag = &maincpu_rmw_flag;
    cia->clk_ptr = &maincpu_clk;
    ciacore_setup_context(cia);
    /* Until the machine's timing is known: a PAL machine on 50 Hz mains. */
    ciacore_set_tod_input(cia, C64_PAL_CYCLES_PER_SEC, 50);

    cia->irq_line = IK_NMI;
    cia->debugFlag = 0;
    cia->myname = lib_stralloc("CIA2");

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
    cia->pre_store = cia2_pre_store;
    cia->pre_read = cia2_pre_read;
    cia->pre_peek = cia2_pre_read;
}

void cia2_init(cia_context_t *cia_context)
{
    (void)cia_context;
    ciacore_init(machine_context.cia2, maincpu_alarm_context, maincpu_int_status,
                 maincpu_clk_guard);
}

/* The TOD pin is fed from the power line: 50 Hz for PAL machines, 60 Hz for NTSC. */
void cia2_set_timing(long cycles_per_sec, int power_hz)
{
    ciacore_set_tod_input(machine_context.cia2, cycles_per_sec, power_hz);
}

BYTE cia2_read(WORD addr)
{
    return ciacore_read(machine_context.cia2, addr);
}

BYTE cia2_peek(WORD addr)
{
    return ciacore_peek(machine_context.cia2, addr);
}

void cia2_store(WORD addr, BYTE data)
{
    digimax_userport_store(addr, data);
    ciacore_store(machine_context.cia2, addr, data);
}

void cia2_set_sdrx(BYTE received_byte)
{
    ciacore_set_sdr(machine_context.cia2, received_byte);
}

void cia2_set_flagx(void)
{
    ciacore_set_flag(machine_context.cia2);
}

/* The user-port RS-232: a received start bit on FLAG, the byte into the serial register. */
void c64_rsuser_init(void)
{
    rsuser_init(machine_get_cycles_per_second(), cia2_set_flagx, cia2_set_sdrx);
}
