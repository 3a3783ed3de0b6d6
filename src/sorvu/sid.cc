/*
 * sid.cc - the cycle-exact SID chip and its sampling methods.
 */
#include "sorvu/sid.h"

#include <cmath>
#include <cstring>

namespace sorvu {

// Drives three voices, the filter and the output stage, and turns the result into 16-bit samples.
// write() routes register values to a voice or the filter; the clock calls then advance envelopes,
// oscillators and sync, pass the voices through filter and extfilt, and output() scales what comes
// out. The buffer form of clock() follows the method chosen in set_sampling_parameters(), which
// also builds the ring and FIR table that resampling needs. read_state() and write_state() carry
// the chip's registers and counters but not the sampling position or buffers.
SID::SID()
{
    // Both pointers must be null before set_sampling_parameters() is called below, because it
    // applies delete[] to them.
    sample = nullptr;
    fir = nullptr;
    /* Voice 1 syncs voice 2, voice 2 syncs voice 3, voice 3 syncs voice 1. */
    voice[0].set_sync_source(&voice[2]);
    voice[1].set_sync_source(&voice[0]);
    voice[2].set_sync_source(&voice[1]);
    set_sampling_parameters(985248, SAMPLE_FAST, 44100);
    bus_value = 0;
    bus_value_ttl = 0;
    ext_in = 0;
}

SID::~SID()
{
    delete[] sample;
    delete[] fir;
}

void SID::set_chip_model(chip_model model)
{
    for (Voice &v : voice) {
        v.set_chip_model(model);
    }
    filter.set_chip_model(model);
    extfilt.set_chip_model(model);
}

void SID::enable_filter(bool enable)
{
    filter.enable_filter(enable);
}

void SID::enable_external_filter(bool enable)
{
    extfilt.enable_filter(enable);
}

// Chip model, filter switches, ext_in and the sampling setup survive a reset.
void SID::reset()
{
    for (Voice &v : voice) {
        v.reset();
    }
    filter.reset();
    extfilt.reset();
    bus_value = 0;
    bus_value_ttl = 0;
}

// Offsets 0x19 to 0x1c return live data, the last two from voice 3. Other offsets give the value
// still left on the bus.
reg8 SID::read(reg8 offset)
{
    switch (offset & 0x1f) {
    case 0x19:
        return potx.readPOT();
    case 0x1a:
        return poty.readPOT();
    case 0x1b:
        return voice[2].wave.readOSC();
    case 0x1c:
        return voice[2].envelope.readENV();
    default:
        return bus_value;
    }
}

void SID::write(reg8 offset, reg8 value)
{
    bus_value = value & 0xff;
    // The value can be read back for 16384 cycles after the last write; then the clock code sets
    // it to 0.
    bus_value_ttl = 0x4000;

    offset &= 0x1f;
    if (offset <= 0x14) {
        // Each voice has seven registers: offset 0x0b is 11, which selects voice[1] and its
        // register 4, the control register.
        Voice &v = voice[offset / 7];
        switch (offset % 7) {
        case 0: v.wave.writeFREQ_LO(value); break;
        case 1: v.wave.writeFREQ_HI(value); break;
        case 2: v.wave.writePW_LO(value); break;
        case 3: v.wave.writePW_HI(value); break;
        case 4: v.writeCONTROL_REG(value); break;
        case 5: v.envelope.writeATTACK_DECAY(value); break;
        case 6: v.envelope.writeSUSTAIN_RELEASE(value); break;
        }
        return;
    }
    switch (offset) {
    case 0x15: filter.writeFC_LO(value); break;
    case 0x16: filter.writeFC_HI(value); break;
    case 0x17: filter.writeRES_FILT(value); break;
    case 0x18: filter.writeMODE_VOL(value); break;
    default: break;
    }
}

SID::State::State()
{
    std::memset(sid_register, 0, sizeof(sid_register));
    bus_value = 0;
    bus_value_ttl = 0;
    for (int i = 0; i < 3; i++) {
        accumulator[i] = 0;
        shift_register[i] = 0x7ffff8;
        rate_counter[i] = 0;
        // The same starting values as EnvelopeGenerator::reset(), where a release nibble of 0
        // selects a period of 9.
        rate_counter_period[i] = 9;
        exponential_counter[i] = 0;
        exponential_counter_period[i] = 1;
        envelope_counter[i] = 0;
        envelope_state[i] = EnvelopeGenerator::RELEASE;
        hold_zero[i] = true;
    }
}

// Rebuilds the register bytes from the decoded fields, then adds the internal counters that
// register values alone cannot restore.
SID::State SID::read_state()
{
    State state;
    for (int i = 0, j = 0; i < 3; i++, j += 7) {
        WaveformGenerator &w = voice[i].wave;
        EnvelopeGenerator &e = voice[i].envelope;
        state.sid_register[j + 0] = (char)(w.freq & 0xff);
        state.sid_register[j + 1] = (char)(w.freq >> 8);
        state.sid_register[j + 2] = (char)(w.pw & 0xff);
        state.sid_register[j + 3] = (char)(w.pw >> 8);
        // Packs the control register again: waveform 4 with the gate on gives 0x41.
        state.sid_register[j + 4] = (char)((e.gate ? 0x01 : 0) | (w.sync ? 0x02 : 0)
                                           | (w.ring_mod ? 0x04 : 0) | (w.test ? 0x08 : 0)
                                           | (w.waveform << 4));
        state.sid_register[j + 5] = (char)((e.attack << 4) | e.decay);
        state.sid_register[j + 6] = (char)((e.sustain << 4) | e.release);
    }
    state.sid_register[0x15] = (char)(filter.fc & 0x007);
    state.sid_register[0x16] = (char)(filter.fc >> 3);
    state.sid_register[0x17] = (char)((filter.res << 4) | filter.filt);
    state.sid_register[0x18] = (char)((filter.voice3off ? 0x80 : 0) | (filter.hp_bp_lp << 4)
                                      | filter.vol);
    // Recorded for whoever inspects the state; write_state() stops at 0x18 and does not use them.
    for (int i = 0x19; i <= 0x1c; i++) {
        state.sid_register[i] = (char)read(i);
    }
    state.bus_value = bus_value;
    state.bus_value_ttl = bus_value_ttl;
    for (int i = 0; i < 3; i++) {
        state.accumulator[i] = voice[i].wave.accumulator;
        state.shift_register[i] = voice[i].wave.shift_register;
        state.rate_counter[i] = voice[i].envelope.rate_counter;
        state.rate_counter_period[i] = voice[i].envelope.rate_period;
        state.exponential_counter[i] = voice[i].envelope.exponential_counter;
        state.exponential_counter_period[i] = voice[i].envelope.exponential_counter_period;
        state.envelope_counter[i] = voice[i].envelope.envelope_counter;
        state.envelope_state[i] = voice[i].envelope.state;
        state.hold_zero[i] = voice[i].envelope.hold_zero;
    }
    return state;
}

// Replays the registers first and sets the counters afterwards. The order matters because the
// replay has side effects: a gate bit going from 0 to 1 starts the attack and clears hold_zero,
// rate writes change rate_period, and every write sets bus_value.
void SID::write_state(const State &state)
{
    for (int i = 0; i <= 0x18; i++) {
        // The cast keeps bytes from 0x80 up from being sign-extended where char is signed.
        write(i, (unsigned char)state.sid_register[i]);
    }
    bus_value = state.bus_value;
    bus_value_ttl = state.bus_value_ttl;
    for (int i = 0; i < 3; i++) {
        EnvelopeGenerator &e = voice[i].envelope;
        voice[i].wave.accumulator = state.accumulator[i];
        voice[i].wave.shift_register = state.shift_register[i];
        e.rate_counter = state.rate_counter[i];
        e.rate_period = state.rate_counter_period[i];
        e.exponential_counter = state.exponential_counter[i];
        e.exponential_counter_period = state.exponential_counter_period[i];
        e.envelope_counter = state.envelope_counter[i];
        e.state = state.envelope_state[i];
        e.hold_zero = state.hold_zero[i];
    }
}

// Scales to a signed value of the given width and clamps it. With bits = 16 the divisor is 734220
// / 65536 = 11 and the result stays within -32768 to 32767. Above 19 bits the divisor would become
// 0.
int SID::output(int bits)
{
    const int range = 1 << bits;
    const int half = range >> 1;
    int v = extfilt.output() / (734220 / range);
    return v < -half ? -half : v >= half ? half - 1 : v;
}

void SID::clock()
{
    if (--bus_value_ttl <= 0) {
        bus_value = 0;
        bus_value_ttl = 0;
    }
    for (Voice &v : voice) {
        v.envelope.clock();
    }
    for (Voice &v : voice) {
        v.wave.clock();
    }
    // Sync runs in its own loop once the three oscillators have moved, so no voice is synchronized
    // against one that is still a cycle behind.
    for (Voice &v : voice) {
        v.wave.synchronize();
    }
    filter.clock(voice[0].output(), voice[1].output(), voice[2].output(), ext_in);
    extfilt.clock(filter.output());
}

// Faster but coarser than single cycles: the filter sees the voice levels reached at the end of
// the interval, held constant over all of delta_t.
void SID::clock(cycle_count delta_t)
{
    if (delta_t <= 0) {
        return;
    }
    clock_voices(delta_t);
    filter.clock(delta_t, voice[0].output(), voice[1].output(), voice[2].output(), ext_in);
    extfilt.clock(delta_t, filter.output());
}

// Shared by the stepped clock and the call without a buffer, which needs envelopes and oscillators
// to stay correct for reads of voice 3.
void SID::clock_voices(cycle_count delta_t)
{
    bus_value_ttl -= delta_t;
    if (bus_value_ttl <= 0) {
        bus_value = 0;
        bus_value_ttl = 0;
    }
    for (Voice &v : voice) {
        v.envelope.clock(delta_t);
    }

    /* Oscillators in sub-steps that end where a syncing oscillator's MSB
       rises, so hard sync lands on its exact cycle. */
    cycle_count delta_t_osc = delta_t;
    while (delta_t_osc) {
        cycle_count delta_t_min = delta_t_osc;
        for (Voice &v : voice) {
            const WaveformGenerator &w = v.wave;
            // An oscillator matters here when its sync_dest has sync switched on. A freq of 0
            // never reaches the edge and would divide by zero below.
            if (!(w.sync_dest->sync && w.freq)) {
                continue;
            }
            // With the top bit already set, the step ends at the wrap to 0 and a later pass looks
            // for the rise at 0x800000.
            reg24 distance = ((w.accumulator & 0x800000) ? 0x1000000 : 0x800000) - w.accumulator;
            cycle_count next = (cycle_count)(distance / w.freq);
            // Rounds up to the cycle that reaches the edge: a distance of 0x1000 at freq 0x300 is
            // 5.33, so 6 cycles. The result is at least 1, so the outer loop advances.
            if (distance % w.freq) {
                ++next;
            }
            if (next < delta_t_min) {
                delta_t_min = next;
            }
        }
        for (Voice &v : voice) {
            v.wave.clock(delta_t_min);
        }
        for (Voice &v : voice) {
            v.wave.synchronize();
        }
        delta_t_osc -= delta_t_min;
    }
}

// Returns the number of samples written and lowers delta_t by the cycles used. If the buffer fills
// first, delta_t keeps the remainder and the caller has to call again. Samples are stored
// interleave elements apart.
int SID::clock(cycle_count &delta_t, short *buf, int n, int interleave)
{
    if (!buf) {
        /* Nobody listens: the voices run, the filter and output stage rest. */
        if (delta_t > 0) {
            clock_voices(delta_t);
        }
        delta_t = 0;
        return 0;
    }
    switch (sampling) {
    case SAMPLE_RESAMPLE_INTERPOLATE:
        return clock_resample(delta_t, buf, n, interleave, true);
    case SAMPLE_RESAMPLE_FAST:
        return clock_resample(delta_t, buf, n, interleave, false);
    case SAMPLE_INTERPOLATE:
        return clock_interpolate(delta_t, buf, n, interleave);
    default:
        return clock_fast(delta_t, buf, n, interleave);
    }
}

// Clocks in one jump per sample and takes the level found there, without filtering between
// samples.
int SID::clock_fast(cycle_count &delta_t, short *buf, int n, int interleave)
{
    int s = 0;
    for (;;) {
        /* Rounded to the nearest cycle. */
        cycle_count next = sample_offset + cycles_per_sample + (1 << (FIXP_SHIFT - 1));
        // At 22.34 cycles per sample the jumps are 22, 23, 22 and so on, because the rounding
        // error is carried along in sample_offset.
        cycle_count dts = next >> FIXP_SHIFT;
        if (dts > delta_t) {
            break;
        }
        // Tested before clocking, so a full buffer leaves sample_offset and delta_t untouched for
        // the next call.
        if (s >= n) {
            return s;
        }
        clock(dts);
        delta_t -= dts;
        // Taking the half off again leaves a signed error of at most half a cycle.
        sample_offset = (next & FIXP_MASK) - (1 << (FIXP_SHIFT - 1));
        buf[s++ * interleave] = output();
    }
    clock(delta_t);
    // Cycles run past the last sample count towards the next one: after 10 left-over cycles, a
    // sample due in 22.34 is due in 12.34.
    sample_offset -= delta_t << FIXP_SHIFT;
    delta_t = 0;
    return s;
}

// Runs single cycles and blends the outputs of the last two by the fraction in sample_offset.
int SID::clock_interpolate(cycle_count &delta_t, short *buf, int n, int interleave)
{
    int s = 0;
    for (;;) {
        cycle_count next = sample_offset + cycles_per_sample;
        cycle_count dts = next >> FIXP_SHIFT;
        if (dts > delta_t) {
            break;
        }
        if (s >= n) {
            return s;
        }
        // Stops one cycle short, so that the level before the last cycle can be kept in
        // sample_prev.
        for (cycle_count i = 0; i < dts - 1; i++) {
            clock();
        }
        if (dts >= 1) {
            sample_prev = output();
            clock();
        }
        delta_t -= dts;
        sample_offset = next & FIXP_MASK;
        short now = output();
        // A fraction of 0 gives sample_prev and one close to 1 nearly gives now. The product is
        // formed in long long to leave room for a full-range difference.
        buf[s++ * interleave] =
            (short)(sample_prev + (((long long)sample_offset * (now - sample_prev)) >> FIXP_SHIFT));
        sample_prev = now;
    }
    for (cycle_count i = 0; i < delta_t - 1; i++) {
        clock();
    }
    // The next call may find its sample point with no cycle left to run, so sample_prev must be
    // current on leaving.
    if (delta_t >= 1) {
        sample_prev = output();
        clock();
    }
    sample_offset -= delta_t << FIXP_SHIFT;
    delta_t = 0;
    return s;
}

/* Every cycle output goes into the ring twice so that any window of up to
   RINGSIZE samples is contiguous. */
inline void SID::clock_into_ring(cycle_count cycles)
{
    for (cycle_count i = 0; i < cycles; i++) {
        clock();
        const short v = output();
        sample[sample_index] = v;
        sample[sample_index + RINGSIZE] = v;
        // The mask works as a modulo only while RINGSIZE is a power of two.
        sample_index = (sample_index + 1) & (RINGSIZE - 1);
    }
}

inline int SID::convolve(int start, int phase) const
{
    const short *s = sample + start;
    // The table holds fir_RES rows of fir_N coefficients, one row per sub-cycle phase.
    const short *f = fir + phase * fir_N;
    /* A 32-bit sum: it wraps rather than overflows. */
    unsigned int v = 0;
    for (int j = 0; j < fir_N; j++) {
        v += (unsigned int)(s[j] * f[j]);
    }
    return (int)v;
}

// Low-pass filters the cycle outputs while reducing them to the sample rate. With interp the
// result is blended between two neighbouring phases; otherwise the phase at or below the sample
// point is used.
int SID::clock_resample(cycle_count &delta_t, short *buf, int n, int interleave, bool interp)
{
    int s = 0;
    for (;;) {
        cycle_count next = sample_offset + cycles_per_sample;
        cycle_count dts = next >> FIXP_SHIFT;
        if (dts > delta_t) {
            break;
        }
        if (s >= n) {
            return s;
        }
        clock_into_ring(dts);
        delta_t -= dts;
        sample_offset = next & FIXP_MASK;

        // sample_offset is below one whole cycle, so phase stays within 0 to fir_RES - 1.
        const int phase = (sample_offset * fir_RES) >> FIXP_SHIFT;
        int v;
        if (interp) {
            const int remainder = (sample_offset * fir_RES) & FIXP_MASK;
            // sample_index is the next slot to be written. Starting one sample earlier than the
            // plain case leaves the newest sample free for the shifted window below, and adding
            // RINGSIZE keeps the start from going negative.
            const int start = sample_index - fir_N - 1 + RINGSIZE;
            const int first = convolve(start, phase);
            // Past the last phase comes phase 0 of the following cycle, so the window moves on by
            // one sample instead of reading beyond the table.
            const int second = phase + 1 == fir_RES ? convolve(start + 1, 0)
                                                    : convolve(start, phase + 1);
            v = first + (int)(((long long)remainder * ((long long)second - first)) >> FIXP_SHIFT);
        } else {
            // The window ends on the newest sample, in the second copy of the ring.
            v = convolve(sample_index - fir_N + RINGSIZE, phase);
        }
        v >>= FIR_SHIFT;
        // The kernel can overshoot on steep edges, so the sum is clamped rather than cut to 16
        // bits.
        buf[s++ * interleave] = (short)(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
    }
    // Left-over cycles must enter the ring too, or the next window would have a gap.
    clock_into_ring(delta_t);
    sample_offset -= delta_t << FIXP_SHIFT;
    delta_t = 0;
    return s;
}

// Modified Bessel function of order zero, summed from its power series until a term falls below a
// millionth of the sum. For x = 0 the first term is 0 and the result is 1.
double SID::I0(double x)
{
    const double I0e = 1e-6;
    double sum = 1, u = 1, halfx = x / 2.0;
    int n = 1;
    do {
        double temp = halfx / n++;
        // Builds (x/2)^2n / (n!)^2 from the previous term, so no factorial is computed.
        u *= temp * temp;
        sum += u;
    } while (u >= I0e * sum);
    return sum;
}

// Returns false for unusable resampling settings before any member is changed, so the previous
// setup remains in force. The other methods skip these tests. A negative pass_freq asks for the
// default.
bool SID::set_sampling_parameters(double clock_freq, sampling_method method, double sample_freq,
                                  double pass_freq, double filter_scale)
{
    if (method == SAMPLE_RESAMPLE_INTERPOLATE || method == SAMPLE_RESAMPLE_FAST) {
        /* The FIR window must fit the ring buffer. */
        if (FIR_N * clock_freq / sample_freq >= RINGSIZE) {
            return false;
        }
        if (pass_freq < 0) {
            pass_freq = 20000;
            if (2 * pass_freq / sample_freq >= 0.9) {
                // At 44100 Hz the ratio for 20000 is 0.907, so the pass band is lowered to 19845
                // Hz.
                pass_freq = 0.9 * sample_freq / 2;
            }
        } else if (pass_freq > 0.9 * sample_freq / 2) {
            // Keeps the transition band at a tenth of the half rate or more; a narrower one needs
            // a longer kernel.
            return false;
        }
        if (filter_scale < 0.9 || filter_scale > 1.0) {
            return false;
        }
    }

    clock_frequency = clock_freq;
    sampling = method;
    // Fixed point with FIXP_SHIFT fraction bits; adding 0.5 rounds to the nearest step.
    cycles_per_sample = (cycle_count)(clock_freq / sample_freq * (1 << FIXP_SHIFT) + 0.5);
    sample_offset = 0;
    sample_prev = 0;

    if (method != SAMPLE_RESAMPLE_INTERPOLATE && method != SAMPLE_RESAMPLE_FAST) {
        // The direct methods use neither buffer, and null pointers make a later switch to
        // resampling allocate afresh.
        delete[] sample;
        delete[] fir;
        sample = nullptr;
        fir = nullptr;
        return true;
    }

    const double pi = 3.1415926535897932385;
    /* Kaiser window: 16-bit stop-band attenuation. */
    const double A = -20 * std::log10(1.0 / (1 << 16));
    const double dw = (1 - 2 * pass_freq / sample_freq) * pi;
    // The cutoff lies midway between the pass band edge and half the sample rate: 0.95 pi for a
    // ratio of 0.9.
    const double wc = (2 * pass_freq / sample_freq + 1) * pi / 2;
    const double beta = 0.1102 * (A - 8.7);
    const double I0beta = I0(beta);

    // Kaiser's estimate of the filter order. For a ratio of 0.9 it gives 123, which the next line
    // makes even, 124.
    int N = (int)((A - 7.95) / (2.285 * dw) + 0.5);
    N += N & 1;

    const double f_samples_per_cycle = sample_freq / clock_freq;
    const double f_cycles_per_sample = clock_freq / sample_freq;

    // Converts the length from output samples to cycles. At 985248 Hz and 44100 Hz, 124 * 22.34 +
    // 1 becomes 2771; the next line forces an odd count so that the kernel has a centre tap.
    fir_N = (int)(N * f_cycles_per_sample) + 1;
    fir_N |= 1;

    const int res = method == SAMPLE_RESAMPLE_INTERPOLATE ? FIR_RES_INTERPOLATE : FIR_RES_FAST;
    // Picks the smallest power of two that reaches res / f_cycles_per_sample: more cycles per
    // sample need fewer phases per cycle.
    const int n = (int)std::ceil(std::log(res / f_cycles_per_sample) / std::log(2.0));
    fir_RES = 1 << n;

    delete[] fir;
    fir = new short[(size_t)fir_N * fir_RES];

    for (int i = 0; i < fir_RES; i++) {
        const int fir_offset = i * fir_N + fir_N / 2;
        const double j_offset = double(i) / fir_RES;
        // Covers exactly fir_N taps because fir_N is odd: 2771 runs from -1385 to 1385.
        for (int j = -fir_N / 2; j <= fir_N / 2; j++) {
            const double jx = j - j_offset;
            const double wt = wc * jx / f_cycles_per_sample;
            // The phase shift can push the first tap just outside the window; it then gets weight
            // 0, which also keeps the square root away from negative values.
            const double temp = jx / (fir_N / 2);
            const double kaiser =
                std::fabs(temp) <= 1 ? I0(beta * std::sqrt(1 - temp * temp)) / I0beta : 0;
            const double sincwt = std::fabs(wt) >= 1e-6 ? std::sin(wt) / wt : 1;
            // Scaled by 1 << FIR_SHIFT, which clock_resample() shifts out again. filter_scale
            // lowers the gain a little to leave headroom.
            const double val =
                (1 << FIR_SHIFT) * filter_scale * f_samples_per_cycle * wc / pi * sincwt * kaiser;
            fir[fir_offset + j] = (short)(int)(val + 0.5);
        }
    }

    // Its size is the same for both resampling methods, so an existing ring is reused and just
    // cleared.
    if (!sample) {
        sample = new short[RINGSIZE * 2];
    }
    std::memset(sample, 0, sizeof(short) * RINGSIZE * 2);
    sample_index = 0;
    return true;
}

// Changes the sample spacing alone. The FIR table, sample_offset and ring are kept, so a small
// correction while running causes no break, but the filter stays designed for the rate it was
// built with.
void SID::adjust_sampling_frequency(double sample_freq)
{
    cycles_per_sample = (cycle_count)(clock_frequency / sample_freq * (1 << FIXP_SHIFT) + 0.5);
}

} // namespace sorvu
