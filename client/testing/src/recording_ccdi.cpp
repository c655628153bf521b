#include "recording_ccdi.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "vpl_time.h"

RecordingCcdi::RecordingCcdi(std::shared_ptr<EnginePort> passTo) : passTo_(std::move(passTo))
{
    VPLMutex_Init(&queueMutex_);
    VPLCond_Init(&queueChanged_);
}

RecordingCcdi::~RecordingCcdi()
{
    VPLCond_Destroy(&queueChanged_);
    VPLMutex_Destroy(&queueMutex_);
}

void RecordingCcdi::script(std::string_view call, int32_t code)
{
    std::lock_guard<std::mutex> guard(mutex_);
    answers_[std::string(call)].push_back(Answer{code, std::any()});
}

void RecordingCcdi::passThrough(std::string_view call)
{
    std::lock_guard<std::mutex> guard(mutex_);
    passed_.insert(std::string(call));
}

void RecordingCcdi::during(std::string_view call, std::function<void()> action)
{
    std::lock_guard<std::mutex> guard(mutex_);
    during_[std::string(call)].push_back(std::move(action));
}

std::vector<std::string> RecordingCcdi::calls() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<std::string> names;
    names.reserve(records_.size());
    for (const Record& record : records_) {
        names.push_back(record.name);
    }
    return names;
}

size_t RecordingCcdi::count(std::string_view call) const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return static_cast<size_t>(
        std::count_if(records_.begin(), records_.end(), [&](const Record& r) { return r.name == call; }));
}

void RecordingCcdi::reportWrongType(std::string_view call, const std::type_info& expected)
{
    ADD_FAILURE() << "RecordingCcdi: " << call << " does not carry a " << expected.name();
}

template <class In, class Out>
int32_t RecordingCcdi::answer(const char* name, const In& input, Out* output,
                              int32_t (EnginePort::*forward)(const In&, Out*))
{
    std::optional<Answer> scripted;
    std::function<void()> action;
    bool pass = false;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        records_.push_back(Record{name, std::any(input)});
        if (auto waiting = during_.find(std::string_view(name)); waiting != during_.end() && !waiting->second.empty()) {
            action = std::move(waiting->second.front());
            waiting->second.pop_front();
        }
        auto found = answers_.find(std::string_view(name));
        if (found != answers_.end() && !found->second.empty()) {
            scripted = std::move(found->second.front());
            found->second.pop_front();
        } else {
            pass = passed_.count(std::string_view(name)) != 0;
        }
    }
    if (action) {
        action();
    }
    if (scripted) {
        if (scripted->output.has_value()) {
            const Out* value = std::any_cast<Out>(&scripted->output);
            if (value == nullptr) {
                reportWrongType(name, typeid(Out));
            } else if (output != nullptr) {
                *output = *value;
            }
        }
        return scripted->code;
    }
    if (pass) {
        if (!passTo_) {
            ADD_FAILURE() << "RecordingCcdi: " << name << " passed through without a port";
            return 0;
        }
        return ((*passTo_).*forward)(input, output);
    }
    return simulate(input, output);
}

// ---- event queues ---------------------------------------------------------------

int32_t RecordingCcdi::simulate(const ccd::EventsCreateQueueInput&, ccd::EventsCreateQueueOutput* output)
{
    VPLMutex_Lock(&queueMutex_);
    int32_t code = kEventsNotRunning;
    if (running_) {
        const uint64_t handle = nextHandle_++;
        queues_[handle];
        if (output != nullptr) {
            output->set_queue_handle(handle);
        }
        code = 0;
    }
    VPLMutex_Unlock(&queueMutex_);
    return code;
}

int32_t RecordingCcdi::simulate(const ccd::EventsDestroyQueueInput& input, EngineNone*)
{
    VPLMutex_Lock(&queueMutex_);
    int32_t code = kEventsNotRunning;
    if (running_) {
        code = queues_.erase(input.queue_handle()) != 0 ? 0 : kNoSuchQueue;
        VPLCond_Broadcast(&queueChanged_);
    }
    VPLMutex_Unlock(&queueMutex_);
    return code;
}

