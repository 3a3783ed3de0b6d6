/*
 * kbdbuf.cc - typing text by writing it into the kernal's keyboard buffer.
 *
 * Text waits in a ring and is written a portion at a time, only when the
 * kernal has taken everything it had, and not before the kernal's start-up.
 */
#include "kbdbuf.h"

#include <cctype>
#include <cstring>

#include "cmdline.h"
#include "lib.h"
#include "maincpu.h"
#include "mem.h"

static BYTE queue[KBDBUF_QUEUE_SIZE];
static unsigned int head_idx;
static unsigned int num_pending;

static int buffer_location;
static int num_pending_location;
static int buffer_size;
static CLOCK kernal_init_cycles;
static int kbd_buf_enabled;
static char *kbd_buf_string;

static int hex_value(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = (char)std::tolower((unsigned char)c);
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

/* Text is written as ASCII: lower-case letters are the C64's unshifted
   letters, as are upper-case ones; everything else keeps its code. */
static char petscii_of_ascii(char c)
{
    return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
}

static void kbd_buf_parse_string(const char *string)
{
    size_t len = std::strlen(string);
    if (len > KBDBUF_QUEUE_SIZE) {
        len = KBDBUF_QUEUE_SIZE;
    }
    lib_free(kbd_buf_string);
    kbd_buf_string = (char *)lib_malloc(len + 1);
    std::memset(kbd_buf_string, 0, len + 1);

    size_t j = 0;
    for (size_t i = 0; i < len; i++) {
        if (string[i] == '\\' && len - i > 2 && hex_value(string[i + 1]) >= 0
            && hex_value(string[i + 2]) >= 0) {
            kbd_buf_string[j++] = (char)(hex_value(string[i + 1]) * 16 + hex_value(string[i + 2]));
            i += 2;
        } else {
            kbd_buf_string[j++] = petscii_of_ascii(string[i]);
        }
    }
    kbd_buf_string[j] = '\0';
}

static int kdb_buf_feed_cmdline(const char *param, void *extra_param)
{
    (void)extra_param;
    if (param != nullptr) {
        kbd_buf_parse_string(param);
    }
    return 0;
}

static const cmdline_option_t cmdline_options[] = {
    { "-keybuf", CALL_FUNCTION, 1, kdb_buf_feed_cmdline, nullptr, nullptr, nullptr,
      0, 0, 65537, 65537, "<string>", "Put the specified string into the keyboard buffer." },
    { nullptr, SET_RESOURCE, 0, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr }
};

int kbdbuf_cmdline_options_init(void)
{
    return cmdline_register_options(cmdline_options);
}

void kbdbuf_reset(int location, int plocation, int size, CLOCK mincycles)
{
    buffer_location = location;
    num_pending_location = plocation;
    buffer_size = size;
    kernal_init_cycles = mincycles;
    kbd_buf_enabled = mincycles != 0;
}

void kbdbuf_init(int location, int plocation, int size, CLOCK mincycles)
{
    kbdbuf_reset(location, plocation, size, mincycles);
    if (kbd_buf_string != nullptr) {
        kbdbuf_feed(kbd_buf_string);
    }
}

void kbdbuf_shutdown(void)
{
    lib_free(kbd_buf_string);
    kbd_buf_string = nullptr;
}

int kbdbuf_is_empty(void)
{
    return mem_read((WORD)num_pending_location) == 0;
}

void kbdbuf_flush(void)
{
    if (!kbd_buf_enabled || num_pending == 0) {
        return;
    }
    if (maincpu_clk < kernal_init_cycles) {
        return;
    }
    if (!kbdbuf_is_empty()) {
        return;
    }
    /* A store can run pending chip alarms, and through them the frame hook
       that flushes again: the inner call would fill the same buffer. */
    static bool flushing = false;
    if (flushing) {
        return;
    }
    flushing = true;
    unsigned int n = num_pending < (unsigned int)buffer_size ? num_pending : (unsigned int)buffer_size;
    for (unsigned int i = 0; i < n; i++) {
        mem_store((WORD)((buffer_location + (int)i) & 0xffff), queue[head_idx]);
        head_idx = (head_idx + 1) % KBDBUF_QUEUE_SIZE;
    }
    mem_store((WORD)num_pending_location, (BYTE)n);
    num_pending -= n;
    flushing = false;
}

int kbdbuf_feed(const char *s)
{
    size_t len = std::strlen(s);
    if (!kbd_buf_enabled || len + num_pending > KBDBUF_QUEUE_SIZE) {
        return -1;
    }
    unsigned int tail = (head_idx + num_pending) % KBDBUF_QUEUE_SIZE;
    for (size_t i = 0; i < len; i++) {
        queue[tail] = (BYTE)s[i];
        tail = (tail + 1) % KBDBUF_QUEUE_SIZE;
    }
    num_pending += (unsigned int)len;
    kbdbuf_flush();
    return 0;
}

int kbdbuf_feed_string(const char *string)
{
    kbd_buf_parse_string(string);
    return kbdbuf_feed(kbd_buf_string);
}
