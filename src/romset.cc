/*
 * romset.cc - ROM-set files and the ROM-set archive.
 */
#include "romset.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib.h"
#include "log.h"
#include "resources.h"
#include "sysfile.h"
#include "util.h"

namespace {

/* Longest item text that selecting a set applies. */
constexpr size_t ITEM_MAX = 259;
/* Longest archive line. */
constexpr size_t LINE_MAX_LEN = 255;

// Holds one named set as raw "Name=value" lines, which are not parsed until
// romset_archive_item_select applies them. Loading an archive or romset_archive_item_create fills
// the list; the save and list functions turn it back into text.
struct romset_t {
    std::string name;
    std::vector<std::string> items;
};

log_t romset_log = LOG_PLAIN;
std::vector<romset_t> romsets;

// The setters replace these strings through util_string_set, and romset_resources_shutdown frees
// them.
char *romset_archive_name = nullptr;
char *romset_archive_active = nullptr;
char *romset_file_name = nullptr;
int romset_source_file = 1;

int set_romset_archive_name(const char *val, void *param)
{
    (void)param;
    util_string_set(&romset_archive_name, val);
    return 0;
}

// Storing the name also applies the set. The result of the selection is ignored, so naming a set
// that is not loaded still succeeds and merely leaves the name stored.
int set_romset_archive_active(const char *val, void *param)
{
    (void)param;
    // A nonzero result ends here without applying any set.
    if (util_string_set(&romset_archive_active, val) != 0) {
        return 0;
    }
    romset_archive_item_select(romset_archive_active);
    return 0;
}

int set_romset_file_name(const char *val, void *param)
{
    (void)param;
    util_string_set(&romset_file_name, val);
    return 0;
}

int set_romset_source_file(int val, void *param)
{
    (void)param;
    if (val != 0 && val != 1) {
        return -1;
    }
    romset_source_file = val;
    return 0;
}

const resource_string_t resources_string[] = {
    { "RomsetArchiveName", "default", RES_EVENT_NO, nullptr, &romset_archive_name, set_romset_archive_name,
      nullptr },
    { "RomsetArchiveActive", "", RES_EVENT_NO, nullptr, &romset_archive_active, set_romset_archive_active,
      nullptr },
    { "RomsetFileName", "default", RES_EVENT_NO, nullptr, &romset_file_name, set_romset_file_name, nullptr },
    RESOURCE_STRING_LIST_END
};

const resource_int_t resources_int[] = {
    { "RomsetSourceFile", 1, RES_EVENT_NO, nullptr, &romset_source_file, set_romset_source_file, nullptr },
    RESOURCE_INT_LIST_END
};

// The length test comes first because s + n - m would point before the start of s when the suffix
// is the longer string.
bool ends_with_nocase(const char *s, const char *suffix)
{
    size_t n = std::strlen(s);
    size_t m = std::strlen(suffix);
    return n >= m && strcasecmp(s + n - m, suffix) == 0;
}

/* "name" + ".ext" unless the name already ends in ".ext" (any case). */
std::string with_extension(const char *name, const char *ext)
{
    std::string dotted = std::string(".") + ext;
    // With ext "krs", "set" becomes "set.krs", while "set.KRS" is returned as it is.
    if (ends_with_nocase(name, dotted.c_str())) {
        return name;
    }
    return name + dotted;
}

// The match is case-sensitive, unlike setting names. The pointer refers into the vector, so adding
// or erasing a set can invalidate it.
romset_t *find_set(const std::string &name)
{
    for (romset_t &set : romsets) {
        if (set.name == name) {
            return &set;
        }
    }
    return nullptr;
}

/* The set of that exact name, emptied, or a new one at the end. */
romset_t *prepare_set(const std::string &name)
{
    romset_t *set = find_set(name);
    if (set != nullptr) {
        // Emptying the set in place keeps its position, and so its number for
        // romset_archive_get_item.
        set->items.clear();
        return set;
    }
    romsets.push_back(romset_t { name, {} });
    return &romsets.back();
}

/* One archive line without its line end; false at end of file.  *too_long
   tells that the line passed the limit (it is kept whole). */
bool read_archive_line(FILE *f, std::string &line, bool *too_long = nullptr)
{
    line.clear();
    int c;
    bool any = false;
    while ((c = std::fgetc(f)) != EOF) {
        any = true;
        if (c == '\n') {
            break;
        }
        line += static_cast<char>(c);
    }
    // The length is taken before the carriage return is removed and with the indentation included:
    // a tab plus 254 characters just fits, and a carriage return on top makes it 256, over the
    // limit.
    if (too_long != nullptr) {
        *too_long = line.size() > LINE_MAX_LEN;
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    // An empty line still gives true because its line feed was read, so callers can tell it from
    // the end of the file. A last line without a line feed counts too.
    return any;
}

std::string skip_indent(const std::string &line)
{
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
        i++;
    }
    return line.substr(i);
}

/* The member settings of list whose "Romset" flag is set, as file text. */
std::string file_text(const char **list)
{
    std::string out;
    for (int i = 0; list[i] != nullptr; i++) {
        int member = 0;
        // The flag's name is the setting's name with "Romset" in front, so "KernalName" is
        // governed by "RomsetKernalName". A setting whose flag does not exist is left out, just
        // like one whose flag is 0.
        if (resources_get_int_sprintf("Romset%s", &member, list[i]) < 0 || member == 0) {
            continue;
        }
        char *line = resources_write_item_to_string(list[i], "\n");
        if (line != nullptr) {
            out += line;
            lib_free(line);
        }
    }
    return out;
}

// Writes the block form that romset_archive_load reads: a set A with the item X=1 becomes "A",
// "{", a tab and "X=1", then "}", each on its own line.
std::string archive_text(void)
{
    std::string out;
    for (const romset_t &set : romsets) {
        out += set.name + "\n{\n";
        for (const std::string &item : set.items) {
            out += "\t" + item + "\n";
        }
        out += "}\n";
    }
    return out;
}

// Opening with "w" empties an existing file at once, so a failed write does not bring the old
// contents back.
int write_text(const std::string &name, const std::string &text)
{
    FILE *f = std::fopen(name.c_str(), "w");
    if (f == nullptr) {
        return -1;
    }
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // Buffered data may reach the disk only at the close, so a failing fclose counts as a failed
    // write.
    if (std::fclose(f) != 0) {
        ok = false;
    }
    return ok ? 0 : -1;
}

} /* namespace */

