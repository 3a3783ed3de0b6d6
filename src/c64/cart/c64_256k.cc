/*
 * c64_256k.cc - 256K RAM extension.
 */
#include "c64/cart/plus256k.h"

#include "c64/c64mem.h"
#include "c64/cart/c64cartmem.h"
#include "c64/cart/cartsnapshot.h"
#include "c64/cart/ramimage.h"
#include "c64/cart/reu.h"
#include "cmdline.h"
#include "resources.h"
#include "vicii/vicii.h"

// Gives the C64 sixteen 16 KB segments of RAM and maps one into each quarter of the CPU's address
// space. Register writes reach c64_256k_store, which updates two ports; map_port_a and map_port_b
// turn their nibbles into the quarter pointers, and map_video picks the segment the VIC-II sees.
// The handlers installed by c64_256k_init_config read through those pointers, so a bank switch
// needs no table rebuild. The pointers hold only while unit.ram is allocated.
int c64_256k_enabled;
int c64_256k_start = 0xdf80;

namespace {

constexpr int IO_SOURCE_C64_256K = 2;

ramimage_unit unit("256K", "C64_256K", "256K hack installed.");
bool machine_ready;

// Control bit 2 decides whether the port's first address reaches data or ddr. The ddr value is
// stored and read back but does not mask data.
struct pia_port {
    BYTE data;
    BYTE ddr;
    BYTE control;
};
pia_port port_a;
pia_port port_b;
int cia_vbank;
int video_segment;

/* The segment in each 16 KB quarter of the address space. */
BYTE *quarter[4];

// n must be 0 to 15: sixteen segments of 0x4000 bytes make up the 0x40000 that c64_256k_snapshot
// insists on.
BYTE *segment(int n)
{
    return unit.ram.data() + n * 0x4000;
}

void map_quarter(int q, int seg)
{
    quarter[q] = segment(seg);
}

void map_port_a(void)
{
    map_quarter(0, port_a.data & 15);
    map_quarter(1, port_a.data >> 4);
    // Zero page has a pointer of its own, so it has to follow each change of quarter 0.
    mem_set_zero_ram(quarter[0]);
}

void map_port_b(void)
{
    map_quarter(2, port_b.data & 15);
    map_quarter(3, port_b.data >> 4);
}

void map_video(void)
{
    // Bits 6 and 7 of port B choose a 64 KB block and the CIA bank a quarter of it: 0xfe with bank
    // 1 gives 1 + 4 * 3 = 13. The base already includes the CIA bank, hence vbank 0 below.
    video_segment = cia_vbank + 4 * (port_b.data >> 6);
    vicii_set_ram_base(segment(video_segment));
    mem_set_vbank(0);
}

void registers_reset(void)
{
    // With the low nibble first, 0xdc and 0xfe put segments 12, 13, 14 and 15 in quarters 0 to 3,
    // a flat 64 KB. Control 4 leaves the data registers selected.
    port_a = { 0xdc, 0, 4 };
    port_b = { 0xfe, 0, 4 };
    cia_vbank = 0;
    if (!unit.ram.empty()) {
        map_port_a();
        map_port_b();
        if (machine_ready) {
            map_video();
        }
    }
}

const internal_ram self = { &unit, "256K", &c64_256k_enabled, registers_reset, &machine_ready };

int set_enabled(int value, void *param)
{
    (void)param;
    return internal_ram_set_enabled(self, value);
}

int set_filename(const char *name, void *param)
{
    (void)param;
    return internal_ram_set_filename(self, name);
}

int set_base(int value, void *param)
{
    (void)param;
    if (value != 0xde00 && value != 0xde80 && value != 0xdf00 && value != 0xdf80) {
        log_error(unit.log(), "Unknown 256K base %X.", (unsigned int)value);
        return -1;
    }
    c64_256k_start = value;
    return 0;
}

const resource_string_t resources_string[] = {
    { "C64_256Kfilename", "", RES_EVENT_NO, nullptr, &unit.filename, set_filename, nullptr },
    RESOURCE_STRING_LIST_END
};

const resource_int_t resources_int[] = {
    { "C64_256K", 0, RES_EVENT_STRICT, (resource_value_t)0, &c64_256k_enabled, set_enabled, nullptr },
    { "C64_256Kbase", 0xdf80, RES_EVENT_NO, nullptr, &c64_256k_start, set_base, nullptr },
    RESOURCE_INT_LIST_END
};

const cmdline_option_t cmdline_options[] = {
    { "-256k", SET_RESOURCE, 0, nullptr, nullptr, "C64_256K", (resource_value_t)1, 0, 0, 0, 0, nullptr,
      "Enable the 256K RAM expansion" },
    { "+256k", SET_RESOURCE, 0, nullptr, nullptr, "C64_256K", (resource_value_t)0, 0, 0, 0, 0, nullptr,
      "Disable the 256K RAM expansion" },
    { "-256kimage", SET_RESOURCE, 1, nullptr, nullptr, "C64_256Kfilename", nullptr, 0, 0, 0, 0, "<name>",
      "Specify name of 256K image" },
    { "-256kbase", SET_RESOURCE, 1, nullptr, nullptr, "C64_256Kbase", nullptr, 0, 0, 0, 0, "<address>",
      "Base address of the 256K expansion" },
    CMDLINE_LIST_END
};

template <int Q>
BYTE quarter_read(WORD addr)
{
    return quarter[Q][addr & 0x3fff];
}

template <int Q>
void quarter_store(WORD addr, BYTE value)
{
    quarter[Q][addr & 0x3fff] = value;
    // A write to 0xff00 can start a waiting REU transfer; the byte is stored first so that the
    // transfer finds it in RAM.
    if (Q == 3 && addr == 0xff00) {
        reu_dma(-1);
    }
}

const read_func_ptr_t readers[4] = { quarter_read<0>, quarter_read<1>, quarter_read<2>, quarter_read<3> };
const store_func_ptr_t storers[4] = { quarter_store<0>, quarter_store<1>, quarter_store<2>, quarter_store<3> };

int io_on(WORD addr)
{
    return c64_256k_enabled && addr >= c64_256k_start && addr < c64_256k_start + 0x80;
}

BYTE io_read(WORD addr)
{
    // The four registers repeat through the 128-byte window: 0xdf86 & 3 is 2, port B.
    return c64_256k_read(addr & 3);
}

void io_store(WORD addr, BYTE value)
{
    c64_256k_store(addr & 3, value);
}

} // namespace

