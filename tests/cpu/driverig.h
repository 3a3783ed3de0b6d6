/*
 * driverig.h - one drive context over test memory: the 8K drive RAM at
 * $0000-$1FFF, a flat RAM up to $7FFF, the ROM window above.
 */
#ifndef VIZO_TESTS_DRIVERIG_H
#define VIZO_TESTS_DRIVERIG_H

#include <cstring>
#include <memory>
#include <vector>

#include "alarm.h"
#include "drivecpu.h"
#include "maincpu.h"

/* Drive memory for the test: the 8K drive RAM at $0000-$1FFF, a flat RAM
   above it, the ROM window at $8000-$FFFF (writable here). */
inline BYTE drive_high_ram[0x10000];

inline BYTE drv_ram_read(drive_context_t *drv, WORD addr)
{
    /* The 13-bit mask folds an address onto the 8K array: $2005 would reach the same byte as
       $0005. */
    return drv->cpud->drive_ram[addr & 0x1fff];
}
inline void drv_ram_store(drive_context_t *drv, WORD addr, BYTE value)
{
    drv->cpud->drive_ram[addr & 0x1fff] = value;
}
inline BYTE drv_zero_read(drive_context_t *drv, WORD addr)
{
    /* Only the low byte of the address counts, so $0105 would read the byte at $0005. */
    return drv->cpud->drive_ram[addr & 0xff];
}
inline void drv_zero_store(drive_context_t *drv, WORD addr, BYTE value)
{
    drv->cpud->drive_ram[addr & 0xff] = value;
}
inline BYTE drv_high_read(drive_context_t *, WORD addr)
{
    return drive_high_ram[addr];
}
inline void drv_high_store(drive_context_t *, WORD addr, BYTE value)
{
    drive_high_ram[addr] = value;
}
inline void drv_rom_store(drive_context_t *drv, WORD addr, BYTE value)
{
    /* rom[] begins at address $8000, so bit 15 is dropped: a store to $C123 changes rom[0x4123]. */
    drv->drive->rom[addr & 0x7fff] = value;
}

struct drive_rig {
    drive_context_t ctx{};
    std::unique_ptr<drive_t> drive = std::make_unique<drive_t>();
    CLOCK clk = 0;

    explicit drive_rig(unsigned int factor)
    {
        *drive = drive_t{};
        ctx.mynumber = 0;
        /* Both clock pointers refer to this object's own clk member, so they are valid only as
           long as the rig itself lives. */
        ctx.clk_ptr = &clk;
        ctx.drive = drive.get();
        drive->clk = &clk;
        drive->type = 1541;
        drive->rom_start = 0x8000;
        /* Nothing here assigns ctx.cpu or ctx.cpud, so this call must come before the lines that
           use them. */
        drivecpu_setup_context(&ctx);
        ctx.cpu->alarm_context = alarm_context_new("DRIVE#8");
        drivecpud_context_t *d = ctx.cpud;
        /* The tables have 257 entries. Index $100 masks to page 0 and therefore gets the zero-page
           handlers, like index 0. */
        for (int i = 0; i < 0x101; i++) {
            int page = i & 0xff;
            if (page == 0) {
                d->read_func[i] = drv_zero_read;
                d->store_func[i] = drv_zero_store;
            } else if (page < 0x20) {
                d->read_func[i] = drv_ram_read;
                d->store_func[i] = drv_ram_store;
            } else if (page < 0x80) {
                d->read_func[i] = drv_high_read;
                d->store_func[i] = drv_high_store;
            } else {
                d->read_func[i] = drive_read_rom;
                d->store_func[i] = drv_rom_store;
            }
        }
        ctx.cpu->pageone = d->drive_ram + 0x100;
        /* acc holds n * factor as 16.16 fixed point; the tables take its whole and fractional
           halves. With factor 66517, n = 1 gives 1 and 981, while n = 67 gives 68 and 191, the
           first entry where the fractions add up to an extra drive cycle. */
        unsigned long acc = 0;
        for (int n = 1; n < DRIVE_CLK_TABLE_SIZE; n++) {
            acc += factor;
            d->clk_conv_table[n] = acc >> 16;
            d->clk_mod_table[n] = acc & 0xffff;
        }
        drivecpu_reset_clk(&ctx);
    }
    ~drive_rig()
    {
        /* The rig created this alarm context and destroys it itself, while ctx.cpu is still there,
           then clears the pointer before the shutdown call. */
        alarm_context_destroy(ctx.cpu->alarm_context);
        ctx.cpu->alarm_context = nullptr;
        drivecpu_shutdown(&ctx);
    }
    /* The image must hold at least 0x10000 bytes, laid out by drive address. */
    void load(const std::vector<BYTE> &image)
    {
        std::memcpy(ctx.cpud->drive_ram, image.data(), 0x2000);
        /* drive_high_ram is indexed by the full address, so the whole image is copied although the
           page tables use it only for $2000-$7FFF. */
        std::memcpy(drive_high_ram, image.data(), 0x10000);
        std::memcpy(drive->rom, image.data() + 0x8000, 0x8000);
    }
};

#endif
