#include "client_link.h"

#include "app_views.h"
#include "fw_ui_application.h"
#include "fw_ui_controller.h"
#include "fw_ui_drawing.h"
#include "pc_command_line.h"
#include "vq_ccd_manager.h"
#include "yub_client_manager.h"

#include <string_view>

static_assert(std::string_view(app_engine_notifications::kCCDSetupComplete) == VQNotificationCCDSetupComplete);
static_assert(std::string_view(app_engine_notifications::kPelnaRefreshComplete) ==
              VQNotificationPelnaRefreshComplete);

namespace {

// The facade's delegate: hands every callback on, on the facade's thread.
class FacadeDelegateAdapter final : public YUBClientDelegate {
public:
    explicit FacadeDelegateAdapter(std::shared_ptr<AppFacadeDelegate> delegate) : delegate_(std::move(delegate)) {}

    void didFinishLaunchingWithError(YUBClientManager&, const fw::ErrorPtr& error) override
    {
        delegate_->didFinishLaunchingWithError(error);
    }
    void didChangeUserSession(YUBClientManager&, const std::shared_ptr<YUBUserSession>& session) override
    {
        AppUserSession value;
        if (session) {
            value = AppUserSession{session->userId(), session->status(), session->reason()};
        }
        delegate_->didChangeUserSession(value);
    }
    void didFindSdkUpdate(YUBClientManager&, int32_t result) override { delegate_->didFindSdkUpdate(result); }
    void didChangeDriveConnectionState(YUBClientManager&, int32_t state, uint64_t deviceId) override
    {
        delegate_->didChangeDriveConnectionState(state, deviceId);
    }
    void didChangeDriveStatus(YUBClientManager&, uint64_t deviceId, int32_t changeType) override
    {
        delegate_->didChangeDriveStatus(deviceId, changeType);
    }
    uint32_t optionalMethods() const override
    {
        const uint32_t wanted = delegate_->optionalMethods();
        uint32_t bits = 0;
        if (wanted & AppFacadeDelegate::kDidChangeDriveConnectionState) {
            bits |= YUBClientDelegate::kDidChangeDriveConnectionState;
        }
        if (wanted & AppFacadeDelegate::kDidChangeDriveStatus) {
            bits |= YUBClientDelegate::kDidChangeDriveStatus;
        }
        return bits;
    }

private:
    std::shared_ptr<AppFacadeDelegate> delegate_;
};

std::optional<fw::ui::Image> namedImage(const std::optional<std::string>& name)
{
    if (!name) {
        return std::nullopt;
    }
    return fw::ui::imageNamed(*name);
}

} // namespace

bool YubAppFacade::launchYubClientWithTitleId(const std::string& titleId, const std::string& partnerId,
                                              const std::string& guid, const std::string& password,
                                              std::shared_ptr<AppFacadeDelegate> delegate, fw::ErrorPtr* error)
{
    std::shared_ptr<YUBClientDelegate> adapter;
    if (delegate) {
        adapter = std::make_shared<FacadeDelegateAdapter>(std::move(delegate));
    }
    return YUBClientManager::sharedInstance()->launchYubClientWithTitleId(titleId, partnerId, guid, password,
                                                                          std::move(adapter), error);
}

void YubAppFacade::stopYubClient()
{
    YUBClientManager::sharedInstance()->stopYubClient();
}

bool YubAppFacade::isLoggedIn()
{
    return YUBClientManager::sharedInstance()->isLoggedIn();
}

uint64_t YubAppFacade::getUserId()
{
    return YUBClientManager::sharedInstance()->getUserId();
}

std::optional<std::string> YubAppFacade::getUserName()
{
    return YUBClientManager::sharedInstance()->getUserName();
}

std::optional<std::string> YubAppFacade::getInfraDomain()
{
    return YUBClientManager::sharedInstance()->getInfraDomain();
}

int32_t YubAppFacade::getSyncStatusForFeature(int32_t feature, fw::ErrorPtr* error)
{
    return YUBClientManager::sharedInstance()->getSyncStatusForFeature(feature, error);
}

