// The engine's two clocks, both in microseconds.
#pragma once

#include "vpl_types.h"

// Seconds since 1970 times 1,000,000 plus the microseconds of the time of day.
VPLTime__t VPLTime_GetWallClockTime(void);
// Microseconds since the first call in the process (which returns 0).
VPLTime__t VPLTime_GetMonotonicTime(void);
