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

/* Writes the RAM to the file.  An empty name does nothing.  0 or -1. */
int ramimage_save(log_t log, const char *what, const char *name, const BYTE *ram, size_t size);

#endif
