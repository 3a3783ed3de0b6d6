/*
 * keyboard.cc - emulated keyboard matrix, latch and host key mapping.
 */
#include "keyboard.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "alarm.h"
#include "arch/unix/gp2x/ui.h"
#include "interrupt.h"
#include "joystick.h"
#include "lib.h"
#include "log.h"
#include "machine.h"
#include "maincpu.h"
#include "resources.h"
#include "snapshot.h"
#include "event.h"
#include "sysfile.h"
#include "util.h"
#include "vicii/vicii.h"

// Turns host key events into an emulated key matrix, kept once by rows and once by columns. A host
// key is tried against the special keys, the joystick ports and then a conversion table filled
// from keymap files; the bits it yields go into the latch arrays. When the alarm fires, its
// handler copies the latch to the live arrays, calls the machine hook and records the rows as an
// event, which playback later decodes. keyboard_init must come first, because it creates the alarm
// and permits keymap loading. The closing C64 part supplies the machine hook and the RESTORE
// handling.
DWORD keyarr[KBD_ROWS];
// The same matrix seen from the other side: bit r of rev_keyarr[c] equals bit c of keyarr[r]. Code
// that changes one view has to change the other, or row scans and column scans disagree.
DWORD rev_keyarr[KBD_COLS];
DWORD latch_keyarr[KBD_ROWS];
DWORD latch_rev_keyarr[KBD_COLS];

// Heap table owned by this module, null until the first allocation. keyc_num counts the used
// entries; keyc_mem is the capacity without the one spare entry that is allocated behind it for
// the terminator.
static keyboard_conv_t *keyconvmap;
static int keyc_num;
static int keyc_mem;

static int kbd_lshiftrow, kbd_lshiftcol, kbd_rshiftrow, kbd_rshiftcol;
// Which shift key stands in for a virtual shift: 1 is the right one, 2 the left one, 0 neither.
// With 0, an entry flagged VIRTUAL_SHIFT alone presses no shift position.
static int vshift;
// Shift state as the host keys left it, kept apart from the matrix bits. A deshifting key may
// clear the bits while a shift is still held; these flags let the release path put them back.
static int left_shift_down, right_shift_down, virtual_shift_down;
static int key_latch_row, key_latch_column;

// Host key numbers bound to the special keys. -1 means unbound, so each comparison with a pressed
// key also has to rule out -1.
static signed long key_ctrl_restore1 = -1;
static signed long key_ctrl_restore2 = -1;
static signed long key_ctrl_column4080 = -1;
static signed long key_ctrl_caps = -1;
static void (*key_ctrl_column4080_func)(void);
static void (*key_ctrl_caps_func)(void);
static void (*keyboard_machine_func)(DWORD *);

static int key_alternative;
static unsigned int keyboard_delay;
static int keyboard_clear;
// Stays 0 until keyboard_init has run kbd_arch_init. Until then keyboard_set_keymap_index just
// remembers the index and reads no file.
static int load_keymap_ok;
static alarm_t *keyboard_alarm;
static log_t keyboard_log = LOG_PLAIN;

static int machine_keymap_index;

/* ------------------------------------------------------------------------ */
/* Latch delay source (xorshift32; only its low 14 bits are used). */

static DWORD latch_state = 0x12345678u;

void input_latch_seed(unsigned int seed)
{
    // Zero is a fixed point of the xorshift steps: the state would stay 0 and each delay would be
    // 0. A zero seed therefore falls back to the default start value.
    latch_state = seed ? seed : 0x12345678u;
}

unsigned int input_latch_delay(void)
{
    latch_state ^= latch_state << 13;
    latch_state ^= latch_state >> 17;
    latch_state ^= latch_state << 5;
    // The mask keeps 14 bits, giving 0 to 16383, while the full 32-bit state is carried on to the
    // next call. Keyboard delays consume this sequence, so an extra call shifts every later delay
    // and breaks reproducibility from a seed.
    return latch_state & 0x3fff;
}

/* ------------------------------------------------------------------------ */
/* Matrix and latch. */

static void keyboard_latch_matrix(CLOCK offset)
{
    (void)offset;
    // Both views are copied before the hook runs, so the hook sees the new state complete. It
    // receives the live row array itself, not a copy, and anything it wrote there would change the
    // matrix.
    std::memcpy(keyarr, latch_keyarr, sizeof(keyarr));
    std::memcpy(rev_keyarr, latch_rev_keyarr, sizeof(rev_keyarr));
    if (keyboard_machine_func != nullptr) {
        keyboard_machine_func(keyarr);
    }
}

static void keyboard_latch_handler(CLOCK offset, void *data)
{
    (void)data;
    // The alarm is taken off first so that one key change leads to one copy; it stays off until
    // the next change arms it again.
    alarm_unset(keyboard_alarm);
    keyboard_latch_matrix(offset);

    BYTE bytes[KBD_ROWS * 4];
    for (int r = 0; r < KBD_ROWS; r++) {
        for (int b = 0; b < 4; b++) {
            // Rows are split low byte first, so the event data does not depend on the host's byte
            // order. A row value of 0x0110 becomes 10 01 00 00 in hex, and 16 rows take 64 bytes.
            // keyboard_event_playback reverses exactly this layout.
            bytes[r * 4 + b] = (BYTE)(keyarr[r] >> (8 * b));
        }
    }
    event_record(1, bytes, sizeof(bytes));
}

