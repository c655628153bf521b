// A request whose results arrive from another thread: each result is queued
// and counted on an eventfd, so the descriptor is readable exactly while a
// result waits.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "vpl_mdns_backend.h"

namespace vplmdns {

class QueuedRequest : public Request {
public:
    QueuedRequest();
    ~QueuedRequest() override;
    QueuedRequest(const QueuedRequest&) = delete;
    QueuedRequest& operator=(const QueuedRequest&) = delete;

    bool valid() const { return fd_ >= 0; }
    int fd() const override { return fd_; }
    int process() override;
    // Queues one result; the event returns what process() returns.
    void post(std::function<int()> event);

private:
    int fd_ = -1;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<int()>> events_;
};

} // namespace vplmdns
