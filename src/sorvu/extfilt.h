/*
 * extfilt.h - the C64's audio output stage after the SID: one low-pass and
 * one high-pass pole.
 */
#ifndef VIZO_SORVU_EXTFILT_H
#define VIZO_SORVU_EXTFILT_H

#include "sorvu/siddefs.h"

namespace sorvu {

// Smooths the mixed signal with a low-pass state Vlp and removes its constant part with a slower
// state Vhp, giving Vo = Vlp - Vhp. Both clock overloads take Vo before updating the states, so
// output() lags by one step. When disabled, the states are zeroed and mixer_DC is subtracted in
// place of the high-pass.
class ExternalFilter {
public:
    ExternalFilter()
    {
        reset();
        enable_filter(true);
        set_chip_model(MOS6581);
        // Radians per second times 1.048576 (2^20 / 1000000): 100000 gives 104858 and 100 gives
        // 105.
        w0lp = 104858;
        w0hp = 105;
    }

    void enable_filter(bool enable) { enabled = enable; }
    void set_chip_model(chip_model model) { mixer_DC = model == MOS6581 ? 280065 : 0; }
    void reset() { Vlp = Vhp = Vo = 0; }

    inline void clock(sound_sample Vi)
    {
        if (!enabled) {
            Vlp = Vhp = 0;
            Vo = Vi - mixer_DC;
            return;
        }
        sound_sample dVlp = mul_shr(w0lp >> 8, Vi - Vlp, 12);
        sound_sample dVhp = mul_shr(w0hp, Vlp - Vhp, 20);
        Vo = Vlp - Vhp;
        Vlp += dVlp;
        Vhp += dVhp;
    }

    inline void clock(cycle_count delta_t, sound_sample Vi)
    {
        if (!enabled) {
            Vlp = Vhp = 0;
            Vo = Vi - mixer_DC;
            return;
        }
        // Eight cycles give (104858 * 8) >> 8 = 3276, about 0.8 after the shift by 12; beyond 10
        // cycles Vlp would overshoot its input.
        cycle_count delta_t_flt = 8;
        while (delta_t) {
            if (delta_t < delta_t_flt) {
                delta_t_flt = delta_t;
            }
            Vo = Vlp - Vhp;
            sound_sample dVlp = mul_shr((w0lp * delta_t_flt) >> 8, Vi - Vlp, 12);
            sound_sample dVhp = (sound_sample)(((long long)w0hp * (Vlp - Vhp) * delta_t_flt) >> 20);
            Vlp += dVlp;
            Vhp += dVhp;
            delta_t -= delta_t_flt;
        }
    }

    sound_sample output() { return Vo; }

    bool enabled;
    sound_sample mixer_DC;
    sound_sample Vlp;
    sound_sample Vhp;
    sound_sample Vo;
    sound_sample w0lp;
    sound_sample w0hp;
};

/* A POT input with nothing connected reads all ones. */
class Potentiometer {
public:
    reg8 readPOT() { return 0xff; }
};

} // namespace sorvu

#endif
