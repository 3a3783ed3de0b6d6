/*
 * vkeyb.cc - buttons, the virtual keyboard and the front end's text.
 *
 * Once per drawn frame the buttons are read: SELECT, L and R toggle the
 * menu, the virtual keyboard and the status line; while one of the first
 * two is open the d-pad makes one-shot events with auto-repeat, otherwise
 * it works the joystick in the chosen control port.
 */
#include "arch/unix/gp2x/gp2x.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "arch/unix/gp2x/font.h"
#include "arch/unix/gp2x/ui.h"
#include "arch/unix/gp2x/wiz.h"
#include "joystick.h"
#include "keyboard.h"
#include "resources.h"

// Turns the button word from wiz_joystick_read into window toggles, input_ flags, key matrix
// writes and a joystick value. gp2x_poll_input raises the flags and draw_vkeyb, drawn later in the
// same refresh, acts on them and clears the direction, A and X flags, so the poll has to run
// first. The picture's corner is kept in pixels but the cursor in 8-pixel screen cells;
// key_under_cursor brings the two together to search keytable. B and Y hold the key found there,
// while A and X get it assigned, and from then on the poll plays it.
int mapped_up = 0, mapped_down = 0, mapped_left = 0, mapped_right = 0;
int mapped_key_a = 0, mapped_key_a_row = 0, mapped_key_a_col = 0;
int mapped_key_x = 0, mapped_key_x_row = 0, mapped_key_x_col = 0;

// May be null: draw_vkeyb then returns before it draws or takes any input.
const char *const *keyb = nullptr;
int kb_width = 0, kb_height = 0;
// The search loops stop at the first entry whose picture column is 0, so a table must end with
// such an entry and no key can sit in column 0.
const int (*keytable)[4] = nullptr;
int kb_fg = 1, kb_bg = 9, cursor_fg = 7, cursor_bg = 7;
// Called with 1 before a key held through Y goes down and with 0 after it comes up; skipped when
// null.
void (*ui_set_keyarr)(int value) = nullptr;
// At these values the cursor lies on the drag bar: column 15 - 64/8 = 7 and row 20 - 160/8 = 0 of
// the picture.
int vkeyb_x = 64, vkeyb_y = 160, cursor_x = 15, cursor_y = 20;

/* Codes $1C, $1E and $1F are the font's pound, up-arrow and left-arrow. */
const char *const keyb_c64vic[] = {
    " =---=====================*= ",
    "                             ",
    "    \x1f 1234567890+-\x1ch del  F1 ",
    "  ctrl QWERTYUIOP@*\x1e rstr F3 ",
    "  r/s   ASDFGHJKL:;= rtrn F5 ",
    "  c=     ZXCVBNM,./v>     F7 ",
    "  lsh     space          rsh ",
    "                             ",
    nullptr
};

