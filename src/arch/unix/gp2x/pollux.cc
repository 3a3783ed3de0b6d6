/*
 * pollux.cc - SoC settings from text, timing helpers and the text console
 * of the Wiz layer.  Nothing calls them while the emulator runs.
 */
#include "arch/unix/gp2x/wiz.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "arch/unix/gp2x/font.h"
#include "arch/unix/gp2x/hw/hw.h"

namespace {

// Parses a settings text into SoC register writes, and offers delays, button waiting and a small
// text console on the 16-bit frame buffer. pollux_set works in two passes over all_params: the
// first parses the whole text into the static data arrays, the second applies what was given. The
// appliers reach the hardware through regs, which pollux_set must have set before they run. The
// console keeps its own line position, and its drawing ends in draw_glyph16.
const wiz_hw_t *regs = nullptr;
// Upper bound for the polling loops, so that a bit that does not clear or a clock that stands
// still cannot hang the program.
const int busy_polls = 0x100000;

void say(const char *format, ...) __attribute__((format(printf, 1, 2)));

void say(const char *format, ...)
{
    char text[512];
    va_list ap;
    va_start(ap, format);
    // Messages are cut at 511 characters. They go out through wiz_hw even when pollux_set was
    // given another register table.
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    wiz_hw->print(text);
}

/* ---- parsers: characters consumed, or -1 ---- */

int parse_decimal(const char *s, int *out)
{
    int n = 0;
    // Unsigned, so a long run of digits wraps around instead of being a signed overflow.
    unsigned int v = 0;
    while (s[n] >= '0' && s[n] <= '9') {
        v = v * 10 + (unsigned int)(s[n] - '0');
        n++;
    }
    if (n == 0) {
        return -1;
    }
    *out = (int)v;
    return n;
}

// Wants exactly count numbers with single commas and no spaces between them. Text after the last
// number is left for the caller.
int parse_list(const char *s, int *out, int count)
{
    int at = 0;
    for (int i = 0; i < count; i++) {
        if (i > 0) {
            if (s[at] != ',') {
                return -1;
            }
            at++;
        }
        int n = parse_decimal(s + at, &out[i]);
        if (n < 0) {
            return -1;
        }
        at += n;
    }
    return at;
}

int parse_lcd_timings(const char *s, int *out)
{
    return parse_list(s, out, 8);
}

int parse_ram_timings(const char *s, int *out)
{
    int at;
    // Tested before the single digit, as "2.5" also begins with '2'. The latency is stored as a
    // code: 2 gives 1, 2.5 gives 2 and 3 gives 3.
    if (std::strncmp(s, "2.5", 3) == 0) {
        out[0] = 2;
        at = 3;
    } else if (s[0] == '2' || s[0] == '3') {
        out[0] = s[0] == '2' ? 1 : 3;
        at = 1;
    } else {
        return -1;
    }
    if (s[at] != ',') {
        return -1;
    }
    int n = parse_list(s + at + 1, out + 1, 6);
    return n < 0 ? -1 : at + 1 + n;
}

int parse_one(const char *s, int *out)
{
    return parse_decimal(s, out);
}

/* ---- appliers ---- */

int lcd_timings[8];
int ram_timings[7];
int clkdiv0;
int cpuclk;

// Per timing: an offset added to the given number, then the lowest and highest result allowed.
// With offset -2 and limits 0 to 15, tRC and tRAS accept 2 to 17.
const int ram_ranges[7][3] = {
    { 0, 1, 3 }, { -2, 0, 15 }, { -2, 0, 15 }, { 0, 0, 15 }, { 0, 0, 15 }, { 0, 0, 15 }, { 0, 0, 15 }
};

int apply_lcd_timings(int *v)
{
    // All eight are checked before the first write, so a bad value leaves the registers as they
    // were.
    for (int i = 0; i < 8; i++) {
        if (v[i] > 0xFFFF) {
            say("pollux_set: invalid lcd timing %d: %d\n", i, v[i]);
            return -1;
        }
    }
    for (int i = 0; i < 8; i++) {
        regs->reg_write16(0x307C + 2 * (DWORD)i, (WORD)v[i]);
    }
    return 0;
}

int apply_ram_timings(int *v)
{
    int t[7];
    for (int i = 0; i < 7; i++) {
        t[i] = v[i] + ram_ranges[i][0];
        if (t[i] < ram_ranges[i][1] || t[i] > ram_ranges[i][2]) {
            say("pollux_set: invalid RAM timing %d\n", i);
            return -1;
        }
    }
    int cas = t[0], trc = t[1], tras = t[2], twr = t[3], tmrd = t[4], trp = t[5], trcd = t[6];
    WORD r2 = regs->reg_read16(0x14802);
    // Bits 8 to 11 are kept from the old value; the three timings fill the other fields.
    regs->reg_write16(0x14802, (WORD)(trcd | (r2 & 0xF00) | (tmrd << 12) | (trp << 4)));
    WORD r4 = regs->reg_read16(0x14804);
    // Bit 14 is kept, and bit 15 is set and then polled until it clears. For "2.5,9,6,2,..." the
    // codes are 2, 7, 4 and 2, which gives 0xA742 when bit 14 was clear.
    regs->reg_write16(0x14804, (WORD)((r4 & 0x4000) | (cas << 12) | 0x8000 | twr | (trc << 8)
                                      | (tras << 4)));
    for (int i = 0; i < busy_polls && (regs->reg_read16(0x14804) & 0x8000); i++) {
    }
    return 0;
}

int apply_clkdiv0(int *v)
{
    if (*v < 1 || *v > 64) {
        say("pollux_set: invalid lcd clkdiv0: %d\n", *v);
        return -1;
    }
    WORD old = regs->reg_read16(0x31C4);
    // The divider is stored less one in bits 4 to 9, so 1 to 64 fits in six bits: 64 becomes
    // 0x3F0.
    regs->reg_write16(0x31C4, (WORD)((old & 0xFC0F) | (((*v - 1) & 0x3F) << 4)));
    return 0;
}

int apply_cpuclk(int *v)
{
    // The division rounds down: 533 gives 4797 / 27 = 177, or 0xB1, and the register gets
    // 0x24B100.
    unsigned int m = (unsigned int)((9 * *v) / 27);
    // The factor has ten bits, 8 to 17; a larger one would run into the fixed bits above. A
    // negative one turns into a huge unsigned number and is refused as well.
    if (m > 0x3FF) {
        return -1;
    }
    regs->reg_write32(0xF004, 0x240000 | (m << 8));
    regs->reg_write32(0xF07C, regs->reg_read32(0xF07C) | 0x8000);
    for (int i = 0; i < busy_polls && (regs->reg_read32(0xF07C) & 0x8000); i++) {
    }
    return 0;
}

struct param {
    const char *name;
    const char *help;
    int (*parse)(const char *s, int *out);
    int (*apply)(int *data);
    int *data;
};

// Settings are applied in this order, not in that of the text. The two clkdiv0 names share one
// variable, so the later of them in the text decides the value.
const param all_params[5] = {
    { "lcd_timings", "htotal,hswidth,hastart,haend,vtotal,vswidth,vastart,vaend", parse_lcd_timings,
      apply_lcd_timings, lcd_timings },
    { "ram_timings", "CAS,tRC,tRAS,tWR,tMRD,tRP,tRCD", parse_ram_timings, apply_ram_timings,
      ram_timings },
    { "dpc_clkdiv0", "divider", parse_one, apply_clkdiv0, &clkdiv0 },
    { "clkdiv0", "divider", parse_one, apply_clkdiv0, &clkdiv0 },
    { "cpuclk", "MHZ", parse_one, apply_cpuclk, &cpuclk },
};

/* text console */
int text_line = 0;
long profile_start = -1;

void draw_glyph16(WORD *buffer16, int x, int y, unsigned int c, WORD colour)
{
    c &= 0x7F;
    // Maps ASCII to the font's order: 'a' to 'z' become 1 to 26, '@' becomes 0, capitals and codes
    // below 64 stay, and the rest is drawn as a space.
    unsigned int g = c;
    if (c >= 'a' && c <= 'z') {
        g = c - 'a' + 1;
    } else if (c >= 'A' && c <= 'Z') {
        g = c;
    } else if (c >= 64) {
        g = c == '@' ? 0 : 32;
    }
    for (int r = 0; r < 8; r++) {
        // Clipping is done per pixel, so a glyph partly off the 320 by 240 screen is cut and
        // nothing is written outside the buffer.
        if (y + r < 0 || y + r >= 240) {
            continue;
        }
        for (int b = 0; b < 8; b++) {
            if (x + b >= 0 && x + b < 320 && ((gp2x_font[g][r] >> (7 - b)) & 1)) {
                buffer16[(y + r) * 320 + x + b] = colour;
            }
        }
    }
}

} // namespace

