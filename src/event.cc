/*
 * event.cc - the event history: every outside input with the main-CPU
 * clock at which it took effect, recorded between a start and an end
 * snapshot and played back cycle for cycle.
 *
 * The "EVENT" module holds, for every event from the list's base on except
 * the one-second ticks (kind 9): dword kind, dword clock, dword size, then
 * the data bytes; it ends with the list's kind-0 end record.  History
 * files are untrusted: sizes are checked before anything is allocated and
 * records whose data does not fit their kind are logged and skipped.
 */
#include "event.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "alarm.h"
#include "arch/unix/archdep.h"
#include "arch/unix/gp2x/ui.h"
#include "attach.h"
#include "clkguard.h"
#include "cmdline.h"
#include "datasette.h"
#include "interrupt.h"
#include "joystick.h"
#include "keyboard.h"
#include "lib.h"
#include "log.h"
#include "machine.h"
#include "maincpu.h"
#include "resources.h"
#include "snapshot.h"
#include "tape/tape.h"
#include "util.h"

namespace {

// A stored module whose major number is above this one is refused on reading. The minor number is
// written and logged but decides nothing.
constexpr BYTE EVENT_MAJOR = 0;
constexpr BYTE EVENT_MINOR = 0;
constexpr const char *EVENT_VERSION_TEXT = "2.2";
constexpr int ATTACH_TRIES = 3;

// The history being recorded or played. base is the first node. current is the node the next
// recorded event will fill or, in playback, the event waiting for its alarm. A zeroed node has
// kind 0 and so ends the list.
event_list_state_t *event_list = nullptr;
event_image_list_t *event_image_list = nullptr; /* dummy head */
int record_active = 0;
int playback_active = 0;
// Set when playback begins with a machine reset. The first alarm is then left to event_reset_ack,
// because the recorded clocks count from that reset.
int playback_reset_ack = 0;
// Number of the next one-second tick to show. The handler displays it and then increments it, so
// the first tick shows 0.
unsigned int current_timestamp = 0;
unsigned int playback_time = 0;
// Clock of the next one-second tick. While recording it drives the alarm; while a module is read
// it is the clock of the next tick node to be inserted.
CLOCK next_timestamp_clk = 0;
unsigned int milestone_timestamp = 0;
// Tick clock saved with the last milestone; zero means that none has been set since the recording
// began.
CLOCK milestone_timestamp_alarm = 0;
char event_version[16];
alarm_t *event_alarm = nullptr;
log_t event_log = LOG_PLAIN;

char *event_snapshot_dir = nullptr;
char *event_start_snapshot = nullptr;
char *event_end_snapshot = nullptr;
// 0 starts from a newly written start snapshot, 1 continues the history held in the end snapshot,
// 2 starts from a reset, 3 takes over from a running playback.
int event_start_mode = 0;
// Nonzero makes attach events carry the path and contents of the image; zero makes them carry just
// its base name and CRC32.
int event_image_include = 1;
char *snapshot_path_buf = nullptr;

/* ------------------------------------------------------------------ */

void event_list_free(event_list_state_t *list)
{
    // Frees the nodes and their data but not the list structure, which belongs to the caller. The
    // next pointer is fetched before its node is freed.
    event_list_t *e = list->base;
    while (e != nullptr) {
        event_list_t *next = e->next;
        lib_free(e->data);
        lib_free(e);
        e = next;
    }
    // With current null, event_record_in_list and next_alarm_set return at once, so a freed list
    // can still be passed to them.
    list->base = list->current = nullptr;
}

// Overwrites base and current without freeing what they pointed to; old nodes must be freed first.
// The single zeroed node is already a valid end record.
void event_list_fresh(event_list_state_t *list)
{
    list->base = static_cast<event_list_t *>(lib_calloc(1, sizeof(event_list_t)));
    list->current = list->base;
}

// Empties the history but keeps the list structure, so a pointer handed out by event_history_list
// stays valid while node pointers do not.
void history_fresh(void)
{
    if (event_list == nullptr) {
        event_list = static_cast<event_list_state_t *>(lib_calloc(1, sizeof(event_list_state_t)));
    } else {
        event_list_free(event_list);
    }
    event_list_fresh(event_list);
}

/* Files made for included images while playing. */
std::vector<std::string> temporary_files;

void remove_temporary_files(void)
{
    for (const std::string &f : temporary_files) {
        std::remove(f.c_str());
    }
    temporary_files.clear();
}

// Frees the entries and keeps the dummy head for reuse; event_shutdown frees the head itself.
void image_list_free(void)
{
    if (event_image_list == nullptr) {
        return;
    }
    event_image_list_t *i = event_image_list->next;
    while (i != nullptr) {
        event_image_list_t *next = i->next;
        lib_free(i->orig_filename);
        lib_free(i->mapped_filename);
        lib_free(i);
        i = next;
    }
    event_image_list->next = nullptr;
}

void image_list_fresh(void)
{
    image_list_free();
    if (event_image_list == nullptr) {
        event_image_list = static_cast<event_image_list_t *>(lib_calloc(1, sizeof(event_image_list_t)));
    }
}

// A hit may have a null mapped_filename: the path is then known from recording, but there is no
// local file to attach for it. Callers that need the mapping have to test it as well.
event_image_list_t *image_list_find(const char *orig)
{
    if (event_image_list == nullptr) {
        return nullptr;
    }
    for (event_image_list_t *i = event_image_list->next; i != nullptr; i = i->next) {
        if (i->orig_filename != nullptr && std::strcmp(i->orig_filename, orig) == 0) {
            return i;
        }
    }
    return nullptr;
}

// Copies both names and inserts at the front, so a later entry for the same path hides an earlier
// one in image_list_find. A null mapping marks a path whose contents need not be recorded again.
void image_list_add(const char *orig, const char *mapped)
{
    if (event_image_list == nullptr) {
        image_list_fresh();
    }
    auto *i = static_cast<event_image_list_t *>(lib_calloc(1, sizeof(event_image_list_t)));
    i->orig_filename = lib_stralloc(orig);
    i->mapped_filename = mapped != nullptr ? lib_stralloc(mapped) : nullptr;
    i->next = event_image_list->next;
    event_image_list->next = i;
}

// True if a terminator lies in bytes from to size - 1. The from < size test comes first because
// the unsigned subtraction would wrap otherwise.
bool has_nul(const void *data, unsigned int from, unsigned int size)
{
    return from < size && data != nullptr
        && std::memchr(static_cast<const BYTE *>(data) + from, 0, size - from) != nullptr;
}

/* Does the data fit the kind?  Kinds without a fixed layout pass. */
bool event_data_valid(unsigned int type, const void *data, unsigned int size)
{
    // Playback reads fixed offsets and runs strlen on the data without further checks, so whatever
    // it relies on has to be established here. Both the module reader and
    // event_playback_event_list call this before using an event.
    const BYTE *d = static_cast<const BYTE *>(data);
    switch (type) {
        case EVENT_KEYBOARD_MATRIX:
            return size == 64;
        case EVENT_JOYSTICK_VALUE:
            return size == JOYSTICK_NUM;
        case EVENT_KEYBOARD_RESTORE:
        case EVENT_DATASETTE:
        case EVENT_RESETCPU:
        case EVENT_KEYBOARD_DELAY:
        case EVENT_JOYSTICK_DELAY:
            return size == 4;
        case EVENT_ATTACHDISK:
        case EVENT_ATTACHTAPE:
            return size == 2;
        case EVENT_INITIAL:
            /* mode 0 carries the start snapshot name, terminated */
            return size == 0 || d[0] != 0 || has_nul(data, 1, size);
        case EVENT_ATTACHIMAGE:
            // Byte 2 selects the layout, so it must exist before it is read.
            if (size < 3) {
                return false;
            }
            // A nonzero byte 2 is the first character of a path. Zero marks the short form: unit,
            // read-only flag, 0, four CRC bytes at 3 to 6 and the name from 7, hence at least 8
            // bytes with the terminator.
            return d[2] != 0 ? has_nul(data, 2, size) : (size >= 8 && has_nul(data, 7, size));
        case EVENT_RESOURCE:
            return has_nul(data, 0, size);
        default:
            return true;
    }
}

/* ------------------------------------------------------------------ */

void next_alarm_set(void)
{
    // Arms the alarm for the event at current. It compares against maincpu_clk, so it has to run
    // after a start snapshot has been read.
    if (event_list == nullptr || event_list->current == nullptr) {
        return;
    }
    CLOCK new_value = event_list->current->clk;
    // An event more than 0xfffff cycles behind the CPU is taken to be counted from after the next
    // clock rebase, and the rebase amount is added to bring it into the present count. With
    // maincpu_clk at 0x500000 and an event at 0x1000, 0x100fff is below 0x500000, so the amount is
    // added. Events less far behind keep their clock.
    if (maincpu_clk >= 0x100000 && new_value + 0xfffff < maincpu_clk) {
        new_value += clk_guard_clock_sub(maincpu_clk_guard);
    }
    alarm_set(event_alarm, new_value);
}

// Stays on the last node instead of stepping to null, so current remains usable once the end is
// reached.
void next_current_list(void)
{
    if (event_list->current->next != nullptr) {
        event_list->current = event_list->current->next;
    }
}

// Handles both layouts written by event_record_attach_in_list. It trusts the terminator to lie
// within size, which event_data_valid has checked for events from a module or an outside list.
void event_playback_attach_image(const void *data, unsigned int size)
{
    const BYTE *d = static_cast<const BYTE *>(data);
    unsigned int unit = d[0];
    int read_only = d[1];
    const char *mapped = nullptr;
    if (d[2] != 0) {
        const char *orig = reinterpret_cast<const char *>(d + 2);
        unsigned int path_len = static_cast<unsigned int>(std::strlen(orig));
        // Two head bytes, the path and its terminator come before the contents. A 5-character path
        // in 1008 bytes of data leaves 1000 bytes of image.
        unsigned int file_len = size - path_len - 3;
        // No contents means the same path was included by an earlier event, or could not be opened
        // when recorded. The lookup below then depends on a mapping made earlier in this playback.
        if (file_len > 0) {
            char *tmp = nullptr;
            FILE *fd = archdep_mkstemp_fd(&tmp, "w");
            if (fd == nullptr) {
                ui_error("Cannot create image file!");
                return;
            }
            if (std::fwrite(d + path_len + 3, 1, file_len, fd) != file_len) {
                ui_error("Cannot write image file %s", tmp);
                std::fclose(fd);
                std::remove(tmp);
                lib_free(tmp);
                return;
            }
            std::fclose(fd);
            // Remembered so that event_playback_stop can delete the file; image_list_add keeps its
            // own copy of the name.
            temporary_files.emplace_back(tmp);
            image_list_add(orig, tmp);
            lib_free(tmp);
        }
        event_image_list_t *m = image_list_find(orig);
        if (m == nullptr || m->mapped_filename == nullptr) {
            ui_error("Cannot find mapped name for %s", orig);
            return;
        }
        mapped = m->mapped_filename;
    } else {
        // In the short form the image is not in the history, so the user must supply it. The CRC
        // shows whether the chosen file has the contents that were recorded.
        const char *name = reinterpret_cast<const char *>(d + 7);
        DWORD crc = util_le_buf_to_dword(d + 3);
        event_image_list_t *m = image_list_find(name);
        if (m == nullptr) {
            char *chosen = nullptr;
            // Leaves with a matching file, or with null if the user cancels. A mismatch is freed
            // and reset to null, so null after the loop covers both cancelling and running out of
            // tries.
            for (int tries = 0; tries < ATTACH_TRIES; tries++) {
                chosen = ui_get_file("Please attach image %s (CRC32 checksum 0x%x)", name,
                                     static_cast<unsigned int>(crc));
                if (chosen == nullptr || crc32_file(chosen) == crc) {
                    break;
                }
                lib_free(chosen);
                chosen = nullptr;
            }
            if (chosen == nullptr) {
                ui_error("Image wasn't attached. Playback will probably get out of sync.");
                return;
            }
            // Later events naming the same image find this entry and do not ask again.
            image_list_add(name, chosen);
            lib_free(chosen);
            m = image_list_find(name);
        }
        mapped = m->mapped_filename;
    }
    // Unit 1 is the tape; other units go to the disk drives.
    if (unit == 1) {
        tape_image_event_playback(1, mapped);
        return;
    }
    resources_set_int_sprintf("AttachDevice%dReadonly", read_only, static_cast<int>(unit));
    file_system_event_playback(unit, mapped);
}

// An empty name tells the attach functions to detach. The event holds two bytes, of which the
// first, the unit, is used here.
void event_playback_detach(const void *data)
{
    unsigned int unit = static_cast<const BYTE *>(data)[0];
    if (unit == 1) {
        tape_image_event_playback(1, "");
        return;
    }
    // Unit 0xff stands for all four drives, 8 to 11.
    if (unit == 0xff) {
        for (unsigned int u = 8; u < 12; u++) {
            file_system_event_playback(u, "");
        }
        return;
    }
    file_system_event_playback(unit, "");
}

// Serves two purposes with one alarm. While recording it fires once a second to advance the time
// display; in playback it fires at the clock of the current event, carries it out and arms itself
// for the next.
void event_alarm_handler(CLOCK offset, void *data)
{
    (void)data;
    // Ticks are not put in the list while recording. event_snapshot_read_module works them out
    // again from the event clocks.
    if (record_active) {
        ui_display_event_time(current_timestamp++, 0);
        // Advances from the planned clock rather than from the present one, so a late alarm does
        // not make the ticks drift.
        next_timestamp_clk += static_cast<CLOCK>(machine_get_cycles_per_second());
        alarm_set(event_alarm, next_timestamp_clk);
        return;
    }
    // Disarmed before the event is dispatched; the end and reset cases rely on it staying so after
    // the handler returns.
    alarm_unset(event_alarm);
    if (event_list == nullptr || event_list->current == nullptr) {
        return;
    }
    event_list_t *e = event_list->current;
    switch (e->type) {
        case EVENT_LIST_END:
            event_playback_stop();
            return;
        case EVENT_KEYBOARD_MATRIX:
            keyboard_event_playback(offset, e->data);
            break;
        case EVENT_KEYBOARD_RESTORE:
            keyboard_restore_event_playback(offset, e->data);
            break;
        case EVENT_JOYSTICK_VALUE:
            joystick_event_playback(offset, e->data);
            break;
        case EVENT_DATASETTE:
            datasette_event_playback(offset, e->data);
            break;
        case EVENT_ATTACHDISK:
        case EVENT_ATTACHTAPE:
            event_playback_detach(e->data);
            break;
        case EVENT_RESETCPU:
            machine_reset_event_playback(offset, e->data);
            break;
        case EVENT_TIMESTAMP:
            ui_display_event_time(current_timestamp++, playback_time);
            break;
        case EVENT_ATTACHIMAGE:
            event_playback_attach_image(e->data, e->size);
            break;
        // Nothing to replay: the marker serves the module reader, which needs it to place the
        // ticks across a clock rebase.
        case EVENT_OVERFLOW:
            break;
        default:
            log_error(event_log, "Unknow event type %i.", static_cast<int>(e->type));
    }
    // After a reset the list is not advanced here. current stays on the reset event until
    // event_reset_ack steps over it and arms the alarm, when the clock has started again.
    if (e->type != EVENT_LIST_END && e->type != EVENT_RESETCPU) {
        next_current_list();
        next_alarm_set();
    }
}

// Runs when the clock guard subtracts sub from the main clock. The marker lets a later read repeat
// the same shift, and the planned tick moves along with the clock; a zero tick clock is left
// alone, as subtracting would wrap it.
void clk_overflow_callback(CLOCK sub, void *data)
{
    (void)data;
    if (record_active) {
        event_record(EVENT_OVERFLOW, nullptr, 0);
    }
    if (next_timestamp_clk) {
        next_timestamp_clk -= sub;
    }
}

/* ------------------------------------------------------------------ */

/* Rebuilds the initial event's data with the version text after it. */
void create_list_version(void)
{
    event_list_t *e = event_list->base;
    if (e == nullptr || e->type != EVENT_INITIAL || e->size == 0) {
        return;
    }
    const BYTE *old = static_cast<const BYTE *>(e->data);
    // head counts the bytes to keep: the mode byte and, in mode 0, the snapshot name with its
    // terminator. For "start.ksf" that is 1 + 9 + 1 = 11, and with the 4 bytes of "2.2" the new
    // size is 15. Any version text already there is dropped.
    unsigned int head = 1;
    if (old[0] == 0 && has_nul(old, 1, e->size)) {
        head = 1 + static_cast<unsigned int>(std::strlen(reinterpret_cast<const char *>(old + 1))) + 1;
    }
    unsigned int vlen = static_cast<unsigned int>(std::strlen(EVENT_VERSION_TEXT)) + 1;
    auto *d = static_cast<BYTE *>(lib_malloc(head + vlen));
    std::memcpy(d, old, head);
    std::memcpy(d + head, EVENT_VERSION_TEXT, vlen);
    lib_free(e->data);
    e->data = d;
    e->size = head + vlen;
}

// Needs record_active set beforehand, since event_record ignores events otherwise, and a fresh
// list, since create_list_version looks at the base node. Mode 0 stores the configured name
// without the directory.
void record_initial(BYTE mode)
{
    if (mode == 0) {
        unsigned int len = static_cast<unsigned int>(std::strlen(event_start_snapshot));
        auto *d = static_cast<BYTE *>(lib_malloc(len + 2));
        d[0] = 0;
        std::memcpy(d + 1, event_start_snapshot, len + 1);
        event_record(EVENT_INITIAL, d, len + 2);
        lib_free(d);
    } else {
        event_record(EVENT_INITIAL, &mode, 1);
    }
    create_list_version();
}

/* Cuts the list back to its end node; included paths stay known. */
void cut_list_to_end(void)
{
    // The paths are collected again from the list itself with null mappings. An image whose path
    // is already in the history is thus recorded without contents when it is attached again.
    image_list_fresh();
    event_list_t *e = event_list->base;
    while (e != nullptr && e->type != EVENT_LIST_END) {
        if (e->type == EVENT_ATTACHIMAGE && e->size > 3 && static_cast<BYTE *>(e->data)[2] != 0) {
            image_list_add(reinterpret_cast<char *>(static_cast<BYTE *>(e->data) + 2), nullptr);
        }
        e = e->next;
    }
    // The next recorded event overwrites the end node, so recording goes on where the stored
    // history stopped.
    event_list->current = e != nullptr ? e : event_list->base;
}

void event_record_start_trap(WORD addr, void *data)
{
    (void)addr;
    (void)data;
    // Runs as a main-CPU trap. Each case must leave event_list with a current node to fill and
    // next_timestamp_clk at the clock of the first tick, which is armed after the switch.
    switch (event_start_mode) {
        case 0: {
            const char *path = event_snapshot_path(event_start_snapshot);
            // The snapshot is written before the old history is dropped, so a failed write leaves
            // that history intact.
            if (machine_write_snapshot(path, 1, 1, 0) < 0) {
                ui_error("Could not create start snapshot file %s.", path);
                ui_display_recording(0);
                return;
            }
            history_fresh();
            image_list_fresh();
            // Has to be set before record_initial, which goes through event_record.
            record_active = 1;
            record_initial(0);
            next_timestamp_clk = maincpu_clk;
            current_timestamp = 0;
            break;
        }
        case 1: {
            const char *path = event_snapshot_path(event_end_snapshot);
            if (machine_read_snapshot(path, 1) < 0) {
                ui_error("Error reading end snapshot file %s.", path);
                return;
            }
            // Works on the history that came in with the end snapshot, so it must follow the read.
            cut_list_to_end();
            record_active = 1;
            // Counting resumes from the total time worked out while the module was read.
            current_timestamp = playback_time;
            next_timestamp_clk = maincpu_clk;
            break;
        }
        case 2:
            machine_trigger_reset(1);
            history_fresh();
            image_list_fresh();
            record_active = 1;
            record_initial(2);
            // The clock starts again from zero with the reset, so the first tick is due at zero.
            // event_reset_ack arms the alarm again when the reset takes place.
            next_timestamp_clk = 0;
            current_timestamp = 0;
            break;
        case 3: {
            // Playback has been stopped by event_record_start with current on the first event not
            // yet played. That event and all after it are discarded, and its node is cleared to
            // become the new end.
            event_list_t *cur = event_list->current;
            event_list_t *e = cur->next;
            while (e != nullptr) {
                event_list_t *n = e->next;
                lib_free(e->data);
                lib_free(e);
                e = n;
            }
            lib_free(cur->data);
            *cur = event_list_t {};
            image_list_fresh();
            // Playback uses the first event to choose its starting state. A history without one
            // was played from the configured start snapshot, so an event naming that snapshot is
            // put in front.
            if (event_list->base->type != EVENT_INITIAL) {
                unsigned int len = static_cast<unsigned int>(std::strlen(event_start_snapshot));
                auto *first = static_cast<event_list_t *>(lib_calloc(1, sizeof(event_list_t)));
                first->type = EVENT_INITIAL;
                first->size = len + 2;
                first->data = lib_malloc(len + 2);
                static_cast<BYTE *>(first->data)[0] = 0;
                std::memcpy(static_cast<BYTE *>(first->data) + 1, event_start_snapshot, len + 1);
                first->next = event_list->base;
                event_list->base = first;
            }
            create_list_version();
            record_active = 1;
            // current_timestamp is left as playback had it, so the displayed time runs on.
            next_timestamp_clk = maincpu_clk;
            break;
        }
        default:
            log_error(event_log, "Unknown event start mode %i", event_start_mode);
            return;
    }
    // A milestone belongs to one recording; its saved tick clock means nothing in the next.
    milestone_timestamp_alarm = 0;
    alarm_set(event_alarm, next_timestamp_clk);
}

void event_record_stop_trap(WORD addr, void *data)
{
    (void)addr;
    (void)data;
    const char *path = event_snapshot_path(event_end_snapshot);
    if (machine_write_snapshot(path, 1, 1, 1) < 0) {
        ui_error("Could not create end snapshot file %s.", path);
        return;
    }
    record_active = 0;
}

// Saves the machine and the history so far under the end snapshot name while recording goes on.
// The list needs no extra end record, because its current node is still zeroed and therefore reads
// as the end.
void event_record_set_milestone_trap(WORD addr, void *data)
{
    (void)addr;
    (void)data;
    const char *path = event_snapshot_path(event_end_snapshot);
    if (machine_write_snapshot(path, 1, 1, 1) < 0) {
        ui_error("Could not create end snapshot file %s.", path);
        return;
    }
    // The tick clock and the count are kept together so that returning to the milestone also
    // restores the time display.
    milestone_timestamp_alarm = next_timestamp_clk;
    milestone_timestamp = current_timestamp;
}

void event_record_reset_milestone_trap(WORD addr, void *data)
{
    (void)addr;
    (void)data;
    // Recording is off while the snapshot is read, so nothing that the read triggers can land in
    // the history.
    record_active = 0;
    const char *path = event_snapshot_path(event_end_snapshot);
    if (machine_read_snapshot(path, 1) < 0) {
        ui_error("Error reading end snapshot file %s.", path);
        return;
    }
    cut_list_to_end();
    record_active = 1;
    if (milestone_timestamp_alarm > 0) {
        alarm_set(event_alarm, milestone_timestamp_alarm);
        next_timestamp_clk = milestone_timestamp_alarm;
        current_timestamp = milestone_timestamp;
    }
}

/* The version text after `skip` bytes of the initial event. */
void copy_version(const event_list_t *e, unsigned int skip)
{
    // Copies at most 15 characters and adds its own terminator, so the text need not be
    // terminated. With size 15 and skip 11, the four bytes of "2.2" are copied. With nothing after
    // skip, event_version stays as it was.
    if (e->size > skip) {
        unsigned int n = e->size - skip;
        if (n > sizeof(event_version) - 1) {
            n = sizeof(event_version) - 1;
        }
        std::memcpy(event_version, static_cast<const BYTE *>(e->data) + skip, n);
        event_version[n] = '\0';
    }
}

void playback_fail(void)
{
    ui_display_playback(0, nullptr);
}

void event_playback_start_trap(WORD addr, void *data)
{
    (void)addr;
    (void)data;
    // Two snapshots are involved: the end snapshot is opened just for its history, then the
    // starting state comes from the start snapshot or a reset. playback_active is set last, so an
    // error return leaves playback off.
    event_version[0] = '\0';
    const char *end_path = event_snapshot_path(event_end_snapshot);
    BYTE major, minor;
    snapshot_t *s = snapshot_open(end_path, &major, &minor, "C64");
    if (s == nullptr) {
        ui_error("Could not open end snapshot file %s.", end_path);
        playback_fail();
        return;
    }
    if (event_snapshot_read_module(s, 1) < 0 || event_list == nullptr) {
        snapshot_close(s);
        ui_error("Could not find event section in end snapshot file.");
        playback_fail();
        return;
    }
    snapshot_close(s);
    event_list->current = event_list->base;

    event_list_t *first = event_list->base;
    if (first->type == EVENT_INITIAL) {
        const BYTE *d = static_cast<const BYTE *>(first->data);
        // An initial event without data counts as mode 0.
        BYTE mode = first->size > 0 ? d[0] : 0;
        if (mode == 0) {
            char *base = nullptr;
            if (first->size > 1) {
                /* only the base name of what the file says */
                util_fname_split(reinterpret_cast<const char *>(d + 1), nullptr, &base);
            }
            // Copied because event_snapshot_path reuses one buffer, which the fallback call below
            // would free while named is still needed for the message.
            char *named = lib_stralloc(event_snapshot_path(base != nullptr ? base : ""));
            // Without a usable name the read is not tried, and -1 leads straight to the configured
            // start snapshot.
            int rc = base != nullptr && base[0] != '\0' ? machine_read_snapshot(named, 0) : -1;
            if (rc < 0) {
                const char *fallback = event_snapshot_path(event_start_snapshot);
                if (machine_read_snapshot(fallback, 0) < 0) {
                    ui_error("Error reading start snapshot file. Tried %s and %s", named, fallback);
                    lib_free(named);
                    lib_free(base);
                    playback_fail();
                    return;
                }
            }
            lib_free(named);
            // Measured on the stored text, not on base, which may be shorter after the directory
            // has been cut off.
            unsigned int name_len = first->size > 1
                ? static_cast<unsigned int>(std::strlen(reinterpret_cast<const char *>(d + 1)))
                : 0;
            // The version follows the mode byte, the name and its terminator. With a 9-character
            // name it starts at offset 11.
            if (first->size > name_len + 2) {
                copy_version(first, name_len + 2);
            }
            lib_free(base);
            // The initial event is used up by restoring the state, so the alarm is armed for the
            // one after it.
            next_current_list();
            next_alarm_set();
        } else if (mode == 2) {
            machine_trigger_reset(1);
            if (first->size > 1) {
                copy_version(first, 1);
            }
            next_current_list();
            // Clocks are counted from the reset, so the alarm cannot be set yet; event_reset_ack
            // does it.
            playback_reset_ack = 1;
        }
    } else {
        // A history without an initial event starts from the configured start snapshot, and its
        // first node is already an event to play.
        if (machine_read_snapshot(event_snapshot_path(event_start_snapshot), 0) < 0) {
            ui_error("Error reading start snapshot file.");
            playback_fail();
            return;
        }
        next_alarm_set();
    }
    current_timestamp = 0;
    playback_active = 1;
    ui_display_playback(1, event_version);
}

/* ------------------------------------------------------------------ */

int set_event_snapshot_dir(const char *val, void *param)
{
    (void)param;
    // Null and empty both become "./", so v has at least one character and v[len - 1] is valid.
    // The stored directory ends in a slash, which lets event_snapshot_path simply append a name.
    const char *v = (val == nullptr || val[0] == '\0') ? "./" : val;
    size_t len = std::strlen(v);
    lib_free(event_snapshot_dir);
    event_snapshot_dir = v[len - 1] == '/' ? lib_stralloc(v) : util_concat(v, "/", nullptr);
    return 0;
}

// param is the address of the string to replace, which lets one setter serve both snapshot names.
// Null is stored as an empty string, so later strlen calls get a valid pointer.
int set_string(const char *val, void *param)
{
    char **slot = static_cast<char **>(param);
    lib_free(*slot);
    *slot = lib_stralloc(val != nullptr ? val : "");
    return 0;
}

int set_event_start_mode(int mode, void *param)
{
    (void)param;
    // Other modes are rejected and the old value is kept, so the trap is given one of the four
    // cases it handles.
    if (mode < 0 || mode > 3) {
        return -1;
    }
    event_start_mode = mode;
    return 0;
}

int set_event_image_include(int val, void *param)
{
    (void)param;
    event_image_include = val;
    return 0;
}

const resource_string_t resources_string[] = {
    { "EventSnapshotDir", "./", RES_EVENT_NO, nullptr, &event_snapshot_dir, set_event_snapshot_dir, nullptr },
    { "EventStartSnapshot", "start.ksf", RES_EVENT_NO, nullptr, &event_start_snapshot, set_string,
      &event_start_snapshot },
    { "EventEndSnapshot", "end.ksf", RES_EVENT_NO, nullptr, &event_end_snapshot, set_string, &event_end_snapshot },
    RESOURCE_STRING_LIST_END
};

const resource_int_t resources_int[] = {
    { "EventStartMode", 0, RES_EVENT_NO, nullptr, &event_start_mode, set_event_start_mode, nullptr },
    { "EventImageInclude", 1, RES_EVENT_NO, nullptr, &event_image_include, set_event_image_include, nullptr },
    RESOURCE_INT_LIST_END
};

// Only requests the playback; the snapshots are read later, when the main CPU runs the trap.
int cmdline_playback(const char *param, void *extra)
{
    (void)param;
    (void)extra;
    return event_playback_start();
}

const cmdline_option_t cmdline_options[] = {
    { "-playback", CALL_FUNCTION, 0, cmdline_playback, nullptr, nullptr, nullptr, 0, 0, 0, 0, nullptr,
      "Playback recorded events" },
    CMDLINE_LIST_END
};

} /* namespace */

