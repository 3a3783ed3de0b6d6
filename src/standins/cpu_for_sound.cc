/*
 * Temporary stand-in for the main CPU's clock and clock guard until the
 * CPU lands them.
 */
#include "clkguard.h"
#include "maincpu.h"

CLOCK maincpu_clk = 0;
int maincpu_rmw_flag = 0;
clk_guard_t *maincpu_clk_guard = nullptr;

void clk_guard_add_callback(clk_guard_t *, clk_guard_callback_t, void *) {}
