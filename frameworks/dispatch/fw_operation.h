// Operations and the queues that run them on pool threads, a fixed number at
// a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "fw_date.h"

namespace fw {

class OperationQueue;

class Operation : public std::enable_shared_from_this<Operation> {
public:
    Operation() = default;
    virtual ~Operation() = default;
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    // Runs main() unless cancelled, then finishes; only the first call does
    // anything. A concurrent operation overrides it, calls beginStart()
    // first, and reports its end with finish().
    virtual void start();
    virtual void main() {}
    virtual bool isConcurrent() const { return false; }
    virtual bool isReady() const { return true; }

    void cancel() { cancelled_.store(true); }
    bool isCancelled() const { return cancelled_.load(); }
    bool isExecuting() const;
    bool isFinished() const;

    // Runs once, after the operation finished, on the finishing thread.
    void setCompletionBlock(std::function<void()> block);
    // Marks the operation finished, frees its queue slot, then runs the
    // completion block; later calls do nothing.
    void finish();

    // The thread priority the operation asks for, 0.0 to 1.0 (0.5 unless
    // set). It is kept for whoever reads it back; the pool's threads all run
    // at one priority.
    void setThreadPriority(double priority);
    double threadPriority() const;

protected:
    // Marks the operation executing; false when it was started before or has
    // finished already (the caller then returns at once).
    bool beginStart();

private:
    friend class OperationQueue;

    mutable std::mutex mutex_;
    std::atomic<bool> cancelled_{false};
    bool started_ = false;   // guarded by mutex_
    bool executing_ = false; // guarded by mutex_
    bool finished_ = false;  // guarded by mutex_
    std::function<void()> completion_;
    std::function<void()> onFinished_; // the queue's, set when added
    std::atomic<bool> enqueued_{false};
    std::atomic<double> threadPriority_{0.5};
};

class OperationQueue {
public:
    OperationQueue();
    // Operations already started run to their end; waiting ones are dropped.
    ~OperationQueue();
    OperationQueue(const OperationQueue&) = delete;
    OperationQueue& operator=(const OperationQueue&) = delete;

    // How many run at once; unset (or 0 and below), the pool's limit.
    void setMaxConcurrentOperationCount(int count);
    // False, and nothing changes, for an operation that is or was in a queue.
    bool addOperation(const std::shared_ptr<Operation>& operation);
    // The operations not finished yet, in the order they were added.
    std::vector<std::shared_ptr<Operation>> operations() const;
    size_t operationCount() const;
    void cancelAllOperations();
    // While suspended no waiting operation starts; executing ones go on and
    // new ones are taken and wait. Resuming starts what the width allows.
    void setSuspended(bool suspended);
    bool isSuspended() const;
    // True once every operation finished; false when the deadline (platform
    // clock) passed first.
    bool waitUntilAllOperationsAreFinished(const Date& deadline);

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

} // namespace fw