/* ------------------------------------------------------------------ */

event_list_state_t *event_history_list(void)
{
    // The list remains owned here. Its nodes are freed whenever a history is read or started, so
    // callers must not keep node pointers.
    return event_list;
}

int event_resources_init(void)
{
    if (resources_register_string(resources_string) < 0) {
        return -1;
    }
    return resources_register_int(resources_int);
}

int event_cmdline_options_init(void)
{
    return cmdline_register_options(cmdline_options);
}

void event_init(void)
{
    event_log = log_open("Event");
    // The alarm doubles as the mark of a first call, so repeated calls register neither a second
    // alarm nor a second clock callback.
    if (event_alarm == nullptr) {
        event_alarm = alarm_new(maincpu_alarm_context, "Event", event_alarm_handler, nullptr);
        clk_guard_add_callback(maincpu_clk_guard, clk_overflow_callback, nullptr);
    }
}

void event_shutdown(void)
{
    lib_free(event_snapshot_dir);
    lib_free(event_start_snapshot);
    lib_free(event_end_snapshot);
    lib_free(snapshot_path_buf);
    // Cleared because the setters and event_snapshot_path free the old value before storing a new
    // one.
    event_snapshot_dir = event_start_snapshot = event_end_snapshot = snapshot_path_buf = nullptr;
    if (event_list != nullptr) {
        event_list_free(event_list);
        lib_free(event_list);
        event_list = nullptr;
    }
    image_list_free();
    lib_free(event_image_list);
    event_image_list = nullptr;
    record_active = playback_active = playback_reset_ack = 0;
}