int romset_init(void)
{
    romset_log = log_open("Romset");
    machine_romset_init();
    return 0;
}

int romset_resources_init(void)
{
    if (resources_register_string(resources_string) < 0) {
        return -1;
    }
    // The integer table is registered only once the string table has been accepted.
    return resources_register_int(resources_int);
}

void romset_resources_shutdown(void)
{
    lib_free(romset_archive_name);
    lib_free(romset_archive_active);
    lib_free(romset_file_name);
    // Clearing the pointers keeps a later setter or a second shutdown from using freed memory.
    romset_archive_name = nullptr;
    romset_archive_active = nullptr;
    romset_file_name = nullptr;
}

// Applies the settings one by one as they are read, so those before a bad line stay in force.
// Returns -1 if the file cannot be opened, 1 if some line was invalid, and 0 otherwise; an unknown
// setting only gives a warning.
int romset_file_load(const char *filename)
{
    if (filename == nullptr) {
        log_error(romset_log, "ROM set filename is NULL!");
        return -1;
    }
    FILE *f = sysfile_open(filename, nullptr, "r");
    if (f == nullptr) {
        log_warning(romset_log, "Could not open file '%s' for reading (%s)!", filename, std::strerror(errno));
        return -1;
    }
    log_message(romset_log, "Loading ROM set from file '%s'", filename);
    int failed = 0;
    for (int line = 0;; line++) {
        int rc = resources_read_item_from_file(f);
        if (rc == 0) {
            break;
        }
        // Neither error stops the loop; only a result of 0 ends it.
        if (rc == -1) {
            log_error(romset_log, "%s: Invalid setting at line %d.", filename, line);
            failed = 1;
        } else if (rc == -2) {
            log_warning(romset_log, "%s: Unknown setting at line %d.", filename, line);
        }
    }
    std::fclose(f);
    return failed;
}

