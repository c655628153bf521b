/*
 * Trace lines pass a filter by group, subgroup and level and then go to one shared sink. The sink
 * starts out as a printer to stdout that also keeps recent lines in a bounded backlog; the first
 * real sink given to VPLTrace_Init replaces it and gets that backlog replayed. A line traced
 * before any VPLTrace_Init starts the trace on the default printer. A failed assertion prints
 * directly, then traces, then aborts the process, with a flag per thread that stops it from
 * tracing itself again.
 */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <string>

#include "vpl_internal.h"
#include "vpl_plat.h"
#include "vpl_time.h"
#include "vpl_trace.h"

namespace {

constexpr int kNumGroups = 4;
// One bit of a 32-bit mask per subgroup; with more of them the shift in threshold() would be
// undefined.
constexpr int kNumSubgroups = 32;
// Holds header, message, newline and closing zero of one printed line. A longer message is written
// past the buffer, but a header that fills it aborts.
constexpr size_t kMsgBufLen = 768;

// The trace configuration. It is fixed; each setting carries the name under
// which it would be read from outside.
struct GroupConfig {
    const char* tag;
    const char* enableName;
    bool enable;
    const char* enableMaskName;
    // Bit n stands for subgroup n. It is traced only if its bit is set here and clear in
    // disableMask.
    uint32_t enableMask;
    const char* disableMaskName;
    uint32_t disableMask;
    const char* levelName;
    int level;                    // 0: the global level
    int subLevels[kNumSubgroups]; // 0: the group level
};

constexpr bool kGlobalEnable = true;
constexpr int kGlobalLevel = VPLTRACE_LEVEL_INFO;

// The position of an entry is its group number. All levels here are 0, so every group falls
// through to kGlobalLevel.
constexpr GroupConfig kGroups[kNumGroups] = {
    {"VPL",
     "VPLTRACE_VPL_ENABLE",
     true,
     "VPLTRACE_VPL_ENABLE_MASK",
     0xffffffffu,
     "VPLTRACE_VPL_DISABLE_MASK",
     0,
     "VPLTRACE_VPL_LEVEL",
     0,
     {}},
    {"LIB",
     "VPLTRACE_LIB_ENABLE",
     true,
     "VPLTRACE_LIB_ENABLE_MASK",
     0xffffffffu,
     "VPLTRACE_LIB_DISABLE_MASK",
     0,
     "VPLTRACE_LIB_LEVEL",
     0,
     {}},
    {"App",
     "VPLTRACE_APP_ENABLE",
     true,
     "VPLTRACE_APP_ENABLE_MASK",
     0xffffffffu,
     "VPLTRACE_APP_DISABLE_MASK",
     0,
     "VPLTRACE_APP_LEVEL",
     0,
     {}},
    {"BVS",
     "VPLTRACE_BVS_ENABLE",
     true,
     "VPLTRACE_BVS_ENABLE_MASK",
     0xffffffffu,
     "VPLTRACE_BVS_DISABLE_MASK",
     0,
     "VPLTRACE_BVS_LEVEL",
     0,
     {}},
};

std::atomic<bool> g_traceInit{false};
std::mutex g_initMutex;
// Never null: VPLTrace_Init stores only non-null callbacks.
std::atomic<VPLTrace_LogCallback_t> g_sink{&VPLTrace_vprintf};
// True while the sink is the default printer because no sink was given yet.
std::atomic<bool> g_onDefaultPrinter{true};

// Lines printed before a sink was installed, so that the sink (the logger)
// still receives them. Bounded: a process that never installs a sink keeps
// only the most recent ones.
struct BacklogLine {
    int level;
    // The strings are copies, since a line may be replayed long after the trace call returned. An
    // empty file or function stands for null and becomes null again at replay.
    std::string file;
    int line;
    std::string function;
    int grp;
    int subgrp;
    // Already formatted, because the caller's va_list is gone by the time of the replay.
    std::string text;
};
constexpr size_t kBacklogMaxLines = 512;
// Counts message text only, not the file and function names.
constexpr size_t kBacklogMaxBytes = 128 * 1024;
std::mutex g_backlogMutex;
std::deque<BacklogLine> g_backlog;
size_t g_backlogBytes = 0;

const char* levelTag(int level)
{
    switch (level) {
    case -2:
        return "***DEBUG***";
    case -1:
        return " ALL ";
    case 0:
        return "^^DEFAULT^^";
    case 1:
        return "##ERR##";
    case 2:
        return "!!WRN!!";
    case 3:
        return " INF ";
    case 4:
        return " FN1 ";
    case 5:
        return " FN2 ";
    case 6:
        return " FN3 ";
    default:
        return "???UNKNOWN???";
    }
}

// Cuts at either kind of slash: "a/b\c.cpp" gives "c.cpp", and a path ending in a slash gives "".
// The result points into the given path, which must not be null.
const char* baseName(const char* path)
{
    const char* base = path;
    for (const char* p = path; *p; p++) {
        if (*p == '/' || *p == '\\') {
            base = p + 1;
        }
    }
    return base;
}

// The switches and masks decide first; then the first nonzero level of subgroup, group and global
// wins. Both numbers index arrays unchecked, so the caller must have them in range.
int threshold(int grp, int subgrp)
{
    const GroupConfig& g = kGroups[grp];
    uint32_t bit = 1u << subgrp;
    if (!kGlobalEnable || !g.enable || !(g.enableMask & bit) || (g.disableMask & bit)) {
        return VPLTRACE_LEVEL_OFF;
    }
    int t = g.subLevels[subgrp];
    if (t == 0) {
        t = g.level;
    }
    if (t == 0) {
        t = kGlobalLevel;
    }
    // A level above OFF counts as OFF, so callers compare with that one value.
    return t > VPLTRACE_LEVEL_OFF ? VPLTRACE_LEVEL_OFF : t;
}

// Parameter 7 is the format and its arguments start at 8, which is what the two numbers count.
void traceLine(int level, const char* file, int line, const char* function, int grp, int subgrp, const char* fmt, ...)
    VPL_PRINTF_LIKE(7, 8);
void traceLine(int level, const char* file, int line, const char* function, int grp, int subgrp, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    VPLTrace_VPrintIfOn(level, file, line, function, 1, grp, subgrp, fmt, ap);
    va_end(ap);
}

void keepInBacklog(int level, const char* file, int line, const char* function, int grp, int subgrp, const char* fmt,
                   va_list ap)
{
    // A cheap way out once a sink has taken over. The check that decides is the one under the lock
    // below.
    if (!g_onDefaultPrinter.load()) {
        return;
    }
    // Formatting uses up a va_list and the caller still prints from ap, so each pass works on its
    // own copy.
    va_list ap2;
    va_copy(ap2, ap);
    char small[256];
    int n = vsnprintf(small, sizeof(small), fmt, ap2);
    va_end(ap2);
    if (n < 0) {
        return;
    }
    std::string text;
    // vsnprintf returns the length without the closing zero: 255 fits here, while 256 needs a
    // second pass into 257 bytes, cut back to 256 afterwards.
    if ((size_t)n < sizeof(small)) {
        text.assign(small, (size_t)n);
    } else {
        text.resize((size_t)n + 1);
        va_copy(ap2, ap);
        vsnprintf(text.data(), text.size(), fmt, ap2);
        va_end(ap2);
        text.resize((size_t)n);
    }
    std::lock_guard<std::mutex> lock(g_backlogMutex);
    // replayBacklog clears the flag and takes the queue under this same lock. A line that comes
    // too late for that must not be queued, as nothing would replay it.
    if (!g_onDefaultPrinter.load()) {
        return;
    }
    // Counted before the push, which moves the text away.
    g_backlogBytes += text.size();
    g_backlog.push_back({level, file ? file : "", line, function ? function : "", grp, subgrp, std::move(text)});
    // The oldest lines go first. A single text over 131072 bytes empties the whole backlog, itself
    // included.
    while (!g_backlog.empty() && (g_backlog.size() > kBacklogMaxLines || g_backlogBytes > kBacklogMaxBytes)) {
        g_backlogBytes -= g_backlog.front().text.size();
        g_backlog.pop_front();
    }
}

// A sink takes a va_list, which only a variadic function can make, so the stored text is passed
// through "%s". That also keeps percent signs in it from being read as a format. The level filter
// is not asked again.
void replay(VPLTrace_LogCallback_t sink, int level, const char* file, int line, const char* function, int grp,
            int subgrp, const char* fmt, ...) VPL_PRINTF_LIKE(8, 9);
void replay(VPLTrace_LogCallback_t sink, int level, const char* file, int line, const char* function, int grp,
            int subgrp, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    sink(level, file, line, function, 1, grp, subgrp, fmt, ap);
    va_end(ap);
}

// Hands the lines kept so far to the new sink, oldest first.
void replayBacklog(VPLTrace_LogCallback_t sink)
{
    // The lines are taken out under the lock but handed over after its release, so a slow sink
    // keeps no other thread waiting on this mutex. Lines traced meanwhile go straight to the sink
    // and may arrive between the replayed ones.
    std::deque<BacklogLine> lines;
    {
        std::lock_guard<std::mutex> lock(g_backlogMutex);
        g_onDefaultPrinter = false;
        lines.swap(g_backlog);
        g_backlogBytes = 0;
    }
    for (const BacklogLine& l : lines) {
        replay(sink, l.level, l.file.empty() ? nullptr : l.file.c_str(), l.line,
               l.function.empty() ? nullptr : l.function.c_str(), l.grp, l.subgrp, "%s", l.text.c_str());
    }
}

void vplDebugCallback(const VPL_ReportEntry__t* entry)
{
    int level;
    switch (entry->level) {
    case VPL_REPORT_ERROR:
        level = VPLTRACE_LEVEL_ERROR;
        break;
    case VPL_REPORT_WARNING:
        level = VPLTRACE_LEVEL_WARN;
        break;
    case VPL_REPORT_INFO:
        level = VPLTRACE_LEVEL_INFO;
        break;
    default:
        traceLine(VPLTRACE_LEVEL_ERROR, __FILE__, __LINE__, "vplDebugCallback", VPLTRACE_GRP_VPL, 31,
                  "Unexpected level %d", entry->level);
        // ALL passes the filter at any threshold, so an entry of unknown level is still traced.
        level = VPLTRACE_LEVEL_ALL;
        break;
    }
    traceLine(level, entry->file, entry->line, nullptr, VPLTRACE_GRP_VPL, 0, "%s", entry->msg);
}

// Splits microseconds into local time and milliseconds: 1,500,250 gives second 1 and 500 ms, the
// remaining 250 being dropped.
void localNow(struct tm* tmv, int* msec)
{
    VPLTime__t now = VPLTime_GetWallClockTime();
    time_t secs = (time_t)(now / 1000000u);
    localtime_r(&secs, tmv);
    *msec = (int)((now % 1000000u) / 1000u);
}

} // namespace

