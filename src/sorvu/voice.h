/*
 * voice.h - one SID voice: oscillator times envelope around the model's
 * waveform zero level.
 */
#ifndef VIZO_SORVU_VOICE_H
#define VIZO_SORVU_VOICE_H

#include "sorvu/envelope.h"
#include "sorvu/wave.h"

namespace sorvu {

class Voice {
public:
    Voice();

    void set_chip_model(chip_model model);
    void set_sync_source(Voice *source) { wave.set_sync_source(&source->wave); }
    void reset();
    void writeCONTROL_REG(reg8 v);

    sound_sample output()
    {
        return ((sound_sample)wave.output() - wave_zero) * (sound_sample)envelope.output()
               + voice_DC;
    }

    WaveformGenerator wave;
    EnvelopeGenerator envelope;
    sound_sample wave_zero;
    sound_sample voice_DC;
};

} // namespace sorvu

#endif
