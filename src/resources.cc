/*
 * resources.cc - the settings registry and the settings file.
 */
#include "resources.h"

#include <cerrno>
#include <climits>
#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "arch/unix/archdep.h"
#include "event.h"
#include "ioutil.h"
#include "lib.h"
#include "log.h"
#include "util.h"

// Keeps a table of named integer and string settings whose values live in variables supplied at
// registration, and loads and saves them as sections of a text file. A set request finds the entry
// through a hash table, hands the value to the setter given at registration and, when that
// succeeds, runs the callbacks; a get reads straight from the variable. resources_init has to come
// before registration, and registration before loading, since a file line whose name is not in the
// table is reported and skipped. Saving rewrites the section of the current machine and carries
// the other sections over.
char *vizo_config_file = nullptr;

namespace {

// A power of two, because resources_calc_hash_key reduces its key with HASH_SIZE - 1 as a bit
// mask.
constexpr int HASH_SIZE = 1024;

// One registered setting. The entries sit in an array that can move when it grows, so other code
// here refers to them by index and takes pointers only for short stretches.
struct resource_ram_t {
    char *name;
    resource_type_t type;
    // For an integer the number itself, cast into the pointer-sized value; for a string the
    // pointer passed at registration, which is not copied and so has to outlive the entry.
    resource_value_t factory_value;
    resource_event_relevant_t event_relevant;
    resource_value_t event_strict_value;
    // Points to an int or to a char pointer, depending on type. The registry reads through it,
    // while changes go through the setter.
    void *value_ptr;
    // Only the setter matching type is filled in; the other stays null from the memset in
    // new_entry.
    resource_set_func_int_t *set_func_int;
    resource_set_func_string_t *set_func_string;
    void *param;
    resource_callback_desc_t *callback;
    // Index of the next entry in the same hash chain, -1 at the end. An index stays valid when the
    // array is reallocated.
    int hash_next;
};

resource_ram_t *resources = nullptr;
int num_resources = 0;
int num_allocated_resources = 0;
// Index of the first entry for each hash key, or -1 for an empty chain.
int *hashTable = nullptr;
char *machine_id = nullptr;
// Callbacks told about a change to any setting. They get the name after a single set and a null
// name after a bulk change such as a load or a reset to defaults.
resource_callback_desc_t *resource_modified_callback = nullptr;

void callbacks_free(resource_callback_desc_t *cb)
{
    while (cb != nullptr) {
        resource_callback_desc_t *next = cb->next;
        lib_free(cb);
        cb = next;
    }
}

// New callbacks are put at the head of the list, so they run in reverse order of registration, and
// one added to this list during the run is not reached in that run. The next link is read after
// the call returns, so the descriptor must still exist then.
void callbacks_run(resource_callback_desc_t *cb, const char *name)
{
    for (; cb != nullptr; cb = cb->next) {
        cb->func(name, cb->param);
    }
}

/* Index of the entry, -1 when unknown. */
int lookup(const char *name)
{
    if (name == nullptr || hashTable == nullptr) {
        return -1;
    }
    for (int i = hashTable[resources_calc_hash_key(name)]; i >= 0; i = resources[i].hash_next) {
        if (strcasecmp(resources[i].name, name) == 0) {
            return i;
        }
    }
    return -1;
}

// Needs resources_init first: the capacity is doubled from its starting 100, and hashTable must
// exist. The returned pointer holds only until the next call, which may move the array. The name
// is a separate allocation and stays put.
resource_ram_t *new_entry(const char *name)
{
    if (num_resources == num_allocated_resources) {
        num_allocated_resources *= 2;
        resources = static_cast<resource_ram_t *>(
            lib_realloc(resources, sizeof(resource_ram_t) * static_cast<size_t>(num_allocated_resources)));
    }
    resource_ram_t *r = &resources[num_resources];
    // Zeroing leaves the callback list empty and both setters null, so the register functions fill
    // in only what applies to their type.
    std::memset(r, 0, sizeof *r);
    r->name = lib_stralloc(name);
    unsigned int key = resources_calc_hash_key(name);
    r->hash_next = hashTable[key];
    hashTable[key] = num_resources;
    num_resources++;
    return r;
}

bool has_line_break(const char *s)
{
    return s != nullptr && std::strpbrk(s, "\r\n") != nullptr;
}

/* Calls the setter with an integer or a string; by index, since a setter
   may register or set others and move the array. */
int call_setter(int idx, resource_value_t value)
{
    resource_ram_t *r = &resources[idx];
    if (r->type == RES_INTEGER) {
        return r->set_func_int(static_cast<int>(reinterpret_cast<intptr_t>(value)), r->param);
    }
    const char *s = static_cast<const char *>(value);
    // A setting takes exactly one line in the file, so a string containing CR or LF would be read
    // back as several lines. It is refused before the setter sees it.
    if (has_line_break(s)) {
        log_warning(LOG_PLAIN, "Refusing a value with a line break for resource `%s'.", r->name);
        return -1;
    }
    return r->set_func_string(s, r->param);
}

// Callbacks run only when the setter returns 0, first those of the setting, then the global ones.
// The entry is indexed afresh after the setter, since the array may have moved meanwhile.
int set_and_notify(int idx, resource_value_t value)
{
    int rc = call_setter(idx, value);
    if (rc == 0) {
        callbacks_run(resources[idx].callback, resources[idx].name);
        callbacks_run(resource_modified_callback, resources[idx].name);
    }
    return rc;
}

// The lenient conversion, used by resources_set_value_string: "12abc" gives 12 and "abc" gives 0.
// The text must not be null.
int int_from_text(const char *text)
{
    return static_cast<int>(std::strtol(text, nullptr, 10));
}

/* A settings-file value for an integer setting: a whole decimal number
   that fits an int, nothing after it.  False for anything else. */
bool whole_number(const char *text, int *value)
{
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise reject a good number.
    errno = 0;
    char *end = nullptr;
    long v = std::strtol(text, &end, 10);
    // Rejects "" and "abc" (no digits used), "12abc" (text left over) and 99999999999, which is
    // caught by the int limits where long has 64 bits and by ERANGE where it has 32. The output is
    // left alone on failure.
    if (end == text || *end != '\0' || errno == ERANGE || v < INT_MIN || v > INT_MAX) {
        return false;
    }
    *value = static_cast<int>(v);
    return true;
}

// Packs an int into the pointer-sized value; call_setter undoes it with the reverse casts. Going
// through intptr_t keeps the sign, so -1 comes back as -1.
resource_value_t int_value(int v)
{
    return reinterpret_cast<resource_value_t>(static_cast<intptr_t>(v));
}

resource_value_t current_value(const resource_ram_t *r)
{
    if (r->type == RES_INTEGER) {
        return int_value(*static_cast<int *>(r->value_ptr));
    }
    return *static_cast<char **>(r->value_ptr);
}

/* One line of any length, without its "\n"; false at end of file. */
bool read_line(FILE *f, std::string &line)
{
    line.clear();
    int c;
    bool any = false;
    while ((c = std::fgetc(f)) != EOF) {
        any = true;
        if (c == '\n') {
            return true;
        }
        line.push_back(static_cast<char>(c));
    }
    return any;
}

/* Trailing line ends, then trailing and leading blanks removed. */
void trim_line(std::string &line)
{
    // Line ends go first because they hide the blanks before them: "  A=1 \r" becomes "A=1". Tabs
    // are kept.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.pop_back();
    }
    while (!line.empty() && line.back() == ' ') {
        line.pop_back();
    }
    size_t lead = line.find_first_not_of(' ');
    // A line of blanks is already empty by now, and then npos makes this erase nothing.
    line.erase(0, lead == std::string::npos ? line.size() : lead);
}

