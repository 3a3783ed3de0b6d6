// ASCII, PETSCII and screen-code conversions.
#include "charset.h"

#include <cctype>
#include <cstring>

#include "lib.h"
#include "log.h"

// Maps single bytes between ASCII, PETSCII and screen codes by range tests, and applies these maps
// to zero-terminated strings. charset_petconvstring works in place, which is possible because each
// byte maps to one byte and a nonzero byte never becomes 0. The screen-code line function fills a
// new buffer instead.
BYTE charset_p_topetcii(BYTE c)
{
    if (c >= 0x41 && c <= 0x5a) {
        return (BYTE)(c | 0x80);
    }
    // 'a' (0x61) becomes 0x41.
    if (c >= 0x5b && c <= 0x7e) {
        return (BYTE)(c ^ 0x20);
    }
    return c;
}

BYTE charset_p_toascii(BYTE c, int cs)
{
    // Both line ends become a newline unless cs is set; then 0x0d becomes 0x4d, 'M', like the
    // other control codes below.
    if (c == 0x0a || c == 0x0d) {
        return cs ? (BYTE)(c | 0x40) : 0x0a;
    }
    if (c == 0x40 || c == 0x60) {
        return c;
    }
    if (c == 0xa0 || c == 0xe0) {
        return 0x20;
    }
    switch (c & 0xe0) {
        case 0x00:
            if (cs && c != 0) {
                return (BYTE)(c | 0x40);
            }
            break;
        case 0x40:
        case 0x60:
            return (BYTE)(c ^ 0x20);
        case 0xc0:
            // 0xc1 becomes 0x41, 'A'.
            return (BYTE)(c ^ 0x80);
        default:
            break;
    }
    return isprint(c) ? c : (BYTE)'.';
}

BYTE charset_screencode_to_petcii(BYTE c)
{
    if (c <= 0x1f) {
        return (BYTE)(c + 0x40);
    }
    if (c >= 0x40 && c <= 0x5f) {
        return (BYTE)(c + 0x20);
    }
    return c;
}

BYTE charset_petcii_to_screencode(BYTE c, unsigned int)
{
    if (c >= 0x40 && c <= 0x5f) {
        return (BYTE)(c - 0x40);
    }
    if (c >= 0x60 && c <= 0x7f) {
        return (BYTE)(c - 0x20);
    }
    if (c >= 0xa0 && c <= 0xbf) {
        return (BYTE)(c - 0x40);
    }
    if (c >= 0xc0 && c <= 0xfe) {
        return (BYTE)(c - 0x80);
    }
    if (c == 0xff) {
        return 0x5e;
    }
    return c;
}

void charset_petcii_to_screencode_line(const BYTE *line, BYTE **buf, unsigned int *len)
{
    // The result has no terminating zero, since '@' (0x40) itself maps to screen code 0; callers
    // must use *len. The new buffer belongs to the caller.
    size_t n = strlen((const char *)line);
    *buf = (BYTE *)lib_malloc(n);
    for (size_t i = 0; i < n; i++) {
        (*buf)[i] = charset_petcii_to_screencode(line[i], 0);
    }
    *len = (unsigned int)n;
}

char *charset_petconvstring(char *text, int dir)
{
    BYTE *c = (BYTE *)text;
    switch (dir) {
        case CONVERT_TO_PETSCII:
            for (; *c; c++) {
                *c = charset_p_topetcii(*c);
            }
            break;
        case CONVERT_TO_ASCII:
            for (; *c; c++) {
                *c = charset_p_toascii(*c, 0);
            }
            break;
        case CONVERT_TO_ASCII_WITH_CTRLCODES:
            for (; *c; c++) {
                *c = charset_p_toascii(*c, 1);
            }
            break;
        default:
            log_error(LOG_PLAIN, "Unkown conversion rule.");
            break;
    }
    return text;
}
