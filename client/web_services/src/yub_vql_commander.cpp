#include "yub_vql_commander.h"

#include <cctype>

#include "client_log.h"
#include "engine_manager_view.h"
#include "fw_json.h"
#include "vq_utility.h"

namespace {

fw::ErrorPtr refusal(const std::string& what)
{
    return fw::Error::make(kVQCCDManagerErrorDomain, 0, what, std::string("0"));
}

std::string textOf(const fw::Dictionary& info, const char* key)
{
    const auto it = info.find(key);
    return it != info.end() ? it->second.asString().value_or(std::string()) : std::string();
}

std::optional<std::string> optionalTextOf(const std::optional<fw::Dictionary>& info, const char* key)
{
    if (!info) {
        return std::nullopt;
    }
    const auto it = info->find(key);
    return it != info->end() ? it->second.asString() : std::nullopt;
}

} // namespace

std::optional<std::string> YUBVQLCommander::serviceDomainOfHost(const std::string& host)
{
    std::string domain = host;
    if (domain.size() > 4 && std::tolower(static_cast<unsigned char>(domain[0])) == 'w' &&
        std::tolower(static_cast<unsigned char>(domain[1])) == 'w' &&
        std::tolower(static_cast<unsigned char>(domain[2])) == 'w' && domain[3] == '.') {
        domain = domain.substr(4);
    }
    if (!VQUtility::isHostName(domain)) {
        return std::nullopt;
    }
    return domain;
}

bool YUBVQLCommander::isClusterId(const std::string& clusterId)
{
    if (clusterId.empty() || clusterId.size() > 32) {
        return false;
    }
    for (unsigned char c : clusterId) {
        if (!std::isalnum(c) && c != '-') {
            return false;
        }
    }
    return true;
}

bool YUBVQLCommander::sendVqlRequest(const std::string& path, const std::string& clusterId,
                                     const std::optional<fw::HTTPHeaderFields>& extraHeader, double timeout,
                                     const std::string& method, const std::optional<std::string>& body,
                                     std::optional<fw::Data>* result, fw::ErrorPtr* error)
{
    const std::optional<std::string> host = manager_ != nullptr ? manager_->getInfraDomain() : std::nullopt;
    const std::optional<std::string> domain = host ? serviceDomainOfHost(*host) : std::nullopt;
    if (!domain) {
        YUBLOG("Refused: the service domain is no host name.");
        fw::setError(error, refusal("The service domain is not a host name."));
        return false;
    }
    if (!isClusterId(clusterId)) {
        YUBLOG("Refused: the cluster id is not of its form.");
        fw::setError(error, refusal("The cluster id is not of its form."));
        return false;
    }
    const std::string address = "https://api-c" + clusterId + "." + *domain + path;
    const auto url = fw::URL::fromString(address);
    if (!url || path.empty() || path.front() != '/') {
        YUBLOG("Refused: the path does not form an address.");
        fw::setError(error, refusal("The path is not of its form."));
        return false;
    }
    fw::URLRequest request(*url, timeout);
    request.httpMethod = method;
    if (extraHeader) {
        request.allHTTPHeaderFields = *extraHeader;
    }
    if (body) {
        request.httpBody = fw::Data(*body);
    }
    // Bodies carry passwords and usage records: only their length is logged.
    YUBLOG("%s %s, body of %zu bytes", method.c_str(), address.c_str(), body ? body->size() : size_t{0});
    return VQUtility::sendURLRequest(request, result, error);
}

fw::ErrorPtr YUBVQLCommander::updateUserAttributeFieldsWithEmail(const std::optional<std::string>& email,
                                                                 const std::optional<std::string>& firstName,
                                                                 const std::optional<std::string>& lastName,
                                                                 const std::optional<int64_t>& privilegeBits,
                                                                 const std::optional<std::string>& oldPassword,
                                                                 const std::optional<std::string>& newPassword)
{
    fw::JSON::Object object;
    if (email) {
        object.add("email", *email);
    }
    if (firstName) {
        object.add("firstName", *firstName);
    }
    if (lastName) {
        object.add("lastName", *lastName);
    }
    if (privilegeBits) {
        object.add("privilegeBits", *privilegeBits);
    }
    const bool password = oldPassword && newPassword;
    if (password) {
        fw::JSON::Object change;
        change.add("old", *oldPassword).add("new", *newPassword);
        object.add("password", std::move(change));
    }
    fw::ErrorPtr writerError;
    const std::optional<std::string> body = VQUtility::createJSONStringWithJSONObject(object, &writerError);
    if (!body) {
        return writerError;
    }
    YUBLOG("attributes: email %s, first name %s, last name %s, privilege bits %s, password %s",
           email ? "given" : "none", firstName ? "given" : "none", lastName ? "given" : "none",
           privilegeBits ? std::to_string(*privilegeBits).c_str() : "none",
           password ? "{old = *; new = *}" : "none");
    const std::shared_ptr<VQCCDAccount> account = manager_ != nullptr ? manager_->userAccount() : nullptr;
    const std::string path = "/cloud/v1/users/" + std::to_string(account ? account->userId() : 0);
    const std::optional<fw::Dictionary> info = manager_ != nullptr ? manager_->getVqlInfo() : std::nullopt;
    std::optional<fw::HTTPHeaderFields> headers;
    if (const auto credential = optionalTextOf(info, "vqlCredentialHeader")) {
        headers = fw::HTTPHeaderFields{{"X-yub-credential", *credential}};
    }
    fw::ErrorPtr outcome;
    sendVqlRequest(path, info ? textOf(*info, "clusterId") : std::string(), headers, kRequestTimeout, "POST", body,
                   nullptr, &outcome);
    return outcome;
}

fw::ErrorPtr YUBVQLCommander::sendEventReportWithParameters(const std::string& body)
{
    const std::optional<fw::Dictionary> info = manager_ != nullptr ? manager_->getVqlInfo() : std::nullopt;
    fw::HTTPHeaderFields headers;
    if (const auto credential = optionalTextOf(info, "vqlCredentialHeader")) {
        headers["X-yub-credential"] = *credential;
    }
    const std::string partnerId = manager_ != nullptr ? manager_->partnerId() : std::string();
    if (!partnerId.empty()) {
        headers["X-yub-partnerId"] = partnerId;
    }
    const std::optional<std::string> partnerPassword =
        manager_ != nullptr ? manager_->partnerPassword() : std::nullopt;
    if (partnerPassword && !partnerPassword->empty()) {
        headers["X-yub-partnerPassword"] = *partnerPassword;
    }
    fw::ErrorPtr outcome;
    sendVqlRequest("/cloud/v5/eventReports", info ? textOf(*info, "clusterId") : std::string(),
                   headers.empty() ? std::nullopt : std::optional<fw::HTTPHeaderFields>(headers), kRequestTimeout,
                   "POST", body, nullptr, &outcome);
    return outcome;
}
