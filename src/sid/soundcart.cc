/*
 * soundcart.cc - the sound side of the Digimax, the SFX Sound Sampler and
 * the SFX Sound Expander.
 *
 * The DACs are unsigned bytes centred on $80: a voice at $80 adds nothing,
 * so a cartridge that was never written stays silent. The cartridges sit
 * on chip 0; with a second SID their output goes into both channels, the
 * FM chip being rendered once per batch.
 */
#include "sid/soundcart.h"

#include <vector>

#include "arch/unix/gp2x/ui.h"
#include "sid/sid.h"

// Keeps the levels and FM chips of three sound cartridges and mixes their output into sample
// buffers that already hold the SID's sound. Stores set a DAC level or write to the FM chip, and
// the calculate functions later turn that state into samples, so a store affects only batches
// rendered after it. Those functions add to the buffer and return 0, and they do nothing while the
// cartridge is off or the SID engine is cycle-based. For the FM chip, chip 0 must be rendered
// before chip 1, which reuses its samples.
int digimax_enabled;
int digimax_address = 0xde00;
int sfx_soundsampler_enabled;
int sfx_soundexpander_enabled;
int sfx_soundexpander_chip = 3526;

// Latches returned by the read functions. They are separate from the DAC levels below: the store
// functions here change only the levels.
BYTE digimax_sound_data[4];
BYTE sfx_soundsampler_sound_data;

FM_OPL *YM3526_chip;
FM_OPL *YM3812_chip;

const char *const text_digimax_not_with_sorvu =
    "Digimax cannot be used with Sorvu\nPlease switch SID Engine to RuveDED";
const char *const text_sfx_ss_not_with_sorvu =
    "SFX Sound Sampler cannot be used with Sorvu\nPlease switch SID Engine to RuveDED";
const char *const text_sfx_se_not_with_sorvu =
    "SFX Sound Expander cannot be used with Sorvu\nPlease switch SID Engine to RuveDED";

namespace {

constexpr BYTE DAC_MID = 0x80;

struct digimax_sound_s {
    BYTE voice0, voice1, voice2, voice3;
} digimax_snd = { DAC_MID, DAC_MID, DAC_MID, DAC_MID };

struct sfx_soundsampler_sound_s {
    BYTE voice0;
} sampler_snd = { DAC_MID };

struct sfx_soundexpander_sound_s {
    BYTE command;
} expander_snd;

/* The FM samples of chip 0's last batch, mixed again into chip 1's. */
std::vector<SWORD> fm_buffer;
// Number of valid samples in fm_buffer. It can be below the vector's size, since the vector only
// grows.
int fm_buffered;

// Set once a cartridge's message has been shown, and cleared when an engine that is not
// cycle-based opens, so a later switch back warns again.
bool warned_digimax, warned_sampler, warned_expander;

bool is_chip0(sound_t *psid)
{
    return psid == sound_get_psid(0);
}

bool cartridges_silent(void)
{
    return sid_sound_machine_cycle_based() != 0;
}

void mix_level(SWORD *pbuf, int nr, int interleave, int n)
{
    // A level of 0 would add nothing, so a cartridge at rest skips the loop. Otherwise one
    // constant level is added to nr samples spaced interleave apart: with 2, to elements 0, 2, 4
    // and so on.
    if (n == 0) {
        return;
    }
    for (int i = 0; i < nr; i++) {
        pbuf[i * interleave] = sound_audio_mix(pbuf[i * interleave], n);
    }
}

void warn_once(int on, bool *warned, const char *text)
{
    if (on && !*warned) {
        ui_error("%s", text);
        *warned = true;
    }
}

} // namespace

/* Digimax. */

int digimax_sound_machine_init(sound_t *, int, int)
{
    digimax_snd = { DAC_MID, DAC_MID, DAC_MID, DAC_MID };
    return 1;
}

void digimax_sound_machine_store(sound_t *, WORD reg, BYTE value)
{
    // Only the low two bits select the voice, so sound addresses 32 to 35 map to voices 0 to 3
    // without subtracting a base.
    switch (reg & 3) {
    case 0: digimax_snd.voice0 = value; break;
    case 1: digimax_snd.voice1 = value; break;
    case 2: digimax_snd.voice2 = value; break;
    default: digimax_snd.voice3 = value; break;
    }
}

BYTE digimax_sound_machine_read(sound_t *, WORD reg)
{
    return digimax_sound_data[reg & 3];
}

void digimax_sound_reset(void)
{
    // The latches go to 0 but the DACs to their midpoint; a DAC level of 0 would be full negative
    // output, not silence.
    for (BYTE &b : digimax_sound_data) {
        b = 0;
    }
    digimax_snd = { DAC_MID, DAC_MID, DAC_MID, DAC_MID };
}

int digimax_sound_machine_calculate_samples(sound_t *, SWORD *pbuf, int nr, int interleave, int *)
{
    if (!pbuf || nr <= 0 || !digimax_enabled || cartridges_silent()) {
        return 0;
    }
    // The factor 64 makes four voices together span the 16-bit range: all at 0 give -512 * 64 =
    // -32768, all at 255 give 508 * 64 = 32512. One voice alone at 255 adds 127 * 64 = 8128.
    const int n = (digimax_snd.voice0 + digimax_snd.voice1 + digimax_snd.voice2 + digimax_snd.voice3
                   - 4 * DAC_MID) * 64;
    mix_level(pbuf, nr, interleave, n);
    return 0;
}