/* {picture column, picture row, matrix row, matrix column} */
const int c64_keytable[][4] = {
    { 4, 2, 7, 1 },
    { 6, 2, 7, 0 },
    { 7, 2, 7, 3 },
    { 8, 2, 1, 0 },
    { 9, 2, 1, 3 },
    { 10, 2, 2, 0 },
    { 11, 2, 2, 3 },
    { 12, 2, 3, 0 },
    { 13, 2, 3, 3 },
    { 14, 2, 4, 0 },
    { 15, 2, 4, 3 },
    { 16, 2, 5, 0 },
    { 17, 2, 5, 3 },
    { 18, 2, 6, 0 },
    { 19, 2, 6, 3 },
    { 21, 2, 0, 0 },
    { 22, 2, 0, 0 },
    { 23, 2, 0, 0 },
    { 26, 2, 0, 4 },
    { 27, 2, 0, 4 },
    { 2, 3, 7, 2 },
    { 3, 3, 7, 2 },
    { 4, 3, 7, 2 },
    { 5, 3, 7, 2 },
    { 7, 3, 7, 6 },
    { 8, 3, 1, 1 },
    { 9, 3, 1, 6 },
    { 10, 3, 2, 1 },
    { 11, 3, 2, 6 },
    { 12, 3, 3, 1 },
    { 13, 3, 3, 6 },
    { 14, 3, 4, 1 },
    { 15, 3, 4, 6 },
    { 16, 3, 5, 1 },
    { 17, 3, 5, 6 },
    { 18, 3, 6, 1 },
    { 19, 3, 6, 6 },
    { 26, 3, 0, 5 },
    { 27, 3, 0, 5 },
    { 2, 4, 7, 7 },
    { 3, 4, 7, 7 },
    { 4, 4, 7, 7 },
    { 8, 4, 1, 2 },
    { 9, 4, 1, 5 },
    { 10, 4, 2, 2 },
    { 11, 4, 2, 5 },
    { 12, 4, 3, 2 },
    { 13, 4, 3, 5 },
    { 14, 4, 4, 2 },
    { 15, 4, 4, 5 },
    { 16, 4, 5, 2 },
    { 17, 4, 5, 5 },
    { 18, 4, 6, 2 },
    { 19, 4, 6, 5 },
    { 21, 4, 0, 1 },
    { 22, 4, 0, 1 },
    { 23, 4, 0, 1 },
    { 24, 4, 0, 1 },
    { 26, 4, 0, 6 },
    { 27, 4, 0, 6 },
    { 2, 5, 7, 5 },
    { 3, 5, 7, 5 },
    { 9, 5, 1, 4 },
    { 10, 5, 2, 7 },
    { 11, 5, 2, 4 },
    { 12, 5, 3, 7 },
    { 13, 5, 3, 4 },
    { 14, 5, 4, 7 },
    { 15, 5, 4, 4 },
    { 16, 5, 5, 7 },
    { 17, 5, 5, 4 },
    { 18, 5, 6, 7 },
    { 19, 5, 0, 7 },
    { 20, 5, 0, 2 },
    { 26, 5, 0, 3 },
    { 27, 5, 0, 3 },
    { 2, 6, 1, 7 },
    { 3, 6, 1, 7 },
    { 4, 6, 1, 7 },
    { 10, 6, 7, 4 },
    { 11, 6, 7, 4 },
    { 12, 6, 7, 4 },
    { 13, 6, 7, 4 },
    { 14, 6, 7, 4 },
    { 25, 6, 6, 4 },
    { 26, 6, 6, 4 },
    { 27, 6, 6, 4 },
    { 0, 0, 0, 0 }
};

namespace {

/* poll state */
int last_select = 0, last_l = 0, last_r = 0;
// These hold the masked button bits, not 0 or 1, so a change from one fire button to another also
// counts as a change.
DWORD last_b = 0, last_a = 0, last_x = 0;
// Grows by the refresh rate on each poll with a direction held, and drops to 0 when the d-pad is
// let go.
int repeat_count = 0;
// Whether the poll has the assigned key down, so that the matrix is written only when the button
// changes.
int key_a_down = 0, key_x_down = 0;

/* keys held through B and Y */
struct held_key {
    // Remembered at the press, so the release reaches the same key even if the cursor has moved
    // since.
    int row, col;
    int pressed;        /* a key is down in the matrix */
    int released;       /* the button was let go since its last press */
};
held_key b_key = { 0, 0, 0, 1 };
held_key y_key = { 0, 0, 0, 1 };

/* The first picture row below the drag bar that holds a key. */
int first_key_row(void)
{
    // 0 stands for nothing found yet, which works because row 0, the drag bar, is left out of the
    // search.
    int first = 0;
    for (int i = 0; keytable != nullptr && keytable[i][0] != 0; i++) {
        if (keytable[i][1] > 0 && (first == 0 || keytable[i][1] < first)) {
            first = keytable[i][1];
        }
    }
    return first > 0 ? first : 1;
}

// Returns the table entry itself, whose elements 2 and 3 are the matrix row and column, or null
// between keys. With the picture at 64,160 and the cursor at 15,22 the search is for column 7, row
// 2, which in c64_keytable gives matrix row 7, column 3.
const int *key_under_cursor(void)
{
    if (keytable == nullptr) {
        return nullptr;
    }
    int col = cursor_x - vkeyb_x / 8;
    int row = cursor_y - vkeyb_y / 8;
    for (int i = 0; keytable[i][0] != 0; i++) {
        if (keytable[i][0] == col && keytable[i][1] == row) {
            return keytable[i];
        }
    }
    return nullptr;
}

/* The glyph of an ASCII byte: the letters and the signs the character set
   has where ASCII has them elsewhere; every other byte is its own glyph. */
unsigned int ascii_glyph(unsigned int c)
{
    // Lower-case letters become glyphs 1 to 26, so 'c' gives 3; capitals fall through to the
    // default and keep their ASCII value.
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 1;
    }
    switch (c) {
        case '@':
            return 0;
        case '[':
            return 27;
        case ']':
            return 29;
        case '^':
            return 30;
        case '`':
            return '\'';
        case '|':
            return 93;
        case '_':
            return 100;
        default:
            return c;
    }
}

