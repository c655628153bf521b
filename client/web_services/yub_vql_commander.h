// The client of the family's cloud REST service of the user's cluster: the
// address "https://api-c<cluster>.<service domain><path>" from what the
// engine manager reads at the moment of the call, the credential headers,
// and one synchronous request whose outcome error carries the HTTP status.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "fw_error.h"
#include "fw_urlloading.h"

class EngineManagerView;

class YUBVQLCommander {
public:
    static constexpr double kRequestTimeout = 60;

    explicit YUBVQLCommander(EngineManagerView& manager) : manager_(&manager) {}
    virtual ~YUBVQLCommander() = default;
    YUBVQLCommander(const YUBVQLCommander&) = delete;
    YUBVQLCommander& operator=(const YUBVQLCommander&) = delete;

    // Sends method and body (none: no body) to the cluster's address with
    // the extra headers as the only header fields, through
    // VQUtility::sendURLRequest (whose result and out-parameters it hands
    // back). A service domain that is no host name, or a cluster id not of
    // [A-Za-z0-9-]{1,32}, sends nothing: false, and an outcome error of code
    // 0 that says which value was refused.
    bool sendVqlRequest(const std::string& path, const std::string& clusterId,
                        const std::optional<fw::HTTPHeaderFields>& extraHeader, double timeout,
                        const std::string& method, const std::optional<std::string>& body,
                        std::optional<fw::Data>* result, fw::ErrorPtr* error);

    // Posts one event record, unchanged, with the credential and the
    // partner's id and password as headers. The outcome error.
    virtual fw::ErrorPtr sendEventReportWithParameters(const std::string& body);
    // Changes the given fields of the signed-in user; the password only when
    // both the old and the new one are given. The JSON writer's error, else
    // the outcome error.
    virtual fw::ErrorPtr updateUserAttributeFieldsWithEmail(const std::optional<std::string>& email,
                                                            const std::optional<std::string>& firstName,
                                                            const std::optional<std::string>& lastName,
                                                            const std::optional<int64_t>& privilegeBits,
                                                            const std::optional<std::string>& oldPassword,
                                                            const std::optional<std::string>& newPassword);

    // The infrastructure host without one leading "www." label (in any
    // case); none when the rest is no host name.
    static std::optional<std::string> serviceDomainOfHost(const std::string& host);
    static bool isClusterId(const std::string& clusterId);

    static constexpr const char* kLogClass = "YUBVQLCommander";

protected:
    // For fakes that answer every call themselves.
    YUBVQLCommander() = default;

private:
    EngineManagerView* manager_ = nullptr;
};
