/*
 * crt.h - the CRT cartridge container: a 64-byte big-endian header naming
 * the hardware type, then CHIP packets (bank, load address, size, data).
 */
#ifndef VIZO_CRT_H
#define VIZO_CRT_H

#include <cstddef>
#include <cstdio>

#include "types.h"

#define CRT_HEADER_SIZE 64
#define CRT_CHIP_HEADER_SIZE 16
#define CRT_IMAGE_SIZE 0x100000   /* the attach's scratch image: 1 MB */

/* The CRT number of the Retro Replay (read as kind -5). */
#define CRT_TYPE_RETRO_REPLAY 36

typedef struct crt_chip_header_s {
    WORD bank;
    WORD start;     /* load address */
    WORD size;      /* data bytes */
} crt_chip_header_t;

/* Reads a CRT into the 1 MB scratch image and leaves the hardware type,
   or the kind chosen for it, in crttype.  The attached cartridge is
   detached only once the header has passed.  0 or -1. */
extern int crt_attach(const char *filename, BYTE *rawcart);

/* Hardware type of a file with the CRT signature, whether or not a reader
   handles it: 0 with *hwtype set, else -1. */
extern int crt_read_header(const char *filename, int *hwtype);

/* Does the file start with "C64 CARTRIDGE   "? */
extern int crt_has_signature(const char *filename);

/* One packet header: 1, 0 at a clean end of file, -1 for a partial
   header or one without the "CHIP" signature. */
extern int crt_read_chip_header(FILE *fd, crt_chip_header_t *chip);
/* The packet's data into dest + offset, refused when it would end past
   limit or the file ends early: 0 or -1. */
extern int crt_read_chip(BYTE *dest, size_t offset, size_t limit, const crt_chip_header_t *chip, FILE *fd);

/* The Expert's 8 KB RAM as a CRT (type 6): 0 or -1. */
extern int crt_save_expert(const char *filename);

/* Header and packet writers (chip type 2, flash). */
extern void crt_write_header(BYTE *header, int hwtype, int exrom, int game, const char *name);
extern void crt_write_chip_header(BYTE *header, int bank, WORD start, WORD size);

/* Replaces the file's contents through a file beside it (written,
   synced, renamed over it); on failure the old file stays: 0 or -1. */
extern int cart_file_replace(const char *filename, const BYTE *data, size_t size);

#endif