// The result belongs to this function and lasts until the next call; a caller needing two paths at
// once has to copy the first.
const char *event_snapshot_path(const char *name)
{
    lib_free(snapshot_path_buf);
    snapshot_path_buf = util_concat(event_snapshot_dir != nullptr ? event_snapshot_dir : "./", name, nullptr);
    return snapshot_path_buf;
}

void event_record_in_list(event_list_state_t *list, unsigned int type, void *data, unsigned int size)
{
    // Ticks are refused because they are derived on reading. The null test on current also covers
    // a list that has been cleared and not registered again.
    if (list == nullptr || list->current == nullptr || type > EVENT_RESOURCE || type == EVENT_TIMESTAMP
        || type == EVENT_JOYSTICK_DELAY) {
        return;
    }
    void *copy = nullptr;
    switch (type) {
        case EVENT_LIST_END:
        case EVENT_OVERFLOW:
        case EVENT_KEYBOARD_CLEAR:
            break;
        case EVENT_RESETCPU:
            // The clock restarts at zero with the reset, so the planned tick is turned into the
            // cycles still to go: a tick at 5000 with the clock at 4600 becomes 400. The module
            // reader makes the same adjustment for this event.
            next_timestamp_clk -= maincpu_clk;
            [[fallthrough]];
        default:
            // The data is copied, so the caller keeps its buffer. If either pointer or size is
            // missing, both are stored as empty, which keeps the two fields consistent.
            if (size > 0 && data != nullptr) {
                copy = lib_malloc(size);
                std::memcpy(copy, data, size);
            } else {
                size = 0;
            }
    }
    // Fills the current end node and hangs a new zeroed one behind it, so the list stays
    // terminated after every event.
    event_list_t *c = list->current;
    c->type = type;
    c->clk = maincpu_clk;
    c->size = size;
    c->data = copy;
    c->next = static_cast<event_list_t *>(lib_calloc(1, sizeof(event_list_t)));
    list->current = c->next;
}

