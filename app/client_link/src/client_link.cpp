#include "client_link.h"

#include "app_views.h"
#include "vq_ccd_manager.h"
#include "yub_client_manager.h"

#include <string_view>

static_assert(std::string_view(app_engine_notifications::kCCDSetupComplete) == VQNotificationCCDSetupComplete);
static_assert(std::string_view(app_engine_notifications::kPelnaRefreshComplete) ==
              VQNotificationPelnaRefreshComplete);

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

void installClientLink()
{
    AppViews::installFacade(std::make_shared<YubAppFacade>());
    AppViews::installEngineManager(std::make_shared<CcdAppEngineManager>());
}
