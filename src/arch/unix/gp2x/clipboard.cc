/*
 * clipboard.cc - the text screen as ASCII text, one line per row.
 */
#include "arch/unix/gp2x/ui.h"

#include <cstring>

#include "charset.h"
#include "lib.h"
#include "mem.h"

// Reads each screen code through the memory bank, converts it to PETSCII and then ASCII, and
// returns the rows as one allocated string with trailing blanks cut.
char *clipboard_read_screen_output(const char *line_ending)
{
    WORD base;
    BYTE rows, columns;
    int bank;
    mem_get_screen_parameter(&base, &rows, &columns, &bank);
    size_t le = std::strlen(line_ending);
    // Sized for rows without cutting: 25 rows of 40 columns with a one-byte ending take 25 * 41 +
    // 1 = 1026 bytes.
    char *out = static_cast<char *>(lib_malloc((size_t)rows * (columns + le) + 1));
    char *p = out;
    for (unsigned int r = 0; r < rows; r++) {
        char *row = p;
        for (unsigned int c = 0; c < columns; c++) {
            BYTE code = mem_bank_peek(bank, (WORD)(base + r * columns + c), nullptr);
            *p++ = (char)charset_p_toascii(charset_screencode_to_petcii(code), 0);
        }
        // The stop at row keeps a blank row from eating into the line before it.
        while (p > row && p[-1] == ' ') {
            p--;
        }
        std::memcpy(p, line_ending, le);
        p += le;
    }
    *p = '\0';
    return out;
}
