#include "vqfas_tool.h"

#include <cctype>
#include <cmath>

#include "app_log.h"
#include "fw_bundle.h"
#include "fw_crypto.h"
#include "fw_date.h"
#include "fw_dispatch.h"
#include "fw_json.h"
#include "fw_log.h"
#include "fw_queue.h"
#include "fw_ui_application.h"
#include "fw_urlloading.h"
#include "vql_app_delegate.h"

namespace {

constexpr size_t kMaxHostLength = 253;
constexpr size_t kMaxLabelLength = 63;

bool isLabel(std::string_view label)
{
    if (label.empty() || label.size() > kMaxLabelLength) {
        return false;
    }
    for (char c : label) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') {
            return false;
        }
    }
    return true;
}

bool isPort(std::string_view port)
{
    if (port.empty() || port.size() > 5) {
        return false;
    }
    for (char c : port) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    const long value = std::stol(std::string(port));
    return value >= 1 && value <= 65535;
}

std::string upperCase(std::string text)
{
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

std::string untilNul(std::string_view text)
{
    return std::string(text.substr(0, text.find('\0')));
}

void completeOnMain(const VQFASTool::Completion& completion, long status)
{
    fw::dispatch::mainQueue().async([completion, status] {
        fw::SystemLog("Status Code = %ld", status);
        if (completion) {
            completion(status);
        }
    });
}

} // namespace

std::optional<std::string> VQFASTool::reportHost(const std::string& domain)
{
    if (domain.empty() || domain.size() > kMaxHostLength) {
        return std::nullopt;
    }
    std::string_view host = domain;
    std::string_view port;
    const size_t colon = host.find(':');
    if (colon != std::string_view::npos) {
        port = host.substr(colon + 1);
        host = host.substr(0, colon);
        if (!isPort(port)) {
            return std::nullopt;
        }
    }
    std::string result;
    size_t start = 0;
    for (;;) {
        const size_t dot = host.find('.', start);
        const std::string_view label = host.substr(start, dot == std::string_view::npos ? host.size() - start
                                                                                       : dot - start);
        if (!isLabel(label)) {
            return std::nullopt;
        }
        result += label == "www" ? std::string("api") : std::string(label);
        if (dot == std::string_view::npos) {
            break;
        }
        result += ".";
        start = dot + 1;
    }
    if (colon != std::string_view::npos) {
        result += ":" + std::string(port);
    }
    return result;
}

void VQFASTool::sendRequestWithDomain(const std::optional<std::string>& domain, Completion completion) const
{
    VQLLOG("domainName = %@", domain.value_or("(null)"));
    std::optional<std::string> host = domain ? reportHost(*domain) : std::nullopt;
    if (!host) {
        VQLLOG("not a service host name, no report sent");
        completeOnMain(completion, 0);
        return;
    }
    std::optional<std::string> body = getJsonValue();
    if (!body) {
        VQLLOG("no application id for type %llu, no report sent", static_cast<unsigned long long>(appType_));
        completeOnMain(completion, 0);
        return;
    }
    const std::string signature = getHeaderValue(*body);
    const std::string urlString = "https://" + *host + kPath;
    VQLLOG("urlString = %@", urlString);
    std::optional<fw::URL> url = fw::URL::fromString(urlString);
    if (!url) {
        completeOnMain(completion, 0);
        return;
    }
    fw::URLRequest request(*url);
    request.httpMethod = "POST";
    request.httpBody = fw::Data(*body);
    request.setValueForHTTPHeaderField(std::to_string(body->size()), "Content-Length");
    request.setValueForHTTPHeaderField(signature, "X-yub-signature");
    // The transfer (certificates verified) runs off the caller's thread;
    // only the status matters, the answer's body is not read.
    fw::dispatch::globalQueue(fw::dispatch::Priority::kDefault).async([request, completion] {
        std::shared_ptr<fw::HTTPURLResponse> response;
        fw::ErrorPtr error;
        fw::URLConnection::sendSynchronousRequest(request, &response, &error);
        completeOnMain(completion, response ? static_cast<long>(response->statusCode()) : 0L);
    });
}

