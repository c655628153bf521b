#include <atomic>
#include <cmath>
#include <memory>

#include "fw_notification.h"
#include "fw_run_loop.h"
#include "fw_thread.h"
#include "vpl_th.h"

namespace fw {

namespace {

std::atomic<uint64_t> g_nextKey{1};
thread_local std::shared_ptr<Thread> tl_current;
std::atomic<VPLThread__t> g_mainThread{VPLTHREAD_INVALID};

} // namespace

// The record of a thread this library did not start: its thread-local
// clean-up announces the thread's end. Made after the notification centre's
// own per-thread state (see currentThread), so that state is still there.
struct ForeignThreadRecord {
    std::shared_ptr<Thread> thread;
    ~ForeignThreadRecord()
    {
        // The main thread ends with the process, after the centre's users.
        if (thread && !isMainThread()) {
            thread->announceExit();
        }
    }
};

namespace {

// Made where first used: a thread-local at namespace scope would be made,
// and its clean-up registered, together with the others of this file.
ForeignThreadRecord& foreignRecord()
{
    thread_local ForeignThreadRecord record;
    return record;
}

// Delivers once on the calling thread, so that the centre's per-thread
// state is made (and its clean-up registered) before the foreign record's.
void touchCenterState()
{
    static NotificationCenter* const center = [] {
        auto* c = new NotificationCenter();
        c->addObserverForName("fw.thread.record", nullptr, [](const Notification&) {});
        return c;
    }();
    center->postNotificationName("fw.thread.record");
}

} // namespace

Thread::Thread(Block block, std::string name)
    : block_(std::move(block)), name_(std::move(name)), key_(g_nextKey.fetch_add(1))
{
}

Thread::Thread(Foreign, std::string name) : name_(std::move(name)), key_(g_nextKey.fetch_add(1))
{
    stateValue_ = State::kExecuting;
}

Thread::~Thread() = default;

std::shared_ptr<Thread> Thread::detachNewThread(Block block, std::string name)
{
    auto thread = std::make_shared<Thread>(std::move(block), std::move(name));
    thread->start();
    return thread;
}

std::shared_ptr<Thread> Thread::currentThread()
{
    if (!tl_current) {
        auto record = std::shared_ptr<Thread>(new Thread(Foreign{}, isMainThread() ? "main" : ""));
        tl_current = record;
        touchCenterState();
        foreignRecord().thread = std::move(record);
    }
    return tl_current;
}

void Thread::sleepForTimeInterval(double seconds)
{
    if (!(seconds > 0)) {
        return;
    }
    VPLThread_Sleep(static_cast<VPLTime__t>(std::llround(seconds * 1e6)));
}

bool Thread::start()
{
    {
        Condition::Guard guard(state_);
        if (stateValue_ != State::kNew) {
            return false;
        }
        stateValue_ = State::kStarting;
    }
    VPLThread__attr_t attr;
    VPLThread_AttrInit(&attr);
    VPLThread_AttrSetStackSize(&attr, kStackSize);
    VPLThread_AttrSetDetachState(&attr, 1);
    auto* self = new std::shared_ptr<Thread>(shared_from_this());
    const int rc = VPLDetachableThread_Create(nullptr, &Thread::entry, self, &attr);
    VPLThread_AttrDestroy(&attr);
    if (rc != VPL_OK) {
        delete self;
        Condition::Guard guard(state_);
        stateValue_ = State::kFinished;
        state_.broadcast();
        return false;
    }
    return true;
}

void* Thread::entry(void* arg)
{
    std::shared_ptr<Thread> self = std::move(*static_cast<std::shared_ptr<Thread>*>(arg));
    delete static_cast<std::shared_ptr<Thread>*>(arg);
    self->run();
    return nullptr;
}

void Thread::run()
{
    tl_current = shared_from_this();
    {
        Condition::Guard guard(state_);
        stateValue_ = State::kExecuting;
    }
    Block block = std::move(block_);
    block_ = nullptr;
    block();
    block = nullptr; // what the block holds goes away on its own thread
    announceExit();
    tl_current.reset();
}

void Thread::announceExit()
{
    NotificationCenter::defaultCenter()->postNotificationName(ThreadWillExitNotification, shared_from_this());
    Condition::Guard guard(state_);
    stateValue_ = State::kFinished;
    state_.broadcast();
}

void Thread::join()
{
    if (tl_current.get() == this) {
        return;
    }
    state_.wait([this] { return stateValue_ == State::kNew || stateValue_ == State::kFinished; });
}

bool Thread::isExecuting() const
{
    Condition::Guard guard(state_);
    return stateValue_ == State::kExecuting;
}

bool Thread::isFinished() const
{
    Condition::Guard guard(state_);
    return stateValue_ == State::kFinished;
}

void MainThread::adopt()
{
    g_mainThread.store(VPLThread_Self());
    RunLoop::adoptAsMain();
}

bool isMainThread()
{
    return pthread_equal(g_mainThread.load(), VPLThread_Self()) != 0;
}

} // namespace fw
