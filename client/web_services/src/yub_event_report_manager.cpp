#include "yub_event_report_manager.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "client_log.h"
#include "engine_manager_view.h"
#include "fw_bundle.h"
#include "fw_json.h"
#include "fw_security.h"
#include "fw_ui_application.h"
#include "fw_user_defaults.h"
#include "vq_reachability.h"
#include "vq_utility.h"
#include "yub_keychain.h"

namespace {

constexpr int64_t kErrorInvalidPartnerOrTitle = -50001;

// One lock for the pending store and the whole flush, so a record stored
// from another thread waits until the flush ends.
std::recursive_mutex& storeMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

fw::Atomic<std::shared_ptr<YUBEventReportManager>>& slot()
{
    static fw::Atomic<std::shared_ptr<YUBEventReportManager>> manager;
    return manager;
}

std::string secondsText(const fw::Date& date)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.3f", date.timeIntervalSince1970());
    return text;
}

// The first digit of the code decides: 2 accepted, 4 refused, 5 retried.
char kindOf(int64_t code)
{
    return std::to_string(code).front();
}

std::string parameterOr(const std::optional<fw::Dictionary>& parameters, const char* key, const char* fallback)
{
    if (parameters) {
        const auto it = parameters->find(key);
        if (it != parameters->end()) {
            return it->second.stringValue();
        }
    }
    return fallback;
}

// A key's age: its moment, then the suffix a taken key got (0 for none).
std::pair<double, long> ageOf(const std::string& key)
{
    const size_t first = key.find('.');
    const size_t second = first == std::string::npos ? std::string::npos : key.find('.', first + 1);
    const double moment = std::strtod(key.substr(0, second).c_str(), nullptr);
    const long suffix = second == std::string::npos ? 0 : std::strtol(key.c_str() + second + 1, nullptr, 10);
    return {moment, suffix};
}

// The store's keys, oldest first.
std::vector<std::string> keysByAge(const fw::Dictionary& store)
{
    std::vector<std::string> keys;
    for (const auto& entry : store) {
        keys.push_back(entry.first);
    }
    std::sort(keys.begin(), keys.end(),
              [](const std::string& a, const std::string& b) { return ageOf(a) < ageOf(b); });
    return keys;
}

std::string elapsedSince(const fw::Date& then, const fw::Date& now)
{
    // Whole seconds of the whole gap, days and hours included.
    return std::to_string(static_cast<long>(now.timeIntervalSinceDate(then)));
}

} // namespace

YUBEventReportManager::YUBEventReportManager(std::shared_ptr<EngineManagerView> manager)
    : manager_(std::move(manager))
{
}

std::shared_ptr<YUBEventReportManager> YUBEventReportManager::sharedInstance()
{
    return slot().get();
}

void YUBEventReportManager::install(std::shared_ptr<YUBEventReportManager> manager)
{
    slot().set(std::move(manager));
}

void YUBEventReportManager::resetForTesting()
{
    slot().set(nullptr);
}

int YUBEventReportManager::reachabilityStatus() const
{
    if (const auto status = reachability_.get()) {
        return status();
    }
    const auto reachability = VQReachability::reachabilityForInternetConnection();
    return reachability ? reachability->currentReachabilityStatus() : 0;
}

std::string YUBEventReportManager::localTime(const char* pattern) const
{
    return fw::DateFormatter(pattern, fw::TimeZone::local()).toString(fw::Date::now());
}

std::string YUBEventReportManager::getModelNum() const
{
    return fw::ui::Device::currentDevice().machine();
}

std::string YUBEventReportManager::getSerialNum() const
{
    std::string id = fw::ui::Device::currentDevice().identifierForVendor().value_or(std::string());
    for (char& c : id) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return id;
}

std::string YUBEventReportManager::getAppVersion() const
{
    const auto bundle = fw::Bundle::mainBundle();
    const auto value = bundle ? bundle->infoValue("CFBundleShortVersionString") : std::nullopt;
    return value ? value->stringValue() : std::string();
}

