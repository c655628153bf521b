// The commander's REST calls of the account, device, cloud-file, data-access
// and peer-message families.
#include <cmath>
#include <limits>

#include "client_log.h"
#include "engine_manager_view.h"
#include "fw_json.h"
#include "vq_records.h"
#include "vq_utility.h"
#include "yub_ccdlh_commander.h"

namespace {

constexpr const char* kDasPrefix = "/das/cloud/v1/";
constexpr const char* kMessagesPath = "/peer/v1/messages";

std::string decimal(uint64_t value)
{
    return std::to_string(value);
}

// Truncated toward zero; what no 64-bit integer holds saturates (NaN: 0).
int64_t truncated(double value)
{
    if (std::isnan(value)) {
        return 0;
    }
    if (value >= 9223372036854775807.0) {
        return std::numeric_limits<int64_t>::max();
    }
    if (value <= -9223372036854775808.0) {
        return std::numeric_limits<int64_t>::min();
    }
    return static_cast<int64_t>(value);
}

// One path segment: "/" encoded, and a segment of dots alone written as
// "%2E" each, so no URL resolution turns it into a step up.
std::string segment(const std::string& value)
{
    if (value == "." || value == "..") {
        return value == "." ? "%2E" : "%2E%2E";
    }
    return VQUtility::urlEncodedString(value);
}

// One query value: "&" encoded too, so it cannot start another pair.
std::string component(const std::string& value)
{
    std::string out;
    for (char c : VQUtility::urlEncodedString(value)) {
        if (c == '&') {
            out += "%26";
        } else {
            out += c;
        }
    }
    return out;
}

// Each "/" level encoded as one segment, the "/" kept. Strict: an empty,
// "." or ".." level refuses the whole path (none).
std::optional<std::string> encodedLevels(const std::string& path, bool strict)
{
    std::string out;
    size_t start = 0;
    while (true) {
        const size_t slash = path.find('/', start);
        const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (strict && (part.empty() || part == "." || part == "..")) {
            return std::nullopt;
        }
        out += segment(part);
        if (slash == std::string::npos) {
            return out;
        }
        out += '/';
        start = slash + 1;
    }
}

std::string levels(const std::string& path)
{
    return *encodedLevels(path, false);
}

std::optional<std::string> compactJSON(const fw::JSON::Object& object)
{
    return fw::JSON::write(object, fw::JSON::Style::compact);
}

std::optional<fw::Value> parsed(const std::optional<fw::Data>& data)
{
    if (!data) {
        return std::nullopt;
    }
    return fw::JSON::parse(*data);
}

} // namespace

YUBCCDLHCommander::Headers YUBCCDLHCommander::credentialHeaders() const
{
    Headers headers;
    // No credential held: the request goes without it and the service decides.
    if (std::optional<std::string> credential = manager_.yubCredential()) {
        headers["X-yub-credential"] = *credential;
    }
    return headers;
}

YUBCCDLHCommander::Headers YUBCCDLHCommander::credentialAndUserHeaders() const
{
    Headers headers = credentialHeaders();
    if (std::shared_ptr<VQCCDAccount> account = manager_.userAccount()) {
        headers["x-das-userId"] = decimal(account->userId());
    }
    return headers;
}

fw::ErrorPtr YUBCCDLHCommander::statusOf(const std::string& path, const Headers& headers, const std::string& method,
                                         const std::optional<std::string>& body, std::optional<fw::Data>* result)
{
    fw::ErrorPtr status;
    sendHttpRequest(path, &headers, method, body, result, &status);
    return status;
}

std::optional<fw::Data> YUBCCDLHCommander::dataIf200(const std::string& path, const Headers& headers,
                                                     fw::ErrorPtr* error)
{
    std::optional<fw::Data> data;
    fw::ErrorPtr status = statusOf(path, headers, "GET", std::nullopt, &data);
    const bool ok = statusCode(status) == 200;
    fw::setError(error, std::move(status));
    return ok ? data : std::nullopt;
}

