/*
 * The FM core driven directly: its tables against the log-sine and
 * exponential formulas (reference values worked out apart from the code),
 * register decoding, key-on, envelope rates and the rhythm section; and
 * the rule by which the sound cartridges add their level to the SID's.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "sid/fmopl.h"
#include "sound.h"

namespace {

// Lets a chip be released with ym3812_shutdown() when a test ends, even if an ASSERT leaves it
// early.
struct chip_deleter {
    void operator()(FM_OPL *c) const { ym3812_shutdown(c); }
};
using chip_ptr = std::unique_ptr<FM_OPL, chip_deleter>;

chip_ptr make_3812(void)
{
    return chip_ptr(ym3812_init(3579545, 44100));
}

// Port 0 selects the register and port 1 writes its value, so the two calls must stay in this
// order.
void reg(FM_OPL *c, int r, int v)
{
    ym3812_write(c, 0, r);
    ym3812_write(c, 1, v);
}

/* Channel 0: silent modulator, carrier MUL 1, AR 15, SL 0, RR 15, CON 1. */
void program_tone(FM_OPL *c, int block, bool key)
{
    reg(c, 0x40, 0x3f);
    reg(c, 0x23, 0x21);
    reg(c, 0x63, 0xf0);
    reg(c, 0x83, 0x0f);
    reg(c, 0xc0, 0x01);
    reg(c, 0xa0, 0x44);
    // Written last, so that a key-on finds the operators already set up. With block 4 and key the
    // value is 0x20 + 0x10 + 0x02 = 0x32. The low two bits join 0xa0 to form the F-number 0x244.
    reg(c, 0xb0, (key ? 0x20 : 0) | (block << 2) | 0x02);
}

} // namespace

TEST(FmOpl, SharedTablesFollowTheLogSineAndExponentialFormulas)
{
    chip_ptr chip = make_3812();
    ASSERT_NE(chip, nullptr);
    struct entry { int index; int value; };
    // Even entries are positive and the odd ones after them the same value negated. Each further
    // 512 entries halve the level: entry 0 is 4084 and entry 512 is 2042, and entry 4095, seven
    // blocks up, is -(2048 >> 7) = -16.
    const entry tl[] = {
        {0, 4084}, {1, -4084}, {2, 4074}, {3, -4074}, {254, 2896}, {255, -2896},
        {510, 2048}, {511, -2048}, {512, 2042}, {513, -2042}, {1000, 1055},
        {2047, -256}, {4095, -16}, {6142, 1}, {6143, -1},
    };
    for (const entry &e : tl) {
        EXPECT_EQ(fmopl_tl_tab[e.index], e.value) << "tl_tab[" << e.index << "]";
    }
    // Each waveform takes 1024 entries, and the lowest bit of a value carries the sign: 4274 at
    // 511 becomes 4275 at 512. Entry 1624 is number 600 of the second waveform, in its silent
    // half.
    const entry sin[] = {
        {0, 4274}, {1, 3462}, {255, 0}, {256, 0}, {511, 4274}, {512, 4275}, {513, 3463},
        {767, 1}, {1023, 4275}, {1124, 404}, {1624, 6144}, {2748, 66}, {3122, 878},
        {3372, 6144}, {4095, 6144},
    };
    for (const entry &e : sin) {
        EXPECT_EQ((int)fmopl_sin_tab[e.index], e.value) << "sin_tab[" << e.index << "]";
    }
    // Weighting by the index also catches entries that have changed places, which a plain sum
    // would miss. The sums need 64 bits, as the last one is above 20 billion.
    long long tl_weighted = 0, sin_sum = 0, sin_weighted = 0;
    for (int i = 0; i < FMOPL_TL_TAB_LEN; i++) {
        tl_weighted += (long long)i * fmopl_tl_tab[i];
    }
    for (int i = 0; i < 4096; i++) {
        sin_sum += fmopl_sin_tab[i];
        sin_weighted += (long long)i * fmopl_sin_tab[i];
    }
    EXPECT_EQ(tl_weighted, -1509282);
    EXPECT_EQ(sin_sum, 7861712);
    EXPECT_EQ(sin_weighted, 20136450708LL);
}

TEST(FmOpl, RegistersOutsideTheChannelRangeAreIgnored)
{
    chip_ptr chip = make_3812();
    program_tone(chip.get(), 4, true);
    std::vector<int> ignored;
    for (int r = 0xa9; r <= 0xaf; r++) ignored.push_back(r);
    for (int r = 0xb9; r <= 0xbc; r++) ignored.push_back(r);
    ignored.push_back(0xbe);
    ignored.push_back(0xbf);
    for (int r = 0xc9; r <= 0xcf; r++) ignored.push_back(r);
    for (int r : ignored) {
        ym3812_write(chip.get(), 0, r);
        // The copy is made after the register is selected, because selecting it may change the
        // chip's state too. Only the effect of the data write is then compared.
        FM_OPL before = *chip;
        ym3812_write(chip.get(), 1, 0xff);
        EXPECT_EQ(std::memcmp(&before, chip.get(), sizeof before), 0) << std::hex << r;
    }
    /* A register next to them does change the chip. */
    ym3812_write(chip.get(), 0, 0xa8);
    FM_OPL before = *chip;
    ym3812_write(chip.get(), 1, 0xff);
    EXPECT_NE(std::memcmp(&before, chip.get(), sizeof before), 0);
}