bool read_trimmed_line(FILE *f, std::string &line)
{
    if (!read_line(f, line)) {
        return false;
    }
    trim_line(line);
    return true;
}

// Compared with trimmed lines as a whole and with case, so for a machine "X" only "[X]" matches.
// machine_id must have been set by resources_init.
std::string section_header(void)
{
    return std::string("[") + machine_id + "]";
}

// Returns 1 for a setting taken or an empty line, 0 at a section header, -1 for a malformed line
// or a refused value, and -2 for an unknown name. On success only the callbacks of that setting
// run; resources_load calls the global ones once when it is done.
int read_item_line(const std::string &line)
{
    if (line.empty()) {
        return 1;
    }
    if (line[0] == '[') {
        return 0;
    }
    // Split at the first '=', so the value may contain more of them. Blanks around it are not
    // removed: "A =1" looks for a name ending in a blank.
    size_t eq = line.find('=');
    if (eq == std::string::npos) {
        return -1;
    }
    std::string name = line.substr(0, eq);
    std::string value = line.substr(eq + 1);
    if (!value.empty() && value[0] == '"' && value.back() == '"') {
        // Only the outer pair of quotes is removed, and quotes inside stay, which matches
        // item_to_string writing them unescaped. A lone quote is both first and last character;
        // the size check turns it into an empty string.
        value = value.size() >= 2 ? value.substr(1, value.size() - 2) : std::string();
    }
    int idx = lookup(name.c_str());
    if (idx < 0) {
        /* a damaged file must not put control bytes into the log */
        for (char &c : name) {
            if ((unsigned char)c < 32 || (unsigned char)c >= 127) {
                c = '?';
            }
        }
        log_error(LOG_PLAIN, "Unknown resource `%s'.", name.c_str());
        return -2;
    }
    int rc;
    if (resources[idx].type == RES_INTEGER) {
        int v = 0;
        rc = whole_number(value.c_str(), &v) ? call_setter(idx, int_value(v)) : -1;
    } else {
        // The pointer is into a local string that ends with this function, so a setter that keeps
        // the value has to copy it.
        rc = call_setter(idx, const_cast<char *>(value.c_str()));
    }
    if (rc < 0) {
        log_error(LOG_PLAIN, "Cannot assign value to resource `%s'.", resources[idx].name);
        return -1;
    }
    callbacks_run(resources[idx].callback, resources[idx].name);
    return 1;
}

