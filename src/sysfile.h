/*
 * sysfile.h - system files (ROMs, palettes, keymaps, ROM sets) found along
 * the "Directory" search path.  A plain name is looked for along the path,
 * then in the current folder; keymaps and palettes last in the folders the
 * program ships them in.
 */
#ifndef VIZO_SYSFILE_H
#define VIZO_SYSFILE_H

#include <cstdio>

#include "log.h"
#include "types.h"

int sysfile_init(const char *emu_id);
void sysfile_shutdown(void);
int sysfile_resources_init(void);
void sysfile_resources_shutdown(void);
int sysfile_cmdline_options_init(void);

FILE *sysfile_open(const char *name, char **complete_path_return, const char *open_mode);
int sysfile_locate(const char *name, char **complete_path_return);
/* Bytes loaded, or -1; a short file lands at the end of the maxsize area. */
int sysfile_load(const char *name, BYTE *dest, int minsize, int maxsize);
/* For a file that was not found: where it was looked for and where the ROM
   images go, as one sentence (the caller frees it). */
char *sysfile_search_text(const char *name);
/* Logs that text on log (an error, else a warning) for a named file that is
   not there; nothing for no name or a file found but refused. */
void sysfile_log_search(log_t log, const char *name, bool error);

#endif
