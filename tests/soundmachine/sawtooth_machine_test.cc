/*
 * End to end: a 6502 program on the emulated C64 sets a sawtooth through
 * the SID registers; the recording made by the "wav" device is measured
 * with sox for both engines and every sampling method.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "c64_harness.h"
#include "c64/c64mem.h"
#include "kbdbuf.h"
#include "log.h"
#include "maincpu.h"
#include "mem.h"
#include "resources.h"
#include "sound.h"

namespace {

// Both tests load the program and type RUN at this clock, and their later times are counted from
// it.
const CLOCK READY_CLK = 2955744 + 100000;
const double PAL_HZ = 985248.0;

std::string shell(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (p) {
        char buf[512];
        while (fgets(buf, sizeof buf, p)) {
            out += buf;
        }
        pclose(p);
    }
    return out;
}

double sox_rough_frequency(const std::string &file)
{
    // The 300-600 Hz band-pass leaves the fundamental near 433.5 Hz and removes the sawtooth's
    // harmonics from 867 Hz up, which would otherwise raise sox's estimate.
    std::string out = shell("sox '" + file + "' -n sinc -n 8192 300-600 stat 2>&1");
    size_t at = out.find("Rough   frequency:");
    // The label is 18 characters long, so the number is parsed from just behind it. The -1 for a
    // missing label fails the caller's frequency check.
    return at == std::string::npos ? -1 : std::atof(out.c_str() + at + 18);
}

bool load_prg(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::vector<unsigned char> b((std::istreambuf_iterator<char>(f)), {});
    // Two bytes hold the load address, so anything shorter than three has no program in it.
    if (b.size() < 3) {
        return false;
    }
    // The load address is stored low byte first: 0x01 0x08 gives 0x0801.
    const WORD start = (WORD)(b[0] | b[1] << 8);
    for (size_t i = 2; i < b.size(); i++) {
        // The cast wraps the address at 64K, so an overlong file cannot index past 0xffff.
        mem_ram[(WORD)(start + i - 2)] = b[i];
    }
    // The end passed is one past the last byte loaded: a 10-byte file at 0x0801 fills 0x0801 to
    // 0x0808 and gives 0x0809.
    mem_set_basic_text(start, (WORD)(start + b.size() - 2));
    return true;
}

} // namespace

TEST(SoundMachine, SawtoothProgramRecordedForEveryEngineAndMethod)
{
    std::string why;
    if (!harness_machine(&why)) {
        GTEST_SKIP() << why;
    }
    if (std::system("sox --version >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "sox is not installed";
    }
    const std::string prg = std::string(VIZO_PRG_DIR) + "/sound/sawtooth.prg";
    if (!std::filesystem::exists(prg)) {
        GTEST_SKIP() << prg << " was not built (cc65 missing?)";
    }
    const std::string dir = std::string(VIZO_BUILD_DIR) + "/tmp-sound";
    std::filesystem::create_directories(dir);

    struct Case { int engine; int sampling; const char *what; };
    const Case cases[] = {{1, 0, "Sorvu fast"}, {1, 1, "Sorvu interpolating"},
                          {1, 2, "Sorvu resampling"}, {1, 3, "Sorvu fast resampling"},
                          {0, 0, "RuveDED"}};
    const double seconds = 2.0;
    const CLOCK run_clk = READY_CLK;
    // Two seconds are 1970496 cycles, counted from the step that types RUN and not from power-up.
    const CLOCK stop_clk = run_clk + (CLOCK)(seconds * PAL_HZ);
    for (const Case &k : cases) {
        const std::string wav = dir + "/machine-" + std::to_string(k.engine)
                                + std::to_string(k.sampling) + ".wav";
        // A recording left by an earlier run must not be measured if this one writes none.
        std::remove(wav.c_str());
        resources_set_int("Sound", 1);
        resources_set_int("SidEngine", k.engine);
        resources_set_int("SidSorvuSampling", k.sampling);
        resources_set_string("SoundDeviceName", "dummy");
        // The record device stays unset during startup so that the boot is not recorded. The file
        // name is set now, and the step below only has to name the device.
        resources_set_string("SoundRecordDeviceName", "");
        resources_set_string("SoundRecordDeviceArg", wav.c_str());
        std::vector<harness_step> steps;
        steps.push_back({run_clk, [&] {
                             // A failed assertion leaves only the lambda: RUN is not typed and
                             // recording is not switched on, but the machine still runs to
                             // stop_clk and the checks below report it.
                             ASSERT_TRUE(load_prg(prg));
                             kbdbuf_feed("RUN\r");
                             resources_set_string("SoundRecordDeviceName", "wav");
                         }});
        harness_powerup_and_run(-1, stop_clk, steps);
        // The recorder has to be closed before sox reads the file.
        sound_close();
        resources_set_string("SoundRecordDeviceName", "");

        const double hz = sox_rough_frequency(wav);
        // The SID adds the frequency register to a 24-bit accumulator on each cycle, so the pitch
        // is 7382 * 985248 / 2^24, about 433.5 Hz. The 1 % tolerance is about 4.3 Hz.
        const double expect = 0x1cd6 * PAL_HZ / 16777216.0;
        EXPECT_NEAR(hz, expect, expect * 0.01) << k.what;
        EXPECT_EQ(std::atol(shell("soxi -r '" + wav + "'").c_str()), 44100) << k.what;
        EXPECT_EQ(std::atol(shell("soxi -c '" + wav + "'").c_str()), 1) << k.what;
        /* The recorder opens at the first frame after the step. */
        const long samples = std::atol(shell("soxi -s '" + wav + "'").c_str());
        // Two seconds are 88200 samples, and the tolerance adds up to 1395, about 32 ms.
        EXPECT_NEAR(samples, seconds * 44100, 512 + 882 + 1) << k.what;
    }
}

