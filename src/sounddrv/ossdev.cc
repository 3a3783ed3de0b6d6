/*
 * ossdev.cc - the OSS-like audio layer and its three backends.
 */
#include "sounddrv/ossdev.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#if __has_include(<sys/soundcard.h>)
#include <sys/soundcard.h>
// Enables the OSS branches below; without the header, ossdev_open accepts no path but the two
// built-in names.
#define VIZO_HAVE_OSS 1
#endif

#ifdef VIZO_HAVE_SDL2
#include <SDL.h>
#endif

namespace {

// The kind is chosen in ossdev_open and can change once, from sdl to silent, when
// ossdev_setfragment finds no usable driver. That is why each call tests it afresh.
enum class Kind { oss, sdl, silent };

/* Common state of the stand-in backends: a byte ring with the OSS
   fragment geometry. */
struct Device {
    Kind kind = Kind::silent;
    int fd = -1; /* OSS only */
    int format = OSSDEV_FMT_S16_LE;
    int channels = 1;
    // Read by the SDL and silent paths only; for OSS the driver keeps the rate and this field
    // stays at its default.
    int rate = 44100;
    int fragbytes = 4096;
    int fragcount = 4;

    /* Ring of queued bytes (SDL) or the virtual play clock (silent). */
    std::vector<unsigned char> ring;
    // head is the read index and fill the number of waiting bytes; the write index is derived as
    // (head + fill) modulo the ring size. The SDL callback changes both on its own thread, so
    // other code takes the device lock first.
    size_t head = 0, fill = 0;
    std::chrono::steady_clock::time_point start;
    // Bytes accepted since start. The silent sink stores no samples, so its queue length is this
    // count minus what the clock says has been played.
    long long written = 0;
    bool started = false;
#ifdef VIZO_HAVE_SDL2
    SDL_AudioDeviceID sdl_dev = 0;
#endif

    // Bytes for one sample on every channel: 16-bit stereo gives 4, 8-bit mono gives 1.
    int frame_bytes() const { return (format == OSSDEV_FMT_U8 ? 1 : 2) * channels; }
    size_t capacity() const { return (size_t)fragbytes * fragcount; }
};

// The fd handed to callers is an index into this table, not a system descriptor; the OSS
// descriptor stays inside Device.
std::unique_ptr<Device> devices[4];

/* PCM volume of the mixer in percent. */
int mixer_left = 100;
int mixer_right = 100;
// Scratch space shared by all devices: the pointer apply_mixer returns from it holds only until
// the next call.
std::vector<unsigned char> mixed;

/* The bytes as the mixer lets them through: buf itself at full volume,
   else a scaled copy. */
const unsigned char *apply_mixer(const Device *d, const unsigned char *buf, size_t count)
{
    if (mixer_left >= 100 && mixer_right >= 100) {
        return buf;
    }
    // One channel cannot carry two levels, so mono takes their average: left 100 and right 50 give
    // 75.
    const int mono = (mixer_left + mixer_right) / 2;
    auto level = [&](size_t frame_index) {
        if (d->channels < 2) {
            return mono;
        }
        // The index counts samples, not frames. Even ones are left and odd ones right, so a stereo
        // buffer must begin on a left sample.
        return frame_index % 2 ? mixer_right : mixer_left;
    };
    mixed.resize(count);
    if (d->format == OSSDEV_FMT_U8) {
        for (size_t i = 0; i < count; i++) {
            // Unsigned samples swing around 128, so only the distance from it is scaled: at 50
            // percent, 228 becomes 178 and 28 becomes 78.
            mixed[i] = (unsigned char)(128 + ((int)buf[i] - 128) * level(i) / 100);
        }
    } else {
        for (size_t i = 0; i + 1 < count; i += 2) {
            // Copied through memcpy because a byte buffer need not be aligned for 16-bit access.
            int16_t v;
            memcpy(&v, buf + i, 2);
            v = (int16_t)(v * level(i / 2) / 100);
            memcpy(&mixed[i], &v, 2);
        }
        // A lone last byte is half a sample and cannot be scaled, so it passes unchanged.
        if (count % 2) {
            mixed[count - 1] = buf[count - 1];
        }
    }
    return mixed.data();
}

Device *get(int fd)
{
    return (fd >= 0 && fd < 4) ? devices[fd].get() : nullptr;
}

#ifdef VIZO_HAVE_SDL2
bool headless()
{
    const char *hw = getenv("VIZO_HW");
    return hw && !strcmp(hw, "headless");
}
#endif

/* Silent sink: the device "plays" rate frames per second from the first
   write on. */
size_t silent_queued(Device *d)
{
    if (!d->started) {
        return (size_t)d->written;
    }
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - d->start).count();
    // The cast drops the fraction before multiplying, so playback advances in whole frames: half a
    // second at 44100 Hz with 4-byte frames is 22050 frames, or 88200 bytes.
    const long long played = (long long)(secs * d->rate) * d->frame_bytes();
    long long queued = d->written - played;
    if (queued < 0) {
        /* Underrun: the device idles until new data arrives. */
        d->start = std::chrono::steady_clock::now();
        // Clock and count restart together; otherwise the idle time would count as playback and
        // swallow the next data written.
        d->written = 0;
        queued = 0;
    }
    return (size_t)queued;
}

