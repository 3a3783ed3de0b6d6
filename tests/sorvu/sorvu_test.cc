/*
 * Tests of the cycle-exact SID chip: envelope timing, register readback,
 * multi-cycle clocking, the cutoff curves, sampling set-up and the shape of
 * the combined waveforms.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "sorvu/sid.h"

using namespace sorvu;

namespace {

int cycles_until_env(SID &sid, unsigned target, int limit)
{
    for (int c = 0; c < limit; c++) {
        if (sid.read(0x1c) == target) {
            return c;
        }
        sid.clock();
    }
    return -1;
}

} // namespace

TEST(SorvuEnvelope, AttackZeroReachesFullLevelIn255Steps)
{
    SID sid;
    sid.write(0x13, 0x00); /* attack 0, decay 0 */
    sid.write(0x14, 0xf0); /* sustain 15 */
    sid.write(0x12, 0x21); /* saw, gate */
    int c = cycles_until_env(sid, 0xff, 256 * 9 + 1);
    EXPECT_EQ(c, 255 * 9);
    EXPECT_LE(c, 256 * 9);
    /* Sustain 15 holds the level. */
    sid.clock(100000);
    EXPECT_EQ(sid.read(0x1c), 0xff);
}

/* Full-scale times of the data sheet (milliseconds at 1 MHz); the chip's
   exponential release takes about three times the attack. */
TEST(SorvuEnvelope, RatesFollowTheDataSheet)
{
    struct Case { int rate; double attack_ms; double release_ms; };
    const Case cases[] = {
        {0, 2, 6}, {1, 8, 24}, {4, 38, 114}, {8, 100, 300}, {9, 250, 750}, {12, 1000, 3000},
    };
    for (const Case &k : cases) {
        SID sid;
        sid.write(0x13, (k.rate << 4) | 0);
        sid.write(0x14, 0xf0 | k.rate);
        sid.write(0x12, 0x21);
        int attack = cycles_until_env(sid, 0xff, 20000000);
        ASSERT_GT(attack, 0) << "rate " << k.rate;
        EXPECT_NEAR(attack / 1000.0, k.attack_ms, k.attack_ms * 0.15) << "attack rate " << k.rate;
        sid.write(0x12, 0x20); /* gate off */
        int release = cycles_until_env(sid, 0x00, 60000000);
        ASSERT_GT(release, 0) << "rate " << k.rate;
        EXPECT_NEAR(release / 1000.0, k.release_ms, k.release_ms * 0.15) << "release rate " << k.rate;
    }
}

TEST(SorvuEnvelope, DecayStopsAtSustainAndReleaseHoldsZero)
{
    SID sid;
    sid.write(0x13, 0x00);
    sid.write(0x14, 0x80); /* sustain 8: $88 */
    sid.write(0x12, 0x11);
    sid.clock(200000);
    EXPECT_EQ(sid.read(0x1c), 0x88);
    sid.write(0x12, 0x10);
    sid.clock(200000);
    EXPECT_EQ(sid.read(0x1c), 0x00);
    EXPECT_TRUE(sid.voice[2].envelope.hold_zero);
}

TEST(SorvuOscillator, Osc3ReadsTheAccumulatorTopByte)
{
    struct Case { unsigned freq; unsigned ctrl; int cycles; };
    const Case cases[] = {{0x1cd6, 0x20, 1000}, {0x0101, 0x20, 12345}, {0xffff, 0x20, 77}};
    for (const Case &k : cases) {
        SID sid;
        sid.write(0x0e, k.freq & 0xff);
        sid.write(0x0f, k.freq >> 8);
        sid.write(0x12, k.ctrl);
        for (int i = 0; i < k.cycles; i++) {
            sid.clock();
        }
        unsigned acc = (unsigned)(k.freq * (unsigned long long)k.cycles) & 0xffffff;
        EXPECT_EQ(sid.voice[2].wave.accumulator, acc);
        EXPECT_EQ(sid.read(0x1b), acc >> 16) << "freq " << k.freq;
    }
    /* Triangle folds in the upper half; noise combined with saw reads 0. */
    SID sid;
    sid.voice[2].wave.accumulator = 0xc00000;
    sid.write(0x12, 0x10);
    EXPECT_EQ(sid.read(0x1b), 0x7f);
    sid.write(0x12, 0xa0);
    EXPECT_EQ(sid.read(0x1b), 0x00);
}

