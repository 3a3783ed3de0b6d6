// Fliplist rings and their text file.
#include "fliplist.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "arch/unix/archdep.h"
#include "attach.h"
#include "cmdline.h"
#include "translate.h"
#include "lib.h"
#include "log.h"
#include "resources.h"
#include "util.h"

// Keeps one circular, doubly linked list of disk image names for each of units 8 to 11, and
// attaches the neighbour of the current head when a disk is swapped. Each array slot points at its
// ring's head and is null when the ring is empty, so swapping only moves that pointer. Adding and
// loading both link entries in through link_before_head, and each entry owns its image string. The
// text file holds the rings in order from the head, and setting the FliplistName resource loads
// it. The walk cursor is shared by all units, so one walk runs at a time.
struct fliplist_s {
    fliplist_s *next;
    fliplist_s *prev;
    char *image;
    unsigned int unit;
};

#define NUM_DRIVES 4
#define FLIP_FILE_HEADER "# Vizo fliplist file"

static fliplist_t fliplist[NUM_DRIVES];
// Owned copy of the name fliplist_add_image will add; null until fliplist_set_current has run.
static char *current_image;
// Set by fliplist_set_current, but also by a load, which moves it to the last unit the file used
// and leaves current_image alone.
static unsigned int current_drive = 8;
// Null means no walk is under way. Removing the entry it points at, or clearing a non-empty ring,
// resets it so that it cannot point at freed memory.
static fliplist_t iterator;
static char *fliplist_file_name;
static log_t fliplist_log = LOG_PLAIN;

// Guards the index unit - 8. Since the type is unsigned, a negative number cast to it becomes huge
// and is rejected as well.
static bool valid_unit(unsigned int unit)
{
    return unit >= 8 && unit < 8 + NUM_DRIVES;
}

static void show_fliplist(unsigned int unit)
{
    if (!valid_unit(unit)) {
        return;
    }
    log_message(fliplist_log, "Fliplist[%d] contains:", (int)unit);
    fliplist_t it = fliplist[unit - 8];
    if (it == nullptr) {
        log_message(fliplist_log, "\tnothing");
        return;
    }
    do {
        log_message(fliplist_log, "\tUnit %d %s (n: %s, p:%s)", (int)it->unit, it->image,
                    it->next->image, it->prev->image);
        it = it->next;
    } while (it != fliplist[unit - 8]);
}

// The links are left unset, so the caller must put the entry in a ring before anything walks it.
static fliplist_t new_entry(const char *image, unsigned int unit)
{
    fliplist_t n = (fliplist_t)lib_malloc(sizeof(fliplist_s));
    n->image = lib_stralloc(image);
    n->unit = unit;
    return n;
}

/* Links n in before the head, at the end of the ring. */
static void link_before_head(unsigned int unit, fliplist_t n)
{
    fliplist_t &head = fliplist[unit - 8];
    if (head == nullptr) {
        head = n;
        n->next = n;
        n->prev = n;
        return;
    }
    // The old last entry is read from head->prev before that link is overwritten. With A, B and
    // head A, a new C gets next A and prev B, giving A, B, C.
    n->next = head;
    n->prev = head->prev;
    head->prev->next = n;
    head->prev = n;
}

void fliplist_set_current(unsigned int unit, const char *filename)
{
    lib_free(current_image);
    current_image = lib_stralloc(filename);
    current_drive = unit;
}

// The argument is not used: the entry goes to current_drive, under the name held in current_image.
void fliplist_add_image(unsigned int)
{
    if (current_image == nullptr || !valid_unit(current_drive)) {
        return;
    }
    fliplist_t n = new_entry(current_image, current_drive);
    link_before_head(current_drive, n);
    // Moving the head back onto the new entry turns "last" into "first": adding C to A, B gives C,
    // A, B, with A as next and B as previous.
    fliplist[current_drive - 8] = n;
    log_message(fliplist_log, "Adding `%s' to fliplist[%d]", current_image, (int)current_drive);
    show_fliplist(current_drive);
}

static void free_entry(fliplist_t e)
{
    lib_free(e->image);
    lib_free(e);
}