#ifdef VIZO_HAVE_SDL2
// Runs on SDL's audio thread with the device lock held, draining the ring that ossdev_write fills.
void sdl_callback(void *userdata, Uint8 *stream, int len)
{
    Device *d = static_cast<Device *>(userdata);
    const unsigned char silence = d->format == OSSDEV_FMT_U8 ? 0x80 : 0x00;
    size_t n = std::min((size_t)len, d->fill);
    // The copy splits where the ring wraps: with 16384 bytes, head at 16000 and n of 1000, it
    // takes 384 from the end, then 616 from the start, and head becomes 616.
    size_t first = std::min(n, d->ring.size() - d->head);
    memcpy(stream, d->ring.data() + d->head, first);
    memcpy(stream + first, d->ring.data(), n - first);
    d->head = (d->head + n) % d->ring.size();
    d->fill -= n;
    // SDL expects the whole stream to be filled, so a short ring is padded with silence.
    if (n < (size_t)len) {
        memset(stream + n, silence, (size_t)len - n);
    }
}

bool sdl_open_device(Device *d)
{
    SDL_AudioSpec want, have;
    SDL_zero(want);
    want.freq = d->rate;
    want.format = d->format == OSSDEV_FMT_U8 ? AUDIO_U8 : AUDIO_S16LSB;
    want.channels = (Uint8)d->channels;
    int frames = d->fragbytes / d->frame_bytes();
    int pow2 = 256;
    // Rounds the fragment up to a power of two from 256 to 8192 frames; 4096 bytes of 16-bit
    // stereo give 1024.
    while (pow2 < frames && pow2 < 8192) {
        pow2 *= 2;
    }
    want.samples = (Uint16)pow2;
    want.callback = sdl_callback;
    want.userdata = d;
    // With no changes allowed, SDL converts to the hardware format itself, so the ring keeps the
    // requested layout and the answer in have need not be read.
    d->sdl_dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    return d->sdl_dev != 0;
}

/* Audio libraries report a missing sound card at length on standard error;
   while a driver is tried they say nothing. */
class QuietStderr {
public:
    QuietStderr()
    {
        // Text buffered earlier must reach the real stderr before descriptor 2 is redirected.
        std::fflush(stderr);
        saved = dup(2);
        const int null_fd = open("/dev/null", O_WRONLY);
        if (null_fd >= 0) {
            dup2(null_fd, 2);
            close(null_fd);
        }
    }
    ~QuietStderr()
    {
        // Flushes what was buffered meanwhile into the null device, before the old descriptor
        // returns.
        std::fflush(stderr);
        if (saved >= 0) {
            dup2(saved, 2);
            close(saved);
        }
    }
    // A copy would restore and close the same saved descriptor twice.
    QuietStderr(const QuietStderr &) = delete;
    QuietStderr &operator=(const QuietStderr &) = delete;

private:
    int saved;
};