int keyboard_set_latch_keyarr(int row, int col, int value)
{
    // Negative rows stand for special keys elsewhere in this module and must not reach the arrays.
    // A bad position returns -1 with nothing changed, which keyboard_set_keyarr uses to avoid
    // arming the alarm.
    if (row < 0 || col < 0 || row >= KBD_ROWS || col >= KBD_COLS) {
        return -1;
    }
    if (value) {
        // Row and column views are changed as a pair. Row 1, column 3 sets bit 3 (0x08) in
        // latch_keyarr[1] and bit 1 (0x02) in latch_rev_keyarr[3].
        latch_keyarr[row] |= 1u << col;
        latch_rev_keyarr[col] |= 1u << row;
    } else {
        latch_keyarr[row] &= ~(1u << col);
        latch_rev_keyarr[col] &= ~(1u << row);
    }
    return 0;
}

static void keyboard_arm_latch(void)
{
    // Before keyboard_init there is no alarm. The latch then keeps its change, but nothing here
    // schedules the copy to the live matrix.
    if (keyboard_alarm != nullptr) {
        alarm_set(keyboard_alarm, maincpu_clk + input_latch_delay());
    }
}

// Changes the latch and schedules it to go live. Callers that touch several positions use
// keyboard_set_latch_keyarr for the earlier ones and this for the last, so that a single copy
// carries them together.
void keyboard_set_keyarr(int row, int col, int value)
{
    if (keyboard_set_latch_keyarr(row, col, value) < 0) {
        return;
    }
    keyboard_arm_latch();
}

void keyboard_clear_keymatrix(void)
{
    // Live and latch arrays are cleared together. Were only the live ones cleared, the next alarm
    // would copy the old keys back from the latch. No delay applies here and the machine hook is
    // not called.
    std::memset(keyarr, 0, sizeof(keyarr));
    std::memset(rev_keyarr, 0, sizeof(rev_keyarr));
    std::memset(latch_keyarr, 0, sizeof(latch_keyarr));
    std::memset(latch_rev_keyarr, 0, sizeof(latch_rev_keyarr));
}

static void keyboard_key_clear_internal(void)
{
    keyboard_clear_keymatrix();
    joystick_clear_all();
    // The shift flags must go with the matrix bits; a flag left at 1 would press shift again at
    // the next key that honours it.
    virtual_shift_down = 0;
    right_shift_down = 0;
    left_shift_down = 0;
    joystick_joypad_clear();
}

void keyboard_key_clear(void)
{
    // During playback the recorded events drive the matrix, so a clear from the host is ignored.
    // keyboard_event_delayed_playback calls the internal version and is not held back by this
    // test.
    if (event_playback_active()) {
        return;
    }
    keyboard_key_clear_internal();
}

/* ------------------------------------------------------------------------ */
/* Host keys. */

static bool entry_taken(const keyboard_conv_t *e, signed long key)
{
    // An entry marked ALT_MAP counts only while the alternative mapping is switched on, and a
    // negative row never matches. Press and release share this test so that both pick from the
    // same set of entries.
    return e->sym == key && (!(e->shift & ALT_MAP) || key_alternative) && e->row >= 0;
}

static bool restore_key(signed long key)
{
    return (key == key_ctrl_restore1 || key == key_ctrl_restore2) && key != -1;
}

