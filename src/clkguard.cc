/*
 * clkguard.cc - rebasing of a CPU clock before it overflows.
 */
#include "clkguard.h"

#include "lib.h"

// Lowers a running clock once it reaches a threshold and hands the same amount to the callbacks,
// so that differences between clocks survive. A guard is created, given a base and callbacks, and
// then polled through clk_guard_prevent_overflow. It keeps only a pointer to the clock, which must
// outlive it.
clk_guard_t *clk_guard_new(CLOCK *clk_ptr, CLOCK clk_max_value)
{
    clk_guard_t *guard = (clk_guard_t *)lib_calloc(1, sizeof(clk_guard_t));
    if (clk_guard_init(guard, clk_ptr, clk_max_value) < 0) {
        lib_free(guard);
        return nullptr;
    }
    return guard;
}

int clk_guard_init(clk_guard_t *guard, CLOCK *clk_ptr, CLOCK clk_max_value)
{
    // This minimum keeps the subtraction in clk_guard_clock_sub from wrapping below zero.
    if (clk_max_value <= 0x2ffffc) {
        return -1;
    }
    guard->clk_ptr = clk_ptr;
    guard->clk_base = 0;
    guard->clk_max_value = clk_max_value;
    guard->callback_list = nullptr;
    return 0;
}

void clk_guard_destroy(clk_guard_t *guard)
{
    if (guard == nullptr) {
        return;
    }
    clk_guard_callback_list_t *p = guard->callback_list;
    while (p != nullptr) {
        clk_guard_callback_list_t *next = p->next;
        lib_free(p);
        p = next;
    }
    // The guard itself is freed too, so it must come from clk_guard_new.
    lib_free(guard);
}

void clk_guard_set_clk_base(clk_guard_t *guard, CLOCK clk_base)
{
    guard->clk_base = clk_base;
}

CLOCK clk_guard_get_clk_base(const clk_guard_t *guard)
{
    return guard->clk_base;
}

void clk_guard_add_callback(clk_guard_t *guard, clk_guard_callback_t function, void *data)
{
    if (guard == nullptr) {
        return; /* registering before the guard exists is a no-op */
    }
    clk_guard_callback_list_t *entry = (clk_guard_callback_list_t *)lib_malloc(sizeof(clk_guard_callback_list_t));
    entry->function = function;
    entry->data = data;
    entry->next = guard->callback_list;
    guard->callback_list = entry;
}

CLOCK clk_guard_clock_sub(const clk_guard_t *guard)
{
    CLOCK sub = guard->clk_max_value - 0xfffff;
    // With threshold 0x300000, sub starts as 2097153; a base of 1000 rounds it down to 2097000.
    if (guard->clk_base) {
        sub = guard->clk_base * (sub / guard->clk_base);
    }
    return sub;
}

CLOCK clk_guard_prevent_overflow(clk_guard_t *guard)
{
    if (*guard->clk_ptr < guard->clk_max_value) {
        return 0;
    }
    CLOCK sub = clk_guard_clock_sub(guard);
    *guard->clk_ptr -= sub;
    // The clock is already lowered when the callbacks run.
    for (clk_guard_callback_list_t *p = guard->callback_list; p != nullptr; p = p->next) {
        p->function(sub, p->data);
    }
    return sub;
}
