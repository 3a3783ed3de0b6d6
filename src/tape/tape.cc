/*
 * tape.cc - the tape unit, the type-independent image layer and the
 * kernal tape traps that serve a T64 archive.
 */
#include "tape/tape.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "arch/unix/gp2x/ui.h"
#include "datasette.h"
#include "event.h"
#include "lib.h"
#include "log.h"
#include "machine.h"
#include "maincpu.h"
#include "mem.h"
#include "mos6510.h"
#include "tape/t64.h"
#include "tape/tap.h"
#include "traps.h"
#include "zfile.h"

// Keeps one attached image in tape_image_dev1 and gives the emulated machine access to it in one
// of two ways. A T64 archive is read by the two kernal traps, which put headers and blocks
// straight into memory, while a TAP goes to the datasette and the traps stay out until it is
// detached. tape_init stores the addresses and the trap list that the traps depend on, so it has
// to run first. The image functions pick the T64 or TAP code by image->type and also work on
// images opened apart from the unit. A null name means that nothing is attached.
tape_image_t *tape_image_dev1 = nullptr;

namespace {

log_t tape_log = LOG_DISCARD;
int tape_is_initialized;
// Guards against duplicates: traps_add does not look for an existing entry, so a second pass would
// list the traps twice.
int traps_installed;
// While set, a detach records no event; tape_init clears it again.
bool shutting_down;
// Owned copy of the name of a file to delete once its image is detached, or null.
char *temporary_file;

// Locations in emulated memory, copied from tape_init_t. buffer_pointer_addr, stal_addr and
// eal_addr each point at a two-byte address that read_word fetches.
WORD buffer_pointer_addr, st_addr, verify_flag_addr, irqtmp, stal_addr, eal_addr;
WORD kbd_buf_addr, kbd_buf_pending_addr;
int irqval;
const trap_t *tape_traps;

// Walks the list up to the entry with a null func. Without a list, before tape_init or after
// tape_deinstall, it does nothing.
void install_traps(void)
{
    if (!traps_installed && tape_traps != nullptr) {
        for (const trap_t *t = tape_traps; t->func != nullptr; t++) {
            traps_add(t);
        }
        traps_installed = 1;
    }
}

void remove_traps(void)
{
    if (traps_installed && tape_traps != nullptr) {
        for (const trap_t *t = tape_traps; t->func != nullptr; t++) {
            traps_remove(t);
        }
    }
    traps_installed = 0;
}

// Low byte first: 0x01 at addr and 0x08 at addr + 1 give 0x0801. The cast makes the second address
// wrap from 0xffff to 0.
WORD read_word(WORD addr)
{
    return (WORD)(mem_read(addr) | (mem_read((WORD)(addr + 1)) << 8));
}

// ORs the bits in, so status bits that are already set survive; only tape_find_header_trap resets
// the byte to 0.
void set_st(BYTE st)
{
    mem_store(st_addr, (BYTE)(mem_read(st_addr) | st));
}

// An irqtmp of 0 means the machine has no such location, and nothing is written.
void restore_irqtmp(void)
{
    if (irqtmp) {
        mem_store(irqtmp, (BYTE)(irqval & 0xff));
        mem_store((WORD)(irqtmp + 1), (BYTE)((irqval >> 8) & 0xff));
    }
}

bool stop_key_pending(void)
{
    unsigned int n = mem_read(kbd_buf_pending_addr);
    // The count comes from emulated memory and may hold anything, so the scan stops after 10
    // entries. Code 3 is the STOP key.
    for (unsigned int i = 0; i < n && i < 10; i++) {
        if (mem_read((WORD)(kbd_buf_addr + i)) == 3) {
            return true;
        }
    }
    return false;
}

// Deletes the file only if the closed image is the temporary copy itself; closing another image
// leaves it in place.
void remove_temporary_file(const char *closed_name)
{
    if (temporary_file != nullptr && closed_name != nullptr && std::strcmp(temporary_file, closed_name) == 0) {
        std::remove(temporary_file);
        lib_free(temporary_file);
        temporary_file = nullptr;
    }
}

/* The line that names why the tape unit refuses a file. */
void log_refusal(const char *name)
{
    long n = tap_pulse_bytes(name);
    // A cause reported by zfile takes precedence over the pulse count. The string belongs to this
    // function, which frees it after logging.
    char *cause = zfile_refusal_cause(name);
    if (cause != nullptr) {
        log_error(tape_log, "%s", cause);
        lib_free(cause);
    } else if (n == -1) {
        log_error(tape_log, "Cannot open file `%s'", name);
    } else if (n == 0) {
        log_error(tape_log, "`%s' is not a valid tape image: it holds no pulses.", name);
    } else if (n > 0 && n < TAP_MIN_PULSE_BYTES) {
        log_error(tape_log, "`%s' is not a valid tape image: it holds only %ld byte%s of pulses.",
                  name, n, n == 1 ? "" : "s");
    } else {
        // Reached with TAP_MIN_PULSE_BYTES or more, where the size does not explain the refusal,
        // and with negative results other than -1.
        log_error(tape_log, "`%s' is not a valid tape image.", name);
    }
}

// Shared by the user's attach and event playback. Returns 0, or -1 for a unit other than 1, a null
// or empty name, or a file that neither format accepts.
int attach_internal(unsigned int unit, const char *name)
{
    if (unit != 1 || name == nullptr || *name == '\0') {
        return -1;
    }
    tape_image_t *image = (tape_image_t *)lib_calloc(1, sizeof(tape_image_t));
    image->name = lib_stralloc(name);
    image->read_only = 0;
    // The new image is opened before the old one is detached, so a refused file leaves the current
    // tape attached.
    if (tape_image_open(image) < 0) {
        lib_free(image->name);
        lib_free(image);
        log_refusal(name);
        return -1;
    }
    // Closes the old image and, if it was a TAP, puts the traps back. The emptied struct stays
    // allocated and is freed just below.
    tape_image_detach_internal(1);
    if (tape_image_dev1 != nullptr) {
        lib_free(tape_image_dev1);
    }
    tape_image_dev1 = image;
    ui_display_tape_current_image(tape_image_dev1->name);
    if (image->type == TAPE_TYPE_TAP) {
        tap_t *tap = (tap_t *)image->data;
        datasette_set_tape_image(tap);
        log_message(tape_log, "TAP image '%s' attached.", name);
        log_message(tape_log, "TAP image version: %i, system: %i.", tap->version, tap->system);
        // The datasette plays the pulses from here on, so the kernal's own tape routines must run
        // instead of the traps.
        remove_traps();
    } else {
        log_message(tape_log, "T64 image '%s' attached.", name);
        datasette_set_tape_sense(1);
    }
    // Recorded after the detach event of the previous tape, so the history keeps the order in
    // which things happened.
    event_record_attach_image(unit, name, image->read_only);
    return 0;
}

} // namespace

