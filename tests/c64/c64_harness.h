/*
 * c64_harness.h - the whole C64 built headless (no front end, no video
 * output) for tests: genuine ROMs, the real main loop, scripted steps at
 * given clocks, and helpers to read what the user would see.
 */
#ifndef VIZO_TESTS_C64_HARNESS_H
#define VIZO_TESTS_C64_HARNESS_H

#include <functional>
#include <string>
#include <vector>

#include "types.h"

/* Settings registry, main CPU objects and machine contexts (once per process). */
void harness_registry(void);

/* Everything of harness_registry, then the machine initialised with the
   genuine ROMs of VIZO_ROMS (once). False, with the skip line in *why,
   when they are missing (tests/testfiles.h). */
bool harness_machine(std::string *why);

/* Headless start-up leaves the joystick latch out (no video); tests of
   the latch create it once. */
void harness_enable_joystick_latch(void);

/* A step run from an alarm at clock clk (absolute maincpu_clk). */
struct harness_step {
    CLOCK clk;
    std::function<void()> action;
};

/* A step that runs fn inside a CPU trap at the next instruction boundary
   after clk (the registers are exported there, as snapshots need). */
harness_step harness_in_trap(CLOCK clk, std::function<void()> fn);

/* Power the machine up (hard reset) in the given video standard
   (-1 PAL, -2 NTSC, -3 old NTSC), run the real main loop in warp mode
   and do the steps; return once maincpu_clk reaches stop_clk. */
void harness_powerup_and_run(int standard, CLOCK stop_clk, std::vector<harness_step> steps);

/* Enter the real main loop again without a power-up: RAM and the chips keep
   their state, the CPU starts with the reset the main loop begins with.
   Runs until maincpu_clk reaches stop_clk, doing the steps. */
void harness_run_on(CLOCK stop_clk, std::vector<harness_step> steps);

/* From inside a step: end the current run at stop_clk instead. */
void harness_set_stop(CLOCK stop_clk);

/* Everything written to the log while fn runs. */
std::string harness_log_of(const std::function<void()> &fn);

/* Screen RAM at $0400: row as text (screen codes turned into ASCII). */
std::string harness_screen_row(int row);
/* Does any screen row contain text? */
bool harness_screen_contains(const std::string &text);
/* Screen codes for ASCII text (upper case, digits, punctuation). */
std::string harness_to_screen_codes(const std::string &text);

#endif
