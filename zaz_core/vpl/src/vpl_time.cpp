#include <mutex>
#include <time.h>

#include "vpl_time.h"

VPLTime__t VPLTime_GetWallClockTime(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (VPLTime__t)ts.tv_sec * 1000000u + (VPLTime__t)(ts.tv_nsec / 1000);
}

static uint64_t monotonicNanos()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

VPLTime__t VPLTime_GetMonotonicTime(void)
{
    static std::once_flag once;
    static uint64_t base;
    bool first = false;
    std::call_once(once, [&] {
        base = monotonicNanos();
        first = true;
    });
    if (first) {
        return 0;
    }
    return (monotonicNanos() - base) / 1000;
}
