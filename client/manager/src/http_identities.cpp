// The identities the engine holds for the user's HTTP traffic, copied into
// the local-service and operations clients, and the public web addresses
// derived from the engine's infrastructure address.
#include <cinttypes>

#include "client_log.h"
#include "client_settings.h"
#include "fw_json.h"
#include "vq_ccd_manager.h"
#include "yub_ccdi_commander.h"
#include "yub_ccdlh_commander.h"
#include "yub_ops_commander.h"

// The family's production web service (an https base address without path),
// used when the engine's infrastructure address has no service domain. No
// built-in value: without one such an address is none.
inline const ClientSetting<std::string> kProductionWebAddress{"productionWebAddress", ""};

namespace {

// The engine's infrastructure address when no service domain is configured.
constexpr const char* kAddressWithoutDomain = "https://www.:443";

std::optional<std::string> stringEntry(const fw::Dictionary& info, const char* key)
{
    const auto found = info.find(key);
    return found != info.end() ? found->second.asString() : std::nullopt;
}

std::optional<fw::URL> urlEntry(const fw::Dictionary& info, const char* key)
{
    const auto found = info.find(key);
    return found != info.end() ? found->second.asURL() : std::nullopt;
}

} // namespace

int32_t VQCCDManager::updateHttpInfo()
{
    // A dictionary of its own: the query empties what it is given.
    fw::Dictionary local;
    const int32_t code = ccdiCommander_->getLocalHttpInfo(local, false);
    // The new header set is built whole, then installed in one step.
    YUBCCDLHCommander::Headers headers;
    if (code != 0) {
        ccdlhCommander_->setHttpHeaders(std::move(headers));
        YUBLOG("updateHttpHEaders FAIL (%li)!", static_cast<long>(code));
        YUBLOG("updateInfraHttpInfo FAIL ! error code: %li", static_cast<long>(code));
        return code;
    }
    const uint64_t userId = userAccount()->userId();
    char id[24];
    std::snprintf(id, sizeof id, "%" PRIu64, userId);
    headers["x-vq-userId"] = id;
    headers["x-vq-serviceTicket"] = stringEntry(local, "serviceTicket").value_or("");
    headers["x-vq-sessionHandle"] = stringEntry(local, "sessionHandle").value_or("");
    ccdlhCommander_->setHttpHeaders(std::move(headers));
    // The next read fetches the credential of the current session.
    setYubCredential(std::nullopt);

    fw::Dictionary infra;
    ccdiCommander_->getInfraHttpInfo(infra, userId);
    opsCommander_->setInfraURL(urlEntry(infra, "infraUrl"));
    opsCommander_->setServiceTicket(stringEntry(infra, "serviceTicket"));
    opsCommander_->setSessionHandle(stringEntry(infra, "sessionHandle"));
    return 0;
}

std::optional<std::string> VQCCDManager::yubCredential() const
{
    // Nobody signed in holds no credential: the engine could only refuse the
    // query, and it logs every such refusal as an error.
    if (userAccount()->userId() == 0) {
        return std::nullopt;
    }
    // A clear or a new session while the engine answers: that answer may be
    // the session's before, so it is asked again (a few times at most).
    for (int attempt = 0; attempt < 3; ++attempt) {
        uint64_t changes = 0;
        {
            std::lock_guard<std::mutex> guard(credentialMutex_);
            if (yubCredential_) {
                return yubCredential_;
            }
            changes = credentialChanges_;
        }
        fw::Dictionary local;
        if (ccdiCommander_->getLocalHttpInfo(local, true) != 0) {
            return std::nullopt;
        }
        auto credential = stringEntry(local, "YubCredential");
        std::lock_guard<std::mutex> guard(credentialMutex_);
        if (credentialChanges_ == changes) {
            yubCredential_ = credential;
            return credential;
        }
    }
    return std::nullopt;
}

void VQCCDManager::setYubCredential(std::optional<std::string> credential)
{
    std::lock_guard<std::mutex> guard(credentialMutex_);
    yubCredential_ = std::move(credential);
    ++credentialChanges_;
}

int32_t VQCCDManager::getInfraHttpInfo(fw::Dictionary& info, uint64_t userId)
{
    return ccdiCommander_->getInfraHttpInfo(info, userId);
}

std::optional<fw::Dictionary> VQCCDManager::getVqlInfo()
{
    return ccdlhCommander_->getVqlInfo();
}

std::optional<std::string> VQCCDManager::getInfraDomain()
{
    fw::Dictionary infra;
    if (ccdiCommander_->getInfraHttpInfo(infra, 0) != 0) {
        return std::nullopt;
    }
    const auto url = urlEntry(infra, "infraUrl");
    if (!url) {
        return std::nullopt;
    }
    return url->host();
}

std::optional<std::string> VQCCDManager::infraAddressWithPath(const char* path)
{
    if (!isCCDStarted()) {
        return std::nullopt;
    }
    fw::Dictionary infra;
    if (ccdiCommander_->getInfraHttpInfo(infra, 0) != 0) {
        return std::nullopt;
    }
    const auto url = urlEntry(infra, "infraUrl");
    std::string address = url ? url->absoluteString() : std::string();
    if (address == kAddressWithoutDomain) {
        address = ClientSettings::get(kProductionWebAddress);
        if (address.empty()) {
            YUBLOG("No production web address is set.");
            return std::nullopt;
        }
    }
    return address + path;
}

std::optional<std::string> VQCCDManager::getForgotPasswordUrlString()
{
    return infraAddressWithPath("/ops/forgotpassword");
}

std::optional<std::string> VQCCDManager::getLogUploadUrlString()
{
    return infraAddressWithPath("/ops/json/logUpload");
}

std::optional<std::string> VQCCDManager::getVideoUrlString()
{
    fw::Dictionary infra;
    if (ccdiCommander_->getInfraHttpInfo(infra, 0) != 0) {
        return std::nullopt;
    }
    opsCommander_->setInfraURL(urlEntry(infra, "infraUrl"));
    const auto answer = opsCommander_->requestVideoLink();
    if (!answer) {
        return std::nullopt;
    }
    const auto parsed = fw::JSON::parse(*answer);
    if (!parsed) {
        return std::nullopt;
    }
    const auto object = parsed->asDictionary();
    if (!object) {
        return std::nullopt;
    }
    return stringEntry(*object, "videoUrl");
}