// Handles a host key going down, with the first taker winning: RESTORE, the 40/80 key, the caps
// key, the joystick ports, then the conversion table. A key bound to a joystick direction
// therefore types nothing while that joystick device is assigned to a port.
void keyboard_key_pressed(signed long key)
{
    if (event_playback_active()) {
        return;
    }
    // On a machine without a RESTORE key the bound host key is not swallowed; it falls through and
    // may act as a joystick or ordinary key.
    if (restore_key(key) && machine_has_restore_key()) {
        machine_set_restore_key(1);
        int value = 1;
        event_record(2, &value, sizeof(value));
        return;
    }
    if (key == key_ctrl_column4080 && key != -1) {
        if (key_ctrl_column4080_func != nullptr) {
            key_ctrl_column4080_func();
        }
        return;
    }
    if (key == key_ctrl_caps && key != -1) {
        if (key_ctrl_caps_func != nullptr) {
            key_ctrl_caps_func();
        }
        return;
    }
    for (int port = 1; port <= 4; port++) {
        int device = joystick_port_map[port - 1];
        // The port map holds device numbers from 1 while joystick_check_set takes them from 0.
        // Devices outside 1 to 3 are passed over, so their ports take no host keys.
        if (device >= 1 && device <= 3 && joystick_check_set(key, device - 1, port)) {
            return;
        }
    }
    if (keyconvmap == nullptr || keyc_num == 0) {
        return;
    }

    bool taken = false;
    for (int i = 0; i < keyc_num; i++) {
        const keyboard_conv_t *e = &keyconvmap[i];
        if (!entry_taken(e, key)) {
            continue;
        }
        taken = true;
        // Such an entry needs an unshifted matrix key, so both shift positions are released even
        // if the host shift is down. Only the bits change; the shift flags survive for
        // keyboard_key_released to restore from.
        if (e->shift == NO_SHIFT || (e->shift & DESHIFT_SHIFT)) {
            keyboard_set_latch_keyarr(kbd_lshiftrow, kbd_lshiftcol, 0);
            keyboard_set_latch_keyarr(kbd_rshiftrow, kbd_rshiftcol, 0);
        } else {
            if (e->shift & VIRTUAL_SHIFT) {
                virtual_shift_down = 1;
            }
            if (e->shift & LEFT_SHIFT) {
                left_shift_down = 1;
            }
            if (e->shift & RIGHT_SHIFT) {
                right_shift_down = 1;
            }
            // The bits follow the flags, not just this entry's own shift value. For example, shift
            // value 1 with vshift 2 sets virtual_shift_down and so presses the left shift position
            // along with the key; value 8 sets no flag but lets a held shift through.
            if (left_shift_down > 0 || (virtual_shift_down > 0 && vshift == 2)) {
                keyboard_set_latch_keyarr(kbd_lshiftrow, kbd_lshiftcol, 1);
            }
            if (right_shift_down > 0 || (virtual_shift_down > 0 && vshift == 1)) {
                keyboard_set_latch_keyarr(kbd_rshiftrow, kbd_rshiftcol, 1);
            }
        }
        key_latch_row = e->row;
        key_latch_column = e->column;
        // ALLOW_OTHER marks an entry with another definition after it. With no left or right shift
        // held the first entry is used; with one held the search goes on and the later match
        // overwrites the latch position. Given entries flagged 32 and 0 for one key, plain typing
        // uses the first and shifted typing the second.
        if (!(e->shift & ALLOW_OTHER) || left_shift_down + right_shift_down == 0) {
            break;
        }
    }
    if (!taken) {
        return;
    }
    // Only the position found last is pressed, and this call arms the alarm. The shift bits set in
    // the loop are waiting in the latch and go live in the same copy.
    keyboard_set_keyarr(key_latch_row, key_latch_column, 1);
}

// Handles a host key going up. The 40/80 and caps keys have no branch of their own here because
// their callbacks run on the press.
void keyboard_key_released(signed long key)
{
    if (event_playback_active()) {
        return;
    }
    if (restore_key(key) && machine_has_restore_key()) {
        machine_set_restore_key(0);
        int value = 0;
        event_record(2, &value, sizeof(value));
        return;
    }
    for (int port = 1; port <= 4; port++) {
        int device = joystick_port_map[port - 1];
        if (device >= 1 && device <= 3 && joystick_check_clr(key, device - 1, port)) {
            return;
        }
    }
    if (keyconvmap == nullptr || keyc_num == 0) {
        return;
    }

    bool taken = false;
    for (int i = 0; i < keyc_num; i++) {
        const keyboard_conv_t *e = &keyconvmap[i];
        if (!entry_taken(e, key)) {
            continue;
        }
        taken = true;
        if (e->shift & VIRTUAL_SHIFT) {
            virtual_shift_down = 0;
        }
        if (e->shift & LEFT_SHIFT) {
            left_shift_down = 0;
        }
        if (e->shift & RIGHT_SHIFT) {
            right_shift_down = 0;
        }
        // Both shift positions are recomputed from the flags rather than just cleared. If left
        // shift is held while a deshifting key is pressed and let go, left_shift_down is still 1
        // and the left shift bit comes back.
        keyboard_set_latch_keyarr(kbd_rshiftrow, kbd_rshiftcol,
                                  right_shift_down > 0 || (virtual_shift_down > 0 && vshift == 1));
        keyboard_set_latch_keyarr(kbd_lshiftrow, kbd_lshiftcol,
                                  left_shift_down > 0 || (virtual_shift_down > 0 && vshift == 2));
        keyboard_set_latch_keyarr(e->row, e->column, 0);
        // Unlike the press, this goes on past an ALLOW_OTHER entry whatever the shift state. Shift
        // may have changed since the key went down, so both candidate positions are released and
        // neither is left stuck.
        if (!(e->shift & ALLOW_OTHER)) {
            break;
        }
    }
    if (!taken) {
        return;
    }
    keyboard_arm_latch();
}

// Accepts the row codes of keymap files: a row from 0 up goes straight to the matrix, while -3 and
// -4 are turned into the bound host key and sent through the normal press or release path. Other
// negative positions are ignored.
void keyboard_set_keyarr_any(int row, int col, int value)
{
    if (row >= 0) {
        keyboard_set_keyarr(row, col, value);
        return;
    }
    signed long sym;
    if (row == -3 && col == 0) {
        sym = key_ctrl_restore1;
    } else if (row == -3 && col == 1) {
        sym = key_ctrl_restore2;
    } else if (row == -4 && col == 0) {
        sym = key_ctrl_column4080;
    } else if (row == -4 && col == 1) {
        sym = key_ctrl_caps;
    } else {
        return;
    }
    if (value) {
        keyboard_key_pressed(sym);
    } else {
        keyboard_key_released(sym);
    }
}

