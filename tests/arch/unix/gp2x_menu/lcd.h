// Reading the simulated LCD back from the program's PNG shots: the menu's
// text through the front end's own font, the C64 screen through the chargen.
#ifndef VIZO_TEST_GP2X_MENU_LCD_H
#define VIZO_TEST_GP2X_MENU_LCD_H

#include <string>
#include <vector>

struct Lcd {
    std::vector<unsigned char> rgb;     /* w x h RGB */
    int w = 320, h = 240;

    /* Decodes a 320x240 PNG with pngtopnm; false when that fails. */
    bool load(const std::string &png);
    /* Decodes any picture ImageMagick reads. */
    bool load_any(const std::string &file);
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
    /* The same at any pixel position. */
    bool find_c64_anywhere(const std::string &chargen, const std::string &ascii) const;
};

/* A ui_error message as the LCD shows it: 40 columns a line, broken at
   spaces, a word longer than a line cut; the backquote reads as a quote. */
std::vector<std::string> message_lines(const std::string &message);

std::string slurp(const std::string &path);
bool exists(const std::string &path);
bool have_tool(const char *name);

#endif
