/*
 * fmopl.cc - YM3526/YM3812 FM synthesis.
 *
 * The chip works in the log domain: an operator's phase picks a log-sine
 * attenuation from sin_tab, the envelope and total level add to it, and
 * tl_tab turns the sum back into a linear, signed level. The envelope and
 * phase generators run at the chip's own rate (clock / 72); output samples
 * are taken at the rate given when the chip is made.
 */
#include "sid/fmopl.h"

#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <new>

// Register writes and sound generation meet in the chip structure. write_port latches a register
// number and hands data to write_reg, which works out rates, attenuations and phase steps ahead of
// time; update then reads them for every sample. It advances the LFOs, mixes the channels (in
// rhythm mode drums replace channels 6 to 8), and afterwards moves envelopes, phases and noise on.
// The lookup tables are shared by all chips and filled by the first create, which must come before
// other calls. Timer expiry is reported from outside through timer_over.
int fmopl_tl_tab[FMOPL_TL_TAB_LEN];
// Four waveforms of 1024 steps follow one another. An entry is the attenuation times 2 with the
// sign in bit 0; an entry of FMOPL_TL_TAB_LEN means silence, since any sum with it runs past the
// level table.
unsigned int fmopl_sin_tab[4096];

namespace {

// An envelope sum of 384 shifted left by 4 is 6144, the end of the level table, so from here on an
// operator adds nothing and its lookup can be skipped.
constexpr int ENV_QUIET = FMOPL_TL_TAB_LEN >> 4;   /* 384 */
constexpr int MAX_ATT_INDEX = 511;
constexpr DWORD LFO_AM_TAB_ELEMENTS = 210;

// The order matters: key_off tests state > EG_REL to find an operator still in attack, decay or
// sustain, so off and release must stay lowest.
enum { EG_OFF = 0, EG_REL = 1, EG_SUS = 2, EG_DEC = 3, EG_ATT = 4 };

bool tables_built;
int num_lock;

// Maps the low five bits of an operator register to channel * 2 + operator, with -1 for the gaps.
// Offset 3 gives 1, the carrier of channel 0; offset 8 gives 6, the modulator of channel 3.
const signed char slot_array[32] = {
    0, 2, 4, 1, 3, 5, -1, -1, 6, 8, 10, 7, 9, 11, -1, -1,
    12, 14, 16, 13, 15, 17, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1
};

// Twice the real multiplier, so that nibble 0 can stand for one half.
const BYTE mul_tab[16] = { 1, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 20, 24, 24, 30, 30 };

// Sustain levels lie 16 envelope units (3 dB) apart, except that nibble 15 jumps to 496.
const DWORD sl_tab[16] = {
    0, 16, 32, 48, 64, 80, 96, 112, 128, 144, 160, 176, 192, 208, 224, 496
};

/* Key-scale attenuation by block * 16 + F-number >> 6, in 0.09375 dB. */
const BYTE ksl_tab[8 * 16] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 12, 16, 20, 24, 28, 32,
    0, 0, 0, 0, 0, 12, 20, 28, 32, 40, 44, 48, 52, 56, 60, 64,
    0, 0, 0, 20, 32, 44, 52, 60, 64, 72, 76, 80, 84, 88, 92, 96,
    0, 0, 32, 52, 64, 76, 84, 92, 96, 104, 108, 112, 116, 120, 124, 128,
    0, 32, 64, 84, 96, 108, 116, 124, 128, 136, 140, 144, 148, 152, 156, 160,
    0, 64, 96, 116, 128, 140, 148, 156, 160, 168, 172, 176, 180, 184, 188, 192,
    0, 96, 128, 148, 160, 172, 180, 188, 192, 200, 204, 208, 212, 216, 220, 224,
};

/* Envelope steps: 15 rows of 8. */
const BYTE eg_inc[15 * 8] = {
    0, 1, 0, 1, 0, 1, 0, 1,
    0, 1, 0, 1, 1, 1, 0, 1,
    0, 1, 1, 1, 0, 1, 1, 1,
    0, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 2, 1, 1, 1, 2,
    1, 2, 1, 2, 1, 2, 1, 2,
    1, 2, 2, 2, 1, 2, 2, 2,
    2, 2, 2, 2, 2, 2, 2, 2,
    2, 2, 2, 4, 2, 2, 2, 4,
    2, 4, 2, 4, 2, 4, 2, 4,
    2, 4, 4, 4, 2, 4, 4, 4,
    4, 4, 4, 4, 4, 4, 4, 4,
    8, 8, 8, 8, 8, 8, 8, 8,
    0, 0, 0, 0, 0, 0, 0, 0,
};

