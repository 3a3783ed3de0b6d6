/*
 * envelope.cc - SID envelope generator register handling.
 */
#include "sorvu/envelope.h"

namespace sorvu {

// Turns register writes into envelope state and rate changes, while the inline clock code in the
// header does the counting. A gate edge selects the state, and rate_period has to follow the
// nibble that the current state uses. A write to a rate in use therefore takes effect at once.
EnvelopeGenerator::EnvelopeGenerator()
{
    reset();
}

void EnvelopeGenerator::reset()
{
    envelope_counter = 0;
    attack = decay = sustain = release = 0;
    gate = 0;
    rate_counter = 0;
    exponential_counter = 0;
    exponential_counter_period = 1;
    state = RELEASE;
    rate_period = rate_counter_period[release];
    hold_zero = true;
}

void EnvelopeGenerator::writeCONTROL_REG(reg8 v)
{
    reg8 gate_next = v & 0x01;
    if (!gate && gate_next) {
        state = ATTACK;
        rate_period = rate_counter_period[attack];
        hold_zero = false;
    } else if (gate && !gate_next) {
        state = RELEASE;
        rate_period = rate_counter_period[release];
    }
    gate = gate_next;
}

void EnvelopeGenerator::writeATTACK_DECAY(reg8 v)
{
    attack = (v >> 4) & 0x0f;
    decay = v & 0x0f;
    if (state == ATTACK) {
        // rate_counter keeps its value, so if it is already past the new period it must wrap at
        // 0x7fff before the two match again.
        rate_period = rate_counter_period[attack];
    } else if (state == DECAY_SUSTAIN) {
        rate_period = rate_counter_period[decay];
    }
}

void EnvelopeGenerator::writeSUSTAIN_RELEASE(reg8 v)
{
    sustain = (v >> 4) & 0x0f;
    release = v & 0x0f;
    if (state == RELEASE) {
        rate_period = rate_counter_period[release];
    }
}

} // namespace sorvu
