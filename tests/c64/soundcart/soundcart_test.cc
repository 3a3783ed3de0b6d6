/*
 * The sound cartridges on the whole machine: their settings and I/O
 * dispatch, and 6502 programs whose output is recorded by the "wav"
 * device and measured (sox for pitch and spectrum, the samples read here
 * for DAC levels).
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "c64_harness.h"
#include "c64/c64io.h"
#include "c64/c64mem.h"
#include "c64/cart/soundcarts.h"
#include "kbdbuf.h"
#include "mem.h"
#include "monitor/monitor.h"
#include "resources.h"
#include "sid/soundcart.h"
#include "sound.h"

namespace {

// The cycle at which record() switches the recorder on. RUN_CLK and samples_at() both count from
// it, so moving it shifts the program start and the measured stretches together.
const CLOCK READY_CLK = 2955744 + 100000;
const CLOCK FRAME_CYCLES = 19656;
const double PAL_HZ = 985248.0;

// Returns what the command prints on standard output. Error output has to be redirected by the
// command itself, the exit status is dropped, and a pipe that can't be opened gives an empty
// string.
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

/* A field of sox's "stat" after the given effects. */
double sox_stat(const std::string &wav, const std::string &effects, const char *field)
{
    // sox prints its statistics on the error stream, hence the 2>&1; -n discards the processed
    // audio, so only the figures come back.
    const std::string out = shell("sox '" + wav + "' -n " + effects + " stat 2>&1");
    const size_t at = out.find(field);
    if (at == std::string::npos) {
        // A missing field gives -1, below any frequency or RMS level, so a check against an
        // expected pitch or a minimum level fails when sox could not read the recording.
        return -1;
    }
    const size_t colon = out.find(':', at);
    return std::atof(out.c_str() + colon + 1);
}

// The field name must match sox's label down to its three inner spaces. The figure is an estimate
// over the whole spectrum and is close to the pitch only for a nearly pure tone, so callers trim
// or filter first.
double rough_frequency(const std::string &wav, const std::string &effects = "")
{
    return sox_stat(wav, effects, "Rough   frequency");
}

double rms(const std::string &wav, const std::string &effects)
{
    return sox_stat(wav, effects, "RMS     amplitude");
}

/* The 16-bit mono samples of a WAV file. */
std::vector<SWORD> wav_samples(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::vector<unsigned char> b((std::istreambuf_iterator<char>(f)), {});
    std::vector<SWORD> s;
    // The first 12 bytes are the RIFF tag, a size and the WAVE tag. Chunks follow, each with a
    // four-byte name and a little-endian length, and are stepped over until "data" turns up.
    size_t at = 12;
    while (at + 8 <= b.size()) {
        const size_t len = b[at + 4] | b[at + 5] << 8 | b[at + 6] << 16 | (size_t)b[at + 7] << 24;
        if (std::memcmp(&b[at], "data", 4) == 0) {
            // Bounded both by the file and by the chunk length, so a length larger than the file
            // reads nothing past the end, and a last odd byte is dropped.
            for (size_t i = at + 8; i + 1 < b.size() && i + 1 < at + 8 + len; i += 2) {
                s.push_back((SWORD)(b[i] | b[i + 1] << 8));
            }
            break;
        }
        at += 8 + len;
    }
    return s;
}

// Puts a program file into RAM at the address in its first two bytes, low byte first. A missing
// file reads as empty and, like one without any program byte, returns false.
bool load_prg(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::vector<unsigned char> b((std::istreambuf_iterator<char>(f)), {});
    if (b.size() < 3) {
        return false;
    }
    const WORD start = (WORD)(b[0] | b[1] << 8);
    for (size_t i = 2; i < b.size(); i++) {
        mem_ram[(WORD)(start + i - 2)] = b[i];
    }
    // BASIC is given the address after the last byte loaded: a 12-byte file for $0801 fills
    // $0801-$080A and ends at $080B.
    mem_set_basic_text(start, (WORD)(start + b.size() - 2));
    return true;
}

