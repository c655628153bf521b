// Dispatch queues: the main queue (run by the main run loop or a test's
// drain), the global queues over one growing pool of platform threads, and
// serial queues whose blocks run one at a time, in order, on pool threads.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace fw::dispatch {

using Block = std::function<void()>;

enum class Priority { kDefault, kBackground };

namespace detail {
struct QueueImpl;
}

// A shared handle: copies name the same queue.
class Queue {
public:
    Queue() = default;
    explicit Queue(std::shared_ptr<detail::QueueImpl> impl) : impl_(std::move(impl)) {}

    void async(Block block) const;
    // Empty for the main and global queues.
    const std::string& label() const;
    bool valid() const { return impl_ != nullptr; }
    bool operator==(const Queue& other) const { return impl_ == other.impl_; }

private:
    std::shared_ptr<detail::QueueImpl> impl_;
};

const Queue& mainQueue();
Queue globalQueue(Priority priority = Priority::kDefault);
Queue createSerial(const std::string& label);
void async(const Queue& queue, Block block);
// Runs `block` on `queue` once `seconds` of the monotonic platform clock have
// passed: for the main queue, as a timer of the main run loop; for any other
// queue, handed to it by one dispatcher thread. It cannot be cancelled, so a
// block that needs its owner captures it weakly.
void after(double seconds, const Queue& queue, Block block);

// The pool: it grows whenever every worker is busy, up to this many, and a
// worker retires after kWorkerIdleLimit without work (real time: this is
// housekeeping, not a deadline of the product).
inline constexpr size_t kMaxWorkers = 64;
inline constexpr std::chrono::milliseconds kWorkerIdleLimit{10000};

// For tests: live workers, and a shorter idle limit (zero restores the
// default).
size_t workerCountForTesting();
void setWorkerIdleLimitForTesting(std::chrono::milliseconds limit);

// For test drivers: while set, a block for a serial queue is handed to the
// interceptor, which keeps it (true) or lets the queue have it (false).
using SerialInterceptor = std::function<bool(const std::string& label, Block& block)>;
void setSerialInterceptorForTesting(SerialInterceptor interceptor);

} // namespace fw::dispatch
