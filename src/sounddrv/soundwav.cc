/*
 * soundwav.cc - RIFF WAVE recorder (16-bit PCM).
 */
#include <cstdio>

#include "sound.h"
#include "sounddrv/soundfile.h"

using namespace soundfile;

namespace {

FILE *wav_fd;
// Counts single 16-bit values over all channels, so twice this number is the data length in bytes.
DWORD samples;

int wav_init(const char *param, int *speed, int *, int *, int *channels)
{
    wav_fd = fopen(name_or(param, "kobusnd.wav"), "w");
    if (!wav_fd) {
        return 1;
    }
    samples = 0;
    const int ch = *channels;
    // Writes a 44-byte header in which llll holds the place of two lengths that wav_close fills
    // in. The bytes per second are rate * 2 * channels: 176400 for 44100 in stereo.
    if (put_text(wav_fd, "RIFFllllWAVEfmt ", 16) || put_le32(wav_fd, 16) || put_le16(wav_fd, 1)
        || put_le16(wav_fd, ch) || put_le32(wav_fd, *speed)
        || put_le32(wav_fd, (DWORD)*speed * 2 * ch) || put_le16(wav_fd, 2 * ch)
        || put_le16(wav_fd, 16) || put_text(wav_fd, "datallll", 8)) {
        fclose(wav_fd);
        wav_fd = nullptr;
        return 1;
    }
    return 0;
}

int wav_write(SWORD *pbuf, size_t nr)
{
    if (put_samples_le(wav_fd, pbuf, nr)) {
        return 1;
    }
    samples += nr;
    return 0;
}

void wav_close(void)
{
    fseek(wav_fd, 4, SEEK_SET);
    // The RIFF length leaves out the first 8 of the 44 header bytes, hence 36.
    put_le32(wav_fd, samples * 2 + 36);
    // The previous store ended at offset 8, so 32 further on is offset 40, the data length.
    fseek(wav_fd, 32, SEEK_CUR);
    put_le32(wav_fd, samples * 2);
    fclose(wav_fd);
    wav_fd = nullptr;
}

sound_device_t wav_device = {"wav", wav_init, wav_write, nullptr, nullptr, nullptr,
                             wav_close, nullptr, nullptr, 0};

} // namespace

int sound_init_wav_device(void)
{
    return sound_register_device(&wav_device);
}
