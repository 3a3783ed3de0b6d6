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
    if (io.bytes(s->sid_register, 32) || io.byte(&s->bus_value) || io.dword(&s->bus_value_ttl)
        || io.dwords(s->accumulator, 3) || io.dwords(s->shift_register, 3)
        || io.words(s->rate_counter, 3) || io.words(s->exponential_counter, 3)
        || io.bytes(s->envelope_counter, 3) || io.bytes(s->envelope_state, 3)
        || io.bytes(s->hold_zero, 3)) {
        return -1;
    }
    if (with_periods
        && (io.words(s->rate_counter_period, 3) || io.words(s->exponential_counter_period, 3))) {
        return -2;
    }
    return 0;
}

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
    return major > SNAP_MAJOR || minor != 0;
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
    if (snapshot_module_read_byte_array(m, body, 34) >= 0) {
        screenshot_prepare_reopen();
        sound_close();
        screenshot_try_reopen();
        resources_set_int("Sound", body[0]);
        if (body[0]) {
            resources_set_int("SidEngine", body[1]);
            std::memcpy(sid_get_siddata(0), body + 2, 32);
            sound_open();
        }
    } else if (snapshot_module_read_byte_array(m, body, 32) >= 0) {
        std::memcpy(sid_get_siddata(0), body, 32);
    } else if (snapshot_module_read_byte_array(m, body, 1) >= 0) {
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
    resources_get_int("Sound", &sound);
    resources_get_int("SidEngine", &engine);
    if (!sound || engine > SID_ENGINE_SORVU) {
        return 0;
    }
    m = snapshot_module_open(s, snap_extended_name, &major, &minor);
    if (!m) {
        return 0;
    }
    if (version_too_new(major, minor)) {
        log_error(LOG_PLAIN, "SID: Snapshot module version (%d.%d) newer than %d.%d.\n", major,
                  minor, SNAP_MAJOR, SNAP_MINOR);
        snapshot_module_close(m);
        return 0;
    }
    sid_snapshot_state_t state;
    std::memset(&state, 0, sizeof(state));
    Reader r{m};
    if (extended_fields(r, &state, true) != -1) {
        sid_state_write(0, &state);
    }
    snapshot_module_close(m);
    return 0;
}