int pollux_set(const struct wiz_hw_s *registers, const char *text)
{
    if (text == nullptr) {
        return -1;
    }
    regs = registers != nullptr ? registers : wiz_hw;
    bool parsed[5] = {};
    const char *p = text;
    while (*p != '\0') {
        while (*p == ' ' || *p == ';') {
            p++;
        }
        if (*p == '\0') {
            break;
        }
        int row = -1;
        for (int i = 0; i < 5; i++) {
            size_t n = std::strlen(all_params[i].name);
            // The '=' must follow directly, so a longer name that merely starts like a known one
            // does not match.
            if (std::strncmp(p, all_params[i].name, n) == 0 && p[n] == '=') {
                row = i;
                break;
            }
        }
        if (row < 0) {
            const char *end = std::strchr(p, ';');
            size_t n = end != nullptr ? (size_t)(end - p) : std::strlen(p);
            say("unhandled param: %.*s\n", (int)n, p);
            // An unknown name is reported and skipped up to the next semicolon; it does not fail
            // the call.
            p += n;
            continue;
        }
        const param &pr = all_params[row];
        const char *value = p + std::strlen(pr.name) + 1;
        int n = pr.parse(value, pr.data);
        if (n < 0) {
            say("pollux_set parser: error at %-10s\n", value);
            say("  valid format is: <%s>\n", pr.help);
            // Nothing has been written to the registers yet, so a syntax error leaves the hardware
            // alone even if earlier settings were fine.
            return -1;
        }
        parsed[row] = true;
        p = value + n;
    }
    std::string applied;
    for (int i = 0; i < 5; i++) {
        if (!parsed[i]) {
            continue;
        }
        if (all_params[i].apply(all_params[i].data) < 0) {
            say("pollux_set: failed to apply %s (bad value?)\n", all_params[i].name);
            // A refused value skips that setting only; the others are still applied and the call
            // returns 0.
            continue;
        }
        if (!applied.empty()) {
            applied += ", ";
        }
        applied += all_params[i].name;
    }
    if (!applied.empty()) {
        say("applied: %s\n", applied.c_str());
    }
    return 0;
}