int32_t RecordingCcdi::simulate(const ccd::EventsDequeueInput& input, ccd::EventsDequeueOutput* output)
{
    ccd::EventsDequeueOutput unused;
    if (output == nullptr) {
        output = &unused;
    }
    const uint64_t handle = input.queue_handle();
    const int32_t timeoutMs = input.timeout();
    if (timeoutMs < -1) {
        return kParameter;
    }
    VPLMutex_Lock(&queueMutex_);
    DequeueCount& count = dequeues_[handle];
    ++count.running;
    count.mostAtOnce = std::max(count.mostAtOnce, count.running);
    const VPLTime__t start = VPLTime_GetMonotonicTime();
    int32_t code = 0;
    for (;;) {
        if (!running_) {
            code = kEventsNotRunning;
            break;
        }
        auto queue = queues_.find(handle);
        if (queue == queues_.end()) {
            code = kNoSuchQueue;
            break;
        }
        if (!queue->second.empty()) {
            const uint32_t limit = input.max_count();
            while (!queue->second.empty() && (limit == 0 || static_cast<uint32_t>(output->events_size()) < limit)) {
                *output->add_events() = std::move(queue->second.front());
                queue->second.pop_front();
            }
            break;
        }
        VPLTime__t wait = VPLTIME_INVALID;
        if (timeoutMs != -1) {
            const VPLTime__t deadline = start + static_cast<VPLTime__t>(timeoutMs) * 1000;
            const VPLTime__t now = VPLTime_GetMonotonicTime();
            if (now >= deadline) {
                break;
            }
            wait = deadline - now;
        }
        VPLCond_TimedWait(&queueChanged_, &queueMutex_, wait);
    }
    --dequeues_[handle].running;
    VPLMutex_Unlock(&queueMutex_);
    return code;
}

void RecordingCcdi::pushEvents(uint64_t handle, const std::vector<ccd::CcdiEvent>& events)
{
    VPLMutex_Lock(&queueMutex_);
    auto queue = queues_.find(handle);
    if (queue != queues_.end()) {
        queue->second.insert(queue->second.end(), events.begin(), events.end());
        VPLCond_Broadcast(&queueChanged_);
    } else {
        ADD_FAILURE() << "RecordingCcdi: no queue " << handle << " to push events to";
    }
    VPLMutex_Unlock(&queueMutex_);
}

void RecordingCcdi::stopEventManager()
{
    VPLMutex_Lock(&queueMutex_);
    running_ = false;
    queues_.clear();
    VPLCond_Broadcast(&queueChanged_);
    VPLMutex_Unlock(&queueMutex_);
}

void RecordingCcdi::startEventManager()
{
    VPLMutex_Lock(&queueMutex_);
    running_ = true;
    VPLMutex_Unlock(&queueMutex_);
}

void RecordingCcdi::dropQueue(uint64_t handle)
{
    VPLMutex_Lock(&queueMutex_);
    queues_.erase(handle);
    VPLCond_Broadcast(&queueChanged_);
    VPLMutex_Unlock(&queueMutex_);
}

bool RecordingCcdi::hasQueue(uint64_t handle) const
{
    VPLMutex_Lock(&queueMutex_);
    const bool found = queues_.count(handle) != 0;
    VPLMutex_Unlock(&queueMutex_);
    return found;
}

std::vector<uint64_t> RecordingCcdi::liveQueues() const
{
    VPLMutex_Lock(&queueMutex_);
    std::vector<uint64_t> handles;
    for (const auto& [handle, events] : queues_) {
        handles.push_back(handle);
    }
    VPLMutex_Unlock(&queueMutex_);
    return handles;
}

RecordingCcdi::DequeueCount RecordingCcdi::dequeueCount(uint64_t handle) const
{
    VPLMutex_Lock(&queueMutex_);
    auto found = dequeues_.find(handle);
    const DequeueCount count = found != dequeues_.end() ? found->second : DequeueCount{};
    VPLMutex_Unlock(&queueMutex_);
    return count;
}

int RecordingCcdi::dequeuesRunning(uint64_t handle) const
{
    return dequeueCount(handle).running;
}

int RecordingCcdi::mostDequeuesAtOnce(uint64_t handle) const
{
    return dequeueCount(handle).mostAtOnce;
}

// ---- the port -----------------------------------------------------------------------

#define YUB_RECORDING_DEFINE(name, In, Out)                                                                           \
    int32_t RecordingCcdi::name(const In& input, Out* output)                                                         \
    {                                                                                                                 \
        return answer(#name, input, output, &EnginePort::name);                                                       \
    }
YUB_ENGINE_CALLS(YUB_RECORDING_DEFINE)
#undef YUB_RECORDING_DEFINE
