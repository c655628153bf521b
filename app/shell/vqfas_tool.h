// The first-app-start report: a signed JSON POST to the family's event-report
// service, once per installed version; and the string digest the share and
// catalogue code form identifiers with.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "client_settings.h"

// The key the report is signed under is built from this constant (a
// 28-character Base64 text shared with the service; never logged) and the
// device's model.
inline const ClientSetting<std::string> kFirstStartSigningConstant{"firstStartSigningConstant", "", true};
// The title ids of the family's three other applications (report types 1-3).
inline const ClientSetting<std::string> kFirstStartAppIdType1{"firstStartAppIdType1", ""};
inline const ClientSetting<std::string> kFirstStartAppIdType2{"firstStartAppIdType2", ""};
inline const ClientSetting<std::string> kFirstStartAppIdType3{"firstStartAppIdType3", ""};

class VQFASTool {
public:
    static constexpr const char* kLogClass = "VQFASTool";
    static constexpr const char* kPath = "/cloud/v1/eventReports";
    // The HTTP status, or 0 when nothing was sent or no HTTP answer came.
    using Completion = std::function<void(long statusCode)>;

    // Type 0 is this application; 1-3 the family's others.
    explicit VQFASTool(uint32_t appType) : appType_(appType) {}

    // Builds, signs and posts the report; the completion runs once, on the
    // main queue. A domain that is not a host name (with an optional port)
    // sends nothing.
    void sendRequestWithDomain(const std::optional<std::string>& domain, Completion completion) const;
    // The report's host for a service domain: every label "www" becomes
    // "api"; none when the domain is not host-name syntax.
    static std::optional<std::string> reportHost(const std::string& domain);

    // The ten-member body, pretty-printed; none when the type has no id.
    std::optional<std::string> getJsonValue() const;
    std::string getHeaderValue(const std::string& body) const;
    std::string getValidOrvoKey() const;
    // Base64 of SHA-1 of the signing constant followed by the model.
    std::string sha1_base64() const;
    // Lower-case hex HMAC-SHA1 of the data (up to a NUL) under the key.
    static std::string hmacsha1(std::string_view data, std::string_view key);

    std::string getPartnerId() const { return "orvo"; }
    std::string getEventType() const { return "firstAppStart"; }
    std::string getModelNum() const;
    std::string getSerialNum() const;
    std::optional<std::string> getAppId() const;
    std::string getAppVersion() const;
    std::string getEventTime() const;
    std::string getDeviceClass() const;
    std::string getCountry() const;
    std::string getOsVersion() const;
    // The ten values on the console, in three lines.
    void getBodyValue() const;

private:
    uint32_t appType_;
};

// Lower-case hex MD5 of the text up to its first NUL.
std::string VQLMD5(std::string_view text);