std::optional<fw::Dictionary> YUBCCDLHCommander::getVqlInfo()
{
    std::optional<fw::Data> data;
    if (statusCode(statusOf("/self/v1/userinfo", credentialHeaders(), "GET", std::nullopt, &data)) != 200) {
        return std::nullopt;
    }
    std::optional<fw::Value> answer = parsed(data);
    if (!answer || answer->asDictionary() == nullptr) {
        return std::nullopt;
    }
    return *answer->asDictionary();
}

fw::ErrorPtr YUBCCDLHCommander::activate()
{
    const std::string path =
        std::string("/self/v1/activate?singleSignOn=") + (manager_.singleSignOn() ? "true" : "false");
    return errorUnless200(statusOf(path, credentialAndUserHeaders(), "POST", std::nullopt, nullptr));
}

fw::ErrorPtr YUBCCDLHCommander::loginWithBody(const std::string& body, std::optional<fw::Data>* result)
{
    const std::string path = std::string("/self/v1/apps?singleSignOn=") + (manager_.singleSignOn() ? "true" : "false");
    return errorUnless200(statusOf(path, credentialAndUserHeaders(), "POST", body, result));
}

fw::ErrorPtr YUBCCDLHCommander::updateDevice(uint64_t deviceId, const std::optional<std::string>& deviceName)
{
    if (!deviceName) {
        return nullptr;
    }
    std::optional<std::string> body = compactJSON(fw::JSON::Object().add("deviceName", *deviceName));
    if (!body) {
        return makeParameterError("deviceName");
    }
    return errorUnless200(
        statusOf("/cloud/v1/deviceinfo/" + decimal(deviceId), credentialAndUserHeaders(), "PUT", body, nullptr));
}

fw::ErrorPtr YUBCCDLHCommander::updateRegisterToken(const std::optional<std::string>& token)
{
    if (!token) {
        return nullptr;
    }
    std::optional<std::string> body = compactJSON(fw::JSON::Object().add("registrationToken", *token));
    if (!body) {
        return makeParameterError("registrationToken");
    }
    return errorUnless200(statusOf("/self/v1/deviceinfo", credentialAndUserHeaders(), "PUT", body, nullptr));
}

std::optional<std::string> YUBCCDLHCommander::getHardwareInfoWithError(fw::ErrorPtr* error)
{
    std::optional<fw::Data> data;
    fw::ErrorPtr status = statusOf("/self/v1/deviceinfo", credentialAndUserHeaders(), "GET", std::nullopt, &data);
    if (statusCode(status) == 200 && data) {
        return data->utf8();
    }
    fw::setError(error, std::move(status));
    return std::nullopt;
}

bool YUBCCDLHCommander::getNetowrkInfoOfCloudPcAndReturnIps(fw::Array* addresses, std::optional<fw::Value>* port)
{
    std::shared_ptr<const VQDevice> server = manager_.mediaServer();
    const uint64_t deviceId = server ? server->deviceId() : 0;
    std::optional<fw::Data> data;
    if (!sendHttpRequest("/minidms/deviceinfo/" + decimal(deviceId), nullptr, "GET", std::nullopt, &data, nullptr)) {
        return false;
    }
    std::optional<fw::Value> answer = parsed(data);
    const fw::Dictionary* object = answer ? answer->asDictionary() : nullptr;
    if (object == nullptr) {
        return false;
    }
    auto list = object->find("network_info_list");
    if (list != object->end() && list->second.asArray() != nullptr && addresses != nullptr) {
        fw::Array ips;
        for (const fw::Value& entry : *list->second.asArray()) {
            const fw::Dictionary* info = entry.asDictionary();
            auto ip = info != nullptr ? info->find("ip") : object->end();
            if (info != nullptr && ip != info->end()) {
                ips.push_back(ip->second);
            }
        }
        *addresses = std::move(ips);
    }
    if (port != nullptr) {
        auto value = object->find("port");
        *port = value != object->end() ? std::optional<fw::Value>(value->second) : std::nullopt;
    }
    return true;
}

