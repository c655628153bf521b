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

std::shared_ptr<const VQDownloadItem> NotBuiltDownloadManager::getVQDownloadItemByObjectID(const std::string&)
{
    app_log::notBuiltYet("DownloadManagerView", "getVQDownloadItemByObjectID");
    return nullptr;
}

void NotBuiltDownloadManager::deleteFileByObjectIds(const std::vector<std::string>&)
{
    app_log::notBuiltYet("DownloadManagerView", "deleteFileByObjectIds");
}

void NotBuiltDownloadManager::setDownloadPriorityQueue(int32_t, int32_t)
{
    app_log::notBuiltYet("DownloadManagerView", "setDownloadPriorityQueue");
}

void NotBuiltDownloadManager::resumeDownload()
{
    app_log::notBuiltYet("DownloadManagerView", "resumeDownload");
}

void NotBuiltDownloadManager::downloadVQDownloadRequestItems(const std::vector<VQDownloadRequestItem>&)
{
    app_log::notBuiltYet("DownloadManagerView", "downloadVQDownloadRequestItems");
}

std::vector<std::shared_ptr<const VQDownloadItem>> NotBuiltDownloadManager::getVQDownloadItemsByPriority(int32_t)
{
    app_log::notBuiltYet("DownloadManagerView", "getVQDownloadItemsByPriority");
    return {};
}

void NotBuiltDownloadManager::cancelDownloadForObjectIds(const std::vector<std::string>&)
{
    app_log::notBuiltYet("DownloadManagerView", "cancelDownloadForObjectIds");
}

void NotBuiltDownloadManager::deleteFileByObjectId(const std::string&)
{
    app_log::notBuiltYet("DownloadManagerView", "deleteFileByObjectId");
}

void NotBuiltDownloadManager::setSuspended(bool, int32_t)
{
    app_log::notBuiltYet("DownloadManagerView", "setSuspended");
}

void NotBuiltDownloadManager::removeAllCache(bool)
{
    app_log::notBuiltYet("DownloadManagerView", "removeAllCache");
}

void NotBuiltDownloadManager::cleanAllData()
{
    app_log::notBuiltYet("DownloadManagerView", "cleanAllData");
}

void NotBuiltCastManager::startService()
{
    app_log::notBuiltYet("CastManagerView", "startService");
}

void NotBuiltPlayToManager::cloudPCDeviceChange()
{
    app_log::notBuiltYet("PlayToManagerView", "cloudPCDeviceChange");
}

bool NotBuiltShareManager::handleOpenURL(const fw::URL&, const std::optional<std::string>&, const fw::Value&)
{
    app_log::notBuiltYet("ShareManagerView", "handleOpenURL");
    return false;
}