// Strings are quoted so that blanks at their ends survive the trimming on load. A null string is
// written as the bare "name=", which loads as an empty string and not as null. The caller frees
// the result with lib_free.
char *item_to_string(int idx, const char *delim)
{
    const resource_ram_t *r = &resources[idx];
    if (r->type == RES_INTEGER) {
        return lib_msprintf("%s=%d%s", r->name, *static_cast<int *>(r->value_ptr), delim);
    }
    const char *v = *static_cast<char **>(r->value_ptr);
    if (v == nullptr) {
        return lib_msprintf("%s=%s", r->name, delim);
    }
    return lib_msprintf("%s=\"%s\"%s", r->name, v, delim);
}

// write may take only part of the data or be interrupted by a signal, so the loop goes on from
// where the last call stopped and repeats a call that failed with EINTR.
bool write_all(int fd, const std::string &s)
{
    const char *p = s.data();
    size_t left = s.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

/* Appends the file's bytes to fd. */
bool copy_into(const char *from, int fd)
{
    FILE *in = std::fopen(from, "rb");
    if (in == nullptr) {
        return false;
    }
    char buf[4096];
    size_t n;
    bool ok = true;
    while (ok && (n = std::fread(buf, 1, sizeof buf, in)) > 0) {
        ok = write_all(fd, std::string(buf, n));
    }
    // fread returns 0 both at the end of the file and on an error; ferror tells them apart, so a
    // partial copy is not reported as complete.
    ok = ok && !std::ferror(in);
    std::fclose(in);
    return ok;
}

} // namespace

// Rotates each lowercased character within 10 bits by its position and XORs it in. For "ab", 97 is
// followed by 98 << 1 = 196, and 97 ^ 196 = 165; "AB" gives the same.
unsigned int resources_calc_hash_key(const char *name)
{
    unsigned int key = 0;
    unsigned int shift = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p != '\0'; p++) {
        unsigned int s = static_cast<unsigned int>(std::tolower(*p));
        // Starts the rotation over after ten characters: a shift of 10 within 10 bits equals no
        // shift, so the eleventh character goes in unshifted and the next one uses 1.
        if (shift > 9) {
            key ^= s;
            shift = 1;
        } else {
            key ^= s << shift;
            // From a shift of 3 on, an 8-bit character can reach past bit 9. The bits pushed out
            // come back in at the bottom; the final mask drops the excess at the top.
            if (shift > 2) {
                key ^= s >> (10 - shift);
            }
            shift++;
        }
    }
    return key & (HASH_SIZE - 1);
}