void event_record(unsigned int type, void *data, unsigned int size)
{
    if (record_active) {
        event_record_in_list(event_list, type, data, size);
    }
}

void event_record_attach_in_list(event_list_state_t *list, unsigned int unit, const char *filename,
                                 unsigned int read_only)
{
    if (list == nullptr || list->current == nullptr || filename == nullptr) {
        return;
    }
    event_list_t *c = list->current;
    c->type = EVENT_ATTACHIMAGE;
    c->clk = maincpu_clk;
    c->next = static_cast<event_list_t *>(lib_calloc(1, sizeof(event_list_t)));
    if (event_image_include) {
        unsigned int len = static_cast<unsigned int>(std::strlen(filename));
        // Unit, read-only flag and terminator add three bytes to the path; the file contents begin
        // at this offset.
        unsigned int size = len + 3;
        unsigned int file_len = 0;
        FILE *fd = nullptr;
        // Contents are stored with the first attach of a path only; later events carry the path
        // alone and rely on the first.
        if (image_list_find(filename) == nullptr) {
            // Noted before the file is opened, so a path that cannot be opened is not tried again
            // and its event has no contents.
            image_list_add(filename, nullptr);
            fd = std::fopen(filename, "rb");
            if (fd == nullptr) {
                log_error(event_log, "Cannot open image file %s", filename);
            } else {
                file_len = static_cast<unsigned int>(util_file_length(fd));
            }
        }
        // The buffer is zeroed, so after a short read the missing part of the image is zero bytes.
        auto *d = static_cast<BYTE *>(lib_calloc(1, size + file_len));
        d[0] = static_cast<BYTE>(unit);
        d[1] = static_cast<BYTE>(read_only);
        std::memcpy(d + 2, filename, len + 1);
        if (fd != nullptr) {
            if (std::fread(d + size, 1, file_len, fd) != file_len) {
                log_error(event_log, "Cannot load image file %s", filename);
            }
            std::fclose(fd);
        }
        c->size = size + file_len;
        c->data = d;
    } else {
        char *base = nullptr;
        util_fname_split(filename, nullptr, &base);
        const char *name = base != nullptr ? base : filename;
        unsigned int len = static_cast<unsigned int>(std::strlen(name));
        auto *d = static_cast<BYTE *>(lib_calloc(1, len + 8));
        d[0] = static_cast<BYTE>(unit);
        d[1] = static_cast<BYTE>(read_only);
        // The zero where a path would begin tells playback that this is the short form with a
        // checksum.
        d[2] = 0;
        util_dword_to_le_buf(d + 3, crc32_file(filename));
        std::memcpy(d + 7, name, len + 1);
        // Seven head bytes, the name and its terminator: "a.d64" gives 5 + 8 = 13.
        c->size = len + 8;
        c->data = d;
        lib_free(base);
    }
    list->current = c->next;
}

