/*
 * soundcarts.h - the CPU side of the sound cartridges: the Digimax (four
 * DACs at DIGIMAXbase + 0..3 in I/O 1/I/O 2, or DAC 2 on CIA 2's port B
 * at base $DD00), the SFX Sound Sampler (one DAC, any store in I/O 1) and
 * the SFX Sound Expander (FM chip at $DF40/$DF50, status at $DF60, piano
 * port at bits 4-3 = 01 of I/O 2). Each is switched by its setting; the
 * machine registers their settings, options and I/O devices.
 */
#ifndef VIZO_C64_CART_SOUNDCARTS_H
#define VIZO_C64_CART_SOUNDCARTS_H

#include "c64/c64io.h"
#include "types.h"

struct mem_ioreg_list_s;

int digimax_resources_init(void);
int digimax_cmdline_options_init(void);
BYTE digimax_sound_read(WORD reg);
void digimax_sound_store(WORD reg, BYTE value);
/* Every CIA 2 register store, before it reaches the chip. */
void digimax_userport_store(WORD addr, BYTE value);

int sfx_soundsampler_resources_init(void);
int sfx_soundsampler_cmdline_options_init(void);
void sfx_soundsampler_sound_store(WORD addr, BYTE value);

int sfx_soundexpander_resources_init(void);
int sfx_soundexpander_cmdline_options_init(void);
BYTE sfx_soundexpander_sound_read(WORD addr);
BYTE sfx_soundexpander_piano_read(WORD addr);
void sfx_soundexpander_sound_address_store(WORD addr, BYTE value);
void sfx_soundexpander_sound_register_store(WORD addr, BYTE value);

/* I/O devices in their places of the read and store order. */
extern const c64io_device_t digimax_io_device;
extern const c64io_device_t sfx_soundsampler_io1_device;
extern const c64io_device_t sfx_soundexpander_io2_device;

/* Monitor register ranges of the enabled sound cartridges. */
void digimax_ioreg_add_list(struct mem_ioreg_list_s **list);
void sfx_soundexpander_ioreg_add_list(struct mem_ioreg_list_s **list);

#define IO_SOURCE_DIGIMAX 24
#define IO_SOURCE_SFX_SE 29

#endif