// Writes to the RAM array directly, so neither the memory configuration nor an I/O device under
// the address plays a part. Addresses wrap at 64K.
void poke(WORD addr, const std::vector<BYTE> &bytes)
{
    for (size_t i = 0; i < bytes.size(); i++) {
        mem_ram[(WORD)(addr + i)] = bytes[i];
    }
}

std::string prg_path(const char *name)
{
    return std::string(VIZO_PRG_DIR) + "/c64/soundcart/" + name + ".prg";
}

std::string tmp_dir(void)
{
    const std::string dir = std::string(VIZO_BUILD_DIR) + "/tmp-soundcart";
    std::filesystem::create_directories(dir);
    return dir;
}

/* When the program starts: the recorder opens at a frame boundary first. */
const CLOCK RUN_CLK = READY_CLK + 3 * FRAME_CYCLES;

/* Samples from the start of the recording to clk (the recorder opens at
   the frame after READY_CLK, so this is at most a frame late). */
double samples_at(CLOCK clk)
{
    // Cycles become seconds through the PAL clock, then samples at 44100 per second. RUN_CLK is
    // 58968 cycles after READY_CLK, which gives about 2639 samples.
    return (clk - READY_CLK) * 44100.0 / PAL_HZ;
}

/* Power up, record with the RuveDED engine from READY_CLK, run the program
   at RUN_CLK after setup() has poked its parameters, stop after seconds. */
std::string record(const std::string &name, const char *prg, std::function<void()> setup,
                   double seconds, std::vector<harness_step> extra = {})
{
    const std::string wav = tmp_dir() + "/" + name + ".wav";
    // A recording left by an earlier run must not be measured in place of one that failed to open.
    std::remove(wav.c_str());
    resources_set_int("Sound", 1);
    resources_set_int("SidEngine", 0);
    resources_set_string("SoundDeviceName", "dummy");
    // The recorder stays unnamed until the step at READY_CLK, while its file name is set
    // beforehand, so that naming the device is all that is left to do in the running machine.
    resources_set_string("SoundRecordDeviceName", "");
    resources_set_string("SoundRecordDeviceArg", wav.c_str());
    std::vector<harness_step> steps;
    steps.push_back({READY_CLK, [] { resources_set_string("SoundRecordDeviceName", "wav"); }});
    // The order matters: setup() pokes after the load so that program bytes can't overwrite its
    // parameters, and RUN is typed last. If the load fails, the assertion leaves only this step;
    // the machine runs on without the program.
    steps.push_back({RUN_CLK, [prg, setup] {
                         ASSERT_TRUE(load_prg(prg_path(prg)));
                         setup();
                         kbdbuf_feed("RUN\r");
                     }});
    // Callers pass extra steps later than RUN_CLK, which keeps the whole list in time order.
    steps.insert(steps.end(), extra.begin(), extra.end());
    // The seconds count from RUN_CLK, so the file also holds the three frames or so before the
    // program starts.
    harness_powerup_and_run(-1, RUN_CLK + (CLOCK)(seconds * PAL_HZ), steps);
    // Closing the sound ends the recording before sox or wav_samples() opens it.
    // ChipTypeSwitchWhilePlaying also expects both FM chip pointers to be null after this.
    sound_close();
    resources_set_string("SoundRecordDeviceName", "");
    return wav;
}

// Settings outlive a test, so the tests here call this on entry and again at the end. It leaves
// Sound, SidEngine and SidStereo alone; a test that changes those has to set them itself.
void all_cartridges_off(void)
{
    resources_set_int("DIGIMAX", 0);
    resources_set_int("DIGIMAXbase", 0xde00);
    resources_set_int("SFXSoundSampler", 0);
    resources_set_int("SFXSoundExpander", 0);
    resources_set_int("SFXSoundExpanderChip", 3526);
}

