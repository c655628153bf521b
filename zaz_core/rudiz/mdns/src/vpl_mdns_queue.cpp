/*
 * Hands events from posting threads to the thread that calls process(), which blocks until one is
 * there and takes them in order.
 */
#include "vpl_mdns_queue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace vplmdns {

QueuedRequest::QueuedRequest()
{
    // Semaphore mode makes a read take one off the count: with two results counted, one read
    // leaves 1.
    fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
}

QueuedRequest::~QueuedRequest()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void QueuedRequest::post(std::function<int()> event)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(std::move(event));
    }
    uint64_t one = 1;
    ssize_t n = ::write(fd_, &one, sizeof(one));
    (void)n; // the counter cannot overflow with the few results a request gets
    ready_.notify_one();
}

int QueuedRequest::process()
{
    std::function<int()> event;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return !events_.empty(); });
        event = std::move(events_.front());
        events_.pop_front();
    }
    uint64_t count = 0;
    ssize_t n = ::read(fd_, &count, sizeof(count));
    (void)n;
    // The lock is released by now, so the event may itself call post().
    return event();
}

} // namespace vplmdns