int resources_init(const char *machine)
{
    /* A settings file named before registration stays. */
    char *config_file = vizo_config_file;
    // resources_shutdown frees the file name, so it is hidden from that call and put back
    // afterwards. Without this, a name chosen before start-up would be lost.
    vizo_config_file = nullptr;
    resources_shutdown();
    vizo_config_file = config_file;
    machine_id = lib_stralloc(machine);
    num_allocated_resources = 100;
    num_resources = 0;
    resources = static_cast<resource_ram_t *>(lib_malloc(sizeof(resource_ram_t) * 100));
    hashTable = static_cast<int *>(lib_malloc(sizeof(int) * HASH_SIZE));
    for (int i = 0; i < HASH_SIZE; i++) {
        hashTable[i] = -1;
    }
    return 0;
}

// Releases the table, the callback lists and the file name, but not the values behind value_ptr,
// which do not belong to the registry. With pointers and counts reset, later lookups find nothing
// and resources_init can build a new table.
void resources_shutdown(void)
{
    for (int i = 0; i < num_resources; i++) {
        lib_free(resources[i].name);
        callbacks_free(resources[i].callback);
    }
    lib_free(resources);
    resources = nullptr;
    num_resources = 0;
    num_allocated_resources = 0;
    lib_free(hashTable);
    hashTable = nullptr;
    lib_free(machine_id);
    machine_id = nullptr;
    callbacks_free(resource_modified_callback);
    resource_modified_callback = nullptr;
    lib_free(vizo_config_file);
    vizo_config_file = nullptr;
}

// The array ends at an entry with a null name. Registering does not set the variable; it keeps its
// value until a setter runs, for example through resources_set_defaults. If an entry is
// incomplete, those before it stay registered.
int resources_register_int(const resource_int_t *r)
{
    for (; r->name != nullptr; r++) {
        if (r->value_ptr == nullptr || r->set_func == nullptr) {
            archdep_startup_log_error("Inconsistent resource declaration '%s'.\n", r->name);
            return -1;
        }
        resource_ram_t *e = new_entry(r->name);
        e->type = RES_INTEGER;
        e->factory_value = int_value(r->factory_value);
        e->event_relevant = r->event_relevant;
        e->event_strict_value = r->event_strict_value;
        e->value_ptr = r->value_ptr;
        e->set_func_int = r->set_func;
        e->param = r->param;
    }
    return 0;
}

int resources_register_string(const resource_string_t *r)
{
    for (; r->name != nullptr; r++) {
        // Unlike a current value, a factory string may not be null; an empty default has to be "".
        if (r->factory_value == nullptr || r->value_ptr == nullptr || r->set_func == nullptr) {
            archdep_startup_log_error("Inconsistent resource declaration '%s'.\n", r->name);
            return -1;
        }
        resource_ram_t *e = new_entry(r->name);
        e->type = RES_STRING;
        e->factory_value = const_cast<char *>(r->factory_value);
        e->event_relevant = r->event_relevant;
        e->event_strict_value = r->event_strict_value;
        e->value_ptr = r->value_ptr;
        e->set_func_string = r->set_func;
        e->param = r->param;
    }
    return 0;
}

// The value is not checked against the type: the caller must pass a cast integer for an integer
// setting and a string pointer for a string one. resources_set_int and resources_set_string check
// the type and return -1 on a mismatch.
int resources_set_value(const char *name, resource_value_t value)
{
    int idx = lookup(name);
    if (idx < 0) {
        log_warning(LOG_PLAIN, "Trying to assign value to unknown resource `%s'.", name);
        return -1;
    }
    return set_and_notify(idx, value);
}

int resources_set_int(const char *name, int value)
{
    int idx = lookup(name);
    if (idx < 0) {
        log_warning(LOG_PLAIN, "Trying to assign value to unknown resource `%s'.", name);
        return -1;
    }
    if (resources[idx].type != RES_INTEGER) {
        return -1;
    }
    return set_and_notify(idx, int_value(value));
}

