/*
 * types.h - basic integer types shared by the whole emulator.
 */
#ifndef VIZO_TYPES_H
#define VIZO_TYPES_H

#include <cstddef>
#include <cstdint>

typedef uint8_t BYTE;
typedef int8_t SIGNED_CHAR;
typedef uint16_t WORD;
typedef int16_t SWORD;
typedef uint32_t DWORD;
typedef int32_t SDWORD;

/* CPU cycle count; kept from overflowing by the clock guards. */
typedef uint32_t CLOCK;

/* The largest representable clock, used as "never". */
#define CLOCK_MAX (~((CLOCK)0))

#endif
