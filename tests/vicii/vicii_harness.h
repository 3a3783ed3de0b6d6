/*
 * vicii_harness.h - cycle-script harness for the VIC-II: the tests set the
 * CPU clock, let due alarms run as the main loop would before an
 * instruction, and call the chip's reads and stores at exact cycles.
 */
#ifndef VIZO_TESTS_VICII_HARNESS_H
#define VIZO_TESTS_VICII_HARNESS_H

#include <gtest/gtest.h>

#include <vector>

#include "types.h"

namespace vicii_test {

/* Brings up the chip once per process (PAL, normal borders). */
void init_once();
/* Power-up state at clock 0: registers cleared, RAM zeroed. */
void power_up();

/* Runs every alarm due at or before clk, then leaves maincpu_clk at clk. */
void run_to(CLOCK clk);

/* Clock of cycle `cycle` of raster line `line` in frame `frame`. */
CLOCK clk_of(unsigned int frame, unsigned int line, unsigned int cycle);

/* A 4-cycle absolute read/store whose bus access falls on clock `bus_clk`:
   alarms run up to the instruction's first cycle, the access itself is
   made through the chip's handlers with the CPU's bus timing. */
BYTE read_at(CLOCK bus_clk, WORD addr);
void store_at(CLOCK bus_clk, WORD addr, BYTE value);
/* The single store of a read-modify-write instruction at bus clock bus_clk. */
void rmw_store_at(CLOCK bus_clk, WORD addr, BYTE value);

/* One block of cycles taken from the CPU: the clock at which the chip took
   the bus (the alarm's own clock) and how far maincpu_clk jumped. */
struct steal {
    CLOCK at;
    CLOCK cycles;
    bool operator==(const steal &o) const { return at == o.at && cycles == o.cycles; }
};

/* Runs alarms up to clock `to` as the main loop would, with the CPU
   reading in every cycle, and lists the cycles the chip stole. */
std::vector<steal> run_collecting_steals(CLOCK to);

BYTE *ram();
BYTE *color_ram();

/* The IRQ line of the chip: asserted and the clock it was raised at. */
bool irq_asserted();
CLOCK irq_clk();

}

#endif