bool YUBCCDLHCommander::addWhitelistWithFile(const std::optional<std::string>& filePath,
                                             const std::optional<std::string>& objectId)
{
    if (!filePath) {
        return false;
    }
    std::shared_ptr<const VQDevice> local = manager_.localDevice();
    fw::JSON::Object object;
    object.add("sourceDeviceId", local ? local->deviceId() : uint64_t(0));
    if (objectId) {
        object.add("sourceObjectId", *objectId);
    }
    std::optional<std::string> body = compactJSON(object);
    if (!body) {
        return false;
    }
    return sendHttpRequest("/minidms/pin" + levels(*filePath), nullptr, "PUT", body, nullptr, nullptr);
}

std::optional<std::string> YUBCCDLHCommander::getUrlOfWhitelistWithFile(const std::optional<std::string>& filePath)
{
    if (!filePath) {
        return std::nullopt;
    }
    std::optional<fw::Data> data;
    if (!sendHttpRequest("/minidms/pin" + levels(*filePath), nullptr, "GET", std::nullopt, &data, nullptr)) {
        return std::nullopt;
    }
    std::optional<fw::Value> answer = parsed(data);
    const fw::Dictionary* object = answer ? answer->asDictionary() : nullptr;
    if (object == nullptr) {
        return std::nullopt;
    }
    auto url = object->find("url");
    return url != object->end() ? url->second.asString() : std::nullopt;
}

int32_t YUBCCDLHCommander::deleteVistrelItemByTitle(const std::string& title, const std::string& componentId)
{
    const std::string path = "/vistrel/file/" + segment(title) + "?compId=" + component(componentId);
    return sendHttpRequest(path, nullptr, "DELETE", std::nullopt, nullptr, nullptr) ? 0 : -1;
}

bool YUBCCDLHCommander::executeRemoteProcessInDevice(const VQDevice& device, const std::string& applicationName,
                                                     const std::string& applicationKey,
                                                     const std::string& minimumVersion,
                                                     const std::optional<std::string>& parameters,
                                                     std::optional<fw::Data>* result, fw::ErrorPtr* error)
{
    uint64_t deviceId = device.deviceId();
    if (deviceId == manager_.quilletDatasetId()) {
        std::shared_ptr<const VQDevice> server = manager_.quilletServer();
        deviceId = server ? server->deviceId() : 0;
    }
    const std::string path = "/rexe/execute/" + decimal(deviceId) + "/" + segment(applicationName) + "/" +
                             segment(applicationKey) + "/" + segment(minimumVersion);
    return sendHttpRequest(path, nullptr, "POST", parameters, result, error);
}

fw::ErrorPtr YUBCCDLHCommander::getAllChangeListWithResultData(std::optional<fw::Data>* result)
{
    return statusOf("/cloud/v2/filechanges/" + decimal(manager_.iotFilesDatasetId()), credentialHeaders(), "GET",
                    std::nullopt, result);
}

fw::ErrorPtr YUBCCDLHCommander::getChangeListWithChangeSince(uint32_t changeSince, uint32_t maximum,
                                                             std::optional<fw::Data>* result)
{
    std::string path = "/cloud/v2/filechanges/" + decimal(manager_.iotFilesDatasetId()) +
                       "?changeSince=" + decimal(changeSince);
    if (maximum >= 1) {
        path += "&max=" + decimal(maximum);
    }
    return statusOf(path, credentialHeaders(), "GET", std::nullopt, result);
}

std::shared_ptr<fw::URLConnection> YUBCCDLHCommander::streamFileAsyncFromCloudPath(
    const std::string& cloudPath, std::shared_ptr<fw::URLConnectionDelegate> delegate)
{
    const Headers headers = credentialHeaders();
    return sendAsynchronousHttpRequest("/cloud/v2/files/" + decimal(manager_.iotFilesDatasetId()) + "/" +
                                           segment(cloudPath),
                                       &headers, kDefaultTimeout, "GET", std::nullopt, std::move(delegate));
}