size_t VPLTrace_BacklogSizeForTest(void)
{
    std::lock_guard<std::mutex> lock(g_backlogMutex);
    return g_backlog.size();
}

// The first call starts the trace, with null meaning stdout only, and reads the monotonic clock so
// that the built-in one counts from here at the latest. A later call can still replace the default
// printer; otherwise it changes nothing and just traces a complaint.
void VPLTrace_Init(VPLTrace_LogCallback_t logCallback)
{
    {
        // Released before anything is traced or replayed: the mutex is not recursive, and a sink
        // that came back into this function would deadlock.
        std::unique_lock<std::mutex> lock(g_initMutex);
        if (g_traceInit.load()) {
            VPLTrace_LogCallback_t current = g_sink.load();
            if (logCallback != nullptr && logCallback != current && g_onDefaultPrinter.load()) {
                // The trace was started implicitly, by an early trace line, on
                // the default printer. The sink given now (the logger) takes
                // over and receives what was printed so far.
                g_sink = logCallback;
                lock.unlock();
                replayBacklog(logCallback);
                VPL_SetReportCallback(&vplDebugCallback);
                return;
            }
            lock.unlock();
            if (logCallback == current || logCallback == nullptr) {
                traceLine(VPLTRACE_LEVEL_WARN, __FILE__, __LINE__, __func__, VPLTRACE_GRP_VPL, 31,
                          "VPLTrace_Init was already called");
            } else {
                traceLine(VPLTRACE_LEVEL_ERROR, __FILE__, __LINE__, __func__, VPLTRACE_GRP_VPL, 31,
                          "VPLTrace_Init was already called, and the logCallback is different!");
            }
            return;
        }
        (void)VPLTime_GetMonotonicTime();
        if (logCallback != nullptr) {
            g_sink = logCallback;
            std::lock_guard<std::mutex> bl(g_backlogMutex);
            g_onDefaultPrinter = false;
        }
        // Set after the sink, because VPLTrace_On reads the flag without the lock and its caller
        // then uses g_sink. It must also be true before the start line below, or tracing that line
        // would start the trace again.
        g_traceInit = true;
    }
    struct tm tmv;
    int msec;
    localNow(&tmv, &msec);
    traceLine(VPLTRACE_LEVEL_ALL, __FILE__, __LINE__, __func__, VPLTRACE_GRP_VPL, 31,
              "RUDiz trace start time: %d/%02d/%02d %02d:%02d:%02d.%03d", tmv.tm_year + 1900, tmv.tm_mon + 1,
              tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec, msec);
    if (logCallback == nullptr) {
        traceLine(VPLTRACE_LEVEL_ALL, __FILE__, __LINE__, __func__, VPLTRACE_GRP_VPL, 31,
                  "No RUDiz log file (stdout only)");
    }
    VPL_SetReportCallback(&vplDebugCallback);
}