int resources_set_string(const char *name, const char *value)
{
    int idx = lookup(name);
    if (idx < 0) {
        log_warning(LOG_PLAIN, "Trying to assign value to unknown resource `%s'.", name);
        return -1;
    }
    if (resources[idx].type != RES_STRING) {
        return -1;
    }
    return set_and_notify(idx, const_cast<char *>(value));
}

// The strict counterpart to the conversion in resources_set_value_string: "12 " is accepted, while
// "12abc" returns -1 and leaves the output alone.
int resources_int_from_text(const char *text, int *value_return)
{
    if (text == nullptr) {
        return -1;
    }
    /* blanks after the number go as the file's line end trims them; strtol
       passes over those before it */
    std::string number(text);
    while (!number.empty() && number.back() == ' ') {
        number.pop_back();
    }
    return whole_number(number.c_str(), value_return) ? 0 : -1;
}

int resources_set_value_string(const char *name, const char *value)
{
    int idx = lookup(name);
    if (idx < 0) {
        log_warning(LOG_PLAIN, "Trying to assign value to unknown resource `%s'.", name);
        return -1;
    }
    if (resources[idx].type == RES_INTEGER) {
        return set_and_notify(idx, int_value(int_from_text(value)));
    }
    return set_and_notify(idx, const_cast<char *>(value));
}

int resources_toggle(const char *name, int *new_value_return)
{
    int idx = lookup(name);
    if (idx < 0) {
        log_warning(LOG_PLAIN, "Trying to toggle boolean value of unknown resource `%s'.", name);
        return -1;
    }
    if (resources[idx].type != RES_INTEGER) {
        return -1;
    }
    // Any nonzero value counts as on, so 5 becomes 0 and the next toggle gives 1.
    int v = *static_cast<int *>(resources[idx].value_ptr) == 0 ? 1 : 0;
    // Filled in before the setter runs, so it holds the requested value whatever the setter
    // returns.
    if (new_value_return != nullptr) {
        *new_value_return = v;
    }
    return set_and_notify(idx, int_value(v));
}

// Sets a value to itself, so that the setter's side effects and the callbacks happen without a
// change of value.
int resources_touch(const char *name)
{
    int idx = lookup(name);
    if (idx < 0) {
        return -1;
    }
    if (resources[idx].type == RES_INTEGER) {
        return set_and_notify(idx, current_value(&resources[idx]));
    }
    /* The setter may free the current string; hand it a copy. */
    const char *cur = *static_cast<char **>(resources[idx].value_ptr);
    char *copy = cur != nullptr ? lib_stralloc(cur) : nullptr;
    int rc = set_and_notify(idx, copy);
    lib_free(copy);
    return rc;
}

// The format applies to the name, and its arguments follow the value: "Unit%dMode" with value 1
// and argument 8 sets "Unit8Mode" to 1.
int resources_set_int_sprintf(const char *fmt, int value, ...)
{
    va_list args;
    va_start(args, value);
    char *name = lib_mvsprintf(fmt, args);
    va_end(args);
    int rc = resources_set_int(name, value);
    lib_free(name);
    return rc;
}

int resources_set_string_sprintf(const char *fmt, const char *value, ...)
{
    va_list args;
    va_start(args, value);
    char *name = lib_mvsprintf(fmt, args);
    va_end(args);
    int rc = resources_set_string(name, value);
    lib_free(name);
    return rc;
}

int resources_get_int(const char *name, int *value_return)
{
    int idx = lookup(name);
    if (idx < 0) {
        log_warning(LOG_PLAIN, "Trying to read value from unknown resource `%s'.", name);
        return -1;
    }
    if (resources[idx].type != RES_INTEGER) {
        log_warning(LOG_PLAIN, "Unknown resource type for `%s'", name);
        return -1;
    }
    *value_return = *static_cast<int *>(resources[idx].value_ptr);
    return 0;
}

// Hands out the pointer held in the setting's variable, not a copy, so it may go stale once the
// setting is changed. It can be null.
int resources_get_string(const char *name, const char **value_return)
{
    int idx = lookup(name);
    if (idx < 0) {
        log_warning(LOG_PLAIN, "Trying to read value from unknown resource `%s'.", name);
        return -1;
    }
    if (resources[idx].type != RES_STRING) {
        log_warning(LOG_PLAIN, "Unknown resource type for `%s'", name);
        return -1;
    }
    *value_return = *static_cast<char **>(resources[idx].value_ptr);
    return 0;
}

