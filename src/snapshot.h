/*
 * snapshot.h - the snapshot container: a file header naming the machine,
 * followed by named, versioned modules written by each component.
 */
#ifndef VIZO_SNAPSHOT_H
#define VIZO_SNAPSHOT_H

#include <cstdio>

#include "types.h"

/* Declares the interface for saving and loading machine state: create or open yields a snapshot
   handle, module handles are made from it, and typed write or read calls move values through a
   module. A module handle carries its own stream pointer, direction flag, size and offsets, so the
   value calls take no snapshot_t. Those calls have no name or position argument, so a reader must
   ask for values in the order and widths in which they were written. */
#define SNAPSHOT_MAGIC_STRING "Vizo Snapshot File\032"
/* Counts the 18 characters of text and the \032 byte but not the terminating NUL, so a changed
   string needs a changed length. */
#define SNAPSHOT_MAGIC_LEN 19
#define SNAPSHOT_MACHINE_NAME_LEN 16
#define SNAPSHOT_MODULE_NAME_LEN 16
/* Matches 16 name bytes, two version bytes and a four-byte size: 16 + 2 + 4 = 22. */
#define SNAPSHOT_MODULE_HEADER_SIZE 22

typedef struct snapshot_s {
    FILE *file;
    long first_module_offset;
    int write_mode;
} snapshot_t;

typedef struct snapshot_module_s {
    FILE *file;
    int write_mode;
    DWORD size;
    long offset;
    long size_offset;
} snapshot_module_t;

snapshot_t *snapshot_create(const char *filename, BYTE major_version, BYTE minor_version,
                            const char *snapshot_machine_name);
/* The version comes back through the two pointers for the caller to judge, while the machine name
   is an input here as it is in snapshot_create. */
snapshot_t *snapshot_open(const char *filename, BYTE *major_version_return, BYTE *minor_version_return,
                          const char *snapshot_machine_name);
int snapshot_close(snapshot_t *s);

snapshot_module_t *snapshot_module_create(snapshot_t *s, const char *name, BYTE major_version,
                                          BYTE minor_version);
snapshot_module_t *snapshot_module_open(snapshot_t *s, const char *name, BYTE *major_version_return,
                                        BYTE *minor_version_return);
int snapshot_module_close(snapshot_module_t *m);

/* A reader's test of an opened module's version: 0 when its major version
   is our_major; otherwise "Snapshot module version (%d.%d) newer than
   %d.%d." is logged as an error and the result is -1.  Minor versions are
   each reader's own. */
int snapshot_module_check_major(BYTE major, BYTE minor, BYTE our_major, BYTE our_minor);

int snapshot_module_write_byte(snapshot_module_t *m, BYTE b);
int snapshot_module_write_word(snapshot_module_t *m, WORD w);
int snapshot_module_write_dword(snapshot_module_t *m, DWORD dw);
/* Of the write calls, this one alone has no read call of the same shape below. */
int snapshot_module_write_padded_string(snapshot_module_t *m, const char *s, BYTE pad_char, int len);
int snapshot_module_write_byte_array(snapshot_module_t *m, const BYTE *b, unsigned int num);
int snapshot_module_write_word_array(snapshot_module_t *m, const WORD *w, unsigned int num);
int snapshot_module_write_dword_array(snapshot_module_t *m, const DWORD *dw, unsigned int num);
int snapshot_module_write_string(snapshot_module_t *m, const char *s);

int snapshot_module_read_byte(snapshot_module_t *m, BYTE *b_return);
int snapshot_module_read_byte_into_int(snapshot_module_t *m, int *value_return);
int snapshot_module_read_word(snapshot_module_t *m, WORD *w_return);
int snapshot_module_read_word_into_int(snapshot_module_t *m, int *value_return);
int snapshot_module_read_dword(snapshot_module_t *m, DWORD *dw_return);
int snapshot_module_read_dword_into_uint(snapshot_module_t *m, unsigned int *value_return);
int snapshot_module_read_dword_into_int(snapshot_module_t *m, int *value_return);
int snapshot_module_read_dword_into_ulong(snapshot_module_t *m, unsigned long *value_return);
int snapshot_module_read_byte_array(snapshot_module_t *m, BYTE *b_return, unsigned int num);
int snapshot_module_read_word_array(snapshot_module_t *m, WORD *w_return, unsigned int num);
int snapshot_module_read_dword_array(snapshot_module_t *m, DWORD *dw_return, unsigned int num);
/* Takes a char ** because the length is not known to the caller, unlike the array reads, which
   fill a caller's buffer of num elements. */
int snapshot_module_read_string(snapshot_module_t *m, char **s);

#endif