int32_t YubAppFacade::setUseMobileNetwork(bool use)
{
    return YUBClientManager::sharedInstance()->setUseMobileNetwork(use);
}

fw::ErrorPtr YubAppFacade::presentWelcomeOnViewController(const std::shared_ptr<fw::ui::ViewController>& viewController,
                                                          const AppWelcomePages& pages)
{
    std::optional<fw::ui::Color> color;
    if (pages.whiteText) {
        color = fw::ui::Color::whiteColor();
    }
    return YUBClientManager::sharedInstance()->presentWelcomeOnViewController(
        viewController, namedImage(pages.appIconName), namedImage(pages.backgroundImageName), pages.titles,
        pages.texts, color, pages.clientID, pages.animated);
}

std::shared_ptr<const VQDevice> YubAppFacade::getMediaServer()
{
    return YUBClientManager::sharedInstance()->getMediaServer();
}

fw::ErrorPtr YubAppFacade::photoSharingSetEnabled(bool enabled)
{
    return YUBClientManager::sharedInstance()->photoSharingSetEnabled(enabled);
}

fw::ErrorPtr YubAppFacade::rotateImage(const std::string& mediaType, const std::string& objectId, int32_t orientation,
                                       const std::string& format)
{
    return YUBClientManager::sharedInstance()->rotateImage(mediaType, objectId, orientation, format);
}

fw::ErrorPtr YubAppFacade::deleteMedia(const std::string& mediaType, const std::string& objectId)
{
    return YUBClientManager::sharedInstance()->deleteMedia(mediaType, objectId);
}

fw::ErrorPtr YubAppFacade::deleteFolder(const std::string& mediaType, const std::string& collection,
                                        const std::string& objectId)
{
    return YUBClientManager::sharedInstance()->deleteFolder(mediaType, collection, objectId);
}

fw::ErrorPtr YubAppFacade::deleteVistrelItemByTitle(const std::string& title, const std::string& compId)
{
    return YUBClientManager::sharedInstance()->deleteVistrelItemByTitle(title, compId);
}

fw::ErrorPtr YubAppFacade::sendFileToVistrel(const std::string& path)
{
    return YUBClientManager::sharedInstance()->sendFileToVistrel(path);
}

fw::ErrorPtr YubAppFacade::vistrelHoldsSentFile(const std::string& path, uint64_t size, bool* held)
{
    return YUBClientManager::sharedInstance()->vistrelHoldsSentFile(path, size, held);
}

std::string YubAppFacade::getVistrelUploadPath()
{
    return YUBClientManager::sharedInstance()->getVistrelUploadPath();
}

fw::ErrorPtr YubAppFacade::uploadPhotoAtPath(const std::string& path, const std::optional<std::string>& collectionId,
                                             const std::string& albumName, int32_t* requestId)
{
    return YUBClientManager::sharedInstance()->uploadPhotoAtPath(path, collectionId, albumName, requestId);
}

fw::ErrorPtr YubAppFacade::getMediaAsyncUploadProgressByRequestId(int32_t requestId, fw::Dictionary* progress)
{
    return YUBClientManager::sharedInstance()->getMediaAsyncUploadProgressByRequestId(requestId, progress);
}

fw::ErrorPtr YubAppFacade::cancelMediaAsyncUploadByRequestId(int32_t requestId)
{
    return YUBClientManager::sharedInstance()->cancelMediaAsyncUploadByRequestId(requestId);
}

fw::ErrorPtr YubAppFacade::photoSharingStoreFile(const std::optional<std::string>& file,
                                                 const std::optional<std::string>& metadata,
                                                 const std::optional<std::string>& previewFile,
                                                 uint64_t* returningCompId, std::optional<std::string>* name)
{
    return YUBClientManager::sharedInstance()->photoSharingStoreFile(file, metadata, previewFile, returningCompId,
                                                                     name);
}

fw::ErrorPtr YubAppFacade::photoSharingShareFileByCompId(uint64_t compId, const std::optional<std::string>& name,
                                                         const std::optional<std::string>& recipient, bool isSendMail)
{
    return YUBClientManager::sharedInstance()->photoSharingShareFileByCompId(compId, name, recipient, isSendMail);
}