TEST(FmOpl, StatusThroughTheDataPortReadsFF)
{
    chip_ptr chip = make_3812();
    reg(chip.get(), 0x04, 0x00);
    EXPECT_EQ(ym3812_read(chip.get(), 1), 0xff);
    EXPECT_EQ(ym3812_read(chip.get(), 0) & 0xe0, 0x00);
}

TEST(FmOpl, KeyOnRestartsThePhaseOnlyFromFullyOff)
{
    struct step { const char *what; int reg, value; bool phase_restarts; };
    /* Each case keys channel 0 on, plays, then does the step. */
    const step cases[] = {
        {"key on again while on", 0xb0, 0x32, false},
        {"key off", 0xb0, 0x12, false},
    };
    SWORD buf[64];
    for (const step &s : cases) {
        chip_ptr chip = make_3812();
        program_tone(chip.get(), 4, true);
        ym3812_update_one(chip.get(), buf, 64);
        const DWORD cnt = chip->P_CH[0].SLOT[1].Cnt;
        // The phase must have moved, or a restart at 0 could not be told from no change.
        ASSERT_NE(cnt, 0u);
        reg(chip.get(), s.reg, s.value);
        EXPECT_EQ(chip->P_CH[0].SLOT[1].Cnt == 0, s.phase_restarts) << s.what;
    }
    /* Off, then on: both operators start at phase 0. */
    chip_ptr chip = make_3812();
    program_tone(chip.get(), 4, true);
    ym3812_update_one(chip.get(), buf, 64);
    // Once released, the short run with RR 15 lets the envelope die out, so that the next key-on
    // starts from fully off.
    reg(chip.get(), 0xb0, 0x12);
    ym3812_update_one(chip.get(), buf, 8);
    reg(chip.get(), 0xb0, 0x32);
    EXPECT_EQ(chip->P_CH[0].SLOT[0].Cnt, 0u);
    EXPECT_EQ(chip->P_CH[0].SLOT[1].Cnt, 0u);
    /* A rhythm key holds the operator: a normal key-on then keeps its phase. */
    reg(chip.get(), 0xbd, 0x21);  /* hi-hat: channel 7 modulator */
    ym3812_update_one(chip.get(), buf, 8);
    const DWORD hh = chip->P_CH[7].SLOT[0].Cnt;
    // The plain key-on for channel 7 reaches both operators. Only the modulator is already held by
    // the hi-hat, so the carrier is the one that starts at 0.
    reg(chip.get(), 0xb7, 0x20);
    EXPECT_EQ(chip->P_CH[7].SLOT[0].Cnt, hh);
    EXPECT_EQ(chip->P_CH[7].SLOT[1].Cnt, 0u);
}

TEST(FmOpl, FastestAttackReachesFullVolumeInOneTick)
{
    struct rate_case { const char *what; int am_vib_egt_ksr_mul; int block; bool full_after_one; };
    // 0x31 and 0x21 differ only in the KSR bit, which adds a rate offset that grows with the
    // block: 8 for block 4 and 2 for block 1. Without it the rate stays at 76, which is not enough
    // for a full attack in one tick.
    const rate_case cases[] = {
        {"AR 15, KSR on, block 4: rate 76 + 8", 0x31, 4, true},
        {"AR 15, KSR on, block 1: rate 76 + 2", 0x31, 1, true},
        {"AR 15, KSR off, block 0: rate 76", 0x21, 0, false},
    };
    SWORD buf[1];
    for (const rate_case &k : cases) {
        chip_ptr chip = make_3812();
        // Programmed with the key off, so that the KSR setting written next is in place before the
        // attack begins.
        program_tone(chip.get(), k.block, false);
        reg(chip.get(), 0x23, k.am_vib_egt_ksr_mul);
        reg(chip.get(), 0xb0, 0x20 | (k.block << 2) | 0x02);
        /* One sample at 44100 Hz holds one envelope tick (49716 Hz). */
        ym3812_update_one(chip.get(), buf, 1);
        // The envelope runs at 49716 / 44100, about 1.13 ticks per sample, so the first sample
        // completes just one.
        ASSERT_EQ(chip->eg_cnt, 1u) << k.what;
        const OPL_SLOT &car = chip->P_CH[0].SLOT[1];
        // The volume field is an attenuation, so 0 is the loudest level.
        EXPECT_EQ(car.volume == 0, k.full_after_one) << k.what << " volume " << car.volume;
    }
}

