// An event-report manager that records the events it is given and answers
// with the error the test sets (none by default).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "yub_event_report_manager.h"

class RecordingEventReportManager final : public YUBEventReportManager {
public:
    fw::ErrorPtr sendEventWithEventType(const std::string& eventType, const std::string& action,
                                        const std::optional<fw::Dictionary>& parameters) override
    {
        std::lock_guard lock(mutex_);
        events_.push_back(eventType + " " + action + (parameters ? " with parameters" : ""));
        return answer;
    }
    std::vector<std::string> events() const
    {
        std::lock_guard lock(mutex_);
        return events_;
    }

    fw::ErrorPtr answer;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};