// The output must be an int or a const char pointer according to the type of the setting;
// resources_query_type tells which.
int resources_get_value(const char *name, void *value_return)
{
    int idx = lookup(name);
    if (idx < 0) {
        log_warning(LOG_PLAIN, "Trying to read value from unknown resource `%s'.", name);
        return -1;
    }
    if (resources[idx].type == RES_INTEGER) {
        *static_cast<int *>(value_return) = *static_cast<int *>(resources[idx].value_ptr);
    } else {
        *static_cast<const char **>(value_return) = *static_cast<char **>(resources[idx].value_ptr);
    }
    return 0;
}

int resources_get_default_value(const char *name, void *value_return)
{
    int idx = lookup(name);
    if (idx < 0) {
        log_warning(LOG_PLAIN, "Trying to read value from unknown resource `%s'.", name);
        return -1;
    }
    if (resources[idx].type == RES_INTEGER) {
        *static_cast<int *>(value_return) = static_cast<int>(reinterpret_cast<intptr_t>(resources[idx].factory_value));
    } else {
        *static_cast<const char **>(value_return) = static_cast<const char *>(resources[idx].factory_value);
    }
    return 0;
}

int resources_get_int_sprintf(const char *fmt, int *value_return, ...)
{
    va_list args;
    va_start(args, value_return);
    char *name = lib_mvsprintf(fmt, args);
    va_end(args);
    int rc = resources_get_int(name, value_return);
    lib_free(name);
    return rc;
}

int resources_get_string_sprintf(const char *fmt, const char **value_return, ...)
{
    va_list args;
    va_start(args, value_return);
    char *name = lib_mvsprintf(fmt, args);
    va_end(args);
    int rc = resources_get_string(name, value_return);
    lib_free(name);
    return rc;
}

int resources_query_type(const char *name)
{
    int idx = lookup(name);
    return idx < 0 ? -1 : static_cast<int>(resources[idx].type);
}

// Goes through the entries in order of registration and stops at the first setter that fails. The
// earlier ones then keep their new values, and the global callbacks are not run.
int resources_set_defaults(void)
{
    for (int i = 0; i < num_resources; i++) {
        if (call_setter(i, resources[i].factory_value) < 0) {
            return -1;
        }
        callbacks_run(resources[i].callback, resources[i].name);
    }
    callbacks_run(resource_modified_callback, nullptr);
    return 0;
}

int resources_set_event_safe(void)
{
    for (int i = 0; i < num_resources; i++) {
        if (resources[i].event_relevant != RES_EVENT_STRICT) {
            continue;
        }
        if (call_setter(i, resources[i].event_strict_value) < 0) {
            return -1;
        }
        callbacks_run(resources[i].callback, resources[i].name);
    }
    callbacks_run(resource_modified_callback, nullptr);
    return 0;
}

// Takes the layout built by resources_get_event_safe_list: the name, its NUL, then the value. An
// unknown name is passed over and counts as success.
int resources_set_value_event(void *data)
{
    const char *name = static_cast<const char *>(data);
    int idx = lookup(name);
    if (idx < 0) {
        return 0;
    }
    const char *valueptr = name + std::strlen(name) + 1;
    if (resources[idx].type == RES_INTEGER) {
        return set_and_notify(idx, int_value(util_le_buf4_to_int(reinterpret_cast<const BYTE *>(valueptr))));
    }
    return set_and_notify(idx, const_cast<char *>(valueptr));
}

// For a setting "A", an integer takes 6 bytes: the letter, the NUL and four for the number. A null
// string is recorded as an empty one. An end marker without data closes the list.
void resources_get_event_safe_list(struct event_list_state_s *list)
{
    for (int i = 0; i < num_resources; i++) {
        const resource_ram_t *r = &resources[i];
        if (r->event_relevant != RES_EVENT_SAME) {
            continue;
        }
        /* name, NUL, then the string and its NUL or a 4-byte integer */
        std::string data(r->name);
        data.push_back('\0');
        if (r->type == RES_INTEGER) {
            BYTE v[4];
            util_int_to_le_buf4(v, *static_cast<int *>(r->value_ptr));
            data.append(reinterpret_cast<const char *>(v), 4);
        } else {
            const char *v = *static_cast<char **>(r->value_ptr);
            data += v != nullptr ? v : "";
            data.push_back('\0');
        }
        event_record_in_list(list, EVENT_RESOURCE, const_cast<char *>(data.data()), static_cast<unsigned int>(data.size()));
    }
    event_record_in_list(list, EVENT_LIST_END, nullptr, 0);
}

