// Answers scripted per route of the storage proxy stand-in, so that a test
// can make one operation fail (a refusal that drops a job, a transient
// status that is retried, a data-path PUT held open) while the others answer
// as the stand-in's storage does.
#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "storage_proxy_services.h"

namespace familysvc {

struct StorageProxyServices::RouteScripts {
    std::mutex mutex;
    std::map<std::pair<std::string, std::string>, std::deque<Reply>> replies;
};

std::shared_ptr<StorageProxyServices::RouteScripts> StorageProxyServices::newRouteScripts()
{
    return std::make_shared<RouteScripts>();
}

void StorageProxyServices::ScriptRoute(const std::string& method, const std::string& operation, const Reply& reply)
{
    std::lock_guard<std::mutex> lock(routeScripts_->mutex);
    routeScripts_->replies[{method, operation}].push_back(reply);
}

bool StorageProxyServices::takeRouteScript(const std::string& method, const std::string& operation, Reply& reply)
{
    std::lock_guard<std::mutex> lock(routeScripts_->mutex);
    auto it = routeScripts_->replies.find({method, operation});
    if (it == routeScripts_->replies.end() || it->second.empty())
        return false;
    reply = it->second.front();
    it->second.pop_front();
    return true;
}

} // namespace familysvc
