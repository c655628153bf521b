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
        "/cloud/v2/files/" + std::to_string(iotFilesDatasetId()) + "/" + VQUtility::urlEncodedSegment(*cloudPath);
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

std::optional<fw::Dictionary> VQCCDManager::registerHttpServiceWithIp(const std::optional<std::string>& address,
                                                                      int64_t port, fw::ErrorPtr* error)
{
    return ccdlhCommander_->registerHttpServiceWithIp(address, port, error);
}

fw::ErrorPtr VQCCDManager::unregisterHttpServiceWithServiceId(const std::string& serviceId)
{
    return ccdlhCommander_->unregisterHttpServiceWithServiceId(serviceId);
}

fw::ErrorPtr VQCCDManager::getHttpServiceSynchronouslyWithDeviceId(uint64_t deviceId, const std::string& command,
                                                                   const fw::HTTPHeaderFields* headers,
                                                                   const std::optional<std::string>& body,
                                                                   std::optional<fw::Data>* result)
{
    return ccdlhCommander_->getHttpServiceSynchronouslyWithDeviceId(deviceId, command, headers, body, result);
}

fw::ErrorPtr VQCCDManager::putHttpServiceSynchronouslyWithDeviceId(uint64_t deviceId, const std::string& command,
                                                                   const fw::HTTPHeaderFields* headers,
                                                                   const std::optional<std::string>& body,
                                                                   std::optional<fw::Data>* result)
{
    return ccdlhCommander_->putHttpServiceSynchronouslyWithDeviceId(deviceId, command, headers, body, result);
}

std::shared_ptr<fw::URLConnection> VQCCDManager::getHttpServiceAsynchronouslyWithDeviceId(uint64_t deviceId,
                                                                                          const std::string& command,
                                                                                          const fw::HTTPHeaderFields* headers,
                                                                                          const std::optional<std::string>& body,
                                                                                          std::shared_ptr<fw::URLConnectionDelegate> delegate,
                                                                                          fw::ErrorPtr* error)
{
    return ccdlhCommander_->getHttpServiceAsynchronouslyWithDeviceId(deviceId, command, headers, body, delegate, error);
}

std::shared_ptr<fw::URLConnection> VQCCDManager::putHttpServiceAsynchronouslyWithDeviceId(uint64_t deviceId,
                                                                                          const std::string& command,
                                                                                          const fw::HTTPHeaderFields* headers,
                                                                                          const std::optional<std::string>& body,
                                                                                          std::shared_ptr<fw::URLConnectionDelegate> delegate,
                                                                                          fw::ErrorPtr* error)
{
    return ccdlhCommander_->putHttpServiceAsynchronouslyWithDeviceId(deviceId, command, headers, body, delegate, error);
}

fw::ErrorPtr VQCCDManager::getIOStreamSynchronouslyWithDeviceId(uint64_t deviceId, const std::string& command,
                                                                const fw::HTTPHeaderFields* headers,
                                                                const std::optional<std::string>& body,
                                                                std::optional<fw::Data>* result)
{
    return ccdlhCommander_->getIOStreamSynchronouslyWithDeviceId(deviceId, command, headers, body, result);
}

std::shared_ptr<fw::URLConnection> VQCCDManager::getIOStreamAsynchronouslyWithDeviceId(uint64_t deviceId,
                                                                                       const std::string& command,
                                                                                       const fw::HTTPHeaderFields* headers,
                                                                                       const std::optional<std::string>& body,
                                                                                       std::shared_ptr<fw::URLConnectionDelegate> delegate,
                                                                                       fw::ErrorPtr* error)
{
    return ccdlhCommander_->getIOStreamAsynchronouslyWithDeviceId(deviceId, command, headers, body, delegate, error);
}

fw::ErrorPtr VQCCDManager::getAllChangeListWithResultData(std::optional<fw::Data>* result)
{
    return ccdlhCommander_->getAllChangeListWithResultData(result);
}

fw::ErrorPtr VQCCDManager::getChangeListWithChangeSince(uint32_t changeSince, uint32_t maximum,
                                                        std::optional<fw::Data>* result)
{
    return ccdlhCommander_->getChangeListWithChangeSince(changeSince, maximum, result);
}

std::shared_ptr<fw::URLConnection> VQCCDManager::streamFileAsyncFromCloudPath(const std::string& cloudPath,
                                                                              std::shared_ptr<fw::URLConnectionDelegate> delegate)
{
    return ccdlhCommander_->streamFileAsyncFromCloudPath(cloudPath, delegate);
}

std::optional<fw::Data> VQCCDManager::getEndpointListsWithUserId(uint64_t userId, fw::ErrorPtr* error)
{
    return ccdlhCommander_->getEndpointListsWithUserId(userId, error);
}

std::optional<fw::Data> VQCCDManager::getEndpointAttributesWithUserId(uint64_t userId, const std::string& endpointId,
                                                                      fw::ErrorPtr* error)
{
    return ccdlhCommander_->getEndpointAttributesWithUserId(userId, endpointId, error);
}

fw::ErrorPtr VQCCDManager::setEndpointAttributesWithUserId(uint64_t userId, const std::string& endpointId,
                                                           const std::string& parameters)
{
    return ccdlhCommander_->setEndpointAttributesWithUserId(userId, endpointId, parameters);
}

