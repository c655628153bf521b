// Usage-event reports: one event becomes a flat JSON record of device,
// account, time and usage fields, sent at once through the engine manager to
// the cloud REST service, or kept in the pending store (the user-defaults key
// "EventReportsPreference") while the device cannot or should not send. A
// pending record leaves the store only when the service answered it (2xx or
// 4xx); the store keeps at most kMaxPendingRecords, the oldest dropped first.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "fw_date.h"
#include "fw_error.h"
#include "fw_thread.h"
#include "fw_value.h"

class EngineManagerView;

class YUBEventReportManager {
public:
    static constexpr const char* kPreferenceKey = "EventReportsPreference";
    static constexpr const char* kEventTypeAppTracking = "appEventTracking";
    static constexpr size_t kMaxPendingRecords = 1000;
    // Retries of an answer of the 5xx kind.
    static constexpr int kRetries = 3;
    enum ModifyType : int { kAdd = 0, kRemove = 1 };

    explicit YUBEventReportManager(std::shared_ptr<EngineManagerView> manager);
    virtual ~YUBEventReportManager() = default;
    YUBEventReportManager(const YUBEventReportManager&) = delete;
    YUBEventReportManager& operator=(const YUBEventReportManager&) = delete;

    // The instance the program (or a test) installed; none until then.
    static std::shared_ptr<YUBEventReportManager> sharedInstance();
    static void install(std::shared_ptr<YUBEventReportManager> manager);
    static void resetForTesting();

    // An empty event type or action stands for none. None when the record
    // was accepted (2xx, then the pending records are sent), stored for
    // later (engine not started, no network, no account, a mobile network
    // for the family's own metered services, no answer, or 5xx after every
    // retry) ; else the answer's error (4xx; 5xx after the retries too).
    // A missing partner or title id is the -50001 error, nothing kept.
    virtual fw::ErrorPtr sendEventWithEventType(const std::string& eventType, const std::string& action,
                                                const std::optional<fw::Dictionary>& parameters);

    // One record's JSON text (indented).
    std::string getJsonValueWithEventType(const std::string& eventType, const std::string& action,
                                          const std::optional<fw::Dictionary>& parameters);
    // Sends every pending record; each leaves the store on a 2xx or 4xx
    // answer (5xx retried), and stays otherwise.
    void sendEventRecordFromPreference();
    // kAdd stores the text under the moment's key ("%.3f" seconds, with
    // ".1", ".2"... when taken); kRemove deletes `key`. The store is written
    // back and synchronised at once.
    void modifyEventRecordPreferenceWithJson(const std::string& json, int modifyType, const std::string& key);
    // The pending store as it stands.
    fw::Dictionary pendingRecords() const;

    std::string getEventType() const { return kEventTypeAppTracking; }
    std::string getModelNum() const;
    std::string getSerialNum() const;
    std::string getAppVersion() const;
    std::string getEventTime() const;
    std::string getEventLocalTimeYear() const;
    std::string getEventLocalTimeMonth() const;
    std::string getEventLocalTimeDate() const;
    std::string getEventLocalTimeDayOfWeek() const;
    std::string getEventLocalTimeHour() const;
    std::string getEventLocalTimeMinute() const;
    std::string getEventLocalTimeSecond() const;
    std::string getDeviceClass() const;
    std::string getCountry() const;
    std::string getOsVersion() const;
    std::string getDeviceId() const;
    std::string getUserId() const;
    // Whole seconds elapsed since the previous extended record ("0" for the
    // first); moves the mark to now.
    std::string getOffsetToPreviousAction();
    // Whole seconds elapsed since the first extended record of the process.
    std::string getOffsetToLastLaunch();
    std::string getAccountType() const;
    std::string getConnectivity() const;

    std::optional<fw::Date> launchTime() const { return launchTime_.get(); }
    std::optional<fw::Date> PreviousActionTime() const { return previousActionTime_.get(); }

    // The internet reachability status (0 none, 1 Wi-Fi, 2 mobile) comes
    // from this function when set.
    void setReachabilityForTesting(std::function<int()> status) { reachability_.set(std::move(status)); }

    static constexpr const char* kLogClass = "YUBEventReportManager";

protected:
    // For fakes that answer every call themselves.
    YUBEventReportManager() = default;

private:
    int reachabilityStatus() const;
    // The answer's code, after the retries of a 5xx answer; *answer gets the
    // last outcome.
    int64_t sendWithRetries(const std::function<std::string()>& record, fw::ErrorPtr* answer);
    std::string localTime(const char* pattern) const;

    std::shared_ptr<EngineManagerView> manager_;
    fw::Atomic<std::optional<fw::Date>> launchTime_;
    fw::Atomic<std::optional<fw::Date>> previousActionTime_;
    fw::Atomic<std::function<int()>> reachability_;
};
