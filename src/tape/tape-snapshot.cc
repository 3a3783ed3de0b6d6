/*
 * tape-snapshot.cc - snapshot modules "TAPIMAGE" (the whole TAP file) and
 * "TAPE" (the tape unit and the open TAP's position), then the
 * datasette's own module.
 */
#include <cstdio>

#include "arch/unix/archdep.h"
#include "datasette.h"
#include "lib.h"
#include "log.h"
#include "snapshot.h"
#include "tape/tap.h"
#include "tape/tape.h"
#include "util.h"

namespace {

// Saves the attached tape as a chain of snapshot modules and restores it in the same order: first
// the optional image, then the tape's state, then the datasette. The state lives in
// tape_image_dev1 and the tap_t behind it. On reading, the image must come first, because
// attaching it creates the tap_t that the saved state is checked against and copied into. Values
// are stored without tags, so the writer and the reader must keep the same order of fields.
constexpr BYTE IMAGE_MAJOR = 1;
constexpr BYTE IMAGE_MINOR = 0;
constexpr BYTE TAPE_MAJOR = 1;
constexpr BYTE TAPE_MINOR = 0;
constexpr unsigned int PIECE = 256;

bool attached(void)
{
    return tape_image_dev1 != nullptr && tape_image_dev1->name != nullptr;
}

int write_image_module(snapshot_t *s, tap_t *tap)
{
    if (tap->fd == nullptr) {
        log_error(LOG_PLAIN, "Cannot open tapfile for reading");
        return -1;
    }
    // The stream is shared with the tape in use, so its position is kept here and restored once
    // the copy is done.
    long pos = std::ftell(tap->fd);
    if (std::fseek(tap->fd, 0, SEEK_END) != 0) {
        log_error(LOG_PLAIN, "Cannot move to end of tapfile");
        return -1;
    }
    long length = std::ftell(tap->fd);
    snapshot_module_t *m = snapshot_module_create(s, "TAPIMAGE", IMAGE_MAJOR, IMAGE_MINOR);
    if (m == nullptr) {
        std::fseek(tap->fd, pos, SEEK_SET);
        return -1;
    }
    if (snapshot_module_write_dword(m, (DWORD)length) < 0) {
        log_error(LOG_PLAIN, "Cannot write size of tap image");
    }
    int rc = 0;
    if (std::fseek(tap->fd, 0, SEEK_SET) != 0) {
        log_error(LOG_PLAIN, "Cannot move to beginning of tapfile");
        rc = -1;
    }
    BYTE buf[PIECE];
    for (long done = 0; rc == 0 && done < length;) {
        size_t n = std::fread(buf, 1, PIECE, tap->fd);
        // Reading nothing before length is reached means the file ended early or failed; without
        // this test the loop would never finish.
        if (n == 0 || snapshot_module_write_byte_array(m, buf, (unsigned int)n) < 0) {
            log_error(LOG_PLAIN, "Cannot write tap image");
            rc = -1;
        }
        done += (long)n;
    }
    std::fseek(tap->fd, pos, SEEK_SET);
    // A failed close makes the module invalid even if all writes succeeded.
    if (snapshot_module_close(m) < 0) {
        rc = -1;
    }
    return rc;
}

/* Bytes left in a module being read. */
long module_bytes_left(snapshot_module_t *m)
{
    long pos = std::ftell(m->file);
    // The module ends at offset plus size: with offset 1000, size 500 and position 1030, 470 bytes
    // are left. If the position is unknown the result is 0, so any image that is not empty is
    // refused.
    return pos < 0 ? 0 : m->offset + (long)m->size - pos;
}

/* The snapshot holds the tape's position, not the tape: the user must
   attach the same image along with it (the refusal's cause on the LCD). */
void needs_image(BYTE type)
{
    // Any other type leaves the word out, and the message just asks for a tape image.
    const char *kind = type == TAPE_TYPE_TAP ? "TAP " : type == TAPE_TYPE_T64 ? "T64 " : "";
    log_error(LOG_PLAIN, "The snapshot needs its %stape image: attach it with -1 FILE.", kind);
}

int read_image_module(snapshot_module_t *m, BYTE major, BYTE minor)
{
    if (snapshot_module_check_major(major, minor, IMAGE_MAJOR, IMAGE_MINOR) < 0) {
        return -1;
    }
    // A different minor version that got past the check above is only reported, and reading goes
    // on.
    if (minor != IMAGE_MINOR) {
        log_error(LOG_PLAIN, "Snapshot module version (%d.%d) newer than %d.%d.", major, minor, IMAGE_MAJOR,
                  IMAGE_MINOR);
    }
    DWORD length;
    // The stored length is compared with what the module holds before a temporary file is made, so
    // a damaged length cannot start a long copy.
    if (snapshot_module_read_dword(m, &length) < 0 || (long)length > module_bytes_left(m)) {
        log_error(LOG_PLAIN, "Tape image module is shorter than its size.");
        return -1;
    }
    char *name = nullptr;
    FILE *f = archdep_mkstemp_fd(&name, "wb");
    if (f == nullptr) {
        log_error(LOG_PLAIN, "Could not create temporary file!");
        return -1;
    }
    BYTE buf[PIECE];
    bool ok = true;
    for (DWORD done = 0; ok && done < length;) {
        // The last piece may be shorter: a length of 600 is copied as 256, 256 and 88.
        unsigned int n = length - done < PIECE ? (unsigned int)(length - done) : PIECE;
        ok = snapshot_module_read_byte_array(m, buf, n) >= 0 && std::fwrite(buf, 1, n, f) == n;
        done += n;
    }
    // The file is closed before it is attached, because buffered bytes must be on disk when it is
    // opened by name. A failed close therefore counts as a failed copy.
    if (std::fclose(f) != 0) {
        ok = false;
    }
    if (!ok) {
        log_error(LOG_PLAIN, "Could not create temporary file");
        log_error(LOG_PLAIN, "filename=%s", name);
        std::remove(name);
        lib_free(name);
        return -1;
    }
    int rc = tape_image_attach(1, name);
    // If the attach fails nobody needs the temporary file, so it is deleted; otherwise its name is
    // registered with the tape code.
    if (rc < 0) {
        std::remove(name);
    } else {
        tape_set_temporary_file(name);
    }
    lib_free(name);
    return rc;
}

} // namespace