TEST(SorvuOscillator, TestBitClearsAndReseedsTheNoiseRegister)
{
    SID sid;
    sid.write(0x0f, 0x40);
    sid.write(0x12, 0x80);
    sid.clock(5000);
    sid.write(0x12, 0x88);
    EXPECT_EQ(sid.voice[2].wave.accumulator, 0u);
    EXPECT_EQ(sid.voice[2].wave.shift_register, 0u);
    EXPECT_EQ(sid.voice[2].wave.output(), 0u);
    sid.write(0x12, 0x48); /* pulse with test: full level */
    EXPECT_EQ(sid.voice[2].wave.output(), 0xfffu);
    sid.write(0x12, 0x80);
    EXPECT_EQ(sid.voice[2].wave.shift_register, 0x7ffff8u);
}

/* Clocking n cycles at once must leave the oscillators, noise registers,
   envelopes and bus value exactly where n single cycles leave them; so must
   clocking them without output (a null sample buffer). */
TEST(SorvuClocking, MultiCycleEqualsRepeatedSingleCycles)
{
    std::mt19937 rng(1234);
    for (int round = 0; round < 300; round++) {
        SID a, b, c;
        for (int r = 0; r <= 0x18; r++) {
            unsigned v = rng() & 0xff;
            if (r % 7 == 4 && r < 0x15) {
                v &= (rng() % 4) ? 0xf7 : 0xff; /* test bit now and then */
            }
            a.write(r, v);
            b.write(r, v);
            c.write(r, v);
        }
        for (int i = 0; i < 3; i++) {
            unsigned acc = rng() & 0xffffff, sr = rng() & 0x7fffff;
            unsigned rc = rng() & 0x7fff;
            a.voice[i].wave.accumulator = b.voice[i].wave.accumulator = acc;
            a.voice[i].wave.shift_register = b.voice[i].wave.shift_register = sr;
            a.voice[i].envelope.rate_counter = b.voice[i].envelope.rate_counter = rc;
            c.voice[i].wave.accumulator = acc;
            c.voice[i].wave.shift_register = sr;
            c.voice[i].envelope.rate_counter = rc;
        }
        int delta = 1 + (int)(rng() % 3000);
        if (round % 4 == 0) {
            delta = 0x4000 + (int)(rng() % 64) - 32; /* across the bus value's lifetime */
        }
        a.clock(delta);
        for (int i = 0; i < delta; i++) {
            b.clock();
        }
        int unheard = delta;
        ASSERT_EQ(c.clock(unheard, nullptr, 0, 1), 0);
        ASSERT_EQ(unheard, 0);
        SID::State sb = b.read_state();
        for (SID *x : {&a, &c}) {
            SID::State sa = x->read_state();
            const char *how = x == &a ? "multi-cycle" : "unheard";
            ASSERT_EQ(sa.bus_value, sb.bus_value) << how << " round " << round;
            ASSERT_EQ(sa.bus_value_ttl, sb.bus_value_ttl) << how << " round " << round;
            ASSERT_EQ(x->read(0x1b), b.read(0x1b)) << how << " round " << round;
            ASSERT_EQ(x->read(0x1c), b.read(0x1c)) << how << " round " << round;
            for (int i = 0; i < 3; i++) {
                ASSERT_EQ(sa.accumulator[i], sb.accumulator[i]) << how << " round " << round << " voice " << i;
                ASSERT_EQ(sa.shift_register[i], sb.shift_register[i]) << how << " round " << round << " voice " << i;
                ASSERT_EQ(sa.rate_counter[i], sb.rate_counter[i]) << how << " round " << round << " voice " << i;
                ASSERT_EQ(sa.exponential_counter[i], sb.exponential_counter[i]) << how << " round " << round;
                ASSERT_EQ(sa.envelope_counter[i], sb.envelope_counter[i]) << how << " round " << round;
                ASSERT_EQ(sa.envelope_state[i], sb.envelope_state[i]) << how << " round " << round;
            }
        }
    }
}

/* Without a sample buffer the filter and the output stage are not run: a
   loud voice leaves them where they stood. */