TEST(FmOpl, RhythmModeKeysTheDrumOperatorsByTheirBits)
{
    struct drum { const char *what; int bit; int ch; int op_mask; /* 1 modulator, 2 carrier */ };
    const drum drums[] = {
        {"bass drum", 0x10, 6, 3}, {"snare", 0x08, 7, 2}, {"tom", 0x04, 8, 1},
        {"cymbal", 0x02, 8, 2}, {"hi-hat", 0x01, 7, 1},
    };
    for (const drum &d : drums) {
        chip_ptr chip = make_3812();
        reg(chip.get(), 0xbd, 0x20 | d.bit);
        for (int ch = 6; ch <= 8; ch++) {
            for (int op = 0; op < 2; op++) {
                // op_mask is tested by operator number: the bass drum's 3 covers operators 0 and 1
                // of channel 6, the snare's 2 only the carrier of channel 7.
                const bool want = ch == d.ch && (d.op_mask & (1 << op));
                // An operator keyed by a drum bit alone has the value 2 in key.
                EXPECT_EQ(chip->P_CH[ch].SLOT[op].key == 2, want) << d.what << " ch " << ch << " op " << op;
            }
        }
        /* Leaving rhythm mode keys all of them off. */
        reg(chip.get(), 0xbd, d.bit);
        for (int ch = 6; ch <= 8; ch++) {
            EXPECT_EQ(chip->P_CH[ch].SLOT[0].key | chip->P_CH[ch].SLOT[1].key, 0u) << d.what;
        }
    }
    /* Bits without rhythm mode key nothing. */
    chip_ptr chip = make_3812();
    reg(chip.get(), 0xbd, 0x1f);
    EXPECT_EQ(chip->P_CH[6].SLOT[0].key, 0u);
}

TEST(FmOpl, WaveformSelectOnlyOnTheYm3812WithItsEnableBit)
{
    struct wave_case { const char *what; bool ym3812; int reg01; unsigned want; };
    // Waveform 2 starts at 2 * 1024 = 2048 in the sine table. The field stays 0 if the enable bit
    // 0x20 is missing or the chip is a YM3526.
    const wave_case cases[] = {
        {"YM3812, enabled", true, 0x20, 2048},
        {"YM3812, not enabled", true, 0x00, 0},
        {"YM3526", false, 0x20, 0},
    };
    for (const wave_case &k : cases) {
        // A plain pointer is used because each chip type has its own shutdown function, while
        // chip_ptr calls the YM3812's.
        FM_OPL *c = k.ym3812 ? ym3812_init(3579545, 44100) : ym3526_init(3579545, 44100);
        ASSERT_NE(c, nullptr);
        reg(c, 0x01, k.reg01);
        reg(c, 0xe3, 0x02);
        EXPECT_EQ(c->P_CH[0].SLOT[1].wavetable, k.want) << k.what;
        if (k.ym3812) {
            ym3812_shutdown(c);
        } else {
            ym3526_shutdown(c);
        }
    }
}

TEST(SoundAudioMix, AddsTheCartridgeLevelAndSaturates)
{
    struct mix_case { int e, n, want; };
    // Levels of opposite sign are simply added. For equal signs the sum is reduced by the product
    // over 32768: 16384 + 16384 - 8192 = 24576. The result is held within 16 bits, so 32767 and 1
    // give 32767, and 40000 alone is cut to 32767.
    const mix_case cases[] = {
        {0, 1000, 1000},          {0, -32768, -32768},     {0, 40000, 32767},
        {1234, 0, 1234},          {-1234, 0, -1234},
        {1000, -3000, -2000},     {-1000, 3000, 2000},     {32767, -32768, -1},
        {16384, 16384, 24576},    {-16384, -16384, -24576},
        {32767, 32767, 32767},    {-32768, -32768, -32768},
        {-32767, -32767, -32768}, {32767, 1, 32767},       {-32768, -1, -32768},
    };
    for (const mix_case &k : cases) {
        EXPECT_EQ(sound_audio_mix(k.e, k.n), k.want) << k.e << " + " << k.n;
    }
}

/* The hi-hat takes phase bits from the cymbal operator, so that phase runs
   on while the cymbal itself is off; and it follows the F-number. */
TEST(FmOpl, DrumPhasesRunWhileTheirOperatorsAreOff)
{
    chip_ptr chip = make_3812();
    reg(chip.get(), 0xa8, 0x44);
    reg(chip.get(), 0xb8, 0x12);   /* channel 8: block 4, not keyed */
    reg(chip.get(), 0x35, 0x01);   /* cymbal (channel 8 carrier) MUL 1 */
    reg(chip.get(), 0x71, 0xf0);   /* hi-hat AR 15 */
    reg(chip.get(), 0xbd, 0x21);   /* rhythm mode, hi-hat only */
    SWORD buf[100];
    ym3812_update_one(chip.get(), buf, 100);
    const OPL_SLOT &cym = chip->P_CH[8].SLOT[1];
    EXPECT_EQ(cym.state, 0);
    // The phase starts at 0 and moves by Incr once per sample, so 100 samples give 100 times the
    // step although the envelope state is off.
    EXPECT_EQ(cym.Cnt, 100 * cym.Incr);
    // With a step of 0 the check above would hold even for a phase that stands still.
    EXPECT_NE(cym.Incr, 0u);
}
