/*
 * c64cart.h - the cartridge port's front door: settings, options, attach
 * and detach of CRT and raw images, and the freeze button.
 *
 * One cartridge at a time.  Type ids: -1 none, 0 a CRT file (attach only),
 * 1-32 the CRT hardware types, negative ids the kinds that exist only as
 * raw images or generic CRTs.  The machine registers the three I/O
 * devices below in the I/O area's read order, calls cartridge_init once at
 * the end of its initialisation and cartridge_reset at every reset; the
 * memory map calls cartridge_init_config at every table build.
 */
#ifndef VIZO_C64CART_H
#define VIZO_C64CART_H

#include "c64/c64io.h"
#include "types.h"

#define CARTRIDGE_NONE (-1)
#define CARTRIDGE_CRT 0
#define CARTRIDGE_ACTION_REPLAY3 (-29)
#define CARTRIDGE_IEEE488 (-11)
#define CARTRIDGE_IDE64 (-7)
#define CARTRIDGE_ULTIMAX (-6)
#define CARTRIDGE_RETRO_REPLAY (-5)
#define CARTRIDGE_SUPER_SNAPSHOT (-4)
#define CARTRIDGE_GENERIC_8KB (-3)
#define CARTRIDGE_GENERIC_16KB (-2)
#define CARTRIDGE_ACTION_REPLAY 1
#define CARTRIDGE_KCS_POWER 2
#define CARTRIDGE_FINAL_III 3
#define CARTRIDGE_SIMONS_BASIC 4
#define CARTRIDGE_OCEAN 5
#define CARTRIDGE_EXPERT 6
#define CARTRIDGE_FUNPLAY 7
#define CARTRIDGE_SUPER_GAMES 8
#define CARTRIDGE_ATOMIC_POWER 9
#define CARTRIDGE_EPYX_FASTLOAD 10
#define CARTRIDGE_WESTERMANN 11
#define CARTRIDGE_REX 12
#define CARTRIDGE_FINAL_I 13
#define CARTRIDGE_MAGIC_FORMEL 14
#define CARTRIDGE_GS 15
#define CARTRIDGE_WARPSPEED 16
#define CARTRIDGE_DINAMIC 17
#define CARTRIDGE_ZAXXON 18
#define CARTRIDGE_MAGIC_DESK 19
#define CARTRIDGE_SUPER_SNAPSHOT_V5 20
#define CARTRIDGE_COMAL80 21
#define CARTRIDGE_STRUCTURED_BASIC 22
#define CARTRIDGE_ROSS 23
#define CARTRIDGE_DELA_EP64 24
#define CARTRIDGE_DELA_EP7x8 25
#define CARTRIDGE_DELA_EP256 26
#define CARTRIDGE_REX_EP256 27
#define CARTRIDGE_MIKRO_ASSEMBLER 28
#define CARTRIDGE_ACTION_REPLAY4 30
#define CARTRIDGE_STARDOS 31
#define CARTRIDGE_EASYFLASH 32

extern int cartridge_resources_init(void);
extern void cartridge_resources_shutdown(void);
extern int cartridge_cmdline_options_init(void);
extern void cartridge_init(void);

extern int cartridge_attach_image(int type, const char *filename);
extern void cartridge_detach_image(void);
extern void cartridge_set_default(void);
extern const char *cartridge_get_file_name(WORD addr);

extern void cartridge_trigger_freeze(void);
extern void cartridge_trigger_freeze_nmi_only(void);
extern void cartridge_release_freeze(void);

/* The "CARTRIDGE" snapshot module.  Reading: the setup (attach or
   detach of the named image) before the other modules, 1 when the
   snapshot has the module; the state after the memory module.  A
   snapshot without the module leaves the port as it is. */
struct snapshot_s;
extern int cartridge_snapshot_write_module(struct snapshot_s *s);
extern int cartridge_snapshot_present(struct snapshot_s *s);
extern int cartridge_snapshot_read_setup(struct snapshot_s *s);
extern int cartridge_snapshot_read_module(struct snapshot_s *s);
/* The attached cartridge is kept before a snapshot is read; put back
   (detached, or attached again, without a reset) when it is refused. */
extern void cartridge_snapshot_keep(void);
extern void cartridge_snapshot_put_back(void);
/* After a snapshot is resumed: says on the LCD when its cartridge took
   the place of the attached one. */
extern void cartridge_snapshot_resumed(void);

/* 1 when this build has the family of the (effective) type id. */
extern int cartridge_type_available(int type);

/* I/O 1; the Retro Replay's early I/O 2 slot; every other cartridge's
   I/O 2 slot (after REU, MMC64 and the sound expander). */
extern const c64io_device_t cartridge_io1_device;
extern const c64io_device_t cartridge_io2_early_device;
extern const c64io_device_t cartridge_io2_device;

#endif
