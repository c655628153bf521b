// Seams of the logger for its own tests: an injected wall clock (day changes
// without waiting for midnight) and a way back to the state before LOGInit.
#pragma once

#include <stdint.h>

#include "vpl_types.h"

typedef VPLTime__t (*LOG_Clock_t)(void);
void LOG_SetClockForTest(LOG_Clock_t clock); // null: the real wall clock
// Closes every file and forgets LOGInit, the levels and the limits.
void LOG_ResetForTest(void);
// Writes out the lines waiting in memory, as the background writer would.
void LOG_FlushForTest(void);
// The limits in force: maximum total bytes, kept-file count, size-limit flag.
void LOG_GetLimitsForTest(uint64_t* maxTotal, int* maxFiles, bool* sizeLimitSet);