int tape_snapshot_write_module(snapshot_t *s, int save_image)
{
    // Without a tape no module is written, not even the datasette's. The reader takes the absent
    // TAPE module as an order to detach.
    if (!attached()) {
        return 0;
    }
    // tap stays null for other tape types, which then save only the read-only flag and the type.
    tap_t *tap = tape_image_dev1->type == TAPE_TYPE_TAP ? (tap_t *)tape_image_dev1->data : nullptr;
    if (save_image && tap != nullptr && write_image_module(s, tap) < 0) {
        return -1;
    }
    snapshot_module_t *m = snapshot_module_create(s, "TAPE", TAPE_MAJOR, TAPE_MINOR);
    if (m == nullptr) {
        return -1;
    }
    // The chain stops at the first failed write, and ok carries that on to the end.
    bool ok = snapshot_module_write_byte(m, (BYTE)tape_image_dev1->read_only) >= 0
              && snapshot_module_write_byte(m, (BYTE)tape_image_dev1->type) >= 0;
    if (ok && tap != nullptr) {
        ok = snapshot_module_write_dword(m, (DWORD)tap->size) >= 0 && snapshot_module_write_byte(m, tap->version) >= 0
             && snapshot_module_write_byte(m, tap->system) >= 0
             && snapshot_module_write_dword(m, (DWORD)tap->current_file_seek_position) >= 0
             && snapshot_module_write_dword(m, (DWORD)tap->offset) >= 0
             && snapshot_module_write_dword(m, (DWORD)tap->cycle_counter) >= 0
             && snapshot_module_write_dword(m, (DWORD)tap->cycle_counter_total) >= 0
             && snapshot_module_write_dword(m, (DWORD)tap->counter) >= 0
             && snapshot_module_write_dword(m, (DWORD)tap->mode) >= 0
             && snapshot_module_write_dword(m, (DWORD)tap->read_only) >= 0
             && snapshot_module_write_dword(m, (DWORD)tap->has_changed) >= 0;
    }
    // The close stands first in the test so that the module is closed after a failed write as
    // well.
    if (snapshot_module_close(m) < 0 || !ok) {
        return -1;
    }
    return datasette_write_snapshot(s);
}