int romset_file_save(const char *filename, const char **resource_list)
{
    if (filename == nullptr) {
        return -1;
    }
    std::string name = with_extension(filename, "krs");
    // The text is built before the file is opened, so nothing is truncated until the new contents
    // are ready.
    std::string text = file_text(resource_list);
    FILE *f = std::fopen(name.c_str(), "w");
    if (f == nullptr) {
        log_warning(romset_log, "Could not open file '%s' for writing (%s)!", name.c_str(), std::strerror(errno));
        return -1;
    }
    log_message(romset_log, "Saving ROM set to file '%s'", name.c_str());
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (std::fclose(f) != 0) {
        ok = false;
    }
    return ok ? 0 : -1;
}

char *romset_file_list(const char **resource_list)
{
    // The temporary string ends with this statement, so the text is handed out through
    // lib_stralloc.
    return lib_stralloc(file_text(resource_list).c_str());
}

// Merges the archive into the sets already in memory: a set of the same name is replaced and new
// ones go to the end. A parse error returns -1 but keeps what was read up to that point, and
// autostart is then skipped.
int romset_archive_load(const char *filename, int autostart)
{
    FILE *f = std::fopen(filename, "r");
    if (f == nullptr) {
        log_warning(romset_log, "Could not open file '%s' for reading!", filename);
        return -1;
    }
    log_message(romset_log, "Loading ROM set archive from file '%s'", filename);

    std::string first;
    std::string line;
    int line_num = 0;
    while (read_archive_line(f, line)) {
        line_num++;
        std::string text = skip_indent(line);
        // Blank lines and "#" lines are skipped only between blocks; inside a block they are
        // stored as items.
        if (text.empty() || text[0] == '#') {
            continue;
        }
        // This happens before the brace is checked, so a known set loses its old items even if its
        // new block turns out to be malformed.
        romset_t *set = prepare_set(text);
        std::string set_name = text;
        if (first.empty()) {
            first = set_name;
        }
        bool opened = read_archive_line(f, line);
        line_num++;
        // Indexing an empty string at 0 yields a null character, so a blank line here is also a
        // parse error. Text after the brace is ignored.
        if (!opened || skip_indent(line)[0] != '{') {
            log_warning(romset_log, "Parse error at line %d", line_num);
            std::fclose(f);
            return -1;
        }
        for (;;) {
            bool too_long = false;
            // The end of the file before a closing brace is an error, though the items collected
            // so far remain in the set.
            if (!read_archive_line(f, line, &too_long)) {
                log_warning(romset_log, "Parse error at line %d", line_num);
                std::fclose(f);
                return -1;
            }
            line_num++;
            std::string item = skip_indent(line);
            // Only the first character after the indentation is tested, so an item cannot begin
            // with a closing brace.
            if (!item.empty() && item[0] == '}') {
                break;
            }
            if (too_long) {
                log_warning(romset_log, "Line %d is longer than %d characters; item refused.", line_num,
                            static_cast<int>(LINE_MAX_LEN));
                continue;
            }
            /* The set may have moved if another set was appended meanwhile. */
            set = find_set(set_name);
            set->items.push_back(item);
        }
    }
    std::fclose(f);
    // Selects the first set named in this file, which need not be the first one in memory.
    if (autostart && !first.empty()) {
        romset_archive_item_select(first.c_str());
    }
    return 0;
}

int romset_archive_save(const char *filename)
{
    std::string name = with_extension(filename, "kra");
    if (write_text(name, archive_text()) < 0) {
        log_warning(romset_log, "Could not open file '%s' for writing!", name.c_str());
        return -1;
    }
    log_message(romset_log, "Saving ROM set archive to file '%s'", name.c_str());
    return 0;
}