// A null image removes the head. Otherwise the first match, searching forward from the head, goes,
// and further entries with the same name stay.
void fliplist_remove(unsigned int unit, const char *image)
{
    if (!valid_unit(unit)) {
        return;
    }
    fliplist_t &head = fliplist[unit - 8];
    if (head == nullptr) {
        log_message(fliplist_log, "Cannot remove `%s'; not found in fliplist[%d]",
                    image ? image : "", (int)unit);
        return;
    }
    fliplist_t victim = nullptr;
    // The null test must come first to keep null out of strcmp. It also means a null image has
    // found its victim and never reaches the message below.
    if (image == nullptr || strcmp(image, head->image) == 0) {
        victim = head;
    } else {
        for (fliplist_t it = head->next; it != head; it = it->next) {
            if (strcmp(it->image, image) == 0) {
                victim = it;
                break;
            }
        }
    }
    if (victim == nullptr) {
        log_message(fliplist_log, "Cannot remove `%s'; not found in fliplist[%d]", image,
                    (int)unit);
        return;
    }
    log_message(fliplist_log, "Removing `%s' from fliplist[%d]", victim->image, (int)unit);
    // A lone entry is its own neighbour, so relinking would leave the head on memory about to be
    // freed; the slot becomes null instead.
    if (victim->next == victim) {
        head = nullptr;
    } else {
        victim->prev->next = victim->next;
        victim->next->prev = victim->prev;
        if (victim == head) {
            head = victim->next;
        }
    }
    if (iterator == victim) {
        iterator = nullptr;
    }
    free_entry(victim);
    show_fliplist(unit);
}

// A non-zero direction steps forward, zero steps back. The head moves before the attach and its
// result is not looked at, so the ring stays turned either way. A ring of one attaches the same
// image again.
void fliplist_attach_head(unsigned int unit, int direction)
{
    if (!valid_unit(unit) || fliplist[unit - 8] == nullptr) {
        return;
    }
    fliplist_t &head = fliplist[unit - 8];
    head = direction ? head->next : head->prev;
    file_system_attach_disk(head->unit, head->image);
}

// Peeks without turning the ring. The string belongs to the entry and lasts only until that entry
// is removed or its ring cleared.
const char *fliplist_get_next(unsigned int unit)
{
    if (!valid_unit(unit) || fliplist[unit - 8] == nullptr) {
        return nullptr;
    }
    return fliplist[unit - 8]->next->image;
}

const char *fliplist_get_prev(unsigned int unit)
{
    if (!valid_unit(unit) || fliplist[unit - 8] == nullptr) {
        return nullptr;
    }
    return fliplist[unit - 8]->prev->image;
}

fliplist_t fliplist_init_iterate(unsigned int unit)
{
    if (!valid_unit(unit)) {
        return nullptr;
    }
    iterator = fliplist[unit - 8];
    return iterator;
}

// The end is recognised by coming back to the unit's head, so pass the unit given to
// fliplist_init_iterate and do not turn the ring meanwhile. For A, B, C the start returns A, then
// this gives B, C and null.
fliplist_t fliplist_next_iterate(unsigned int unit)
{
    if (!valid_unit(unit) || iterator == nullptr) {
        return nullptr;
    }
    iterator = iterator->next;
    if (iterator == fliplist[unit - 8]) {
        iterator = nullptr;
    }
    return iterator;
}

const char *fliplist_get_image(fliplist_t fl)
{
    return fl->image;
}

unsigned int fliplist_get_unit(fliplist_t fl)
{
    return fl->unit;
}

void fliplist_clear_list(unsigned int unit)
{
    if (!valid_unit(unit)) {
        return;
    }
    fliplist_t head = fliplist[unit - 8];
    if (head == nullptr) {
        return;
    }
    fliplist_t it = head;
    do {
        // The link has to be read before the entry is freed. The loop test afterwards compares
        // pointer values only and does not read the freed head.
        fliplist_t next = it->next;
        free_entry(it);
        it = next;
    } while (it != head);
    fliplist[unit - 8] = nullptr;
    iterator = nullptr;
}

// Returns 0 on success and also when there is nothing to save; -1 means a bad unit, or a failed
// open, write or close.
int fliplist_save_list(unsigned int unit, const char *filename)
{
    unsigned int first = 8, last = 11;
    if (unit != FLIPLIST_ALL_UNITS) {
        if (!valid_unit(unit)) {
            return -1;
        }
        first = last = unit;
    }
    FILE *fp = nullptr;
    bool ok = true;
    for (unsigned int u = first; u <= last; u++) {
        fliplist_t head = fliplist[u - 8];
        if (head == nullptr) {
            continue;
        }
        // Opened at the first non-empty ring, so saving empty rings leaves an existing file as it
        // was.
        if (fp == nullptr) {
            fp = fopen(filename, "w");
            if (fp == nullptr) {
                return -1;
            }
            ok = fprintf(fp, "%s\n\n", FLIP_FILE_HEADER) > 0;
        }
        ok = ok && fprintf(fp, "UNIT %d\n", (int)u) > 0;
        fliplist_t it = head;
        do {
            // After one failed write the remaining ones are skipped through ok, yet the loops run
            // out normally so that the file still gets closed.
            ok = ok && fprintf(fp, "%s\n", it->image) > 0;
            it = it->next;
        } while (it != head);
    }
    // Buffered text may reach the disk only here, so a close failure counts as a failed save.
    if (fp != nullptr && fclose(fp) != 0) {
        ok = false;
    }
    return ok ? 0 : -1;
}

