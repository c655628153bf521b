/*
 * Each public time call loads one shared clock pointer and forwards to that clock's function,
 * handing back its self pointer, so a single store switches wall time, monotonic time and waiting
 * together. The built-in clock counts in microseconds and is in place from the start.
 */
#include <atomic>
#include <errno.h>
#include <mutex>
#include <time.h>

#include "vpl_time.h"

namespace {

VPLTime__t systemWall(void*)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (VPLTime__t)ts.tv_sec * 1000000u + (VPLTime__t)(ts.tv_nsec / 1000);
}

uint64_t monotonicNanos()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

// The first call sets the base and returns 0. With a base of 5,000,000 ns, a reading at 7,500,000
// ns gives 2500.
VPLTime__t systemMonotonic(void*)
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

void sleepReal(VPLTime__t microseconds)
{
    struct timespec req;
    req.tv_sec = (time_t)(microseconds / 1000000u);
    req.tv_nsec = (long)(microseconds % 1000000u) * 1000;
    struct timespec rem;
    // A signal ends nanosleep early; going on with the remainder keeps the full length.
    while (nanosleep(&req, &rem) != 0 && errno == EINTR) {
        req = rem;
    }
}

int systemWait(void*, VPLTime__t timeout, VPLTime_WaitFn_t fn, void* ctx)
{
    if (fn != nullptr) {
        return fn(ctx, timeout);
    }
    // Without a wait function, an invalid timeout sleeps forever in one-hour pieces.
    if (timeout == VPLTIME_INVALID) {
        for (;;) {
            sleepReal(3600u * 1000000u);
        }
    }
    sleepReal(timeout);
    return 0;
}

const VPLTime_Clock__t kSystemClock = {systemMonotonic, systemWall, systemWait, nullptr};

std::atomic<const VPLTime_Clock__t*> g_clock{&kSystemClock};

const VPLTime_Clock__t* current()
{
    return g_clock.load(std::memory_order_acquire);
}

} // namespace

// Null restores the built-in clock, so the pointer is never null. Only the pointer is stored: the
// clock must outlive its use.
void VPLTime_SetClock(const VPLTime_Clock__t* clock)
{
    g_clock.store(clock != nullptr ? clock : &kSystemClock, std::memory_order_release);
}

const VPLTime_Clock__t* VPLTime_SystemClock(void)
{
    return &kSystemClock;
}

bool VPLTime_IsSystemClock(void)
{
    return current() == &kSystemClock;
}

VPLTime__t VPLTime_GetWallClockTime(void)
{
    const VPLTime_Clock__t* c = current();
    return c->wallClock(c->self);
}

VPLTime__t VPLTime_GetMonotonicTime(void)
{
    const VPLTime_Clock__t* c = current();
    return c->monotonic(c->self);
}

int VPLTime_Wait(VPLTime__t timeout, VPLTime_WaitFn_t fn, void* ctx)
{
    const VPLTime_Clock__t* c = current();
    return c->wait(c->self, timeout, fn, ctx);
}
