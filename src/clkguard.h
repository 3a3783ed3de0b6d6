/*
 * clkguard.h - keeps a 32-bit CPU clock from overflowing.
 *
 * When the guarded clock reaches its threshold it is lowered by a large
 * amount (a multiple of the base) and every registered owner of stored
 * clocks is asked to lower them by the same amount.
 */
#ifndef VIZO_CLKGUARD_H
#define VIZO_CLKGUARD_H

#include "types.h"

typedef void (*clk_guard_callback_t)(CLOCK sub, void *data);

typedef struct clk_guard_callback_list_s {
    clk_guard_callback_t function;
    void *data;
    struct clk_guard_callback_list_s *next;
} clk_guard_callback_list_t;

typedef struct clk_guard_s {
    CLOCK *clk_ptr;
    CLOCK clk_base;      /* the amount subtracted is a multiple of this (0: any) */
    CLOCK clk_max_value; /* threshold */
    clk_guard_callback_list_t *callback_list; /* newest first */
} clk_guard_t;

clk_guard_t *clk_guard_new(CLOCK *clk_ptr, CLOCK clk_max_value);
int clk_guard_init(clk_guard_t *guard, CLOCK *clk_ptr, CLOCK clk_max_value);
void clk_guard_destroy(clk_guard_t *guard);
void clk_guard_set_clk_base(clk_guard_t *guard, CLOCK clk_base);
CLOCK clk_guard_get_clk_base(const clk_guard_t *guard);
void clk_guard_add_callback(clk_guard_t *guard, clk_guard_callback_t function, void *data);
CLOCK clk_guard_clock_sub(const clk_guard_t *guard);
CLOCK clk_guard_prevent_overflow(clk_guard_t *guard);

#endif
