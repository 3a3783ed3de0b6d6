/*
 * Builds the libFuzzer program that feeds each input to the snapshot harness.
 */
#include "fuzz_main.h"

VIZO_FUZZ_MAIN("snapshot")
