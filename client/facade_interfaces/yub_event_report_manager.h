// The event-report manager: sends (or queues) one usage event report. The
// process-wide instance is installed by the program (or a test); until then
// there is none.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "fw_error.h"
#include "fw_value.h"

class YUBEventReportManager {
public:
    virtual ~YUBEventReportManager() = default;

    static std::shared_ptr<YUBEventReportManager> sharedInstance();
    static void install(std::shared_ptr<YUBEventReportManager> manager);

    // None when the report was sent or queued; else why not.
    virtual fw::ErrorPtr sendEventWithEventType(const std::string& eventType, const std::string& action,
                                                const std::optional<fw::Dictionary>& parameters) = 0;
};