// Starts the trace on the default printer if nothing did before. That start traces lines of its
// own and comes back here, but by then the flag is set, so the recursion ends.
int VPLTrace_On(int level, int grp, int subgrp)
{
    if (!g_traceInit.load()) {
        fputs("NOTE: it is recommended that you call VPLTrace_Init() before using other VPLTrace functions!\n", stderr);
        VPLTrace_Init(nullptr);
    }
    if (grp < 0 || grp >= kNumGroups || subgrp < 0 || subgrp >= kNumSubgroups) {
        // Does not return, so the numbers are in range for threshold() below.
        VPLStack_Trace(__FILE__, __func__, __LINE__, "Bad group/subgroup: %d/%d", grp, subgrp);
    }
    if (level == VPLTRACE_LEVEL_DEBUG || level == VPLTRACE_LEVEL_ALL) {
        return 1;
    }
    // A line at OFF or above is never traced: it would need a threshold of OFF, which the last
    // line rules out.
    if (level > VPLTRACE_LEVEL_OFF) {
        level = VPLTRACE_LEVEL_OFF;
    }
    int t = threshold(grp, subgrp);
    // Lower levels are more severe, so a threshold of INFO lets errors and warnings through as
    // well.
    return (t != VPLTRACE_LEVEL_OFF && level <= t) ? 1 : 0;
}

