#include <mutex>

#include "clock_wait.h"
#include "fw_run_loop.h"

namespace fw {

namespace {

thread_local std::shared_ptr<RunLoop> tl_loop;
std::mutex g_mainMutex;
std::shared_ptr<RunLoop> g_mainLoop; // guarded by g_mainMutex

} // namespace

std::shared_ptr<RunLoop> RunLoop::currentRunLoop()
{
    if (!tl_loop) {
        tl_loop = std::make_shared<RunLoop>();
    }
    return tl_loop;
}

std::shared_ptr<RunLoop> RunLoop::mainRunLoop()
{
    std::lock_guard<std::mutex> lock(g_mainMutex);
    if (!g_mainLoop) {
        // Blocks may be posted before the main thread adopts it.
        g_mainLoop = std::make_shared<RunLoop>();
    }
    return g_mainLoop;
}

void RunLoop::adoptAsMain()
{
    tl_loop = mainRunLoop();
}

void RunLoop::performBlock(Block block)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        blocks_.push_back(std::move(block));
    }
    changed_.notify_all();
}

std::shared_ptr<RunLoop::Source> RunLoop::addSource()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++sources_;
    }
    return std::make_shared<Source>(shared_from_this());
}

void RunLoop::Source::remove()
{
    std::shared_ptr<RunLoop> loop;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        loop = std::move(loop_);
    }
    if (loop) {
        loop->removeSource();
    }
}

void RunLoop::removeSource()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        --sources_;
    }
    changed_.notify_all();
}

void RunLoop::run()
{
    runLoop(VPLTIME_INVALID);
}

void RunLoop::runUntil(const Date& deadline)
{
    runLoop(detail::monotonicDeadline(deadline));
}

void RunLoop::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopRequested_ = true;
    }
    changed_.notify_all();
}

void RunLoop::runLoop(VPLTime__t deadline)
{
    for (;;) {
        Block block;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            const bool woken = detail::waitOnClock(
                lock, changed_, deadline, [this] { return stopRequested_ || !blocks_.empty() || sources_ == 0; });
            if (stopRequested_) {
                stopRequested_ = false;
                return;
            }
            if (!woken || blocks_.empty()) {
                return; // the deadline passed, or nothing is left to wait for
            }
            block = std::move(blocks_.front());
            blocks_.pop_front();
        }
        block();
    }
}

bool RunLoop::popBlock(Block& block)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (blocks_.empty()) {
        return false;
    }
    block = std::move(blocks_.front());
    blocks_.pop_front();
    return true;
}

size_t RunLoop::runPendingForTesting()
{
    size_t ran = 0;
    Block block;
    while (popBlock(block)) {
        block();
        block = nullptr;
        ++ran;
    }
    return ran;
}

bool RunLoop::waitForBlockForTesting(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return !blocks_.empty(); });
}

void RunLoop::discardPendingForTesting()
{
    std::deque<Block> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        dropped.swap(blocks_);
    }
}

} // namespace fw
