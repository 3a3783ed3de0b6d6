/*
 * mon_memory.cc - memory displays, hunt, compare, move, fill, the I/O
 * register dump, the text screen and the number converter.
 */
#include <cctype>
#include <cstring>
#include <vector>

#include "charset.h"
#include "console.h"
#include "lib.h"
#include "mem.h"
#include "monitor/mon_internal.h"

namespace {

// Shows, searches, copies and changes emulated memory one byte at a time through mon_get_mem_val
// and mon_set_mem_val. The range commands first let mon_evaluate_address_range settle start, end
// and length, then step through the range with 16-bit addresses that wrap from $ffff to $0000.
// Hunt and fill share the pattern buffer below: callers append to it beforehand, and both commands
// clear it on each way out, so that no pattern leaks into the next command. The two range displays
// also leave dot_addr after the last row shown.
constexpr unsigned int buf_size = 256;
// The extra byte holds the 0 written after the newest entry, even when all 256 entries are in use.
// The masks have no such terminator.
BYTE data_buf[buf_size + 1];
BYTE data_mask_buf[buf_size];
unsigned int data_buf_len = 0;

// Digits per byte, indexed by RADIXTYPE. The display reads it for decimal, octal and binary;
// hexadecimal and character rows get their width another way.
const unsigned int radix_chars_per_byte[] = { 2, 2, 3, 3, 8 };

unsigned int console_width(void)
{
    return console_log != nullptr ? console_log->console_xres : 80;
}

unsigned int console_height(void)
{
    return console_log != nullptr ? console_log->console_yres : 25;
}

char printable(BYTE c)
{
    // Control bytes must not reach the console, where they would upset the columns, so they become
    // dots.
    return std::isprint(c) ? (char)c : '.';
}

} // namespace

void clear_buffer(void)
{
    // Resetting the length is enough to drop the pattern; the old masks stay behind but are
    // rewritten together with each new entry.
    data_buf_len = 0;
    data_buf[0] = 0;
}

bool mon_add_number_masked_to_buffer(int number, int mask)
{
    if (data_buf_len >= buf_size) {
        return false;
    }
    data_buf[data_buf_len] = (BYTE)(number & 0xff);
    data_mask_buf[data_buf_len] = (BYTE)mask;
    data_buf_len++;
    data_buf[data_buf_len] = 0;
    return true;
}

bool mon_add_number_to_buffer(int number)
{
    // The low byte goes first, in 6502 order: $1234 is stored as $34 $12, while $34 takes a single
    // entry. Bits above 15 are dropped. If just one entry is free, a two-byte number leaves its
    // low byte in the buffer and the result is false.
    if (!mon_add_number_masked_to_buffer(number & 0xff, 0xff)) {
        return false;
    }
    if (number > 0xff) {
        return mon_add_number_masked_to_buffer((number >> 8) & 0xff, 0xff);
    }
    return true;
}

bool mon_add_string_to_buffer(const char *str)
{
    // The closing 0 of the string is not added as an entry. When the buffer fills up midway, the
    // characters that did fit stay in it.
    for (const char *p = str; *p != '\0'; p++) {
        if (!mon_add_number_masked_to_buffer((BYTE)*p, 0xff)) {
            return false;
        }
    }
    return true;
}