/* Drivers that play on a local sound card are worth trying only when the
   kernel offers a playback device: without one their libraries complain
   and keep memory they never free. */
bool local_card_for(const char *driver)
{
    if (!strcmp(driver, "dsp")) {
        return access("/dev/dsp", F_OK) == 0;
    }
    if (strcmp(driver, "alsa") && strcmp(driver, "sndio")) {
        return true;
    }
    DIR *dir = opendir("/dev/snd");
    if (!dir) {
        return false;
    }
    bool found = false;
    while (const struct dirent *e = readdir(dir)) {
        const size_t n = strlen(e->d_name);
        // ALSA playback nodes look like pcmC0D0p; capture nodes end in c and do not count.
        if (!strncmp(e->d_name, "pcmC", 4) && n > 4 && e->d_name[n - 1] == 'p') {
            found = true;
            break;
        }
    }
    closedir(dir);
    return found;
}

/* The first driver SDL offers that opens a device; "disk" (a file) and
   "dummy" only when SDL_AUDIODRIVER asks for them, since the silent sink
   does the dummy's work. A host without any is probed once. */
bool sdl_start(Device *d)
{
    if (d->sdl_dev) {
        return true;
    }
    QuietStderr quiet;
    bool ok = false;
    static bool none_found = false;
    const char *asked = getenv("SDL_AUDIODRIVER");
    // An audio driver that is already running is reused, since initialising again would shut it
    // down.
    if (SDL_GetCurrentAudioDriver()) {
        ok = sdl_open_device(d);
    } else if (asked && *asked) {
        ok = SDL_AudioInit(nullptr) == 0 && sdl_open_device(d);
    } else if (!none_found) {
        for (int i = 0; !ok && i < SDL_GetNumAudioDrivers(); i++) {
            const char *name = SDL_GetAudioDriver(i);
            if (!strcmp(name, "disk") || !strcmp(name, "dummy") || !local_card_for(name)
                || SDL_AudioInit(name) < 0) {
                continue;
            }
            ok = sdl_open_device(d);
            if (!ok) {
                // Leaves this driver completely before the next one is tried.
                SDL_AudioQuit();
            }
        }
        none_found = !ok;
    }
    if (!ok) {
        return false;
    }
    // SDL opens devices paused, so the callback cannot run yet. The ring must have its size before
    // unpausing, because the callback takes head modulo that size.
    d->ring.assign(d->capacity(), 0);
    d->head = d->fill = 0;
    SDL_PauseAudioDevice(d->sdl_dev, 0);
    return true;
}
#endif

size_t queued_bytes(Device *d)
{
#ifdef VIZO_HAVE_SDL2
    if (d->kind == Kind::sdl) {
        SDL_LockAudioDevice(d->sdl_dev);
        size_t f = d->fill;
        SDL_UnlockAudioDevice(d->sdl_dev);
        return f;
    }
#endif
    return silent_queued(d);
}

} // namespace

const char *ossdev_default_path(void)
{
    if (access("/dev/dsp", F_OK) == 0) {
        return "/dev/dsp";
    }
    if (access("/dev/sound/dsp", F_OK) == 0) {
        return "/dev/sound/dsp";
    }
#ifdef VIZO_HAVE_SDL2
    if (!headless()) {
        return OSSDEV_PATH_SDL;
    }
#endif
    return OSSDEV_PATH_SILENT;
}

int ossdev_open(const char *path)
{
    int slot = 0;
    while (slot < 4 && devices[slot]) {
        slot++;
    }
    if (slot == 4 || !path) {
        return -1;
    }
    auto d = std::make_unique<Device>();
    if (!strcmp(path, OSSDEV_PATH_SDL)) {
#ifdef VIZO_HAVE_SDL2
        /* The driver is chosen once the fragments are known; without a
           usable one the silent sink keeps the pace. */
        d->kind = Kind::sdl;
#else
        d->kind = Kind::silent;
#endif
    } else if (!strcmp(path, OSSDEV_PATH_SILENT)) {
        d->kind = Kind::silent;
    } else {
#ifdef VIZO_HAVE_OSS
        d->fd = open(path, O_WRONLY);
        if (d->fd < 0) {
            return -1;
        }
        d->kind = Kind::oss;
#else
        return -1;
#endif
    }
    // The slot is filled only after every step has succeeded; on the earlier returns the
    // unique_ptr frees the Device.
    devices[slot] = std::move(d);
    return slot;
}