TEST(SorvuClocking, UnheardCyclesLeaveTheFilterAtRest)
{
    for (int method : {SAMPLE_FAST, SAMPLE_INTERPOLATE, SAMPLE_RESAMPLE_INTERPOLATE}) {
        SID sid;
        ASSERT_TRUE(sid.set_sampling_parameters(985248, (sampling_method)method, 44100, 19845, 0.97));
        sid.write(0x18, 0x1f);
        sid.write(0x17, 0x01);
        sid.write(0x01, 0x1c);
        sid.write(0x06, 0xf0);
        sid.write(0x04, 0x21);
        const int vo = sid.extfilt.Vo, vlp = sid.filter.Vlp;
        int delta = 19656;
        EXPECT_EQ(sid.clock(delta, nullptr, 0, 1), 0);
        EXPECT_EQ(sid.extfilt.Vo, vo) << "method " << method;
        EXPECT_EQ(sid.filter.Vlp, vlp) << "method " << method;
        EXPECT_GT(sid.voice[0].envelope.readENV(), 0u) << "the envelope ran";
        short buf[1000];
        delta = 19656;
        EXPECT_GT(sid.clock(delta, buf, 1000, 1), 800);
        EXPECT_NE(sid.extfilt.Vo, vo) << "method " << method;
    }
}

TEST(SorvuBus, WriteOnlyRegistersKeepTheBusValue4000HexCycles)
{
    for (bool single : {true, false}) {
        SID sid;
        sid.write(0x05, 0xa5);
        EXPECT_EQ(sid.read(0x00), 0xa5u);
        EXPECT_EQ(sid.read(0x1f), 0xa5u);
        if (single) {
            for (int i = 0; i < 0x3fff; i++) {
                sid.clock();
            }
        } else {
            sid.clock(0x3fff);
        }
        EXPECT_EQ(sid.read(0x18), 0xa5u) << (single ? "single" : "multi");
        sid.clock(1);
        EXPECT_EQ(sid.read(0x18), 0x00u) << (single ? "single" : "multi");
        EXPECT_EQ(sid.read(0x19), 0xffu);
        EXPECT_EQ(sid.read(0x1a), 0xffu);
    }
}

TEST(SorvuFilter, CutoffCurveSpotValues)
{
    Filter f;
    struct Case { bool m6581; int fc; int hz; };
    const Case cases[] = {
        {true, 0, 220}, {true, 1023, 6000}, {true, 1024, 4600}, {true, 2047, 18000},
        {false, 0, 0}, {false, 1024, 6500}, {false, 2047, 12500},
    };
    for (const Case &k : cases) {
        const sound_sample *t = k.m6581 ? f.f0_6581 : f.f0_8580;
        EXPECT_NEAR(t[k.fc], k.hz, 1) << (k.m6581 ? "6581" : "8580") << " fc " << k.fc;
    }
    /* Monotonic between the 6581's step and its top. */
    for (int fc = 1025; fc < 2047; fc++) {
        EXPECT_LE(f.f0_6581[fc], f.f0_6581[fc + 1]) << fc;
    }
    f.writeFC_HI(0xff);
    f.writeFC_LO(0x07);
    EXPECT_EQ(f.w0_ceil_1, 105414);
    EXPECT_EQ(f.w0_ceil_dt, 26353);
    f.writeRES_FILT(0x00);
    EXPECT_EQ(f._1024_div_Q, 1448);
    f.writeRES_FILT(0xf0);
    EXPECT_EQ(f._1024_div_Q, 599);
}

TEST(SorvuFilter, DigiBoostInputIsScaledByTheVolume)
{
    SID sid;
    sid.set_chip_model(MOS8580);
    sid.input(-32768);
    sid.write(0x18, 0x0f);
    sid.clock(10);
    EXPECT_EQ(sid.filter.output(), -12288 * 15);
}

TEST(SorvuSampling, ParametersAndRefusals)
{
    SID sid;
    EXPECT_EQ(sid.cycles_per_sample, (int)(985248.0 / 44100 * 65536 + 0.5));
    ASSERT_TRUE(sid.set_sampling_parameters(985248, SAMPLE_RESAMPLE_INTERPOLATE, 44100, 19845, 0.97));
    EXPECT_EQ(sid.fir_N, 2771);
    EXPECT_EQ(sid.fir_RES, 16);
    /* Refusals leave the state in force. */
    EXPECT_FALSE(sid.set_sampling_parameters(985248, SAMPLE_RESAMPLE_FAST, 7500, -1, 0.97));
    EXPECT_FALSE(sid.set_sampling_parameters(985248, SAMPLE_RESAMPLE_FAST, 44100, 19846, 0.97));
    EXPECT_FALSE(sid.set_sampling_parameters(985248, SAMPLE_RESAMPLE_FAST, 44100, -1, 0.89));
    EXPECT_FALSE(sid.set_sampling_parameters(985248, SAMPLE_RESAMPLE_FAST, 44100, -1, 1.01));
    EXPECT_EQ(sid.sampling, SAMPLE_RESAMPLE_INTERPOLATE);
    EXPECT_EQ(sid.fir_N, 2771);
    EXPECT_TRUE(sid.set_sampling_parameters(985248, SAMPLE_RESAMPLE_INTERPOLATE, 44100, 19845.0, 1.0));
    EXPECT_TRUE(sid.set_sampling_parameters(985248, SAMPLE_FAST, 7500));
    EXPECT_EQ(sid.fir, nullptr);

    /* No room for a sample: no cycle runs. */
    int delta = 1000;
    short buf[4];
    sid.write(0x12, 0x20);
    sid.write(0x0f, 0x10);
    EXPECT_EQ(sid.clock(delta, buf, 0, 1), 0);
    EXPECT_EQ(delta, 1000);
    EXPECT_EQ(sid.voice[2].wave.accumulator, 0u);
}