/* Row (times 8) and counter shift per rate + ksr. */
struct rate_tables {
    BYTE select[96];
    BYTE shift[96];
    constexpr rate_tables() : select(), shift()
    {
        for (int i = 0; i < 96; i++) {
            // Row 14 is all zeros. Register nibble 0 gives rate 0 and key scaling adds at most 15,
            // so such a sum stays below 16 and the envelope stands still.
            int row = 14;
            int sh = 0;
            if (i >= 16 && i < 64) {
                row = i & 3;
                // The shift drops by one for every four rates: 16 gives 12, a step at most every
                // 4096 ticks, and 63 gives 1. The two low bits pick one of four rows of growing
                // density.
                sh = 12 - (i - 16) / 4;
            } else if (i >= 64 && i < 68) {
                row = i & 3;
            } else if (i >= 68 && i < 76) {
                // Once the shift has reached 0, higher rates speed up by taking rows with larger
                // steps.
                row = 4 + (i - 68);
            } else if (i >= 76) {
                row = 12;
            }
            select[i] = (BYTE)(row * 8);
            shift[i] = (BYTE)sh;
        }
    }
};
constexpr rate_tables eg_rate;

/* Tremolo levels: a triangle of 210 steps. */
struct am_table {
    BYTE v[LFO_AM_TAB_ELEMENTS];
    constexpr am_table() : v()
    {
        // The runs must add up to LFO_AM_TAB_ELEMENTS: 7 + 25 * 4 + 3 + 25 * 4 = 210.
        int n = 0;
        for (int i = 0; i < 7; i++) {
            v[n++] = 0;
        }
        for (int l = 1; l <= 25; l++) {
            for (int i = 0; i < 4; i++) {
                v[n++] = (BYTE)l;
            }
        }
        for (int i = 0; i < 3; i++) {
            v[n++] = 26;
        }
        for (int l = 25; l >= 1; l--) {
            for (int i = 0; i < 4; i++) {
                v[n++] = (BYTE)l;
            }
        }
    }
};
constexpr am_table lfo_am_table;

/* Vibrato offsets: row 2 * (F-number bits 7..9) + deep, column lfo step. */
const signed char lfo_pm_table[128] = {
    0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0,
    1, 0, 0, 0, -1, 0, 0, 0,
    1, 0, 0, 0, -1, 0, 0, 0,
    2, 1, 0, -1, -2, -1, 0, 1,
    1, 0, 0, 0, -1, 0, 0, 0,
    3, 1, 0, -1, -3, -1, 0, 1,
    2, 1, 0, -1, -2, -1, 0, 1,
    4, 2, 0, -2, -4, -2, 0, 2,
    2, 1, 0, -1, -2, -1, 0, 1,
    5, 2, 0, -2, -5, -2, 0, 2,
    3, 1, 0, -1, -3, -1, 0, 1,
    6, 3, 0, -3, -6, -3, 0, 3,
    3, 1, 0, -1, -3, -1, 0, 1,
    7, 3, 0, -3, -7, -3, 0, 3,
};

void build_tables(void)
{
    for (int x = 0; x < 256; x++) {
        // Each x is 1/256 of a halving, and each block of 512 entries halves the level once more.
        // For x = 0, m is 65358; dropping five bits with rounding gives 2042, doubled 4084, the
        // loudest entry, with -4084 beside it at the odd index.
        double m = std::floor(65536.0 / std::pow(2.0, (x + 1) * 0.03125 * 0.125));
        int mi = (int)m;
        int n = (mi >> 5) + ((mi >> 4) & 1);
        n *= 2;
        for (int i = 0; i < 12; i++) {
            fmopl_tl_tab[2 * x + 512 * i] = n >> i;
            fmopl_tl_tab[2 * x + 1 + 512 * i] = -(n >> i);
        }
    }
    for (int k = 0; k < 1024; k++) {
        // Odd multiples keep the sine off zero, whose logarithm would be infinite. At k = 0 the
        // attenuation rounds to 2137, which is stored as 4274.
        double s = std::sin((2 * k + 1) * M_PI / 1024.0);
        double o = 8.0 * std::log(1.0 / std::fabs(s)) / std::log(2.0) * 32.0;
        int d = (int)(2.0 * o);
        fmopl_sin_tab[k] = (unsigned)(((d >> 1) + (d & 1)) * 2 + (s < 0 ? 1 : 0));
    }
    for (int k = 0; k < 1024; k++) {
        // Waveform 1 mutes the negative half, 2 repeats the positive half, and 3 plays the rising
        // quarter of each half and mutes the rest.
        fmopl_sin_tab[1024 + k] = (k & 0x200) ? FMOPL_TL_TAB_LEN : fmopl_sin_tab[k];
        fmopl_sin_tab[2048 + k] = fmopl_sin_tab[k & 0x1ff];
        fmopl_sin_tab[3072 + k] = (k & 0x100) ? FMOPL_TL_TAB_LEN : fmopl_sin_tab[k & 0xff];
    }
    tables_built = true;
}

// Bit 7 is the interrupt flag and goes up when a flag enabled in statusmask is set. Calling with
// no bits just checks the flags against the mask again.
inline void status_set(FM_OPL *c, int bits)
{
    c->status |= (BYTE)bits;
    if (!(c->status & 0x80) && (c->status & c->statusmask)) {
        c->status |= 0x80;
    }
}

