/*
 * Fans events out to independent reader queues through one shared ring of event pointers. A queue
 * is just a handle and a read index, so an event is stored once however many queues exist, and
 * readers take copies. It is freed when the slowest queue has passed it; a queue about to be
 * overrun is dropped instead of blocking the poster. One mutex guards the ring and the queue list,
 * and one condition variable serves all waiters. Init has to come first; after Quit, posts are
 * dropped and the other calls fail until Init runs again.
 */
#include "EventManagerPb.h"

#include <vector>

#include "ccd_error.h"
#include "log.h"
#include "vpl_th.h"
#include "vpl_time.h"
#include "vpl_trace.h"

namespace {

// One slot stays empty so that equal indexes can only mean an empty ring: it holds at most 1023
// events.
constexpr int kRingSize = 1024;
// The copy limit of a fetch that asks for 0 events.
constexpr int kDefaultMaxCount = 1024;

struct Queue {
    uint64_t handle;
    int readIndex;
};

// Set up once per process by the first EventManagerPb_Init; they outlive
// every stop so that a later start and late callers find them usable.
bool s_lockReady = false;
VPLMutex__t s_mutex;
VPLCond__t s_cond;

// Guarded by s_mutex.
bool s_running = false;
// Counts waits begun since the last wake-up, not threads waiting now: a timed-out wait does not
// lower it, which costs at most a needless broadcast.
int s_waiters = 0;
uint64_t s_nextHandle = 0;
// Slot of the oldest event held. While queues exist, the slowest one's readIndex equals it; the
// wasSlowest tests rely on that.
int s_popIndex = 0;
int s_pushIndex = 0;
ccd::CcdiEvent* s_ring[kRingSize] = {};
std::vector<Queue> s_queues;

int Backlog(int readIndex)
{
    // Adding kRingSize keeps the difference positive after a wrap: s_pushIndex 5 and readIndex
    // 1020 give (5 - 1020 + 1024) % 1024 = 9 unread events.
    return (s_pushIndex - readIndex + kRingSize) % kRingSize;
}

int EventCount()
{
    return Backlog(s_popIndex);
}

void Dequeue()
{
    ASSERT_OR_DIE(s_popIndex != s_pushIndex);
    delete s_ring[s_popIndex];
    s_ring[s_popIndex] = nullptr;
    s_popIndex = (s_popIndex + 1) % kRingSize;
}

void TrimTo(int n)
{
    LOG_DEBUG("Deleting %d event(s)", EventCount() - n);
    while (EventCount() > n) {
        Dequeue();
    }
}

// Keeps only what the slowest remaining queue still has to read.
void Cleanup()
{
    // Stays 0 when no queue is left, so the whole ring is freed.
    int largest = 0;
    for (const Queue& q : s_queues) {
        int backlog = Backlog(q.readIndex);
        if (backlog > largest) {
            largest = backlog;
        }
    }
    LOG_DEBUG("Largest remaining queue size: %d", largest);
    TrimTo(largest);
}

// The order of the queue records does not matter: the last takes the place.
void RemoveQueueAt(size_t i)
{
    s_queues[i] = s_queues.back();
    s_queues.pop_back();
}

Queue* FindQueue(uint64_t handle)
{
    for (Queue& q : s_queues) {
        if (q.handle == handle) {
            return &q;
        }
    }
    return nullptr;
}

// Whether a thread went to wait since the last wake-up; s_mutex held. A
// poster wakes it once it has let the lock go: woken under the lock, a
// reader ran only to block on that lock at once, and the poster's unlock
// had to wake it a second time.
bool TakeWaiters()
{
    if (s_waiters == 0) {
        return false;
    }
    LOG_DEBUG("Waking %d thread(s)", s_waiters);
    s_waiters = 0;
    return true;
}

void WakeAll()
{
    TakeWaiters();
    VPLCond_Broadcast(&s_cond);
}

} // namespace