void event_record_attach_image(unsigned int unit, const char *filename, unsigned int read_only)
{
    if (record_active) {
        event_record_attach_in_list(event_list, unit, filename, read_only);
    }
}

int event_record_active(void)
{
    return record_active;
}

int event_playback_active(void)
{
    return playback_active;
}

int event_record_start(void)
{
    // Mode 3 continues a history in mid-playback, so playback has to be running. Stopping it
    // leaves current in place, which the trap uses as the point to cut.
    if (event_start_mode == 3) {
        if (!playback_active) {
            return -1;
        }
        event_playback_stop();
    }
    if (record_active) {
        return -1;
    }
    // The snapshot and list work is left to a trap in the main CPU; record_active is set there,
    // not here.
    interrupt_maincpu_trigger_trap(event_record_start_trap, nullptr);
    ui_display_recording(1);
    return 0;
}

int event_record_stop(void)
{
    if (!record_active) {
        return -1;
    }
    // Must come before the trap, so that the end snapshot holds a finished list. Events recorded
    // between here and the trap fall behind this record, where writing stops.
    event_record(EVENT_LIST_END, nullptr, 0);
    interrupt_maincpu_trigger_trap(event_record_stop_trap, nullptr);
    ui_display_recording(0);
    alarm_unset(event_alarm);
    return 0;
}

