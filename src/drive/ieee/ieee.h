/*
 * ieee.h - the IEEE-488 drive family in a drive slot: the 2031 (6502, VIA 1
 * on the bus, the shared mechanics VIA 2, 2 KB RAM) and the old types 2040,
 * 3040, 4040, 1001, 8050 and 8250 (6502 with two 6532 RIOTs on the bus and
 * a job-level floppy controller, fdc.h).  2040, 3040, 4040, 8050 and 8250
 * are dual drives (units 8 and 9 in slot 0).  IEEE types sit in slots 0
 * and 1 only: the bus has participant bits for two drives.
 *
 * The drive layer reaches the family through the machine glue (iec.cc),
 * which calls the ieee_drive_ entry points after the serial family's.  The
 * bus (parallel.h) tells every enabled slot each ATN edge through
 * ieee_drive_parallel_set_atn; the chips read the line globals directly and
 * change them through the slot's line-setter table.
 */
#ifndef VIZO_DRIVE_IEEE_IEEE_H
#define VIZO_DRIVE_IEEE_IEEE_H

#include "types.h"
#include "drive/drivetypes.h"

struct disk_image_s;
struct snapshot_s;

/* The slot's IEEE-488 line setters: slot 0 drives participant bit 4, other
   slots bit 8.  A non-zero value asserts the line. */
struct drivefunc_context_s {
    void (*parallel_set_bus)(BYTE b);
    void (*parallel_set_eoi)(BYTE v);
    void (*parallel_set_dav)(BYTE v);
    void (*parallel_set_ndac)(BYTE v);
    void (*parallel_set_nrfd)(BYTE v);
};

/* Entry points of the machine glue, in its order. */
void ieee_drive_setup_context(drive_context_t *drv);
void ieee_drive_init(drive_context_t *drv);
void ieee_drive_reset(drive_context_t *drv);
void ieee_drive_mem_init(drive_context_t *drv, unsigned int type);
void ieee_drive_shutdown(drive_context_t *drv);
void ieee_drive_rom_load(void);
void ieee_drive_rom_setup_image(unsigned int dnr);
int ieee_drive_rom_check_loaded(unsigned int type);
int ieee_drive_rom_read(unsigned int type, WORD addr, BYTE *data);
void ieee_drive_rom_do_checksum(unsigned int dnr);
int ieee_drive_image_attach(struct disk_image_s *image, unsigned int unit);
int ieee_drive_image_detach(struct disk_image_s *image, unsigned int unit);
int ieee_drive_snapshot_write(drive_context_t *drv, struct snapshot_s *s);
int ieee_drive_snapshot_read(drive_context_t *drv, struct snapshot_s *s);
/* Every line of the slot released (a slot whose drive stops). */
void ieee_drive_port_default(drive_context_t *drv);
int ieee_drive_cmdline_options_init(void);
int ieee_drive_resources_init(void);
void ieee_drive_resources_shutdown(void);

/* 1 for the 2031 and the old types. */
int ieee_drive_is_family(unsigned int type);

/* 2031 VIA 1 at $1800. */
void via1d2031_setup_context(drive_context_t *drv);
void via1d2031_init(drive_context_t *drv);
BYTE via1d2031_read(drive_context_t *drv, WORD addr);
void via1d2031_store(drive_context_t *drv, WORD addr, BYTE value);
void via1d2031_set_atn(struct via_context_s *via, int state);

/* RIOT 1 (data bus) and RIOT 2 (handshake, LEDs, jumpers) of the old types. */
void riot1_setup_context(drive_context_t *drv);
void riot2_setup_context(drive_context_t *drv);
void riot1_init(drive_context_t *drv);
void riot2_init(drive_context_t *drv);
BYTE riot1_read(drive_context_t *drv, WORD addr);
void riot1_store(drive_context_t *drv, WORD addr, BYTE value);
BYTE riot2_read(drive_context_t *drv, WORD addr);
void riot2_store(drive_context_t *drv, WORD addr, BYTE value);
void riot1_set_pardata(struct riot_context_s *riot);
void riot2_set_atn(struct riot_context_s *riot, int state);
/* ATN as RIOT 2 of the slot was last told (0 or 1). */
int riot2_atn_active(drive_context_t *drv);

/* Memory maps of the family. */
void memieee_init(drive_context_t *drv, unsigned int type);

/* DOS ROM images. */
void ieeerom_init(void);
int ieeerom_load_2031(void);
int ieeerom_load_2040(void);
int ieeerom_load_3040(void);
int ieeerom_load_4040(void);
int ieeerom_load_1001(void);
void ieeerom_setup_image(drive_t *drive);
int ieeerom_check_loaded(unsigned int type);
int ieeerom_read(unsigned int type, WORD addr, BYTE *data);
/* The file name the DOS ROM of an IEEE type is loaded from; null for other types. */
const char *ieeerom_name(unsigned int type);

#endif
