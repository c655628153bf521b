// An event-report manager that records the events it is given and answers
// with the error the test sets (none by default).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "fw_thread.h"
#include "yub_event_report_manager.h"

class RecordingEventReportManager final : public YUBEventReportManager {
public:
    fw::ErrorPtr sendEventWithEventType(const std::string& eventType, const std::string& action,
                                        const std::optional<fw::Dictionary>& parameters) override
    {
        std::lock_guard lock(mutex_);
        events_.push_back(eventType + " " + action + (parameters ? " with parameters" : ""));
        parameters_.push_back(parameters.value_or(fw::Dictionary()));
        mainThreadEvents_ += fw::isMainThread() ? 1 : 0;
        return answer;
    }
    // Each event's parameters (empty for none), in the order of events().
    std::vector<fw::Dictionary> parameters() const
    {
        std::lock_guard lock(mutex_);
        return parameters_;
    }
    std::vector<std::string> events() const
    {
        std::lock_guard lock(mutex_);
        return events_;
    }

    // How many events were sent from the main thread.
    size_t mainThreadEvents() const
    {
        std::lock_guard lock(mutex_);
        return mainThreadEvents_;
    }

    fw::ErrorPtr answer;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    std::vector<fw::Dictionary> parameters_;
    size_t mainThreadEvents_ = 0;
};