// Paints opaque 8x8 cells: a clear font bit writes bg, so old pixels under the text vanish.
// screen_width is also the length of a buffer row, used to find each pixel. With ascii false the
// bytes index the font directly.
void draw_string(BYTE *screen, int screen_width, int x, int y, const char *text, int fg, int bg,
                 bool ascii)
{
    /* clipped at the right edge and the bottom of the 320x240 buffer */
    for (int i = 0; text[i] != '\0'; i++) {
        // The cast keeps bytes above 127 from turning into negative font indexes where char is
        // signed.
        unsigned int c = (BYTE)text[i];
        if (ascii) {
            c = ascii_glyph(c);
        }
        int cx = x + 8 * i;
        for (int r = 0; r < 8; r++) {
            int py = y + r;
            if (py < 0 || py >= 240) {
                continue;
            }
            BYTE bits = gp2x_font[c][r];
            for (int b = 0; b < 8; b++) {
                int px = cx + b;
                if (px < 0 || px >= screen_width || px >= 320) {
                    continue;
                }
                screen[py * screen_width + px] = (BYTE)((bits & (0x80 >> b)) ? fg : bg);
            }
        }
    }
}

// Acts only when the button changes. The press takes the key under the cursor at that moment, and
// released is cleared even if there is none, so sliding onto a key with the button already down
// types nothing. That lets B drag the picture without pressing keys.
void hold_key(held_key &k, int button, bool with_shift)
{
    if (button && k.released) {
        const int *e = key_under_cursor();
        k.released = 0;
        if (e != nullptr) {
            if (with_shift && ui_set_keyarr != nullptr) {
                ui_set_keyarr(1);
            }
            k.row = e[2];
            k.col = e[3];
            k.pressed = 1;
            keyboard_set_keyarr(k.row, k.col, 1);
        }
    } else if (!button && !k.released) {
        k.released = 1;
        // A press that hit no key left nothing in the matrix, so there is nothing to undo.
        if (k.pressed) {
            keyboard_set_keyarr(k.row, k.col, 0);
            if (with_shift && ui_set_keyarr != nullptr) {
                ui_set_keyarr(0);
            }
            k.pressed = 0;
        }
    }
}

// The old key is let go first, because the poll earlier in this frame may just have pressed it
// through the same button; once row and col are overwritten it could no longer be reached.
// Pressing the button where there is no key removes the assignment.
void assign_key(int &mapped, int &row, int &col)
{
    if (mapped) {
        keyboard_set_keyarr(row, col, 0);
        mapped = 0;
    }
    const int *e = key_under_cursor();
    if (e != nullptr) {
        mapped = 1;
        row = e[2];
        col = e[3];
    }
}

} // namespace

// Puts the poll state, the picture and the cursor back to their starting values. The A and X
// assignments, the open windows and the input_ flags stay as they are.
void gp2x_input_reset(void)
{
    last_select = last_l = last_r = 0;
    last_b = last_a = last_x = 0;
    repeat_count = 0;
    key_a_down = key_x_down = 0;
    // released starts at 1, since hold_key accepts a press only after a release.
    b_key = { 0, 0, 0, 1 };
    y_key = { 0, 0, 0, 1 };
    vkeyb_x = 64;
    vkeyb_y = 160;
    cursor_x = 15;
    cursor_y = 20;
}

