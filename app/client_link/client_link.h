// The forwarders behind the application's ports: the facade port to
// YUBClientManager::sharedInstance(), the engine-manager port to
// VQCCDManager::sharedCCDManager() (whose wiring the program installs
// first).
#pragma once

#include "app_ports.h"

class YubAppFacade final : public AppFacadePort {
public:
    // The facade's delegate is an adapter that forwards each callback to
    // `delegate` with the session as a plain value.
    bool launchYubClientWithTitleId(const std::string& titleId, const std::string& partnerId,
                                    const std::string& guid, const std::string& password,
                                    std::shared_ptr<AppFacadeDelegate> delegate, fw::ErrorPtr* error) override;
    void stopYubClient() override;
    bool isLoggedIn() override;
    uint64_t getUserId() override;
    std::optional<std::string> getUserName() override;
    std::optional<std::string> getInfraDomain() override;
    int32_t getSyncStatusForFeature(int32_t feature, fw::ErrorPtr* error) override;
    int32_t setUseMobileNetwork(bool use) override;
    fw::ErrorPtr presentWelcomeOnViewController(const std::shared_ptr<fw::ui::ViewController>& viewController,
                                                const AppWelcomePages& pages) override;
    std::shared_ptr<const VQDevice> getMediaServer() override;
    fw::ErrorPtr photoSharingSetEnabled(bool enabled) override;
    fw::ErrorPtr sendEventWithEventType(const std::string& eventType, const std::string& action,
                                        const std::optional<fw::Dictionary>& parameters) override;
    std::optional<MediaList> readPhotoAlbumsFromCCDWithError(fw::ErrorPtr* error) override;
    std::optional<MediaList> readPhotosFromCCDWithError(fw::ErrorPtr* error) override;
    std::optional<PhotoList> readVistrelPhotosByIndexWithError(fw::ErrorPtr* error) override;
    std::optional<SharingList> photoSharingQuerySharedWithMeWithSelection(const std::optional<std::string>& selection,
                                                                          const std::optional<std::string>& sort,
                                                                          fw::ErrorPtr* error) override;
    std::optional<SharingList> photoSharingQuerySharedByMeWithSelection(const std::optional<std::string>& selection,
                                                                        const std::optional<std::string>& sort,
                                                                        fw::ErrorPtr* error) override;
    fw::ErrorPtr rotateImage(const std::string& mediaType, const std::string& objectId, int32_t orientation,
                             const std::string& format) override;
    fw::ErrorPtr deleteMedia(const std::string& mediaType, const std::string& objectId) override;
    fw::ErrorPtr deleteFolder(const std::string& mediaType, const std::string& collection,
                              const std::string& objectId) override;
    fw::ErrorPtr deleteVistrelItemByTitle(const std::string& title, const std::string& compId) override;
    fw::ErrorPtr sendFileToVistrel(const std::string& path) override;
    fw::ErrorPtr vistrelHoldsSentFile(const std::string& path, uint64_t size, bool* held) override;
    std::string getVistrelUploadPath() override;
    bool handleURL(const fw::URL& url, const std::string& sourceApplication, const fw::Value& annotation) override;
    fw::ErrorPtr loginWithName(const std::string& name, const std::string& password, bool eulaAgreement) override;
    fw::ErrorPtr pushAccountViewControllerOnNavigationController(
        const std::shared_ptr<fw::ui::NavigationController>& navigationController, bool animated) override;
    fw::ErrorPtr pushFeedbackViewControllerOnNavigationController(
        const std::shared_ptr<fw::ui::NavigationController>& navigationController, bool animated) override;
    fw::ErrorPtr pushHelpViewControllerOnNavigationController(
        const std::shared_ptr<fw::ui::NavigationController>& navigationController, bool animated) override;
    fw::ErrorPtr checkAppUpdate() override;
    fw::ErrorPtr uploadPhotoAtPath(const std::string& path, const std::optional<std::string>& collectionId,
                                   const std::string& albumName, int32_t* requestId) override;
    fw::ErrorPtr getMediaAsyncUploadProgressByRequestId(int32_t requestId, fw::Dictionary* progress) override;
    fw::ErrorPtr cancelMediaAsyncUploadByRequestId(int32_t requestId) override;
    fw::ErrorPtr photoSharingStoreFile(const std::optional<std::string>& file,
                                       const std::optional<std::string>& metadata,
                                       const std::optional<std::string>& previewFile, uint64_t* returningCompId,
                                       std::optional<std::string>* name) override;
    fw::ErrorPtr photoSharingShareFileByCompId(uint64_t compId, const std::optional<std::string>& name,
                                               const std::optional<std::string>& recipient, bool isSendMail) override;
    fw::ErrorPtr photoSharingUnshareFileByCompId(uint64_t compId, const std::optional<std::string>& name,
                                                 const std::optional<std::string>& recipient) override;
    fw::ErrorPtr photoSharingDeleteFileByCompId(uint64_t compId, const std::optional<std::string>& name) override;
};

class CcdAppEngineManager final : public AppEngineManagerPort {
public:
    std::optional<fw::URL> getLocalHostUrl() override;
    fw::HTTPHeaderFields getLocalHttpHeaders() override;
    int32_t serviceType() override;
    std::shared_ptr<const VQDevice> localDevice() override;
    std::optional<AppEngineAccount> userAccount() override;
    void updateNetworkStatus() override;
    int32_t setUseMobileNetwork(bool use) override;
    int32_t setupConfigWithCache(bool cache) override;
    bool logUpload(const std::string& description, bool shareData, bool notifyByMail, const std::string& email,
                   bool errorReport) override;
    bool executeRemoteProcessInDevice(const VQDevice& device, const std::string& appName, const std::string& appKey,
                                      const std::string& minVersion, const std::optional<std::string>& parameters,
                                      std::optional<fw::Data>* result, fw::ErrorPtr* error) override;
    // Through PcCommandLine::format.
    std::optional<std::string> pcCommandLine(const std::string& pattern,
                                             const std::vector<std::string>& values) override;
    bool isCCDSetupComplete() override;
    bool isAutoSyncEnabled() override;
    std::shared_ptr<const VQDevice> mediaServer() override;
    std::optional<fw::URL> readPhotoURL(const fw::URL& url, const std::string& format, int64_t width,
                                        int64_t height) override;
    bool remoteWakeUpCloudPC(const VQDevice& device) override;
    std::optional<std::string> getPublicUrlWithContentUrl(const std::optional<std::string>& contentUrl,
                                                          const std::optional<std::string>& localPath,
                                                          const std::optional<std::string>& contentId) override;
};

// Installs both forwarders in AppViews.
void installClientLink();
