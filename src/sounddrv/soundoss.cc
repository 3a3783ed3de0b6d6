/*
 * soundoss.cc - live output through the OSS-like audio layer ("uss").
 * Its blocking write paces the emulation.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "log.h"
#include "sound.h"
#include "sounddrv/ossdev.h"

namespace {

// Holds -1 while no device is open.
int uss_fd = -1;
int uss_8bit;
int uss_duplicate;
int uss_fragsize;
int uss_bufsize;
int uss_channels;
// Scratch space for doubling mono samples and for the 8-bit conversion, so the caller's buffer is
// left unchanged.
SWORD uss_work[65536];

void uss_reset_state(void)
{
    uss_fd = -1;
    uss_duplicate = 0;
    uss_fragsize = 0;
    uss_8bit = 0;
    uss_bufsize = 0;
}

// Common way out of uss_init once the device is open: closes the handle, clears the half-made
// set-up and supplies the failure result.
int uss_fail(void)
{
    ossdev_close(uss_fd);
    uss_reset_state();
    return 1;
}

int uss_init(const char *param, int *speed, int *fragsize, int *fragnr, int *channels)
{
    const char *dev = (param && *param) ? param : ossdev_default_path();
    if (!dev) {
        log_message(LOG_PLAIN, "Did not find any uss device");
        return 1;
    }
    uss_fd = ossdev_open(dev);
    if (uss_fd < 0) {
        log_message(LOG_PLAIN, "Cannot open '%s' for writing", dev);
        uss_reset_state();
        return 1;
    }

    int format = OSSDEV_FMT_S16_LE;
    // The 16-bit format is tried first. The 8-bit one follows if the device refuses or answers
    // with another format, or if USS8BIT is set in the environment, whatever its value.
    if (ossdev_setfmt(uss_fd, &format) < 0 || format != OSSDEV_FMT_S16_LE || getenv("USS8BIT")) {
        format = OSSDEV_FMT_U8;
        if (ossdev_setfmt(uss_fd, &format) < 0 || format != OSSDEV_FMT_U8) {
            log_message(LOG_PLAIN, "SNDCTL_DSP_SETFMT failed");
            return uss_fail();
        }
        log_message(LOG_PLAIN, "Playing 8bit sample");
        uss_8bit = 1;
    }

    // The request goes in and the answer comes out through ch, so *channels still holds what was
    // asked. A mono request answered with 2 stays mono for the caller, and uss_write doubles each
    // sample; other mismatches get one more try in mono.
    int ch = *channels;
    if (ossdev_channels(uss_fd, &ch) < 0 || ch != *channels) {
        if (*channels == 1 && ch == 2) {
            uss_duplicate = 1;
        } else {
            log_message(LOG_PLAIN, "SNDCTL_DSP_CHANNELS failed");
            *channels = 1;
            ch = 1;
            if (ossdev_channels(uss_fd, &ch) < 0 || ch != 1) {
                return uss_fail();
            }
        }
    }

    // The device may answer with a different rate; a positive one is accepted and handed back
    // through *speed.
    int rate = *speed;
    if (ossdev_speed(uss_fd, &rate) < 0 || rate <= 0) {
        log_message(LOG_PLAIN, "SNDCTL_DSP_SPEED failed");
        return uss_fail();
    }
    *speed = rate;

    /* Fragments of 2^j frames, in bytes of the device's frame. */
    int j = 1;
    // Finds the smallest j, but at least 1, for which 2^j reaches *fragsize: 512 gives 9.
    if (*fragsize > 2) {
        j = 2;
        while ((1 << j) < *fragsize) {
            j++;
        }
    }
    // Becomes log2 of the bytes in one device frame: 0 for 8-bit mono, 2 for 16-bit stereo or
    // doubled mono. With j = 9 the latter makes shift 11, a fragment of 2048 bytes.
    int frame_shift = uss_8bit ? 0 : 1;
    if (*channels == 2 || uss_duplicate) {
        frame_shift++;
    }
    const int shift = j + frame_shift;
    int selector = (*fragnr << 16) | shift;
    const int asked = selector;
    // The fragment size must come back unchanged, but the count may shrink: when 8 are asked for,
    // an answer of 3 to 7 is accepted and handed back through *fragnr.
    if (ossdev_setfragment(uss_fd, &selector) < 0 || (selector & 0xffff) != shift) {
        log_message(LOG_PLAIN, "SNDCTL_DSP_SETFRAGMENT failed");
        return uss_fail();
    }
    if (selector != asked) {
        const int n = selector >> 16;
        if (n > *fragnr) {
            log_message(LOG_PLAIN, "SNDCTL_DSP_SETFRAGMENT: too many fragments");
            return uss_fail();
        }
        *fragnr = n;
        if (n <= 2) {
            log_message(LOG_PLAIN, "SNDCTL_DSP_SETFRAGMENT: too few fragments");
            return uss_fail();
        }
    }
    uss_fragsize = *fragsize;
    uss_bufsize = *fragsize * *fragnr;
    uss_channels = *channels;
    log_message(LOG_PLAIN, "Sound output through %s", ossdev_backend_name(uss_fd));
    return 0;
}

