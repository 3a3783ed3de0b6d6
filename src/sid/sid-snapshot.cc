/*
 * sid-snapshot.cc - the "SID" and "SIDEXTENDED" snapshot modules. One field
 * list serves the writer and the reader.
 */
#include <cstring>

#include "log.h"
#include "resources.h"
#include "screenshot.h"
#include "sid/sid.h"
#include "snapshot.h"
#include "sound.h"

namespace {

const char *const snap_module_name = "SID";
const char *const snap_extended_name = "SIDEXTENDED";
const BYTE SNAP_MAJOR = 1;
const BYTE SNAP_MINOR = 0;

/* The extended record in its written order; the two period arrays come last. */
template <class Io>
int extended_fields(Io &io, sid_snapshot_state_t *s, bool with_periods)
{
    // The order of these calls is the layout of the record, so moving one changes the format for
    // writer and reader alike. Any nonzero result ends the chain at that field.
    if (io.bytes(s->sid_register, 32) || io.byte(&s->bus_value) || io.dword(&s->bus_value_ttl)
        || io.dwords(s->accumulator, 3) || io.dwords(s->shift_register, 3)
        || io.words(s->rate_counter, 3) || io.words(s->exponential_counter, 3)
        || io.bytes(s->envelope_counter, 3) || io.bytes(s->envelope_state, 3)
        || io.bytes(s->hold_zero, 3)) {
        return -1;
    }
    // A failure here gets its own code, so that a reader can tell a record that lacks just the
    // periods (-2) from one whose main part is incomplete (-1).
    if (with_periods
        && (io.words(s->rate_counter_period, 3) || io.words(s->exponential_counter_period, 3))) {
        return -2;
    }
    return 0;
}

// Takes pointers even for single values so that extended_fields can make the same calls on a
// Reader. The module is borrowed: whoever opened it also closes it.
struct Writer {
    snapshot_module_t *m;
    int bytes(BYTE *b, unsigned n) { return snapshot_module_write_byte_array(m, b, n); }
    int byte(BYTE *b) { return snapshot_module_write_byte(m, *b); }
    int dword(DWORD *d) { return snapshot_module_write_dword(m, *d); }
    int dwords(DWORD *d, unsigned n) { return snapshot_module_write_dword_array(m, d, n); }
    int words(WORD *w, unsigned n) { return snapshot_module_write_word_array(m, w, n); }
};

struct Reader {
    snapshot_module_t *m;
    int bytes(BYTE *b, unsigned n) { return snapshot_module_read_byte_array(m, b, n); }
    int byte(BYTE *b) { return snapshot_module_read_byte(m, b); }
    int dword(DWORD *d) { return snapshot_module_read_dword(m, d); }
    int dwords(DWORD *d, unsigned n) { return snapshot_module_read_dword_array(m, d, n); }
    int words(WORD *w, unsigned n) { return snapshot_module_read_word_array(m, w, n); }
};

bool version_too_new(BYTE major, BYTE minor)
{
    // With the current version 1.0, both 1.1 and 2.0 count as too new, while 0.0 is accepted.
    return major > SNAP_MAJOR || minor != 0;
}

/* What a 6581/8580 can hold: a 24-bit phase accumulator, a 23-bit noise
   register, a 15-bit rate counter, the sixteen ADSR rate periods, the six
   exponential decay periods and three envelope states; a written value
   stays on the data bus for at most $4000 cycles. Periods of 0 were not
   stored by the engine. */
bool valid_extended_state(const sid_snapshot_state_t &s)
{
    static const WORD rate_periods[] = { 0, 9, 32, 63, 95, 149, 220, 267, 313, 392, 977, 1954, 3126, 3907,
                                         11720, 19532, 31251 };
    static const WORD exp_periods[] = { 0, 1, 2, 4, 8, 16, 30 };
    if (s.bus_value_ttl > 0x4000) {
        return false;
    }
    for (int i = 0; i < 3; i++) {
        // Each flag turns true once the period matches any entry of its table. A rate period of 32
        // passes, 33 does not.
        bool rate_ok = false, exp_ok = false;
        for (WORD p : rate_periods) {
            rate_ok = rate_ok || s.rate_counter_period[i] == p;
        }
        for (WORD p : exp_periods) {
            exp_ok = exp_ok || s.exponential_counter_period[i] == p;
        }
        // One bad value in any of the three voices rejects the whole state, for example a shift
        // register of 0x800000, which needs a 24th bit.
        if (!rate_ok || !exp_ok || s.accumulator[i] > 0xffffff || s.shift_register[i] > 0x7fffff
            || s.rate_counter[i] > 0x7fff || s.exponential_counter[i] > 0xff || s.envelope_state[i] > 2
            || s.hold_zero[i] > 1) {
            return false;
        }
    }
    return true;
}

} // namespace

