/*
 * memieee.cc - memory maps of the IEEE-488 drives.
 *
 * 2031: 2 KB RAM at $0000 (mirrored at $2000, $4000, $6000), VIA 1 at
 * $1800, the mechanics VIA 2 at $1C00, 16 KB ROM at $C000.
 *
 * Old types, $0000-$0FFF in four equal 1 KB blocks: pages 0-1 the 128+128
 * bytes of RIOT RAM (the stack page is the zero page), pages 2-3 the RIOTs
 * (A7 set: RIOT 2).  $1000-$4FFF: four 1 KB buffer RAMs shared with the
 * floppy controller, one per 4 KB block, each repeated four times; drive
 * RAM offsets $100-$10FF.  ROM from $C000 (1001/8050/8250), $D000
 * (3040/4040) or $E000 (2040).
 */
#include "drive/ieee/ieee.h"

#include "drive/drive.h"
#include "drive/iec/iecdrive.h"
#include "drivecpu.h"

namespace {

BYTE ram2k_read(drive_context_t *drv, WORD addr)
{
    return drv->cpud->drive_ram[addr & 0x07ff];
}

void ram2k_store(drive_context_t *drv, WORD addr, BYTE value)
{
    drv->cpud->drive_ram[addr & 0x07ff] = value;
}

BYTE via_read(drive_context_t *drv, WORD addr)
{
    return (addr & 0x0400) ? via2d_read(drv, addr & 0x0f) : via1d2031_read(drv, addr & 0x0f);
}

void via_store(drive_context_t *drv, WORD addr, BYTE value)
{
    if (addr & 0x0400) {
        via2d_store(drv, addr & 0x0f, value);
    } else {
        via1d2031_store(drv, addr & 0x0f, value);
    }
}

BYTE riotram_read(drive_context_t *drv, WORD addr)
{
    return drv->cpud->drive_ram[addr & 0xff];
}

void riotram_store(drive_context_t *drv, WORD addr, BYTE value)
{
    drv->cpud->drive_ram[addr & 0xff] = value;
}

BYTE riot_read(drive_context_t *drv, WORD addr)
{
    return (addr & 0x80) ? riot2_read(drv, addr & 0x1f) : riot1_read(drv, addr & 0x1f);
}

void riot_store(drive_context_t *drv, WORD addr, BYTE value)
{
    if (addr & 0x80) {
        riot2_store(drv, addr & 0x1f, value);
    } else {
        riot1_store(drv, addr & 0x1f, value);
    }
}

unsigned int buffer_offset(WORD addr)
{
    return (((((unsigned int)addr >> 12) << 10) & 0x1fff) | (addr & 0x3ffu)) - 0x300;
}

BYTE buffer_read(drive_context_t *drv, WORD addr)
{
    return drv->cpud->drive_ram[buffer_offset(addr)];
}

void buffer_store(drive_context_t *drv, WORD addr, BYTE value)
{
    drv->cpud->drive_ram[buffer_offset(addr)] = value;
}

void rom_store_ignore(drive_context_t *drv, WORD addr, BYTE value)
{
    (void)drv;
    (void)addr;
    (void)value;
}

unsigned int old_rom_first_page(unsigned int type)
{
    switch (type) {
        case DRIVE_TYPE_2040:
            return 0xe0;
        case DRIVE_TYPE_3040: case DRIVE_TYPE_4040:
            return 0xd0;
        default:
            return 0xc0;
    }
}

} // namespace

void memieee_init(drive_context_t *drv, unsigned int type)
{
    drivecpud_context_t *cpud = drv->cpud;
    if (type == DRIVE_TYPE_2031) {
        for (unsigned int page = 0; page < 0x80; page += 0x20) {
            drivemem_set_func(cpud, page, page + 0x08, ram2k_read, ram2k_store);
        }
        drv->cpu->pageone = cpud->drive_ram + 0x100;
        drivemem_set_func(cpud, 0x18, 0x20, via_read, via_store);
        drivemem_set_func(cpud, 0xc0, 0x100, drive_read_rom, rom_store_ignore);
        return;
    }
    if (!drive_check_old(type)) {
        return;
    }
    for (unsigned int page = 0; page < 0x10; page += 0x04) {
        drivemem_set_func(cpud, page, page + 0x02, riotram_read, riotram_store);
        drivemem_set_func(cpud, page + 0x02, page + 0x04, riot_read, riot_store);
    }
    drv->cpu->pageone = cpud->drive_ram;
    drivemem_set_func(cpud, 0x10, 0x50, buffer_read, buffer_store);
    drivemem_set_func(cpud, old_rom_first_page(type), 0x100, drive_read_rom, rom_store_ignore);
}