TEST(SorvuSampling, EveryMethodYieldsTheSampleCountOfTheCycles)
{
    const sampling_method methods[] = {SAMPLE_FAST, SAMPLE_INTERPOLATE,
                                       SAMPLE_RESAMPLE_INTERPOLATE};
    for (sampling_method m : methods) {
        SID sid;
        ASSERT_TRUE(sid.set_sampling_parameters(985248, m, 44100, 19845, 0.97));
        static short buf[50000];
        int total = 0;
        for (int frame = 0; frame < 50; frame++) {
            int delta = 19705;
            total += sid.clock(delta, buf + total, 50000 - total, 1);
            EXPECT_EQ(delta, 0);
        }
        /* 50 PAL frames are 985250 cycles: one second. */
        EXPECT_NEAR(total, 44100, 2) << "method " << m;
    }
}

/* Fast resampling takes its filter phase from a table as small as the
   interpolating method's and sounds the same: a sawtooth through both
   comes out within -60 dB of the signal once the windows line up. */
TEST(SorvuSampling, FastResamplingTableIsTheInterpolatingOnesSize)
{
    SID fast, interp;
    ASSERT_TRUE(fast.set_sampling_parameters(985248, SAMPLE_RESAMPLE_FAST, 44100, 19845, 0.97));
    ASSERT_TRUE(interp.set_sampling_parameters(985248, SAMPLE_RESAMPLE_INTERPOLATE, 44100, 19845, 0.97));
    EXPECT_EQ(fast.fir_N, 2771);
    EXPECT_EQ(fast.fir_RES, 16);
    EXPECT_EQ(fast.fir_RES, interp.fir_RES);
    for (SID *s : {&fast, &interp}) {
        s->write(0x18, 0x0f);
        s->write(0x00, 0xd6);
        s->write(0x01, 0x1c);
        s->write(0x06, 0xf0);
        s->write(0x04, 0x21);
    }
    /* The interpolating method's window ends one cycle earlier. */
    interp.clock();
    static short a[8000], b[8000];
    int da = 180000, db = 180000;
    const int na = fast.clock(da, a, 8000, 1), nb = interp.clock(db, b, 8000, 1);
    ASSERT_EQ(na, nb);
    double sig = 0, err = 0;
    for (int i = 1000; i < na; i++) {
        sig += (double)b[i] * b[i];
        err += (double)(a[i] - b[i]) * (a[i] - b[i]);
    }
    ASSERT_GT(sig, 0);
    EXPECT_LT(std::sqrt(err / sig), 0.001); /* -60 dB */
}

TEST(SorvuWaveforms, CombinedTablesHaveTheChipsCharacter)
{
    build_combined_waveforms();
    const reg8 *t6581[] = {wave6581__ST, wave6581_PS_, wave6581_PST};
    for (const reg8 *t : t6581) {
        for (int i = 0; i < 4096; i++) {
            ASSERT_LE(t[i], 127u) << i;
        }
    }
    int nonzero = 0, first = -1;
    for (int i = 0; i < 4096; i++) {
        if (wave6581_PST[i]) {
            nonzero++;
            if (first < 0) {
                first = i;
            }
        }
    }
    EXPECT_EQ(first, 1023);
    EXPECT_NEAR(nonzero, 16, 4);
    nonzero = 0;
    for (int i = 0; i < 4096; i++) {
        nonzero += wave8580_PS_[i] != 0;
    }
    EXPECT_NEAR(nonzero, 1500, 150);
    for (int i = 4088; i < 4096; i++) {
        EXPECT_EQ(wave8580_PS_[i], 255u);
    }
    for (const reg8 *t : {wave6581__ST, wave8580__ST}) {
        for (int i = 0; i < 126; i++) {
            ASSERT_EQ(t[i], 0u) << i;
        }
    }
}
