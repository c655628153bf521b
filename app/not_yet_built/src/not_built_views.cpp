#include "not_built_views.h"

#include <mutex>
#include <set>
#include <string>

#include "app_log.h"

namespace {

std::mutex& loggedMutex()
{
    static std::mutex* mutex = new std::mutex();
    return *mutex;
}

std::set<std::string>& logged()
{
    static std::set<std::string>* members = new std::set<std::string>();
    return *members;
}

} // namespace

namespace app_log {

void notBuiltYet(const char* view, const char* member)
{
    const std::string key = std::string(view) + "::" + member;
    {
        std::lock_guard<std::mutex> lock(loggedMutex());
        if (!logged().insert(key).second) {
            return;
        }
    }
    VQLLOG("%s: not built yet", key);
}

void resetNotBuiltForTesting()
{
    std::lock_guard<std::mutex> lock(loggedMutex());
    logged().clear();
}

} // namespace app_log

void NotBuiltCastManager::startService()
{
    app_log::notBuiltYet("CastManagerView", "startService");
}
