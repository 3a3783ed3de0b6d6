/*
 * iecbus.cc - the serial bus lines ATN, CLK and DATA shared by the computer
 * and the true drives on units 8-11 (open collector: a line is high unless
 * somebody pulls it low).
 */
#include "iecbus/iecbus.h"

#include "core/ciacore.h"
#include "core/viacore.h"
#include "drive/drive.h"
#include "drivecpu.h"
#include "drive/ieee/parallel.h"
#include "iecbus/serial-iec-device.h"

// Combines what the computer and the units put on the serial lines and hands each side its view. A
// CPU write first runs the drives up to that clock, then changes the lines, signals an ATN edge
// and recomputes the drives' outputs; a CPU read runs the drives and returns the combined port. In
// cpu_bus and drv_bus, bit 7 is DATA and bit 6 CLK, with 1 for released; cpu_bus also has ATN in
// bit 4. iecbus_status_set decides which units take part.
iecbus_t iecbus;
void (*iecbus_update_ports)(void);

// ATN level at the last CPU write, kept to detect edges; 0x10 means released.
static BYTE iec_old_atn = 0x10;
static unsigned int flag_truedrive;
static unsigned int flag_virtual;
static unsigned int flag_drivetype[16];
static unsigned int flag_iecdevice[16];
static unsigned int iecbus_device[16];
// 0: no unit on the bus; 1 or 2: only a true drive on unit 8 or 9; 3: any other mix.
static int iec_conf;

// Indexed by truedrive 8 + drivetype 4 + iecdevice 2 + virtual 1. An IEC device gives 2 in every
// case, a true drive gives 1 only with both 8 and 4 set, and the virtual bit never changes the
// result.
static const unsigned int iecbus_device_index[16] = {
    0, 0, 2, 2, 0, 0, 2, 2, 0, 0, 2, 2, 1, 1, 2, 2
};

static void iec_update_cpu_bus(BYTE data)
{
    // Moves bits 5 and 4 to DATA and CLK, and bit 3 to ATN: 0x38 becomes 0xd0, all released.
    iecbus.cpu_bus = (BYTE)(((data << 2) & 0xc0) | ((data << 1) & 0x10));
}

void iec_update_ports(void)
{
    BYTE a = iecbus.cpu_bus;
    for (int unit = 4; unit < 12; unit++) {
        // The AND models the open collector: a single 0 pulls the line low for everybody.
        a &= iecbus.drv_bus[unit];
    }
    iecbus.cpu_port = a;
    // Drive-side layout: ATN in bit 7, CLK in bit 2, DATA in bit 0. All lines high give 0x85.
    iecbus.drv_port = (BYTE)(((iecbus.cpu_bus & 0x10) << 3) | ((a & 0x40) >> 4) | ((a & 0x80) >> 7));
}

void iec_update_ports_embedded(void)
{
    iec_update_ports();
}

/* Lines a 1541-family VIA 1 lets through for the inverted port output d. */
static BYTE via1_lines(BYTE d)
{
    BYTE atn = (iecbus.cpu_bus & 0x10) ? 1 : 0;
    // DATA follows d1 only while d4 equals the ATN level; otherwise the acknowledge logic pulls it
    // low. For d = 0x1a the result is 0xc0 with ATN high and 0x40 with ATN low.
    BYTE data = (BYTE)(((d >> 1) & 1) & ((((d >> 4) & 1) ^ 1) ^ atn));
    return (BYTE)((data << 7) | (((d >> 3) & 1) << 6));
}

static void recompute_drive(unsigned int dnr)
{
    drive_context_t *drv = drive_context[dnr];
    BYTE d = iecbus.drv_data[8 + dnr];
    if (drv != nullptr && drv->drive->type == DRIVE_TYPE_1581) {
        /* ATN acknowledge as d1 AND (d4 OR ATN), unlike the 1541's XOR. */
        BYTE atn = (iecbus.cpu_bus & 0x10) ? 1 : 0;
        BYTE data = (BYTE)(((d >> 1) & 1) & (atn | ((d >> 4) & 1)));
        iecbus.drv_bus[8 + dnr] = (BYTE)((data << 7) | (((d >> 3) & 1) << 6));
    } else {
        iecbus.drv_bus[8 + dnr] = via1_lines(d);
    }
}

static void signal_atn(unsigned int dnr, int asserted)
{
    drive_context_t *drv = drive_context[dnr];
    if (drv == nullptr) {
        return;
    }
    if (drv->drive->type == DRIVE_TYPE_1581) {
        /* The 1581's CIA takes the falling ATN line on FLAG. */
        if (asserted && drv->cia1581 != nullptr) {
            ciacore_set_flag(drv->cia1581);
        }
        return;
    }
    if (drv->via1d1541 != nullptr) {
        // Unlike the 1581's FLAG, the VIA is told about both edges.
        viacore_signal(drv->via1d1541, 0, asserted ? 1 : 0);
    }
}

void iec_drive_write(BYTE data, unsigned int dnr)
{
    iecbus.drv_data[8 + dnr] = data;
    recompute_drive(dnr);
    iec_update_ports();
}

BYTE iec_drive_read(unsigned int dnr)
{
    (void)dnr;
    return iecbus.drv_port;
}

iecbus_t *iecbus_drive_port(void)
{
    return &iecbus;
}

