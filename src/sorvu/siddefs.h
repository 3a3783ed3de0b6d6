/*
 * siddefs.h - basic types of the cycle-exact SID library.
 */
#ifndef VIZO_SORVU_SIDDEFS_H
#define VIZO_SORVU_SIDDEFS_H

namespace sorvu {

/* Register-sized quantities: only the named number of low bits counts. */
typedef unsigned int reg4;
typedef unsigned int reg8;
typedef unsigned int reg12;
typedef unsigned int reg16;
typedef unsigned int reg24;

typedef int cycle_count;
typedef int sound_sample;
typedef sound_sample fc_point[2];

enum chip_model { MOS6581 = 0, MOS8580 = 1 };

enum sampling_method {
    SAMPLE_FAST = 0,
    SAMPLE_INTERPOLATE = 1,
    SAMPLE_RESAMPLE_INTERPOLATE = 2,
    SAMPLE_RESAMPLE_FAST = 3
};

/* Products of signed samples and coefficients can leave 32 bits; they are
   formed in 64 bits and the shifted result taken back to 32. */
static inline sound_sample mul_shr(long long a, long long b, int shift)
{
    return (sound_sample)((a * b) >> shift);
}

} // namespace sorvu

#endif
