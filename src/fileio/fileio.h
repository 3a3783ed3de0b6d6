// C64 files kept as host files, raw or in a P00 container.
#pragma once

#include <cstdio>

#include "types.h"

#define FILE_FORMAT_RAW 1
#define FILE_FORMAT_P00 2

#define FILE_MODE_READ 0
#define FILE_MODE_WRITE 1
#define FILE_MODE_REWRITE 2
#define FILE_MODE_APPEND 3
#define FILE_NAME_HOST 0x10000

typedef struct rawfile_info_s {
    FILE *fd;
    char *name;
    char *path;
    unsigned int read_only;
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
void fileio_close(fileio_info_t *info);
unsigned int fileio_read(fileio_info_t *info, BYTE *buf, unsigned int len);
unsigned int fileio_write(fileio_info_t *info, BYTE *buf, unsigned int len);
unsigned int fileio_ferror(fileio_info_t *info);
unsigned int fileio_get_bytes_left(fileio_info_t *info);

rawfile_info_t *rawfile_open(const char *file_name, const char *path, unsigned int command);
void rawfile_destroy(rawfile_info_t *info);
unsigned int rawfile_read(rawfile_info_t *info, BYTE *buf, unsigned int len);
unsigned int rawfile_write(rawfile_info_t *info, BYTE *buf, unsigned int len);
unsigned int rawfile_ferror(rawfile_info_t *info);
unsigned int rawfile_get_bytes_left(rawfile_info_t *info);
int rawfile_seek_set(rawfile_info_t *info, int offset);