// The toggles come first, so a window opened by this poll already takes the d-pad away from the
// joystick. The status line, the assigned keys and the volume work whether or not a window is
// open.
void gp2x_poll_input(void)
{
    DWORD s = wiz_joystick_read(0);

    // Only raised here; letting the button go does not lower it.
    if (s & WIZ_MENU) {
        input_start = 1;
    }
    int sel = (s & WIZ_SELECT) ? 1 : 0;
    // Only the change from up to down counts, otherwise a held button would flip the menu on every
    // poll.
    if (sel && !last_select) {
        prefs_open = !prefs_open;
    }
    last_select = sel;
    int l = (s & WIZ_L) ? 1 : 0;
    if (l && !last_l) {
        vkeyb_open = !vkeyb_open;
    }
    last_l = l;

    if (prefs_open || vkeyb_open) {
        int rate = 1;
        resources_get_int("RefreshRate", &rate);
        // With a step of 0 the count would stay equal to the rate and the test below would pass on
        // every poll.
        if (rate == 0) {
            rate = 1;
        }
        if (s & (WIZ_UP | WIZ_DOWN | WIZ_LEFT | WIZ_RIGHT)) {
            repeat_count += rate;
        } else {
            repeat_count = 0;
        }
        // At rate 1 the first poll gives an event, counts 2 to 6 are silent, and 7 gives the next
        // and falls back to 1, so a held direction repeats every sixth poll. At rate 3 the counts
        // run 3, 6, 9 and it repeats every second poll.
        if (repeat_count == rate || repeat_count > 6) {
            if (repeat_count > 4) {
                repeat_count = rate;
            }
            // Letting go does not clear these, so a short tap waits until the code that uses it
            // clears the flag.
            input_up = (s & WIZ_UP) ? 1 : 0;
            input_down = (s & WIZ_DOWN) ? 1 : 0;
            input_left = (s & WIZ_LEFT) ? 1 : 0;
            input_right = (s & WIZ_RIGHT) ? 1 : 0;
            input_select = (s & WIZ_SELECT) ? 1 : 0;
        }
        // Written only on a change. draw_vkeyb leaves input_b standing, so it stays set while the
        // button is held, but clears input_a and input_x, which therefore act once for each press.
        if ((s & WIZ_FIRE_MASK) != last_b) {
            last_b = s & WIZ_FIRE_MASK;
            input_b = (int)last_b;
        }
        if ((s & WIZ_A) != last_a) {
            last_a = s & WIZ_A;
            input_a = (int)last_a;
        }
        if ((s & WIZ_X) != last_x) {
            last_x = s & WIZ_X;
            input_x = (int)last_x;
        }
        if (s & WIZ_Y) {
            if (!input_y) {
                input_y = 1;
            }
        } else {
            input_y = 0;
        }
    }

    int r = (s & WIZ_R) ? 1 : 0;
    if (r && !last_r) {
        stats_open = !stats_open;
    }
    last_r = r;

    if (mapped_key_a) {
        if ((s & WIZ_A) && !key_a_down) {
            keyboard_set_keyarr(mapped_key_a_row, mapped_key_a_col, 1);
            key_a_down = 1;
        } else if (!(s & WIZ_A) && key_a_down) {
            keyboard_set_keyarr(mapped_key_a_row, mapped_key_a_col, 0);
            key_a_down = 0;
        }
    }
    if (mapped_key_x) {
        if ((s & WIZ_X) && !key_x_down) {
            keyboard_set_keyarr(mapped_key_x_row, mapped_key_x_col, 1);
            key_x_down = 1;
        } else if (!(s & WIZ_X) && key_x_down) {
            keyboard_set_keyarr(mapped_key_x_row, mapped_key_x_col, 0);
            key_x_down = 0;
        }
    }

    // There is no test for a fresh press: each poll that sees the bit steps the volume again, and
    // up wins over down.
    if (keys_out & WIZ_VOLUP) {
        volume_up();
    } else if (keys_out & WIZ_VOLDOWN) {
        volume_down();
    }

    if (prefs_open || vkeyb_open) {
        return;
    }
    /* The stick's port follows the JoyDevice settings whenever they change;
       the menu may move it in between. */
    static int seen_map[2] = { 0, 0 };
    if (joystick_port_map[0] != seen_map[0] || joystick_port_map[1] != seen_map[1]) {
        seen_map[0] = joystick_port_map[0];
        seen_map[1] = joystick_port_map[1];
        int port = (int)joystick_stick_port();
        if (port != cur_port) {
            // Clears the port being left, or a direction held during the switch would stay on
            // there.
            joystick_value[cur_port] = 0;
            cur_port = port;
        }
    }
    // The low five bits are rebuilt on each poll and the top three kept. Up with fire gives 1 + 16
    // = 17.
    BYTE v = (BYTE)(joystick_value[cur_port] & 0xE0);
    if (s & WIZ_UP) {
        v |= 1;
    }
    if (s & WIZ_DOWN) {
        v |= 2;
    }
    if (s & WIZ_LEFT) {
        v |= 4;
    }
    if (s & WIZ_RIGHT) {
        v |= 8;
    }
    if (s & WIZ_FIRE_MASK) {
        v |= 16;
    }
    // The mapped values are button masks, 0 meaning none. They add to the d-pad, so a mapped
    // button that is also in the fire mask gives both.
    if (mapped_up && (s & (DWORD)mapped_up)) {
        v |= 1;
    }
    if (mapped_down && (s & (DWORD)mapped_down)) {
        v |= 2;
    }
    if (mapped_left && (s & (DWORD)mapped_left)) {
        v |= 4;
    }
    if (mapped_right && (s & (DWORD)mapped_right)) {
        v |= 8;
    }
    joystick_value[cur_port] = v;
}