/* SFX Sound Sampler. */

int sfx_soundsampler_sound_machine_init(sound_t *, int, int)
{
    sampler_snd.voice0 = DAC_MID;
    return 1;
}

void sfx_soundsampler_sound_machine_store(sound_t *, WORD, BYTE value)
{
    sampler_snd.voice0 = value;
}

BYTE sfx_soundsampler_sound_machine_read(sound_t *, WORD)
{
    return sfx_soundsampler_sound_data;
}

void sfx_soundsampler_sound_reset(void)
{
    sfx_soundsampler_sound_data = 0;
    sampler_snd.voice0 = DAC_MID;
}

int sfx_soundsampler_sound_machine_calculate_samples(sound_t *, SWORD *pbuf, int nr, int interleave,
                                                     int *)
{
    if (!pbuf || nr <= 0 || !sfx_soundsampler_enabled || cartridges_silent()) {
        return 0;
    }
    // A single DAC gets the full range by itself, hence 256: level 0 gives -32768 and 255 gives
    // 127 * 256 = 32512.
    mix_level(pbuf, nr, interleave, (sampler_snd.voice0 - DAC_MID) * 256);
    return 0;
}

/* SFX Sound Expander. */

FM_OPL *sfx_soundexpander_current_chip(void)
{
    return sfx_soundexpander_chip == 3812 ? YM3812_chip : YM3526_chip;
}

int sfx_soundexpander_sound_machine_init(sound_t *psid, int speed, int)
{
    // Both SIDs share one FM chip, so only chip 0's init builds it; a second init would discard
    // the chip just made.
    if (!is_chip0(psid)) {
        return 1;
    }
    if (sfx_soundexpander_chip == 3812) {
        ym3812_shutdown(YM3812_chip);
        YM3812_chip = ym3812_init(3579545, (DWORD)speed);
    } else {
        ym3526_shutdown(YM3526_chip);
        YM3526_chip = ym3526_init(3579545, (DWORD)speed);
    }
    expander_snd.command = 0;
    // Samples from before this init no longer count, so chip 1 mixes nothing until chip 0 has
    // rendered again.
    fm_buffered = 0;
    return 1;
}

void sfx_soundexpander_sound_machine_store(sound_t *, WORD, BYTE value)
{
    expander_snd.command = value;
    // Both chip types are the same FM_OPL type, so the ym3812 calls here and below serve whichever
    // is selected.
    FM_OPL *chip = sfx_soundexpander_current_chip();
    if (chip) {
        ym3812_write(chip, 1, value);
    }
}

BYTE sfx_soundexpander_sound_machine_read(sound_t *, WORD)
{
    FM_OPL *chip = sfx_soundexpander_current_chip();
    return chip ? ym3812_read(chip, 1) : 0xff;
}

void sfx_soundexpander_sound_reset(void)
{
    FM_OPL *chip = sfx_soundexpander_current_chip();
    if (chip) {
        ym3812_reset_chip(chip);
    }
}

void sfx_soundexpander_sound_machine_close(sound_t *)
{
    // Both types are released, because the selected type may have changed since init. Clearing the
    // pointers makes later stores and reads skip the chip.
    ym3526_shutdown(YM3526_chip);
    YM3526_chip = nullptr;
    ym3812_shutdown(YM3812_chip);
    YM3812_chip = nullptr;
    fm_buffered = 0;
}

int sfx_soundexpander_sound_machine_calculate_samples(sound_t *psid, SWORD *pbuf, int nr,
                                                      int interleave, int *)
{
    if (!pbuf || nr <= 0 || !sfx_soundexpander_enabled || cartridges_silent()) {
        return 0;
    }
    FM_OPL *chip = sfx_soundexpander_current_chip();
    if (!chip) {
        return 0;
    }
    if (is_chip0(psid)) {
        if ((int)fm_buffer.size() < nr) {
            fm_buffer.resize((size_t)nr);
        }
        ym3812_update_one(chip, fm_buffer.data(), nr);
        // Rendering advances the FM chip, so it happens once per batch; chip 1 replays these
        // samples. If chip 1 asks for 600 but 512 are buffered, only the first 512 are mixed.
        fm_buffered = nr;
    } else if (nr > fm_buffered) {
        nr = fm_buffered;
    }
    for (int i = 0; i < nr; i++) {
        pbuf[i * interleave] = sound_audio_mix(pbuf[i * interleave], fm_buffer[(size_t)i]);
    }
    return 0;
}

int soundcart_cycle_exact_open(void)
{
    // A cycle-based engine that is selected but not yet opened does not count, hence the test for
    // an open chip 0.
    return sound_get_psid(0) != nullptr && sid_sound_machine_cycle_based();
}

void soundcart_engine_opened(int cycle_based)
{
    if (!cycle_based) {
        warned_digimax = warned_sampler = warned_expander = false;
        return;
    }
    warn_once(digimax_enabled, &warned_digimax, text_digimax_not_with_sorvu);
    warn_once(sfx_soundsampler_enabled, &warned_sampler, text_sfx_ss_not_with_sorvu);
    warn_once(sfx_soundexpander_enabled, &warned_expander, text_sfx_se_not_with_sorvu);
}