void mon_memory_display(int radix, MON_ADDR start, MON_ADDR end, mon_display_format_t format)
{
    unsigned int per_line;
    unsigned int def_len;
    unsigned int xres = console_width();
    if (radix == 0) {
        per_line = 40;
        def_len = 128;
    } else {
        if (radix == e_hexadecimal) {
            // A byte costs three columns for digits and blank, one for its text character and a
            // quarter for the gap after each group of four, so 17/4 in all; 12 columns are set
            // aside. With 80 columns this gives (320 - 48) / 17 = 16 bytes.
            per_line = (4 * xres - 48) / 17;
        } else {
            // The 2 covers the blank after the digits and the text character. With 80 columns,
            // decimal gives 68 / 5 = 13 and binary 68 / 10 = 6.
            per_line = (xres - 12) / (radix_chars_per_byte[radix] + 2);
        }
        // Rounds down to whole groups of four, so 13 becomes 12 and 6 becomes 4.
        per_line &= ~3u;
        if (per_line == 0) {
            per_line = 4;
        }
        // Fills about half the console by default: with 25 rows and 16 bytes per row, 9 rows or
        // 144 bytes.
        def_len = ((console_height() - 6) / 2) * per_line;
    }
    long len = mon_evaluate_address_range(&start, &end, false, (WORD)def_len);
    if (len <= 0) {
        return;
    }
    MEMSPACE mem = addr_memspace(start);
    MON_ADDR addr = start;
    long left = len;
    while (left > 0 && !mon_stop_output) {
        mon_out("%c%s:%04x ", format == DF_PETSCII ? '>' : '*', mon_memspace_string[mem], addr_location(addr));
        char text[64];
        unsigned int shown = 0;
        for (unsigned int i = 0; i < per_line; i++) {
            bool have = left > 0;
            BYTE v = have ? mon_get_mem_val(mem, (WORD)(addr_location(addr) + i)) : 0;
            if (radix == 0) {
                // A character row is printed to its full 40 columns even beyond the end of the
                // range, but just the bytes in range are counted. For 128 bytes the fourth row
                // shows 40 characters and moves the address by 8.
                BYTE c = mon_get_mem_val(mem, (WORD)(addr_location(addr) + i));
                if (format == DF_SCREEN_CODE) {
                    c = charset_screencode_to_petcii(c);
                }
                mon_out("%c", charset_p_toascii(c, 1));
                if (have) {
                    left--;
                    shown++;
                }
                continue;
            }
            switch (radix) {
                case e_hexadecimal:
                    if (i > 0 && (i % 4) == 0) {
                        mon_out(" ");
                    }
                    // The blank format has the same width as the digits, which keeps the text
                    // column aligned on a short last row; the unused argument does no harm.
                    mon_out(have ? "%02x " : "   ", v);
                    break;
                case e_decimal:
                    mon_out(have ? "%3d " : "    ", v);
                    break;
                case e_octal:
                    mon_out(have ? "%03o " : "    ", v);
                    break;
                default:
                    if (have) {
                        for (int b = 7; b >= 0; b--) {
                            mon_out("%c", (v >> b) & 1 ? '1' : '0');
                        }
                        mon_out(" ");
                    } else {
                        mon_out("         ");
                    }
                    break;
            }
            if (have) {
                text[shown++] = printable(v);
                left--;
            }
        }
        if (radix != 0) {
            text[shown] = '\0';
            mon_out("  %s", text);
        }
        mon_out("\n");
        // Advances by the bytes counted and not by per_line, so that after a short last row the
        // address stands just past the range.
        mon_inc_addr_location(&addr, shown);
    }
    dot_addr[mem] = addr;
}

void mon_memory_display_data(MON_ADDR start, MON_ADDR end, unsigned int x, unsigned int y)
{
    // x and y are in pixels, eight to a byte, and x is expected to be a multiple of 8. A shape of
    // 24 by 21 takes 3 bytes per row and 63 in total.
    long len = mon_evaluate_address_range(&start, &end, false, (WORD)(x * y / 8));
    if (len <= 0) {
        return;
    }
    MEMSPACE mem = addr_memspace(start);
    MON_ADDR addr = start;
    long left = len;
    while (left > 0 && !mon_stop_output) {
        for (unsigned int row = 0; row < y && left > 0; row++) {
            mon_out(">%s:%04x ", mon_memspace_string[mem], addr_location(addr));
            for (unsigned int b = 0; b < x / 8; b++) {
                BYTE v = mon_get_mem_val(mem, (WORD)(addr_location(addr) + b));
                for (int bit = 7; bit >= 0; bit--) {
                    mon_out("%c", (v >> bit) & 1 ? '.' : '*');
                }
            }
            mon_out("\n");
            mon_inc_addr_location(&addr, x / 8);
            // Whole rows are taken off, so left may drop below zero when the range ends inside a
            // row; that row is still drawn in full.
            left -= x / 8;
        }
        mon_out("\n");
    }
    dot_addr[mem] = addr;
}

void mon_memory_hunt(MON_ADDR start, MON_ADDR end)
{
    long len = mon_evaluate_address_range(&start, &end, true, 0);
    // An empty pattern would match everywhere, so it is refused along with a range shorter than
    // the pattern.
    if (len < 0 || len < (long)data_buf_len || data_buf_len == 0) {
        mon_out("Invalid range.\n");
        clear_buffer();
        return;
    }
    MEMSPACE mem = addr_memspace(start);
    WORD s = addr_location(start);
    // Moves on by one byte even after a match, so overlapping matches are reported too. A pattern
    // of 2 bytes in a range of 4 is tried at offsets 0, 1 and 2.
    for (long pos = 0; pos + (long)data_buf_len <= len && !mon_stop_output; pos++) {
        bool match = true;
        for (unsigned int i = 0; i < data_buf_len && match; i++) {
            BYTE v = mon_get_mem_val(mem, (WORD)(s + pos + i));
            match = (v & data_mask_buf[i]) == data_buf[i];
        }
        if (match) {
            mon_out("%04x\n", (WORD)(s + pos));
        }
    }
    clear_buffer();
}

void mon_memory_compare(MON_ADDR start, MON_ADDR end, MON_ADDR dest)
{
    long len = mon_evaluate_address_range(&start, &end, true, 0);
    if (len < 0) {
        mon_out("Invalid range.\n");
        return;
    }
    // Has to come before the space is taken from dest, since the call may change it.
    mon_evaluate_default_addr(&dest);
    MEMSPACE sm = addr_memspace(start);
    MEMSPACE dm = addr_memspace(dest);
    for (long i = 0; i < len; i++) {
        WORD sa = (WORD)(addr_location(start) + i);
        WORD da = (WORD)(addr_location(dest) + i);
        BYTE a = mon_get_mem_val(sm, sa);
        BYTE b = mon_get_mem_val(dm, da);
        if (a != b) {
            mon_out("$%04x $%04x: %02x %02x\n", sa, da, a, b);
        }
    }
}

