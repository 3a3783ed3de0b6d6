/*
 * parallel-cable.cc - the parallel cable's lines, the MC6821 of the
 * Dolphin DOS 3 cable and the Professional DOS ROM mapping.
 */
#include "parallel/parallel-cable.h"

#include <cstring>

#include "cmdline.h"
#include "core/ciacore.h"
#include "core/viacore.h"
#include "drive/drive.h"
#include "drivecpu.h"
#include "lib.h"
#include "machine.h"
#include "maincpu.h"
#include "resources.h"
#include "util.h"

namespace {

// Joins the computer and the cabled drives through one shared byte: both sides keep an output
// latch, and a read combines them. The computer side first runs the drives up to the current
// clock, so that both sides agree on the order of events. Drives reach the cable through the drive
// read and write functions, either directly or by way of the MC6821 registers, and pulses travel
// both ways as flag signals. iec_c64exp_mem_init hooks the MC6821 and the Professional DOS ROM
// into drive memory, and the setting handlers ask for that mapping to be rebuilt.
BYTE parallel_cable_cpu_value = 0xff;
BYTE parallel_cable_drive_value[DRIVE_NUM] = { 0xff, 0xff, 0xff, 0xff };

struct mc6821_t {
    BYTE pra, ddra, cra, prb, ddrb, crb;
};
mc6821_t mc6821[DRIVE_NUM];

// One image serves all drives; the latch that modifies its addressing, profdos_al, is kept per
// drive.
BYTE profdos_rom[0x2000];
BYTE profdos_al[DRIVE_NUM];
char *profdos_1571_name;
// Settings are kept here as well as in the drive, because they can be set while a drive context
// does not exist yet.
int cable_values[DRIVE_NUM];
int profdos_values[DRIVE_NUM];

drive_t *slot(unsigned int dnr)
{
    return drive_context[dnr] != nullptr ? drive_context[dnr]->drive : nullptr;
}

bool is_1571_family(unsigned int type)
{
    return type == DRIVE_TYPE_1570 || type == DRIVE_TYPE_1571 || type == DRIVE_TYPE_1571CR;
}

bool cabled(unsigned int dnr)
{
    drive_t *d = slot(dnr);
    return d != nullptr && d->enable && d->parallel_cable != 0;
}

BYTE cable_value(void)
{
    // The lines behave as wired AND: a 0 from any participant wins. With 0xf0 from the computer
    // and 0x3c from a drive, both sides read 0x30. Drives that are disabled or have no cable are
    // left out, whatever their latch holds.
    BYTE v = parallel_cable_cpu_value;
    for (unsigned int dnr = 0; dnr < DRIVE_NUM; dnr++) {
        if (cabled(dnr)) {
            v &= parallel_cable_drive_value[dnr];
        }
    }
    return v;
}

void flag_computer(void)
{
    // FLAG on CIA 2 is the computer's end of the handshake.
    ciacore_set_flag(machine_context.cia2);
}

BYTE mc6821_read_drv(drive_context_t *drv, WORD addr)
{
    // The memory map passes a drive context, while the public functions take a drive number; these
    // small wrappers convert.
    return mc6821_read((unsigned int)drv->mynumber, addr);
}

void mc6821_store_drv(drive_context_t *drv, WORD addr, BYTE value)
{
    mc6821_store((unsigned int)drv->mynumber, addr, value);
}

BYTE profdos_read_drv(drive_context_t *drv, WORD addr)
{
    return profdos_read((unsigned int)drv->mynumber, addr);
}

void profdos_store_drv(drive_context_t *drv, WORD addr, BYTE value)
{
    (void)drv;
    (void)addr;
    (void)value;
}

void rebuild(unsigned int dnr)
{
    drive_context_t *drv = drive_context[dnr];
    // Remapping needs a drive CPU, and it is done for the 1571 family alone; in other cases the
    // new setting is just stored.
    if (drv != nullptr && drv->cpud != nullptr && is_1571_family(drv->drive->type)) {
        drivemem_init(drv, drv->drive->type);
    }
}

int set_cable(int val, void *param)
{
    // The drive index travels inside the pointer argument, put there at registration; it is not an
    // address.
    unsigned int dnr = (unsigned int)(uintptr_t)param;
    if (val < 0 || val > 2) {
        return -1;
    }
    cable_values[dnr] = val;
    if (slot(dnr) != nullptr) {
        slot(dnr)->parallel_cable = val;
    }
    // Must follow the assignment above, so that a rebuilt memory map is based on the new setting.
    rebuild(dnr);
    return 0;
}

int set_profdos(int val, void *param)
{
    unsigned int dnr = (unsigned int)(uintptr_t)param;
    profdos_values[dnr] = val;
    if (slot(dnr) != nullptr) {
        slot(dnr)->profdos = val;
    }
    rebuild(dnr);
    return 0;
}

int set_profdos_name(const char *val, void *param)
{
    (void)param;
    const char *now = val != nullptr ? val : "";
    // Setting the same name again succeeds at once, without reading the file a second time.
    if (profdos_1571_name != nullptr && std::strcmp(profdos_1571_name, now) == 0) {
        return 0;
    }
    /* a file that does not load leaves the name and the ROM as they were */
    return util_string_set_taken(&profdos_1571_name, now, [now] { return profdos_load_1571(now); });
}

} // namespace

