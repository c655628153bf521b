#include <condition_variable>
#include <deque>
#include <mutex>

#include "fw_queue.h"
#include "fw_run_loop.h"
#include "fw_thread.h"

namespace fw::dispatch {

namespace {

// One pool of platform threads for every global and serial queue. Transfers,
// synchronous waits and the event loop each hold a worker for as long as
// they run, so the pool starts a worker whenever a block finds every worker
// busy, up to kMaxWorkers; idle workers retire.
class Pool {
public:
    void submit(Block block)
    {
        bool spawn = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            jobs_.push_back(std::move(block));
            if (jobs_.size() > idle_ && workers_ < kMaxWorkers) {
                ++workers_;
                ++idle_; // counted idle until it takes its first block
                spawn = true;
            }
        }
        if (spawn && std::make_shared<Thread>([this] { work(); }, "fw.dispatch.worker")->start()) {
            return;
        }
        if (spawn) {
            // No thread could be made: the workers there are take the block.
            std::lock_guard<std::mutex> lock(mutex_);
            --workers_;
            --idle_;
        }
        available_.notify_one();
    }

    size_t workers()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return workers_;
    }

    void setIdleLimit(std::chrono::milliseconds limit)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            idleLimit_ = limit.count() > 0 ? limit : kWorkerIdleLimit;
        }
        available_.notify_all();
    }

private:
    void work()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            // Real time: an idle worker must never count among the waits of
            // a test's clock.
            auto since = std::chrono::steady_clock::now();
            while (jobs_.empty()) {
                if (available_.wait_until(lock, since + idleLimit_) == std::cv_status::timeout && jobs_.empty()) {
                    --idle_;
                    --workers_;
                    return;
                }
            }
            Block block = std::move(jobs_.front());
            jobs_.pop_front();
            --idle_;
            lock.unlock();
            block();
            block = nullptr;
            lock.lock();
            ++idle_;
        }
    }

    std::mutex mutex_;
    std::condition_variable available_;
    std::deque<Block> jobs_;
    size_t workers_ = 0;
    size_t idle_ = 0;
    std::chrono::milliseconds idleLimit_ = kWorkerIdleLimit;
};

// Lives as long as the process: workers may still be waiting in it at exit.
Pool& pool()
{
    static Pool* const instance = new Pool();
    return *instance;
}

std::mutex g_interceptorMutex;
SerialInterceptor g_interceptor; // guarded by g_interceptorMutex

bool intercepted(const std::string& label, Block& block)
{
    SerialInterceptor interceptor;
    {
        std::lock_guard<std::mutex> lock(g_interceptorMutex);
        interceptor = g_interceptor;
    }
    return interceptor && interceptor(label, block);
}

} // namespace

namespace detail {

struct QueueImpl : std::enable_shared_from_this<QueueImpl> {
    enum class Kind { kMain, kGlobal, kSerial };
    QueueImpl(Kind k, std::string l) : kind(k), label(std::move(l))
    {
        if (kind == Kind::kMain) {
            mainLoop = RunLoop::mainRunLoop();
        }
    }

    void async(Block block)
    {
        switch (kind) {
        case Kind::kMain:
            mainLoop->performBlock(std::move(block));
            return;
        case Kind::kGlobal:
            pool().submit(std::move(block));
            return;
        case Kind::kSerial:
            if (intercepted(label, block)) {
                return;
            }
            bool schedule = false;
            {
                std::lock_guard<std::mutex> lock(mutex);
                blocks.push_back(std::move(block));
                schedule = !scheduled;
                scheduled = true;
            }
            if (schedule) {
                pool().submit([self = shared_from_this()] { self->drain(); });
            }
            return;
        }
    }

    // On one pool thread at a time: runs the serial queue's blocks in order
    // until it is empty.
    void drain()
    {
        for (;;) {
            Block block;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (blocks.empty()) {
                    scheduled = false;
                    return;
                }
                block = std::move(blocks.front());
                blocks.pop_front();
            }
            block();
        }
    }

    const Kind kind;
    const std::string label;
    // The main run loop is made once and never replaced: held here, a post
    // takes no process-wide lock to find it.
    std::shared_ptr<RunLoop> mainLoop;
    std::mutex mutex;
    std::deque<Block> blocks; // serial only; guarded by mutex
    bool scheduled = false;   // a pool thread is draining; guarded by mutex
};

} // namespace detail

using detail::QueueImpl;

void Queue::async(Block block) const
{
    if (impl_ && block) {
        impl_->async(std::move(block));
    }
}

const std::string& Queue::label() const
{
    static const std::string none;
    return impl_ ? impl_->label : none;
}

const Queue& mainQueue()
{
    static const Queue queue(std::make_shared<QueueImpl>(QueueImpl::Kind::kMain, ""));
    return queue;
}

Queue globalQueue(Priority priority)
{
    // One pool serves both priorities; the handles stay distinct.
    static const Queue byDefault(std::make_shared<QueueImpl>(QueueImpl::Kind::kGlobal, ""));
    static const Queue background(std::make_shared<QueueImpl>(QueueImpl::Kind::kGlobal, ""));
    return priority == Priority::kBackground ? background : byDefault;
}

Queue createSerial(const std::string& label)
{
    return Queue(std::make_shared<QueueImpl>(QueueImpl::Kind::kSerial, label));
}

void async(const Queue& queue, Block block)
{
    queue.async(std::move(block));
}

size_t workerCountForTesting()
{
    return pool().workers();
}

void setWorkerIdleLimitForTesting(std::chrono::milliseconds limit)
{
    pool().setIdleLimit(limit);
}

void setSerialInterceptorForTesting(SerialInterceptor interceptor)
{
    std::lock_guard<std::mutex> lock(g_interceptorMutex);
    g_interceptor = std::move(interceptor);
}

} // namespace fw::dispatch