long wiz_timer_read(void)
{
    return wiz_hw->clock();
}

void wiz_timer_profile(void)
{
    // Calls work in pairs: the first stores the time, the second prints the ticks since and goes
    // back to -1, meaning not running.
    if (profile_start < 0) {
        profile_start = wiz_timer_read();
    } else {
        say("%ld\n", wiz_timer_read() - profile_start);
        profile_start = -1;
    }
}

void spend_cycles(int n)
{
    for (int i = 0; i < n / 4; i++) {
        // The empty volatile asm keeps the compiler from removing the loop.
        __asm__ __volatile__("");
    }
}

void wiz_timer_delay(long ticks)
{
    long start = wiz_timer_read();
    for (int i = 0; i < busy_polls && wiz_timer_read() - start < ticks; i++) {
        spend_cycles(1024);
    }
}

DWORD wiz_joystick_press(int n)
{
    const DWORD mask = 0xFF0FC0;
    // Waits first for held buttons to be released, then for a new press, so one long press is not
    // taken twice. Both waits are bounded; without a press the result is 0.
    for (int i = 0; i < 4096 && (wiz_joystick_read(n) & mask); i++) {
        wiz_timer_delay(150);
    }
    DWORD k = 0;
    for (int i = 0; i < 4096 && !((k = wiz_joystick_read(n)) & mask); i++) {
        wiz_timer_delay(150);
    }
    return k & mask;
}

void wiz_text(WORD *buffer16, int x, int y, const char *text, int colour)
{
    for (int i = 0; text[i] != '\0'; i++) {
        draw_glyph16(buffer16, x + 8 * i, y, (BYTE)text[i], (WORD)colour);
    }
}

void wiz_text_log(const char *text)
{
    if (fb1_16bit == nullptr) {
        return;
    }
    // The screen is cleared when its first line is written, so a full page of 30 lines stays
    // visible until more text comes.
    if (text_line == 0) {
        std::memset(fb1_16bit, 0, 320 * 240 * 2);
    }
    wiz_text(fb1_16bit, 0, text_line, text, 0xFFFF);
    text_line += 8;
    if (text_line >= 240) {
        text_line = 0;
    }
}

void wiz_printf_init(void)
{
    text_line = 0;
}

void wiz_printf(const char *format, ...)
{
    char text[4096];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    std::string line;
    for (const char *p = text;; p++) {
        // A line holds 40 characters of 8 pixels, the full 320. 85 characters without a newline
        // come out as 40, 40 and 5; a newline right after the 40th ends that line without adding a
        // blank one.
        if (*p == '\n' || *p == '\0' || line.size() == 40) {
            wiz_text_log(line.c_str());
            line.clear();
            if (*p == '\0') {
                break;
            }
            // The character that did not fit starts the next line; a newline is dropped.
            if (*p != '\n') {
                line += *p;
            }
        } else {
            line += *p;
        }
    }
}

void wiz_gamelist_text_out(int x, int y, const char *text)
{
    if (fb1_16bit == nullptr) {
        return;
    }
    char buf[33];
    std::snprintf(buf, sizeof buf, "%s", text);
    // The dark copy, one pixel right and down, goes first so that the text lies on top as over a
    // shadow. Text starting with '-' gets none. The buffer cuts both to 32 characters.
    if (buf[0] != '-') {
        wiz_text(fb1_16bit, x + 1, y + 1, buf, 0);
    }
    wiz_text(fb1_16bit, x, y, buf, 255);
}

void wiz_gamelist_text_out_fmt(int x, int y, const char *format, ...)
{
    char text[256];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    wiz_gamelist_text_out(x, y, text);
}
