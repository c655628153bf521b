#include "client_link.h"

#include "app_views.h"
#include "vq_ccd_manager.h"
#include "yub_client_manager.h"

std::shared_ptr<const VQDevice> YubAppFacade::getMediaServer()
{
    return YUBClientManager::sharedInstance()->getMediaServer();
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
