// The client of the push-registration service (this device's push token
// and the tags it is reached by), and the forwarder of event reports.
#include <algorithm>
#include <cctype>

#include "client_log.h"
#include "fw_json.h"
#include "fw_url.h"
#include "fw_urlloading.h"
#include "manager_settings.h"
#include "vq_ccd_manager.h"
#include "vq_utility.h"
#include "yub_vql_commander.h"

namespace {

constexpr const char* kRegistrations = "/notifications/v1/registrations";
constexpr const char* kMessages = "/notifications/v1/messages";
// The service's name for this kind of device token; the service expects it.
constexpr const char* kPlatform = "apns";
constexpr double kTimeout = 60;

fw::ErrorPtr refused(const char* description)
{
    return fw::Error::make(kVQCCDManagerErrorDomain, VQCCDManager::kErrorMissingArgument, description, std::nullopt,
                           nullptr);
}

std::string lowerCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The status of sendURLRequest's error (0 when it gave none).
int64_t statusOf(const fw::ErrorPtr& error)
{
    return error ? error->code() : 0;
}

} // namespace

std::optional<fw::URLRequest> VQCCDManager::pushRequest(const char* method, const std::string& path,
                                                        const std::string& appName,
                                                        const std::optional<std::string>& body, fw::ErrorPtr* error)
{
    const std::string domain = lowerCase(getInfraDomain().value_or(""));
    const std::string production = lowerCase(ClientSettings::get(kPushProductionHost));
    const std::string development = lowerCase(ClientSettings::get(kPushDevelopmentHost));
    std::string base;
    if (!domain.empty() && domain == production) {
        base = ClientSettings::get(kPushProductionBaseUrl);
    } else if (!domain.empty() && domain == development) {
        base = ClientSettings::get(kPushDevelopmentBaseUrl);
    } else {
        YUBLOG("Error! No push service for the infrastructure domain %s.", domain.c_str());
        *error = refused("No push service for this infrastructure domain.");
        return std::nullopt;
    }
    const auto url = fw::URL::fromString(base + path);
    if (!url || lowerCase(url->scheme()) != "https") {
        YUBLOG("Error! The push service's address is not an https address.");
        *error = refused("The push service's address is not an https address.");
        return std::nullopt;
    }
    fw::URLRequest request(*url, kTimeout);
    request.httpMethod = method;
    request.setValueForHTTPHeaderField(partnerId(), "PartnerId");
    request.setValueForHTTPHeaderField(appName, "AppName");
    request.setValueForHTTPHeaderField("application/json", "Content-type");
    if (body) {
        request.httpBody = fw::Data(*body);
    }
    return request;
}

fw::ErrorPtr VQCCDManager::sendPushRequest(const char* method, const std::string& path, const std::string& appName,
                                           const std::optional<fw::JSON::Object>& body, int64_t success,
                                           std::optional<fw::Data>* reply)
{
    fw::ErrorPtr error;
    std::optional<std::string> text;
    if (body) {
        text = VQUtility::createJSONStringWithJSONObject(*body, &error);
        if (!text) {
            return error;
        }
    }
    const auto request = pushRequest(method, path, appName, text, &error);
    if (!request) {
        return error;
    }
    VQUtility::sendURLRequest(*request, reply, &error);
    return statusOf(error) == success ? nullptr : error;
}

std::optional<std::string> VQCCDManager::obtainRegistrationIdWithToken(const std::string& token,
                                                                       const std::string& appName, fw::ErrorPtr* error)
{
    fw::JSON::Object body;
    body.add("Handle", token);
    std::optional<fw::Data> reply;
    if (fw::ErrorPtr failed = sendPushRequest("POST", kRegistrations, appName, body, 201, &reply)) {
        if (error != nullptr) {
            *error = std::move(failed);
        }
        return std::nullopt;
    }
    const auto parsed = reply ? fw::JSON::parse(*reply) : std::nullopt;
    const fw::Value* id = parsed ? parsed->find("RegistrationId") : nullptr;
    return id != nullptr ? id->asString() : std::nullopt;
}

fw::ErrorPtr VQCCDManager::upsertRegistrationId(const std::string& registrationId, const std::string& token,
                                                const std::string& appName)
{
    const auto account = userAccount();
    const auto userName = account ? account->userName() : std::nullopt;
    if (!account || account->userId() == 0 || !userName) {
        YUBLOG("Error! No user is signed in.");
        return refused("No user is signed in.");
    }
    const auto local = localDevice();
    fw::Array tags{fw::Value(*userName), fw::Value(std::to_string(account->userId())),
                   fw::Value(std::to_string(local ? local->deviceId() : 0)), fw::Value(appName)};
    fw::JSON::Object body;
    body.add("Platform", kPlatform).add("Handle", token).add("Tags", fw::Value(std::move(tags)));
    std::optional<fw::Data> reply;
    return sendPushRequest("PUT", registrationPath(registrationId), appName, body, 200, &reply);
}

fw::ErrorPtr VQCCDManager::deleteRegistrationId(const std::string& registrationId, const std::string& appName)
{
    std::optional<fw::Data> reply;
    return sendPushRequest("DELETE", registrationPath(registrationId), appName, std::nullopt, 200, &reply);
}

fw::ErrorPtr VQCCDManager::pushNotificationToTargetTags(const std::vector<std::string>& tags,
                                                        const std::string& message, const std::string& appName)
{
    fw::JSON::Object body;
    body.add("Tags", fw::Value(fw::Array(tags.begin(), tags.end()))).add("Message", message);
    std::optional<fw::Data> reply;
    return sendPushRequest("POST", kMessages, appName, body, 200, &reply);
}

std::string VQCCDManager::registrationPath(const std::string& registrationId)
{
    return std::string(kRegistrations) + "/" + fw::percentEncode(registrationId, fw::CharacterSet::urlPathSegment());
}

fw::ErrorPtr VQCCDManager::sendEventReportWithParameters(const std::string& body)
{
    return vqlCommander_->sendEventReportWithParameters(body);
}
