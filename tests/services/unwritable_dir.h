/* A folder that takes no file: mode 555 for a user other than root; for
   root, who writes through modes, a tmpfs of its own remounted read-only or
   filled up. Where root cannot mount one, ok() is false and the test skips.
   Files may be put in before seal(). */
#ifndef VIZO_TESTS_UNWRITABLE_DIR_H
#define VIZO_TESTS_UNWRITABLE_DIR_H

#include <cerrno>
#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

class UnwritableDir {
public:
    enum Kind { read_only, full };

    explicit UnwritableDir(std::string path, Kind kind = read_only)
        : path_(std::move(path))
        , kind_(kind)
    {
        ::mkdir(path_.c_str(), 0755);
        if (::geteuid() != 0) {
            ok_ = kind_ == read_only; /* a user cannot fill a file system of its own */
            return;
        }
        mounted_ = run("mount -t tmpfs -o size=256k tmpfs '" + path_ + "' 2>/dev/null");
        ok_ = mounted_;
    }
    ~UnwritableDir()
    {
        if (mounted_) {
            run("umount '" + path_ + "'");
        } else {
            ::chmod(path_.c_str(), 0755);
        }
    }
    UnwritableDir(const UnwritableDir &) = delete;
    UnwritableDir &operator=(const UnwritableDir &) = delete;

    bool ok() const { return ok_; }
    const std::string &path() const { return path_; }
    /* From now on the folder takes no file (full: no byte of one). */
    bool seal()
    {
        if (!ok_) {
            return false;
        }
        if (::geteuid() != 0) {
            return ::chmod(path_.c_str(), 0555) == 0;
        }
        if (kind_ == full) {
            run("dd if=/dev/zero of='" + path_ + "/filler' bs=4k >/dev/null 2>&1");
            return true;
        }
        return run("mount -o remount,ro '" + path_ + "'");
    }
    /* What the system says when a file is written there. */
    int reason() const
    {
        if (kind_ == full) {
            return ENOSPC;
        }
        return ::geteuid() != 0 ? EACCES : EROFS;
    }

private:
    static bool run(const std::string &cmd) { return std::system(cmd.c_str()) == 0; }

    std::string path_;
    Kind kind_;
    bool ok_ = false;
    bool mounted_ = false;
};

#endif
