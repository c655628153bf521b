#include "app_ports.h"

#include "app_views.h"

std::optional<fw::URLRequest> localServiceRequest(const fw::URL& url)
{
    std::shared_ptr<AppEngineManagerPort> manager = AppViews::engineManager();
    std::optional<fw::URL> service = manager->getLocalHostUrl();
    if (!service || !service->port()) {
        return std::nullopt;
    }
    // Exactly the service's origin: an implied port, another scheme or
    // another name for the same machine is another origin.
    if (url.scheme() != service->scheme() || url.host() != service->host() || url.port() != service->port()) {
        return std::nullopt;
    }
    fw::URLRequest request(url);
    for (const auto& [field, value] : manager->getLocalHttpHeaders()) {
        request.setValueForHTTPHeaderField(value, field);
    }
    return request;
}