std::string YUBEventReportManager::getEventTime() const
{
    return secondsText(fw::Date::now());
}

std::string YUBEventReportManager::getEventLocalTimeYear() const { return localTime("yyyy"); }
std::string YUBEventReportManager::getEventLocalTimeMonth() const { return localTime("MM"); }
std::string YUBEventReportManager::getEventLocalTimeDate() const { return localTime("dd"); }
std::string YUBEventReportManager::getEventLocalTimeDayOfWeek() const { return localTime("c"); }
std::string YUBEventReportManager::getEventLocalTimeHour() const { return localTime("HH"); }
std::string YUBEventReportManager::getEventLocalTimeMinute() const { return localTime("mm"); }
std::string YUBEventReportManager::getEventLocalTimeSecond() const { return localTime("ss"); }

std::string YUBEventReportManager::getDeviceClass() const
{
    return fw::ui::Device::currentDevice().userInterfaceIdiom() == fw::ui::UserInterfaceIdiom::phone ? "phone"
                                                                                                    : "tablet";
}

std::string YUBEventReportManager::getCountry() const
{
    return fw::Locale::current().regionCode().value_or(std::string());
}

std::string YUBEventReportManager::getOsVersion() const
{
    const fw::ui::Device& device = fw::ui::Device::currentDevice();
    return device.systemName() + " " + device.systemVersion();
}

std::string YUBEventReportManager::getDeviceId() const
{
    const auto device = manager_ ? manager_->localDevice() : nullptr;
    return std::to_string(static_cast<long long>(device ? device->deviceId() : 0));
}

std::string YUBEventReportManager::getUserId() const
{
    const auto account = manager_ ? manager_->userAccount() : nullptr;
    return std::to_string(static_cast<long long>(account ? account->userId() : 0));
}

std::string YUBEventReportManager::getOffsetToPreviousAction()
{
    const fw::Date now = fw::Date::now();
    const std::optional<fw::Date> previous = previousActionTime_.get();
    previousActionTime_.set(now);
    return previous ? elapsedSince(*previous, now) : std::string("0");
}

std::string YUBEventReportManager::getOffsetToLastLaunch()
{
    const fw::Date now = fw::Date::now();
    const std::optional<fw::Date> launch = launchTime_.get();
    if (!launch) {
        launchTime_.set(now);
        return "0";
    }
    return elapsedSince(*launch, now);
}

std::string YUBEventReportManager::getAccountType() const
{
    const std::string seed = fw::security::Keychain_GetConfig().bundleSeedId;
    YUBKeychainItemWrapper item("userAccountType", seed + ".sharePreference");
    const auto value = item.objectForKey(kSecAttrAccount);
    const int64_t type = value ? value->longLongValue() : 0;
    return type == 2 ? "facebook id" : type == 1 ? "google id" : "orvoId";
}

std::string YUBEventReportManager::getConnectivity() const
{
    switch (reachabilityStatus()) {
    case 1:
        return "Wi-fi";
    case 2:
        return "Mobile network";
    default:
        return "Connection lost";
    }
}

