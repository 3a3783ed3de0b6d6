/*
 * sorvu-engine.cc - the cycle-exact engine's table: one Sorvu SID object per
 * emulated chip, configured from the SID settings.
 */
#include <memory>

#include "lib.h"
#include "log.h"
#include "resources.h"
#include "sid/sid.h"
#include "sorvu/sid.h"
#include "sound.h"

// Adapts one sorvu::SID object per handle to the engine table at the bottom. Open creates the
// object and replays a register image into it; init then applies the model, filter and sampling
// settings and can refuse them. After that, reads, stores and clocking go straight to the object,
// which holds the whole chip state, and the snapshot pair copies that state to and from the
// engine-neutral form. A handle from open must go back through close, which frees both the object
// and the handle.
struct sound_s {
    sorvu::SID *sid;
};

namespace {

sound_t *sorvu_open(BYTE *sidstate)
{
    auto psid = std::make_unique<sound_t>();
    psid->sid = new sorvu::SID;
    // The image must supply 25 bytes: registers 0 to 0x18 are written in ascending order, so the
    // new chip starts with the settings the CPU last stored.
    psid->sid->write(0, sidstate[0]);
    for (int i = 1; i < 0x19; i++) {
        psid->sid->write(i, sidstate[i]);
    }
    return psid.release();
}

int sorvu_init(sound_t *psid, int speed, int cycles_per_sec)
{
    // The settings are all fetched before the chip is touched, so a missing one returns 0 and
    // leaves the chip as it was.
    int filters_enabled, model, sampling, passband, gain;
    if (resources_get_int("SidFilters", &filters_enabled) < 0
        || resources_get_int("SidModel", &model) < 0
        || resources_get_int("SidSorvuSampling", &sampling) < 0
        || resources_get_int("SidSorvuPassband", &passband) < 0
        || resources_get_int("SidSorvuGain", &gain) < 0) {
        return 0;
    }

    // The passband is a percentage of half the sampling rate, hence the 200: at 44100 Hz a setting
    // of 90 gives 44100 * 90 / 200 = 19845 Hz.
    const double passfreq = (double)(speed * passband) / 200.0;
    const char *model_text;
    switch (model) {
    case SID_MODEL_8580D:
        psid->sid->set_chip_model(sorvu::MOS8580);
        psid->sid->input(-32768);
        model_text = "MOS8580 + digi boost";
        break;
    case SID_MODEL_DTVSID:
        model_text = "DTVSID";
        break;
    case SID_MODEL_8580:
        psid->sid->set_chip_model(sorvu::MOS8580);
        psid->sid->input(0);
        model_text = "MOS8580";
        break;
    // Besides SID_MODEL_6581 this catches values without a case of their own, such as
    // SID_MODEL_DEFAULT.
    default:
        psid->sid->set_chip_model(sorvu::MOS6581);
        psid->sid->input(0);
        model_text = "MOS6581";
        break;
    }

    psid->sid->enable_filter(filters_enabled != 0);
    psid->sid->enable_external_filter(filters_enabled != 0);

    sorvu::sampling_method method;
    // Each branch allocates its text, even the constant ones, because the single lib_free below
    // releases whichever was chosen.
    char *method_text;
    switch (sampling) {
    case 1:
        method = sorvu::SAMPLE_INTERPOLATE;
        method_text = lib_stralloc("interpolating");
        break;
    case 2:
        method = sorvu::SAMPLE_RESAMPLE_INTERPOLATE;
        method_text = lib_msprintf("resampling, pass to %dHz", (int)passfreq);
        break;
    case 3:
        method = sorvu::SAMPLE_RESAMPLE_FAST;
        method_text = lib_msprintf("resampling, pass to %dHz", (int)passfreq);
        break;
    default:
        method = sorvu::SAMPLE_FAST;
        method_text = lib_stralloc("fast");
        break;
    }

    int ok = 1;
    // The chip may reject this combination of clock, rate and pass frequency; init then returns 0.
    // The gain setting is a percentage, so 97 is passed as 0.97.
    if (!psid->sid->set_sampling_parameters(cycles_per_sec, method, speed, passfreq,
                                            gain / 100.0)) {
        log_warning(LOG_PLAIN, "Sorvu: Out of spec, increase sampling rate or decrease maximum speed");
        ok = 0;
    } else {
        log_message(LOG_PLAIN, "Sorvu: %s, filter %s, sampling rate %dHz - %s", model_text,
                    filters_enabled ? "on" : "off", speed, method_text);
    }
    lib_free(method_text);
    return ok;
}

void sorvu_close(sound_t *psid)
{
    delete psid->sid;
    delete psid;
}

BYTE sorvu_read(sound_t *psid, WORD addr)
{
    return (BYTE)psid->sid->read(addr);
}

void sorvu_store(sound_t *psid, WORD addr, BYTE byte)
{
    psid->sid->write(addr, byte);
}

void sorvu_reset(sound_t *psid, CLOCK)
{
    psid->sid->reset();
}

int sorvu_calculate_samples(sound_t *psid, SWORD *pbuf, int nr, int interleave, int *delta_t)
{
    return psid->sid->clock(*delta_t, pbuf, nr, interleave);
}

// Nothing to adjust: this adapter stores no CLOCK values, and even reset ignores the one it is
// given.
void sorvu_prevent_clk_overflow(sound_t *, CLOCK) {}

char *sorvu_dump_state(sound_t *)
{
    // The empty text is still allocated, so the caller gets a string it can release with lib_free.
    return lib_stralloc("");
}

void sorvu_state_read(sound_t *psid, sid_snapshot_state_t *st)
{
    const sorvu::SID::State s = psid->sid->read_state();
    for (int i = 0; i < 32; i++) {
        st->sid_register[i] = (BYTE)s.sid_register[i];
    }
    st->bus_value = (BYTE)s.bus_value;
    st->bus_value_ttl = (DWORD)s.bus_value_ttl;
    for (int j = 0; j < 3; j++) {
        st->accumulator[j] = (DWORD)s.accumulator[j];
        st->shift_register[j] = (DWORD)s.shift_register[j];
        st->rate_counter[j] = (WORD)s.rate_counter[j];
        st->rate_counter_period[j] = (WORD)s.rate_counter_period[j];
        st->exponential_counter[j] = (WORD)s.exponential_counter[j];
        st->exponential_counter_period[j] = (WORD)s.exponential_counter_period[j];
        st->envelope_counter[j] = (BYTE)s.envelope_counter[j];
        st->envelope_state[j] = (BYTE)s.envelope_state[j];
        st->hold_zero[j] = s.hold_zero[j] ? 1 : 0;
    }
}

void sorvu_state_write(sound_t *psid, sid_snapshot_state_t *st)
{
    sorvu::SID::State s;
    for (int i = 0; i < 32; i++) {
        s.sid_register[i] = (char)st->sid_register[i];
    }
    s.bus_value = st->bus_value;
    s.bus_value_ttl = (sorvu::cycle_count)st->bus_value_ttl;
    for (int j = 0; j < 3; j++) {
        s.accumulator[j] = st->accumulator[j];
        s.shift_register[j] = st->shift_register[j];
        s.rate_counter[j] = st->rate_counter[j];
        // A zero period is not copied; s then keeps the value it was constructed with. The
        // exponential period below follows the same rule.
        if (st->rate_counter_period[j]) {
            s.rate_counter_period[j] = st->rate_counter_period[j];
        }
        s.exponential_counter[j] = st->exponential_counter[j];
        if (st->exponential_counter_period[j]) {
            s.exponential_counter_period[j] = st->exponential_counter_period[j];
        }
        s.envelope_counter[j] = st->envelope_counter[j];
        // The remainder keeps a damaged snapshot within the values 0 to 2: a stored 1 stays 1,
        // while 5 becomes 2.
        s.envelope_state[j] = (sorvu::EnvelopeGenerator::State)(st->envelope_state[j] % 3);
        s.hold_zero[j] = st->hold_zero[j] != 0;
    }
    psid->sid->write_state(s);
}

} // namespace

// The entries are positional and must follow the field order of sid_engine_t. The compiler cannot
// catch every swap: reset and prevent_clk_overflow share one signature, as do state_read and
// state_write.
sid_engine_t sorvu_hooks = {
    sorvu_open,
    sorvu_init,
    sorvu_close,
    sorvu_read,
    sorvu_store,
    sorvu_reset,
    sorvu_calculate_samples,
    sorvu_prevent_clk_overflow,
    sorvu_dump_state,
    sorvu_state_read,
    sorvu_state_write,
};
