// Answers scripted per route of the storage proxy stand-in, so that a test
// can make one operation fail (a refusal that drops a job, a transient
// status that is retried, a data-path PUT held open) while the others answer
// as the stand-in's storage does.
#include <deque>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "storage_proxy_services.h"

namespace familysvc {

struct StorageProxyServices::RouteScripts {
    std::mutex mutex;
    std::map<std::pair<std::string, std::string>, std::deque<Reply>> replies;
    std::map<std::pair<std::string, std::string>, std::vector<Watcher>> watchers;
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

void StorageProxyServices::ClearRouteScripts()
{
    std::lock_guard<std::mutex> lock(routeScripts_->mutex);
    routeScripts_->replies.clear();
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

void StorageProxyServices::WatchRoute(const std::string& method, const std::string& operation, Watcher watcher)
{
    std::lock_guard<std::mutex> lock(routeScripts_->mutex);
    routeScripts_->watchers[{method, operation}].push_back(std::move(watcher));
}

void StorageProxyServices::showWatchers(const std::string& method, const std::string& operation,
                                        const Request& request)
{
    std::vector<Watcher> watchers;
    {
        std::lock_guard<std::mutex> lock(routeScripts_->mutex);
        auto it = routeScripts_->watchers.find({method, operation});
        if (it == routeScripts_->watchers.end())
            return;
        watchers = it->second;
    }
    for (const Watcher& w : watchers)
        w(request);
}

} // namespace familysvc