// True means the caller should skip, with the reason in *why. The machine is tried first, then
// sox, then the 6502 programs that record() loads.
bool tools_missing(std::string *why)
{
    if (!harness_machine(why)) {
        return true;
    }
    if (std::system("sox --version >/dev/null 2>&1") != 0) {
        *why = "sox is not installed";
        return true;
    }
    for (const char *p : {"fmwrite", "dacflip", "dacramp"}) {
        if (!std::filesystem::exists(prg_path(p))) {
            *why = prg_path(p) + " was not built (cc65 missing?)";
            return true;
        }
    }
    return false;
}

/* Channel 0 of the FM chip: silent modulator, carrier AR 15, SL 0, RR 15,
   CON 1, F-number $244, then key on. */
std::vector<BYTE> fm_tone(int block, int carrier_mul, std::vector<BYTE> before = {})
{
    // The pairs in before go ahead of the tone, so they take effect before key on. They must not
    // carry the closing zero, which comes once, at the end of the tone.
    std::vector<BYTE> t = before;
    // Register and value pairs, closed by a single 0. For block 4 the last value is $20 | $10 |
    // $02 = $32: key on, block, and the top two bits of the F-number, whose low byte $44 went to
    // $A0 just before.
    const std::vector<BYTE> tone = {
        0x40, 0x3f, 0x23, (BYTE)(0x20 | carrier_mul), 0x63, 0xf0, 0x83, 0x0f,
        0xc0, 0x01, 0xa0, 0x44, 0xb0, (BYTE)(0x20 | block << 2 | 0x02), 0x00,
    };
    t.insert(t.end(), tone.begin(), tone.end());
    return t;
}

} // namespace

TEST(SoundCartSettings, RefusedWithTheCycleExactEngineOpen)
{
    std::string why;
    if (!harness_machine(&why)) {
        GTEST_SKIP() << why;
    }
    all_cartridges_off();
    resources_set_int("Sound", 1);
    resources_set_int("SidEngine", 1);
    resources_set_string("SoundDeviceName", "dummy");
    // The refusal depends on the engine being open, not just selected, so the sound has to be
    // opened before the settings are tried.
    ASSERT_EQ(sound_open(), 0);
    struct refusal { const char *setting; const char *text; };
    const refusal cases[] = {
        {"DIGIMAX", "Digimax"}, {"SFXSoundSampler", "SFX Sound Sampler"},
        {"SFXSoundExpander", "SFX Sound Expander"},
    };
    for (const refusal &k : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(resources_set_int(k.setting, 1), -1) << k.setting;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(std::string("ui_error: ") + k.text
                           + " cannot be used with Sorvu\nPlease switch SID Engine to RuveDED\n"),
                  std::string::npos) << err;
        // Starting from -1 shows a lookup that failed, since the expected value is 0. Switching a
        // cartridge off must still succeed while this engine is open.
        int v = -1;
        resources_get_int(k.setting, &v);
        EXPECT_EQ(v, 0) << k.setting;
        EXPECT_EQ(resources_set_int(k.setting, 0), 0) << k.setting;
    }
    sound_close();

    /* Switched on before the cycle-exact engine opens: said once when it does. */
    resources_set_int("SidEngine", 0);
    // Accepted because the sound is closed and engine 0 is selected; the conflict arises only when
    // engine 1 opens below.
    ASSERT_EQ(resources_set_int("DIGIMAX", 1), 0);
    resources_set_int("SidEngine", 1);
    testing::internal::CaptureStderr();
    ASSERT_EQ(sound_open(), 0);
    sound_close();
    // The second open must add no further message; both opens fall within the same capture.
    ASSERT_EQ(sound_open(), 0);
    sound_close();
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string text = "Digimax cannot be used with Sorvu";
    const size_t first = err.find(text);
    EXPECT_NE(first, std::string::npos) << err;
    // Searches on from one character past the first hit, so a second message anywhere later is
    // found.
    EXPECT_EQ(err.find(text, first + 1), std::string::npos) << err;
    resources_set_int("SidEngine", 0);
    all_cartridges_off();
}

