/*
 * gcr.h - group code recording: the 4-to-5 code of the 1541 family, the
 * layout of a recorded sector and the sector searches in a GCR track.
 * Tracks are passed as start and length and treated as rings.
 */
#ifndef VIZO_GCR_H
#define VIZO_GCR_H

#include "types.h"

#define MAX_GCR_TRACKS 70
#define NUM_MAX_BYTES_TRACK 7928

typedef struct gcr_s {
    BYTE data[MAX_GCR_TRACKS * NUM_MAX_BYTES_TRACK];
    BYTE speed_zone[MAX_GCR_TRACKS * NUM_MAX_BYTES_TRACK];
    unsigned int track_size[MAX_GCR_TRACKS];
} gcr_t;

extern const BYTE GCR_conv_data[16];
extern const BYTE From_GCR_conv_data[32];

void gcr_convert_4bytes_to_GCR(const BYTE *source, BYTE *dest);
void gcr_convert_GCR_to_4bytes(const BYTE *source, BYTE *dest);
void gcr_convert_sector_to_GCR(const BYTE *block, BYTE *dest, unsigned int track,
                               unsigned int sector, BYTE id1, BYTE id2, BYTE error_code);
void gcr_convert_GCR_to_sector(BYTE *block, const BYTE *src, const BYTE *track_start,
                               unsigned int track_size);
BYTE *gcr_find_sector_header(unsigned int track, unsigned int sector, BYTE *track_start,
                             unsigned int track_size);
BYTE *gcr_find_sector_data(BYTE *header, BYTE *track_start, unsigned int track_size);
int gcr_read_sector(BYTE *track_start, unsigned int track_size, BYTE *data, unsigned int track,
                    unsigned int sector);
int gcr_write_sector(BYTE *track_start, unsigned int track_size, const BYTE *data,
                     unsigned int track, unsigned int sector);

gcr_t *gcr_create_image(void);
void gcr_destroy_image(gcr_t *gcr);

#endif
