// Internals shared by the platform layer's sources, and the seams its own
// tests use to reach paths the running system cannot produce on demand (a
// fixed MAC, a failed allocation).
#pragma once

#include <stddef.h>

#include "vpl_types.h"

// One line of the platform layer's own engine logging (group VPL, subgroup 0).
// Once a sink of its own is installed (the logger, after LOGInit) the line goes
// straight to it, so the logger's level switches decide, as for any engine
// line; the trace's fixed threshold would otherwise drop the debug levels.
// Before that the line takes the ordinary trace path.
void VPLTrace_LogLine(int level, const char* file, int line, const char* function, const char* fmt, ...)
    VPL_PRINTF_LIKE(5, 6);

// Reads the link-layer address of the device's first up, non-loopback
// interface; 0 on success.
typedef int (*VPLPlat_MacReader_t)(unsigned char mac[6]);
void VPLPlat_SetMacReaderForTest(VPLPlat_MacReader_t reader); // null restores

typedef void* (*VPLPlat_Alloc_t)(size_t size);
void VPLPlat_SetReportAllocForTest(VPLPlat_Alloc_t alloc); // null restores

// The trace lines kept from before a sink was installed.
size_t VPLTrace_BacklogSizeForTest(void);

// The calling thread, when this layer started it, waits from WaitBegins to
// WaitEnds (VPLThread_CountAtWork). The wait is over early, as far as that
// count goes, once the counter at `signals` moves from `signalsAtStart` or the
// count at `posted` is positive; either may be null.
void VPLThread_WaitBegins(const uint32_t* signals, uint32_t signalsAtStart, const int* posted);
void VPLThread_WaitEnds(void);

// Called by a wait on a condition as the waiter is about to block (its start
// counted, the caller's mutex no longer its own), once a wait, with the
// condition; null restores.
typedef void (*VPLCond_TestHook_t)(void* cond);
void VPLCond_SetBlockHookForTest(VPLCond_TestHook_t hook);
// Called by a signal or broadcast between its move of the count and its look
// for waiters to wake, with the condition; null restores.
void VPLCond_SetSignalHookForTest(VPLCond_TestHook_t hook);
// Called by a destroy each time it finds a waiter not yet gone, before it
// lets that waiter run, with the condition; null restores.
void VPLCond_SetDestroyHookForTest(VPLCond_TestHook_t hook);
