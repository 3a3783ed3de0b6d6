// Reading the simulated LCD back from the program's PNG shots: the menu's
// text through the front end's own font, the C64 screen through the chargen.
#ifndef VIZO_TEST_GP2X_MENU_LCD_H
#define VIZO_TEST_GP2X_MENU_LCD_H

#include <string>
#include <vector>

struct Lcd {
    std::vector<unsigned char> rgb;     /* 320x240 RGB */

    /* Decodes a PNG with pngtopnm; false when that fails. */
    bool load(const std::string &png);
    unsigned int colour(int x, int y) const;
    /* n menu characters from (x, y), read against the front end's font;
       '?' for a cell that matches no glyph, blanks at the end cut. */
    std::string text(int x, int y, int n) const;
    /* Colour of the clear pixels of the cell at (x, y). */
    unsigned int cell_bg(int x, int y) const;
    /* Row (pixel y) on which the C64 text stands from a column in the
       chargen's upper-case set (reversed when asked), or -1. */
    int find_c64(const std::string &chargen, const std::string &ascii, int column = 0,
                 bool reverse = false) const;
};

std::string slurp(const std::string &path);

#endif
