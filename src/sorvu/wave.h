/*
 * wave.h - SID oscillator: 24-bit phase accumulator, 23-bit noise shift
 * register, ring modulation, hard sync and the waveform outputs.
 */
#ifndef VIZO_SORVU_WAVE_H
#define VIZO_SORVU_WAVE_H

#include "sorvu/siddefs.h"

namespace sorvu {

// Steps an oscillator's phase by freq per cycle and derives the 12-bit output from that phase, or
// from the noise register, when output() is called. Clocking changes state and output() merely
// reads it, so a register write takes effect at the next call of either. Oscillators are linked
// through sync_source and sync_dest, which start out pointing at the object itself and so are not
// null. All linked oscillators must be clocked before synchronize() runs on them, since it
// compares their msb_rising flags from the same step.
class WaveformGenerator {
public:
    WaveformGenerator();

    void set_sync_source(WaveformGenerator *source);
    void set_chip_model(chip_model model);

    inline void clock();
    inline void clock(cycle_count delta_t);
    inline void synchronize();
    void reset();

    void writeFREQ_LO(reg8 v) { freq = (freq & 0xff00) | (v & 0xff); }
    void writeFREQ_HI(reg8 v) { freq = ((v & 0xff) << 8) | (freq & 0xff); }
    void writePW_LO(reg8 v) { pw = (pw & 0xf00) | (v & 0xff); }
    void writePW_HI(reg8 v) { pw = ((v << 8) & 0xf00) | (pw & 0xff); }
    void writeCONTROL_REG(reg8 v);
    reg8 readOSC() { return output() >> 4; }

    inline reg12 output() __attribute__((always_inline));

    const WaveformGenerator *sync_source;
    WaveformGenerator *sync_dest;
    bool msb_rising;
    reg24 accumulator;
    reg24 shift_register;
    reg16 freq;
    reg12 pw;
    reg8 waveform;
    reg8 test;
    reg8 ring_mod;
    reg8 sync;
    const reg8 *wave__ST;
    const reg8 *wave_P_T;
    const reg8 *wave_PS_;
    const reg8 *wave_PST;

private:
    inline void step_noise();
    inline reg12 triangle();
    inline reg12 pulse();
    inline reg12 noise();
};

/* Combined-waveform tables, 4096 entries each (built once at start). */
extern const reg8 *wave6581__ST, *wave6581_P_T, *wave6581_PS_, *wave6581_PST;
extern const reg8 *wave8580__ST, *wave8580_P_T, *wave8580_PS_, *wave8580_PST;
void build_combined_waveforms();

inline void WaveformGenerator::step_noise()
{
    // Taps bits 22 and 17 before the shift. An all-zero register would feed back zeros for good,
    // hence the nonzero value loaded when the test bit is released.
    reg24 bit0 = ((shift_register >> 22) ^ (shift_register >> 17)) & 1;
    shift_register = ((shift_register << 1) & 0x7fffff) | bit0;
}

inline void WaveformGenerator::clock()
{
    if (test) {
        return;
    }
    reg24 prev = accumulator;
    accumulator = (prev + freq) & 0xffffff;
    msb_rising = !(prev & 0x800000) && (accumulator & 0x800000);
    /* The noise register is clocked by bit 19 of the accumulator. */
    if (!(prev & 0x080000) && (accumulator & 0x080000)) {
        step_noise();
    }
}

inline void WaveformGenerator::clock(cycle_count delta_t)
{
    if (test) {
        return;
    }
    reg24 prev = accumulator;
    reg24 delta = (reg24)delta_t * freq;
    accumulator = (prev + delta) & 0xffffff;
    // Compares just the two ends of the step, so a caller that needs exact sync must not step over
    // more than one toggle of bit 23.
    msb_rising = !(prev & 0x800000) && (accumulator & 0x800000);

    /* One noise step per rising edge of bit 19 crossed. */
    reg24 period = 0x100000;
    while (delta) {
        if (delta < period) {
            period = delta;
            reg24 before = (accumulator - period) & 0x080000;
            reg24 after = accumulator & 0x080000;
            // Settles the last partial period. Up to half a period holds a rise just when bit 19
            // goes from 0 to 1, as from 0x070000 to 0x090000; a longer one lacks a rise just when
            // it goes from 1 to 0.
            if (period <= 0x080000) {
                if (before || !after) {
                    break;
                }
            } else if (before && !after) {
                break;
            }
        }
        step_noise();
        delta -= period;
    }
}

inline void WaveformGenerator::synchronize()
{
    // An oscillator that is itself being reset by its source in this step does not pass its own
    // rise on.
    if (msb_rising && sync_dest->sync && !(sync && sync_source->msb_rising)) {
        sync_dest->accumulator = 0;
    }
}

inline reg12 WaveformGenerator::triangle()
{
    reg24 msb = accumulator;
    if (ring_mod) {
        msb ^= sync_source->accumulator;
    }
    // The folded value drops bit 23: 0x400000 gives 0x800 and 0x800000, inverted, gives 0xfff.
    reg24 v = (msb & 0x800000) ? ~accumulator : accumulator;
    return (v >> 11) & 0xfff;
}

inline reg12 WaveformGenerator::pulse()
{
    return (test || (accumulator >> 12) >= pw) ? 0xfff : 0x000;
}

inline reg12 WaveformGenerator::noise()
{
    reg24 r = shift_register;
    return ((r & 0x400000) >> 11) | ((r & 0x100000) >> 10) | ((r & 0x010000) >> 7)
           | ((r & 0x002000) >> 5) | ((r & 0x000800) >> 4) | ((r & 0x000080) >> 1)
           | ((r & 0x000010) << 1) | ((r & 0x000004) << 2);
}

inline reg12 WaveformGenerator::output()
{
    switch (waveform) {
    default:
        return 0;
    case 0x1:
        return triangle();
    case 0x2:
        return accumulator >> 12;
    case 0x3:
        return wave__ST[accumulator >> 12] << 4;
    case 0x4:
        return pulse();
    case 0x5:
        // The halved triangle is an index below 2048. Table entries have 8 bits and are shifted up
        // to 12.
        return (wave_P_T[triangle() >> 1] << 4) & pulse();
    case 0x6:
        return (wave_PS_[accumulator >> 12] << 4) & pulse();
    case 0x7:
        return (wave_PST[accumulator >> 12] << 4) & pulse();
    case 0x8:
        return noise();
    }
}

} // namespace sorvu

#endif