// Keeps its own copy of the name. A file still held from an earlier call is deleted first; null
// only drops and deletes that one.
void tape_set_temporary_file(const char *name)
{
    if (temporary_file != nullptr) {
        std::remove(temporary_file);
        lib_free(temporary_file);
    }
    temporary_file = name != nullptr ? lib_stralloc(name) : nullptr;
}

void tape_t64_write_refused(void)
{
    // Remembers the data pointer of the last image warned about, so repeated writes to the same
    // attachment log and show the message once.
    static const void *warned_for;
    if (tape_image_dev1 != nullptr && tape_image_dev1->name != nullptr && tape_image_dev1->type == TAPE_TYPE_T64
        && warned_for != tape_image_dev1->data) {
        warned_for = tape_image_dev1->data;
        log_warning(tape_log, "A T64 image cannot record.");
        ui_error("A T64 image cannot record.");
    }
}

/* ------------------------------------------------------------------------ */
/* Tape unit */

int tape_init(const tape_init_t *init)
{
    if (tape_log == LOG_DISCARD) {
        tape_log = log_open("Tape");
    }
    lib_free(tape_image_dev1);
    // An empty unit is a zeroed struct, not a null pointer. Its type then equals TAPE_TYPE_T64,
    // which is 0, so the name has to be tested before the type means anything.
    tape_image_dev1 = (tape_image_t *)lib_calloc(1, sizeof(tape_image_t));
    tap_init(init);
    buffer_pointer_addr = init->buffer_pointer_addr;
    st_addr = init->st_addr;
    verify_flag_addr = init->verify_flag_addr;
    irqtmp = init->irqtmp;
    irqval = init->irqval;
    stal_addr = init->stal_addr;
    eal_addr = init->eal_addr;
    kbd_buf_addr = init->kbd_buf_addr;
    kbd_buf_pending_addr = init->kbd_buf_pending_addr;
    tape_traps = init->trap_list;
    // The list and the cleared flag must both be in place before install_traps, which otherwise
    // adds nothing.
    traps_installed = 0;
    install_traps();
    shutting_down = false;
    tape_is_initialized = 1;
    return 0;
}