TEST(SoundCartSettings, BaseChipTypeAndReads)
{
    std::string why;
    if (!harness_machine(&why)) {
        GTEST_SKIP() << why;
    }
    all_cartridges_off();
    struct base_case { int base; int rc; };
    // Accepted and refused neighbours: $DE20 passes where $DE10 does not, and $DD00 passes where
    // $DD20 does not.
    const base_case bases[] = {
        {0xde10, -1}, {0xdf00, 0}, {0xdd00, 0}, {0xdfe0, 0}, {0xde20, 0}, {0xe000, -1}, {0xdd20, -1},
    };
    for (const base_case &k : bases) {
        // Each case starts from $DE00, a base that is not in the table, so a refused value that
        // was kept anyway would show.
        resources_set_int("DIGIMAXbase", 0xde00);
        EXPECT_EQ(resources_set_int("DIGIMAXbase", k.base), k.rc) << std::hex << k.base;
        int v = 0;
        resources_get_int("DIGIMAXbase", &v);
        EXPECT_EQ(v, k.rc == 0 ? k.base : 0xde00) << std::hex << k.base;
    }
    resources_set_int("DIGIMAXbase", 0xde00);
    /* The second SID: $D420-$D7E0 or $DE00-$DFE0; a refused address is not kept (nor saved). */
    const base_case stereo[] = {
        {0xd420, 0}, {0xd7e0, 0}, {0xdfe0, 0}, {0xd400, -1}, {0xd800, -1}, {0xe000, -1}, {1234, -1},
    };
    for (const base_case &k : stereo) {
        resources_set_int("SidStereoAddressStart", 0xde00);
        EXPECT_EQ(resources_set_int("SidStereoAddressStart", k.base), k.rc) << std::hex << k.base;
        int v = 0;
        resources_get_int("SidStereoAddressStart", &v);
        EXPECT_EQ(v, k.rc == 0 ? k.base : 0xde00) << std::hex << k.base;
    }
    resources_set_int("SidStereoAddressStart", 0xde00);

    // No such chip: the 3526 set by all_cartridges_off() has to survive.
    resources_set_int("SFXSoundExpanderChip", 1234);
    int chip = 0;
    resources_get_int("SFXSoundExpanderChip", &chip);
    EXPECT_EQ(chip, 3526);

    /* Digimax reads: $FF with sound off, else the byte last written. */
    resources_set_int("SidEngine", 0);
    resources_set_int("DIGIMAX", 1);
    resources_set_int("Sound", 0);
    c64io1_store(0xde01, 0x5a);
    EXPECT_EQ(c64io1_read(0xde01), 0xff);
    resources_set_int("Sound", 1);
    resources_set_string("SoundDeviceName", "dummy");
    c64io1_store(0xde01, 0x5a);
    c64io1_store(0xde02, 0x33);
    EXPECT_EQ(c64io1_read(0xde01), 0x5a);
    EXPECT_EQ(c64io1_read(0xde02), 0x33);
    io_source = 0;
    // Called directly with io_source cleared, to see that the read handler itself names its device
    // as the source of the byte.
    digimax_sound_read(1);
    EXPECT_EQ(io_source, IO_SOURCE_DIGIMAX);

    /* Expander status and piano port. */
    resources_set_int("DIGIMAX", 0);
    resources_set_int("SFXSoundExpander", 1);
    for (WORD addr : {0xdf60, 0xdfe0, 0xdf08, 0xdf28}) {
        io_source = 0;
        // Bits 3 and 4 tell the two apart: $DF08 and $DF28 give $08 and go to the piano port,
        // $DF60 and $DFE0 give 0 and go to the status. The same address is then read through the
        // dispatcher.
        const BYTE v = (addr & 0x18) == 0x08 ? sfx_soundexpander_piano_read(addr)
                                              : sfx_soundexpander_sound_read(addr);
        EXPECT_EQ(v, 0xff) << std::hex << addr;
        EXPECT_EQ(io_source, IO_SOURCE_SFX_SE) << std::hex << addr;
        EXPECT_EQ(c64io2_read(addr), 0xff) << std::hex << addr;
    }
    sound_close();
    all_cartridges_off();
}

