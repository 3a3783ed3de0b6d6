/*
 * gcr.cc - GCR coding and sector searches.
 */
#include "drive/gcr.h"

#include <cstdlib>
#include <cstring>

// Converts bytes to GCR and back, lays out whole recorded sectors, and finds, reads or rewrites a
// sector inside a track. Each nibble becomes a 5-bit code, so four bytes always fill five. Reading
// and writing take the same path: find the header, find the data block after it, then handle 65
// groups. The track is a ring, so the data block may run past its end and go on at its start.
const BYTE GCR_conv_data[16] = {
    0x0a, 0x0b, 0x12, 0x13, 0x0e, 0x0f, 0x16, 0x17,
    0x09, 0x19, 0x1a, 0x1b, 0x0d, 0x1d, 0x1e, 0x15
};

/* Inverse of the code above; the 16 unused codes decode to 0. */
const BYTE From_GCR_conv_data[32] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 1, 0, 12, 4, 5,
    0, 0, 2, 3, 0, 15, 6, 7, 0, 9, 10, 11, 0, 13, 14, 0
};

// Byte 0x08 has the nibbles 0 and 8, whose codes 01010 and 01001 join to 0101001001, so the output
// begins with 0x52.
void gcr_convert_4bytes_to_GCR(const BYTE *source, BYTE *dest)
{
    unsigned long long bits = 0;
    for (int i = 0; i < 4; i++) {
        bits = (bits << 5) | GCR_conv_data[source[i] >> 4];
        bits = (bits << 5) | GCR_conv_data[source[i] & 0x0f];
    }
    // The 40 bits are taken from the low end, so the last byte is written first.
    for (int i = 4; i >= 0; i--) {
        dest[i] = (BYTE)bits;
        bits >>= 8;
    }
}

void gcr_convert_GCR_to_4bytes(const BYTE *source, BYTE *dest)
{
    unsigned long long bits = 0;
    for (int i = 0; i < 5; i++) {
        bits = (bits << 8) | source[i];
    }
    for (int i = 0; i < 4; i++) {
        // The shifts for the high nibbles are 35, 25, 15 and 5, and each low nibble lies five bits
        // below its partner.
        unsigned int hi = (unsigned int)(bits >> (35 - 10 * i)) & 0x1f;
        unsigned int lo = (unsigned int)(bits >> (30 - 10 * i)) & 0x1f;
        dest[i] = (BYTE)((From_GCR_conv_data[hi] << 4) | From_GCR_conv_data[lo]);
    }
}

// Writes 360 bytes to dest: sync 5, header 10, gap 9, sync 5, data 325, gap 6. The block must hold
// 260 bytes, with data mark, checksum and padding already in place. The error codes damage the
// header on purpose, so that the drive meets that error.
void gcr_convert_sector_to_GCR(const BYTE *block, BYTE *dest, unsigned int track,
                               unsigned int sector, BYTE id1, BYTE id2, BYTE error_code)
{
    BYTE header[8];
    BYTE first_id = id1;

    // Changed before the checksum is formed, so the header stays consistent and differs only in
    // its ID.
    if (error_code == 29) {
        first_id = (BYTE)~id1;
    }
    // Without the 0x08 mark gcr_find_sector_header does not accept the header either.
    header[0] = (error_code == 20) ? 0xff : 0x08;
    // Sector 1 on track 18 with IDs 0x41 and 0x42 gives 0x10.
    header[1] = (BYTE)(sector ^ track ^ first_id ^ id2);
    if (error_code == 27) {
        header[1] = (BYTE)~header[1];
    }
    header[2] = (BYTE)sector;
    header[3] = (BYTE)track;
    header[4] = id2;
    header[5] = first_id;
    header[6] = 0x0f;
    header[7] = 0x0f;

    memset(dest, 0xff, 5);
    gcr_convert_4bytes_to_GCR(header, dest + 5);
    gcr_convert_4bytes_to_GCR(header + 4, dest + 10);
    memset(dest + 15, 0x55, 9);
    memset(dest + 24, 0xff, 5);
    for (int i = 0; i < 65; i++) {
        gcr_convert_4bytes_to_GCR(block + 4 * i, dest + 29 + 5 * i);
    }
    memset(dest + 354, 0x55, 6);
}

// Reads 325 track bytes from src, which must lie inside the track, and fills 260 bytes of block.
void gcr_convert_GCR_to_sector(BYTE *block, const BYTE *src, const BYTE *track_start,
                               unsigned int track_size)
{
    const BYTE *end = track_start + track_size;
    BYTE group[5];

    for (int i = 0; i < 65; i++) {
        for (int j = 0; j < 5; j++) {
            group[j] = *src++;
            if (src >= end) {
                src = track_start;
            }
        }
        gcr_convert_GCR_to_4bytes(group, block + 4 * i);
    }
}

