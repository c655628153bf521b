// The engine's two clocks, both in microseconds, and the one place where time
// passes: every reading, sleep and timed wait of the engine goes through the
// clock installed here, so a test can put a clock of its own in its place.
#pragma once

#include "vpl_types.h"

// Seconds since 1970 times 1,000,000 plus the microseconds of the time of day.
VPLTime__t VPLTime_GetWallClockTime(void);
// Microseconds since the first call in the process (which returns 0).
VPLTime__t VPLTime_GetMonotonicTime(void);

// What a timed wait waits for, apart from time: called with a time-out in real
// microseconds (VPLTIME_INVALID: no time-out), it returns a positive value
// when the awaited thing happened, 0 when the time-out passed first, or a
// negative code. It must not block longer than the time-out it is given.
typedef int (*VPLTime_WaitFn_t)(void* ctx, VPLTime__t timeout);

// A clock. `wait` runs `fn` until it reports something or `timeout`
// microseconds of this clock have passed, and returns what `fn` returned
// (0 for the time-out); a null `fn` waits for time alone.
typedef struct {
    VPLTime__t (*monotonic)(void* self);
    VPLTime__t (*wallClock)(void* self);
    int (*wait)(void* self, VPLTime__t timeout, VPLTime_WaitFn_t fn, void* ctx);
    void* self;
} VPLTime_Clock__t;

// Installs `clock` for the whole process (null puts the system clock back).
// The record is not copied: it must stay valid, and no thread may be inside
// one of its waits, until another clock replaces it.
void VPLTime_SetClock(const VPLTime_Clock__t* clock);
// The system's own clock, for a clock that builds on it (one shifted in time).
const VPLTime_Clock__t* VPLTime_SystemClock(void);
// Whether the installed clock is the system's own: a wait may then be left to
// a time-out the kernel keeps (a socket's receive timeout) instead of a timed
// wait on this clock.
bool VPLTime_IsSystemClock(void);

// A timed wait on the installed clock (see VPLTime_Clock__t.wait). Every
// blocking call of the platform layer with a time-out is built on it.
int VPLTime_Wait(VPLTime__t timeout, VPLTime_WaitFn_t fn, void* ctx);
