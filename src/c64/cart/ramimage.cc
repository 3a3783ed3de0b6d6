/*
 * ramimage.cc - load, create and save the RAM image of an expansion.
 */
#include "c64/cart/ramimage.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "arch/unix/gp2x/ui.h"
#include "ioutil.h"
#include "lib.h"
#include "util.h"

namespace {

// Carries an expansion's RAM between a vector and an optional image file. ramimage_load and
// ramimage_save do the file work; ramimage_unit adds the enable, size and name rules on top of
// them. Until cart_machine_ready is set, the unit only records settings, and take_up later acts on
// them. An empty ram means that nothing is active, whatever enabled says. saves_held is shared by
// all units: while it is above zero, saves report success without writing.
int saves_held = 0;

bool write_all(int fd, const BYTE *data, size_t size)
{
    // write may take only part of the data, so the loop goes on from where it stopped; a call
    // interrupted by a signal is repeated.
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        size -= (size_t)n;
    }
    return true;
}

/* Writes, syncs and closes fd; false on any failure. */
bool finish_file(int fd, const BYTE *ram, size_t size)
{
    bool ok = write_all(fd, ram, size);
    // Sync and close run even after a failed write, so the descriptor is always given back, and
    // either can report an error that write did not.
    if (::fsync(fd) != 0) {
        ok = false;
    }
    if (::close(fd) != 0) {
        ok = false;
    }
    return ok;
}

bool no_name(const char *name)
{
    return name == nullptr || *name == '\0';
}

/* Why an image of the right size, or one that could not be created, is
   of no use. */
const char *unusable_reason(const char *name)
{
    struct stat st;
    if (::stat(name, &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            return std::strerror(EISDIR);
        }
        // errno is read directly after the failing call, before anything else can change it.
        return ::access(name, R_OK) != 0 ? std::strerror(errno) : "it cannot be read";
    }
    std::string folder = name;
    size_t slash = folder.rfind('/');
    // The folder part of the name: "a.img" gives ".", "/a.img" gives "/" and "/tmp/a.img" gives
    // "/tmp". The root needs its own case because the substring before its slash is empty.
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
    return ::access(folder.c_str(), W_OK) != 0 ? std::strerror(errno) : "it cannot be created";
}

} // namespace

int ramimage_load(log_t log, const char *what, const char *name, BYTE *ram, size_t size)
{
    if (no_name(name)) {
        return 0;
    }
    if (util_file_load(name, ram, size, 0) == 0) {
        log_message(log, "Reading %s image %s.", what, name);
        return 0;
    }
    log_message(log, "Reading %s image %s failed.", what, name);
    // A failed load may have filled part of the buffer, and a new image must start as zeros.
    std::memset(ram, 0, size);
    /* An existing file that did not load is never overwritten. */
    int fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL, 0666);
    // Also taken when the file exists, for example with the wrong size: O_EXCL makes the open fail
    // and the file stays untouched.
    if (fd < 0) {
        log_error(log, "Creating %s image %s failed.", what, name);
        return -1;
    }
    // The exclusive open proves that the file was created here, so removing the partial one cannot
    // delete an earlier image.
    if (!finish_file(fd, ram, size)) {
        ::unlink(name);
        log_error(log, "Creating %s image %s failed.", what, name);
        return -1;
    }
    log_message(log, "Creating %s image %s.", what, name);
    return 0;
}

ramimage_saves_held::ramimage_saves_held()
{
    // A counter rather than a flag, so holders can nest; saving resumes when the last one goes.
    saves_held++;
}

ramimage_saves_held::~ramimage_saves_held()
{
    saves_held--;
}

int ramimage_save(log_t log, const char *what, const char *name, const BYTE *ram, size_t size)
{
    if (no_name(name) || saves_held > 0) {
        return 0;
    }
    /* Written beside the file and renamed over it. */
    bool ok = ioutil_replace_file(name, ram, size) == 0;
    if (!ok) {
        log_error(log, "Writing %s image %s failed.", what, name);
        return -1;
    }
    log_message(log, "Writing %s image %s.", what, name);
    return 0;
}