// A null name selects the global list. Otherwise the setting must already be registered, or -1 is
// returned. A null callback adds nothing and returns 0. Registering the same function twice makes
// it run twice.
int resources_register_callback(const char *name, resource_callback_func_t *callback, void *callback_param)
{
    resource_callback_desc_t **list;
    if (name == nullptr) {
        list = &resource_modified_callback;
    } else {
        int idx = lookup(name);
        if (idx < 0) {
            return -1;
        }
        list = &resources[idx].callback;
    }
    if (callback == nullptr) {
        return 0;
    }
    auto *cb = static_cast<resource_callback_desc_t *>(lib_malloc(sizeof(resource_callback_desc_t)));
    cb->func = callback;
    cb->param = callback_param;
    cb->next = *list;
    *list = cb;
    return 0;
}

// Reads one line and returns the codes of read_item_line. The end of the file also gives 0, the
// same as a section header.
int resources_read_item_from_file(FILE *f)
{
    std::string line;
    if (!read_trimmed_line(f, line)) {
        return 0;
    }
    return read_item_line(line);
}

char *resources_write_item_to_string(const char *name, const char *delim)
{
    int idx = lookup(name);
    if (idx < 0) {
        log_warning(LOG_PLAIN, "Trying to save unknown resource '%s'", name);
        return nullptr;
    }
    return item_to_string(idx, delim);
}

int resources_write_item_to_file(FILE *fp, const char *name)
{
    char *line = resources_write_item_to_string(name, "\n");
    if (line == nullptr) {
        return -1;
    }
    int rc = std::fputs(line, fp) == EOF ? -1 : 0;
    lib_free(line);
    return rc;
}

// Returns 0 when the file was read, -1 when it cannot be opened (with errno kept), -2 when some
// line was invalid, and -3 when it has sections but none for this machine. Bad lines do not stop
// the reading, so the good ones still take effect, and unknown names only cause a warning.
int resources_load(const char *fname)
{
    // fname may point to this buffer, so it is freed only after the last message that uses the
    // name.
    char *default_name = nullptr;
    if (fname == nullptr) {
        if (vizo_config_file != nullptr) {
            fname = vizo_config_file;
        } else {
            default_name = archdep_default_resource_file_name();
            fname = default_name;
        }
    }
    FILE *f = std::fopen(fname, "r");
    if (f == nullptr) {
        // Freeing the name could change errno, which the caller may want to see.
        int why = errno;
        lib_free(default_name);
        errno = why;
        return -1;
    }
    log_message(LOG_PLAIN, "Reading configuration file `%s'.", fname);

    const std::string header = section_header();
    std::string line;
    int line_num = 0;
    bool found = false;
    bool any_section = false;
    while (read_trimmed_line(f, line)) {
        line_num++;
        if (line == header) {
            found = true;
            break;
        }
        any_section = any_section || (!line.empty() && line[0] == '[');
    }
    if (!found && any_section) {
        std::fclose(f);
        lib_free(default_name);
        return -3;
    }
    if (!found) {
        /* No section at all: not a settings file of any machine (a damaged
           one, say).  Its lines are read as this machine's, so that what
           is wrong gets reported and what is right is kept. */
        std::rewind(f);
        line_num = 0;
    }

    bool err = false;
    while (read_trimmed_line(f, line)) {
        line_num++;
        int rc = read_item_line(line);
        if (rc == 0) {
            break;
        }
        if (rc == -1) {
            log_error(LOG_PLAIN, "%s: Invalid setting at line %d.", fname, line_num);
            err = true;
        } else if (rc == -2) {
            log_warning(LOG_PLAIN, "%s: Unknown setting at line %d.", fname, line_num);
        }
    }
    std::fclose(f);
    callbacks_run(resource_modified_callback, nullptr);
    lib_free(default_name);
    return err ? -2 : 0;
}