void ossdev_close(int fd)
{
    Device *d = get(fd);
    if (!d) {
        return;
    }
#ifdef VIZO_HAVE_OSS
    if (d->kind == Kind::oss) {
        close(d->fd);
    }
#endif
#ifdef VIZO_HAVE_SDL2
    if (d->kind == Kind::sdl && d->sdl_dev) {
        // Must come before the reset below, as the callback holds a pointer to this Device until
        // SDL has closed it.
        SDL_CloseAudioDevice(d->sdl_dev);
    }
#endif
    devices[fd].reset();
}

int ossdev_setfmt(int fd, int *format)
{
    Device *d = get(fd);
    if (!d) {
        return -1;
    }
#ifdef VIZO_HAVE_OSS
    if (d->kind == Kind::oss) {
        int f = *format == OSSDEV_FMT_U8 ? AFMT_U8 : AFMT_S16_LE;
        if (ioctl(d->fd, SNDCTL_DSP_SETFMT, &f) < 0) {
            return -1;
        }
        *format = f == AFMT_U8 ? OSSDEV_FMT_U8 : f == AFMT_S16_LE ? OSSDEV_FMT_S16_LE : f;
        d->format = *format;
        return 0;
    }
#endif
    // An unsupported format is replaced, not refused, so the caller has to read back the value.
    if (*format != OSSDEV_FMT_U8 && *format != OSSDEV_FMT_S16_LE) {
        *format = OSSDEV_FMT_S16_LE;
    }
    d->format = *format;
    return 0;
}

int ossdev_channels(int fd, int *channels)
{
    Device *d = get(fd);
    if (!d) {
        return -1;
    }
#ifdef VIZO_HAVE_OSS
    if (d->kind == Kind::oss) {
        if (ioctl(d->fd, SNDCTL_DSP_CHANNELS, channels) < 0) {
            return -1;
        }
        d->channels = *channels;
        return 0;
    }
#endif
    if (*channels < 1 || *channels > 2) {
        *channels = 2;
    }
    d->channels = *channels;
    return 0;
}

int ossdev_speed(int fd, int *rate)
{
    Device *d = get(fd);
    if (!d) {
        return -1;
    }
#ifdef VIZO_HAVE_OSS
    if (d->kind == Kind::oss) {
        return ioctl(d->fd, SNDCTL_DSP_SPEED, rate) < 0 ? -1 : 0;
    }
#endif
    // The rate later serves as a divisor in ossdev_write, so zero and negative values are refused.
    if (*rate <= 0) {
        return -1;
    }
    d->rate = *rate;
    return 0;
}

int ossdev_setfragment(int fd, int *selector)
{
    Device *d = get(fd);
    if (!d) {
        return -1;
    }
#ifdef VIZO_HAVE_OSS
    if (d->kind == Kind::oss) {
        return ioctl(d->fd, SNDCTL_DSP_SETFRAGMENT, selector) < 0 ? -1 : 0;
    }
#endif
    // The low half is the base-2 logarithm of the fragment size, the high half the count:
    // 0x0004000A means four fragments of 1024 bytes.
    const int shift = *selector & 0xffff;
    int count = (*selector >> 16) & 0xffff;
    if (shift < 4 || shift > 16) {
        return -1;
    }
    if (count < 2) {
        count = 2;
    }
    d->fragbytes = 1 << shift;
    d->fragcount = count;
    *selector = (count << 16) | shift;
#ifdef VIZO_HAVE_SDL2
    // SDL opens here with the format, channels and rate set so far, so those calls come first.
    // This call must also precede any SDL write, since it sizes the ring.
    if (d->kind == Kind::sdl && !sdl_start(d)) {
        d->kind = Kind::silent;
    }
#endif
    return 0;
}

