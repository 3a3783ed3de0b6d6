/*
 * isepic.h - Isepic: a 2 KB RAM freezer with a switch.  Switching on
 * presses the freeze button: an NMI, then Ultimax in which everything but
 * $FFFA/$FFFB (taken from the current RAM page) is the normal map.  While
 * the switch is on, any access to $DE00-$DEFF selects the page from
 * address bits 0-2 and $DF00-$DFFF shows it.
 *
 * The machine registers the devices before the cartridge's I/O 1 and
 * before the Retro Replay's I/O 2 slot; the freeze button and the
 * Ultimax handlers ask isepic_* here.
 */
#ifndef VIZO_ISEPIC_H
#define VIZO_ISEPIC_H

#include "c64/c64io.h"
#include "types.h"

class snapshot_io;

extern const c64io_device_t isepic_io1_device;
extern const c64io_device_t isepic_io2_device;

extern int isepic_resources_init(void);
extern void isepic_resources_shutdown(void);
extern int isepic_cmdline_options_init(void);

/* The "Isepic" setting. */
extern int isepic_is_enabled(void);
/* Enabled with the switch on: the freeze button freezes through it. */
extern int isepic_on;

inline int isepic_switched_on(void)
{
    return isepic_on;
}

/* ... and the machine is in Ultimax: the Ultimax areas go to the normal map. */
inline int isepic_in_ultimax(void)
{
    return isepic_on && export_lines.game && !export_lines.exrom;
}
/* The freeze mapping: Ultimax for the CPU, nothing for the VIC-II. */
extern void isepic_freeze(void);
/* In Isepic's Ultimax: $FFFA/$FFFB from the page, the rest normal. */
extern BYTE isepic_romh_read(WORD addr);
extern void isepic_romh_store(WORD addr, BYTE value);

/* The snapshot's field list: with setup only the settings the enable
   needs are taken; else the registers and the RAM.  -1 when refused. */
extern int isepic_snapshot(snapshot_io &io, bool setup);

#endif