// Returns the position after the first five header bytes, which hold mark, checksum, sector and
// track; the IDs follow there. Null means no match within one turn of the track.
BYTE *gcr_find_sector_header(unsigned int track, unsigned int sector, BYTE *track_start,
                             unsigned int track_size)
{
    if (track_start == nullptr || track_size == 0) {
        return nullptr;
    }
    BYTE *end = track_start + track_size;
    BYTE *p = track_start;
    bool wrapped = false;
    unsigned int ff_count = 0;

    while (p < end && !wrapped) {
        while (*p != 0xff) {
            p++;
            if (p >= end) {
                return nullptr;
            }
        }
        // A sync may cross the end of the track. The header behind it is still compared before the
        // wrapped flag ends the search.
        while (*p == 0xff) {
            p++;
            if (p >= end) {
                p = track_start;
                wrapped = true;
            }
            // Ends the skip on a track that holds nothing but $FF.
            if (++ff_count >= track_size) {
                return nullptr;
            }
        }
        BYTE group[5];
        BYTE header[4];
        for (int j = 0; j < 5; j++) {
            group[j] = *p++;
            if (p >= end) {
                p = track_start;
                wrapped = true;
            }
        }
        gcr_convert_GCR_to_4bytes(group, header);
        if (header[0] == 0x08 && header[2] == (BYTE)sector && header[3] == (BYTE)track) {
            return p;
        }
    }
    return nullptr;
}

BYTE *gcr_find_sector_data(BYTE *header, BYTE *track_start, unsigned int track_size)
{
    if (header == nullptr || track_size == 0) {
        return nullptr;
    }
    BYTE *end = track_start + track_size;
    BYTE *p = header;
    int count = 0;

    while (*p != 0xff) {
        p++;
        if (p >= end) {
            p = track_start;
        }
        // In the layout written above the second sync begins 14 bytes after this start, so 500
        // bytes without one means there is no data block.
        if (++count >= 500) {
            return nullptr;
        }
    }
    /* Bounded by the track size so that a track of $FF bytes ends the skip. */
    unsigned int skipped = 0;
    while (*p == 0xff) {
        p++;
        if (p >= end) {
            p = track_start;
        }
        if (++skipped >= track_size) {
            return nullptr;
        }
    }
    return p;
}

int gcr_read_sector(BYTE *track_start, unsigned int track_size, BYTE *data, unsigned int track,
                    unsigned int sector)
{
    BYTE *header = gcr_find_sector_header(track, sector, track_start, track_size);
    if (header == nullptr) {
        return -1;
    }
    BYTE *p = gcr_find_sector_data(header, track_start, track_size);
    if (p == nullptr) {
        return -1;
    }
    BYTE block[260];
    gcr_convert_GCR_to_sector(block, p, track_start, track_size);
    // A data block starts with mark 0x07; anything else counts as not found.
    if (block[0] != 0x07) {
        return -1;
    }
    memcpy(data, block + 1, 256);
    return 0;
}

int gcr_write_sector(BYTE *track_start, unsigned int track_size, const BYTE *data,
                     unsigned int track, unsigned int sector)
{
    BYTE *header = gcr_find_sector_header(track, sector, track_start, track_size);
    if (header == nullptr) {
        return -1;
    }
    BYTE *p = gcr_find_sector_data(header, track_start, track_size);
    if (p == nullptr) {
        return -1;
    }
    BYTE block[260];
    BYTE chk = 0;
    block[0] = 0x07;
    for (int i = 0; i < 256; i++) {
        block[1 + i] = data[i];
        chk ^= data[i];
    }
    // Mark, 256 data bytes, checksum and two zero bytes make up the 260 bytes that 65 groups need.
    block[257] = chk;
    block[258] = 0;
    block[259] = 0;

    // The new groups replace the old ones in place, so syncs, header and gaps stay as they were.
    BYTE *end = track_start + track_size;
    BYTE group[5];
    for (int i = 0; i < 65; i++) {
        gcr_convert_4bytes_to_GCR(block + 4 * i, group);
        for (int j = 0; j < 5; j++) {
            *p++ = group[j];
            if (p >= end) {
                p = track_start;
            }
        }
    }
    return 0;
}

gcr_t *gcr_create_image(void)
{
    // Zeroed memory gives every track the size 0, which the searches answer with null.
    return static_cast<gcr_t *>(calloc(1, sizeof(gcr_t)));
}

void gcr_destroy_image(gcr_t *gcr)
{
    free(gcr);
}
