/*
 * console.cc - the monitor's text console on standard input and output.
 */
#include "console.h"

#include <cstdarg>
#include <cstring>

#include "lib.h"

// Gives the monitor line-based text input and output over stdio. Opening a console points the two
// shared streams at standard input and output; reading and writing fall back to the same two while
// the pointers are null, so both work before a console is opened. A failed read sets a flag that
// then stays set for the rest of the run.
FILE *mon_input = nullptr;
FILE *mon_output = nullptr;
static int input_ended = 0;

int console_input_ended(void)
{
    return input_ended;
}

int console_init(void)
{
    return 0;
}

int console_close_all(void)
{
    return 0;
}

console_t *console_open(const char *id)
{
    (void)id;
    auto *c = static_cast<console_t *>(lib_malloc(sizeof(console_t)));
    c->console_xres = 80;
    c->console_yres = 25;
    c->console_can_stay_open = 0;
    c->console_cannot_output = 0;
    mon_input = stdin;
    mon_output = stdout;
    return c;
}

int console_close(console_t *log)
{
    lib_free(log);
    return 0;
}

int console_out(console_t *log, const char *format, ...)
{
    (void)log;
    va_list ap;
    va_start(ap, format);
    std::vfprintf(mon_output != nullptr ? mon_output : stdout, format, ap);
    va_end(ap);
    return 0;
}

char *console_in(console_t *log, const char *prompt)
{
    (void)log;
    FILE *out = mon_output != nullptr ? mon_output : stdout;
    FILE *in = mon_input != nullptr ? mon_input : stdin;
    std::fputs(prompt, out);
    std::fflush(out);
    char buf[1024];
    // End of file and a read error are treated alike. The caller gets an empty string, just as for
    // a blank line, so console_input_ended() is what tells them apart.
    if (std::fgets(buf, sizeof buf, in) == nullptr) {
        input_ended = 1;
        return lib_stralloc("");
    }
    size_t len = std::strlen(buf);
    // Strips a "\r\n" ending as well. A line of more than 1023 characters comes back in pieces,
    // one a call.
    while (len > 0 && (buf[len - 1] == '\n' || buf[len - 1] == '\r')) {
        buf[--len] = '\0';
    }
    return lib_stralloc(buf);
}