// Bit 7 falls when no enabled flag is left, so clearing one timer's flag keeps the interrupt up
// while the other's is pending.
inline void status_reset(FM_OPL *c, int bits)
{
    c->status &= (BYTE)~bits;
    if ((c->status & 0x80) && !(c->status & c->statusmask)) {
        c->status &= 0x7f;
    }
}

// key holds one bit per source, so a second source joining a held note does not retrigger it. The
// volume is left alone: the attack starts from wherever the last note had faded to.
inline void key_on(OPL_SLOT *s, DWORD bit)
{
    if (!s->key) {
        s->Cnt = 0;
        s->state = EG_ATT;
    }
    s->key |= bit;
}

// Release begins when the last source lets go. An operator that is already off keeps its state, so
// a repeated key-off does not wake it.
inline void key_off(OPL_SLOT *s, DWORD bit)
{
    if (s->key) {
        s->key &= ~bit;
        if (!s->key && s->state > EG_REL) {
            s->state = EG_REL;
        }
    }
}

void set_attack_decay_rates(OPL_SLOT *s)
{
    // The sum reaches at most 76 + 15 = 91, within the 96 entries. From 78 on the attack takes row
    // 13, whose step of 8 brings any attenuation to 0 in a single tick.
    const int a = s->ar + s->ksr;
    if (a < 78) {
        s->eg_sh_ar = eg_rate.shift[a];
        s->eg_sel_ar = eg_rate.select[a];
    } else {
        s->eg_sh_ar = 0;
        s->eg_sel_ar = 13 * 8;
    }
    s->eg_sh_dr = eg_rate.shift[s->dr + s->ksr];
    s->eg_sel_dr = eg_rate.select[s->dr + s->ksr];
}

void set_release_rate(OPL_SLOT *s)
{
    s->eg_sh_rr = eg_rate.shift[s->rr + s->ksr];
    s->eg_sel_rr = eg_rate.select[s->rr + s->ksr];
}

// Has to run after a change of fc, kcode, mul or KSR. The rate lookups are repeated only when the
// scaled key code differs, as writes to the rate registers do their own.
void slot_update(OPL_CH *ch, OPL_SLOT *s)
{
    s->Incr = ch->fc * s->mul;
    const BYTE k = (BYTE)(ch->kcode >> s->KSR);
    if (s->ksr != k) {
        s->ksr = k;
        set_attack_decay_rates(s);
        set_release_rate(s);
    }
}