int EventManagerPb_Init(void)
{
    if (!s_lockReady) {
        int rv = VPLMutex_Init(&s_mutex);
        if (rv != 0) {
            LOG_ERROR("%s failed: %d", "VPLMutex_Init", rv);
            return rv;
        }
        rv = VPLCond_Init(&s_cond);
        if (rv != 0) {
            LOG_ERROR("%s failed: %d", "VPLCond_Init", rv);
            VPLMutex_Destroy(&s_mutex);
            return rv;
        }
        s_lockReady = true;
        // Handles differ from those of earlier runs of the process with
        // high likelihood, so a stale handle an application kept finds
        // nothing.
        s_nextHandle = (VPLTime_GetWallClockTime() % (1ULL << 50)) * 10000 + 1;
        LOG_INFO("First queue handle is %llu", (unsigned long long)s_nextHandle);
    }
    MutexAutoLock lock(&s_mutex);
    s_running = true;
    return 0;
}

void EventManagerPb_Quit(void)
{
    if (!s_lockReady) {
        return;
    }
    MutexAutoLock lock(&s_mutex);
    // Waiters need the mutex to go on, so they run only after the steps below and find the module
    // stopped or, if Init came first, their queue gone.
    WakeAll();
    s_queues.clear();
    TrimTo(0);
    s_running = false;
}

// Takes ownership on every path: the event goes into the ring or is deleted here.
void EventManagerPb_AddEvent(ccd::CcdiEvent* event)
{
    if (!s_lockReady) {
        LOG_WARN("EventManagerPb is not running; dropping event");
        delete event;
        return;
    }
    MutexAutoLock lock(&s_mutex);
    if (!s_running) {
        LOG_WARN("EventManagerPb is not running; dropping event");
        delete event;
        return;
    }
    if (s_queues.empty()) {
        LOG_INFO("No active queues; dropping event");
        delete event;
        return;
    }
    int next = (s_pushIndex + 1) % kRingSize;
    bool removed = false;
    for (size_t i = 0; i < s_queues.size();) {
        // Advancing s_pushIndex onto a reader's index would make its full queue look empty. With
        // readIndex 0 and s_pushIndex 1023, next is 0: the queue has 1023 unread events and is
        // dropped.
        if (s_queues[i].readIndex == next) {
            LOG_WARN("Event queue %llu has become full; deleting it.", (unsigned long long)s_queues[i].handle);
            RemoveQueueAt(i);
            removed = true;
            continue; // the record moved into place i is tested too
        }
        ++i;
    }
    if (removed) {
        Cleanup();
    }
    if (s_queues.empty()) {
        LOG_INFO("No active queues; dropping event");
        delete event;
    } else {
        s_ring[s_pushIndex] = event;
        s_pushIndex = next;
        if (s_pushIndex == s_popIndex) {
            FAILED_ASSERT("<pushIndex> (%d) != <popIndex> (%d)", s_pushIndex, s_popIndex);
        }
    }
    const bool wake = TakeWaiters();
    lock.UnlockNow();
    if (wake) {
        VPLCond_Broadcast(&s_cond);
    }
}

int EventManagerPb_CreateQueue(uint64_t* handleOut)
{
    if (!s_lockReady) {
        return CCD_ERROR_EVENTS_NOT_RUNNING;
    }
    MutexAutoLock lock(&s_mutex);
    if (!s_running) {
        return CCD_ERROR_EVENTS_NOT_RUNNING;
    }
    LOG_INFO("Creating event queue %llu", (unsigned long long)s_nextHandle);
    // Starting at the push index, the queue sees only events added from now on.
    s_queues.push_back(Queue{s_nextHandle, s_pushIndex});
    if (handleOut != nullptr) {
        *handleOut = s_nextHandle;
    }
    s_nextHandle++;
    return 0;
}

