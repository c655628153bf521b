// Basic types of the platform layer: the engine's time unit, the marker for
// "no time" and the hexadecimal digit decoder. Every other platform header
// builds on this one.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Microseconds. Wall-clock values count from 1970-01-01 00:00:00 UTC,
// monotonic values from the first monotonic reading in the process.
typedef uint64_t VPLTime__t;
typedef VPLTime__t VPLTime_t;

// No time at all; as a time-out it means "wait for ever".
#define VPLTIME_INVALID ((VPLTime__t)UINT64_MAX)

// printf-style argument checking for our variadic entry points.
#if defined(__GNUC__)
#define VPL_PRINTF_LIKE(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))
#else
#define VPL_PRINTF_LIKE(fmt_index, first_arg)
#endif

// The value of one hexadecimal digit (either case), or -1 for any other
// character: the one decoder of percent escapes, character references and
// hexadecimal settings.
static inline int VPL_HexDigitValue(int c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}