void write_reg(FM_OPL *c, int r, int v)
{
    r &= 0xff;
    v &= 0xff;
    switch (r & 0xe0) {
    case 0x00:
        switch (r) {
        case 0x01:
            if (c->type == 1) {
                c->wavesel = (BYTE)(v & 0x20);
            }
            break;
        case 0x02:
            // The period is what is left up to 256: value 0 gives 1024 and 255 gives 4. The second
            // timer is four times coarser.
            c->T[0] = (DWORD)(256 - v) * 4;
            break;
        case 0x03:
            c->T[1] = (DWORD)(256 - v) * 16;
            break;
        case 0x04:
            if (v & 0x80) {
                // With bit 7 set the write clears flags and nothing else; the mask and the start
                // bits keep their values.
                status_reset(c, 0x77);
            } else {
                c->st[1] = (BYTE)((v >> 1) & 1);
                c->st[0] = (BYTE)(v & 1);
                status_reset(c, v & 0x70);
                // A 1 in the written value masks its flag. The empty set and reset that follow
                // bring bit 7 in line with the new mask, raising it for a flag just enabled or
                // dropping it when the pending ones are now masked.
                c->statusmask = (BYTE)(~v & 0x78);
                status_set(c, 0);
                status_reset(c, 0);
            }
            break;
        case 0x08:
            c->mode = (BYTE)v;
            break;
        default:
            break;
        }
        return;
    case 0x20: {
        const int sn = slot_array[r & 0x1f];
        if (sn < 0) {
            return;
        }
        OPL_CH *ch = &c->P_CH[sn / 2];
        OPL_SLOT *s = &ch->SLOT[sn & 1];
        s->mul = mul_tab[v & 0x0f];
        // With register bit 4 clear the key code is cut to 0..3, a weak scaling of the rates; with
        // it set the full 0..15 counts.
        s->KSR = (v & 0x10) ? 0 : 2;
        s->eg_type = (BYTE)((v >> 5) & 1);
        s->vib = (BYTE)((v >> 6) & 1);
        s->AMmask = (v & 0x80) ? ~0u : 0;
        slot_update(ch, s);
        return;
    }
    case 0x40: {
        const int sn = slot_array[r & 0x1f];
        if (sn < 0) {
            return;
        }
        OPL_CH *ch = &c->P_CH[sn / 2];
        OPL_SLOT *s = &ch->SLOT[sn & 1];
        // KSL 1, 2 and 3 shift the base by 2, 1 and 0. For KSL 0 a shift of 31 turns any table
        // value, at most 224, into 0, so the sum needs no special case.
        s->ksl = (v >> 6) ? (BYTE)(3 - (v >> 6)) : 31;
        s->TL = (DWORD)(v & 0x3f) << 2;
        s->TLL = (int)(s->TL + (ch->ksl_base >> s->ksl));
        return;
    }
    case 0x60: {
        const int sn = slot_array[r & 0x1f];
        if (sn < 0) {
            return;
        }
        OPL_SLOT *s = &c->P_CH[sn / 2].SLOT[sn & 1];
        // Nibble 1 gives 20 and nibble 15 gives 76. Nibble 0 must stay 0 rather than 16, or key
        // scaling could set the envelope moving.
        s->ar = (v >> 4) ? 16 + ((v >> 4) << 2) : 0;
        s->dr = (v & 0x0f) ? 16 + ((v & 0x0f) << 2) : 0;
        set_attack_decay_rates(s);
        return;
    }
    case 0x80: {
        const int sn = slot_array[r & 0x1f];
        if (sn < 0) {
            return;
        }
        OPL_SLOT *s = &c->P_CH[sn / 2].SLOT[sn & 1];
        s->sl = sl_tab[v >> 4];
        s->rr = (v & 0x0f) ? 16 + ((v & 0x0f) << 2) : 0;
        set_release_rate(s);
        return;
    }
    case 0xa0: {
        if (r == 0xbd) {
            c->lfo_am_depth = (BYTE)(v & 0x80);
            // An 8 here picks the deep row of each pair in lfo_pm_table.
            c->lfo_pm_depth_range = (v & 0x40) ? 8 : 0;
            c->rhythm = (BYTE)(v & 0x3f);
            OPL_SLOT *bd_m = &c->P_CH[6].SLOT[0], *bd_c = &c->P_CH[6].SLOT[1];
            OPL_SLOT *hh = &c->P_CH[7].SLOT[0], *sd = &c->P_CH[7].SLOT[1];
            OPL_SLOT *tom = &c->P_CH[8].SLOT[0], *cym = &c->P_CH[8].SLOT[1];
            if (c->rhythm & 0x20) {
                struct { OPL_SLOT *s; int bit; } const drums[] = {
                    { bd_m, 0x10 }, { bd_c, 0x10 }, { hh, 0x01 }, { sd, 0x08 }, { tom, 0x04 }, { cym, 0x02 }
                };
                // Drums use their own source bit, so a drum hit and the channel's ordinary key-on
                // do not cancel each other. The bass drum keys both operators of channel 6.
                for (const auto &d : drums) {
                    if (v & d.bit) {
                        key_on(d.s, 2);
                    } else {
                        key_off(d.s, 2);
                    }
                }
            } else {
                for (OPL_SLOT *s : { bd_m, bd_c, hh, sd, tom, cym }) {
                    key_off(s, 2);
                }
            }
            return;
        }
        if ((r & 0x0f) > 8) {
            return;
        }
        OPL_CH *ch = &c->P_CH[r & 0x0f];
        DWORD block_fnum;
        if (!(r & 0x10)) {
            // Pitch arrives in two registers; each write replaces its own bits and keeps the
            // other's, so between the two writes the channel plays a mixture.
            block_fnum = (ch->block_fnum & 0x1f00) | (DWORD)v;
        } else {
            block_fnum = ((DWORD)(v & 0x1f) << 8) | (ch->block_fnum & 0xff);
            if (v & 0x20) {
                key_on(&ch->SLOT[0], 1);
                key_on(&ch->SLOT[1], 1);
            } else {
                key_off(&ch->SLOT[0], 1);
                key_off(&ch->SLOT[1], 1);
            }
        }
        if (ch->block_fnum != block_fnum) {
            const int block = (int)(block_fnum >> 10);
            ch->block_fnum = block_fnum;
            ch->ksl_base = ksl_tab[block_fnum >> 6];
            // fn_tab holds the steps for block 7, and each lower block halves them.
            ch->fc = c->fn_tab[block_fnum & 0x3ff] >> (7 - block);
            ch->kcode = (BYTE)((block_fnum & 0x1c00) >> 9);
            // Bit 6 of mode picks the F-number bit that joins block * 2. Writing mode does not
            // recompute kcode, so a new choice shows at the next change of pitch.
            ch->kcode |= (c->mode & 0x40) ? (BYTE)((block_fnum >> 8) & 1) : (BYTE)((block_fnum >> 9) & 1);
            for (OPL_SLOT &s : ch->SLOT) {
                s.TLL = (int)(s.TL + (ch->ksl_base >> s.ksl));
                slot_update(ch, &s);
            }
        }
        return;
    }
    case 0xc0: {
        if ((r & 0x0f) > 8) {
            return;
        }
        OPL_SLOT *m = &c->P_CH[r & 0x0f].SLOT[0];
        const int fb = (v >> 1) & 7;
        // Feedback 7 becomes a shift of 14: two outputs of 4084 sum to 8168, which moves the phase
        // by 2042 table steps, nearly two cycles.
        m->FB = fb ? (BYTE)(fb + 7) : 0;
        m->CON = (BYTE)(v & 1);
        return;
    }
    case 0xe0: {
        const int sn = slot_array[r & 0x1f];
        if (sn < 0) {
            return;
        }
        // A chip of type 0 cannot set wavesel, so its operators stay on the sine.
        if (c->wavesel) {
            c->P_CH[sn / 2].SLOT[sn & 1].wavetable = (unsigned)(v & 3) * 1024;
        }
        return;
    }
    default:
        return;
    }
}