/* ------------------------------------------------------------------------ */
/* Conversion table. */

void keyboard_keyconvmap_free(void)
{
    lib_free(keyconvmap);
    keyconvmap = nullptr;
    keyc_num = 0;
    keyc_mem = 0;
}

static void keyboard_keyconvmap_alloc(void)
{
    // One entry more than keyc_mem is allocated, here 150 for a capacity of 149, so that the
    // terminator written after the last used entry always has room.
    keyc_mem = 149;
    keyc_num = 0;
    keyconvmap = (keyboard_conv_t *)lib_malloc((size_t)(keyc_mem + 1) * sizeof(keyboard_conv_t));
    std::memset(keyconvmap, 0, (size_t)(keyc_mem + 1) * sizeof(keyboard_conv_t));
}

static void keyboard_keyconvmap_append(signed long sym, int row, int col, int shift)
{
    if (keyconvmap == nullptr) {
        keyboard_keyconvmap_alloc();
    }
    if (keyc_num >= keyc_mem) {
        // Capacity grows by half, from 149 to 223 and then to 334. The table may move, so a
        // pointer to an entry obtained earlier must not be used after an append.
        keyc_mem += keyc_mem / 2;
        keyconvmap = (keyboard_conv_t *)lib_realloc(keyconvmap,
                                                    (size_t)(keyc_mem + 1) * sizeof(keyboard_conv_t));
    }
    keyboard_conv_t *e = &keyconvmap[keyc_num++];
    e->sym = (SDWORD)sym;
    e->row = row;
    e->column = col;
    e->shift = (shift_type)shift;
    e->comment = nullptr;
    // Memory gained by growing is not zeroed, so the terminator's sym is written on each append.
    keyconvmap[keyc_num].sym = 0;
}

static void keyboard_keysym_undef(signed long sym)
{
    if (sym < 0 || keyconvmap == nullptr || keyc_num == 0) {
        return;
    }
    for (int i = 0; i < keyc_num; i++) {
        if (keyconvmap[i].sym == sym) {
            // The last entry fills the gap, so removal does not keep the table order. Only the
            // first match goes; a key with several definitions needs one call for each. If the
            // match is itself the last entry, it is copied onto itself and then wiped.
            keyconvmap[i] = keyconvmap[keyc_num - 1];
            keyc_num--;
            std::memset(&keyconvmap[keyc_num], 0, sizeof(keyboard_conv_t));
            return;
        }
    }
}

static void keyboard_parse_set_pos_row(signed long sym, int row, int col, int shift)
{
    if (keyconvmap != nullptr) {
        for (int i = 0; i < keyc_num; i++) {
            keyboard_conv_t *e = &keyconvmap[i];
            // A plain entry is replaced, which lets a later keymap line override an earlier one.
            // Entries flagged ALLOW_OTHER or ALT_MAP are left alone so a key can have several:
            // after flags 32 and then 0 for the same key, a third line with 0 rewrites the second
            // entry.
            if (e->sym == sym && !(e->shift & ALLOW_OTHER) && !(e->shift & ALT_MAP)) {
                e->row = row;
                e->column = col;
                e->shift = (shift_type)shift;
                return;
            }
        }
    }
    keyboard_keyconvmap_append(sym, row, col, shift);
}

// Binds one special key and returns -1 for a pair it does not know. A second line for the same
// pair replaces the earlier binding.
static int keyboard_parse_set_neg_row(signed long sym, int row, int col)
{
    if (row == -3 && col == 0) {
        key_ctrl_restore1 = sym;
    } else if (row == -3 && col == 1) {
        key_ctrl_restore2 = sym;
    } else if (row == -4 && col == 0) {
        key_ctrl_column4080 = sym;
    } else if (row == -4 && col == 1) {
        key_ctrl_caps = sym;
    } else {
        return -1;
    }
    return 0;
}

void keyboard_set_map_any(signed long sym, int row, int col, int shift)
{
    if (row >= 0) {
        keyboard_parse_set_pos_row(sym, row, col, shift);
    } else {
        keyboard_parse_set_neg_row(sym, row, col);
    }
}

void keyboard_set_unmap_any(signed long sym)
{
    keyboard_keysym_undef(sym);
}

/* ------------------------------------------------------------------------ */
/* Keymap files. */

/* Token scanner over one line, like strtok with a fresh delimiter set each call. */
class line_tokens {
public:
    explicit line_tokens(char *line) : pos_(line) {}
    // Returns the next token, or null once the line is used up. Tokens are cut in place by writing
    // a terminator over the delimiter, so they point into the caller's buffer and last no longer
    // than it does.
    char *next(const char *delims)
    {
        if (pos_ == nullptr) {
            return nullptr;
        }
        pos_ += std::strspn(pos_, delims);
        if (*pos_ == '\0') {
            pos_ = nullptr;
            return nullptr;
        }
        char *start = pos_;
        pos_ += std::strcspn(pos_, delims);
        if (*pos_ != '\0') {
            *pos_++ = '\0';
        } else {
            // The token ran to the end of the line; the null position makes each later call return
            // null instead of reading past the terminator.
            pos_ = nullptr;
        }
        return start;
    }

private:
    char *pos_;
};