TEST(SoundCartSettings, DigimaxOnTheExpanderStatusCollides)
{
    std::string why;
    if (!harness_machine(&why)) {
        GTEST_SKIP() << why;
    }
    all_cartridges_off();
    resources_set_int("SidEngine", 0);
    resources_set_int("Sound", 1);
    resources_set_string("SoundDeviceName", "dummy");
    // $DF60 is also the expander's status address, so with both cartridges on, one read gets two
    // answers.
    ASSERT_EQ(resources_set_int("DIGIMAXbase", 0xdf60), 0);
    ASSERT_EQ(resources_set_int("DIGIMAX", 1), 0);
    ASSERT_EQ(resources_set_int("SFXSoundExpander", 1), 0);
    testing::internal::CaptureStderr();
    c64io2_read(0xdf60);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("I/O read collision at DF60 from DIGIMAX and SFX SOUND EXPANDER.\n"
                       "All the named devices will be detached."), std::string::npos) << err;
    // Both settings must read 0 afterwards: the collision switches off each device named in the
    // message, not just one.
    int d = -1, e = -1;
    resources_get_int("DIGIMAX", &d);
    resources_get_int("SFXSoundExpander", &e);
    EXPECT_EQ(d, 0);
    EXPECT_EQ(e, 0);
    sound_close();
    all_cartridges_off();
}

TEST(SoundCartMachine, FmToneHasThePublishedPitchAndDiesAfterKeyOff)
{
    std::string why;
    if (tools_missing(&why)) {
        GTEST_SKIP() << why;
    }
    struct pitch { const char *name; int block, mul; double hz; };
    // One block higher doubles the pitch, and so does a carrier multiplier of 2, so the last two
    // cases reach 880 Hz by different registers.
    const pitch cases[] = {
        {"fm-block4", 4, 1, 440.0}, {"fm-block5", 5, 1, 880.0}, {"fm-mul2", 4, 2, 880.0},
    };
    for (const pitch &k : cases) {
        all_cartridges_off();
        resources_set_int("SFXSoundExpander", 1);
        const std::string wav =
            record(k.name, "fmwrite", [&] { poke(0xc000, fm_tone(k.block, k.mul)); }, 1.0);
        // The program starts about 0.06 s into the file and still has to be run by BASIC; dropping
        // 0.2 s keeps that silence out of the estimate.
        const double hz = rough_frequency(wav, "trim 0.2");
        EXPECT_NEAR(hz, k.hz, k.hz * 0.01) << k.name;
        EXPECT_GT(rms(wav, "trim 0.2"), 0.05) << k.name;
    }

    /* Key off after 0.5 s: half a second later the tone is gone. */
    all_cartridges_off();
    resources_set_int("SFXSoundExpander", 1);
    const CLOCK off_clk = RUN_CLK + (CLOCK)(0.5 * PAL_HZ);
    // The first list starts the tone. The second, at $C200, waits for the step that sets $C3FF;
    // its $12 is the tone's $32 without the key-on bit $20, so block and F-number stay as they
    // were during the release.
    const std::string wav = record("fm-keyoff", "fmwrite", [] {
        poke(0xc000, fm_tone(4, 1));
        poke(0xc200, {0xb0, 0x12, 0x00});
    }, 1.2, {{off_clk, [] { mem_ram[0xc3ff] = 1; }}});
    // Key off falls at about 0.560 s in the file. The level before is taken from 0.410 to 0.510 s
    // and the level after from 1.060 to 1.160 s, inside the 1.26 s recorded. The high-pass keeps a
    // constant offset out of both.
    const double off_s = samples_at(off_clk) / 44100.0;
    char before[64], after[64];
    std::snprintf(before, sizeof before, "trim %.3f 0.1 highpass 200", off_s - 0.15);
    std::snprintf(after, sizeof after, "trim %.3f 0.1 highpass 200", off_s + 0.5);
    const double on_level = rms(wav, before);
    const double off_level = rms(wav, after);
    EXPECT_GT(on_level, 0.05);
    EXPECT_LT(off_level, on_level * 0.01) << on_level << " -> " << off_level;
    all_cartridges_off();
}