// Returns 0 on success, -3 when the existing file cannot be read, -4 when the new one cannot be
// written or the name is a directory, -6 when the file or its backup is not writable, and -7 when
// the backup cannot be made.
int resources_save(const char *fname)
{
    char *default_name = nullptr;
    if (fname == nullptr) {
        if (vizo_config_file != nullptr) {
            fname = vizo_config_file;
        } else {
            default_name = archdep_default_save_resource_file_name();
            fname = default_name;
        }
    }
    // Copied so that the default name can be freed at once, whichever return is taken later.
    const std::string name = fname;
    lib_free(default_name);
    const std::string backup = name + "~";

    /* Any file of that name counts, also one that cannot be read. */
    struct stat st;
    bool have_old = ::stat(name.c_str(), &st) == 0;
    if (have_old && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return -4;
    }
    if (have_old && ioutil_access(name.c_str(), IOUTIL_ACCESS_W_OK) < 0) {
        return -6;
    }
    if (ioutil_access(backup.c_str(), IOUTIL_ACCESS_F_OK) == 0
        && ioutil_access(backup.c_str(), IOUTIL_ACCESS_W_OK) < 0) {
        return -6;
    }

    /* Old file's lines before and after this machine's section. */
    std::string before, after;
    if (have_old) {
        /* A file that cannot be read is not replaced: its settings would be lost. */
        FILE *old = std::fopen(name.c_str(), "r");
        if (old == nullptr) {
            return -3;
        }
        const std::string header = section_header();
        std::string line;
        int state = 0; /* 0 before, 1 inside, 2 after */
        // With sections A, B and C and machine B, A goes to before, C to after, and the old B
        // lines are dropped. Without a matching header everything lands in before and the new
        // section is added at the end. Kept lines are written trimmed, with a plain "\n".
        while (read_trimmed_line(old, line)) {
            if (state == 0) {
                if (line == header) {
                    state = 1;
                } else {
                    before += line + "\n";
                }
            } else if (state == 1) {
                if (!line.empty() && line[0] == '[') {
                    state = 2;
                    after += line + "\n";
                }
            } else {
                after += line + "\n";
            }
        }
        bool read_ok = !std::ferror(old);
        // fclose may change errno, so the cause of the read error is saved first.
        int why = errno;
        std::fclose(old);
        if (!read_ok) {
            errno = why;
            return -3;
        }
    }

    std::string text = before + section_header() + "\n";
    for (int i = 0; i < num_resources; i++) {
        char *item = item_to_string(i, "\n");
        text += item;
        lib_free(item);
    }
    // The blank line separates this section from the next. The old one was dropped with the
    // section's lines, so repeated saves do not pile them up.
    text += "\n";
    text += after;

    log_message(LOG_PLAIN, "Writing configuration file `%s'.", name.c_str());

    /* Written next to the file and renamed over it, so a failure never
       leaves a half-written settings file; the old one becomes the backup,
       a copy with its permissions. */
    ioutil_replacement_t file;
    if (ioutil_replace_begin(&file, name.c_str(), nullptr) < 0) {
        return -4;
    }
    // The new text is written in full before the backup is touched, so a failed write leaves both
    // the settings file and the earlier backup as they were.
    if (!write_all(file.fd, text)) {
        ioutil_replace_abort(&file);
        return -4;
    }
    if (have_old) {
        ioutil_replacement_t old;
        if (ioutil_replace_begin(&old, backup.c_str(), file.target) < 0) {
            ioutil_replace_abort(&file);
            return -7;
        }
        if (!copy_into(file.target, old.fd)) {
            ioutil_replace_abort(&old);
            ioutil_replace_abort(&file);
            return -7;
        }
        // The backup is put in place before the new file, while file.target still holds the old
        // settings. If it fails, the new file is dropped and the old one stays in use.
        if (ioutil_replace_commit(&old) < 0) {
            ioutil_replace_abort(&file);
            return -7;
        }
    }
    if (ioutil_replace_commit(&file) < 0) {
        return -4;
    }
    return 0;
}
