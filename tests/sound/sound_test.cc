/*
 * Tests of the SID front end, the sound core and the recording devices,
 * driven at exact clocks without a machine around them. Recordings are
 * measured with sox.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "log.h"
#include "maincpu.h"
#include "resources.h"
#include "sid/sid.h"
#include "sound.h"
#include "soundtest.h"

using namespace soundtest;

namespace {

const unsigned SAW_FREQ = 0x1cd6;
// The oscillator adds the frequency value to a 24-bit accumulator on each cycle, so the pitch is
// value * clock / 2^24.
const double SAW_HZ = SAW_FREQ * 985248.0 / 16777216.0; /* 433.5 Hz */

// This has to be a macro: GTEST_SKIP returns from the function it stands in, and from a helper it
// would leave just the helper while the test went on.
#define REQUIRE_SOX()                                        \
    do {                                                     \
        if (!have_sox()) {                                   \
            GTEST_SKIP() << "sox is not installed";          \
        }                                                    \
    } while (0)

// Asks soxi for one number: -r for the rate, -c for the channels, -s for the samples per channel.
// Error output is dropped and atol turns empty text into 0, so an unreadable file shows up as a
// failed comparison.
long soxi(const std::string &file, const char *opt)
{
    return std::atol(shell("soxi " + std::string(opt) + " '" + file + "' 2>/dev/null").c_str());
}

// Big-endian, for the AIFF and IFF headers. The casts come before the shifts because a byte of
// 0x80 or more shifted by 24 would overflow an int. The caller makes sure that at + 3 lies inside
// the file.
DWORD be32(const std::vector<unsigned char> &b, size_t at)
{
    return (DWORD)b[at] << 24 | (DWORD)b[at + 1] << 16 | (DWORD)b[at + 2] << 8 | b[at + 3];
}

// The little-endian counterpart, for WAV headers, under the same precondition.
DWORD le32(const std::vector<unsigned char> &b, size_t at)
{
    return (DWORD)b[at + 3] << 24 | (DWORD)b[at + 2] << 16 | (DWORD)b[at + 1] << 8 | b[at];
}

} // namespace

TEST(SoundRecording, SawtoothPitchForEveryEngineAndSamplingMethod)
{
    REQUIRE_SOX();
    struct Case { int engine; int sampling; const char *what; };
    const Case cases[] = {
        {1, 0, "Sorvu fast"}, {1, 1, "Sorvu interpolating"}, {1, 2, "Sorvu resampling"},
        {1, 3, "Sorvu fast resampling"}, {0, 0, "RuveDED"},
    };
    const int frames = 150;
    for (const Case &k : cases) {
        const std::string file = temp_path(std::string("saw-") + std::to_string(k.engine)
                                           + std::to_string(k.sampling) + ".wav");
        set_int("SidEngine", k.engine);
        set_int("SidSorvuSampling", k.sampling);
        configure("wav", file);
        play_sawtooth(SAW_FREQ);
        run_frames(frames);
        close_all();

        // The band from 300 to 600 Hz holds the fundamental at 433.5 Hz and cuts the second
        // harmonic at 867 Hz, which would pull sox's rough estimate upwards.
        const double hz = sox_stat(file, "sinc -n 8192 300-600", "Rough   frequency");
        EXPECT_NEAR(hz, SAW_HZ, SAW_HZ * 0.01) << k.what;
        EXPECT_EQ(soxi(file, "-r"), 44100) << k.what;
        EXPECT_EQ(soxi(file, "-c"), 1) << k.what;
        const double seconds = (double)frames * CYCLES_PER_FRAME / CYCLES_PER_SEC;
        // 150 frames are about 2.99 s or 131974 samples. The tolerance allows for one incomplete
        // fragment of 512 at the end and one sample of rounding.
        EXPECT_NEAR(soxi(file, "-s"), seconds * 44100, 512 + 1) << k.what;
    }
}

