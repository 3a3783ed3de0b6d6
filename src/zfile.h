/*
 * zfile.h - media files are opened and closed through these.
 */
#ifndef VIZO_ZFILE_H
#define VIZO_ZFILE_H

#include <cstdio>

FILE *zfile_fopen(const char *name, const char *mode);
int zfile_fclose(FILE *stream);
int zfile_close_action(const char *filename, int action, const char *request_str);
void zfile_shutdown(void);

#endif