fw::ErrorPtr YubAppFacade::photoSharingUnshareFileByCompId(uint64_t compId, const std::optional<std::string>& name,
                                                           const std::optional<std::string>& recipient)
{
    return YUBClientManager::sharedInstance()->photoSharingUnshareFileByCompId(compId, name, recipient);
}

fw::ErrorPtr YubAppFacade::photoSharingDeleteFileByCompId(uint64_t compId, const std::optional<std::string>& name)
{
    return YUBClientManager::sharedInstance()->photoSharingDeleteFileByCompId(compId, name);
}

bool YubAppFacade::handleURL(const fw::URL& url, const std::string& sourceApplication, const fw::Value& annotation)
{
    return YUBClientManager::sharedInstance()->handleURL(fw::ui::Application::sharedApplication(), url,
                                                         sourceApplication, annotation);
}

fw::ErrorPtr YubAppFacade::loginWithName(const std::string& name, const std::string& password, bool eulaAgreement)
{
    return YUBClientManager::sharedInstance()->loginWithName(name, password, eulaAgreement);
}

fw::ErrorPtr YubAppFacade::pushAccountViewControllerOnNavigationController(
    const std::shared_ptr<fw::ui::NavigationController>& navigationController, bool animated)
{
    return YUBClientManager::sharedInstance()->pushAccountViewControllerOnNavigationController(navigationController,
                                                                                               animated);
}

fw::ErrorPtr YubAppFacade::pushFeedbackViewControllerOnNavigationController(
    const std::shared_ptr<fw::ui::NavigationController>& navigationController, bool animated)
{
    return YUBClientManager::sharedInstance()->pushFeedbackViewControllerOnNavigationController(navigationController,
                                                                                                animated);
}

fw::ErrorPtr YubAppFacade::pushHelpViewControllerOnNavigationController(
    const std::shared_ptr<fw::ui::NavigationController>& navigationController, bool animated)
{
    return YUBClientManager::sharedInstance()->pushHelpViewControllerOnNavigationController(navigationController,
                                                                                            animated);
}

fw::ErrorPtr YubAppFacade::checkAppUpdate()
{
    return YUBClientManager::sharedInstance()->checkAppUpdate();
}

std::optional<AppFacadePort::MediaList> YubAppFacade::readPhotoAlbumsFromCCDWithError(fw::ErrorPtr* error)
{
    return YUBClientManager::sharedInstance()->readPhotoAlbumsFromCCDWithError(error);
}

std::optional<AppFacadePort::MediaList> YubAppFacade::readPhotosFromCCDWithError(fw::ErrorPtr* error)
{
    return YUBClientManager::sharedInstance()->readPhotosFromCCDWithError(error);
}

std::optional<AppFacadePort::PhotoList> YubAppFacade::readVistrelPhotosByIndexWithError(fw::ErrorPtr* error)
{
    return YUBClientManager::sharedInstance()->readVistrelPhotosByIndexWithError(error);
}

std::optional<AppFacadePort::SharingList> YubAppFacade::photoSharingQuerySharedWithMeWithSelection(
    const std::optional<std::string>& selection, const std::optional<std::string>& sort, fw::ErrorPtr* error)
{
    return YUBClientManager::sharedInstance()->photoSharingQuerySharedWithMeWithSelection(selection, sort, error);
}

std::optional<AppFacadePort::SharingList> YubAppFacade::photoSharingQuerySharedByMeWithSelection(
    const std::optional<std::string>& selection, const std::optional<std::string>& sort, fw::ErrorPtr* error)
{
    return YUBClientManager::sharedInstance()->photoSharingQuerySharedByMeWithSelection(selection, sort, error);
}

fw::ErrorPtr YubAppFacade::sendEventWithEventType(const std::string& eventType, const std::string& action,
                                                  const std::optional<fw::Dictionary>& parameters)
{
    return YUBClientManager::sharedInstance()->sendEventWithEventType(eventType, action, parameters);
}

