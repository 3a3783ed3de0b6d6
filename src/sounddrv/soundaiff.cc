/*
 * soundaiff.cc - AIFF recorder (16-bit big-endian PCM).
 */
#include <cstdio>

#include "sound.h"
#include "sounddrv/soundfile.h"

using namespace soundfile;

namespace {

// Set by aiff_init. The write and close calls use it unchecked, so they may run only after an init
// that returned 0.
FILE *aiff_fd;
// Counts single 16-bit values over all channels, not frames; aiff_close works out the header's
// sizes from it.
DWORD samples;
int aiff_channels;

/* The rate as the high part of an 80-bit extended number. */
void extended_rate(int rate, unsigned char out[10])
{
    // e is the position of the rate's highest set bit less one, and m is the rate shifted so that
    // this bit lands in bit 15. For 44100, which lies between 32768 and 65536, e is 14 and m is
    // 0xac44; for 8000, e is 11 and m is 0xfa00.
    int e = 0;
    for (int j = 0; j <= 14; j++) {
        if ((1 << (j + 1)) <= rate && rate < (1 << (j + 2))) {
            e = j;
        }
    }
    const unsigned m = ((unsigned)rate << (14 - e)) & 0xffff;
    out[0] = 0x40;
    out[1] = (unsigned char)e;
    out[2] = (unsigned char)(m >> 8);
    out[3] = (unsigned char)m;
    for (int i = 4; i < 10; i++) {
        out[i] = 0;
    }
}

int aiff_init(const char *param, int *speed, int *, int *, int *channels)
{
    // The search in extended_rate finds an exponent for rates from 2 to 65535, so these limits
    // stay within its reach.
    if (*speed < 8000 || *speed > 48000) {
        return 1;
    }
    aiff_fd = fopen(name_or(param, "kobusnd.aiff"), "w");
    if (!aiff_fd) {
        return 1;
    }
    samples = 0;
    aiff_channels = *channels;
    unsigned char rate[10];
    extended_rate(*speed, rate);
    // Writes 54 bytes, with letters holding the place of three fields that aiff_close fills in.
    if (put_text(aiff_fd, "FORMssssAIFFCOMM", 16) || put_be32(aiff_fd, 18)
        || put_be16(aiff_fd, *channels) || put_text(aiff_fd, "ffff", 4) || put_be16(aiff_fd, 16)
        || fwrite(rate, 1, 10, aiff_fd) != 10 || put_text(aiff_fd, "SSNDssss", 8)
        || put_be32(aiff_fd, 0) || put_be32(aiff_fd, 0)) {
        fclose(aiff_fd);
        aiff_fd = nullptr;
        return 1;
    }
    return 0;
}

int aiff_write(SWORD *pbuf, size_t nr)
{
    unsigned char buf[1024];
    size_t done = 0;
    while (done < nr) {
        size_t n = nr - done > 512 ? 512 : nr - done;
        for (size_t i = 0; i < n; i++) {
            const WORD v = (WORD)pbuf[done + i];
            buf[2 * i] = (unsigned char)(v >> 8);
            buf[2 * i + 1] = (unsigned char)v;
        }
        if (fwrite(buf, 2, n, aiff_fd) != n) {
            return 1;
        }
        done += n;
    }
    samples += nr;
    return 0;
}

void aiff_close(void)
{
    fseek(aiff_fd, 4, SEEK_SET);
    // The form length leaves out the first 8 of the 54 header bytes, hence 46.
    put_be32(aiff_fd, samples * 2 + 46);
    fseek(aiff_fd, 22, SEEK_SET);
    put_be32(aiff_fd, samples / aiff_channels);
    fseek(aiff_fd, 42, SEEK_SET);
    // The two zero words after this field belong to the chunk, hence 8 more than the samples take.
    put_be32(aiff_fd, samples * 2 + 8);
    fclose(aiff_fd);
    aiff_fd = nullptr;
}

sound_device_t aiff_device = {"aiff", aiff_init, aiff_write, nullptr, nullptr, nullptr,
                              aiff_close, nullptr, nullptr, 0};

} // namespace

int sound_init_aiff_device(void)
{
    return sound_register_device(&aiff_device);
}