std::optional<fw::Data> YUBCCDLHCommander::getEndpointListsWithUserId(uint64_t userId, fw::ErrorPtr* error)
{
    return dataIf200(std::string(kDasPrefix) + "endpoints?userId=" + decimal(userId), credentialAndUserHeaders(),
                     error);
}

namespace {

std::string endpointPath(uint64_t userId, const std::string& endpointId)
{
    return std::string(kDasPrefix) + "endpoints/" + decimal(userId) + "/" + segment(endpointId);
}

std::string sessionPath(uint64_t userId, const std::string& endpointId, const std::string& sessionId)
{
    return std::string(kDasPrefix) + "tsSessions/" + decimal(userId) + "/" + segment(endpointId) + "/" +
           segment(sessionId);
}

std::string storePath(uint64_t userId, const std::string& storeId)
{
    return std::string(kDasPrefix) + "stores/" + decimal(userId) + "/" + segment(storeId);
}

} // namespace

std::optional<fw::Data> YUBCCDLHCommander::getEndpointAttributesWithUserId(uint64_t userId,
                                                                           const std::string& endpointId,
                                                                           fw::ErrorPtr* error)
{
    return dataIf200(endpointPath(userId, endpointId), credentialAndUserHeaders(), error);
}

fw::ErrorPtr YUBCCDLHCommander::setEndpointAttributesWithUserId(uint64_t userId, const std::string& endpointId,
                                                                const std::string& parameters)
{
    return statusOf(endpointPath(userId, endpointId), credentialAndUserHeaders(), "PUT", parameters, nullptr);
}

std::optional<fw::Data> YUBCCDLHCommander::getSessionAttributesWithUserId(uint64_t userId,
                                                                          const std::string& endpointId,
                                                                          const std::string& sessionId,
                                                                          fw::ErrorPtr* error)
{
    return dataIf200(sessionPath(userId, endpointId, sessionId), credentialAndUserHeaders(), error);
}

fw::ErrorPtr YUBCCDLHCommander::setSessionAttributesWithUserId(uint64_t userId, const std::string& endpointId,
                                                               const std::string& sessionId,
                                                               const std::string& parameters)
{
    return statusOf(sessionPath(userId, endpointId, sessionId), credentialAndUserHeaders(), "PUT", parameters,
                    nullptr);
}

std::optional<fw::Data> YUBCCDLHCommander::getSessionDataWithUserId(uint64_t userId, const std::string& endpointId,
                                                                    const std::string& event, double startTime,
                                                                    double duration, uint32_t limit,
                                                                    const std::optional<std::string>& sessionId,
                                                                    fw::ErrorPtr* error)
{
    std::string path = std::string(kDasPrefix) + "tsData?userId=" + decimal(userId) +
                       "&endpointId=" + component(endpointId) + "&event=" + component(event) +
                       "&startTime=" + std::to_string(truncated(startTime)) +
                       "&duration=" + std::to_string(truncated(duration));
    if (limit != 0) {
        path += "&limit=" + decimal(limit);
    }
    if (sessionId) {
        path += "&tsSessionId=" + component(*sessionId);
    }
    return dataIf200(path, credentialAndUserHeaders(), error);
}

fw::ErrorPtr YUBCCDLHCommander::setSessionDataWithUserId(uint64_t userId, const std::string& endpointId,
                                                         const std::optional<std::string>& sessionId,
                                                         double currentClock, double startClock,
                                                         const std::string& seriesType,
                                                         const std::string& parameters)
{
    std::optional<fw::Value> data = fw::JSON::parse(parameters, fw::JSON::Options{.allowFragments = true});
    if (!data) {
        return makeParameterError("tsData");
    }
    fw::JSON::Object object;
    object.add("userId", decimal(userId)).add("endpointId", endpointId);
    if (sessionId) {
        object.add("tsSessionId", *sessionId);
    }
    if (currentClock != 0) {
        object.add("currClock", std::to_string(truncated(currentClock)));
    }
    object.add("startClock", std::to_string(truncated(startClock))).add("tsType", seriesType).add("tsData", *data);
    std::optional<std::string> body = compactJSON(object);
    if (!body) {
        return makeParameterError("tsData");
    }
    return statusOf(std::string(kDasPrefix) + "tsData", credentialAndUserHeaders(), "POST", body, nullptr);
}

