/*
 * ruveded.cc - the fast per-sample SID engine: table-driven oscillators, a
 * piecewise-exponential envelope, a stepped noise register and a simple
 * floating-point filter. Register changes take effect at the next sample.
 */
#include <cmath>
#include <cstring>

#include "lib.h"
#include "maincpu.h"
#include "resources.h"
#include "sid/sid.h"
#include "sorvu/wave.h"
#include "util.h"
#include "sound.h"

namespace {

// Each sample steps three oscillators and envelopes and mixes them. ruveded_store just saves a
// byte and marks its voice or the chip as changed; the next step_single_sample lets setup_sid and
// setup_voice turn the registers into phase steps, table pointers and envelope targets. The voices
// form a circle through vprev and vnext for ring modulation and sync. Callers come in through
// ruveded_hooks, where open and then init must precede samples and reads. Waveform and filter
// tables are globals, so the latest init sets them for every chip.
struct sound_ruveded_s;

/* Envelope phase of a voice. */
enum adsr_mode_t : BYTE { ATTACK = 0, DECAY = 1, SUSTAIN = 2, RELEASE = 3, IDLE = 4 };

// The phase f uses all 32 bits and wraps by itself. adsr uses 31, so that a step beyond either end
// shows in the sign bit. d points into the owning chip's registers and is not freed here.
typedef struct voice_s {
    struct sound_ruveded_s *s;
    struct voice_s *vprev;
    struct voice_s *vnext;
    int nr;
    DWORD f;
    DWORD fs;
    BYTE noise;
    DWORD adsr;
    SDWORD adsrs;
    // trigger_adsr runs once adsr, taken as a signed number, falls below this.
    DWORD adsrz;
    BYTE sync;
    BYTE filter;
    BYTE update;
    // Remembers that the gate moved since the last setup, so switching it off and on between two
    // samples still starts a new attack.
    BYTE gateflip;
    adsr_mode_t adsrm;
    BYTE attack;
    BYTE decay;
    BYTE sustain;
    BYTE release;
    BYTE *d;
    DWORD rv;
    const WORD *wt;
    DWORD pwth; /* phase index from which a pulse waveform is high; 0 = always */
    DWORD wtl;
    WORD wtr[2];
    SIGNED_CHAR filtIO;
    float filtLow;
    float filtRef;
} voice_t;

struct sound_ruveded_s {
    voice_t v[3];
    BYTE d[32];
    BYTE has3;
    BYTE vol;
    SDWORD adrs[16];
    DWORD sz[16];
    DWORD speed1;
    BYTE update;
    BYTE newsid;
    BYTE laststore;
    BYTE laststorebit;
    CLOCK laststoreclk;
    int emulatefilter;
    float filterDy;
    float filterResDy;
    BYTE filterType;
    BYTE filterCurType;
    WORD filterValue;
};

typedef struct sound_ruveded_s ruveded_t;

// The pointer must be one that ruveded_open returned.
inline ruveded_t *R(sound_t *p) { return reinterpret_cast<ruveded_t *>(p); }

/* Tables shared by all chips, rebuilt at every initialisation. */
WORD wavetable00[2];
WORD wavetable10[4096];
WORD wavetable20[4096];
WORD wavetable30[4096];
WORD wavetable40[8192];
WORD wavetable50[8192];
WORD wavetable60[8192];
WORD wavetable70[8192];
BYTE noiseLSB[256];
BYTE noiseMID[256];
BYTE noiseMSB[256];
DWORD sidreadclocks[9];
float lowPassParam[0x800];
float bandPassParam[0x800];
float filterResTable[16];
SIGNED_CHAR ampMod1x8[256];

/* Attack times in milliseconds; decay and release use the same steps. */
const DWORD adrtable[16] = {1, 4, 8, 12, 19, 28, 34, 40, 50, 125, 250, 400, 500, 1500, 2500, 4000};
/* Level thresholds of the exponential decay segments. */
const DWORD exptable[6] = {0x30000000, 0x1c000000, 0x0e000000, 0x08000000, 0x04000000, 0};

// Runs the 23-bit noise register n steps at once. Each step feeds in bit 22 xor bit 17; all n new
// bits can be taken from the old value as long as n is at most 18, and the callers use 0 to 16.
inline DWORD nshift(DWORD v, DWORD n)
{
    if (n == 0) {
        return v;
    }
    return (v << n) | (((v >> (23 - n)) ^ (v >> (18 - n))) & ((1u << n) - 1));
}

// Gathers register bits 22, 20, 16, 13, 11, 7, 4 and 2 into a byte, highest first. The start value
// 0x7ffff8 has bit 2 clear and gives 0xfe.
inline DWORD nvalue(DWORD v)
{
    return noiseLSB[v & 0xff] | noiseMID[(v >> 8) & 0xff] | noiseMSB[(v >> 16) & 0xff];
}

// Works out step and target from the current level, so it must run again whenever a rate, the
// sustain level or the segment changes. A phase with nothing to do passes on to another one; the
// tests in decay and sustain are exact opposites, so the loop cannot bounce between them.
void set_adsr(voice_t *pv, adsr_mode_t fm)
{
    ruveded_t *psid = pv->s;
    for (;;) {
        int i;
        switch (fm) {
        case ATTACK:
            pv->adsrs = psid->adrs[pv->attack];
            // With target 0 the attack ends when the rising level spills into the sign bit and
            // looks negative.
            pv->adsrz = 0;
            break;
        case DECAY:
            if (pv->adsr <= psid->sz[pv->sustain]) {
                fm = SUSTAIN;
                continue;
            }
            // The last threshold is 0, which ends the search. A level of 0x20000000 stops at i = 1
            // and falls at half speed until 0x1c000000, where the next segment starts.
            for (i = 0; pv->adsr < exptable[i]; i++) {
            }
            pv->adsrs = -psid->adrs[pv->decay] >> i;
            pv->adsrz = psid->sz[pv->sustain];
            // The segment ends at its threshold or at the sustain level, whichever is met first on
            // the way down.
            if (exptable[i] > pv->adsrz) {
                pv->adsrz = exptable[i];
            }
            break;
        case SUSTAIN:
            if (pv->adsr > psid->sz[pv->sustain]) {
                fm = DECAY;
                continue;
            }
            pv->adsrs = 0;
            pv->adsrz = 0;
            break;
        case RELEASE:
            if (!pv->adsr) {
                fm = IDLE;
                continue;
            }
            for (i = 0; pv->adsr < exptable[i]; i++) {
            }
            pv->adsrs = -psid->adrs[pv->release] >> i;
            pv->adsrz = exptable[i];
            break;
        case IDLE:
            pv->adsrs = 0;
            pv->adsrz = 0;
            break;
        }
        pv->adsrm = fm;
        return;
    }
}

// Handles a level that has passed its target. A finished attack is pinned to the top and starts to
// decay; a decay or release that went below zero is set to 0 before set_adsr picks the next
// segment or phase.
void trigger_adsr(voice_t *pv)
{
    switch (pv->adsrm) {
    case ATTACK:
        pv->adsr = 0x7fffffff;
        set_adsr(pv, DECAY);
        break;
    case DECAY:
    case RELEASE:
        if (pv->adsr >= 0x80000000) {
            pv->adsr = 0;
        }
        set_adsr(pv, pv->adsrm);
        break;
    // Sustain and idle have step 0 and target 0, so their level does not cross it.
    default:
        break;
    }
}

void setup_voice(voice_t *pv, bool from_init)
{
    if (!pv->update) {
        return;
    }
    pv->attack = pv->d[5] / 0x10;
    pv->decay = pv->d[5] & 0x0f;
    pv->sustain = pv->d[6] / 0x10;
    pv->release = pv->d[6] & 0x0f;
    pv->sync = pv->d[4] & 0x02 ? 1 : 0;
    pv->fs = pv->s->speed1 * (pv->d[0] + pv->d[1] * 0x100);
    if (pv->d[4] & 0x08) {
        // The test bit holds the oscillator at phase 0 for as long as it is set.
        pv->f = pv->fs = 0;
        if (!from_init) {
            // This refill is also the way out of an emptied register, which shifting alone would
            // leave at 0.
            pv->rv = 0x7ffff8;
        }
    }
    // A shift of 20 leaves a 12-bit index for the tables of 4096 entries.
    pv->wtl = 20;
    // wtr[1] is xored in while the previous voice's top phase bit is set. wtr[0] stays 0 from the
    // allocation, so without ring modulation the wave passes unchanged.
    pv->wtr[1] = 0;
    pv->noise = 0;
    pv->pwth = 0;
    const DWORD pw = (pv->d[2] + (pv->d[3] & 0x0f) * 0x100);
    const bool ring = pv->d[4] & 0x04;
    switch (pv->d[4] >> 4) {
    case 0:
        pv->wt = wavetable00;
        // A shift of 31 leaves index 0 or 1, which fits the two-entry silent table.
        pv->wtl = 31;
        break;
    case 1:
        pv->wt = wavetable10;
        if (ring) {
            pv->wtr[1] = 0x7fff;
        }
        break;
    case 2:
        pv->wt = wavetable20;
        break;
    case 3:
        pv->wt = wavetable30;
        if (ring) {
            pv->wtr[1] = 0x7fff;
        }
        break;
    case 4:
        pv->wt = &wavetable40[4096];
        // voice_wave gives 0 below this index: with pulse width 0x800 the output is high from
        // index 2048 on. Under the test bit the phase stands at 0, so a threshold of 0 keeps the
        // pulse high.
        pv->pwth = (pv->d[4] & 0x08) ? 0 : pw;
        break;
    case 5:
        pv->wt = &wavetable50[4096];
        pv->pwth = pw;
        if (ring) {
            pv->wtr[1] = 0x7fff;
        }
        break;
    case 6:
        pv->wt = &wavetable60[4096];
        pv->pwth = pw;
        break;
    case 7:
        pv->wt = &wavetable70[4096];
        pv->pwth = pw;
        if (ring && pv->s->newsid) {
            pv->wtr[1] = 0x7fff;
        }
        break;
    case 8:
        pv->noise = 1;
        pv->wt = nullptr;
        pv->wtl = 0;
        break;
    default:
        /* Noise combined with anything: silent, and it empties the noise register. */
        pv->rv = 0;
        pv->wt = wavetable00;
        pv->wtl = 31;
        break;
    }

    switch (pv->adsrm) {
    case ATTACK:
    case DECAY:
    case SUSTAIN:
        if (pv->d[4] & 0x01) {
            // Passing the current phase in again makes new rates and a new sustain level take
            // effect without restarting the note.
            set_adsr(pv, pv->gateflip ? ATTACK : pv->adsrm);
        } else {
            set_adsr(pv, RELEASE);
        }
        break;
    case RELEASE:
    case IDLE:
        set_adsr(pv, (pv->d[4] & 0x01) ? ATTACK : pv->adsrm);
        break;
    }
    pv->update = 0;
    pv->gateflip = 0;
}

void setup_sid(ruveded_t *psid)
{
    if (!psid->update) {
        return;
    }
    psid->vol = psid->d[0x18] & 0x0f;
    // Bit 7 takes voice 3 out of the mix unless it is routed to the filter. Its oscillator and
    // envelope run on, so they can still be read back.
    psid->has3 = ((psid->d[0x18] & 0x80) && !(psid->d[0x17] & 0x04)) ? 0 : 1;
    if (psid->emulatefilter) {
        psid->v[0].filter = psid->d[0x17] & 0x01 ? 1 : 0;
        psid->v[1].filter = psid->d[0x17] & 0x02 ? 1 : 0;
        psid->v[2].filter = psid->d[0x17] & 0x04 ? 1 : 0;
        psid->filterType = psid->d[0x18] & 0x70;
        // The old integrator state is dropped on a change of type, so the new type does not start
        // from the other one's levels.
        if (psid->filterType != psid->filterCurType) {
            psid->filterCurType = psid->filterType;
            for (voice_t &v : psid->v) {
                v.filtLow = 0;
                v.filtRef = 0;
            }
        }
        // Eleven bits in all: 5 in register 0x15 and 0x40 in 0x16 give 0x205, which stays inside
        // the 0x800 entries.
        psid->filterValue = 0x7ff & ((psid->d[0x15] & 7) | ((WORD)psid->d[0x16]) << 3);
        if (psid->filterType == 0x20) {
            psid->filterDy = bandPassParam[psid->filterValue];
        } else {
            psid->filterDy = lowPassParam[psid->filterValue];
        }
        psid->filterResDy = filterResTable[psid->d[0x17] >> 4] - psid->filterDy;
        if (psid->filterResDy < 1.0f) {
            psid->filterResDy = 1.0f;
        }
    } else {
        for (voice_t &v : psid->v) {
            v.filter = 0;
        }
    }
    psid->update = 0;
}

/* Waveform value of a voice at its current phase. */
inline DWORD voice_wave(const voice_t *pv)
{
    if (pv->noise) {
        // Between carries the register is shifted by f >> 28 for this result alone and not stored.
        // That makes 16 steps per oscillator cycle, which step_single_sample stores at the carry.
        return nvalue(nshift(pv->rv, pv->f >> 28)) << 7;
    }
    const DWORD i = pv->wtl >= 32 ? 0 : pv->f >> pv->wtl;
    const DWORD w = i >= pv->pwth ? pv->wt[i] : 0;
    return w ^ pv->wtr[pv->vprev->f >> 31];
}

inline DWORD voice_output(const voice_t *pv)
{
    // Envelope and wave are 15 bits each, so a voice gives at most 0x3fff0001 and three of them
    // still fit a DWORD.
    const DWORD env = pv->adsr >> 16;
    return env ? env * voice_wave(pv) : 0;
}

// Expects a nonzero filterType, which the caller checks. filtLow moves first, and filtRef then
// uses its new value; swapping the two would change the response.
inline SIGNED_CHAR filter_voice(ruveded_t *psid, voice_t *pv, float x)
{
    const float D = psid->filterDy, Rs = psid->filterResDy;
    switch (psid->filterType) {
    case 0x20: {
        pv->filtLow += pv->filtRef * D;
        pv->filtRef += (x - pv->filtLow) - pv->filtRef * Rs * D;
        return (SIGNED_CHAR)(BYTE)(int)(pv->filtRef - pv->filtLow / 4);
    }
    case 0x40: {
        pv->filtLow += (float)((double)(pv->filtRef * D) * 0.1);
        pv->filtRef += (x - pv->filtLow) - pv->filtRef * Rs * D;
        float t = pv->filtRef - (float)((int)x / 8);
        if (t < -128) {
            t = -128;
        }
        if (t > 127) {
            t = 127;
        }
        return (SIGNED_CHAR)(int)t;
    }
    default: {
        pv->filtLow += pv->filtRef * D;
        pv->filtRef += (x - pv->filtLow - pv->filtRef * Rs) * D;
        switch (psid->filterType) {
        case 0x10:
        case 0x30:
            return (SIGNED_CHAR)(BYTE)(int)pv->filtLow;
        case 0x60:
            return (SIGNED_CHAR)(BYTE)(int)(x - pv->filtLow);
        default: /* 0x50, 0x70 */
            // Takes away half of what lies above filtLow: x = 100 with filtLow = 60 gives 80.
            return (SIGNED_CHAR)(BYTE)((int)x - ((int)(x - pv->filtLow) >> 1));
        }
    }
    }
}

/* One sample step of the oscillators and envelopes: everything the CPU can
   read back (OSC3, ENV3) follows these. */
void step_single_sample(ruveded_t *psid)
{
    // Settings come first, so a register written since the last sample already counts in this
    // step.
    setup_sid(psid);
    setup_voice(&psid->v[0], false);
    setup_voice(&psid->v[1], false);
    setup_voice(&psid->v[2], false);

    /* Oscillators with hard sync on accumulator carry. */
    bool sync1 = false, sync2 = false;
    for (int n = 0; n < 3; n++) {
        voice_t *pv = &psid->v[n];
        const DWORD old = pv->f;
        pv->f += pv->fs;
        // A step is smaller than a full turn, so a smaller value means exactly one carry.
        if (pv->f < old) {
            pv->rv = nshift(pv->rv, 16);
            voice_t *dest = pv->vnext;
            if (dest->sync) {
                // Voices 1 and 2 have not moved yet when their sync source carries, so their reset
                // waits until the loop is over. Voice 0 has already moved and can be reset at
                // once.
                if (n == 0) {
                    sync1 = true;
                } else if (n == 1) {
                    sync2 = true;
                } else {
                    dest->rv = nshift(dest->rv, dest->f >> 28);
                    dest->f = 0;
                }
            }
        }
    }
    if (sync2) {
        voice_t *pv = &psid->v[2];
        // The noise steps of the unfinished cycle go into the register before the phase that
        // counts them is cleared.
        pv->rv = nshift(pv->rv, pv->f >> 28);
        pv->f = 0;
    }
    if (sync1) {
        voice_t *pv = &psid->v[1];
        pv->rv = nshift(pv->rv, pv->f >> 28);
        pv->f = 0;
    }

    for (voice_t &v : psid->v) {
        v.adsr += v.adsrs;
        // The signed comparison catches both an attack running over the top and a fall below zero.
        if ((SDWORD)v.adsr < (SDWORD)v.adsrz) {
            trigger_adsr(&v);
        }
    }
}

SWORD calculate_single_sample(ruveded_t *psid)
{
    step_single_sample(psid);

    DWORD o[3];
    o[0] = voice_output(&psid->v[0]);
    o[1] = voice_output(&psid->v[1]);
    o[2] = psid->has3 ? voice_output(&psid->v[2]) : 0;

    if (!psid->emulatefilter) {
        // The shifted sum runs from 0 to 3071, so 1536 centres it; at volume 15 the result stays
        // within 23040 either way, inside 16 bits.
        return (SWORD)(psid->vol * ((SDWORD)((o[0] + o[1] + o[2]) >> 20) - 1536));
    }
    int sum = 0;
    for (int n = 0; n < 3; n++) {
        voice_t *pv = &psid->v[n];
        const SIGNED_CHAR x = ampMod1x8[o[n] >> 22];
        if (pv->filter) {
            // A voice routed to the filter is silent when no filter type is selected.
            pv->filtIO = psid->filterType ? filter_voice(psid, pv, (float)x) : 0;
        } else {
            pv->filtIO = x;
        }
        sum += pv->filtIO;
    }
    // Three signed bytes times 4 * 15 also reach 23040 at most.
    return (SWORD)(4 * psid->vol * sum);
}

// emulatefilter must be set beforehand, because the amplitude table at the end depends on it.
void init_filter(ruveded_t *psid, int freq)
{
    psid->filterDy = 0;
    psid->filterResDy = 0;
    psid->filterType = 0;
    psid->filterCurType = 0;
    psid->filterValue = 0;

    const double ln400 = std::log(400.0);
    for (int k = 0; k < 0x800; k++) {
        // At 44100 Hz, k = 0 gives about 0.067. A higher sample rate makes the coefficient
        // smaller, since the filter then steps more often in the same time.
        double h = (std::exp((double)((float)k / 0x800) * ln400) / 60.0 + (double)0.05f) * 44100.0
                   / freq;
        if (h < 0.01) {
            h = 0.01;
        }
        if (h > 1.0) {
            h = 1.0;
        }
        lowPassParam[k] = (float)h;
    }
    float yMax = 0.002f;
    for (int k = 0; k < 0x800; k++) {
        bandPassParam[k] = yMax * 44100.0f / (float)freq;
        yMax += 0.00010644531f;
    }
    float resDyMax = 1.9333333f;
    filterResTable[0] = 2.0f;
    for (int k = 1; k < 15; k++) {
        // These values act as damping in filter_voice and fall from 2.0 to 1.0, so a higher
        // resonance setting damps less.
        filterResTable[k] = resDyMax;
        resDyMax -= 0.06666667f;
    }
    filterResTable[15] = 1.0f;

    const double filterAmpl = psid->emulatefilter ? 0.7 : 1.0;
    for (int i = 0; i < 256; i++) {
        ampMod1x8[i] = (SIGNED_CHAR)((i - 0x80) * filterAmpl);
    }
}

/* Combined waveforms from the shared model tables, indexed by phase. */
void build_wave_tables(int newsid)
{
    sorvu::build_combined_waveforms();
    for (int k = 0; k < 4096; k++) {
        const int tri_index = k < 2048 ? k : 4095 - k;
        // The triangle stays within 15 bits: 32752 at k = 2047, 32767 at 2048, then down to 15 at
        // 4095.
        wavetable10[k] = (WORD)(k < 2048 ? k << 4 : 0xffff - (k << 4));
        wavetable20[k] = (WORD)(k << 3);
        wavetable30[k] = (WORD)(sorvu::wave8580__ST[k] << 7);
        wavetable40[k] = 0;
        wavetable40[k + 4096] = 0x7fff;
        wavetable50[k] = wavetable60[k] = wavetable70[k] = 0;
        if (newsid) {
            wavetable50[k + 4096] = (WORD)(sorvu::wave8580_P_T[tri_index] << 7);
            wavetable60[k + 4096] = (WORD)(sorvu::wave8580_PS_[k] << 7);
            wavetable70[k + 4096] = (WORD)(sorvu::wave8580_PST[k] << 7);
        } else {
            /* The 6581 pulse+triangle at one eighth of the resolution. */
            const int coarse = (k >> 3) << 3;
            const int ci = coarse < 2048 ? coarse : 4095 - coarse;
            wavetable50[k + 4096] = (WORD)(sorvu::wave6581_P_T[ci] << 7);
            wavetable60[k + 4096] = 0;
            wavetable70[k + 4096] = 0;
        }
    }
    wavetable00[0] = wavetable00[1] = 0;

    for (int i = 0; i < 256; i++) {
        noiseLSB[i] = (BYTE)(((i >> (7 - 2)) & 0x04) | ((i >> (4 - 1)) & 0x02) | ((i >> (2 - 0)) & 0x01));
        noiseMID[i] = (BYTE)(((i >> (13 - 8 - 4)) & 0x10) | ((i << (3 - (11 - 8))) & 0x08));
        noiseMSB[i] = (BYTE)(((i << (7 - (22 - 16))) & 0x80) | ((i << (6 - (20 - 16))) & 0x40)
                             | ((i << (5 - (16 - 16))) & 0x20));
    }
    for (DWORD &c : sidreadclocks) {
        c = 13;
    }
}

// Copies the 32 saved registers, which ruveded_init then turns into voice settings. The result
// belongs to the caller until ruveded_close.
sound_t *ruveded_open(BYTE *sidstate)
{
    ruveded_t *psid = static_cast<ruveded_t *>(lib_calloc(1, sizeof(ruveded_t)));
    std::memcpy(psid->d, sidstate, 32);
    return reinterpret_cast<sound_t *>(psid);
}

// speed is the sample rate and must not be 0. Returns 1 on success and 0 when a resource cannot be
// read.
int ruveded_init(sound_t *ps, int speed, int cycles_per_sec)
{
    ruveded_t *psid = R(ps);
    // Clock cycles per sample with 8 fraction bits: 985248 Hz at 44100 gives 5719. Those 8 bits
    // stretch the 24-bit phase to 32, which is why it wraps unaided.
    psid->speed1 = (DWORD)(((long long)cycles_per_sec << 8) / speed);
    for (int i = 0; i < 16; i++) {
        // With a speed1 of 5719 entry 0 is 22876000, so a full attack takes about 94 samples.
        // Level 15 below is 0x7ffffff8, just under the peak.
        psid->adrs[i] = (SDWORD)(DWORD)(((unsigned long long)psid->speed1 * 4000) / adrtable[i]);
        psid->sz[i] = 0x8888888 * i;
    }
    psid->update = 1;

    int filters;
    if (resources_get_int("SidFilters", &filters) < 0) {
        return 0;
    }
    psid->emulatefilter = filters;
    init_filter(psid, speed);
    // Has to follow init_filter, whose tables it reads, and needs the update flag set above.
    setup_sid(psid);
    for (int i = 0; i < 3; i++) {
        voice_t *pv = &psid->v[i];
        pv->update = 1;
        pv->filtIO = 0;
        // Voice 0 is ring-modulated by voice 2 and syncs voice 1, and so on round the circle.
        pv->vprev = &psid->v[(i + 2) % 3];
        pv->vnext = &psid->v[(i + 1) % 3];
        pv->filtRef = 0;
        pv->filtLow = 0;
        pv->nr = i;
        pv->rv = 0x7ffff8;
        pv->d = psid->d + i * 7;
        pv->s = psid;
        setup_voice(pv, true);
    }

    int model;
    if (resources_get_int("SidModel", &model) < 0) {
        return 0;
    }
    psid->newsid = (model == SID_MODEL_8580 || model == SID_MODEL_8580D) ? 1 : 0;
    build_wave_tables(psid->newsid);
    return 1;
}

void ruveded_close(sound_t *psid)
{
    lib_free(psid);
}

BYTE ruveded_read(sound_t *ps, WORD addr)
{
    ruveded_t *psid = R(ps);
    switch (addr) {
    case 0x19:
    case 0x1a:
        return 0xff;
    case 0x1b: {
        /* Voice 3's oscillator advanced to the current position between samples. */
        voice_t *pv = &psid->v[2];
        const DWORD step = (DWORD)sound_sample_position() * pv->fs;
        const DWORD f = pv->f, rv = pv->rv;
        pv->f += step;
        if (pv->f < f && pv->noise) {
            pv->rv = nshift(pv->rv, 16);
        }
        const DWORD w = voice_wave(pv);
        // The advance was for this reading alone; without restoring both values each read would
        // push the voice ahead.
        pv->f = f;
        pv->rv = rv;
        return (BYTE)((w >> 7) & 0xff);
    }
    case 0x1c:
        return (BYTE)((psid->v[2].adsr >> 23) & 0xff);
    default:
        /* The bus value fades bit by bit from the lowest. */
        while (psid->laststorebit && maincpu_clk > psid->laststoreclk + sidreadclocks[psid->laststorebit]) {
            // At 8 the mask is 0xfe and clears bit 0, at 7 it clears bit 1, and so on. With 13
            // cycles a bit the value is gone after 104.
            psid->laststore &= 0xfeff >> psid->laststorebit;
            psid->laststoreclk += sidreadclocks[psid->laststorebit];
            psid->laststorebit--;
        }
        return psid->laststore;
    }
}

void ruveded_store(sound_t *ps, WORD addr, BYTE byte)
{
    ruveded_t *psid = R(ps);
    if (addr <= 0x14) {
        voice_t *pv = &psid->v[addr / 7];
        pv->update = 1;
        // The old gate bit is needed here, so the register must not be overwritten before this
        // test.
        if (addr % 7 == 4 && (psid->d[addr] ^ byte) & 1) {
            pv->gateflip = 1;
        }
    } else {
        psid->update = 1;
    }
    psid->d[addr & 0x1f] = byte;
    psid->laststore = byte;
    psid->laststorebit = 8;
    psid->laststoreclk = maincpu_clk;
}

void ruveded_reset(sound_t *ps, CLOCK cpu_clk)
{
    for (WORD addr = 0; addr < 32; addr++) {
        ruveded_store(ps, addr, 0);
    }
    // The stores above stamped the time with maincpu_clk; the caller's clock replaces it.
    R(ps)->laststoreclk = cpu_clk;
}

int ruveded_calculate_samples(sound_t *ps, SWORD *pbuf, int nr, int interleave, int *delta_t)
{
    (void)delta_t;
    ruveded_t *psid = R(ps);
    // Without a buffer the oscillators and envelopes still move, so read-back values stay right,
    // while mixing and filter are skipped.
    if (!pbuf) {
        for (int i = 0; i < nr; i++) {
            step_single_sample(psid);
        }
        return nr;
    }
    for (int i = 0; i < nr; i++) {
        pbuf[i * interleave] = calculate_single_sample(psid);
    }
    return nr;
}

void ruveded_prevent_clk_overflow(sound_t *ps, CLOCK sub)
{
    // The stamp must shrink by the same amount as the CPU clock, or the fading in ruveded_read
    // would compare unrelated times.
    R(ps)->laststoreclk -= sub;
}

char *ruveded_dump_state(sound_t *ps)
{
    ruveded_t *psid = R(ps);
    // Needs an initialised engine, as speed1 is a divisor below. The frequency shown is the
    // register value / 16, a rough figure in Hz: 4096 prints as 256.0.
    char *text = lib_msprintf("#SID: clk=%ld v=%d s3=%d\n", (long)maincpu_clk, psid->vol,
                              psid->has3);
    for (int i = 0; i < 3; i++) {
        voice_t *pv = &psid->v[i];
        const int pw = pv->d[2] + (pv->d[3] & 0x0f) * 0x100;
        char *line = lib_msprintf(
            "#SID: V%d: e=%5.1f%%(%c) w=%6.1fHz(%c) f=%5.1f%% p=%5.1f%%\n", pv->nr,
            (double)pv->adsr * 100.0 / (((DWORD)1 << 31) - 1), "ADSRI"[pv->adsrm],
            (double)pv->fs / (psid->speed1 * 16.0), "0123456789abcdef"[pv->d[4] >> 4],
            (double)pv->f * 100.0 / ((DWORD)-1), pw / 40.95);
        // The join makes a new string, so both parts are freed; the caller must free the final
        // text.
        char *joined = util_concat(text, line, nullptr);
        lib_free(text);
        lib_free(line);
        text = joined;
    }
    return text;
}

void ruveded_state_read(sound_t *, sid_snapshot_state_t *) {}
void ruveded_state_write(sound_t *, sid_snapshot_state_t *) {}

} // namespace

// The entries are matched by position, so their order must follow the members of sid_engine_t.
sid_engine_t ruveded_hooks = {
    ruveded_open,
    ruveded_init,
    ruveded_close,
    ruveded_read,
    ruveded_store,
    ruveded_reset,
    ruveded_calculate_samples,
    ruveded_prevent_clk_overflow,
    ruveded_dump_state,
    ruveded_state_read,
    ruveded_state_write,
};