int EventManagerPb_DestroyQueue(uint64_t handle)
{
    if (!s_lockReady) {
        return CCD_ERROR_EVENTS_NOT_RUNNING;
    }
    MutexAutoLock lock(&s_mutex);
    if (!s_running) {
        return CCD_ERROR_EVENTS_NOT_RUNNING;
    }
    for (size_t i = 0; i < s_queues.size(); ++i) {
        if (s_queues[i].handle != handle) {
            continue;
        }
        LOG_INFO("Destroying event queue %llu", (unsigned long long)handle);
        // Read before the removal, which overwrites or drops this record.
        bool wasSlowest = s_queues[i].readIndex == s_popIndex;
        RemoveQueueAt(i);
        if (wasSlowest) {
            Cleanup();
        }
        // A thread waiting on this handle wakes, no longer finds it and returns
        // CCD_ERROR_NO_SUCH_QUEUE.
        WakeAll();
        return 0;
    }
    return CCD_ERROR_NO_SUCH_QUEUE;
}

// Copies unread events to out, waiting while there are none. A negative maxCount takes all of
// them. A timeoutMs of -1 sets no deadline and 0 never waits; a timeout also returns 0, with
// nothing added to out.
int EventManagerPb_GetEvents(uint64_t handle, int maxCount, int timeoutMs,
                             google::protobuf::RepeatedPtrField<ccd::CcdiEvent>* out)
{
    if (!s_lockReady) {
        return CCD_ERROR_EVENTS_NOT_RUNNING;
    }
    MutexAutoLock lock(&s_mutex);
    if (!s_running) {
        return CCD_ERROR_EVENTS_NOT_RUNNING;
    }
    if (timeoutMs < -1) {
        LOG_ERROR("Invalid timeout value");
        return CCD_ERROR_PARAMETER;
    }
    VPLTime__t start = VPLTime_GetMonotonicTime();
    for (;;) {
        // Looked up again after each wait: the list may have changed while the mutex was released,
        // leaving an earlier pointer dangling.
        Queue* q = FindQueue(handle);
        if (q == nullptr) {
            LOG_INFO("No queue found for handle %llu", (unsigned long long)handle);
            return CCD_ERROR_NO_SUCH_QUEUE;
        }
        if (q->readIndex != s_pushIndex) {
            int limit = maxCount == 0 ? kDefaultMaxCount : maxCount;
            bool wasSlowest = q->readIndex == s_popIndex;
            for (int n = 0; q->readIndex != s_pushIndex && (maxCount < 0 || n < limit); ++n) {
                // Copied because other queues may still have to read this event.
                out->Add()->CopyFrom(*s_ring[q->readIndex]);
                q->readIndex = (q->readIndex + 1) % kRingSize;
            }
            if (wasSlowest) {
                Cleanup();
            }
            return 0;
        }
        LOG_DEBUG("No events queued for handle %llu", (unsigned long long)handle);
        VPLTime__t wait = VPLTIME_INVALID;
        if (timeoutMs != -1) {
            // Measured from the start of the call, so wake-ups meant for other queues do not
            // lengthen it: with 500 ms asked and 200 ms gone, the next wait is 300 ms.
            VPLTime__t deadline = start + (VPLTime__t)timeoutMs * 1000;
            VPLTime__t now = VPLTime_GetMonotonicTime();
            if (now >= deadline) {
                LOG_DEBUG("Timeout (%dms) was reached; no new events", timeoutMs);
                return 0;
            }
            wait = deadline - now;
        }
        s_waiters++;
        LOG_DEBUG("Waiting for event to dequeue; remaining=%llu", (unsigned long long)wait);
        // A timeout goes round the loop once more, so an event that arrived at the last moment is
        // still delivered before the deadline test ends the call.
        int rv = VPLCond_TimedWait(&s_cond, &s_mutex, wait);
        if (rv != 0 && rv != VPL_ERR_TIMEOUT) {
            LOG_ERROR("%s failed: %d", "VPLCond_TimedWait", rv);
            return CCD_ERROR_INTERNAL;
        }
        if (!s_running) {
            LOG_INFO("Module was shut down while waiting; no new events");
            return CCD_ERROR_EVENTS_NOT_RUNNING;
        }
    }
}