const c64io_device_t c64_256k_io1_device = { io_on, io_read, io_store };
const c64io_device_t c64_256k_io2_device = { io_on, io_read, io_store };

BYTE c64_256k_read(WORD reg)
{
    io_source = IO_SOURCE_C64_256K;
    switch (reg & 3) {
        case 0: return (port_a.control & 4) ? port_a.data : port_a.ddr;
        case 1: return port_a.control;
        case 2: return (port_b.control & 4) ? port_b.data : port_b.ddr;
        default: return port_b.control;
    }
}

void c64_256k_store(WORD reg, BYTE value)
{
    switch (reg & 3) {
        case 0:
            if (!(port_a.control & 4)) {
                port_a.ddr = value;
            } else if (value != port_a.data) {
                port_a.data = value;
                map_port_a();
            }
            break;
        case 1:
            port_a.control = value & 0x3f;
            break;
        case 2:
            if (!(port_b.control & 4)) {
                port_b.ddr = value;
            } else if (value != port_b.data) {
                BYTE old = port_b.data;
                port_b.data = value;
                map_port_b();
                // Port B's top bits serve both quarter 3 and the video block. Going from 0xfe to
                // 0xbe moves quarter 3 to segment 11 and the video base to 8 plus the CIA bank; a
                // change in the low six bits leaves the VIC-II alone.
                if ((old ^ value) & 0xc0) {
                    map_video();
                }
            }
            break;
        default:
            port_b.control = value & 0x3f;
            break;
    }
}

void c64_256k_cia_set_vbank(int ciabank)
{
    cia_vbank = ciabank & 3;
    if (machine_ready && !unit.ram.empty()) {
        map_video();
    }
}

BYTE c64_256k_ram_read(WORD addr)
{
    return quarter[addr >> 14][addr & 0x3fff];
}

void c64_256k_ram_store(WORD addr, BYTE value)
{
    quarter[addr >> 14][addr & 0x3fff] = value;
}

int c64_256k_resources_init(void)
{
    if (resources_register_string(resources_string) < 0) {
        return -1;
    }
    return resources_register_int(resources_int);
}

void c64_256k_resources_shutdown(void)
{
    unit.free_name();
}

int c64_256k_cmdline_options_init(void)
{
    return cmdline_register_options(cmdline_options);
}

void c64_256k_init(void)
{
    unit.log();
    machine_ready = true;
    internal_ram_take_up(self);
}

void c64_256k_reset(void)
{
    if (unit.enabled) {
        registers_reset();
    }
}

void c64_256k_shutdown(void)
{
    /* The VIC-II is gone by now. */
    machine_ready = false;
    internal_ram_shutdown(self);
}

void c64_256k_init_config(void)
{
    if (!c64_256k_enabled || unit.ram.empty()) {
        return;
    }
    for (int config = 0; config < NUM_CONFIGS; config++) {
        // Page 0 is left out, as its memory follows quarter 0 through mem_set_zero_ram. Elsewhere
        // only entries that reach plain RAM are replaced, so others keep their handlers.
        for (int page = 0x01; page <= 0xff; page++) {
            int q = page >> 6;
            if (mem_read_tab[config][page] == ram_read) {
                mem_read_tab[config][page] = readers[q];
                mem_read_base_tab[config][page] = nullptr;
            }
            for (int bank = 0; bank < NUM_VBANKS; bank++) {
                if (check_256k_ram_write(bank, config, page)) {
                    mem_write_tab[bank][config][page] = storers[q];
                }
            }
        }
    }
    mem_limit_256k_init(mem_read_limit_tab);
    mem_pla_config_changed();
}

// The setup pass transfers just the base and sets the resource. The full pass transfers the base
// again and refuses to go on unless it matches and the RAM is allocated.
int c64_256k_snapshot(snapshot_io &io, bool setup)
{
    int base = c64_256k_start;
    io.integer(base);
    if (setup) {
        return io.ok() ? resources_set_int("C64_256Kbase", base) : -1;
    }
    if (base != c64_256k_start || unit.ram.size() != 0x40000) {
        return -1;
    }
    for (pia_port *p : { &port_a, &port_b }) {
        io.byte(p->data);
        io.byte(p->ddr);
        io.byte(p->control);
    }
    io.integer(cia_vbank);
    io.bytes(unit.ram.data(), (unsigned int)unit.ram.size());
    if (!io.reading()) {
        return 0;
    }
    // cia_vbank feeds a segment index, so a value outside 0 to 3 is refused, and the registers
    // return to their reset state rather than stay half loaded.
    if (!io.ok() || cia_vbank < 0 || cia_vbank > 3) {
        registers_reset();
        return -1;
    }
    map_port_a();
    map_port_b();
    return 0;
}

void c64_256k_snapshot_finish(void)
{
    // Reading a snapshot leaves the video base alone; it is set here from the restored port B and
    // CIA bank.
    if (c64_256k_enabled && !unit.ram.empty()) {
        map_video();
    }
}
