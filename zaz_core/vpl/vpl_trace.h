// Platform trace: levelled, grouped diagnostic lines through a replaceable
// sink (the logger installs itself there), and the engine's assertion end.
#pragma once

#include <stdarg.h>

#include "vpl_types.h"

// Trace levels: a lower number is more important; -2 and -1 always print.
#define VPLTRACE_LEVEL_DEBUG (-2)
#define VPLTRACE_LEVEL_ALL (-1)
#define VPLTRACE_LEVEL_DEFAULT 0
#define VPLTRACE_LEVEL_ERROR 1
#define VPLTRACE_LEVEL_WARN 2
#define VPLTRACE_LEVEL_INFO 3
#define VPLTRACE_LEVEL_FN1 4
#define VPLTRACE_LEVEL_FN2 5
#define VPLTRACE_LEVEL_FN3 6
#define VPLTRACE_LEVEL_OFF 7

// Groups, each with 32 subgroups (0-31).
#define VPLTRACE_GRP_VPL 0
#define VPLTRACE_GRP_LIB 1
#define VPLTRACE_GRP_APP 2
#define VPLTRACE_GRP_BVS 3

// The sink: level, source file, line, function, newline flag, group, subgroup,
// printf format and its arguments.
typedef void (*VPLTrace_LogCallback_t)(int level, const char* file, int line, const char* function, int newline,
                                       int grp, int subgrp, const char* fmt, va_list ap);

// Starts the trace once; a non-null sink replaces the default printer. A sink
// given after the trace started on the default printer (an early trace line)
// still takes over and first receives the lines printed so far.
void VPLTrace_Init(VPLTrace_LogCallback_t logCallback);
// 1 when a line of that level, group and subgroup is wanted, else 0.
int VPLTrace_On(int level, int grp, int subgrp);
void VPLTrace_Print(int level, const char* file, int line, const char* function, int newline, int grp, int subgrp,
                    const char* fmt, ...) VPL_PRINTF_LIKE(8, 9);
void VPLTrace_VPrintIfOn(int level, const char* file, int line, const char* function, int newline, int grp, int subgrp,
                         const char* fmt, va_list ap);
// The default printer: one line to standard output.
void VPLTrace_vprintf(int level, const char* file, int line, const char* function, int newline, int grp, int subgrp,
                      const char* fmt, va_list ap);

// Assertion failure: prints the place and the message, traces them and ends
// the process. Never returns.
[[noreturn]] void VPLStack_Trace(const char* file, const char* function, int line, const char* fmt, ...)
    VPL_PRINTF_LIKE(4, 5);

#define VPLTRACE_LOG_ERR(grp, subgrp, fmt, ...)                                                                        \
    VPLTrace_Print(VPLTRACE_LEVEL_ERROR, __FILE__, __LINE__, __func__, 1, grp, subgrp, fmt, ##__VA_ARGS__)
#define VPLTRACE_LOG_WARN(grp, subgrp, fmt, ...)                                                                       \
    VPLTrace_Print(VPLTRACE_LEVEL_WARN, __FILE__, __LINE__, __func__, 1, grp, subgrp, fmt, ##__VA_ARGS__)
#define VPLTRACE_LOG_INFO(grp, subgrp, fmt, ...)                                                                       \
    VPLTrace_Print(VPLTRACE_LEVEL_INFO, __FILE__, __LINE__, __func__, 1, grp, subgrp, fmt, ##__VA_ARGS__)
#define VPLTRACE_LOG_ALWAYS(grp, subgrp, fmt, ...)                                                                     \
    VPLTrace_Print(VPLTRACE_LEVEL_ALL, __FILE__, __LINE__, __func__, 1, grp, subgrp, fmt, ##__VA_ARGS__)

// An engine assertion that failed: reports the place and ends the process.
#define FAILED_ASSERT(fmt, ...) VPLStack_Trace(__FILE__, __func__, __LINE__, fmt, ##__VA_ARGS__)
#define ASSERT_OR_DIE(cond)                                                                                            \
    do {                                                                                                               \
        if (!(cond))                                                                                                   \
            FAILED_ASSERT("%s", #cond);                                                                                \
    } while (0)