TEST(SoundCartMachine, HalfSineOnlyOnTheYm3812)
{
    std::string why;
    if (tools_missing(&why)) {
        GTEST_SKIP() << why;
    }
    struct wave { const char *name; int chip; bool half; };
    const wave cases[] = {
        {"fm-sine", 3812, false}, {"fm-halfsine-3812", 3812, true}, {"fm-halfsine-3526", 3526, true},
    };
    double ratio[3];
    for (int i = 0; i < 3; i++) {
        all_cartridges_off();
        resources_set_int("SFXSoundExpander", 1);
        resources_set_int("SFXSoundExpanderChip", cases[i].chip);
        // Register $01 = $20 enables waveform selection and $E3 = 1 gives the carrier of channel 0
        // the half sine. The YM3526 has no such selection and must go on playing a plain sine.
        const std::vector<BYTE> waves = {0x01, 0x20, 0xe3, 0x01};
        const std::string wav = record(cases[i].name, "fmwrite", [&] {
            poke(0xc000, fm_tone(4, 1, cases[i].half ? waves : std::vector<BYTE>{}));
        }, 1.0);
        // The share of the sound above the 440 Hz fundamental. A half sine has strong even
        // harmonics from 880 Hz up, a sine has none, so the ratio rises with the waveform and does
        // not depend on loudness.
        ratio[i] = rms(wav, "trim 0.2 highpass 700 highpass 700") / rms(wav, "trim 0.2 highpass 200");
    }
    EXPECT_GE(ratio[1], 2 * ratio[0]) << ratio[1] << " vs sine " << ratio[0];
    EXPECT_GE(ratio[1], 2 * ratio[2]) << ratio[1] << " vs YM3526 " << ratio[2];
    all_cartridges_off();
}

TEST(SoundCartMachine, ChipTypeSwitchWhilePlaying)
{
    std::string why;
    if (tools_missing(&why)) {
        GTEST_SKIP() << why;
    }
    all_cartridges_off();
    resources_set_int("SFXSoundExpander", 1);
    // Each switch is followed three frames later by a write to $C3FF, which has the tone at $C200
    // sent again, this time to the newly selected chip.
    const CLOCK t1 = RUN_CLK + 10 * FRAME_CYCLES, t2 = t1 + 10 * FRAME_CYCLES;
    const std::string wav = record("fm-switch", "fmwrite", [] {
        poke(0xc000, fm_tone(4, 1));
        poke(0xc200, fm_tone(4, 1));
    }, 0.8, {{t1, [] { resources_set_int("SFXSoundExpanderChip", 3812); }},
             {t1 + 3 * FRAME_CYCLES, [] { mem_ram[0xc3ff] = 1; }},
             {t2, [] { resources_set_int("SFXSoundExpanderChip", 3526); }},
             {t2 + 3 * FRAME_CYCLES, [] {
                  /* A new YM3526 plays; the YM3812 waits for the sound to close. */
                  mem_ram[0xc3ff] = 1;
                  EXPECT_NE(YM3526_chip, nullptr);
                  EXPECT_NE(YM3812_chip, nullptr);
                  EXPECT_EQ(sfx_soundexpander_current_chip(), YM3526_chip);
              }}});
    EXPECT_EQ(YM3526_chip, nullptr);
    EXPECT_EQ(YM3812_chip, nullptr);
    // The last resend comes 26 frames after READY_CLK, about 0.52 s into the file, so from 0.6 s
    // on only the second YM3526 is heard.
    EXPECT_NEAR(rough_frequency(wav, "trim 0.6"), 440.0, 4.4);
    all_cartridges_off();
}

