/*
 * soundiff.cc - IFF 8SVX recorder (8-bit signed). Stereo bodies hold all
 * left samples, then all right samples; an odd body gets a pad byte.
 */
#include <cstdio>
#include <vector>

#include "sound.h"
#include "sounddrv/soundfile.h"

using namespace soundfile;

namespace {

FILE *iff_fd;
// Counts 8-bit values over both channels, which is also the body's length in bytes before padding.
DWORD samples;
int iff_channels;
// Right samples wait here until iff_close, because the body needs all left ones first. In stereo
// this grows by one byte per frame for the whole recording.
std::vector<signed char> right_channel;

int iff_init(const char *param, int *speed, int *, int *, int *channels)
{
    iff_fd = fopen(name_or(param, "kobusnd.iff"), "w");
    if (!iff_fd) {
        return 1;
    }
    samples = 0;
    iff_channels = *channels;
    right_channel.clear();
    int bad = put_text(iff_fd, "FORMssss8SVXVHDR", 16) || put_be32(iff_fd, 20)
              || put_text(iff_fd, "oooo", 4) || put_be32(iff_fd, 0) || put_be32(iff_fd, 0)
              || put_be16(iff_fd, (unsigned)*speed & 0xffff) || fputc(1, iff_fd) == EOF
              || fputc(0, iff_fd) == EOF || put_be32(iff_fd, 0x00010000);
    // This chunk takes 12 bytes, which is why iff_close finds the body length at offset 56 in
    // stereo and at 44 in mono.
    if (!bad && iff_channels == 2) {
        bad = put_text(iff_fd, "CHAN", 4) || put_be32(iff_fd, 4) || put_be32(iff_fd, 6);
    }
    if (!bad) {
        bad = put_text(iff_fd, "BODYssss", 8);
    }
    if (bad) {
        fclose(iff_fd);
        iff_fd = nullptr;
        return 1;
    }
    return 0;
}

int iff_write(SWORD *pbuf, size_t nr)
{
    std::vector<signed char> left;
    left.reserve(nr);
    for (size_t i = 0; i < nr; i++) {
        // Keeps the high byte only: 1000 becomes 3.
        const signed char b = (signed char)(pbuf[i] >> 8);
        // Parity is counted from the start of each call, so a stereo block must begin with a left
        // sample and hold whole frames.
        if (iff_channels == 2 && (i & 1)) {
            right_channel.push_back(b);
        } else {
            left.push_back(b);
        }
    }
    if (fwrite(left.data(), 1, left.size(), iff_fd) != left.size()) {
        return 1;
    }
    samples += nr;
    return 0;
}

void iff_close(void)
{
    if (!right_channel.empty()) {
        fwrite(right_channel.data(), 1, right_channel.size(), iff_fd);
    }
    // The pad byte counts in the form length below but not in the body length.
    const DWORD pad = samples & 1;
    if (pad) {
        fputc(0, iff_fd);
    }
    // Header bytes before the samples, less the first 8: 48 - 8 = 40 in mono, 60 - 8 = 52 in
    // stereo.
    const DWORD header = iff_channels == 2 ? 52 : 40;
    fseek(iff_fd, 4, SEEK_SET);
    put_be32(iff_fd, header + samples + pad);
    fseek(iff_fd, 20, SEEK_SET);
    put_be32(iff_fd, iff_channels == 2 ? samples / 2 : samples);
    fseek(iff_fd, iff_channels == 2 ? 56 : 44, SEEK_SET);
    put_be32(iff_fd, samples);
    fclose(iff_fd);
    iff_fd = nullptr;
    right_channel.clear();
    right_channel.shrink_to_fit();
}

sound_device_t iff_device = {"iff", iff_init, iff_write, nullptr, nullptr, nullptr,
                             iff_close, nullptr, nullptr, 0};

} // namespace

int sound_init_iff_device(void)
{
    return sound_register_device(&iff_device);
}