int event_record_set_milestone(void)
{
    if (!record_active) {
        return -1;
    }
    interrupt_maincpu_trigger_trap(event_record_set_milestone_trap, nullptr);
    return 0;
}

int event_record_reset_milestone(void)
{
    // The trap replaces the history by the one in the end snapshot, so the request is refused
    // unless a recording is running.
    if (playback_active || !record_active) {
        return -1;
    }
    interrupt_maincpu_trigger_trap(event_record_reset_milestone_trap, nullptr);
    return 0;
}

int event_playback_start(void)
{
    if (record_active || playback_active) {
        return -1;
    }
    interrupt_maincpu_trigger_trap(event_playback_start_trap, nullptr);
    return 0;
}

// Also called by the alarm handler at the end record. The history and current are kept, which lets
// a recording in mode 3 carry on from here.
int event_playback_stop(void)
{
    if (!playback_active) {
        return -1;
    }
    playback_active = 0;
    alarm_unset(event_alarm);
    remove_temporary_files();
    ui_display_playback(0, nullptr);
    return 0;
}

// Resumes the alarm once a reset has taken effect and the clock counts anew. It covers three
// cases: the reset that begins a playback, a recorded reset being played, and a reset during
// recording.
void event_reset_ack(void)
{
    if (event_list == nullptr || event_list->current == nullptr) {
        return;
    }
    if (playback_reset_ack) {
        playback_reset_ack = 0;
        next_alarm_set();
    }
    // The alarm handler left current on the reset event, so it is stepped over here.
    if (event_list->current->type == EVENT_RESETCPU) {
        next_current_list();
        next_alarm_set();
    }
    // event_record_in_list has already reduced the tick clock to the cycles left after the reset.
    if (record_active) {
        alarm_set(event_alarm, next_timestamp_clk);
    }
}

