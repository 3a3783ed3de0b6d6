/*
 * Tests of the fast SID engine through its engine table.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "maincpu.h"
#include "resources.h"
#include "sid/sid.h"

namespace {

struct Engine {
    BYTE regs[32];
    sound_t *psid;
    Engine()
    {
        std::memset(regs, 0, sizeof(regs));
        psid = ruveded_hooks.open(regs);
        EXPECT_EQ(ruveded_hooks.init(psid, 44100, 985248), 1);
    }
    ~Engine() { ruveded_hooks.close(psid); }
    void samples(int n)
    {
        static SWORD buf[65536];
        int dt = 0;
        ASSERT_EQ(ruveded_hooks.calculate_samples(psid, buf, n, 1, &dt), n);
    }
};

} // namespace

TEST(RuvedEngine, WriteOnlyRegistersFadeBitByBit)
{
    Engine e;
    maincpu_clk = 1000;
    ruveded_hooks.store(e.psid, 0x05, 0xff);
    struct Case { CLOCK at; BYTE value; };
    const Case cases[] = {{1000, 0xff}, {1013, 0xff}, {1014, 0xfe}, {1026, 0xfe}, {1027, 0xfc},
                          {1040, 0xf8}, {1091, 0xc0}, {1092, 0x80}, {1104, 0x80}, {1105, 0x00}};
    for (const Case &k : cases) {
        maincpu_clk = k.at;
        EXPECT_EQ(ruveded_hooks.read(e.psid, 0x00), k.value) << "clock " << k.at;
    }
    EXPECT_EQ(ruveded_hooks.read(e.psid, 0x19), 0xff);
    EXPECT_EQ(ruveded_hooks.read(e.psid, 0x1a), 0xff);
}

TEST(RuvedEngine, EnvelopeAndOscillatorOfVoice3)
{
    Engine e;
    maincpu_clk = 0;
    ruveded_hooks.store(e.psid, 0x13, 0x00);
    ruveded_hooks.store(e.psid, 0x14, 0xf0);
    ruveded_hooks.store(e.psid, 0x0f, 0x10);
    ruveded_hooks.store(e.psid, 0x12, 0x21);
    e.samples(1);
    const BYTE early = ruveded_hooks.read(e.psid, 0x1c);
    EXPECT_GT(early, 0);
    EXPECT_LT(early, 0x10);
    /* Attack 0 takes about 2 ms: 88 samples at 44100 Hz. */
    e.samples(100);
    EXPECT_GE(ruveded_hooks.read(e.psid, 0x1c), 0xfc); /* sustain 15, one step below the top */
    /* Gate off with release 0: about 6 ms to silence. */
    ruveded_hooks.store(e.psid, 0x12, 0x20);
    e.samples(600);
    EXPECT_EQ(ruveded_hooks.read(e.psid, 0x1c), 0x00);
    /* Noise combined with a waveform is silent and reads 0. */
    ruveded_hooks.store(e.psid, 0x12, 0xa1);
    e.samples(10);
    EXPECT_EQ(ruveded_hooks.read(e.psid, 0x1b), 0x00);
}

/* Sample steps without a buffer move the oscillators and envelopes exactly
   as steps with one: noise, sync and an envelope through attack, decay and
   release read back the same. */
TEST(RuvedEngine, UnheardStepsKeepOsc3AndEnv3)
{
    Engine heard, unheard;
    const BYTE setup[][2] = {{0x0f, 0x31}, {0x0e, 0x07}, {0x13, 0x48}, {0x14, 0xa4},
                             {0x00, 0x00}, {0x01, 0x11}, {0x12, 0x83}, {0x18, 0x0f}};
    for (const auto &w : setup) {
        ruveded_hooks.store(heard.psid, w[0], w[1]);
        ruveded_hooks.store(unheard.psid, w[0], w[1]);
    }
    static SWORD buf[4096];
    for (int round = 0; round < 60; round++) {
        if (round == 30) {
            ruveded_hooks.store(heard.psid, 0x12, 0x82);
            ruveded_hooks.store(unheard.psid, 0x12, 0x82);
        }
        const int n = 37 + round * 11;
        int dt = 0;
        ASSERT_EQ(ruveded_hooks.calculate_samples(heard.psid, buf, n, 1, &dt), n);
        ASSERT_EQ(ruveded_hooks.calculate_samples(unheard.psid, nullptr, n, 1, &dt), n);
        ASSERT_EQ(ruveded_hooks.read(unheard.psid, 0x1b), ruveded_hooks.read(heard.psid, 0x1b))
            << "round " << round;
        ASSERT_EQ(ruveded_hooks.read(unheard.psid, 0x1c), ruveded_hooks.read(heard.psid, 0x1c))
            << "round " << round;
    }
}