TEST(SoundRecording, LowPassCutoffControlsEnergyAbove4kHz)
{
    REQUIRE_SOX();
    /* 8580 cutoff: about 1 kHz at fc 160 and 8 kHz at fc 1220. */
    struct Case { unsigned fc; const char *name; };
    const Case cases[] = {{160, "lp1k.wav"}, {1220, "lp8k.wav"}};
    double rms[2];
    set_int("SidModel", 1);
    for (int i = 0; i < 2; i++) {
        const std::string file = temp_path(cases[i].name);
        configure("wav", file);
        // The cutoff is 11 bits wide, the low three in the first register and the other eight in
        // the second: 1220 is split into 4 and 152, 160 into 0 and 20.
        store(0xd415, cases[i].fc & 7);
        store(0xd416, cases[i].fc >> 3);
        // Bit 0 sends voice 1 through the filter, with no resonance. The next store selects
        // low-pass at volume 15.
        store(0xd417, 0x01);
        store(0xd418, 0x1f);
        // Noise at the highest frequency spreads its energy over a wide band, so there is
        // something above 4 kHz for the filter to remove.
        store(0xd400, 0xff);
        store(0xd401, 0xff);
        store(0xd406, 0xf0);
        store(0xd404, 0x81);
        run_frames(50);
        close_all();
        // A sinc with a single frequency is a high-pass, so this measures what is left above 4
        // kHz.
        rms[i] = sox_stat(file, "sinc 4000", "RMS     amplitude");
    }
    // Without this check two silent recordings would leave the comparison below without meaning.
    EXPECT_GT(rms[1], 0.01);
    EXPECT_LT(rms[0], rms[1] * 0.3) << "1 kHz " << rms[0] << ", 8 kHz " << rms[1];
}

// An instruction such as INC writes the old value back and then the new one a cycle later. The
// front end has to turn the single flagged store into both writes.
TEST(SoundDump, ReadModifyWriteIsTwoStoresOneCycleApart)
{
    const std::string file = temp_path("inc.sid");
    set_int("SidEngine", 1);
    configure("dump", file);
    store(0xd418, 0x05);
    advance(1000);
    EXPECT_EQ(read(0xd418), 0x05); /* the bus value of a write-only register */
    // The first store is at clock t and the flagged one at t + 1001. The old value therefore goes
    // out at t + 1000 and the new one a cycle later, which gives the deltas 1000 and 1 expected
    // below.
    advance(1);
    maincpu_rmw_flag = 1;
    store(0xd418, 0x06);
    // The flag is cleared at once, because a later store would otherwise be doubled as well.
    maincpu_rmw_flag = 0;
    run_frames(1);
    close_all();

    std::istringstream lines(std::string((const char *)read_file(file).data(),
                                         read_file(file).size()));
    std::vector<std::string> stores;
    for (std::string line; std::getline(lines, line);) {
        // Lines starting with # are not stores. Each remaining line holds the cycles since the
        // previous store, the register and the value, in decimal.
        if (!line.empty() && line[0] != '#') {
            stores.push_back(line);
        }
    }
    // At least three are needed: the first volume store and the two halves of the
    // read-modify-write. Just the last two are compared, so stores made earlier do not matter.
    ASSERT_GE(stores.size(), 3u);
    EXPECT_EQ(stores[stores.size() - 2], "1000 24 5");
    EXPECT_EQ(stores[stores.size() - 1], "1 24 6");
}

