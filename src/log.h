/*
 * log.h - named log channels.
 *
 * A channel prints "Name: " before messages, "Name: Warning - " before
 * warnings and "Name: Error - " before errors; LOG_PLAIN prints the bare
 * text and LOG_DISCARD drops it.
 */
#ifndef VIZO_LOG_H
#define VIZO_LOG_H

#include <cstdio>

typedef int log_t;

#define LOG_PLAIN   ((log_t)-2)
#define LOG_DISCARD ((log_t)-1)

int log_resources_init(void);
int log_cmdline_options_init(void);
void log_resources_shutdown(void);

int log_init(void);
int log_init_with_fd(FILE *stream);
void log_enable(int on);

log_t log_open(const char *name);
int log_close(log_t log);
void log_close_all(void);

int log_message(log_t log, const char *format, ...) __attribute__((format(printf, 2, 3)));
int log_warning(log_t log, const char *format, ...) __attribute__((format(printf, 2, 3)));
int log_error(log_t log, const char *format, ...) __attribute__((format(printf, 2, 3)));
int log_debug(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* Keeps the lines logged from now on instead of writing them. */
void log_hold(void);
/* Ends log_hold: writes the kept lines in order when write is set, else
   drops them; yields the text of the last error among them (the caller
   frees it), or nullptr. */
char *log_release(bool write);

#endif