TEST(SoundCartMachine, DacSquareWaveTimedByCia1)
{
    std::string why;
    if (tools_missing(&why)) {
        GTEST_SKIP() << why;
    }
    struct dac { const char *name; const char *setting; int base; WORD addr; };
    const dac cases[] = {
        {"digimax-flip", "DIGIMAX", 0xde00, 0xde00}, {"sampler-flip", "SFXSoundSampler", 0, 0xde80},
    };
    for (const dac &k : cases) {
        all_cartridges_off();
        // A base of 0 marks the sampler, which has no base setting; its address is fixed.
        if (k.base) {
            resources_set_int("DIGIMAXbase", k.base);
        }
        resources_set_int(k.setting, 1);
        const std::string wav = record(k.name, "dacflip", [&] {
            poke(0xc000, {(BYTE)(k.addr & 0xff), (BYTE)(k.addr >> 8)});
        }, 1.0);
        // One period lasts 2000 cycles, which gives 492.6 Hz. The 300-700 Hz band holds that and
        // shuts out the next harmonic of a square wave, at about 1478 Hz.
        const double expect = PAL_HZ / 2000.0;
        /* The square wave's fundamental alone. */
        EXPECT_NEAR(rough_frequency(wav, "trim 0.2 sinc -n 8192 300-700"), expect, expect * 0.01)
            << k.name;
    }
    all_cartridges_off();
}

TEST(SoundCartMachine, DacRampsPassMidScaleWithoutWrapping)
{
    std::string why;
    if (tools_missing(&why)) {
        GTEST_SKIP() << why;
    }
    // A DAC byte v counts as v - 128, so 0 and 255 on the sampler give -128 * 256 = -32768 and 127
    // * 256 = 32512. Four Digimax DACs at 64 a step add up to the same range.
    struct ramp {
        const char *name; const char *setting; int base; WORD addr; BYTE dacs;
        int low, high, grid, jump;   /* level range, one DAC step, largest change */
    };
    const ramp cases[] = {
        /* Four DACs written one after the other: 64 per DAC, 256 per value. */
        {"digimax-de00", "DIGIMAX", 0xde00, 0xde00, 4, -32768, 32512, 64, 256},
        {"digimax-df00", "DIGIMAX", 0xdf00, 0xdf00, 4, -32768, 32512, 64, 256},
        /* DAC 2 alone, value AND $0F: the low nibble's ramp restarts. */
        {"digimax-userport", "DIGIMAX", 0xdd00, 0xdd01, 1, -128 * 64, (15 - 128) * 64, 64, 15 * 64},
        {"sampler-de80", "SFXSoundSampler", 0, 0xde80, 1, -32768, 32512, 256, 256},
    };
    for (const ramp &k : cases) {
        all_cartridges_off();
        if (k.base) {
            resources_set_int("DIGIMAXbase", k.base);
        }
        resources_set_int(k.setting, 1);
        const std::string wav = record(k.name, "dacramp", [&] {
            poke(0xc000, {(BYTE)(k.addr & 0xff), (BYTE)(k.addr >> 8), k.dacs});
        }, 0.5);
        std::vector<SWORD> s = wav_samples(wav);
        /* From the program's start on. */
        const size_t from = (size_t)samples_at(RUN_CLK + (CLOCK)(0.1 * PAL_HZ));
        // The first sample kept is number 7049, 0.1 s after RUN_CLK. At least another 0.1 s must
        // follow, or the loop below would have next to nothing to judge.
        ASSERT_GT(s.size(), from + 4410) << k.name;
        s.erase(s.begin(), s.begin() + (long)from);
        int lo = 32767, hi = -32768, jump = 0, off_grid = 0;
        for (size_t i = 0; i < s.size(); i++) {
            lo = std::min<int>(lo, s[i]);
            hi = std::max<int>(hi, s[i]);
            // Levels are counted from the lowest one: on the user port, -8192 plus a multiple of
            // 64. Anything in between means a wrong scale or another sound mixed in.
            if ((s[i] - k.low) % k.grid != 0) {
                off_grid++;
            }
            // The first sample has no predecessor. The subtraction is done in int, so even a wrap
            // from 32512 to -32768 shows as its full 65280 instead of overflowing.
            if (i) {
                jump = std::max(jump, std::abs(s[i] - s[i - 1]));
            }
        }
        // Both ends must be hit exactly, which shows that the ramp ran through its whole range and
        // was not clipped.
        EXPECT_EQ(lo, k.low) << k.name;
        EXPECT_EQ(hi, k.high) << k.name;
        EXPECT_LE(jump, k.jump) << k.name;
        EXPECT_EQ(off_grid, 0) << k.name;
    }
    all_cartridges_off();
}

