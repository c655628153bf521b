// Test drivers for dispatch: the test's thread as the main thread, with a
// main queue that runs only when the test drains it, and serial queues whose
// blocks wait for the test to run them.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fw_dispatch.h"
#include "manual_clock.h"

namespace fw::testing {

class MainLoop {
public:
    // Adopts the calling thread as the main thread. With a clock, advance()
    // moves it.
    explicit MainLoop(zaz::faults::ManualClock* clock = nullptr);
    // Blocks still pending, and the main run loop's timers, are dropped,
    // not run.
    ~MainLoop();
    MainLoop(const MainLoop&) = delete;
    MainLoop& operator=(const MainLoop&) = delete;

    // Runs every main-queue and main-run-loop block, including the ones
    // posted while draining; returns how many ran.
    size_t drain();
    // Drains, as other threads post, until pred() holds. Fails the test and
    // returns false once `realLimit` of real time passed first (a bound for
    // a hang that a loaded machine never reaches).
    bool drainUntil(const std::function<bool()>& pred, std::chrono::milliseconds realLimit = std::chrono::seconds(60));
    // Moves the clock forward deadline by deadline: to each main run-loop
    // timer falling due inside the span in turn, draining after each step
    // (so a timer or delayed block scheduled by one that fired also fires,
    // in order, when it falls inside the span), then to the span's end, and
    // drains once more.
    void advance(double seconds);

private:
    zaz::faults::ManualClock* clock_;
    std::shared_ptr<RunLoop> loop_;
};

// The user-interface driver's failures, collected for the test to read
// instead of failing it, while this lives; then they fail the test again.
class DriverFailures {
public:
    DriverFailures();
    ~DriverFailures();
    DriverFailures(const DriverFailures&) = delete;
    DriverFailures& operator=(const DriverFailures&) = delete;

    const std::vector<std::string>& messages() const { return messages_; }
    // Every message, one after the other.
    std::string all() const;

private:
    std::vector<std::string> messages_;
};

// A valid timer, for failure messages and tests.
struct PendingTimer {
    VPLTime__t deadline; // monotonic platform time
    double interval;     // seconds
    bool repeats;
    std::shared_ptr<RunLoop> runLoop;
};
// Every valid timer of the process, earliest deadline first.
std::vector<PendingTimer> pendingTimers();

// While it lives, the blocks of serial queues with the given labels are held
// and run only by runNext() / runAll(), on the calling thread.
class SerialExecutor {
public:
    explicit SerialExecutor(std::vector<std::string> labels);
    // Blocks still held are dropped, not run.
    ~SerialExecutor();
    SerialExecutor(const SerialExecutor&) = delete;
    SerialExecutor& operator=(const SerialExecutor&) = delete;

    // Runs the oldest held block; false when none is held.
    bool runNext();
    // Runs held blocks, including ones posted meanwhile, until none is left.
    size_t runAll();
    size_t pending() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace fw::testing