int ossdev_getospace(int fd, int *fragments, int *fragsize, int *bytes)
{
    Device *d = get(fd);
    if (!d) {
        return -1;
    }
#ifdef VIZO_HAVE_OSS
    if (d->kind == Kind::oss) {
        audio_buf_info info;
        if (ioctl(d->fd, SNDCTL_DSP_GETOSPACE, &info) < 0) {
            return -1;
        }
        *fragments = info.fragments;
        *fragsize = info.fragsize;
        *bytes = info.bytes;
        return 0;
    }
#endif
    // The clamp keeps the unsigned subtraction from wrapping. With 16384 bytes of capacity and
    // 5000 queued, 11384 are free, which is two whole fragments of 4096.
    const size_t queued = std::min(queued_bytes(d), d->capacity());
    const size_t free_bytes = d->capacity() - queued;
    *fragments = (int)(free_bytes / d->fragbytes);
    *fragsize = d->fragbytes;
    *bytes = (int)free_bytes;
    return 0;
}

int ossdev_post(int fd)
{
    Device *d = get(fd);
    if (!d) {
        return -1;
    }
#ifdef VIZO_HAVE_OSS
    if (d->kind == Kind::oss) {
        return ioctl(d->fd, SNDCTL_DSP_POST, 0) < 0 ? -1 : 0;
    }
#endif
    return 0;
}

void ossdev_mixer_pcm(int value)
{
    // Left sits in the high byte and right in the low one: 0x6432 sets 100 and 50. Larger values
    // are cut to 100.
    mixer_left = std::min((value >> 8) & 0xff, 100);
    mixer_right = std::min(value & 0xff, 100);
}

long ossdev_write(int fd, const void *buf, size_t count)
{
    Device *d = get(fd);
    if (!d) {
        return -1;
    }
    // Scaled once for the whole buffer, before the loop splits it, so left and right stay in step.
    const unsigned char *p = apply_mixer(d, static_cast<const unsigned char *>(buf), count);
#ifdef VIZO_HAVE_OSS
    if (d->kind == Kind::oss) {
        return (long)write(d->fd, p, count);
    }
#endif
    size_t left = count;
    while (left) {
        size_t room = d->capacity() - std::min(queued_bytes(d), d->capacity());
        if (!room) {
            /* Full: wait for the device to play about a fragment. */
            const double frag_secs = (double)d->fragbytes / d->frame_bytes() / d->rate;
            // Sleeps a quarter of a fragment's play time, then looks again: 4096 bytes of 16-bit
            // stereo at 44100 Hz give about 5.8 ms.
            std::this_thread::sleep_for(std::chrono::duration<double>(frag_secs / 4));
            continue;
        }
        const size_t n = std::min(room, left);
#ifdef VIZO_HAVE_SDL2
        if (d->kind == Kind::sdl) {
            // The callback may have moved head since room was measured, so the tail is worked out
            // under the lock. It only drains the ring, so n bytes still fit.
            SDL_LockAudioDevice(d->sdl_dev);
            size_t tail = (d->head + d->fill) % d->ring.size();
            size_t first = std::min(n, d->ring.size() - tail);
            memcpy(d->ring.data() + tail, p, first);
            memcpy(d->ring.data(), p + first, n - first);
            d->fill += n;
            SDL_UnlockAudioDevice(d->sdl_dev);
        } else
#endif
        {
            // The clock starts at the first write rather than at opening, so a delay before it
            // does not count as playback.
            if (!d->started) {
                d->started = true;
                d->start = std::chrono::steady_clock::now();
                d->written = 0;
            }
            d->written += (long long)n;
        }
        p += n;
        left -= n;
    }
    return (long)count;
}

const char *ossdev_backend_name(int fd)
{
    Device *d = get(fd);
    if (!d) {
        return "";
    }
    // Names the backend in use now, so an SDL device can report silent after ossdev_setfragment.
    return d->kind == Kind::oss ? "oss" : d->kind == Kind::sdl ? "sdl" : "silent";
}