static int keyboard_parse_keymap_depth(const char *filename, int depth);

static void keyboard_parse_keyword(char *line, int depth)
{
    // Skips the leading '!' so that the first token is the bare keyword. An unknown keyword
    // matches no branch and is ignored.
    line_tokens tok(line + 1);
    char *key = tok.next(" \t:");
    if (key == nullptr) {
        return;
    }
    if (!std::strcmp(key, "LSHIFT") || !std::strcmp(key, "RSHIFT")) {
        bool left = key[0] == 'L';
        char *p = tok.next(" \t,");
        if (p == nullptr) {
            return;
        }
        int row = std::atoi(p);
        p = tok.next(" \t,");
        if (left) {
            kbd_lshiftrow = row;
            if (p != nullptr) {
                kbd_lshiftcol = std::atoi(p);
            }
        } else {
            kbd_rshiftrow = row;
            if (p != nullptr) {
                kbd_rshiftcol = std::atoi(p);
            }
        }
    } else if (!std::strcmp(key, "VSHIFT")) {
        // The carriage return counts as a delimiter because only the newline was stripped from the
        // line; otherwise the name in a file with CRLF line ends would not compare equal.
        char *p = tok.next(" \t,\r");
        if (p != nullptr && !std::strcmp(p, "RSHIFT")) {
            vshift = 1;
        } else if (p != nullptr && !std::strcmp(p, "LSHIFT")) {
            vshift = 2;
        } else {
            vshift = 0;
        }
    } else if (!std::strcmp(key, "CLEAR")) {
        // The table is emptied by resetting its count, while its memory is kept for reuse. Virtual
        // shift and special key bindings are reset too, but the LSHIFT and RSHIFT positions keep
        // their values.
        keyc_num = 0;
        if (keyconvmap != nullptr) {
            std::memset(&keyconvmap[0], 0, sizeof(keyboard_conv_t));
        }
        vshift = 0;
        key_ctrl_restore1 = key_ctrl_restore2 = -1;
        key_ctrl_column4080 = key_ctrl_caps = -1;
    } else if (!std::strcmp(key, "INCLUDE")) {
        char *p = tok.next(" \t");
        if (p != nullptr) {
            // The result is ignored, so an included file that cannot be opened does not stop the
            // file that names it.
            keyboard_parse_keymap_depth(p, depth + 1);
        }
    } else if (!std::strcmp(key, "UNDEF")) {
        char *p = tok.next(" \t");
        if (p != nullptr) {
            keyboard_keysym_undef(kbd_arch_keyname_to_keynum(p));
        }
    }
}

static void keyboard_parse_entry(char *line)
{
    line_tokens tok(line);
    char *name = tok.next(" \t:");
    if (name == nullptr) {
        return;
    }
    signed long sym = kbd_arch_keyname_to_keynum(name);
    if (sym < 0) {
        log_error(keyboard_log, "Could not find key `%s'!", name);
        return;
    }
    char *p = tok.next(" \t,");
    if (p == nullptr) {
        return;
    }
    int row = std::atoi(p);
    p = tok.next(" \t,");
    if (p == nullptr) {
        return;
    }
    int col = std::atoi(p);
    p = tok.next(" \t");
    // An ordinary line needs a shift flag as its fourth field and is dropped without one. A
    // special key line such as "name -3 0" is complete with three.
    if (row >= 0) {
        if (p == nullptr) {
            return;
        }
        keyboard_parse_set_pos_row(sym, row, col, std::atoi(p));
    } else if (keyboard_parse_set_neg_row(sym, row, col) < 0) {
        log_error(keyboard_log, "Bad row/column value (%d/%d) for keysym `%s'.", row, col, name);
    }
}

static int keyboard_parse_keymap_depth(const char *filename, int depth)
{
    // The outermost file has depth 0, so depths 0 to 16 are accepted and 17 is refused. This ends
    // the recursion when a file includes itself.
    if (depth > KEYMAP_INCLUDE_DEPTH_MAX) {
        log_error(keyboard_log, "Keymap `%s' nested too deeply; not loaded.", filename);
        return -1;
    }
    char *complete_path = nullptr;
    FILE *fp = sysfile_open(filename, &complete_path, "r");
    if (fp == nullptr) {
        lib_free(complete_path);
        return -1;
    }
    log_message(keyboard_log, "Loading keymap `%s'.", complete_path);
    lib_free(complete_path);

    char buffer[1000];
    while (std::fgets(buffer, 999, fp) != nullptr) {
        if (buffer[0] == '\0') {
            break;
        }
        size_t len = std::strlen(buffer);
        if (len > 0 && buffer[len - 1] == '\n') {
            buffer[len - 1] = '\0';
        }
        // A '#' starts a comment anywhere in the line, not just at its start. What remains before
        // it is still parsed.
        char *comment = std::strchr(buffer, '#');
        if (comment != nullptr) {
            *comment = '\0';
        }
        if (buffer[0] == '\0') {
            continue;
        }
        if (buffer[0] == '!') {
            keyboard_parse_keyword(buffer, depth);
            joystick_joypad_clear();
        } else {
            keyboard_parse_entry(buffer);
        }
    }
    std::fclose(fp);
    return 0;
}