TEST(SoundStereo, SecondChipAtD420ReachesChip1Only)
{
    REQUIRE_SOX();
    set_int("SidStereo", 1);
    set_int("SidStereoAddressStart", 0xd420);
    const std::string file = temp_path("stereo.wav");
    configure("wav", file);
    // 0xd438 is 0xd420 + 0x18, the volume register of the second chip. The stores after it play
    // the sawtooth on voice 1 of that chip.
    store(0xd438, 0x0f);
    store(0xd420, SAW_FREQ & 0xff);
    store(0xd421, SAW_FREQ >> 8);
    store(0xd426, 0xf0);
    store(0xd424, 0x21);
    // 0xd45f lies past the second chip's 32 bytes, so it belongs to chip 0 again: 0x5f & 0x1f is
    // 31.
    store(0xd45f, 0x00); /* mirror of chip 0's register 31 */
    run_frames(50);
    close_all();

    EXPECT_EQ(sid_get_siddata(1)[0x18], 0x0f);
    EXPECT_EQ(sid_get_siddata(1)[0x04], 0x21);
    EXPECT_EQ(sid_get_siddata(0)[0x18], 0x00);
    EXPECT_EQ(sid_get_siddata(0)[0x04], 0x00);
    EXPECT_EQ(soxi(file, "-c"), 2);
    const double left = sox_stat(file, "remix 1", "RMS     amplitude");
    const double right = sox_stat(file, "remix 2", "RMS     amplitude");
    // Chip 0 is heard on the left and was never given a volume or a note, so that channel stays
    // near zero while the right one carries the tune.
    EXPECT_LT(left, 0.001);
    EXPECT_GT(right, 0.05);
    // 0xd400 is where chip 0 sits, and 0xdfe1 is not a multiple of 32; both are refused.
    EXPECT_EQ(resources_set_int("SidStereoAddressStart", 0xd400), -1);
    EXPECT_EQ(resources_set_int("SidStereoAddressStart", 0xdfe1), -1);
}

TEST(SoundFiles, HeadersOfEveryRecorder)
{
    REQUIRE_SOX();
    struct Case { const char *dev; const char *file; int rate; int stereo; };
    // The last row leaves mono and 44100 Hz behind as the current settings.
    const Case cases[] = {
        {"wav", "f.wav", 44100, 1},  {"aiff", "f.aiff", 44100, 0}, {"aiff", "g.aiff", 48000, 1},
        {"aiff", "h.aiff", 8000, 0}, {"voc", "f.voc", 22050, 0},   {"iff", "f.iff", 22050, 0},
        {"iff", "g.iff", 22050, 1},  {"fs", "f.raw", 44100, 0},
    };
    for (const Case &k : cases) {
        const std::string file = temp_path(k.file);
        set_int("SidStereo", k.stereo);
        set_int("SoundSampleRate", k.rate);
        configure(k.dev, file);
        play_sawtooth(SAW_FREQ);
        // On a single chip this is a mirror of the volume register, since 0x38 & 0x1f is 0x18.
        store(0xd438, 0x0f);
        run_frames(25);
        close_all();
        const std::vector<unsigned char> b = read_file(file);
        const DWORD size = (DWORD)b.size();
        // The header fields below are read at fixed offsets, so a file that is too short must stop
        // the test here.
        ASSERT_GT(size, 100u) << k.file;
        const std::string what = std::string(k.dev) + " " + k.file;
        const int ch = k.stereo ? 2 : 1;

        if (!strcmp(k.dev, "wav")) {
            // The RIFF size leaves out its own tag and length, 8 bytes, and the data size leaves
            // out the whole 44-byte header. Both are known just at the close, so this shows that
            // the recorder went back to fill them in.
            EXPECT_EQ(le32(b, 4), size - 8) << what;
            EXPECT_EQ(le32(b, 40), size - 44) << what;
        } else if (!strcmp(k.dev, "aiff")) {
            // AIFF stores the rate as an 80-bit float, of which these are the first four bytes.
            // Exponent 0x400e stands for 2^15, and 0xac44 / 0x8000 * 32768 is 44100; 0x400b stands
            // for 2^12, and 0xfa00 / 0x8000 * 4096 is 8000.
            const unsigned char expect[3][4] = {{0x40, 0x0e, 0xac, 0x44}, {0x40, 0x0e, 0xbb, 0x80},
                                                {0x40, 0x0b, 0xfa, 0x00}};
            const int r = k.rate == 44100 ? 0 : k.rate == 48000 ? 1 : 2;
            EXPECT_EQ(0, memcmp(&b[28], expect[r], 4)) << what;
            EXPECT_EQ(be32(b, 4), size - 8) << what;
            EXPECT_EQ(be32(b, 42), size - 46) << what;
            // Samples start at byte 54, after the sound chunk's 8 bytes of offset and block size.
            // Two bytes per sample and the channel count turn the rest into frames.
            EXPECT_EQ(be32(b, 22), (size - 54) / 2 / ch) << what;
        } else if (!strcmp(k.dev, "voc")) {
            // The block length has 24 bits, low byte first. In front of the counted bytes are the
            // 26-byte file header, the block type and the length itself, and one terminator
            // follows them: 26 + 1 + 3 + 1 = 31.
            const DWORD len = b[27] | b[28] << 8 | b[29] << 16;
            EXPECT_EQ(len, size - 31) << what;
            EXPECT_EQ(b[size - 1], 0) << what << ": terminator block";
        } else if (!strcmp(k.dev, "iff")) {
            EXPECT_EQ(be32(b, 4), size - 8) << what;
            // IFF pads chunks to an even length, so an odd number of samples must not give an odd
            // file.
            EXPECT_EQ(size % 2, 0u) << what;
        }
        if (!strcmp(k.dev, "fs")) {
            // A raw file has no header, so sox has to be told the format, and the soxi checks of
            // the other branch cannot be used.
            const std::string raw = "-t raw -r 44100 -e signed -b 16 -c 1 ";
            const std::string out = shell("sox " + raw + "'" + file + "' -n stat 2>&1");
            EXPECT_NE(out.find("Samples read"), std::string::npos) << out;
            EXPECT_EQ(size % 2, 0u);
        } else {
            EXPECT_EQ(soxi(file, "-r"), k.rate) << what;
            EXPECT_EQ(soxi(file, "-c"), ch) << what;
            // Just the first channel is measured, the one chip 0 plays on in a stereo file.
            const double hz = sox_stat(file, "remix 1 sinc -n 8192 300-600", "Rough   frequency");
            EXPECT_NEAR(hz, SAW_HZ, SAW_HZ * 0.02) << what;
        }
    }
}

