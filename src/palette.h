/*
 * palette.h - RGB palettes and palette files.
 */
#ifndef VIZO_PALETTE_H
#define VIZO_PALETTE_H

#include "types.h"

typedef struct palette_entry_s {
    char *name;         /* owned, may be null */
    BYTE red;
    BYTE green;
    BYTE blue;
    BYTE dither;        /* 0-15 in files */
} palette_entry_t;

typedef struct palette_s {
    DWORD num_entries;
    palette_entry_t *entries;   /* owned */
} palette_t;

/* A new palette of zeroed entries; `entry_names` (may be null) holds one name per entry. */
palette_t *palette_create(unsigned int num_entries, const char *const *entry_names);
void palette_free(palette_t *palette);
/* -1 for a null palette or an index out of range; the values are truncated to 8 bits. */
int palette_set_entry(palette_t *palette, unsigned int index, unsigned int red,
                      unsigned int green, unsigned int blue, unsigned int dither);
/* Reads a palette file (searched along the system-file path, also with ".kpl"). */
int palette_load(const char *file_name, palette_t *palette_return);
int palette_save(const char *file_name, const palette_t *palette);
void palette_init(void);

#endif