int tape_deinstall(void)
{
    if (!tape_is_initialized) {
        return -1;
    }
    // Only a T64 is detached here. When a TAP is detached later, install_traps finds tape_traps
    // null and adds nothing back.
    if (tape_image_dev1 != nullptr && tape_image_dev1->name != nullptr
        && tape_image_dev1->type == TAPE_TYPE_T64) {
        tape_image_detach_internal(1);
    }
    remove_traps();
    tape_traps = nullptr;
    tape_is_initialized = 0;
    return 0;
}

// Frees the struct but not its name or data, so the image has to be detached beforehand.
void tape_shutdown(void)
{
    tape_set_temporary_file(nullptr);
    lib_free(tape_image_dev1);
    tape_image_dev1 = nullptr;
}

void tape_unit_shutdown_begin(void)
{
    shutting_down = true;
}

int tape_image_attach(unsigned int unit, const char *name)
{
    // The recorded events decide what is on the tape during playback; they get in through
    // tape_image_event_playback, which skips this test.
    if (event_playback_active()) {
        return -1;
    }
    return attach_internal(unit, name);
}

int tape_image_detach(unsigned int unit)
{
    if (unit != 1 || event_playback_active()) {
        return -1;
    }
    return tape_image_detach_internal(unit);
}

// Detaching an empty unit succeeds with 0. A negative result means that closing failed, yet the
// unit is empty afterwards all the same.
int tape_image_detach_internal(unsigned int unit)
{
    if (unit != 1) {
        return -1;
    }
    if (tape_image_dev1 == nullptr || tape_image_dev1->name == nullptr) {
        return 0;
    }
    // tape_image_close frees the image's name, which is still needed below for the error text and
    // the temporary file.
    char *closed_name = lib_stralloc(tape_image_dev1->name);
    if (tape_image_dev1->type == TAPE_TYPE_T64) {
        log_message(tape_log, "Detaching T64 image `%s'.", tape_image_dev1->name);
        datasette_set_tape_sense(0);
    } else {
        log_message(tape_log, "Detaching TAP image `%s'.", tape_image_dev1->name);
        // Unhooked before tape_image_close, so the datasette no longer refers to the TAP when it
        // is closed.
        datasette_set_tape_image(nullptr);
        install_traps();
    }
    int rc = tape_image_close(tape_image_dev1);
    if (rc < 0) {
        ui_error("Cannot close tape image %s.", closed_name);
    }
    // Runs after the close, so the file is no longer in use by the image when it is deleted.
    remove_temporary_file(closed_name);
    lib_free(closed_name);
    ui_display_tape_current_image("");
    if (!shutting_down) {
        BYTE data[2] = {1, 0};
        event_record(EVENT_ATTACHTAPE, data, 2);
    }
    return rc;
}

// An empty or null filename stands for a detach.
void tape_image_event_playback(unsigned int unit, const char *filename)
{
    if (filename == nullptr || *filename == '\0') {
        tape_image_detach_internal(unit);
    } else {
        attach_internal(unit, filename);
    }
}

// The pointer belongs to the image and dies when it is detached; callers must not free it. An
// empty unit gives "".
const char *tape_get_file_name(void)
{
    if (tape_image_dev1 == nullptr || tape_image_dev1->name == nullptr) {
        return "";
    }
    return tape_image_dev1->name;
}

int tape_tap_attched(void)
{
    return tape_image_dev1 != nullptr && tape_image_dev1->name != nullptr
           && tape_image_dev1->type == TAPE_TYPE_TAP;
}

/* ------------------------------------------------------------------------ */
/* Image layer */

int tape_image_open(tape_image_t *image)
{
    // Each opener gets a fresh copy of the requested flag, so a change made by the failed T64
    // attempt cannot reach the TAP attempt. image->read_only is updated only on success.
    unsigned int read_only = image->read_only;
    t64_t *t64 = t64_open(image->name, &read_only);
    if (t64 != nullptr) {
        image->read_only = read_only;
        image->type = TAPE_TYPE_T64;
        image->data = t64;
        return 0;
    }
    read_only = image->read_only;
    tap_t *tap = tap_open(image->name, &read_only);
    if (tap != nullptr) {
        image->read_only = read_only;
        image->type = TAPE_TYPE_TAP;
        image->data = tap;
        return 0;
    }
    // On failure the name still belongs to the caller, which has to free it.
    return -1;
}

