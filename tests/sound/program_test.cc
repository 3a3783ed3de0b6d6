/*
 * The whole program, headless: a recording made through the default live
 * device while warp is on (given on the command line, or switched on by
 * autostart) holds the tune from the start to the end of the run.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "soundtest.h"
#include "testfiles.h"

using namespace soundtest;

TEST(SoundProgram, WarpRecordingThroughTheDefaultDeviceKeepsEverySample)
{
    NEED_ROMS(TEST_MACHINE_ROMS);
    const std::string roms = test_roms_dir();
    const std::string prg = std::string(VIZO_PRG_DIR) + "/sound/sawtooth.prg";
    if (!have_sox() || std::system("command -v cc1541 >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "sox or cc1541 is not installed";
    }
    if (!std::filesystem::exists(prg)) {
        GTEST_SKIP() << prg << " was not built (cc65 missing?)";
    }
    const std::string dir = temp_path("program");
    std::filesystem::create_directories(dir);
    const std::string d64 = dir + "/saw.d64";
    std::filesystem::remove(d64);
    ASSERT_EQ(std::system(("cc1541 -n test -i vz -f saw -w '" + prg + "' '" + d64 + "' >/dev/null 2>&1")
                              .c_str()),
              0);

    /* Warp on from the start: 100 drawn frames are up to 1100 emulated ones
       (about 22 s). Autostart's own warp ends after the load; then the run
       goes on at full speed. */
    struct Case { const char *what; const char *args; int frames; double min_s, max_s; };
    const Case cases[] = {{"-warp", "-warp", 100, 15.0, 22.0},
                          {"autostart's warp", "", 120, 4.0, 12.0}};
    for (const Case &k : cases) {
        const std::string wav = dir + "/take.wav";
        std::filesystem::remove(wav);
        const std::string cmd = "cd '" + dir + "' && env -u DISPLAY -u WAYLAND_DISPLAY ASAN_OPTIONS=" VIZO_LEAK_ASAN " LSAN_OPTIONS=" VIZO_LEAK_LSAN " VIZO_HW=headless"
                                + " VIZO_HW_FRAMES=" + std::to_string(k.frames) + " timeout 120 '"
                                + VIZO_BUILD_DIR + "/vizo' -directory '" + roms + "' " + k.args
                                + " -soundrecdev wav -soundrecarg take.wav -autostart saw.d64 2>&1";
        const std::string out = shell(cmd);
        EXPECT_EQ(out.find("Sound buffer overflow"), std::string::npos) << k.what << ":\n" << out;
        EXPECT_NE(out.find("AUTOSTART: Starting program."), std::string::npos) << k.what;
        const double seconds = std::atof(shell("soxi -D '" + wav + "' 2>/dev/null").c_str());
        EXPECT_GT(seconds, k.min_s) << k.what;
        EXPECT_LT(seconds, k.max_s) << k.what;
        const double hz = sox_stat(wav, "sinc -n 8192 300-600", "Rough   frequency");
        const double expect = 0x1cd6 * 985248.0 / 16777216.0;
        EXPECT_NEAR(hz, expect, expect * 0.01) << k.what;
    }
}
