/*
 * Keymap files, host-key translation with the SHIFT rules, and the
 * default keymaps found along the system-file path.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "c64_harness.h"
#include "keyboard.h"
#include "resources.h"

namespace {

std::string temp_dir()
{
    return std::string(VIZO_BUILD_DIR) + "/";
}

std::string write_keymap(const std::string &name, const std::string &text)
{
    std::string path = temp_dir() + name;
    std::ofstream(path) << text;
    return path;
}

/* The latch matrix entry of (row, col). */
bool latched(int row, int col)
{
    return (latch_keyarr[row] >> col) & 1;
}

class Keymap : public ::testing::Test {
protected:
    void SetUp() override
    {
        harness_registry();
        keyboard_clear_keymatrix();
        keyboard_key_clear();
    }
    void load(const std::string &name, const std::string &text)
    {
        keyboard_keyconvmap_free();
        ASSERT_EQ(keyboard_parse_keymap(write_keymap(name, text).c_str()), 0);
    }
};

const char base_map[] =
    "# test map\n"
    "!CLEAR\n"
    "!LSHIFT 1 7\n"
    "!RSHIFT 6 4\n"
    "!VSHIFT RSHIFT\n"
    "97 1 2 8      # a\n"
    "50 7 3 8      # 2\n"
    "39 3 0 1      # quote: shifted 7\n"
    "61 6 5 16     # =: deshifted\n"
    "45 5 3 0      # -: no shift\n"
    "100 7 6 32    # d: first definition\n"
    "100 2 2 8     # d: with shift held\n"
    "304 1 7 2     # left shift\n"
    "303 6 4 4     # right shift\n"
    "280 -3 0      # restore\n";

TEST_F(Keymap, ParsesKeywordsEntriesAndSpecialKeys)
{
    load("t_base.kkm", base_map);
    int n = 0;
    const keyboard_conv_t *map = keyboard_get_keyconvmap(&n);
    EXPECT_EQ(n, 9);
    EXPECT_EQ(map[0].sym, 97);
    EXPECT_EQ(map[0].row, 1);
    EXPECT_EQ(map[0].column, 2);
    EXPECT_EQ(map[0].shift, 8u);
    EXPECT_EQ(map[n].sym, 0);
    EXPECT_EQ(keyboard_get_vshift(), 1);
    int r, c;
    keyboard_get_shift_position(1, &r, &c);
    EXPECT_EQ(r * 10 + c, 17);
    keyboard_get_shift_position(0, &r, &c);
    EXPECT_EQ(r * 10 + c, 64);
    EXPECT_EQ(keyboard_get_special_key(0), 280);
}

TEST_F(Keymap, RefusedLinesChangeNothing)
{
    load("t_bad.kkm",
         "!CLEAR\n"
         "65 -1 0\n"    /* joystick rows are refused */
         "66 -2 3\n"
         "67 1\n"       /* no column */
         "68 1 2\n"     /* no shift flag */
         "-5 1 2 8\n"   /* negative key number */
         "!VSHIFT\n"
         "!UNDEF\n"
         "!\n");
    int n = -1;
    keyboard_get_keyconvmap(&n);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(keyboard_get_vshift(), 0);
}

TEST_F(Keymap, ClearKeepsShiftPositionsAndUndefMovesTheLastEntry)
{
    load("t_undef.kkm",
         "!LSHIFT 2 3\n!CLEAR\n"
         "10 0 1 32\n11 0 2 8\n12 0 3 8\n10 0 4 8\n"
         "!UNDEF 10\n");
    int n = 0;
    const keyboard_conv_t *map = keyboard_get_keyconvmap(&n);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(map[0].sym, 10);  /* the last entry moved into the freed slot */
    EXPECT_EQ(map[0].column, 4);
    EXPECT_EQ(map[1].sym, 11);
    int r, c;
    keyboard_get_shift_position(1, &r, &c);
    EXPECT_EQ(r * 10 + c, 23);
    EXPECT_EQ(keyboard_get_special_key(0), -1);
}

TEST_F(Keymap, SelfIncludeEndsWithAnError)
{
    std::string path = temp_dir() + "t_self.kkm";
    load("t_self.kkm", "20 0 1 8\n!INCLUDE " + path + "\n");
    int n = 0;
    keyboard_get_keyconvmap(&n);
    EXPECT_EQ(n, 1);  /* the same entry only replaced, however deep the nesting went */
}

TEST_F(Keymap, ShiftRules)
{
    load("t_shift.kkm", base_map);
    struct shift_case {
        long key; bool hold_lshift;
        int row, col;            /* position pressed */
        bool lshift, rshift;     /* shift positions while the key is down */
    };
    const shift_case cases[] = {
        { 97, false, 1, 2, false, false },
        { 97, true, 1, 2, true, false },      /* shift allowed: stays as held */
        { 39, false, 3, 0, false, true },     /* virtual shift is the right SHIFT */
        { 61, true, 6, 5, false, false },     /* deshifted while SHIFT is held */
        { 45, true, 5, 3, false, false },     /* no shift */
        { 100, false, 7, 6, false, false },   /* first definition without SHIFT */
        { 100, true, 2, 2, true, false },     /* later definition with SHIFT held */
    };
    for (const shift_case &c : cases) {
        keyboard_key_clear();
        if (c.hold_lshift) {
            keyboard_key_pressed(304);
        }
        keyboard_key_pressed(c.key);
        EXPECT_TRUE(latched(c.row, c.col)) << c.key;
        EXPECT_EQ(latched(1, 7), c.lshift) << c.key;
        EXPECT_EQ(latched(6, 4), c.rshift) << c.key;
        keyboard_key_released(c.key);
        EXPECT_FALSE(latched(c.row, c.col)) << c.key;
        if (c.hold_lshift) {
            keyboard_key_released(304);
        }
        EXPECT_FALSE(latched(6, 4)) << c.key;
    }
}

