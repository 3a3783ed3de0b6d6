/*
 * kbdbuf.h - typing text by writing it into the kernal's keyboard buffer.
 */
#ifndef VIZO_KBDBUF_H
#define VIZO_KBDBUF_H

#include "types.h"

#define KBDBUF_QUEUE_SIZE 16384

extern void kbdbuf_init(int location, int plocation, int size, CLOCK mincycles);
extern void kbdbuf_reset(int location, int plocation, int size, CLOCK mincycles);
extern void kbdbuf_shutdown(void);
extern int kbdbuf_cmdline_options_init(void);
extern int kbdbuf_feed(const char *s);
extern int kbdbuf_feed_string(const char *string);
extern void kbdbuf_flush(void);
extern int kbdbuf_is_empty(void);

#endif