char *romset_archive_list(void)
{
    return lib_stralloc(archive_text().c_str());
}

// Captures the current values of the listed settings under the given name, replacing the items of
// a set that already has it. Settings the registry does not know are skipped.
int romset_archive_item_create(const char *romset_name, const char **resource_list)
{
    romset_t *set = prepare_set(romset_name);
    for (int i = 0; resource_list[i] != nullptr; i++) {
        if (resources_query_type(resource_list[i]) < 0) {
            continue;
        }
        // The empty delimiter leaves out the line end, since archive_text adds its own.
        char *item = resources_write_item_to_string(resource_list[i], "");
        if (item != nullptr) {
            set->items.push_back(item);
            lib_free(item);
        }
    }
    return 0;
}

// Applies each item through the registry, so the setters run in item order. Results of single
// settings are ignored; -1 means only that the name was null or not found.
int romset_archive_item_select(const char *romset_name)
{
    if (romset_name == nullptr) {
        return -1;
    }
    romset_t *set = find_set(romset_name);
    if (set == nullptr) {
        return -1;
    }
    /* Setters may reload ROMs; work on a copy of the items. */
    std::vector<std::string> items = set->items;
    for (const std::string &item : items) {
        if (item.size() > ITEM_MAX) {
            log_warning(romset_log, "ROM set item longer than %d characters refused.", static_cast<int>(ITEM_MAX));
            continue;
        }
        // The first "=" splits the item, and later ones stay in the value: A="b=c" sets A to b=c.
        // Items without one, such as stored blank lines, are passed over.
        size_t eq = item.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        std::string name = item.substr(0, eq);
        std::string value;
        // Every quote is dropped, not just an enclosing pair.
        for (char c : item.substr(eq + 1)) {
            if (c != '"') {
                value += c;
            }
        }
        // The registered type decides how the text is applied; a name of neither type is skipped.
        // Integer text that does not start with a number becomes 0 through strtol.
        int type = resources_query_type(name.c_str());
        if (type == RES_STRING) {
            resources_set_string(name.c_str(), value.c_str());
        } else if (type == RES_INTEGER) {
            resources_set_int(name.c_str(), static_cast<int>(std::strtol(value.c_str(), nullptr, 10)));
        }
    }
    return 0;
}

int romset_archive_item_delete(const char *romset_name)
{
    for (size_t i = 0; i < romsets.size(); i++) {
        if (romsets[i].name == romset_name) {
            // Later sets move down by one, so their numbers for romset_archive_get_item change.
            romsets.erase(romsets.begin() + static_cast<long>(i));
            return 0;
        }
    }
    return -1;
}

// Writes one set in the same block form as a whole archive, so romset_archive_load can read it
// back. The filename is used as given, without an added extension.
int romset_archive_item_save(const char *filename, const char *romset_name)
{
    if (romsets.empty()) {
        return -1;
    }
    romset_t *set = find_set(romset_name);
    if (set == nullptr) {
        return -1;
    }
    std::string text = set->name + "\n{\n";
    for (const std::string &item : set->items) {
        text += "\t" + item + "\n";
    }
    text += "}\n";
    if (write_text(filename, text) < 0) {
        log_warning(romset_log, "Could not open file '%s' for writing", filename);
        return -1;
    }
    return 0;
}

int romset_archive_get_number(void)
{
    return static_cast<int>(romsets.size());
}

// The result points into the set's own name, so the caller must not free or alter it, and it stops
// being valid once that set is removed or the list is rearranged. A number out of range gives
// null.
char *romset_archive_get_item(int number)
{
    if (number < 0 || number >= static_cast<int>(romsets.size())) {
        return nullptr;
    }
    return const_cast<char *>(romsets[static_cast<size_t>(number)].name.c_str());
}

void romset_archive_clear(void)
{
    romsets.clear();
}
