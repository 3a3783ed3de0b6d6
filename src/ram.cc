/*
 * ram.cc - RAM contents at power-up.
 *
 * Real C64 RAM comes up in blocks of alternating values; the start value and
 * the two block lengths are settings.
 */
#include "ram.h"

#include <algorithm>
#include <string>

#include "cmdline.h"
#include "resources.h"

// Computes the power-up byte pattern from a start value and two block lengths, either to fill
// memory or to show it as a short hex listing. Both uses step through the same next_value
// function, so the listing matches what ram_init writes under the same settings. The pattern is
// built strictly from byte 0 upwards, each value following from the one before.
static int start_value = 0;
static int value_invert = 64;
static int pattern_invert = 0;

static std::string pattern_text;

static int set_start_value(int val, void *param)
{
    (void)param;
    start_value = std::clamp(val, 0, 255);
    return 0;
}

static int set_value_invert(int val, void *param)
{
    (void)param;
    // Stored unchecked; next_value treats zero or a negative length as "no inversion". The pattern
    // length works the same way.
    value_invert = val;
    return 0;
}

static int set_pattern_invert(int val, void *param)
{
    (void)param;
    pattern_invert = val;
    return 0;
}

static const resource_int_t resources_int[] = {
    { "RAMInitStartValue", 0, RES_EVENT_SAME, nullptr, &start_value, set_start_value, nullptr },
    { "RAMInitValueInvert", 64, RES_EVENT_SAME, nullptr, &value_invert, set_value_invert, nullptr },
    { "RAMInitPatternInvert", 0, RES_EVENT_SAME, nullptr, &pattern_invert, set_pattern_invert, nullptr },
    { nullptr, 0, RES_EVENT_NO, nullptr, nullptr, nullptr, nullptr }
};

int ram_resources_init(void)
{
    return resources_register_int(resources_int);
}

static const cmdline_option_t cmdline_options[] = {
    { "-raminitstartvalue", SET_RESOURCE, 1, nullptr, nullptr, "RAMInitStartValue", nullptr,
      0, 0, 65537, 65537, "<value>", "Set the value for the very first RAM address after powerup" },
    { "-raminitvalueinvert", SET_RESOURCE, 1, nullptr, nullptr, "RAMInitValueInvert", nullptr,
      0, 0, 65537, 65537, "<num of bytes>", "Length of memory block initialized with the same value" },
    { "-raminitpatterninvert", SET_RESOURCE, 1, nullptr, nullptr, "RAMInitPatternInvert", nullptr,
      0, 0, 65537, 65537, "<num of bytes>", "Length of memory block initialized with the same pattern" },
    { nullptr, SET_RESOURCE, 0, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr }
};

int ram_cmdline_options_init(void)
{
    return cmdline_register_options(cmdline_options);
}

/* The value following byte i (0-based), given the value v written there. */
static inline BYTE next_value(BYTE v, unsigned int i)
{
    unsigned int n = i + 1;
    // With length 64 and start value 0, bytes 0 to 63 are 00; after byte 63 n is 64, so byte 64
    // becomes ff.
    if (value_invert > 0 && n % (unsigned int)value_invert == 0) {
        v ^= 0xff;
    }
    // When both lengths divide n the two inversions cancel. With 64 and 128, bytes 64 to 127 are
    // ff and bytes 128 to 191 stay ff, which shifts the alternation in the second block.
    if (pattern_invert > 0 && n % (unsigned int)pattern_invert == 0) {
        v ^= 0xff;
    }
    return v;
}

void ram_init(BYTE *memory, unsigned int size)
{
    BYTE v = (BYTE)(start_value & 0xff);
    for (unsigned int i = 0; i < size; i++) {
        memory[i] = v;
        v = next_value(v, i);
    }
}

const char *ram_init_print_pattern(void)
{
    unsigned int a = value_invert > 0 ? (unsigned int)value_invert : 0;
    unsigned int b = pattern_invert > 0 ? (unsigned int)pattern_invert : 0;
    // Covers two of the longer blocks, and at least 16 bytes when both lengths are small or off.
    unsigned int span = 2 * std::max({ a, b, 8u });

    pattern_text.clear();
    BYTE v = (BYTE)(start_value & 0xff);
    bool skipped = false;
    char line[64];
    for (unsigned int offset = 0; offset < span; offset += 8) {
        BYTE row[8];
        // The row is computed even if it is then left out, because the running value has to
        // advance through every byte.
        for (unsigned int k = 0; k < 8; k++) {
            row[k] = v;
            v = next_value(v, offset + k);
        }
        // Rows kept are the first and those holding bytes a, b and a + b, rounded down to a
        // multiple of 8. With 64 and 0 that is offsets 0000 and 0040, each followed by a single
        // "..." line.
        bool keep = offset == 0 || offset == (a & ~7u) || offset == (b & ~7u)
                    || offset == ((a + b) & ~7u);
        if (!keep) {
            if (!skipped) {
                pattern_text += "...\n";
                skipped = true;
            }
            continue;
        }
        skipped = false;
        int len = snprintf(line, sizeof(line), "%04x ", offset);
        for (unsigned int k = 0; k < 8; k++) {
            len += snprintf(line + len, sizeof(line) - (size_t)len, " %02x", row[k]);
        }
        pattern_text += line;
        pattern_text += '\n';
    }
    // The text lives in a static string, so the pointer is good only until the next call.
    return pattern_text.c_str();
}
