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

#include "util.h"

namespace {

bool write_all(int fd, const BYTE *data, size_t size)
{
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
    std::memset(ram, 0, size);
    /* An existing file that did not load is never overwritten. */
    int fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0) {
        log_error(log, "Creating %s image %s failed.", what, name);
        return -1;
    }
    if (!finish_file(fd, ram, size)) {
        ::unlink(name);
        log_error(log, "Creating %s image %s failed.", what, name);
        return -1;
    }
    log_message(log, "Creating %s image %s.", what, name);
    return 0;
}

int ramimage_save(log_t log, const char *what, const char *name, const BYTE *ram, size_t size)
{
    if (no_name(name)) {
        return 0;
    }
    /* Written beside the file and renamed over it. */
    std::string tmpl = std::string(name) + ".XXXXXX";
    int fd = ::mkstemp(tmpl.data());
    bool ok = fd >= 0;
    if (ok) {
        mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, 0666 & ~mask);
        ok = finish_file(fd, ram, size) && ::rename(tmpl.c_str(), name) == 0;
        if (!ok) {
            ::unlink(tmpl.c_str());
        }
    }
    if (!ok) {
        log_error(log, "Writing %s image %s failed.", what, name);
        return -1;
    }
    log_message(log, "Writing %s image %s.", what, name);
    return 0;
}
