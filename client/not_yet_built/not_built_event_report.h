// The event-report manager the application is given until it is built: it
// logs "not built yet" and answers -50008.
#pragma once

#include "yub_event_report_manager.h"

class NotBuiltEventReportManager final : public YUBEventReportManager {
public:
    static constexpr const char* kLogClass = "YUBEventReportManager";
    fw::ErrorPtr sendEventWithEventType(const std::string& eventType, const std::string& action,
                                        const std::optional<fw::Dictionary>& parameters) override;
};