int tape_snapshot_read_module(snapshot_t *s)
{
    BYTE major, minor;
    snapshot_module_t *m = snapshot_module_open(s, "TAPIMAGE", &major, &minor);
    // An absent image module is normal: the snapshot then relies on the tape that is already
    // attached.
    if (m != nullptr) {
        int rc = read_image_module(m, major, minor);
        snapshot_module_close(m);
        if (rc < 0) {
            return -1;
        }
    }
    m = snapshot_module_open(s, "TAPE", &major, &minor);
    if (m == nullptr) {
        tape_image_detach_internal(1);
        return 0;
    }
    if (snapshot_module_check_major(major, minor, TAPE_MAJOR, TAPE_MINOR) < 0) {
        snapshot_module_close(m);
        return -1;
    }
    BYTE read_only, type;
    if (snapshot_module_read_byte(m, &read_only) < 0 || snapshot_module_read_byte(m, &type) < 0) {
        snapshot_module_close(m);
        return -1;
    }
    // This runs after the image module, so a tape restored from the snapshot counts as attached.
    // The type must match before data may be cast to tap_t.
    if (!attached() || tape_image_dev1->type != type) {
        log_error(LOG_PLAIN, "No tape image attached or type not correct.");
        needs_image(type);
        snapshot_module_close(m);
        return -1;
    }
    tape_image_dev1->read_only = read_only;
    if (type == TAPE_TYPE_TAP) {
        tap_t *tap = (tap_t *)tape_image_dev1->data;
        DWORD size, seek, offset, counter, total, shown, mode, ro, changed;
        BYTE version, system;
        bool ok = snapshot_module_read_dword(m, &size) >= 0 && snapshot_module_read_byte(m, &version) >= 0
                  && snapshot_module_read_byte(m, &system) >= 0 && snapshot_module_read_dword(m, &seek) >= 0
                  && snapshot_module_read_dword(m, &offset) >= 0 && snapshot_module_read_dword(m, &counter) >= 0
                  && snapshot_module_read_dword(m, &total) >= 0 && snapshot_module_read_dword(m, &shown) >= 0
                  && snapshot_module_read_dword(m, &mode) >= 0 && snapshot_module_read_dword(m, &ro) >= 0
                  && snapshot_module_read_dword(m, &changed) >= 0;
        /* The position must lie inside the open file's data; size, version
           and system stay those of the file. */
        ok = ok && offset == TAP_HDR_SIZE && seek <= (DWORD)tap->size && mode <= DATASETTE_CONTROL_RECORD
             && version == tap->version && system == tap->system && counter <= 0x7fffffff
             && total <= 0x7fffffff;
        // All values are read and tested before the first one is stored, so a refused module
        // leaves the tap_t as it was.
        if (!ok) {
            log_error(LOG_PLAIN, "Tape module does not fit the attached image.");
            needs_image(type);
            snapshot_module_close(m);
            return -1;
        }
        tap->current_file_seek_position = (int)seek;
        tap->offset = (int)offset;
        tap->cycle_counter = (int)counter;
        tap->cycle_counter_total = (int)total;
        // The counter is kept to three digits: 1234 becomes 234.
        tap->counter = (int)(shown % 1000);
        tap->mode = (int)mode;
        // The snapshot can only add write protection: a file opened for reading stays read-only
        // whatever was saved.
        tap->read_only = tap->read_only || ro;
        // Restoring this flag matters on close, when tap_close uses it to decide whether the size
        // is written.
        tap->has_changed = changed ? 1 : 0;
    }
    snapshot_module_close(m);
    return datasette_read_snapshot(s);
}
