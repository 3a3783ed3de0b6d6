// C64 files kept as host files, raw or in a P00 container.
//
// A raw file opened for writing goes to a temporary file in the same folder
// that replaces the named file only when it is closed without a failed write,
// so a failed save leaves the old file as it was.  A new P00 file is always
// created under a fresh host name, never over an existing one.
#pragma once

#include <cstdint>
#include <cstdio>

#include "ioutil.h"
#include "types.h"

#define FILE_FORMAT_RAW 1
#define FILE_FORMAT_P00 2

#define FILE_MODE_READ 0
#define FILE_MODE_WRITE 1
#define FILE_MODE_REWRITE 2
#define FILE_MODE_APPEND 3
#define FILE_NAME_HOST 0x10000
/* Read mode: the host file goes through the transparent decompression of
   zfile, so a packed file (gzip, bzip2, an archive) reads as what it holds,
   and one that holds a P00 file reads as that P00 file. */
#define FILE_UNPACK 0x20000

#define FILE_RESULT_OK 0
#define FILE_RESULT_NOT_FOUND 1
#define FILE_RESULT_EXISTS 2
#define FILE_RESULT_PERMISSION 3
#define FILE_RESULT_SCRATCHED 4

typedef struct rawfile_info_s {
    FILE *fd;
    char *name;
    char *path;
    unsigned int read_only;
    ioutil_replacement_t staged; /* the copy that replaces name at close, when written */
    unsigned int failed; /* a write came short: the temporary file is dropped */
    unsigned int unpack; /* opened through zfile */
} rawfile_info_t;

typedef struct fileio_info_s {
    char *name;
    unsigned int length;
    unsigned int type;
    unsigned int format;
    rawfile_info_t *rawfile;
} fileio_info_t;

fileio_info_t *fileio_open(const char *file_name, const char *path, unsigned int format,
                           unsigned int command, unsigned int type);
/* 0, or -1 when the file could not be completed (a raw file then keeps its old contents). */
int fileio_close(fileio_info_t *info);
unsigned int fileio_read(fileio_info_t *info, BYTE *buf, unsigned int len);
unsigned int fileio_write(fileio_info_t *info, BYTE *buf, unsigned int len);
unsigned int fileio_ferror(fileio_info_t *info);
/* Bytes from the current position to the end of the host file. */
uint64_t fileio_get_bytes_left(fileio_info_t *info);
unsigned int fileio_rename(const char *src_name, const char *dest_name, const char *path,
                           unsigned int format);
unsigned int fileio_scratch(const char *file_name, const char *path, unsigned int format);

rawfile_info_t *rawfile_open(const char *file_name, const char *path, unsigned int command);
int rawfile_destroy(rawfile_info_t *info);
unsigned int rawfile_read(rawfile_info_t *info, BYTE *buf, unsigned int len);
unsigned int rawfile_write(rawfile_info_t *info, BYTE *buf, unsigned int len);
unsigned int rawfile_ferror(rawfile_info_t *info);
uint64_t rawfile_get_bytes_left(rawfile_info_t *info);
int rawfile_seek_set(rawfile_info_t *info, int offset);
unsigned int rawfile_remove(const char *file_name, const char *path);
unsigned int rawfile_rename(const char *src_name, const char *dst_name, const char *path);

/* What the unpacked copy of a packed file held by name (an archive member,
   the name less ".gz"); null for a file read as it is. */
const char *rawfile_member_name(const rawfile_info_t *info);
/* The name the data of an open file goes by: the member name of an
   unpacked file, else the host name. */
const char *rawfile_data_name(const rawfile_info_t *info);

/* P00 host-name helpers. */
int p00_type_of_host_name(const char *host_name);
char *p00_file_find(const char *file_name, const char *path);
char *p00_file_create(const char *file_name, const char *path, unsigned int type);