int keyboard_parse_keymap(const char *filename)
{
    return keyboard_parse_keymap_depth(filename, 0);
}

static int keyboard_keymap_load(const char *filename)
{
    if (filename == nullptr) {
        return -1;
    }
    /* a map that cannot be opened leaves the one in use */
    FILE *fp = sysfile_open(filename, nullptr, "r");
    if (fp == nullptr) {
        return -1;
    }
    std::fclose(fp);
    // Reached only once the probe has opened the file, so the old table is dropped when there is
    // something to read instead. Shift positions and special key bindings carry over unless the
    // new file sets them or uses !CLEAR.
    keyboard_keyconvmap_free();
    keyboard_keyconvmap_alloc();
    return keyboard_parse_keymap(filename);
}

int keyboard_set_keymap_index(int index, void *param)
{
    (void)param;
    if (index < 0 || index >= machine_num_keyboard_mappings()) {
        return -1;
    }
    const char *name = nullptr;
    if (resources_get_string(machine_keymap_res_name_list[index], &name) < 0) {
        return -1;
    }
    // Before keyboard_init the choice is accepted without touching any file; keyboard_init later
    // calls this function again with the stored index to do the loading.
    if (!load_keymap_ok) {
        machine_keymap_index = index;
        return 0;
    }
    if (name == nullptr) {
        log_error(keyboard_log, "Cannot load keymap `%s'.", "(null)");
        return -1;
    }
    if (keyboard_keymap_load(name) >= 0) {
        machine_keymap_index = index;
        return 0;
    }
    log_error(keyboard_log, "Cannot load keymap `%s'.", name);
    /* Without a keymap no host key types anything: say so on the screen. */
    ui_error("Cannot load keymap `%s'.", name);
    return -1;
}

int keyboard_set_keymap_file(const char *name, void *param)
{
    // The pointer argument carries the mapping index itself as an integer and is never
    // dereferenced.
    int index = (int)(intptr_t)param;
    int current;
    if (index >= machine_num_keyboard_mappings()) {
        return -1;
    }
    if (resources_get_int("KeymapIndex", &current) < 0) {
        return -1;
    }
    char **file = &machine_keymap_file_list[index];
    if (*file != nullptr && name != nullptr && std::strcmp(*file, name) == 0) {
        return 0;
    }
    /* the map in use is reloaded; one that does not load leaves the name
       and the map as they were */
    return util_string_set_taken(file, name, [current, index] {
        // Only the mapping in use needs loading. For any other index the lambda reports success
        // and the new name takes effect when that index is selected.
        return current == index ? resources_set_int("KeymapIndex", index) : 0;
    });
}

