/*
 * palette.cc - RGB palettes and the palette text file format.
 *
 * File format: one entry per line, four hexadecimal numbers red, green,
 * blue (0-255) and dither (0-15); lines starting with "#" are comments,
 * blank lines are skipped.
 */
#include "palette.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "lib.h"
#include "log.h"
#include "sysfile.h"
#include "util.h"

// Keeps colour palettes in memory and converts them to and from a text format. A load parses into
// a temporary palette and copies the colours to the caller's palette after the whole file has been
// accepted, so a bad file leaves the caller's colours as they were. Saving writes the same
// four-number lines that the parser takes. Messages go to the plain log until palette_init has
// opened a named one.
static log_t palette_log = LOG_PLAIN;

palette_t *palette_create(unsigned int num_entries, const char *const *entry_names)
{
    palette_t *p = (palette_t *)lib_malloc(sizeof(palette_t));
    p->num_entries = num_entries;
    // An empty palette still gets room for one entry, so the allocation is never of size zero.
    // Zeroed memory also leaves the names null when no name list is given.
    p->entries = (palette_entry_t *)lib_calloc(num_entries ? num_entries : 1, sizeof(palette_entry_t));
    if (entry_names != nullptr) {
        for (unsigned int i = 0; i < num_entries; i++) {
            // The palette gets its own copy of the name, which palette_free releases; the caller's
            // list must hold num_entries strings.
            p->entries[i].name = lib_stralloc(entry_names[i]);
        }
    }
    return p;
}

void palette_free(palette_t *p)
{
    if (p == nullptr) {
        return;
    }
    // The names hang off the entries, so they have to go before the array itself.
    for (unsigned int i = 0; i < p->num_entries; i++) {
        lib_free(p->entries[i].name);
    }
    lib_free(p->entries);
    lib_free(p);
}

int palette_set_entry(palette_t *p, unsigned int index, unsigned int red, unsigned int green,
                      unsigned int blue, unsigned int dither)
{
    if (p == nullptr || index >= p->num_entries) {
        return -1;
    }
    // The entry's name is left alone. The casts keep the low 8 bits, so 0x1ff is stored as 0xff;
    // the tighter file limits are checked in palette_load_core.
    p->entries[index].red = (BYTE)red;
    p->entries[index].green = (BYTE)green;
    p->entries[index].blue = (BYTE)blue;
    p->entries[index].dither = (BYTE)dither;
    return 0;
}

static int palette_copy(palette_t *dest, const palette_t *src)
{
    // Sizes must match exactly, because the loop indexes both arrays by the source's count. Names
    // are not copied: dest keeps its own.
    if (dest->num_entries != src->num_entries) {
        log_error(palette_log, "Number of entries of src and dest palette do not match.");
        return -1;
    }
    for (unsigned int i = 0; i < src->num_entries; i++) {
        palette_set_entry(dest, i, src->entries[i].red, src->entries[i].green,
                          src->entries[i].blue, src->entries[i].dither);
    }
    return 0;
}

/* Parses one hexadecimal field; -1 when there is no number. */
static int read_hex_field(const char **pos, long *value)
{
    const char *p = *pos;
    while (*p == ' ' || *p == '\t') {
        p++;
    }
    // On failure neither the position nor the value is written, so the caller must not use the
    // value.
    if (!std::isxdigit((unsigned char)*p)) {
        return -1;
    }
    long v = 0;
    while (std::isxdigit((unsigned char)*p)) {
        int c = (unsigned char)*p;
        // Upper and lower case are accepted alike: "1F" and "1f" both give 1 * 16 + 15 = 31. A run
        // of digits is one number, so "FF00" is a single value and fails the range check in the
        // caller.
        int d = std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10;
        /* keep growing without overflow; anything this large is out of range anyway */
        if (v < 0x10000000L) {
            v = v * 16 + d;
        }
        p++;
    }
    *value = v;
    *pos = p;
    return 0;
}