TEST(SoundCartSettings, MonitorListsTheEnabledCartridges)
{
    std::string why;
    if (!harness_machine(&why)) {
        GTEST_SKIP() << why;
    }
    struct entry { std::string name; int start, end; };
    struct list_case { int digimax, base, expander; std::vector<entry> want; };
    // A Digimax at $DD00 is expected to add no entry, unlike one in the $DF00 page. The order of
    // the wanted entries counts, as they are compared by index.
    const list_case cases[] = {
        {0, 0xde00, 0, {}},
        {1, 0xdf20, 0, {{"DIGIMAX", 0xdf20, 0xdf23}}},
        {1, 0xdd00, 0, {}},
        {0, 0xde00, 1, {{"SFX SOUND EXPANDER", 0xdf60, 0xdf60}, {"SFX SOUND EXPANDER", 0xdfe0, 0xdfe0},
                        {"SFX SOUND EXPANDER PIANO", 0xdf08, 0xdf08}}},
    };
    resources_set_int("SidEngine", 0);
    for (const list_case &k : cases) {
        all_cartridges_off();
        resources_set_int("DIGIMAXbase", k.base);
        resources_set_int("DIGIMAX", k.digimax);
        resources_set_int("SFXSoundExpander", k.expander);
        mem_ioreg_list_t *list = mem_ioreg_list_get(nullptr);
        std::vector<entry> got;
        // The list is one array whose last entry has next cleared; a null list means no entries at
        // all. Other devices may be listed too, so only the two cartridge names are kept.
        for (unsigned i = 0; list != nullptr; i++) {
            const std::string name = list[i].name;
            if (name.find("DIGIMAX") != std::string::npos || name.find("SFX") != std::string::npos) {
                got.push_back({name, list[i].start, list[i].end});
            }
            if (!list[i].next) {
                break;
            }
        }
        // The caller frees the array; the names were copied into strings before.
        std::free(list);
        ASSERT_EQ(got.size(), k.want.size()) << std::hex << k.base;
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].name, k.want[i].name);
            EXPECT_EQ(got[i].start, k.want[i].start) << got[i].name;
            EXPECT_EQ(got[i].end, k.want[i].end) << got[i].name;
        }
    }
    all_cartridges_off();
}

TEST(SoundCartMachine, StereoSidHearsTheExpanderOnBothChannels)
{
    std::string why;
    if (tools_missing(&why)) {
        GTEST_SKIP() << why;
    }
    all_cartridges_off();
    resources_set_int("SidStereoAddressStart", 0xd420);
    resources_set_int("SidStereo", 1);
    resources_set_int("SFXSoundExpander", 1);
    const std::string wav = record("fm-stereo", "fmwrite", [] { poke(0xc000, fm_tone(4, 1)); }, 1.0);
    // Has to be undone here, because all_cartridges_off() doesn't touch it and later recordings
    // would turn stereo.
    resources_set_int("SidStereo", 0);
    double level[2];
    for (int ch = 0; ch < 2; ch++) {
        // sox counts channels from 1. In a mono file the second pick fails, and the missing field
        // then fails the pitch check.
        const std::string pick = "remix " + std::to_string(ch + 1) + " trim 0.2";
        EXPECT_NEAR(rough_frequency(wav, pick), 440.0, 4.4) << "channel " << ch;
        level[ch] = rms(wav, pick);
    }
    EXPECT_GT(level[0], 0.05);
    // Exactly equal, not just close: both channels must carry the same expander samples.
    EXPECT_DOUBLE_EQ(level[0], level[1]);
    all_cartridges_off();
}
