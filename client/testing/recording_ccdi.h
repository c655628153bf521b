// The engine port for tests: keeps a copy of every input, answers each call
// from a list of scripted answers (0 and an empty output when none is left),
// or passes the calls it is told to pass to another port. Event queues work
// as the engine's do: per-handle queues whose dequeues wait on the platform
// clock (so ManualClock drives their time-outs).
#pragma once

#include <any>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "engine_port.h"
#include "vpl_th.h"

class RecordingCcdi final : public EnginePort {
public:
    static constexpr int32_t kNoSuchQueue = -14162;
    static constexpr int32_t kEventsNotRunning = -14163;
    static constexpr int32_t kParameter = -14101;

    // `passTo` receives the calls named by passThrough().
    explicit RecordingCcdi(std::shared_ptr<EnginePort> passTo = nullptr);
    ~RecordingCcdi() override;
    RecordingCcdi(const RecordingCcdi&) = delete;
    RecordingCcdi& operator=(const RecordingCcdi&) = delete;

    // The next call of `call` answers `code` and fills its output with
    // `output` (answers of one call are used in the order given).
    template <class Out>
    void script(std::string_view call, int32_t code, Out output)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        answers_[std::string(call)].push_back(Answer{code, std::any(std::move(output))});
    }
    void script(std::string_view call, int32_t code);
    // Calls of this name go to the port given at construction.
    void passThrough(std::string_view call);
    // The next call of `call` runs `action` before it answers, as the engine
    // does work of its own (events, other threads) while a call is in it.
    void during(std::string_view call, std::function<void()> action);

    // Every call in order, by name.
    std::vector<std::string> calls() const;
    size_t count(std::string_view call) const;
    // Copies of the inputs of one call, in order.
    template <class In>
    std::vector<In> inputs(std::string_view call) const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        std::vector<In> found;
        for (const Record& record : records_) {
            if (record.name == call) {
                if (const In* input = std::any_cast<In>(&record.input)) {
                    found.push_back(*input);
                } else {
                    reportWrongType(call, typeid(In));
                }
            }
        }
        return found;
    }

    // Event queues. Handles come from a counter and are never 0.
    void pushEvents(uint64_t handle, const std::vector<ccd::CcdiEvent>& events);
    // The engine's event manager stops (dequeues wake with -14163, every call
    // answers -14163) or runs again (with no queue).
    void stopEventManager();
    void startEventManager();
    // The engine drops a queue by itself (as when its ring overflows): a
    // blocked dequeue wakes with -14162.
    void dropQueue(uint64_t handle);
    bool hasQueue(uint64_t handle) const;
    std::vector<uint64_t> liveQueues() const;
    // Dequeues of this handle in progress now, and the most seen at once.
    int dequeuesRunning(uint64_t handle) const;
    int mostDequeuesAtOnce(uint64_t handle) const;

#define YUB_RECORDING_DECLARE(name, In, Out) int32_t name(const In& input, Out* output) override;
    YUB_ENGINE_CALLS(YUB_RECORDING_DECLARE)
#undef YUB_RECORDING_DECLARE

private:
    struct Answer {
        int32_t code;
        std::any output;
    };
    struct Record {
        std::string name;
        std::any input;
    };
    struct DequeueCount {
        int running = 0;
        int mostAtOnce = 0;
    };

    // Records the input, then answers: scripted, passed on, or simulated.
    template <class In, class Out>
    int32_t answer(const char* name, const In& input, Out* output, int32_t (EnginePort::*forward)(const In&, Out*));
    DequeueCount dequeueCount(uint64_t handle) const;
    static void reportWrongType(std::string_view call, const std::type_info& expected);

    // What the engine would answer: the event queues work as the engine's,
    // every other call answers 0 and leaves its output empty.
    template <class In, class Out>
    int32_t simulate(const In&, Out*)
    {
        return 0;
    }
    int32_t simulate(const ccd::EventsCreateQueueInput& input, ccd::EventsCreateQueueOutput* output);
    int32_t simulate(const ccd::EventsDestroyQueueInput& input, EngineNone* output);
    int32_t simulate(const ccd::EventsDequeueInput& input, ccd::EventsDequeueOutput* output);

    std::shared_ptr<EnginePort> passTo_;
    mutable std::mutex mutex_;
    std::vector<Record> records_;
    std::map<std::string, std::deque<Answer>, std::less<>> answers_;
    std::set<std::string, std::less<>> passed_;
    std::map<std::string, std::deque<std::function<void()>>, std::less<>> during_;

    // Queue state, under the platform mutex so waits follow the platform clock.
    mutable VPLMutex__t queueMutex_;
    VPLCond__t queueChanged_;
    bool running_ = true;
    uint64_t nextHandle_ = 1;
    std::map<uint64_t, std::deque<ccd::CcdiEvent>> queues_;
    std::map<uint64_t, DequeueCount> dequeues_;
};