void reset_chip(FM_OPL *c)
{
    // The seed must not be 0, as the shift register would then stay at 0 for good.
    c->noise_rng = 1;
    c->mode = 0;
    c->eg_timer = 0;
    c->eg_cnt = 0;
    status_reset(c, 0x7f);
    write_reg(c, 0x01, 0);
    write_reg(c, 0x02, 0);
    write_reg(c, 0x03, 0);
    write_reg(c, 0x04, 0);
    // Zeroing the key registers puts sounding operators into release, so the loop after this one
    // still has to force them off.
    for (int r = 0xff; r >= 0x20; r--) {
        write_reg(c, r, 0);
    }
    for (OPL_CH &ch : c->P_CH) {
        for (OPL_SLOT &s : ch.SLOT) {
            // The writes above could not clear this, because wavesel was already 0 and the
            // waveform registers were ignored.
            s.wavetable = 0;
            s.state = EG_OFF;
            s.volume = MAX_ATT_INDEX;
        }
    }
}

FM_OPL *create(int type, DWORD clock, DWORD rate)
{
    if (!tables_built) {
        build_tables();
    }
    // The parentheses zero the whole structure. write_reg relies on that, since it compares with
    // the old block_fnum and ksr before anything has set them.
    FM_OPL *c = new (std::nothrow) FM_OPL();
    if (c == nullptr) {
        return nullptr;
    }
    num_lock++;
    c->type = (BYTE)type;
    c->clock = clock;
    c->rate = rate;
    // Chip ticks per output sample: a 3579545 Hz clock at 44100 Hz gives about 1.127. A rate of 0
    // gives 0, which stops all movement instead of dividing by zero.
    c->freqbase = rate ? ((double)clock / 72.0) / rate : 0.0;
    for (int i = 0; i < 1024; i++) {
        c->fn_tab[i] = (DWORD)((double)i * 64 * c->freqbase * 64);
    }
    // Both LFO positions sit in the top byte of their counters. Tremolo takes a table step every
    // 64 chip ticks (2^24 / 262144), vibrato every 1024.
    c->lfo_am_inc = (DWORD)(262144.0 * c->freqbase);
    c->lfo_pm_inc = (DWORD)(16384.0 * c->freqbase);
    c->noise_f = (DWORD)(65536.0 * c->freqbase);
    c->eg_timer_add = c->noise_f;
    c->eg_timer_overflow = 65536;
    reset_chip(c);
    return c;
}

// The shared tables outlive the last chip, so a later create need not build them again.
void destroy(FM_OPL *c)
{
    if (c == nullptr) {
        return;
    }
    delete c;
    num_lock--;
}

// Attenuations add while the sign rides along in bit 0, so a single lookup gives the signed level.
// The phase loses its fraction before pm is added, and the mask wraps the index both ways, which
// allows negative modulation. env must not be negative.
inline int op_calc(DWORD phase, int env, int pm, unsigned int wave)
{
    const DWORD p = (DWORD)(env << 4)
        + fmopl_sin_tab[wave + ((((SDWORD)((phase & ~0xffffu) + (DWORD)pm)) >> 16) & 1023)];
    return p >= FMOPL_TL_TAB_LEN ? 0 : fmopl_tl_tab[p];
}

inline int op_at(unsigned int index, int env, unsigned int wave)
{
    const DWORD p = (DWORD)(env << 4) + fmopl_sin_tab[wave + index];
    return p >= FMOPL_TL_TAB_LEN ? 0 : fmopl_tl_tab[p];
}

inline int volume_of(const OPL_SLOT *s, DWORD lfo_am)
{
    return s->TLL + s->volume + (int)(lfo_am & s->AMmask);
}

/* The modulator's output goes to the carrier's phase (CON 0) or to out. */
inline void calc_modulator(OPL_SLOT *m, int *phase_in, int *out, DWORD lfo_am)
{
    // What goes on to the carrier or the mix is the output worked out one sample earlier; the new
    // one is stored for next time. A modulator that falls silent therefore still delivers one last
    // value.
    const int fb = m->FB ? (m->op1_out[0] + m->op1_out[1]) << m->FB : 0;
    m->op1_out[0] = m->op1_out[1];
    *(m->CON ? out : phase_in) += m->op1_out[0];
    m->op1_out[1] = 0;
    const int env = volume_of(m, lfo_am);
    if (env < ENV_QUIET) {
        m->op1_out[1] = op_calc(m->Cnt, env, fb, m->wavetable);
    }
}

