// Threads made by the platform layer, each with a record (`Thread`) that
// also exists for threads started elsewhere, and the process's main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "fw_condition.h"

namespace fw {

// Posted on the default centre by a thread with a record just before it ends,
// on that thread; the object is its `Thread`. On a thread this library did not
// start it is posted from the thread-local clean-up, where thread-locals first
// used after the record was made are already gone: observers keep per-thread
// state in their own maps, keyed by threadKey().
inline constexpr const char* ThreadWillExitNotification = "NSThreadWillExitNotification";

class Thread : public std::enable_shared_from_this<Thread> {
public:
    using Block = std::function<void()>;

    // Every platform thread gets at least this much stack.
    static constexpr size_t kStackSize = 512 * 1024;

    // Owned by a shared_ptr (start() needs one); runs `block` once started.
    explicit Thread(Block block, std::string name = {});
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    static std::shared_ptr<Thread> detachNewThread(Block block, std::string name = {});
    // The calling thread's record, made on first use on a thread this
    // library did not start (such a thread, unless it is the main thread,
    // announces its end too, from its thread-local clean-up).
    static std::shared_ptr<Thread> currentThread();
    // Sleeps on the platform clock.
    static void sleepForTimeInterval(double seconds);

    // False when the thread was started before or could not be made.
    bool start();
    // Returns once the thread has finished (its exit notification is
    // delivered). On the thread itself, or before start(), at once.
    void join();

    void cancel() { cancelled_.store(true); }
    bool isCancelled() const { return cancelled_.load(); }
    bool isExecuting() const;
    // Exact: true only after the block returned and the exit notification
    // was delivered.
    bool isFinished() const;

    const std::string& name() const { return name_; }
    // Unique among all records the process ever makes.
    uint64_t threadKey() const { return key_; }
    // Kept as a value; it has no effect on scheduling.
    void setThreadPriority(double priority) { priority_.store(priority); }
    double threadPriority() const { return priority_.load(); }

private:
    struct Foreign {};
    Thread(Foreign, std::string name);
    friend struct ForeignThreadRecord;
    static void* entry(void* arg);
    void run();
    // Posts the exit notification on the calling thread, then marks the
    // thread finished.
    void announceExit();

    enum class State { kNew, kStarting, kExecuting, kFinished };

    Block block_;
    const std::string name_;
    const uint64_t key_;
    std::atomic<bool> cancelled_{false};
    std::atomic<double> priority_{0.5};
    mutable Condition state_;
    State stateValue_ = State::kNew; // guarded by state_
};

// The process's main thread: the one that adopted it last (the
// application's entry, or a test's thread through its main-loop driver).
class MainThread {
public:
    static void adopt();
};
bool isMainThread();

} // namespace fw