// Draws first and moves afterwards, so a step shows in the next frame. At most one vertical and
// one horizontal step are taken per call.
void draw_vkeyb(BYTE *screen)
{
    if (keyb == nullptr) {
        return;
    }
    for (int row = 0; keyb[row] != nullptr && row < kb_height; row++) {
        draw_ascii_string(screen, display_width, vkeyb_x, vkeyb_y + 8 * row, keyb[row], kb_fg,
                          kb_bg);
    }
    draw_ascii_string(screen, display_width, 8 * cursor_x, 8 * cursor_y, "+", cursor_fg, cursor_bg);

    bool top_row = cursor_y == vkeyb_y / 8;
    if (input_down) {
        input_down = 0;
        if (input_b && top_row) {
            // Stops with the picture flush with the bottom: 8 rows high, it goes from 160 to 168
            // and 176, where 176 + 64 is no longer below 240.
            if (vkeyb_y + 8 * kb_height < 240) {
                vkeyb_y += 8;
                cursor_y = vkeyb_y / 8;
            }
        } else if (top_row) {
            /* off the drag bar straight onto the first row of keys */
            cursor_y = std::min(cursor_y + first_key_row(), 29);
        } else if (cursor_y < 29) {
            cursor_y++;
        }
    } else if (input_up) {
        input_up = 0;
        if (input_b && top_row) {
            if (vkeyb_y > 0) {
                vkeyb_y -= 8;
                cursor_y = vkeyb_y / 8;
            }
        } else if (cursor_y > 0) {
            cursor_y--;
        }
    }
    // Worked out again because the vertical step may have taken the cursor on or off the bar.
    top_row = cursor_y == vkeyb_y / 8;
    if (input_left) {
        input_left = 0;
        if (input_b && top_row) {
            if (vkeyb_x > 0) {
                vkeyb_x -= 8;
                // The cursor moves with the picture, so it keeps its place on the bar and the drag
                // can go on.
                cursor_x--;
            }
        } else if (cursor_x > 0) {
            cursor_x--;
        }
    } else if (input_right) {
        input_right = 0;
        if (input_b && top_row) {
            if (vkeyb_x + 8 * kb_width < 320) {
                vkeyb_x += 8;
                cursor_x++;
            }
        } else if (cursor_x < 39) {
            cursor_x++;
        }
    }

    // Called on every draw, pressed or not, since hold_key must also see the release; after the
    // moves, so a press takes the key at the new position.
    hold_key(b_key, input_b, false);
    hold_key(y_key, input_y, true);

    if (input_a) {
        input_a = 0;
        assign_key(mapped_key_a, mapped_key_a_row, mapped_key_a_col);
    }
    if (input_x) {
        input_x = 0;
        assign_key(mapped_key_x, mapped_key_x_row, mapped_key_x_col);
    }
}

void draw_ascii_string(BYTE *screen, int screen_width, int x, int y, const char *text, int fg,
                       int bg)
{
    draw_string(screen, screen_width, x, y, text, fg, bg, true);
}

// Takes bytes as glyph numbers: byte 1 here is the glyph that draw_ascii_string shows for 'a'.
void draw_petscii_string(BYTE *screen, int screen_width, int x, int y, const char *text, int fg,
                         int bg)
{
    draw_string(screen, screen_width, x, y, text, fg, bg, false);
}

/* ------------------------------------------------------------------------ */
/* Keyboard layer hooks: host keys are numbered by their decimal text. */

void kbd_arch_init(void)
{
    keyboard_clear_keymatrix();
}

void kbd_initialize_numpad_joykeys(int *joykeys)
{
    (void)joykeys;
}

const char *kbd_arch_keynum_to_keyname(long keynum)
{
    // One shared buffer: the next call overwrites the name returned before.
    static char buf[20];
    std::snprintf(buf, sizeof buf, "%li", keynum);
    return buf;
}

long kbd_arch_keyname_to_keynum(char *keyname)
{
    // The reverse of the function above, "65" giving 65; text that does not start with a number
    // gives 0.
    return std::strtol(keyname, nullptr, 10);
}
