// The count of detached monitor threads still running, so that the cache's
// stop can wait for them: each still takes the cache lock on its way out.
#include <condition_variable>
#include <mutex>

#include "cache_monitor.h"

namespace {

struct DetachedMonitors {
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;
};

DetachedMonitors& detachedMonitors()
{
    static DetachedMonitors* monitors = new DetachedMonitors();
    return *monitors;
}

} // namespace

void CacheMonitor_DetachedStarted(void)
{
    DetachedMonitors& m = detachedMonitors();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.running++;
}

void CacheMonitor_DetachedEnded(void)
{
    DetachedMonitors& m = detachedMonitors();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.running--;
    m.ended.notify_all();
}

void CacheMonitor_WaitForDetached(void)
{
    DetachedMonitors& m = detachedMonitors();
    std::unique_lock<std::mutex> lock(m.mutex);
    m.ended.wait(lock, [&m] { return m.running == 0; });
}
