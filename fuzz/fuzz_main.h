/*
 * fuzz_main.h - the libFuzzer entry of one harness.
 */
#include <cstdlib>

#include "fuzz_entry.h"

/* VIZO_FUZZ_MAKE_SEEDS=DIR: write the machine's seeds into DIR and end. */
#define VIZO_FUZZ_MAIN(name)                                                  \
    extern "C" int LLVMFuzzerInitialize(int *, char ***)                      \
    {                                                                         \
        if (const char *dir = std::getenv("VIZO_FUZZ_MAKE_SEEDS")) {          \
            std::exit(fuzz_make_machine_seeds(dir) == 0 ? 0 : 1);             \
        }                                                                     \
        return 0;                                                             \
    }                                                                         \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)   \
    {                                                                         \
        static fuzz_entry_t entry = fuzz_find(name);                          \
        if (entry == nullptr) {                                               \
            std::abort();                                                     \
        }                                                                     \
        entry(data, size);                                                    \
        return 0;                                                             \
    }