inline void calc_channel(OPL_CH *ch, int *out, DWORD lfo_am)
{
    // Shifted left by 16, a modulator output of 1 moves the carrier by one table step, so the full
    // level of 4084 swings it by nearly four cycles.
    int phase_in = 0;
    calc_modulator(&ch->SLOT[0], &phase_in, out, lfo_am);
    OPL_SLOT *car = &ch->SLOT[1];
    const int env = volume_of(car, lfo_am);
    if (env < ENV_QUIET) {
        *out += op_calc(car->Cnt, env, phase_in << 16, car->wavetable);
    }
}

// Stands in for channels 6 to 8 and adds each drum at twice the level of a melodic operator.
void calc_rhythm(FM_OPL *c, int *out, DWORD lfo_am, bool noise)
{
    OPL_CH *ch6 = &c->P_CH[6];
    OPL_SLOT *bd_m = &ch6->SLOT[0], *bd_c = &ch6->SLOT[1];
    OPL_SLOT *hh = &c->P_CH[7].SLOT[0], *sd = &c->P_CH[7].SLOT[1];
    OPL_SLOT *tom = &c->P_CH[8].SLOT[0], *cym = &c->P_CH[8].SLOT[1];

    /* Bass drum: a normal channel whose modulator never reaches the output. */
    int phase_in = 0;
    // With CON set the modulator's output lands here and is dropped; phase_in stays 0 and the
    // carrier sounds unmodulated.
    int unused = 0;
    if (bd_m->CON) {
        calc_modulator(bd_m, &phase_in, &unused, lfo_am);
    } else {
        calc_modulator(bd_m, &phase_in, &phase_in, lfo_am);
    }
    int env = volume_of(bd_c, lfo_am);
    if (env < ENV_QUIET) {
        *out += op_calc(bd_c->Cnt, env, phase_in << 16, bd_c->wavetable) * 2;
    }

    /* Hi-hat, snare and cymbal take their phases from bits of two operators. */
    const DWORD hc = hh->Cnt, cc = cym->Cnt;
    // Table index bits start at bit 16 of the phase, so bit 23 is index bit 7.
    const int b7 = (hc >> 23) & 1, b3 = (hc >> 19) & 1, b2 = (hc >> 18) & 1;
    const int c5 = (cc >> 21) & 1, c3 = (cc >> 19) & 1;
    const bool res = ((b2 ^ b7) | b3) || (c3 ^ c5);

    env = volume_of(hh, lfo_am);
    if (env < ENV_QUIET) {
        // Indexes from 0x200 up lie in the negative half of the sine. So res chooses the sign, and
        // noise swaps the offset within the half between 0x34 and 0xd0.
        unsigned phase = res ? 0x234 : 0xd0;
        if (noise) {
            phase = res ? 0x2d0 : 0x34;
        }
        *out += op_at(phase, env, hh->wavetable) * 2;
    }
    env = volume_of(sd, lfo_am);
    if (env < ENV_QUIET) {
        // The snare borrows index bit 8 from the hi-hat's phase but fades with its own envelope.
        // Noise turns 0x200 into 0x300 and 0x100 into 0.
        unsigned phase = ((hc >> 24) & 1) ? 0x200 : 0x100;
        if (noise) {
            phase ^= 0x100;
        }
        *out += op_at(phase, env, sd->wavetable) * 2;
    }
    env = volume_of(tom, lfo_am);
    if (env < ENV_QUIET) {
        *out += op_calc(tom->Cnt, env, 0, tom->wavetable) * 2;
    }
    env = volume_of(cym, lfo_am);
    if (env < ENV_QUIET) {
        *out += op_at(res ? 0x300 : 0x100, env, cym->wavetable) * 2;
    }
}

inline bool eg_due(DWORD eg_cnt, BYTE shift)
{
    // A shift of n lets a step through every 2^n ticks, when the low n bits are all zero; eg_step
    // then uses the next three bits as the column.
    return !(eg_cnt & ((1u << shift) - 1));
}

inline int eg_step(DWORD eg_cnt, BYTE sel, BYTE shift)
{
    return eg_inc[sel + ((eg_cnt >> shift) & 7)];
}

