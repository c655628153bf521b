// Seams of the logger for its own tests: a way back to the state before
// LOGInit. (Their clock is the platform's, which tests replace.)
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "vpl_types.h"

// Closes every file and forgets LOGInit, the levels and the limits.
void LOG_ResetForTest(void);
// A line's message as the logger formats it (vsnprintf's result).
int LOG_FormatForTest(char* buf, size_t cap, const char* fmt, ...);
// Writes out the lines waiting in memory, as the background writer would.
void LOG_FlushForTest(void);
// The limits in force: maximum total bytes, kept-file count, size-limit flag.
void LOG_GetLimitsForTest(uint64_t* maxTotal, int* maxFiles, bool* sizeLimitSet);
