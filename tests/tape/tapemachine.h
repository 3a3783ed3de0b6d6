/* The headless machine for the tape tests, with autostart set up once. */
#ifndef VIZO_TESTS_TAPE_TAPEMACHINE_H
#define VIZO_TESTS_TAPE_TAPEMACHINE_H

#include <string>

#include "autostart.h"
#include "c64_harness.h"
#include "resources.h"

/* Sets up the headless machine and autostart on the first call and repeats that result afterwards;
   why is handed on just that first time. NEED_MACHINE wraps it for use in a test body. */
inline bool machine_ready(std::string *why)
{
    static bool done = false, ok = false;
    if (!done) {
        done = true;
        ok = harness_machine(why);
        if (ok) {
            resources_set_int("AutostartWarp", 1);
            autostart_init(2955744, 1, 0xcc, 0xd1, 0xd3, 0xd5);
        }
    }
    return ok;
}

/* Declares why in the test's own scope, so use it once per scope. */
#define NEED_MACHINE()                                   \
    std::string why;                                     \
    if (!machine_ready(&why)) {                          \
        GTEST_SKIP() << "no machine: " << why;           \
    }

#endif