std::optional<fw::URL> CcdAppEngineManager::getLocalHostUrl()
{
    return VQCCDManager::sharedCCDManager()->getLocalHostUrl();
}

fw::HTTPHeaderFields CcdAppEngineManager::getLocalHttpHeaders()
{
    return VQCCDManager::sharedCCDManager()->getLocalHttpHeaders();
}

int32_t CcdAppEngineManager::serviceType()
{
    return VQCCDManager::sharedCCDManager()->serviceType();
}

std::shared_ptr<const VQDevice> CcdAppEngineManager::localDevice()
{
    return VQCCDManager::sharedCCDManager()->localDevice();
}

std::optional<AppEngineAccount> CcdAppEngineManager::userAccount()
{
    std::shared_ptr<VQCCDAccount> account = VQCCDManager::sharedCCDManager()->userAccount();
    if (!account) {
        return std::nullopt;
    }
    return AppEngineAccount{account->userName()};
}

void CcdAppEngineManager::updateNetworkStatus()
{
    VQCCDManager::sharedCCDManager()->updateNetworkStatus();
}

int32_t CcdAppEngineManager::setUseMobileNetwork(bool use)
{
    return VQCCDManager::sharedCCDManager()->setUseMobileNetwork(use);
}

int32_t CcdAppEngineManager::setupConfigWithCache(bool cache)
{
    return VQCCDManager::sharedCCDManager()->setupConfigWithCache(cache);
}

bool CcdAppEngineManager::logUpload(const std::string& description, bool shareData, bool notifyByMail,
                                    const std::string& email, bool errorReport)
{
    return VQCCDManager::sharedCCDManager()->logUpload(description, shareData, notifyByMail, email, errorReport);
}

bool CcdAppEngineManager::executeRemoteProcessInDevice(const VQDevice& device, const std::string& appName,
                                                       const std::string& appKey, const std::string& minVersion,
                                                       const std::optional<std::string>& parameters,
                                                       std::optional<fw::Data>* result, fw::ErrorPtr* error)
{
    return VQCCDManager::sharedCCDManager()->executeRemoteProcessInDevice(device, appName, appKey, minVersion,
                                                                          parameters, result, error);
}

std::optional<std::string> CcdAppEngineManager::pcCommandLine(const std::string& pattern,
                                                              const std::vector<std::string>& values)
{
    std::vector<PcCommandLine::Value> texts(values.begin(), values.end());
    std::string line;
    if (PcCommandLine::format(pattern, texts, line) != 0) {
        return std::nullopt;
    }
    return line;
}

bool CcdAppEngineManager::isCCDSetupComplete()
{
    return VQCCDManager::sharedCCDManager()->isCCDSetupComplete();
}

bool CcdAppEngineManager::isAutoSyncEnabled()
{
    return VQCCDManager::sharedCCDManager()->isAutoSyncEnabled();
}

std::shared_ptr<const VQDevice> CcdAppEngineManager::mediaServer()
{
    return VQCCDManager::sharedCCDManager()->mediaServer();
}

std::optional<fw::URL> CcdAppEngineManager::readPhotoURL(const fw::URL& url, const std::string& format, int64_t width,
                                                         int64_t height)
{
    return VQCCDManager::sharedCCDManager()->readPhotoURL(url, format, width, height);
}

bool CcdAppEngineManager::remoteWakeUpCloudPC(const VQDevice& device)
{
    return VQCCDManager::sharedCCDManager()->remoteWakeUpCloudPC(device);
}

std::optional<std::string> CcdAppEngineManager::getPublicUrlWithContentUrl(const std::optional<std::string>& contentUrl,
                                                                           const std::optional<std::string>& localPath,
                                                                           const std::optional<std::string>& contentId)
{
    return VQCCDManager::sharedCCDManager()->getPublicUrlWithContentUrl(contentUrl.value_or(std::string()), localPath,
                                                                        contentId);
}

void installClientLink()
{
    AppViews::installFacade(std::make_shared<YubAppFacade>());
    AppViews::installEngineManager(std::make_shared<CcdAppEngineManager>());
}