static int palette_load_core(FILE *f, const char *file_name, palette_t *tmp_palette)
{
    char buf[1024];
    unsigned int line_num = 0;
    unsigned int entry_num = 0;
    int any_line = 0;

    while (1) {
        int len = util_get_line(buf, sizeof(buf), f);
        if (len < 0) {
            break;
        }
        any_line = 1;
        // Counted before the skip test, so the number in an error message includes comment and
        // blank lines.
        line_num++;
        if (len == 0 || buf[0] == '#') {
            continue;
        }
        const char *p = buf;
        long values[4];
        for (int i = 0; i < 4; i++) {
            if (read_hex_field(&p, &values[i]) < 0) {
                log_error(palette_log, "%s, %d: number expected.", file_name, (int)line_num);
                return -1;
            }
            // The fourth field is dither, which has the smaller limit.
            long limit = (i == 3) ? 15 : 255;
            if (values[i] < 0 || values[i] > limit) {
                log_error(palette_log, "%s, %d: invalid value %lx.", file_name, (int)line_num,
                          values[i]);
                return -1;
            }
        }
        while (*p == ' ' || *p == '\t') {
            p++;
        }
        // Anything left after the fourth number rejects the file, a trailing remark included.
        if (*p != '\0') {
            log_error(palette_log, "%s, %d: garbage at end of line.", file_name, (int)line_num);
            return -1;
        }
        // Tested when a further entry turns up, so comments and blank lines after the last entry
        // do no harm.
        if (entry_num >= tmp_palette->num_entries) {
            log_error(palette_log, "%s: too many entries, %d expected.", file_name,
                      (int)tmp_palette->num_entries);
            return -1;
        }
        if (palette_set_entry(tmp_palette, entry_num, (unsigned int)values[0],
                              (unsigned int)values[1], (unsigned int)values[2],
                              (unsigned int)values[3]) < 0) {
            log_error(palette_log, "Failed to set palette entry.");
            return -1;
        }
        entry_num++;
    }

    // Separates a file that gave no line at all from one that was read but has too few entries.
    if (!any_line) {
        log_error(palette_log, "Could not read from palette file.");
        return -1;
    }
    // Together with the check in the loop, this demands exactly as many entries as the caller's
    // palette has.
    if (entry_num < tmp_palette->num_entries) {
        log_error(palette_log, "%s: too few entries, %d found, %d expected.", file_name,
                  (int)entry_num, (int)tmp_palette->num_entries);
        return -1;
    }
    return 0;
}

int palette_load(const char *file_name, palette_t *palette_return)
{
    char *complete_path = nullptr;
    FILE *f = sysfile_open(file_name, &complete_path, "r");

    if (f == nullptr) {
        size_t n = std::strlen(file_name);
        // A name that already ends in ".kpl" gets no second try; otherwise "foo" is tried again as
        // "foo.kpl". The length test keeps the pointer from going before the start of a short
        // name.
        if (n >= 4 && std::strcmp(file_name + n - 4, ".kpl") == 0) {
            return -1;
        }
        char *tmp = util_concat(file_name, ".kpl", nullptr);
        f = sysfile_open(tmp, &complete_path, "r");
        lib_free(tmp);
        if (f == nullptr) {
            return -1;
        }
    }

    log_message(palette_log, "Loading palette `%s'.", complete_path);
    lib_free(complete_path);

    // Sized from the caller's palette, which sets the expected entry count and makes the sizes
    // agree in palette_copy.
    palette_t *tmp_palette = palette_create(palette_return->num_entries, nullptr);
    int rc = palette_load_core(f, file_name, tmp_palette);
    std::fclose(f);
    if (rc == 0 && palette_copy(palette_return, tmp_palette) < 0) {
        log_error(palette_log, "Failed to copy palette.");
        rc = -1;
    }
    palette_free(tmp_palette);
    return rc;
}

int palette_save(const char *file_name, const palette_t *palette)
{
    FILE *f = std::fopen(file_name, "w");
    if (f == nullptr) {
        return -1;
    }
    std::fputs("#\n# Vizo Palette file\n#\n", f);
    std::fputs("# Syntax:\n# Red Green Blue Dither\n#\n\n", f);
    for (unsigned int i = 0; i < palette->num_entries; i++) {
        const palette_entry_t *e = &palette->entries[i];
        // The name is written as a comment line, so loading skips it and it does not come back.
        // Red 255, green 128, blue 0 and dither 4 give "FF 80 00 4".
        std::fprintf(f, "# %s\n%02X %02X %02X %01X\n\n", e->name ? e->name : "",
                     e->red, e->green, e->blue, e->dither);
    }
    // Closing flushes buffered output, so a write failure at that point reaches the caller as a
    // non-zero result.
    return std::fclose(f);
}

void palette_init(void)
{
    palette_log = log_open("Palette");
}