void parallel_cable_cpu_execute(void)
{
    for (unsigned int dnr = 0; dnr < DRIVE_NUM; dnr++) {
        if (cabled(dnr)) {
            // Brings the drive up to the computer's clock, so that whatever it put on the cable
            // before this moment is in its latch.
            drivecpu_execute(drive_context[dnr], maincpu_clk);
        }
    }
}

void parallel_cable_cpu_write(BYTE data)
{
    // The drives have to catch up before the latch changes; otherwise they would see the new byte
    // at times when the old one was still on the lines.
    parallel_cable_cpu_execute();
    parallel_cable_cpu_value = data;
}

BYTE parallel_cable_cpu_read(void)
{
    parallel_cable_cpu_execute();
    return cable_value();
}

void parallel_cable_cpu_pulse(void)
{
    parallel_cable_cpu_execute();
    for (unsigned int dnr = 0; dnr < DRIVE_NUM; dnr++) {
        if (!cabled(dnr)) {
            continue;
        }
        drive_context_t *drv = drive_context[dnr];
        // Cable type 2 is tested first, so a 1571 with that cable gets its pulse at the MC6821 and
        // not at its CIA. With the standard cable, the 1571 family uses the CIA's FLAG and the
        // other drives CB1 of VIA 1.
        if (drv->drive->parallel_cable == 2) {
            mc6821_set_signal(dnr, 0);
        } else if (is_1571_family(drv->drive->type)) {
            if (drv->cia1571 != nullptr) {
                ciacore_set_flag(drv->cia1571);
            }
        } else if (drv->via1d1541 != nullptr) {
            viacore_signal(drv->via1d1541, VIA_SIG_CB1, VIA_SIG_FALL);
        }
    }
}

void parallel_cable_cpu_undump(BYTE data)
{
    // Sets the latch without running the drives, unlike parallel_cable_cpu_write.
    parallel_cable_cpu_value = data;
}

void parallel_cable_drive_write(BYTE data, int handshake, unsigned int dnr)
{
    // The handshake codes are 0 for data alone, 1 for data with a pulse and 2 for a pulse alone.
    if (handshake == 1 || handshake == 2) {
        flag_computer();
    }
    if ((handshake == 0 || handshake == 1) && dnr < DRIVE_NUM) {
        parallel_cable_drive_value[dnr] = data;
    }
}

BYTE parallel_cable_drive_read(int handshake)
{
    if (handshake) {
        flag_computer();
    }
    // The drives are not run here, since the caller is a drive in the middle of its own execution.
    return cable_value();
}

void mc6821_set_signal(unsigned int drv, int line)
{
    mc6821_t *m = &mc6821[drv];
    switch (line) {
        case 0: m->cra |= 0x80; break;
        case 1: m->cra |= 0x40; break;
        case 2: m->crb |= 0x80; break;
        default: m->crb |= 0x40; break;
    }
}