/* Unpaced, nothing is lost that a file keeps: a recorder beside a device that
   discards, and a file device playing alone. */
TEST(SoundWarp, RecorderAndFilePlaybackKeepEverySample)
{
    const std::string alone = temp_path("warp-alone.wav");
    const std::string rec = temp_path("warp-rec.wav");

    sound_set_warp_mode(1);
    configure("wav", alone);
    play_sawtooth(SAW_FREQ);
    run_frames(50);
    close_all();

    // Here the playback device discards its samples, and the recorder beside it is the one that
    // must not lose any.
    configure("dummy", "", "wav", rec);
    play_sawtooth(SAW_FREQ);
    run_frames(50);
    close_all();
    sound_set_warp_mode(0);

    const double seconds = 50.0 * CYCLES_PER_FRAME / CYCLES_PER_SEC;
    // Less the 44-byte header, at two bytes per mono sample, 50 frames should leave about 43990
    // samples. One unfinished fragment may be missing.
    EXPECT_NEAR((read_file(alone).size() - 44) / 2.0, seconds * 44100, 512 + 1);
    EXPECT_NEAR((read_file(rec).size() - 44) / 2.0, seconds * 44100, 512 + 1);
}

/* The default live device (the silent sink of headless runs) is full at
   once when nothing waits for it; unpaced, the recorder still gets every
   sample and sound stays on. */
