/*
 * archdep.h - Unix platform services: program name and directory, home
 * path and default file names, temporary files, spawning, signals.
 */
#ifndef VIZO_ARCHDEP_H
#define VIZO_ARCHDEP_H

#include <cstdint>
#include <cstdio>

/* The handheld's settings and per-user files live below ".". */
#define ARCHDEP_MACHINE_NAME "C64"

int archdep_init(int *argc, char **argv);
void archdep_shutdown(void);
void archdep_startup_log_error(const char *format, ...) __attribute__((format(printf, 1, 2)));

char *archdep_program_name(void);
const char *archdep_boot_path(void);
const char *archdep_home_path(void);
char *archdep_default_resource_file_name(void);
char *archdep_default_save_resource_file_name(void);
char *archdep_default_fliplist_file_name(void);
char *archdep_default_autostart_disk_image_file_name(void);
const char *archdep_default_sysfile_pathlist(const char *emu_id);
char *archdep_make_backup_filename(const char *fname);
int archdep_path_is_relative(const char *path);
int archdep_expand_path(char **return_path, const char *filename);
char *archdep_quote_parameter(const char *name);
char *archdep_filename_parameter(const char *name);

FILE *archdep_open_default_log_file(void);
int archdep_default_logger(const char *level_string, const char *txt);
/* Sizes are 64-bit on every target: host files may pass 4 GiB. */
int archdep_stat(const char *file_name, uint64_t *len, unsigned int *isdir);
int archdep_file_is_chardev(const char *name);
int archdep_file_is_blockdev(const char *name);
int archdep_file_is_gzip(const char *name);
int archdep_file_set_gzip(const char *name);
int archdep_mkdir(const char *pathname, int mode);
char *archdep_tmpnam(void);
FILE *archdep_mkstemp_fd(char **filename, const char *mode);
/* The same in the folder dir (null: the current directory). */
FILE *archdep_mkstemp_fd_in(const char *dir, char **filename, const char *mode);
/* The system's folder for temporary files: $TMPDIR, else /tmp. */
const char *archdep_system_tmp_dir(void);
int archdep_num_text_columns(void);
int archdep_num_text_lines(void);
int archdep_network_init(void);
void archdep_network_shutdown(void);

/* Runs name with argv (no shell), searched along PATH; exit status 0-255,
   -1 when killed by a signal or on failure.  *pstdout_redir == null gets
   a new temporary name (caller frees). */
int archdep_spawn(const char *name, char **argv, char **pstdout_redir, const char *stderr_redir);
/* The same, but the program may write no file longer than max_file_size
   bytes (0: no limit): one that tries is ended there, its file left one
   byte past the limit. */
int archdep_spawn_limited(const char *name, char **argv, char **pstdout_redir, const char *stderr_redir,
                          unsigned long max_file_size);
/* Runs name with argv (no shell) and hands what it writes to standard
   output and standard error, as it comes, to the sinks (each may be null:
   that output is dropped); a sink returning false closes its pipe, and a
   program that goes on writing there is ended by SIGPIPE. Exit status as
   archdep_spawn. */
typedef bool (*archdep_output_sink_t)(const void *data, size_t size, void *context);
int archdep_spawn_piped(const char *name, char **argv, archdep_output_sink_t out_sink,
                        archdep_output_sink_t err_sink, void *context);

void *vizo_dynlib_open(const char *name);
void *vizo_dynlib_symbol(void *handle, const char *name);
int vizo_dynlib_close(void *handle);

void signals_init(int do_core_dumps);
void signals_abort_set(void);
void signals_abort_unset(void);
/* Signal recorded by the SIGINT/SIGTERM handler and not yet acted upon,
   0 when none.  The main loop calls signals_check() at safe points. */
extern volatile int signals_pending;
void signals_check(void);

#endif
