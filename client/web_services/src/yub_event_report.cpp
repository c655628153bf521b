#include "yub_event_report.h"

#include <cstdio>

#include "client_log.h"
#include "client_views.h"
#include "yub_error_manager.h"

namespace {

constexpr int64_t kErrorNotStarted = -50003;
constexpr int64_t kErrorNotLoggedIn = -50005;
constexpr int64_t kErrorInvalidArgument = -50009;

std::string stampText(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.3f", seconds);
    return text;
}

} // namespace

YUBEventReport::YUBEventReport(ManagerSource source) : source_(std::move(source)) {}

std::shared_ptr<YUBEventReport> YUBEventReport::sharedInstance()
{
    static const auto shared = std::make_shared<YUBEventReport>();
    return shared;
}

std::shared_ptr<YUBEventReportManager> YUBEventReport::eventReportManager() const
{
    return source_ ? source_() : YUBEventReportManager::sharedInstance();
}

fw::ErrorPtr YUBEventReport::checkFacade() const
{
    const auto facade = ClientViews::facade();
    if (!facade || !facade->isStarted()) {
        return YUBErrorManager::errorWithErrorCode(kErrorNotStarted);
    }
    if (!facade->isLoggedIn()) {
        return YUBErrorManager::errorWithErrorCode(kErrorNotLoggedIn);
    }
    return nullptr;
}

fw::ErrorPtr YUBEventReport::send(const std::string& eventType, const fw::Dictionary& parameters) const
{
    const auto manager = eventReportManager();
    if (!manager) {
        YUBLOG("no event-report manager");
        return YUBErrorManager::errorWithErrorCode(kErrorNotStarted);
    }
    const fw::ErrorPtr answer = manager->sendEventWithEventType(eventType, std::string(), parameters);
    if (!answer || answer->code() == 200) {
        return nullptr;
    }
    return YUBErrorManager::errorWithError(answer);
}

fw::ErrorPtr YUBEventReport::reportIotFub(const std::optional<std::string>& modelNum,
                                          const std::optional<std::string>& serialNum,
                                          const std::optional<std::string>& macAddress, double eventTime,
                                          const std::optional<std::string>& deviceClass,
                                          const std::optional<std::string>& imageVersion,
                                          const std::optional<std::string>& manufacturer,
                                          const std::optional<std::string>& platform,
                                          const std::optional<std::string>& remark)
{
    if (fw::ErrorPtr refused = checkFacade()) {
        return refused;
    }
    const std::pair<const char*, const std::optional<std::string>*> fields[] = {
        {"modelNum", &modelNum},         {"serialNum", &serialNum},       {"macAddress", &macAddress},
        {"deviceClass", &deviceClass},   {"imageVersion", &imageVersion}, {"manufacturer", &manufacturer},
        {"platform", &platform},         {"remark", &remark},
    };
    fw::Dictionary parameters{{"eventTime", fw::Value(stampText(eventTime))}};
    for (const auto& [key, value] : fields) {
        if (!*value) {
            return YUBErrorManager::errorWithErrorCode(kErrorInvalidArgument);
        }
        parameters[key] = fw::Value(**value);
    }
    if (eventTime == 0) {
        return YUBErrorManager::errorWithErrorCode(kErrorInvalidArgument);
    }
    return send("iotDeviceFirstBoot", parameters);
}

fw::ErrorPtr YUBEventReport::reportUserBehaviorEvent(const std::optional<std::string>& eventType, double eventTime,
                                                     const std::optional<fw::Dictionary>& data)
{
    if (fw::ErrorPtr refused = checkFacade()) {
        return refused;
    }
    if (!eventType || eventType->empty() || eventTime == 0 || !data) {
        return YUBErrorManager::errorWithErrorCode(kErrorInvalidArgument);
    }
    fw::Dictionary parameters = *data;
    parameters["eventTime"] = fw::Value(stampText(eventTime));
    return send(*eventType, parameters);
}