inline void envelope_tick(OPL_SLOT &s, DWORD t)
{
    switch (s.state) {
    case EG_ATT:
        if (eg_due(t, s.eg_sh_ar)) {
            // ~volume is -(volume + 1), so the attack is quick at first and slows near 0. From 511
            // a step of 1 gives -512 >> 3 = -64, leaving 447.
            s.volume += (~s.volume * eg_step(t, s.eg_sel_ar, s.eg_sh_ar)) >> 3;
            if (s.volume <= 0) {
                s.volume = 0;
                s.state = EG_DEC;
            }
        }
        break;
    case EG_DEC:
        if (eg_due(t, s.eg_sh_dr)) {
            s.volume += eg_step(t, s.eg_sel_dr, s.eg_sh_dr);
            // The level may end up to 3 units past sl. With sl at most 496 it stays below 511, so
            // no clamp is needed.
            if (s.volume >= (int)s.sl) {
                s.state = EG_SUS;
            }
        }
        break;
    case EG_SUS:
        // A sustained operator holds its level until key-off. A percussive one goes on fading at
        // the release rate and remains in this state even at 511.
        if (!s.eg_type && eg_due(t, s.eg_sh_rr)) {
            s.volume += eg_step(t, s.eg_sel_rr, s.eg_sh_rr);
            if (s.volume >= MAX_ATT_INDEX) {
                s.volume = MAX_ATT_INDEX;
            }
        }
        break;
    case EG_REL:
        if (eg_due(t, s.eg_sh_rr)) {
            s.volume += eg_step(t, s.eg_sel_rr, s.eg_sh_rr);
            if (s.volume >= MAX_ATT_INDEX) {
                s.volume = MAX_ATT_INDEX;
                s.state = EG_OFF;
            }
        }
        break;
    default:
        break;
    }
}

/* A key-on from off restarts the phase, so an operator that is off needs
   none; but the hi-hat (channel 7 modulator, slot 14) and the cymbal
   (channel 8 carrier, slot 17) lend their phase bits to the other drums,
   off or not. */
constexpr DWORD DRUM_PHASE_SLOTS = (1u << 14) | (1u << 17);

inline void phase_tick(const FM_OPL *c, const OPL_CH &ch, OPL_SLOT &s, unsigned lfo_pm)
{
    if (s.vib) {
        // With F-number 0x200 the top three bits are 4; deep vibrato at step 0 reads entry 8 + 64,
        // an offset of 4. Block and F-number are then split again from the sum, while the stored
        // pitch stays as it was.
        const int offset = lfo_pm_table[lfo_pm + 16 * ((ch.block_fnum & 0x380) >> 7)];
        if (offset) {
            const DWORD bf = ch.block_fnum + (DWORD)offset;
            const int block = (int)((bf & 0x1c00) >> 10);
            s.Cnt += (c->fn_tab[bf & 0x3ff] >> (7 - block)) * s.mul;
            return;
        }
    }
    s.Cnt += s.Incr;
}

/* The 18 operators by slot number (channel * 2 + operator). */
struct slot_table {
    OPL_SLOT *slot[18];
    OPL_CH *ch[18];
    explicit slot_table(FM_OPL *c)
    {
        for (int n = 0; n < 18; n++) {
            ch[n] = &c->P_CH[n >> 1];
            slot[n] = &ch[n]->SLOT[n & 1];
        }
    }
};

/* The operators that may sound: those not off when the batch began. Within
   a batch operators only fall silent (key-ons come with register writes),
   so the mask stays a superset of the live ones. */
DWORD live_operators(const slot_table &t)
{
    DWORD mask = 0;
    for (int n = 0; n < 18; n++) {
        if (t.slot[n]->state != EG_OFF) {
            mask |= 1u << n;
        }
    }
    return mask;
}

/* With most operators playing a plain pass over all is cheaper than
   picking them out of the mask. */
constexpr int PICK_LIMIT = 10;

void advance_envelopes(FM_OPL *c, const slot_table &slots, DWORD live, bool pick)
{
    const DWORD t = c->eg_cnt;
    if (!pick) {
        for (OPL_CH &ch : c->P_CH) {
            for (OPL_SLOT &s : ch.SLOT) {
                envelope_tick(s, t);
            }
        }
        return;
    }
    // m &= m - 1 clears the lowest set bit, so each pass handles one operator.
    for (DWORD m = live; m; m &= m - 1) {
        envelope_tick(*slots.slot[__builtin_ctz(m)], t);
    }
}

void advance_phases(FM_OPL *c, const slot_table &slots, unsigned lfo_pm, DWORD live, bool pick)
{
    if (!pick) {
        for (OPL_CH &ch : c->P_CH) {
            for (OPL_SLOT &s : ch.SLOT) {
                phase_tick(c, ch, s, lfo_pm);
            }
        }
        return;
    }
    for (DWORD m = live | DRUM_PHASE_SLOTS; m; m &= m - 1) {
        const int n = __builtin_ctz(m);
        phase_tick(c, *slots.ch[n], *slots.slot[n], lfo_pm);
    }
}

