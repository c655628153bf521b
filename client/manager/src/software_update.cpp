// Software update: the engine's version, the update checks and the download
// of an update, through the command layer.
#include "client_log.h"
#include "vq_ccd_manager.h"
#include "yub_ccdi_commander.h"

namespace {

// The update server's certificate is not trusted / its date is not valid:
// the device's clock is taken to be wrong.
constexpr int32_t kCertificateNotTrusted = -9610;
constexpr int32_t kCertificateBadDate = -9611;

constexpr uint64_t kAppNewer = 1;
constexpr uint64_t kAppRequired = 2;
constexpr uint64_t kEngineNewer = 4;
constexpr uint64_t kEngineRequired = 8;

int32_t requiredFirst(uint64_t mask, bool isCheckingSdk)
{
    if ((mask & kAppRequired) != 0 || (isCheckingSdk && (mask & kEngineRequired) != 0)) {
        return 2;
    }
    return (mask & kAppNewer) != 0 ? 1 : 0;
}

int32_t availableFirst(uint64_t mask, bool)
{
    if ((mask & (kAppNewer | kEngineNewer)) != 0) {
        return 1;
    }
    return (mask & (kAppRequired | kEngineRequired)) != 0 ? 2 : 0;
}

} // namespace

std::optional<std::string> VQCCDManager::getCcdSdkVersion()
{
    std::optional<std::string> version;
    if (ccdiCommander_->getCcdSdkVersion(&version) != 0) {
        return std::nullopt;
    }
    return version;
}

int32_t VQCCDManager::checkUpdate(const std::string& guid, const std::string& version, int32_t* answer,
                                  std::optional<std::string>* latest, bool updateCache, const std::string& sdkVersion,
                                  const std::string& partnerId, const std::string& password,
                                  int32_t (*answerOf)(uint64_t, bool), bool isCheckingSdk)
{
    YUBLOG("swUpdateCheckForGUID: %s andVersion: %s", guid.c_str(), version.c_str());
    uint64_t mask = 0;
    const int32_t code = ccdiCommander_->checkSoftwareUpdateForGUID(guid, version, &mask, latest, updateCache,
                                                                    sdkVersion, partnerId, password);
    if (code == 0) {
        if (answer != nullptr) {
            *answer = answerOf(mask, isCheckingSdk);
        }
    } else if (code == kCertificateNotTrusted || code == kCertificateBadDate) {
        YUBLOG("show SSL error dialog");
        const std::weak_ptr<VQCCDManager> weak = weak_from_this();
        fw::dispatch::async(fw::dispatch::mainQueue(), [weak] {
            if (const auto self = weak.lock()) {
                self->sslError();
            }
        });
    }
    return code;
}

int32_t VQCCDManager::checkSoftwareUpdateForGUID(const std::string& guid, const std::string& version, int32_t* answer,
                                                 std::optional<std::string>* latest, bool updateCache,
                                                 const std::string& sdkVersion, const std::string& partnerId,
                                                 const std::string& password, bool isCheckingSdk)
{
    return checkUpdate(guid, version, answer, latest, updateCache, sdkVersion, partnerId, password, requiredFirst,
                       isCheckingSdk);
}

int32_t VQCCDManager::checkSoftwareUpdateForGUID(const std::string& guid, const std::string& version, int32_t* answer,
                                                 std::optional<std::string>* latest, bool updateCache,
                                                 const std::string& sdkVersion, const std::string& partnerId,
                                                 const std::string& password)
{
    return checkUpdate(guid, version, answer, latest, updateCache, sdkVersion, partnerId, password, availableFirst,
                       false);
}

int32_t VQCCDManager::checkSoftwareUpdateForGUID(const std::string& guid, const std::string& appVersion,
                                                 bool clearCache, const std::string& partnerId,
                                                 const std::string& password, const std::string& sdkVersion,
                                                 fw::Dictionary* result)
{
    return ccdiCommander_->checkSoftwareUpdateForGUID(guid, appVersion, clearCache, partnerId, password, sdkVersion,
                                                      result);
}

int32_t VQCCDManager::getSoftwareUpdateForGUID(const std::string& guid, const std::string& appVersion,
                                               const std::string& partnerId, const std::string& password,
                                               const std::string& sdkVersion, std::optional<fw::URL>* url)
{
    return ccdiCommander_->getSoftwareUpdateForGUID(guid, appVersion, partnerId, password, sdkVersion, url);
}

int32_t VQCCDManager::setSoftwareUpdateCcdVersionForGUID(const std::string& guid, const std::string& version)
{
    return ccdiCommander_->setSoftwareUpdateCcdVersionForGUID(guid, version);
}

int32_t VQCCDManager::beginSoftwareUpdateDownloadForGUID(const std::string& guid, const std::string& version,
                                                         const std::string& sdkVersion, const std::string& partnerId,
                                                         const std::string& password, uint64_t* handle)
{
    return ccdiCommander_->beginSoftwareUpdateDownloadForGUID(guid, version, sdkVersion, partnerId, password, handle);
}

int32_t VQCCDManager::getSoftwareUpdateDownloadProgressByHandle(uint64_t handle, fw::Dictionary* result)
{
    return ccdiCommander_->getSoftwareUpdateDownloadProgressByHandle(handle, result);
}

int32_t VQCCDManager::endSoftwareUpdateDownloadByHandle(uint64_t handle, const std::string& fileLocation)
{
    return ccdiCommander_->endSoftwareUpdateDownloadByHandle(handle, fileLocation);
}

int32_t VQCCDManager::cancelSoftwareUpdateDownloadByHandle(uint64_t handle)
{
    return ccdiCommander_->cancelSoftwareUpdateDownloadByHandle(handle);
}