std::optional<fw::Data> VQCCDManager::getSessionAttributesWithUserId(uint64_t userId, const std::string& endpointId,
                                                                     const std::string& sessionId,
                                                                     fw::ErrorPtr* error)
{
    return ccdlhCommander_->getSessionAttributesWithUserId(userId, endpointId, sessionId, error);
}

fw::ErrorPtr VQCCDManager::setSessionAttributesWithUserId(uint64_t userId, const std::string& endpointId,
                                                          const std::string& sessionId, const std::string& parameters)
{
    return ccdlhCommander_->setSessionAttributesWithUserId(userId, endpointId, sessionId, parameters);
}

std::optional<fw::Data> VQCCDManager::getSessionDataWithUserId(uint64_t userId, const std::string& endpointId,
                                                               const std::string& event, double startTime,
                                                               double duration, uint32_t limit,
                                                               const std::optional<std::string>& sessionId,
                                                               fw::ErrorPtr* error)
{
    return ccdlhCommander_->getSessionDataWithUserId(userId, endpointId, event, startTime, duration, limit, sessionId,
                                                     error);
}

fw::ErrorPtr VQCCDManager::setSessionDataWithUserId(uint64_t userId, const std::string& endpointId,
                                                    const std::optional<std::string>& sessionId, double currentClock,
                                                    double startClock, const std::string& seriesType,
                                                    const std::string& parameters)
{
    return ccdlhCommander_->setSessionDataWithUserId(userId, endpointId, sessionId, currentClock, startClock,
                                                     seriesType, parameters);
}

std::optional<fw::Data> VQCCDManager::getStoreContentsWithUserId(uint64_t userId, const std::string& storeId,
                                                                 fw::ErrorPtr* error)
{
    return ccdlhCommander_->getStoreContentsWithUserId(userId, storeId, error);
}

fw::ErrorPtr VQCCDManager::setStoreContentsWithUserId(uint64_t userId, const std::string& storeId, double timeToLive,
                                                      const std::string& parameters)
{
    return ccdlhCommander_->setStoreContentsWithUserId(userId, storeId, timeToLive, parameters);
}

fw::ErrorPtr VQCCDManager::sendUniDirMessageToDstDeviceId(uint64_t deviceId, const fw::Data& data)
{
    return ccdlhCommander_->sendUniDirMessageToDstDeviceId(deviceId, data);
}

std::shared_ptr<fw::URLConnection> VQCCDManager::getMessageNotificationWithDelegate(std::shared_ptr<fw::URLConnectionDelegate> delegate)
{
    return ccdlhCommander_->getMessageNotificationWithDelegate(delegate);
}

fw::ErrorPtr VQCCDManager::updateRegisterToken(const std::optional<std::string>& token)
{
    return ccdlhCommander_->updateRegisterToken(token);
}

bool VQCCDManager::getNetowrkInfoOfCloudPcAndReturnIps(fw::Array* addresses, std::optional<fw::Value>* port)
{
    return ccdlhCommander_->getNetowrkInfoOfCloudPcAndReturnIps(addresses, port);
}

bool VQCCDManager::addWhitelistWithFile(const std::optional<std::string>& filePath,
                                        const std::optional<std::string>& objectId)
{
    return ccdlhCommander_->addWhitelistWithFile(filePath, objectId);
}

std::optional<std::string> VQCCDManager::getUrlOfWhitelistWithFile(const std::optional<std::string>& filePath)
{
    return ccdlhCommander_->getUrlOfWhitelistWithFile(filePath);
}

int32_t VQCCDManager::enableCloudFiles()
{
    return ccdiCommander_->enableCloudFiles();
}

int32_t VQCCDManager::photoSharingSetEnabled(bool enabled)
{
    return ccdiCommander_->photoSharingSetEnabled(enabled);
}

int32_t VQCCDManager::photoSharingStoreFile(const std::string& filePath, const std::optional<std::string>& metadata,
                                            const std::optional<std::string>& previewPath, uint64_t* compId,
                                            std::optional<std::string>* name)
{
    return ccdiCommander_->photoSharingStoreFile(filePath, metadata, previewPath, compId, name);
}

int32_t VQCCDManager::photoSharingQueryWithSyncFeature(int32_t feature, const std::optional<std::string>& selection,
                                                       const std::optional<std::string>& sort,
                                                       std::vector<std::shared_ptr<VQPhotoSharingObject>>* result)
{
    return ccdiCommander_->photoSharingQueryWithSyncFeature(feature, selection, sort, result);
}

int32_t VQCCDManager::photoSharingShareFileByCompId(uint64_t compId, const std::string& name,
                                                    const std::string& recipient, bool sendMail)
{
    return ccdiCommander_->photoSharingShareFileByCompId(compId, name, recipient, sendMail);
}

int32_t VQCCDManager::photoSharingUnshareFileByCompId(uint64_t compId, const std::string& name,
                                                      const std::string& recipient)
{
    return ccdiCommander_->photoSharingUnshareFileByCompId(compId, name, recipient);
}

int32_t VQCCDManager::photoSharingDeleteFileByCompId(uint64_t compId, const std::string& name)
{
    return ccdiCommander_->photoSharingDeleteFileByCompId(compId, name);
}