std::string YUBEventReportManager::getJsonValueWithEventType(const std::string& eventType, const std::string& action,
                                                             const std::optional<fw::Dictionary>& parameters)
{
    const std::string partnerId = manager_ ? manager_->partnerId() : std::string();
    const int32_t serviceType = manager_ ? manager_->serviceType() : 0;
    fw::Dictionary record{{"partnerId", fw::Value(partnerId)}};
    auto put = [&record](const char* key, std::string value) { record[key] = fw::Value(std::move(value)); };
    if (partnerId == "orvo") {
        put("eventType", eventType.empty() ? std::string(kEventTypeAppTracking) : eventType);
        put("appId", manager_ ? manager_->titleId() : std::string());
        put("modelNum", getModelNum());
        put("serialNum", getSerialNum());
        put("appVersion", getAppVersion());
        put("eventTime", getEventTime());
        put("deviceClass", getDeviceClass());
        put("country", getCountry());
        put("osVersion", getOsVersion());
        if (eventType == kEventTypeAppTracking && (serviceType == 1 || serviceType == 4)) {
            put("action", action);
            put("userId", getUserId());
            put("localTimeYear", getEventLocalTimeYear());
            put("localTimeMonth", getEventLocalTimeMonth());
            put("localTimeDate", getEventLocalTimeDate());
            put("localTimeDayOfWeek", getEventLocalTimeDayOfWeek());
            put("localTimeHour", getEventLocalTimeHour());
            put("localTimeMinute", getEventLocalTimeMinute());
            put("localTimeSecond", getEventLocalTimeSecond());
            put("connectivity", getConnectivity());
            put("deviceId", getDeviceId());
            put("deviceBrand", "Apple");
            put("platform", "iOS");
            put("accountType", getAccountType());
            put("language", VQUtility::getLangCodeWithLocaleIdentifier());
            put("preload", "false");
            put("offsetToPreviousAction", getOffsetToPreviousAction());
            put("offsetToLastLaunch", getOffsetToLastLaunch());
            put("targetDeviceId", parameterOr(parameters, "targetDeviceId", ""));
            put("fileFormat", parameterOr(parameters, "fileFormat", ""));
            put("remark", parameterOr(parameters, "remark", ""));
            if (serviceType == 4) {
                for (const char* key : {"accessByOtherPcEnabled", "accessOtherPcEnabled", "officePlugInEnabled"}) {
                    put(key, parameterOr(parameters, key, "false"));
                }
                for (const char* key : {"path", "share3rdApp", "fileSize", "downloadDuration"}) {
                    put(key, parameterOr(parameters, key, ""));
                }
            } else {
                for (const char* key : {"PCSEnabled", "autoArchiveEnabled"}) {
                    put(key, parameterOr(parameters, key, "false"));
                }
                for (const char* key : {"photoAmountTotal", "photoAmountLocal", "photoAmountCloud", "photoAmountMPO",
                                        "videoAmountTotal", "videoAmountLocal", "videoAmountCloud", "albumAmount",
                                        "orvoShareVolume", "orvoShareAccountName", "photoUploadVolume",
                                        "slideShowDuration", "playToDuration", "playToAmount", "DeleteProcessTime",
                                        "remark"}) {
                    put(key, parameterOr(parameters, key, ""));
                }
            }
        }
    }
    if (parameters) {
        for (const auto& [key, value] : *parameters) {
            record[key] = value;
        }
    }
    return VQUtility::createJSONStringWithJSONObject(fw::Value(std::move(record)), nullptr).value_or("{}");
}

fw::Dictionary YUBEventReportManager::pendingRecords() const
{
    std::lock_guard<std::recursive_mutex> guard(storeMutex());
    return fw::UserDefaults::standardUserDefaults()->dictionaryForKey(kPreferenceKey).value_or(fw::Dictionary());
}

void YUBEventReportManager::modifyEventRecordPreferenceWithJson(const std::string& json, int modifyType,
                                                                const std::string& key)
{
    std::lock_guard<std::recursive_mutex> guard(storeMutex());
    const auto defaults = fw::UserDefaults::standardUserDefaults();
    fw::Dictionary store = defaults->dictionaryForKey(kPreferenceKey).value_or(fw::Dictionary());
    if (modifyType == kAdd) {
        const std::string stamp = secondsText(fw::Date::now());
        std::string slotKey = stamp;
        for (int n = 1; store.count(slotKey) != 0; ++n) {
            slotKey = stamp + "." + std::to_string(n);
        }
        store[slotKey] = fw::Value(json);
        size_t dropped = 0;
        if (store.size() > kMaxPendingRecords) {
            const std::vector<std::string> keys = keysByAge(store);
            for (size_t i = 0; store.size() > kMaxPendingRecords; ++i) {
                store.erase(keys[i]);
                ++dropped;
            }
        }
        if (dropped > 0) {
            YUBLOG("The pending store is full: records dropped: %zu (oldest first).", dropped);
        }
    } else if (modifyType == kRemove) {
        store.erase(key);
    }
    defaults->setObject(fw::Value(std::move(store)), kPreferenceKey);
    defaults->synchronize();
}

