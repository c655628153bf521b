// The forwarders behind the application's ports: the facade port to
// YUBClientManager::sharedInstance(), the engine-manager port to
// VQCCDManager::sharedCCDManager() (whose wiring the program installs
// first).
#pragma once

#include "app_ports.h"

class YubAppFacade final : public AppFacadePort {
public:
    std::shared_ptr<const VQDevice> getMediaServer() override;
    fw::ErrorPtr sendEventWithEventType(const std::string& eventType, const std::string& action,
                                        const std::optional<fw::Dictionary>& parameters) override;
};

class CcdAppEngineManager final : public AppEngineManagerPort {
public:
    std::optional<fw::URL> getLocalHostUrl() override;
    fw::HTTPHeaderFields getLocalHttpHeaders() override;
    int32_t serviceType() override;
};

// Installs both forwarders in AppViews.
void installClientLink();
