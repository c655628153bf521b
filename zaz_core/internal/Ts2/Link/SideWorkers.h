// A few worker threads beside an owner's own thread, taking work from a
// queue the owner keeps under its own mutex: the link's checks of received
// tunnel frames, a route's seals of tunnel packets.
//
// The workers start on first need; there are one fewer than the cores this
// process may run on, at most the owner's bound. A thread that cannot be
// made leaves fewer workers, or none, and then the caller does the work
// itself. Stop lets the workers finish what waits and joins every one.
#pragma once

#include <cstddef>
#include <vector>

#include "vpl_th.h"

namespace Ts2 {
namespace Link {

// The workers a link or a route may run beside its own thread for the seals
// and checks of tunnel packets: one fewer than the cores this process may
// run on, at most `most`.
unsigned EndPoint_SideWorkers(unsigned most);

class SideWorkers {
public:
    // Called on a worker with `lock` held on the owner's mutex: takes one
    // piece of waiting work and does it, letting the lock go while it works
    // and holding it again when it returns; false when nothing waits.
    typedef bool (*TakeFn)(void* owner, MutexAutoLock& lock);

    // `ownerName` and `kind` name the threads in the log ("EndPoint",
    // "checking").
    SideWorkers(VPLMutex__t* mutex, TakeFn take, void* owner, const char* ownerName, const char* kind, unsigned most);
    // After Stop.
    ~SideWorkers();
    SideWorkers(const SideWorkers&) = delete;
    SideWorkers& operator=(const SideWorkers&) = delete;

    // The owner's mutex held: starts the workers the first time; whether
    // any runs to take queued work (false once stopping).
    bool StartLocked();
    // The owner's mutex held, with `waiting` pieces of work queued: wakes
    // one idle worker when more waits than the workers awake will take, so
    // that a running worker is never signalled for work it finds anyway.
    void QueuedLocked(size_t waiting);
    // The owner's mutex not held: the workers finish what waits and leave;
    // joins them. Once stopped, StartLocked refuses; a second Stop is a
    // no-op.
    void Stop();
    // The owner's mutex held: the workers asleep waiting for work that no
    // queued piece has called yet.
    int IdleLocked() const { return idle_; }

private:
    static void* workerMain(void* arg);
    void workerLoop();

    VPLMutex__t* const mutex_;
    const TakeFn take_;
    void* const owner_;
    const char* const ownerName_;
    const char* const kind_;
    const unsigned most_;
    // Guarded by the owner's mutex.
    VPLCond__t wake_;
    std::vector<VPLDetachableThreadHandle_t> threads_;
    bool started_ = false;
    bool stop_ = false;
    int idle_ = 0;
    // Workers signalled for queued work that have not woken yet.
    int called_ = 0;
};

} // namespace Link
} // namespace Ts2
