/*
 * soundtest.h - driving the SID front end and the sound core at exact
 * clocks, and measuring recordings with sox.
 */
#ifndef VIZO_TESTS_SOUNDTEST_H
#define VIZO_TESTS_SOUNDTEST_H

#include <string>
#include <vector>

#include "types.h"

namespace soundtest {

/* PAL timing. */
const unsigned CYCLES_PER_SEC = 985248;
const unsigned CYCLES_PER_FRAME = 312 * 63;

/* Sets the settings for a run, opens nothing yet. */
void configure(const char *playdev, const std::string &playarg, const char *recdev = "",
               const std::string &recarg = "");
void set_int(const char *name, int value);

/* Runs the machine clock for a number of frames, flushing once per frame;
   the delays sound_flush returned are collected when asked. */
void run_frames(int frames, std::vector<double> *delays = nullptr);
void store(WORD addr, BYTE value);
BYTE read(WORD addr);
void advance(CLOCK cycles);
void close_all();

std::string temp_path(const std::string &name);
bool have_sox();
/* Output of a shell command, or empty. */
std::string shell(const std::string &cmd);
/* The number after "label" in sox's stat output of the file with effects. */
double sox_stat(const std::string &file, const std::string &effects, const std::string &label);
std::vector<unsigned char> read_file(const std::string &path);

/* Sawtooth on voice 1, full volume. */
void play_sawtooth(unsigned freq);

} // namespace soundtest

#endif
