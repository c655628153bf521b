// One-time initialisation, counting semaphores and groups of blocks, with
// waits timed by the monotonic platform clock. The main thread never waits
// without a deadline: such a wait is a programming error that is logged and
// answers false at once, since a frozen main loop freezes every screen.
#pragma once

#include <memory>
#include <mutex>

#include "fw_queue.h"
#include "vpl_types.h"

namespace fw::dispatch {

using OnceFlag = std::once_flag;
// Runs `block` the first time it is called with `flag`; later callers wait
// until that first call returned.
void once(OnceFlag& flag, const Block& block);

// When a wait gives up: a point on the monotonic platform clock, fixed when
// the deadline is made.
class Deadline {
public:
    static Deadline in(double seconds);
    static Deadline forever() { return Deadline(VPLTIME_INVALID); }
    bool isForever() const { return at_ == VPLTIME_INVALID; }
    VPLTime__t monotonic() const { return at_; }

private:
    explicit Deadline(VPLTime__t at) : at_(at) {}
    VPLTime__t at_;
};

class Semaphore {
public:
    explicit Semaphore(long count = 0);
    ~Semaphore();
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    void signal();
    // Takes one count: true, or false once the deadline passed first.
    bool wait(Deadline deadline);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Blocks in flight as a unit: a shared handle, so blocks may hold it.
class Group {
public:
    Group();

    void enter();
    // A leave without its enter is logged and ignored.
    void leave();
    // Runs `block` on `queue` once every entered block has left; at once
    // (through the queue) when none is in flight.
    void notify(const Queue& queue, Block block) const;
    // True once nothing is in flight; false once the deadline passed first.
    bool wait(Deadline deadline) const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// Enters `group`, runs `block` on `queue`, then leaves.
void async(const Group& group, const Queue& queue, Block block);

} // namespace fw::dispatch
