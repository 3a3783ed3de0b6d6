/*
 * drive-glue.h - the single meeting point of the drive layer and the drive
 * families (the serial-bus family and its mechanics VIA).
 */
#ifndef VIZO_DRIVE_GLUE_H
#define VIZO_DRIVE_GLUE_H

#include "types.h"
#include "drive/drivetypes.h"

struct disk_image_s;
struct snapshot_s;

void machine_drive_setup_context(drive_context_t *drv);
void machine_drive_init(drive_context_t *drv);
void machine_drive_reset(drive_context_t *drv);
void machine_drive_mem_init(drive_context_t *drv, unsigned int type);
void machine_drive_shutdown(drive_context_t *drv);
void machine_drive_rom_load(void);
void machine_drive_rom_setup_image(unsigned int dnr);
int machine_drive_rom_check_loaded(unsigned int type);
int machine_drive_rom_read(unsigned int type, WORD addr, BYTE *data);
void machine_drive_rom_do_checksum(unsigned int dnr);
void machine_drive_vsync_hook(void);
void machine_drive_idling_method(unsigned int dnr);
void machine_drive_port_default(drive_context_t *drv);
int machine_drive_image_attach(struct disk_image_s *image, unsigned int unit);
int machine_drive_image_detach(struct disk_image_s *image, unsigned int unit);
/* The chip modules of a slot, by type; the first failure gives -1. */
int machine_drive_snapshot_write(drive_context_t *drv, struct snapshot_s *s);
int machine_drive_snapshot_read(drive_context_t *drv, struct snapshot_s *s);
int machine_drive_resources_init(void);
int machine_drive_cmdline_options_init(void);
void machine_drive_resources_shutdown(void);
void machine_drive_flush(void);
void machine_drive_stub(void);
void machine_bus_status_drivetype_set(unsigned int unit, unsigned int enable);

int drive_type_resources_init(void);

#endif