void VPLTrace_Print(int level, const char* file, int line, const char* function, int newline, int grp, int subgrp,
                    const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    VPLTrace_VPrintIfOn(level, file, line, function, newline, grp, subgrp, fmt, ap);
    va_end(ap);
}

// The sink may use up ap, so afterwards the caller can only end it.
void VPLTrace_VPrintIfOn(int level, const char* file, int line, const char* function, int newline, int grp, int subgrp,
                         const char* fmt, va_list ap)
{
    if (!VPLTrace_On(level, grp, subgrp)) {
        return;
    }
    g_sink.load()(level, file, line, function ? function : "<n/a>", newline, grp, subgrp, fmt, ap);
}

void VPLTrace_LogLine(int level, const char* file, int line, const char* function, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    VPLTrace_LogCallback_t sink = g_sink.load();
    // An installed sink gets the line whatever its level; the filter applies only on the default
    // printer.
    if (sink != &VPLTrace_vprintf) {
        sink(level, file, line, function ? function : "<n/a>", 1, VPLTRACE_GRP_VPL, 0, fmt, ap);
    } else {
        // A line the trace does not want must not start it either.
        int t = threshold(VPLTRACE_GRP_VPL, 0);
        if (t != VPLTRACE_LEVEL_OFF && level <= t) {
            VPLTrace_VPrintIfOn(level, file, line, function, 1, VPLTRACE_GRP_VPL, 0, fmt, ap);
        }
    }
    va_end(ap);
}