int64_t YUBEventReportManager::sendWithRetries(const std::function<std::string()>& record, fw::ErrorPtr* answer)
{
    int64_t code = 0;
    for (int attempt = 0; attempt <= kRetries; ++attempt) {
        *answer = manager_ ? manager_->sendEventReportWithParameters(record()) : nullptr;
        code = *answer ? (*answer)->code() : 0;
        if (kindOf(code) != '5') {
            break;
        }
    }
    return code;
}

void YUBEventReportManager::sendEventRecordFromPreference()
{
    std::lock_guard<std::recursive_mutex> guard(storeMutex());
    const fw::Dictionary store = pendingRecords();
    for (const std::string& key : keysByAge(store)) {
        const std::string text = store.at(key).stringValue();
        fw::ErrorPtr answer;
        const int64_t code = sendWithRetries([&text] { return text; }, &answer);
        const char kind = kindOf(code);
        if (kind == '2' || kind == '4') {
            modifyEventRecordPreferenceWithJson(std::string(), kRemove, key);
        } else {
            YUBLOG("pending record kept (code %" PRId64 ")", code);
        }
    }
}

fw::ErrorPtr YUBEventReportManager::sendEventWithEventType(const std::string& eventType, const std::string& action,
                                                           const std::optional<fw::Dictionary>& parameters)
{
    const std::string partnerId = manager_ ? manager_->partnerId() : std::string();
    if (partnerId.empty()) {
        return fw::Error::make("YubErrorDomain", kErrorInvalidPartnerOrTitle, std::string("This partner id is invalid."));
    }
    if ((manager_ ? manager_->titleId() : std::string()).empty()) {
        return fw::Error::make("YubErrorDomain", kErrorInvalidPartnerOrTitle, std::string("This title id is invalid."));
    }
    const int status = reachabilityStatus();
    const int32_t serviceType = manager_->serviceType();
    auto build = [&] { return getJsonValueWithEventType(eventType, action, parameters); };
    if (!manager_->isCCDStarted() || status == 0 || !manager_->isAccountExists() ||
        (status == 2 && partnerId == "orvo" && (serviceType == 4 || serviceType == 1))) {
        YUBLOG("event %s kept for later", action.c_str());
        modifyEventRecordPreferenceWithJson(build(), kAdd, std::string());
        return nullptr;
    }
    fw::ErrorPtr answer = manager_->sendEventReportWithParameters(build());
    int64_t code = answer ? answer->code() : 0;
    if (kindOf(code) == '2') {
        sendEventRecordFromPreference();
        return nullptr;
    }
    if (kindOf(code) == '5') {
        // Each retry carries a fresh record (its time fields and offsets).
        for (int retry = 0; retry < kRetries && kindOf(code) == '5'; ++retry) {
            answer = manager_->sendEventReportWithParameters(build());
            code = answer ? answer->code() : 0;
        }
        if (kindOf(code) == '2') {
            return nullptr;
        }
    }
    if (kindOf(code) == '4') {
        return answer;
    }
    // No answer, an unexpected one, or still 5xx: the event waits for the
    // next accepted one.
    YUBLOG("event %s kept for later (code %" PRId64 ")", action.c_str(), code);
    modifyEventRecordPreferenceWithJson(build(), kAdd, std::string());
    return kindOf(code) == '5' ? answer : nullptr;
}