std::optional<std::string> VQFASTool::getJsonValue() const
{
    std::optional<std::string> appId = getAppId();
    if (!appId) {
        return std::nullopt;
    }
    fw::JSON::Object body;
    body.add("partnerId", fw::Value(getPartnerId()))
        .add("eventType", fw::Value(getEventType()))
        .add("modelNum", fw::Value(getModelNum()))
        .add("serialNum", fw::Value(getSerialNum()))
        .add("appId", fw::Value(*appId))
        .add("appVersion", fw::Value(getAppVersion()))
        .add("eventTime", fw::Value(getEventTime()))
        .add("deviceClass", fw::Value(getDeviceClass()))
        .add("country", fw::Value(getCountry()))
        .add("osVersion", fw::Value(getOsVersion()));
    std::optional<std::string> text = fw::JSON::write(body, fw::JSON::Style::pretty);
    if (text) {
        fw::SystemLog("resultAsString = %s", text->c_str());
    }
    return text;
}

std::string VQFASTool::getHeaderValue(const std::string& body) const
{
    const std::string header = hmacsha1(body, getValidOrvoKey());
    fw::SystemLog("header = %s", header.c_str());
    return header;
}

std::string VQFASTool::getValidOrvoKey() const
{
    return sha1_base64();
}

std::string VQFASTool::sha1_base64() const
{
    return fw::crypto::sha1(ClientSettings::get(kFirstStartSigningConstant) + getModelNum()).base64EncodedString();
}

std::string VQFASTool::hmacsha1(std::string_view data, std::string_view key)
{
    return fw::crypto::hmacSha1Hex(key, untilNul(data));
}

std::string VQFASTool::getModelNum() const
{
    return fw::ui::Device::currentDevice().machine();
}

std::string VQFASTool::getSerialNum() const
{
    return upperCase(fw::ui::Device::currentDevice().identifierForVendor().value_or(""));
}

std::optional<std::string> VQFASTool::getAppId() const
{
    switch (appType_) {
    case 0:
        return std::string(kAppTitleId);
    case 1:
        return ClientSettings::get(kFirstStartAppIdType1);
    case 2:
        return ClientSettings::get(kFirstStartAppIdType2);
    case 3:
        return ClientSettings::get(kFirstStartAppIdType3);
    default:
        return std::nullopt;
    }
}

std::string VQFASTool::getAppVersion() const
{
    std::optional<fw::Value> version = fw::Bundle::mainBundle()->infoValue("CFBundleShortVersionString");
    return version ? version->stringValue() : std::string();
}

std::string VQFASTool::getEventTime() const
{
    return std::to_string(static_cast<long long>(std::floor(fw::Date::now().timeIntervalSince1970())));
}

std::string VQFASTool::getDeviceClass() const
{
    return fw::ui::Device::currentDevice().userInterfaceIdiom() == fw::ui::UserInterfaceIdiom::phone ? "phone"
                                                                                                    : "table";
}

std::string VQFASTool::getCountry() const
{
    return fw::Locale::current().regionCode().value_or("");
}

std::string VQFASTool::getOsVersion() const
{
    const auto& device = fw::ui::Device::currentDevice();
    return device.systemName() + " " + device.systemVersion();
}

void VQFASTool::getBodyValue() const
{
    fw::SystemLog("partnerId = %s, eventType = %s, modelNum = %s", getPartnerId().c_str(), getEventType().c_str(),
                  getModelNum().c_str());
    fw::SystemLog("serialNum = %s, appId = %s, appVersion = %s", getSerialNum().c_str(),
                  getAppId().value_or("(null)").c_str(), getAppVersion().c_str());
    fw::SystemLog("eventTime = %s, deviceClass = %s, country = %s, osVersion = %s", getEventTime().c_str(),
                  getDeviceClass().c_str(), getCountry().c_str(), getOsVersion().c_str());
}

std::string VQLMD5(std::string_view text)
{
    return fw::crypto::md5Hex(untilNul(text));
}