TEST_F(Keymap, MatrixFormsStayInStepAndOutOfRangeIsRefused)
{
    EXPECT_EQ(keyboard_set_latch_keyarr(3, 4, 1), 0);
    EXPECT_EQ(latch_keyarr[3], 0x10u);
    EXPECT_EQ(latch_rev_keyarr[4], 0x08u);
    EXPECT_EQ(keyboard_set_latch_keyarr(16, 0, 1), -1);
    EXPECT_EQ(keyboard_set_latch_keyarr(0, 8, 1), -1);
    EXPECT_EQ(keyboard_set_latch_keyarr(-1, 0, 1), -1);
    EXPECT_EQ(keyboard_set_latch_keyarr(3, 4, 0), 0);
    EXPECT_EQ(latch_keyarr[3], 0u);
    EXPECT_EQ(latch_rev_keyarr[4], 0u);
}

TEST_F(Keymap, DefaultKeymapsAreFoundAndMapTheAlphabet)
{
    for (const char *name : { "gp2x_sym.kkm", "gp2x_pos.kkm" }) {
        keyboard_keyconvmap_free();
        ASSERT_EQ(keyboard_parse_keymap(name), 0) << name;
        int n = 0;
        const keyboard_conv_t *map = keyboard_get_keyconvmap(&n);
        EXPECT_GT(n, 60) << name;
        int letters = 0;
        for (int i = 0; i < n; i++) {
            if (map[i].sym >= 'a' && map[i].sym <= 'z') {
                letters++;
            }
            EXPECT_GE(map[i].row, 0);
            EXPECT_LT(map[i].row, 8);
            EXPECT_LT(map[i].column, 8);
        }
        EXPECT_EQ(letters, 26) << name;
        EXPECT_NE(keyboard_get_special_key(0), -1) << name;
    }
}

}  // namespace

namespace {

/* What a C64 key prints, by matrix row and column, without and with SHIFT
   (PETSCII, where 92 is the pound sign, 94 the up arrow and 95 the left
   arrow; 0 for keys that print nothing of interest here). Shifted letters
   read as the upper-case ASCII letters, shifted '-' (a vertical bar) as |
   and shifted up arrow (pi) as ~. */
const char c64_plain[8][9] = {
    "\0\0\0\0\0\0\0\0", "3wa4zse\0", "5rd6cftx", "7yg8bhuv",
    "9ij0mkon", "+pl-.:@,", "\\*;\0\0=^/", "1_\0002 \0q\0",
};
const char c64_shifted[8][9] = {
    "\0\0\0\0\0\0\0\0", "#WA$ZSE\0", "%RD&CFTX", "'YG(BHUV",
    ")IJ\0MKON", "\0PL|>[\0<", "\0\0]\0\0\0~?", "!\0\0\"\0\0Q\0",
};

/* The character the latched matrix types: the one key down in rows 0-7
   besides the SHIFT keys, read with SHIFT when either SHIFT is down; 0 for
   no key, -1 for more than one. */
int typed(void)
{
    bool shift = latched(1, 7) || latched(6, 4);
    int found = 0;
    for (int r = 0; r < 8; r++) {
        for (int c = 0; c < 8; c++) {
            if ((r == 1 && c == 7) || (r == 6 && c == 4) || !latched(r, c)) {
                continue;
            }
            if (found != 0) {
                return -1;
            }
            found = (unsigned char)(shift ? c64_shifted[r][c] : c64_plain[r][c]);
            if (found == 0) {
                return -1;
            }
        }
    }
    return found;
}

} // namespace

TEST_F(Keymap, SymbolicMapTypesEveryPrintableCharacterOfAUsKeyboard)
{
    ASSERT_EQ(keyboard_parse_keymap("gp2x_sym.kkm"), 0);
    const long left_shift = 1073742049;
    /* US layout: the host key (its unshifted character) and the character
       with SHIFT. */
    const std::string plain = "`1234567890-=[]\\;',./abcdefghijklmnopqrstuvwxyz";
    const std::string shifted = "~!@#$%^&*()_+{}|:\"<>?ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    /* the C64 has no ` { }: the nearest keys (| is a vertical bar, ~ is pi) */
    const std::string stand_in = "`_{[}]";
    int covered = 0;
    for (int ch = 32; ch < 127; ch++) {
        long key = ch;
        bool with_shift = false;
        size_t at = shifted.find((char)ch);
        if (at != std::string::npos) {
            key = plain[at];
            with_shift = true;
        }
        SCOPED_TRACE(std::string("character ") + (char)ch);
        keyboard_key_clear();
        if (with_shift) {
            keyboard_key_pressed(left_shift);
        }
        keyboard_key_pressed(key);
        int want = ch;
        for (size_t i = 0; i < stand_in.size(); i += 2) {
            if (stand_in[i] == ch) {
                want = stand_in[i + 1];
            }
        }
        EXPECT_EQ(typed(), want);
        keyboard_key_released(key);
        if (with_shift) {
            keyboard_key_released(left_shift);
        }
        for (int r = 0; r < 16; r++) {
            EXPECT_EQ(latch_keyarr[r], 0u) << "row " << r;
        }
        covered++;
    }
    EXPECT_EQ(covered, 95);
}