// Register writes belong between calls, as rhythm mode and the live mask are read once per batch.
// buffer must have room for length samples.
void update(FM_OPL *c, SWORD *buffer, int length)
{
    const bool rhythm = (c->rhythm & 0x20) != 0;
    const slot_table slots(c);
    const DWORD live = live_operators(slots);
    const bool pick = __builtin_popcount(live) <= PICK_LIMIT;
    for (int i = 0; i < length; i++) {
        c->lfo_am_cnt += c->lfo_am_inc;
        if (c->lfo_am_cnt >= (LFO_AM_TAB_ELEMENTS << 24)) {
            c->lfo_am_cnt -= LFO_AM_TAB_ELEMENTS << 24;
        }
        DWORD lfo_am = lfo_am_table.v[c->lfo_am_cnt >> 24];
        if (!c->lfo_am_depth) {
            // Shallow tremolo is a quarter as deep: the peak of 26 becomes 6, about 1.1 dB.
            lfo_am >>= 2;
        }
        c->lfo_pm_cnt += c->lfo_pm_inc;
        const unsigned lfo_pm = ((c->lfo_pm_cnt >> 24) & 7) | c->lfo_pm_depth_range;

        int out = 0;
        for (int n = 0; n < (rhythm ? 6 : 9); n++) {
            /* Both operators off (attenuation 511) and no modulator output
               left in the feedback pair: the channel adds nothing. */
            OPL_CH *ch = &c->P_CH[n];
            if (!pick || ((live >> (2 * n)) & 3) || ch->SLOT[0].op1_out[0] || ch->SLOT[0].op1_out[1]) {
                calc_channel(ch, &out, lfo_am);
            }
        }
        if (rhythm) {
            calc_rhythm(c, &out, lfo_am, (c->noise_rng & 1) != 0);
        }
        buffer[i] = (SWORD)(out > 32767 ? 32767 : (out < -32768 ? -32768 : out));

        c->eg_timer += c->eg_timer_add;
        // Several ticks can fall due in one sample. The remainder is kept, so envelope speed does
        // not depend on the output rate.
        while (c->eg_timer >= c->eg_timer_overflow) {
            c->eg_timer -= c->eg_timer_overflow;
            c->eg_cnt++;
            advance_envelopes(c, slots, live, pick);
        }
        advance_phases(c, slots, lfo_pm, live, pick);

        c->noise_p += c->noise_f;
        for (DWORD n = c->noise_p >> 16; n; n--) {
            // A 1 about to drop out flips the tapped bits first. From the seed, 1 ^ 0x800302 =
            // 0x800303, which shifts down to 0x400181.
            if (c->noise_rng & 1) {
                c->noise_rng ^= 0x800302;
            }
            c->noise_rng >>= 1;
        }
        c->noise_p &= 0xffff;
    }
}

// Even ports latch the register number and odd ports write to it. The result is 1 while the
// interrupt flag is up.
int write_port(FM_OPL *c, int port, int value)
{
    if (!(port & 1)) {
        c->address = (BYTE)value;
    } else {
        write_reg(c, c->address, value);
    }
    return c->status >> 7;
}

BYTE read_port(FM_OPL *c, int port)
{
    // Masked flags read as 0, and bits 1 and 2 read as 1, so an idle chip gives 0x06 and an odd
    // port 0xff.
    const BYTE v = (port & 1) ? 0xff : (BYTE)(c->status & (c->statusmask | 0x80));
    return (BYTE)((v & 0xf9) | 6);
}

int timer_over(FM_OPL *c, int t)
{
    if (t) {
        status_set(c, 0x20);
    } else {
        status_set(c, 0x40);
        if (c->mode & 0x80) {
            for (OPL_CH &ch : c->P_CH) {
                for (OPL_SLOT &s : ch.SLOT) {
                    // An operator held by another source is left alone by this pair; a free one
                    // has its phase restarted and goes straight to release.
                    key_on(&s, 4);
                    key_off(&s, 4);
                }
            }
        }
    }
    return c->status >> 7;
}

} // namespace

// Both chips share one implementation; type 1 differs in that it accepts the waveform enable bit.
FM_OPL *ym3526_init(DWORD clock, DWORD rate) { return create(0, clock, rate); }
FM_OPL *ym3812_init(DWORD clock, DWORD rate) { return create(1, clock, rate); }
void ym3526_shutdown(FM_OPL *chip) { destroy(chip); }
void ym3812_shutdown(FM_OPL *chip) { destroy(chip); }
void ym3526_reset_chip(FM_OPL *chip) { reset_chip(chip); }
void ym3812_reset_chip(FM_OPL *chip) { reset_chip(chip); }
int ym3526_write(FM_OPL *chip, int port, int value) { return write_port(chip, port, value); }
int ym3812_write(FM_OPL *chip, int port, int value) { return write_port(chip, port, value); }
BYTE ym3526_read(FM_OPL *chip, int port) { return read_port(chip, port); }
BYTE ym3812_read(FM_OPL *chip, int port) { return read_port(chip, port); }
// c is 0 for the first timer and nonzero for the second; the result is the interrupt flag, as with
// a write.
int ym3526_timer_over(FM_OPL *chip, int c) { return timer_over(chip, c); }
int ym3812_timer_over(FM_OPL *chip, int c) { return timer_over(chip, c); }
void ym3526_update_one(FM_OPL *chip, SWORD *buffer, int length) { update(chip, buffer, length); }
void ym3812_update_one(FM_OPL *chip, SWORD *buffer, int length) { update(chip, buffer, length); }