int keyboard_keymap_dump(const char *filename)
{
    if (filename == nullptr) {
        return -1;
    }
    FILE *fp = std::fopen(filename, "w");
    if (fp == nullptr) {
        return -1;
    }
    std::fprintf(fp,
                 "# Vizo keyboard mapping file\n"
                 "#\n"
                 "# A Keyboard map is read in as patch to the current map.\n"
                 "#\n"
                 "# File format:\n"
                 "# - comment lines start with '#'\n"
                 "# - keyword lines start with '!keyword'\n"
                 "# - normal line has 'keynum row column shiftflag'\n"
                 "#\n"
                 "# Keywords and their lines are:\n"
                 "# '!CLEAR'               clear whole table\n"
                 "# '!INCLUDE filename'    read file as mapping file\n"
                 "# '!LSHIFT row col'      left shift keyboard row/column\n"
                 "# '!RSHIFT row col'      right shift keyboard row/column\n"
                 "# '!VSHIFT shiftkey'     virtual shift key (RSHIFT or LSHIFT)\n"
                 "# '!UNDEF keyname'       remove keyname from table\n"
                 "#\n"
                 "# Shiftflag can have the values:\n"
                 "# 0      key is not shifted for this keysym/scancode\n"
                 "# 1      key is shifted for this keysym/scancode\n"
                 "# 2      left shift\n"
                 "# 4      right shift\n"
                 "# 8      key can be shifted or not with this keysym/scancode\n"
                 "# 16     deshift key for this keysym/scancode\n"
                 "# 32     another definition for this keysym/scancode follows\n"
                 "# 256    key is used for an alternative keyboard mapping\n"
                 "#\n"
                 "# Negative row values:\n"
                 "# 'keysym -1 n' joystick #1, direction n\n"
                 "# 'keysym -2 n' joystick #2, direction n\n"
                 "# 'keysym -3 0' first RESTORE key\n"
                 "# 'keysym -3 1' second RESTORE key\n"
                 "# 'keysym -4 0' 40/80 column key\n"
                 "# 'keysym -4 1' CAPS (ASCII/DIN) key\n"
                 "#\n\n");
    // Starts the dump with !CLEAR so that reading it back replaces the current map instead of
    // patching it. That keyword also resets the virtual shift to 0, which is why a !VSHIFT line is
    // needed just for the other values.
    std::fprintf(fp, "!CLEAR\n");
    std::fprintf(fp, "!LSHIFT %d %d\n", kbd_lshiftrow, kbd_lshiftcol);
    std::fprintf(fp, "!RSHIFT %d %d\n", kbd_rshiftrow, kbd_rshiftcol);
    if (vshift) {
        std::fprintf(fp, "!VSHIFT %s\n", vshift == 1 ? "RSHIFT" : "LSHIFT");
    }
    std::fprintf(fp, "\n");
    // Entries are written in table order, which matters for keys with an ALLOW_OTHER entry
    // followed by a second one. The special keys are not in this table and get their own lines
    // below.
    for (int i = 0; keyconvmap != nullptr && i < keyc_num; i++) {
        std::fprintf(fp, "%s %d %d %u\n", kbd_arch_keynum_to_keyname(keyconvmap[i].sym),
                     keyconvmap[i].row, keyconvmap[i].column, keyconvmap[i].shift);
    }
    std::fprintf(fp, "\n");
    if (key_ctrl_restore1 != -1 || key_ctrl_restore2 != -1) {
        std::fprintf(fp, "#\n# Restore key mappings\n#\n");
        if (key_ctrl_restore1 != -1) {
            std::fprintf(fp, "%s -3 0\n", kbd_arch_keynum_to_keyname(key_ctrl_restore1));
        }
        if (key_ctrl_restore2 != -1) {
            std::fprintf(fp, "%s -3 1\n", kbd_arch_keynum_to_keyname(key_ctrl_restore2));
        }
        std::fprintf(fp, "\n");
    }
    if (key_ctrl_column4080 != -1) {
        std::fprintf(fp, "#\n# 40/80 column key mapping\n#\n");
        std::fprintf(fp, "%s -4 0\n", kbd_arch_keynum_to_keyname(key_ctrl_column4080));
        std::fprintf(fp, "\n");
    }
    if (key_ctrl_caps != -1) {
        std::fprintf(fp, "#\n# CAPS (ASCII/DIN) key mapping\n#\n");
        std::fprintf(fp, "%s -4 1\n", kbd_arch_keynum_to_keyname(key_ctrl_caps));
        std::fprintf(fp, "\n");
    }
    std::fclose(fp);
    return 0;
}

/* ------------------------------------------------------------------------ */
/* Registration, life cycle, events. */

void keyboard_register_machine(void (*func)(DWORD *))
{
    keyboard_machine_func = func;
}

void keyboard_register_column4080_key(void (*func)(void))
{
    key_ctrl_column4080_func = func;
}

void keyboard_register_caps_key(void (*func)(void))
{
    key_ctrl_caps_func = func;
}

void keyboard_alternative_set(int alternative)
{
    key_alternative = alternative;
}

void keyboard_init(void)
{
    keyboard_log = log_open("Keyboard");
    keyboard_alarm = alarm_new(maincpu_alarm_context, "Keyboard", keyboard_latch_handler, nullptr);
    kbd_arch_init();
    // The flag has to be set before the next call, or that call would merely store the index again
    // and leave the table empty.
    load_keymap_ok = 1;
    keyboard_set_keymap_index(machine_keymap_index, nullptr);
}

void keyboard_shutdown(void)
{
    keyboard_keyconvmap_free();
}

void keyboard_event_playback(CLOCK offset, void *data)
{
    const BYTE *bytes = (const BYTE *)data;
    for (int r = 0; r < KBD_ROWS; r++) {
        // Rebuilds each row from four bytes, lowest first; 10 01 00 00 in hex gives 0x0110. The
        // data must hold four bytes for each of the 16 rows.
        latch_keyarr[r] = (DWORD)bytes[r * 4] | ((DWORD)bytes[r * 4 + 1] << 8)
                          | ((DWORD)bytes[r * 4 + 2] << 16) | ((DWORD)bytes[r * 4 + 3] << 24);
    }
    // The event carries rows only, so the column view is derived from them. Clearing it first
    // removes keys that were down before this event.
    std::memset(latch_rev_keyarr, 0, sizeof(latch_rev_keyarr));
    for (int r = 0; r < KBD_ROWS; r++) {
        for (int c = 0; c < KBD_COLS; c++) {
            if (latch_keyarr[r] & (1u << c)) {
                latch_rev_keyarr[c] |= 1u << r;
            }
        }
    }
    // The copy to the live matrix is immediate and bypasses the alarm handler, so the random delay
    // is not applied twice and the event is not recorded again.
    keyboard_latch_matrix(offset);
}

void keyboard_restore_event_playback(CLOCK offset, void *data)
{
    (void)offset;
    int value;
    // Copied byte by byte because the event data need not be aligned for an int; it is the 0 or 1
    // recorded on release or press of RESTORE.
    std::memcpy(&value, data, sizeof(value));
    machine_set_restore_key(value);
}

void keyboard_register_delay(unsigned int delay)
{
    keyboard_delay = delay;
}

