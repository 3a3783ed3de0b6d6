/*
 * soundfile.h - helpers shared by the file recorders.
 */
#ifndef VIZO_SOUNDDRV_SOUNDFILE_H
#define VIZO_SOUNDDRV_SOUNDFILE_H

#include <cstdio>

#include "types.h"

namespace soundfile {

// A null and an empty param both select the fallback. The result is one of the two pointers, not a
// copy, so it lives only as long as that argument.
inline const char *name_or(const char *param, const char *fallback)
{
    return (param && *param) ? param : fallback;
}

// Like its siblings below it returns 0 or -1, so callers can chain the calls with || and stop at
// the first failure. Only the low 16 bits of v are kept: 0x0114 is written as 14 01.
inline int put_le16(FILE *f, unsigned v)
{
    const unsigned char b[2] = {(unsigned char)v, (unsigned char)(v >> 8)};
    return fwrite(b, 1, 2, f) == 2 ? 0 : -1;
}

inline int put_le32(FILE *f, DWORD v)
{
    const unsigned char b[4] = {(unsigned char)v, (unsigned char)(v >> 8), (unsigned char)(v >> 16),
                                (unsigned char)(v >> 24)};
    return fwrite(b, 1, 4, f) == 4 ? 0 : -1;
}

// High byte first, as the AIFF and IFF headers need it: 18 is written as 00 12.
inline int put_be16(FILE *f, unsigned v)
{
    const unsigned char b[2] = {(unsigned char)(v >> 8), (unsigned char)v};
    return fwrite(b, 1, 2, f) == 2 ? 0 : -1;
}

inline int put_be32(FILE *f, DWORD v)
{
    const unsigned char b[4] = {(unsigned char)(v >> 24), (unsigned char)(v >> 16),
                                (unsigned char)(v >> 8), (unsigned char)v};
    return fwrite(b, 1, 4, f) == 4 ? 0 : -1;
}

// Writes exactly n bytes and no terminator, so n must not exceed what s holds.
inline int put_text(FILE *f, const char *s, size_t n)
{
    return fwrite(s, 1, n, f) == n ? 0 : -1;
}

/* Samples as 16-bit little-endian values, whatever the host order. */
inline int put_samples_le(FILE *f, const SWORD *p, size_t nr)
{
    unsigned char buf[1024];
    while (nr) {
        // The buffer takes 512 samples of two bytes, so 1200 samples go out as 512, 512 and 176.
        size_t n = nr > 512 ? 512 : nr;
        for (size_t i = 0; i < n; i++) {
            buf[2 * i] = (unsigned char)((WORD)p[i] & 0xff);
            buf[2 * i + 1] = (unsigned char)((WORD)p[i] >> 8);
        }
        if (fwrite(buf, 2, n, f) != n) {
            return -1;
        }
        p += n;
        nr -= n;
    }
    return 0;
}

} // namespace soundfile

#endif
