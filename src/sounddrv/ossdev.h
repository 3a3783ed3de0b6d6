/*
 * ossdev.h - a small OSS-like audio layer: the calls the live device needs
 * (format, channels, rate, fragment set-up, free space, post, blocking
 * write). A real OSS device node is used when one exists; otherwise the
 * layer plays through SDL2 audio, or, with VIZO_HW=headless (or without
 * SDL2), into a silent sink that consumes samples at the device rate.
 */
#ifndef VIZO_SOUNDDRV_OSSDEV_H
#define VIZO_SOUNDDRV_OSSDEV_H

#include <cstddef>

/* Sample formats as OSS numbers them. */
#define OSSDEV_FMT_U8 8
#define OSSDEV_FMT_S16_LE 16

/* Pseudo paths of the stand-in backends. */
#define OSSDEV_PATH_SDL "sdl:"
#define OSSDEV_PATH_SILENT "silent:"

/* The device path to use when none is given: "/dev/dsp", else
   "/dev/sound/dsp", else a stand-in backend; null when there is none. */
const char *ossdev_default_path(void);

/* Open for writing; a handle >= 0, or -1. */
int ossdev_open(const char *path);
void ossdev_close(int fd);

/* Each call negotiates like the OSS request of the same name: the value is
   the request in and the device's answer out; 0 on success, -1 on failure. */
int ossdev_setfmt(int fd, int *format);
int ossdev_channels(int fd, int *channels);
int ossdev_speed(int fd, int *rate);
int ossdev_setfragment(int fd, int *selector); /* (count << 16) | log2(fragment bytes) */
int ossdev_getospace(int fd, int *fragments, int *fragsize, int *bytes);
int ossdev_post(int fd);

/* The mixer's PCM volume in the form of the OSS mixer request, (left << 8)
   | right, each 0..100 percent; it scales every write that follows. */
void ossdev_mixer_pcm(int value);

/* Blocks until all bytes are taken; the count written, or -1. */
long ossdev_write(int fd, const void *buf, size_t count);

/* Name of the backend behind a handle ("oss", "sdl", "silent"). */
const char *ossdev_backend_name(int fd);

#endif