void keyboard_register_clear(void)
{
    keyboard_clear = 1;
}

void keyboard_event_delayed_playback(void *data)
{
    (void)data;
    /* No network peer is ever connected: the latch copies the ordinary matrices. */
    if (keyboard_clear == 1) {
        // The clear request is used once and reset. The alarm is then set with the registered
        // delay, not a random one.
        keyboard_key_clear_internal();
        keyboard_clear = 0;
    }
    if (keyboard_alarm != nullptr) {
        alarm_set(keyboard_alarm, maincpu_clk + keyboard_delay);
    }
}

/* Snapshot module "KEYBOARD" 1.0: the live rows, then the live columns. */
int keyboard_snapshot_write_module(snapshot_t *s)
{
    snapshot_module_t *m = snapshot_module_create(s, "KEYBOARD", 1, 0);
    if (m == nullptr) {
        return -1;
    }
    // Only the live matrices are stored; changes still waiting in the latch are not part of the
    // snapshot.
    if (snapshot_module_write_dword_array(m, keyarr, KBD_ROWS) < 0
        || snapshot_module_write_dword_array(m, rev_keyarr, KBD_COLS) < 0) {
        snapshot_module_close(m);
        return -1;
    }
    return snapshot_module_close(m);
}

int keyboard_snapshot_read_module(snapshot_t *s)
{
    BYTE major, minor;
    snapshot_module_t *m = snapshot_module_open(s, "KEYBOARD", &major, &minor);
    if (m == nullptr) {
        // A snapshot without this module is accepted, and the matrices keep their present
        // contents.
        return 0;
    }
    if (snapshot_module_check_major(major, minor, 1, 0) < 0) {
        snapshot_module_close(m);
        return -1;
    }
    // Both arrays are read into locals first, so a read that fails halfway leaves the live matrix
    // as it was.
    DWORD rows[KBD_ROWS], cols[KBD_COLS];
    if (snapshot_module_read_dword_array(m, rows, KBD_ROWS) < 0
        || snapshot_module_read_dword_array(m, cols, KBD_COLS) < 0) {
        snapshot_module_close(m);
        return -1;
    }
    std::memcpy(keyarr, rows, sizeof(keyarr));
    std::memcpy(rev_keyarr, cols, sizeof(rev_keyarr));
    return snapshot_module_close(m);
}

int keyboard_get_vshift(void)
{
    return vshift;
}

int keyboard_get_keymap_index(void)
{
    return machine_keymap_index;
}

// Hands out the internal table, not a copy. Loading, appending to or freeing the keymap can
// invalidate the pointer; it is null with a count of 0 once the table has been freed.
const keyboard_conv_t *keyboard_get_keyconvmap(int *num)
{
    *num = keyc_num;
    return keyconvmap;
}

void keyboard_get_shift_position(int left, int *row, int *col)
{
    *row = left ? kbd_lshiftrow : kbd_rshiftrow;
    *col = left ? kbd_lshiftcol : kbd_rshiftcol;
}

// Values 0 to 2 select the two RESTORE keys and the 40/80 key; any other value gives the caps key.
// A result of -1 means that key is unbound.
signed long keyboard_get_special_key(int which)
{
    switch (which) {
        case 0: return key_ctrl_restore1;
        case 1: return key_ctrl_restore2;
        case 2: return key_ctrl_column4080;
        default: return key_ctrl_caps;
    }
}

/* ------------------------------------------------------------------------ */
/* C64 side: RESTORE raises an NMI, keyboard column 4 is the light-pen line. */

static int c64keyboard_int_num;
// State at the previous matrix copy, needed to tell a new press from a held one.
static int lightpen_column_down;

void c64keyboard_restore_key(int value)
{
    if (!value) {
        return;
    }
    // The line is raised and dropped at the same clock, giving a pulse for an edge-triggered NMI.
    // If it is already raised, only the drop is done. Releasing the key does nothing.
    if (!interrupt_get_nmi(maincpu_int_status, c64keyboard_int_num)) {
        interrupt_set_nmi(maincpu_int_status, c64keyboard_int_num, 1, maincpu_clk);
    }
    interrupt_set_nmi(maincpu_int_status, c64keyboard_int_num, 0, maincpu_clk);
}

static void c64keyboard_machine_func(DWORD *matrix)
{
    int down = 0;
    for (int row = 0; row < 8; row++) {
        // 0x10 is bit 4, the column 4 line, checked in the first 8 of the 16 rows.
        if (matrix[row] & 0x10) {
            down = 1;
        }
    }
    // Triggers on the change from up to down only. If a key in that column stays held while
    // another key causes a second copy, the light pen is not triggered again.
    if (down && !lightpen_column_down) {
        vicii_trigger_light_pen(maincpu_clk);
    }
    lightpen_column_down = down;
}

void c64keyboard_init(void)
{
    // The interrupt number must exist before c64keyboard_restore_key uses it.
    c64keyboard_int_num = interrupt_cpu_status_int_new(maincpu_int_status, "RestoreKEY");
    keyboard_register_machine(c64keyboard_machine_func);
}
