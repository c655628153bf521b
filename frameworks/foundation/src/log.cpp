/*
 * Formats a log line, sends it to the trace, then hands it to one replaceable observer.
 */
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "fw_log.h"
#include "vpl_trace.h"

namespace fw {

namespace {

std::mutex g_observerMutex;
std::function<void(const std::string&)> g_observer;

} // namespace

void SystemLog(const char* format, ...)
{
    char buf[2048];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    // vsnprintf returns the length it wanted, not what it wrote: 3000 is cut to 2047, and an error
    // gives an empty line.
    std::string line(buf, n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof buf - 1));
    VPLTrace_Print(VPLTRACE_LEVEL_ALL, __FILE__, __LINE__, __func__, 1, VPLTRACE_GRP_APP, 0, "%s", line.c_str());
    std::function<void(const std::string&)> observer;
    {
        std::lock_guard<std::mutex> lock(g_observerMutex);
        // Copied so that the observer runs unlocked and may replace itself.
        observer = g_observer;
    }
    if (observer) {
        observer(line);
    }
}

void SetSystemLogObserver(std::function<void(const std::string& line)> observer)
{
    std::lock_guard<std::mutex> lock(g_observerMutex);
    g_observer = std::move(observer);
}

} // namespace fw
