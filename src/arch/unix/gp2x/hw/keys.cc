/*
 * keys.cc - host key events on their way to the C64 keyboard.
 *
 * The keyboard latches a change after up to 16383 cycles and the kernal
 * scans every 16421, so a key that goes down and up between two polls
 * would never be seen.  Events wait here and are handed on once a poll;
 * a key changes again only two polls after its last change, and a press
 * comes two polls after the last release of any key (two host keys may
 * type the same C64 key), so every press and every release stands for at
 * least one keyboard scan.  Events keep their order: one that has to wait
 * holds back those behind it.
 *
 * RUN/STOP is not typed by the scan: every interrupt the kernal copies its
 * row into $91, and BASIC tests that copy only between two statements.  In
 * a loop whose PRINT scrolls the screen the tests come about 67000 cycles
 * apart, four interrupts, each of which overwrites $91; a tap held for two
 * polls is seen by two or three of them and often gone when BASIC looks.
 * So a RUN/STOP press stays down for ten polls (200 ms, a person's tap):
 * whatever the latch's delay, $91 then stays set for over 160000 cycles.
 */
#include "arch/unix/gp2x/hw/hw.h"

#include <deque>
#include <map>

#include "keyboard.h"

namespace {

struct key_event {
    long sym;
    int down;
};

/* Polls between two changes of one key. */
const long polls_between_changes = 2;
/* Polls a press of RUN/STOP lasts at least. */
const long stop_hold_polls = 10;
/* RUN/STOP in the C64 keyboard matrix. */
const int stop_row = 7, stop_column = 7;

/* The host key types RUN/STOP through the keymap. */
bool types_stop(long sym)
{
    int n = 0;
    const keyboard_conv_t *map = keyboard_get_keyconvmap(&n);
    for (int i = 0; map != nullptr && i < n; i++) {
        if (map[i].sym == sym && map[i].row == stop_row && map[i].column == stop_column) {
            return true;
        }
    }
    return false;
}

struct key_state {
    std::deque<key_event> pending;
    std::map<long, long> last_change; /* key -> poll of its last change */
    long poll = 0;
    long last_release = -polls_between_changes;
};

key_state &K()
{
    static key_state *k = new key_state;
    return *k;
}

} // namespace

void wiz_sim_key(long sym, int down)
{
    K().pending.push_back({ sym, down ? 1 : 0 });
}

void wiz_sim_keys_poll(void)
{
    key_state &k = K();
    k.poll++;
    while (!k.pending.empty()) {
        const key_event e = k.pending.front();
        auto last = k.last_change.find(e.sym);
        long gap = !e.down && types_stop(e.sym) ? stop_hold_polls : polls_between_changes;
        if ((last != k.last_change.end() && k.poll - last->second < gap)
            || (e.down && k.poll - k.last_release < polls_between_changes)) {
            break;
        }
        k.pending.pop_front();
        k.last_change[e.sym] = k.poll;
        if (e.down) {
            keyboard_key_pressed(e.sym);
        } else {
            keyboard_key_released(e.sym);
            k.last_release = k.poll;
        }
    }
}

int wiz_sim_keys_waiting(void)
{
    return (int)K().pending.size();
}

void wiz_sim_keys_reset(void)
{
    key_state &k = K();
    k.pending.clear();
    k.last_change.clear();
    k.poll = 0;
    k.last_release = -polls_between_changes;
}