TEST(SoundWarp, DefaultLiveDeviceNeverLimitsTheRecorder)
{
    struct Case { int warp; int speed; const char *what; };
    // Two separate ways to run unpaced: warp at normal speed, and a relative speed of 0, which
    // means no limit.
    const Case cases[] = {{1, 100, "warp"}, {0, 0, "no speed limit"}};
    for (const Case &k : cases) {
        const std::string rec = temp_path(std::string("unpaced-") + (k.warp ? "warp" : "nolimit") + ".wav");
        sound_set_relative_speed(k.speed);
        sound_set_warp_mode(k.warp);
        // An empty device name selects the default live device.
        configure("", "", "wav", rec);
        play_sawtooth(SAW_FREQ);
        run_frames(100);
        int on = 0;
        resources_get_int("Sound", &on);
        EXPECT_EQ(on, 1) << k.what;
        close_all();
        sound_set_warp_mode(0);
        sound_set_relative_speed(100);
        // Switched on again so that a run which turned sound off fails here alone and does not
        // silence the next row.
        set_int("Sound", 1);
        const double samples = (read_file(rec).size() - 44) / 2.0;
        // The margin is 2 samples, not a fragment: the recorder must also get the incomplete
        // fragment left at the close. 100 frames are about 87981 samples.
        EXPECT_NEAR(samples, 100.0 * CYCLES_PER_FRAME / CYCLES_PER_SEC * 44100, 2) << k.what;
    }
}

/* In warp without a recorder the engines produce no samples, yet OSC3 and
   ENV3 read what they read at full speed, cycle for cycle. */
TEST(SoundWarp, UnheardEnginesReadBackAsAtFullSpeed)
{
    struct Case { int engine; int sampling; const char *what; };
    const Case cases[] = {{1, 0, "Sorvu fast"}, {1, 2, "Sorvu resampling"}, {0, 0, "RuveDED"}};
    for (const Case &k : cases) {
        set_int("SidEngine", k.engine);
        set_int("SidSorvuSampling", k.sampling);
        std::vector<int> reads[2];
        for (int warp = 0; warp < 2; warp++) {
            sound_set_warp_mode(warp);
            configure("dummy", "");
            // Both passes start at the same clock, so their stores and reads fall on identical
            // cycles and the lists can be compared entry by entry.
            maincpu_clk = 100000;
            store(0xd418, 0x0f);
            store(0xd40e, 0x31);
            store(0xd40f, 0x07);
            // Attack 4, decay 8, sustain 10 and release 4, so that ENV3 goes through its phases
            // while noise moves OSC3.
            store(0xd413, 0x48);
            store(0xd414, 0xa4);
            store(0xd412, 0x81);
            for (int f = 0; f < 30; f++) {
                if (f == 15) {
                    // Halfway through, the gate goes off and the second half covers the release.
                    store(0xd412, 0x80);
                }
                for (int i = 0; i < 7; i++) {
                    // The steps run from 2808 to 2814 cycles, so the reads do not fall at one
                    // fixed distance from each other.
                    advance(CYCLES_PER_FRAME / 7 + (CLOCK)i);
                    // Each step adds two entries, first OSC3 and then ENV3, which makes 14 per
                    // frame and 420 in a pass.
                    reads[warp].push_back(read(0xd41b));
                    reads[warp].push_back(read(0xd41c));
                }
                run_frames(1);
            }
            close_all();
        }
        sound_set_warp_mode(0);
        EXPECT_EQ(reads[0], reads[1]) << k.what;
        EXPECT_NE(reads[0][3], reads[0][200]) << k.what << ": the chip moved";
    }
    set_int("SidSorvuSampling", 0);
}

namespace {

/* A live device whose free space the test decides. */
int fake_space;
// Accepts the requested parameters as they are, so the rate, fragment and channel count remain
// those of the settings.
int fake_init(const char *, int *, int *, int *, int *) { return 0; }
// Takes the samples without lowering fake_space, so the device reports the same room however much
// has been written.
int fake_write(SWORD *, size_t) { return 0; }
int fake_bufferspace(void) { return fake_space; }
sound_device_t fake_live = {"testlive", fake_init, fake_write, nullptr, nullptr,
                            fake_bufferspace, nullptr, nullptr, nullptr, 0};

// Registers the device once per process, since several tests need it and the device table has a
// fixed size. A failed assertion returns from this helper alone, with the flag still false.
void register_fake_live(void)
{
    static bool registered = false;
    if (!registered) {
        ASSERT_EQ(sound_register_device(&fake_live), 0);
        registered = true;
    }
}

} // namespace