/* At 100 % speed the live device (the silent sink in headless runs) paces
   the machine, and a steady tune plays without the buffer running dry. */
TEST(SoundMachine, SteadyTuneAtFullSpeedDoesNotDrainTheBuffer)
{
    std::string why;
    if (!harness_machine(&why)) {
        GTEST_SKIP() << why;
    }
    const std::string prg = std::string(VIZO_PRG_DIR) + "/sound/sawtooth.prg";
    if (!std::filesystem::exists(prg)) {
        GTEST_SKIP() << prg << " was not built (cc65 missing?)";
    }
    setenv("VIZO_HW", "headless", 1);
    resources_set_int("Sound", 1);
    resources_set_int("SidEngine", 1);
    resources_set_int("SidSorvuSampling", 0);
    resources_set_string("SoundDeviceName", "uss");
    resources_set_string("SoundDeviceArg", "");
    resources_set_string("SoundRecordDeviceName", "");

    const std::string log_file = std::string(VIZO_BUILD_DIR) + "/tmp-sound/steady.log";
    std::filesystem::create_directories(std::string(VIZO_BUILD_DIR) + "/tmp-sound");
    // "w+" empties an old log and lets the same handle read the text back after the run.
    FILE *log = std::fopen(log_file.c_str(), "w+");
    ASSERT_NE(log, nullptr);
    /* The first frames after warp refill the buffer that ran dry during warp;
       the steady part is measured after them. */
    const CLOCK live_clk = READY_CLK + 20000;
    // 25 frames are 491400 cycles, about half a second for the buffer to fill again.
    const CLOCK steady_clk = live_clk + 25 * 312 * 63;
    const double seconds = 2.0;
    std::chrono::steady_clock::time_point t0;
    std::vector<harness_step> steps;
    steps.push_back({READY_CLK, [&] {
                         ASSERT_TRUE(load_prg(prg));
                         kbdbuf_feed("RUN\r");
                     }});
    steps.push_back({live_clk, [&] { resources_set_int("WarpMode", 0); }});
    steps.push_back({steady_clk, [&] {
                         // The log is redirected only now, so messages about the buffer running
                         // dry during warp or just after it do not count.
                         log_init_with_fd(log);
                         t0 = std::chrono::steady_clock::now();
                     }});
    harness_powerup_and_run(-1, steady_clk + (CLOCK)(seconds * PAL_HZ), steps);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The logger must let go of the file before it is closed below.
    log_init_with_fd(stdout);
    sound_close();
    // Warp goes back on so that tests run after this one are not held to real time.
    resources_set_int("WarpMode", 1);

    // A stream opened for update has to be repositioned between writing and reading.
    std::rewind(log);
    std::string text;
    char buf[512];
    while (std::fgets(buf, sizeof buf, log)) {
        text += buf;
    }
    std::fclose(log);
    EXPECT_EQ(text.find("Buffer drained"), std::string::npos) << text;
    /* Held to real time: never faster; slower only when the host is busy. */
    EXPECT_GT(wall, seconds - 0.2);
    // With two emulated seconds, the accepted wall time is between 1.8 and 3.0 seconds.
    EXPECT_LT(wall, seconds + 1.0);
}
