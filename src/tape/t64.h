/*
 * t64.h - T64 tape archives: a directory of program files and their bytes,
 * served to the kernal by the tape traps and read by listings.
 */
#ifndef VIZO_TAPE_T64_H
#define VIZO_TAPE_T64_H

#include <cstdio>

#include "types.h"

/* Describes a T64 archive as a header, an array of file records and a read position, which t64_t
   ties to one open stream. t64_open hands out the t64_t that the seek, record and read functions
   then take. */
#define T64_HDR_SIZE 64
#define T64_REC_SIZE 32

typedef enum t64_file_record_type_e {
    T64_FILE_RECORD_FREE = 0,
    T64_FILE_RECORD_NORMAL = 1,
    T64_FILE_RECORD_HEADER = 2,
    T64_FILE_RECORD_SNAPSHOT = 3,
    T64_FILE_RECORD_BLOCK = 4,
    T64_FILE_RECORD_STREAM = 5
} t64_file_record_type_t;

/* With a 2-byte WORD the fields add up to 62 bytes, not the 64 of T64_HDR_SIZE, so this is no byte
   image of a stored header. */
typedef struct t64_header_s {
    BYTE magic[32];
    WORD version;
    WORD num_entries;
    WORD num_used;
    BYTE description[24];
} t64_header_t;

/* The fields add up to 26 bytes against the 32 of T64_REC_SIZE, and padding may sit before
   contents. */
typedef struct t64_file_record_s {
    BYTE entry_type;
    BYTE cbm_name[16];
    BYTE cbm_type;
    WORD start_addr;
    WORD end_addr;
    DWORD contents;
} t64_file_record_t;

typedef struct t64_s {
    char *file_name;
    FILE *fd;
    t64_header_t header;
    t64_file_record_t *file_records;
    int current_file_number;
    DWORD current_file_seek_position;
} t64_t;

t64_t *t64_open(const char *name, unsigned int *read_only);
int t64_close(t64_t *t64);
void t64_destroy(t64_t *t64);
int t64_seek_start(t64_t *t64);
int t64_seek_to_file(t64_t *t64, int file_number);
int t64_seek_to_next_file(t64_t *t64, unsigned int allow_rewind);
t64_file_record_t *t64_get_file_record(t64_t *t64, unsigned int num);
t64_file_record_t *t64_get_current_file_record(t64_t *t64);
void t64_get_header(t64_t *t64, BYTE *name);
int t64_read(t64_t *t64, BYTE *buf, size_t size);
int t64_read_byte(t64_t *t64);
WORD t64_file_record_get_size(const t64_file_record_t *rec);

#endif