// The default sink. It builds the line in one buffer so that it normally goes out in a single
// write and lines of different threads stay whole. A time of 12,345,678 microseconds is printed as
// 0012.345678.
void VPLTrace_vprintf(int level, const char* file, int line, const char* function, int newline, int grp, int subgrp,
                      const char* fmt, va_list ap)
{
    keepInBacklog(level, file, line, function, grp, subgrp, fmt, ap);

    char buf[kMsgBufLen];
    size_t len = 0;
    // snprintf returns the length it wanted, so a cut piece takes len to the limit or beyond.
    // Stopping there keeps the next kMsgBufLen - len from reaching zero or wrapping around.
    auto append = [&](int n) {
        if (n > 0) {
            len += (size_t)n;
        }
        if (len >= kMsgBufLen) {
            VPLStack_Trace(__FILE__, "VPLTrace_vprintf", __LINE__, "<MSG_BUF_LEN> (%lu) > <currMsgLen> (%lu)",
                           (unsigned long)kMsgBufLen, (unsigned long)len);
        }
    };
    VPLTime__t mono = VPLTime_GetMonotonicTime();
    append(snprintf(buf + len, kMsgBufLen - len, "%04llu.%06u", (unsigned long long)(mono / 1000000u),
                    (unsigned)(mono % 1000000u)));
    append(snprintf(buf + len, kMsgBufLen - len, "%s", levelTag(level)));
    const char* grpTag = (grp >= 0 && grp < kNumGroups) ? kGroups[grp].tag : "???";
    append(snprintf(buf + len, kMsgBufLen - len, "%s%d,", grpTag, subgrp));
    append(snprintf(buf + len, kMsgBufLen - len, "%p|", (void*)pthread_self()));
    if (file != nullptr) {
        append(snprintf(buf + len, kMsgBufLen - len, "%s:%d:", baseName(file), line));
    }
    if (function != nullptr) {
        append(snprintf(buf + len, kMsgBufLen - len, "%s|", function));
    }
    append(snprintf(buf + len, kMsgBufLen - len, " "));

    va_list ap2;
    va_copy(ap2, ap);
    int n = vsnprintf(buf + len, kMsgBufLen - len, fmt, ap2);
    va_end(ap2);
    if (n >= 0 && (size_t)n < kMsgBufLen - len) {
        len += (size_t)n;
        // The newline needs a byte besides the closing zero. After a header of 100, a message of
        // 666 ends at 766 and takes it in the buffer; one of 667 ends at 767 and gets it by a
        // separate fputc.
        if (newline && len < kMsgBufLen - 1) {
            buf[len++] = '\n';
            buf[len] = '\0';
            fwrite(buf, 1, len, stdout);
        } else {
            fwrite(buf, 1, len, stdout);
            if (newline) {
                fputc('\n', stdout);
            }
        }
    } else {
        // Too long for one buffer: the header, then the message straight out.
        flockfile(stdout);
        // Only the header is taken from the buffer; the cut message behind it is skipped and
        // formatted again in full. The stream lock keeps other threads' output from landing
        // between these writes.
        fwrite(buf, 1, len, stdout);
        va_copy(ap2, ap);
        vfprintf(stdout, fmt, ap2);
        va_end(ap2);
        if (newline) {
            fputc('\n', stdout);
        }
        funlockfile(stdout);
    }
    fflush(stdout);
}

// Never returns. The message is printed directly first, so it is out even if the sink fails to
// deliver it.
void VPLStack_Trace(const char* file, const char* function, int line, const char* fmt, ...)
{
    // An assertion raised while tracing an assertion must not trace again.
    static thread_local bool asserting = false;
    // Tells an assertion raised by the tracing below from the outer one. The flag is never
    // cleared, as the process ends here.
    const bool nested = asserting;
    asserting = true;
    va_list ap;
    if (function != nullptr) {
        printf("ASSERTION FAILED: %s:%s:%d:\n", file, function, line);
    } else {
        printf("ASSERTION FAILED: %s:%d:\n", file, line);
    }
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    printf("\n");
    fflush(stdout);

    if (!nested) {
        traceLine(VPLTRACE_LEVEL_ALL, file, line, function, VPLTRACE_GRP_VPL, 0, "ASSERTION FAILED!");
        // vprintf used up the arguments, so they are started afresh for the trace.
        va_start(ap, fmt);
        VPLTrace_VPrintIfOn(VPLTRACE_LEVEL_ALL, file, line, function, 1, VPLTRACE_GRP_VPL, 0, fmt, ap);
        va_end(ap);
    }
    printf("(Backtrace support disabled.)\n");
    if (!nested) {
        traceLine(VPLTRACE_LEVEL_ALL, __FILE__, __LINE__, "VPLStack_Trace", VPLTRACE_GRP_VPL, 0,
                  "(Backtrace support disabled.)");
    }
    // abort() need not flush stdio, so what was printed has to be pushed out first.
    fflush(stdout);
    abort();
}