std::optional<fw::Data> YUBCCDLHCommander::getStoreContentsWithUserId(uint64_t userId, const std::string& storeId,
                                                                      fw::ErrorPtr* error)
{
    return dataIf200(storePath(userId, storeId), credentialAndUserHeaders(), error);
}

fw::ErrorPtr YUBCCDLHCommander::setStoreContentsWithUserId(uint64_t userId, const std::string& storeId,
                                                           double timeToLive, const std::string& parameters)
{
    Headers headers = credentialAndUserHeaders();
    if (timeToLive != 0) {
        headers["x-das-timeToLiveSec"] = std::to_string(truncated(timeToLive));
    }
    return statusOf(storePath(userId, storeId), headers, "PUT", parameters, nullptr);
}

fw::ErrorPtr YUBCCDLHCommander::sendUniDirMessageToDstDeviceId(uint64_t deviceId, const fw::Data& data)
{
    std::optional<std::string> text = data.utf8();
    std::optional<std::string> body = text ? compactJSON(fw::JSON::Object().add("data", *text)) : std::nullopt;
    if (!body) {
        return makeParameterError("data");
    }
    return statusOf(std::string(kMessagesPath) + "/" + decimal(deviceId), credentialHeaders(), "POST", body, nullptr);
}

std::shared_ptr<fw::URLConnection> YUBCCDLHCommander::getMessageNotificationWithDelegate(
    std::shared_ptr<fw::URLConnectionDelegate> delegate)
{
    const Headers headers = credentialHeaders();
    return sendAsynchronousHttpRequest(kMessagesPath, &headers, 0, "GET", std::nullopt, std::move(delegate));
}

std::optional<fw::Dictionary> YUBCCDLHCommander::registerHttpServiceWithIp(const std::optional<std::string>& address,
                                                                           int64_t port, fw::ErrorPtr* error)
{
    fw::JSON::Object object;
    if (address) {
        object.add("ipAddr", *address);
    }
    object.add("port", port);
    std::optional<std::string> body = compactJSON(object);
    if (!body) {
        fw::setError(error, makeParameterError("ipAddr"));
        return std::nullopt;
    }
    std::optional<fw::Data> data;
    fw::ErrorPtr status = statusOf("/self/v1/commands", credentialHeaders(), "POST", body, &data);
    const bool ok = statusCode(status) == 200;
    fw::setError(error, std::move(status));
    if (!ok || !data) {
        return std::nullopt;
    }
    fw::ErrorPtr parseError;
    std::optional<fw::Value> answer = fw::JSON::parse(*data, {}, &parseError);
    if (!answer || answer->asDictionary() == nullptr) {
        fw::setError(error, parseError ? parseError : makeParameterError("commandId"));
        return std::nullopt;
    }
    return *answer->asDictionary();
}

fw::ErrorPtr YUBCCDLHCommander::unregisterHttpServiceWithServiceId(const std::string& serviceId)
{
    return statusOf("/self/v1/commands/" + segment(serviceId), credentialHeaders(), "DELETE", std::nullopt, nullptr);
}

std::optional<std::string> YUBCCDLHCommander::relayPath(uint64_t deviceId, const char* kind,
                                                        const std::string& command)
{
    std::optional<std::string> levels = encodedLevels(command.starts_with("/") ? command.substr(1) : command, true);
    if (!levels) {
        return std::nullopt;
    }
    return "/peer/v1/devices/" + decimal(deviceId) + "/" + kind + "/" + *levels;
}

