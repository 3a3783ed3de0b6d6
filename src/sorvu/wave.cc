/*
 * wave.cc - SID oscillator register handling and the combined waveforms.
 *
 * Combined waveforms: when several waveforms are selected, their outputs
 * drive the same twelve bit lines, a 0 on any source pulls a line low, and
 * each line is also dragged toward its neighbours through the resistive
 * coupling of the output transistors. The tables are generated from that
 * model: for output bit b,
 *
 *   level(b) = (sum_j s_j * a_j * q^|j-b| + P) / (sum_j s_j * q^|j-b| + G + P)
 *
 * where a_j is the wired AND of the selected sources at line j, s_j = 1 +
 * k * j is the drive strength (more significant lines have larger
 * transistors), q the coupling per line, P the extra pull-up of a high
 * pulse output and G the pull-down of the grounded lines beyond the top bit
 * (present on the NMOS 6581 only). Bit b is set when a_b is 1 and level(b)
 * reaches the threshold t. The parameters are guesses chosen to give the
 * known character of the chips: the 6581 leaves its top bit low except with
 * pulse and triangle, the 8580 keeps long runs of ones.
 */
#include "sorvu/wave.h"

#include <array>
#include <cmath>

namespace sorvu {

namespace {

struct CombinedModel {
    double q;       /* coupling per line */
    double k;       /* strength growth per bit */
    double pulse;   /* pull-up of a high pulse */
    double ground;  /* pull-down above the top line */
    double t;       /* threshold */
};

enum Sources { SAW = 1, TRI = 2, PUL = 4 };

typedef std::array<reg8, 4096> WaveTable;

/* Triangle seen at the 12 output lines for accumulator top bits x: the
   accumulator shifted one to the left. Combined with the sawtooth, the
   triangle's fold is overridden by the sawtooth's high MSB line, so the
   upper half is not inverted. */
reg12 triangle_of(reg12 x)
{
    return (x << 1) & 0xfff;
}

reg8 combine(reg12 x, int sources, const CombinedModel &m)
{
    reg12 a = 0xfff;
    if (sources & SAW) {
        a &= x;
    }
    if (sources & TRI) {
        a &= triangle_of(x);
    }
    const double pull = (sources & PUL) ? m.pulse : 0.0;
    double qpow[12];
    qpow[0] = 1.0;
    for (int d = 1; d < 12; d++) {
        qpow[d] = qpow[d - 1] * m.q;
    }
    reg12 out = 0;
    for (int b = 4; b < 12; b++) {
        if (!(a & (1u << b))) {
            continue;
        }
        double num = pull, den = pull + m.ground * qpow[11 - b];
        for (int j = 0; j < 12; j++) {
            double w = (1.0 + m.k * j) * qpow[std::abs(j - b)];
            den += w;
            if (a & (1u << j)) {
                num += w;
            }
        }
        if (num / den >= m.t) {
            out |= 1u << b;
        }
    }
    return out >> 4;
}

/* Tables are indexed by the accumulator's top 12 bits; the pulse+triangle
   tables by the triangle value's top 11 bits. */
void build(WaveTable &t, int sources, const CombinedModel &m)
{
    for (reg12 i = 0; i < 4096; i++) {
        if (sources == (PUL | TRI)) {
            /* Index i < 2048 is the rising triangle; the table is symmetric. */
            reg12 x = i & 0x7ff;
            t[i] = combine(x, PUL | TRI, m);
        } else {
            t[i] = combine(i, sources, m);
        }
    }
}

struct Tables {
    WaveTable st6581, pt6581, ps6581, pst6581;
    WaveTable st8580, pt8580, ps8580, pst8580;
    Tables()
    {
        /*                        q     k     P     G     t   */
        build(st6581, SAW | TRI, {0.55, 0.10, 0.0, 3.0, 0.80});
        build(pt6581, PUL | TRI, {0.55, 0.10, 6.0, 3.0, 0.80});
        build(ps6581, PUL | SAW, {0.55, 0.10, 1.2, 3.0, 0.80});
        build(pst6581, PUL | SAW | TRI, {0.70, 0.10, 1.2, 1.0, 0.89});
        build(st8580, SAW | TRI, {0.50, 0.10, 0.0, 0.0, 0.79});
        build(pt8580, PUL | TRI, {0.50, 0.10, 1.6, 0.0, 0.72});
        build(ps8580, PUL | SAW, {0.50, 0.10, 1.6, 0.0, 0.855});
        build(pst8580, PUL | SAW | TRI, {0.50, 0.10, 1.6, 0.0, 0.79});
    }
};

const Tables &tables()
{
    static const Tables t;
    return t;
}

} // namespace

const reg8 *wave6581__ST, *wave6581_P_T, *wave6581_PS_, *wave6581_PST;
const reg8 *wave8580__ST, *wave8580_P_T, *wave8580_PS_, *wave8580_PST;

void build_combined_waveforms()
{
    if (wave6581__ST) {
        return;
    }
    const Tables &t = tables();
    wave6581__ST = t.st6581.data();
    wave6581_P_T = t.pt6581.data();
    wave6581_PS_ = t.ps6581.data();
    wave6581_PST = t.pst6581.data();
    wave8580__ST = t.st8580.data();
    wave8580_P_T = t.pt8580.data();
    wave8580_PS_ = t.ps8580.data();
    wave8580_PST = t.pst8580.data();
}

WaveformGenerator::WaveformGenerator()
{
    sync_source = this;
    sync_dest = this;
    waveform = 0;
    set_chip_model(MOS6581);
    reset();
}

void WaveformGenerator::set_sync_source(WaveformGenerator *source)
{
    sync_source = source;
    source->sync_dest = this;
}

void WaveformGenerator::set_chip_model(chip_model model)
{
    build_combined_waveforms();
    if (model == MOS6581) {
        wave__ST = wave6581__ST;
        wave_P_T = wave6581_P_T;
        wave_PS_ = wave6581_PS_;
        wave_PST = wave6581_PST;
    } else {
        wave__ST = wave8580__ST;
        wave_P_T = wave8580_P_T;
        wave_PS_ = wave8580_PS_;
        wave_PST = wave8580_PST;
    }
}

void WaveformGenerator::writeCONTROL_REG(reg8 v)
{
    waveform = (v >> 4) & 0x0f;
    ring_mod = v & 0x04;
    sync = v & 0x02;
    reg8 test_next = v & 0x08;
    if (test_next) {
        /* The test bit holds the accumulator and noise register at zero. */
        accumulator = 0;
        shift_register = 0;
    } else if (test) {
        shift_register = 0x7ffff8;
    }
    test = test_next;
}

void WaveformGenerator::reset()
{
    accumulator = 0;
    shift_register = 0x7ffff8;
    freq = 0;
    pw = 0;
    test = 0;
    ring_mod = 0;
    sync = 0;
    msb_rising = false;
}

} // namespace sorvu