BYTE mc6821_read(unsigned int drv, WORD addr)
{
    mc6821_t *m = &mc6821[drv];
    bool type2 = slot(drv) != nullptr && slot(drv)->parallel_cable == 2;
    switch (addr & 3) {
        case 0:
            // Bit 2 of the control register decides whether this address reaches the port or its
            // direction register. Reading the port also clears flag bit 7, so the read has a side
            // effect.
            if (m->cra & 0x04) {
                m->cra &= 0x7f;
                BYTE input = 0xff;
                if (type2) {
                    // With bits 5 and 3 of CRA both set, the read also pulses the computer's FLAG.
                    input = parallel_cable_drive_read((m->cra & 0x28) == 0x28);
                }
                // Input bits come from the cable and output bits from the latch. With DDRA 0x0f,
                // latch 0x05 and 0xa3 on the cable, the result is 0xa5.
                return (BYTE)((input & ~m->ddra) | (m->pra & m->ddra));
            }
            return m->ddra;
        case 1:
            return m->cra;
        case 2:
            if (m->crb & 0x04) {
                m->crb &= 0x7f;
                // Nothing drives port B from outside, so its input bits read as 1.
                return (BYTE)(~m->ddrb | (m->ddrb & m->prb));
            }
            return m->ddrb;
        default:
            return m->crb;
    }
}

void mc6821_store(unsigned int drv, WORD addr, BYTE value)
{
    mc6821_t *m = &mc6821[drv];
    bool type2 = slot(drv) != nullptr && slot(drv)->parallel_cable == 2;
    switch (addr & 3) {
        case 0:
            if (m->cra & 0x04) {
                if (type2) {
                    parallel_cable_drive_write(value, 0, drv);
                }
                m->pra = value;
            } else {
                // Changing the direction changes the lines at once: bits that become inputs are
                // released to 1. With a latch of 0x00 and a direction of 0xf0, the cable gets
                // 0x0f.
                parallel_cable_drive_write((BYTE)(m->pra | ~value), 0, drv);
                m->ddra = value;
            }
            break;
        case 1:
            m->cra = value;
            break;
        case 2:
            if (m->crb & 0x04) {
                m->prb = value;
            } else {
                m->ddrb = value;
            }
            break;
        default:
            m->crb = value;
            break;
    }
}

BYTE profdos_read(unsigned int drv, WORD addr)
{
    if (addr < 0x7000) {
        // Below 0x7000 the ROM is read straight and the latch stays untouched.
        return profdos_rom[addr & 0x1fff];
    }
    unsigned int l = profdos_al[drv];
    unsigned int a;
    // From 0x7000 up, address bits 4-7 are replaced by the latch. With bit 11 set, the original
    // bits 4-7 also move down to bits 0-3. With latch 3, address 0x7852 becomes 0x7835; the latch
    // is then 5, so a following 0x7012 becomes 0x7052.
    if (addr & 0x0800) {
        a = (addr & 0xff00u) | (l << 4) | ((addr >> 4) & 0x0fu);
    } else {
        a = (addr & ~0xf0u) | (l << 4);
    }
    a &= 0xffff;
    // The low nibble of the final address is the latch for the next read, so results depend on the
    // order of reads, and an extra read changes what follows.
    profdos_al[drv] = (BYTE)(a & 0x0f);
    return profdos_rom[a & 0x1fff];
}

int profdos_load_1571(const char *name)
{
    if (name == nullptr || *name == '\0') {
        // No name counts as success and leaves the ROM contents as they are.
        return 0;
    }
    return util_file_load(name, profdos_rom, 0x2000, LOAD_FLAG_SKIP_ADDRESS) < 0 ? -1 : 0;
}

void iec_c64exp_init(drive_context_t *drv)
{
    (void)drv;
}

void iec_c64exp_reset(drive_context_t *drv)
{
    unsigned int dnr = (unsigned int)drv->mynumber;
    // With the control registers at zero, offsets 0 and 2 address the direction registers, so
    // drive code has to set bit 2 before it can reach the ports.
    std::memset(&mc6821[dnr], 0, sizeof(mc6821[dnr]));
    profdos_al[dnr] = 0;
}