YUBCCDLHCommander::Headers YUBCCDLHCommander::relayHeaders(const Headers* headers) const
{
    Headers all = credentialHeaders();
    if (headers != nullptr) {
        for (const auto& [name, value] : *headers) {
            all[name] = value;
        }
    }
    return all;
}

fw::ErrorPtr YUBCCDLHCommander::relaySync(uint64_t deviceId, const char* kind, const std::string& command,
                                          const Headers* headers, const std::string& method,
                                          const std::optional<std::string>& body, std::optional<fw::Data>* result)
{
    std::optional<std::string> path = relayPath(deviceId, kind, command);
    if (!path) {
        return makeParameterError("command");
    }
    return statusOf(*path, relayHeaders(headers), method, body, result);
}

std::shared_ptr<fw::URLConnection> YUBCCDLHCommander::relayAsync(uint64_t deviceId, const char* kind,
                                                                 const std::string& command, const Headers* headers,
                                                                 const std::string& method,
                                                                 const std::optional<std::string>& body,
                                                                 std::shared_ptr<fw::URLConnectionDelegate> delegate,
                                                                 fw::ErrorPtr* error)
{
    std::optional<std::string> path = relayPath(deviceId, kind, command);
    if (!path) {
        fw::setError(error, makeParameterError("command"));
        return nullptr;
    }
    const Headers all = relayHeaders(headers);
    return sendAsynchronousHttpRequest(*path, &all, kDefaultTimeout, method, body, std::move(delegate));
}

fw::ErrorPtr YUBCCDLHCommander::getHttpServiceSynchronouslyWithDeviceId(uint64_t deviceId, const std::string& command,
                                                                        const Headers* headers,
                                                                        const std::optional<std::string>& body,
                                                                        std::optional<fw::Data>* result)
{
    return relaySync(deviceId, "commands", command, headers, "GET", body, result);
}

fw::ErrorPtr YUBCCDLHCommander::putHttpServiceSynchronouslyWithDeviceId(uint64_t deviceId, const std::string& command,
                                                                        const Headers* headers,
                                                                        const std::optional<std::string>& body,
                                                                        std::optional<fw::Data>* result)
{
    return relaySync(deviceId, "commands", command, headers, "PUT", body, result);
}

fw::ErrorPtr YUBCCDLHCommander::getIOStreamSynchronouslyWithDeviceId(uint64_t deviceId, const std::string& command,
                                                                     const Headers* headers,
                                                                     const std::optional<std::string>& body,
                                                                     std::optional<fw::Data>* result)
{
    return relaySync(deviceId, "iostreams", command, headers, "GET", body, result);
}

std::shared_ptr<fw::URLConnection> YUBCCDLHCommander::getHttpServiceAsynchronouslyWithDeviceId(
    uint64_t deviceId, const std::string& command, const Headers* headers, const std::optional<std::string>& body,
    std::shared_ptr<fw::URLConnectionDelegate> delegate, fw::ErrorPtr* error)
{
    return relayAsync(deviceId, "commands", command, headers, "GET", body, std::move(delegate), error);
}

std::shared_ptr<fw::URLConnection> YUBCCDLHCommander::putHttpServiceAsynchronouslyWithDeviceId(
    uint64_t deviceId, const std::string& command, const Headers* headers, const std::optional<std::string>& body,
    std::shared_ptr<fw::URLConnectionDelegate> delegate, fw::ErrorPtr* error)
{
    return relayAsync(deviceId, "commands", command, headers, "PUT", body, std::move(delegate), error);
}

std::shared_ptr<fw::URLConnection> YUBCCDLHCommander::getIOStreamAsynchronouslyWithDeviceId(
    uint64_t deviceId, const std::string& command, const Headers* headers, const std::optional<std::string>& body,
    std::shared_ptr<fw::URLConnectionDelegate> delegate, fw::ErrorPtr* error)
{
    return relayAsync(deviceId, "iostreams", command, headers, "GET", body, std::move(delegate), error);
}