TEST(SoundSpeedAdjustment, DelayIsFreeSpaceLessPendingInExactMode)
{
    register_fake_live();
    /* PAL, 44100 Hz, medium fragments, 100 ms: 9 fragments of 512 frames. */
    fake_space = 4 * 512;
    struct Case { int engine; int mode; bool delay; };
    // Engine 1 gets a delay in both modes tried, engine 0 just in mode 2.
    const Case cases[] = {{0, 2, true}, {0, 0, false}, {0, 1, false}, {1, 0, true}, {1, 2, true}};
    for (const Case &k : cases) {
        set_int("SidEngine", k.engine);
        set_int("SoundSpeedAdjustment", k.mode);
        configure("testlive", "");
        std::vector<double> delays;
        run_frames(2, &delays); /* the first flush opens the device */
        close_all();
        ASSERT_EQ(delays.size(), 2u);
        // Without exact timing the delay is exactly zero, so no tolerance is needed.
        if (!k.delay) {
            EXPECT_EQ(delays[1], 0.0) << "engine " << k.engine << " mode " << k.mode;
            continue;
        }
        /* One frame gives about 880 frames; one fragment of 512 is written. */
        const double pending = 19656.0 / (985248.0 / 44100) - 512;
        // In numbers: 19656 cycles at 22.34 per sample make 879.8 frames, of which 367.8 are
        // pending after one fragment. (2048 - 367.8) / 44100 is about 38.1 ms. The tolerance of
        // 1.5 samples covers the rounding to whole samples.
        EXPECT_NEAR(delays[1], (fake_space - pending) / 44100, 1.5 / 44100)
            << "engine " << k.engine << " mode " << k.mode;
    }
}

/* Paced, the live device takes whole fragments as far as it has room (on
   the host: as fast as it plays); the recorder beside it gets every sample
   made up to the close, however much the device took. */
TEST(SoundRecording, PacedRecorderHoldsEverySampleWhateverTheLiveDeviceTakes)
{
    register_fake_live();
    set_int("SidEngine", 0);
    set_int("SoundSpeedAdjustment", SOUND_ADJUST_FLEXIBLE);
    std::vector<size_t> sizes;
    // A video frame makes about 880 samples. Room for one fragment, 512, lets the device fall
    // behind, while room for four, 2048, lets it keep up.
    for (int fragments : {1, 4}) {
        const std::string rec = temp_path("paced-" + std::to_string(fragments) + ".wav");
        fake_space = fragments * 512;
        configure("testlive", "", "wav", rec);
        play_sawtooth(SAW_FREQ);
        run_frames(50);
        close_all();
        sizes.push_back(read_file(rec).size());
        const double samples = (sizes.back() - 44) / 2.0;
        EXPECT_NEAR(samples, 50.0 * CYCLES_PER_FRAME / CYCLES_PER_SEC * 44100, 2) << fragments;
    }
    // The two recordings must match to the byte, which is stricter than the margin of 2 samples
    // above.
    EXPECT_EQ(sizes[0], sizes[1]);
}

TEST(SoundRegistry, ThirtyThirdDeviceIsRefused)
{
    // Static, so that the entries outlive the test. Nothing here takes them out again, and the
    // table stays full for the rest of the process: a test that registers a device has to run
    // before this one.
    static sound_device_t extra[SOUND_MAX_DEVICES];
    int n = sound_device_num();
    // Pins two positions in the built-in list, whose order is that of registration.
    EXPECT_EQ(std::string(sound_device_name(0)), "uss");
    EXPECT_EQ(std::string(sound_device_name(8)), "soundmovie");
    // Counts n up from the devices already present, so the loop fills exactly the free places. The
    // repeated name shows that duplicates are accepted.
    for (int i = 0; n < SOUND_MAX_DEVICES; i++, n++) {
        extra[i].name = "extra";
        ASSERT_EQ(sound_register_device(&extra[i]), 0);
    }
    EXPECT_EQ(sound_device_num(), SOUND_MAX_DEVICES);
    static sound_device_t one_more = {"one-more", nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr, 0};
    EXPECT_EQ(sound_register_device(&one_more), -1);
    EXPECT_EQ(sound_device_num(), SOUND_MAX_DEVICES);
}