log_t ramimage_unit::log(void)
{
    // Opened at first use, not in the constructor, which runs before main for units at file scope.
    if (log_ == LOG_DISCARD && channel_ != nullptr) {
        log_ = log_open(channel_);
    }
    return log_;
}

int ramimage_unit::activate(int kb, void (*reset)(void))
{
    // Size 0 succeeds without touching the RAM or calling reset.
    if (kb == 0) {
        return 0;
    }
    std::vector<BYTE> fresh((size_t)kb * 1024, 0);
    if (installed_ != nullptr) {
        log_message(log(), "%s", installed_);
    } else {
        log_message(log(), "%dKB unit installed.", kb);
    }
    if (ramimage_load(log(), what_, filename, fresh.data(), fresh.size()) < 0) {
        return -1;
    }
    // The old RAM is replaced only after the load has succeeded, and is freed with fresh on
    // return. reset comes after the swap, so the registers start against the new contents.
    ram.swap(fresh);
    reset();
    return 0;
}

int ramimage_unit::deactivate(void)
{
    if (ram.empty()) {
        return 0;
    }
    if (ramimage_save(log(), what_, filename, ram.data(), ram.size()) < 0) {
        return -1;
    }
    ram.clear();
    // clear alone would keep the memory reserved.
    ram.shrink_to_fit();
    return 0;
}

int ramimage_unit::set_enabled(int value, int kb, void (*reset)(void), void (*off)(void))
{
    int on = value ? 1 : 0;
    if (on == enabled) {
        return 0;
    }
    // No file is touched yet, because the size and name may still change.
    if (!cart_machine_ready) {
        enabled = on;
        return 0;
    }
    if (on ? activate(kb, reset) < 0 : deactivate() < 0) {
        return -1;
    }
    // Set only after success, so a failed load or save leaves the former state.
    enabled = on;
    if (!on && off != nullptr) {
        off();
    }
    return 0;
}

int ramimage_unit::take_up(int kb, void (*reset)(void))
{
    // RAM that is already there is kept, so a second call does not reload the image.
    if (!enabled || !ram.empty()) {
        return 0;
    }
    if (activate(kb, reset) < 0) {
        enabled = 0;
        const char *name = filename != nullptr ? filename : "";
        struct stat st;
        // A regular file of the wrong size gets a message with both sizes: 65536 bytes for a 60 KB
        // unit, where 61440 are needed. Other failures go to unusable_reason.
        if (::stat(name, &st) == 0 && S_ISREG(st.st_mode)
            && (unsigned long long)st.st_size != (unsigned long long)kb * 1024) {
            ui_error("The %s image `%s' holds %lld bytes, not %d KB: the %s stays off.", what_, name,
                     (long long)st.st_size, kb, what_);
        } else {
            ui_error("Cannot use the %s image `%s': %s; the %s stays off.", what_, name, unusable_reason(name),
                     what_);
        }
        return -1;
    }
    return 0;
}

int ramimage_unit::set_filename(const char *name, const int &kb, void (*reset)(void))
{
    // Null and the empty name count as the same: no image.
    const char *old = filename ? filename : "";
    const char *now = name ? name : "";
    if (std::strcmp(old, now) == 0) {
        return 0;
    }
    if (*now != '\0' && util_check_filename_access(now) < 0) {
        return -1;
    }
    // The strings are copied because old points into filename, which the setter replaces, and the
    // old name is needed again if the load fails. While the unit is on, the RAM is saved under the
    // old name before the new image is read.
    return change(std::string(old), std::string(now),
                  [this](const std::string &n) { util_string_set(&filename, n.c_str()); }, kb, reset);
}

void ramimage_unit::free_name(void)
{
    lib_free(filename);
    filename = nullptr;
}