// Clears data and name whatever the result, but leaves the struct to the caller; this is what
// turns tape_image_dev1 into an empty unit. Returns -1 if there was no data or the type is
// unknown.
int tape_image_close(tape_image_t *image)
{
    int rc = -1;
    if (image->data != nullptr) {
        switch (image->type) {
            case TAPE_TYPE_T64:
                rc = t64_close((t64_t *)image->data);
                break;
            case TAPE_TYPE_TAP:
                rc = tap_close((tap_t *)image->data);
                break;
            default:
                break;
        }
    }
    image->data = nullptr;
    lib_free(image->name);
    image->name = nullptr;
    return rc;
}

// New images are TAP only.
int tape_image_create(const char *name)
{
    return tap_create(name);
}

int tape_read(tape_image_t *image, BYTE *buf, size_t size)
{
    switch (image->type) {
        case TAPE_TYPE_T64:
            return t64_read((t64_t *)image->data, buf, size);
        case TAPE_TYPE_TAP:
            return tap_read((tap_t *)image->data, buf, size);
        default:
            return -1;
    }
}

int tape_seek_start(tape_image_t *image)
{
    switch (image->type) {
        case TAPE_TYPE_T64:
            return t64_seek_start((t64_t *)image->data);
        case TAPE_TYPE_TAP:
            return tap_seek_start((tap_t *)image->data);
        default:
            return -1;
    }
}

int tape_seek_to_file(tape_image_t *image, unsigned int file_number)
{
    switch (image->type) {
        case TAPE_TYPE_T64:
            return t64_seek_to_file((t64_t *)image->data, (int)file_number);
        case TAPE_TYPE_TAP:
            return tap_seek_to_file((tap_t *)image->data, file_number);
        default:
            return -1;
    }
}

int tape_seek_to_next_file(tape_image_t *image, unsigned int allow_rewind)
{
    switch (image->type) {
        case TAPE_TYPE_T64:
            // The T64 call may return any non-negative number on success; it is reduced to 0 here.
            return t64_seek_to_next_file((t64_t *)image->data, allow_rewind) < 0 ? -1 : 0;
        case TAPE_TYPE_TAP:
            return tap_seek_to_next_file((tap_t *)image->data, allow_rewind);
        default:
            return -1;
    }
}

// For an unknown type the name buffer is left untouched.
void tape_get_header(tape_image_t *image, BYTE *name)
{
    switch (image->type) {
        case TAPE_TYPE_T64:
            t64_get_header((t64_t *)image->data, name);
            break;
        case TAPE_TYPE_TAP:
            tap_get_header((tap_t *)image->data, name);
            break;
        default:
            break;
    }
}

// Returns a static record that the next call overwrites, so copy it to keep it. It stays all zero
// if a T64 has no current record or the type is unknown.
tape_file_record_t *tape_get_current_file_record(tape_image_t *image)
{
    static tape_file_record_t rec;
    std::memset(&rec, 0, sizeof(rec));
    switch (image->type) {
        case TAPE_TYPE_T64: {
            t64_file_record_t *t = t64_get_current_file_record((t64_t *)image->data);
            if (t != nullptr) {
                // Only 16 of the 17 bytes are copied; the memset leaves the last one as the
                // terminator.
                std::memcpy(rec.name, t->cbm_name, 16);
                rec.type = t->entry_type == T64_FILE_RECORD_FREE ? 0 : 1;
                rec.encoding = TAPE_ENCODING_NONE;
                rec.start_addr = t->start_addr;
                rec.end_addr = t->end_addr;
            }
            break;
        }
        case TAPE_TYPE_TAP:
            std::memcpy(&rec, tap_get_current_file_record((tap_t *)image->data), sizeof(rec));
            break;
        default:
            break;
    }
    return &rec;
}

// Opens an image apart from the unit: no traps, datasette or events are involved. The caller owns
// the result and gives it back through tape_internal_close_tape_image.
tape_image_t *tape_internal_open_tape_image(const char *name, unsigned int read_only)
{
    tape_image_t *image = (tape_image_t *)lib_calloc(1, sizeof(tape_image_t));
    image->name = lib_stralloc(name);
    image->read_only = read_only;
    if (tape_image_open(image) < 0) {
        lib_free(image->name);
        lib_free(image);
        log_error(LOG_PLAIN, "Cannot open file `%s'", name);
        return nullptr;
    }
    return image;
}