void iecbus_init(void)
{
    BYTE *p = reinterpret_cast<BYTE *>(&iecbus);
    for (size_t i = 0; i < sizeof(iecbus); i++) {
        p[i] = 0xff;
    }
    // Matches what iec_update_ports computes when every line is released.
    iecbus.drv_port = 0x85;
}

void c64iec_init(void)
{
    iecbus_update_ports = iec_update_ports;
}

void c64fastiec_init(void)
{
}

void iec_fast_drive_write(BYTE data, unsigned int dnr)
{
    (void)data;
    (void)dnr;
}

void iec_fast_drive_direction(int direction, unsigned int dnr)
{
    (void)direction;
    (void)dnr;
}

BYTE iecbus_device_read(void)
{
    // Uses the drive-side layout, whereas iecbus_device_write expects DATA and CLK in bits 7 and
    // 6.
    return iecbus.drv_port;
}

int iecbus_device_write(unsigned int unit, BYTE data)
{
    if (unit > 15) {
        return 0;
    }
    iecbus.drv_bus[unit] = data;
    // Null until c64iec_init has run; the value is then stored, but the ports stay as they were
    // and 0 is returned.
    if (iecbus_update_ports != nullptr) {
        iecbus_update_ports();
        return 1;
    }
    return 0;
}

static int ieee488_attached;

void iecbus_ieee488_attached(int on)
{
    ieee488_attached = on;
}

int iec_available_busses(void)
{
    return ieee488_attached ? 3 : 1;
}

void iecbus_status_set(unsigned int type, unsigned int unit, unsigned int enable)
{
    switch (type) {
        case IECBUS_STATUS_TRUEDRIVE:
            flag_truedrive = enable ? 8 : 0;
            break;
        case IECBUS_STATUS_DRIVETYPE:
            if (unit < 16) {
                flag_drivetype[unit] = enable ? 4 : 0;
            }
            break;
        case IECBUS_STATUS_IECDEVICE:
            if (unit < 16) {
                flag_iecdevice[unit] = enable ? 2 : 0;
            }
            break;
        case IECBUS_STATUS_VIRTUALDEVICES:
            flag_virtual = enable ? 1 : 0;
            break;
        default:
            break;
    }
    // The truedrive and virtual flags affect every unit, so all are looked up again.
    for (unsigned int u = 0; u < 16; u++) {
        iecbus_device[u] = iecbus_device_index[flag_truedrive + flag_drivetype[u] + flag_iecdevice[u]
                                               + flag_virtual];
    }
    int count = 0;
    for (unsigned int u = 4; u < 12; u++) {
        count += iecbus_device[u] != 0;
    }
    if (count == 0) {
        iec_conf = 0;
    } else if (count == 1 && iecbus_device[8] == 1) {
        iec_conf = 1;
    } else if (count == 1 && iecbus_device[9] == 1) {
        iec_conf = 2;
    } else {
        iec_conf = 3;
    }
}

int iecbus_configuration_get(void)
{
    return iec_conf;
}

static void run_drives(CLOCK clk)
{
    drivecpu_execute_all(clk);
}

BYTE iecbus_callback_read(CLOCK clk)
{
    if (iec_conf == 0) {
        // With nobody else on the bus the CPU reads back its own CLK and DATA, bits 4 and 5 moved
        // to 6 and 7.
        return (BYTE)((iecbus.iec_fast_1541 & 0x30) << 2);
    }
    // The drives must catch up first, as they may change the lines before this clock.
    run_drives(clk);
    if (iec_conf == 3) {
        serial_iec_device_exec(clk);
    }
    return iecbus.cpu_port;
}

void iecbus_callback_write(BYTE data, CLOCK clk)
{
    if (iec_conf == 0) {
        iecbus.iec_fast_1541 = data;
        return;
    }
    // The drives run up to clk with the old line levels; changing the lines first would let them
    // see the write too early.
    if (iec_conf == 1 || iec_conf == 2) {
        drive_context_t *drv = drive_context[iec_conf - 1];
        drivecpu_execute(drv, clk);
    } else {
        run_drives(clk);
    }
    iec_update_cpu_bus(data);
    BYTE atn = (BYTE)(iecbus.cpu_bus & 0x10);
    bool changed = atn != iec_old_atn;
    if (changed) {
        iec_old_atn = atn;
    }
    for (unsigned int dnr = 0; dnr < DRIVE_NUM; dnr++) {
        bool served = (iec_conf == 3) ? iecbus_device[8 + dnr] == 1 : (dnr == (unsigned int)iec_conf - 1);
        if (!served) {
            continue;
        }
        if (changed) {
            signal_atn(dnr, atn == 0);
        }
        // Needed on each write, because the ATN level feeds into the drive's DATA output without
        // the drive doing anything.
        recompute_drive(dnr);
    }
    iec_update_ports();
    if (iec_conf == 3) {
        // Comes after the port update so that the devices see the new levels.
        serial_iec_device_exec(clk);
    }
}

void iecbus_cpu_undump(BYTE data)
{
    iecbus.iec_fast_1541 = data;
    iec_update_cpu_bus(data);
    // Taking over the restored level keeps the next write from signalling an ATN edge that never
    // happened.
    iec_old_atn = (BYTE)(iecbus.cpu_bus & 0x10);
}

/* The machine's forwarder to the bus status: virtual devices take no line. */
void machine_bus_status_virtualdevices_set(unsigned int enable)
{
    // The virtual flag is global, so the unit number is ignored.
    iecbus_status_set(IECBUS_STATUS_VIRTUALDEVICES, 0, enable);
    parallel_bus_enable((int)enable);
}