// Plays a whole list at once without regard to the clocks in it, and leaves the list unchanged.
// Each event is checked here, since the list need not have come through the module reader.
void event_playback_event_list(event_list_state_t *list)
{
    for (event_list_t *e = list != nullptr ? list->base : nullptr; e != nullptr && e->type != EVENT_LIST_END;
         e = e->next) {
        if (!event_data_valid(e->type, e->data, e->size)) {
            log_error(event_log, "Malformed event of type %u skipped.", e->type);
            // A malformed event is dropped alone; the loop still advances to the next node.
            continue;
        }
        switch (e->type) {
            case EVENT_KEYBOARD_MATRIX:
                keyboard_event_delayed_playback(e->data);
                break;
            case EVENT_KEYBOARD_RESTORE:
                keyboard_restore_event_playback(0, e->data);
                break;
            case EVENT_JOYSTICK_VALUE:
                joystick_event_delayed_playback(e->data);
                break;
            case EVENT_DATASETTE:
                datasette_event_playback(0, e->data);
                break;
            case EVENT_ATTACHDISK:
            case EVENT_ATTACHTAPE:
                event_playback_detach(e->data);
                break;
            case EVENT_RESETCPU:
                machine_reset_event_playback(0, e->data);
                break;
            case EVENT_ATTACHIMAGE:
                event_playback_attach_image(e->data, e->size);
                break;
            case EVENT_KEYBOARD_DELAY:
                keyboard_register_delay(util_le_buf_to_dword(static_cast<BYTE *>(e->data)));
                break;
            case EVENT_JOYSTICK_DELAY:
                joystick_register_delay(util_le_buf_to_dword(static_cast<BYTE *>(e->data)));
                break;
            case EVENT_SYNC_TEST:
                break;
            case EVENT_KEYBOARD_CLEAR:
                keyboard_register_clear();
                break;
            case EVENT_RESOURCE:
                resources_set_value_event(e->data);
                break;
            default:
                log_error(event_log, "Unknow event type %i.", static_cast<int>(e->type));
        }
    }
}

// Gives a list supplied by the caller its first node. Old nodes are not freed, so a list in use
// goes through event_clear_list first.
void event_register_event_list(event_list_state_t *list)
{
    event_list_fresh(list);
}

// Leaves the structure to the caller. The list must be registered again before it can take events,
// as recording into a null current does nothing.
void event_clear_list(event_list_state_t *list)
{
    if (list != nullptr) {
        event_list_free(list);
    }
}

/* ------------------------------------------------------------------ */

namespace {

/* Bytes of the module not read yet. */
unsigned long module_bytes_left(snapshot_module_t *m)
{
    // Module end less file position: offset 100, size 50 and position 120 leave 30. A failed ftell
    // or a position past the end gives 0, so that no record with data is accepted.
    long pos = std::ftell(m->file);
    long end = m->offset + static_cast<long>(m->size);
    return (pos < 0 || pos > end) ? 0 : static_cast<unsigned long>(end - pos);
}

/* Appends a node of the given contents after cur; returns the new node. */
event_list_t *append(event_list_t *cur, unsigned int type, CLOCK clk, unsigned int size, void *data)
{
    // cur must be the end node. The list takes over data without copying it, so the caller must
    // not free it afterwards.
    cur->type = type;
    cur->clk = clk;
    cur->size = size;
    cur->data = data;
    cur->next = static_cast<event_list_t *>(lib_calloc(1, sizeof(event_list_t)));
    return cur->next;
}

} /* namespace */

int event_snapshot_write_module(snapshot_t *s, int event_mode)
{
    if (!event_mode) {
        return 0;
    }
    snapshot_module_t *m = snapshot_module_create(s, "EVENT", EVENT_MAJOR, EVENT_MINOR);
    if (m == nullptr) {
        return -1;
    }
    // Lets an empty history be written as a single end record, which the reader needs to finish
    // its loop.
    event_list_t end_only = {};
    event_list_t *e = event_list != nullptr && event_list->base != nullptr ? event_list->base : &end_only;
    for (; e != nullptr; e = e->next) {
        // Ticks are left out because the reader derives them from the clocks of the other events.
        if (e->type == EVENT_TIMESTAMP) {
            continue;
        }
        if (snapshot_module_write_dword(m, e->type) < 0 || snapshot_module_write_dword(m, e->clk) < 0
            || snapshot_module_write_dword(m, e->size) < 0
            || (e->size > 0 && e->data != nullptr
                && snapshot_module_write_byte_array(m, static_cast<const BYTE *>(e->data), e->size) < 0)) {
            snapshot_module_close(m);
            return -1;
        }
        // Stops at the first end record even if nodes follow, so whatever was recorded after the
        // stop request is left out.
        if (e->type == EVENT_LIST_END) {
            break;
        }
    }
    return snapshot_module_close(m) < 0 ? -1 : 0;
}

