/*
 * soundmovie.cc - hands the samples to an external movie encoder.
 */
#include <cstring>

#include "resources.h"
#include "sound.h"

namespace {

// The encoder's table is kept by pointer, so it must stay valid as long as this device may call
// it.
soundmovie_funcs_t *funcs;
soundmovie_buffer_t *buffer;

// The encoder's init receives the address of buffer and can set it there; its result is passed on
// as this call's result.
int soundmovie_init(const char *, int *speed, int *, int *, int *channels)
{
    if (!funcs || !funcs->init) {
        return -1;
    }
    return funcs->init(*speed, *channels, &buffer);
}

int soundmovie_write(SWORD *pbuf, size_t nr)
{
    // Without a usable buffer the samples are dropped and success is reported. The size test also
    // keeps the loop below from spinning on a buffer that can take nothing.
    if (!funcs || !buffer || buffer->size <= 0) {
        return 0;
    }
    while (nr) {
        // Both size and used count samples. With size 1000, used 900 and nr 300, the first 100
        // samples fill the buffer, it is encoded and marked empty, and the other 200 start it
        // afresh.
        size_t n = (size_t)(buffer->size - buffer->used);
        if (n > nr) {
            n = nr;
        }
        std::memcpy(buffer->buffer + buffer->used, pbuf, n * sizeof(SWORD));
        buffer->used += (int)n;
        pbuf += n;
        nr -= n;
        if (buffer->used == buffer->size) {
            if (funcs->encode) {
                funcs->encode(buffer);
            }
            buffer->used = 0;
        }
    }
    return 0;
}

void soundmovie_close(void)
{
    if (funcs && funcs->close) {
        funcs->close();
    }
    buffer = nullptr;
}

sound_device_t movie_device = {"soundmovie", soundmovie_init, soundmovie_write, nullptr, nullptr,
                               nullptr, soundmovie_close, nullptr, nullptr, 0};

} // namespace

int soundmovie_start(soundmovie_funcs_t *f)
{
    // Stored before the device is selected, because soundmovie_init fails without it.
    funcs = f;
    resources_set_string("SoundRecordDeviceName", "soundmovie");
    resources_set_int("Sound", 1);
    return 0;
}

int soundmovie_stop(void)
{
    resources_set_string("SoundRecordDeviceName", "");
    return 0;
}

int sound_init_movie_device(void)
{
    return sound_register_device(&movie_device);
}