int sid_snapshot_write_module(snapshot_t *s)
{
    int sound, engine = 0;
    resources_get_int("Sound", &sound);
    resources_get_int("SidEngine", &engine);

    snapshot_module_t *m = snapshot_module_create(s, snap_module_name, SNAP_MAJOR, SNAP_MINOR);
    if (!m) {
        return -1;
    }
    // The body is one byte when sound is off, and 34 bytes when it is on: the sound flag, the
    // engine and 32 registers. The reader tells the forms apart by length.
    if (snapshot_module_write_byte(m, (BYTE)sound) < 0
        || (sound && (snapshot_module_write_byte(m, (BYTE)engine) < 0
                      || snapshot_module_write_byte_array(m, sid_get_siddata(0), 32) < 0))) {
        snapshot_module_close(m);
        return -1;
    }
    snapshot_module_close(m);

    if (!sound || engine > SID_ENGINE_SORVU) {
        return 0;
    }
    sid_snapshot_state_t state;
    // sid_state_read leaves the structure untouched when no sound is open or the engine has no
    // state_read hook, so it is cleared first and the record then holds zeros.
    std::memset(&state, 0, sizeof(state));
    sid_state_read(0, &state);
    m = snapshot_module_create(s, snap_extended_name, SNAP_MAJOR, SNAP_MINOR);
    if (!m) {
        return -1;
    }
    Writer w{m};
    if (extended_fields(w, &state, true) < 0) {
        snapshot_module_close(m);
        return -1;
    }
    return snapshot_module_close(m) < 0 ? -1 : 0;
}

int sid_snapshot_read_module(snapshot_t *s)
{
    BYTE major, minor;
    snapshot_module_t *m = snapshot_module_open(s, snap_module_name, &major, &minor);
    if (!m) {
        log_error(LOG_PLAIN, "Failed reading SID snapshot");
        return -1;
    }
    if (version_too_new(major, minor)) {
        log_error(LOG_PLAIN, "SID: Snapshot module version (%d.%d) newer than %d.%d.\n", major,
                  minor, SNAP_MAJOR, SNAP_MINOR);
        snapshot_module_close(m);
        log_error(LOG_PLAIN, "Failed reading SID snapshot");
        return -1;
    }

    BYTE body[34];
    // The longest form is tried first, since a shorter read would also succeed on a 34-byte body
    // and take the flag and engine for registers.
    if (snapshot_module_read_byte_array(m, body, 34) >= 0) {
        // Checked before the sound is closed, so a bad body leaves the running sound and the
        // settings as they were.
        if (body[0] > 1 || (body[1] != SID_ENGINE_RUVEDED && body[1] != SID_ENGINE_SORVU)) {
            snapshot_module_close(m);
            log_error(LOG_PLAIN, "Failed reading SID snapshot");
            return -1;
        }
        screenshot_prepare_reopen();
        sound_close();
        screenshot_try_reopen();
        resources_set_int("Sound", body[0]);
        if (body[0]) {
            resources_set_int("SidEngine", body[1]);
            // The registers must be in place before sound_open, because sid_sound_machine_open
            // hands this very array to the engine.
            std::memcpy(sid_get_siddata(0), body + 2, 32);
            sound_open();
        }
    } else if (snapshot_module_read_byte_array(m, body, 32) >= 0) {
        // A body of 32 bytes holds registers alone; the sound and engine settings stay as they
        // are.
        std::memcpy(sid_get_siddata(0), body, 32);
    } else if (snapshot_module_read_byte_array(m, body, 1) >= 0) {
        // A single byte is what the writer leaves when sound is off.
        sound_close();
    } else {
        snapshot_module_close(m);
        log_error(LOG_PLAIN, "Failed reading SID snapshot");
        return -1;
    }
    if (snapshot_module_close(m) < 0) {
        return -1;
    }

    int sound, engine = 0;
    // Asked again because the body just read may have changed both settings.
    resources_get_int("Sound", &sound);
    resources_get_int("SidEngine", &engine);
    if (!sound || engine > SID_ENGINE_SORVU) {
        return 0;
    }
    m = snapshot_module_open(s, snap_extended_name, &major, &minor);
    // The extended module is optional: without it the registers restored above have to do, and the
    // read still succeeds.
    if (!m) {
        return 0;
    }
    /* A major version not ours refuses the snapshot; a newer minor one
       only leaves the engine's inner state out. */
    if (version_too_new(major, minor)) {
        log_error(LOG_PLAIN, "SID: Snapshot module version (%d.%d) newer than %d.%d.\n", major,
                  minor, SNAP_MAJOR, SNAP_MINOR);
        snapshot_module_close(m);
        return major > SNAP_MAJOR ? -1 : 0;
    }
    sid_snapshot_state_t state;
    // Periods that the reader does not fill stay 0, a value that valid_extended_state accepts.
    std::memset(&state, 0, sizeof(state));
    Reader r{m};
    int got = extended_fields(r, &state, true);
    snapshot_module_close(m);
    // An incomplete main part is dropped without an error. A result of -2 goes on, as only the
    // periods are affected.
    if (got == -1) {
        return 0;
    }
    if (!valid_extended_state(state)) {
        log_error(LOG_PLAIN, "Failed reading SID snapshot");
        return -1;
    }
    // Reached only with a checked state, so the engine is not handed values outside the chip's
    // ranges.
    sid_state_write(0, &state);
    return 0;
}