void iec_c64exp_mem_init(drive_context_t *drv, unsigned int type)
{
    drive_t *d = drv->drive;
    bool iec_type = type == DRIVE_TYPE_1541 || type == DRIVE_TYPE_1541II || is_1571_family(type);
    // The MC6821 exists with cable type 2 alone; a standard cable needs no extra mapping here.
    if (iec_type && d->parallel_cable == 2) {
        drivemem_set_func(drv->cpud, 0x50, 0x60, mc6821_read_drv, mc6821_store_drv);
    }
    if (is_1571_family(type) && d->profdos) {
        drivemem_set_func(drv->cpud, 0x60, 0x80, profdos_read_drv, profdos_store_drv);
    }
}

int iec_c64exp_resources_init(void)
{
    for (unsigned int dnr = 0; dnr < DRIVE_NUM; dnr++) {
        char *cable = lib_msprintf("Drive%iParallelCable", (int)dnr + 8);
        char *prof = lib_msprintf("Drive%iProfDOS", (int)dnr + 8);
        // The table and its names last for one pass of the loop, so nothing may keep pointers to
        // them after registration. The value arrays it points to are static and stay valid. Drive
        // index 0 gives "Drive8ParallelCable".
        resource_int_t rows[] = {
            { cable, 0, RES_EVENT_SAME, nullptr, &cable_values[dnr], set_cable, (void *)(uintptr_t)dnr },
            { prof, 0, RES_EVENT_SAME, nullptr, &profdos_values[dnr], set_profdos, (void *)(uintptr_t)dnr },
            RESOURCE_INT_LIST_END
        };
        int rc = resources_register_int(rows);
        lib_free(cable);
        lib_free(prof);
        if (rc < 0) {
            return -1;
        }
    }
    static const resource_string_t names[] = {
        { "DriveProfDOS1571Name", "", RES_EVENT_NO, nullptr, &profdos_1571_name, set_profdos_name, nullptr },
        RESOURCE_STRING_LIST_END
    };
    return resources_register_string(names);
}

int iec_c64exp_cmdline_options_init(void)
{
    for (unsigned int dnr = 0; dnr < DRIVE_NUM; dnr++) {
        char *po = lib_msprintf("-parallel%i", (int)dnr + 8);
        char *pr = lib_msprintf("Drive%iParallelCable", (int)dnr + 8);
        char *on = lib_msprintf("-drive%iprofdos", (int)dnr + 8);
        char *off = lib_msprintf("+drive%iprofdos", (int)dnr + 8);
        char *res = lib_msprintf("Drive%iProfDOS", (int)dnr + 8);
        // The resource names must match those built in iec_c64exp_resources_init. For the first
        // drive, "-parallel8" takes a value, while "-drive8profdos" and "+drive8profdos" set fixed
        // ones.
        cmdline_option_t rows[] = {
            { po, SET_RESOURCE, 1, nullptr, nullptr, pr, nullptr, 0, 0, 0, 0, "<type>",
              "Set parallel cable type (0: none, 1: standard, 2: Dolphin DOS 3)" },
            { on, SET_RESOURCE, 0, nullptr, nullptr, res, (resource_value_t)1, 0, 0, 0, 0, nullptr,
              "Enable Professional DOS" },
            { off, SET_RESOURCE, 0, nullptr, nullptr, res, (resource_value_t)0, 0, 0, 0, 0, nullptr,
              "Disable Professional DOS" },
            CMDLINE_LIST_END
        };
        int rc = cmdline_register_options(rows);
        lib_free(po);
        lib_free(pr);
        lib_free(on);
        lib_free(off);
        lib_free(res);
        if (rc < 0) {
            return -1;
        }
    }
    static const cmdline_option_t name_opt[] = {
        { "-profdos1571", SET_RESOURCE, 1, nullptr, nullptr, "DriveProfDOS1571Name", nullptr, 0, 0, 0, 0,
          "<name>", "Specify name of Professional DOS 1571 ROM image" },
        CMDLINE_LIST_END
    };
    return cmdline_register_options(name_opt);
}

void iec_c64exp_resources_shutdown(void)
{
    lib_free(profdos_1571_name);
    // Cleared so that no dangling pointer remains; set_profdos_name accepts null as "no name yet".
    profdos_1571_name = nullptr;
}
