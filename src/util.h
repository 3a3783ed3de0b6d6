/*
 * util.h - string, buffer, byte-order and host-file helpers.
 *
 * Returned strings and buffers are new and belong to the caller (lib_free).
 */
#ifndef VIZO_UTIL_H
#define VIZO_UTIL_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "lib.h"
#include "types.h"

#define LOAD_FLAG_SKIP_ADDRESS 1
#define LOAD_FLAG_REPEAT 2

char *util_concat(const char *s, ...);
void util_addline(char **list, const char *line);
void util_addline_free(char **list, char *line);
BYTE *util_bufcat(BYTE *buf, int *buf_size, size_t *max_buf_size, const BYTE *src, int src_size);
void util_remove_spaces(char *s);
char *util_subst(const char *s, const char *string, const char *replacement);
int util_string_set(char **str, const char *new_value);
/* A string setting that keeps a new value only when what it drives takes
   it: *str is set to new_value and take() run; when take fails (< 0) *str
   gets its old value back and the result is -1, else 0. */
template <typename Take>
int util_string_set_taken(char **str, const char *new_value, Take &&take)
{
    char *old = *str != nullptr ? lib_stralloc(*str) : nullptr;
    util_string_set(str, new_value);
    if (take() < 0) {
        lib_free(*str);
        *str = old;
        return -1;
    }
    lib_free(old);
    return 0;
}
int util_check_null_string(const char *string);
int util_string_to_long(const char *str, const char **endptr, int base, long *result);
char *util_find_next_line(const char *pos);
char *util_find_prev_line(const char *text, const char *pos);
char *util_get_extension(const char *filename);
void util_add_extension(char **name, const char *extension);
char *util_add_extension_const(const char *filename, const char *extension);
void util_add_extension_maxpath(char *name, const char *extension, unsigned int maxpath);
void util_fname_split(const char *path, char **directory_return, char **name_return);

void util_dword_to_le_buf(BYTE *buf, DWORD data);
void util_dword_to_be_buf(BYTE *buf, DWORD data);
void util_int_to_le_buf4(BYTE *buf, int data);
void util_int_to_be_buf4(BYTE *buf, int data);
DWORD util_le_buf_to_dword(const BYTE *buf);
DWORD util_be_buf_to_dword(const BYTE *buf);
int util_le_buf4_to_int(const BYTE *buf);
int util_be_buf4_to_int(const BYTE *buf);
void util_word_to_le_buf(BYTE *buf, WORD data);
void util_word_to_be_buf(BYTE *buf, WORD data);
WORD util_le_buf_to_word(const BYTE *buf);
int util_dword_write(FILE *fd, const DWORD *buf, size_t num);
int util_dword_read(FILE *fd, DWORD *buf, size_t num);

int util_get_line(char *buf, int bufsize, FILE *f);
int util_file_exists(const char *name);
/* The whole length of an open file, 0 when it cannot be told. */
uint64_t util_file_length(FILE *fd);
int util_file_load(const char *name, BYTE *dest, size_t size, unsigned int load_flag);
int util_file_save(const char *name, const BYTE *src, int size);
int util_check_filename_access(const char *filename);

DWORD crc32_buf(const char *buffer, unsigned int len);
DWORD crc32_file(const char *filename);

/* A name with "/" is made absolute and normalised; any other name is
   searched along the ":"-separated syspath with access(mode). */
char *findpath(const char *cmd, const char *syspath, int mode);

/* The "DoCoreDump" setting. */
typedef struct debug_s {
    int do_core_dumps;
} debug_t;

extern debug_t debug;

int debug_resources_init(void);
int debug_cmdline_options_init(void);
void debug_set_machine_parameter(unsigned int cycles, unsigned int lines);

#endif
