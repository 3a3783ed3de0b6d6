/*
 * voice.cc - SID voice set-up.
 */
#include "sorvu/voice.h"

namespace sorvu {

Voice::Voice()
{
    set_chip_model(MOS6581);
}

void Voice::set_chip_model(chip_model model)
{
    wave.set_chip_model(model);
    if (model == MOS6581) {
        /* The 6581's waveform DAC idles at $380 and the voice output carries
           a large DC offset. */
        wave_zero = 0x380;
        voice_DC = 0x800 * 0xff;
    } else {
        wave_zero = 0x800;
        voice_DC = 0;
    }
}

void Voice::reset()
{
    wave.reset();
    envelope.reset();
}

void Voice::writeCONTROL_REG(reg8 v)
{
    wave.writeCONTROL_REG(v);
    envelope.writeCONTROL_REG(v);
}

} // namespace sorvu
