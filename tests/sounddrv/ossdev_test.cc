/*
 * Tests of the OSS-like audio layer's stand-in backends: fragment
 * negotiation, free space and the blocking write that paces the program.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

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

/* Both stand-in backends: the silent sink, and SDL2 through its dummy
   driver (which also consumes in real time). */
TEST(OssDev, FullBufferBlocksTheWriterForThePlayingTime)
{
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    for (const char *path : {OSSDEV_PATH_SILENT, OSSDEV_PATH_SDL}) {
        /* 9 fragments of 1024 bytes: 512 frames each, 104 ms in all. */
        const int fd = open_mono_16bit(path, 9, 10);
#ifdef VIZO_HAVE_SDL2
        EXPECT_STREQ(ossdev_backend_name(fd), path == OSSDEV_PATH_SDL ? "sdl" : "silent");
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