void mon_memory_move(MON_ADDR start, MON_ADDR end, MON_ADDR dest)
{
    long len = mon_evaluate_address_range(&start, &end, true, 0);
    if (len <= 0) {
        mon_out("Invalid range.\n");
        return;
    }
    mon_evaluate_default_addr(&dest);
    MEMSPACE sm = addr_memspace(start);
    MEMSPACE dm = addr_memspace(dest);
    // The whole source is read before anything is written, so the areas may overlap. Moving
    // $1000-$100f to $1001 directly in rising order would spread the first byte over the entire
    // target.
    std::vector<BYTE> copy((size_t)len);
    for (long i = 0; i < len; i++) {
        copy[(size_t)i] = mon_get_mem_val(sm, (WORD)(addr_location(start) + i));
    }
    for (long i = 0; i < len; i++) {
        mon_set_mem_val(dm, (WORD)(addr_location(dest) + i), copy[(size_t)i]);
    }
}

void mon_memory_fill(MON_ADDR start, MON_ADDR end)
{
    // The pattern length serves as the default length, which writes the pattern once.
    long len = mon_evaluate_address_range(&start, &end, false, (WORD)data_buf_len);
    if (!mon_is_valid_addr(start)) {
        mon_out("Invalid start address\n");
        clear_buffer();
        return;
    }
    if (data_buf_len == 0) {
        clear_buffer();
        return;
    }
    MEMSPACE mem = addr_memspace(start);
    for (long i = 0; i < len; i++) {
        // The pattern repeats and may be cut off at the end: $aa $55 over five bytes gives $aa $55
        // $aa $55 $aa.
        mon_set_mem_val(mem, (WORD)(addr_location(start) + i), data_buf[i % data_buf_len]);
    }
    clear_buffer();
}

void mon_display_io_regs(void)
{
    MEMSPACE mem = default_memspace;
    monitor_interface_t *mi = mon_interfaces[mem];
    if (mi == nullptr || mi->mem_ioreg_list_get == nullptr) {
        mon_out("No I/O regs available\n");
        return;
    }
    // The bank is switched just for the dumps below and must be put back on each path from here
    // on, so do not add a return before the restore at the end.
    int old_bank = mi->current_bank;
    if (mi->mem_bank_list != nullptr) {
        int b = mi->mem_bank_from_name("io");
        if (b >= 0) {
            mi->current_bank = b;
        }
    } else {
        mi->current_bank = 0;
    }
    mem_ioreg_list_t *list = mi->mem_ioreg_list_get(mi->context);
    if (list == nullptr) {
        mon_out("No I/O regs available\n");
    } else {
        for (unsigned int i = 0;; i++) {
            mon_out("%s:\n", list[i].name);
            mon_memory_display(e_hexadecimal, new_addr(mem, list[i].start), new_addr(mem, list[i].end), DF_PETSCII);
            // A zero next marks the last entry, which is itself still shown, hence the test after
            // the dump. The list must hold at least one entry.
            if (list[i].next == 0) {
                break;
            }
        }
        // The list belongs to the caller of mem_ioreg_list_get, so it is freed here once its names
        // are printed.
        lib_free(list);
    }
    mi->current_bank = old_bank;
}

void mon_display_screen(void)
{
    WORD base = 0;
    BYTE rows = 0;
    BYTE cols = 0;
    int bank = 0;
    mem_get_screen_parameter(&base, &rows, &cols, &bank);
    for (unsigned int r = 0; r < rows; r++) {
        for (unsigned int c = 0; c < cols; c++) {
            // Rows lie one after another in memory: with base $0400 and 40 columns, row 2, column
            // 5 is $0400 + 85 = $0455.
            BYTE v = mon_get_mem_val(e_comp_space, (WORD)(base + r * cols + c));
            mon_out("%c", charset_p_toascii(charset_screencode_to_petcii(v), 1));
        }
        mon_out("\n");
    }
}

static void mon_print_bin(int val, char on, char off)
{
    // Picks the shortest of three widths that holds a value up to $ffff. The blank after bit 8
    // sets off the low byte: $1ff prints as 0001 11111111.
    int bits = val >= 0x1000 ? 16 : (val >= 0x100 ? 12 : 8);
    for (int b = bits - 1; b >= 0; b--) {
        mon_out("%c", (val >> b) & 1 ? on : off);
        if (b == 8) {
            mon_out(" ");
        }
    }
}

void mon_print_convert(int val)
{
    mon_out("+%d\n", val);
    if (val <= 255) {
        mon_out("$%02x\n", val);
        mon_out("0%03o\n", val);
    } else {
        mon_out("$%04x\n", val);
        // Three octal digits reach up to 511, so 300 prints as 0454; from 512 on six are used, and
        // 65535 prints as 0177777.
        mon_out(val >= 512 ? "0%06o\n" : "0%03o\n", val);
    }
    mon_print_bin(val, '1', '0');
    mon_out("\n");
}