TEST(SoundCore, VolumeScalesSamples)
{
    REQUIRE_SOX();
    struct Case { int volume; double ratio; };
    // Full volume has to come first, because the other rows are measured against its level.
    const Case cases[] = {{100, 1.0}, {60, 0.6}, {50, 0.5}, {0, 0.0}};
    double reference = 0;
    set_int("SidEngine", 0);
    for (const Case &k : cases) {
        const std::string file = temp_path("vol" + std::to_string(k.volume) + ".wav");
        set_int("SoundVolume", k.volume);
        configure("wav", file);
        play_sawtooth(SAW_FREQ);
        run_frames(25);
        close_all();
        const double rms = sox_stat(file, "", "RMS     amplitude");
        if (k.volume == 100) {
            reference = rms;
            // A silent reference would make the ratios below meaningless.
            ASSERT_GT(reference, 0.05);
        }
        EXPECT_NEAR(rms / reference, k.ratio, 0.01) << "volume " << k.volume;
    }
    set_int("SoundVolume", 100);
    // A fragment size outside the known range is refused, not replaced by a default.
    EXPECT_EQ(resources_set_int("SoundFragmentSize", 3), -1);
    EXPECT_EQ(resources_set_int("SoundFragmentSize", -1), -1);
}

TEST(SidFrontEnd, SilentHandlersWhileSoundIsOff)
{
    set_int("Sound", 0);
    maincpu_clk = 5000;
    // With no engine running, OSC3 and ENV3 return the low byte of the clock plus one, so programs
    // that wait for a change still see one: 5001 is 0x1389 and reads 0x89.
    EXPECT_EQ(read(0xd41b), (5000 + 1) & 0xff);
    maincpu_clk = 5077;
    EXPECT_EQ(read(0xd41c), (5077 + 1) & 0xff);
    EXPECT_EQ(read(0xd419), 0xff);
    EXPECT_EQ(read(0xd41a), 0xff);
    EXPECT_EQ(read(0xd400), 0x00);
    // Stores still reach the register copy while sound is off, so the values are there when an
    // engine is opened later.
    store(0xd405, 0x12);
    EXPECT_EQ(sid_get_siddata(0)[5], 0x12);
    set_int("Sound", 1);
}

TEST(SidFrontEnd, EngineModelOptionAndSettingRanges)
{
    struct Case { int value; int result; int engine; int model; };
    // The number is engine * 256 + model, so 258 is engine 1 with model 2. The two refused values
    // come last and must leave the settings of the 258 row untouched.
    const Case cases[] = {{0, 0, 0, 0}, {1, 0, 0, 1}, {256, 0, 1, 0}, {258, 0, 1, 2},
                          {259, -1, 1, 2}, {2, -1, 1, 2}};
    for (const Case &k : cases) {
        const std::string text = std::to_string(k.value);
        EXPECT_EQ(sid_common_set_engine_model(text.c_str(), nullptr), k.result) << k.value;
        int engine, model;
        resources_get_int("SidEngine", &engine);
        resources_get_int("SidModel", &model);
        EXPECT_EQ(engine, k.engine) << k.value;
        EXPECT_EQ(model, k.model) << k.value;
    }
    EXPECT_EQ(resources_set_int("SidEngine", 2), -1);
    int v;
    // A bad engine number is refused, but a passband, gain or model out of range is replaced by
    // its default: 120 and 80 both become 90, and model 99 becomes 0.
    set_int("SidSorvuPassband", 120);
    resources_get_int("SidSorvuPassband", &v);
    EXPECT_EQ(v, 90);
    set_int("SidSorvuGain", 80);
    resources_get_int("SidSorvuGain", &v);
    EXPECT_EQ(v, 90);
    set_int("SidModel", 99);
    resources_get_int("SidModel", &v);
    EXPECT_EQ(v, 0);
}

