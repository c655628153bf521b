// The calls a fake of the application received, each with its arguments and
// the calling thread, in order: what every fake and recorder here records.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fw_value.h"

namespace app_testing {

struct Call {
    std::string name;
    std::vector<fw::Value> arguments;
    std::thread::id thread;
};

// The calls one object received, in order.
class CallLog {
public:
    void record(std::string name, std::vector<fw::Value> arguments = {});
    std::vector<Call> calls() const;
    std::vector<Call> calls(const std::string& name) const;
    size_t count(const std::string& name) const;
    // Waits (real time, for calls made on other threads) until count(name)
    // reaches `count`; false when `realLimitMs` passed first (a bound for a
    // hang that a loaded machine never reaches, not a measure of speed).
    bool waitFor(const std::string& name, size_t count, int realLimitMs = 60000) const;
    void clear();

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Call> calls_;
};

inline void CallLog::record(std::string name, std::vector<fw::Value> arguments)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(Call{std::move(name), std::move(arguments), std::this_thread::get_id()});
    }
    changed_.notify_all();
}

inline std::vector<Call> CallLog::calls() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

inline std::vector<Call> CallLog::calls(const std::string& name) const
{
    std::vector<Call> out;
    for (Call& call : calls()) {
        if (call.name == name) {
            out.push_back(std::move(call));
        }
    }
    return out;
}

inline size_t CallLog::count(const std::string& name) const
{
    return calls(name).size();
}

inline bool CallLog::waitFor(const std::string& name, size_t count, int realLimitMs) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    auto reached = [&] {
        size_t n = 0;
        for (const Call& call : calls_) {
            n += call.name == name ? 1 : 0;
        }
        return n >= count;
    };
    return changed_.wait_for(lock, std::chrono::milliseconds(realLimitMs), reached);
}

inline void CallLog::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
}

} // namespace app_testing
