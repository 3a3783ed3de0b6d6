/*
 * console.h - the plain text console of the monitor (standard input and
 * output).
 */
#ifndef VIZO_CONSOLE_H
#define VIZO_CONSOLE_H

#include <cstdio>

typedef struct console_s {
    unsigned int console_xres;
    unsigned int console_yres;
    int console_can_stay_open;
    int console_cannot_output;
    void *private_data; /* "private" is reserved in C++ */
} console_t;

extern FILE *mon_input;
extern FILE *mon_output;

int console_init(void);
int console_close_all(void);
console_t *console_open(const char *id);
int console_close(console_t *log);
int console_out(console_t *log, const char *format, ...) __attribute__((format(printf, 2, 3)));
char *console_in(console_t *log, const char *prompt);
/* Non-zero once standard input has ended; console_in then gives "". */
int console_input_ended(void);

#endif
