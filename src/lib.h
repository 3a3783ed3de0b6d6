/*
 * lib.h - allocation that never returns null, and the program's own
 * printf-style formatter producing newly allocated strings.
 *
 * Every block or string returned here belongs to the caller, who releases
 * it with lib_free().  Running out of memory ends the process with -1.
 */
#ifndef VIZO_LIB_H
#define VIZO_LIB_H

#include <cstdarg>
#include <cstddef>

/* Zero-filled; size 0 may return null. */
void *lib_malloc(size_t size);
void *lib_calloc(size_t nmemb, size_t size);
/* New bytes are not cleared; size 0 is not a valid request. */
void *lib_realloc(void *ptr, size_t size);
void lib_free(const void *ptr);

/* Copy of a string; a null string ends the process. */
char *lib_stralloc(const char *str);

/* The whole C format language; "%s" of null prints "<NULL>". */
char *lib_msprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
char *lib_mvsprintf(const char *fmt, va_list args);

/* Hook at the very end of the shut-down; nothing to check. */
void lib_debug_check(void);

#endif