int event_snapshot_read_module(snapshot_t *s, int event_mode)
{
    if (!event_mode) {
        return 0;
    }
    BYTE major = 0, minor = 0;
    snapshot_module_t *m = snapshot_module_open(s, "EVENT", &major, &minor);
    if (m == nullptr) {
        return 0; /* no history in this snapshot */
    }
    if (major > EVENT_MAJOR) {
        log_error(event_log, "Snapshot module version (%d.%d) newer than %d.%d.", major, minor, EVENT_MAJOR,
                  EVENT_MINOR);
        snapshot_module_close(m);
        return -1;
    }
    // The old history is gone from here on, even if the read fails later. A failed read leaves the
    // events read so far, still ended by a zeroed node.
    history_fresh();
    image_list_fresh();
    // CLOCK_MAX stands for no event seen yet; the first valid event replaces it with its own
    // clock.
    next_timestamp_clk = CLOCK_MAX;
    playback_time = 0;
    unsigned int ticks = 0;
    const CLOCK second = static_cast<CLOCK>(machine_get_cycles_per_second());
    event_list_t *cur = event_list->base;
    for (;;) {
        DWORD type, clk, size;
        if (snapshot_module_read_dword(m, &type) < 0 || snapshot_module_read_dword(m, &clk) < 0
            || snapshot_module_read_dword(m, &size) < 0) {
            snapshot_module_close(m);
            return -1;
        }
        /* Ticks are never stored with data; one that claims some would throw
           the records after it out of step. Clocks lie below the guard's
           threshold plus the frame in which it rebases. */
        if ((type == EVENT_TIMESTAMP && size != 0)
            || (maincpu_clk_guard != nullptr && clk > maincpu_clk_guard->clk_max_value + 0x8000)) {
            log_error(event_log, "Malformed event of type %u at clock %u.", static_cast<unsigned int>(type),
                      static_cast<unsigned int>(clk));
            snapshot_module_close(m);
            return -1;
        }
        if (type == EVENT_TIMESTAMP) {
            continue;
        }
        // Checked before allocating, so a size larger than the module cannot ask for memory that
        // no data would fill.
        if (size > module_bytes_left(m)) {
            log_error(event_log, "Event record of %u bytes exceeds its module.", static_cast<unsigned int>(size));
            snapshot_module_close(m);
            return -1;
        }
        void *data = nullptr;
        if (size > 0) {
            data = lib_malloc(size);
            if (snapshot_module_read_byte_array(m, static_cast<BYTE *>(data), size) < 0) {
                lib_free(data);
                snapshot_module_close(m);
                return -1;
            }
        }
        if (type == EVENT_LIST_END) {
            lib_free(data);
            // cur is already zeroed and so ends the list; only its clock is filled in.
            cur->clk = clk; /* playback stops at the recorded clock */
            break;
        }
        if (!event_data_valid(type, data, size)) {
            log_error(event_log, "Malformed event of type %u (%u bytes) skipped.", static_cast<unsigned int>(type),
                      static_cast<unsigned int>(size));
            lib_free(data);
            continue;
        }
        if (next_timestamp_clk == CLOCK_MAX) {
            next_timestamp_clk = clk;
        }
        if (type == EVENT_INITIAL) {
            BYTE mode = size > 0 ? static_cast<BYTE *>(data)[0] : 0;
            // After a reset the ticks count from zero; otherwise they start at the clock of the
            // event, as they did when recorded.
            next_timestamp_clk = mode == 2 ? 0 : clk;
            cur = append(cur, type, clk, size, data);
            continue;
        }
        CLOCK limit = clk;
        if (type == EVENT_OVERFLOW) {
            // The clock ran up to the guard's maximum before the rebase, so ticks are filled in up
            // to there, whatever clock the marker itself carries.
            limit = maincpu_clk_guard->clk_max_value;
        }
        // Inserts the ticks due before this event. With a second of 1000 cycles, a next tick at
        // 5000 and an event at 7500, nodes are added at 5000, 6000 and 7000, and the next tick
        // becomes 8000. A tick due exactly at the event comes after it.
        while (next_timestamp_clk < limit) {
            // The addition below would wrap around, and the loop might then not end.
            if (next_timestamp_clk > CLOCK_MAX - second) {
                log_error(event_log, "Event clocks out of order at clock %u.", static_cast<unsigned int>(clk));
                lib_free(data);
                snapshot_module_close(m);
                return -1;
            }
            cur = append(cur, EVENT_TIMESTAMP, next_timestamp_clk, 0, nullptr);
            next_timestamp_clk += second;
            ticks++;
        }
        if (type == EVENT_OVERFLOW) {
            // Repeats the shift that clk_overflow_callback made while recording. The loop has
            // brought the tick clock up to the guard's maximum at least.
            next_timestamp_clk -= clk_guard_clock_sub(maincpu_clk_guard);
        }
        cur = append(cur, type, clk, size, data);
        if (type == EVENT_RESETCPU) {
            // The clock restarts at the reset. The loop has left the next tick at or after clk, so
            // this cannot go below zero: 8000 less 7500 leaves 500 cycles.
            next_timestamp_clk -= clk;
        }
    }
    if (ticks > 0) {
        // The display counts from 0, so the last of the ticks shows one less than their number.
        playback_time = ticks - 1;
    }
    // Rewound so that playback begins at the first event.
    event_list->current = event_list->base;
    return snapshot_module_close(m) < 0 ? -1 : 0;
}

/* ------------------------------------------------------------------ */
/* Network play is not built in. */

int network_connected(void)
{
    return 0;
}

int network_get_mode(void)
{
    return NETWORK_IDLE;
}

// Drops the event; nothing is copied or kept, so the data remains the caller's.
void network_event_record(unsigned int type, void *data, unsigned int size)
{
    (void)type;
    (void)data;
    (void)size;
}

void network_attach_image(unsigned int unit, const char *filename)
{
    (void)unit;
    (void)filename;
}

// There are no settings to register, and 0 is also what the registration functions above count as
// no error.
int network_resources_init(void)
{
    return 0;
}

int network_start_server(void)
{
    return 0;
}

int network_connect_client(void)
{
    return 0;
}

void network_disconnect(void)
{
}

void network_suspend(void)
{
}

void network_hook(void)
{
}

void network_shutdown(void)
{
}

int event_network_start(void)
{
    return 0;
}

int event_network_stop(void)
{
    return 0;
}
