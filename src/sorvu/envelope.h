/*
 * envelope.h - SID envelope generator: 15-bit rate counter, exponential
 * step counter and the 8-bit envelope level.
 */
#ifndef VIZO_SORVU_ENVELOPE_H
#define VIZO_SORVU_ENVELOPE_H

#include "sorvu/siddefs.h"

namespace sorvu {

class EnvelopeGenerator {
public:
    enum State { ATTACK = 0, DECAY_SUSTAIN = 1, RELEASE = 2 };

    EnvelopeGenerator();

    inline void clock();
    inline void clock(cycle_count delta_t);
    void reset();

    void writeCONTROL_REG(reg8 v);
    void writeATTACK_DECAY(reg8 v);
    void writeSUSTAIN_RELEASE(reg8 v);
    reg8 readENV() { return envelope_counter; }

    reg8 output() { return envelope_counter; }

    reg16 rate_counter;
    reg16 rate_period;
    reg8 exponential_counter;
    reg8 exponential_counter_period;
    reg8 envelope_counter;
    bool hold_zero;
    reg4 attack;
    reg4 decay;
    reg4 sustain;
    reg4 release;
    reg8 gate;
    State state;

    /* Rate counter periods (cycles per step) for the 4-bit rate values. */
    static constexpr reg16 rate_counter_period[16] = {
        9, 32, 63, 95, 149, 220, 267, 313, 392, 977, 1954, 3126, 3907, 11720, 19532, 31251
    };
    /* Sustain levels: the nibble repeated in both halves of the byte. */
    static constexpr reg8 sustain_level[16] = {
        0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
        0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff
    };

private:
    inline void step();
};

/* One envelope step once the rate (and, outside attack, the exponential)
   counter has expired. */
inline void EnvelopeGenerator::step()
{
    if (state != ATTACK && ++exponential_counter != exponential_counter_period) {
        return;
    }
    exponential_counter = 0;
    if (hold_zero) {
        return;
    }
    switch (state) {
    case ATTACK:
        envelope_counter = (envelope_counter + 1) & 0xff;
        if (envelope_counter == 0xff) {
            state = DECAY_SUSTAIN;
            rate_period = rate_counter_period[decay];
        }
        break;
    case DECAY_SUSTAIN:
        if (envelope_counter != sustain_level[sustain]) {
            --envelope_counter;
        }
        break;
    case RELEASE:
        envelope_counter = (envelope_counter - 1) & 0xff;
        break;
    }
    /* Piecewise-linear approximation of an exponential decay. */
    switch (envelope_counter) {
    case 0xff: exponential_counter_period = 1; break;
    case 0x5d: exponential_counter_period = 2; break;
    case 0x36: exponential_counter_period = 4; break;
    case 0x1a: exponential_counter_period = 8; break;
    case 0x0e: exponential_counter_period = 16; break;
    case 0x06: exponential_counter_period = 30; break;
    case 0x00:
        exponential_counter_period = 1;
        hold_zero = true;
        break;
    default: break;
    }
}

inline void EnvelopeGenerator::clock()
{
    /* The counter runs 0..0x7fff and wraps to 1. */
    if (++rate_counter & 0x8000) {
        rate_counter = (rate_counter + 1) & 0x7fff;
    }
    if (rate_counter != rate_period) {
        return;
    }
    rate_counter = 0;
    step();
}

inline void EnvelopeGenerator::clock(cycle_count delta_t)
{
    int rate_step = (int)rate_period - (int)rate_counter;
    if (rate_step <= 0) {
        rate_step += 0x7fff;
    }
    if (hold_zero && state != ATTACK && delta_t >= rate_step && rate_period
        && exponential_counter < exponential_counter_period) {
        /* Held at zero: the steps only turn the rate and exponential counters. */
        const cycle_count rest = delta_t - rate_step;
        const reg8 steps = (reg8)(1 + rest / (cycle_count)rate_period);
        rate_counter = (reg16)(rest % (cycle_count)rate_period);
        exponential_counter = (exponential_counter + steps) % exponential_counter_period;
        return;
    }
    while (delta_t) {
        if (delta_t < rate_step) {
            rate_counter += delta_t;
            if (rate_counter & 0x8000) {
                rate_counter = (rate_counter + 1) & 0x7fff;
            }
            return;
        }
        rate_counter = 0;
        delta_t -= rate_step;
        step();
        rate_step = rate_period;
    }
}

} // namespace sorvu

#endif
