/*
 * Temporary stand-ins for what the VIC-II reads of the memory map, the
 * cartridge port and the machine until those land: colour RAM, the
 * character ROM window, no Ultimax mapping, no timing change, no pacing.
 */
#include <cstring>

#include "vicii/vicii-machine.h"

BYTE mem_color_ram[0x400];
static BYTE chargen_rom[0x1000];
BYTE *mem_color_ram_vicii = mem_color_ram;
BYTE *mem_chargen_rom_ptr = chargen_rom;

void mem_color_ram_to_snapshot(BYTE *color_ram)
{
    memcpy(color_ram, mem_color_ram, sizeof(mem_color_ram));
}

void mem_color_ram_from_snapshot(BYTE *color_ram)
{
    memcpy(mem_color_ram, color_ram, sizeof(mem_color_ram));
}

BYTE romh_banks[0x2000];
int romh_bank;
unsigned int cart_ultimax_phi1;
unsigned int cart_ultimax_phi2;

void machine_change_timing(int timeval)
{
    (void)timeval;
}

int vsync_do_vsync(struct video_canvas_s *c, int been_skipped)
{
    (void)c;
    (void)been_skipped;
    return 0;
}
