/*
 * sid.h - the cycle-exact SID chip: three voices, filter, output stage, the
 * data-bus value of write-only registers and the cycles-to-samples machinery.
 *
 * Catch-up chip: nothing runs on its own; the owner clocks it for the cycles
 * elapsed before each register access and at every flush.
 */
#ifndef VIZO_SORVU_SID_H
#define VIZO_SORVU_SID_H

#include "sorvu/extfilt.h"
#include "sorvu/filter.h"
#include "sorvu/voice.h"

namespace sorvu {

class SID {
public:
    SID();
    ~SID();
    SID(const SID &) = delete;
    SID &operator=(const SID &) = delete;

    void set_chip_model(chip_model model);
    void enable_filter(bool enable);
    void enable_external_filter(bool enable);
    bool set_sampling_parameters(double clock_freq, sampling_method method, double sample_freq,
                                 double pass_freq = -1, double filter_scale = 0.97);
    void adjust_sampling_frequency(double sample_freq);

    void fc_default(const fc_point *&points, int &count) { filter.fc_default(points, count); }
    PointPlotter<sound_sample> fc_plotter() { return filter.fc_plotter(); }

    void clock();
    void clock(cycle_count delta_t);
    /* Samples for up to delta_t cycles into buf; a null buf runs the cycles
       without output (oscillators, envelopes and bus value stay exact). */
    int clock(cycle_count &delta_t, short *buf, int n, int interleave = 1);
    void reset();

    reg8 read(reg8 offset);
    void write(reg8 offset, reg8 value);

    struct State {
        State();
        char sid_register[0x20];
        reg8 bus_value;
        cycle_count bus_value_ttl;
        reg24 accumulator[3];
        reg24 shift_register[3];
        reg16 rate_counter[3];
        reg16 rate_counter_period[3];
        reg16 exponential_counter[3];
        reg16 exponential_counter_period[3];
        reg8 envelope_counter[3];
        EnvelopeGenerator::State envelope_state[3];
        bool hold_zero[3];
    };

    State read_state();
    void write_state(const State &state);

    void input(int sample) { ext_in = sample * 48; }

    short output()
    {
        const int v = extfilt.output() / 11;
        return (short)(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
    }
    int output(int bits);

    static double I0(double x);

    static const int FIR_N = 125;
    static const int FIR_RES_INTERPOLATE = 285;
    /* 16 filter phases per cycle put a sample at most 1/16 cycle (63 ns)
       off its exact place, far below anything audible; a finer table
       (4096 phases, 22.7 MB on PAL) only costs memory and cache. */
    static const int FIR_RES_FAST = FIR_RES_INTERPOLATE;
    static const int FIR_SHIFT = 15;
    static const int RINGSIZE = 16384;
    static const int FIXP_SHIFT = 16;
    static const int FIXP_MASK = 0xffff;

    Voice voice[3];
    Filter filter;
    ExternalFilter extfilt;
    Potentiometer potx;
    Potentiometer poty;

    reg8 bus_value;
    cycle_count bus_value_ttl;

    double clock_frequency;
    int ext_in;

    sampling_method sampling;
    cycle_count cycles_per_sample;
    cycle_count sample_offset;
    int sample_index;
    short sample_prev;
    int fir_N;
    int fir_RES;
    short *sample;
    short *fir;

private:
    void clock_voices(cycle_count delta_t);
    int clock_fast(cycle_count &delta_t, short *buf, int n, int interleave);
    int clock_interpolate(cycle_count &delta_t, short *buf, int n, int interleave);
    int clock_resample(cycle_count &delta_t, short *buf, int n, int interleave, bool interp);
    inline void clock_into_ring(cycle_count cycles);
    inline int convolve(int start, int phase) const;
};

} // namespace sorvu

#endif
