/*
 * driverom.h - DOS ROM images of the serial-bus drives and their patches.
 */
#ifndef VIZO_DRIVEROM_H
#define VIZO_DRIVEROM_H

#include "types.h"
#include "drive/drivetypes.h"

void driverom_init(void);
int driverom_load_images(void);
void driverom_initialize_traps(drive_t *drive);

void iecrom_init(void);
int iecrom_load_1541(void);
int iecrom_load_1541ii(void);
int iecrom_load_1570(void);
int iecrom_load_1571(void);
int iecrom_load_1581(void);
void iecrom_setup_image(drive_t *drive);
int iecrom_check_loaded(unsigned int type);
int iecrom_read(unsigned int type, WORD addr, BYTE *data);
/* The file name the DOS ROM of a serial-bus model is loaded from; null for other types. */
const char *iecrom_name(unsigned int type);
void iecrom_do_checksum(drive_t *drive);

/* Setter of a DOS ROM name: an unchanged name does nothing (0); a new one
   is kept in *name and its model loaded again (the load's result). */
int driverom_set_name(char **name, const char *val, int (*load)(void));

extern int drive_rom_load_ok;

#endif