// The struct is freed even when -1 is returned, so the pointer must not be used again.
int tape_internal_close_tape_image(tape_image_t *image)
{
    if (tape_image_close(image) < 0) {
        lib_free(image);
        return -1;
    }
    lib_free(image);
    return 0;
}

/* ------------------------------------------------------------------------ */
/* Kernal tape traps */

int tape_find_header_trap(void)
{
    WORD buffer = read_word(buffer_pointer_addr);
    bool found = false;
    if (tape_image_dev1 != nullptr && tape_image_dev1->name != nullptr
        && tape_image_dev1->type == TAPE_TYPE_T64) {
        t64_t *t64 = (t64_t *)tape_image_dev1->data;
        // Each header search moves on by one entry, with rewinding allowed.
        if (t64_seek_to_next_file(t64, 1) >= 0) {
            const t64_file_record_t *rec = t64_get_current_file_record(t64);
            // Header layout: type in byte 0, start address in 1-2, end address in 3-4, name in
            // 5-20. A start of 0x0801 and an end of 0x1000 are stored as 01 08 00 10.
            mem_store(buffer, (BYTE)machine_tape_type_default());
            mem_store((WORD)(buffer + 1), (BYTE)(rec->start_addr & 0xff));
            mem_store((WORD)(buffer + 2), (BYTE)(rec->start_addr >> 8));
            mem_store((WORD)(buffer + 3), (BYTE)(rec->end_addr & 0xff));
            mem_store((WORD)(buffer + 4), (BYTE)(rec->end_addr >> 8));
            for (int i = 0; i < 16; i++) {
                mem_store((WORD)(buffer + 5 + i), rec->cbm_name[i]);
            }
            found = true;
        }
    }
    if (!found) {
        mem_store(buffer, 5); /* end of tape */
    }
    mem_store(st_addr, 0);
    mem_store(verify_flag_addr, 0);
    restore_irqtmp();
    // Carry tells the kernal code at the resume address whether STOP was pressed.
    if (stop_key_pending()) {
        maincpu_regs.p |= P_CARRY;
    } else {
        maincpu_regs.p &= (BYTE)~P_CARRY;
    }
    maincpu_regs.z = 0;
    // Nonzero makes traps_handler continue at the trap's resume address.
    return 1;
}

int tape_receive_trap(void)
{
    WORD start = read_word(stal_addr);
    WORD end = read_word(eal_addr);
    BYTE st;
    if (maincpu_regs.x == 14) {
        // The length is taken modulo 0x10000 and the read is cut at the top of memory. Start
        // 0xfff0 and end 0x0010 give len 0x20 but room 0x10, so at most 0x10 bytes are stored and
        // the block counts as truncated.
        unsigned int len = (WORD)(end - start);
        unsigned int room = 0x10000u - start;
        unsigned int want = len < room ? len : room;
        int got = 0;
        if (want > 0 && tape_image_dev1 != nullptr && tape_image_dev1->name != nullptr
            && tape_image_dev1->type == TAPE_TYPE_T64) {
            std::vector<BYTE> buf(want);
            got = t64_read((t64_t *)tape_image_dev1->data, buf.data(), want);
            for (int i = 0; i < got; i++) {
                ram_expansion_store((WORD)(start + i), buf[(size_t)i]);
            }
        }
        // A failed read counts as zero bytes, which also keeps the unsigned comparison below
        // correct.
        if (got < 0) {
            got = 0;
        }
        if ((unsigned int)got < len) {
            log_warning(tape_log, "Unexpected end of tape: file may be truncated.");
            st = 0x10;
        } else {
            // Full block: status 0x40, end of file. An empty range, with start equal to end, also
            // ends here without a read.
            st = 0x40;
        }
    } else {
        log_error(tape_log, "Kernal command %x not supported.", maincpu_regs.x);
        tape_t64_write_refused();
        // Nothing is recorded, but the program sees the same end-of-file status as after a full
        // block.
        st = 0x40;
    }
    restore_irqtmp();
    set_st(st);
    maincpu_regs.p &= (BYTE)~(P_CARRY | P_INTERRUPT);
    return 1;
}