namespace {

/* The sound core's log while the devices open at the next flush. */
std::string open_logged()
{
    // The caller configures the devices first; running one frame then causes the flush that opens
    // them and writes the log. The log is moved back to stdout before the temporary file is
    // closed.
    FILE *f = tmpfile();
    log_init_with_fd(f);
    run_frames(1);
    log_init_with_fd(stdout);
    std::string text;
    rewind(f);
    char buf[512];
    while (fgets(buf, sizeof buf, f)) {
        text += buf;
    }
    fclose(f);
    return text;
}

} // namespace

TEST(SoundOpen, RateBufferAndFragmentArithmetic)
{
    struct Case { int rate; int buffer_ms; int frag; const char *line; };
    // Buffers are rounded up to whole fragments: 100 ms at 44100 Hz is 4410 frames, so 9 fragments
    // of 512, or 4608 frames and 104 ms. The rates 7999 and 96001 become 44100, and buffers of 0
    // and 1001 ms become 100. At 8000 Hz a 10 ms request fits in one fragment of 128, but at least
    // three are used, which gives 48 ms.
    const Case cases[] = {
        {44100, 100, 1, "speed 44100Hz, fragment size 11ms, buffer size 104ms"},
        {7999, 100, 1, "speed 44100Hz, fragment size 11ms, buffer size 104ms"},
        {96001, 0, 1, "speed 44100Hz, fragment size 11ms, buffer size 104ms"},
        {48000, 1001, 0, "speed 48000Hz, fragment size 5ms, buffer size 101ms"},
        {22050, 300, 2, "speed 22050Hz, fragment size 23ms, buffer size 301ms"},
        {8000, 10, 1, "speed 8000Hz, fragment size 16ms, buffer size 48ms"},
    };
    for (const Case &k : cases) {
        set_int("SoundSampleRate", k.rate);
        set_int("SoundBufferSize", k.buffer_ms);
        set_int("SoundFragmentSize", k.frag);
        configure("dummy", "");
        const std::string text = open_logged();
        EXPECT_NE(text.find(k.line), std::string::npos) << "rate " << k.rate << ":\n" << text;
        close_all();
    }
}

TEST(SoundOpen, MonoDevicesAndRecordingRefusals)
{
    set_int("SidStereo", 1);
    /* A mono-only playback device turns the stereo set-up into mono. */
    configure("fs", temp_path("mono.raw"));
    std::string text = open_logged();
    EXPECT_NE(text.find("Warning - sound device lacks stereo capability"), std::string::npos) << text;
    // With the set-up reduced to mono, just the first chip has an engine.
    EXPECT_NE(sound_get_psid(0), nullptr);
    EXPECT_EQ(sound_get_psid(1), nullptr);
    close_all();

    /* A recorder that cannot take the playback's parameters is dropped. */
    struct Case { const char *play; const char *rec; };
    // Three reasons for a refusal: a mono recorder beside stereo playback, the device that is
    // already playing, and a name that is not registered.
    const Case cases[] = {{"wav", "fs"}, {"wav", "wav"}, {"wav", "nosuchdevice"}};
    for (const Case &k : cases) {
        configure(k.play, temp_path("play.wav"), k.rec, temp_path("rec.out"));
        text = open_logged();
        EXPECT_EQ(text.find("Opened recording device"), std::string::npos) << k.rec << ":\n" << text;
        EXPECT_NE(sound_get_psid(1), nullptr) << "playback keeps stereo";
        // Playback has to survive another frame after the recorder was dropped.
        run_frames(1);
        close_all();
    }
    const char *recname = nullptr;
    resources_get_string("SoundRecordDeviceName", &recname);
    // Dropping the recorder also clears its setting, so the next opening does not try it again.
    EXPECT_STREQ(recname, "");
    set_int("SidStereo", 0);
}
