/*
 * Tests of the OSS-like audio layer's stand-in backends: fragment
 * negotiation, free space and the blocking write that paces the program.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "sounddrv/ossdev.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int open_mono_16bit(const char *path, int fragments, int shift)
{
    int fd = ossdev_open(path);
    EXPECT_GE(fd, 0);
    int fmt = OSSDEV_FMT_S16_LE, ch = 1, rate = 44100, sel = (fragments << 16) | shift;
    EXPECT_EQ(ossdev_setfmt(fd, &fmt), 0);
    EXPECT_EQ(fmt, OSSDEV_FMT_S16_LE);
    EXPECT_EQ(ossdev_channels(fd, &ch), 0);
    EXPECT_EQ(ch, 1);
    EXPECT_EQ(ossdev_speed(fd, &rate), 0);
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(ossdev_setfragment(fd, &sel), 0);
    EXPECT_EQ(sel, (fragments << 16) | shift);
    return fd;
}

} // namespace

TEST(OssDev, HeadlessRunsPickTheSilentSinkWithoutADeviceNode)
{
    setenv("VIZO_HW", "headless", 1);
    const char *path = ossdev_default_path();
    ASSERT_NE(path, nullptr);
    if (std::string(path) == "/dev/dsp" || std::string(path) == "/dev/sound/dsp") {
        GTEST_SKIP() << "this host has an OSS device node";
    }
    EXPECT_STREQ(path, OSSDEV_PATH_SILENT);
    unsetenv("VIZO_HW");
}

/* Without a sound card the audio libraries behind SDL complain at length;
   opening the live output tries SDL's drivers without a word on standard
   error and ends up with a working backend either way. */
TEST(OssDev, OpeningWithoutASoundCardSaysNothing)
{
    const char *asked = getenv("SDL_AUDIODRIVER");
    const std::string saved = asked ? asked : "";
    unsetenv("SDL_AUDIODRIVER");
    char name[] = "/tmp/vizo-ossdev-stderr-XXXXXX";
    const int capture = mkstemp(name);
    ASSERT_GE(capture, 0);
    fflush(stderr);
    const int old_stderr = dup(2);
    dup2(capture, 2);

    const int fd = open_mono_16bit(OSSDEV_PATH_SDL, 9, 10);
    const std::string backend = ossdev_backend_name(fd);
    ossdev_close(fd);

    fflush(stderr);
    dup2(old_stderr, 2);
    close(old_stderr);
    const off_t said = lseek(capture, 0, SEEK_END);
    close(capture);
    unlink(name);
    if (asked) {
        setenv("SDL_AUDIODRIVER", saved.c_str(), 1);
    }
    EXPECT_EQ(said, 0) << "bytes on standard error";
    EXPECT_TRUE(backend == "sdl" || backend == "silent") << backend;
}

/* Both stand-in backends: the silent sink, and SDL2 through its dummy
   driver (which also consumes in real time). */
TEST(OssDev, FullBufferBlocksTheWriterForThePlayingTime)
{
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    for (const char *path : {OSSDEV_PATH_SILENT, OSSDEV_PATH_SDL}) {
        /* 9 fragments of 1024 bytes: 512 frames each, 104 ms in all. */
        const int fd = open_mono_16bit(path, 9, 10);
#ifdef VIZO_HAVE_SDL2
        EXPECT_STREQ(ossdev_backend_name(fd), std::strcmp(path, OSSDEV_PATH_SDL) == 0 ? "sdl" : "silent");
#endif
        int frags, fragsize, bytes;
        ASSERT_EQ(ossdev_getospace(fd, &frags, &fragsize, &bytes), 0);
        EXPECT_EQ(frags, 9) << path;
        EXPECT_EQ(fragsize, 1024);

        std::vector<short> fragment(512, 0);
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < 9; i++) {
            ASSERT_EQ(ossdev_write(fd, fragment.data(), 1024), 1024);
        }
        EXPECT_LT(seconds_since(t0), 0.05) << path << ": filling an empty buffer must not block";
        ASSERT_EQ(ossdev_getospace(fd, &frags, &fragsize, &bytes), 0);
        EXPECT_LE(frags, 1) << path;

        /* Another 20 fragments only fit as the device plays them: about 232 ms. */
        t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < 20; i++) {
            ASSERT_EQ(ossdev_write(fd, fragment.data(), 1024), 1024);
        }
        const double waited = seconds_since(t0);
        EXPECT_GT(waited, 0.15) << path;
        EXPECT_LT(waited, 0.6) << path;

        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        ASSERT_EQ(ossdev_getospace(fd, &frags, &fragsize, &bytes), 0);
        EXPECT_GE(frags, 3) << path;
        EXPECT_LE(frags, 9) << path;
        EXPECT_EQ(ossdev_post(fd), 0);
        ossdev_close(fd);
    }
}

/* The mixer's PCM volume scales the samples that reach the device, per
   channel of a stereo stream. A plain file stands in for the device node. */
TEST(OssDev, MixerVolumeScalesTheWrittenSamples)
{
#if !__has_include(<sys/soundcard.h>)
    GTEST_SKIP() << "no OSS header on this host";
#endif
    char name[] = "/tmp/vizo-ossdev-out-XXXXXX";
    const int tmp = mkstemp(name);
    ASSERT_GE(tmp, 0);
    close(tmp);
    struct Case { int mixer; short expect; };
    const Case cases[] = {{100 << 8 | 100, 20000}, {50 << 8 | 50, 10000}, {5 << 8 | 5, 1000},
                          {0, 0}, {120 << 8 | 120, 20000}};
    for (const Case &k : cases) {
        const int fd = ossdev_open(name);
        ASSERT_GE(fd, 0);
        ossdev_mixer_pcm(k.mixer);
        const short in[4] = {20000, -20000, 20000, -20000};
        ASSERT_EQ(ossdev_write(fd, in, sizeof in), (long)sizeof in);
        ossdev_close(fd);
        std::ifstream f(name, std::ios::binary);
        short out[4] = {1, 1, 1, 1};
        f.read(reinterpret_cast<char *>(out), sizeof out);
        EXPECT_EQ(out[0], k.expect) << "mixer " << std::hex << k.mixer;
        EXPECT_EQ(out[1], -k.expect) << "mixer " << std::hex << k.mixer;
    }
    ossdev_mixer_pcm(100 << 8 | 100);
    unlink(name);
}
