// Files of the cloud-files dataset and infrastructure requests for the
// signed-in user.
#include "client_log.h"
#include "vq_ccd_manager.h"
#include "vq_utility.h"
#include "yub_ccdi_commander.h"
#include "yub_ccdlh_commander.h"

std::optional<fw::URL> VQCCDManager::getCloudFileURL(const std::optional<std::string>& cloudPath) const
{
    if (!cloudPath) {
        return std::nullopt;
    }
    const auto port = ccdlhCommander_->iotPort();
    if (!port) {
        return std::nullopt;
    }
    const std::string path =
        "/cloud/v2/files/" + std::to_string(iotFilesDatasetId()) + "/" + VQUtility::urlEncodedString(*cloudPath);
    const std::string url = "http://127.0.0.1:" + *port + path;
    YUBLOG("urlString = %s \n cloudFileURL = %s", path.c_str(), url.c_str());
    return fw::URL::fromString(url);
}

int32_t VQCCDManager::sendInfraHttpRequest(const std::string& path, int32_t method,
                                           const std::optional<std::string>& body, int32_t* status,
                                           std::optional<std::string>* response)
{
    const auto account = userAccount();
    return sendInfraHttpRequest(path, method, body, status, response, account ? account->userId() : 0);
}

int32_t VQCCDManager::sendInfraHttpRequest(const std::string& path, int32_t method,
                                           const std::optional<std::string>& body, int32_t* status,
                                           std::optional<std::string>* response, uint64_t userId)
{
    return ccdiCommander_->sendInfraHttpRequest(path, method, body, status, response, userId);
}
