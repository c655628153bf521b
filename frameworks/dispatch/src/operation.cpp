/*
 * Runs operations on the global pool and starts no more while `width` of a queue's are running. An
 * added operation enters both `all` and `waiting`; startMore() moves it from `waiting` into a slot
 * and posts its start(), and finish() calls the hook that addOperation() installed, which frees
 * the slot, wakes waiters and starts more. Where both mutexes are needed, the queue's is taken
 * before the operation's, so finish() calls the hook with its own released.
 */
#include <algorithm>
#include <condition_variable>
#include <deque>

#include "clock_wait.h"
#include "fw_operation.h"
#include "fw_queue.h"

namespace fw {

// ---- Operation --------------------------------------------------------------

bool Operation::beginStart()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Claims the run under the lock: of two threads calling start(), one gets true, and an
    // operation finished before it began is not run.
    if (started_ || finished_) {
        return false;
    }
    started_ = true;
    executing_ = true;
    return true;
}

void Operation::start()
{
    if (!beginStart()) {
        return;
    }
    // A cancelled operation skips main() but still finishes, or it would keep its slot and its
    // place in `all`.
    if (!isCancelled()) {
        main();
    }
    finish();
}

bool Operation::isExecuting() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return executing_;
}

bool Operation::isFinished() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return finished_;
}

void Operation::setCompletionBlock(std::function<void()> block)
{
    std::lock_guard<std::mutex> lock(mutex_);
    completion_ = std::move(block);
}

void Operation::finish()
{
    std::function<void()> completion;
    std::function<void()> onFinished;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A second finish() stops here, so the hook and the completion block run at most once.
        if (finished_) {
            return;
        }
        finished_ = true;
        executing_ = false;
        completion = std::move(completion_);
        completion_ = nullptr;
        onFinished = std::move(onFinished_);
        onFinished_ = nullptr;
    }
    // The slot is free, and the operation out of its queue, before the next
    // waiting operation starts or anyone hears of the end.
    if (onFinished) {
        onFinished();
    }
    if (completion) {
        completion();
    }
}

void Operation::setThreadPriority(double priority)
{
    threadPriority_.store(std::clamp(priority, 0.0, 1.0));
}

double Operation::threadPriority() const
{
    return threadPriority_.load();
}

// ---- OperationQueue ---------------------------------------------------------

struct OperationQueue::Impl : std::enable_shared_from_this<OperationQueue::Impl> {
    mutable std::mutex mutex;
    std::condition_variable changed;
    size_t width = dispatch::kMaxWorkers;
    std::vector<std::shared_ptr<Operation>> all; // not finished, in order added
    // A subset of `all`; the others in `all` hold slots, so running == all.size() -
    // waiting.size().
    std::deque<std::shared_ptr<Operation>> waiting;
    size_t running = 0;
    bool suspended = false;

    // Takes as many waiting operations as there are free slots and starts
    // them on the pool.
    void startMore()
    {
        std::vector<std::shared_ptr<Operation>> starting;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // With a width of 3, one running and five waiting, two are taken and three stay.
            while (!suspended && running < width && !waiting.empty()) {
                starting.push_back(std::move(waiting.front()));
                waiting.pop_front();
                ++running;
            }
        }
        for (auto& op : starting) {
            // A cancelled operation is started too: its start() ends it.
            dispatch::globalQueue().async([op] { op->start(); });
        }
    }

    void finished(Operation* op)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto same = [op](const std::shared_ptr<Operation>& o) { return o.get() == op; };
            // Keeps `running`, which is unsigned, from being lowered for an operation no longer
            // listed.
            if (std::none_of(all.begin(), all.end(), same)) {
                return;
            }
            all.erase(std::remove_if(all.begin(), all.end(), same), all.end());
            auto w = std::find_if(waiting.begin(), waiting.end(), same);
            if (w != waiting.end()) {
                waiting.erase(w); // finished before its turn came
            } else {
                --running;
            }
        }
        changed.notify_all();
        startMore();
    }
};

OperationQueue::OperationQueue() : impl_(std::make_shared<Impl>()) {}

OperationQueue::~OperationQueue()
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Waiting operations are dropped unstarted. Those already posted still run, kept alive by
    // their pool block, and their hook does nothing once Impl is gone.
    for (auto& op : impl_->waiting) {
        std::lock_guard<std::mutex> opLock(op->mutex_);
        op->onFinished_ = nullptr;
    }
    impl_->waiting.clear();
}

void OperationQueue::setMaxConcurrentOperationCount(int count)
{
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        // Zero or less means the maximum. Lowering the width stops nothing: with three running and
        // a new width of 1, nothing starts until all three have ended.
        impl_->width =
            count > 0 ? std::min<size_t>(static_cast<size_t>(count), dispatch::kMaxWorkers) : dispatch::kMaxWorkers;
    }
    impl_->startMore();
}

bool OperationQueue::addOperation(const std::shared_ptr<Operation>& operation)
{
    // The flag is set even if the add is refused below, so an operation cannot be listed twice.
    if (!operation || operation->enqueued_.exchange(true)) {
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        // Held from the check through both insertions: a start() in between could finish with no
        // hook, or the hook could find `all` without the operation, which would then stay listed
        // for good.
        std::lock_guard<std::mutex> opLock(operation->mutex_);
        if (operation->started_ || operation->finished_) {
            return false; // started elsewhere: it may never free a slot here
        }
        // Weak, as Impl owns the operation and the operation owns this hook: a strong pointer
        // would close a cycle.
        std::weak_ptr<Impl> weak = impl_;
        Operation* raw = operation.get();
        operation->onFinished_ = [weak, raw] {
            if (auto impl = weak.lock()) {
                impl->finished(raw);
            }
        };
        impl_->all.push_back(operation);
        impl_->waiting.push_back(operation);
    }
    impl_->startMore();
    return true;
}

std::vector<std::shared_ptr<Operation>> OperationQueue::operations() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->all;
}

size_t OperationQueue::operationCount() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->all.size();
}

void OperationQueue::cancelAllOperations()
{
    for (auto& op : operations()) {
        op->cancel();
    }
}

void OperationQueue::setSuspended(bool suspended)
{
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->suspended = suspended;
    }
    impl_->startMore();
}

bool OperationQueue::isSuspended() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->suspended;
}

bool OperationQueue::waitUntilAllOperationsAreFinished(const Date& deadline)
{
    std::unique_lock<std::mutex> lock(impl_->mutex);
    // Operations added during the wait count too, and a suspended queue with waiting ones holds it
    // until the deadline unless resumed. True does not mean that completion blocks have run:
    // finish() calls them after the hook that takes the operation out of `all`.
    return detail::waitOnClock(lock, impl_->changed, detail::monotonicDeadline(deadline),
                               [this] { return impl_->all.empty(); });
}

} // namespace fw
