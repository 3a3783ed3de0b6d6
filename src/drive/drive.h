/*
 * drive.h - the four true-drive slots (units 8-11), their types and the
 * drive-wide state.
 */
#ifndef VIZO_DRIVE_H
#define VIZO_DRIVE_H

#include "types.h"
#include "drive/drivetypes.h"

/* Gives the emulator shared numbers for drive models and extend policies, and the calls that set
   up slots, check a type's abilities and move disk images in and out. State is kept per slot, with
   unit 8 as slot 0, so attaching to unit 10 works on drive_context[2]. Attaching builds a GCR
   surface from an image, and write-back turns a changed track into image data again. A type number
   need not be the model number: 1542 and 1573 stand for the 1541-II and the 1571CR. */
#define DRIVE_TYPE_NONE 0
#define DRIVE_TYPE_1541 1541
#define DRIVE_TYPE_1541II 1542
#define DRIVE_TYPE_1551 1551
#define DRIVE_TYPE_1570 1570
#define DRIVE_TYPE_1571 1571
#define DRIVE_TYPE_1571CR 1573
#define DRIVE_TYPE_1581 1581
#define DRIVE_TYPE_2031 2031
#define DRIVE_TYPE_2040 2040
#define DRIVE_TYPE_3040 3040
#define DRIVE_TYPE_4040 4040
#define DRIVE_TYPE_1001 1001
#define DRIVE_TYPE_8050 8050
#define DRIVE_TYPE_8250 8250

/* Write-back tests for the first two values by name; any other value, DRIVE_EXTEND_ACCESS
   included, extends the image without a question. */
#define DRIVE_EXTEND_NEVER 0
#define DRIVE_EXTEND_ASK 1
#define DRIVE_EXTEND_ACCESS 2

extern drive_context_t *drive_context[DRIVE_NUM];
extern CLOCK drive_clk[DRIVE_NUM];
extern int drive_true_emulation;
/* While this is zero, iecrom_setup_image leaves a slot's ROM window untouched and
   iecrom_check_loaded does not report a known model as missing. */
extern int rom_loaded;
extern int drive_led_color[DRIVE_NUM];

void drive_setup_context(void);
int drive_resources_init(void);
int drive_cmdline_options_init(void);
void drive_resources_shutdown(void);
int drive_init(void);
void drive_reset(void);
void drive_vsync_hook(void);
void drive_shutdown(void);

int drive_enable(drive_context_t *drv);
void drive_disable(drive_context_t *drv);
int drive_set_disk_drive_type(unsigned int type, drive_context_t *drv);
void drive_set_active_led_color(unsigned int type, unsigned int dnr);
int drive_num_leds(unsigned int dnr);
void drive_update_ui_status(void);
/* Each slot runs the type its setting names, as at start-up: none where
   that type's DOS ROM is missing (the virtual drive serves the unit). */
void drive_types_from_settings(void);
void drive_set_disk_memory(BYTE *id, unsigned int track, unsigned int sector,
                           drive_context_t *drv);
void drive_set_last_read(unsigned int track, unsigned int sector, BYTE *buffer,
                         drive_context_t *drv);

int drive_check_type(unsigned int drive_type, unsigned int dnr);
int drive_check_old(unsigned int drive_type);
int drive_check_dual(unsigned int drive_type);
int drive_check_bus(unsigned int drive_type, unsigned int dnr, unsigned int bus_map);
int drive_check_expansion(unsigned int drive_type);
int drive_check_expansion2000(unsigned int drive_type);
int drive_check_expansion4000(unsigned int drive_type);
int drive_check_expansion6000(unsigned int drive_type);
int drive_check_expansion8000(unsigned int drive_type);
int drive_check_expansionA000(unsigned int drive_type);
int drive_check_parallel_cable(unsigned int drive_type);
int drive_check_extend_policy(unsigned int drive_type);
int drive_check_idle_method(unsigned int drive_type);
int drive_check_profdos(unsigned int drive_type);

/* Clock conversion between the main CPU and the drive CPUs. */
void drivesync_set_1571(int new_sync, drive_context_t *drv);
void drive_overflow_init(void);

/* Image attach and write-back. */
void drive_image_init(void);
/* Returns 0 only once the GCR surface is in place. D81, D80 and D82 images give -1 even in a drive
   that takes them. */
int drive_image_attach(struct disk_image_s *image, unsigned int unit);
int drive_image_detach(struct disk_image_s *image, unsigned int unit);
void drive_image_init_track_size_d64(drive_t *drive);
void drive_gcr_data_writeback(drive_t *drive);
void drive_gcr_data_writeback_all(void);
void drive_extend_disk_image(drive_t *drive);

#endif
