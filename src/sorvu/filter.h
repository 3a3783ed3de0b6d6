/*
 * filter.h - SID two-integrator state-variable filter with low-, band- and
 * high-pass outputs, the mixer and the master volume.
 */
#ifndef VIZO_SORVU_FILTER_H
#define VIZO_SORVU_FILTER_H

#include "sorvu/siddefs.h"

namespace sorvu {

/* Plots points of a curve into a table: negative values become 0. */
template <class F>
class PointPlotter {
public:
    explicit PointPlotter(F *arr) : f(arr) {}
    void operator()(double x, double y)
    {
        if (y < 0) {
            y = 0;
        }
        // Truncates both coordinates, and checks no bounds: x must lie within the table, which is
        // 0 to 2047 for the cutoff tables.
        f[(int)x] = (F)y;
    }

private:
    // Borrowed, so the table must outlive the plotter and its copies.
    F *f;
};

// Register writes keep the derived values w0, its two capped forms and _1024_div_Q up to date, so
// the clock code does no floating-point work. mix() splits the inputs into Vi and Vnf, clock()
// advances the three states, and output() combines them.
class Filter {
public:
    Filter();

    void enable_filter(bool enable) { enabled = enable; }
    void set_chip_model(chip_model model);

    inline void clock(sound_sample voice1, sound_sample voice2, sound_sample voice3,
                      sound_sample ext_in);
    inline void clock(cycle_count delta_t, sound_sample voice1, sound_sample voice2,
                      sound_sample voice3, sound_sample ext_in);
    void reset();

    void writeFC_LO(reg8 v);
    void writeFC_HI(reg8 v);
    void writeRES_FILT(reg8 v);
    void writeMODE_VOL(reg8 v);

    inline sound_sample output();

    void fc_default(const fc_point *&points, int &count);
    PointPlotter<sound_sample> fc_plotter();

    bool enabled;
    reg12 fc;
    reg8 res;
    reg8 filt;
    // Holds 0 or 0x80, not 0 or 1, so test it for non-zero.
    reg8 voice3off;
    reg8 hp_bp_lp;
    reg4 vol;
    sound_sample mixer_DC;
    sound_sample Vhp;
    sound_sample Vbp;
    sound_sample Vlp;
    sound_sample Vnf;
    sound_sample w0;
    sound_sample w0_ceil_1;
    sound_sample w0_ceil_dt;
    // 1 / Q as a fixed-point factor with 10 fraction bits: 1448 at resonance 0 and 599 at
    // resonance 15.
    sound_sample _1024_div_Q;
    sound_sample f0_6581[2048];
    sound_sample f0_8580[2048];
    // Points into this object's own f0_6581 or f0_8580, so a memberwise copy would refer to the
    // source object's table.
    sound_sample *f0;
    const fc_point *f0_points;
    int f0_count;

    static const fc_point f0_points_6581[31];
    static const fc_point f0_points_8580[19];

private:
    void set_w0();
    void set_Q();
    inline void mix(sound_sample v1, sound_sample v2, sound_sample v3, sound_sample ext,
                    sound_sample &vi);
};

/* Cubic spline through a point table (first and last point doubled),
   evaluated at every integer x by forward differences. */
void interpolate(const fc_point *p0, const fc_point *pn, PointPlotter<sound_sample> plot,
                 double res);

inline void Filter::mix(sound_sample v1, sound_sample v2, sound_sample v3, sound_sample ext,
                        sound_sample &vi)
{
    // The four inputs lose the same 7 bits, which keeps their balance.
    v1 >>= 7;
    v2 >>= 7;
    /* Voice 3 off only disconnects it from the unfiltered path. */
    v3 = (voice3off && !(filt & 4)) ? 0 : (v3 >> 7);
    ext >>= 7;

    if (!enabled) {
        Vnf = v1 + v2 + v3 + ext;
        // Cleared so that the filter starts from rest when it is enabled again.
        Vhp = Vbp = Vlp = 0;
        vi = 0;
        return;
    }
    /* Branch-free routing: each filt bit sends one input to the filter. */
    const sound_sample m1 = -(sound_sample)(filt & 1);
    // Negating 1 gives a mask of all ones and negating 0 gives none. With filt = 5, voices 1 and 3
    // go to vi while voice 2 and ext go to Vnf.
    const sound_sample m2 = -(sound_sample)((filt >> 1) & 1);
    const sound_sample m3 = -(sound_sample)((filt >> 2) & 1);
    const sound_sample m4 = -(sound_sample)((filt >> 3) & 1);
    vi = (v1 & m1) + (v2 & m2) + (v3 & m3) + (ext & m4);
    Vnf = (v1 & ~m1) + (v2 & ~m2) + (v3 & ~m3) + (ext & ~m4);
}

inline void Filter::clock(sound_sample voice1, sound_sample voice2, sound_sample voice3,
                          sound_sample ext_in)
{
    sound_sample Vi;
    mix(voice1, voice2, voice3, ext_in, Vi);
    if (!enabled) {
        return;
    }
    // Both deltas are taken from the old states before either is changed; Vhp is then derived from
    // the new Vbp and Vlp.
    sound_sample dVbp = mul_shr(w0_ceil_1, Vhp, 20);
    sound_sample dVlp = mul_shr(w0_ceil_1, Vbp, 20);
    Vbp -= dVbp;
    Vlp -= dVlp;
    Vhp = mul_shr(Vbp, _1024_div_Q, 10) - Vlp - Vi;
}

inline void Filter::clock(cycle_count delta_t, sound_sample voice1, sound_sample voice2,
                          sound_sample voice3, sound_sample ext_in)
{
    sound_sample Vi;
    mix(voice1, voice2, voice3, ext_in, Vi);
    if (!enabled) {
        return;
    }
    // Long intervals are cut into steps of at most 8 cycles, with a shorter last step; 20 cycles
    // run as 8, 8 and 4.
    cycle_count delta_t_flt = 8;
    while (delta_t) {
        if (delta_t < delta_t_flt) {
            delta_t_flt = delta_t;
        }
        // The shift by 20 is split into 6 here and 14 below, which keeps the factor small: at the
        // cap, (26353 * 8) >> 6 = 3294.
        sound_sample w0_delta_t = (w0_ceil_dt * delta_t_flt) >> 6;
        sound_sample dVbp = mul_shr(w0_delta_t, Vhp, 14);
        sound_sample dVlp = mul_shr(w0_delta_t, Vbp, 14);
        Vbp -= dVbp;
        Vlp -= dVlp;
        Vhp = mul_shr(Vbp, _1024_div_Q, 10) - Vlp - Vi;
        delta_t -= delta_t_flt;
    }
}

inline sound_sample Filter::output()
{
    if (!enabled) {
        return (Vnf + mixer_DC) * (sound_sample)vol;
    }
    /* Bits of hp_bp_lp select which states reach the mixer. */
    const sound_sample mlp = -(sound_sample)(hp_bp_lp & 1);
    const sound_sample mbp = -(sound_sample)((hp_bp_lp >> 1) & 1);
    const sound_sample mhp = -(sound_sample)((hp_bp_lp >> 2) & 1);
    // Selected outputs add up: hp_bp_lp = 5 mixes low-pass and high-pass, which leaves a notch.
    sound_sample Vf = (Vlp & mlp) + (Vbp & mbp) + (Vhp & mhp);
    // mixer_DC is added before the volume is applied, so on the 6581 a volume write shifts the
    // output level even when the other terms are zero.
    return (Vf + Vnf + mixer_DC) * (sound_sample)vol;
}

} // namespace sorvu

#endif
