/*
 * flash040.h - AMD 29F040-type 512 KiB flash memory chip.
 *
 * Plain reads, the unlock-sequence command state machine (autoselect, byte
 * program, chip and sector erase with suspend and resume) and the status
 * byte of a failed program.  The contents belong to the caller; the core
 * changes them in place and raises flash_dirty.  Programming and erasing
 * complete at once.
 */
#ifndef VIZO_CORE_FLASH040_H
#define VIZO_CORE_FLASH040_H

#include "types.h"

struct snapshot_s;

typedef enum flash040_state_e {
    FLASH040_STATE_READ = 0,
    FLASH040_STATE_MAGIC_1,
    FLASH040_STATE_MAGIC_2,
    FLASH040_STATE_AUTOSELECT,
    FLASH040_STATE_BYTE_PROGRAM,
    FLASH040_STATE_BYTE_PROGRAM_HAPPENING,
    FLASH040_STATE_BYTE_PROGRAM_ERROR,
    FLASH040_STATE_ERASE_MAGIC_1,
    FLASH040_STATE_ERASE_MAGIC_2,
    FLASH040_STATE_ERASE_SELECT,
    FLASH040_STATE_CHIP_ERASE,
    FLASH040_STATE_SECTOR_ERASE,
    FLASH040_STATE_SECTOR_ERASE_SUSPEND
} flash040_state_t;

typedef enum flash040_type_e {
    FLASH040_TYPE_NORMAL = 0,
    FLASH040_TYPE_B = 1
} flash040_type_t;

typedef struct flash_types_s {
    BYTE manufacturer_ID;
    BYTE device_ID;
    unsigned int size;
    unsigned int magic_1_addr;
    unsigned int magic_2_addr;
    unsigned int magic_1_mask;
    unsigned int magic_2_mask;
} flash_types_t;

extern const flash_types_t flash_types[2];

typedef struct flash040_context_s {
    BYTE *flash_data;           /* size bytes, owned by the caller */
    flash040_state_t flash_state;
    BYTE program_byte;
    int flash_dirty;
    flash040_type_t flash_type;
    BYTE last_read;
} flash040_context_t;

void flash040core_init(flash040_context_t *flash040_context, flash040_type_t type, BYTE *data);
void flash040core_reset(flash040_context_t *flash040_context);
void flash040core_shutdown(flash040_context_t *flash040_context);

BYTE flash040core_read(flash040_context_t *flash040_context, unsigned int addr);
BYTE flash040core_peek(flash040_context_t *flash040_context, unsigned int addr);
void flash040core_store(flash040_context_t *flash040_context, unsigned int addr, BYTE byte);
void flash040core_store_internal(flash040_context_t *flash040_context, unsigned int addr,
                                 BYTE byte);

int flash040core_snapshot_write_module(struct snapshot_s *s,
                                       flash040_context_t *flash040_context, const char *name);
int flash040core_snapshot_read_module(struct snapshot_s *s, flash040_context_t *flash040_context,
                                      const char *name);

#endif