// Replaces the chosen rings with the file's contents. The header, and a single unit's number, are
// checked before anything is cleared, so a rejected file leaves the rings intact.
int fliplist_load_list(unsigned int unit, const char *filename, int autoattach)
{
    if (filename == nullptr || filename[0] == 0) {
        return -1;
    }
    FILE *fp = fopen(filename, "r");
    if (fp == nullptr) {
        return -1;
    }
    char buffer[1024];
    if (fgets(buffer, sizeof(buffer), fp) == nullptr
        || strncmp(buffer, FLIP_FILE_HEADER, strlen(FLIP_FILE_HEADER)) != 0) {
        log_message(fliplist_log, "File %s is not a fliplist file", filename);
        fclose(fp);
        return -1;
    }
    // Stays -1 until a unit is known; only then can names be filed without the fallback to 8.
    int current = -1;
    if (unit == FLIPLIST_ALL_UNITS) {
        for (unsigned int u = 8; u <= 11; u++) {
            fliplist_clear_list(u);
        }
    } else {
        if (!valid_unit(unit)) {
            fclose(fp);
            return -1;
        }
        fliplist_clear_list(unit);
        current = (int)unit;
    }
    while (fgets(buffer, sizeof(buffer), fp) != nullptr) {
        size_t len = strlen(buffer);
        // Takes off the line end too, which makes the blank line after the header empty and
        // skipped. The cast is needed because isspace is undefined for negative char values.
        while (len > 0 && isspace((unsigned char)buffer[len - 1])) {
            buffer[--len] = 0;
        }
        if (len == 0) {
            continue;
        }
        if (strncmp(buffer, "UNIT ", 5) == 0) {
            // When one unit was asked for, UNIT lines are ignored and every name goes to that
            // unit.
            if (unit == FLIPLIST_ALL_UNITS) {
                int u = atoi(buffer + 5);
                // "UNIT 12" is out of range and gives -1, so the names after it fall back to unit
                // 8.
                current = valid_unit((unsigned int)u) ? u : -1;
            }
            continue;
        }
        if (current < 0) {
            log_message(fliplist_log, "Fliplist has inconsistent view for unit, assuming 8.\n");
            current = 8;
        }
        /* Kept in file order, so that saving and loading again keeps the ring. */
        link_before_head((unsigned int)current, new_entry(buffer, (unsigned int)current));
    }
    fclose(fp);
    // Still -1 if an all-units load named no valid unit and held no image, in which case
    // current_drive is kept.
    if (current >= 0) {
        current_drive = (unsigned int)current;
        show_fliplist(current_drive);
        if (autoattach) {
            fliplist_attach_head(current_drive, 1);
        }
    }
    return 0;
}

/* ------------------------------------------------------------------------ */

static int set_fliplist_file_name(const char *val, void *)
{
    util_string_set(&fliplist_file_name, val);
    // The result is dropped on purpose of the return below: a name whose file cannot be loaded is
    // still accepted.
    fliplist_load_list(FLIPLIST_ALL_UNITS, fliplist_file_name, 0);
    return 0;
}

// Outlives fliplist_resources_init because the resource table keeps this pointer as its factory
// value.
static char *default_fliplist_name;

static resource_string_t resources_string[] = {
    {"FliplistName", nullptr, RES_EVENT_NO, nullptr, &fliplist_file_name,
     set_fliplist_file_name, nullptr},
    {nullptr, nullptr, RES_EVENT_NO, nullptr, nullptr, nullptr, nullptr},
};

int fliplist_resources_init(void)
{
    fliplist_log = log_open("Fliplist");
    lib_free(default_fliplist_name);
    default_fliplist_name = archdep_default_fliplist_file_name();
    // Filled in at run time, before registration, since the default name is not a compile-time
    // constant.
    resources_string[0].factory_value = default_fliplist_name;
    return resources_register_string(resources_string);
}

void fliplist_resources_shutdown(void)
{
    for (unsigned int u = 8; u <= 11; u++) {
        fliplist_clear_list(u);
    }
    lib_free(fliplist_file_name);
    fliplist_file_name = nullptr;
    lib_free(default_fliplist_name);
    default_fliplist_name = nullptr;
}

static const cmdline_option_t cmdline_options[] = {
    {"-flipname", SET_RESOURCE, 1, nullptr, nullptr, "FliplistName", nullptr, 0, 0,
     IDCLS_UNUSED, IDCLS_UNUSED, "<name>", "Specify name of the flip list file image"},
    {nullptr, SET_RESOURCE, 0, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr},
};

int fliplist_cmdline_options_init(void)
{
    return cmdline_register_options(cmdline_options);
}

// Frees only the pending image name; the rings and file names go in fliplist_resources_shutdown.
void fliplist_shutdown(void)
{
    lib_free(current_image);
    current_image = nullptr;
}
