/*
 * ramimage.h - RAM expansions' image files.
 *
 * A load that fails leaves the file alone unless it does not exist: only
 * then is it created (exclusively) with the zeroed RAM.  A save replaces
 * the file atomically, so a failure keeps the old one.  `what` is the
 * device's word in the messages ("REU", "GEORAM", ...).
 */
#ifndef VIZO_RAMIMAGE_H
#define VIZO_RAMIMAGE_H

#include <cstddef>

#include "log.h"
#include "types.h"

/* Loads exactly size bytes, or creates the file with the zeroed RAM.
   An empty name does nothing.  0 or -1. */
int ramimage_load(log_t log, const char *what, const char *name, BYTE *ram, size_t size);

/* Writes the RAM to the file.  An empty name does nothing, nor does any
   save while a ramimage_saves_held lives.  0 or -1. */
int ramimage_save(log_t log, const char *what, const char *name, const BYTE *ram, size_t size);

/* While one lives, a unit switched off drops its RAM and leaves its image
   file as it is. */
class ramimage_saves_held {
public:
    ramimage_saves_held();
    ~ramimage_saves_held();
    ramimage_saves_held(const ramimage_saves_held &) = delete;
    ramimage_saves_held &operator=(const ramimage_saves_held &) = delete;
};

#endif

#include <cstring>
#include <vector>

#include "c64/cart/c64cartsystem.h"

/* A RAM expansion of size × 1 KB with an optional image file: the common
   enable, disable and change rules.  reset is the device's register reset
   after a successful enable.

   Until the machine is initialised (the settings file and the options
   come first, in any order) the setters only record: the enable, the
   size and the file name together decide the RAM when the device's init
   calls take_up. */
class ramimage_unit {
public:
    /* installed: the enable's message; null for "%dKB unit installed.".
       channel: the log's name; null logs nothing. */
    ramimage_unit(const char *what, const char *channel, const char *installed = nullptr)
        : what_(what), channel_(channel), installed_(installed)
    {
    }

    log_t log(void);
    int enabled = 0;
    char *filename = nullptr;
    std::vector<BYTE> ram;

    /* Loads kb KB (zeros, then the image) into fresh RAM that replaces
       the old and resets; a failure keeps the old RAM. */
    int activate(int kb, void (*reset)(void));
    /* Saves the image and frees the RAM; a failed save keeps it. */
    int deactivate(void);
    /* The enable setting; off is called after a switch-off. */
    int set_enabled(int value, int kb, void (*reset)(void), void (*off)(void));
    /* At the device's init: a unit recorded as on gets its RAM and image;
       when that fails it is off and the result is -1. */
    int take_up(int kb, void (*reset)(void));
    /* A change of the RAM's setting from old to value (set stores one):
       while enabled the RAM is saved first (a failed save refuses it),
       then the setting changed and the image loaded again.  A load that
       fails sets old again and keeps the RAM and the registers as they
       were. */
    template <typename T, typename Set>
    int change(T old, T value, Set set, const int &kb, void (*reset)(void))
    {
        if (!enabled || !cart_machine_ready) {
            set(value);
            return 0;
        }
        if (ramimage_save(log(), what_, filename, ram.data(), ram.size()) < 0) {
            return -1;
        }
        set(value);
        if (activate(kb, reset) < 0) {
            set(old);
            return -1;
        }
        return 0;
    }
    /* The file-name setting: same name nothing, inaccessible refused. */
    int set_filename(const char *name, const int &kb, void (*reset)(void));
    void free_name(void);

private:
    const char *what_;
    const char *channel_;
    const char *installed_;
    log_t log_ = LOG_DISCARD;
};