int uss_write(SWORD *pbuf, size_t nr)
{
    if (uss_duplicate) {
        // Doubling 32768 samples fills the 65536 entries of uss_work exactly.
        if (nr > 32768) {
            nr = 32768;
        }
        for (size_t i = 0; i < nr; i++) {
            uss_work[2 * i] = uss_work[2 * i + 1] = pbuf[i];
        }
        pbuf = uss_work;
        nr *= 2;
    }
    const unsigned char *bytes;
    size_t total;
    if (uss_8bit) {
        unsigned char *out = reinterpret_cast<unsigned char *>(uss_work);
        for (size_t i = 0; i < nr; i++) {
            // Moves signed samples to unsigned with silence at 128: -32768 gives 0, 0 gives 128
            // and 32767 gives 255. After doubling, pbuf is uss_work itself, so the loop must run
            // forwards: byte i is stored only after sample i, at bytes 2i and 2i + 1, has been
            // read.
            out[i] = (unsigned char)(pbuf[i] / 256 - 128);
        }
        bytes = out;
        total = nr;
    } else {
        bytes = reinterpret_cast<const unsigned char *>(pbuf);
        total = nr * 2;
    }
    // A short write is continued where it stopped. A count of zero is treated as failure, or the
    // loop could run forever.
    while (total) {
        const long now = ossdev_write(uss_fd, bytes, total);
        if (now <= 0) {
            if (now < 0) {
                perror("uss_write");
            }
            return 1;
        }
        bytes += now;
        total -= (size_t)now;
    }
    return 0;
}

int uss_bufferspace(void)
{
    int fragments, fragbytes, bytes;
    if (ossdev_getospace(uss_fd, &fragments, &fragbytes, &bytes) < 0) {
        log_message(LOG_PLAIN, "SNDCTL_DSP_GETOSPACE failed");
        return -1;
    }
    /* Each fragment holds uss_fragsize frames. */
    return fragments * uss_fragsize;
}

// The handle and the negotiated settings are kept, so uss_write can go on later without a new
// init.
int uss_suspend(void)
{
    if (ossdev_post(uss_fd) < 0) {
        log_message(LOG_PLAIN, "SNDCTL_DSP_POST failed");
        return 1;
    }
    return 0;
}

void uss_close(void)
{
    ossdev_close(uss_fd);
    uss_reset_state();
}

sound_device_t uss_device = {"uss", uss_init, uss_write, nullptr, nullptr, uss_bufferspace,
                             uss_close, uss_suspend, nullptr, 1};

} // namespace

int sound_init_uss_device(void)
{
    return sound_register_device(&uss_device);
}
