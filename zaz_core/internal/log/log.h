// The engine logger: levelled lines to standard output, to the special logs
// that are open and to daily or 1 MiB rotated files below the log root.
//
// Lines for the log file (and their copy on standard output) wait in memory
// and are written a buffer at a time: at once for a line of level error or
// above (with everything before it), otherwise within a second, when the
// buffer fills, at a file switch, at LOGShutdown and at exit. A process that
// crashes or is killed therefore loses at most the last second of lines below
// error level; never an error line. Without a log file, standard output gets
// every line at once. Special logs are written line by line.
#pragma once

#include <stdarg.h>
#include <stdint.h>

#include <atomic>

#include "vpl_types.h"

#define LOG_LEVEL_TRACE 0
#define LOG_LEVEL_DEBUG 1
#define LOG_LEVEL_INFO 2
#define LOG_LEVEL_WARN 3
#define LOG_LEVEL_ERROR 4
#define LOG_LEVEL_CRITICAL 5
#define LOG_LEVEL_ALWAYS 6
#define LOG_NUM_LEVELS 7

// Once per process: the application name is the last component of appPath
// ("null" for null); with a root directory the files go below "<root>/logs".
// Also makes the logger the platform trace's sink.
void LOGInit(const char* appPath, const char* rootDir);

void LOGWrite(int level, const char* file, int line, const char* function, const char* fmt, ...) VPL_PRINTF_LIKE(5, 6);
void LOGWriteV(int level, const char* file, int line, const char* function, const char* fmt, va_list ap);

void LOGEnableLevel(int level, bool enable);
// Total size of the kept log files; a non-zero value below 4 MiB becomes 4 MiB.
void LOGSetMaxTotalLogSize(uint64_t maxTotalSize);
// Returns the previous value.
bool LOGSetWriteToFile(bool writeToFile);
// A separate log "<root>/logs/<app>/special_logs/<name>" that takes lines until
// it reaches maxSize bytes.
void LOGStartSpecialLog(const char* name, int maxSize);
void LOGStopSpecialLogs(void);
// Writes out every waiting line and stops the background writer; lines
// logged afterwards are written at once. Also runs at exit. A test that reads
// a log file calls it first. (The background writer keeps real time whatever
// clock a test installs.)
void LOGShutdown(void);

// The trace sink that LOGInit installs.
void LOG_VPLTraceCallback(int level, const char* file, int line, const char* function, int newline, int grp, int subgrp,
                          const char* fmt, va_list ap);
// Creates every directory on the path before its last component (mode 0700:
// the log tells of the user's account).
int LOG_CreateParentDirs(const char* path);

// Each switch of the seven levels. The macros below test it before the call,
// so a line whose level is off costs one load: no call, and its arguments
// are not evaluated.
extern std::atomic<bool> LOG_levelOn[LOG_NUM_LEVELS];
#define LOG_LEVEL_ON(level) LOG_levelOn[level].load(std::memory_order_relaxed)

#define LOG_AT_LEVEL(level, fmt, ...)                                                                                  \
    do {                                                                                                               \
        if (LOG_LEVEL_ON(level)) {                                                                                     \
            LOGWrite(level, __FILE__, __LINE__, __func__, fmt, ##__VA_ARGS__);                                         \
        }                                                                                                              \
    } while (0)

#define LOG_TRACE(fmt, ...) LOG_AT_LEVEL(LOG_LEVEL_TRACE, fmt, ##__VA_ARGS__)
#define LOG_DEBUG(fmt, ...) LOG_AT_LEVEL(LOG_LEVEL_DEBUG, fmt, ##__VA_ARGS__)
#define LOG_INFO(fmt, ...) LOG_AT_LEVEL(LOG_LEVEL_INFO, fmt, ##__VA_ARGS__)
#define LOG_WARN(fmt, ...) LOG_AT_LEVEL(LOG_LEVEL_WARN, fmt, ##__VA_ARGS__)
#define LOG_ERROR(fmt, ...) LOG_AT_LEVEL(LOG_LEVEL_ERROR, fmt, ##__VA_ARGS__)
#define LOG_CRITICAL(fmt, ...) LOG_AT_LEVEL(LOG_LEVEL_CRITICAL, fmt, ##__VA_ARGS__)
#define LOG_ALWAYS(fmt, ...) LOG_AT_LEVEL(LOG_LEVEL_ALWAYS, fmt, ##__VA_ARGS__)
