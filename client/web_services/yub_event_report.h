// The event reports as the host application sees them through the facade: a
// device's first-boot report and a user-behaviour event, each checked
// against the facade's state first (not started -50003, not signed in
// -50005, a missing argument -50009), a refusal of the reports wrapped as
// -50000.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "fw_error.h"
#include "fw_value.h"
#include "yub_event_report_manager.h"

class YUBEventReport {
public:
    using ManagerSource = std::function<std::shared_ptr<YUBEventReportManager>()>;

    // The reports come from `source` at each call (the installed instance
    // when none is given).
    explicit YUBEventReport(ManagerSource source = {});

    // The instance shared by the process.
    static std::shared_ptr<YUBEventReport> sharedInstance();

    std::shared_ptr<YUBEventReportManager> eventReportManager() const;

    // Sends the nine fields of the device under the event type
    // "iotDeviceFirstBoot"; every text is required and eventTime not 0.
    fw::ErrorPtr reportIotFub(const std::optional<std::string>& modelNum, const std::optional<std::string>& serialNum,
                              const std::optional<std::string>& macAddress, double eventTime,
                              const std::optional<std::string>& deviceClass,
                              const std::optional<std::string>& imageVersion,
                              const std::optional<std::string>& manufacturer,
                              const std::optional<std::string>& platform, const std::optional<std::string>& remark);
    // Sends a copy of the data with eventTime set, under the event type.
    fw::ErrorPtr reportUserBehaviorEvent(const std::optional<std::string>& eventType, double eventTime,
                                         const std::optional<fw::Dictionary>& data);

    static constexpr const char* kLogClass = "YUBEventReport";

private:
    fw::ErrorPtr checkFacade() const;
    fw::ErrorPtr send(const std::string& eventType, const fw::Dictionary& parameters) const;

    ManagerSource source_;
};
