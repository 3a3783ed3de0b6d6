/*
 * fuzz_entry.h - the file readers fed with arbitrary bytes through the
 * same calls the program makes. Each entry takes the file's bytes, writes
 * them to a read-only copy, runs the reader and checks the copy is left
 * unchanged. Used by the libFuzzer programs and by the regression test.
 */
#ifndef VIZO_FUZZ_ENTRY_H
#define VIZO_FUZZ_ENTRY_H

#include <cstddef>
#include <cstdint>

typedef int (*fuzz_entry_t)(const uint8_t *data, size_t size);

struct fuzz_harness {
    const char *name;
    fuzz_entry_t entry;
};

/* All harnesses, ended by a null name. */
extern const fuzz_harness fuzz_harnesses[];

/* The entry called name, or null. */
fuzz_entry_t fuzz_find(const char *name);

/* Writes a snapshot, one with ROMs and an event history (start.ksf,
   end.ksf) of a booted machine into dir, as seeds; 0 on success. */
int fuzz_make_machine_seeds(const char *dir);

#endif
